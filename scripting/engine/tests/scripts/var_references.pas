// var parameters are references: a write is seen at once through every other name of the
// variable, also from nested routines; appends through a var parameter stay in place.
var g: Integer;
    s: String;
    i: Integer;

procedure Both(var a, b: Integer);
begin
  a := a + 1;
  b := b + 10;
end;

procedure Peek(var x: Integer);
begin
  x := 5;
  WriteLn('g is ', g);
end;

procedure Outer(var v: Integer);
  procedure Inner;
  begin
    v := v * 2;
    Both(v, v);
  end;
begin
  Inner;
  Peek(v);
end;

procedure AddText(var t: String; const c: String);
begin
  t := t + c;
end;

begin
  g := 1;
  Both(g, g);
  WriteLn(g);
  Peek(g);
  g := 3;
  Outer(g);
  WriteLn(g);
  s := '';
  for i := 1 to 100000 do
    AddText(s, 'ab');
  WriteLn(Length(s), ' ', Copy(s, 1, 6));
end.
