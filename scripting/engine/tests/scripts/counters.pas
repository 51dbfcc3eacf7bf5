// x := x + k with a small constant, on locals and globals of every kind of value.
var g, big, f, t, e, n: Variant;
    i: Integer;

procedure Locals;
var k, m: Variant;
    j: Integer;
begin
  j := 0;
  for k := 1 to 3 do
    j := j + 2;
  m := 2147483647;
  m := m + 1;
  WriteLn('locals ', j, ' ', m, ' ', VarType(m));
end;

begin
  g := 0; i := 10;
  g := g + 1; g := g + 127; g := g + (-128); i := i + (-3);
  big := 2147483647;
  big := big + 1;
  f := 1.5; f := f + 1;
  t := '5'; t := t + 1;
  n := Null; n := n + 1;
  e := e + 1;
  WriteLn(g, ' ', i, ' ', big, ' ', VarType(big), ' ', f, ' ', t, ' ', VarIsNull(n), ' ', e);
  Locals;
end.
