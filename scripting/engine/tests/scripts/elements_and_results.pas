// Element tests and Boolean element stores through an index variable, and results assigned
// right before a routine returns: every kind of container and value, shared arrays, errors.
type TPoint = record
  X, Y: Integer;
end;
var flags, other: array of Boolean;
    nums: array of Integer;
    vars: array of Variant;
    s, t: String;
    i, n: Integer;
    d: Double;
    p, q: TPoint;

procedure Report(const what: String);
begin
  WriteLn(what);
end;

function Truth(const a: array of Variant; k: Integer): String;
begin
  if a[k] then
    Result := 'yes'
  else
    Result := 'no';
end;

procedure LocalFlags;
var f: array of Boolean;
    k: Integer;
begin
  SetLength(f, 3);
  k := 1;
  f[k] := True;
  if f[k] then Report('local set');
  k := 2;
  if f[k] then Report('wrong') else Report('local clear');
end;

function Same(x: String): String;
begin
  Result := x;
end;

function Joined(x: String; k: Integer): String;
begin
  Result := x + IntToStr(k);
end;

function Reversed(x: String): String;
begin
  if Length(x) <= 1 then
    Result := x
  else
    Result := Reversed(Copy(x, 2, Length(x))) + x[1];
end;

function FirstOf(x, y: Integer): Integer;
begin
  if x > 0 then
  begin
    Result := x;
    Exit;
  end;
  Result := y;
end;

function Point: TPoint;
begin
  Result := p;
end;

function Doubled(k: Integer): Variant;
begin
  Result := k * 2;
end;

begin
  SetLength(flags, 4);
  i := 2;
  flags[i] := True;
  other := flags;
  i := 3;
  flags[i] := True;
  t := '';
  for i := 0 to 3 do
    if flags[i] then t := t + 'T' else t := t + 'F';
  for i := 0 to 3 do
    if other[i] then t := t + 't' else t := t + 'f';
  WriteLn(t);
  i := 2;
  flags[i] := False;
  if flags[i] then WriteLn('still set') else WriteLn('cleared');
  LocalFlags;
  SetLength(nums, 3);
  nums[1] := 5;
  t := '';
  for i := 0 to 2 do
    if nums[i] then t := t + '1' else t := t + '0';
  WriteLn(t);
  i := 0;
  nums[i] := True;
  WriteLn(nums[0]);
  SetLength(vars, 3);
  vars[0] := 'True';
  vars[1] := 0;
  vars[2] := 'maybe';
  i := 0;
  if vars[i] then WriteLn('string true');
  i := 1;
  if vars[i] then WriteLn('wrong') else WriteLn('zero false');
  i := 2;
  try
    if vars[i] then WriteLn('wrong');
  except
    on E: Exception do WriteLn(E.ClassName, ': ', E.Message);
  end;
  i := 1;
  vars[i] := True;
  WriteLn(VarType(vars[1]), ' ', vars[1]);
  WriteLn(Truth(vars, 1), ' ', Truth(vars, 0));
  i := 9;
  try
    if flags[i] then WriteLn('wrong');
  except
    on E: Exception do WriteLn(E.ClassName, ': ', E.Message);
  end;
  try
    flags[i] := True;
  except
    on E: Exception do WriteLn(E.ClassName, ': ', E.Message);
  end;
  s := 'ab';
  i := 1;
  try
    if s[i] then WriteLn('wrong');
  except
    on E: Exception do WriteLn(E.ClassName, ': ', E.Message);
  end;
  d := 1;
  try
    if flags[d] then WriteLn('wrong');
  except
    on E: Exception do WriteLn(E.ClassName, ': ', E.Message);
  end;
  t := Same(s) + Same('');
  WriteLn(t, ' ', Joined(t, 7), ' ', Reversed('automation'));
  WriteLn(FirstOf(3, 4), ' ', FirstOf(0, 4), ' ', Doubled(21));
  p.X := 1;
  q := Point;
  q.X := 2;
  WriteLn(p.X, ' ', q.X, ' ', Point.X);
end.
