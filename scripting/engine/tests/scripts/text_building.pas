// Building and cutting strings: results that equal their argument may be shared, yet a
// later change to one variable never shows in another; appends of a string to itself and
// to a shared copy keep both texts.
var s, t, u, w: String;
    i: Integer;
begin
  s := 'abcdef';
  t := Copy(s, 1, 6);
  t[1] := 'X';
  u := Copy(s, 0, 100);
  u := u + '!';
  WriteLn(s, ' ', t, ' ', u, ' [', Copy(s, 7, 1), '] [', Copy(s, 3, 0), '] [', Copy(s, 3, -1),
    '] ', Copy(s, -5, 2), ' ', Copy(s, 5), ' ', Copy(12345, 2, 3));
  t := TrimLeft(s);
  t[2] := 'Y';
  u := TrimRight('  ab  ');
  WriteLn(s, ' ', t, ' [', u, '] [', TrimLeft(#9#10), '] [', TrimRight(''), ']');
  s := 'ab';
  for i := 1 to 6 do
    s := s + s;
  WriteLn(Length(s), ' ', Copy(s, 125, 4), ' ', Pos('ba', s));
  t := s;
  s := s + 'z';
  WriteLn(Length(s), ' ', Length(t), ' ', Copy(s, 127, 2), ' ', Copy(t, 127, 2));
  w := '';
  for i := 1 to 1000 do
    w := w + Chr(65 + i mod 26);
  t := '';
  t := t + w;
  WriteLn(Length(w), ' ', Copy(w, 1, 5), ' ', Copy(w, 996, 5), ' ', t = w, ' [', '' + '', ']');
  WriteLn(LowerCase('MiXeD 123'), ' ', UpperCase(''), '|', LowerCase('abc'), '|', IntToStr(-1234567890));
  WriteLn(IntToStr(0), ' ', IntToStr(Low(Int64)), ' ', IntToStr(High(Int64)), ' ', IntToStr('-12'));
  s := 'abcdef';
  t := s;
  SetLength(s, 3);
  u := 'xy';
  SetLength(u, 5);
  WriteLn(s, ' ', t, ' [', u, '] [', StringOfChar('ab', 3), '] [', StringOfChar('x', 0), '] [',
    DupeString('ab', 3), '] [', DupeString('', 5), '] [', DupeString('a', -1), ']');
  WriteLn(Pos('', 'abc'), ' ', Pos('abc', 'ab'), ' ', Pos('b', 'abab'), ' ', Pos('b', 'abab', 3),
    ' ', Pos('ef', 'abcdef'), ' ', Pos('aab', 'aaab'), ' ', Pos('x', ''), ' ', Pos('a', 'abc', 9));
end.
