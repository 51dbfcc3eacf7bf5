' Records are values whose nested records, array elements and function results exist on
' first use; With finds the members of its object before any outer name.
Type TPoint
  X As Integer
  Y As Integer
End Type
Type TLine
  Name As String
  A As TPoint
  B As TPoint
End Type
Dim l, copyOfL As TLine
Dim lines() As TLine
Dim fixed(1 To 2) As TPoint
Dim list As TStringList
Dim Name As String
Dim Count As Integer

Function MakeLine(ByVal n As String, len As Integer) As TLine
  Result.Name = n
  Result.B.X = len
End Function

Sub Grow(ByRef p As TPoint, by As Integer)
  p.X = p.X + by
End Sub

Sub Spoil(p As TPoint)
  p.X = -1 ' a copy: the caller's record stays
End Sub

l.A.X = 1
l.B.Y = 2
WriteLn(l.A.X, " ", l.A.Y, " ", l.B.Y)
copyOfL = l
copyOfL.A.X = 99
WriteLn(l.A.X, " ", copyOfL.A.X)
l = MakeLine("made", 7)
WriteLn(l.Name, " ", l.B.X, " ", l.A.X)
SetLength(lines, 2)
lines(1).Name = "second"
lines(1).A.Y = 3
WriteLn(lines(1).Name, " ", lines(1).A.Y, " ", lines(0).Name = "")
fixed(2).Y = 4
Grow(fixed(2), 5)
WriteLn(fixed(1).X, " ", fixed(2).X, " ", fixed(2).Y)
' Records are copied into array elements, into ByVal parameters and out of elements.
fixed(1) = fixed(2)
fixed(1).X = 100
lines(0).A = fixed(2)
lines(0).A.Y = 200
Spoil(fixed(2))
copyOfL.A = lines(0).A
copyOfL.A.X = 300
WriteLn(fixed(2).X, " ", fixed(2).Y, " ", fixed(1).X, " ", lines(0).A.X, " ", lines(0).A.Y)

Name = "global"
Count = 100
With l
  Name = "inside"
  A.X = 42
End With
WriteLn(l.Name, " ", l.A.X, " ", Name)
list = New TStringList
With list
  Add("x")
  Add("y")
  Strings[1] = "z"
  WriteLn(Count, " ", Strings[1])
End With
WriteLn(Count, " ", list[1])
list.Free
