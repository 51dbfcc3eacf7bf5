// TnvStrings: dates in free text (numeric dates and month names in five languages), their
// cleaning into real dates, and the newest / oldest of them. Also the text-mining clock.
#include "foundation/nvDateTime.h"
#include "foundation/nvExceptions.h"
#include "foundation/nvRegEx.h"
#include "foundation/nvStrings.h"
#include "foundation/nvStrings_internal.h"

#include <atomic>

namespace nv {

using namespace strings_detail;

namespace {

// The replacement clock of TextMiningNow; null means the real time. It is atomic because it can be
// swapped while other threads read it.
std::atomic<TDateTime (*)()> g_clock{nullptr};

// The date patterns; every character is pattern text.
const char16_t *const kNumeric4 = u"([0-9]{1,2}[./\\-]{1,1}[0-9]{1,2}[./\\-]{1,1}(1|2)[0-9]{3,3})";
// Two-digit year. This pattern also fits the beginning of a date with a four-digit year, so the
// sets name kNumeric4 ahead of it; an engine that tries alternatives from left to right then takes
// "01.02.2023" whole, not "01.02.20".
const char16_t *const kNumeric2 = u"([0-9]{1,2}[./\\-]{1,1}[0-9]{1,2}[./\\-]{1,1}[0-9]{2,2})";
const char16_t *const kIso = u"((1|2)[0-9]{3,3}[./\\-]{1,1}[0-9]{1,2}[./\\-]{1,1}[0-9]{1,2})";
// Month names are written in lower case because findDates lowers the text before matching. Up to
// two separators may stand on either side of the name, which admits "3. märz 2020" as well as
// "3märz2020".
const char16_t *const kDeFull =
    u"([0-9]{1,2}[./\\- ]{0,2}(januar|febuar|märz|april|mai|juni|juli|august|september|oktober|"
    u"november|dezember)[./\\- ]{0,2}(1|2)[0-9]{3,3})";
const char16_t *const kFrShort = u"([0-9]{1,2}[./\\- ]{0,2}(jan|fév|mar|avr|mai|jui|jul|aoû|sep|"
                                 u"oct|nov|déc)[./\\- ]{0,2}(1|2)[0-9]{3,3})";
// Stricter than the German form: exactly one separator on each side, and a blank is accepted only
// after the month.
const char16_t *const kFrFull =
    u"([0-9]{1,2}[./\\-]{1,1}(janvier|février|mars|avril|mai|juin|juillet|août|septembre|"
    u"octobre|novembre|décembre)[./\\- ]{1,1}(1|2)[0-9]{3,3})";
// The one or two separators after the month make room for an abbreviation dot and a blank, as in
// "3-jan. 2020".
const char16_t *const kEnShort = u"([0-9]{1,2}[./\\-]{1,1}(jan|feb|mar|apr|mar|jun|jul|aug|sep|"
                                 u"oct|nov|dec)[./\\- ]{1,2}(1|2)[0-9]{3,3})";
const char16_t *const kEnFull =
    u"([0-9]{1,2}[./\\-]{1,1}(january|febuary|marche|april|may|juni|juli|august|september|"
    u"october|november|december)[./\\- ]{1,1}(1|2)[0-9]{3,3})";
const char16_t *const kItFull =
    u"([0-9]{1,2}[./\\-]{1,1}(gennaio|febbraio|marzo|aprile|maggio|giugno|luglio|agosto|"
    u"settembre|ottobre|novembre|dicembre)[./\\- ]{1,1}(1|2)[0-9]{3,3})";
const char16_t *const kEsShort = u"([0-9]{1,2}[./\\-]{1,1}(ene|feb|mar|abr|may|jun|jul|ago|sep|"
                                 u"oct|nov|dic)[./\\- ]{1,2}(1|2)[0-9]{3,3})";
const char16_t *const kEsFull =
    u"([0-9]{1,2}[./\\-]{1,1}(enero|febrero|marzo|abril|mayo|junio|julio|agosto|septiembre|"
    u"octubre|noviembre|diciembre)[./\\- ]{1,1}(1|2)[0-9]{3,3})";

// Joins the patterns with "|" into one expression. Each pattern brings its own parentheses, so the
// bar cannot split one in the middle.
String joinSet(std::initializer_list<const char16_t *> pieces) {
    String r;
    for (const char16_t *p : pieces) {
        if (!r.empty())
            r += u'|';
        r += p;
    }
    return r;
}

// The compiled pattern sets, built once.
struct DateSets {
    RegEx de{joinSet({kNumeric4, kNumeric2, kDeFull, kFrShort})};
    RegEx fr{joinSet({kNumeric4, kNumeric2, kFrFull, kEnShort})};
    RegEx en{joinSet({kNumeric4, kNumeric2, kEnFull, kEnShort})};
    RegEx us{joinSet({kIso, kNumeric2, kEnFull, kEnShort})};
    RegEx it{joinSet({kNumeric4, kNumeric2, kItFull, kEsShort})};
    RegEx es{joinSet({kNumeric4, kNumeric2, kEsFull, kEsShort})};
    // These sets carry no numeric patterns, because forCountry uses them only together with de and
    // en, which already look for numeric dates.
    RegEx allFr{joinSet({kFrFull, kEnShort})};
    RegEx allIt{joinSet({kItFull, kEsShort})};
    RegEx allEs{joinSet({kEsFull, kEsShort})};

