// Tests of TnvJSON: paths, loads, reading by type, member order rules and source output.
#include "net/nvJSON.h"

#include "foundation/nvSysUtils.h"
#include "foundation/nvUnicode.h"
#include "platform/tests/test_util.h"
#include "scripting/engine/Binding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace nv {
namespace {

// Each test gets a fresh fixture, so the tree, the start node and the path separator of one test
// can't affect the next. The tests load or build a tree, read it back by path, and compare the
// text from GetSource, which shows the order of members as well as their values. OpenNode moves
// the start node, and later paths, GetSource and SaveToFile work from there; this is why steps
// within a test are separated by ClearStartElement. Files go to the temporary directory under a
// name with the process id and are removed by the test that wrote them.
struct TnvJSONTest : ::testing::Test {
    TnvJSON j;
    void load(const char16_t *text) { ASSERT_TRUE(j.LoadFromString(text)) << StringToUtf8(text); }
    static std::filesystem::path tempFile(const char *name) {
        return std::filesystem::temp_directory_path() /
               (std::string("nvjson_") + std::to_string(getpid()) + "_" + name);
    }
};

TEST_F(TnvJSONTest, PathResolution) {
    // The name a occurs twice on purpose: were the last member to win, a/b would read 9 instead of
    // 1.
    load(u"{\"a\":{\"b\":1,\"s\":\"t\",\"arr\":[{\"x\":2}]},\"a\":{\"b\":9},\"e\":{}}");
    struct Case {
        const char16_t *path;
        const char16_t *source; // ToString of the result, nullptr for none
    };
    const Case cases[] = {
        {u"/a/b/", u"1"},           {u"a/b", u"1"},        {u"a//b", u"1"},
        {u"a/arr", u"[{\"x\":2}]"}, {u"a/arr/0", nullptr}, // paths never step into arrays
        {u"a/s/x", nullptr},                               // nor through strings
        {u"e/x", nullptr},          {u"A/b", nullptr},     // case-sensitive
        {u"zz", nullptr},
    };
    for (const Case &c : cases) {
        TJSONValue *v = j.GetValue(c.path, nullptr);
        if (!c.source)
            EXPECT_EQ(v, nullptr) << StringToUtf8(c.path);
        else
            EXPECT_EQ(v ? v->ToString() : u"<none>", c.source) << StringToUtf8(c.path);
    }
    EXPECT_EQ(j.GetValue(u"", nullptr), j.JsonObject());
    ASSERT_TRUE(j.OpenNode(u"a"));
    EXPECT_EQ(j.GetValue(u" ", j.GetStartElement()), j.GetStartElement());
    // The path is now relative to the opened a, so b is found without naming its parent.
    EXPECT_EQ(j.GetValueAsNumber(u"b", -1), 1); // the first of two members named a
    // With a dot as separator the slash is an ordinary character, so a/b below is the name of one
    // member, which doesn't exist. The start node is cleared first because a.b has to be looked up
    // from the root.
    j.SetJPathSeparator(u".");
    j.ClearStartElement();
    EXPECT_EQ(j.GetValueAsNumber(u"a.b", -1), 1);
    EXPECT_EQ(j.GetValue(u"a/b", nullptr), nullptr);
    j.SetJPathSeparator(u"");
    EXPECT_EQ(j.GetValue(u"a", nullptr)->Kind(), TJSONKind::Object);
}

TEST_F(TnvJSONTest, ReadingByType) {
    load(u"{\"t\":true,\"f\":false,\"n\":null,\"num\":2.5,\"s\":\"x\",\"o\":{\"k\":1},"
         u"\"a\":[1,{},{}],\"big\":123456789012345678901}");
    // These members exist but have no plain text, so the result is empty. The default is kept for
    // a path that finds nothing, as the next check shows.
    for (const char16_t *p : {u"t", u"f", u"n", u"o", u"a"})
        EXPECT_EQ(j.GetValueAsString(p, u"def"), u"") << StringToUtf8(p);
    EXPECT_EQ(j.GetValueAsString(u"missing", u"def"), u"def");
    EXPECT_EQ(j.GetValue(u"t", Variant()).VType(), varBoolean);
    EXPECT_EQ(j.GetValue(u"num", Variant()).AsDouble(), 2.5);
    // A JSON null counts as found: the result is an empty Variant, not the default 7.
    EXPECT_TRUE(j.GetValue(u"n", Variant(int32_t(7))).IsEmpty());
    EXPECT_EQ(VarToStr(j.GetValue(u"o", Variant())), u"{\"k\":1}");
    EXPECT_EQ(j.GetValue(u"missing", Variant(int32_t(7))).AsInteger(), 7);
    EXPECT_EQ(j.GetValueAsNumber(u"s", -1), -1);
    // The value has 21 digits, far above the 64-bit limit of about 9.2e18. The typed read hides
    // the failed conversion behind its default, while the Variant read lets EConvertError through.
    EXPECT_EQ(j.GetValueAsNumber(u"big", -1), -1); // the conversion error gives the default
    EXPECT_THROW(j.GetValue(u"big", Variant()), EConvertError);
    // The last argument decides what a wrong type does: false returns the default, true raises.
    // Here the default is the opposite of the stored value, so a default returned by mistake would
    // show.
    EXPECT_TRUE(j.GetValueAsBoolean(u"t", false, true));
    EXPECT_TRUE(j.GetValueAsBoolean(u"s", true, false));
    try {
        j.GetValueAsBoolean(u"s", true, true);
        // Reached when nothing was raised; without it a missing exception would pass unnoticed.
        ADD_FAILURE();
    } catch (const Exception &e) {
        EXPECT_EQ(e.Message(), u"The type mismatched...");
    }
    EXPECT_TRUE(j.IsValueNull(u"n"));
    // A scalar counts as one value, an object as its number of members, and a path without a
    // result as 0.
    EXPECT_EQ(j.GetValueCount(u"s"), 1);
    EXPECT_EQ(j.GetValueCount(u"o"), 1);
    EXPECT_EQ(j.GetValueCount(u""), 8);
    EXPECT_EQ(j.GetValueCount(u"missing"), 0);
    // The array has three elements, but the number 1 is skipped and the two objects are counted.
    EXPECT_EQ(j.GetObjectCount(u"a"), 2);
    // Indexes start at 0 in the order of the text: t, f, n, num, s, so 3 is num and 4 is s.
    EXPECT_EQ(j.GetNodeTypeOfChild(3), JSON_NUMBER);
    EXPECT_EQ(j.GetNodeTypeOfChild(4), JSON_STRING);
    EXPECT_EQ(j.GetNodeNameByIndex(4), u"s");
    EXPECT_EQ(VarToStr(j.GetNodeValueByIndex(4)), u"x");
    EXPECT_TRUE(j.GetNodeValueByName(u"nope").IsEmpty());
    EXPECT_EQ(j.GetValueFromArrayAsFloat(u"a", 0, u"", -1), 1);
    // The array has indexes 0 to 2, so 3 is just past the end. An index out of range and a target
    // that is no array both give nullptr, not an exception.
    EXPECT_EQ(j.GetValueFromArray(u"a", 3, u""), nullptr);
    EXPECT_EQ(j.GetValueFromArray(u"o", 0, u""), nullptr);
}

TEST_F(TnvJSONTest, AddingFollowsTheMemberRules) {
    EXPECT_TRUE(j.AddValueAsString(u"e", u"", u""));
    // The add above reported success, yet no member e was created. A true result therefore doesn't
    // prove that the member exists.
    EXPECT_EQ(j.GetSource(), u"{}");
    EXPECT_TRUE(j.AddValueAsString(u"s", u"v", u""));
    // Adding never overwrites: the name is taken, so the call fails and the final source still has
    // v.
    EXPECT_FALSE(j.AddValueAsString(u"s", u"w", u""));
    EXPECT_TRUE(j.AddValue(Variant(u"n"), Variant(u""), u""));
    EXPECT_TRUE(j.AddValue(Variant(u"b"), Variant(true), u""));
    EXPECT_TRUE(j.AddValue(Variant(u"i"), Variant(int32_t(3)), u""));
    EXPECT_TRUE(j.AddValue(Variant(u"d"), Variant::FromDateTime(EncodeDate(2024, 2, 29)), u""));
    // JSON has no notation for NaN or infinity, so both are refused and leave no member behind.
    EXPECT_FALSE(j.AddValueAsNumber(u"nan", std::nan(""), u""));
    EXPECT_FALSE(j.AddValueAsNumber(u"inf", INFINITY, u""));
    EXPECT_FALSE(j.AddValueAsNull(u"x", u"s")); // target is no object
    // Members stand in the order they were added. The date has no time part and is written as the
    // date alone.
    EXPECT_EQ(j.GetSource(), u"{\"s\":\"v\",\"n\":null,\"b\":true,\"i\":3,\"d\":\"2024-02-29\"}");
}

TEST_F(TnvJSONTest, ChangeMovesTheMemberToTheEnd) {
    load(u"{\"n\":1,\"m\":2}");
    // The old member is taken out and the new one appended, so n moves from first place to last.
    // Code that uses indexes must not keep them across a change.
    EXPECT_TRUE(j.ChangeValueAsNumber(u"n", 2.5, u""));
    EXPECT_EQ(j.GetSource(), u"{\"m\":2,\"n\":2.5}");
    // The value is checked before the old member is removed: m still has its 2 and its first place
    // after the refusal.
    EXPECT_FALSE(j.ChangeValueAsNumber(u"m", NAN, u""));
    EXPECT_EQ(j.GetSource(), u"{\"m\":2,\"n\":2.5}");
    EXPECT_TRUE(j.ChangeValue(u"m", u"", u""));
    EXPECT_EQ(j.GetSource(), u"{\"n\":2.5}");
    EXPECT_FALSE(j.ChangeValue(u"zz", u"x", u""));
    load(u"{\"a\":1,\"a\":2}");
    // With duplicate names one call removes the first match only, so the second a, with the value
    // 2, is left.
    EXPECT_TRUE(j.RemoveValue(u"a", u""));
    EXPECT_EQ(j.GetSource(), u"{\"a\":2}");
}

TEST_F(TnvJSONTest, SimpleArraysAndLocale) {
    TStringList list;
    list.Add(u"yes");
    // One entry that can't be converted refuses the whole list, and the source below shows that no
    // empty or partial array is left.
    EXPECT_FALSE(j.AddSimpleArray(u"b", &list, JSON_BOOL, u""));
    EXPECT_EQ(j.GetSource(), u"{}");
    list.Clear();
    list.Add(u"TRUE");
    list.Add(u"0");
    EXPECT_TRUE(j.AddSimpleArray(u"b", &list, JSON_BOOL, u""));
    list.Clear();
    list.Add(u"1.5");
    {
        // The text of the list is read with the current format settings, so 1.5 is no number while
        // the comma is the decimal separator. The scope ends with the block, and the same list is
        // then accepted. The JSON output has a point either way.
        TFormatSettings comma = FormatSettings();
        comma.DecimalSeparator = u',';
        const ScopedFormatSettings commaScope(comma);
        EXPECT_FALSE(j.AddSimpleArray(u"n", &list, JSON_NUMBER, u""));
    }
    EXPECT_TRUE(j.AddSimpleArray(u"n", &list, JSON_NUMBER, u""));
    EXPECT_FALSE(j.AddSimpleArray(u"x", nullptr, JSON_STRING, u""));
    EXPECT_EQ(j.GetSource(), u"{\"b\":[true,false],\"n\":[1.5]}");
}

TEST_F(TnvJSONTest, AddJsonObjValue) {
    TnvJSON other;
    ASSERT_TRUE(other.LoadFromString(u"{\"k\":1}"));
    // The first call creates the array, the next ones append to it. A given entry name wraps the
    // object in an object with that single member; the third call puts it in bare. The same source
    // object serves all three calls, so none of them may take its tree away.
    EXPECT_TRUE(j.AddJsonObjValue(&other, u"items", u"entry", u""));
    EXPECT_TRUE(j.AddJsonObjValue(&other, u"items", u"entry", u""));
    EXPECT_TRUE(j.AddJsonObjValue(&other, u"items", u"", u""));
    EXPECT_EQ(j.GetSource(),
              u"{\"items\":[{\"entry\":{\"k\":1}},{\"entry\":{\"k\":1}},{\"k\":1}]}");
    EXPECT_TRUE(j.AddJsonObjValue(&j, u"", u"self", u"")); // a copy of itself
    // The copy is taken before it is attached, so it holds items but not itself.
    EXPECT_EQ(j.GetValueCount(u"self"), 1);
    EXPECT_TRUE(j.AddEmptyJsonObj(u"", u"empty", u""));
    EXPECT_EQ(j.GetSource(u"empty"), u"{}");
}

TEST_F(TnvJSONTest, LoadingRules) {
    // The text is valid JSON, but the root has to be an object. The failed load also drops the
    // tree, and unlike a new TnvJSON this one refuses additions until a load succeeds.
    EXPECT_THROW(j.LoadFromString(u"[1,2]"), engine::EInvalidCast);
    EXPECT_EQ(j.JsonObject(), nullptr);
    EXPECT_EQ(j.GetSource(), u"");
    EXPECT_FALSE(j.AddValueAsNull(u"a", u""));
    EXPECT_TRUE(j.LoadFromString(u"{}"));
    // After the root only white space may follow: a stray x fails the load, a line break doesn't.
    EXPECT_FALSE(j.LoadFromString(u"{} x"));
    EXPECT_TRUE(j.LoadFromString(u"{}\r\n"));
    // Characters outside the 8-bit code page survive a load from text.
    EXPECT_TRUE(j.LoadFromString(u"{\"k\":\"\u4E2D\u20AC\"}"));
    EXPECT_EQ(j.GetValueAsString(u"k", u""), u"\u4E2D\u20AC");
    EXPECT_TRUE(j.LoadFromUTF8String("{\"k\":\"\xE4\xB8\xAD\"}"));
    EXPECT_EQ(j.GetValueAsString(u"k", u""), u"\u4E2D");
    // E9 is é in Latin-1, but in UTF-8 it opens a three-byte sequence that the quote cuts short.
    // Bad encoding raises, whereas bad syntax returns false.
    EXPECT_THROW(j.LoadFromUTF8String("{\"k\":\"\xE9\"}"), TJSONException);
    EXPECT_EQ(j.JsonObject(), nullptr);
    EXPECT_TRUE(j.Clear());

    const auto path = tempFile("bom.json");
    { std::ofstream(path, std::ios::binary) << "\xEF\xBB\xBF{\"k\":\"\xC3\xA9\"}"; }
    const String file = Utf8ToString(path.string());
    // This load takes every byte as a character, so the three bytes of the mark come before the
    // brace and parsing fails. The UTF-8 load skips them.
    EXPECT_FALSE(j.LoadFromFile(file));
    EXPECT_TRUE(j.LoadFromUTF8File(file));
    EXPECT_EQ(j.GetValueAsString(u"k", u""), u"\u00E9");
    std::filesystem::remove(path);
    EXPECT_THROW(j.LoadFromFile(file), EFOpenError);
}

// Large files are parsed from pages given back behind the parse: the result must be the
// same as from the text, and errors near the end must still be found.
TEST_F(TnvJSONTest, LargeFileLoadsLikeItsText) {
    std::string doc = "\xEF\xBB\xBF{\"items\":[";
    // The document grows past 6 MiB (6291456 bytes), with two-byte and three-byte characters
    // throughout, so that a sequence may fall across a page border. The literal is split after
    // \x9F because the following e would be read as part of the hex escape.
    for (int i = 0; doc.size() < (6u << 20); ++i)
        doc += (i ? "," : "") + std::string("{\"n\":") + std::to_string(i) +
               ",\"t\":\"Stra\xC3\x9F"
               "e \xE4\xB8\xAD " +
               std::to_string(i * 7) + "\"}";
    doc += "],\"last\":\"\xC3\xA9\"}";
    const auto path = tempFile("large.json");
    { std::ofstream(path, std::ios::binary) << doc; }
    const String file = Utf8ToString(path.string());
    ASSERT_TRUE(j.LoadFromUTF8File(file));
    const String fromFile = j.GetSource();
    EXPECT_EQ(j.GetValueAsString(u"last", u""), u"\u00E9");
    // The first three bytes are the byte order mark, which is cut off for the load from a string.
    ASSERT_TRUE(j.LoadFromUTF8String(doc.substr(3)));
    EXPECT_EQ(j.GetSource(), fromFile);
    // One byte a character: the byte order mark is no JSON.
    EXPECT_FALSE(j.LoadFromFile(file));
    { std::ofstream(path, std::ios::binary) << doc.substr(3); }
    ASSERT_TRUE(j.LoadFromFile(file));
    // Read bytewise, the two UTF-8 bytes C3 A9 become two characters instead of one é.
    EXPECT_EQ(j.GetValueAsString(u"last", u""), u"\u00C3\u00A9");
    { std::ofstream(path, std::ios::binary) << doc.substr(0, doc.size() - 1); }
    // Only the closing brace is gone, so the error appears at the very end of the parse.
    EXPECT_FALSE(j.LoadFromUTF8File(file));
    { std::ofstream(path, std::ios::binary) << doc.substr(0, doc.size() - 3) + "\xC3\"}"; }
    // The cut removes A9, the quote and the brace, leaving a lead byte C3. Another C3 follows
    // where a continuation byte is due, which makes this an encoding error and not a syntax error.
    EXPECT_THROW(j.LoadFromUTF8File(file), TJSONException);
    std::filesystem::remove(path);
}

TEST_F(TnvJSONTest, StartNodeAndSource) {
    load(u"{\"a\":{\"b\":{\"c\":1}},\"arr\":[{\"o\":{\"p\":true}},5]}");
    ASSERT_TRUE(j.OpenNode(u"a"));
    EXPECT_EQ(j.GetSource(), u"{\"b\":{\"c\":1}}");
    EXPECT_EQ(j.GetNodeType(), JSON_OBJ);
    const auto path = tempFile("save.json");
    const String file = Utf8ToString(path.string());
    ASSERT_TRUE(j.SaveToFile(file));
    {
        std::ifstream in(path);
        // The extra parentheses keep the compiler from reading this line as the declaration of a
        // function.
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text, "{\"b\":{\"c\":1}}");
    }
    std::filesystem::remove(path);
    EXPECT_FALSE(j.SaveToFile(Utf8ToString(nv::platform::test::MissingPath("x.json"))));
    // Opened relative to the current start node a, so this reaches a/b.
    ASSERT_TRUE(j.OpenNode(u"b"));
    EXPECT_EQ(j.GetNodeCount(), 1);
    // Freeing the subtree that holds the start node clears it: the root is used again.
    j.ClearStartElement();
    ASSERT_TRUE(j.OpenNode(u"a/b"));
    // RemovePair detaches the pair and leaves it to the caller to free. The start node lies inside
    // it and must become null here, or the next GetSource would use freed memory.
    j.JsonObject()->RemovePair(u"a")->Free();
    EXPECT_EQ(j.StartNode(), nullptr);
    EXPECT_EQ(j.GetSource(), u"{\"arr\":[{\"o\":{\"p\":true}},5]}");
    EXPECT_TRUE(j.OpenNodeInArray(u"arr", 0, u"o"));
    EXPECT_EQ(j.GetSource(), u"{\"p\":true}");
    j.ClearStartElement();
    EXPECT_TRUE(j.OpenNodeInArray(u"arr", 0, u""));
    EXPECT_EQ(j.GetSource(), u"{\"o\":{\"p\":true}}");
    j.ClearStartElement();
    // Element 1 is the number 5, which can't serve as a start node.
    EXPECT_FALSE(j.OpenNodeInArray(u"arr", 1, u""));
    EXPECT_FALSE(j.OpenNodeByIndex(0)); // arr is no object
    EXPECT_EQ(j.GetSource(u"arr"), u"[{\"o\":{\"p\":true}},5]");
    EXPECT_EQ(j.GetSourceAsUTF8(u"arr"), "[{\"o\":{\"p\":true}},5]");
}

