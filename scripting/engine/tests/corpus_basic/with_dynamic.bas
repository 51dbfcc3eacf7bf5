' With on an untyped variable: the object's members win at run time over outer names,
' for reads, writes and calls; a value without that member leaves the outer name.
Dim L, R : Dim Count, Text As Integer : Dim Sorted As Boolean

Sub Add(ByVal x As String)
  WriteLn("global Add ", x)
End Sub

Count = 100 : Text = 7 : Sorted = False
L = New TStringList
With L : Add("b") : Add("a") : Sorted = True : WriteLn(Count, " ", CommaText) : Text = "x" & Chr(13) & Chr(10) & "y" : End With
WriteLn(Count, " ", Text, " ", Sorted, " ", L.Count, " ", L.Sorted)
R = 5
With R : WriteLn(Count) : End With
With R : Add("r") : End With
L.Sorted = False
With L
  Delete(0)
  Insert(0, "first")
  WriteLn(CommaText, " ", IndexOf("y"))
End With
L.Free
