// Raises that leave several routines: the finally blocks of each run innermost first, a
// re-raise from an except block keeps the exception (and where it was raised first), a host
// function's exception passes script frames, a raise in a finally block replaces the one in
// flight, and the routine that handles it goes on with its locals and its stack as they were.
var Trail: String;

procedure Level3(n: Integer);
var local3: String;
begin
  local3 := 'l3';
  try
    if n = 1 then raise EConvertError.Create('deep ' + IntToStr(n));
    if n = 2 then HostFail('host ' + IntToStr(n));
    if n = 3 then WriteLn(10 div (n - 3));
  finally
    Trail := Trail + ' f3(' + local3 + ')';
  end;
end;

procedure Level2(n: Integer);
begin
  try
    Level3(n);
  finally
    Trail := Trail + ' f2';
  end;
end;

function Level1(n: Integer): String;
var keep: Integer;
begin
  keep := 100 + n;
  try
    try
      Level2(n);
      Result := 'no raise';
    finally
      Trail := Trail + ' f1';
    end;
  except
    on E: EConvertError do Result := 'convert ' + E.Message;
    on E: Exception do Result := E.ClassName + ' ' + E.Message;
  end;
  Result := Result + ' keep ' + IntToStr(keep);
end;

procedure Rethrower(depth: Integer);
begin
  if depth = 0 then
    raise Exception.Create('bottom');
  try
    Rethrower(depth - 1);
  except
    on E: Exception do
    begin
      E.Message := E.Message + '<' + IntToStr(depth);
      raise;
    end;
  end;
end;

function Boom(n: Integer): Integer;
begin
  raise EConvertError.Create('boom ' + IntToStr(n));
  Result := n;
end;

procedure ReplacedInFinally;
begin
  try
    raise Exception.Create('first');
  finally
    raise EConvertError.Create('second');
  end;
end;

var i, total: Integer;
  s: String;
begin
  for i := 0 to 3 do
  begin
    Trail := '';
    WriteLn(Level1(i), ' |', Trail);
  end;
  try
    Rethrower(5);
  except
    on E: Exception do WriteLn('rethrown: ', E.Message);
  end;
  // Raised in the middle of expressions: their pending operands are dropped.
  total := 0;
  for i := 1 to 5 do
  try
    s := 'a' + IntToStr(i) + IntToStr(Boom(i) + i * 2);
    total := total + 1000;
  except
    on E: EConvertError do total := total + i;
  end;
  WriteLn('total ', total, ' s=', s);
  try
    ReplacedInFinally;
  except
    on E: Exception do WriteLn(E.ClassName, ': ', E.Message);
  end;
  Rethrower(2);
end.
