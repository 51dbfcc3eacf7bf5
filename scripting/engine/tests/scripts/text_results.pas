// Trim and the case functions: a text they leave unchanged comes back shared, a changed one
// is new (the variable keeps its value); other kinds are converted first.
var s, t: String;
begin
  s := 'kept';
  t := UpperCase(s);
  t[1] := 'C';
  WriteLn('[', Trim(s), '|', UpperCase('ÄB1'), '|', LowerCase(s), '|', UpperCase(12), '|',
    Trim(Null), '|', LowerCase(True), '|', UpperCase(s + 'x'), '|', s, '|', t, ']');
  t := Trim(s);
  t[1] := 'w';
  WriteLn(s, ' ', t, ' [', Trim(#9' x '#13), '] [', TrimLeft(' a '), '] [', TrimRight(' a '), ']');
end.
