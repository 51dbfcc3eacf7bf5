' Runaway recursion ends in a script error (bounded stack) that scripts can catch.
Function Down(n As Integer) As Integer
  ' -
  Result = Down(n + 1) + 1
End Function

Try
  Down(0)
Catch E As EStackOverflow
  WriteLn("caught: ", E.Message)
End Try
WriteLn("still running")
Down(0)
