// A variable plus or minus a small constant, for every kind of value it may hold.
procedure Show(x: Variant; n: Integer; d: Double; s: String);
var u: Variant;
begin
  WriteLn(x + 1, ' ', x - 2, ' ', n - 32768, ' ', n + 32767, ' ', d + 1, ' ', d - 3);
  WriteLn(s + 1, ' ', s - 1, ' ', u + 1, ' ', u - 1);
end;

var g: Integer;
    v: Variant;
begin
  Show(5, 2147483647, 0.5, '41');
  Show(-2147483648, -2147483648, -1.25, '-7');
  g := 2147483647;
  WriteLn(g + 1, ' ', g - 1, ' ', VarType(g + 1));
  g := -2147483648;
  WriteLn(g - 1, ' ', g + 1);
  v := Null;
  WriteLn(VarIsNull(v + 1), ' ', VarIsNull(v - 1));
  v := 'abc';
  try
    WriteLn(v - 1);
  except
    on E: Exception do WriteLn(E.ClassName);
  end;
end.
