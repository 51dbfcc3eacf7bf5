// TnvStrings: utilities for recognised (OCR) text: letter-spaced words, the decimal sign of a
// text, minus signs, element tests, counting and inserting.
#include "foundation/nvMath.h"
#include "foundation/nvStrings.h"
#include "foundation/nvStrings_internal.h"

namespace nv {

using namespace strings_detail;

TStrings &TnvStrings::FindSpacedWritingWords(const String &Content, const TStrings *SearchWords,
                                             TStrings &FoundWords) {
    TStringList tokens;
    SplitStringW(RemoveMoreThenOneBlanks(Content), u" ", tokens);
    String collected;
    auto report = [&] {
        if (collected.size() <= 2)
            return;
        if (!SearchWords || SearchWords->Count() == 0) {
            FoundWords.Add(collected);
            return;
        }
        for (int i = 0; i < SearchWords->Count(); ++i) {
            const String w = SearchWords->Get(i);
            if (w.empty()) // no threshold for an empty search word
                continue;
            const double threshold = 100.0 - 300.0 / static_cast<double>(w.size());
            if (TnvMath::GetDamerauLevenshteinAccuracy(w, collected) >= threshold) {
                FoundWords.Add(w);
                return;
            }
        }
    };
    for (int i = 0; i < tokens.Count(); ++i) {
        const String t = tokens[i];
        if (t.size() == 1) {
            collected += t;
        } else if (!t.empty()) {
            report();
            collected.clear();
        }
    }
    return FoundWords;
}

String TnvStrings::GetDezimalSign(const String &Content, bool ReplaceO, bool Replacel, bool) {
    static const String kBoth =
        u"(([0-9]{1,1})|([l-]{1,1}))(([0-9lO\\,\\.]{0,19})|([0-9lO\\.\\,]{0,19}))(([ ]{0,1}[.,]"
        u"{1,1}[ ]{0,1})([0-9]{0,5})|[ ]{0,1})";
    static const String kO =
        u"(([0-9]{1,1})|([O]{1,1}))(([0-9O\\.\\,]{0,19})|([0-9O\\,\\.]{0,19}))(([ ]{0,1}[.,]"
        u"{1,1}[ ]{0,1})([0-9O]{0,5})|[ ]{0,1})";
    static const String kL =
        u"(([0-9]{1,1})|([l-]{1,1}))(([0-9lO\\,\\.]{0,19})|([0-9l\\,\\.]{0,19}))(([ ]{0,1}[.,]"
        u"{1,1}[ ]{0,1})([0-9]{0,5})|[ ]{0,1})";
    static const String kNone = u"([0-9]{1,1})([0-9,\\.]{0,200})";
    const String &pattern = ReplaceO ? (Replacel ? kBoth : kO) : (Replacel ? kL : kNone);
    TStringList c;
    GetAllRegExResults(Content, pattern, c);
    const String part = u"NAMES_AND_VALUES";
    auto lookAlike = [&](const String &one, const String &two, const String &digit) {
        TnvStringLists::ReplaceInWideStringList(c, one, u"", false, true, part);
        TnvStringLists::ReplaceInWideStringList(c, two, u"", false, true, part);
        TnvStringLists::ReplaceInWideStringList(c, one, digit, false, false, part);
    };
    if (ReplaceO)
        lookAlike(u"O", u"OO", u"0");
    if (Replacel)
        lookAlike(u"l", u"ll", u"1");
    static const char16_t *const tidy[][2] = {{u" , ", u","}, {u" ,", u","}, {u", ", u","},
                                              {u" . ", u"."}, {u" .", u"."}, {u". ", u"."},
                                              {u",", u"*"}};
    for (const auto &r : tidy)
        TnvStringLists::ReplaceInWideStringList(c, r[0], r[1], false, false, part);
    TnvStringLists::DeleteWhenEqualsInWideStringList(c, u"", false, true, part);
    int point = 0, comma = 0;
    for (int i = 0; i < c.Count(); ++i) {
        const String s = c[i];
        const int p = GetLastPosW(s, u"*", false), q = GetLastPosW(s, u".", false);
        if (p < q && GetStrCountW(s, u".") == 1)
            point += RightPosW(u".", s) == 3 ? 2 : 1;
        else if (p >= q && GetStrCountW(s, u"*") == 1)
            comma += RightPosW(u"*", s) == 3 ? 2 : 1;
    }
    return point > comma ? u"." : u",";
}

bool TnvStrings::StandardizeMinusInNumeric(String &Content, TSEARCH_TYPE Position) {
    Content = trim(Content);
    const String rest = DeleteFlagWhenBeginOrEnd(Content, u"-", EACH_POS);
    if (rest.find(u'-') != String::npos)
        return false;
    if (rest.size() < Content.size()) {
        if (Position == FIRST_POS)
            Content = u"-" + rest;
        else if (Position == LAST_POS)
            Content = rest + u"-";
    }
    return true;
}

int TnvStrings::GetLengthIgnoreLetters(const String &Content, const String &CommaSeparatedLetters,
                                       bool TrimBefore) {
    const String c = TrimBefore ? trim(Content) : Content;
    const size_t commas = static_cast<size_t>(
        std::count(CommaSeparatedLetters.begin(), CommaSeparatedLetters.end(), u','));
    return static_cast<int>(
        ReplaceEachElementW(c, CommaSeparatedLetters, String(commas, u','), false).size());
}

int TnvStrings::GetIncludedElementCountW(const String &Content, const TStrings &SearchElements) {
    int n = 0;
    for (int i = 0; i < SearchElements.Count(); ++i) {
        const String e = SearchElements[i];
        if (!e.empty() && Contains(Content, e, true))
            ++n;
    }
    return n;
}

bool TnvStrings::BeginWithOneOfElements(const String &Content, const TStrings &BeginStrings,
                                        bool IgnoreCase, bool TrimBefore) {
    for (int i = 0; i < BeginStrings.Count(); ++i)
        if (BeginWith(Content, BeginStrings[i], IgnoreCase, TrimBefore))
            return true;
    return false;
}

bool TnvStrings::EndsWithOneOfElements(const String &Content, const TStrings &EndStrings,
                                       bool IgnoreCase, bool TrimBefore) {
    const String c = TrimBefore ? trim(Content) : Content;
    for (int i = 0; i < EndStrings.Count(); ++i)
        if (EndsWith(c, TrimBefore ? trim(EndStrings[i]) : EndStrings[i], IgnoreCase))
            return true;
    return false;
}

String TnvStrings::FillEachPosition(const String &Content, const String &Element, int LetterCount,
                                    int Times, bool FromBehind) {
    String r;
    r.reserve(Content.size() + Element.size() * static_cast<size_t>(std::max(Times, 0)));
    int count = 0, inserted = 0;
    const size_t n = Content.size();
    // Built front to back; from behind the pieces are built reversed and turned at the end.
    const String el = FromBehind ? String(Element.rbegin(), Element.rend()) : Element;
    for (size_t k = 0; k < n; ++k) {
        r.push_back(FromBehind ? Content[n - 1 - k] : Content[k]);
        if (LetterCount >= 1 && inserted < Times && ++count == LetterCount) {
            r += el;
            ++inserted;
            count = 0;
        }
    }
    if (FromBehind)
        std::reverse(r.begin(), r.end());
    return r;
}

String TnvStrings::Add(const String &Content, const String &AddString, int Pos) {
    if (Pos <= 0)
        return AddString + Content;
    if (static_cast<size_t>(Pos) >= Content.size())
        return Content + AddString;
    return Content.substr(0, static_cast<size_t>(Pos)) + AddString +
           Content.substr(static_cast<size_t>(Pos));
}

int TnvStrings::GetStrCountExW(String &Text, const String &Find, bool IgnoreCase) {
    if (!IgnoreCase)
        return GetStrCountW(Text, Find);
    Text = LowerCaseW(Text);
    return GetStrCountW(Text, LowerCaseW(Find));
}

int TnvStrings::GetWordCount(const String &Content) {
    const String t = trim(Content);
    if (t.empty())
        return 0;
    const String c = RemoveMoreThenOneBlanks(t);
    return static_cast<int>(std::count(c.begin(), c.end(), u' ')) + 1;
}

int TnvStrings::GetWordCountAfter(const String &Content, const String &SearchElement,
                                  int DefaultValue) {
    const int p = PosW(Content, SearchElement, 1, true);
    if (p == 0)
        return DefaultValue;
    return GetWordCount(trim(Content.substr(static_cast<size_t>(p - 1) + SearchElement.size())));
}

} // namespace nv
