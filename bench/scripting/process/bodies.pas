// 300 bodies in an array of records, 20 steps of pairwise attraction: field reads and writes
// through a[i].f, Sqrt, mixed Integer and Double arithmetic.
type
  TBody = record
    X, Y, VX, VY, Mass: Double;
    Hits: Integer;
  end;
var
  b: array of TBody;
  n, steps, s, i, j: Integer;
  dx, dy, d2, f, e: Double;
begin
  n := 300;
  steps := 20;
  SetLength(b, n);
  for i := 0 to n - 1 do
  begin
    b[i].X := (i mod 17) * 1.5 + i / 7;
    b[i].Y := (i mod 13) * 2.25 - i / 11;
    b[i].VX := 0;
    b[i].VY := 0;
    b[i].Mass := 1 + i mod 5;
    b[i].Hits := 0;
  end;
  for s := 1 to steps do
  begin
    for i := 0 to n - 1 do
      for j := 0 to n - 1 do
        if i <> j then
        begin
          dx := b[j].X - b[i].X;
          dy := b[j].Y - b[i].Y;
          d2 := dx * dx + dy * dy + 0.01;
          f := b[j].Mass / (d2 * Sqrt(d2)) * s / 1000;
          b[i].VX := b[i].VX + dx * f;
          b[i].VY := b[i].VY + dy * f;
          if d2 < 4 then
            b[i].Hits := b[i].Hits + 1;
        end;
    for i := 0 to n - 1 do
    begin
      b[i].X := b[i].X + b[i].VX;
      b[i].Y := b[i].Y + b[i].VY;
    end;
  end;
  e := 0;
  j := 0;
  for i := 0 to n - 1 do
  begin
    e := e + b[i].Mass * (b[i].VX * b[i].VX + b[i].VY * b[i].VY);
    j := j + b[i].Hits;
  end;
  WriteLn(Format('%.6f %d', [e, j]));
end.
