// Tests of the strict JSON reader into BsonValue and its compact writer.
#include "net/nvBsonJson.h"

#include "foundation/nvExceptions.h"
#include "foundation/nvUnicode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace nv {
namespace {

// Runs the reader and then the writer, so one expected text covers both. A refused input throws
// out of here and fails the calling test.
std::string roundTrip(std::string_view text) {
    return BsonJson::Write(BsonJson::Parse(text));
}

TEST(BsonJson, WritesTheCompactLayout) {
    // The input has no blanks, so each space in the expected text comes from the writer: around
    // colons, after commas and inside braces, but not inside brackets. Empty containers differ in
    // the same way, "{ }" against "[]".
    const std::string text = "{\"a\":1,\"b\":[1,2,{}],\"c\":[],\"d\":{\"e\":null,\"f\":true}}";
    EXPECT_EQ(
        roundTrip(text),
        "{ \"a\" : 1, \"b\" : [1, 2, { }], \"c\" : [], \"d\" : { \"e\" : null, \"f\" : true } }");
}

TEST(BsonJson, NumbersKeepTheirKind) {
    // An integer takes the smallest kind that holds it: 2147483648 is one above the Int32 maximum
    // and becomes Int64, 9223372036854775808 is one above the Int64 maximum and becomes Double. A
    // fraction or exponent makes a Double even for a whole value, and the writer then adds ".0"
    // (1e2 gives "100.0"), so that reading the text again keeps the kind.
    struct Case {
        const char *in;
        BsonType type;
        const char *out;
    } cases[] = {
        {"0", BsonType::Int32, "0"},
        {"-2147483648", BsonType::Int32, "-2147483648"},
        {"2147483648", BsonType::Int64, "2147483648"},
        {"-9223372036854775808", BsonType::Int64, "-9223372036854775808"},
        {"9223372036854775808", BsonType::Double, "9223372036854775808.0"},
        {"1e300", BsonType::Double, "1e+300"},
        {"5.0", BsonType::Double, "5.0"},
        {"1e2", BsonType::Double, "100.0"},
        {"0.25", BsonType::Double, "0.25"},
        {"-0.5e-1", BsonType::Double, "-0.05"},
        {"1e400", BsonType::Double, "Infinity"},
        {"NaN", BsonType::Double, "NaN"},
        {"Infinity", BsonType::Double, "Infinity"},
        {"-Infinity", BsonType::Double, "-Infinity"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        const BsonValue v = BsonJson::Parse(c.in);
        EXPECT_EQ(v.Type(), c.type);
        EXPECT_EQ(BsonJson::Write(v), c.out);
    }
    // NaN compares unequal to itself, so the value needs isnan instead of an equality check.
    EXPECT_TRUE(std::isnan(BsonJson::Parse("NaN").AsDouble()));
}

TEST(BsonJson, StringsAreEscapedToAscii) {
    // "/" stays, control characters and everything from 128 up become lower-case \u units,
    // characters beyond U+FFFF their two surrogates.
    const std::string utf8 = StringToUtf8(u"a/\"\\\b\t\n\f\r\x01\x1f\x7f\u00fc\u20ac\U0001F600");
    // U+007F lies below 128 and is no escaped control character, so it comes out as the raw byte.
    // U+1F600 leaves 0xF600 after subtracting 0x10000, which splits into d83d and de00.
    const std::string text = BsonJson::Write(BsonValue::FromString(utf8));
    EXPECT_EQ(text, "\"a/\\\"\\\\\\b\\t\\n\\f\\r\\u0001\\u001f\x7f\\u00fc\\u20ac\\ud83d\\ude00\"");
    EXPECT_EQ(BsonJson::Parse(text).AsUtf8(), utf8);
    // The reader accepts more than the writer produces: an escaped slash and upper-case hex
    // digits.
    EXPECT_EQ(BsonJson::Parse("\"\\/\\u00E4\"").AsUtf8(), StringToUtf8(u"/\u00e4"));
    // A lone surrogate escape reads as the replacement character.
    EXPECT_EQ(BsonJson::Parse("\"\\ud800x\"").AsUtf8(), StringToUtf8(u"\ufffdx"));
}

TEST(BsonJson, RefusesWhatStrictJsonRefuses) {
    // The long object repeats "a" only as its 18th member, so duplicates must be found in larger
    // objects too. "\xC3" is a UTF-8 lead byte without its continuation, and ED A0 80 encodes a
    // surrogate, which UTF-8 forbids. "nan" fails although "NaN" is accepted, because the spelling
    // is case-sensitive.
    const char *bad[] = {
        "",
        "{\"a\":1,\"a\":2}",
        ("{\"a\":1,\"b\":2,\"c\":3,\"d\":4,\"e\":5,\"f\":6,\"g\":7,\"h\":8,\"i\":9,\"j\":10,"
         "\"k\":11,\"l\":12,\"m\":13,\"n\":14,\"o\":15,\"p\":16,\"q\":17,\"a\":18}"),
        "\"a\x01\"",
        "\"a\nb\"",
        "\"\xC3\"",
        "\"\xED\xA0\x80\"",
        "01",
        "1.",
        "+1",
        "[1,]",
        "{\"a\":1,}",
        "{'a':1}",
        "tru",
        "nan",
        "[1] x",
        "\"\\x\"",
    };
    for (const char *b : bad) {
        SCOPED_TRACE(b);
        EXPECT_THROW(BsonJson::Parse(b), EJSONException);
    }
    // Both texts are balanced, so depth alone decides: exactly MaxDepth nested arrays pass, one
    // more is refused.
    std::string deep(BsonJson::MaxDepth + 1, '[');
    deep += std::string(BsonJson::MaxDepth + 1, ']');
    EXPECT_THROW(BsonJson::Parse(deep), EJSONException);
    std::string ok(BsonJson::MaxDepth, '[');
    ok += std::string(BsonJson::MaxDepth, ']');
    EXPECT_NO_THROW(BsonJson::Parse(ok));
    // ParseDocument wants an object at the top, where Parse also takes arrays and scalars. A
    // leading byte order mark and surrounding blanks are skipped.
    EXPECT_THROW(BsonJson::ParseDocument("[1]"), EJSONException);
    EXPECT_EQ(BsonJson::ParseDocument("\xEF\xBB\xBF { } ").Elements().size(), 0u);
}

TEST(BsonJson, ExtendedJsonStaysADocument) {
    const BsonValue v = BsonJson::ParseDocument("{\"d\":{\"$date\":0}}");
    // Member returns null for a missing name, so this must be an ASSERT: the next line
    // dereferences the result.
    ASSERT_NE(BsonJson::Member(v, "d"), nullptr);
    EXPECT_EQ(BsonJson::Member(v, "d")->Type(), BsonType::Document);
    EXPECT_EQ(BsonJson::Member(v, "D"), nullptr);
}

TEST(BsonJson, ViewsAndConversions) {
    const BsonValue v = BsonJson::ParseDocument(
        "{\"n\":5,\"d\":2.7,\"s\":\"12\",\"t\":\"x\",\"b\":true,\"z\":null,\"a\":[1]}");
    EXPECT_THROW(BsonJson::AsArray(*BsonJson::Member(v, "n")), Exception);
    try {
        BsonJson::AsDocument(*BsonJson::Member(v, "a"));
        // FAIL returns from the test instead of throwing, so the handler below sees only what the
        // cast raised.
        FAIL();
    } catch (const Exception &e) {
        EXPECT_EQ(e.Message(), u"Invalid cast (TgoBsonValue.AsBsonDocument)");
    }
    try {
        BsonJson::AsArray(*BsonJson::Member(v, "n"));
        FAIL();
    } catch (const Exception &e) {
        EXPECT_EQ(e.Message(), u"Invalid cast (TgoBsonValue.AsBsonArray)");
    }
    // Conversion to an integer truncates: 2.7 gives 2, where rounding would give 3. Numeric text
    // is parsed, and text that is no number yields the default passed in, here -1.
    EXPECT_EQ(BsonJson::ToInt32(*BsonJson::Member(v, "d"), -1), 2);
    EXPECT_EQ(BsonJson::ToInt32(*BsonJson::Member(v, "s"), -1), 12);
    EXPECT_EQ(BsonJson::ToInt32(*BsonJson::Member(v, "t"), -1), -1);
    EXPECT_EQ(BsonJson::ToInt64(*BsonJson::Member(v, "b"), -1), 1);
    EXPECT_EQ(BsonJson::ToText(*BsonJson::Member(v, "n"), u"-"), u"5");
    // Null and arrays have no text form here, so both give the caller's default.
    EXPECT_EQ(BsonJson::ToText(*BsonJson::Member(v, "z"), u"-"), u"-");
    EXPECT_EQ(BsonJson::ToText(*BsonJson::Member(v, "a"), u"-"), u"-");
    EXPECT_DOUBLE_EQ(BsonJson::ToDouble(*BsonJson::Member(v, "n"), 0), 5.0);
}

} // namespace
} // namespace nv
