// var parameters reach every kind of target: locals, globals, unit globals, host variables,
// array elements of one or more dimensions, record fields and elements of dynamic arrays.
uses MathUtil;
type TR = record X: Integer; Inner: record Y: Integer; end; end;
var
  g: Integer;
  a: array[0..2] of Integer;
  m: array[1..2, 1..2] of Integer;
  d: array of Integer;
  r: TR;
  s: String;

procedure Bump(var v: Integer);
begin
  v := v + 1;
end;

procedure Shout(var t: String);
begin
  t := t + '!';
end;

procedure Local;
var x: Integer;
begin
  x := 1;
  Bump(x);
  WriteLn('local ', x);
end;

begin
  Local;
  g := 10; Bump(g); WriteLn('global ', g);
  Calls := 20; Bump(Calls); Bump(MathUtil.Calls); WriteLn('unit global ', MathUtil.Calls);
  HostCounter := 30; Bump(HostCounter); WriteLn('host variable ', HostCounter);
  a[1] := 40; Bump(a[1]); WriteLn('element ', a[1]);
  m[2, 1] := 50; Bump(m[2, 1]); Bump(m[2][1]); WriteLn('2-d element ', m[2][1]);
  SetLength(d, 2); d[1] := 60; Bump(d[1]); WriteLn('dynamic element ', d[1]);
  r.X := 70; Bump(r.X); r.Inner.Y := 80; Bump(r.Inner.Y); WriteLn('fields ', r.X, ' ', r.Inner.Y);
  s := 'hey'; Shout(s); WriteLn(s);
end.
