// The date finder: every date written in a recognised text as "yyyy-mm-dd". It chooses the
// reading of the text (day, month or year first), the separator the text uses, repairs
// digits that OCR misreads and falls back to month-and-year values. Month names of thirteen
// languages are turned into month numbers first. "Now" and the current year come from the
// text-mining clock (TextMiningNow), which tests can set.
#pragma once

#include "foundation/nvBase.h"
#include "foundation/nvStringList.h"
#include "foundation/nvSysUtils.h"

#include <cstdint>

namespace nv {

struct TnvDateFinder {
    TnvDateFinder() = delete;

    // Regions: how a text writes its dates.
    static constexpr int32_t RegionDMY = 0;
    static constexpr int32_t RegionMDY = 1;
    static constexpr int32_t RegionYMD = 2;
    static constexpr int32_t RegionNone = 3; // no date in any region
    static constexpr int32_t RegionOpen = 4; // chosen from the text

    // The dates of Content in the order found; with GetWordDateFormatAndReplace, month names
    // are replaced in Content first. RegionId 4 lets the text choose its region; RegionId
    // comes back as the region the dates were read in.
    static TStringList &GetAllDates(String &Content, int32_t &RegionId,
                                    bool GetWordDateFormatAndReplace, TStringList &AllDatesList);
    // Does nothing (AllDatesList comes back untouched).
    static TStringList &GetAllDatesEx(String &Content, int32_t &RegionId,
                                      TStringList &AllDatesList);
    // The date of DateStr as "yyyy-mm-dd", empty when it holds none; Probability 100 on a
    // date, untouched otherwise.
    static String CheckDate(const String &DateStr, int32_t RegionId, int32_t &Probability);
    // The date texts of one region, delimiter by delimiter; MaxCount, BestDelimiter and
    // Is100ProcentRuleTrue tell how well the region fits.
    static TStringList &GetDatesAboutRegExResult(const String &Content, int32_t RegionType,
                                                 TStringList &UsedDelimiterList,
                                                 String &BestDelimiter, int32_t &MaxCount,
                                                 bool &Is100ProcentRuleTrue,
                                                 TStringList &ResultList);
    // Month-and-year values (.05.2023, 2023.05.) as the first day of the month.
    static TStringList &TestMonthDateValue(const String &Content, int32_t &RegionType,
                                           TStringList &ResultList);
    static int32_t WeekOfDate(TDateTime ADateValue);
    // Whole days between the two, never negative.
    static int32_t DaysBetween2(TDateTime Datetime1, TDateTime DateTime2);

    // ---- month names and separators (nvDateFinder_months.cpp) ----
    // Month names (exact) become DateSeparator + two-digit month + DateSeparator; true when
    // one was found. A non-empty MonthLable uses no month list.
    static bool ReplaceMonthLables(String &Text, const String &DateSeparator,
                                   const String &MonthLable);
    // The same, month names looked up approximately first.
    static bool ReplaceMonthLablesEx(String &Text, const String &DateSeparator,
                                     const String &MonthLable);
    // ReplaceMonthLablesEx with the length filter of the approximate search switched off or
    // on (the public form has it on); both give the same text.
    static bool ReplaceMonthLablesEx(String &Text, const String &DateSeparator,
                                     const String &MonthLable, bool LengthFilter);
    // Every separator written between day, month and year becomes DateSeparator.
    static String NormalizeDateSeparators(const String &Text, const String &DateSeparator);

private:
    static void AddRegExResultsForDelimiter(const String &PatternA, const String &PatternB,
                                            const String &Content, const String &Delimiter,
                                            TStringList &List);
    static TStringList &GetDatesOfBestRegion(const String &Content, int32_t &Region,
                                             String &UsedDelimiters, String &BestDelimiter,
                                             int32_t &Count, bool &Sure, TStringList &List);
    static String GetFirstDateOfRegion(const String &Content, int32_t Region,
                                       const String &Delimiters);
    static String GetRegionDateFormat(int32_t Region);
};

} // namespace nv
