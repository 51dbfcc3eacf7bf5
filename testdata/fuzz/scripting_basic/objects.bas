Type TP
  X As Integer
End Type
Dim L, p As TP
Set L = New TStringList
With L
  Add "b" : Add("a") : Sorted = True
End With
p.X = L.Count
If L Is Nothing Then Exit Sub
L.Free
