// Global script functions for conversions, Variants, numbers and dates.
#include "scripting/tests/nvScriptLibraries_common_testing.h"

#include "foundation/nvRandom.h"

namespace nv::common_test {
namespace {

// Checks conversion, Variant, number and date functions by evaluating short script expressions and
// comparing their results as text. The tables pair an expression with its expected text; messageOf
// and errorOf serve the statements that must fail. The fixture adds nothing to CommonScript and
// only gives these tests a group name. The random test also works on the generator that scripts
// share with the C++ side.
class ConvertFunctions : public CommonScript {};

TEST_F(ConvertFunctions, NumbersAndBooleans) {
    // The VarType rows pin the result type, which the text hides: Min(2, 2.0) prints "2" but is a
    // Double, type 5. Max('3', 2) shows that numeric text is compared as a number and comes back
    // as one. RandomEx(1) can be tested without a seed because 0 is the only value in its range.
    expectAll({
        {"VarType(Min(2, 2.0))", "5"},
        {"Min(2, 2.0)", "2"},
        {"Min(3, -1.5)", "-1.5"},
        {"Max('3', 2)", "3"},
        {"VarType(Max('3', 2))", "5"},
        {"RoundExt(2.7, 7) = RoundExt(2.7, RMNEAREST)", "True"},
        {"RoundExt(2.7, RMNEAREST)", "3"},
        {"RoundExt(2.7, RMDOWN)", "2"},
        {"RoundExt(2.2, RMUP)", "3"},
        {"RoundExt(-2.7, RMTRUNCATE)", "-2"},
        {"StrToBool('true')", "True"},
        {"BoolToStr(False)", "False"},
        {"StrToReal('1.5') * 2", "3"},
        {"RealToStr(2.5, 2)", "2.50"},
        {"GetDamerauLevenshteinDistance('abc', 'abd')", "1"},
        {"GetDamerauLevenshteinAccuracy('abc', 'abc')", "100"},
        {"RandomEx(1)", "0"},
    });
    // Only the presence of an error is checked here, not its wording.
    EXPECT_NE(messageOf("x := StrToReal('abc');"), "");
    EXPECT_EQ(messageOf("x := RandomEx(0);"), "RandomEx needs a range of at least 1, not 0");
    EXPECT_EQ(errorOf("x := Min('a', 1);").ScriptClass(), "EVariantTypeCastError");
}

TEST_F(ConvertFunctions, RandomExSharesTheSeedOfRandomize) {
    // Two draws after the same seed give the same numbers, whichever function draws.
    const std::string draw =
        "var i, s; s := ''; for i := 1 to 5 do s := s + IntToStr(RandomEx(1000)) + "
        "IntToStr(Random(1000)); Result := s;";
    // This must be a named object: a temporary would be destroyed at the end of the statement,
    // before the first draw. The script mixes RandomEx and Random, so the second run can equal the
    // first only if Randomize(42) resets the source of both.
    const ScopedRandomGenerator seeded(TnvRandomGenerator(42));
    const std::string a = StringToUtf8(VarToStr(run(draw)));
    TnvRandom::Randomize(42);
    EXPECT_EQ(StringToUtf8(VarToStr(run(draw))), a);
    for (int i = 0; i < 200; ++i) {
        // The upper end is exclusive: a range of 3 may give 0, 1 or 2.
        const int v = run("Result := RandomEx(3);").AsInteger();
        ASSERT_TRUE(v >= 0 && v < 3) << v;
    }
}

TEST_F(ConvertFunctions, Variants) {
    // Array types add up: 8204 is 8192 for an array plus 12 for Variant elements. Day 45356,
    // counted from 1899-12-30, is 2024-03-05. '12,5 EUR' gives 12, so the text after the leading
    // digits does not make the conversion fail.
    expectAll({
        {"VarToStr(5)", "5"},
        {"VarToWideStr('x')", "x"},
        {"VarToBoolean('1')", "True"},
        {"VarToFloat('2.5')", "2.5"},
        {"VarToInt64('12,5 EUR')", "12"},
        {"VarToInteger(7)", "7"},
        {"VarIsNull(Null)", "True"},
        {"VarIsEmpty(Unassigned)", "True"},
        {"VarIsEmpty(0)", "False"},
        {"VarIsArray(VarArrayOf([1, 2]))", "True"},
        {"VarIsInitial(Null)", "True"},
        {"VarIsInitial('')", "False"},
        {"VarType(VarArrayOf([1, 2]))", "8204"},
        {"VarType('x')", "258"},
        {"StrToVarExt('12', varInteger) + 1", "13"},
        {"VarType(StrToVarExt('12', varDouble))", "5"},
        {"FormatDateTime('yyyy-mm-dd', VarToDateTime(45356))", "2024-03-05"},
    });
    EXPECT_EQ(errorOf("x := VarToDateTime('no date');").Kind(), engine::ErrorKind::Runtime);
}

TEST_F(ConvertFunctions, VarArrayReDimKeepsLeadingElements) {
    // High bound 2 leaves the indexes 0 to 2 of the five elements, so a[0] is still 10 and a[2]
    // still 12, which gives "2:1012".
    EXPECT_EQ(StringToUtf8(VarToStr(run("var a; a := VarArrayOf([10, 11, 12, 13, 14]);\n"
                                        "VarArrayReDim(a, 2);\n"
                                        "Result := IntToStr(VarArrayHighBound(a, 1)) + ':' + "
                                        "VarToStr(a[0]) + VarToStr(a[2]);"))),
              "2:1012");
    // Growing from one element to high bound 3 adds elements that are Empty, not Null or 0.
    EXPECT_EQ(run("var a; a := VarArrayOf([1]); VarArrayReDim(a, 3); Result := VarIsEmpty(a[3]);")
                  .AsBoolean(),
              true);
    EXPECT_EQ(messageOf("var a; a := VarArrayOf([1]); VarArrayReDim(a, -5);"),
              "VarArrayReDim: invalid high bound -5 (low bound 0)");
    EXPECT_EQ(messageOf("var a; a := 5; VarArrayReDim(a, 1);"),
              "VarArrayReDim needs a Variant array");
}

TEST_F(ConvertFunctions, Dates) {
    // StartOfAWeek takes year, week and weekday by ISO week rules, so the date can fall in a
    // neighbouring year. 2021-01-01 was a Friday and still belongs to week 53 of 2020: week 1 of
    // 2021 starts on 2021-01-04, and day 7 of that week 53 is 2021-01-03. The fractions are parts
    // of a day, so 0.5 comes back as 12:00:00.
    expectAll({
        {"FormatDateTime('yyyy-mm-dd', StrToDateExt('2024-03-05', 'yyyy-mm-dd'))", "2024-03-05"},
        {"ReformatDateTime('yyyy-mm-dd', 'no date')", "no date"},
        {"ReformatDateTime('yyyy-mm-dd', DateTimeToStr(EncodeDate(2024, 3, 5) + 0.25))",
         "2024-03-05"},
        {"FormatDateTime('dddd yyyy-mm-dd hh:nn', StartOfAWeek(2024, 1, 1))",
         "Monday 2024-01-01 00:00"},
        {"FormatDateTime('yyyy-mm-dd', StartOfAWeek(2021, 1, 1))", "2021-01-04"},
        {"FormatDateTime('yyyy-mm-dd', StartOfAWeek(2020, 53, 7))", "2021-01-03"},
        {"FormatDateTime('yyyy-mm-dd', StartOfAWeek(2019, 1, 1))", "2018-12-31"},
        {"FormatDateTime('yyyy-mm-dd hh:nn:ss', TimeStampStrToDateTime(DateTimeToTimeStampStr("
         "EncodeDate(2024, 2, 29) + 0.5)))",
         "2024-02-29 12:00:00"},
    });
    EXPECT_EQ(messageOf("x := StrToDateExt('2024-13-45', 'yyyy-mm-dd');"),
              "invalid date AnsiString (yyyy-mm-dd)");
    // 2021 has only 52 ISO weeks, so week 53, accepted for 2020 above, is an error here.
    EXPECT_NE(messageOf("x := StartOfAWeek(2021, 53, 1);"), "");
}

} // namespace
} // namespace nv::common_test
