// A key of thousands of values or subkeys: lookups by name stay right through removals and
// other spellings, and a change of a file holding such keys touches only its own lines. A value
// of a megabyte costs its length.
#include "platform/nvFileIO.h"
#include "platform/nvRegistryStore.h"
#include "platform/nvRegistryStore_internal.h"
#include "platform/nvText.h"
#include "platform/tests/nvRegistryStore_testing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <set>
#include <sys/stat.h>

using namespace nv::platform;
using namespace nv::platform::registry;

namespace {

std::u16string u16(const std::string &s) {
    return std::u16string(s.begin(), s.end());
}

std::string numbered(const char *prefix, int i) {
    char name[32];
    std::snprintf(name, sizeof name, "%s%06d", prefix, i);
    return name;
}

// Random sets, removals and lookups of values and subkeys in one key, in random spellings,
// against a plain list searched from end to end.
TEST(RegistryBigKey, LookupsFollowEveryChangeInAnySpelling) {
    struct Entry {
        std::string folded;
        std::u16string name;
        uint32_t data;
    };
    std::vector<Entry> values, keys; // the model, in enumeration order
    Key key;
    std::mt19937 rng(85);
    const auto spelled = [&](int i) {
        std::string s = numbered("v", i);
        if (rng() % 2)
            s[0] = 'V';
        return s;
    };
    const auto find = [](std::vector<Entry> &list, const std::string &folded) {
        return std::find_if(list.begin(), list.end(),
                            [&](const Entry &e) { return e.folded == folded; });
    };
    // The model's side of a set: the entry's data, or a new entry at the end.
    const auto set_in = [&](std::vector<Entry> &list, const std::string &folded,
                            const std::string &name, uint32_t data) {
        if (const auto it = find(list, folded); it != list.end())
            it->data = data;
        else
            list.push_back({folded, u16(name), data});
    };
    // The model's side of a removal: whether there was an entry to remove.
    const auto remove_from = [&](std::vector<Entry> &list, const std::string &folded) {
        const auto it = find(list, folded);
        if (it == list.end())
            return false;
        list.erase(it);
        return true;
    };
    for (int step = 0; step < 12000; ++step) {
        const std::string name = spelled(static_cast<int>(rng() % 1500));
        std::string folded = name;
        folded[0] = 'V';
        const uint32_t data = static_cast<uint32_t>(step);
        switch (rng() % 6) {
        case 0:
        case 1:
            key.set_value(Value::dword(u16(name), data));
            set_in(values, folded, name, data);
            break;
        case 2:
            ASSERT_EQ(key.remove_value(u16(name)), remove_from(values, folded)) << step;
            break;
        case 3:
            key.add_subkey(u16(name)).set_value(Value::dword(u"n", data));
            set_in(keys, folded, name, data);
            break;
        case 4:
            ASSERT_EQ(key.remove_subkey(u16(name)), remove_from(keys, folded)) << step;
            break;
        default: {
            const auto v = find(values, folded);
            const Value *found = key.find_value(u16(name));
            ASSERT_EQ(found != nullptr, v != values.end()) << step;
            if (found) {
                EXPECT_EQ(found->as_dword(), v->data) << step;
            }
            const auto k = find(keys, folded);
            const Key *sub = key.find_subkey(u16(name));
            ASSERT_EQ(sub != nullptr, k != keys.end()) << step;
            if (sub) {
                EXPECT_EQ(sub->find_value(u"N")->as_dword(), k->data) << step;
            }
        }
        }
    }
    ASSERT_EQ(key.values().size(), values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        EXPECT_EQ(key.values()[i].name, values[i].name) << i;
        EXPECT_EQ(key.values()[i].as_dword(), values[i].data) << i;
    }
    ASSERT_EQ(key.subkeys().size(), keys.size());
    for (size_t i = 0; i < keys.size(); ++i)
        EXPECT_EQ(key.subkeys()[i]->name(), keys[i].name) << i;
    // A copy finds what the original finds.
    const auto copy = key.clone(u"copy");
    for (const Entry &e : values)
        EXPECT_EQ(copy->find_value(u16(e.folded))->as_dword(), e.data);
    for (const Entry &e : keys)
        EXPECT_NE(copy->find_subkey(u16(e.folded)), nullptr);
}

using RegistryBigFile = test::RegistryFolderTest;

// How many lines of a are found in b, each line of b standing for one of a.
size_t lines_kept(const std::vector<std::string_view> &a, const std::vector<std::string_view> &b) {
    std::multiset<std::string_view> left(b.begin(), b.end());
    size_t kept = 0;
    for (const auto &line : a)
        if (const auto it = left.find(line); it != left.end()) {
            left.erase(it);
            ++kept;
        }
    return kept;
}

// A file of two big keys (Big: 2,000 values; Tree: 2,000 subkeys) and a small one: each change
// reads back as the same change made to the tree in memory, removes and adds only the lines it
// concerns, and a change that sets what the file holds does not write.
TEST_F(RegistryBigFile, ChangesTouchOnlyTheirLines) {
    constexpr int kEntries = 2000;
    std::string original = "Windows Registry Editor Version 5.00\n\n; big keys\n"
                           "[HKEY_LOCAL_MACHINE\\Applications]\n\"Plain\"=\"x\"\n\n"
                           "[HKEY_LOCAL_MACHINE\\Big]\n";
    for (int i = 0; i < kEntries; ++i)
        original += "\"" + numbered("v", i) + "\"=\"" + std::to_string(i) + "\"\n";
    original += "\n";
    for (int i = 0; i < kEntries; ++i)
        original += "[HKEY_LOCAL_MACHINE\\Tree\\" + numbered("k", i) + "]\n";
    const struct {
        const char *what;
        std::function<bool(Key &)> change;
        size_t removed, added; // lines, blank separators included
        bool writes;
    } rows[] = {
        {"a value changed",
         [](Key &t) {
             t.find_path(u"BIG")->set_value(Value::string(u"V001500", u"new"));
             return true;
         },
         1, 1, true},
        {"a value set as it is",
         [](Key &t) {
             t.find_path(u"Big")->set_value(Value::string(u"V001500", u"1500"));
             return true;
         },
         0, 0, false},
        {"a value removed", [](Key &t) { return t.find_path(u"Big")->remove_value(u"v001500"); }, 1,
         0, true},
        {"a value removed and set again (now the last)",
         [](Key &t) {
             Key &big = *t.find_path(u"Big");
             big.remove_value(u"v000010");
             big.set_value(Value::string(u"v000010", u"10"));
             return true;
         },
         0, 0, true}, // the same line, elsewhere
        {"values added to the big key",
         [](Key &t) {
             t.find_path(u"Big")->set_value(Value::dword(u"added1", 1));
             t.find_path(u"Big")->set_value(Value::dword(u"added2", 2));
             return true;
         },
         0, 2, true},
        {"a value in a key line of its own",
         [](Key &t) {
             t.find_path(u"Tree\\K001500")->set_value(Value::dword(u"n", 1));
             return true;
         },
         0, 1, true},
        {"a value in a key that has no line (a section at the end)",
         [](Key &t) {
             t.find_path(u"Tree")->set_value(Value::dword(u"n", 1));
             return true;
         },
         0, 4, true},
        {"a subkey removed (its line goes)", [](Key &t) { return t.remove_path(u"Tree\\k001500"); },
         1, 0, true},
        {"a subkey added",
         [](Key &t) {
             t.create_path(u"Tree\\new\\deeper").set_value(Value::dword(u"n", 1));
             return true;
         },
         0, 6, true},
        {"a subkey removed and made again (now the last)",
         [](Key &t) {
             t.remove_path(u"Tree\\k000001");
             t.create_path(u"Tree\\K000001");
             return true;
         },
         1, 3, true}, // its old line gone, the new one after a blank line
        {"a big key moved",
         [](Key &t) {
             t.create_path(u"Moved").merge_from(*t.find_path(u"Big"));
             return t.remove_path(u"Big");
         },
         1, 2, true}, // written whole at the end, the old key's lines gone: its value lines
                      // stand again in the new key, its key line is new
    };
    const std::string file = root_file(Root::LocalMachine);
    const auto before = split_lines(original);
    for (const auto &row : rows) {
        EXPECT_TRUE(write_file_atomic(file, original).done());
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        const ino_t inode = st.st_ino;
        update(Root::LocalMachine, row.change);
        std::string text;
        ASSERT_TRUE(read_whole_file(file, text).done());
        const auto expected = parse(original, Root::LocalMachine, "original");
        row.change(*expected);
        EXPECT_TRUE(registry_detail::same_tree(*parse(text, Root::LocalMachine, file), *expected))
            << row.what;
        const auto after = split_lines(text);
        const size_t kept = lines_kept(before, after);
        EXPECT_EQ(before.size() - kept, row.removed) << row.what;
        EXPECT_EQ(after.size() - kept, row.added) << row.what;
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_ino != inode, row.writes) << row.what;
    }
    // The file as it was reads in its order, names in any case.
    EXPECT_TRUE(write_file_atomic(file, original).done());
    const auto names = value_names(Root::LocalMachine, u"big");
    ASSERT_EQ(names.size(), static_cast<size_t>(kEntries));
    EXPECT_EQ(names.front(), u"v000000");
    EXPECT_EQ(names.back(), u16(numbered("v", kEntries - 1)));
    EXPECT_EQ(get_value(Root::LocalMachine, u"BIG", u"V001321")->as_string(), u"1321");
    const auto subkeys = subkey_names(Root::LocalMachine, u"TREE");
    ASSERT_EQ(subkeys.size(), static_cast<size_t>(kEntries));
    EXPECT_EQ(subkeys[1234], u"k001234");
}

