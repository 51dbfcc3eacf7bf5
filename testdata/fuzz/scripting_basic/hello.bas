Dim s As String
s = "Hello" & ", " & "world"
WriteLn(s)
