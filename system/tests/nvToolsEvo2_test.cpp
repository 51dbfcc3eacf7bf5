#include "foundation/nvExceptions.h"
#include "foundation/nvSysUtils.h"
#include "foundation/nvUnicode.h"
#include "platform/nvFileIO.h"
#include "platform/nvRegistryStore.h"
#include "system/nvToolsEvo2.h"
#include "system/tests/test_env.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <regex>
#include <set>
#include <unistd.h>

using namespace nv;

namespace {

template <typename F> std::string message_of(F &&f) {
    try {
        f();
    } catch (const Exception &e) {
        return std::string(e.ClassName()) + ": " + e.what();
    }
    return "no exception";
}

TEST(TnvToolsNames, ComputerAndUserNames) {
    EXPECT_EQ(UpperCaseW(u"müller"), u"MÜLLER"); // the unit offers the case conversion too
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    const std::string h = host;
    EXPECT_EQ(TnvTools::GetComputerName(), Utf8ToString(h.substr(0, h.find('.'))));
    EXPECT_EQ(TnvTools::GetComputerNameEx(0), TnvTools::GetComputerName());
    const String fq = TnvTools::GetComputerNameEx(3);
    EXPECT_EQ(fq.substr(0, TnvTools::GetComputerName().size()), TnvTools::GetComputerName());
    const String domain = TnvTools::GetComputerNameEx(2);
    if (!domain.empty()) {
        EXPECT_EQ(fq, TnvTools::GetComputerName() + u"." + domain);
    }
    EXPECT_EQ(message_of([] { TnvTools::GetComputerNameEx(9); }),
              "Exception: unknown format descriptor");

    const String user = TnvTools::GetUserName();
    ASSERT_FALSE(user.empty());
    EXPECT_EQ(user, Trim(user));
    EXPECT_EQ(TnvTools::GetUserNameEx(6), u"");
    EXPECT_EQ(TnvTools::GetUserNameEx(2), UpperCaseW(TnvTools::GetComputerName()) + u"\\" + user);
    EXPECT_EQ(TnvTools::GetUserNameEx(8), TnvTools::GetUserNameEx(2));
    EXPECT_EQ(TnvTools::GetUserNameEx(0), user);
    EXPECT_EQ(message_of([] { TnvTools::GetUserNameEx(4); }), "Exception: invalid format type");
}

TEST(TnvToolsIds, IdentifiersAndPasswords) {
    const std::regex guid("\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}");
    const std::regex id("[0-9A-F]{32}");
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        EXPECT_TRUE(std::regex_match(TnvTools::CreateGuidStr(), guid));
        const AnsiString v = TnvTools::CreateId().Str();
        EXPECT_TRUE(std::regex_match(v, id)) << v;
        seen.insert(v);
    }
    EXPECT_EQ(seen.size(), 200u);

    EXPECT_EQ(TnvTools::GeneratePassword(0, true), "");
    EXPECT_EQ(TnvTools::GeneratePassword(-3, true), "");
    const AnsiString low = TnvTools::GeneratePassword(500, false);
    EXPECT_EQ(low.size(), 500u);
    EXPECT_EQ(
        low.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"),
        std::string::npos);
    const AnsiString high = TnvTools::GeneratePassword(500, true);
    EXPECT_NE(high.find_first_of("!%#$+?*"), std::string::npos);
    EXPECT_NE(TnvTools::GeneratePassword(20, true), TnvTools::GeneratePassword(20, true));
}

