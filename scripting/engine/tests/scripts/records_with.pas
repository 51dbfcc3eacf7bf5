// Records are values whose nested records, array elements and function results exist on
// first use; "with" finds the members of its object before any outer name.
type
  TPoint = record X, Y: Integer; end;
  TLine = record Name: String; A, B: TPoint; end;
var
  l, copyOfL: TLine;
  lines: array of TLine;
  fixed: array[1..2] of TPoint;
  list: TStringList;
  Name: String;
  Count: Integer;

function MakeLine(const n: String; len: Integer): TLine;
begin
  Result.Name := n;
  Result.B.X := len;
end;

procedure Grow(var p: TPoint; by: Integer);
begin
  p.X := p.X + by;
end;

procedure Spoil(p: TPoint);
begin
  p.X := -1; // a copy: the caller's record stays
end;

begin
  l.A.X := 1;
  l.B.Y := 2;
  WriteLn(l.A.X, ' ', l.A.Y, ' ', l.B.Y);
  copyOfL := l;
  copyOfL.A.X := 99;
  WriteLn(l.A.X, ' ', copyOfL.A.X);
  l := MakeLine('made', 7);
  WriteLn(l.Name, ' ', l.B.X, ' ', l.A.X);
  SetLength(lines, 2);
  lines[1].Name := 'second';
  lines[1].A.Y := 3;
  WriteLn(lines[1].Name, ' ', lines[1].A.Y, ' ', lines[0].Name = '');
  fixed[2].Y := 4;
  Grow(fixed[2], 5);
  WriteLn(fixed[1].X, ' ', fixed[2].X, ' ', fixed[2].Y);
  // Records are copied into array elements, into by-value parameters and out of elements.
  fixed[1] := fixed[2];
  fixed[1].X := 100;
  lines[0].A := fixed[2];
  lines[0].A.Y := 200;
  Spoil(fixed[2]);
  copyOfL.A := lines[0].A;
  copyOfL.A.X := 300;
  WriteLn(fixed[2].X, ' ', fixed[2].Y, ' ', fixed[1].X, ' ', lines[0].A.X, ' ', lines[0].A.Y);

  Name := 'global';
  Count := 100;
  with l do
  begin
    Name := 'inside';
    A.X := 42;
  end;
  WriteLn(l.Name, ' ', l.A.X, ' ', Name);
  list := TStringList.Create;
  with list do
  begin
    Add('x');
    Add('y');
    Strings[1] := 'z';
    WriteLn(Count, ' ', Strings[1]);
  end;
  WriteLn(Count, ' ', list[1]);
  list.Free;
end.
