// Global script functions on text, encodings, identifiers and private strings.
#include "scripting/tests/nvScriptLibraries_common_testing.h"

#include "scripting/nvScriptLibraries_common_replace.h"

namespace nv::common_test {
namespace {

// Checks the text functions by what scripts get back from them. Most tests hand pairs of
// expression and expected text to expectAll, which runs each pair in an engine of its own, so no
// case depends on an earlier one. Script sources and results pass through UTF-8, which lets the
// tables hold umlauts and the euro sign directly. Errors are checked through messageOf, and one
// long input goes straight to the replaceAll template without an engine.
class TextFunctions : public CommonScript {};

// Passes repeat while the text gets shorter: 'aaa' becomes 'aa' and then 'a', whereas 'banana'
// with 'ab' for 'a' grows and stops after one pass. The search respects case, as 'Ab ab' shows,
// yet an old and new text that differ only in case leave the input unchanged. An empty old text
// also changes nothing, and #0 is an ordinary character.
TEST_F(TextFunctions, ReplaceRunsPassesUntilTheTextStopsShrinking) {
    expectAll({
        {"Replace('aaa', 'aa', 'a')", "a"},
        {"Replace('banana', 'a', 'ab')", "babnabnab"},
        {"Replace('banana', 'a', 'A')", "banana"},
        {"Replace('banana', 'an', 'an')", "banana"},
        {"Replace('aaaa', 'aa', 'b')", "bb"},
        {"Replace('abc', '', 'x')", "abc"},
        {"Replace('', 'a', 'x')", ""},
        {"Replace('Ab ab', 'ab', 'x')", "Ab x"},
        {"Replace('a' + #0 + 'b', #0, '-')", "a-b"},
        {"Replace('Größe', 'ö', 'oe')", "Groeße"},
        {"WideReplace('x', '', 'y')", "x"},
        {"WideReplace('banana', 'a', 'A')", "banana"},
        {"WideReplace('aaa', 'aa', 'a')", "a"},
        {"WideReplace('ÄÄ ää', 'ää', '€')", "ÄÄ €"},
        {"WideReplace('x€€y', '€', '')", "xy"},
    });
}

// In 'aab' the match starts at the second character, so the result is 'a' + 'bbaa', which holds
// 'ab' again at its front. With 'ba' the length stays at three and 'aba' still holds 'ab', so
// equal length must end the loop as well.
TEST_F(TextFunctions, ReplaceThatRebuildsTheOldTextEnds) {
    // Each pass would make the text longer and hold 'ab' again: one pass, then stop.
    expectAll({
        {"Replace('aab', 'ab', 'bbaa')", "abbaa"},
        {"WideReplace('aab', 'ab', 'bbaa')", "abbaa"},
        {"Replace('aab', 'ab', 'ba')", "aba"},
    });
    // The same on a longer text stays linear and bounded.
    std::string text(100000, 'a');
    // The text now holds a single 'ab', at its very end.
    text += 'b';
    const std::string r = common_functions::replaceAll(
        text, std::string("ab"), std::string("bbaa"),
        [](const std::string &a, const std::string &b) { return a == b; });
    // One replacement puts four characters in place of two, hence 100003 from 100001. Without the
    // stop a new 'ab' would form one place further left after each pass, about a hundred thousand
    // times.
    EXPECT_EQ(r.size(), text.size() + 2);
}

// Positions count from 1 and 0 means not found, also when the start lies outside the text. PosEx
// from 3 returns 4, the position in the whole text and not the distance from the start. The last
// argument of WideCopy is an end position, not a length: 2 to 4 gives 'bcd'. Bounds outside the
// text are cut to it, and an end before the start gives an empty text.
TEST_F(TextFunctions, PositionsCopiesAndCase) {
    expectAll({
        {"PosEx('b', 'abcb', 3)", "4"},
        {"PosEx('b', 'abcb', 0)", "0"},
        {"PosEx('b', 'abcb', 5)", "0"},
        {"PosEx('B', 'abcb', 1)", "0"},
        {"WidePos('€', 'a€')", "2"},
        {"WidePos('x', '')", "0"},
        {"WidePosEx('b', 'abcb', 2)", "2"},
        {"WidePosEx('b', 'abcb', 9)", "0"},
        {"WideCopy('abcdef', 2, 4)", "bcd"},
        {"WideCopy('abcdef', 0, 3)", "abc"},
        {"WideCopy('abcdef', 4, 2)", ""},
        {"WideCopy('abcdef', 3, 99)", "cdef"},
        {"WideCopy('abcdef', 7, 9)", ""},
        {"WideCopy('abcdef', 1, 0)", ""},
        {"WideUppercase('äbc')", "ÄBC"},
        {"WideLowercase('ÄBC')", "äbc"},
        {"WideTrim(' x ')", " x "},
        {"QuotedStr('it''s')", "'it''s'"},
        {"QuotedStr('')", "''"},
    });
}

// A text of zeros alone is kept as it is. FillIntNull pads up to the width but never cuts, so 42
// at width 1 stays 42. IsNumeric accepts digits only, and an empty text passes.
// GetFromRegularExpression puts the separator after each match, the last one included.
TEST_F(TextFunctions, ZerosNumbersAndExpressions) {
    expectAll({
        {"ClearLeadingZeros('000')", "000"},
        {"ClearLeadingZeros('00120')", "120"},
        {"FillIntNull(42, 5)", "00042"},
        {"FillIntNull(42, 1)", "42"},
        {"FillStrNull('7', 3)", "007"},
        {"IsNumeric('')", "True"},
        {"IsNumeric('0815')", "True"},
        {"IsNumeric('-5')", "False"},
        {"IsNumeric('1.5')", "False"},
        {"IsNumeric(' 1')", "False"},
        {"CheckRegularExpressionOnStr('^[0-9]+$', '123')", "True"},
        {"CheckRegularExpressionOnStr('x', 'abc')", "False"},
        {"GetFromRegularExpression('[0-9]+', 'a1b22', ';')", "1;22;"},
        {"GetFromRegularExpression('[0-9]+', 'abc', ';')", ""},
    });
    EXPECT_NE(messageOf("x := CheckRegularExpressionOnStr('(', 'a');"), "");
}

// The odd-looking results are UTF-8 bytes read as single characters: 'é' is C3 A9 and shows as
// two, '€' is E2 82 AC and shows as three. The GUID length of 38 is 32 hex digits, 4 hyphens and 2
// braces. SecureSQL doubles quotes and puts semicolons and parentheses in square brackets.
TEST_F(TextFunctions, EncodingsAndHashes) {
    expectAll({
        {"AnsiStringToUTF8('é')", "Ã©"},
        {"AnsiStringToUTF8String('é')", "Ã©"},
        {"UTF8ToAnsiString(AnsiStringToUTF8('äöü'))", "äöü"},
        {"UTF8ToAnsiString('plain')", "plain"},
        {"UTF8StringToWideString(#$FF + 'a') = #$FFFD + 'a'", "True"}, // not UTF-8: replaced
        {"WideStringToUTF8('€')", "â‚¬"},
        {"UTF8StringToWideString(WideStringToUTF8String('€x'))", "€x"},
        {"AsciiToAnsi(AnsiToAscii('äöü'))", "äöü"},
        {"EncodeBase64('abc')", "YWJj"},
        {"DecodeBase64('YWJj')", "abc"},
        {"GetMD5FromString('abc')", "900150983CD24FB0D6963F7D28E17F72"},
        {"Length(CreateGuidStr)", "38"},
        {"Copy(CreateGuidStr, 1, 1) + Copy(CreateGuidStr, 38, 1)", "{}"},
        {"CheckRegularExpressionOnStr('^[0-9A-F]{32}$', CreateId)", "True"},
        {"CreateId = CreateId", "False"},
        {"SecureSQL('a''b;(c)')", "a''b[;][(]c[)]"},
    });
    EXPECT_EQ(messageOf("x := UTF8ToAnsiString(WideStringToUTF8('€'));"),
              "Long string conversion error");
}

// The comparisons with the plain text matter because functions that returned their input unchanged
// would pass the round trips too. A logon text that cannot be decoded gives an empty string and no
// error.
TEST_F(TextFunctions, PrivateStringsAndLogonTextsRoundTrip) {
    expectAll({
        {"DecodeString(EncodeString('secret', 'key'), 'key')", "secret"},
        {"EncodeString('secret', 'key') = 'secret'", "False"},
        {"IntDefaultDecodeLogon(IntDefaultEncodeLogon('pw'))", "pw"},
        {"IntDefaultEncodeLogon('pw') = 'pw'", "False"},
        {"IntDefaultDecodeLogon('not enciphered')", ""},
        {"EncodeString('secret', '')", ""},
    });
}

} // namespace
} // namespace nv::common_test
