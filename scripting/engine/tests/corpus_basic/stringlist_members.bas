' TStringList members beyond the basics: delimiters, name/value pairs, duplicates, find,
' objects, assign, move and exchange, update counting.
' (each statement on the row of its Pascal twin)
Dim L, M As TStringList
Dim o As TStringList
Dim i As Integer
  L = New TStringList
  M = New TStringList
  o = New TStringList
  Try
    L.Delimiter = ";"
    L.StrictDelimiter = True
    L.DelimitedText = "b=2;a=1; c = 3"
    WriteLn(L.Count, " [", L[2], "] ", L.DelimitedText)
    WriteLn(L.Values["a"], " ", L.Names[1], " ", L.ValueFromIndex[0], " ", L.IndexOfName("b"))
    L.NameValueSeparator = ":"
    L.Add("k:v")
    WriteLn(L.Values("k"))
    L.Exchange(0, 1)
    L.Move 0, 3
    WriteLn(L.CommaText)

    M.Sorted = True
    M.Duplicates = dupIgnore
    M.Add("pear") : M.Add("apple") : M.Add("pear")
    WriteLn(M.Count, " ", M.CommaText)
    WriteLn(M.Find("apple", i), " ", i, " ", M.Find("banana", i), " ", i)
    M.Duplicates = dupError
    Try
      M.Add("apple")
    Catch E As Exception
      WriteLn(E.ClassName, ": ", E.Message)
    End Try
    M.Sorted = False
    M.CaseSensitive = True
    WriteLn(M.IndexOf("APPLE"), " ", M.IndexOf("apple"))

    o.Add("held")
    M.AddObject("with object", o)
    WriteLn(M.Objects[2] = o, " ", TStringList(M.Objects[2])[0], " ", M.IndexOfObject(o), " ", M.Objects(0) Is Nothing)
    M.Objects(2) = Nothing

    M.Assign(L)
    WriteLn(M.Equals(L), " ", M.Count)
    M.AddStrings(L)
    WriteLn(M.Count)
    M.BeginUpdate
    M.BeginUpdate()
    WriteLn(M.UpdateCount)
    M.EndUpdate
    M.EndUpdate

    WriteLn(L[7])
  Finally
    L.Free
    M.Free
    o.Free
  End Try
