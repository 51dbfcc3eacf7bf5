// Elements of arrays and characters of strings read and written in place, and the cases
// that leave the in-place paths: shared arrays, conversions, bounds, other containers.
var flags: array of Boolean;
    vals: array of Variant;
    names: array of String;
    grid: array[1..2, 1..3] of Integer;
    fixed: array[0..1] of Boolean;
    a, b: array of Integer;
    s, t: String;
    L: TStringList;
    i, n: Integer;

procedure Locals;
var la: array of Integer;
    ls: String;
    k, sum: Integer;
begin
  SetLength(la, 4);
  for k := 0 to 3 do
    la[k] := k * 10;
  sum := 0;
  for k := 0 to 3 do
    sum := sum + la[k];
  ls := 'abc';
  WriteLn('locals ', sum, ' ', ls[3], ls[1]);
end;

begin
  SetLength(flags, 6);
  for i := 0 to 5 do
    flags[i] := i mod 2 = 0;
  n := 0;
  for i := 0 to 5 do
    if flags[i] then
      n := n + 1;
  WriteLn('flags ', n, ' ', flags[4], ' ', flags[5]);
  fixed[0] := 1; // converted to the element type
  fixed[1] := fixed[0];
  WriteLn('converted ', fixed[0], ' ', fixed[1]);

  SetLength(vals, 3);
  vals[0] := 7;
  vals[0] := 'seven';
  vals[0] := vals[0] + '!';
  vals[1] := 1.5;
  vals[2] := vals[0];
  vals[0] := 8;
  WriteLn('variants ', vals[0], ' ', vals[1], ' ', vals[2]);

  SetLength(names, 2);
  names[0] := 'x';
  names[1] := 42;
  WriteLn('strings ', names[0], names[1], ' ', Length(names[1]));

  SetLength(a, 3);
  a[0] := 1; a[1] := 2; a[2] := 3;
  b := a;
  a[1] := 20; // a copy on write: b keeps its elements
  WriteLn('shared ', a[1], ' ', b[1]);

  grid[2, 3] := 23;
  grid[1][2] := 12;
  WriteLn('grid ', grid[2, 3], ' ', grid[1, 2], ' ', grid[2][3]);

  s := 'Gr' + #$263A + 'n';
  t := s;
  WriteLn('chars ', s[1], s[4], ' ', Ord(s[3]), ' ', s[2] = 'r', ' ', s[1] <> 'g');
  t[1] := 'K';
  WriteLn('copy ', s, ' ', t, ' ', s < t, ' ', s = 'Gr' + #$263A + 'n');

  L := TStringList.Create;
  L.Add('first');
  L.Add('second');
  WriteLn('list ', L[1], ' ', L[0][2]);
  L.Free;

  try
    WriteLn(a[3]);
  except
    on E: Exception do WriteLn('array: ', E.Message);
  end;
  try
    a[-1] := 0;
  except
    on E: Exception do WriteLn('array write: ', E.Message);
  end;
  try
    WriteLn(s[5]);
  except
    on E: Exception do WriteLn('string: ', E.Message);
  end;
  try
    WriteLn(n[1]);
  except
    on E: Exception do WriteLn('integer: ', E.Message);
  end;
  Locals;
end.
