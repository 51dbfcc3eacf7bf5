#include "foundation/nvAnsiStringList.h"
#include "foundation/nvExceptions.h"
#include "foundation/nvStringList.h"
#include "foundation/nvUnicode.h"
#include "platform/tests/test_util.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

using namespace nv;

namespace {

template <class L> std::vector<typename L::S> items(const L &l) {
    std::vector<typename L::S> v;
    for (int i = 0; i < l.Count(); ++i)
        v.push_back(l[i]);
    return v;
}

template <class L> std::string errorOf(auto &&fn) {
    try {
        fn();
    } catch (const EStringListError &e) {
        return e.what();
    }
    return "no exception";
}

} // namespace

TEST(AnsiStringList, TextSplitsAtEveryLineEndAndJoinsWithCrLf) {
    TAnsiStringList l;
    l.SetText("a\r\nb\rc\n");
    EXPECT_EQ(items(l), (std::vector<AnsiString>{"a", "b", "c"}));
    EXPECT_EQ(l.Text(), "a\r\nb\r\nc\r\n");
    l.SetText("\n\nx");
    EXPECT_EQ(items(l), (std::vector<AnsiString>{"", "", "x"}));
    l.SetText("");
    EXPECT_EQ(l.Count(), 0);
}

TEST(AnsiStringList, CommaTextReadAndWrite) {
    struct Case {
        std::vector<AnsiString> list;
        AnsiString text;
    } reads[] = {
        {{"a b", "c", ""}, "\"a b\",c,"},
        {{""}, "\"\""},
        {{}, ""},
        {{"say \"hi\"", "x,y"}, "\"say \"\"hi\"\"\",\"x,y\""},
        {{"tab\there"}, "\"tab\there\""},
    };
    for (const auto &c : reads) {
        TAnsiStringList l;
        for (const auto &s : c.list)
            l.Add(s);
        EXPECT_EQ(l.CommaText(), c.text);
    }
    struct WriteCase {
        AnsiString text;
        std::vector<AnsiString> list;
    } writes[] = {
        {"a b,\"c,d\",", {"a", "b", "c,d", ""}},
        {"  x ,  y  ", {"x", "y"}},
        {"\"q\"\"q\"", {"q\"q"}},
        {"\"open", {"open"}}, // unterminated quote takes the rest
        {",,", {"", "", ""}}, // empty pieces kept, final delimiter adds one
        {"a\0b", {"a"}},      // a NUL ends the text
        {"", {}},
    };
    for (const auto &c : writes) {
        TAnsiStringList l;
        l.SetDelimiter(';');
        l.SetCommaText(c.text);
        EXPECT_EQ(items(l), c.list) << c.text;
        EXPECT_EQ(l.Delimiter(), ','); // CommaText sets the delimiter for good
    }
    TAnsiStringList nul;
    nul.SetCommaText(AnsiString("a\0b", 3));
    EXPECT_EQ(items(nul), (std::vector<AnsiString>{"a"}));
}

TEST(AnsiStringList, DelimitedTextUsesTheListsCharacters) {
    TAnsiStringList l;
    l.SetDelimiter(';');
    l.SetQuoteChar('\'');
    l.SetDelimitedText("a;'b;c' d");
    EXPECT_EQ(items(l), (std::vector<AnsiString>{"a", "b;c", "d"}));
    EXPECT_EQ(l.DelimitedText(), "a;'b;c';d");
    EXPECT_EQ(l.CommaText(), "a,b;c,d");
}

TEST(StringList, StrictDelimiterKeepsBlanks) {
    TStringList l;
    l.SetStrictDelimiter(true);
    l.SetDelimitedText(u" a b ,c");
    EXPECT_EQ(items(l), (std::vector<String>{u" a b ", u"c"}));
    EXPECT_EQ(l.DelimitedText(), u" a b ,c");
    // CommaText quotes blanks whatever StrictDelimiter says, so it reads back the same items.
    l.Clear();
    for (const char16_t *item : {u"plain", u"with blank", u"x,y", u"tab\there"})
        l.Add(item);
    EXPECT_EQ(l.CommaText(), u"plain,\"with blank\",\"x,y\",\"tab\there\"");
    TStringList back;
    back.SetCommaText(l.CommaText());
    EXPECT_EQ(items(back), items(l));
}

TEST(AnsiStringList, SortedListsByDuplicatesMode) {
    struct Case {
        TDuplicates mode;
        int countAfter;
        bool raises;
    } cases[] = {{dupIgnore, 3, false}, {dupAccept, 4, false}, {dupError, 3, true}};
    for (const auto &c : cases) {
        TAnsiStringList l;
        l.SetSorted(true);
        l.SetDuplicates(c.mode);
        l.Add("b");
        l.Add("c");
        l.Add("a");
        EXPECT_EQ(items(l), (std::vector<AnsiString>{"a", "b", "c"}));
        if (c.raises) {
            EXPECT_EQ(errorOf<TAnsiStringList>([&] { l.Add("B"); }),
                      "In der Stringliste sind Duplikate nicht erlaubt");
        } else {
            int i = l.Add("B"); // equal without regard to case
            EXPECT_EQ(i, 1);
        }
        EXPECT_EQ(l.Count(), c.countAfter);
        EXPECT_EQ(l.IndexOf("C"), l.Count() - 1);
    }
}

