/*
 * Pins down how the registry store keeps each root as a .reg text file and how it edits such a
 * file afterwards. Store tests write through set_value, create_key, delete_key or update, or plant
 * bytes with write_file_atomic, and then compare what the lookups return with the raw bytes on
 * disk; the parser tests call parse and format on strings alone. The fixture points
 * NORVIK_REGISTRY at a folder of the test's own, so root_file gives a path in there for as long as
 * that variable is set. An unchanged inode next to unchanged bytes is the sign that a call wrote
 * nothing. Two tests bring in further processes, one to act as another user and one to write at
 * the same time.
 */
#include "platform/nvFileIO.h"
#include "platform/nvRegistryStore.h"
#include "platform/nvText.h"
#include "platform/tests/nvRegistryStore_testing.h"
#include "platform/tests/test_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace nv::platform;
using namespace nv::platform::registry;

namespace {

// Adds access to the raw bytes of a root's file, which the tests need because a lookup through the
// store shows only the parsed result, not encoding, comments or line ends.
class RegistryTest : public test::RegistryFolderTest {
protected:
    // The read's result is dropped, so a failed read is not reported here; it shows only when the
    // caller compares the text.
    std::string file_text(Root r) {
        std::string s;
        (void)read_whole_file(root_file(r), s);
        return s;
    }
};

// Nothing has been written in the fresh folder, so the lookups must answer "not there" instead of
// throwing. The empty path in subkey_names stands for the root itself.
TEST_F(RegistryTest, MissingFileIsEmptyRootAndLocationFollowsEnvironment) {
    EXPECT_EQ(root_file(Root::LocalMachine), dir.file("HKEY_LOCAL_MACHINE.reg"));
    EXPECT_FALSE(key_exists(Root::LocalMachine, u"SOFTWARE"));
    EXPECT_FALSE(get_value(Root::LocalMachine, u"SOFTWARE", u"x").has_value());
    EXPECT_TRUE(subkey_names(Root::LocalMachine, u"").empty());
}

// SetUp has already set NORVIK_REGISTRY, so it has to be removed here before the defaults apply.
// XDG_CONFIG_HOME moves the current user's file only; the machine file stays under /etc. The test
// asks for paths and calls no function that reads or writes values, so it does not depend on what
// those folders hold.
TEST_F(RegistryTest, DefaultLocationsWithoutEnvironment) {
    ::unsetenv("NORVIK_REGISTRY");
    ::setenv("XDG_CONFIG_HOME", "/home/u/cfg", 1);
    EXPECT_EQ(root_file(Root::LocalMachine), "/etc/norvik/HKEY_LOCAL_MACHINE.reg");
    EXPECT_EQ(root_file(Root::CurrentUser), "/home/u/cfg/norvik/HKEY_CURRENT_USER.reg");
    ::unsetenv("XDG_CONFIG_HOME");
}

// Values go in under two spellings of the key and come out under a third, in capitals. The first
// spelling, "System", is the one subkey_names must report.
TEST_F(RegistryTest, TypedValuesPersistAndNamesIgnoreCase) {
    set_value(Root::LocalMachine, u"SOFTWARE\\norvik\\System", Value::string(u"Path", u"/opt/nv"));
    set_value(Root::LocalMachine, u"software\\NORVIK\\system", Value::dword(u"Timeout", 30));
    // 1 << 40 has no bits in its lower 32, so a value cut down to a dword would come back as 0 and
    // be noticed.
    set_value(Root::LocalMachine, u"SOFTWARE\\norvik\\System", Value::qword(u"Big", 1ULL << 40));
    set_value(Root::LocalMachine, u"SOFTWARE\\norvik\\System",
              Value::string(u"Exp", u"%HOME%/x", Type::ExpandString));
    set_value(Root::LocalMachine, u"SOFTWARE\\norvik\\System",
              Value::multi_string(u"List", {u"x", u"y"}));
    set_value(Root::LocalMachine, u"SOFTWARE\\norvik\\System", Value::binary(u"Bin", {0, 1, 255}));
    // The empty name is the key's default value, which the file writes as @ instead of a quoted
    // name (checked below).
    set_value(Root::LocalMachine, u"SOFTWARE\\norvik\\System", Value::string(u"", u"default"));
    // Quotes and backslashes have a meaning of their own in .reg text and a line break ends a
    // line, so name and data come back unchanged only if they are written in an escaped or encoded
    // form.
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
    // The names come back in the order in which they were first set, not sorted, and the default
    // value keeps its place among them as an empty string.
    EXPECT_EQ(value_names(Root::LocalMachine, key),
              (std::vector<std::u16string>{u"Path", u"Timeout", u"Big", u"Exp", u"List", u"Bin",
                                           u"", u"Quote\"\\Name"}));

    // The file is readable .reg text.
    const std::string text = file_text(Root::LocalMachine);
    // rfind with position 0 can match only at the start, so this is a "begins with" test.
    EXPECT_EQ(text.rfind("Windows Registry Editor Version 5.00\n", 0), 0u);
    EXPECT_NE(text.find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\norvik\\System]\n"), std::string::npos);
    EXPECT_NE(text.find("\"Path\"=\"/opt/nv\"\n"), std::string::npos);
    // A dword is written as eight lower-case hex digits: 30 is 1e, padded to 0000001e.
    EXPECT_NE(text.find("\"Timeout\"=dword:0000001e\n"), std::string::npos);
    EXPECT_NE(text.find("@=\"default\"\n"), std::string::npos);

    // Other roots are separate files.
    EXPECT_FALSE(key_exists(Root::CurrentUser, u"SOFTWARE"));
}

TEST_F(RegistryTest, DeleteAndEmptyKeysPersist) {
    // C gets no value at any time, so it lasts only if the file records a key without values. A
    // and B come into being on the way to it.
    create_key(Root::CurrentUser, u"A\\B\\C");
    set_value(Root::CurrentUser, u"A\\B", Value::dword(u"v", 1));
    EXPECT_TRUE(key_exists(Root::CurrentUser, u"a\\b\\c"));
    EXPECT_TRUE(delete_value(Root::CurrentUser, u"A\\B", u"V"));
    // Deleting a value that is gone already is reported by false, not by an exception; delete_key
    // behaves the same way at the end of the test.
    EXPECT_FALSE(delete_value(Root::CurrentUser, u"A\\B", u"V"));
    EXPECT_FALSE(get_value(Root::CurrentUser, u"A\\B", u"v"));
    // B has lost its only value here, yet it and its subkey must remain.
    EXPECT_TRUE(key_exists(Root::CurrentUser, u"A\\B\\C"));
    // The whole branch below B goes with it, while the parent A stays, even though it now has
    // neither values nor subkeys.
    EXPECT_TRUE(delete_key(Root::CurrentUser, u"a\\B"));
    EXPECT_FALSE(key_exists(Root::CurrentUser, u"A\\B"));
    EXPECT_TRUE(key_exists(Root::CurrentUser, u"A"));
    EXPECT_FALSE(delete_key(Root::CurrentUser, u"A\\B"));
}

TEST_F(RegistryTest, ParsesRegeditExportsInUtf16WithContinuedHexLists) {
    // The hex(7) bytes are UTF-16LE text: 78,00 is "x", 00,00 ends it, 79,00 is "y", the next
    // 00,00 ends that and the last 00,00 ends the list. The backslash splits the list in the
    // middle of "y" and its terminator, so the two lines have to be joined before the bytes are
    // read as characters. The last line deletes a key that does not exist, which must not be an
    // error.
    const std::string text = "Windows Registry Editor Version 5.00\r\n\r\n"
                             "; comment\r\n"
                             "[HKEY_LOCAL_MACHINE\\SOFTWARE\\norvik]\r\n"
                             "\"S\"=\"a\\\\b\"\r\n"
                             "\"M\"=hex(7):78,00,00,00,79,00,\\\r\n"
                             "  00,00,00,00\r\n"
                             "\"D\"=dword:FFFFFFFF\r\n"
                             "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\gone]\r\n";
    // Byte-order mark of UTF-16LE. The loop then puts a zero byte after each character, which is a
    // correct conversion only because the text is pure ASCII.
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
    // 300 bytes need 899 characters as a hex list, two digits each and 299 commas between them,
    // which is what makes the writer use continuation lines.
    copy->create_path(u"X").set_value(Value::binary(u"long", std::vector<uint8_t>(300, 0xAB)));
    const auto again = parse(format(*copy, Root::LocalMachine), Root::LocalMachine, "x");
    EXPECT_EQ(again->find_path(u"X")->find_value(u"long")->data.size(), 300u);
    // The size alone would not show altered bytes, so the second tree is formatted again: parse
    // and format must undo each other exactly.
    EXPECT_EQ(format(*again, Root::LocalMachine), format(*copy, Root::LocalMachine));
}

TEST_F(RegistryTest, ContinuedHexListsEndAtALoneCrOrABlankPiece) {
    for (const size_t n : {1, 15}) {
        // A lone CR ends a line: the backslash after it stands on a line of its own, no value.
        EXPECT_THROW(parse("REGEDIT4\n[HKEY_LOCAL_MACHINE]\n@=hex:" + std::string(n, '\r') + "\\\n",
                           Root::LocalMachine, "cr.reg"),
                     RegistryError);
        // Pieces that trim to nothing once ended in a read before the text.
        const std::string blanks(n, ' ');
        // For the default value the list is blank before the backslash and the line it continues
        // on is empty, so the value exists with no bytes. For "b" the blanks come after "01,", and
        // the next line adds 02, which gives {1, 2}.
        const auto root = parse("REGEDIT4\n[HKEY_LOCAL_MACHINE]\n@=hex:" + blanks +
                                    "\\\n\n\"b\"=hex:01," + blanks + "\\\n  02\n",
                                Root::LocalMachine, "blank.reg");
        EXPECT_TRUE(root->find_value(u"")->data.empty());
        EXPECT_EQ(root->find_value(u"b")->data, (std::vector<uint8_t>{1, 2}));
    }
}

TEST_F(RegistryTest, DamagedTextGivesErrorWithLine) {
    // Each text breaks one rule, and `why` is only a fragment of the expected message, so the
    // wording around it may change. The dword has ten digits where eight fit, the list ending in a
    // backslash has no next line, and \t in "C:\temp" is not an escape the format knows, since a
    // backslash has to be doubled.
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
            // Reached only when parse returned without throwing. The failure is not fatal, so the
            // remaining cases still run.
            ADD_FAILURE() << c.text;
        } catch (const RegistryError &e) {
            EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos) << e.what();
            // The third argument of parse serves as the name of the text in messages, so an error
            // leads back to the file it came from.
            EXPECT_NE(std::string(e.what()).find("f.reg"), std::string::npos);
        }
    }
    // Builds a single section line with a path of 600 levels. The parser must refuse it with a
    // RegistryError rather than build a tree that deep.
    std::string deep = "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE";
    for (int i = 0; i < 600; ++i)
        deep += "\\k";
    EXPECT_THROW(parse(deep + "]\n", Root::LocalMachine, "deep"), RegistryError);
    // Text with no content at all needs no header and gives an empty root, just as a missing file
    // does; "hello" above is refused because there is content without a header.
    EXPECT_EQ(parse("", Root::LocalMachine, "empty")->subkeys().size(), 0u);
}

