// Nested routines read and write the parameters, locals and constants of the routines
// around them, at any depth, from siblings and in recursion.
function Sum(n: Integer): Integer;
const Step = 1;
var Total, i: Integer;
  procedure Add(v: Integer);
  begin
    Total := Total + v;
  end;
  procedure AddTwice(v: Integer);
    procedure Inner;
    begin
      Add(v); // a sibling of the routine around it
      Total := Total + Step - 1;
    end;
  begin
    Inner;
    Inner;
  end;
begin
  Total := 0;
  for i := 1 to n do
    AddTwice(i);
  Result := Total;
end;

// Each run of the outer routine has its own locals: the nested routine sees the right ones.
function Depth(level: Integer): String;
var Mine: String;
  function Show: String;
  begin
    Result := Mine + '(' + IntToStr(level) + ')';
  end;
begin
  Mine := 'L' + IntToStr(level);
  if level < 3 then
    Result := Depth(level + 1) + ' ' + Show
  else
    Result := Show;
end;

procedure Outer(var Counter: Integer);
var Names: String;
  procedure Bump(var x: Integer);
  begin
    x := x + 10;
  end;
  procedure Note(const s: String);
  begin
    Names := Names + s;
    Inc(Counter);
  end;
begin
  Note('a');
  Note('b');
  Bump(Counter);
  WriteLn(Names, ' ', Counter);
end;

var C: Integer;
begin
  WriteLn(Sum(4));
  WriteLn(Depth(1));
  C := 1;
  Outer(C);
  WriteLn(C);
end.
