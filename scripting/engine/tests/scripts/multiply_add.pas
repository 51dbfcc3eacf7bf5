// A sum with a product by a constant (x + i * 3) in one step: integers, products and sums
// that overflow, floats, Variants holding texts and Null, and the error of a text.
var x, i: Integer;
    d: Double;
    v: Variant;
    big: Int64;
begin
  x := 0;
  for i := 1 to 10 do
    x := (x + i * 3) mod 7;
  WriteLn(x);
  x := 5;
  i := 1000000;
  WriteLn(x + i * 3000, ' ', VarType(x + i * 3000));
  x := 2147483000;
  i := 1000;
  WriteLn(x + i * 2, ' ', VarType(x + i * 2));
  i := -4;
  WriteLn(x + i * 3);
  d := 0.5;
  WriteLn(d + i * 3);
  v := '7';
  WriteLn(v + i * 2);
  v := Null;
  WriteLn(VarIsNull(v + i * 2));
  big := 10000000000;
  WriteLn(big + i * 5);
  v := 'abc';
  try
    WriteLn(v + i * 2);
  except
    on E: Exception do WriteLn('error: ', E.ClassName);
  end;
end.