TEST_F(RegistryTest, NamesThatWouldBreakTheFileAreRefused) {
    // A good value comes first, so the checks at the end can tell a refused change from a file
    // that was lost or half written.
    set_value(Root::LocalMachine, u"K", Value::dword(u"ok", 1));
    // The format is made of lines, so a line break inside a name would cut the value's line, or a
    // section's header, in two.
    EXPECT_THROW(set_value(Root::LocalMachine, u"K", Value::dword(u"a\nb", 1)), RegistryError);
    EXPECT_THROW(create_key(Root::LocalMachine, u"K\\line\r\nbreak"), RegistryError);
    EXPECT_EQ(value_names(Root::LocalMachine, u"K"), std::vector<std::u16string>{u"ok"});
    // Asking for such a name is no error: the lookup simply finds nothing, and only the writing
    // calls throw.
    EXPECT_FALSE(key_exists(Root::LocalMachine, u"K\\line\r\nbreak"));
}

TEST_F(RegistryTest, DamagedFileIsNeverOverwritten) {
    // The section line lacks its closing bracket, so the text cannot be parsed.
    const std::string damaged = "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\x\n";
    EXPECT_TRUE(write_file_atomic(root_file(Root::LocalMachine), damaged).done());
    EXPECT_THROW(read(Root::LocalMachine), RegistryError);
    // A change is made on top of what the file holds, so it has to fail when that cannot be read.
    // Taking the file for an empty root would replace its contents with the new value alone.
    EXPECT_THROW(set_value(Root::LocalMachine, u"y", Value::dword(u"v", 1)), RegistryError);
    EXPECT_EQ(file_text(Root::LocalMachine), damaged);
}

