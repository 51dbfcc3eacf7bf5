// Locals and results start Unassigned in every call, whatever the caller computed before.
function Kinds(p: Integer): Integer;
var x, y, z: Integer;
begin
  Result := VarType(x) * 100 + VarType(y) * 10 + VarType(z);
end;

function Text(n: Integer): String;
var s: String;
    i: Integer;
begin
  for i := 1 to n do
    s := s + 'x';
  Result := s;
end;

var a, b: Integer;
begin
  a := 5;
  b := 9;
  WriteLn(Kinds((a + 7) * (b + 3) - (a * b)));
  WriteLn(Kinds(a * b + (a - b) * (b - a) + a * (b + (a * (b + 1)))));
  WriteLn(Text((a + b) * (a - b) + 59), '|', Text(a * b - 44 + (a + b) * 0));
end.
