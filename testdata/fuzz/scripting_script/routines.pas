function F(n: Integer): Integer;
begin
  if n < 2 then Result := n else Result := F(n - 1) + F(n - 2);
end;
var s: String;
begin
  s := Format('%d-%s', [F(10), Copy('abcdef', 2, 3)]);
  case Length(s) of 0: WriteLn('e'); else WriteLn(s); end;
  Result := StrToIntDef(s, -1);
end.