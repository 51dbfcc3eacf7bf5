// The parameter list: path forms, keys, slots, lookups, attributes and sub-lists.
#include "config/nvConfigTools.h"

#include <gtest/gtest.h>

#include "foundation/nvUnicode.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <utility>

using namespace nv;

namespace {

// Reaches the protected path forms.
struct Probe : TnvConfigTools {
    using TnvConfigTools::CleanParamPath;
    using TnvConfigTools::NormalizeParamPath;
    using TnvConfigTools::ParamKey;
    using TnvConfigTools::SplitParamPath;
};

String str(const Variant &v) {
    return v.AsString();
}

} // namespace

// These path functions are called on the type, without a list object. Together they define when
// two spellings name the same parameter, which the lookups, overwrites and deletes of the later
// tests rely on.
TEST(ConfigToolsPaths, CleanNormaliseAndKeys) {
    // Blanks and control characters go from both ends first, then one leading slash: "
    // \t/Server/Port \x01" becomes "/Server/Port" and then "Server/Port".
    EXPECT_EQ(Probe::CleanParamPath(u" \t/Server/Port \x01"), u"Server/Port");
    // Just one leading slash is dropped, so a doubled one leaves "/a". A trailing slash is kept,
    // as the next line shows.
    EXPECT_EQ(Probe::CleanParamPath(u"//a"), u"/a");
    EXPECT_EQ(Probe::CleanParamPath(u"a/b/"), u"a/b/");
    // The ideographic space and the no-break space count as blanks too, and the slash after the
    // first is still found.
    EXPECT_EQ(Probe::CleanParamPath(u"\u3000/x\u00A0"), u"x");
    EXPECT_EQ(Probe::NormalizeParamPath(u"My Value"), u"My_Value");
    // Empty parts vanish with their slashes, and a part that starts with a digit or with "xml"
    // gets an underscore in front. A blank inside a part turns into an underscore, as in the line
    // above.
    EXPECT_EQ(Probe::NormalizeParamPath(u"a//1x/xmlData/"), u"a/_1x/_xmlData");
    EXPECT_EQ(Probe::NormalizeParamPath(u"<a>&b"), u"<a>&b"); // other characters stay

    // Each pair must give one key. The last pair combines the rules: the leading slash goes, blank
    // and colon become underscores, "1x" gets its underscore, and case is ignored.
    const struct {
        const char16_t *a, *b;
    } same[] = {{u"/Server/Port ", u"server/port"},
                {u"My Value", u"My_Value"},
                {u"a:b", u"a_b"},
                {u"1st", u"_1st"},
                {u"xmlData", u"_xmlData"},
                {u"/A B:c/1x", u"a_b_c/_1X"}};
    for (const auto &c : same)
        EXPECT_EQ(Probe::ParamKey(c.a), Probe::ParamKey(c.b)) << StringToUtf8(c.a);

    std::vector<String> parts;
    // Splitting drops the empty parts at both ends but leaves the blanks around "b" alone, unlike
    // cleaning a whole path.
    Probe::SplitParamPath(u"/a// b /c/", parts);
    EXPECT_EQ(parts, (std::vector<String>{u"a", u" b ", u"c"}));

    // An empty part is skipped and the others are trimmed. In the next line the part of two blanks
    // is not empty before trimming, so its slash stays and the result ends in "/". The flag leaves
    // out the leading slash.
    EXPECT_EQ(TnvConfigTools::GetPathString({u"a", u"", u" b "}, false), u"/a/b");
    EXPECT_EQ(TnvConfigTools::GetPathString({u"a", u"  "}, false), u"/a/");
    EXPECT_EQ(TnvConfigTools::GetPathString({u"a", u"b"}, true), u"a/b");
}

