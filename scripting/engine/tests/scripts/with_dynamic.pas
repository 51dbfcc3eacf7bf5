// "with" on an untyped variable: the object's members win at run time over outer names,
// for reads, writes and calls; a value without that member leaves the outer name.
var L, R; Count, Text: Integer; Sorted: Boolean;

procedure Add(const x: String);
begin
  WriteLn('global Add ', x);
end;

begin
  Count := 100; Text := 7; Sorted := False;
  L := TStringList.Create;
  with L do begin Add('b'); Add('a'); Sorted := True; WriteLn(Count, ' ', CommaText); Text := 'x'#13#10'y'; end;
  WriteLn(Count, ' ', Text, ' ', Sorted, ' ', L.Count, ' ', L.Sorted);
  R := 5;
  with R do WriteLn(Count);
  with R do Add('r');
  L.Sorted := False;
  with L do
  begin
    Delete(0);          // the list's Delete: the runtime's Delete takes three arguments
    Insert(0, 'first');
    WriteLn(CommaText, ' ', IndexOf('y'));
  end;
  L.Free;
end.
