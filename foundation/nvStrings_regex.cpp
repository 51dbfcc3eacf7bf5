// TnvStrings: results of regular expressions, identifiers and numbers in text.
#include "foundation/nvExceptions.h"
#include "foundation/nvRegEx.h"
#include "foundation/nvStrings.h"
#include "foundation/nvStrings_internal.h"

namespace nv {

using namespace strings_detail;

namespace {

bool isRegexBlank(StringView s) {
    for (char16_t c : s)
        if (c > 32)
            return false;
    return true;
}

// First match of re in s that is not blank; false when there is none.
bool firstNonBlank(const RegEx &re, StringView s, String &out) {
    RegExMatch m;
    size_t start = 0;
    while (start <= s.size() && re.match(s, m, start)) {
        if (m.length() == 0) {
            start = m.offset() + 1;
            continue;
        }
        StringView g = s.substr(m.offset(), m.length());
        if (!isRegexBlank(g)) {
            out.assign(g);
            return true;
        }
        start = m.offset() + m.length();
    }
    return false;
}

} // namespace

bool TnvStrings::CheckRegularExpressionOnStr(const String &Pattern, const String &Content) {
    String found;
    return firstNonBlank(RegEx(Pattern), Content, found);
}

TStrings &TnvStrings::GetAllRegExResults(const String &Content, const String &Pattern,
                                         TStrings &Results) {
    const RegEx re(Pattern);
    for (const RegExMatch &m : re.matchAll(Content)) {
        StringView g = StringView(Content).substr(m.offset(), m.length());
        if (!isRegexBlank(g))
            Results.Add(String(g));
    }
    return Results;
}

TAnsiStrings &TnvStrings::GetAllRegExResults(const AnsiString &Content, const AnsiString &Pattern,
                                             TAnsiStrings &Results) {
    const String wide = AnsiToString(Content);
    const RegEx re(AnsiToString(Pattern));
    for (const RegExMatch &m : re.matchAll(wide)) {
        AnsiString g = StringToAnsi(StringView(wide).substr(m.offset(), m.length()));
        if (!trim(g).empty())
            Results.Add(g);
    }
    return Results;
}

String TnvStrings::GetFirstRegExResultAndIndexFromList(const String &Content,
                                                       const TStrings &RegExPhases,
                                                       int &FoundIndex) {
    return GetFirstRegExResultAndIndexFromList(Content, RegExPhases, 0, FoundIndex);
}

String TnvStrings::GetFirstRegExResultAndIndexFromList(const String &Content,
                                                       const TStrings &RegExPhases, int StartIndex,
                                                       int &FoundIndex) {
    FoundIndex = -1;
    for (int i = std::max(StartIndex, 0); i < RegExPhases.GetCount(); ++i) {
        const String expr = RegExPhases.Get(i);
        if (isRegexBlank(expr))
            continue;
        String found;
        if (firstNonBlank(RegEx(expr), Content, found)) {
            FoundIndex = i;
            return found;
        }
    }
    return String();
}

TStrings &TnvStrings::GetAllIDs(const String &Content, const String &BeginText,
                                const String &EndText, const String &IgnoreCharsCommaList,
                                int MinLength, int MaxLength, TStrings &AllIDs) {
    String ignore;
    for (char16_t c : IgnoreCharsCommaList)
        if (c != u',')
            ignore.push_back(c);
    const String expr = u"(" + BeginText + u")([0-9" + ignore + u"]{1," +
                        decimalW(static_cast<long long>(MaxLength) + 20) + u"})" + EndText;
    const RegEx re(expr);
    for (const RegExMatch &m : re.matchAll(Content)) {
        String id;
        for (char16_t c : StringView(Content).substr(m.offset(), m.length()))
            if (ignore.find(c) == String::npos)
                id.push_back(c);
        const long long n = static_cast<long long>(id.size());
        if (n >= MinLength && n <= MaxLength)
            AllIDs.Add(id);
    }
    return AllIDs;
}

TStrings &TnvStrings::GetAllNumbers(const String &Content, bool WithPoint, bool WithComma,
                                    TStrings &NumberList) {
    static const String patterns[4] = {u"[0-9]{1,1}[0-9]{0,200}", u"[0-9]{1,1}[0-9.]{0,200}",
                                       u"[0-9]{1,1}[0-9,]{0,200}", u"[0-9]{1,1}[0-9.,]{0,200}"};
    const RegEx re(patterns[(WithPoint ? 1 : 0) + (WithComma ? 2 : 0)]);
    for (const RegExMatch &m : re.matchAll(Content)) {
        StringView g = StringView(Content).substr(m.offset(), m.length());
        if (!g.empty() && (g.back() == u'.' || g.back() == u','))
            g.remove_suffix(1);
        NumberList.Add(String(g));
    }
    return NumberList;
}

TStrings &TnvStrings::GetFromRegularExpressionEx(const String &SearchFragment,
                                                 const String &Content, int ElementNo, int, int,
                                                 TStrings &Results) {
    static const RegEx groupFinder(u"[(]{1,1}[^(]{1,50}[)]{1,1}");
    TStringList groups;
    for (const RegExMatch &m : groupFinder.matchAll(SearchFragment))
        groups.Add(m.group());
    if (ElementNo > groups.GetCount())
        throw Exception(String(u"elementNo not found..."));
    groups.Get(ElementNo - 1); // an element number below 1 raises the list's index error
    String leading, trailing;
    for (int i = 0; i < groups.GetCount(); ++i) {
        if (i < ElementNo - 1)
            leading += groups.Get(i);
        else if (i > ElementNo - 1)
            trailing += groups.Get(i);
    }
    GetAllRegExResults(Content, SearchFragment, Results);
    // An empty part, or one without a match in the entry, leaves that end of the entry as is.
    for (int i = 0; i < Results.GetCount(); ++i) {
        String e = Results.Get(i), cut;
        if (!leading.empty() && firstNonBlank(RegEx(leading), e, cut))
            e = DeleteFlagWhenBeginOrEnd(e, cut, FIRST_POS);
        if (!trailing.empty() && firstNonBlank(RegEx(trailing), e, cut))
            e = DeleteFlagWhenBeginOrEnd(e, cut, LAST_POS);
        Results.Put(i, e);
    }
    return Results;
}

TStrings &TnvStrings::GetFromRegularExpressionEx(const AnsiString &SearchFragment,
                                                 const AnsiString &Content, int ElementNo,
                                                 int FromCharNumber, int ToCharNumber,
                                                 TStrings &Results) {
    return GetFromRegularExpressionEx(AnsiToString(SearchFragment), AnsiToString(Content),
                                      ElementNo, FromCharNumber, ToCharNumber, Results);
}

} // namespace nv
