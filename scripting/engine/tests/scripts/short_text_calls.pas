// Pos and Length on short and long texts and on values that are not strings; library
// results assigned to globals.
// Pos against a plain search: needles first found at the edges of eight-character blocks
// (places 9 and 25), at the last place, and candidates sharing the first and last character.
function PlainPos(const sub, s: String): Integer;
var i, j: Integer;
    ok: Boolean;
begin
  Result := 0;
  if sub = '' then Exit;
  for i := 1 to Length(s) - Length(sub) + 1 do
  begin
    ok := True;
    for j := 1 to Length(sub) do
      if s[i + j - 1] <> sub[j] then ok := False;
    if ok then
    begin
      Result := i;
      Exit;
    end;
  end;
end;

var s, t, base, sub: String;
    k, len, bad: Integer;
    a: array of Integer;
    i, n: Integer;
    v: Variant;
    l, m: TStringList;
begin
  // Pos: texts below eight characters, at the edges, and longer ones.
  WriteLn(Pos('a', 'a'), ' ', Pos('ab', 'xab'), ' ', Pos('abc', 'ab'), ' ', Pos('', 'abc'));
  WriteLn(Pos('bb', 'abababb'), ' ', Pos('q', 'abcdefg'), ' ', Pos('g', 'abcdefg'));
  WriteLn(Pos('0042', 'INVOICE 2024-0042: A'), ' ', Pos('0042', '2024-0042'), ' ', Pos('42', '0041-0043'));
  base := 'abaabcabcabaabcaab0042x0042abcaaabaacbbacbabcab';
  bad := 0;
  n := 0;
  for len := 0 to 40 do
    for k := 0 to 11 do
    begin
      case k of
        0: sub := 'a';  1: sub := 'ab';  2: sub := 'aa';  3: sub := 'aab';  4: sub := 'abca';
        5: sub := '0042';  6: sub := 'bcab';  7: sub := 'abaabcabca';  8: sub := 'zz';
        9: sub := 'cb';  10: sub := 'caba';  11: sub := '042a';
      end;
      s := Copy(base, 1, len);
      if Pos(sub, s) <> PlainPos(sub, s) then bad := bad + 1;
      n := n + 1;
    end;
  WriteLn(n, ' searches, ', bad, ' wrong');
  // Not strings: numbers read as their text.
  WriteLn(Pos(4, 12345), ' ', Pos('3', 1234), ' ', Pos('x', 'abx', 2));
  // Length of texts, arrays and other values.
  SetLength(a, 3);
  v := 12345;
  WriteLn(Length(''), ' ', Length('abc'), ' ', Length(a), ' ', Length(v));
  // Trims that leave one end as it is, or read a number.
  s := 'ab  ';
  t := '  ab';
  WriteLn('[', TrimLeft(s), '] [', TrimRight(t), '] [', TrimLeft(t), '] [', TrimRight(s), '] [', Trim(' a'), '] [', Trim(12), ']');
  // Results assigned to globals, the old value released.
  s := '  Invoice 2024-0042: amount due  ';
  n := 0;
  for i := 1 to 3 do
  begin
    t := UpperCase(Trim(Copy(s, 3, 20)));
    n := n + Pos('0042', t) + Length(t);
  end;
  WriteLn(t, ' ', n);
  t := IntToStr(n);
  WriteLn(t);
  l := TStringList.Create;
  l.Add('x');
  m := l;
  WriteLn(m.Count);
  l.Free;
end.
