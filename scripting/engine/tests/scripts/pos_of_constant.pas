// Pos of a text constant in a variable, read where the variable lives: found and not found,
// an empty and a one-character constant, a constant longer than the text, an empty text,
// characters past Latin-1, a local, a var parameter, and Variants (a number, Null,
// Unassigned).
var s: String;
    v: Variant;

function Find(var t: String): Integer;
begin
  Result := Pos('c', t);
end;

procedure Local;
var x: String;
begin
  x := 'zwei € drei €';
  WriteLn('local ', Pos('€', x), ' ', Pos('drei', x));
end;

begin
  s := 'abcabc';
  WriteLn('found ', Pos('bc', s), ' missing ', Pos('cb', s) + Pos('x', s));
  WriteLn('empty constant ', Pos('', s), ' longer ', Pos('abcabcabc', s));
  WriteLn('var parameter ', Find(s));
  s := '';
  WriteLn('empty text ', Pos('a', s));
  Local;
  v := 12345;
  WriteLn('number ', Pos('34', v));
  v := Null;
  WriteLn('Null ', Pos('a', v));
  v := Unassigned;
  WriteLn('Unassigned ', Pos('a', v));
end.
