// A constant added to a variable in place: texts, integers that overflow, floats, Null.
var s: String;
    n: Integer;
    v: Variant;
    d: Double;
procedure P;
var t: String;
    m: Integer;
begin
  t := t + 'abc';
  t := t + 'def';
  m := m + 100000;
  m := m + 2147000000;
  WriteLn(t, ' ', m, ' ', VarType(m));
end;
begin
  s := s + 'x';
  s := s + 'yz';
  n := 2147483000;
  n := n + 100000;
  d := 1.5;
  d := d + 100000;
  v := Null;
  v := v + 'text';
  WriteLn(s, ' ', n, ' ', VarType(n), ' ', d, ' ', VarIsNull(v));
  P;
end.
