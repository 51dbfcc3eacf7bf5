// The date finder: region choice, date patterns, month-and-year values and the reading of
// one date text.
#include "extraction/nvDateFinder.h"

#include "foundation/nvDateTime.h"
#include "foundation/nvMath.h"
#include "foundation/nvStrings.h"

#include <cstdint>
#include <cmath>
#include <memory>

namespace nv {

namespace {

using TS = TnvStrings;

// Pattern blocks.
const String kDay = u"(([0-3]{1}[0-9]{1})|([ ]{0,1}[1-9]{1}))";
const String kShortDay = u"([0-3]{0,1}[0-9]{1})";
const String kDayAbove12 = u"(([2-3]{1}[0-9]{1})|(1[3-9]{1}))";
const String kMonth = u"(([0]{0,1}[1-9]{1})|(1[0-2]{1}))";
const String kPaddedMonth = u"(([0 ]{1}[1-9]{1})|(1[0-2]{1}))";
const String kMonthAfterPoint = u"(([\\.0]{2}[1-9]{0,1})|(\\.1[0-2]{1}))";
const String kYear = u"(18|19|20|21)[0-9]{2,2}";
const String kShortYear = u"[0-27-9]{1}[0-9]{1}";
const String kSep = u"([#1#]{1})";
const String kBlank = u"[ ]{1}";

const String kPointMonthYear = u"(([\\.]{1})((01|02|03|04|05|06|07|08|09|10|11|12)|([0-9]{1}))"
                               u"([\\.]{1})([1|2]{1})([0-9]{3}))\\b";
const String kYearPointMonth = u"\\b(([1|2]{1})([0-9]{3}))(([\\.]{1})|([ ]{1})([\\.]{1}))((01|02|"
                               u"03|04|05|06|07|08|09|10|11|12)|([0-9]{1}))([\\.]{1})";

const String kDelimiters[] = {u".", u"-", u"/"};

// "(" + the last two digits of the current year + ")".
String finder_this_year() {
    int y, m, d;
    DecodeDate(TextMiningNow(), y, m, d);
    const String full = TS::FillIntNullW(y, 4);
    return u"(" + full.substr(full.size() >= 4 ? 2 : 0, 2) + u")";
}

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
        r.DateA = p({&kDay, &kSep, &kMonth, &kSep, &kYear});
        r.DateB = p({&kBlank, &kDay, &kSep, &kMonth, &kSep, &kShortYear, &kBlank});
        r.SureA = p({&kDayAbove12, &kSep, &kMonth, &kSep, &kYear});
        r.SureB = p({&kBlank, &kDayAbove12, &kSep, &kMonth, &kSep, &ty, &kBlank});
        break;
    case 1:
        r.DateA = p({&kPaddedMonth, &kSep, &kShortDay, &kSep, &kYear});
        r.DateB = p({&kBlank, &kMonth, &kSep, &kShortDay, &kSep, &kShortYear, &kBlank});
        r.SureA = p({&kMonth, &kSep, &kDayAbove12, &kSep, &kYear});
        r.SureB = p({&kBlank, &kMonth, &kSep, &kDayAbove12, &kSep, &ty, &kBlank});
        r.ExtraA = p({&kMonthAfterPoint, &kSep, &kShortDay, &kSep, &kYear});
        r.ExtraB = p({&kBlank, &kMonthAfterPoint, &kSep, &kShortDay, &kSep, &ty, &kBlank});
        break;
    default:
        r.DateA = p({&kYear, &kSep, &kMonth, &kSep, &kShortDay});
        r.DateB = p({&kBlank, &kShortYear, &kSep, &kMonth, &kSep, &kShortDay, &kBlank});
        r.SureA = r.DateA;
        r.SureB = p({&kBlank, &ty, &kSep, &kMonth, &kSep, &kShortDay, &kBlank});
        break;
    }
    return r;
}

