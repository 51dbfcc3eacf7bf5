Dim i As Integer
Dim s As String
s = ""
For i = 1 To 200000
  s = s & "ab"
Next
Result = Length(s)