TEST_F(RegistryTest, SeesChangesMadeBehindItsCache) {
    set_value(Root::LocalMachine, u"K", Value::dword(u"v", 1));
    // Reads the value once before the edit, so a copy kept in memory would still hold 1 when the
    // file says 2.
    EXPECT_EQ(get_value(Root::LocalMachine, u"K", u"v")->as_dword(), 1u);
    std::string text = file_text(Root::LocalMachine);
    // Eight digits replace eight, so the file keeps its size and a comparison of sizes alone would
    // miss the edit.
    text.replace(text.find("00000001"), 8, "00000002");
    EXPECT_TRUE(
        write_file_atomic(root_file(Root::LocalMachine), text).done()); // an administrator's edit
    EXPECT_EQ(get_value(Root::LocalMachine, u"K", u"v")->as_dword(), 2u);
}

// Replacing a file by renaming a new one over it gives the path another inode, so an equal number
// before and after tells that no such write took place. stat follows links; callers that care
// about the link itself use lstat. A path that cannot be examined gives 0.
ino_t inode_of(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// A file as the registry editor exports it, with comments, a continued hex list and deletion
// lines, in each encoding and line end it may come in: a write that sets what the file holds
// leaves it alone; changes rewrite only their own lines, and the file keeps its encoding, header
// and line ends.
TEST_F(RegistryTest, ChangesRewriteOnlyTheirLinesInTheFilesOwnForm) {
    const std::u16string key = u"SOFTWARE\\norvik\\System";
    // The System key has two sections, and both count for the same key. The header is left out
    // here because it differs between the forms below.
    const std::vector<std::u16string> lines = {
        u"; exported by hand",
        u"",
        u"[HKEY_LOCAL_MACHINE\\SOFTWARE\\norvik\\System]",
        u"\"Path\"=\"/opt/n\"",
        u"\"Blob\"=hex:01,02,\\",
        u"  03",
        u"; keep me",
        u"\"Umlaut\"=\"Gr\u00fc\u00dfe\"",
        u"",
        u"[-HKEY_LOCAL_MACHINE\\SOFTWARE\\norvik\\Old]",
        u"",
        u"[HKEY_LOCAL_MACHINE\\SOFTWARE\\norvik\\System]",
        u"\"Removed\"=-",
    };
    // After Path and Blob changed, Umlaut deleted, New added and a key made.
    const std::vector<std::u16string> changed = {
        u"; exported by hand",
        u"",
        u"[HKEY_LOCAL_MACHINE\\SOFTWARE\\norvik\\System]",
        u"\"Path\"=\"/opt/m\"",
        u"\"Blob\"=hex:ff",
        u"; keep me",
        u"",
        u"[-HKEY_LOCAL_MACHINE\\SOFTWARE\\norvik\\Old]",
        u"",
        u"[HKEY_LOCAL_MACHINE\\SOFTWARE\\norvik\\System]",
        u"\"Removed\"=-",
        u"\"New\"=dword:00000001",
        u"",
        u"[HKEY_LOCAL_MACHINE\\SOFTWARE\\norvik\\Apps]",
        u"\"Active\"=dword:00000001",
        u"",
    };
    // The forms vary encoding, header and line end together. The umlauts in the body make the
    // encodings differ in more than their byte-order mark, and they all exist in Windows-1252, so
    // the REGEDIT4 file can keep its encoding.
    const struct {
        const char *form;
        std::u16string header, eol;
        TextEncoding encoding;
    } forms[] = {
        {"UTF-16LE, CR LF", u"Windows Registry Editor Version 5.00", u"\r\n",
         TextEncoding::Utf16LE},
        {"UTF-16BE", u"Windows Registry Editor Version 5.00", u"\r\n", TextEncoding::Utf16BE},
        {"UTF-8, LF", u"Windows Registry Editor Version 5.00", u"\n", TextEncoding::Utf8},
        {"REGEDIT4, Windows-1252", u"REGEDIT4", u"\r\n", TextEncoding::Ansi},
        {"lone CR", u"Windows Registry Editor Version 5.00", u"\r", TextEncoding::Utf8Bom},
    };
    // Joins header, blank line and body with the form's own line end and encodes the result.
    // `last_eol` decides whether the last body line is ended too.
    const auto text = [](const auto &f, const std::vector<std::u16string> &body, bool last_eol) {
        std::u16string t = f.header + f.eol + f.eol;
        for (size_t i = 0; i < body.size(); ++i)
            t += body[i] + (i + 1 < body.size() || last_eol ? f.eol : u"");
        return encode_text_file(t, f.encoding);
    };
    const std::string file = root_file(Root::LocalMachine);
    for (const auto &f : forms) {
        // The last line, "Removed"=-, is left without a line end, so the value added below it
        // later has to supply the missing one first.
        const std::string original = text(f, lines, false);
        EXPECT_TRUE(write_file_atomic(file, original).done());
        const ino_t inode = inode_of(file);
        // Four calls that change nothing: the value is set already under another spelling, Removed
        // and Old are absent because of their deletion lines, and norvik exists as the parent of
        // System. Bytes and inode must both stay.
        set_value(Root::LocalMachine, key, Value::string(u"path", u"/opt/n"));
        delete_value(Root::LocalMachine, key, u"Removed");
        delete_key(Root::LocalMachine, u"SOFTWARE\\norvik\\Old");
        create_key(Root::LocalMachine, u"software\\NORVIK");
        EXPECT_EQ(file_text(Root::LocalMachine), original) << f.form;
        EXPECT_EQ(inode_of(file), inode) << f.form << ": no change, no write";

        set_value(Root::LocalMachine, key, Value::string(u"Path", u"/opt/m"));
        // The old value takes two lines in the file and the new one a single line, so the
        // continuation line has to go as well or it would be left as stray text.
        set_value(Root::LocalMachine, key, Value::binary(u"Blob", {0xFF}));
        delete_value(Root::LocalMachine, key, u"Umlaut");
        // A new value goes to the end of the key's last section, after "Removed"=-, not into the
        // first section where Path stands.
        set_value(Root::LocalMachine, key, Value::dword(u"New", 1));
        // Apps has no section yet, so one is appended at the end of the file with a blank line
        // before and after it.
        set_value(Root::LocalMachine, u"SOFTWARE\\norvik\\Apps", Value::dword(u"Active", 1));
        EXPECT_EQ(file_text(Root::LocalMachine), text(f, changed, true)) << f.form;
        // Umlaut is gone, and Removed does not appear because a deletion line is not a value.
        EXPECT_EQ(value_names(Root::LocalMachine, key),
                  (std::vector<std::u16string>{u"Path", u"Blob", u"New"}))
            << f.form;
    }
}

// A value that cannot be written in the old encoding turns the file into UTF-8 with byte-order
// mark; a change the edit cannot make in place (a value deleted and set again moves to the end)
// is appended after the file's lines, which stay.
TEST_F(RegistryTest, ChangesBeyondTheFilesFormKeepItsLines) {
    const std::string file = root_file(Root::LocalMachine);
    // The byte FC is "ü" in Windows-1252, the encoding of this REGEDIT4 file.
    EXPECT_TRUE(write_file_atomic(
                    file, "REGEDIT4\r\n; note\r\n[HKEY_LOCAL_MACHINE\\K]\r\n\"a\"=\"M\xfc\"\r\n"
                          "\"b\"=dword:00000002\r\n")
                    .done());
    // This character has no place in Windows-1252, so the value cannot be stored unless the whole
    // file changes its encoding.
    set_value(Root::LocalMachine, u"K", Value::string(u"c", u"\u4e2d"));
    std::string bytes = file_text(Root::LocalMachine);
    EXPECT_EQ(bytes.rfind("\xEF\xBB\xBFREGEDIT4\r\n; note\r\n", 0), 0u) << bytes;
    // A lone FC byte is not valid UTF-8, so this holds only if the old lines were converted and
    // not copied byte by byte.
    EXPECT_EQ(get_value(Root::LocalMachine, u"K", u"a")->as_string(), u"M\u00fc");
    EXPECT_EQ(get_value(Root::LocalMachine, u"K", u"c")->as_string(), u"\u4e2d");

    // Removing and setting "a" within one update leaves its name and data as they were but moves
    // it from first to last, so the tree differs from the file in order alone. That still has to
    // be written: the names read b, c, a afterwards.
    update(Root::LocalMachine, [](Key &top) {
        Key &k = *top.find_path(u"K");
        k.remove_value(u"a");
        k.set_value(Value::string(u"a", u"M\u00fc"));
        return true;
    });
    bytes = file_text(Root::LocalMachine);
    EXPECT_NE(bytes.find("; note\r\n"), std::string::npos) << bytes;
    EXPECT_EQ(value_names(Root::LocalMachine, u"K"),
              (std::vector<std::u16string>{u"b", u"c", u"a"}));
    EXPECT_EQ(get_value(Root::LocalMachine, u"K", u"a")->as_string(), u"M\u00fc");

    // An empty UTF-16 file (its byte-order mark alone) stays UTF-16.
    EXPECT_TRUE(write_file_atomic(file, "\xFF\xFE").done());
    set_value(Root::LocalMachine, u"K", Value::dword(u"v", 1));
    bytes = file_text(Root::LocalMachine);
    // The length 4 is given because the literal contains a zero byte, at which the string would
    // otherwise end. The bytes are the mark FF FE followed by "W", the header's first letter, in
    // UTF-16LE.
    EXPECT_EQ(bytes.rfind(std::string("\xFF\xFEW\0", 4), 0), 0u);
    EXPECT_EQ(get_value(Root::LocalMachine, u"K", u"v")->as_dword(), 1u);
}

// A registry file that is a symbolic link stays one: a change replaces its target (atomically,
// in the target's folder), a write that changes nothing leaves the target alone. A link to a
// missing file gets that file.
TEST_F(RegistryTest, ALinkedFileStaysALink) {
    // A second folder, so the target and the link do not share one and a new file put beside the
    // link would not pass for the target.
    test::TempDir elsewhere;
    const std::string target = elsewhere.file("machine.reg");
    const std::string link = root_file(Root::LocalMachine);
    const std::string sound = "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\K]\n"
                              "\"v\"=dword:00000001\n";
    EXPECT_TRUE(write_file_atomic(target, sound).done());
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    const ino_t inode = inode_of(target);
    // Sets the value the target already holds, so the target must keep its inode.
    set_value(Root::LocalMachine, u"K", Value::dword(u"v", 1));
    EXPECT_EQ(inode_of(target), inode);
    set_value(Root::LocalMachine, u"K", Value::dword(u"v", 2));
    struct stat st {};
    // lstat looks at the link itself; stat would follow it and report a regular file either way.
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    std::string bytes;
    // Reads by the target's own path, which proves that the change arrived there and not in a file
    // that took the link's place.
    ASSERT_TRUE(read_whole_file(target, bytes).done());
    EXPECT_NE(bytes.find("\"v\"=dword:00000002\n"), std::string::npos) << bytes;
    EXPECT_EQ(get_value(Root::LocalMachine, u"K", u"v")->as_dword(), 2u);

    // A relative link to a file not yet there.
    ASSERT_EQ(::unlink(link.c_str()), 0);
    // A relative link counts from the folder it lies in, not from the working directory, so this
    // one names new.reg beside the link.
    ASSERT_EQ(::symlink("sub/../new.reg", link.c_str()), 0);
    // The path leads through sub before it goes back up, so that folder has to exist for the link
    // to resolve.
    ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0755), 0);
    set_value(Root::LocalMachine, u"K", Value::dword(u"v", 3));
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(get_value(Root::LocalMachine, u"K", u"v")->as_dword(), 3u);
    EXPECT_TRUE(read_whole_file(dir.file("new.reg"), bytes).done());
}