TEST(TnvToolsSystem, EnvironmentAndLocale) {
    test::ScopedEnv a("NV_TEST_VAR", "wert ä");
    test::ScopedEnv b("NV_TEST_UNSET", nullptr);
    EXPECT_EQ(TnvTools::GetEnvironmentString(u"NV_TEST_VAR"), u"wert ä");
    EXPECT_EQ(TnvTools::GetEnvironmentString(u"NV_TEST_UNSET"), u"");

    test::ScopedEnv all("LC_ALL", nullptr), msg("LC_MESSAGES", nullptr);
    {
        test::ScopedEnv lang("LANG", "de_DE.UTF-8");
        EXPECT_EQ(TnvTools::GetShortWindowsLanguage(u"en"), u"DE");
        EXPECT_EQ(TnvTools::GetWindowsLanguage(1), u"0407");
        EXPECT_EQ(TnvTools::GetWindowsLanguage(3), u"DEU");
    }
    {
        test::ScopedEnv lang("LANG", "en_US.UTF-8");
        EXPECT_EQ(TnvTools::GetShortWindowsLanguage(u"de"), u"EN");
        EXPECT_EQ(TnvTools::GetWindowsLanguage(1), u"0409");
    }
    {
        test::ScopedEnv lang("LANG", "C.UTF-8");
        EXPECT_EQ(TnvTools::GetShortWindowsLanguage(u"xy"), u"XY");
        EXPECT_EQ(TnvTools::GetWindowsLanguage(3), u"");
    }
    EXPECT_EQ(TnvTools::GetWindowsVersion(), nvWV_Unknown);
    const uint32_t t1 = TnvTools::GetTickCount();
    ::usleep(20000);
    EXPECT_GE(TnvTools::GetTickCount() - t1, 15u);
}

// Writes a minimal PE header with the given machine field.
void write_pe(const std::string &path, uint16_t machine) {
    std::string b(64 + 264, '\0');
    b[0] = 'M', b[1] = 'Z';
    b[60] = 64;
    b[64] = 'P', b[65] = 'E';
    b[68] = static_cast<char>(machine & 0xFF);
    b[69] = static_cast<char>(machine >> 8);
    EXPECT_TRUE(platform::write_file_atomic(path, b).done());
}

TEST(TnvToolsSystem, ExecutablePlatforms) {
    test::TempDir dir;
    write_pe(dir.file("x86.exe"), 0x014C);
    write_pe(dir.file("x64.exe"), 0x8664);
    EXPECT_TRUE(platform::write_file_atomic(dir.file("text.txt"), std::string(100, 'a')).done());
    EXPECT_TRUE(platform::write_file_atomic(dir.file("short.exe"), "MZ").done());
    EXPECT_FALSE(TnvTools::IsExecutablex64(Utf8ToString(dir.file("x86.exe"))));
    EXPECT_TRUE(TnvTools::IsExecutablex64(Utf8ToString(dir.file("x64.exe"))));
    EXPECT_TRUE(TnvTools::IsExecutablex64(TnvTools::GetModuleFileName())); // this ELF build
    EXPECT_EQ(message_of([&] { TnvTools::IsExecutablex64(Utf8ToString(dir.file("text.txt"))); }),
              "Exception: Invalid executable");
    EXPECT_EQ(message_of([&] {
                  TnvTools::IsExecutablex64(Utf8ToString(dir.file("short.exe")));
              }).substr(0, 10),
              "EReadError");
    EXPECT_EQ(message_of([&] {
                  TnvTools::IsExecutablex64(Utf8ToString(dir.file("none")));
              }).substr(0, 11),
              "EFOpenError");
    EXPECT_EQ(TnvTools::GetExecutableCPUPlatform(Utf8ToString(dir.file("text.txt"))),
              nvCPU_Unknown);
    EXPECT_EQ(TnvTools::GetExecutableCPUPlatform(Utf8ToString(dir.file("x86.exe"))), nvCPU_x86);
    EXPECT_EQ(TnvTools::GetOSPlatformFromApplicationEnvironment(), TnvTools::GetOSPlatform());

    const String exe = TnvTools::GetModuleFileName();
    EXPECT_EQ(exe.substr(exe.size() - 15), u"nv_system_tests");
    EXPECT_EQ(TnvTools::GetModulePath(), StringToAnsi(exe.substr(0, exe.size() - 15)));
    EXPECT_EQ(TnvTools::GetModuleFileNameInfo(), exe);
    EXPECT_GT(TnvTools::GetMemoryUsage(), 0);
    EXPECT_GE(TnvTools::GetNumberOfProcessors(), 1);
    EXPECT_EQ(TnvTools::GetDriveTypeStr("/no/such/folder"), "Unknown");
    EXPECT_EQ(TnvTools::GetDriveTypeStr("/dev/shm"), "RAM Disk");
    EXPECT_EQ(TnvTools::GetVolumeLabel(u'C'), u"");
}

