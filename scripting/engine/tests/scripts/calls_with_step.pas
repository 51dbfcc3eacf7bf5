// Calls whose one argument is a variable plus or minus a constant: locals, globals, var
// parameters, a deep recursion, sums past the Integer range, values that are no Integer, a
// routine with a default second parameter, and an error that names the call's line.
var g: Integer;
    d: Double;
    s: String;
    v: Variant;

function Twice(x: Integer): Integer;
begin
  Result := x * 2;
end;

function Show(x): String;
begin
  Result := VarToStr(x);
end;

function Count(n: Integer): Integer;
begin
  if n <= 0 then
    Result := 0
  else
    Result := Count(n - 1) + 1;
end;

procedure Bump(var k: Integer);
var j: Integer;
begin
  j := k;
  WriteLn('var parameter ', Twice(k + 1), ' local ', Twice(j - 1));
  k := k + 1;
end;

function WithDefault(a: Integer; b: Integer = 10): Integer;
begin
  Result := a + b;
end;

begin
  g := 20;
  WriteLn('global ', Twice(g - 3));
  WriteLn('recursion ', Count(g + 980));
  Bump(g);
  WriteLn('after ', g);
  g := MaxInt;
  WriteLn('past Integer ', Show(g + 1));
  g := -MaxInt - 1;
  WriteLn('below Integer ', Show(g - 1));
  d := 1.5;
  WriteLn('Double ', Show(d + 1));
  v := '41';
  WriteLn('Variant text ', Show(v + 1));
  v := Null;
  WriteLn('Null ', Show(v + 1));
  g := 5;
  WriteLn('default ', WithDefault(g - 1));
  s := 'x';
  WriteLn(Show(s - 1));
end.
