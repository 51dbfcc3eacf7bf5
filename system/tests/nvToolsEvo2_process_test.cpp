#include "foundation/nvExceptions.h"
#include "foundation/nvUnicode.h"
#include "platform/nvFileIO.h"
#include "platform/nvRegistryStore.h"
#include "platform/tests/test_util.h"
#include "system/nvToolsEvo2.h"
#include "system/tests/test_env.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>
#include <unistd.h>

using namespace nv;

namespace {

String ProcessS(const std::string &utf8) {
    return Utf8ToString(utf8);
}

TEST(TnvToolsProcess, ExecAndWaitExitCodesAndMissingPrograms) {
    uint32_t code = 99;
    EXPECT_TRUE(TnvTools::ExecAndWait(u"/bin/sh", u"-c \"exit 3\"", 0, code));
    EXPECT_EQ(code, 3u);
    code = 99;
    EXPECT_FALSE(TnvTools::ExecAndWait(u"/no/such/program", u"", 0, code));
    EXPECT_EQ(code, 0u);
    EXPECT_TRUE(TnvTools::ExecAndWait(u"/bin/sh", u"-c \"kill -TERM $$\"", 0, code));
    EXPECT_EQ(code, 128u + SIGTERM);
    EXPECT_FALSE(TnvTools::ExecAndWait(u"/bin/true", u"", 0, u"/no/such/dir"));
}

TEST(TnvToolsProcess, ParametersPassUnchangedAndCommandFilesRun) {
    test::TempDir dir;
    const std::string out = dir.file("out.txt");
    // Blanks, quotes and shell characters reach the program exactly as quoted.
    const String params = u"-c \"printf '[%s]' \\\"$@\\\" > " + ProcessS(out) +
                          u"\" sh \"a b\" \"say \\\"hi\\\"\" $HOME ;ls C:\\path\\";
    uint32_t code = 1;
    ASSERT_TRUE(TnvTools::ExecAndWait(u"/bin/sh", params, 0, code));
    EXPECT_EQ(code, 0u);
    std::string got;
    ASSERT_TRUE(platform::read_whole_file(out, got).done());
    EXPECT_EQ(got, "[a b][say \"hi\"][$HOME][;ls][C:\\path\\]");

    // The batch runner's form: the command interpreter with /c and a quoted .cmd file.
    const std::string cmd = dir.file("my job.cmd");
    EXPECT_TRUE(
        platform::write_file_atomic(cmd, "echo done > \"$(dirname \"$0\")/done.txt\"\nexit 7\n")
            .done());
    ASSERT_TRUE(TnvTools::ExecAndWait(u"C:\\Windows\\system32\\cmd.exe",
                                      u"/c \"" + ProcessS(cmd) + u"\"", 0, code,
                                      ProcessS(dir.path())));
    EXPECT_EQ(code, 7u);
    EXPECT_TRUE(std::filesystem::exists(dir.file("done.txt")));
}

TEST(TnvToolsProcess, FindsAndEndsProcessesByNameAndId) {
    test::TempDir dir;
    const std::string name = "nvsleeper" + std::to_string(::getpid());
    std::filesystem::copy_file("/bin/sleep", dir.file(name));
    uint32_t handle = 0;
    ASSERT_TRUE(TnvTools::ExecProcess(ProcessS(dir.file(name)), u"30", 0x40, 0, handle));
    ASSERT_NE(handle, 0u);
    EXPECT_TRUE(TnvTools::ProcessExists(handle));
    EXPECT_TRUE(TnvTools::ProcessExists(u"C:\\any\\folder\\" + UpperCaseW(ProcessS(name))));
    EXPECT_TRUE(TnvTools::ProcessExists(handle, ProcessS(name)));
    EXPECT_FALSE(TnvTools::ProcessExists(handle, u"other.exe"));
    EXPECT_GT(TnvTools::GetProcessMemoryUsage(handle), 0u);
    EXPECT_TRUE(TnvTools::KillProcess(ProcessS(name)));
    // A killed process ends once it runs again, which on a loaded machine may take a while (it
    // runs at the lowest priority).
    const auto gone = [&] { return !TnvTools::ProcessExists(handle); };
    EXPECT_TRUE(platform::test::WaitUntil(gone, std::chrono::seconds(60)));
    EXPECT_FALSE(TnvTools::KillProcess(ProcessS(name)));
    EXPECT_FALSE(TnvTools::ProcessExists(0u));
    EXPECT_FALSE(TnvTools::KillProcess(0u));
    EXPECT_FALSE(TnvTools::ExecProcess(u"/no/such", u"", 0, 0, handle));
    EXPECT_EQ(handle, 0u);

    ASSERT_TRUE(TnvTools::ExecProcess(u"/bin/sleep", u"30", 0, 0, handle));
    EXPECT_TRUE(TnvTools::KillProcess(handle));
    EXPECT_TRUE(platform::test::WaitUntil(gone, std::chrono::seconds(60)));
    EXPECT_TRUE(TnvTools::ExecProcess(u"/bin/true \"a b\"", 0));
    EXPECT_FALSE(TnvTools::ExecProcess(u"", 0));
}

TEST(TnvToolsProcess, ShellExecuteChecksUrlsAndNeedsADesktopForDocuments) {
    test::ScopedEnv d("DISPLAY", nullptr), w("WAYLAND_DISPLAY", nullptr);
    EXPECT_FALSE(TnvTools::ShellExecute(u"   ", 1));
    try {
        TnvTools::ShellExecute(u"www.example.com", 1, true, true);
        ADD_FAILURE() << "no exception";
    } catch (const Exception &e) {
        EXPECT_EQ(e.Message(), u"invalid url");
    }
    EXPECT_FALSE(TnvTools::ShellExecute(u"HTTPS://example.com", 1, true, true)); // no desktop
    EXPECT_FALSE(TnvTools::ShellExecute(u"/etc/hostname", 1));
    EXPECT_TRUE(TnvTools::ShellExecute(u"true --ignored", 1, false, true)); // a program runs
    EXPECT_FALSE(TnvTools::ShellExecute(u"true --ignored", 1, false, false));
    EXPECT_FALSE(TnvTools::ShowFileInExplorer(u"/etc/hostname"));
    EXPECT_FALSE(TnvTools::RemoteCloseApplication(u"Editor"));
    EXPECT_FALSE(TnvTools::InstallINF(u"/tmp/x.inf"));
}

TEST(TnvToolsProcess, ServicesThatDoNotExistReportFailureQuickly) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(TnvTools::GetServiceStatus(u"", u"nv-no-such-service-xyz"), 0u);
    EXPECT_EQ(TnvTools::GetServiceStatus(u"otherhost", u"ssh"), 0u);
    EXPECT_FALSE(TnvTools::StopService(u"nv-no-such-service-xyz"));
    EXPECT_FALSE(TnvTools::StartService(u"--help"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST(TnvToolsProcess, FileTypesShortcutsAndShutDownFlags) {
    test::TempDir dir;
    test::ScopedEnv reg("NORVIK_REGISTRY", dir.path().c_str());
    namespace r = platform::registry;
    EXPECT_EQ(TnvTools::GetProgramFilesPath(), u"/opt/");
    r::set_value(r::Root::LocalMachine, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion",
                 r::Value::string(u"ProgramFilesDir", u"/usr/local"));
    EXPECT_EQ(TnvTools::GetProgramFilesPath(), u"/usr/local/");

    ASSERT_TRUE(TnvTools::RegisterFileType(u"/usr/bin/viewer", u"Viewer document", u"abc",
                                           u"/icons/v.png", -1, true));
    auto get = [](const std::u16string &key, const std::u16string &name) {
        const auto v = r::get_value(r::Root::ClassesRoot, key, name);
        return v ? v->as_string() : std::u16string(u"<missing>");
    };
    EXPECT_EQ(get(u".abc", u""), u"abc_file");
    EXPECT_EQ(get(u".abc\\shellnew", u"FileName"), u"unnamed.abc");
    EXPECT_EQ(get(u"abc_file", u""), u"Viewer document");
    EXPECT_EQ(get(u"abc_file\\DefaultIcon", u""), u"/icons/v.png");
    EXPECT_EQ(get(u"abc_file\\shell\\open\\command", u""), u"\"/usr/bin/viewer\"\"%1\"");
    ASSERT_TRUE(TnvTools::RegisterFileType(u"/usr/bin/viewer", u"V", u"abc", u"/i.png", 2));
    EXPECT_EQ(get(u"abc_file\\DefaultIcon", u""), u"/i.png,2");

    const std::string link = dir.file("viewer.desktop");
    ASSERT_TRUE(TnvTools::CreateLinkFile(u"/opt/my app/run", u"--mode \"a b\"", u"My app",
                                         ProcessS(link), u"/opt/my app/icon.png", 0));
    std::string text;
    ASSERT_TRUE(platform::read_whole_file(link, text).done());
    EXPECT_NE(text.find("Exec=\"/opt/my app/run\" \"--mode\" \"a b\"\n"), std::string::npos);
    EXPECT_NE(text.find("Path=/opt/my app\n"), std::string::npos);
    EXPECT_FALSE(TnvTools::CreateLinkFile(u"/bin/true", u"", u"", u"/no/such/dir/x.desktop"));

    const struct {
        bool quick, reboot, power, logoff;
        uint32_t flags;
    } cases[] = {{false, false, false, false, 1}, {true, false, false, false, 5},
                 {false, true, true, false, 2},   {false, false, true, false, 9},
                 {true, false, false, true, 4},   {false, true, false, true, 0}};
    for (const auto &c : cases)
        EXPECT_EQ(TnvTools::ShutDownFlags(c.quick, c.reboot, c.power, c.logoff), c.flags);
    EXPECT_FALSE(TnvTools::SystemShutDown(true, false, false, true)); // no session to log off
}

} // namespace
