// Raise and catch: a nested routine raises, the routine above catches it and raises half of
// them again, through a finally block, to the level above.
var Caught, Reraised, Cleaned, Passed: Integer;

procedure Check(i: Integer);
begin
  if i mod 8 = 0 then
    Passed := Passed + 1
  else
    raise EConvertError.Create('bad value');
end;

procedure Middle(i: Integer);
begin
  try
    Check(i);
  except
    on E: EConvertError do
    begin
      Caught := Caught + 1;
      if i mod 2 = 1 then
        raise;
    end;
  end;
end;

procedure Outer(i: Integer);
begin
  try
    try
      Middle(i);
    finally
      Cleaned := Cleaned + 1;
    end;
  except
    on E: Exception do
      Reraised := Reraised + 1;
  end;
end;

var i: Integer;
begin
  for i := 1 to 600000 do
    Outer(i);
  WriteLn(Caught, ' ', Reraised, ' ', Cleaned, ' ', Passed);
end.
