/*
 * Covers the parts of TnvTools and system_files that read and write small text formats: data-link
 * files, the services and hosts tables, version texts, parameter strings and XML text. File tests
 * work in a temporary folder and pass explicit paths, so the system's own tables are not changed.
 * They check the exact bytes or line counts as well as the values read back. Failure is reported
 * in different ways, by an exception, False, or a fallback text, and the tests pin down which one
 * belongs to which call.
 */
#include "foundation/nvExceptions.h"
#include "foundation/nvUnicode.h"
#include "platform/nvFileIO.h"
#include "platform/nvVersionInfo.h"
#include "system/nvToolsEvo2.h"
#include "system/tests/test_env.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace nv;

namespace {

String Str(const std::string &utf8) {
    return Utf8ToString(utf8);
}

// The result of the read is dropped, so a failed read shows up in the caller's comparison and not
// here.
std::string read(const std::string &path) {
    std::string s;
    (void)platform::read_whole_file(path, s);
    return s;
}

TEST(TnvToolsFiles, DataLinkFilesKeepTheirFormat) {
    test::TempDir dir;
    const String udl = Str(dir.file("nvsyscfg.udl"));
    const String con = u"Provider=SQLite;Data Source=/var/lib/norvik/system.db";
    ASSERT_TRUE(TnvTools::CreateUDLFile(udl, con));
    const std::string bytes = read(dir.file("nvsyscfg.udl"));
    const String text =
        u"[oledb]\r\n; Everything after this line is an OLE DB initstring\r\n" + con + u"\r\n";
    // The file must be UTF-16 with the low byte first, after the mark FF FE. The bytes are built
    // by shifting, so the expectation does not depend on the machine's byte order: "[" becomes 5B
    // 00.
    std::string expected = "\xFF\xFE";
    for (char16_t c : text) {
        expected.push_back(static_cast<char>(c & 0xFF));
        expected.push_back(static_cast<char>(c >> 8));
    }
    EXPECT_EQ(bytes, expected);
    EXPECT_EQ(TnvTools::GetConnectionstringFromUdlFile(udl), con);
    // A missing file is no error for the reader; it gives the bare "Provider=". The same text
    // comes back below for a connection string that names no provider.
    EXPECT_EQ(TnvTools::GetConnectionstringFromUdlFile(Str(dir.file("none.udl"))), u"Provider=");
    TnvTools::CreateUDLFile(udl, u"Data Source=x");
    EXPECT_EQ(TnvTools::GetConnectionstringFromUdlFile(udl), u"Provider=");

    // Writing into a folder that does not exist throws, where reading a missing file does not.
    EXPECT_THROW(TnvTools::CreateUDLFile(Str(dir.file("no/such/x.udl")), con), EFCreateError);

    // Sends temporary files to the test folder, where a forgotten one can be counted.
    test::ScopedEnv tmp("TMPDIR", dir.path().c_str());
    EXPECT_EQ(TnvTools::EditConnectionString(con), con);
    // rfind with position 0 tests for a name that starts with the prefix; the comparison adds 1
    // for a match and 0 otherwise.
    size_t files = 0;
    for (const auto &e : std::filesystem::directory_iterator(dir.path()))
        files += e.path().filename().string().rfind("nvconstr-", 0) == 0;
    EXPECT_EQ(files, 0u); // the temporary data-link file is gone
    // Editing a file that does not exist creates it.
    EXPECT_EQ(TnvTools::EditUDLFile(Str(dir.file("new.udl")), false), u"Provider=");
    EXPECT_TRUE(std::filesystem::exists(dir.file("new.udl")));
}

// Seven lines, the last three malformed in different ways. "%12%" still reads as port 12, "1x"
// gives -1, and a missing number gives 0.
constexpr const char *kServices = "# Network services\n"
                                  "tcpmux\t\t1/tcp\t\t\t\t# TCP port service multiplexer\n"
                                  "http\t\t80/tcp\t\twww\t\t# WorldWideWeb HTTP\n"
                                  "https\t\t443/tcp\n"
                                  "odd  %12%/udp\n"
                                  "bad  1x/udp\n"
                                  "empty /tcp\n";

TEST(TnvToolsFiles, ServicesFile) {
    test::TempDir dir;
    const std::string path = dir.file("services");
    EXPECT_TRUE(platform::write_file_atomic(path, kServices).done());
    // Names match whole and without regard to case: "htt" does not find http. The alias "www" is
    // not searched, and an empty name finds nothing.
    const struct {
        const char16_t *name;
        int32_t port;
    } cases[] = {{u"http", 80}, {u"HTTP", 80}, {u"Https", 443}, {u"htt", -1}, {u"odd", 12},
                 {u"bad", -1},  {u"empty", 0}, {u"www", -1},    {u"", -1}};
    for (const auto &c : cases)
        EXPECT_EQ(system_files::ServicesPort(path, c.name), c.port) << StringToUtf8(c.name);
    EXPECT_THROW(system_files::ServicesPort(dir.file("missing"), u"http"), EInOutError);

    // The entry for https is found in spite of the case and replaced, so the count stays at seven
    // lines. The new name nvremote is added as an eighth.
    ASSERT_TRUE(system_files::SetServiceSettings(path, u"HTTPS", u"8443", u"tcp", u"moved"));
    std::string text = read(path);
    EXPECT_NE(text.find("HTTPS             8443/tcp                        #moved\n"),
              std::string::npos);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 7);
    EXPECT_EQ(system_files::ServicesPort(path, u"https"), 8443);
    ASSERT_TRUE(system_files::SetServiceSettings(path, u"nvremote", u"4651", u"tcp", u""));
    text = read(path);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 8);
    EXPECT_EQ(system_files::ServicesPort(path, u"NVREMOTE"), 4651);
    // On a missing file the setter returns False, while ServicesPort throws.
    EXPECT_FALSE(system_files::SetServiceSettings(dir.file("missing"), u"a", u"1", u"tcp", u""));
    // The real file is read the same way.
    EXPECT_EQ(TnvTools::GetServicesPort(u"ssh"),
              std::filesystem::exists("/etc/services") &&
                      read("/etc/services").find("\nssh") != std::string::npos
                  ? 22
                  : -1);
}

