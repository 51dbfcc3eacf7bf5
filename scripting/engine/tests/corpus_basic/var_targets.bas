' ByRef parameters reach every kind of target: locals, globals, unit globals, host variables,
' array elements of one or more dimensions, record fields and elements of dynamic arrays.
Uses MathUtil
Type TInner
  Y As Integer
End Type
Type TR
  X As Integer
  Inner As TInner
End Type
Dim g As Integer
Dim a(2) As Integer
Dim m(1 To 2, 1 To 2) As Integer
Dim d() As Integer
Dim r As TR
Dim s As String

Sub Bump(ByRef v As Integer)
  v = v + 1
End Sub

Sub Shout(ByRef t As String)
  t = t & "!"
End Sub

Sub Local()
  Dim x As Integer
  x = 1
  Bump x
  WriteLn("local ", x)
End Sub

Local
g = 10 : Bump(g) : WriteLn("global ", g)
Calls = 20 : Bump(Calls) : Bump(MathUtil.Calls) : WriteLn("unit global ", MathUtil.Calls)
HostCounter = 30 : Bump(HostCounter) : WriteLn("host variable ", HostCounter)
a(1) = 40 : Bump(a(1)) : WriteLn("element ", a(1))
m(2, 1) = 50 : Bump(m(2, 1)) : Bump(m[2][1]) : WriteLn("2-d element ", m(2)(1))
SetLength(d, 2) : d(1) = 60 : Bump(d(1)) : WriteLn("dynamic element ", d(1))
r.X = 70 : Bump(r.X) : r.Inner.Y = 80 : Bump(r.Inner.Y) : WriteLn("fields ", r.X, " ", r.Inner.Y)
s = "hey" : Shout(s) : WriteLn(s)
