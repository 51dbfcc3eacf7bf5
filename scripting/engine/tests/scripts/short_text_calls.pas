// Pos and Length on short and long texts and on values that are not strings; library
// results assigned to globals.
var s, t: String;
    a: array of Integer;
    i, n: Integer;
    v: Variant;
    l, m: TStringList;
begin
  // Pos: texts below eight characters, at the edges, and longer ones.
  WriteLn(Pos('a', 'a'), ' ', Pos('ab', 'xab'), ' ', Pos('abc', 'ab'), ' ', Pos('', 'abc'));
  WriteLn(Pos('bb', 'abababb'), ' ', Pos('q', 'abcdefg'), ' ', Pos('g', 'abcdefg'));
  WriteLn(Pos('0042', 'INVOICE 2024-0042: A'), ' ', Pos('0042', '2024-0042'), ' ', Pos('42', '0041-0043'));
  // Not strings: numbers read as their text.
  WriteLn(Pos(4, 12345), ' ', Pos('3', 1234), ' ', Pos('x', 'abx', 2));
  // Length of texts, arrays and other values.
  SetLength(a, 3);
  v := 12345;
  WriteLn(Length(''), ' ', Length('abc'), ' ', Length(a), ' ', Length(v));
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