// AddConfigParam returns the slot of the entry, or -1 when it refuses the path. In a new list
// several entries may share a key, so "A" gets slot 1 beside "a" in slot 0.
TEST(ConfigToolsList, MultiParamsAddLookupDelete) {
    TnvConfigTools t;
    EXPECT_EQ(t.AddConfigParam(u"a", Variant(1), false, false), 0);
    EXPECT_EQ(t.AddConfigParam(u"A", Variant(2), false, false), 1);
    // GetListSize counts the entries in use, while ConfigList.size() also includes free slots.
    EXPECT_EQ(t.GetListSize(), 2);
    EXPECT_EQ(t.ConfigList.size(), 100u); // grew to 100 slots at the first add
    // With two entries of the same key the lowest slot answers, here the value 1 from slot 0.
    EXPECT_EQ(t.GetConfigParam(u"a", Variant(0)).AsInteger(), 1);
    // One delete removes both "a" and "A", so the size drops from 2 to 0 and a second delete finds
    // nothing.
    EXPECT_TRUE(t.DeleteConfigParam(u"a"));
    EXPECT_EQ(t.GetListSize(), 0);
    EXPECT_FALSE(t.DeleteConfigParam(u"a"));
    // Both paths are empty once cleaned, and an empty path cannot become a parameter.
    EXPECT_EQ(t.AddConfigParam(u"  ", Variant(1), false, false), -1);
    EXPECT_EQ(t.AddConfigParam(u"/", Variant(1), false, false), -1);
}

TEST(ConfigToolsList, SingleParamsOverwriteKeepsAttributes) {
    TnvConfigTools t;
    t.AllowMultiParams = false;
    const int32_t id = t.AddConfigParam(u"Server/Port", Variant(1), false, false);
    String color = u"Color";
    Variant red(u"red");
    EXPECT_TRUE(t.AddAttribute(id, color, red));
    // The key matches despite case and the trailing blank, so the same slot is returned. Path
    // spelling, value and Binary flag are replaced, while the attribute added before stays.
    EXPECT_EQ(t.AddConfigParam(u"server/port ", Variant(2), true, false), id);
    EXPECT_EQ(t.GetListSize(), 1);
    EXPECT_EQ(t.ConfigList[id].Param, u"server/port");
    EXPECT_TRUE(t.ConfigList[id].Binary);
    EXPECT_EQ(str(t.GetAttribute(u"SERVER/PORT", u"Color", Variant(u"x"), false)), u"red");
}

// Deleting frees slot 0 without moving "b" and "c", so slot numbers held elsewhere stay valid. The
// next add takes the lowest free slot and must not inherit the "red" of the deleted entry.
TEST(ConfigToolsList, FreedSlotIsReusedWithoutAttributes) {
    TnvConfigTools t;
    t.AddConfigParam(u"a", Variant(1), false, false);
    t.AddConfigParam(u"b", Variant(2), false, false);
    t.AddConfigParam(u"c", Variant(3), false, false);
    String color = u"Color";
    Variant v(u"red");
    t.AddAttribute(0, color, v);
    t.DeleteConfigParam(u"a");
    EXPECT_EQ(t.GetEmptyConfigParam(), 0);
    EXPECT_EQ(t.AddConfigParam(u"d", Variant(4), false, false), 0);
    EXPECT_TRUE(t.ConfigList[0].Attributes.empty());
}

