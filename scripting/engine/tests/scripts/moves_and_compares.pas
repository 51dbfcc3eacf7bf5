// Assignments between variables and comparisons of a variable with a small constant, for
// every kind of value (records stay values).
type TPoint = record
  X, Y: Integer;
end;
var p, q: TPoint;
    s, t: String;
    d: Double;
    v, w: Variant;
    n: Integer;

procedure Local;
var a, b: TPoint;
    x, y: Variant;
begin
  a.X := 1;
  b := a;
  b.X := 2;
  WriteLn(a.X, ' ', b.X);
  x := 'text';
  y := x;
  x := x + '!';
  WriteLn(x, ' ', y);
  try
    if y < 5 then WriteLn('less') else WriteLn('not less');
  except
    on E: Exception do WriteLn(E.ClassName);
  end;
end;

begin
  p.X := 3;
  q := p;
  q.X := 4;
  WriteLn(p.X, ' ', q.X);
  s := 'abc';
  t := s;
  s := s + 'd';
  WriteLn(s, ' ', t);
  d := 1.5;
  if d < 2 then WriteLn('d<2');
  if d >= 2 then WriteLn('d>=2') else WriteLn('d<2 again');
  v := '7';
  if v > 5 then WriteLn('v>5');
  if w = 0 then WriteLn('empty=0');
  n := -32768;
  if n = -32768 then WriteLn('min16');
  n := 32767;
  if n <> 32767 then WriteLn('wrong') else WriteLn('max16');
  v := Null;
  if v = 1 then WriteLn('null=1') else WriteLn('null<>1');
  Local;
end.
