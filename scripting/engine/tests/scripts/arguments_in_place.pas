// Variables passed to library functions: each argument has the value it had when it was
// evaluated, also when a later argument changes the variable.
function Bump(var x: Integer): Integer;
begin
  x := x + 1;
  Result := x;
end;

function Grow(var t: String): String;
begin
  t := t + '!';
  Result := t;
end;

var i: Integer;
    s: String;
begin
  i := 1;
  WriteLn(i, ' ', Bump(i), ' ', i);
  s := 'ab';
  WriteLn(s, ' ', Grow(s), ' ', s);
  WriteLn(Length(s), ' ', Copy(s, 1, 2), ' ', Pos('b', s));
  s := Trim(s) + UpperCase(s);
  WriteLn(s);
  s := Copy(s, 2, 3);
  WriteLn(s, ' ', Length(s));
end.
