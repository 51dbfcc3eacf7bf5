#include "platform/nvFileIO.h"
#include "platform/nvRegistryStore.h"
#include "platform/tests/test_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

using namespace nv::platform;
using namespace nv::platform::registry;

namespace {

class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("NORVIK_REGISTRY", dir.path().c_str(), 1); }
    void TearDown() override { ::unsetenv("NORVIK_REGISTRY"); }
    std::string file_text(Root r) {
        std::string s;
        read_whole_file(root_file(r), s);
        return s;
    }
    test::TempDir dir;
};

TEST_F(RegistryTest, MissingFileIsEmptyRootAndLocationFollowsEnvironment) {
    EXPECT_EQ(root_file(Root::LocalMachine), dir.file("HKEY_LOCAL_MACHINE.reg"));
    EXPECT_FALSE(key_exists(Root::LocalMachine, u"SOFTWARE"));
    EXPECT_FALSE(get_value(Root::LocalMachine, u"SOFTWARE", u"x").has_value());
    EXPECT_TRUE(subkey_names(Root::LocalMachine, u"").empty());
}

TEST_F(RegistryTest, DefaultLocationsWithoutEnvironment) {
    ::unsetenv("NORVIK_REGISTRY");
    ::setenv("XDG_CONFIG_HOME", "/home/u/cfg", 1);
    EXPECT_EQ(root_file(Root::LocalMachine), "/etc/norvik/HKEY_LOCAL_MACHINE.reg");
    EXPECT_EQ(root_file(Root::CurrentUser), "/home/u/cfg/norvik/HKEY_CURRENT_USER.reg");
    ::unsetenv("XDG_CONFIG_HOME");
}

TEST_F(RegistryTest, TypedValuesPersistAndNamesIgnoreCase) {
    set_value(Root::LocalMachine, u"SOFTWARE\\norvik\\System", Value::string(u"Path", u"/opt/nv"));
    set_value(Root::LocalMachine, u"software\\NORVIK\\system", Value::dword(u"Timeout", 30));
    set_value(Root::LocalMachine, u"SOFTWARE\\norvik\\System", Value::qword(u"Big", 1ULL << 40));
    set_value(Root::LocalMachine, u"SOFTWARE\\norvik\\System",
              Value::string(u"Exp", u"%HOME%/x", Type::ExpandString));
    set_value(Root::LocalMachine, u"SOFTWARE\\norvik\\System",
              Value::multi_string(u"List", {u"x", u"y"}));
    set_value(Root::LocalMachine, u"SOFTWARE\\norvik\\System", Value::binary(u"Bin", {0, 1, 255}));
    set_value(Root::LocalMachine, u"SOFTWARE\\norvik\\System", Value::string(u"", u"default"));
    set_value(Root::LocalMachine, u"SOFTWARE\\norvik\\System",
              Value::string(u"Quote\"\\Name", u"line1\r\nline2 \"q\" C:\\ äß€"));

    // Only one key was created despite the different spellings.
    EXPECT_EQ(subkey_names(Root::LocalMachine, u"SOFTWARE\\norvik"),
              std::vector<std::u16string>{u"System"});
    const std::u16string key = u"SOFTWARE\\NORVIK\\SYSTEM";
    EXPECT_EQ(get_value(Root::LocalMachine, key, u"path")->as_string(), u"/opt/nv");
    EXPECT_EQ(get_value(Root::LocalMachine, key, u"TIMEOUT")->type, Type::DWord);
    EXPECT_EQ(get_value(Root::LocalMachine, key, u"TIMEOUT")->as_dword(), 30u);
    EXPECT_EQ(get_value(Root::LocalMachine, key, u"big")->as_qword(), 1ULL << 40);
    EXPECT_EQ(get_value(Root::LocalMachine, key, u"exp")->type, Type::ExpandString);
    EXPECT_EQ(get_value(Root::LocalMachine, key, u"exp")->as_string(), u"%HOME%/x");
    EXPECT_EQ(get_value(Root::LocalMachine, key, u"list")->as_multi_string(),
              (std::vector<std::u16string>{u"x", u"y"}));
    EXPECT_EQ(get_value(Root::LocalMachine, key, u"bin")->data, (std::vector<uint8_t>{0, 1, 255}));
    EXPECT_EQ(get_value(Root::LocalMachine, key, u"")->as_string(), u"default");
    EXPECT_EQ(get_value(Root::LocalMachine, key, u"QUOTE\"\\NAME")->as_string(),
              u"line1\r\nline2 \"q\" C:\\ äß€");
    EXPECT_EQ(value_names(Root::LocalMachine, key),
              (std::vector<std::u16string>{u"Path", u"Timeout", u"Big", u"Exp", u"List", u"Bin",
                                           u"", u"Quote\"\\Name"}));

    // The file is readable .reg text.
    const std::string text = file_text(Root::LocalMachine);
    EXPECT_EQ(text.rfind("Windows Registry Editor Version 5.00\n", 0), 0u);
    EXPECT_NE(text.find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\norvik\\System]\n"), std::string::npos);
    EXPECT_NE(text.find("\"Path\"=\"/opt/nv\"\n"), std::string::npos);
    EXPECT_NE(text.find("\"Timeout\"=dword:0000001e\n"), std::string::npos);
    EXPECT_NE(text.find("@=\"default\"\n"), std::string::npos);

    // Other roots are separate files.
    EXPECT_FALSE(key_exists(Root::CurrentUser, u"SOFTWARE"));
}