// In a file of mixed line ends each rewritten line keeps its own line end (a value of several
// lines that of its last), and a value added after a line takes that line's.
TEST_F(RegistryTest, RewrittenLinesKeepTheirOwnLineEnds) {
    const std::string file = root_file(Root::LocalMachine);
    // Lines end in CR LF, LF or a lone CR. The value "blob" mixes two: its first line ends in LF,
    // its last in CR LF.
    EXPECT_TRUE(write_file_atomic(file, "Windows Registry Editor Version 5.00\r\n\r\n"
                                        "[HKEY_LOCAL_MACHINE\\K]\r\n"
                                        "\"crlf\"=\"1\"\r\n"
                                        "\"lf\"=\"1\"\n"
                                        "\"blob\"=hex:01,02,\\\n"
                                        "  03\r\n"
                                        "\"cr\"=\"1\"\r"
                                        "\"last\"=\"1\"\n")
                    .done());
    // The four changes are made in one update, so a single rewrite has to treat each line by its
    // own line end.
    update(Root::LocalMachine, [](Key &top) {
        Key &k = *top.find_path(u"K");
        k.set_value(Value::string(u"lf", u"2"));
        k.set_value(Value::binary(u"blob", {0xFF}));
        k.set_value(Value::string(u"cr", u"2"));
        k.set_value(Value::string(u"new", u"3"));
        return true;
    });
    // "blob" shrinks to one line and takes the CR LF of its old last line, "cr" keeps its lone CR,
    // and "new" follows "last" and so ends in LF as that does.
    EXPECT_EQ(file_text(Root::LocalMachine), "Windows Registry Editor Version 5.00\r\n\r\n"
                                             "[HKEY_LOCAL_MACHINE\\K]\r\n"
                                             "\"crlf\"=\"1\"\r\n"
                                             "\"lf\"=\"2\"\n"
                                             "\"blob\"=hex:ff\r\n"
                                             "\"cr\"=\"2\"\r"
                                             "\"last\"=\"1\"\n"
                                             "\"new\"=\"3\"\n");
}

