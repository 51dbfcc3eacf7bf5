// Elements reached through an index variable: strings, typed and Variant arrays, records,
// arrays of arrays, string lists, conversions and errors.
type TItem = record
  Name: String;
  Qty: Integer;
end;
var s: String;
    a: array of Integer;
    st: array[1..3] of String;
    recs: array of TItem;
    r: TItem;
    m: array of array of Integer;
    v: Variant;
    i, j: Integer;
    d: Double;
    list: TStringList;
begin
  s := 'hello';
  i := 2;
  WriteLn(s[i]);
  s[i] := 'a';
  WriteLn(s);
  SetLength(a, 3);
  a[i] := 7;
  WriteLn(a[i], ' ', a[0]);
  st[i] := 'two';
  WriteLn(st[i], '|', st[1], '|');
  SetLength(recs, 3);
  r.Name := 'x'; r.Qty := 1;
  recs[i] := r;
  r.Qty := 5;
  WriteLn(recs[i].Name, ' ', recs[i].Qty, ' ', r.Qty);
  SetLength(m, 2, 3);
  j := 1;
  m[j][i] := 9;
  WriteLn(m[j][i], ' ', m[j, i]);
  v := VarArrayCreate([0, 3], varVariant);
  v[i] := 'in variant';
  WriteLn(v[i]);
  a[i] := '12';
  WriteLn(a[i] + 1);
  d := 1;
  try
    WriteLn(a[d]);
  except
    on E: Exception do WriteLn(E.ClassName, ': ', E.Message);
  end;
  i := 5;
  try
    a[i] := 1;
  except
    on E: Exception do WriteLn(E.ClassName, ': ', E.Message);
  end;
  try
    WriteLn(a[i]);
  except
    on E: Exception do WriteLn(E.ClassName, ': ', E.Message);
  end;
  list := TStringList.Create;
  list.Add('first');
  list.Add('second');
  i := 1;
  WriteLn(list[i]);
  list[i] := 'changed';
  WriteLn(list[i]);
  list.Free;
  with r do
  begin
    Qty := 3;
    WriteLn(Qty);
  end;
end.
