// Token classification and OCR-fault repair.
#include "extraction/pagecompiler/nvPluvexPageCompilerEvo3.h"
#include "foundation/nvUnicode.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

using namespace nv;

namespace {

// Checks how TnvStringTools classifies recognised words and how it repairs, cleans and splits
// texts. Fixed examples pin single predicates and helpers at their limits. Two further tests
// compare GetAttributes with reference_attributes, which builds the same set by asking the
// predicates one by one. A changed rule therefore has to reach both the predicate and
// GetAttributes, and only the fixed examples notice when both are wrong in the same way. Page area
// and size group are passed along because strict floats depend on them; attrs fixes them to
// undefined and common.
TnvElementAttributes attrs(StringView text) {
    return TnvStringTools::GetAttributes(text, TnvPageArea{nvPA_Undefined}, nvSG_Common);
}

} // namespace

// Bits() compares whole sets, so an attribute too many fails just like one too few. "A" is a
// SingleChar and "a" is not, because that attribute also requires upper case.
TEST(TokenAttributes, TableOfTokens) {
    struct Case {
        const char16_t *text;
        TnvElementAttributes expected;
    } cases[] = {
        {u"(", {nvEA_Text, nvEA_OpeningBracket, nvEA_Bracket, nvEA_ContainsOpeningBracket}},
        {u"A", {nvEA_Text, nvEA_StrictText, nvEA_UpperCase, nvEA_SingleChar}},
        {u"a", {nvEA_Text, nvEA_StrictText, nvEA_LowerCase, nvEA_ContainsOnlyLowChars}},
        {u"-",
         {nvEA_Text, nvEA_Float, nvEA_Separator, nvEA_Dash, nvEA_StartsWithDash, nvEA_EndsWithDash,
          nvEA_ContainsOnlyLowChars}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(attrs(c.text).Bits(), c.expected.Bits()) << StringToUtf8(c.text);
}

// Ten and eleven dashes stand on either side of the limit. Both are separator groups, which a line
// must be as well; only the longer one is a line.
TEST(TokenAttributes, LinesNeedElevenCharacters) {
    const auto ten = attrs(String(10, u'-'));
    EXPECT_TRUE(ten.Contains(nvEA_SeparatorGroup));
    EXPECT_FALSE(ten.Contains(nvEA_Line));
    const auto eleven = attrs(String(11, u'-'));
    EXPECT_TRUE(eleven.Contains(nvEA_SeparatorGroup));
    EXPECT_TRUE(eleven.Contains(nvEA_Line));
}

TEST(TokenPredicates, NumbersAndAcronyms) {
    // A strict integer needs its thousands separator: "1000" fails and "1.000" passes, while the
    // leading zero rules out "01.000".
    EXPECT_FALSE(TnvStringTools::IsStrictInteger(u"1000"));
    EXPECT_FALSE(TnvStringTools::IsStrictInteger(u"01.000"));
    EXPECT_TRUE(TnvStringTools::IsStrictInteger(u"1.000"));
    EXPECT_FALSE(TnvStringTools::IsStrictFloat(u".50", TnvPageArea{nvPA_Undefined}, nvSG_Common));
    EXPECT_FALSE(TnvStringTools::IsStrictFloat(u"12", TnvPageArea{nvPA_Undefined}, nvSG_Common));
    EXPECT_TRUE(TnvStringTools::IsStrictFloat(u"12,50", TnvPageArea{nvPA_Undefined}, nvSG_Common));
    // The same text and size group give different answers in body and header, so the area must be
    // handed through to this check and not be dropped.
    EXPECT_TRUE(TnvStringTools::IsStrictFloat(u"-12,50", TnvPageArea{nvPA_Body}, nvSG_Large));
    EXPECT_FALSE(TnvStringTools::IsStrictFloat(u"-12,50", TnvPageArea{nvPA_Header}, nvSG_Large));
    // A letter after a leading digit is tolerated, a leading letter is not. IsFloat is thus far
    // looser than IsStrictFloat.
    EXPECT_TRUE(TnvStringTools::IsFloat(u"1a2"));
    EXPECT_FALSE(TnvStringTools::IsFloat(u"a12"));
    // Empty text counts as a valid numeric, so a caller that needs digits has to test for
    // emptiness itself.
    EXPECT_TRUE(TnvStringTools::IsValidNumeric(u""));
    EXPECT_TRUE(TnvStringTools::IsValidNumeric(u"1,2,3"));
    EXPECT_FALSE(TnvStringTools::IsValidNumeric(u"12,"));
    EXPECT_FALSE(TnvStringTools::IsValidNumeric(u"(12"));
    // Letters are not required: digits joined by a dash are enough, but digits alone are not.
    EXPECT_TRUE(TnvStringTools::IsAlphaNumeric(u"12-34"));
    EXPECT_FALSE(TnvStringTools::IsAlphaNumeric(u"1234"));
    // The final dot is optional, but there must be dots between the letters and none in front.
    EXPECT_TRUE(TnvStringTools::IsAcronym(u"U.S.A."));
    EXPECT_TRUE(TnvStringTools::IsAcronym(u"U.S.A"));
    EXPECT_FALSE(TnvStringTools::IsAcronym(u"USA"));
    EXPECT_FALSE(TnvStringTools::IsAcronym(u".US"));
    EXPECT_TRUE(TnvStringTools::IsIdentifier(u"AB12"));
    EXPECT_TRUE(TnvStringTools::IsIdentifier(u"01"));
    EXPECT_FALSE(TnvStringTools::IsIdentifier(u"-12"));
    // Code points outside the sets never belong to them.
    EXPECT_FALSE(TnvStringTools::IsStrictText(u"\u0160"));
    // In Windows-1252 the byte 8A is the letter that Unicode places at U+0160. The sets go by code
    // value, so U+008A belongs to them and U+0160 does not.
    EXPECT_TRUE(TnvStringTools::IsStrictText(u"\u008A"));
}

TEST(TokenPredicates, CurrencyAndCharOrder) {
    // Case does not matter and the euro sign counts as well, but the whole text must match: "EURO"
    // is not accepted for beginning with "EUR".
    EXPECT_TRUE(TnvStringTools::IsCurrencyId(u"eur"));
    EXPECT_TRUE(TnvStringTools::IsCurrencyId(u"\u20AC"));
    EXPECT_FALSE(TnvStringTools::IsCurrencyId(u"EURO"));
    // Text without brackets passes. Refused are a closing bracket before its opening one, and
    // counts that differ, as in "((a)" with two against one.
    EXPECT_TRUE(TnvStringTools::ValidateCharOrder(u'(', u')', u"(a)"));
    EXPECT_TRUE(TnvStringTools::ValidateCharOrder(u'(', u')', u"a"));
    for (const char16_t *bad : {u")a(", u"((a)", u"(a"})
        EXPECT_FALSE(TnvStringTools::ValidateCharOrder(u'(', u')', bad));
}

TEST(TokenRepair, FixesDigitLookAlikesAtLowConfidence) {
    // 85 is the highest confidence at which repair still happens; at 86 the word is returned as it
    // came.
    EXPECT_EQ(TnvStringTools::FixTypicalOCRRecognitionFaults(u"1O5", 85), u"105");
    EXPECT_EQ(TnvStringTools::FixTypicalOCRRecognitionFaults(u"1O5", 86), u"1O5");
    EXPECT_EQ(TnvStringTools::FixTypicalOCRRecognitionFaults(u"lNVOICE", 50), u"INVOICE");
    EXPECT_EQ(TnvStringTools::FixTypicalOCRRecognitionFaults(u"12 f", 50), u"12 1");
    EXPECT_EQ(TnvStringTools::FixTypicalOCRRecognitionFaults(u"A\u00D7B", 50), u"AXB");
    EXPECT_EQ(TnvStringTools::FixTypicalOCRRecognitionFaults(u"OIO", 50), u"OIO"); // no digit
}

TEST(TokenCleanUp, SeparatorsTextAndRegex) {
    // With the last flag set, the dashes at both ends stay while the dot inside goes.
    EXPECT_EQ(TnvStringTools::RemoveSeparators(u"-12.3-", false, false, true), u"-123-");
    EXPECT_EQ(TnvStringTools::RemoveSeparators(u"a b", false, false, false), u"ab");
    EXPECT_EQ(TnvStringTools::RemoveSeparators(u"a b", true, false, false), u"a b");
    // Two spaces and a dash in a row shrink to a single space, so the words stay apart without a
    // gap of several blanks.
    EXPECT_EQ(TnvStringTools::RemoveSeparators(u"a  -b", true, true, false), u"a b");
    // Digits and signs act as breaks, and a run of them leaves one space: "12" and "!!" each
    // become a single blank.
    EXPECT_EQ(TnvStringTools::ExtractText(u"ab12cd!!e"), u"ab cd e");
    EXPECT_TRUE(TnvStringTools::ValidateStringByTRegEx(u"\\d{3}", u"123", false));
    // The pattern must cover the whole text; the first three digits of "1234" would match but do
    // not suffice.
    EXPECT_FALSE(TnvStringTools::ValidateStringByTRegEx(u"\\d{3}", u"1234", false));
    EXPECT_TRUE(TnvStringTools::ValidateStringByPerlRegEx(u"[A-Z]+", u"abc", true));
    // Capturing has to begin before the call, since a broken pattern is reported on standard
    // output and answered with false. GetAllRegExResults below throws for the same pattern, so its
    // callers need a handler.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(TnvStringTools::ValidateStringByTRegEx(u"(", u"x", false));
    EXPECT_NE(testing::internal::GetCapturedStdout().find(" - "), std::string::npos);
    TStringList results;
    EXPECT_EQ(TnvStringTools::GetAllRegExResults(u"a1b22c333", u"\\d+", results), 3);
    EXPECT_EQ(results[2], u"333");
    EXPECT_THROW(TnvStringTools::GetAllRegExResults(u"x", u"(", results), std::exception);
}

TEST(TokenLists, StoredListTexts) {
    // Blanks and line breaks around the text are removed, but the empty line between a and b stays
    // as an entry. Text of blanks alone gives no entry at all, not one empty entry.
    EXPECT_EQ(TnvStringTools::R8ListToConstArray(u"\r\n a\r\n\r\nb\n"),
              (TStringArray{u"a", u"", u"b"}));
    EXPECT_TRUE(TnvStringTools::R8ListToConstArray(u"  ").empty());
    EXPECT_EQ(TnvStringTools::ExpandUmlauts(u"\u00C4NDERUNG \u00DF"), u"AENDERUNG \u00DF");
    auto list = TnvStringTools::CreateSortedList();
    // "B." and "b." lose their dots and fall together as one entry, while the umlaut is entered
    // both as it is and as AE. The lookup of "ae" succeeds because the list ignores case.
    TnvStringTools::R8ListToStringList(u"B.\nA\nb.\n\u00C4", *list, true, true);
    EXPECT_EQ(list->Count(), 4); // A, AE, B, Ä (B and b once)
    EXPECT_GE(list->IndexOf(u"ae"), 0);
}

namespace {

// GetAttributes folded from the single predicates, test by test.
TnvElementAttributes reference_attributes(StringView v, TnvPageArea area, TnvSizeGroup size) {
    using S = TnvStringTools;
    TnvElementAttributes a;
    auto add = [&a](bool test, TnvElementAttribute e) {
        if (test)
            a.Include(e);
    };
    add(S::IsNumeric(v), nvEA_Numeric);
    add(S::IsSimpleNumeric(v), nvEA_SimpleNumeric);
    add(S::IsValidNumeric(v), nvEA_ValidNumeric);
    add(S::IsAlphaNumeric(v), nvEA_AlphaNumeric);
    add(S::IsStrictInteger(v), nvEA_StrictInteger);
    add(S::IsFloat(v), nvEA_Float);
    add(S::IsStrictFloat(v, area, size), nvEA_StrictFloat);
    add(S::IsText(v), nvEA_Text);
    add(S::IsStrictText(v), nvEA_StrictText);
    add(S::IsIdentifier(v), nvEA_Identifier);
    add(S::IsLowerCase(v), nvEA_LowerCase);
    add(S::IsUpperCase(v, false), nvEA_UpperCase);
    add(S::IsSeparator(v), nvEA_Separator);
    add(S::IsSplitter(v), nvEA_Splitter);
    add(S::IsDash(v), nvEA_Dash);
    add(S::IsOpeningBracket(v), nvEA_OpeningBracket);
    add(S::IsOpeningBracket(v) || S::IsClosingBracket(v), nvEA_Bracket);
    add(S::IsClosingBracket(v), nvEA_ClosingBracket);
    add(S::IsAcronym(v), nvEA_Acronym);
    add(S::IsCurrencyId(v), nvEA_CurrencyId);
    // Reads the set built so far, so it must stay below the line that adds nvEA_UpperCase; moved
    // above it, SingleChar would never be set.
    add(v.size() == 1 && a.Contains(nvEA_UpperCase), nvEA_SingleChar);
    add(S::StartsWithDash(v), nvEA_StartsWithDash);
    add(S::EndsWithDash(v), nvEA_EndsWithDash);
    add(S::ContainsSublineChars(v), nvEA_ContainsSublineChars);
    add(S::ContainsOnlyLowChars(v), nvEA_ContainsOnlyLowChars);
    add(S::ContainsOpeningBracket(v), nvEA_ContainsOpeningBracket);
    add(S::ContainsClosingBracket(v), nvEA_ContainsClosingBracket);
    add(S::IsSeparatorGroup(v), nvEA_SeparatorGroup);
    // IsLine alone is not enough: a long text that is no separator group must not become a line.
    add(S::IsSeparatorGroup(v) && S::IsLine(v), nvEA_Line);
    return a;
}

} // namespace

// The one-walk classification gives what the predicates give, on the words of a recognised
// page and on texts at the edges of the checks.
TEST(TokenAttributes, SameAsThePredicates) {
    // Texts with blanks, such as "- 1 234", and the empty text have to be listed here, since
    // reading the page by words below can never produce them.
    std::vector<String> words = {u"",
                                 u"-",
                                 u"+1.000-",
                                 u"- 1 234",
                                 u"1 234",
                                 u"12.345",
                                 u"0,12",
                                 u"60,00",
                                 u"14.03.2026",
                                 u"(12)",
                                 u"<a>",
                                 u"U.S.A",
                                 u"A.B.",
                                 u"#12",
                                 u"AB-12",
                                 u"01",
                                 u"eur",
                                 u"K\u010D",
                                 u"\u20AC",
                                 u"Ft",
                                 u"\u0131sd",
                                 u"\u00C4\u00D6",
                                 u"x\u00D7y",
                                 u"___________",
                                 u"1O5",
                                 u"lNVOICE",
                                 u"ABC",
                                 u"1,2,3",
                                 u"9999999999,5",
                                 u"123456789,5",
                                 u"1234567890.5",
                                 u"1 5",
                                 u"-1,5",
                                 u"1'000",
                                 u"0,5",
                                 u"1,5-"};
    std::ifstream in(std::string(NV_TESTDATA_DIR) + "/extraction/ocr-page.txt");
    std::string w;
    while (in >> w)
        words.push_back(Utf8ToString(w));
    // The list above has 36 entries, so this fails if the page text could not be opened or is
    // nearly empty; the comparison would otherwise pass with few words.
    ASSERT_GT(words.size(), 100u);
    for (TnvPageArea area : {TnvPageArea{nvPA_Undefined}, TnvPageArea{nvPA_Header}})
        for (TnvSizeGroup size : {nvSG_Common, nvSG_Large})
            for (const String &word : words)
                EXPECT_EQ(TnvStringTools::GetAttributes(word, area, size).Bits(),
                          reference_attributes(word, area, size).Bits())
                    << StringToUtf8(word);
}

// The same on generated words over the characters the gates of the one-walk classification
// look at (digits, separators, signs, brackets, dots, cases, letters beyond ASCII).
TEST(TokenAttributes, SameAsThePredicatesOnGeneratedWords) {
    // The letters beyond ASCII include some whose case partner lies within it: the Kelvin sign
    // lowers to k, the long s and the dotless i rise to S and I. Such pairs show up differences in
    // case handling.
    const String alphabet = u"0123456789 ',.+-/\\()<>[]{}#:_=|~*xXlIOoAaEeUuRrSsDdgpqy?"
                            u"\u00B0\u00B1\u00B7\u00C4\u00D6\u00DC\u00DF\u00E4\u00F6\u00FC"
                            u"\u0131\u017F\u212A\u20AC\u00A3\u00A5$Ft\u010D";
    // The seed is fixed and the standard defines this generator's sequence, so a failing word
    // turns up again on the next run.
    std::mt19937 rng(4913);
    for (int i = 0; i < 20000; ++i) {
        String word;
        // Lengths run from 0 to 12, which includes the empty word and reaches the eleven
        // characters a line needs.
        const size_t n = rng() % 13;
        for (size_t k = 0; k < n; ++k)
            word.push_back(alphabet[rng() % alphabet.size()]);
        for (TnvPageArea area : {TnvPageArea{nvPA_Undefined}, TnvPageArea{nvPA_Header}})
            EXPECT_EQ(TnvStringTools::GetAttributes(word, area, nvSG_Large).Bits(),
                      reference_attributes(word, area, nvSG_Large).Bits())
                << StringToUtf8(word);
    }
}
