' A bound host class: New, methods, properties, indexed and default properties, class
' methods, by-reference method arguments, With, Is, Free, records.
Type TPoint
  X As Integer
  Y As Integer
End Type

Dim L, L2 As TTestList
Dim i, n As Integer
Dim s As String
Dim p, q As TPoint
Dim hr As TTestRecord

L = New TTestList
L.Add "alpha"
L.Add("beta")
n = L.Add("gamma")
WriteLn("count=", L.Count, " last=", n)
WriteLn(L.Items[0], " ", L[1], " ", L.Items[2], " ", L.IndexOf("beta"))
L[1] = "BETA"
L.Items[2] = L.Items[2] & "!"
For i = 0 To L.Count - 1
  s = s & L[i] & ";"
Next
WriteLn(s)
L.Cells[1, 2] = 12
L.Cells[2, 1] = "two-one"
WriteLn(L.Cells[1, 2] + 1, " ", L.Cells[2, 1])
WriteLn(L.Name)
L.Name = "renamed"
WriteLn(L.Name)
s = "swapped-in"
L.Exchange 0, s
WriteLn(L[0], " ", s)
WriteLn(TTestList.Describe("x"))
With L
  Add("delta")
  WriteLn("with: ", Count, " ", Name)
End With
WriteLn(L Is TTestList, " ", L Is Exception, " ", L.ClassName)
L2 = L
L.Free
WriteLn(Assigned(L2))
Try
  WriteLn(L2.Count)
Catch E As Exception
  WriteLn(E.ClassName, ": ", E.Message)
End Try
L = New TTestList()
Try
  WriteLn(L[5])
Catch E As EListError
  WriteLn("EListError: ", E.Message)
End Try
L.Free
p.X = 1
p.Y = 2
q = p
p.X = 10
WriteLn(q.X + q.Y, " ", p.X)
hr.Name = "host"
hr.Size = 7
WriteLn(DescribeRecord(hr))
L = New TTestList
L.Add("one")
WriteLn(ListCount(L), " ", ListCount(Nothing))
Try
  ListCount(New Exception("not a list"))
Catch E As EInvalidCast
  WriteLn(E.Message)
End Try
TTestList(L)[0] = "via cast"
WriteLn(L[0])
L.Free
WriteLn(Twice(21), " ", TestAnswer, " ", Concat3("a", "b", "c"))
If SplitPair("key=value", s) Then WriteLn("value: ", s)
If SplitPair("k:v", s, ":", n) Then WriteLn("pair: ", n, " ", s)
WriteLn(SplitPair("novalue", s))
HostCounter = HostCounter + 5
WriteLn("counter ", HostCounter)