TEST(TnvToolsFiles, HostsFile) {
    test::TempDir dir;
    const std::string path = dir.file("hosts");
    // The word localhost in the comment line must not match, and the last line is left without a
    // line break for the append test below.
    EXPECT_TRUE(platform::write_file_atomic(path, "# comment localhost\n\n127.0.0.1\tlocalhost\n"
                                                  "10.0.0.5 fileserver.example fs")
                    .done());
    String address = u"unchanged";
    EXPECT_TRUE(system_files::GetHostSettings(path, u"LOCALHOST", address));
    EXPECT_EQ(address, u"127.0.0.1");
    // The short name finds the line that holds fileserver.example.
    EXPECT_TRUE(system_files::GetHostSettings(path, u"fileserver", address));
    EXPECT_EQ(address, u"10.0.0.5");
    // A failed search must leave the caller's variable as it was.
    address = u"unchanged";
    EXPECT_FALSE(system_files::GetHostSettings(path, u"nohost", address));
    EXPECT_EQ(address, u"unchanged");
    EXPECT_THROW(system_files::GetHostSettings(dir.file("missing"), u"x", address), EInOutError);

    ASSERT_TRUE(system_files::SetHostSettings(path, u"10.0.0.9", u"newhost"));
    const std::string hosts = read(path);
    // The last 21 characters are "fs", a line break, the new entry and its line break (2 + 1 + 17
    // + 1). The break after "fs" was not in the file, so it had to be added first; without it both
    // entries would run together.
    EXPECT_EQ(hosts.substr(hosts.size() - 21), "fs\n10.0.0.9  newhost\n");
    EXPECT_TRUE(system_files::GetHostSettings(path, u"newhost", address));
    EXPECT_EQ(address, u"10.0.0.9");
    EXPECT_FALSE(system_files::SetHostSettings(dir.file("missing"), u"1.2.3.4", u"x"));
}

TEST(TnvToolsFiles, VersionTextsComeFromTheBuild) {
    test::TempDir dir;
    EXPECT_TRUE(platform::write_file_atomic(dir.file("a.txt"), "text").done());
    TnvFileInfo info;
    // A file without version data returns False, yet its fields are filled with "Unknown" and not
    // left empty.
    EXPECT_FALSE(TnvTools::GetFileInfo(Str(dir.file("a.txt")), info));
    EXPECT_EQ(info.CompanyName, u"Unknown");
    EXPECT_EQ(info.Comment, u"Unknown");
    EXPECT_EQ(TnvTools::GetProgramVersion(Str(dir.file("a.txt"))), u"Unknown");
    EXPECT_EQ(TnvTools::GetFileBuild(Str(dir.file("a.txt"))), u"Unknown");

    const auto v = platform::program_version();
    const String four = Str(std::to_string(v.major) + "." + std::to_string(v.minor) + "." +
                            std::to_string(v.revision) + "." + std::to_string(v.build));
    EXPECT_TRUE(TnvTools::GetFileInfo(TnvTools::GetModuleFileName(), info));
    EXPECT_EQ(info.ProductVersion, Str(platform::program_version_text()));
    EXPECT_EQ(info.FileVersion, four);
    EXPECT_EQ(TnvTools::GetProgramVersion(),
              Str(platform::program_version_text()) + u" (build " + four + u")");
    EXPECT_EQ(TnvTools::GetProgramProductString(), Str(platform::program_product_name()));
    EXPECT_EQ(TnvTools::GetProgramDescription(), Str(platform::program_description()));
    EXPECT_EQ(TnvTools::GetProgramCopyright(), Str(platform::program_copyright()));
    // Starting at 9 shows that a failed call really clears the four numbers. They are unsigned, so
    // their sum is 0 just when all four are 0.
    uint16_t a = 9, b = 9, c = 9, d = 9;
    EXPECT_TRUE(TnvTools::GetProgramVersion(TnvTools::GetModuleFileName(), a, b, c, d));
    EXPECT_EQ(a, v.major);
    EXPECT_FALSE(TnvTools::GetProgramVersion(Str(dir.file("a.txt")), a, b, c, d));
    EXPECT_EQ(a + b + c + d, 0);
    EXPECT_THROW(TnvTools::GetResource(u"HELP", u"TEXT"), EResNotFound);
}

