#include "platform/nvFileIO.h"
#include "platform/nvIniFile.h"
#include "platform/tests/test_util.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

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
    EXPECT_TRUE(write_file_atomic(
                    path, "; top comment\r\n[Parameters]\r\n  Start = true \r\nScript0=x=y\r\n"
                          "# note\r\n\r\n[Other]\nk=v\n")
                    .done());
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
    EXPECT_TRUE(ini.save().done());

    std::string text;
    ASSERT_TRUE(read_whole_file(path, text).done());
    EXPECT_EQ(text, "; top comment\r\n[Parameters]\r\nStart=false\r\nScript0=x=y\r\n# note\r\n"
                    "Wait=ja\r\n\r\n[Other]\r\n[New]\r\n\xC3\x84=\xC3\xB6\r\n");
    EXPECT_EQ(IniFile(path).read_string(u"new", u"ä"), u"ö");
}

TEST(IniFileTest, Utf16FilesKeepTheirEncodingAndProfileReadsStripQuotes) {
    test::TempDir dir;
    const std::string path = dir.file("x.udl");
    std::u16string text = u"[oledb]\r\n; comment\r\nProvider=SQLite;Data Source=\"/a b\"\r\n"
                          u"Q = 'quoted' \r\n";
    EXPECT_TRUE(write_file_atomic(path, encode_text_file(text, TextEncoding::Utf16LE)).done());
    IniFile ini(path);
    EXPECT_EQ(ini.encoding(), TextEncoding::Utf16LE);
    EXPECT_EQ(ini.read_string(u"OLEDB", u"provider"), u"SQLite;Data Source=\"/a b\"");
    EXPECT_EQ(read_profile_string(path, u"oledb", u"q"), u"quoted");
    EXPECT_EQ(read_profile_string(path, u"oledb", u"none", u"d"), u"d");
    EXPECT_EQ(read_profile_string(dir.file("missing.ini"), u"a", u"b", u"d"), u"d");
    ini.write_string(u"oledb", u"Extra", u"1");
    EXPECT_TRUE(ini.save().done());
    std::string bytes;
    ASSERT_TRUE(read_whole_file(path, bytes).done());
    EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
    EXPECT_EQ(IniFile(path).read_string(u"oledb", u"extra"), u"1");
}

TEST(IniFileTest, AnsiFileIsReadAsWindows1252) {
    test::TempDir dir;
    const std::string path = dir.file("w.ini");
    EXPECT_TRUE(write_file_atomic(path, "[S]\r\nk=M\xFCller \x80\r\n").done());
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
        EXPECT_TRUE(write_file_atomic(path, c.bytes).done());
        const IniFile ini(path);
        EXPECT_EQ(ini.encoding(), c.encoding);
        EXPECT_TRUE(ini.save().done());
        const IniFile again(path);
        EXPECT_EQ(again.encoding(), c.encoding) << c.bytes;
        EXPECT_EQ(content(again), content(ini)) << c.bytes;
    }
    // A character Windows-1252 lacks is not lost: the file becomes UTF-8 with mark.
    EXPECT_TRUE(write_file_atomic(path, "[S]\r\nk=\xFC\r\n").done());
    IniFile ini(path);
    ini.write_string(u"S", u"k", u"\u4E2D");
    EXPECT_TRUE(ini.save().done());
    const IniFile again(path);
    EXPECT_EQ(again.encoding(), TextEncoding::Utf8Bom);
    EXPECT_EQ(again.read_string(u"S", u"k"), u"\u4E2D");
}

// A FIFO, a device or a folder is no ini file: refused at once, without waiting for a writer or
// reading without end; a file beyond the size bound is refused too. Should the FIFO's open
// block again, a watchdog opens and closes its other end after a deadline, so the test fails
// instead of hanging.
TEST(IniFileTest, NonRegularAndOversizeFilesAreRefusedAtOnce) {
    test::TempDir dir;
    const std::string fifo = dir.file("fifo.ini");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_TRUE(write_file_atomic(dir.file("big.ini"), "[S]\nkey=12345\n").done()); // 14 bytes
    ::mkdir(dir.file("folder.ini").c_str(), 0700);
    std::promise<void> done;
    std::atomic<bool> blocked{false};
    std::thread watchdog([&fifo, &blocked, finished = done.get_future()] {
        if (finished.wait_for(std::chrono::seconds(20)) == std::future_status::timeout) {
            blocked = true;
            const int fd = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
            if (fd >= 0)
                ::close(fd);
        }
    });
    const struct {
        std::string path;
        size_t max_bytes;
        int code;
        std::string text;
    } cases[] = {
        {fifo, SIZE_MAX, EINVAL, "fifo.ini' is a FIFO, not a regular file"},
        {"/dev/null", SIZE_MAX, EINVAL, "'/dev/null' is a character device, not a regular file"},
        {dir.file("folder.ini"), SIZE_MAX, EISDIR, "folder.ini' is a folder, not a regular file"},
        {dir.file("big.ini"), 13, EFBIG, "big.ini': larger than 13 bytes"},
    };
    for (const auto &c : cases) {
        const IniFile ini(c.path, c.max_bytes);
        const std::string line = ini.read_answer().message(c.path);
        EXPECT_EQ(ini.read_answer().error(), c.code) << c.path;
        EXPECT_NE(line.find(c.text), std::string::npos) << line;
        EXPECT_TRUE(ini.sections().empty()) << c.path;
    }
    done.set_value();
    watchdog.join();
    EXPECT_FALSE(blocked) << "the FIFO's open waited for a writer";
    EXPECT_EQ(IniFile(dir.file("big.ini"), 14).read_string(u"S", u"key"), u"12345");
    EXPECT_EQ(read_profile_string(fifo, u"S", u"key", u"d"), u"d");
}