    // The pointers refer to members of this object, so it must outlive the result; the static in
    // dateSets does. An empty or unknown country selects five sets that overlap, so the same date
    // can be found more than once.
    std::vector<const RegEx *> forCountry(const String &countryId) const {
        const String c = LowerCaseW(trim(countryId));
        if (c == u"de")
            return {&de};
        if (c == u"fr")
            return {&fr};
        if (c == u"en")
            return {&en};
        if (c == u"us")
            return {&us};
        if (c == u"it")
            return {&it};
        if (c == u"es")
            return {&es};
        return {&de, &en, &allFr, &allIt, &allEs};
    }
};

const DateSets &dateSets() {
    // Compiled at the first call and then shared. The language makes this initialisation
    // thread-safe.
    static const DateSets sets;
    return sets;
}

// The month names and their numbers, paired by position (read as comma text: the blanks of
// the English names only separate items).
struct MonthPairs {
    // Replacements run in this order, so where two names could match the same text, the earlier
    // one takes it.
    std::vector<std::pair<String, String>> pairs;
    MonthPairs() {
        const String names =
            u"januar,febuar,märz,april,mai,juni,juli,august,september,oktober,november,dezember,"
            u"jan.,feb.,mär.,apr.,mai.,jun.,jul.,aug.,sep.,okt.,nov.,dez.,"
            u"january, febuary, marche, april, may, juni, juli, august, september, october, "
            u"november, december,"
            u"jan.,feb.,mar.,apr.,mar.,jun.,jul.,aug.,sep.,oct.,nov.,dec.,"
            u"janvier,février,mars,avril,mai,juin,juillet,août,septembre,octobre,novembre,"
            u"décembre,"
            u"jan.,fév.,mar.,avr.,mai.,jui.,jul.,aoû.,sep.,oct.,nov.,déc.,"
            u"enero,febrero,marzo,abril,mayo,junio,julio,agosto,septiembre,octubre,noviembre,"
            u"diciembre,"
            u"ene.,feb.,mar.,abr.,may.,jun.,jul.,ago.,sep.,oct.,nov.,dic.,"
            u"gennaio,febbraio,marzo,aprile,maggio,giugno,luglio,agosto,settembre,ottobre,"
            u"novembre,dicembre,"
            u"gen.,feb.,mar.,apr.,mag.,giu.,lug.,ago.,set.,ott.,nov.,dic.";
        const String dotted = u"01.,02.,03.,04.,05.,06.,07.,08.,09.,10.,11.,12.";
        const String plain = u"01,02,03,04,05,06,07,08,09,10,11,12";
        // Ten groups of twelve numbers stand against ten groups of twelve names. The first four
        // are dotted, the other six plain. A group added or removed on one side only would pair
        // every later name with a wrong number.
        const String numbers = dotted + u"," + dotted + u"," + dotted + u"," + dotted + u"," +
                               plain + u"," + plain + u"," + plain + u"," + plain + u"," + plain +
                               u"," + plain;
        TStringList n, d;
        n.SetCommaText(names);
        d.SetCommaText(numbers);
        // The loop stops at the shorter list, so surplus entries are dropped without an error.
        for (int i = 0; i < n.Count() && i < d.Count(); ++i)
            pairs.emplace_back(n[i], d[i]);
    }
};

// Turns month words into numbers and removes blanks, so that cleanOne can split the text at its
// separators. "3. märz 2020" becomes "3. 03. 2020" and then "3.03.2020"; the dot in "03." supplies
// the separator that the blank had been.
String withoutNames(const String &match) {
    static const MonthPairs months;
    String s = match;
    for (const auto &[name, number] : months.pairs)
        s = replaceAll(s, name, number);
    return replaceAll(s, String(u" "), String());
}

template <class Fn> void findDates(const String &Content, const String &CountryId, Fn add) {
    // Offsets refer to this lowered copy, so matches must be cut from it and not from Content; the
    // texts handed to add are lower case for that reason.
    const String text = LowerCaseW(Content);
    // Sets run one after the other, so with several of them the matches come grouped by set, not
    // in the order of the text.
    for (const RegEx *re : dateSets().forCountry(CountryId))
        for (const RegExMatch &m : re->matchAll(text))
            add(text.substr(m.offset(), m.length()));
}

struct CleanDate {
    String day, month, year;
    TDateTime value = 0;
    // Year first with two-character months and days makes alphabetical order the same as date
    // order, which GetNewestDate and GetOldestDate rely on.
    String ymd() const { return year + u"-" + month + u"-" + day; }
};

// Raised inside the cleaning loop for a two-character year that is not a number; ends the
// loop quietly.
struct BadYear {};

// Reads "23" as 23, "+7" as 7 and "-5" as -5. Anything else throws BadYear, which cleanEach
// catches.
int twoDigitYear(const String &y) {
    if (y.size() != 2 || y[0] < u'0' || y[0] > u'9' || y[1] < u'0' || y[1] > u'9') {
        // The runtime's integer reading also takes a sign with one digit.
        if (y.size() == 2 && (y[0] == u'+' || y[0] == u'-') && y[1] >= u'0' && y[1] <= u'9')
            return (y[0] == u'-' ? -1 : 1) * (y[1] - u'0');
        throw BadYear{};
    }
    return (y[0] - u'0') * 10 + (y[1] - u'0');
}

// One found date made into day, month, four-digit year and value; false when it is no date.
bool cleanOne(const String &text, CleanDate &out) {
    static const char16_t *const seps[] = {u".", u"/", u"\\", u"-"};
    const char16_t *sep = nullptr;
    // The first separator of the list that occurs anywhere is used for the whole text, whatever
    // its position. "3-03.2020" is split at the dot, yields two parts and is refused.
    for (const char16_t *s : seps)
        if (text.find(s) != String::npos) {
            sep = s;
            break;
        }
    if (!sep)
        return false;
    TStringList parts;
    TnvStrings::SplitStringW(text, sep, parts);
    if (parts.Count() != 3)
        return false;
    // The patterns allow one-digit days and months, but dateOf reads fixed positions, so both are
    // filled up to two characters here.
    out.day = TnvStrings::FillStrNullW(parts[0], 2);
    out.month = TnvStrings::FillStrNullW(parts[1], 2);
    out.year = parts[2];
    // The century turns at 70: "70" becomes 2070 and "71" becomes 1971. Years of any other length
    // are left as they are.
    if (out.year.size() == 2)
        out.year = (twoDigitYear(out.year) <= 70 ? u"20" : u"19") + out.year;
    static const std::vector<String> fmt = {u"dd-mm-yyyy"};
    out.value = TnvDateTime::StrToDateExt(out.day + u"-" + out.month + u"-" + out.year, fmt, 0);
    return true;
}

bool keep(TFUTURE_TYPE type, TDateTime d, TDateTime now, bool laterIsFuture) {
    switch (type) {
    case NOT_IN_FUTURE:
        // laterIsFuture decides about a value exactly equal to now: GetCleanDates keeps it as not
        // in the future, the string list methods drop it. IN_FUTURE does not accept it in either
        // case.
        return laterIsFuture ? d <= now : d < now;
    case IN_FUTURE:
        return d > now;
    default:
        return true;
    }
}

// Calls fn(index, clean) for each kept entry (texts from text(i)); stops quietly at a bad year.
template <class Text, class Fn>
void cleanEach(TFUTURE_TYPE type, int count, Text text, bool laterIsFuture, Fn fn) {
    // The clock is read once, so all entries are measured against the same moment.
    const TDateTime now = TextMiningNow();
    // The try block encloses the whole loop: a bad year ends the run, entries already passed to fn
    // stay, and those after it are not looked at.
    try {
        for (int i = 0; i < count; ++i) {
            CleanDate c;
            if (cleanOne(text(i), c) && keep(type, c.value, now, laterIsFuture))
                fn(i, c);
        }
    } catch (const BadYear &) {
    }
}

TDateTime dateOf(const String &ymd) {
    // Fixed positions of "yyyy-mm-dd".
    const String s = copy(ymd, 9, 2) + u"-" + copy(ymd, 6, 2) + u"-" + copy(ymd, 1, 4);
    static const std::vector<String> fmt = {u"dd-mm-yyyy"};
    return TnvDateTime::StrToDateExt(s, fmt, 0);
}

} // namespace

TextMiningClock SetTextMiningClock(TextMiningClock NowFunction) {
    // Returns the former clock so that the caller can put it back. Passing null returns to the
    // real time.
    return g_clock.exchange(NowFunction);
}

TDateTime TextMiningNow() {
    // Loaded once into a local, so a swap to null by another thread cannot come between the test
    // and the call.
    auto f = g_clock.load();
    return f ? f() : Now();
}

TStrings &TnvStrings::GetAllDatesW(const String &Content, const String &CountryId,
                                   bool GetWithOutNames, TStrings &AllDatesList) {
    // Matches are appended; what the list already holds stays. For a list that goes on to the
    // cleaning methods, GetWithOutNames should be true, since cleanOne builds a numeric date and
    // does not translate month words.
    findDates(Content, CountryId,
              [&](const String &m) { AllDatesList.Add(GetWithOutNames ? withoutNames(m) : m); });
    return AllDatesList;
}

THashedStringList &TnvStrings::GetAllDatesW(const String &Content, const String &CountryId,
                                            bool GetWithOutNames, THashedStringList &AllDatesList) {
    findDates(Content, CountryId, [&](const String &m) {
        // The text as found becomes the name and the form to be cleaned the value, so the origin
        // of a date survives the cleaning.
        AllDatesList.Add(m + u"=" + (GetWithOutNames ? withoutNames(m) : m));
    });
    return AllDatesList;
}

// Keeps the order of the input and also repeated dates, unlike the string list variants, which
// sort and drop duplicates.
TDateTimes TnvStrings::GetCleanDates(TFUTURE_TYPE FutureType, const TStrings &AllDatesList) {
    TDateTimes r;
    r.reserve(static_cast<size_t>(AllDatesList.Count()));
    cleanEach(
        FutureType, AllDatesList.Count(), [&](int i) { return AllDatesList.Get(i); }, true,
        [&](int, const CleanDate &c) { r.push_back(c.value); });
    return r;
}

TStringList &TnvStrings::GetCleanDateWideStringList(TFUTURE_TYPE FutureType,
                                                    const TStrings &AllDatesList,
                                                    TStringList &ResultWideStringList) {
    // Both settings must be in place before the first Add, because duplicates are only recognised
    // while the list is sorted. Earlier entries of the list are not cleared.
    ResultWideStringList.SetSorted(true);
    ResultWideStringList.SetDuplicates(dupIgnore);
    cleanEach(
        FutureType, AllDatesList.Count(), [&](int i) { return AllDatesList.Get(i); }, false,
        [&](int, const CleanDate &c) { ResultWideStringList.Add(c.ymd()); });
    return ResultWideStringList;
}

THashedStringList &
TnvStrings::GetCleanDateHashedStringList(TFUTURE_TYPE FutureType,
                                         const THashedStringList &AllDatesList,
                                         THashedStringList &ResultWideStringList) {
    ResultWideStringList.SetSorted(true);
    ResultWideStringList.SetDuplicates(dupIgnore);
    cleanEach(
        FutureType, AllDatesList.Count(), [&](int i) { return AllDatesList.GetValueFromIndex(i); },
        false,
        [&](int i, const CleanDate &c) {
            // The line starts with the found text, so the list is sorted by that and not by date.
            // Two spellings of one day remain two entries.
            ResultWideStringList.Add(AllDatesList.GetName(i) + u"=" + c.ymd());
        });
    return ResultWideStringList;
}

TDateTime TnvStrings::GetNewestDate(TFUTURE_TYPE FutureType, const TStrings &AllDatesList) {
    TStringList clean;
    GetCleanDateWideStringList(FutureType, AllDatesList, clean);
    // The list is sorted as "yyyy-mm-dd", so its last entry is the newest date. When no entry
    // survives the filter, the result is 0.
    return clean.Count() == 0 ? 0 : dateOf(clean[clean.Count() - 1]);
}

TDateTime TnvStrings::GetOldestDate(TFUTURE_TYPE FutureType, const TStrings &AllDatesList) {
    TStringList clean;
    GetCleanDateWideStringList(FutureType, AllDatesList, clean);
    return clean.Count() == 0 ? 0 : dateOf(clean[0]);
}

TDateTime TnvStrings::GetNewestDate(TFUTURE_TYPE FutureType, bool IsCleanlist,
                                    const THashedStringList &AllDatesList) {
    // Declared outside the if block because list may point to it until the end of the method. A
    // list that is already clean is read in place without a copy.
    THashedStringList cleaned;
    const THashedStringList *list = &AllDatesList;
    if (!IsCleanlist) {
        GetCleanDateHashedStringList(FutureType, AllDatesList, cleaned);
        list = &cleaned;
    }
    const TDateTime now = TextMiningNow();
    static const std::vector<String> fmt = {u"yyyy-mm-dd"};
    TDateTime newest = 0;
    // Every entry is visited because the hashed list is not in date order. With IsCleanlist set,
    // the values must already have the form "yyyy-mm-dd".
    for (int i = 0; i < list->Count(); ++i) {
        TDateTime d = TnvDateTime::StrToDateExt(list->GetValueFromIndex(i), fmt, 0);
        // A list passed in as clean has skipped the filter of the cleaning step, so later dates
        // are sorted out here. A value equal to now is kept.
        if (FutureType == NOT_IN_FUTURE && d > now)
            continue;
        if (d > newest)
            newest = d;
    }
    return newest;
}

} // namespace nv
