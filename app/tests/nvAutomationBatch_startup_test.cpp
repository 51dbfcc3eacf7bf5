// The batch runner's start-up files as other tools write them, with the program run as a child:
// registry files in the forms the registry editor exports are read and kept in their form (a
// start that changes nothing leaves the file alone, one that adds a value keeps every line, the
// encoding and a symbolic link), and ini files are accepted or refused as the profile functions
// would read them.
#include "platform/nvText.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

namespace nv::startup_test_detail {

namespace fs = std::filesystem;
using platform::TextEncoding;

std::string fileBytes(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string shellQuote(const std::string &s) {
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

ino_t inodeOf(const fs::path &p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

struct StartResult {
    int code = -1;
    std::string err; // standard error
    std::string log; // the run's log files
};

class StartupFiles : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/nvbatch_startup_XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        fs::create_directories(root_ / "reg");
        fs::create_directories(root_ / "sys");
        std::ofstream(root_ / "a.nva") << "WriteLog('ran a');\n";
    }
    void TearDown() override { fs::remove_all(root_); }

    // The registry file's lines as the registry editor exports them: comments, keys made by
    // their subkeys' lines, every value type, a continued hex list, deletion lines.
    std::vector<std::u16string> exportLines(bool umlauts) const {
        const std::u16string sys = platform::utf8_to_utf16((root_ / "sys").string());
        std::vector<std::u16string> lines = {
            u"; exported by the registry editor",
            u"",
            u"[HKEY_LOCAL_MACHINE\\SOFTWARE\\norvik]",
            u"@=\"norvik default value\"",
            u"",
            u"[HKEY_LOCAL_MACHINE\\SOFTWARE\\norvik\\System]",
            u"\"Path\"=\"" + sys + u"\"",
            u"\"Version\"=dword:0000000a",
            u"\"Multi\"=hex(7):6f,00,6e,00,65,00,00,00,74,00,77,00,6f,00,00,00,00,00",
            u"\"Blob\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,\\",
            u"  16,17,18,19",
            u"\"Quoted \\\"name\\\"\"=\"a \\\"quoted\\\" text with \\\\ backslash\"",
            u"; a comment line",
            u"",
            u"[-HKEY_LOCAL_MACHINE\\SOFTWARE\\norvik\\Old]",
            u"",
            u"[HKEY_LOCAL_MACHINE\\SOFTWARE\\norvik\\System]",
            u"\"Removed\"=-",
        };
        lines.insert(lines.begin() + 8, umlauts ? u"\"Umlaut\"=\"Gr\u00fc\u00dfe \u20ac \u4e2d\""
                                                : u"\"Name\"=\"M\u00fcller & S\u00f6hne\"");
        return lines;
    }

    static std::string fileOf(const std::u16string &header,
                              const std::vector<std::u16string> &lines, const std::u16string &eol,
                              bool finalEol, TextEncoding encoding) {
        std::u16string text = header + eol + eol;
        for (size_t i = 0; i < lines.size(); ++i)
            text += lines[i] + (i + 1 < lines.size() || finalEol ? eol : u"");
        return platform::encode_text_file(text, encoding);
    }

    StartResult start(const std::vector<std::string> &args) {
        fs::remove_all(root_ / "sys" / "log");
        std::string cmd = "cd " + shellQuote(root_.string()) +
                          " && NORVIK_REGISTRY=" + shellQuote((root_ / "reg").string()) +
                          " timeout -k 5 120 " + shellQuote(NV_BATCH_EXE);
        for (const auto &a : args)
            cmd += " " + shellQuote(a);
        const fs::path err = root_ / "stderr.txt";
        cmd += " </dev/null >/dev/null 2>" + shellQuote(err.string());
        const int status = std::system(cmd.c_str());
        StartResult r;
        r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.err = fileBytes(err);
        const fs::path logs = root_ / "sys" / "log" / "batch";
        if (fs::exists(logs))
            for (const auto &e : fs::directory_iterator(logs))
                r.log += fileBytes(e.path());
        return r;
    }

    fs::path root_;
};

// Each export form starts; the first start adds the program's application key after the file's
// own bytes, which stay as they were (encoding, header, comments, deletion lines, line ends);
// the second start changes no value and writes nothing.
TEST_F(StartupFiles, RegistryExportsAreReadAndKeptInTheirForm) {
    const std::u16string v5 = u"Windows Registry Editor Version 5.00";
    const struct {
        const char *name;
        std::string bytes;
        bool linked; // the registry file is a symbolic link to the file
    } cases[] = {
        {"UTF-16LE export", fileOf(v5, exportLines(true), u"\r\n", true, TextEncoding::Utf16LE),
         false},
        {"UTF-16LE export without the final line end",
         fileOf(v5, exportLines(true), u"\r\n", false, TextEncoding::Utf16LE), false},
        {"REGEDIT4 export in Windows-1252",
         fileOf(u"REGEDIT4", exportLines(false), u"\r\n", true, TextEncoding::Ansi), false},
        {"lone CR line ends", fileOf(v5, exportLines(true), u"\r", true, TextEncoding::Utf8),
         false},
        {"UTF-8 with LF", fileOf(v5, exportLines(true), u"\n", true, TextEncoding::Utf8), false},
        {"link to a UTF-16LE export",
         fileOf(v5, exportLines(true), u"\r\n", true, TextEncoding::Utf16LE), true},
    };
    const fs::path machine = root_ / "reg" / "HKEY_LOCAL_MACHINE.reg";
    const fs::path target = root_ / "elsewhere" / "machine.reg";
    fs::create_directories(target.parent_path());
    for (const auto &c : cases) {
        fs::remove(machine);
        const fs::path file = c.linked ? target : machine;
        std::ofstream(file, std::ios::binary) << c.bytes;
        if (c.linked)
            fs::create_symlink("../elsewhere/machine.reg", machine);

        StartResult r = start({"--Start=true", "--Script0=a.nva"});
        EXPECT_EQ(r.code, 0) << c.name << ": " << r.err;
        EXPECT_EQ(r.err, "") << c.name;
        EXPECT_NE(r.log.find("ran a"), std::string::npos) << c.name;
        const std::string after = fileBytes(file);
        EXPECT_EQ(after.rfind(c.bytes, 0), 0u) << c.name << ": the file's own bytes changed";
        EXPECT_NE(platform::decode_text_file(after).find(u"\\Applications\\AUTOMATION]"),
                  std::u16string::npos)
            << c.name;
        EXPECT_EQ(fs::is_symlink(machine), c.linked) << c.name;

        const ino_t inode = inodeOf(file);
        r = start({"--Start=true", "--Script0=a.nva"});
        EXPECT_EQ(r.code, 0) << c.name << ": " << r.err;
        EXPECT_EQ(fileBytes(file), after) << c.name << ": a start that changes nothing";
        EXPECT_EQ(inodeOf(file), inode) << c.name << ": a start that changes nothing";
        EXPECT_EQ(fs::is_symlink(machine), c.linked) << c.name;
        fs::remove(file);
    }
}

// A registry file made read-only is not replaced by a start that would add the application key:
// the start says so in one line naming the file and runs its scripts all the same.
TEST_F(StartupFiles, AReadOnlyRegistryFileIsKeptAndTheRunGoesOn) {
    const fs::path machine = root_ / "reg" / "HKEY_LOCAL_MACHINE.reg";
    const std::string bytes = "Windows Registry Editor Version 5.00\r\n\r\n"
                              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\norvik\\System]\r\n"
                              "\"Path\"=\"" +
                              (root_ / "sys").string() + "\"\r\n";
    std::ofstream(machine, std::ios::binary) << bytes;
    fs::permissions(machine,
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const ino_t inode = inodeOf(machine);
    const StartResult r = start({"--Start=true", "--Script0=a.nva"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "registry: registry file '" + machine.string() +
                         "' is read-only: the change is not written\n");
    EXPECT_NE(r.log.find("ran a"), std::string::npos);
    EXPECT_EQ(fileBytes(machine), bytes);
    EXPECT_EQ(inodeOf(machine), inode);
}

// An ini file whose header line goes on after its ']' is refused with one line naming the file
// and the line; a quoted value is read without its quotes.
TEST_F(StartupFiles, IniFilesAreReadAsTheProfileFunctionsReadThem) {
    std::ofstream(root_ / "reg" / "HKEY_LOCAL_MACHINE.reg")
        << "Windows Registry Editor Version 5.00\r\n\r\n"
        << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\norvik\\System]\r\n"
        << "\"Path\"=\"" << (root_ / "sys").string() << "\"\r\n";
    const fs::path ini = root_ / "start.ini";
    const struct {
        const char *bytes;
        int code;
        std::string err;
    } cases[] = {
        {"[Parameters]LogLevel=9\r\nCreateLog=1\r\n", 2,
         "nvautomationbatch: text LogLevel=9 after the header of section [Parameters] in " +
             ini.string() +
             " (line 1) would be dropped; put it on a line of its own, or after ';' as a "
             "comment\n"},
        {"[Parameters]\r\nStart=1\r\nScript0=\"a.nva\"\r\nCreateLog=\"1\"\r\n", 0, ""},
        {"[Parameters] ; the switches\r\nStart=1\r\nScript0=a.nva\r\n", 0, ""},
    };
    for (const auto &c : cases) {
        std::ofstream(ini, std::ios::binary | std::ios::trunc) << c.bytes;
        const StartResult r = start({"--ConfigFile=" + ini.string()});
        EXPECT_EQ(r.code, c.code) << c.bytes;
        EXPECT_EQ(r.err, c.err) << c.bytes;
        EXPECT_EQ(r.log.find("ran a") != std::string::npos, c.code == 0) << c.bytes;
    }
}

} // namespace nv::startup_test_detail
