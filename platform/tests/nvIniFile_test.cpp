#include "platform/nvFileIO.h"
#include "platform/nvIniFile.h"
#include "platform/tests/test_util.h"

#include <gtest/gtest.h>

using namespace nv::platform;

namespace {

// Every section with its keys and values, in file order.
std::vector<std::u16string> content(const IniFile &ini) {
    std::vector<std::u16string> out;
    for (const auto &s : ini.sections()) {
        out.push_back(u"[" + s + u"]");
        for (const auto &k : ini.keys(s))
            out.push_back(k + u"=" + ini.read_string(s, k));
    }
    return out;
}

TEST(IniFileTest, ReadsCaseInsensitiveKeysAndKeepsCommentsOnSave) {
    test::TempDir dir;
    const std::string path = dir.file("a.ini");
    write_file_atomic(path, "; top comment\r\n[Parameters]\r\n  Start = true \r\nScript0=x=y\r\n"
                            "# note\r\n\r\n[Other]\nk=v\n");
    IniFile ini(path);
    EXPECT_EQ(ini.read_string(u"parameters", u"START"), u"true");
    EXPECT_EQ(ini.read_string(u"Parameters", u"script0"), u"x=y");
    EXPECT_EQ(ini.read_string(u"Parameters", u"missing", u"def"), u"def");
    EXPECT_EQ(ini.read_string(u"nosuch", u"Start", u"def"), u"def");
    EXPECT_EQ(ini.sections(), (std::vector<std::u16string>{u"Parameters", u"Other"}));
    EXPECT_EQ(ini.keys(u"PARAMETERS"), (std::vector<std::u16string>{u"Start", u"Script0"}));

    ini.write_string(u"PARAMETERS", u"start", u"false");
    ini.write_string(u"Parameters", u"Wait", u"ja");
    ini.write_string(u"New", u"Ä", u"ö");
    EXPECT_TRUE(ini.erase_key(u"other", u"K"));
    ini.save();

    std::string text;
    ASSERT_TRUE(read_whole_file(path, text));
    EXPECT_EQ(text, "; top comment\r\n[Parameters]\r\nStart=false\r\nScript0=x=y\r\n# note\r\n"
                    "Wait=ja\r\n\r\n[Other]\r\n[New]\r\n\xC3\x84=\xC3\xB6\r\n");
    EXPECT_EQ(IniFile(path).read_string(u"new", u"ä"), u"ö");
}

TEST(IniFileTest, Utf16FilesKeepTheirEncodingAndProfileReadsStripQuotes) {
    test::TempDir dir;
    const std::string path = dir.file("x.udl");
    std::u16string text = u"[oledb]\r\n; comment\r\nProvider=SQLite;Data Source=\"/a b\"\r\n"
                          u"Q = 'quoted' \r\n";
    write_file_atomic(path, encode_text_file(text, TextEncoding::Utf16LE));
    IniFile ini(path);
    EXPECT_EQ(ini.encoding(), TextEncoding::Utf16LE);
    EXPECT_EQ(ini.read_string(u"OLEDB", u"provider"), u"SQLite;Data Source=\"/a b\"");
    EXPECT_EQ(read_profile_string(path, u"oledb", u"q"), u"quoted");
    EXPECT_EQ(read_profile_string(path, u"oledb", u"none", u"d"), u"d");
    EXPECT_EQ(read_profile_string(dir.file("missing.ini"), u"a", u"b", u"d"), u"d");
    ini.write_string(u"oledb", u"Extra", u"1");
    ini.save();
    std::string bytes;
    ASSERT_TRUE(read_whole_file(path, bytes));
    EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
    EXPECT_EQ(IniFile(path).read_string(u"oledb", u"extra"), u"1");
}

TEST(IniFileTest, AnsiFileIsReadAsWindows1252) {
    test::TempDir dir;
    const std::string path = dir.file("w.ini");
    write_file_atomic(path, "[S]\r\nk=M\xFCller \x80\r\n");
    EXPECT_EQ(IniFile(path).read_string(u"s", u"k"), u"Müller €");
}

TEST(IniFileTest, SavedFileReadsBackTheSame) {
    test::TempDir dir;
    const std::string path = dir.file("r.ini");
    const struct {
        std::string bytes;
        TextEncoding encoding;
    } cases[] = {
        // A mark after a blank that a trimmed key line would move to the start of the file.
        {" \xEF\xBB\xBF[A]=1\n", TextEncoding::Utf8},
        // Text after ']' is what makes this file Windows-1252.
        {"[S]\x80\nk=\xC3\xA9\n", TextEncoding::Ansi},
        // A trimmed key would start the file with a UTF-16 mark.
        {" \xFF\xFE=1\n[S]\nk=v\n", TextEncoding::Ansi},
    };
    for (const auto &c : cases) {
        write_file_atomic(path, c.bytes);
        const IniFile ini(path);
        EXPECT_EQ(ini.encoding(), c.encoding);
        ini.save();
        const IniFile again(path);
        EXPECT_EQ(again.encoding(), c.encoding) << c.bytes;
        EXPECT_EQ(content(again), content(ini)) << c.bytes;
    }
    // A character Windows-1252 lacks is not lost: the file becomes UTF-8 with mark.
    write_file_atomic(path, "[S]\r\nk=\xFC\r\n");
    IniFile ini(path);
    ini.write_string(u"S", u"k", u"\u4E2D");
    ini.save();
    const IniFile again(path);
    EXPECT_EQ(again.encoding(), TextEncoding::Utf8Bom);
    EXPECT_EQ(again.read_string(u"S", u"k"), u"\u4E2D");
}

} // namespace
