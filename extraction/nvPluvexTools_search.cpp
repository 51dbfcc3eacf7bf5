// Text search of the tools: regular-expression matches, word and token lists, the fuzzy
// position of a search text and growing or shrinking a rectangle.
#include "extraction/nvPluvexSearch_internal.h"
#include "extraction/nvPluvexTools.h"

#include "foundation/nvRegEx.h"
#include "foundation/nvStrings.h"

#include <algorithm>
#include <cstdlib>
#include <unordered_set>

namespace nv {

namespace pluvex_search {

// The set is spelled out, so the result does not depend on a locale. U+200B and U+FEFF are not in
// it, so trimming stops at them.
bool is_search_white_space(char16_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x3000;
}

// Covers U+0000 to U+001F and U+007F to U+009F. Tab, the line breaks and U+0085 also count as
// white space above, so trim_search drops those even without WithControls.
bool is_trim_control(char16_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// Cuts both ends only; blanks and controls inside the text stay. A text made up only of dropped
// characters gives an empty string, because the second loop stops at b and e - b cannot go below
// zero.
String trim_search(StringView s, bool WithControls) {
    auto drop = [WithControls](char16_t c) {
        return is_search_white_space(c) || (WithControls && is_trim_control(c));
    };
    size_t b = 0, e = s.size();
    while (b < e && drop(s[b]))
        ++b;
    while (e > b && drop(s[e - 1]))
        --e;
    return String(s.substr(b, e - b));
}

namespace {

// Gives a score where higher is better; fuzzy_pos_in_candidates compares it with Accuracy.
// nvXSA_RegularExpression shares the pattern-matching score with the default case, so no
// expression is evaluated here.
double search_score(const String &Find, const String &Candidate,
                    TnvPluvexSearchAlgorithm Algorithm) {
    switch (Algorithm) {
    case nvXSA_DamerauLevenshteinDistance:
        return TnvMath::GetDamerauLevenshteinAccuracy(Find, Candidate);
    case nvXSA_ColognePhoneticsEquivalent:
        return TnvMath::GetColognePhoneticsCompareAccuracy(Find, Candidate, String());
    case nvXSA_FuzzyStringCompare: {
        int percent = 0;
        // The candidate goes first and the search text second, the reverse of the other scores.
        // percent starts at 0, so a call that does not set it counts as no match.
        TnvStrings::EqualsExW(Candidate, Find, true, true, true, true, percent);
        return percent;
    }
    case nvXSA_norvikPatternMatching:
    case nvXSA_RegularExpression:
    default:
        return TnvMath::GetPatternMatchingAccuracy(Find, Candidate);
    }
}

} // namespace

// An entry holding * or _ is compared fuzzily and any other entry must equal the candidate
// exactly, case included. With no exclusions nothing is excluded.
bool search_excluded(const String &Candidate, const TWideStringArray &Exclusions,
                     int32_t Accuracy) {
    for (const String &e : Exclusions) {
        if (e.find_first_of(u"*_") != String::npos) {
            int percent = 0;
            TnvStrings::EqualsExW(Candidate, e, true, true, true, true, percent);
            // Strictly greater: with Accuracy 80 a pattern scoring 80 keeps the candidate and one
            // scoring 81 drops it.
            if (percent > Accuracy)
                return true;
        } else if (Candidate == e) {
            return true;
        }
    }
    return false;
}

// Best edit-distance score a candidate can reach: the distance is at least the length
// difference.
double search_length_bound(size_t FindLength, size_t CandidateLength) {
    const size_t shorter = std::min(FindLength, CandidateLength);
    // Keeps the division below away from zero. Two empty texts count as equal, while one empty
    // text can never score.
    if (shorter == 0)
        return FindLength == CandidateLength ? 100 : 0;
    const size_t diff =
        FindLength > CandidateLength ? FindLength - CandidateLength : CandidateLength - FindLength;
    // Lengths 4 and 6 give 100 - 2 / 4 * 100 = 50. Lengths 4 and 9 would give -25, which is raised
    // to 0.
    return std::max(0.0, 100.0 - static_cast<double>(diff) / static_cast<double>(shorter) * 100.0);
}

// The full stop, the hyphen and the digits are not separators, so "12.50" and "A-17" stay whole
// words. Tab and line breaks are missing here because search_ends_word catches them as control
// characters.
bool search_is_separator(char16_t c) {
    switch (c) {
    case u' ':
    case u'!':
    case u'"':
    case u'\'':
    case u'(':
    case u')':
    case u',':
    case u'/':
    case u':':
    case u';':
    case u'<':
    case u'=':
    case u'>':
    case u'?':
    case u'[':
    case u']':
    case u'\\':
    case u'{':
    case u'}':
        return true;
    default:
        return false;
    }
}

// Both tests look at the whole character: a character above U+00FF is never a separator or
// a control character (its low byte alone would make "ě" a control character).
bool search_ends_word(char16_t c) {
    return c < 0x20 || search_is_separator(c);
}

namespace {

// True for "----", for an empty word and for a word of one character, so CompileWordList drops
// single characters even with a MinLength of 1.
bool search_one_char_repeated(const String &w) {
    return std::all_of(w.begin(), w.end(), [&](char16_t c) { return c == w[0]; });
}

// Whether Found + CR LF occurs in the collected text, without searching the whole text for
// each match: a match without CR or LF can only end right before a CR LF, inside a run of
// the text that holds no CR or LF, so it is a suffix of such a run. The suffixes of up to
// kShortSuffix characters of every run are kept in a set; longer matches are compared with
// the ends of the longer runs. Matches holding CR or LF fall back to a plain search.
class RegExCollector {
public:
    // After "AB12" was added, "12" counts as contained because "12" + CR LF occurs in the text,
    // but "AB" does not.
    bool Contains(const String &Found) const {
        if (Found.find_first_of(u"\r\n") != String::npos)
            return StringView(Text).find(Found + u"\r\n") != String::npos;
        // The set holds every suffix of up to kShortSuffix characters, so a miss here is final and
        // the long runs need no look.
        if (Found.size() <= kShortSuffix)
            return Suffixes.count(Found) > 0;
        const StringView text(Text);
        // The length test comes first because end - Found.size() would otherwise reach back before
        // the run, or wrap below zero.
        for (const auto &[start, end] : LongRuns)
            if (end - start >= Found.size() &&
                text.substr(end - Found.size(), Found.size()) == StringView(Found))
                return true;
        return false;
    }

    // Relies on the text ending with CR LF before each call, so that the new match starts a run of
    // its own at from. Changing Text elsewhere would leave the suffix set and the run offsets out
    // of step with it.
    void Add(const String &Found) {
        const size_t from = Text.size(); // the text so far ends with CR LF (or is empty)
        Text += Found;
        Text += u"\r\n";
        for (size_t p = from; p < Text.size();) {
            const size_t brk = Text.find_first_of(u"\r\n", p);
            if (brk == String::npos)
                break;
            // Only a run directly followed by CR LF can hold a match in the sense of Contains. A
            // lone CR or LF still splits the runs but adds nothing to the index.
            if (Text[brk] == u'\r' && brk + 1 < Text.size() && Text[brk + 1] == u'\n')
                IndexRun(p, brk);
            // Moves on by one character even after CR LF; the next round then stands on the LF,
            // which is no CR and so indexes nothing.
            p = brk + 1;
        }
    }

    String Text;

private:
    // Limits a run to at most 129 set entries, the empty suffix included. A larger value costs
    // memory per match, a smaller one sends more lookups through LongRuns.
    static constexpr size_t kShortSuffix = 128;

    void IndexRun(size_t start, size_t end) {
        // The run "A12" stores "A12", "12", "2" and the empty text. The empty suffix comes from s
        // == end and makes an empty match known once anything was added.
        for (size_t s = end - std::min(end - start, kShortSuffix); s <= end; ++s)
            Suffixes.insert(Text.substr(s, end - s));
        // Offsets suffice because Text only grows at its end, so the characters of an indexed run
        // never move.
        if (end - start > kShortSuffix)
            LongRuns.emplace_back(start, end);
    }

    std::unordered_set<String> Suffixes;
    std::vector<std::pair<size_t, size_t>> LongRuns;
};

// The non-empty, trimmed pattern lines of Expression (cut at CR LF).
std::vector<String> search_patterns(const String &Expression) {
    std::vector<String> r;
    // The added CR LF closes the last pattern, so the loop needs no extra step after it. A lone LF
    // does not separate patterns and stays inside its piece.
    const String e = trim_search(Expression, true) + u"\r\n";
    size_t p = 0;
    for (size_t q = e.find(u"\r\n"); q != String::npos; q = e.find(u"\r\n", p)) {
        String piece = trim_search(StringView(e).substr(p, q - p), true);
        // An empty pattern would match at every position of the text, so blank lines are left out.
        if (!piece.empty())
            r.push_back(std::move(piece));
        p = q + 2;
    }
    return r;
}

} // namespace

// Returns the Offset of the best candidate that reaches Accuracy, or -1. BestHit, HitPosition and
// HitAccuracy also report the best candidate below Accuracy, so a caller must judge success by the
// result.
int32_t fuzzy_pos_in_candidates(const String &Find, const TnvPluvexWords &Candidates,
                                const TWideStringArray &Exclusions, int32_t Accuracy,
                                TnvPluvexSearchAlgorithm Algorithm, String &BestHit,
                                double &HitAccuracy, TPoint &HitPosition, bool LengthFilter) {
    int32_t result = -1;
    double best = 0;
    const bool filter = LengthFilter && Algorithm == nvXSA_DamerauLevenshteinDistance;
    for (const TnvPluvexWord &c : Candidates) {
        // Skips the costly edit distance when the lengths alone rule out a hit: lengths 5 and 7
        // can reach 60 at best, too little for Accuracy 80. The 0.001 matches the amount added to
        // best below, so no candidate that could just reach Accuracy is lost. Skipped candidates
        // do not show up in BestHit either.
        if (filter && search_length_bound(Find.size(), c.Word.size()) + 0.001 < Accuracy)
            continue;
        const double score = search_score(Find, c.Word, Algorithm);
        // An excluded candidate is skipped; testing only those that would win is the same.
        if (score > best && !search_excluded(c.Word, Exclusions, Accuracy)) {
            BestHit = c.Word;
            HitPosition = TPoint{c.Column, c.Row};
            // The small addition lets the first of equal candidates win and lifts a score just
            // short of the limit by rounding: 79.9995 becomes 80.0005 and passes 80. HitAccuracy
            // includes it, so a score of 100 is reported as 100.001.
            best = score + 0.001;
            if (best >= Accuracy)
                result = c.Offset;
        }
    }
    HitAccuracy = best;
    return result;
}

} // namespace pluvex_search

using namespace pluvex_search;

// Splits at LF, trims the end of each line and adds one space: "A", CR LF, "  B" gives "A " and "
// B ". Leading blanks stay, and an empty text gives a single entry of one space.
bool TnvPluvexTools::StringToList(const String &myString, TStringList &myStringList) {
    myStringList.Clear();
    // Trailing white space goes first, so blank lines at the end of the text give no entries,
    // while blank lines in between do.
    size_t end = myString.size();
    while (end > 0 && is_search_white_space(myString[end - 1]))
        --end;
    const String text = myString.substr(0, end) + u"\n";
    size_t p = 0;
    for (size_t q = text.find(u'\n'); q != String::npos; q = text.find(u'\n', p)) {
        size_t e = q + 1;
        while (e > p && is_search_white_space(text[e - 1]))
            --e;
        myStringList.Add(text.substr(p, e - p) + u" ");
        p = q + 1;
    }
    return true;
}

// Puts a space before and after each line and ends it with CR LF, so a pattern that asks for a
// blank around a word also matches at the line's edges. "A", LF, "B" becomes " A ", CR LF, " B ",
// CR LF.
String TnvPluvexTools::PrepareTextForRegularExpression(const String &Source) {
    String r;
    if (Source.empty())
        return r;
    r.reserve(Source.size() + Source.size() / 8 + 8);
    size_t p = 0;
    while (true) {
        const size_t q = Source.find_first_of(u"\r\n", p);
        r += u' ';
        r.append(Source, p, q == String::npos ? String::npos : q - p);
        r += u" \r\n";
        if (q == String::npos)
            break;
        // CR LF counts as one break, a lone CR or LF as one each. A break at the very end of the
        // source does not open another, empty line.
        p = q + (Source[q] == u'\r' && q + 1 < Source.size() && Source[q + 1] == u'\n' ? 2 : 1);
        if (p >= Source.size())
            break;
    }
    return r;
}

// Runs the patterns in order over the prepared text and collects their matches, each followed by
// CR LF. Matches may carry the spaces put in by the preparation.
String TnvPluvexTools::GetFromRegularExpression(const String &Source, const String &Expression) {
    const String prepared = PrepareTextForRegularExpression(Source);
    RegExCollector result;
    for (const String &pattern : search_patterns(Expression)) {
        const RegEx re(pattern);
        RegExMatch m;
        for (size_t start = 0; start <= prepared.size() && re.match(prepared, m, start);) {
            const String found = m.group(0);
            if (!result.Contains(found))
                result.Add(found);
            // An empty match has length 0; without the step of at least one character the loop
            // would find it again forever.
            start = m.offset() + std::max<size_t>(m.length(), 1);
        }
    }
    return result.Text;
}

// Compares whole matches, so "12" is listed next to "AB12", which GetFromRegularExpression would
// leave out if "AB12" came first. With Extend the entries already in the list count as known too.
bool TnvPluvexTools::GetListFromRegularExpression(const String &Source, const String &Expression,
                                                  TStringList &List, bool Extend) {
    if (!Extend)
        List.Clear();
    const String prepared = PrepareTextForRegularExpression(Source);
    // Texts known to be in the list: equal texts are found by every comparison of the list,
    // so only new texts need its own (possibly slower) IndexOf.
    std::unordered_set<String> known;
    for (const String &pattern : search_patterns(Expression)) {
        const RegEx re(pattern);
        RegExMatch m;
        for (size_t start = 0; start <= prepared.size() && re.match(prepared, m, start);) {
            String found = m.group(0);
            if (!known.count(found)) {
                if (List.IndexOf(found) < 0)
                    List.Add(found);
                known.insert(std::move(found));
            }
            start = m.offset() + std::max<size_t>(m.length(), 1);
        }
    }
    return true;
}

// Appends to Words instead of clearing it. Words already there are put into seen, so a repeated
// word keeps its first position.
bool TnvPluvexTools::CompileWordList(const String &Source, TnvPluvexWords &Words, int32_t MinLength,
                                     int32_t MaxLength) {
    try {
        std::unordered_set<String> seen;
        for (const TnvPluvexWord &w : Words)
            seen.insert(w.Word);
        // The extra space ends a word that runs up to the end of the source; without it that word
        // would be lost.
        const String text = Source + u" ";
        int32_t line = 1, column = 0, startOffset = 0, startColumn = 0;
        bool inWord = false;
        String word;
        for (size_t i = 0; i < text.size(); ++i) {
            const char16_t c = text[i];
            ++column;
            if (!inWord) {
                if (!search_ends_word(c)) {
                    inWord = true;
                    startOffset = static_cast<int32_t>(i) + 1;
                    startColumn = column;
                    word.clear();
                }
            } else if (search_ends_word(c)) {
                inWord = false;
                // Takes at most one full stop from each end: "12.50." becomes "12.50" and "..A"
                // becomes ".A". startColumn and startOffset stay at the first character read, even
                // if that was the dropped stop.
                if (!word.empty() && word.back() == u'.')
                    word.pop_back();
                if (!word.empty() && word.front() == u'.')
                    word.erase(0, 1);
                const auto len = static_cast<int64_t>(word.size());
                if (len >= MinLength && len > 0 && len <= MaxLength &&
                    !search_one_char_repeated(word) && seen.insert(word).second)
                    Words.push_back(TnvPluvexWord{word, startColumn, line, startOffset});
            }
            if (inWord)
                word += c;
            // Comes after the word handling, so a word ended by this LF still gets its own line
            // number. A lone CR ends a word but not the line.
            if (c == u'\n') {
                ++line;
                column = 0;
            }
        }
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

// Slides a window over each line: "ABCD" with length 3 gives "ABC" at column 1 and "BCD" at column
// 2. Words is cleared first, and repeated tokens are kept, unlike in CompileWordList.
bool TnvPluvexTools::CompileTokenList(const String &Source, TnvPluvexWords &Words,
                                      int32_t TokenLength) {
    const String text = Source + u"\r\n";
    Words.clear();
    // A line gives at most one token per character, so the source size is an upper bound and the
    // list never has to grow.
    Words.reserve(Source.size());
    const size_t tl = TokenLength > 0 ? static_cast<size_t>(TokenLength) : 0;
    int32_t row = 0;
    size_t lineStart = 0;
    for (size_t q = text.find(u"\r\n"); q != String::npos; q = text.find(u"\r\n", lineStart)) {
        ++row;
        const size_t len = q - lineStart;
        // Position 1 always; a line shorter than a token gives the whole line.
        const size_t last = tl == 0 || len == 0 ? 0 : len >= tl ? len - tl + 1 : 1;
        for (size_t j = 1; j <= last; ++j) {
            // The minimum matters only for a line shorter than the token; elsewhere the window
            // fits. The offset counts from 1 through the whole source, line breaks included.
            Words.push_back(TnvPluvexWord{text.substr(lineStart + j - 1, std::min(tl, len - j + 1)),
                                          static_cast<int32_t>(j), row,
                                          static_cast<int32_t>(lineStart + j)});
        }
        lineStart = q + 2;
    }
    Words.shrink_to_fit();
    return true;
}

// Returns the 1-based offset of the best hit in Source, or -1. A blank Find or Source ends the
// search before any candidate is built.
int32_t TnvPluvexTools::FuzzyPos(const String &Find, const String &Source,
                                 const TWideStringArray &Exclusions, int32_t Accuracy,
                                 TnvPluvexSearchAlgorithm Algorithm, String &BestHit,
                                 double &HitAccuracy, TPoint &HitPosition, bool WordBased) {
    BestHit.clear();
    HitPosition = TPoint{0, 0};
    if (trim_search(Source, true).empty() || trim_search(Find, true).empty())
        return -1;
    TnvPluvexWords candidates;
    if (WordBased)
        CompileWordList(Source, candidates, 2, 99);
    else
        CompileTokenList(Source, candidates, static_cast<int32_t>(Find.size()));
    // The length filter is off, so the best candidate is reported even when it stays below
    // Accuracy.
    return fuzzy_pos_in_candidates(Find, candidates, Exclusions, Accuracy, Algorithm, BestHit,
                                   HitAccuracy, HitPosition, false);
}

// Width and Height come from the new edges, not from those of Rect. Edges 10 and 20 with x = 5
// give 5 and 25, so Width is 20.
TRelRect TnvPluvexTools::InflateRect(const TRelRect &Rect, int32_t x) {
    TRelRect r;
    r.Left = Rect.Left - x;
    r.Top = Rect.Top - x;
    r.Right = Rect.Right + x;
    r.Bottom = Rect.Bottom + x;
    r.Width = r.Right - r.Left;
    r.Height = r.Bottom - r.Top;
    return r;
}

// The sizes are absolute values: edges 10 and 20 with x = 8 cross to 18 and 12, and Width is 6
// while Left lies right of Right.
TRelRect TnvPluvexTools::DeflateRect(const TRelRect &Rect, int32_t x) {
    TRelRect r;
    r.Left = Rect.Left + x;
    r.Top = Rect.Top + x;
    r.Right = Rect.Right - x;
    r.Bottom = Rect.Bottom - x;
    r.Width = std::abs(r.Right - r.Left);
    r.Height = std::abs(r.Bottom - r.Top);
    return r;
}

} // namespace nv