// A registry file without a write bit, or one this process may not write, is not replaced even
// though its folder may be written: the change is refused naming the file, and the file stays
// as it was, with its owner and mode. A change that sets what the file holds is no error.
TEST_F(RegistryTest, AReadOnlyFileIsNotReplaced) {
    const std::string file = root_file(Root::LocalMachine);
    const std::string text = "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\K]\n"
                             "\"v\"=dword:00000001\n";
    EXPECT_TRUE(write_file_atomic(file, text).done());
    // Renaming a new file into place needs write permission for the folder only, and root passes
    // over permission bits altogether, so the store has to look at the file's mode itself to
    // refuse.
    ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
    const ino_t inode = inode_of(file);
    // Key and value are spelled differently, but the number is the one stored, so there is nothing
    // to write and the missing write bit must not matter.
    set_value(Root::LocalMachine, u"k", Value::dword(u"V", 1));
    try {
        set_value(Root::LocalMachine, u"K", Value::dword(u"v", 2));
        ADD_FAILURE() << "a read-only file was replaced";
    } catch (const RegistryError &e) {
        EXPECT_NE(std::string(e.what()).find("'" + file + "' is read-only"), std::string::npos)
            << e.what();
    }
    EXPECT_EQ(file_text(Root::LocalMachine), text);
    EXPECT_EQ(inode_of(file), inode);
    EXPECT_EQ(get_value(Root::LocalMachine, u"K", u"v")->as_dword(), 1u);

    // Another user's file in a folder open to all (a test run as root plays that user).
    if (::geteuid() != 0)
        return;
    // The owner may write again, and the folder is opened to everyone, so the file's own mode is
    // the only thing left that keeps the other user out.
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    // The outcome is brought back as text: "written" if the change went through, else the message
    // of the exception, which the caller then searches.
    const std::string refusal = test::RunAsOtherUser([] {
        try {
            set_value(Root::LocalMachine, u"K", Value::dword(u"v", 2));
            return std::string("written");
        } catch (const RegistryError &e) {
            return std::string(e.what());
        }
    });
    EXPECT_NE(refusal.find("is read-only"), std::string::npos) << refusal;
    EXPECT_EQ(inode_of(file), inode);
    EXPECT_EQ(file_text(Root::LocalMachine), text);
}

