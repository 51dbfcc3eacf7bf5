var i: Integer;
begin
  for i := 1 to 3 do WriteLn('x' + IntToStr(i));
  Result := i;
end.