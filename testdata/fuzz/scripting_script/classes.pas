var L: TStringList;
begin
  L := TStringList.Create;
  try
    L.Add('a'); L.Add('b');
    Result := L.Count;
  finally
    L.Free;
  end;
  try raise Exception.Create('boom'); except on E: Exception do WriteLn(E.Message); end;
end.