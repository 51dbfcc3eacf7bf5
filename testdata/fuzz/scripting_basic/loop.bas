Dim i, t
For i = 1 To 10 Step 2 : t = t + i : Next
Do While t > 0
  t = t - 7
Loop
While True : Wend