// HKEY_LOCAL_MACHINE with Applications\Plain and one binary value Big of the bytes given, as the
// export tool writes it: hex:..., 25 bytes a line, continued over lines ending in a backslash,
// or all on one line.
std::string long_value_file(const std::vector<uint8_t> &bytes, bool continued) {
    std::string text = "Windows Registry Editor Version 5.00\r\n\r\n"
                       "[HKEY_LOCAL_MACHINE\\Applications]\r\n\"Plain\"=\"x\"\r\n\"Big\"=hex:";
    text.reserve(text.size() + bytes.size() * 3 + bytes.size() / 25 * 5 + 8);
    char hex[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(hex, sizeof hex, "%02x", bytes[i]);
        text += hex;
        if (i + 1 < bytes.size())
            text += continued && (i + 1) % 25 == 0 ? ",\\\r\n  " : ",";
    }
    return text + "\r\n";
}

// A value of a megabyte continued over 40,000 lines reads back whole, a change of another value
// of its key leaves its lines as they are, and its read costs about what the same value on one
// line costs (it once cost the square of its length: minutes). The bound stands far from both:
// the two cost about the same, the square some thousand times more.
TEST_F(RegistryBigFile, ALongContinuedValueCostsItsLength) {
    std::vector<uint8_t> bytes(size_t{1} << 20);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + i / 256);
    const std::string continued = long_value_file(bytes, true);
    const std::string file = root_file(Root::LocalMachine);
    EXPECT_TRUE(write_file_atomic(file, continued).done());
    const auto big = get_value(Root::LocalMachine, u"Applications", u"big");
    ASSERT_TRUE(big.has_value());
    EXPECT_EQ(big->type, Type::Binary);
    EXPECT_TRUE(big->data == bytes);

    set_value(Root::LocalMachine, u"Applications", Value::string(u"Plain", u"y"));
    std::string text;
    ASSERT_TRUE(read_whole_file(file, text).done());
    std::string expected = continued;
    expected.replace(expected.find("\"Plain\"=\"x\""), 11, "\"Plain\"=\"y\"");
    EXPECT_TRUE(text == expected);

    // The best of three readings: a reading the machine held up is not the parser's cost.
    const auto seconds = [](const std::string &t) {
        double best = 0;
        for (int i = 0; i < 3; ++i) {
            const auto start = std::chrono::steady_clock::now();
            const auto tree = parse(t, Root::LocalMachine, "long.reg");
            EXPECT_EQ(tree->find_path(u"Applications")->find_value(u"Big")->data.size(),
                      size_t{1} << 20);
            const double s =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            best = i == 0 ? s : std::min(best, s);
        }
        return best;
    };
    const double one_line = seconds(long_value_file(bytes, false));
    const double lines = seconds(continued);
    std::printf("1 MB value: on one line %.3f s, continued %.3f s\n", one_line, lines);
    EXPECT_LT(lines, 30 * one_line);
}

} // namespace
