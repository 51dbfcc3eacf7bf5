/*
 * Starts real programs and checks what comes back: exit codes, start errors, arguments, the
 * working directory, process groups and timeouts. The last test starts nothing: it splits command
 * lines and checks that quoting an argument and splitting it again gives the same argument.
 */
#include "platform/nvFileIO.h"
#include "platform/nvProcess.h"
#include "platform/tests/test_util.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

using namespace nv::platform;

namespace {

TEST(ProcessTest, ExitCodesMissingProgramAndSignals) {
    int code = -7, err = 0;
    EXPECT_TRUE(run_process({"/bin/sh", {"-c", "exit 3"}, {}}, code, err));
    EXPECT_EQ(code, 3);
    EXPECT_TRUE(run_process({"true", {}, {}}, code, err)); // looked up in PATH
    EXPECT_EQ(code, 0);

    // Set again so that the check after the failed start shows that code is left as it was.
    code = -7;
    EXPECT_FALSE(run_process({"/no/such/program", {}, {}}, code, err));
    EXPECT_EQ(err, ENOENT);
    EXPECT_EQ(code, -7);
    EXPECT_FALSE(run_process({"no-such-program-xyz", {}, {}}, code, err));

    // The shell kills itself, and an end by signal is reported as 128 plus its number: 128 + 9 =
    // 137.
    EXPECT_TRUE(run_process({"/bin/sh", {"-c", "kill -KILL $$"}, {}}, code, err));
    EXPECT_EQ(code, 128 + SIGKILL);
}

TEST(ProcessTest, ArgumentsPassUnchangedWithoutAShell) {
    test::TempDir dir;
    const std::string out = dir.file("args.txt");
    const std::vector<std::string> args = {"a b", "\"quoted\"", "$HOME", "; rm -rf x", "", "é\\"};
    // With -c, sh takes the first argument after the script as $0, here the output file, and the
    // rest as "$@". The brackets make the empty argument visible as [].
    std::vector<std::string> full = {
        "-c", "for a in \"$@\"; do printf '[%s]' \"$a\"; done > \"$0\"", out};
    full.insert(full.end(), args.begin(), args.end());
    int code = -1, err = 0;
    ASSERT_TRUE(run_process({"/bin/sh", full, {}}, code, err));
    std::string got;
    ASSERT_TRUE(read_whole_file(out, got).done());
    EXPECT_EQ(got, "[a b][\"quoted\"][$HOME][; rm -rf x][][é\\]");
}

TEST(ProcessTest, WorkDirectoryCmdFilesAndWaitingWithTimeout) {
    test::TempDir dir;
    const std::string script = dir.file("job.CMD");
    EXPECT_TRUE(write_file_atomic(script, "pwd > out.txt\nexit 5\n")
                    .done()); // not executable: runs with /bin/sh
    int code = -1, err = 0;
    ASSERT_TRUE(run_process({script, {}, dir.path()}, code, err));
    EXPECT_EQ(code, 5);
    std::string pwd;
    ASSERT_TRUE(read_whole_file(dir.file("out.txt"), pwd).done());
    EXPECT_EQ(pwd, dir.path() + "\n");
    EXPECT_FALSE(run_process({"/bin/true", {}, dir.file("missing-dir")}, code, err));

    const pid_t pid = spawn_process({"sleep", {"5"}, {}}, err);
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(process_exists(pid));
    // The sleep lasts 5 seconds, so this short wait runs out and the child is still there to be
    // listed and killed.
    EXPECT_FALSE(wait_process_for(pid, 20, code));
    bool listed = false;
    for (const auto &p : list_processes())
        listed |= p.pid == pid && p.name == "sleep";
    EXPECT_TRUE(listed);
    EXPECT_GT(process_resident_bytes(::getpid()), 0u);
    EXPECT_TRUE(terminate_process(pid));
    EXPECT_TRUE(wait_process_for(pid, 5000, code));
    EXPECT_EQ(code, 128 + SIGKILL);
    EXPECT_FALSE(process_exists(pid));
    // To kill(), pid 0 means the caller's own process group, so a plain probe with signal 0 would
    // succeed; zero has to give false.
    EXPECT_FALSE(process_exists(0));
}

TEST(ProcessTest, NewProcessGroupMakesTheChildItsLeader) {
    for (const bool own : {false, true}) {
        SpawnRequest req{"/bin/true", {}, {}};
        req.new_process_group = own;
        int err = 0;
        const pid_t pid = spawn_process(req, err);
        ASSERT_GT(pid, 0);
        // The group is set before the program runs; an ended child keeps it until reaped.
        EXPECT_EQ(::getpgid(pid), own ? pid : ::getpgrp());
        EXPECT_EQ(wait_process(pid), 0);
    }
}

// Backslashes count as escapes only before a quote: in a\\"b c" the pair becomes one backslash and
// the quote opens, giving a\b c, while a\\b keeps both. Inside quotes a doubled quote stands for
// one.
TEST(ProcessTest, CommandLineSplittingFollowsWindowsRules) {
    const struct {
        const char *line;
        std::vector<std::string> args;
    } cases[] = {
        {"", {}},
        {"  a   b\tc ", {"a", "b", "c"}},
        {"\"a b\" c", {"a b", "c"}},
        {"/c \"C:\\x y\\run.cmd\"", {"/c", "C:\\x y\\run.cmd"}},
        {"a\\\\\"b c\"", {"a\\b c"}},
        {"a\\\"b", {"a\"b"}},
        {"a\\\\b", {"a\\\\b"}},
        {"\"say \"\"hi\"\"\"", {"say \"hi\""}},
        {"\"\"", {""}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(split_command_line(c.line), c.args) << c.line;
    // The empty argument has to come out quoted, since an empty line splits into no arguments at
    // all.
    for (const std::string a : {"", "plain", "a b", "x\"y", "tail\\", "q\\\"x", "\\\\\"\""})
        EXPECT_EQ(split_command_line(quote_argument(a)), std::vector<std::string>{a}) << a;
}

} // namespace
