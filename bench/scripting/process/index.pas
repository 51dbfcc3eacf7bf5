var s: String;
    i, n: Integer;
s := StringOfChar('a', 400000);
n := 0;
for i := 1 to Length(s) do
  if s[i] = 'a' then
    n := n + 1;
WriteLn(n);
