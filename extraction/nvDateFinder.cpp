// The date finder: region choice, date patterns, month-and-year values and the reading of
// one date text.
#include "extraction/nvDateFinder.h"

#include "foundation/nvDateTime.h"
#include "foundation/nvMath.h"
#include "foundation/nvStrings.h"

#include <cmath>
#include <cstdint>
#include <memory>

namespace nv {

namespace {

// Pattern blocks.
const String kFinderDay = u"(([0-3]{1}[0-9]{1})|([ ]{0,1}[1-9]{1}))";
// One or two digits with no upper check, so 5, 05 and 39 all match. The patterns pick texts by
// shape, and whether such a day exists is settled later, when CheckDate converts the text.
const String kFinderShortDay = u"([0-3]{0,1}[0-9]{1})";
// 13 to 39: a number too large for a month, so its place in the text shows which field is the day.
// The Sure patterns of regions 0 and 1 rest on this.
const String kFinderDayAbove12 = u"(([2-3]{1}[0-9]{1})|(1[3-9]{1}))";
const String kFinderMonth = u"(([0]{0,1}[1-9]{1})|(1[0-2]{1}))";
// A blank may stand for the leading zero, but a bare digit does not match: " 5" and "05" do, "5"
// alone does not.
const String kFinderPaddedMonth = u"(([0 ]{1}[1-9]{1})|(1[0-2]{1}))";
// Takes the point in front into the match: ".05" is two characters of the class and a digit, ".12"
// is the second branch.
const String kFinderMonthAfterPoint = u"(([\\.0]{2}[1-9]{0,1})|(\\.1[0-2]{1}))";
const String kFinderYear = u"(18|19|20|21)[0-9]{2,2}";
// 00 to 29 and 70 to 99. Two digits from 30 to 69 are not taken for a year.
const String kFinderShortYear = u"[0-27-9]{1}[0-9]{1}";
// #1# is a placeholder, not regex syntax; finder_with_delimiter puts the separator there. Inside
// the brackets a point stands for itself and not for any character.
const String kFinderSep = u"([#1#]{1})";
const String kFinderBlank = u"[ ]{1}";

// A month and a four-digit year with no day, as in ".05.2023". The leading point is part of the
// match because TestMonthDateValue puts the day in front of it.
const String kFinderPointMonthYear =
    u"(([\\.]{1})((01|02|03|04|05|06|07|08|09|10|11|12)|([0-9]{1}))"
    u"([\\.]{1})([1|2]{1})([0-9]{3}))\\b";
// The mirror form, "2023.05.", where one blank may precede the first point. The closing point is
// required, since the day is appended after it.
const String kFinderYearPointMonth =
    u"\\b(([1|2]{1})([0-9]{3}))(([\\.]{1})|([ ]{1})([\\.]{1}))((01|02|"
    u"03|04|05|06|07|08|09|10|11|12)|([0-9]{1}))([\\.]{1})";

// The order counts: the delimiter tried first keeps the lead on equal counts, unless a later one
// has a sure match.
const String kFinderDelimiters[] = {u".", u"-", u"/"};

// "(" + the last two digits of the current year + ")".
String finder_this_year() {
    int y, m, d;
    DecodeDate(TextMiningNow(), y, m, d);
    const String full = TnvStrings::FillIntNullW(y, 4);
    return u"(" + full.substr(full.size() >= 4 ? 2 : 0, 2) + u")";
}

// The A patterns want a four-digit year; the B patterns want a two-digit year and a blank on both
// sides. The Date pair collects candidates, and the Sure pair accepts only texts that speak for
// this field order. The Extra pair stays empty except for region 1.
struct RegionPatterns {
    String DateA, DateB, SureA, SureB, ExtraA, ExtraB;
};

RegionPatterns finder_patterns(int32_t Region) {
    const String ty = finder_this_year();
    auto p = [](std::initializer_list<const String *> blocks) {
        String r = u"(";
        for (const String *b : blocks)
            r += *b;
        return r + u")";
    };
    RegionPatterns r;
    switch (Region) {
    case 0:
        r.DateA = p({&kFinderDay, &kFinderSep, &kFinderMonth, &kFinderSep, &kFinderYear});
        r.DateB = p({&kFinderBlank, &kFinderDay, &kFinderSep, &kFinderMonth, &kFinderSep,
                     &kFinderShortYear, &kFinderBlank});
        r.SureA = p({&kFinderDayAbove12, &kFinderSep, &kFinderMonth, &kFinderSep, &kFinderYear});
        // With two-digit years only the current year counts as sure, because other pairs of digits
        // could just as well be a day or a month.
        r.SureB = p({&kFinderBlank, &kFinderDayAbove12, &kFinderSep, &kFinderMonth, &kFinderSep,
                     &ty, &kFinderBlank});
        break;
    case 1:
        r.DateA =
            p({&kFinderPaddedMonth, &kFinderSep, &kFinderShortDay, &kFinderSep, &kFinderYear});
        r.DateB = p({&kFinderBlank, &kFinderMonth, &kFinderSep, &kFinderShortDay, &kFinderSep,
                     &kFinderShortYear, &kFinderBlank});
        r.SureA = p({&kFinderMonth, &kFinderSep, &kFinderDayAbove12, &kFinderSep, &kFinderYear});
        r.SureB = p({&kFinderBlank, &kFinderMonth, &kFinderSep, &kFinderDayAbove12, &kFinderSep,
                     &ty, &kFinderBlank});
        r.ExtraA =
            p({&kFinderMonthAfterPoint, &kFinderSep, &kFinderShortDay, &kFinderSep, &kFinderYear});
        r.ExtraB = p({&kFinderBlank, &kFinderMonthAfterPoint, &kFinderSep, &kFinderShortDay,
                      &kFinderSep, &ty, &kFinderBlank});
        break;
    default:
        r.DateA = p({&kFinderYear, &kFinderSep, &kFinderMonth, &kFinderSep, &kFinderShortDay});
        r.DateB = p({&kFinderBlank, &kFinderShortYear, &kFinderSep, &kFinderMonth, &kFinderSep,
                     &kFinderShortDay, &kFinderBlank});
        // A four-digit year in front already proves the order, so each full match of this region
        // is a sure one.
        r.SureA = r.DateA;
        r.SureB = p({&kFinderBlank, &ty, &kFinderSep, &kFinderMonth, &kFinderSep, &kFinderShortDay,
                     &kFinderBlank});
        break;
    }
    return r;
}

String finder_with_delimiter(const String &Pattern, const String &Delimiter) {
    return TnvStrings::ReplaceW(Pattern, u"#1#", Delimiter);
}

// Several regions can report the same delimiter; the list keeps it once.
std::unique_ptr<TStringList> finder_sorted_list() {
    auto l = std::make_unique<TStringList>();
    l->SetSorted(true);
    l->SetDuplicates(dupIgnore);
    return l;
}

} // namespace

void TnvDateFinder::AddRegExResultsForDelimiter(const String &PatternA, const String &PatternB,
                                                const String &Content, const String &Delimiter,
                                                TStringList &List) {
    TnvStrings::GetAllRegExResults(Content, finder_with_delimiter(PatternA, Delimiter), List);
    TnvStrings::GetAllRegExResults(Content, finder_with_delimiter(PatternB, Delimiter), List);
}

// Searches once per delimiter and keeps the one with the most matches as best, while ResultList
// gets the matches of all delimiters. MaxCount and Is100ProcentRuleTrue are only ever raised here,
// so the caller must start them at 0 and false.
TStringList &TnvDateFinder::GetDatesAboutRegExResult(const String &Content, int32_t RegionType,
                                                     TStringList &UsedDelimiterList,
                                                     String &BestDelimiter, int32_t &MaxCount,
                                                     bool &Is100ProcentRuleTrue,
                                                     TStringList &ResultList) {
    // The added blanks let the B patterns match at the very start and end of the text. Line breaks
    // are dropped without a blank, so a date split over two lines is joined: "12.05." and "2023"
    // become "12.05.2023".
    const String content = u" " + TnvStrings::ReplaceW(Content, u"\r\n", u"") + u" ";
    const RegionPatterns pat = finder_patterns(RegionType);
    TStringList sure;
    // The list may come in with entries, so only its growth counts for a delimiter.
    int32_t before = ResultList.Count();
    for (const String &d : kFinderDelimiters) {
        AddRegExResultsForDelimiter(pat.DateA, pat.DateB, content, d, ResultList);
        const int32_t added = ResultList.Count() - before;
        if (added > 0)
            UsedDelimiterList.Add(d);
        AddRegExResultsForDelimiter(pat.SureA, pat.SureB, content, d, sure);
        bool isSure;
        if (sure.Count() == 0) {
            if (RegionType == 1) {
                AddRegExResultsForDelimiter(pat.ExtraA, pat.ExtraB, content, d, sure);
                isSure = sure.Count() > 0;
            } else {
                isSure = false;
            }
        } else {
            isSure = true;
        }
        // More matches win. On an equal count the later delimiter takes over only with a sure
        // match, so two matches each for "." and "-" leave "." in place otherwise.
        if (added > MaxCount || (added == MaxCount && added > 0 && isSure)) {
            MaxCount = added;
            BestDelimiter = d;
            if (isSure)
                Is100ProcentRuleTrue = true;
        }
        before = ResultList.Count();
    }
    return ResultList;
}

// Reads the text in all three field orders and keeps the one with the most matches. "25.12.2023"
// fits region 0 alone, since 25 is no month; "05.04.2023" fits regions 0 and 1 once each, so the
// tie rules decide.
TStringList &TnvDateFinder::GetDatesOfBestRegion(const String &Content, int32_t &Region,
                                                 String &UsedDelimiters, String &BestDelimiter,
                                                 int32_t &Count, bool &Sure, TStringList &List) {
    Count = 0;
    Region = 4;
    BestDelimiter.clear();
    auto used = finder_sorted_list();
    TStringList results[3];
    String best[3];
    int32_t counts[3] = {0, 0, 0};
    bool flags[3] = {false, false, false};
    for (int r = 0; r < 3; ++r)
        GetDatesAboutRegExResult(Content, r, *used, best[r], counts[r], flags[r], results[r]);
    const int32_t m0 = counts[0], m1 = counts[1], m2 = counts[2];
    const bool f0 = flags[0], f1 = flags[1], f2 = flags[2];
    int32_t chosen;
    // A tie goes to the region that alone among the tied has a sure match. Failing that, region 0
    // wins if it is in the tie, else region 2, so "05.04.2023" is read day first.
    if (m0 > m1 && m0 > m2)
        chosen = 0;
    else if (m1 > m0 && m1 > m2)
        chosen = 1;
    else if (m2 > m0 && m2 > m1)
        chosen = 2;
    else if (m0 == m1 && m0 > m2)
        chosen = f1 && !f0 ? 1 : 0;
    else if (m0 == m2 && m0 > m1)
        chosen = f2 && !f0 ? 2 : 0;
    else if (m1 == m2 && m1 > m0)
        chosen = f1 && !f2 ? 1 : 2;
    else if (m0 > 0) // all three equal
        chosen = f2 && !f1 && !f0 ? 2 : f1 && !f2 && !f0 ? 1 : 0;
    else
        chosen = 3;
    if (chosen < 3) {
        Region = chosen;
        BestDelimiter = best[chosen];
        Count = counts[chosen];
        Sure = flags[chosen];
        List.Assign(results[chosen]);
    } else {
        // Region 3 says that the search ran and nothing matched, unlike the 4 set at the start.
        // Sure keeps the caller's value on this path.
        Count = 0;
        Region = 3;
        BestDelimiter.clear();
        List.Clear();
    }
    UsedDelimiters = used->CommaText();
    if (TnvStrings::IsEmptyW(UsedDelimiters, true)) {
        UsedDelimiters = u".,-,/";
        BestDelimiter = u".";
    }
    return List;
}

// The more frequent form sets the region: 0 for ".05.2023", 2 for "2023.05.". A tie gives 2, even
// when neither form occurs, so RegionType is overwritten in every case.
TStringList &TnvDateFinder::TestMonthDateValue(const String &Content, int32_t &RegionType,
                                               TStringList &ResultList) {
    TStringList l1, l2;
    TnvStrings::GetAllRegExResults(Content, kFinderPointMonthYear, l1);
    TnvStrings::GetAllRegExResults(Content, kFinderYearPointMonth, l2);
    if (l1.Count() > l2.Count()) {
        ResultList.AddStrings(l1);
        RegionType = 0;
    } else {
        for (int i = 0; i < l2.Count(); ++i)
            ResultList.Add(TnvStrings::ReplaceW(l2[i], u" ", u""));
        RegionType = 2;
    }
    // Completes each value with the first of the month: ".05.2023" becomes "01.05.2023" and
    // "2023.05." becomes "2023.05.01". It goes backwards so that a deletion does not shift entries
    // still to come, and it covers the whole list, including entries that were there before the
    // call.
    for (int i = ResultList.Count() - 1; i >= 0; --i) {
        const String line = ResultList[i];
        if (RegionType == 0) {
            if (TnvStrings::BeginWith(line, u".", false, true))
                ResultList.Put(i, u"01" + line);
            else
                ResultList.Delete(i);
        } else {
            if (!line.empty() && line.back() == u'.')
                ResultList.Put(i, line + u"01");
            else
                ResultList.Delete(i);
        }
    }
    return ResultList;
}

// The first match in order of delimiters, then of patterns, which need not be the first date in
// the text. A four-digit year is preferred to a two-digit one.
String TnvDateFinder::GetFirstDateOfRegion(const String &Content, int32_t Region,
                                           const String &Delimiters) {
    // Here a line break becomes a blank, so digits of two lines stay apart. The outer blanks are
    // needed again because GetAllDates trims its matches, and "25-12-23" would not fit DateB
    // without them.
    const String content = u" " + TnvStrings::ReplaceW(Content, u"\r\n", u" ") + u" ";
    const RegionPatterns pat = finder_patterns(Region == 1 || Region == 2 ? Region : 0);
    TStringList delimiters;
    delimiters.SetCommaText(Delimiters);
    for (int i = 0; i < delimiters.Count(); ++i) {
        TStringList found;
        AddRegExResultsForDelimiter(pat.DateA, pat.DateB, content, delimiters[i], found);
        if (found.Count() > 0)
            return found[0];
    }
    return String();
}

String TnvDateFinder::GetRegionDateFormat(int32_t Region) {
    switch (Region) {
    case 0:
        return u"dd-mm-yyyy";
    case 1:
        return u"mm-tt-yyyy";
    default:
        return u"yyyy-mm-dd";
    }
}

// Brings the separators to "-", repairs misread digits, cuts out the date and converts it in the
// region's format. Regions without a format of their own, such as 3, use the day-first one; region
// 4 goes straight to the comparison of formats.
String TnvDateFinder::CheckDate(const String &DateStr, int32_t RegionId, int32_t &Probability) {
    String s = NormalizeDateSeparators(DateStr, u"-");
    // Only texts as long as a date are repaired, from "1-1-2023" with 8 characters to "31-12-2023"
    // with 10, so that letters of longer texts are not turned into digits. The two lists pair up
    // by position: "O1-O5-2O23" becomes "01-05-2023". The length is that of the text after its
    // separators were normalized.
    if (s.size() >= 8 && s.size() <= 10)
        s = TnvStrings::ReplaceEachElementW(s, u"O,o,\u00D3,\u00D2,L,l,I,B,|", u"0,0,0,0,1,1,1,8,1",
                                            false);
    s = GetFirstDateOfRegion(s, RegionId, u"-");
    TDateTime date = 0;
    if (RegionId != 4 &&
        TnvDateTime::TryStrToDateExt(s,
                                     {RegionId == 0 || RegionId == 1 || RegionId == 2
                                          ? GetRegionDateFormat(RegionId)
                                          : GetRegionDateFormat(0)},
                                     date)) {
        Probability = 100;
        return FormatDateTime(u"yyyy-mm-dd", date);
    }
    // Open region, or the region's own reading failed: the reading nearest to now wins.
    const TDateTime now = TextMiningNow();
    bool found = false;
    int32_t bestDistance = 0;
    TDateTime best = 0;
    for (const char16_t *format : {u"dd-mm-yyyy", u"mm-tt-yyyy", u"yyyy-mm-dd"}) {
        TDateTime d = 0;
        if (!TnvDateTime::TryStrToDateExt(s, {String(format)}, d))
            continue;
        const int32_t distance = DaysBetween2(d, now);
        // Distances of 5 and 24 days keep the 5. The strict comparison leaves an equal distance to
        // the earlier format.
        if (!found || distance < bestDistance) {
            found = true;
            bestDistance = distance;
            best = d;
        }
    }
    if (!found)
        return String();
    Probability = 100;
    return FormatDateTime(u"yyyy-mm-dd", best);
}

TStringList &TnvDateFinder::GetAllDates(String &Content, int32_t &RegionId,
                                        bool GetWordDateFormatAndReplace,
                                        TStringList &AllDatesList) {
    // Has to come before the search, as the date patterns know months as digits only.
    if (GetWordDateFormatAndReplace)
        ReplaceMonthLablesEx(Content, u".", String());
    if (RegionId == 4) {
        String used, best;
        int32_t count = 0;
        bool sure = false;
        GetDatesOfBestRegion(Content, RegionId, used, best, count, sure, AllDatesList);
    } else {
        auto used = finder_sorted_list();
        String best;
        int32_t count = 0;
        bool sure = false;
        // Adds to AllDatesList, whereas the open region replaces its contents. Entries the caller
        // left in the list therefore go through the check below too.
        GetDatesAboutRegExResult(Content, RegionId, *used, best, count, sure, AllDatesList);
    }
    // Month-and-year values count only when there is no full date. The call also resets RegionId,
    // and CheckDate below must read the completed values in that new region.
    if (AllDatesList.Count() == 0)
        TestMonthDateValue(Content, RegionId, AllDatesList);
    // Backwards because entries are deleted on the way. Matches of the B patterns carry their
    // blanks, hence the Trim; a match that CheckDate cannot read as a date comes back empty and is
    // dropped.
    for (int i = AllDatesList.Count() - 1; i >= 0; --i) {
        String line = Trim(AllDatesList[i]);
        if (!line.empty()) {
            int32_t probability = 0;
            line = CheckDate(line, RegionId, probability);
        }
        if (Trim(line).empty())
            AllDatesList.Delete(i);
        else
            AllDatesList.Put(i, line);
    }
    return AllDatesList;
}

TStringList &TnvDateFinder::GetAllDatesEx(String & /*Content*/, int32_t & /*RegionId*/,
                                          TStringList &AllDatesList) {
    return AllDatesList;
}

// The year that holds the fourth day of the week owns the week, so days around New Year can count
// to the neighbouring year.
int32_t TnvDateFinder::WeekOfDate(TDateTime ADateValue) {
    const int a = DayOfWeek(ADateValue);
    int y, m, d;
    DecodeDate(ADateValue - a + 4, y, m, d);
    TDateTime jan1 = 0;
    if (!TryEncodeDate(y, 1, 1, jan1)) // outside the calendar of the date-time type
        return 0;
    // With n days from January 1 to that fourth day, this is (n + 4) / 7 rounded. For whole days n
    // = 0 gives 0.57 and n = 6 gives 1.43, both week 1; n = 7 gives 1.57, week 2.
    return static_cast<int32_t>(TnvMath::RoundExt((ADateValue - a - jan1 + 8) / 7.0, rmNearest));
}

int32_t TnvDateFinder::DaysBetween2(TDateTime Datetime1, TDateTime DateTime2) {
    const double diff = Datetime1 > DateTime2 ? Datetime1 - DateTime2 : DateTime2 - Datetime1;
    // Written as a negated "less than" so that NaN, which fails every comparison, lands here as
    // well. Converting such values to int32_t would be undefined.
    if (!(diff < 2147483647.0)) // beyond the integer range, or no number
        return std::isnan(diff) ? 0 : INT32_MAX;
    return static_cast<int32_t>(std::trunc(diff));
}

} // namespace nv
