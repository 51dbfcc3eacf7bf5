Dim i, x As Integer
x = 0
For i = 1 To 1000000
  x = x + Counter.Value
Next
Result = x
