// Length of a variable, read where the variable lives: texts (local, global, a var parameter,
// one past Latin-1), dynamic and static arrays, Variants (Unassigned, Null, a number, an
// array) and a value that has no length.
var s: String;
    a: array of Integer;
    st: array[1..4] of String;
    v: Variant;
    n: Integer;

function Count(var t: String): Integer;
begin
  Result := Length(t);
  t := t + '!';
end;

procedure Local;
var x: String;
    i: Integer;
begin
  x := 'a€b';
  i := 0;
  while i < Length(x) do
    i := i + 1;
  WriteLn('local ', i);
end;

begin
  s := 'hello';
  WriteLn('global ', Length(s));
  WriteLn('var parameter ', Count(s), ' then ', Length(s));
  Local;
  SetLength(a, 7);
  WriteLn('dynamic array ', Length(a));
  WriteLn('static array ', Length(st));
  WriteLn('Unassigned ', Length(v));
  v := Null;
  WriteLn('Null ', Length(v));
  v := 12345;
  WriteLn('number ', Length(v));
  v := VarArrayOf([1, 2, 3]);
  WriteLn('Variant array ', Length(v));
  n := 42;
  try
    WriteLn('integer ', Length(n));
  except
    on E: Exception do WriteLn('error: ', E.ClassName);
  end;
end.
