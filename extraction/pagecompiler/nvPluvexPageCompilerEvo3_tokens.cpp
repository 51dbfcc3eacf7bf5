// Token classification and OCR-fault repair: character classes as one 256-entry table of
// class bits (no set holds a code point above U+00FE), the predicates over it, and the
// regular-expression checks and list conversions of the token tools.
#include "extraction/pagecompiler/nvPluvexPageCompilerEvo3.h"

#include "foundation/nvCase.h"
#include "foundation/nvExceptions.h"
#include "foundation/nvRegEx.h"
#include "foundation/nvStrToFloatConverter.h"
#include "foundation/nvStrToIntegerConverter.h"
#include "foundation/nvUnicode.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdio>
#include <cstdlib>

namespace nv {

namespace {

// Looks UTF-16 units up in a table of class bits that the compiler fills, and answers questions
// about a token by combining those bits. make_token_classes sets the base classes first and the
// unions after them, and token_is, token_all and token_any read the result for the small
// predicates. GetAttributes walks a token once, keeps the AND and the OR of the bits, and calls
// the costlier checks only where these leave a chance. Currency lookup has its own tables, built
// at load time and constant afterwards. List texts are cut by token_list_lines and stored through
// token_add_entry.
enum TokenClass : uint32_t {
    tcDigit = 1u << 0,
    tcLetter = 1u << 1,
    tcTextChar = 1u << 2,
    tcLower = 1u << 3,
    tcUpper = 1u << 4,
    tcNumeric = 1u << 5,
    tcNumPunct = 1u << 6,
    tcNumEdge = 1u << 7,
    tcGroupSep = 1u << 8,
    tcSign = 1u << 9,
    tcAlnumJoin = 1u << 10,
    tcSeparator = 1u << 11,
    tcSplitter = 1u << 12,
    tcOpenBracket = 1u << 13,
    tcCloseBracket = 1u << 14,
    tcLine = 1u << 15,
    tcSubline = 1u << 16,
    tcLowChar = 1u << 17,
    tcBar = 1u << 18,
    tcRemovableSep = 1u << 19,
    tcOcrDigit = 1u << 20,
    tcOcrLookAlike = 1u << 21,
    tcOcrUpper = 1u << 22,
    tcOcrLower = 1u << 23,
    // Unions that gate the detailed checks of GetAttributes.
    tcAlnumChar = 1u << 24,    // Digit, Letter or Alphanumeric joiner
    tcIntChar = 1u << 25,      // Group separator, Digit or Sign
    tcValidNumChar = 1u << 26, // Digit or Numeric punctuation
    tcIdentChar = 1u << 27,    // "0"-"9", "A"-"Z", "#", "-"
    tcUpperOrDot = 1u << 28,   // Upper case or "."
    tcFloatEdge = 1u << 29,    // Digit, Group separator or Sign
};

using TokenClassTable = std::array<uint32_t, 256>;

// Both ends are included and have to stay below 256. Bits are ORed in, so a character collects
// classes over several calls and the order of the base calls doesn't matter.
constexpr void token_set(TokenClassTable &t, uint32_t cls, unsigned from, unsigned to) {
    for (unsigned c = from; c <= to; ++c)
        t[c] |= cls;
}
// The cast keeps the index non-negative where char is signed. The terminating NUL ends the walk,
// so U+0000 can't be put into a class this way.
constexpr void token_set(TokenClassTable &t, uint32_t cls, const char *chars) {
    for (; *chars; ++chars)
        t[static_cast<unsigned char>(*chars)] |= cls;
}
// Takes characters above ASCII by number, which keeps the table independent of the encoding of the
// source file.
constexpr void token_set(TokenClassTable &t, uint32_t cls, std::initializer_list<unsigned> cps) {
    for (unsigned c : cps)
        t[c] |= cls;
}

constexpr TokenClassTable make_token_classes() {
    TokenClassTable t{};
    token_set(t, tcDigit, '0', '9');
    // Letters and text characters share one set, question mark included. They differ only by
    // U+00B0, the degree sign, which is added below to tcTextChar alone and so survives
    // ExtractText without being a letter.
    for (uint32_t cls : {uint32_t(tcLetter), uint32_t(tcTextChar)}) {
        token_set(t, cls, "?");
        token_set(t, cls, 'A', 'Z');
        token_set(t, cls, 'a', 'z');
        token_set(t, cls, {0x8A, 0x8C, 0x8E, 0x9A, 0x9C, 0x9E, 0x9F, 0xB5});
        // The ranges break off at 0xD6 and 0xF6 and resume two places on, which leaves out U+00D7
        // and U+00F7, the multiplication and division signs. FixTypicalOCRRecognitionFaults relies
        // on U+00D7 not counting as a letter.
        token_set(t, cls, 0xC0, 0xD6);
        token_set(t, cls, 0xD8, 0xF6);
        token_set(t, cls, 0xF8, 0xFE);
    }
    token_set(t, tcTextChar, {0xB0});
    token_set(t, tcLower, "?I");
    token_set(t, tcLower, 'a', 'z');
    token_set(t, tcLower, {0x9A, 0x9C, 0x9E, 0x9F, 0xB5});
    token_set(t, tcLower, 0xDF, 0xF6);
    token_set(t, tcLower, 0xF8, 0xFE);
    token_set(t, tcUpper, "?l");
    token_set(t, tcUpper, 'A', 'Z');
    token_set(t, tcUpper, {0x8A, 0x8C, 0x8E, 0x9F});
    token_set(t, tcUpper, 0xC0, 0xD6);
    token_set(t, tcUpper, 0xD8, 0xDE);
    token_set(t, tcNumeric, " '()+,-./Xx\\");
    token_set(t, tcNumeric, '0', '9');
    token_set(t, tcNumeric, {0xB1});
    token_set(t, tcNumPunct, " '()+,-./Xx\\");
    // A subset of tcNumPunct: these may stand inside a valid number but not at either end, whereas
    // blanks, brackets and signs may stand there.
    token_set(t, tcNumEdge, ",./Xx\\");
    token_set(t, tcGroupSep, " ',.");
    token_set(t, tcSign, "+-");
    token_set(t, tcAlnumJoin, " #+,-./:\\_");
    token_set(t, tcSeparator, "*+,-./:;=\\_|~");
    token_set(t, tcSeparator, {0xB7});
    token_set(t, tcSplitter, "/:=\\|");
    token_set(t, tcOpenBracket, "(<[{");
    token_set(t, tcCloseBracket, ")>]}");
    token_set(t, tcLine, "-=_");
    token_set(t, tcSubline, "gpqy");
    token_set(t, tcLowChar, ",-._aceg");
    token_set(t, tcLowChar, 'm', 's');
    token_set(t, tcLowChar, 'u', 'z');
    token_set(t, tcBar, " /I\\l|");
    // Differs from tcSeparator: the blank is added, while "+", "=", "_" and U+00B7 are missing and
    // so stay in the text when RemoveSeparators runs.
    token_set(t, tcRemovableSep, " *,-./:;\\|~");
    token_set(t, tcOcrDigit, " ',-._");
    token_set(t, tcOcrDigit, '0', '9');
    // Has to agree with the switch in FixTypicalOCRRecognitionFaults, which maps each of these to
    // 0 or 1. A character added only here would be counted as a look-alike but left unreplaced.
    token_set(t, tcOcrLookAlike, "!IOQfio");
    token_set(t, tcOcrLookAlike, {0xD3, 0xD6, 0xF3, 0xF6});
    // Plain letters and umlauts without the "?", "I" and "l" exceptions of tcUpper and tcLower, so
    // that counting upper against lower case puts each letter on one side.
    token_set(t, tcOcrUpper, 'A', 'Z');
    token_set(t, tcOcrUpper, {0xC4, 0xD6, 0xDC});
    token_set(t, tcOcrLower, 'a', 'z');
    token_set(t, tcOcrLower, {0xE4, 0xF6, 0xFC});
    // The unions are derived from the finished base classes, so a base class changed after this
    // loop would not reach them. tcIdentChar is set directly because it takes only A-Z, not the
    // wider tcUpper.
    for (unsigned c = 0; c < 256; ++c) {
        const uint32_t k = t[c];
        if (k & (tcDigit | tcLetter | tcAlnumJoin))
            t[c] |= tcAlnumChar;
        if (k & (tcGroupSep | tcDigit | tcSign))
            t[c] |= tcIntChar | tcFloatEdge;
        if (k & (tcDigit | tcNumPunct))
            t[c] |= tcValidNumChar;
        if (k & tcUpper)
            t[c] |= tcUpperOrDot;
    }
    token_set(t, tcIdentChar, '0', '9');
    token_set(t, tcIdentChar, 'A', 'Z');
    token_set(t, tcIdentChar, "#-");
    token_set(t, tcUpperOrDot, ".");
    return t;
}

// Evaluated at compile time, so the table is ready before any static constructor runs, and an
// index outside it in token_set would stop the build.
constexpr TokenClassTable kTokenClasses = make_token_classes();

// Units from U+0100 up, surrogate halves included, have no class at all and so fail every class
// test.
inline uint32_t token_class(char16_t c) {
    return c < 256 ? kTokenClasses[c] : 0u;
}
// With several bits in cls one match is enough; it does not ask for all of them.
inline bool token_is(char16_t c, uint32_t cls) {
    return (token_class(c) & cls) != 0;
}
// Every character of Text in cls (true for the empty text).
inline bool token_all(StringView Text, uint32_t cls) {
    for (char16_t c : Text)
        if (!token_is(c, cls))
            return false;
    return true;
}
// False for the empty text, the opposite of token_all. Predicates that need at least one character
// of a kind combine the two.
inline bool token_any(StringView Text, uint32_t cls) {
    for (char16_t c : Text)
        if (token_is(c, cls))
            return true;
    return false;
}

// The built-in currency codes and symbols, also the defaults of the word lists.
struct TokenCurrencyTables {
    std::bitset<26 * 26 * 26> Codes; // every built-in code is three letters A-Z
    // Length of the longest symbol. It bounds the texts worth comparing and tells whether the
    // packed form is exact, which holds up to three units.
    size_t MaxSymbol = 0;
    std::vector<uint64_t> Symbols; // packed (every built-in symbol has at most three units)
    TokenCurrencyTables() {
        // The index is built without a range check on the letters, so the entries have to be
        // upper-case A-Z with three characters each.
        for (StringView code : DEFAULT_CURRENCY_CODES)
            Codes.set(key(code[0], code[1], code[2]));
        for (StringView symbol : DEFAULT_CURRENCY_SYMBOLS) {
            MaxSymbol = std::max(MaxSymbol, symbol.size());
            Symbols.push_back(pack(symbol));
        }
    }
    // Up to three UTF-16 units and the length in one number.
    static uint64_t pack(StringView s) {
        // The length takes the low 16 bits and the units follow above it: "$" (U+0024) gives
        // 0x240001. Beyond three units only the length still tells texts apart, so two four-unit
        // texts with the same beginning would collide; token_is_currency then compares texts
        // instead.
        uint64_t v = s.size();
        for (size_t i = 0; i < s.size() && i < 3; ++i)
            v |= uint64_t(s[i]) << (16 * (i + 1));
        return v;
    }
    // Reads three letters as a base-26 number from 0 to 17575. "EUR" gives 4 * 676 + 20 * 26 + 17
    // = 3241. Callers must have checked that all three are A-Z.
    static size_t key(char16_t a, char16_t b, char16_t c) {
        return size_t(a - u'A') * 676 + size_t(b - u'A') * 26 + size_t(c - u'A');
    }
};

// Made when the library loads (the default lists are constants).
const TokenCurrencyTables kTokenCurrencyTables;

// Tries the symbols exactly as written and then, for three characters, the codes without regard to
// case. Most tokens leave at the length test before any table is read.
bool token_is_currency(StringView Text) {
    const TokenCurrencyTables &tables = kTokenCurrencyTables;
    const size_t n = Text.size();
    // Three characters always go on, even when the longest symbol is shorter, because a code has
    // that length.
    if (n == 0 || (n != 3 && n > tables.MaxSymbol))
        return false;
    if (n <= tables.MaxSymbol) {
        if (tables.MaxSymbol > 3) { // longer symbols: compared as texts
            for (StringView symbol : DEFAULT_CURRENCY_SYMBOLS)
                if (Text == symbol)
                    return true;
        } else {
            const uint64_t key = TokenCurrencyTables::pack(Text);
            for (const uint64_t symbol : tables.Symbols)
                if (symbol == key)
                    return true;
        }
    }
    if (n != 3)
        return false;
    // A letter's place in the alphabet; -1 for other ASCII, -2 beyond ASCII.
    const auto letter = [](char16_t c) -> int {
        if (unsigned(c - u'a') < 26u)
            return c - u'a';
        if (unsigned(c - u'A') < 26u)
            return c - u'A';
        return c < 128 ? -1 : -2;
    };
    const int l0 = letter(Text[0]), l1 = letter(Text[1]), l2 = letter(Text[2]);
    // A negative operand makes the OR negative, so one comparison tests all three letters. "eur"
    // gives 4, 20 and 17, hence index 3241, the same as "EUR".
    if ((l0 | l1 | l2) >= 0)
        return tables.Codes.test(size_t(l0) * 676 + size_t(l1) * 26 + size_t(l2));
    if (l0 == -1 || l1 == -1 || l2 == -1)
        return false; // no ASCII character but a letter upper-cases to A-Z
    // A few letters outside ASCII upper-case to A-Z (dotless i, long s, Kelvin sign).
    const String upper = UpperCaseW(Text);
    // Upper-casing is a library call whose result length isn't taken for granted here, so it is
    // tested before upper[0] to upper[2] are read.
    if (upper.size() != 3)
        return false;
    for (size_t j = 0; j < 3; ++j)
        if (upper[j] < u'A' || upper[j] > u'Z')
            return false;
    return tables.Codes.test(TokenCurrencyTables::key(upper[0], upper[1], upper[2]));
}

// The search resumes behind the inserted text, so a replacement that contains Find isn't replaced
// again and the loop ends. An empty Find would match at every position without end, hence the
// early return.
String token_replace_all(String Text, StringView Find, StringView By) {
    if (Find.empty())
        return Text;
    for (size_t p = Text.find(Find); p != String::npos; p = Text.find(Find, p + By.size()))
        Text.replace(p, Find.size(), By);
    return Text;
}

// One line on standard output for an engine error: class name, " - ", message (and the
// pattern in parentheses for the first engine).
void token_regex_error_line(const std::exception &e, const String *Pattern) {
    // The line is assembled completely and written with a single call. A null Pattern leaves out
    // the parentheses, and exceptions outside the Exception class get that fixed name with their
    // what() bytes unchanged.
    std::string line;
    if (auto *ne = dynamic_cast<const Exception *>(&e))
        line = std::string(ne->ClassName()) + " - " + StringToUtf8(ne->Message());
    else
        line = std::string("Exception - ") + e.what();
    if (Pattern)
        line += " (" + StringToUtf8(*Pattern) + ")";
    line += "\n";
    std::fputs(line.c_str(), stdout);
}

// Asks for one match and accepts it only if it spans the whole subject; a shorter match is
// refused, not extended. Failures while compiling or matching are printed and become false, so a
// caller can't tell a bad pattern from a mismatch by the result.
bool token_validate_by_regex(const String &RegExText, const String &TestString, bool UpperCaseTest,
                             bool WithPattern) {
    try {
        // Only the subject is upper-cased. The pattern is used as given and has to be written with
        // upper-case text in mind.
        const String subject = UpperCaseTest ? UpperCaseW(TestString) : TestString;
        const RegEx re(RegExText);
        RegExMatch m;
        if (!re.match(subject, m))
            return false;
        return m.offset() == 0 && m.length() == subject.size();
    } catch (const std::exception &e) {
        token_regex_error_line(e, WithPattern ? &RegExText : nullptr);
        return false;
    }
}

// The lines of a stored list text: trimmed of characters up to U+0020, split at CR LF, CR or
// LF; an empty text has no lines.
std::vector<String> token_list_lines(const String &Text) {
    // Only the ends of the whole text are trimmed, not the single lines, and blank lines inside
    // are kept as empty entries. " EUR\r\n\r\nUSD \n" becomes "EUR", "" and "USD".
    size_t b = 0, e = Text.size();
    while (b < e && Text[b] <= u' ')
        ++b;
    while (e > b && Text[e - 1] <= u' ')
        --e;
    std::vector<String> lines;
    if (b == e)
        return lines;
    size_t start = b;
    for (size_t i = b; i < e; ++i) {
        // A CR directly followed by LF is consumed as one break; otherwise each Windows line end
        // would add an empty line.
        if (Text[i] == u'\r' || Text[i] == u'\n') {
            lines.push_back(Text.substr(start, i - start));
            if (Text[i] == u'\r' && i + 1 < e && Text[i + 1] == u'\n')
                ++i;
            start = i + 1;
        }
    }
    // The trim left a character above U+0020 at the end, so no break is pending and this last line
    // is never empty.
    lines.push_back(Text.substr(start, e - start));
    return lines;
}

void token_add_entry(TStringList &List, StringView Entry, bool RemoveDots, bool Expand) {
    String s;
    s.reserve(Entry.size());
    for (char16_t c : Entry)
        if (!RemoveDots || c != u'.')
            s.push_back(c);
    List.Add(s);
    if (Expand) {
        String x = TnvStringTools::ExpandUmlauts(s);
        if (x != s)
            List.Add(x);
    }
}

} // namespace

bool TnvStringTools::IsSimpleNumeric(StringView Text) {
    return !Text.empty() && token_all(Text, tcDigit);
}

// The digit is required because punctuation alone, such as "(x)", is made of numeric characters
// too.
bool TnvStringTools::IsNumeric(StringView Text) {
    return !Text.empty() && token_all(Text, tcNumeric) && token_any(Text, tcDigit);
}

// Exactly the opposite of IsSimpleNumeric and not a test for letters: "1.5", "-" and the empty
// text all count as text.
bool TnvStringTools::IsText(StringView Text) {
    return !IsSimpleNumeric(Text);
}

// "Ab" passes and "AB" doesn't, while a single capital does. "Il" fails, since both of its
// characters count as upper case. The empty text passes.
bool TnvStringTools::IsStrictText(StringView Text) {
    if (!token_all(Text, tcLetter))
        return false;
    return Text.size() <= 1 || !IsUpperCase(Text, false);
}

bool TnvStringTools::IsLowerCase(StringView Text) {
    return token_all(Text, tcLower);
}

// True for the empty text. Callers that need content test the length themselves, as IsAcronym
// does.
bool TnvStringTools::IsUpperCase(StringView Text, bool AllowPoints) {
    for (char16_t c : Text)
        if (!token_is(c, tcUpper) && !(AllowPoints && c == u'.'))
            return false;
    return true;
}

// Looks at the two end characters only, so "1abc2" and a lone "," pass. IsStrictFloat is the check
// that reads the characters between them.
bool TnvStringTools::IsFloat(StringView Text) {
    constexpr uint32_t edge = tcDigit | tcGroupSep | tcSign;
    return !Text.empty() && token_is(Text.front(), edge) && token_is(Text.back(), edge);
}

bool TnvStringTools::IsSeparator(StringView Text) {
    return Text.size() == 1 && token_is(Text[0], tcSeparator);
}

bool TnvStringTools::IsSeparatorGroup(StringView Text) {
    return Text.size() > 1 && token_all(Text, tcSeparator);
}

// Needs at least eleven characters, which may be a mixture of the three line characters.
bool TnvStringTools::IsLine(StringView Text) {
    return Text.size() > 10 && token_all(Text, tcLine);
}

bool TnvStringTools::IsSplitter(StringView Text) {
    return Text.size() == 1 && token_is(Text[0], tcSplitter);
}

bool TnvStringTools::IsDash(StringView Text) {
    return Text == u"-";
}

bool TnvStringTools::IsOpeningBracket(StringView Text) {
    return Text.size() == 1 && token_is(Text[0], tcOpenBracket);
}

bool TnvStringTools::IsClosingBracket(StringView Text) {
    return Text.size() == 1 && token_is(Text[0], tcCloseBracket);
}

bool TnvStringTools::StartsWithDash(StringView Text) {
    return !Text.empty() && Text.front() == u'-';
}

bool TnvStringTools::EndsWithDash(StringView Text) {
    return !Text.empty() && Text.back() == u'-';
}

bool TnvStringTools::ContainsOpeningBracket(StringView Text) {
    return token_any(Text, tcOpenBracket);
}

bool TnvStringTools::ContainsClosingBracket(StringView Text) {
    return token_any(Text, tcCloseBracket);
}

bool TnvStringTools::ContainsSublineChars(StringView Text) {
    return token_any(Text, tcSubline);
}

// True for the empty text, as is ContainsOnlyBarChars.
bool TnvStringTools::ContainsOnlyLowChars(StringView Text) {
    return token_all(Text, tcLowChar);
}

bool TnvStringTools::ContainsOnlyBarChars(StringView Text) {
    return token_all(Text, tcBar);
}

bool TnvStringTools::IsCurrencyId(StringView Text) {
    return token_is_currency(Text);
}

// Joiners count as the non-digit part, so "12-3" passes without a letter. Digits alone, letters
// alone and the empty text fail.
bool TnvStringTools::IsAlphaNumeric(StringView Text) {
    bool digit = false, other = false;
    for (char16_t c : Text) {
        const uint32_t k = token_class(c);
        if (k & tcDigit)
            digit = true;
        else if (k & (tcLetter | tcAlnumJoin))
            other = true;
        else
            return false;
    }
    return digit && other;
}

// Wants at least as many digits as punctuation marks and ordered brackets. "(12)" passes with two
// of each, "(1)" fails with one digit against two marks, and the empty text passes with none of
// either.
bool TnvStringTools::IsValidNumeric(StringView Text) {
    const size_t n = Text.size();
    size_t digits = 0, invalid = 0, punct = 0;
    // Occurrences and first positions of ( ) < > [ ] { } for the order check.
    size_t count[8] = {}, pos[8] = {};
    for (size_t i = 0; i < n; ++i) {
        const char16_t c = Text[i];
        const uint32_t k = token_class(c);
        if (k & tcDigit) {
            ++digits;
        } else if (!(k & tcNumPunct)) {
            ++invalid;
        } else {
            ++punct;
            // Leaves at once for a comma, point, slash, backslash or x at either end, so "5,"
            // fails however many digits it has.
            if ((i == 0 || i == n - 1) && (k & tcNumEdge))
                return false;
        }
        if (k & (tcOpenBracket | tcCloseBracket)) {
            static constexpr char16_t kPairs[] = u"()<>[]{}";
            // The count rises at every occurrence, the position is stored at the first one only.
            // Of these brackets just "(" and ")" are numeric punctuation; a text with another kind
            // has been counted as invalid and fails before the pair check.
            for (size_t b = 0; b < 8; ++b)
                if (kPairs[b] == c && count[b]++ == 0)
                    pos[b] = i;
        }
    }
    if (invalid != 0 || digits < punct)
        return false;
    // Each pair: neither character, or each once with the opening one first.
    for (size_t b = 0; b < 8; b += 2) {
        if (count[b] == 0 && count[b + 1] == 0)
            continue;
        if (count[b] != 1 || count[b + 1] != 1 || pos[b] > pos[b + 1])
            return false;
    }
    return true;
}

// Cheap tests on form come first and the converter decides last. At least one group separator is
// required, so "1234" fails here although it is a number.
bool TnvStringTools::IsStrictInteger(StringView Text) {
    const size_t n = Text.size();
    if (n < 1)
        return false;
    size_t separators = 0;
    for (size_t i = 0; i < n; ++i) {
        const char16_t c = Text[i];
        const bool edge = i == 0 || i == n - 1;
        if (token_is(c, tcGroupSep)) {
            if (edge)
                return false;
            ++separators;
        } else if (token_is(c, tcDigit)) {
            // A leading zero is refused here, while IsStrictFloat admits it.
            if (c == u'0' && i == 0)
                return false;
        } else if (token_is(c, tcSign)) {
            if (!edge)
                return false;
        } else {
            return false;
        }
    }
    if (separators == 0)
        return false;
    // With a digit at the end neither the sign nor trimming moves the rightmost separator,
    // and the thousand-separator check wants it three digits from the end.
    if (token_is(Text.back(), tcDigit)) {
        // The walk back stops at the rightmost separator, as signs stand only at the ends. "1.234"
        // stops at index 1 and 4 - 1 = 3 fits; "12.34" stops at index 2 and 4 - 2 = 2 is refused.
        // A text with a trailing sign skips this and is left to the converter.
        size_t p = n - 1;
        while (p > 0 && token_is(Text[p], tcDigit))
            --p;
        if (n - 1 - p != 3)
            return false;
    }
    const String s(Text);
    // The format check runs first, so the conversion sees only texts it accepted. The comparison
    // sets an upper bound only.
    return TnvStrToIntegerConverter::CheckIntegerString(s, false) &&
           TnvStrToIntegerConverter::StrToInteger(s, 0, false, false) < 9999999999LL &&
           separators >= 1;
}

// Works like IsStrictInteger, but page area and size group decide whether a sign may stand at an
// end. Texts of one or two characters are refused, which leaves room for a digit on both sides of
// a separator.
bool TnvStringTools::IsStrictFloat(StringView Text, TnvPageArea PageArea, TnvSizeGroup SizeGroup) {
    const size_t n = Text.size();
    if (n <= 2)
        return false;
    const bool signAllowed = PageArea.Contains(nvPA_Undefined) || PageArea.Contains(nvPA_Body) ||
                             SizeGroup == nvSG_Common;
    size_t separators = 0;
    for (size_t i = 0; i < n; ++i) {
        const char16_t c = Text[i];
        const bool edge = i == 0 || i == n - 1;
        if (token_is(c, tcGroupSep)) {
            if (edge)
                return false;
            ++separators;
        } else if (token_is(c, tcDigit)) {
            // any position
        } else if (token_is(c, tcSign)) {
            if (!edge || !signAllowed)
                return false;
        } else {
            return false;
        }
    }
    if (separators == 0)
        return false;
    // Digits on both sides of one "," or ".": the converter takes it as the decimal sign and
    // reads the number, which stays below the limit with at most nine digits before it.
    if (separators == 1 && token_is(Text.front(), tcDigit) && token_is(Text.back(), tcDigit)) {
        // Needs no length test: exactly one separator was counted and both ends are digits, so the
        // loop stops there. "1.234" is accepted here with p = 1, so a text can pass this check and
        // the grouping test of IsStrictInteger. "1 234" goes on to the converter because a blank
        // isn't a decimal sign.
        size_t p = 0;
        while (token_is(Text[p], tcDigit))
            ++p;
        if ((Text[p] == u',' || Text[p] == u'.') && p <= 9)
            return true;
    }
    const String s(Text);
    return TnvStrToFloatConverter::CheckFloatString(s, false) &&
           TnvStrToFloatConverter::StrToFloat(s, 0.0, false, false) < 9999999999.0 &&
           separators >= 1;
}

// Uses exact ASCII ranges, so "?" and small l, upper case elsewhere, are refused. "A1", "AB-C",
// "12-34" and "007" pass; "12" lacks both a joiner and a leading zero, and "A-" ends in a hyphen.
bool TnvStringTools::IsIdentifier(StringView Text) {
    const size_t n = Text.size();
    size_t letters = 0, digits = 0, joiners = 0;
    for (size_t i = 0; i < n; ++i) {
        const char16_t c = Text[i];
        if (c >= u'0' && c <= u'9')
            ++digits;
        else if (c >= u'A' && c <= u'Z')
            ++letters;
        else if (c == u'#' || (c == u'-' && i > 0 && i < n - 1))
            ++joiners;
        else
            return false;
    }
    if (n < 2)
        return false;
    return (letters >= 1 && digits >= 1) || (letters >= 2 && joiners >= 1) ||
           (digits >= 2 && joiners >= 1) || (digits >= 2 && Text[0] == u'0');
}

// Dots have to make up about half of the text and stand at every second place from the first one
// on. "U.S.A." has 3 dots in 6 characters, so diff is 0, and dots at 1, 3 and 5; "USA" gives -3
// and fails.
bool TnvStringTools::IsAcronym(StringView Text) {
    const size_t n = Text.size();
    if (n < 3 || !IsUpperCase(Text, true))
        return false;
    size_t dots = 0;
    for (char16_t c : Text)
        if (c == u'.')
            ++dots;
    // Signed arithmetic is needed, as the difference goes below zero when letters outnumber dots.
    // The margin of one admits odd lengths: "U.S.A" gives 2 * 2 - 5 = -1.
    const long long diff = 2LL * static_cast<long long>(dots) - static_cast<long long>(n);
    if (diff < -1 || diff > 1)
        return false;
    const size_t first = Text.find(u'.');
    if (first == StringView::npos)
        return false;
    for (size_t i = first; i < n; i += 2)
        if (Text[i] != u'.')
            return false;
    return true;
}

// Passes if neither character occurs, or if each occurs once in the right order. The stored
// positions are those of the last occurrence, which is harmless since they matter only when both
// counts are one. With First equal to Second only a text without that character passes.
bool TnvStringTools::ValidateCharOrder(char16_t First, char16_t Second, StringView TestString) {
    size_t firstCount = 0, secondCount = 0, firstPos = 0, secondPos = 0;
    for (size_t i = 0; i < TestString.size(); ++i) {
        if (TestString[i] == First) {
            ++firstCount;
            firstPos = i;
        } else if (TestString[i] == Second) {
            ++secondCount;
            secondPos = i;
        }
    }
    if (firstCount == 0 && secondCount == 0)
        return true;
    return firstCount == 1 && secondCount == 1 && firstPos < secondPos;
}

// Has to give the same answers as the separate predicates, so a change to one of them or to its
// class needs the matching change here.
TnvElementAttributes TnvStringTools::GetAttributes(StringView Value, TnvPageArea PageArea,
                                                   TnvSizeGroup SizeGroup) {
    // One walk gathers the classes every character has and the classes some character has;
    // the detailed checks run only where those leave them a chance.
    const size_t n = Value.size();
    // Starting from all bits set, the empty value passes every test on "all", just as token_all is
    // true for it. It gets valid numeric, text, strict text, lower case, upper case and
    // only-low-chars; tests that need a character check n as well.
    uint32_t all = ~0u, any = 0;
    for (char16_t c : Value) {
        const uint32_t k = token_class(c);
        all &= k;
        any |= k;
    }
    const uint32_t first = n ? token_class(Value.front()) : 0u;
    const uint32_t last = n ? token_class(Value.back()) : 0u;
    const bool simpleNumeric = n >= 1 && (all & tcDigit);
    const bool upperCase = (all & tcUpper) != 0;

    TnvElementAttributes a;
    auto add = [&a](bool test, TnvElementAttribute e) {
        if (test)
            a.Include(e);
    };
    add(n >= 1 && (all & tcNumeric) && (any & tcDigit), nvEA_Numeric);
    add(simpleNumeric, nvEA_SimpleNumeric);
    if (all & tcValidNumChar) {
        // Digits and numeric punctuation only: without brackets the check is the count of
        // digits against punctuation and no punctuation of the edge kind at either end.
        bool valid = false;
        if (any & (tcOpenBracket | tcCloseBracket)) {
            valid = IsValidNumeric(Value);
        } else if (!(first & tcNumEdge) && !(last & tcNumEdge)) {
            // Everything that isn't a digit is punctuation at this point, so n - digits is the
            // punctuation count of IsValidNumeric. "1,5" gives 2 against 1 and is valid.
            size_t digits = 0;
            for (char16_t c : Value)
                digits += c >= u'0' && c <= u'9';
            valid = digits >= n - digits;
        }
        add(valid, nvEA_ValidNumeric);
    }
    add((all & tcAlnumChar) && (any & tcDigit) && (any & (tcLetter | tcAlnumJoin)),
        nvEA_AlphaNumeric);
    // Strict integers and floats have a group separator, and none at either end.
    const bool innerSeparator = (any & tcGroupSep) && !(first & tcGroupSep) && !(last & tcGroupSep);
    add(n >= 1 && (all & tcIntChar) && innerSeparator && IsStrictInteger(Value),
        nvEA_StrictInteger);
    add(n >= 1 && (first & tcFloatEdge) && (last & tcFloatEdge), nvEA_Float);
    add(n > 2 && (all & tcIntChar) && innerSeparator && IsStrictFloat(Value, PageArea, SizeGroup),
        nvEA_StrictFloat);
    add(!simpleNumeric, nvEA_Text);
    add((all & tcLetter) && (n <= 1 || !upperCase), nvEA_StrictText);
    // Digits alone make an identifier with a leading zero.
    add(n >= 2 && (all & tcIdentChar) && (simpleNumeric ? Value[0] == u'0' : IsIdentifier(Value)),
        nvEA_Identifier);
    add((all & tcLower) != 0, nvEA_LowerCase);
    add(upperCase, nvEA_UpperCase);
    add(n == 1 && (all & tcSeparator), nvEA_Separator);
    add(n == 1 && (all & tcSplitter), nvEA_Splitter);
    add(n == 1 && Value[0] == u'-', nvEA_Dash);
    if (n == 1 && (all & tcOpenBracket)) {
        a.Include(nvEA_OpeningBracket);
        a.Include(nvEA_Bracket);
    }
    if (n == 1 && (all & tcCloseBracket)) {
        a.Include(nvEA_ClosingBracket);
        a.Include(nvEA_Bracket);
    }
    // An acronym has a dot: not every character is upper case.
    add(n >= 3 && (all & tcUpperOrDot) && !upperCase && IsAcronym(Value), nvEA_Acronym);
    add((n == 3 || (n >= 1 && n <= kTokenCurrencyTables.MaxSymbol)) && token_is_currency(Value),
        nvEA_CurrencyId);
    // Follows tcUpper, so a single "l" or "?" qualifies and a single "a" doesn't.
    add(n == 1 && upperCase, nvEA_SingleChar);
    add(n >= 1 && Value.front() == u'-', nvEA_StartsWithDash);
    add(n >= 1 && Value.back() == u'-', nvEA_EndsWithDash);
    add((any & tcSubline) != 0, nvEA_ContainsSublineChars);
    add((all & tcLowChar) != 0, nvEA_ContainsOnlyLowChars);
    add((any & tcOpenBracket) != 0, nvEA_ContainsOpeningBracket);
    add((any & tcCloseBracket) != 0, nvEA_ContainsClosingBracket);
    // The line characters are all separators, so a line is tested inside this branch and carries
    // both attributes.
    if (n > 1 && (all & tcSeparator)) {
        a.Include(nvEA_SeparatorGroup);
        add(n > 10 && (all & tcLine), nvEA_Line);
    }
    return a;
}

// A confidence of exactly 85 is still repaired; above it the text comes back unchanged. The
// repairs are guarded by character counts so that ordinary words are left alone.
String TnvStringTools::FixTypicalOCRRecognitionFaults(const String &Text, double Confidence) {
    if (Confidence > 85)
        return Text;
    // The repairs run one after another on this copy, and each sees the result of the one before.
    // The last accepts small l as an upper-case neighbour, so "llA" becomes "IlA".
    String s = Text;
    // Tokens made of digits and letters that look like digits.
    size_t d = 0, l = 0, r = 0;
    for (char16_t c : s) {
        const uint32_t k = token_class(c);
        if (k & tcOcrDigit)
            ++d;
        else if (k & tcOcrLookAlike)
            ++l;
        else
            ++r;
    }
    // Blanks and punctuation of tcOcrDigit count on the digit side. "1O5" has 2 against 1 and
    // becomes "105", and "-O" becomes "-0"; "IO" has nothing on that side and stays. A single
    // character of another kind, as the l in "1l5", blocks the repair.
    if (d >= l && d > 0 && r == 0) {
        for (char16_t &c : s) {
            switch (c) {
            case u'Q':
            case u'O':
            case u'o':
            case u'\u00D3':
            case u'\u00F3':
            case u'\u00D6':
            case u'\u00F6':
                c = u'0';
                break;
            case u'I':
            case u'i':
            case u'!':
            case u'f':
                c = u'1';
                break;
            default:
                break;
            }
        }
    }
    // A multiplication sign in upper-case words.
    size_t upper = 0, lower = 0, other = 0;
    for (char16_t c : s) {
        const uint32_t k = token_class(c);
        if (k & tcOcrUpper)
            ++upper;
        else if (k & tcOcrLower)
            ++lower;
        else
            ++other;
    }
    if (upper >= lower && other < upper)
        for (char16_t &c : s)
            if (c == u'\u00D7')
                c = u'X';
    // A leading lower-case L before an upper-case letter.
    if (s.size() >= 2 && s[0] == u'l' && IsUpperCase(StringView(s).substr(1, 1), false))
        s[0] = u'I';
    return s;
}

// Differs from ValidateStringByPerlRegEx only in the error line, which shows the pattern here.
bool TnvStringTools::ValidateStringByTRegEx(const String &RegEx, const String &TestString,
                                            bool UpperCaseTest) {
    return token_validate_by_regex(RegEx, TestString, UpperCaseTest, true);
}

bool TnvStringTools::ValidateStringByPerlRegEx(const String &RegEx, const String &TestString,
                                               bool UpperCaseTest) {
    return token_validate_by_regex(RegEx, TestString, UpperCaseTest, false);
}

// Unlike the validation functions it catches nothing: a pattern that fails to compile throws to
// the caller, with Results already emptied.
int32_t TnvStringTools::GetAllRegExResults(const String &Text, const String &RegExText,
                                           TStringList &Results) {
    Results.Clear();
    const RegEx re(RegExText);
    // Empty matches are skipped. The return value is read from the list itself, so a list that
    // drops duplicates reports fewer entries than there were matches.
    for (const RegExMatch &m : re.matchAll(Text))
        if (m.length() > 0)
            Results.Add(m.group(0));
    return Results.Count();
}

// Turns everything but text characters, digits included, into blanks and merges runs of them. Ends
// aren't trimmed: "12 Nm/min" becomes " Nm min" with one leading blank.
String TnvStringTools::ExtractText(StringView Text) {
    String r;
    r.reserve(Text.size());
    for (char16_t c : Text) {
        const char16_t out = token_is(c, tcTextChar) ? c : u' ';
        if (out == u' ' && !r.empty() && r.back() == u' ')
            continue;
        r.push_back(out);
    }
    return r;
}

// With RemoveOnlyInnerSeparators the first and last character stay, whatever stands next to them:
// "-1.2-" becomes "-12-" and "--1" becomes "-1". MergeBlanks has no effect unless KeepBlanks is
// set.
String TnvStringTools::RemoveSeparators(StringView Text, bool KeepBlanks, bool MergeBlanks,
                                        bool RemoveOnlyInnerSeparators) {
    const size_t n = Text.size();
    String r;
    r.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        const char16_t c = Text[i];
        bool remove = token_is(c, tcRemovableSep) && !(KeepBlanks && c == u' ');
        if (remove && RemoveOnlyInnerSeparators && (i == 0 || i == n - 1))
            remove = false;
        if (!remove)
            r.push_back(c);
    }
    // Merging has to follow the removal, because that can bring blanks together: "a - b" first
    // becomes "a", two blanks and "b", and only then "a b".
    if (KeepBlanks && MergeBlanks) {
        String m;
        m.reserve(r.size());
        for (char16_t c : r)
            if (!(c == u' ' && !m.empty() && m.back() == u' '))
                m.push_back(c);
        r = std::move(m);
    }
    return r;
}