TEST(ConfigToolsList, ValuesWithDefaults) {
    TnvConfigTools t;
    // An entry that exists with an empty value is a different case from a missing one, and the
    // checks below keep them apart.
    t.AddConfigParam(u"Count", Variant(String()), false, false);
    t.AddConfigParam(u"Name", Variant(u"x"), false, false);
    const struct {
        Variant def;
        uint16_t type;
    } typed[] = {{Variant(5), varInteger}, {Variant(true), varBoolean}, {Variant(2.5), varDouble}};
    // For an empty value the type follows the default, so callers asking for a number, a boolean
    // or a double get that type back.
    for (const auto &c : typed)
        EXPECT_EQ(t.GetConfigParam(u"Count", c.def).VType(), c.type);
    // With a text default the stored empty text wins; "dflt" is returned just for a missing
    // parameter.
    EXPECT_EQ(t.GetConfigParam(u"Count", Variant(u"dflt")).AsString(), u"");
    EXPECT_EQ(t.GetConfigParam(u"missing", Variant(u"dflt")).AsString(), u"dflt");
    // A value that is not empty keeps its own type: "x" comes back as text although the default is
    // an integer.
    EXPECT_EQ(t.GetConfigParam(u"Name", Variant(5)).AsString(), u"x");
    const Variant missing = t.GetConfigParam(u"missing");
    EXPECT_EQ(missing.VType(), varUString);
    EXPECT_EQ(missing.AsString(), u"");
    // The vector holds path parts, so {"na", "me"} means "na/me" and does not find "Name". Slashes
    // inside a single part do no harm, as the next line shows.
    EXPECT_EQ(t.GetConfigParam(std::vector<String>{u"na", u"me"}, Variant(1)).AsInteger(), 1);
    EXPECT_TRUE(t.ConfigParamExists(std::vector<String>{u"/Name/"}));
}

TEST(ConfigToolsList, Attributes) {
    TnvConfigTools t;
    t.AddConfigParam(u"a", Variant(1), false, false);
    String type = u"type", name = u"Name", color = u"Color", empty = u"Empty";
    Variant v1(u"red"), v2(u"blue"), ve{String()};
    // "type" is refused as an attribute name, and "Name" is refused until AllowNameAttribute is
    // set.
    EXPECT_FALSE(t.AddAttribute(0, type, v1));
    EXPECT_FALSE(t.AddAttribute(0, name, v1));
    t.AllowNameAttribute = true;
    EXPECT_TRUE(t.AddAttribute(0, name, v1));
    EXPECT_TRUE(t.AddAttribute(0, color, v1));
    // Adding the same name again succeeds, yet the lookup below still gives the first value,
    // "red".
    EXPECT_TRUE(t.AddAttribute(0, color, v2));
    EXPECT_TRUE(t.AddAttribute(0, empty, ve));
    // Slot 500 lies beyond the 100 slots of the list, so nothing is added.
    EXPECT_FALSE(t.AddAttribute(500, color, v1));
    EXPECT_EQ(str(t.GetAttribute(0, u"Color", Variant(u"d"), false)), u"red");
    // Attribute names are case-sensitive, unlike parameter paths.
    EXPECT_EQ(str(t.GetAttribute(0, u"color", Variant(u"d"), false)), u"d");
    // The last argument decides about an attribute that exists but is empty: false gives the
    // default, true gives the empty text. An invalid slot such as -1 gives the default even with
    // true.
    EXPECT_EQ(str(t.GetAttribute(0, u"Empty", Variant(u"d"), false)), u"d");
    EXPECT_EQ(str(t.GetAttribute(0, u"Empty", Variant(u"d"), true)), u"");
    EXPECT_EQ(str(t.GetAttribute(-1, u"Color", Variant(u"d"), true)), u"d");
}

