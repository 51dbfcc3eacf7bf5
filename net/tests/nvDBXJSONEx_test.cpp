// Tests of the JSON document model, its writers and its parser.
#include "net/nvDBXJSONEx.h"

#include "foundation/nvSysUtils.h"
#include "foundation/nvUnicode.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>

namespace nv {
namespace {

// The parser hands back a raw pointer that JSONPtr takes over, so a test frees the tree when its
// variable goes out of scope. A refused text comes back as an empty pointer, which the tests
// compare with nullptr.
JSONPtr<TJSONValue> parse8(std::string_view s) {
    return JSONPtr<TJSONValue>(TJSONObject::ParseJSONValueUTF8(s));
}

// Copies the characters unchanged into a byte array, so callers can pass malformed sequences. The
// flag decides whether bytes from 0x80 up are decoded as UTF-8 or taken one by one.
JSONPtr<TJSONValue> parseBytes(std::string_view s, bool utf8) {
    TBytes b(s.begin(), s.end());
    return JSONPtr<TJSONValue>(TJSONObject::ParseJSONValue(b, 0, utf8));
}

// Result of Parse on a fresh object (the offset convention of the parser).
int32_t parseResult(std::string_view s) {
    // A positive result is the offset after the last byte read, a negative one is minus the offset
    // of the failure. In {"a":1,} the closing brace sits at offset 7, so the result is -7.
    TBytes b(s.begin(), s.end());
    JSONPtr<TJSONObject> o(new TJSONObject);
    return o->Parse(b, 0, int32_t(b.size()));
}

TEST(TJSONModel, DuplicateNamesKeepOrderAndFirstWins) {
    JSONPtr<TJSONObject> o(new TJSONObject);
    o->AddPair(u"a", new TJSONNumber(int32_t(1)));
    o->AddPair(u"a", new TJSONNumber(int32_t(2)));
    EXPECT_EQ(o->ToString(), u"{\"a\":1,\"a\":2}");
    EXPECT_EQ(o->GetValue(u"a")->ToString(), u"1");
    // RemovePair passes ownership to the caller, hence the JSONPtr. It takes out the first pair of
    // that name, so the second, with value 2, is what remains.
    JSONPtr<TJSONPair> first(o->RemovePair(u"a"));
    EXPECT_EQ(first->JsonValue()->ToString(), u"1");
    EXPECT_EQ(o->ToString(), u"{\"a\":2}");
    EXPECT_EQ(o->RemovePair(u"zz"), nullptr);
}

TEST(TJSONModel, LargeObjectLookupUsesFirstOfDuplicatesAndFollowsChanges) {
    JSONPtr<TJSONObject> o(new TJSONObject);
    // A hundred pairs are meant to be enough for lookups to go through an index instead of a plain
    // scan. The index has to give the same answers as the scan, duplicates included.
    for (int i = 0; i < 100; ++i)
        o->AddPair(u"k" + IntToStr(i), new TJSONNumber(int32_t(i)));
    o->AddPair(u"k5", new TJSONNumber(int32_t(500)));
    EXPECT_EQ(o->GetValue(u"k5")->ToString(), u"5");
    EXPECT_EQ(o->GetValue(u"k99")->ToString(), u"99");
    o->AddPair(u"new", new TJSONTrue); // after the index exists
    EXPECT_NE(o->GetValue(u"new"), nullptr);
    // Removing the first k5 must uncover the duplicate added later, so the lookup moves from 5 to
    // 500. An index that merely dropped the name would return nullptr here.
    JSONPtr<TJSONPair> gone(o->RemovePair(u"k5"));
    EXPECT_EQ(o->GetValue(u"k5")->ToString(), u"500");
    // The name is changed through its own node, without calling the object. The lookup still has
    // to notice, or k0 would be found under a name it no longer has.
    o->Get(0)->JsonString()->AddChar(u'x'); // k0 -> k0x
    EXPECT_EQ(o->GetValue(u"k0"), nullptr);
    EXPECT_NE(o->GetValue(u"k0x"), nullptr);
}

TEST(TJSONModel, StringEscapesAreAscii) {
    JSONPtr<TJSONString> s(new TJSONString(u"/\"\t\u00E9\x01\\\U0001F600"));
    // The slash is escaped as well, and characters outside ASCII become four upper-case hex
    // digits. U+1F600 does not fit in four, so it is written as the surrogate pair D83D DE00.
    EXPECT_EQ(s->ToString(), u"\"\\/\\\"\\t\\u00E9\\u0001\\\\\\uD83D\\uDE00\"");
    TBytes b;
    // ToBytes returns the offset after its last byte. Writing began at 0 in an empty array, so
    // that offset must equal the array's size.
    const int32_t end = s->ToBytes(b, 0);
    EXPECT_EQ(end, int32_t(b.size()));
    EXPECT_EQ(std::string(b.begin(), b.end()), "\"\\/\\\"\\t\\u00E9\\u0001\\\\\\uD83D\\uDE00\"");
    // A string made without text is null, which differs from an empty one. Its ToString is empty,
    // yet ToBytes writes the four bytes of null, and the estimate of 4 matches those bytes.
    JSONPtr<TJSONString> null(new TJSONString);
    EXPECT_TRUE(null->Null());
    EXPECT_EQ(null->ToString(), u"");
    EXPECT_EQ(null->EstimatedByteSize(), 4);
    b.clear();
    null->ToBytes(b, 0);
    EXPECT_EQ(std::string(b.begin(), b.end()), "null");
    EXPECT_FALSE(JSONPtr<TJSONString>(new TJSONString(u""))->Null());
}

TEST(TJSONModel, NumberTexts) {
    struct Case {
        double v;
        const char16_t *text;
    };
    // These cases pin the switch to exponent form: 0.000001 becomes 1E-6, with an upper-case E, no
    // plus sign and no padding zeros, while 0.1 stays in plain decimals.
    for (const Case &c : {Case{0.1, u"0.1"}, Case{1E20, u"1E20"}, Case{0.000001, u"1E-6"},
                          Case{0, u"0"}, Case{-2.5, u"-2.5"}, Case{1.5E-7, u"1.5E-7"}}) {
        JSONPtr<TJSONNumber> n(new TJSONNumber(c.v));
        EXPECT_EQ(n->ToString(), c.text) << c.v;
    }
    EXPECT_EQ(JSONPtr<TJSONNumber>(new TJSONNumber(int64_t(-1234567890123)))->ToString(),
              u"-1234567890123");
}

TEST(TJSONModel, NumberValueFollowsLocaleAndKeepsLongIntegers) {
    auto v = parse8("[1.50,123456789012,12345678901234567890,1E400,12345678901e2]");
    auto *a = static_cast<TJSONArray *>(v.get());
    // ToString repeats the text as it was parsed, trailing zero included. Value converts the
    // number and formats it with the current decimal separator, so the same node gives 1,5 and
    // later 1.5.
    EXPECT_EQ(a->Get(0)->ToString(), u"1.50");
    TFormatSettings fs = FormatSettings();
    fs.DecimalSeparator = u',';
    ScopedFormatSettings settings(fs);
    EXPECT_EQ(a->Get(0)->Value(), u"1,5");
    fs.DecimalSeparator = u'.';
    settings.Set(fs);
    EXPECT_EQ(a->Get(0)->Value(), u"1.5");
    EXPECT_EQ(a->Get(1)->Value(), u"123456789012");
    EXPECT_THROW(a->Get(2)->Value(), EConvertError); // beyond 64 bits
    // A long exponent form is a floating-point number, not an unreadable integer.
    EXPECT_EQ(a->Get(4)->Value(), u"1234567890100");
    // A number made without a value has no text to convert, so reading it throws instead of
    // yielding zero.
    EXPECT_THROW(JSONPtr<TJSONNumber>(new TJSONNumber)->AsDouble(), EConvertError);
    EXPECT_EQ(static_cast<TJSONNumber *>(a->Get(1))->AsInt64(), 123456789012);
    // 123456789012 is above the 32-bit limit of 2147483647. AsInt must throw rather than return a
    // truncated value, while AsInt64 reads the same node without loss.
    EXPECT_THROW(static_cast<TJSONNumber *>(a->Get(1))->AsInt(), EConvertError);
}

TEST(TJSONModel, ArrayAddAndEmptyForms) {
    JSONPtr<TJSONArray> a(new TJSONArray);
    // The casts pick the overload, since a bare nullptr would be ambiguous. The two calls leave a
    // single null in the array, so one of these overloads adds nothing for a null pointer.
    a->Add(static_cast<TJSONObject *>(nullptr));
    a->Add(static_cast<TJSONArray *>(nullptr));
    a->Add(true)->Add(int32_t(3))->Add(u"x")->Add(new TJSONObject)->Add(new TJSONArray);
    EXPECT_EQ(a->ToString(), u"[null,true,3,\"x\",{},[]]");
    // The array holds six elements, at indexes 0 to 5, so 6 is just past the end. Get and Remove
    // answer an index out of range with nullptr instead of throwing.
    EXPECT_EQ(a->Get(6), nullptr);
    EXPECT_EQ(a->Remove(-1), nullptr);
    JSONPtr<TJSONValue> x(a->Remove(3));
    EXPECT_EQ(x->ToString(), u"\"x\"");
    EXPECT_EQ(JSONPtr<TJSONPair>(new TJSONPair)->ToString(), u"");
    int n = 0;
    // The enumerator starts before the first element, so MoveNext has to come before Current. Five
    // of six elements are left after the removal, and the JSON null counts because it is a node of
    // its own.
    for (auto e = a->GetEnumerator(); e.MoveNext();)
        n += e.Current() != nullptr;
    EXPECT_EQ(n, 5);
}

// Texts are kept at one byte a character while every character is below 256: each width,
// inline or in a separate block, must read, write, copy and grow alike.
TEST(TJSONModel, TextWidthsReadWriteCopyAndGrow) {
    const String longNarrow(5000, u'\u00E9'), longWide(3000, u'\u20AC');
    // The list covers the empty text, short ones, characters up to U+00FF, one above it, a
    // surrogate pair, and long texts of both widths.
    for (const String &t :
         {String(u""), String(u"abc"), String(u"abcdefgh"), String(u"Stra\u00DFe\u00FF"),
          String(u"\u20AC"), String(u"x\U0001F600y"), longNarrow, longWide}) {
        const String json = u"[\"" + t + u"\",{\"" + t + u"\":\"" + t + u"\"}]";
        // The same document is read once from UTF-16 and once from UTF-8, because each input takes
        // its own way into the stored text. All later checks must hold for both trees.
        JSONPtr<TJSONValue> fromText(TJSONObject::ParseJSONValue(StringView(json)));
        auto fromUtf8 = parse8(StringToUtf8(json));
        ASSERT_NE(fromText, nullptr);
        ASSERT_NE(fromUtf8, nullptr);
        JSONPtr<TJSONString> made(new TJSONString(t));
        for (TJSONValue *v : {fromText.get(), fromUtf8.get()}) {
            auto *a = static_cast<TJSONArray *>(v);
            EXPECT_EQ(a->Get(0)->Value(), t);
            auto *o = static_cast<TJSONObject *>(a->Get(1));
            EXPECT_EQ(String(o->Get(0)->Name()), t);
            EXPECT_EQ(o->GetValue(t)->Value(), t);
            // The expected text is put together from a string node built directly, since
            // characters outside ASCII are written as escapes and the raw text would not match.
            EXPECT_EQ(a->ToString(), u"[" + made->ToString() + u",{" + made->ToString() + u":" +
                                         made->ToString() + u"}]");
            JSONPtr<TJSONAncestor> copy(v->Clone());
            EXPECT_EQ(copy->ToString(), v->ToString());
            auto *s = static_cast<TJSONString *>(a->Get(0));
            EXPECT_TRUE(s->TextEquals(t));
            // Both characters are below 256, so a narrow text can grow without changing its width.
            // The clone was compared before this point, because the tree no longer matches it
            // afterwards.
            s->AddChar(u'z');
            s->AddChar(u'\u00E9');
            EXPECT_EQ(s->Value(), t + u"z\u00E9");
            s->AddChar(u'\u4E2D'); // widens a narrow text
            s->AddChar(u'q');
            EXPECT_EQ(s->Value(), t + u"z\u00E9\u4E2Dq");
            EXPECT_FALSE(s->TextEquals(t));
        }
    }
    // Latin-1 bytes (no UTF-8 mode) are characters below 256.
    auto bytes = parseBytes("[\"\xE9\xFF\"]", false);
    EXPECT_EQ(static_cast<TJSONArray *>(bytes.get())->Get(0)->Value(), u"\u00E9\u00FF");
    // A number built from text keeps that text without checking it, so even a number node must be
    // able to hold a character above 255.
    JSONPtr<TJSONNumber> odd(new TJSONNumber(StringView(u"1\u20AC")));
    EXPECT_EQ(odd->ToString(), u"1\u20AC");
}

// Names are held inline by parsed and added pairs, and as nodes once asked for or given.
TEST(TJSONModel, PairNamesInlineAndAsNodes) {
    auto v = parse8(R"({"a":1,"b":2})");
    auto *o = static_cast<TJSONObject *>(v.get());
    TJSONPair *a = o->Get(0);
    EXPECT_EQ(a->Name(), u"a");
    // Asking for the name creates its node, and from then on that node is the name. The second
    // call must return the same pointer, or the edit below would go to a copy and be lost.
    TJSONString *name = a->JsonString();
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name, a->JsonString());
    EXPECT_EQ(name->Parent(), a);
    name->AddChar(u'\u00E9');
    EXPECT_EQ(a->Name(), u"a\u00E9");
    EXPECT_NE(o->GetValue(u"a\u00E9"), nullptr);
    a->SetJsonString(new TJSONString(u"narrow"));
    EXPECT_EQ(a->Name(), u"narrow");
    // A null string still counts as a name being present: HasName is true while Name is empty.
    // That differs from the bare pair below, which has no name at all.
    o->Get(1)->SetJsonString(new TJSONString);
    EXPECT_TRUE(o->Get(1)->HasName());
    EXPECT_EQ(o->Get(1)->Name(), u"");
    EXPECT_EQ(o->ToString(), u"{\"narrow\":1,:2}"); // a null name writes nothing
    JSONPtr<TJSONAncestor> copy(o->Clone());
    EXPECT_EQ(copy->ToString(), o->ToString());

