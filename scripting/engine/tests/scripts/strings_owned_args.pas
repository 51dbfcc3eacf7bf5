// Text functions change a value the call owns in place; variables, constants, array
// elements and texts shared with them keep their values.
function Word: String;
begin
  Result := '  made here ';
end;

var s, t, u: String;
    a: array of String;
    i: Integer;
begin
  s := '  MiXed Text  ';
  t := UpperCase(Trim(Copy(s, 1, 100)));
  u := LowerCase(Copy(s, 1, 100));
  WriteLn('[', s, '] [', t, '] [', u, ']');
  for i := 1 to 2 do
    WriteLn('[', UpperCase(TrimLeft(Copy('  abc  ', 1, 20))), '] [', TrimRight('  abc  '), ']');
  SetLength(a, 1);
  a[0] := 'elem';
  t := UpperCase(a[0]);
  WriteLn(a[0], ' ', t);
  WriteLn('[', Trim(Copy('   x', 1, 3)), '] ', Length(Trim(Copy('   x', 1, 3))));
  WriteLn(Copy(s + 'xyz', 3, 5), ' ', Copy(s + 'xyz', 14, 100), ' ', s);
  WriteLn('[', Copy(s + 'xyz', 100, 5), '] [', Trim(s + '   '), '] [', Trim(Copy(s, 1, 2) + ' '), ']');
  WriteLn(UpperCase(Copy('äbc', 1, 3)), ' ', LowerCase(Trim(' ÄBC ')));
  WriteLn('[', UpperCase(Trim(Word)), '] [', Word, ']');
  // Texts of every length, changed in place and copied, give the same case.
  s := 'Az{@`aZ0 mixed CASE text, [brackets] and ~tildes~ zZ';
  for i := 0 to Length(s) do
    if (UpperCase(Copy(s, 1, i)) <> Copy(UpperCase(s), 1, i)) or
       (LowerCase(Copy(s, 1, i)) <> Copy(LowerCase(s), 1, i)) then
      WriteLn('case differs at ', i);
  WriteLn(UpperCase(s));
  WriteLn(LowerCase(s));
end.