// What we write, python's json module reads; and a second parse gives the same tree.
TEST_F(TnvJSONTest, RoundTripThroughPython) {
    // The text covers what is easily lost in writing: quote, slash, backslash, tab, a character
    // that needs a surrogate pair, an exponent, a negative zero and an integer above the signed
    // 64-bit range.
    load(u"{\"s\":\"\u00E9\\\"/\\\\\t\U0001F600\",\"n\":[1.5e3,-0,12345678901234567890],"
         u"\"o\":{\"x\":null}}");
    j.AddValueAsString(u"added", u"\u4E2D", u"o");
    const String text = j.GetSource();
    TnvJSON again;
    ASSERT_TRUE(again.LoadFromString(text));
    EXPECT_EQ(again.GetSource(), text);
    const auto path = tempFile("py.json");
    ASSERT_TRUE(j.SaveToFile(Utf8ToString(path.string())));
    // The order of the redirections matters: errors go to the pipe first, then normal output is
    // discarded, so the loop below reads error text only.
    const std::string cmd =
        "/usr/bin/python3 -m json.tool --compact '" + path.string() + "' 2>&1 >/dev/null";
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[512];
    std::string err;
    // The pipe is read to its end before pclose, so the child can't block on a full pipe while we
    // wait for it.
    while (fgets(buf, sizeof buf, p))
        err += buf;
    EXPECT_EQ(pclose(p), 0) << err;
    std::filesystem::remove(path);
}

} // namespace
} // namespace nv