TEST(ConfigToolsList, SubListsAndNodeElements) {
    TnvConfigTools t;
    t.AddConfigParam(u"a/b/x", Variant(1), false, false);
    t.AddConfigParam(u"a/bc", Variant(2), false, false);
    t.AddConfigParam(u"a/b", Variant(3), false, false);
    t.AddConfigParam(u"z", Variant(4), false, false);
    TnvConfigList sub;
    // The match is a plain prefix of the key and does not stop at a slash, so "a/b" also selects
    // "a/bc". Only "a/b/x" has something below the node and keeps "x"; the other two get an empty
    // path.
    EXPECT_TRUE(t.GetConfigList(u"a/b", sub, false));
    ASSERT_EQ(sub.size(), 3u);
    EXPECT_EQ(sub[0].Param, u"x");
    EXPECT_EQ(sub[0].SORTL, u"X");
    EXPECT_EQ(sub[1].Param, u"");
    EXPECT_EQ(sub[2].Param, u"");
    // With true the entries keep their full paths. The list passed in is refilled, not extended:
    // it goes from 3 entries to 4 in the last call, where the empty path selects everything.
    EXPECT_TRUE(t.GetConfigList(u"a/b", sub, true));
    EXPECT_EQ(sub[0].Param, u"a/b/x");
    EXPECT_TRUE(t.GetConfigList(u"", sub, false));
    EXPECT_EQ(sub.size(), 4u);

    TnvConfigTools n;
    n.AddConfigParam(u"cfg/Server/Port", Variant(1), false, false);
    n.AddConfigParam(u"cfg/Server/Host", Variant(2), false, false);
    n.AddConfigParam(u"cfg/Timeout", Variant(3), false, false);
    TStringList list;
    // The result holds the names one level below the node. "Server" has two entries beneath it but
    // is listed once.
    n.GetNodeElements(u"cfg", list, false);
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Strings(0), u"Server");
    EXPECT_EQ(list.Strings(1), u"Timeout");
    auto full = n.GetNodeElements(std::vector<String>{u"cfg", u"server"});
    ASSERT_EQ(full->Count(), 2);
    // "Host" comes first although "Port" was added before it, so the names are sorted. The node
    // itself is found without regard to case.
    EXPECT_EQ(full->Strings(0), u"Host");
    TStringList paths;
    n.GetNodeElements(u"/cfg", paths, true);
    EXPECT_EQ(paths.Strings(0), u"cfg/Server");
}

TEST(ConfigToolsList, BlobFromFile) {
    const std::string file = testing::TempDir() + "cfgtools_blob.bin";
    {
        std::ofstream out(file, std::ios::binary);
        // The length 5 is needed because the literal starts with a zero byte, which would
        // otherwise end the string at once. The enclosing block closes the stream, so the bytes
        // are on disk before they are read.
        out << std::string("\x00\x01\xFFzz", 5);
    }
    TnvConfigTools t;
    t.AllowMultiParams = false;
    t.AddConfigParam(u"Logo", Variant(1), false, false);
    EXPECT_TRUE(t.AddBlobConfigParam(u"Logo", file));
    EXPECT_EQ(t.GetListSize(), 2); // always a new entry
    EXPECT_TRUE(t.ConfigList[1].Binary);
    // All five bytes must survive, including the zero byte and 0xFF, which is not valid UTF-8.
    EXPECT_EQ(t.ConfigList[1].Value.AsAnsiString(), std::string("\x00\x01\xFFzz", 5));
    EXPECT_FALSE(t.AddBlobConfigParam(u"Logo", file + ".missing"));
    EXPECT_FALSE(t.AddBlobConfigParam(u" ", file));
    std::remove(file.c_str());
    // A FIFO without a writer (opening it would wait for one) and a folder are refused at once.
    const std::string fifo = testing::TempDir() + "cfgtools_blob.fifo";
    // mkfifo fails when the name already exists, so a leftover of an earlier run is removed first.
    std::remove(fifo.c_str());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(t.AddBlobConfigParam(u"Logo", fifo));
    EXPECT_FALSE(t.AddBlobConfigParam(u"Logo", testing::TempDir()));
    // None of the four refused calls may leave a half-made entry behind.
    EXPECT_EQ(t.GetListSize(), 2);
    std::remove(fifo.c_str());
}

namespace {

// The lookups as a plain walk over the slots: what the key index must agree with.
int32_t linearFind(const TnvConfigList &list, const String &key) {
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].Active && list[i].SORTL == key)
            return int32_t(i);
    return -1;
}

// A full list gives its size, which is the slot a new entry gets when the list grows. For an empty
// list that is 0.
int32_t linearFirstFree(const TnvConfigList &list) {
    for (size_t i = 0; i < list.size(); ++i)
        if (!list[i].Active)
            return int32_t(i);
    return int32_t(list.size());
}

} // namespace

