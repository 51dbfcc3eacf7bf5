// Loops and conditions that compare two variables or a variable and a text: integers, texts,
// mixed kinds, sets, Null, and break / continue in a loop that tests at its bottom.
type TDigits = set of 0..9;
var i, n, total: Integer;
    a, b: String;
    v, w: Variant;
    s1, s2: TDigits;

function CountDown(k, stop: Integer): Integer;
begin
  Result := 0;
  while k > stop do
  begin
    k := k - 1;
    Result := Result + 1;
  end;
end;

begin
  i := 0; n := 10; total := 0;
  while i < n do
  begin
    i := i + 1;
    if i = 3 then
      continue;
    if i = 8 then
      break;
    total := total + i;
  end;
  WriteLn('loop ', i, ' ', total);
  i := 5; n := 5;
  while i < n do
    i := i + 100; // never runs
  WriteLn('empty ', i, ' ', CountDown(7, 2), ' ', CountDown(1, 2));

  a := 'apple'; b := 'banana';
  if a < b then WriteLn('text less');
  if a <> b then WriteLn('text differs');
  b := 'apple';
  if a = b then WriteLn('text equal');
  if a >= b then WriteLn('text ge');

  v := '10'; w := 9; // a numeric text against a number compares as numbers
  if v > w then WriteLn('mixed greater');
  v := 2.5; w := 2;
  if w <= v then WriteLn('float le');
  v := Null;
  if v = w then WriteLn('null equal') else WriteLn('null not equal');

  a := 'kiwi';
  if a = 'kiwi' then WriteLn('literal equal');
  if a <> 'Kiwi' then WriteLn('literal case differs');
  if a > 'kiv' then WriteLn('literal greater');
  if a[1] <= 'k' then WriteLn('char le');
  v := 10;
  if v > '9' then WriteLn('number against numeric text');
  v := Null;
  if v = 'x' then WriteLn('null equal text') else WriteLn('null not equal text');
  try
    v := 5;
    if v = 'x' then WriteLn('no');
  except
    on E: Exception do WriteLn('text against number: ', E.ClassName);
  end;

  s1 := [1, 2]; s2 := [1, 2, 3];
  if s1 <= s2 then WriteLn('subset');
  if s2 >= s1 then WriteLn('superset');
  if s1 <> s2 then WriteLn('sets differ');
  s2 := [2, 1];
  if s1 = s2 then WriteLn('sets equal');
end.
