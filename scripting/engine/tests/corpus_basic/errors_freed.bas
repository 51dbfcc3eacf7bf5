' Using a freed object is a script error at the using statement, never a crash.
Dim L As TTestList
' -
  L = New TTestList
  L.Add("x")
  L.Free
  WriteLn("freed")
  L.Add("y")
