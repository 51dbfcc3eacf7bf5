Function Fib(n As Integer) As Integer
  If n < 2 Then
    Result = n
  Else
    Result = Fib(n - 1) + Fib(n - 2)
  End If
End Function

Result = Fib(30)