// The first line that is no ini line, counting from 1, and whether a NUL character made it so.
TEST(IniFileTest, FirstForeignLineFindsWhatIsNoIniFile) {
    using namespace std::string_literals;
    test::TempDir dir;
    const std::string path = dir.file("f.ini");
    const struct {
        std::string bytes;
        size_t number;
        bool nul;
        std::u16string trailing = {};
    } cases[] = {
        {"; c\r\n\r\n[S]\r\nk = v\r\n  # x\n[T] ; tail\n[U]\t# x\t\nk2=\n", 0, false},
        // Text after a header's ']' would be dropped unseen.
        {"[S]\nk=v\n[ T ]  k2=9 \n", 3, false, u"k2=9"},
        {"[S]]\n", 1, false, u"]"},
        {"", 0, false},
        {"[S]\nk=v\njust words\n", 3, false},
        {"[S\nk=v\n", 1, false},
        {"[S]\n=v\n", 2, false},
        {"[S]\nk=v\0w\n"s, 2, true},
        {"[S]\0\nk=v\n"s, 1, true},
        {"\0\0\0\0"s, 1, true},
        // Bytes of no text: read as Windows-1252, one line without '='.
        {"\x8f\x03\xd2\x11\xa7\xfe\x7f", 1, false},
        // The zero bytes of UTF-16 are no NUL characters.
        {encode_text_file(u"[S]\r\nk=v\r\n", TextEncoding::Utf16LE), 0, false},
    };
    for (const auto &c : cases) {
        EXPECT_TRUE(write_file_atomic(path, c.bytes).done());
        const IniFile::ForeignLine f = IniFile(path).first_foreign_line();
        EXPECT_EQ(f.number, c.number) << c.bytes;
        EXPECT_EQ(f.nul, c.nul) << c.bytes;
        EXPECT_TRUE(f.trailing == c.trailing) << c.bytes;
        EXPECT_EQ(f.section.empty(), c.trailing.empty()) << c.bytes;
    }
}

// Lines end at LF, CR LF or a lone CR; section_keys sees every section of a name with the
// numbers of its lines.
TEST(IniFileTest, LoneCrEndsALineAndSectionKeysNumberTheLines) {
    test::TempDir dir;
    const std::string path = dir.file("cr.ini");
    EXPECT_TRUE(write_file_atomic(path, "[Parameters]\rLogLevel=2\rCreateLog=1\r").done());
    const IniFile cr(path);
    EXPECT_EQ(cr.read_string(u"Parameters", u"LogLevel"), u"2");
    EXPECT_EQ(cr.read_string(u"Parameters", u"CreateLog"), u"1");
    EXPECT_EQ(cr.first_foreign_line().number, 0u);

    EXPECT_TRUE(write_file_atomic(path, "; c\r\n[P]\rA=1\n\n[Q]\r\nB=2\r[p] ;tail\nC = 3 ").done());
    const IniFile ini(path);
    const IniFile::SectionKeys p = ini.section_keys(u"P");
    EXPECT_EQ(p.headers, (std::vector<size_t>{2, 7}));
    ASSERT_EQ(p.keys.size(), 2u);
    EXPECT_EQ(p.keys[0].key, u"A");
    EXPECT_EQ(p.keys[0].number, 3u);
    EXPECT_EQ(p.keys[1].key, u"C");
    EXPECT_EQ(p.keys[1].value, u"3");
    EXPECT_EQ(p.keys[1].number, 8u);
    EXPECT_TRUE(ini.section_keys(u"none").headers.empty());
    // Saved with CR LF, the file reads back the same.
    EXPECT_TRUE(ini.save().done());
    EXPECT_EQ(IniFile(path).section_keys(u"P").headers, p.headers);
}

} // namespace
