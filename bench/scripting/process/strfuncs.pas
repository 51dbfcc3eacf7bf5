var i, total: Integer;
    s, t: String;
s := '  Invoice 2024-0042: amount due  ';
total := 0;
for i := 1 to 300000 do
begin
  t := UpperCase(Trim(Copy(s, 3, 20)));
  total := total + Pos('0042', t) + Length(t);
end;
WriteLn(total);
