// TnvStrings: wildcard equality, distance equality and context templates.
#include "foundation/nvStrings_wildcard.h"

#include "foundation/nvExceptions.h"
#include "foundation/nvMath.h"
#include "foundation/nvStrings.h"
#include "foundation/nvStrings_internal.h"

namespace nv {

using namespace strings_detail;

namespace {

// Stands in a template for the searched text: "no %SEARCH_STRING%" with "cat" becomes "no cat".
const String kMarker = u"%SEARCH_STRING%";

// An empty sign is how callers switch that wildcard off. The pattern is split into tokens once,
// then matched with the comparison that suits ignoreCase.
bool wildcardEquals(const String &s0, const String &p0, bool trimBefore, bool ignoreCase,
                    StringView many, StringView one) {
    const String s = trimBefore ? trim(s0) : s0;
    const String p = trimBefore ? trim(p0) : p0;
    const auto tokens = wildcardTokens<char16_t>(p, many, one);
    if (ignoreCase)
        return wildcardMatchTokens(StringView(s), tokens, [](char16_t a, char16_t b) {
            return a == b || UpperCaseChar(a) == UpperCaseChar(b);
        });
    return wildcardMatchTokens(StringView(s), tokens,
                               [](char16_t a, char16_t b) { return a == b; });
}

} // namespace

// Percent only repeats the answer as 100 or 0; it does not grade partial matches.
bool TnvStrings::EqualsExW(const String &String1, const String &StringWithReplacer, bool TrimBefore,
                           bool IgnoreCase, bool UseStar, bool UseUnderline, int &Percent) {
    bool ok = EqualsExW(String1, StringWithReplacer, TrimBefore, IgnoreCase, UseStar, UseUnderline);
    Percent = ok ? 100 : 0;
    return ok;
}

bool TnvStrings::EqualsExW(const String &String1, const String &StringWithReplacer, bool TrimBefore,
                           bool IgnoreCase, bool UseStar, bool UseUnderline) {
    return wildcardEquals(String1, StringWithReplacer, TrimBefore, IgnoreCase, UseStar ? u"*" : u"",
                          UseUnderline ? u"_" : u"");
}

bool TnvStrings::EqualsExW(const String &String1, const String &StringWithReplacer, bool TrimBefore,
                           bool IgnoreCase, const String &MoreVariableCharSign,
                           const String &OneVariableCharSign) {
    // Two equal signs mean the many-character sign alone.
    StringView one =
        OneVariableCharSign == MoreVariableCharSign ? StringView() : OneVariableCharSign;
    return wildcardEquals(String1, StringWithReplacer, TrimBefore, IgnoreCase, MoreVariableCharSign,
                          one);
}

// MaxDistance is compared with the accuracy and works as its lower limit: with an accuracy of 80,
// a limit of 75 gives true and 85 gives false. Percent is set in both cases.
bool TnvStrings::EqualsWithDistanceW(const String &String1, const String &String2, bool TrimBefore,
                                     bool IgnoreCase, double MaxDistance, double &Percent) {
    String a = TrimBefore ? trim(String1) : String1;
    String b = TrimBefore ? trim(String2) : String2;
    if (IgnoreCase) {
        a = UpperCaseW(a);
        b = UpperCaseW(b);
    }
    Percent = TnvMath::GetDamerauLevenshteinAccuracy(a, b);
    return Percent >= MaxDistance;
}

// True when every selected occurrence stands between Pre and Post; without any occurrence the
// result is true as well.
bool TnvStrings::CheckStringTemplate(const String &Content, const String &Pre,
                                     const String &SearchText, const String &Post,
                                     TSEARCH_TYPE SearchType) {
    const int n = GetStrCountW(Content, SearchText);
    const String whole = Pre + SearchText + Post;
    int p = 0;
    for (int i = 1; i <= n; ++i) {
        // Going on one character behind the start of the last hit visits the overlapping
        // occurrences that strCount has counted; this makes occurrence n the last one for
        // LAST_POS.
        p = searchFrom(Content, SearchText, p + 1);
        if (p == 0)
            break;
        bool selected = SearchType == EACH_POS || (SearchType == FIRST_POS && i == 1) ||
                        (SearchType == LAST_POS && i == n);
        if (!selected)
            continue;
        // start is where Pre has to begin: in "(ab)" with "(" as Pre, "ab" is at 2 and start is 1.
        // Below 1 there is no room for Pre. Near the end substr gives a shorter view, which is
        // unequal.
        long long start = static_cast<long long>(p) - static_cast<long long>(Pre.size());
        if (start < 1 || StringView(Content).substr(static_cast<size_t>(start - 1), whole.size()) !=
                             StringView(whole))
            return false;
    }
    return true;
}

// Returns 0 when every occurrence is covered by a template, else the number of the first uncovered
// one, counted from 1, not its position in the text.
int TnvStrings::CheckSearchStringWithStringTemplates(const String &Content,
                                                     const String &SearchText,
                                                     const TStrings &TemplateList) {
    const int n = GetStrCountW(Content, SearchText);
    // Templates prepared once: marker position and the template with the search text in it.
    std::vector<std::pair<int, String>> templates;
    for (int i = 0; i < TemplateList.GetCount(); ++i) {
        const String t = TemplateList.Get(i);
        templates.emplace_back(searchFrom(t, kMarker, 1), ReplaceW(t, kMarker, SearchText));
    }
    int p = 0;
    for (int k = 0; k < n; ++k) {
        p = searchFrom(Content, SearchText, p + 1);
        bool covered = false;
        for (const auto &[q, t] : templates) {
            // The template must begin so that its marker falls on p: with "x%SEARCH_STRING%" q is
            // 2, so for "ab" at 3 in "cxab" start is 2, where "xab" stands. Comparing the hit with
            // start rejects matches further right.
            int start = p - q + 1;
            if (start >= 1 && searchFrom(Content, t, start) == start) {
                covered = true;
                break;
            }
        }
        if (!covered)
            return k + 1;
    }
    return 0;
}

// In "no cat, cat" from 1 to 11 with the template "no %SEARCH_STRING%", "cat" at 4 is excluded
// because "no cat" begins at 4 - 3 = 1. The search resumes at 4 + 3 = 7 and returns 9.
int TnvStrings::PosIgnoreTemplateW(const String &Content, const String &SearchString, int FromPos,
                                   int ToPos, const std::vector<AnsiString> &ExclutionTemplates,
                                   bool IgnoreCase) {
    const long long L = static_cast<long long>(SearchString.size());
    if (Content.empty() && !(FromPos < ToPos - L))
        throw EConvertError(String(u"endless execution exeption in TnvStrings.posIgnoreTemplateW"));
    std::vector<std::pair<int, String>> templates;
    for (const AnsiString &a : ExclutionTemplates) {
        const String t = AnsiToString(a);
        // The marker offset is 0-based here, unlike in CheckSearchStringWithStringTemplates, so p
        // - q is directly the start of the template.
        templates.emplace_back(searchFrom(t, kMarker, 1) - 1, ReplaceW(t, kMarker, SearchString));
    }
    long long from = FromPos;
    while (from < ToPos - L) {
        const int f = static_cast<int>(std::max<long long>(from, 1));
        int p = PosW(Content, SearchString, f, IgnoreCase);
        // An occurrence may begin at ToPos itself but not behind it.
        if (p > ToPos)
            p = 0;
        if (p == 0)
            return 0;
        bool excluded = false;
        for (const auto &[q, t] : templates) {
            int hit = PosW(Content, t, f, IgnoreCase);
            if (hit > 0 && hit == p - q) {
                excluded = true;
                break;
            }
        }
        if (!excluded)
            return p;
        // Resumes behind the whole occurrence, so overlapping ones are passed over here.
        from = p + L;
    }
    return 0;
}

// The position is only tested against 0; the exception for empty content passes through to the
// caller.
bool TnvStrings::ContainsBetweenIgnoreTemplates(const String &Content, const String &SearchString,
                                                int FromPos, int ToPos,
                                                const std::vector<AnsiString> &ExclutionTemplates,
                                                bool IgnoreCase) {
    return PosIgnoreTemplateW(Content, SearchString, FromPos, ToPos, ExclutionTemplates,
                              IgnoreCase) != 0;
}

} // namespace nv
