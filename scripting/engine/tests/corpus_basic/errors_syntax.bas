' A syntax error reports its row and column.
Dim a As Integer
If a = 0 Then
  a = (1 + 2 : a = 3
End If
