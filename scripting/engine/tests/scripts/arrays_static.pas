// Arrays keep their declared bounds; several dimensions are arrays of arrays reachable as
// a[i, j] and a[i][j]; SetLength with several lengths; arrays indexed by an enumeration.
type
  TDay = (dMon, dTue, dWed);
const
  Primes: array[1..4] of Integer = (2, 3, 5, 7);
  Names: array[TDay] of String = ('Mon', 'Tue', 'Wed');
var
  grid: array[1..2, 1..3] of Integer;
  hours: array[TDay] of Integer;
  jag: array of array of String;
  i, j: Integer;
  d: TDay;
  line: String;
begin
  WriteLn(Low(Primes), ' ', High(Primes), ' ', Primes[1], ' ', Primes[4]);
  for i := 1 to 2 do
    for j := 1 to 3 do
      grid[i, j] := i * 10 + j;
  grid[2][1] := 99;
  WriteLn(grid[1, 3], ' ', grid[2][1], ' ', grid[2, 1], ' ', Length(grid), ' ', Length(grid[1]));
  for d := Low(TDay) to High(TDay) do
    hours[d] := (Ord(d) + 1) * 8;
  line := '';
  for d := dMon to dWed do
    line := line + Names[d] + '=' + IntToStr(hours[d]) + ' ';
  WriteLn(line);
  SetLength(jag, 2, 3);
  jag[1, 2] := 'x';
  jag[0][0] := 'y';
  WriteLn(Length(jag), ' ', Length(jag[1]), ' ', jag[1][2], jag[0, 0]);
  SetLength(jag, 3);
  WriteLn(Length(jag), ' ', jag[1, 2]);
  WriteLn(grid[3, 1]);
end.
