' Static and dynamic arrays, array constructors, strings by index, High/Low/Length.
Dim a(1 To 5) As Integer
Dim m(2, 2)
Dim d() As String
Dim v
Dim i, j, total As Integer
Dim s As String

For i = Low(a) To High(a)
  a(i) = i * i
Next
total = 0
For i = 1 To 5 : total = total + a[i] : Next
WriteLn("total=", total, " len=", Length(a))
For i = 0 To 2
  For j = 0 To 2
    m(i, j) = i * 3 + j
  Next j
Next i
WriteLn(m(2, 1), " ", m[1, 2])
SetLength(d, 3)
d(0) = "x" : d(1) = "y" : d(2) = "z"
WriteLn(Length(d), " ", d(0) & d(1) & d(2))
SetLength d, 4
d(3) = "w"
WriteLn(High(d), " ", d(3), " ", d(2))
v = [1, "two", 3.5, True]
WriteLn(VarArrayHighBound(v, 1), " ", v(1), " ", v(2), " ", v(3))
s = "hello"
WriteLn(s(1), s[5], " ", Length(s))
s(1) = "J"
WriteLn(s)
WriteLn(Copy(s, 2, 3), " ", Pos("ll", s), " ", Pos("zz", s))
Try
  a(9) = 1
Catch E As Exception
  WriteLn(E.ClassName, ": caught")
End Try
