' Constants, class-typed variables starting empty, With and assignment through With,
' string building, integer overflow widening.
Const Limit = 2

Function Outer(n As Integer) As Integer
  Outer = Inner(n) + 1
End Function

Function Inner(x As Integer) As Integer
  Return x * 10
End Function

Dim L As TStringList
Dim i As Integer
Dim big
Dim Names
Names = ["zero", "one", "two"]

For i = 0 To Limit
  WriteLn(i, "=", Names(i))
Next
WriteLn(Outer(4))
WriteLn(L Is Nothing)
L = New TStringList
With L
  Add("a")
  CommaText = CommaText & ",b"
  Sorted = True
End With
WriteLn(L.CommaText, " ", L.Sorted)
L.Free
big = 2147483647
big = big + 1
WriteLn(big, " ", VarType(big) = varInt64)
