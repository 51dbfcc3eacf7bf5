// Members of records and objects reached through array elements, variables, var parameters
// and with blocks, read and written where they live; Double and mixed arithmetic.
type
  TInner = record Y: Integer; end;
  TBody = record
    X, V: Double;
    N: Integer;
    S: String;
    Inner: TInner;
  end;
var
  a, shared: array of TBody;
  lists: array of TStringList;
  r, p: TBody;
  i, j: Integer;
  d, nan: Double;
  v: Variant;

procedure Grow(var b: TBody; by: Integer);
begin
  b.X := b.X + by;
  b.N := b.N + 1;
  with b do
  begin
    V := V + X / 2;
    S := S + '+';
  end;
end;

procedure Fill(var l: TStringList; const t: String);
begin
  l.Text := t;
  WriteLn('filled ', l.Count);
end;

procedure Local;
var
  loc: array of TBody;
  k: Integer;
begin
  SetLength(loc, 2);
  k := 1;
  loc[k].X := 2.5;
  loc[k].N := loc[k].N + 3;
  WriteLn(loc[k].X, ' ', loc[k].N, ' ', loc[0].N);
end;

begin
  SetLength(a, 3);
  for i := 0 to 2 do
  begin
    a[i].X := i * 1.5;
    a[i].N := i;
    a[i].S := 'b' + IntToStr(i);
    a[i].Inner.Y := 10 * i;
  end;
  i := 1;
  j := 2;
  a[i].V := a[j].X - a[i].X / 3;
  WriteLn(a[i].X, ' ', a[i].V, ' ', a[j].N, ' ', a[j].S, ' ', a[j].Inner.Y);
  // A record stored into a member is a copy.
  p.Inner.Y := 7;
  a[i].Inner := p.Inner;
  p.Inner.Y := 8;
  WriteLn(a[i].Inner.Y, ' ', p.Inner.Y);
  // Elements as var arguments, alone and with a copy of the array sharing them.
  Grow(a[i], 2);
  WriteLn(a[i].X, ' ', a[i].V, ' ', a[i].N, ' ', a[i].S);
  shared := a;
  Grow(a[j], 1);
  WriteLn(a[j].X, ' ', shared[j].X, ' ', a[j].N, ' ', shared[j].N);
  r := a[j];
  Grow(r, 5);
  WriteLn(r.X, ' ', a[j].X);
  Local;
  // Objects in an array, and an object var parameter: their properties.
  SetLength(lists, 2);
  lists[0] := TStringList.Create;
  lists[1] := TStringList.Create;
  i := 1;
  lists[i].Text := 'x'#13#10'y';
  Fill(lists[0], 'one');
  WriteLn(lists[i].Count, ' ', lists[0].Count, ' ', lists[0][0]);
  lists[0].Free;
  lists[1].Free;
  // Errors name the statement.
  i := 5;
  try
    a[i].X := 1;
  except
    on E: Exception do WriteLn(E.ClassName, ': ', E.Message);
  end;
  try
    d := a[i].X;
  except
    on E: Exception do WriteLn(E.ClassName, ': ', E.Message);
  end;
  i := 0;
  try
    WriteLn(a[i].Missing);
  except
    on E: Exception do WriteLn(E.ClassName, ': ', E.Message);
  end;
  // A field that is no record.
  v := 3;
  try
    WriteLn(v.X);
  except
    on E: Exception do WriteLn(E.ClassName, ': ', E.Message);
  end;
  // Double and Integer arithmetic, division, comparisons with constants.
  d := 2.5;
  i := 4;
  WriteLn(d + i, ' ', i - d, ' ', d * i, ' ', i / 8, ' ', d / i, ' ', 7 / 2);
  WriteLn(MaxInt + 0.5, ' ', MaxInt * 2.0, ' ', -d * -d);
  if d < 3 then WriteLn('below');
  if d >= 3 then WriteLn('wrong');
  d := 3;
  if d = 3 then WriteLn('equal');
  try
    WriteLn(d / 0);
  except
    on E: Exception do WriteLn(E.ClassName, ': ', E.Message);
  end;
  d := 0;
  try
    WriteLn(d / 0);
  except
    on E: Exception do WriteLn(E.ClassName, ': ', E.Message);
  end;
  try
    WriteLn(i / 0);
  except
    on E: Exception do WriteLn(E.ClassName, ': ', E.Message);
  end;
  v := '2';
  WriteLn(v * 1.5, ' ', 1.5 + v);
  nan := Sqrt(-1);
  if nan < 4 then WriteLn('nan below') else WriteLn('nan not below');
  if nan <> 4 then WriteLn('nan differs');
  // An uncaught error names the row of its statement.
  i := 7;
  a[i].N := 1;
end.
