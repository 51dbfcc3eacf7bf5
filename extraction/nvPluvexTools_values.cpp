// Typed values from recognised text: numbers, Booleans, calendar weeks, dates and the date
// of a document.
#include "extraction/nvDateFinder.h"
#include "extraction/nvPluvexTools.h"

#include "foundation/nvConversion.h"
#include "foundation/nvDateTime.h"
#include "foundation/nvExceptions.h"
#include "foundation/nvStrings.h"
#include "foundation/nvUnicode.h"

#include <utility>

namespace nv {

namespace {

// Run characters by their whole value: a character above U+00FF is never a digit, comma or
// point (its low byte alone would make U+0131 a "1").
bool values_is_run_char(char16_t c, bool Float) {
    // With Float set, "1.234,56" is a single run; without it the same text falls into the three
    // runs 1, 234 and 56.
    return (c >= u'0' && c <= u'9') || (Float && (c == u',' || c == u'.'));
}

// Start and Length are offsets into the very string that was scanned, so a caller must cut the run
// out of that string and no other.
struct ValuesRun {
    size_t Start = 0;
    size_t Length = 0;
    bool HasSeparator = false;
};

// The maximal runs of Text in order.
std::vector<ValuesRun> values_runs(const String &Text, bool Float) {
    // The outer loop steps over other characters and the inner one eats a whole run, so
    // neighbouring runs are always at least one character apart. In "ab12,5c" with Float the run
    // starts at 2 and has length 4.
    std::vector<ValuesRun> runs;
    for (size_t i = 0; i < Text.size();) {
        if (!values_is_run_char(Text[i], Float)) {
            ++i;
            continue;
        }
        ValuesRun r;
        r.Start = i;
        while (i < Text.size() && values_is_run_char(Text[i], Float)) {
            // Stays false in integer mode, because a comma or point ends the run there instead of
            // joining it.
            r.HasSeparator = r.HasSeparator || Text[i] == u',' || Text[i] == u'.';
            ++i;
        }
        r.Length = i - r.Start;
        runs.push_back(r);
    }
    return runs;
}

int32_t values_year_of(TDateTime d) {
    int y, m, day;
    DecodeDate(d, y, m, day);
    return y;
}

// One reason of the calendar-week analysis.
struct CalendarWeekError {
    // Not derived from std::exception, so it needs its own handler in TryGetCalendarWeekFromText.
    String Reason;
};

// Picks week and year from the standalone numbers of one, two and four digits in Text. It returns
// 0 when no usable pair is found and throws CalendarWeekError when a pair is found but lies out of
// range.
TDateTime values_calendar_week(const String &Text, TDateTime DocumentDate,
                               TnvElementSubDataType DateType) {
    // A DocumentDate of 0 counts as not given, and the current date supplies the reference year.
    const int32_t Y = values_year_of(DocumentDate == 0 ? TextMiningNow() : DocumentDate);
    const int32_t yy = Y % 100;
    // For the reference year 2024, yy is 24 and millennium is 2000; both serve to judge and
    // complete two-digit years.
    const int32_t millennium = Y / 1000 * 1000;
    int64_t week = 0, year = Y;
    TStringList one, two, four;
    // The word boundaries keep digits of longer numbers out: "2024" adds nothing to the one- and
    // two-digit lists, and "KW5" gives no match because W and 5 are both word characters.
    TnvStrings::GetAllRegExResults(Text, u"\\b(\\d{1}\\b)", one);
    TnvStrings::GetAllRegExResults(Text, u"\\b(\\d{2}\\b)", two);
    TnvStrings::GetAllRegExResults(Text, u"\\b(\\d{4}\\b)", four);
    auto num = [](const TStringList &l, int i) { return TnvConversion::StrToInt(l[i], -1); };
    // Stays 0 unless the two numbers differ in digit count. Cases 1 and 2 carry a four-digit year,
    // case 3 a two-digit year that still needs its millennium.
    int pairCase = 0;
    // The order of these tests matters when several counts fit: in "3 12 2024" the two-digit 12
    // becomes the week and the 3 is ignored.
    if (two.Count() == 1 && four.Count() == 1) {
        year = num(four, 0), week = num(two, 0), pairCase = 1;
    } else if (one.Count() == 1 && four.Count() == 1) {
        year = num(four, 0), week = num(one, 0), pairCase = 2;
    } else if (one.Count() == 1 && two.Count() == 1) {
        year = num(two, 0), week = num(one, 0), pairCase = 3;
    } else if (two.Count() == 2) {
        // With two numbers of equal length only the date order tells them apart. For another
        // DateType neither is read, and the function ends by returning 0.
        if (DateType == nvDT_DateTime_Date_YMD) {
            year = num(two, 0), week = num(two, 1);
        } else if (DateType == nvDT_DateTime_Date_DMY || DateType == nvDT_DateTime_Date_MDY) {
            week = num(two, 0), year = num(two, 1);
        }
        // Corrects the order when the values contradict it. With the reference year 2024, "24/10"
        // read as week 24 of year 10 is swapped to week 10 of year 24, and "23/45" becomes week 45
        // of year 23.
        if (week > 53 || (week == yy && year < yy) || year > yy + 1)
            std::swap(week, year);
    }
    if (pairCase != 0) {
        // Must come before the range check, which compares full years: 24 becomes 2024 first.
        if (pairCase == 3)
            year += millennium;
        // For the reference year 2024 the years 2023 to 2029 pass.
        if (year < Y - 1 || year > Y + 5)
            throw CalendarWeekError{u"invalid year"};
        if (week > 53)
            throw CalendarWeekError{u"invalid month"};
    }
    // Reached with both values above 53 only for two two-digit numbers, such as 60 and 75, where
    // neither can be the week.
    if (week > 53 && year > 53)
        throw CalendarWeekError{u"invalid calender week"};
    // Completes the year of a pair of two-digit numbers. Years from the other cases are already
    // above 100 here, so nothing is added twice.
    if (year < 100)
        year += millennium;
    // A week outside 1 to 53 gives 0, which sends the caller on to its second attempt.
    if (week >= 1 && week <= 53)
        return TnvDateTime::WeekToDate(static_cast<int32_t>(week), static_cast<int32_t>(year));
    return 0;
}

TStringList &values_all_dates(const String &Text, TStringList &List) {
    // GetAllDates gets local variables for text and region, so whatever it may write to them never
    // reaches the caller; the dates are read from List.
    String copy = Text;
    int32_t region = TnvDateFinder::RegionOpen;
    return TnvDateFinder::GetAllDates(copy, region, true, List);
}

} // namespace

// Returns one number, or Null when Text has no run. Integer mode takes the first run; Float
// prefers a run with a separator or one that closes the text.
Variant TnvPluvexTools::TryGetNumeralFromText(const String &Text, bool Float) {
    const std::vector<ValuesRun> runs = values_runs(Text, Float);
    if (runs.empty())
        return Null();
    if (!Float)
        return Variant(static_cast<long long>(
            TnvConversion::StrToInt(Text.substr(runs[0].Start, runs[0].Length), -1)));
    // Fallback when no run qualifies below: "3 of 40 pieces" gives 40.
    const ValuesRun *taken = &runs.back();
    for (const ValuesRun &r : runs) {
        const bool atEnd = r.Start + r.Length == Text.size();
        // Amounts to "has a separator or ends the text". The first such run wins, so "3 x 12,50
        // EUR" gives the 12,50.
        if ((r.HasSeparator && !atEnd) || atEnd) {
            taken = &r;
            break;
        }
    }
    return Variant(TnvConversion::StrToReal(Text.substr(taken->Start, taken->Length), false, 0));
}

// Integer mode returns all runs. Float mode keeps just those that start with a digit and hold a
// separator, so "7 at 1,50" yields one value. No match gives an empty array, not Null.
TVariantArray TnvPluvexTools::TryGetNumeralsFromText(const String &Text, bool Float) {
    TVariantArray result;
    const String text = Text + u" ";
    for (const ValuesRun &r : values_runs(text, Float)) {
        const String run = text.substr(r.Start, r.Length);
        if (!Float)
            result.push_back(Variant(static_cast<long long>(TnvConversion::StrToInt(run, -1))));
        else if (run[0] >= u'0' && run[0] <= u'9' && r.HasSeparator)
            result.push_back(Variant(TnvConversion::StrToReal(run, false, 0)));
    }
    return result;
}

// Gives true or Null, never false: a text that is not recognised as true counts as no value.
Variant TnvPluvexTools::TryGetBooleanFromText(const String &Text) {
    return TnvConversion::StrToBool(Text) ? Variant(true) : Null();
}

Variant TnvPluvexTools::TryGetBooleanFromText(const String &Text, const String &BoolTrue) {
    // Without a word for true the one-argument overload decides, so a miss is Null here but a
    // Boolean false below.
    if (BoolTrue.empty())
        return TryGetBooleanFromText(Text);
    return Variant(TnvConversion::StrToBoolExt(Text, BoolTrue, String()));
}

// Tries the number pair first and asks IsCalenderWeek only when that gave 0. An error from the
// first attempt ends the call, so the second is then not tried.
TDateTime TnvPluvexTools::TryGetCalendarWeekFromText(const String &Text, TDateTime DocumentDate,
                                                     TnvElementSubDataType DateType) {
    TDateTime result = 0;
    try {
        result = values_calendar_week(Text, DocumentDate, DateType);
    } catch (const CalendarWeekError &e) {
        // The three handlers turn their errors into one Exception with the same lead text, so
        // callers have a single type to catch.
        throw Exception(u"compiling calendar week exception (" + e.Reason + u")");
    } catch (const Exception &e) {
        throw Exception(u"compiling calendar week exception (" + e.Message() + u")");
    } catch (const std::exception &e) {
        throw Exception(u"compiling calendar week exception (" + String(Utf8ToString(e.what())) +
                        u")");
    }
    if (result == 0) {
        TDateTime begin = 0;
        if (TnvStringAnalyser::IsCalenderWeek(Text, begin, 1))
            result = begin;
    }
    return result;
}

Variant TnvPluvexTools::TryGetDateFromText(const String &Text) {
    TStringList list;
    values_all_dates(Text, list);
    // The first entry of the list is the one returned; the others are ignored.
    if (list.Count() == 0)
        return Null();
    return Variant::FromDateTime(TnvDateTime::StrToDate_ISO(list[0]));
}

TVariantArray TnvPluvexTools::TryGetDatesFromText(const String &Text) {
    TStringList list;
    values_all_dates(Text, list);
    TVariantArray result;
    result.reserve(static_cast<size_t>(list.Count()));
    // Keeps the order of the list, one value per entry.
    for (int i = 0; i < list.Count(); ++i)
        result.push_back(Variant::FromDateTime(TnvDateTime::StrToDate_ISO(list[i])));
    return result;
}

TDateTime TnvPluvexTools::GetDocumentDate(TnvPluvexPages &ProcPages,
                                          TnvElementSubDataType &DocDateType) {
    // These defaults, the current date and day-month-year order, remain when no date zone yields a
    // value.
    TDateTime result = TextMiningNow();
    DocDateType = nvDT_DateTime_Date_DMY;
    for (const TnvPluvexPage &page : ProcPages) {
        for (const TnvPluvexZone &zone : page.Zones) {
            // Zones holding a time, week, month, day or year are passed over, since they do not
            // give a full date.
            if (zone.DataType != nvDT_DateTime_Date && zone.DataType != nvDT_DateTime_Date_YMD &&
                zone.DataType != nvDT_DateTime_Date_DMY && zone.DataType != nvDT_DateTime_Date_MDY)
                continue;
            const Variant value = zone.Value();
            if (TnvTypes::VarIsInitial(value))
                continue;
            try {
                // The conversion comes first because it may throw; DocDateType then still matches
                // the date kept in result.
                result = value.AsDateTime();
                DocDateType = zone.DataType;
                break;
            } catch (const std::exception &) {
                // a value that does not convert is skipped
            }
        }
    }
    return result;
}

} // namespace nv
