// TnvStrings: plural endings, filling, positions, between, suffixes, repeated replacement,
// counts, flags at the ends and splitting.
#include "foundation/nvStrings.h"

#include "foundation/nvStrings_internal.h"

namespace nv {

using namespace strings_detail;

namespace {

constexpr long long maxZeros = 61;

// Pads to max characters: "7" with max 3 becomes "007". A text that is already long enough makes
// the difference 0 or negative, which the clamp turns into no zeros.
template <class Str> Str zeroFill(const Str &s, int max) {
    long long k = std::clamp<long long>(static_cast<long long>(max) - s.size(), 0, maxZeros);
    return Str(static_cast<size_t>(k), typename Str::value_type('0')) + s;
}

template <class Str> Str blankFill(const Str &s, int l, bool front) {
    // Without the signed cast a negative l would become a huge unsigned number and the padding
    // would go ahead.
    if (static_cast<long long>(s.size()) >= l)
        return s;
    Str blanks(static_cast<size_t>(l - static_cast<long long>(s.size())),
               typename Str::value_type(' '));
    return front ? blanks + s : s + blanks;
}

// 0-based index of the last character equal to the one-character z, npos when none.
template <class Str> size_t lastCharIndex(const Str &z, const Str &text) {
    // A longer or an empty z counts as not found.
    if (z.size() != 1)
        return Str::npos;
    return text.rfind(z[0]);
}

// The comparison is case-sensitive: "dir" with "/" gives "dir/", and "dir/" stays. An empty text
// stays empty instead of becoming the bare suffix.
template <class Str> Str checkSuffix(const Str &s, const Str &suffix) {
    if (s.empty() || suffix.empty())
        return s;
    if (s.size() >= suffix.size() &&
        s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0)
        return s;
    return s + suffix;
}

// Counts overlapping occurrences, as the search resumes one character behind the start of the last
// hit: "aa" occurs twice in "aaa". The template checks step through a text the same way and rely
// on this number.
template <class Str> int strCount(const Str &text, const Str &find) {
    if (find.empty())
        return 0;
    int n = 0;
    ViewOf<Str> v(text);
    for (size_t p = v.find(ViewOf<Str>(find)); p != Str::npos; p = v.find(ViewOf<Str>(find), p + 1))
        ++n;
    return n;
}

// Removes at most one flag per end: with "," and EACH_POS, ",,a," becomes ",a".
template <class Str> Str deleteFlag(const Str &content, const Str &flag, TSEARCH_TYPE pos) {
    if (flag.empty())
        return content;
    Str r = content;
    if (pos == FIRST_POS || pos == EACH_POS) {
        Str t = trim(r), f = trim(flag);
        // The start test compares trimmed texts; then the flag's length is cut from the
        // untrimmed text.
        if (!f.empty() && t.size() >= f.size() && t.compare(0, f.size(), f) == 0)
            r.erase(0, std::min(flag.size(), r.size()));
    }
    // The size is tested here because the front step may have used up the text: with EACH_POS, ","
    // with the flag "," is empty by now.
    if ((pos == LAST_POS || pos == EACH_POS) && r.size() >= flag.size() &&
        r.compare(r.size() - flag.size(), flag.size(), flag) == 0)
        r.erase(r.size() - flag.size());
    return r;
}

// Appends the pieces of source cut at splitAt through add(piece).
template <class Str, class Add> bool splitInto(const Str &source, const Str &splitAt, Add &&add) {
    try {
        if (source.empty() || splitAt.empty())
            return true;
        // The separator is appended first, so it may also complete a separator that begins
        // in the text; what follows the last separator found is not a piece.
        const Str text = source + splitAt;
        ViewOf<Str> v(text);
        size_t last = 0;
        // Since text ends with the separator, the last piece is found like the others: "a,b" is
        // searched as "a,b," and gives "a" and "b", while "a,b," also gives an empty third piece.
        for (size_t p = v.find(ViewOf<Str>(splitAt)); p != Str::npos;
             p = v.find(ViewOf<Str>(splitAt), last)) {
            add(Str(v.substr(last, p - last)));
            last = p + splitAt.size();
        }
        return true;
    } catch (const std::exception &) {
        // A list that refuses a piece answers False; the caller wants no more.
        return false;
    }
}

// Cuts at the first separator only: "a=b=c" at "=" gives "a" and "b=c". left must not be the same
// object as source, which is read again after left is assigned.
template <class Str> bool splitFirst(const Str &source, const Str &splitAt, Str &left, Str &right) {
    int p = searchFrom(source, splitAt, 1);
    if (p == 0) {
        left = source;
        right.clear();
        return false;
    }
    left = source.substr(0, static_cast<size_t>(p - 1));
    right = source.substr(static_cast<size_t>(p - 1) + splitAt.size());
    return true;
}

// Between F and L (byte form: first L after F's deletions; wide form: last one-character L).
template <class Str> Str betweenResult(const Str &str, int pf, size_t fLen, long long pl) {
    // from is the 1-based position right behind the start text. For "x[ab]y" pf is 2 and pl is 5,
    // so from is 3 and 5 - 3 = 2 characters are copied.
    long long from = pf + static_cast<long long>(fLen);
    return trim(copy(str, from, pl - from));
}

} // namespace

// Only exactly 1 is singular; 0 and negative counts also get the "s".
AnsiString TnvStrings::ShowPluralS(int Count) {
    return Count == 1 ? "" : "s";
}
String TnvStrings::ShowPluralSW(int Count) {
    return Count == 1 ? u"" : u"s";
}
AnsiString TnvStrings::Sps(int Count) {
    return ShowPluralS(Count);
}
String TnvStrings::SpsW(int Count) {
    return ShowPluralSW(Count);
}
AnsiString TnvStrings::ShowPluralStr(int Count, const AnsiString &Str) {
    return Count == 1 ? AnsiString() : Str;
}
String TnvStrings::ShowPluralStrW(int Count, const String &Str) {
    return Count == 1 ? String() : Str;
}

AnsiString TnvStrings::FillIntNull(int64_t Nr, int Max) {
    return zeroFill(std::to_string(Nr), Max);
}
String TnvStrings::FillIntNullW(int64_t Nr, int Max) {
    return zeroFill(decimalW(Nr), Max);
}
AnsiString TnvStrings::FillStrNull(const AnsiString &Str, int Max) {
    return zeroFill(Str, Max);
}
String TnvStrings::FillStrNullW(const String &Str, int Max) {
    return zeroFill(Str, Max);
}
AnsiString TnvStrings::FillBlankFront(const AnsiString &Str, int L) {
    return blankFill(Str, L, true);
}
String TnvStrings::FillBlankFront(const String &Str, int L) {
    return blankFill(Str, L, true);
}
AnsiString TnvStrings::FillBlankBack(const AnsiString &Str, int L) {
    return blankFill(Str, L, false);
}
String TnvStrings::FillBlankBack(const String &Str, int L) {
    return blankFill(Str, L, false);
}

// Counts from the left, RightPos from the right end: for "." in "a.b.c" the index is 3, so this
// gives 4 and RightPos gives 5 - 3 = 2.
int TnvStrings::RightPosL(const AnsiString &Z, const AnsiString &Text) {
    size_t i = lastCharIndex(Z, Text);
    return i == AnsiString::npos ? -1 : static_cast<int>(i + 1);
}
int TnvStrings::RightPosWL(const String &Z, const String &Text) {
    size_t i = lastCharIndex(Z, Text);
    return i == String::npos ? -1 : static_cast<int>(i + 1);
}
int TnvStrings::RightPos(const AnsiString &Z, const AnsiString &Text) {
    size_t i = lastCharIndex(Z, Text);
    return i == AnsiString::npos ? -1 : static_cast<int>(Text.size() - i);
}
int TnvStrings::RightPosW(const String &Z, const String &Text) {
    size_t i = lastCharIndex(Z, Text);
    return i == String::npos ? -1 : static_cast<int>(Text.size() - i);
}

int TnvStrings::LastPos(const AnsiString &SubStr, const AnsiString &S) {
    if (SubStr.empty())
        return 0;
    size_t p = S.rfind(SubStr);
    return p == AnsiString::npos ? 0 : static_cast<int>(p + 1);
}

// Takes the first candidate found no later than its direct successor, or whose successor is
// missing. In "b a" the candidate "a" is at 3 and its successor "b" at 1, so "b" wins with 1. An
// empty list gives -1, no hit gives 0.
int TnvStrings::OptPos(const std::vector<AnsiString> &SubStr, const AnsiString &S) {
    if (SubStr.empty())
        return -1;
    int p = 0;
    for (size_t i = 0; i < SubStr.size(); ++i) {
        p = searchFrom(S, SubStr[i], 1);
        int q = i + 1 < SubStr.size() ? searchFrom(S, SubStr[i + 1], 1) : p;
        if (p > 0 && (q <= 0 || p <= q))
            return p;
    }
    return p;
}

// Looks up the parts of Source, together with the delimiter, in CheckStr and returns the position
// of the first one found: with ";", "a;b;" against "x;b;" misses "a;" and finds "b;" at 3. Text
// behind the last delimiter is not looked up.
int TnvStrings::PartPos(const String &Source, const String &CheckStr, const String &Delimiter) {
    if (Delimiter.empty())
        return -1;
    StringView src(Source);
    for (size_t a = src.find(Delimiter); a != String::npos; a = src.find(Delimiter)) {
        String part(src.substr(0, a));
        part += Delimiter;
        src.remove_prefix(a + 1); // one past the delimiter's first character
        int p = searchFrom(CheckStr, part, 1);
        if (p > 0)
            return p;
    }
    return -1;
}

// In "]a[b]" with "[" and "]" pf is 3 and pl is 1, so the first "]" is cut away; the next one is
// at 4 in the remaining "a[b]", and the result is "b".
AnsiString TnvStrings::GetBetween(const AnsiString &Str, const AnsiString &F, const AnsiString &L) {
    int pf = searchFrom(Str, F, 1);
    int pl = searchFrom(Str, L, 1);
    if (pf == 0 || pl == 0) {
        if (!L.empty() || (pf == 0 && !F.empty()))
            return AnsiString(); // no stop text, or a start text that is not there
        return trim(
            copy(Str, pf + static_cast<long long>(F.size()), static_cast<long long>(Str.size())));
    }
    // Stop texts in front of the start text are cut away one after the other; the start
    // text lies behind them, so only the stop text has to be searched again.
    size_t offset = 0;
    // pf stays relative to the whole text and pl to the rest behind offset, hence the subtraction.
    // It cannot wrap, since the condition keeps offset plus pl below pf.
    while (pl > 0 && static_cast<size_t>(pl) < static_cast<size_t>(pf) - offset) {
        offset += static_cast<size_t>(pl);
        size_t q = Str.find(L, offset);
        pl = q == AnsiString::npos ? 0 : static_cast<int>(q - offset + 1);
    }
    if (pl == 0)
        return AnsiString();
    AnsiString rest = Str.substr(offset);
    return betweenResult(rest, pf - static_cast<int>(offset), F.size(), pl);
}

// "[a][b]" with "[" and "]" gives "a][b" here but "a" in GetBetween. A stop text of several
// characters gives an empty result, because RightPosWL finds single characters only.
String TnvStrings::GetBetweenW(const String &Str, const String &F, const String &L) {
    int pf = searchFrom(Str, F, 1);
    if (L.empty()) {
        if (pf == 0 && !F.empty())
            return String();
        return trim(
            copy(Str, pf + static_cast<long long>(F.size()), static_cast<long long>(Str.size())));
    }
    if (pf == 0)
        return String();
    int pl = RightPosWL(L, Str); // the last occurrence of a one-character stop text
    if (pl <= 0)
        return String();
    return betweenResult(Str, pf, F.size(), pl);
}

AnsiString TnvStrings::CheckStringSuffix(const AnsiString &Str, const AnsiString &Suffix) {
    return checkSuffix(Str, Suffix);
}
String TnvStrings::CheckStringSuffixW(const String &Str, const String &Suffix) {
    return checkSuffix(Str, Suffix);
}

// Repeats the replacement until the search text is gone: "a---b" with "--" to "-" ends as "a-b".
// Texts differing only in ASCII case leave the source unchanged.
AnsiString TnvStrings::FastReplaceA(const AnsiString &SourceStr, const AnsiString &FromStr,
                                    const AnsiString &ToStr) {
    if (FromStr.empty() || upperAsciiA(FromStr) == upperAsciiA(ToStr))
        return SourceStr;
    AnsiString text = SourceStr, next;
    // Here the replacement brings the search text back on every pass, so one pass has to do.
    if (ToStr.find(FromStr) != AnsiString::npos) {
        replacePass(text, FromStr, ToStr, next);
        return next;
    }
    // Passes that shrink the text always end. A replacement at least as long as the search
    // text may recreate it on every pass; such passes are bounded in number and size.
    const size_t sizeCap = SourceStr.size() * 16 + 4096;
    int growingPasses = 0;
    while (text.find(FromStr) != AnsiString::npos) {
        // For 100 source characters the cap is 100 * 16 + 4096 = 5696. It is tested before a pass,
        // so the result can exceed it, and after a stop the search text can still be present.
        if (ToStr.size() >= FromStr.size() && (++growingPasses > 64 || text.size() > sizeCap))
            break;
        replacePass(text, FromStr, ToStr, next);
        text.swap(next);
    }
    return text;
}

int TnvStrings::GetStrCount(const AnsiString &Text, const AnsiString &Find) {
    return strCount(Text, Find);
}
int TnvStrings::GetStrCountW(const String &Text, const String &Find) {
    return strCount(Text, Find);
}

// Gives one sign per comma-separated element: "a,b,c" with "?" becomes "?,?,?". Empty content
// counts as one element.
String TnvStrings::GetReplacerStringForReplaceEachElement(const String &Content,
                                                          const String &ReplaceSign) {
    size_t commas = static_cast<size_t>(std::count(Content.begin(), Content.end(), u','));
    String r;
    r.reserve((commas + 1) * (ReplaceSign.size() + 1));
    for (size_t i = 0; i <= commas; ++i) {
        if (i > 0)
            r.push_back(u',');
        r += ReplaceSign;
    }
    return r;
}

String TnvStrings::DeleteFlagWhenBeginOrEnd(const String &Content, const String &Flag,
                                            TSEARCH_TYPE Pos_id) {
    return deleteFlag(Content, Flag, Pos_id);
}
AnsiString TnvStrings::DeleteFlagWhenBeginOrEndA(const AnsiString &Content, const AnsiString &Flag,
                                                 TSEARCH_TYPE Pos_id) {
    return deleteFlag(Content, Flag, Pos_id);
}

// The pieces are added without clearing List first.
bool TnvStrings::SplitString(const AnsiString &Source, const AnsiString &SplitAt, TStrings &List) {
    return splitInto(Source, SplitAt, [&](const AnsiString &s) { List.Add(AnsiToString(s)); });
}
bool TnvStrings::SplitString(const AnsiString &Source, const AnsiString &SplitAt,
                             TAnsiStrings &List) {
    return splitInto(Source, SplitAt, [&](const AnsiString &s) { List.Add(s); });
}
bool TnvStrings::SplitStringW(const String &Source, const String &SplitAt, TStrings &List) {
    return splitInto(Source, SplitAt, [&](const String &s) { List.Add(s); });
}

bool TnvStrings::SplitFirstString(const AnsiString &Source, const AnsiString &SplitAt,
                                  AnsiString &Left, AnsiString &Right) {
    return splitFirst(Source, SplitAt, Left, Right);
}
bool TnvStrings::SplitFirstStringW(const String &Source, const String &SplitAt, String &Left,
                                   String &Right) {
    return splitFirst(Source, SplitAt, Left, Right);
}

// The first digit opens StringBehind: "ab12c" gives "ab" and "12c". Without a digit both outputs
// keep their old values, whereas SplitFirstString fills Left and clears Right.
bool TnvStrings::SplitBeforeFirstNumber(const String &Content, String &StringBefore,
                                        String &StringBehind) {
    for (size_t i = 0; i < Content.size(); ++i) {
        if (Content[i] >= u'0' && Content[i] <= u'9') {
            StringBefore = Content.substr(0, i);
            StringBehind = Content.substr(i);
            return true;
        }
    }
    return false;
}

// The last digit closes StringBefore: "12kg" gives "12" and "kg". The characters in extra end the
// search just as a digit does.
bool TnvStrings::SplitAfterLastNumber(const String &Content, String &StringBefore,
                                      String &StringBehind, bool AllowTypicleTypeSeparators,
                                      int TypeId) {
    String extra;
    if (AllowTypicleTypeSeparators) {
        if (TypeId == 5)
            extra = u".,";
        else if (TypeId == 2)
            extra = u".-/";
    }
    // i is unsigned, so it is tested before the decrement; empty content skips the loop.
    for (size_t i = Content.size(); i-- > 0;) {
        char16_t c = Content[i];
        if ((c >= u'0' && c <= u'9') || extra.find(c) != String::npos) {
            StringBefore = Content.substr(0, i + 1);
            StringBehind = Content.substr(i + 1);
            return true;
        }
    }
    return false;
}

} // namespace nv