TEST(TnvToolsFiles, CompareVersions) {
    // The result is 0 for equal, 1 when the first is newer, 2 when the second is. Parts compare as
    // numbers, so 2.10 is above 2.9. A comma counts as a dot and blanks are ignored, but an extra
    // part makes a version newer even if it is 0: 1.2 is below 1.2.0.
    const struct {
        const char16_t *a, *b;
        int32_t r;
    } cases[] = {{u"1.0", u"1,0", 0},   {u"2.10", u"2.9", 1},       {u"1.2", u"1.2.0", 2},
                 {u"1 . 2", u"1.2", 0}, {u"5.2.0.1234", u"5.2", 1}, {u"1.a", u"1.b", 2},
                 {u"", u"", 0}};
    for (const auto &c : cases)
        EXPECT_EQ(TnvTools::CompareVersions(c.a, c.b), c.r)
            << StringToUtf8(c.a) << " vs " << StringToUtf8(c.b);
}

TEST(TnvToolsFiles, ParameterStrings) {
    EXPECT_EQ(TnvTools::GetConfigStringParameter(u"a=1;B=2", u"b", u"d"), u"2");
    EXPECT_EQ(TnvTools::GetConfigStringParameter(u"a=1;B=2", u"c", u"d"), u"d");
    EXPECT_EQ(TnvTools::GetConfigStringParameter(u"", u"a", u"d"), u"d");
    // Blanks are cut from the ends of the whole entry, not around the equals sign: " a = 1 "
    // becomes "a = 1", which gives the name "a " and the value " 1".
    EXPECT_EQ(TnvTools::GetConfigStringParameter(u" a = 1 ;", u"a ", u"d"), u" 1");
    EXPECT_EQ(TnvTools::GetConfigStringParameter(u"Pfad=C:\\ä;x", u"pfad"), u"C:\\ä");
    // An empty name matches the first entry, and one without an equals sign is returned whole.
    EXPECT_EQ(TnvTools::GetConfigStringParameter(u"flag;a=1", u"", u"d"), u"flag");
    TStringList values;
    values.Add(u"kept");
    EXPECT_TRUE(TnvTools::GetConfigStringParameters(u"x=1;y=2;X=3", u"x", values));
    // Values are added behind what the list already holds, in the order of the text and with the
    // case of the name ignored.
    EXPECT_EQ(values.CommaText(), u"kept,1,3");
    values.Clear();
    // Here an empty name collects the values of both entries.
    EXPECT_TRUE(TnvTools::GetConfigStringParameters(u"x=1;y=2", u"", values));
    EXPECT_EQ(values.CommaText(), u"1,2");
}

TEST(TnvToolsFiles, PrepareXMLString) {
    // One character outside the 16-bit range, held as the pair D83D DE00; it must survive, while
    // the lone half D800 below becomes a blank.
    const String emoji = u"\U0001F600";
    // Characters that XML forbids turn into blanks, while tab, CR and LF stay. With notation set,
    // markup is escaped too, and "&amp;" is escaped once more to "&amp;amp;". The first literal is
    // split after \x01 because the "c" that follows would be read as another hex digit.
    const struct {
        String in;
        bool notation;
        String out;
    } cases[] = {
        {u"a\vb\x01"
         u"c\tz\r\n",
         false, u"a b c\tz\r\n"},
        {u"a<b&c", true, u"a&lt;b&amp;c"},
        {u"\"'>&amp;", true, u"&quot;&apos;&gt;&amp;amp;"},
        {u"x" + emoji, false, u"x" + emoji},
        {String(1, char16_t(0xD800)) + u"x" + String(1, char16_t(0xFFFE)), false, u" x "},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TnvTools::PrepareXMLStringW(c.in, c.notation), c.out) << StringToUtf8(c.in);
}

} // namespace
