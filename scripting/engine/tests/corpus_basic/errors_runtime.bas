' Run-time errors carry the row and column of the failing statement.
Dim x
  x = "abc"
  WriteLn("before")
  ' the next line fails
  x = x * 2
