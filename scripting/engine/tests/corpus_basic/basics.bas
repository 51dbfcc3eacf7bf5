' Statements, operators and Variant semantics.
Dim i, sum As Integer
Dim s As String
Dim x

sum = 0
For i = 1 To 10
  sum = sum + i
Next i
WriteLn("sum=", sum)
For i = 3 To 1 Step -1 : s = s & i : Next
WriteLn(s)
i = 0
While i < 5
  i = i + 1
  If i = 2 Then Continue While
  If i = 4 Then Exit While
  WriteLn("while ", i)
Wend
Do
  Dec i
Loop Until i <= 0
WriteLn("repeat ", i)
x = "10" + 5
WriteLn("string+number=", x)
x = "a" + "b"
WriteLn(x)
WriteLn(7 \ 2, " ", 7 Mod 2, " ", 7 / 2)
WriteLn(True And False, " ", True Or False, " ", Not True, " ", 6 And 3, " ", 6 Or 3, " ", 6 Xor 3)
WriteLn(1 Shl 4, " ", 256 Shr 2)
WriteLn(3 In [1, 2, 3], " ", 5 In [1 To 4], " ", "c" In ["a" To "z"])
Select Case sum
  Case 1 To 10
    WriteLn("small")
  Case 55 : WriteLn("fifty-five")
  Case Else
    WriteLn("other")
End Select
Select Case "b" : Case "a" : WriteLn("a") : Case "b", "c" : WriteLn("b or c") : End Select
WriteLn(Null = Null)
x = Null
WriteLn(VarIsNull(x + 1))
WriteLn(Chr(65) & Chr(66) & "C")
WriteLn("It's")
