' ByRef parameters are references: a write is seen at once through every other name of the
' variable; appends through a ByRef parameter stay in place.
Dim g As Integer
Dim s As String
Dim i As Integer

Sub Both(ByRef a As Integer, ByRef b As Integer)
  a = a + 1
  b = b + 10
End Sub

Sub Peek(ByRef x As Integer)
  x = 5
  WriteLn("g is ", g)
End Sub

Sub Outer(ByRef v As Integer)
  v = v * 2
  Both(v, v)
  Peek v
End Sub

Sub AddText(ByRef t As String, ByVal c As String)
  t = t & c
End Sub

g = 1
Both(g, g)
WriteLn(g)
Peek(g)
g = 3
Outer(g)
WriteLn(g)
s = ""
For i = 1 To 100000
  AddText(s, "ab")
Next
WriteLn(Length(s), " ", Copy(s, 1, 6))