// A key deleted takes its sections, its subkeys' and their deletion lines with it, and the
// blank lines that set them apart: deleted and made again, over and over, in one change or two,
// it leaves the file as one cycle left it. Comments in its sections stay, and so do other keys'
// deletion lines. A file that an earlier writer left full of the key's old sections and
// deletion lines sheds them at the key's next deletion.
TEST_F(RegistryTest, AKeyDeletedAndMadeAgainLeavesNothingBehind) {
    const std::string file = root_file(Root::LocalMachine);
    const std::string head = "Windows Registry Editor Version 5.00\r\n\r\n"
                             "[HKEY_LOCAL_MACHINE\\Applications]\r\n\"Plain\"=\"x\"\r\n";
    // One round makes Tmp with a subkey and deletes it again. The value's name changes with `i`
    // (n0, n1 and so on), so a line left over from an earlier round would make the file differ.
    const auto cycle = [](int i, bool in_one_change) {
        const std::u16string n = u"n" + std::u16string(1, static_cast<char16_t>(u'0' + i % 10));
        set_value(Root::LocalMachine, u"Applications\\Tmp", Value::dword(n, i));
        set_value(Root::LocalMachine, u"Applications\\Tmp\\Sub", Value::dword(u"w", i));
        if (in_one_change) {
            // Here the key goes and comes back within one update, so its old sections, the
            // subkey's among them, have to be dropped although a key of that name still exists
            // when the change is written.
            update(Root::LocalMachine, [](Key &top) {
                top.remove_path(u"applications\\TMP");
                top.create_path(u"Applications\\Tmp").set_value(Value::dword(u"again", 1));
                return true;
            });
        }
        delete_key(Root::LocalMachine, u"Applications\\Tmp");
    };
    for (const bool in_one_change : {false, true}) {
        EXPECT_TRUE(write_file_atomic(file, head).done());
        cycle(0, in_one_change);
        // The first round may leave one blank line after the head, the one that set the new
        // section apart. Later rounds must come back to exactly these bytes, or the file would
        // grow with use.
        const std::string settled = file_text(Root::LocalMachine);
        EXPECT_EQ(settled, head + "\r\n") << in_one_change;
        for (int i = 1; i < 5; ++i)
            cycle(i, in_one_change);
        EXPECT_EQ(file_text(Root::LocalMachine), settled) << in_one_change;
    }

    // What an earlier writer left after three cycles, a comment and another key's deletion line.
    std::string left = head + "\r\n; about Tmp\r\n";
    for (int i = 0; i < 3; ++i)
        left += "[HKEY_LOCAL_MACHINE\\Applications\\Tmp]\r\n\"v\"=dword:00000001\r\n\r\n"
                "[HKEY_LOCAL_MACHINE\\Applications\\Tmp\\Sub]\r\n\"Gone\"=-\r\n\r\n"
                "[-HKEY_LOCAL_MACHINE\\Applications\\Tmp]\r\n\r\n";
    // No deletion line follows this last section, so Tmp exists once more when delete_key is
    // called, which is why that call returns true.
    left += "[-HKEY_LOCAL_MACHINE\\Other]\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\Applications\\Tmp]\r\n; inside Tmp\r\n\"v\"=dword:00000002\r\n";
    EXPECT_TRUE(write_file_atomic(file, left).done());
    EXPECT_TRUE(delete_key(Root::LocalMachine, u"Applications\\Tmp"));
    // The old sections and Tmp's deletion lines are gone. The comment from inside Tmp stays
    // without its section header, and the deletion line of Other is kept because it belongs to
    // another key.
    EXPECT_EQ(file_text(Root::LocalMachine), head + "\r\n; about Tmp\r\n\r\n"
                                                    "[-HKEY_LOCAL_MACHINE\\Other]\r\n\r\n"
                                                    "; inside Tmp\r\n");
    EXPECT_EQ(subkey_names(Root::LocalMachine, u"Applications"), std::vector<std::u16string>{});
}