TEST_F(RegistryTest, DeleteAndEmptyKeysPersist) {
    create_key(Root::CurrentUser, u"A\\B\\C");
    set_value(Root::CurrentUser, u"A\\B", Value::dword(u"v", 1));
    EXPECT_TRUE(key_exists(Root::CurrentUser, u"a\\b\\c"));
    EXPECT_TRUE(delete_value(Root::CurrentUser, u"A\\B", u"V"));
    EXPECT_FALSE(delete_value(Root::CurrentUser, u"A\\B", u"V"));
    EXPECT_FALSE(get_value(Root::CurrentUser, u"A\\B", u"v"));
    EXPECT_TRUE(key_exists(Root::CurrentUser, u"A\\B\\C"));
    EXPECT_TRUE(delete_key(Root::CurrentUser, u"a\\B"));
    EXPECT_FALSE(key_exists(Root::CurrentUser, u"A\\B"));
    EXPECT_TRUE(key_exists(Root::CurrentUser, u"A"));
    EXPECT_FALSE(delete_key(Root::CurrentUser, u"A\\B"));
}

TEST_F(RegistryTest, ParsesRegeditExportsInUtf16WithContinuedHexLists) {
    const std::string text = "Windows Registry Editor Version 5.00\r\n\r\n"
                             "; comment\r\n"
                             "[HKEY_LOCAL_MACHINE\\SOFTWARE\\norvik]\r\n"
                             "\"S\"=\"a\\\\b\"\r\n"
                             "\"M\"=hex(7):78,00,00,00,79,00,\\\r\n"
                             "  00,00,00,00\r\n"
                             "\"D\"=dword:FFFFFFFF\r\n"
                             "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\gone]\r\n";
    std::string utf16 = "\xFF\xFE";
    for (char c : text) {
        utf16.push_back(c);
        utf16.push_back('\0');
    }
    const auto root = parse(utf16, Root::LocalMachine, "export.reg");
    const Key *k = root->find_path(u"software\\NORVIK");
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->find_value(u"s")->as_string(), u"a\\b");
    EXPECT_EQ(k->find_value(u"m")->as_multi_string(), (std::vector<std::u16string>{u"x", u"y"}));
    EXPECT_EQ(k->find_value(u"d")->as_dword(), 0xFFFFFFFFu);
    // A long value wraps and reads back unchanged.
    auto copy = root->clone(u"");
    copy->create_path(u"X").set_value(Value::binary(u"long", std::vector<uint8_t>(300, 0xAB)));
    const auto again = parse(format(*copy, Root::LocalMachine), Root::LocalMachine, "x");
    EXPECT_EQ(again->find_path(u"X")->find_value(u"long")->data.size(), 300u);
    EXPECT_EQ(format(*again, Root::LocalMachine), format(*copy, Root::LocalMachine));
}

TEST_F(RegistryTest, ContinuedHexListOfCarriageReturnsIsEmpty) {
    // Pieces that trim to nothing once ended in a read before the text.
    for (const size_t n : {1, 15}) {
        const std::string crs(n, '\r');
        const auto root = parse("REGEDIT4\n[HKEY_LOCAL_MACHINE]\n@=hex:" + crs +
                                    "\\\n\n\"b\"=hex:01,\r\\\n  02\n",
                                Root::LocalMachine, "cr.reg");
        EXPECT_TRUE(root->find_value(u"")->data.empty());
        EXPECT_EQ(root->find_value(u"b")->data, (std::vector<uint8_t>{1, 2}));
    }
}

