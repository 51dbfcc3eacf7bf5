// TStringList members beyond the basics: delimiters, name/value pairs, duplicates, find,
// objects, assign, move and exchange, update counting.
var L, M: TStringList;
    o: TStringList;
    i: Integer;
begin
  L := TStringList.Create;
  M := TStringList.Create;
  o := TStringList.Create;
  try
    L.Delimiter := ';';
    L.StrictDelimiter := True;
    L.DelimitedText := 'b=2;a=1; c = 3';
    WriteLn(L.Count, ' [', L[2], '] ', L.DelimitedText);
    WriteLn(L.Values['a'], ' ', L.Names[1], ' ', L.ValueFromIndex[0], ' ', L.IndexOfName('b'));
    L.NameValueSeparator := ':';
    L.Add('k:v');
    WriteLn(L.Values['k']);
    L.Exchange(0, 1);
    L.Move(0, 3);
    WriteLn(L.CommaText);

    M.Sorted := True;
    M.Duplicates := dupIgnore;
    M.Add('pear'); M.Add('apple'); M.Add('pear');
    WriteLn(M.Count, ' ', M.CommaText);
    WriteLn(M.Find('apple', i), ' ', i, ' ', M.Find('banana', i), ' ', i);
    M.Duplicates := dupError;
    try
      M.Add('apple');
    except
      on E: Exception do WriteLn(E.ClassName, ': ', E.Message);
    end;
    M.Sorted := False;
    M.CaseSensitive := True;
    WriteLn(M.IndexOf('APPLE'), ' ', M.IndexOf('apple'));

    o.Add('held');
    M.AddObject('with object', o);
    WriteLn(M.Objects[2] = o, ' ', TStringList(M.Objects[2])[0], ' ', M.IndexOfObject(o), ' ', M.Objects[0] = nil);
    M.Objects[2] := nil;

    M.Assign(L);
    WriteLn(M.Equals(L), ' ', M.Count);
    M.AddStrings(L);
    WriteLn(M.Count);
    M.BeginUpdate;
    M.BeginUpdate;
    WriteLn(M.UpdateCount);
    M.EndUpdate;
    M.EndUpdate;

    WriteLn(L[7]);
  finally
    L.Free;
    M.Free;
    o.Free;
  end;
end.
