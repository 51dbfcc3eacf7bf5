' Date functions of the runtime over the calendar code.
' The same calls as the Pascal twin, each on the row it has there,
' so that the error at the end names the same row and column.
Dim d, e As TDateTime
  d = EncodeDate(2024, 1, 31) + EncodeTime(13, 45, 30, 0)
  WriteLn(FormatDateTime("yyyy-mm-dd hh:nn:ss", IncMonth(d, 1)))
  WriteLn(FormatDateTime("yyyy-mm-dd", IncMonth(d, -2)), " ", FormatDateTime("yyyy-mm-dd", IncYear(d)))
  WriteLn(YearOf(d), " ", MonthOf(d), " ", DayOf(d), " ", HourOf(d), " ", MinuteOf(d), " ", SecondOf(d))
  e = EncodeDate(2024, 3, 1) + EncodeTime(13, 45, 29, 0)
  WriteLn(DaysBetween(d, e), " ", DaysBetween(e, d), " ", HoursBetween(d, e), " ", MinutesBetween(d, d + 1 / 24))
  WriteLn(IsLeapYear(2024), " ", IsLeapYear(1900), " ", DaysInAMonth(2023, 2), " ", DaysInAMonth(2024, 2))
  WriteLn(WeekOf(EncodeDate(2021, 1, 3)), " ", WeekOf(EncodeDate(2021, 1, 4)), " ", WeekOf(EncodeDate(2020, 12, 31)))
  WriteLn(DayOfTheWeek(EncodeDate(2024, 6, 2)), " ", DayOfWeek(EncodeDate(2024, 6, 2)), " ", DayOfTheYear(EncodeDate(2024, 12, 31)))
  WriteLn(FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", StartOfTheMonth(d)), " ", FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", EndOfTheMonth(d)))
  WriteLn(FormatDateTime("hh:nn", IncMinute(d, 30)), " ", FormatDateTime("dd hh", IncHour(d, 12)))
  WriteLn(DaysInAMonth(2024, 13))