TEST_F(RegistryTest, DamagedTextGivesErrorWithLine) {
    const struct {
        const char *text;
        const char *why;
    } cases[] = {
        {"hello\n", "missing header"},
        {"Windows Registry Editor Version 5.00\n\"a\"=\"b\"\n", "value outside a key"},
        {"Windows Registry Editor Version 5.00\n[HKEY_USERS\\x]\n", "key outside"},
        {"Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\x\n", "closing ']'"},
        {"Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\x]\n\"a\"=\"b\n",
         "unterminated"},
        {"Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\x]\n\"a\"=dword:1234567890\n",
         "invalid dword"},
        {"Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\x]\n\"a\"=hex:1,zz\n", "hex"},
        {"Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\x]\n\"a\"=hex:01,\\\n",
         "past the end"},
        {"Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\x]\n\"a\"=\"C:\\temp\"\n",
         "escape"},
    };
    for (const auto &c : cases) {
        try {
            parse(c.text, Root::LocalMachine, "f.reg");
            ADD_FAILURE() << c.text;
        } catch (const RegistryError &e) {
            EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("f.reg"), std::string::npos);
        }
    }
    std::string deep = "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE";
    for (int i = 0; i < 600; ++i)
        deep += "\\k";
    EXPECT_THROW(parse(deep + "]\n", Root::LocalMachine, "deep"), RegistryError);
    EXPECT_EQ(parse("", Root::LocalMachine, "empty")->subkeys().size(), 0u);
}

TEST_F(RegistryTest, NamesThatWouldBreakTheFileAreRefused) {
    set_value(Root::LocalMachine, u"K", Value::dword(u"ok", 1));
    EXPECT_THROW(set_value(Root::LocalMachine, u"K", Value::dword(u"a\nb", 1)), RegistryError);
    EXPECT_THROW(create_key(Root::LocalMachine, u"K\\line\r\nbreak"), RegistryError);
    EXPECT_EQ(value_names(Root::LocalMachine, u"K"), std::vector<std::u16string>{u"ok"});
    EXPECT_FALSE(key_exists(Root::LocalMachine, u"K\\line\r\nbreak"));
}

TEST_F(RegistryTest, DamagedFileIsNeverOverwritten) {
    const std::string damaged = "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\x\n";
    write_file_atomic(root_file(Root::LocalMachine), damaged);
    EXPECT_THROW(read(Root::LocalMachine), RegistryError);
    EXPECT_THROW(set_value(Root::LocalMachine, u"y", Value::dword(u"v", 1)), RegistryError);
    EXPECT_EQ(file_text(Root::LocalMachine), damaged);
}

TEST_F(RegistryTest, SeesChangesMadeBehindItsCache) {
    set_value(Root::LocalMachine, u"K", Value::dword(u"v", 1));
    EXPECT_EQ(get_value(Root::LocalMachine, u"K", u"v")->as_dword(), 1u);
    std::string text = file_text(Root::LocalMachine);
    text.replace(text.find("00000001"), 8, "00000002");
    write_file_atomic(root_file(Root::LocalMachine), text); // an administrator's edit
    EXPECT_EQ(get_value(Root::LocalMachine, u"K", u"v")->as_dword(), 2u);
}

TEST_F(RegistryTest, TwoProcessesWritingAtOnceLoseNothing) {
    constexpr int kPerChild = 40;
    pid_t children[2];
    for (int c = 0; c < 2; ++c) {
        children[c] = ::fork();
        ASSERT_GE(children[c], 0);
        if (children[c] == 0) {
            int rc = 0;
            try {
                for (int i = 0; i < kPerChild; ++i) {
                    const std::string n = "c" + std::to_string(c) + "_" + std::to_string(i);
                    const std::u16string name(n.begin(), n.end());
                    set_value(Root::LocalMachine, u"Shared", Value::dword(name, i));
                }
            } catch (...) {
                rc = 1;
            }
            ::_exit(rc);
        }
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(value_names(Root::LocalMachine, u"Shared").size(), 2u * kPerChild);
}

} // namespace