TEST_F(RegistryTest, TwoProcessesWritingAtOnceLoseNothing) {
    constexpr int kPerChild = 40;
    pid_t children[2];
    // Both children change the same key, each under names of its own: c0_0 to c0_39 and c1_0 to
    // c1_39. A change reads the file and writes it anew, so if two of them overlapped, the later
    // write would drop the other's value.
    for (int c = 0; c < 2; ++c) {
        children[c] = ::fork();
        ASSERT_GE(children[c], 0);
        if (children[c] == 0) {
            int rc = 0;
            // An exception must not leave the child's branch, since the child would then go on as
            // a second copy of the test program. It becomes exit code 1, which the parent checks.
            try {
                for (int i = 0; i < kPerChild; ++i) {
                    const std::string n = "c" + std::to_string(c) + "_" + std::to_string(i);
                    // Widens the name character by character, which is correct because it holds
                    // only ASCII letters, digits and underscores.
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
        std::string where;
        // The wait is bounded, so two writers that block each other make the test fail with a hint
        // of where they were instead of hanging it.
        ASSERT_TRUE(test::WaitChild(pid, std::chrono::seconds(120), status, &where))
            << "a writer did not end; it was at: " << where;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // 2 * 40 = 80 different names; a smaller number means that one process wrote over the other's
    // change.
    EXPECT_EQ(value_names(Root::LocalMachine, u"Shared").size(), 2u * kPerChild);
}

} // namespace