TEST(AnsiStringList, FindWithAcceptedDuplicatesGivesTheFirst) {
    TAnsiStringList l;
    l.SetSorted(true);
    l.SetDuplicates(dupAccept);
    for (const char *s : {"x", "a", "m", "m", "m", "b", "m"})
        l.Add(s);
    int index = -1;
    EXPECT_TRUE(l.Find("m", index));
    EXPECT_EQ(index, 2);
    EXPECT_EQ(l[index - 1], "b");
    EXPECT_FALSE(l.Find("n", index));
    EXPECT_EQ(index, 6); // where it would go
}

TEST(AnsiStringList, ErrorsCarryTheirTexts) {
    TAnsiStringList l;
    l.Add("a");
    EXPECT_EQ(errorOf<TAnsiStringList>([&] { l.Get(1); }), "Listenindex \xC3\xBC"
                                                           "berschreitet das Maximum (1)");
    EXPECT_EQ(errorOf<TAnsiStringList>([&] { l.Delete(-1); }), "Listenindex \xC3\xBC"
                                                               "berschreitet das Maximum (-1)");
    EXPECT_EQ(errorOf<TAnsiStringList>([&] { l.Insert(2, "x"); }), "Listenindex \xC3\xBC"
                                                                   "berschreitet das Maximum (2)");
    l.Insert(1, "x"); // Count is a valid insert position
    l.SetSorted(true);
    EXPECT_EQ(errorOf<TAnsiStringList>([&] { l.Insert(0, "x"); }),
              "Operation f\xC3\xBCr sortierte Listen nicht zul\xC3\xA4ssig");
    EXPECT_EQ(errorOf<TAnsiStringList>([&] { l.Put(0, "x"); }),
              "Operation f\xC3\xBCr sortierte Listen nicht zul\xC3\xA4ssig");

    TStringList w;
    EXPECT_EQ(errorOf<TStringList>([&] { w.Get(0); }), "List index out of bounds (0)");
    w.SetSorted(true);
    w.SetDuplicates(dupError);
    w.Add(u"a");
    EXPECT_EQ(errorOf<TStringList>([&] { w.Add(u"A"); }), "String list does not allow duplicates");
    EXPECT_EQ(errorOf<TStringList>([&] { w.Insert(0, u"b"); }),
              "Operation not allowed on sorted list");
}

TEST(AnsiStringList, NamesAndValues) {
    TAnsiStringList l;
    l.SetText("Key=1\r\nplain\r\nother=a=b\r\n");
    EXPECT_EQ(l.Values("KEY"), "1");
    EXPECT_EQ(l.Values("other"), "a=b");
    EXPECT_EQ(l.Values("plain"), ""); // no separator: not a name
    EXPECT_EQ(l.Names(1), "");
    EXPECT_EQ(l.ValueFromIndex(1), "");
    EXPECT_EQ(l.ValueFromIndex(-1), "");
    EXPECT_EQ(l.ValueFromIndex(2), "a=b");
    l.SetValue("new", "v");
    EXPECT_EQ(l[3], "new=v");
    l.SetValue("key", "2");
    EXPECT_EQ(l[0], "key=2");
    l.SetValue("KEY", "");
    EXPECT_EQ(l.IndexOfName("key"), -1);
    EXPECT_EQ(l.Count(), 3);
    l.SetValueFromIndex(0, "p");
    EXPECT_EQ(l[0], "=p");
    l.SetValueFromIndex(-1, "q");
    EXPECT_EQ(l[3], "=q");
    l.SetNameValueSeparator(':');
    l.Add("a:b");
    EXPECT_EQ(l.Values("A"), "b");
}

TEST(AnsiStringList, CaseSensitivityAndLocaleOrder) {
    TAnsiStringList l;
    for (const char *s : {"b", "B", "a", "\xE4" /* a umlaut */, "A"})
        l.Add(s);
    l.SetCaseSensitive(true);
    l.SetSorted(true);
    auto sensitive = items(l);
    EXPECT_EQ(sensitive, (std::vector<AnsiString>{"a", "A", "\xE4", "b", "B"}));
    l.SetCaseSensitive(false); // re-sorts; equal items keep no particular order
    EXPECT_EQ(l.IndexOf("\xC4"), 2);
    EXPECT_EQ(l.IndexOf("c"), -1);
}

TEST(AnsiStringList, EventsFireOncePerUpdateBracket) {
    TAnsiStringList l;
    int changing = 0, changed = 0;
    l.OnChanging = [&](TAnsiStrings &) { ++changing; };
    l.OnChange = [&](TAnsiStrings &) { ++changed; };
    l.Add("x");
    EXPECT_EQ(changed, 1);
    l.SetCommaText("a,b,c,d");
    EXPECT_EQ(changing, 2);
    EXPECT_EQ(changed, 2);
    l.Exchange(0, 3);
    EXPECT_EQ(l.CommaText(), "d,b,c,a");
}

