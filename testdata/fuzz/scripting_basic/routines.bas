Function Fib(n)
  If n < 2 Then Return n Else Return Fib(n - 1) + Fib(n - 2)
End Function
Sub Show(ByRef x, Optional y = 2)
  Select Case x
    Case 1 To 5, 9 : x = x * y
    Case Else : x = 0
  End Select
End Sub
Dim a(3), v
a(1) = Fib(10) : v = a(1)
Show v
Try
  Throw New Exception("x")
Catch E As Exception
  WriteLn(E.Message)
Finally
  WriteLn(v)
End Try
