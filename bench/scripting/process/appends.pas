var i: Integer;
    s: String;
s := '';
for i := 1 to 200000 do
  s := s + 'ab';
WriteLn(Length(s));