String finder_with_delimiter(const String &Pattern, const String &Delimiter) {
    return TS::ReplaceW(Pattern, u"#1#", Delimiter);
}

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
    TS::GetAllRegExResults(Content, finder_with_delimiter(PatternA, Delimiter), List);
    TS::GetAllRegExResults(Content, finder_with_delimiter(PatternB, Delimiter), List);
}

TStringList &TnvDateFinder::GetDatesAboutRegExResult(const String &Content, int32_t RegionType,
                                                     TStringList &UsedDelimiterList,
                                                     String &BestDelimiter, int32_t &MaxCount,
                                                     bool &Is100ProcentRuleTrue,
                                                     TStringList &ResultList) {
    const String content = u" " + TS::ReplaceW(Content, u"\r\n", u"") + u" ";
    const RegionPatterns pat = finder_patterns(RegionType);
    TStringList sure;
    int32_t before = ResultList.Count();
    for (const String &d : kDelimiters) {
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
        Count = 0;
        Region = 3;
        BestDelimiter.clear();
        List.Clear();
    }
    UsedDelimiters = used->CommaText();
    if (TS::IsEmptyW(UsedDelimiters, true)) {
        UsedDelimiters = u".,-,/";
        BestDelimiter = u".";
    }
    return List;
}

TStringList &TnvDateFinder::TestMonthDateValue(const String &Content, int32_t &RegionType,
                                               TStringList &ResultList) {
    TStringList l1, l2;
    TS::GetAllRegExResults(Content, kPointMonthYear, l1);
    TS::GetAllRegExResults(Content, kYearPointMonth, l2);
    if (l1.Count() > l2.Count()) {
        ResultList.AddStrings(l1);
        RegionType = 0;
    } else {
        for (int i = 0; i < l2.Count(); ++i)
            ResultList.Add(TS::ReplaceW(l2[i], u" ", u""));
        RegionType = 2;
    }
    for (int i = ResultList.Count() - 1; i >= 0; --i) {
        const String line = ResultList[i];
        if (RegionType == 0) {
            if (TS::BeginWith(line, u".", false, true))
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

String TnvDateFinder::GetFirstDateOfRegion(const String &Content, int32_t Region,
                                           const String &Delimiters) {
    const String content = u" " + TS::ReplaceW(Content, u"\r\n", u" ") + u" ";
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

String TnvDateFinder::CheckDate(const String &DateStr, int32_t RegionId, int32_t &Probability) {
    String s = NormalizeDateSeparators(DateStr, u"-");
    if (s.size() >= 8 && s.size() <= 10)
        s = TS::ReplaceEachElementW(s, u"O,o,\u00D3,\u00D2,L,l,I,B,|", u"0,0,0,0,1,1,1,8,1", false);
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
        GetDatesAboutRegExResult(Content, RegionId, *used, best, count, sure, AllDatesList);
    }
    if (AllDatesList.Count() == 0)
        TestMonthDateValue(Content, RegionId, AllDatesList);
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

int32_t TnvDateFinder::WeekOfDate(TDateTime ADateValue) {
    const int a = DayOfWeek(ADateValue);
    int y, m, d;
    DecodeDate(ADateValue - a + 4, y, m, d);
    TDateTime jan1 = 0;
    if (!TryEncodeDate(y, 1, 1, jan1)) // outside the calendar of the date-time type
        return 0;
    return static_cast<int32_t>(TnvMath::RoundExt((ADateValue - a - jan1 + 8) / 7.0, rmNearest));
}

int32_t TnvDateFinder::DaysBetween2(TDateTime Datetime1, TDateTime DateTime2) {
    const double diff = Datetime1 > DateTime2 ? Datetime1 - DateTime2 : DateTime2 - Datetime1;
    if (!(diff < 2147483647.0)) // beyond the integer range, or no number
        return std::isnan(diff) ? 0 : INT32_MAX;
    return static_cast<int32_t>(std::trunc(diff));
}

} // namespace nv
