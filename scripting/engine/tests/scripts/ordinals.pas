// Ordinal types: ranges of the built-in types, enumerations, subranges, sets, characters,
// Ceil and Floor, and Trunc of a value beyond Int64 raising.
const
  Digits = ['0'..'9'];
type
  TColor = (clRed, clGreen, clBlue);
  TColors = set of TColor;
  TDigit = 0..9;
  TLower = 'a'..'z';
var
  s, t: TColors;
  c: TColor;
  ch: Char;
  i: Integer;
  line: String;
begin
  WriteLn(High(Integer), ' ', Low(Integer), ' ', High(Int64), ' ', Low(Int64));
  WriteLn(High(Byte), ' ', High(Word), ' ', High(Cardinal), ' ', Low(ShortInt), ' ', High(SmallInt));
  WriteLn(Ord(Low(TColor)), ' ', Ord(High(TColor)), ' ', Low(TDigit), ' ', High(TDigit));
  WriteLn(Low(TLower), High(TLower), ' ', Ord(High(Char)), ' ', High(Boolean));
  line := '';
  for c := Low(TColor) to High(TColor) do
    line := line + IntToStr(Ord(c));
  WriteLn(line, ' ', Ord(Succ(clRed)), ' ', Ord(Pred(clBlue)));

  s := [clRed, clBlue];
  WriteLn(clBlue in s, ' ', clGreen in s);
  Include(s, clGreen);
  Exclude(s, clRed);
  WriteLn(clRed in s, ' ', clGreen in s);
  t := [clRed, clGreen];
  WriteLn((s + t = [clRed, clGreen, clBlue]), ' ', (s * t = [clGreen]), ' ', (s - t = [clBlue]));
  WriteLn(([clGreen] <= s), ' ', (s >= t), ' ', (s <> t));
  WriteLn(5 in [1..9], ' ', 'q' in ['a'..'f']);
  s := [clRed..clGreen];
  WriteLn(clGreen in s, ' ', clBlue in s, ' ', '7' in Digits, ' ', 'x' in Digits, ' ', Length([1..3, 7]));

  ch := 'a';
  Inc(ch);
  WriteLn(ch, Succ(ch), Pred('b'));
  Inc(ch, 2);
  Dec(ch);
  WriteLn(ch, ' ', Chr(Ord(ch) + 1));
  i := 5;
  Inc(i, 10);
  Dec(i);
  WriteLn(i);

  WriteLn(Ceil(1.2), ' ', Ceil(-1.2), ' ', Floor(1.8), ' ', Floor(-1.2), ' ', Ceil(3));
  WriteLn(Round(2.5), ' ', Round(3.5), ' ', Round(-2.5), ' ', Trunc(-2.7), ' ', Trunc(1e15));
  WriteLn(Trunc(1e20));
end.
