// A character of a variable against a one-character constant (if s[i] = 'a'): every
// comparison, characters past Latin-1, a global and a local text, an array of texts, a
// Variant, a text index past the end and an index that is not an Integer.
var s: String;
    i, n: Integer;
    a: array[1..3] of String;
    v: Variant;

procedure Local;
var t: String;
    k, m: Integer;
begin
  t := 'x€y';
  m := 0;
  for k := 1 to Length(t) do
    if t[k] = '€' then
      m := m + k;
  WriteLn('euro at ', m);
end;

begin
  s := 'banana';
  n := 0;
  for i := 1 to Length(s) do
    if s[i] = 'a' then
      n := n + 1;
  WriteLn('a: ', n);
  n := 0;
  for i := 1 to Length(s) do
    if s[i] <> 'a' then
      n := n + 1;
  WriteLn('not a: ', n);
  n := 0;
  for i := 1 to Length(s) do
    if s[i] < 'b' then
      n := n + 1;
  WriteLn('below b: ', n);
  n := 0;
  for i := 1 to Length(s) do
    if s[i] >= 'b' then
      n := n + 1;
  WriteLn('b and above: ', n);
  i := 2;
  if s[i] > 'Z' then
    WriteLn('lower case after upper');
  if s[i] <= 'a' then
    WriteLn('a at most a');
  Local;
  a[1] := 'q';
  a[2] := 'qq';
  a[3] := '';
  n := 0;
  for i := 1 to 3 do
    if a[i] = 'q' then
      n := n + i;
  WriteLn('array: ', n);
  v := 'zz';
  i := 1;
  if v[i] = 'z' then
    WriteLn('variant text');
  try
    i := 7;
    if s[i] = 'a' then
      WriteLn('past the end');
  except
    on E: Exception do WriteLn('error: ', E.ClassName);
  end;
  v := 2.0;
  if s[v] = 'a' then
    WriteLn('index from a Double');
end.