TEST(AnsiStringList, AssignMoveEqualsAndObjects) {
    struct Obj : TObject {};
    Obj o1, o2;
    TAnsiStringList a, b;
    a.AddObject("one", &o1);
    a.AddObject("two", &o2);
    a.SetDelimiter('|');
    b.Assign(a);
    EXPECT_TRUE(b.Equals(a));
    EXPECT_EQ(b.Delimiter(), '|');
    EXPECT_EQ(b.Objects(1), &o2);
    EXPECT_EQ(b.IndexOfObject(&o1), 0);
    b.Move(0, 1);
    EXPECT_EQ(b.CommaText(), "two,one");
    EXPECT_EQ(b.Objects(1), &o1);
    EXPECT_FALSE(b.Equals(a));
    a.AddStrings(a); // adding a list to itself doubles it once
    EXPECT_EQ(a.Count(), 4);
    TStringList w;
    a.Put(0, "\xFC");
    EXPECT_EQ(a.toTStrings(w), 4);
    EXPECT_EQ(w[0], u"\u00FC");
}

TEST(StringList, SortPortKeepsEveryItemOnAnyInput) {
    for (int pattern = 0; pattern < 4; ++pattern) {
        TStringList l;
        std::vector<String> expected;
        for (int i = 0; i < 2000; ++i) {
            int v = pattern == 0   ? i
                    : pattern == 1 ? 2000 - i
                    : pattern == 2 ? 7
                                   : (i * 7919) % 2000;
            std::string s = std::to_string(100000 + v);
            l.Add(String(s.begin(), s.end()));
            expected.push_back(String(s.begin(), s.end()));
        }
        l.Sort();
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(items(l), expected) << pattern;
    }
}

TEST(StringList, FilesWithAndWithoutByteOrderMark) {
    auto dir = std::filesystem::temp_directory_path() / ("nvsl_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    struct Case {
        std::string bytes;
        TEncoding enc;
    } cases[] = {
        {"\xEF\xBB\xBFgr\xC3\xBC\xC3\x9F\r\n\xF0\x9F\x98\x80\r\n", TEncoding::UTF8},
        {std::string("\xFF\xFEg\0r\0\xFC\0\xDF\0\r\0\n\0\x3D\xD8\x00\xDE", 18), TEncoding::Unicode},
        {std::string("\xFE\xFF\0g\0r\0\xFC\0\xDF\0\n\xD8\x3D\xDE\x00", 16),
         TEncoding::BigEndianUnicode},
        {"gr\xC3\xBC\xC3\x9F\n\xF0\x9F\x98\x80", TEncoding::UTF8},
        {"gr\xFC\xDF\r\n", TEncoding::Default},
    };
    int n = 0;
    for (const auto &c : cases) {
        auto path = dir / ("f" + std::to_string(n++));
        std::ofstream(path, std::ios::binary) << c.bytes;
        TStringList l;
        String name = Utf8ToString(path.string());
        l.LoadFromFile(name);
        EXPECT_EQ(l.Encoding(), c.enc) << n;
        ASSERT_GE(l.Count(), 1) << n;
        EXPECT_EQ(l[0], u"gr\u00FC\u00DF") << n;
        if (c.enc != TEncoding::Default) {
            ASSERT_EQ(l.Count(), 2) << n;
            EXPECT_EQ(l[1], u"\U0001F600") << n;
        }
        // saved in the encoding it was read in, read back unchanged
        l.SaveToFile(name);
        TStringList back;
        back.LoadFromFile(name);
        EXPECT_TRUE(back.Equals(l)) << n;
        EXPECT_EQ(back.Encoding(), c.enc) << n;
    }
    TAnsiStringList raw;
    raw.LoadFromFile(Utf8ToString((dir / "f0").string()));
    EXPECT_EQ(raw[0].substr(0, 3), "\xEF\xBB\xBF"); // the byte list keeps raw bytes
    EXPECT_THROW(raw.LoadFromFile(Utf8ToString(nv::platform::test::MissingPath("x.txt"))),
                 EFOpenError);
    EXPECT_THROW(raw.SaveToFile(Utf8ToString(nv::platform::test::MissingPath("x.txt"))),
                 EFCreateError);
    std::filesystem::remove_all(dir);
}

TEST(StringList, CustomSortWithAnInconsistentComparisonStaysInside) {
    TStringList l;
    for (int i = 0; i < 500; ++i)
        l.Add(String(1, char16_t(u'a' + i % 26)));
    int calls = 0;
    l.CustomSort([&](BasicStringList<WideListTraits> &, int, int) { return ++calls % 3 - 1; });
    EXPECT_EQ(l.Count(), 500);
    l.CustomSort([](BasicStringList<WideListTraits> &, int, int) { return -1; });
    l.CustomSort([](BasicStringList<WideListTraits> &, int, int) { return 1; });
    EXPECT_EQ(l.Count(), 500);
}