    JSONPtr<TJSONPair> bare(new TJSONPair);
    EXPECT_FALSE(bare->HasName());
    EXPECT_EQ(bare->JsonString(), nullptr);
    // AttachChild fills the pair in order: the first child becomes the name and the second the
    // value. Swapping the two calls would try to use the number as the name.
    bare->AttachChild(new TJSONString(u"k"));
    bare->AttachChild(new TJSONNumber(int32_t(7)));
    EXPECT_EQ(bare->ToString(), u"\"k\":7");
    JSONPtr<TJSONPair> made(new TJSONPair(u"\u20AC", u"v"));
    EXPECT_EQ(made->Name(), u"\u20AC");
}

TEST(TJSONModel, UnownedChildSurvivesItsContainer) {
    auto *keep = new TJSONString(u"kept");
    {
        JSONPtr<TJSONArray> a(new TJSONArray(keep));
        // Ownership is read when the container is freed, so clearing it after the string was added
        // is early enough. The test then has to free the string itself, or it would leak.
        keep->SetOwned(false);
    }
    EXPECT_EQ(keep->ToString(), u"\"kept\"");
    keep->Free();
}

TEST(TJSONModel, CloneIsDeepAndEstimateBoundsBytes) {
    auto v = parse8(R"({"a":[1,"\u00e9",{"b":null}],"c":true,"d":-0.5e3})");
    JSONPtr<TJSONAncestor> c(v->Clone());
    EXPECT_EQ(c->ToString(), v->ToString());
    v.reset();
    EXPECT_EQ(c->ToString(), u"{\"a\":[1,\"\\u00E9\",{\"b\":null}],\"c\":true,\"d\":-0.5e3}");
    TBytes b;
    EXPECT_LE(c->ToBytes(b, 0), c->EstimatedByteSize());
}

TEST(TJSONModel, CheckedReferenceSeesFreedNode) {
    auto v = parse8(R"({"a":{"b":1}})");
    auto *obj = static_cast<TJSONObject *>(v.get());
    TJSONRef inner(obj->GetValue(u"a"));
    EXPECT_TRUE(inner.Alive());
    // Removing the pair moves its value along with it, so the referenced object now lives as long
    // as p. Freeing the pair frees the value, and the reference must then report it as gone.
    JSONPtr<TJSONPair> p(obj->RemovePair(u"a"));
    EXPECT_TRUE(inner.Alive()); // out of the tree but not freed yet
    p.reset();
    EXPECT_FALSE(inner.Alive());
}

// Trees built by code can be deeper than the parser allows: writing, copying, sizing and
// freeing them must not recurse.
TEST(TJSONModel, DeepTreesNeedNoRecursion) {
    const int depth = 200000;
    TJSONObject *root = new TJSONObject;
    TJSONObject *cur = root;
    for (int i = 0; i < depth; ++i) {
        auto *next = new TJSONObject;
        cur->AddPair(u"a", i % 2 ? static_cast<TJSONValue *>(next)
                                 : static_cast<TJSONValue *>(new TJSONArray(next)));
        cur = next;
    }
    const String text = root->ToString();
    // Each level adds six characters, "a": and a pair of braces. Every second level adds two array
    // brackets, and the root has two braces: 1200000 + 200000 + 2 = 1400002.
    EXPECT_EQ(text.size(), size_t(depth) * 6 + depth / 2 * 2 + 2);
    JSONPtr<TJSONAncestor> copy(root->Clone());
    EXPECT_EQ(copy->ToString(), text);
    TBytes bytes;
    EXPECT_EQ(copy->ToBytes(bytes, 0), int32_t(text.size()));
    EXPECT_GE(copy->EstimatedByteSize(), int32_t(text.size()));
    root->Free();
}

// ---- parser ----------------------------------------------------------------------------

TEST(TJSONParser, OffsetsOfResults) {
    struct Case {
        const char *text;
        // Trailing blanks count as read, so "{ }  " gives 5. An unterminated string fails at the
        // end of the input, while "[]" fails at offset 0, which negated is still 0 and so carries
        // no minus sign.
        int32_t result;
    };
    // Parse fills an object, so every case is an object text.
    const Case cases[] = {
        {"{}", 2},
        {"{ }  ", 5},
        {R"({"a":[1,]})", -8},    // at the bracket
        {R"({"a":[,1]})", -6},    // at the comma
        {R"({"a":1,})", -7},      // at the brace after the comma
        {R"({"a":1 "b":2})", -7}, // at the second name
        {R"({"a":[1 2]})", -8},   // at the 2
        {R"({"a":01})", -6},      // leading zero
        {R"({"a":-})", -6},       // minus then brace
        {R"({"a":1.})", -7},      // no digit after the point
        {R"({"a":1.5e})", -9},
        {R"({"a":True})", -5},
        {R"({"a":tru})", -5},
        {R"({"a":truex})", -9},     // at the x
        {R"({"a":"\x"})", -7},      // bad escape
        {R"({"a":"\u12G4"})", -10}, // non-hex digit
        {R"({"a":"abc)", -9},       // unterminated
        {R"({"a" 1})", -5},         // missing colon
        {R"({a:1})", -1},           // unquoted name
        {"[]", 0},                  // not an object
        {"", -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(parseResult(c.text), c.result) << c.text;
}

TEST(TJSONParser, ValuesAndTopLevelRules) {
    struct Case {
        const char *text;
        const char16_t *out; // nullptr: no value
    };
    const Case cases[] = {
        {"{}", u"{}"},
        {" [ ] \n", u"[]"},
        {"{}\n", u"{}"},
        {"-0", u"-0"},
        {"1E+2", u"1E+2"},
        {"true", u"true"},
        {"null", u"null"},
        {"\"a\"", u"\"a\""},
        {"1 ", nullptr}, // a scalar must end the input
        {"true ", nullptr},
        {"truex", nullptr},
        {"", nullptr},
        {"  \t\r\n", nullptr},
        {"-", nullptr},
        {"[-,1]", nullptr},
        {"[1,]", nullptr},
        {"{\"a\":1}x", nullptr},
        {"[\"\\u00e9\\u00E9\"]", u"[\"\\u00E9\\u00E9\"]"},
        {"[\"a\tb\nc\"]", u"[\"a\\tb\\nc\"]"}, // raw control characters are kept
        {"{\"a\":1,\"a\":2}", u"{\"a\":1,\"a\":2}"},
    };
    for (const Case &c : cases) {
        auto v = parse8(c.text);
        // A refused text must yield no value at all and throw nothing. An exception here would
        // fail the test.
        if (!c.out) {
            EXPECT_EQ(v, nullptr) << c.text;
            continue;
        }
        ASSERT_NE(v, nullptr) << c.text;
        EXPECT_EQ(v->ToString(), c.out) << c.text;
    }
}

// Malformed UTF-8 raises an exception, whereas text that is merely bad JSON returns nullptr. In
// the last check the offset counts bytes: 3 for the byte order mark, 6 up to the opening quote of
// the value, 2 for the character and 2 for the closing quote and brace, 13 in all.
TEST(TJSONParser, ByteModesAndUtf8Errors) {
    // Single-byte mode: each byte is the character of its code.
    EXPECT_EQ(parseBytes("[\"\xE9\"]", false)->ToString(), u"[\"\\u00E9\"]");
    EXPECT_EQ(parseBytes("[\"\xC3\xA9\"]", true)->ToString(), u"[\"\\u00E9\"]");
    EXPECT_EQ(parseBytes("[\"\xF0\x9F\x98\x80\"]", true)->ToString(), u"[\"\\uD83D\\uDE00\"]");
    // Without UTF-8 mode the byte order mark is three ordinary characters before the brace, so the
    // text is refused.
    EXPECT_EQ(parseBytes("\xEF\xBB\xBF{}", false), nullptr);
    EXPECT_EQ(parseBytes("\xEF\xBB\xBF{}", true)->ToString(), u"{}");
    struct Bad {
        const char *text;
        const char16_t *message;
    };
    // E9 announces three bytes but x is no continuation byte, and C3 is cut off by the end of the
    // input. FF after a finished object must still be reported. F4 90 80 80 would be U+110000,
    // just above the last code point, 10FFFF.
    const Bad bad[] = {
        {"[\"\xE9x\"]", u"UTF8: Unerwartetes Fortsetzungs-Byte in 3-Byte UTF8"},
        {"[\"\xF8\"]", u"UTF8: Typ kann aus dem Header-Byte nicht ermittelt werden"},
        {"[\"\xC3", u"UTF8: Auf ein Start-Byte folgen nicht gen\u00FCgend Fortsetzungs-Bytes"},
        {"{}\xFF", u"UTF8: Typ kann aus dem Header-Byte nicht ermittelt werden"},
        {"[\"\xF4\x90\x80\x80\"]", u"UTF8: Typ kann aus dem Header-Byte nicht ermittelt werden"},
    };
    for (const Bad &b : bad) {
        try {
            parseBytes(b.text, true);
            ADD_FAILURE() << "no exception for " << b.text;
        } catch (const TJSONException &e) {
            EXPECT_EQ(e.Message(), b.message);
        }
    }
    // A backslash before a multi-byte character is refused, not read as "\\u..." text.
    EXPECT_EQ(parseBytes("[\"\\\xC3\xA9\"]", true), nullptr);
    // The object parse recognises the byte order mark by itself.
    EXPECT_EQ(parseResult("\xEF\xBB\xBF{\"a\":\"\xC3\xA9\"}"), 13);
}

TEST(TJSONParser, Utf16TextKeepsEveryCharacter) {
    // Name and value hold characters above 255, and one needs two UTF-16 units. Cutting units down
    // to bytes on the way in would break both the lookup and the value.
    JSONPtr<TJSONValue> v(
        TJSONObject::ParseJSONValue(StringView(u"{\"\u20AC\":\"\u4E2D\U0001F600\"}")));
    ASSERT_NE(v, nullptr);
    auto *o = static_cast<TJSONObject *>(v.get());
    EXPECT_EQ(o->GetValue(u"\u20AC")->Value(), u"\u4E2D\U0001F600");
}

TEST(TJSONParser, NestingLimitFailsAtTheBracketThatGoesOver) {
    const int max = TJSONObject::MaxDepth;
    std::string ok = std::string(size_t(max), '[') + std::string(size_t(max), ']');
    EXPECT_NE(parse8(ok), nullptr);
    // The prefix {"a": takes offsets 0 to 4, so the first bracket is at 5 and opens level two. The
    // bracket that opens level max + 1 is therefore at 5 + max - 1.
    std::string deep = "{\"a\":" + std::string(size_t(max), '[') + "]}";
    // The object is level one, so the array bracket at level max + 1 fails.
    EXPECT_EQ(parseResult(deep), -(5 + max - 1));
    EXPECT_EQ(parse8(std::string(100000, '[')), nullptr);
}

TEST(TJSONParser, RandomMutationsNeverCrash) {
    const std::string seed =
        R"({"a":[1,2.5e-3,-0,true,false,null,"x\u00e9\n",{"b":{}}],"c":"\ud83d\ude00 é"})";
    // The generator has a fixed seed, so a failing input turns up again on the next run.
    std::mt19937 rng(12345);
    const char pool[] = "{}[]\",:\\u0eE+-.tfn \x80\xC3\xA9\xF0\xFF";
    for (int i = 0; i < 20000; ++i) {
        std::string s = seed;
        const int edits = 1 + int(rng() % 4);
        for (int k = 0; k < edits; ++k) {
            // The position may equal the length. That is valid for an insertion at the end, but
            // the other two edits have no character there and are skipped.
            const size_t at = rng() % (s.size() + 1);
            switch (rng() % 3) {
            case 0:
                s.insert(at, 1, pool[rng() % (sizeof pool - 1)]);
                break;
            case 1:
                if (at < s.size())
                    s.erase(at, 1);
                break;
            default:
                if (at < s.size())
                    s[at] = pool[rng() % (sizeof pool - 1)];
            }
        }
        for (bool utf8 : {true, false}) {
            // A TJSONException is an accepted outcome for damaged input. Any other exception
            // leaves the loop and fails the test.
            try {
                auto v = parseBytes(s, utf8);
                if (v) {
                    // What parses writes ASCII that parses again to the same text.
                    const String t = v->ToString();
                    auto again = JSONPtr<TJSONValue>(TJSONObject::ParseJSONValue(StringView(t)));
                    ASSERT_NE(again, nullptr) << s;
                    EXPECT_EQ(again->ToString(), t);
                }
            } catch (const TJSONException &) {
            }
        }
    }
}

// The public JSON test suite, beside the repository (CI puts a copy of shared/ there).
TEST(TJSONParser, JSONTestSuite) {
    std::filesystem::path dir =
        std::filesystem::path(NV_SOURCE_DIR "/../shared/testdata") / "JSONTestSuite/test_parsing";
    if (!std::filesystem::is_directory(dir)) // a worktree one level further down
        dir = std::filesystem::path(NV_SOURCE_DIR "/../../shared/testdata") /
              "JSONTestSuite/test_parsing";
    if (!std::filesystem::is_directory(dir))
        GTEST_SKIP() << "JSONTestSuite not found at " << dir;
    // Refused by the suite, accepted on purpose: strings keep raw control characters.
    const std::map<std::string, const char *> acceptedOnPurpose = {
        {"n_string_unescaped_ctrl_char.json", "raw control character in a string"},
        {"n_string_unescaped_newline.json", "raw line feed in a string"},
        {"n_string_unescaped_tab.json", "raw tab in a string"},
    };
    int files = 0;
    for (const auto &entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        // Binary mode keeps the bytes as they are, since some of these files test malformed
        // encodings and line ends.
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string data((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        bool accepted = false;
        // Malformed UTF-8 is reported by exception and counts as refused, like a null result.
        try {
            accepted = parse8(data) != nullptr;
        } catch (const TJSONException &) {
        }
        ++files;
        if (name[0] == 'y') {
            EXPECT_TRUE(accepted) << name;
        } else if (name[0] == 'n') {
            // The comparison works both ways: a listed file that is suddenly refused fails just
            // like an unlisted one that is accepted. Files with another first letter only have to
            // get through the parser.
            EXPECT_EQ(accepted, acceptedOnPurpose.count(name) == 1) << name;
        }
    }
    // With an incomplete copy of the suite the loop would pass without checking much, so a minimum
    // number of files is required.
    EXPECT_GT(files, 300);
}

} // namespace
} // namespace nv
