' The engine's minimal TStringList.
Dim L As TStringList
Dim i As Integer

L = New TStringList
Try
  L.Add("pear")
  L.Add("Apple")
  L.Add("fig")
  WriteLn(L.Count, " ", L[0], " ", L.Strings[2], " ", L.IndexOf("APPLE"))
  L.Sort
  WriteLn(L.CommaText)
  L.Insert(1, "kiwi fruit")
  L.Delete(0)
  WriteLn(L.CommaText)
  L.Text = "a=1" & Chr(13) & Chr(10) & "b=2" & Chr(10) & "c"
  WriteLn(L.Count, " ", L.Values["B"], " ", L.Names[0], " [", L.Values["c"], "]")
  L.Values["d"] = "4"
  L.Values["a"] = ""
  WriteLn(L.CommaText)
  L.CommaText = "x, ""y z"",,""q""""uote"""
  For i = 0 To L.Count - 1
    WriteLn(i, ":", L[i])
  Next
  L.Clear
  L.Sorted = True
  L.Add("m") : L.Add("c") : L.Add("x")
  WriteLn(L.CommaText)
  WriteLn(L[9])
Finally
  L.Free
End Try
