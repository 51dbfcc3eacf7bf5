// The bodies of bodies.pas, updated through "with" blocks and records passed as var
// parameters.
type
  TBody = record
    X, Y, VX, VY, Mass: Double;
    Hits: Integer;
  end;
var
  b: array of TBody;
  n, steps, s, i, j: Integer;
  e: Double;

procedure Attract(var a: TBody; var o: TBody; s: Integer);
var dx, dy, d2, f: Double;
begin
  with a do
  begin
    dx := o.X - X;
    dy := o.Y - Y;
    d2 := dx * dx + dy * dy + 0.01;
    f := o.Mass / (d2 * Sqrt(d2)) * s / 1000;
    VX := VX + dx * f;
    VY := VY + dy * f;
    if d2 < 4 then
      Hits := Hits + 1;
  end;
end;

procedure Move(var a: TBody);
begin
  with a do
  begin
    X := X + VX;
    Y := Y + VY;
  end;
end;

begin
  n := 300;
  steps := 20;
  SetLength(b, n);
  for i := 0 to n - 1 do
    with b[i] do
    begin
      X := (i mod 17) * 1.5 + i / 7;
      Y := (i mod 13) * 2.25 - i / 11;
      VX := 0;
      VY := 0;
      Mass := 1 + i mod 5;
      Hits := 0;
    end;
  for s := 1 to steps do
  begin
    for i := 0 to n - 1 do
      for j := 0 to n - 1 do
        if i <> j then
          Attract(b[i], b[j], s);
    for i := 0 to n - 1 do
      Move(b[i]);
  end;
  e := 0;
  j := 0;
  for i := 0 to n - 1 do
    with b[i] do
    begin
      e := e + Mass * (VX * VX + VY * VY);
      j := j + Hits;
    end;
  WriteLn(Format('%.6f %d', [e, j]));
end.
