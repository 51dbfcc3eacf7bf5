' The standard library scripts expect: strings, numbers, dates, Variants and arrays.
Dim s As String
Dim y, m, d As Integer
Dim dt As TDateTime
Dim a
  WriteLn(Format("%d|%5d|%-5d|%.3d|%s|%x|%.2f|%%", [42, 42, 42, 7, "txt", 255, 3.14159]))
  WriteLn(Format("%1:s-%0:s", ["a", "b"]))
  WriteLn("[", Trim("  pad  "), "] [", TrimLeft("  l"), "] [", TrimRight("r  "), "]")
  WriteLn(UpperCase("abc"), LowerCase("DEF"), AnsiUpperCase("äöü"))
  WriteLn(Copy("abcdef", 3), " ", Copy("abcdef", 2, 2), " ", Copy("abc", 10, 2), ".")
  WriteLn(Pos("c", "abcabc"), " ", Pos("c", "abcabc", 4))
  WriteLn(StringReplace("a-b-c", "-", "+", [rfReplaceAll]), " ", StringReplace("A-b", "a", "x", [rfIgnoreCase]))
  WriteLn(IntToHex(255, 4), " ", IntToStr(-12), " ", StrToIntDef("zz", -1), " ", StrToInt("$1F"))
  WriteLn(Round(2.5), " ", Round(3.5), " ", Round(-2.5), " ", Trunc(-2.7), " ", Abs(-3))
  WriteLn(Chr(65), Ord("a"), " ", QuotedStr("it's"), " ", StringOfChar("*", 3))
  WriteLn(Min(3, 9), Max(3, 9), " ", Odd(3), " ", Sqr(4), " ", Length("hello"))
  s = "Hello"
  Delete(s, 2, 3)
  Insert("ey", s, 2)
  WriteLn(s)
  dt = EncodeDate(2024, 2, 29) + EncodeTime(13, 5, 9, 0)
  WriteLn(FormatDateTime("yyyy-mm-dd hh:nn:ss", dt))
  DecodeDate(dt, y, m, d)
  WriteLn(y, "/", m, "/", d, " dow=", DayOfWeek(dt))
  WriteLn(FormatDateTime("yyyy-mm-dd", IncDay(dt, 1)))
  a = VarArrayCreate([1, 3], varVariant)
  a[2] = "two"
  WriteLn(VarArrayLowBound(a, 1), "..", VarArrayHighBound(a, 1), " ", a[2], " ", VarIsEmpty(a[1]))
  WriteLn(VarType(1), " ", VarType("s"), " ", VarType(True), " ", VarType(1.5), " ", VarType(Null))
  WriteLn(VarToStr(Null), "|", BoolToStr(True, True), "|", BoolToStr(False))
  WriteLn(Integer("12") + 1, " ", String(12) + "3", " ", Boolean(1))
  WriteLn(DateTimeToStr(Now) <> "")
  WriteLn(ExtractFileName("/a/b/c.txt"), " ", ExtractFilePath("C:\dir\f.pas"), " ", ExtractFileExt("x.tar.gz"), " ", ChangeFileExt("/p.q/r", ".log"))
  WriteLn(IncludeTrailingPathDelimiter("/tmp"), " ", ExcludeTrailingPathDelimiter("/tmp/"), " ", LastDelimiter("/.", "a/b.c"))
  WriteLn(StrToBool("yes"), " ", AnsiSameText("Äb", "äB"), " ", UpCase("q"), " ", Succ(4), Pred(4), " ", CurrToStr(StrToCurr("2.50")))
  WriteLn(LeftStr("abcdef", 2), RightStr("abcdef", 2), MidStr("abcdef", 3, 2), " ", PosEx("b", "abab", 3), _
          " ", StartsText("AB", "abc"), EndsStr("c", "abc"), ContainsText("xAbx", "ab"), " ", _
          DupeString("-", 3), ReverseString("abc"), " ", IfThen(1 > 2, "yes", "no"))
  a = TStringList.Create
  FreeAndNil(a)
  WriteLn(Assigned(a))
  Try
    Format("%d", ["text"])
  Catch E As EConvertError
    WriteLn(E.Message)
  End Try
