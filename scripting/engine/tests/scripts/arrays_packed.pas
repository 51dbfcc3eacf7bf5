// Arrays of Boolean and Integer: elements start False / 0, a value parameter is a copy,
// nil is the empty array.
var flags: array of Boolean;
    fixed: array[1..3] of Boolean;
    nums: array[0..2] of Integer;
    i, count: Integer;

procedure SetFirst(a: array of Boolean);
begin
  a[0] := False;
end;

procedure SetFirstVar(var a: array of Boolean);
begin
  a[0] := False;
end;

begin
  WriteLn(Length(flags), ' ', High(flags), ' ', flags = nil, ' ', flags <> nil);
  SetLength(flags, 4);
  WriteLn(Length(flags), ' ', flags[0], ' ', flags[3], ' ', flags = nil);
  flags[0] := True;
  flags[2] := 1 = 1;
  WriteLn(flags[0], ' ', flags[1], ' ', flags[2]);
  SetLength(flags, 6);
  WriteLn(flags[0], ' ', flags[2], ' ', flags[5], ' ', Length(flags));
  SetFirst(flags);
  WriteLn(flags[0]);
  SetFirstVar(flags);
  WriteLn(flags[0]);
  SetLength(flags, 1);
  WriteLn(Length(flags), ' ', High(flags));
  flags := nil;
  WriteLn(Length(flags), ' ', flags = nil);
  SetLength(flags, 2);
  flags[1] := True;
  count := 0;
  for i := 0 to High(flags) do
    if flags[i] then
      count := count + 1;
  WriteLn(count);
  fixed[2] := True;
  WriteLn(fixed[1], ' ', fixed[2], ' ', fixed[3]);
  for i := 0 to 2 do
    nums[i] := (i - 1) * 1000000000;
  WriteLn(nums[0], ' ', nums[1], ' ', nums[2]);
  try
    flags[2] := True;
  except
    on E: Exception do WriteLn(E.ClassName, ': caught');
  end;
end.