// Handles the six precomposed umlauts and leaves U+00DF alone. A capital yields two capitals, even
// in front of small letters. The replacements are plain ASCII, so no step can disturb a later one.
String TnvStringTools::ExpandUmlauts(const String &AString) {
    String s = AString;
    s = token_replace_all(std::move(s), u"\u00E4", u"ae");
    s = token_replace_all(std::move(s), u"\u00F6", u"oe");
    s = token_replace_all(std::move(s), u"\u00FC", u"ue");
    s = token_replace_all(std::move(s), u"\u00C4", u"AE");
    s = token_replace_all(std::move(s), u"\u00D6", u"OE");
    s = token_replace_all(std::move(s), u"\u00DC", u"UE");
    return s;
}

// Replaces the earlier contents of List. The return value is true on every normal return and says
// nothing about whether entries were added.
bool TnvStringTools::ConstArrayToStringList(TnvConstStringArray ConstArray, TStringList &List,
                                            bool RemoveDots, bool ExpandUmlauts) {
    List.BeginUpdate();
    List.Clear();
    for (StringView entry : ConstArray)
        token_add_entry(List, entry, RemoveDots, ExpandUmlauts);
    List.EndUpdate();
    return true;
}

// Same handling as ConstArrayToStringList, but the entries come from the lines of a text; an empty
// text leaves List empty, and blank lines inside it become empty entries.
bool TnvStringTools::R8ListToStringList(const String &R8ListText, TStringList &List,
                                        bool RemoveDots, bool ExpandUmlauts) {
    List.BeginUpdate();
    List.Clear();
    for (const String &line : token_list_lines(R8ListText))
        token_add_entry(List, line, RemoveDots, ExpandUmlauts);
    List.EndUpdate();
    return true;
}

// Hands out the lines as they are, without removing dots or adding expanded forms.
TStringArray TnvStringTools::R8ListToConstArray(const String &R8ListText) {
    return token_list_lines(R8ListText);
}

TnvWordList::TnvWordList() {
    SetSorted(true);
    SetDuplicates(dupIgnore);
}

// The locale order decides first. Texts it calls equal are compared again in upper case by code
// unit, so 0 comes back only if both agree, and texts that differ in more than case stay distinct
// with a fixed order.
int TnvWordList::CompareStrings(const String &S1, const String &S2) const {
    const int c = LocaleCompare(S1, S2, false);
    if (c != 0)
        return c;
    const String u1 = UpperCaseW(S1), u2 = UpperCaseW(S2);
    return u1 < u2 ? -1 : (u2 < u1 ? 1 : 0);
}

// The caller owns the list and sees it as a plain TStringList; sorting, the handling of duplicates
// and the comparison come from TnvWordList.
std::unique_ptr<TStringList> TnvStringTools::CreateSortedList() {
    return std::make_unique<TnvWordList>();
}

} // namespace nv
