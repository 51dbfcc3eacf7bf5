var i, x: Integer;
x := 0;
for i := 1 to 5000000 do
  x := (x + i * 3) mod 7919;
WriteLn(x);
