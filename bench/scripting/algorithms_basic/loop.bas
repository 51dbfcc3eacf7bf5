Dim i, x As Integer
x = 0
For i = 1 To 10000000
  x = (x + i * 3) Mod 7919
Next
Result = x
