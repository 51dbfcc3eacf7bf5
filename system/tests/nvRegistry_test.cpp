/*
 * Exercises TnvRegistry on a registry store kept in a temporary folder. Values are planted or
 * inspected through the lower-level platform::registry calls, so the class is checked against what
 * is really stored and not just against itself. The tests cover how the default's type steers a
 * read, how a value's type steers a write, changes to whole key trees, and a store file that
 * cannot be parsed. One separate test looks at the Windows directory path.
 */
#include "foundation/nvSysUtils.h"
#include "foundation/nvUnicode.h"
#include "platform/nvFileIO.h"
#include "platform/nvRegistryStore.h"
#include "system/nvRegistry.h"
#include "system/nvWin32.h"
#include "system/tests/test_env.h"

#include <gtest/gtest.h>

using namespace nv;
namespace reg = nv::platform::registry;

namespace {

const String kKey = u"SOFTWARE\\norvik\\System";

// Gives a test its own empty store. The put helper writes below the local machine root and
// bypasses TnvRegistry, so a read test does not depend on SetValue.
class TnvRegistryTest : public ::testing::Test {
protected:
    test::TempDir dir;
    // Must stay below dir: members are built in order of declaration, and this one takes its path
    // from dir. It is also destroyed first, while the folder still exists.
    test::ScopedEnv env{"NORVIK_REGISTRY", dir.path().c_str()};
    void put(const reg::Value &v, const String &key = kKey) {
        reg::set_value(reg::Root::LocalMachine, key, v);
    }
};

TEST_F(TnvRegistryTest, GetValueTypesByTheDefault) {
    put(reg::Value::dword(u"Num", 7));
    put(reg::Value::string(u"Float", u"1,5"));
    put(reg::Value::string(u"Text", u"abc"));
    put(reg::Value::string(u"Date", u"2024-03-05"));
    put(reg::Value::string(u"DateDE", u"05.03.2024"));
    put(reg::Value::multi_string(u"Multi", {u"x", u"y"}));
    put(reg::Value::binary(u"Bin", {0x41, 0x00, 0xFF}));
    put(reg::Value::qword(u"Big", 1ULL << 40));

    // The value was stored as "Num"; the lookup ignores case.
    const Variant i = TnvRegistry::GetValue(HKEY_LOCAL_MACHINE, kKey, u"num", Variant(0));
    EXPECT_EQ(i.VType(), varInteger);
    EXPECT_EQ(i.AsInteger(), 7);
    // The default decides the type of the result: the stored 7 becomes True for a Boolean default,
    // but stays an integer for a text default.
    const Variant b = TnvRegistry::GetValue(HKEY_LOCAL_MACHINE, kKey, u"Num", Variant(false));
    EXPECT_EQ(b.VType(), varBoolean);
    EXPECT_TRUE(b.AsBoolean());
    const Variant s = TnvRegistry::GetValue(HKEY_LOCAL_MACHINE, kKey, u"Num", Variant(u"x"));
    EXPECT_EQ(s.VType(), varInteger);
    EXPECT_EQ(s.AsInteger(), 7);

    // A decimal comma is accepted, so "1,5" reads as 1.5. Text that is no number gives back the
    // default, here 9.0.
    const Variant f = TnvRegistry::GetValue(HKEY_LOCAL_MACHINE, kKey, u"Float", Variant(9.0));
    EXPECT_EQ(f.VType(), varDouble);
    EXPECT_DOUBLE_EQ(f.AsDouble(), 1.5);
    EXPECT_DOUBLE_EQ(
        TnvRegistry::GetValue(HKEY_LOCAL_MACHINE, kKey, u"Text", Variant(9.0)).AsDouble(), 9.0);
    EXPECT_EQ(TnvRegistry::GetValue(HKEY_LOCAL_MACHINE, kKey, u"Text", Variant(u"d")).AsString(),
              u"abc");

    // The ISO form and the German day-first form must both give 5 March 2024.
    const Variant date0 = Variant::FromDateTime(0);
    for (const char16_t *name : {u"Date", u"DateDE"}) {
        const Variant d = TnvRegistry::GetValue(HKEY_LOCAL_MACHINE, kKey, name, date0);
        EXPECT_EQ(d.VType(), varDate);
        EXPECT_DOUBLE_EQ(d.AsDateTime(), EncodeDate(2024, 3, 5));
    }
    // The strings are joined with a line break after the last one as well.
    EXPECT_EQ(TnvRegistry::GetValue(HKEY_LOCAL_MACHINE, kKey, u"Multi", Variant(u"")).AsString(),
              u"x\r\ny\r\n");
    // Binary data comes back as raw bytes. The expected string is given its length of 3, because
    // without it the zero byte would end it after "A".
    const Variant bin = TnvRegistry::GetValue(HKEY_LOCAL_MACHINE, kKey, u"Bin", Variant(u""));
    EXPECT_EQ(bin.VType(), varString);
    EXPECT_EQ(bin.RawAnsiString(), std::string("A\0\xFF", 3));
    // 1 << 40 does not fit in 32 bits, so a 32-bit integer default must not narrow the stored
    // value.
    EXPECT_EQ(TnvRegistry::GetValue(HKEY_LOCAL_MACHINE, kKey, u"Big", Variant(0)).AsInt64(),
              int64_t(1) << 40);
}

// With the last argument true, a missing value is stored from the default, but just in a key that
// already exists; a read does not create the key itself.
TEST_F(TnvRegistryTest, MissingValuesAndCanCreate) {
    EXPECT_EQ(
        TnvRegistry::GetValue(HKEY_LOCAL_MACHINE, kKey, u"X", Variant(u"def"), true).AsString(),
        u"def");
    EXPECT_FALSE(TnvRegistry::KeyExists(HKEY_LOCAL_MACHINE, kKey)); // missing key: nothing made

    put(reg::Value::dword(u"Other", 1));
    EXPECT_EQ(TnvRegistry::GetValue(HKEY_LOCAL_MACHINE, kKey, u"X", Variant(u"def")).AsString(),
              u"def");
    EXPECT_FALSE(TnvRegistry::ValueExists(HKEY_LOCAL_MACHINE, kKey, u"X"));
    EXPECT_EQ(
        TnvRegistry::GetValue(HKEY_LOCAL_MACHINE, kKey, u"X", Variant(u"def"), true).AsString(),
        u"def");
    EXPECT_TRUE(TnvRegistry::ValueExists(HKEY_LOCAL_MACHINE, kKey, u"x"));
    // The default stored by the call before now wins over the new default "other".
    EXPECT_EQ(TnvRegistry::GetValue(HKEY_LOCAL_MACHINE, kKey, u"X", Variant(u"other")).AsString(),
              u"def");
    TnvRegistry::GetValue(HKEY_LOCAL_MACHINE, kKey, u"Timeout", Variant(1800), true);
    EXPECT_EQ(reg::get_value(reg::Root::LocalMachine, kKey, u"Timeout")->as_dword(), 1800u);
    // A root handle that is not known yields the default and no exception.
    EXPECT_EQ(TnvRegistry::GetValue(0x1234, kKey, u"X", Variant(5)).AsInteger(), 5);
}

// The type of the Variant picks the type in the store. The first call also has to create the key,
// which is what the final true asks for.
TEST_F(TnvRegistryTest, SetValueWritesByTheValueType) {
    EXPECT_TRUE(TnvRegistry::SetValue(HKEY_CURRENT_USER, kKey, u"B", Variant(true), true));
    EXPECT_EQ(reg::get_value(reg::Root::CurrentUser, kKey, u"B")->as_dword(), 1u);
    EXPECT_TRUE(TnvRegistry::SetValue(HKEY_CURRENT_USER, kKey, u"I", Variant(int16_t(-2)), true));
    // The 16-bit -2 is sign-extended to 32 bits before it is stored: 0xFFFE becomes 0xFFFFFFFE.
    EXPECT_EQ(reg::get_value(reg::Root::CurrentUser, kKey, u"I")->as_dword(), 0xFFFFFFFEu);
    EXPECT_TRUE(TnvRegistry::SetValue(HKEY_CURRENT_USER, kKey, u"S", Variant(u"text ä"), true));
    EXPECT_EQ(reg::get_value(reg::Root::CurrentUser, kKey, u"S")->as_string(), u"text ä");

    // The time 14:07:09 is dropped on writing; a date is stored as its ISO day alone.
    const Variant when = Variant::FromDateTime(EncodeDate(2024, 3, 5) + EncodeTime(14, 7, 9, 0));
    EXPECT_TRUE(TnvRegistry::SetValue(HKEY_CURRENT_USER, kKey, u"D", when, true));
    EXPECT_EQ(reg::get_value(reg::Root::CurrentUser, kKey, u"D")->as_string(), u"2024-03-05");

    // Checked by a round trip, so the test leaves the stored form of a double open.
    EXPECT_TRUE(TnvRegistry::SetValue(HKEY_CURRENT_USER, kKey, u"F", Variant(1.5), true));
    EXPECT_DOUBLE_EQ(TnvRegistry::GetValue(HKEY_CURRENT_USER, kKey, u"F", Variant(0.0)).AsDouble(),
                     1.5);

    // 5000000000 is above the dword limit of 4294967295. The write is refused, and no cut-off
    // value is left behind.
    EXPECT_FALSE(
        TnvRegistry::SetValue(HKEY_CURRENT_USER, kKey, u"L", Variant(int64_t(5000000000LL))));
    EXPECT_FALSE(TnvRegistry::ValueExists(HKEY_CURRENT_USER, kKey, u"L"));
    EXPECT_FALSE(TnvRegistry::SetValue(0, kKey, u"X", Variant(1)));
}

TEST_F(TnvRegistryTest, DeletingRenamingAndListing) {
    // Deleting from a key that does not exist counts as success.
    EXPECT_TRUE(TnvRegistry::DeleteValue(HKEY_LOCAL_MACHINE, u"No\\Such", u"v"));
    put(reg::Value::dword(u"v", 1));
    put(reg::Value::dword(u"w", 2));
    put(reg::Value::string(u"deep", u"x"), kKey + u"\\Sub\\Deeper");
    // Removes "v" by the name "V". After that the last argument decides how a missing value is
    // reported: False without it, True with it.
    EXPECT_TRUE(TnvRegistry::DeleteValue(HKEY_LOCAL_MACHINE, kKey, u"V", true));
    EXPECT_FALSE(TnvRegistry::DeleteValue(HKEY_LOCAL_MACHINE, kKey, u"v"));
    EXPECT_TRUE(TnvRegistry::DeleteValue(HKEY_LOCAL_MACHINE, kKey, u"v", true));

    TStringList list;
    // An entry from before the call shows that the list is replaced and not added to.
    list.Add(u"old");
    EXPECT_TRUE(TnvRegistry::GetAttributes(HKEY_LOCAL_MACHINE, kKey, &list));
    EXPECT_EQ(list.CommaText(), u"w");
    // The key is found whatever the case of its path, while the listed name keeps its stored
    // spelling.
    EXPECT_TRUE(TnvRegistry::GetSubKeys(HKEY_LOCAL_MACHINE, u"software\\NORVIK", &list));
    EXPECT_EQ(list.CommaText(), u"System");
    EXPECT_FALSE(TnvRegistry::GetSubKeys(HKEY_LOCAL_MACHINE, kKey, nullptr));
    // The key is created by this call and has no subkeys; the list keeps its earlier content.
    EXPECT_TRUE(TnvRegistry::GetSubKeys(HKEY_LOCAL_MACHINE, u"New\\Key", &list, true));
    EXPECT_EQ(list.CommaText(), u"System");
    EXPECT_TRUE(TnvRegistry::KeyExists(HKEY_LOCAL_MACHINE, u"NEW\\KEY"));

    // An existing target leaves both keys as they are.
    EXPECT_TRUE(TnvRegistry::RenameKey(HKEY_LOCAL_MACHINE, kKey, u"New\\Key"));
    EXPECT_TRUE(TnvRegistry::KeyExists(HKEY_LOCAL_MACHINE, kKey));
    // A key cannot move below itself: nothing changes.
    EXPECT_FALSE(TnvRegistry::RenameKey(HKEY_LOCAL_MACHINE, kKey, kKey + u"\\Sub\\Moved"));
    EXPECT_TRUE(TnvRegistry::ValueExists(HKEY_LOCAL_MACHINE, kKey + u"\\Sub\\Deeper", u"deep"));

    // A rename takes the whole tree along: the value "w" of the key itself and "deep" two levels
    // below it.
    EXPECT_TRUE(TnvRegistry::RenameKey(HKEY_LOCAL_MACHINE, kKey, u"SOFTWARE\\norvik\\Moved"));
    EXPECT_FALSE(TnvRegistry::KeyExists(HKEY_LOCAL_MACHINE, kKey));
    EXPECT_EQ(TnvRegistry::GetValue(HKEY_LOCAL_MACHINE, u"SOFTWARE\\norvik\\Moved\\Sub\\Deeper",
                                    u"deep", Variant(u""))
                  .AsString(),
              u"x");
    EXPECT_EQ(
        TnvRegistry::GetValue(HKEY_LOCAL_MACHINE, u"SOFTWARE\\norvik\\Moved", u"w", Variant(0))
            .AsInteger(),
        2);
    // Deletes the key with everything below it, so the second call finds nothing and returns
    // False.
    EXPECT_TRUE(TnvRegistry::DeleteKey(HKEY_LOCAL_MACHINE, u"SOFTWARE"));
    EXPECT_FALSE(TnvRegistry::KeyExists(HKEY_LOCAL_MACHINE, u"SOFTWARE\\norvik\\Moved"));
    EXPECT_FALSE(TnvRegistry::DeleteKey(HKEY_LOCAL_MACHINE, u"SOFTWARE"));
}

TEST_F(TnvRegistryTest, ClassIdsAndDamagedFiles) {
    reg::create_key(reg::Root::ClassesRoot, u"CLSID\\{00000001-0002-0003-0405-060708090A0B}");
    EXPECT_TRUE(TnvRegistry::ClassIDAvailable("{00000001-0002-0003-0405-060708090A0B}"));
    // The same id in binary form: the bytes 4 and 5 make "0405", and 6 to 11 make "060708090A0B",
    // with 10 and 11 as 0A and 0B.
    const TGUID g{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    EXPECT_TRUE(TnvRegistry::ClassIDAvailable(g));
    EXPECT_FALSE(TnvRegistry::ClassIDAvailable("{FFFFFFFF-0002-0003-0405-060708090A0B}"));

    // The key line lacks its closing bracket, which makes the file unreadable as a registry file.
    const std::string damaged = "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\x\n";
    EXPECT_TRUE(
        platform::write_file_atomic(reg::root_file(reg::Root::LocalMachine), damaged).done());
    EXPECT_EQ(TnvRegistry::GetValue(HKEY_LOCAL_MACHINE, u"x", u"v", Variant(3), true).AsInteger(),
              3);
    // A write has to fail here: saving would replace the damaged file and lose whatever it still
    // holds. The comparison below proves that the bytes are untouched, also by the read with the
    // create flag above.
    EXPECT_FALSE(TnvRegistry::SetValue(HKEY_LOCAL_MACHINE, u"x", u"v", Variant(1)));
    std::string now;
    (void)platform::read_whole_file(reg::root_file(reg::Root::LocalMachine), now);
    EXPECT_EQ(now, damaged);
}

TEST(TnvWin32Test, WindowsDirectoryEndsWithSlash) {
    const String d = TnvWin32::GetWindowsDirectory();
    // Must stop the test on an empty text, as back() needs at least one character.
    ASSERT_FALSE(d.empty());
    EXPECT_EQ(d.back(), u'/');
}

} // namespace
