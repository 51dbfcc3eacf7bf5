// Recognised text through the date finder and the text search: month names, date patterns,
// date texts, calendar weeks, numerals, word and token lists and the fuzzy position answer
// any text; every date found is a "yyyy-mm-dd" text and every word lies inside the source.
// The text is UTF-8, or UTF-16LE when the first byte is odd.
#include "extraction/nvDateFinder.h"
#include "extraction/nvPluvexTools.h"
#include "foundation/nvExceptions.h"
#include "foundation/nvUnicode.h"
#include "fuzz/fuzz_input.h"

#include <cstdlib>

using namespace nv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Input input(data, size);
    const uint8_t choice = input.byte();
    const String text = choice & 1 ? fuzz::utf16le(input.rest()) : Utf8ToString(input.rest());

    String content = text;
    int32_t region = choice & 2 ? TnvDateFinder::RegionOpen : (choice >> 2) % 3;
    TStringList dates;
    TnvDateFinder::GetAllDates(content, region, choice & 32, dates);
    if (region < 0 || region > 2)
        std::abort();
    for (int i = 0; i < dates.Count(); ++i)
        if (dates[i].size() != 10 || dates[i][4] != u'-' || dates[i][7] != u'-')
            std::abort();
    int32_t probability = 0;
    TnvDateFinder::CheckDate(text, region, probability);
    String exact = text;
    TnvDateFinder::ReplaceMonthLables(exact, u".", String());

    TnvPluvexTools::TryGetNumeralFromText(text, choice & 64);
    TnvPluvexTools::TryGetNumeralsFromText(text, choice & 64);
    try {
        TnvPluvexTools::TryGetCalendarWeekFromText(text, 0, nvDT_DateTime_Date_DMY);
    } catch (const Exception &) {
        // a week or year out of range is reported as an exception
    }

    TnvPluvexWords words;
    TnvPluvexTools::CompileWordList(text, words, 2, 99);
    for (const TnvPluvexWord &w : words)
        if (w.Offset < 1 || static_cast<size_t>(w.Offset) > text.size())
            std::abort();
    TnvPluvexTools::CompileTokenList(text, words, 1 + choice % 5);
    String hit;
    double accuracy = 0;
    TPoint position;
    TnvPluvexTools::FuzzyPos(text.substr(0, 8), text, {u"a*"}, 75,
                             static_cast<TnvPluvexSearchAlgorithm>(choice % 5), hit, accuracy,
                             position, choice & 128);
    TStringList lines;
    TnvPluvexTools::StringToList(text, lines);
    TnvPluvexTools::PrepareTextForRegularExpression(text);
    return 0;
}
