// The compiler's log (--createlog --logfile) in a folder of another user: a symbolic link that
// user planted under the day's name and a FIFO there are refused with one line on standard
// error, nothing is written through them, and the compile ends as it would without its log.
#include "extraction/tests/nvPluvexTools_compile_testing.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

namespace {

using namespace nv::compile_test;

constexpr uid_t kLogOther = 65534;

std::string log_test_date() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    return buf;
}

TEST(PluvexCompilerLog, APlantedLinkOrAFifoInTheLogsPlaceIsRefusedWithOneLine) {
    const bool root = ::geteuid() == 0;
    const struct {
        const char *what;
        bool link;
    } cases[] = {{"link", true}, {"fifo", false}};
    for (const auto &c : cases) {
        if (c.link && !root)
            continue; // only root can give a folder and a link to another user
        SCOPED_TRACE(c.what);
        CompileTempDir dir;
        // A file of root's outside, and the other user's folder the log is asked for in.
        WriteText(dir / "secret", "ROOT SECRET\n");
        const std::string folder = dir / "service";
        std::filesystem::create_directory(folder);
        if (root) {
            ASSERT_EQ(::chown(folder.c_str(), kLogOther, kLogOther), 0);
        }
        const std::string day = log_test_date();
        const std::string log = folder + "/log-" + day + ".txt";
        if (c.link) {
            ASSERT_EQ(::symlink((dir / "secret").c_str(), log.c_str()), 0);
            ASSERT_EQ(::lchown(log.c_str(), kLogOther, kLogOther), 0);
        } else {
            ASSERT_EQ(::mkfifo(log.c_str(), 0666), 0);
        }
        // The run ends: a FIFO once held it for ever (the guard only keeps a hang from holding
        // the test).
        const std::string cmd = "timeout 300 '" NV_PLUVEX_COMPILER "' --source='" NV_SOURCE_DIR
                                "/examples/documents/invoice-1001.pdf' --target='" +
                                (dir / "out.zip") + "' --unit=twips --createlog=true --logfile='" +
                                folder + "/log' 2>&1 >/dev/null";
        FILE *p = ::popen(cmd.c_str(), "r");
        ASSERT_NE(p, nullptr);
        std::string said;
        char buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
            said.append(buf, n);
        const int status = ::pclose(p);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << said;
        EXPECT_TRUE(Exists(dir / "out.zip"));
        // One line naming the log file and why; a day that turned meanwhile has a file of its
        // own.
        EXPECT_EQ(said.rfind("log file '" + log + "' cannot be written ('" + log + "' is ", 0), 0u)
            << said;
        if (log_test_date() == day) {
            EXPECT_EQ(said.find('\n'), said.size() - 1) << said;
        }
        EXPECT_EQ(ReadText(dir / "secret"), "ROOT SECRET\n");
        struct stat st {};
        ASSERT_EQ(::lstat(log.c_str(), &st), 0);
        EXPECT_TRUE(c.link ? S_ISLNK(st.st_mode) : S_ISFIFO(st.st_mode));
    }
}

// A source that is a FIFO, or a link another user planted, fails the compile at once with a log
// line that names it and says why; nothing is read through it.
TEST(PluvexCompilerLog, ASourceThatIsAFifoOrAPlantedLinkFailsWithALineSayingWhy) {
    const bool root = ::geteuid() == 0;
    const struct {
        const char *what;
        bool link;
        const char *why;
    } cases[] = {{"link", true, "' is a symbolic link of nobody in a folder of root"},
                 {"fifo", false, "' is a FIFO, not a regular file"}};
    for (const auto &c : cases) {
        if (c.link && !root)
            continue; // only root can give a link to another user
        SCOPED_TRACE(c.what);
        CompileTempDir dir;
        const std::string source = dir / "in.pdf";
        if (c.link) {
            ASSERT_EQ(
                ::symlink(NV_SOURCE_DIR "/examples/documents/invoice-1001.pdf", source.c_str()), 0);
            ASSERT_EQ(::lchown(source.c_str(), kLogOther, kLogOther), 0);
        } else {
            ASSERT_EQ(::mkfifo(source.c_str(), 0666), 0);
        }
        const std::string cmd = "timeout 300 '" NV_PLUVEX_COMPILER "' --source='" + source +
                                "' --target='" + (dir / "out.zip") +
                                "' --unit=twips --createlog=true --logfile='" + (dir / "log") +
                                "' >/dev/null 2>&1";
        const int status = std::system(cmd.c_str());
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_NE(WEXITSTATUS(status), 0);
        EXPECT_NE(WEXITSTATUS(status), 124); // not ended by the guard
        EXPECT_FALSE(Exists(dir / "out.zip"));
        const std::string log = ReadText(dir / ("log-" + log_test_date() + ".txt"));
        EXPECT_NE(log.find("cannot open PDF " + source + " ('" + source + c.why), std::string::npos)
            << log;
    }
}

} // namespace