// Adds, replaces and deletes mixed with changes made directly to ConfigList (keys rewritten,
// entries switched off and on, entries appended, the list cut and cleared): every lookup and
// every new slot is the one a walk from the first slot finds.
TEST(ConfigToolsList, KeyIndexFollowsDirectChanges) {
    // Nine spellings share five keys: "a" and "A", "x/y" and "X/Y ", "c d" and "c_d", "1x" and
    // "_1X", with "b" alone. Collisions are therefore frequent.
    const String names[] = {u"a", u"A", u"b", u"x/y", u"X/Y ", u"c d", u"c_d", u"1x", u"_1X"};
    // The fixed seed makes every run take the same steps, so a failure can be repeated.
    uint32_t seed = 12345;
    // Gives 0 to n - 1, so n must not be 0. The unsigned product wraps by design, and the low
    // eight bits are dropped because they repeat quickly in such a generator.
    const auto rnd = [&](uint32_t n) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % n;
    };
    // Lets the list itself build the key: the first add to an empty list lands in slot 0.
    const auto keyOf = [](const String &path) {
        TnvConfigTools probe;
        probe.AddConfigParam(path, Variant(0), false, false);
        return probe.ConfigList[0].SORTL;
    };
    for (int round = 0; round < 20; ++round) {
        TnvConfigTools t;
        t.AllowMultiParams = round % 2 == 0;
        for (int step = 0; step < 400; ++step) {
            const String &name = names[rnd(std::size(names))];
            const String key = keyOf(name);
            // Taken before the step, because the step may change which slot the key is found in.
            const int32_t before = linearFind(std::as_const(t.ConfigList), key);
            switch (rnd(10)) {
            case 0:
            case 1:
            case 2: {
                const bool replace = rnd(2) == 0;
                // An existing entry is reused when duplicates are not allowed or replacing is
                // asked for. Otherwise the first free slot is used, even if the key is present.
                const int32_t expected = (!t.AllowMultiParams || replace) && before >= 0
                                             ? before
                                             : linearFirstFree(std::as_const(t.ConfigList));
                ASSERT_EQ(t.AddConfigParam(name, Variant(step), false, replace), expected);
                break;
            }
            case 3:
                ASSERT_EQ(t.DeleteConfigParam(name), before >= 0);
                // Direct changes can leave a key twice even with AllowMultiParams off, so the
                // check that no entry remains is made just when it is on.
                if (t.AllowMultiParams) {
                    ASSERT_EQ(linearFind(std::as_const(t.ConfigList), key), -1);
                }
                break;
            case 4: // a key rewritten in place
                if (!t.ConfigList.empty()) {
                    // The slot may be inactive; a new key alone must not make it findable.
                    TnvConfigPart &p = t.ConfigList[rnd(uint32_t(t.ConfigList.size()))];
                    p.Param = name;
                    p.SORTL = key;
                }
                break;
            case 5: // an entry switched off or on in place
                if (!t.ConfigList.empty()) {
                    TnvConfigPart &p = t.ConfigList[rnd(uint32_t(t.ConfigList.size()))];
                    // Switching a slot on brings back whatever key it still holds, and may put it
                    // ahead of the entry found so far.
                    p.Active = !p.Active;
                }
                break;
            case 6: { // an entry appended
                TnvConfigPart p;
                p.Active = true;
                p.Param = name;
                p.SORTL = key;
                t.ConfigList.push_back(p);
                break;
            }
            case 7:
                // The new size lies between 0 and the current one, so this cuts the list and never
                // extends it. Clearing is rarer still, which lets the list fill up between cuts.
                if (rnd(8) == 0)
                    t.ConfigList.resize(rnd(uint32_t(t.ConfigList.size() + 1)));
                else if (rnd(20) == 0)
                    t.ClearConfig();
                break;
            default:
                ASSERT_EQ(t.GetConfigParamListId(name), before);
                ASSERT_EQ(t.ConfigParamExists(name), before >= 0);
            }
        }
    }
}