TEST(TnvToolsSystem, ThemeSwitchReadFromTheRegistry) {
    test::TempDir dir;
    test::ScopedEnv reg("NORVIK_REGISTRY", dir.path().c_str());
    namespace r = platform::registry;
    const std::u16string key = u"Software\\Microsoft\\Windows\\CurrentVersion\\ThemeManager";
    EXPECT_FALSE(TnvTools::IsWindowsThemeActive());
    const struct {
        const char16_t *text;
        bool active;
    } cases[] = {{u"1", true},   {u"yes", true}, {u"Wahr", true},
                 {u" 1", false}, {u"Y", false},  {u"0", false}};
    for (const auto &c : cases) {
        r::set_value(r::Root::CurrentUser, key, r::Value::string(u"ThemeActive", c.text));
        EXPECT_EQ(TnvTools::IsWindowsThemeActive(), c.active) << StringToUtf8(c.text);
    }
    EXPECT_TRUE(platform::write_file_atomic(r::root_file(r::Root::CurrentUser), "damaged").done());
    EXPECT_FALSE(TnvTools::IsWindowsThemeActive());
}

TEST(TnvToolsFolders, SpecialFoldersAndErrorTexts) {
    test::ScopedEnv data("XDG_DATA_HOME", "/srv/data/");
    test::ScopedEnv home("HOME", "/home/tester");
    test::ScopedEnv cfg("XDG_CONFIG_HOME", "/home/tester/.config");
    EXPECT_EQ(TnvTools::GetAppDataPath(), u"/srv/data/");
    EXPECT_EQ(TnvTools::GetSpecialFolderPath(28), u"/srv/data/");
    EXPECT_EQ(TnvTools::GetSpecialFolderPath(37), u"/usr/bin/");
    EXPECT_EQ(TnvTools::GetSpecialFolderPath(40), u"/home/tester/");
    EXPECT_EQ(TnvTools::GetSpecialFolderPath(0x8000 | 40), u"/home/tester/");
    EXPECT_EQ(TnvTools::GetSpecialFolderPath(0x05), u"/home/tester/Documents/");
    EXPECT_EQ(TnvTools::GetSpecialFolderPath(0x3F), u"");
    EXPECT_EQ(TnvTools::GetSpecialFolderPath(-1), u"");

    EXPECT_EQ(::open("/no/such/file", O_RDONLY), -1);
    EXPECT_EQ(TnvTools::GetLastErrorMessage(), u"No such file or directory");
}

TEST(TnvToolsDesktop, NothingNeedsADesktopOrBlocks) {
    EXPECT_EQ(TnvTools::BuildHTMLClipboardBuffer(u"<b>x</b>"),
              std::string("Version:0.9\r\nStartHTML:-1\r\nEndHTML:-1\r\nStartFragment:000081\r\n"
                          "EndFragment:000091\r\n<b>x</b>\r\n\0",
                          92));
    EXPECT_NE(TnvTools::BuildHTMLClipboardBuffer(u"ä").find("EndFragment:000085\r\n"),
              std::string::npos);
    EXPECT_EQ(TnvTools::BuildHTMLClipboardBuffer(u"").size(), 84u);
    EXPECT_EQ(message_of([] { TnvTools::CopyHTMLToClipBoard(u"x", u"<b>x</b>"); }),
              "EClipboardException: The clipboard is not available on this platform");
    test::TempDir dir;
    EXPECT_FALSE(TnvTools::TakeScreenShot(Utf8ToString(dir.file("s.jpg")), true, 80));
    EXPECT_TRUE(TnvTools::PushApplicationToFront());
    EXPECT_EQ(TnvTools::GetActiveWindowTitle(), u"");

    // Without a terminal the prompt returns at once and changes nothing.
    const int saved = ::dup(0);
    const int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, 0);
    String user = u"me", pw = u"secret";
    EXPECT_FALSE(TnvTools::PromptForCredentials(u"Logon", u"Please log on", user, pw));
    EXPECT_EQ(TnvTools::ClearKeyboardBuffer(), 0);
    ::dup2(saved, 0);
    ::close(saved);
    ::close(null);
    EXPECT_EQ(user, u"me");
    EXPECT_EQ(pw, u"secret");
}

} // namespace
