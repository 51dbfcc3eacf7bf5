// The batch runner as a child process against a temporary installation: help text, exit
// codes, log texts, switches with the ini fallback, mutexes and log files.
#include "app/nvAutomationBatch.h"
#include "foundation/nvUnicode.h"
#include "platform/tests/test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// What one child process leaves behind, filled by BatchRun::run() and compared by the tests. code
// stays -1 when the child did not end by a normal exit, so it matches none of the expected exit
// codes. log is the text of the whole log folder rather than of one run: a second run in the same
// test still sees the first one's lines unless the test removes sys/log in between.
struct RunResult {
    int code = -1;
    std::string out; // standard output
    std::string err; // standard error
    std::string log; // the log files of the run
};

// Wraps a word for the shell that std::system starts, so that spaces, semicolons and dollar signs
// reach the program unchanged. Inside single quotes the shell gives no character a meaning except
// the closing quote itself. An embedded quote therefore closes the string, adds an escaped quote
// and opens it again: a'b becomes 'a'\''b'.
std::string quote(const std::string &s) {
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Reads in binary, so CRLF and NUL bytes come back as they are on disk. A file that cannot be
// opened gives an empty string, so a comparison with "" does not show whether the file exists;
// tests that care ask fs::exists as well.
std::string readFile(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A temporary installation: registry folder with the system folder's path, the system
// folder, and a work folder for scripts.
class BatchRun : public ::testing::Test {
protected:
    // mkdtemp writes the final name into its argument, which is why the template is a local array
    // and not a string literal. Each test gets its own folder, so tests can run side by side
    // without sharing logs or registry files.
    void SetUp() override {
        char tmpl[] = "/tmp/nvbatch_test_XXXXXX";
        root_ = mkdtemp(tmpl);
        fs::create_directories(root_ / "reg");
        fs::create_directories(root_ / "sys");
        std::ofstream(root_ / "reg" / "HKEY_LOCAL_MACHINE.reg")
            << "Windows Registry Editor Version 5.00\r\n\r\n"
            << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\norvik\\System]\r\n"
            << "\"Path\"=\"" << (root_ / "sys").string() << "\"\r\n";
    }
    void TearDown() override { fs::remove_all(root_); }

    // Puts a file directly into the root folder, which is also the child's working directory, so
    // scripts can be named without a path. Returns the absolute path for switches that need it.
    fs::path write(const std::string &name, const std::string &text) {
        const fs::path p = root_ / name;
        std::ofstream(p, std::ios::binary) << text;
        // Adds read, write and execute for the owner whatever the umask left, so command scripts
        // have the execute bit. A test that needs an unreadable file must take the rights away
        // after this call.
        fs::permissions(p, fs::perms::owner_all, fs::perm_options::add);
        return p;
    }

    // Joins the files of the batch log folder in the order the directory iterator yields them,
    // which is unspecified. Callers should search the result for a text and not rely on the order
    // of lines from different files.
    std::string logText() {
        std::string all;
        const fs::path dir = root_ / "sys" / "log" / "batch";
        // A missing folder gives the same empty string as no log at all; the iterator would throw
        // on it.
        if (!fs::exists(dir))
            return all;
        for (const auto &e : fs::directory_iterator(dir))
            all += readFile(e.path());
        return all;
    }

    // The program as a child with a deadline: a run that hangs (a FIFO it waits on) is killed
    // and fails its test instead of stopping the test program.
    RunResult run(const std::vector<std::string> &args, const std::string &exe = NV_BATCH_EXE) {
        // The registry variable is set for this one command and does not touch the test process.
        // timeout sends TERM after 120 seconds and KILL 5 seconds later; it then reports a code
        // such as 124, which no test here expects.
        std::string cmd = "cd " + quote(root_.string()) +
                          " && NORVIK_REGISTRY=" + quote((root_ / "reg").string()) +
                          " timeout -k 5 120 " + quote(exe);
        for (const auto &a : args)
            cmd += " " + quote(a);
        const fs::path out = root_ / "stdout.txt", err = root_ / "stderr.txt";
        // With /dev/null as standard input a wait for a key meets the end of input at once. The
        // two output paths are absolute and fixed, so two calls of run() on the same fixture must
        // not overlap.
        cmd += " </dev/null >" + quote(out.string()) + " 2>" + quote(err.string());
        RunResult r;
        const int status = std::system(cmd.c_str());
        // std::system returns a wait status, not the exit code. The code may be taken from it only
        // when the child exited normally.
        r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = readFile(out);
        r.err = readFile(err);
        fs::remove(out);
        fs::remove(err);
        r.log = logText();
        return r;
    }

    // Root of the temporary installation: "reg" holds the registry files, "sys" is the system
    // folder, and scripts and captured output lie directly in it.
    fs::path root_;
};

// Plain, case-sensitive substring search. An empty part is found in any text, so an expectation
// left empty would pass unnoticed.
bool has(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

TEST_F(BatchRun, WithoutStartPrintsTheHelpTextAndEndsAtOnce) {
    const RunResult r = run({});
    EXPECT_EQ(r.code, 0);
    std::string expected = "nvautomationbatch\n";
    // The "x" handed in serves as a marker: a line equal to it is left out of the expected text,
    // and the program's name stands as the first line instead.
    for (const auto &line : nv::AutomationBatchHelpText(u"x"))
        if (line != u"x")
            expected += nv::StringToUtf8(line) + "\n";
    EXPECT_EQ(r.out, expected);
    // The expected text above comes from the same function the program is built on, so a change
    // there would move both sides together. This literal line pins one piece of the text
    // independently.
    EXPECT_TRUE(has(r.out, "  [--LogLevel=logfile level (0..4]]\n"));
    EXPECT_EQ(r.log, "") << "the help path writes no log";
    // --Wait does not wait either when no key can come.
    EXPECT_EQ(run({"--Wait=true"}).code, 0);
}

TEST_F(BatchRun, StartedRunWithoutScriptsLogsStartAndEnd) {
    // --Wait=true reaches the prompt checked below, but the empty standard input lets the run end
    // without a key.
    const RunResult r = run({"--start=TRUE", "--Wait=true"});
    EXPECT_EQ(r.code, 0);
    for (const char *text :
         {"startup...: NORVIK AUTOMATION BATCH PROCESSOR", "startup...: version ",
          "debug.....: registering mutex nvautomationbatch", "debug.....: closing mutex",
          "process...: done"})
        EXPECT_TRUE(has(r.log, text)) << text;
    EXPECT_TRUE(has(r.out, "Press any key to exit...\n"));
}

TEST_F(BatchRun, ExitCodesFollowTheLastSettingEntry) {
    write("ok.nva", "WriteLog('fine');\n");
    write("bad.nva", "raise Exception.Create('boom');\n");
    write("three.cmd", "exit 3\n");
    write("zero.cmd", "exit 0\n");
    write("notes.txt", "not a script\n");
    struct Case {
        std::vector<std::string> entries;
        int code;
    };
    const std::vector<Case> cases = {
        {{"bad.nva", "ok.nva"}, 1},   {{"bad.nva", "three.cmd"}, 3}, {{"bad.nva", "zero.cmd"}, 0},
        {{"three.cmd", "ok.nva"}, 3}, {{"bad.nva", "notes.txt"}, 1}, {{"notes.txt"}, 0},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {"--Start=true", "--CreateLog=false"};
        // Numbers start at 0 and have no gaps, since the first missing number ends the script
        // loop.
        for (size_t i = 0; i < c.entries.size(); ++i)
            args.push_back("--Script" + std::to_string(i) + "=" + c.entries[i]);
        EXPECT_EQ(run(args).code, c.code) << c.entries.front() << " " << c.entries.back();
    }
}

TEST_F(BatchRun, FailuresAreLoggedWithTheirTexts) {
    write("empty.nva", "");
    write("syntax.nva", "begin\n  x := ;\nend.\n");
    write("runtime.nva", "var a;\nbegin\n  a := 1 div 0;\nend.\n");
    write("three.cmd", "exit 3\n");
    write("zero.cmd", "exit 0\n");
    struct Case {
        std::string entry;
        int code;
        std::string text;
    };
    // Covers an empty script, one that does not parse, one that fails while running, and command
    // scripts with both outcomes. The three.cmd case shows that the script's own code 3 is passed
    // on and not reduced to 1.
    const std::vector<Case> cases = {
        {"empty.nva", 1, "warning...: script is empty"},
        {"syntax.nva", 1, "error.....: script processing exception (EScriptError - "},
        {"runtime.nva", 1, "error.....: script processing exception (EScriptError - "},
        {"three.cmd", 3, "error.....: cmd execution excpetion"},
        {"zero.cmd", 0, "success...: cmd script successfully processed ("},
    };
    for (const Case &c : cases) {
        // Without this the log text would still hold the previous case's lines, and a search could
        // succeed on them.
        fs::remove_all(root_ / "sys" / "log");
        const RunResult r = run({"--Start=true", "--Script0=" + c.entry});
        EXPECT_EQ(r.code, c.code) << c.entry;
        // The two kinds of script announce themselves differently: a .nva entry is logged with its
        // name, a .cmd entry without it.
        EXPECT_TRUE(has(r.log, "process...: loading script " + c.entry) ||
                    has(r.log, "process...: executing cmd script"))
            << c.entry;
        EXPECT_TRUE(has(r.log, c.text)) << c.entry << "\n" << r.log;
    }
}

TEST_F(BatchRun, SubRoutineRunsAndItsResultIsLogged) {
    // One script serves the four calls below. Answer returns 6 * 7, so the log must show 42;
    // Nothing returns no value and is logged as Null; Ghost appears in a comment; Missing does not
    // appear in the text at all.
    write("calc.nva", "function Answer: Integer;\nbegin\n  Result := 6 * 7;\nend;\n\n"
                      "procedure Nothing;\nbegin\nend;\n\n"
                      "// Ghost is named only here\n"
                      "WriteLog('main block');\n");
    RunResult r = run({"--Start=true", "--Script0=calc.nva", "--SubRoutine=Answer"});
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(has(r.log, "process...: executing script subroutine Answer..."));
    EXPECT_TRUE(has(r.log, "debug.....: script result [42]"));
    // Naming a subroutine replaces the main block: its WriteLog call must not have run.
    EXPECT_FALSE(has(r.log, "main block"));
    EXPECT_TRUE(has(r.log, "success...: script successfully processed ("));

    fs::remove_all(root_ / "sys" / "log");
    r = run({"--Start=true", "--Script0=calc.nva", "--SubRoutine=Nothing"});
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(has(r.log, "debug.....: script result [Null]"));

    fs::remove_all(root_ / "sys" / "log");
    // The name is nowhere in the script's text, so the run fails with its own "not found" message
    // and not with an engine error.
    r = run({"--Start=true", "--Script0=calc.nva", "--SubRoutine=Missing"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(has(r.log, "script function \"Missing\" not found!)"));

    // Named in a comment only: the text test passes, the engine reports the missing routine.
    fs::remove_all(root_ / "sys" / "log");
    r = run({"--Start=true", "--Script0=calc.nva", "--SubRoutine=Ghost"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(has(r.log, "script processing exception (EScriptError"));
}

TEST_F(BatchRun, ScriptSwitchesAndTheIniFallback) {
    write("a.nva", "WriteLog('ran a');\n");
    write("b.nva", "WriteLog('ran b');\n");
    write("c.NVA", "WriteLog('ran c');\n");
    // --Script alone is entry 0; --Script0 wins over it; a gap ends the loop.
    RunResult r = run({"--Start=true", "--Script=a.nva"});
    EXPECT_TRUE(has(r.log, "ran a"));
    fs::remove_all(root_ / "sys" / "log");
    // Script2 is given without a Script1, so c.NVA is not reached. SCRIPT0 in capitals shows that
    // switch names ignore case.
    r = run({"--Start=true", "--Script=a.nva", "--SCRIPT0=b.nva", "--Script2=c.NVA"});
    EXPECT_FALSE(has(r.log, "ran a"));
    EXPECT_TRUE(has(r.log, "ran b"));
    EXPECT_FALSE(has(r.log, "ran c"));
    // Script1 from the ini file's section "Parameters"; --ConfigFile only from the line.
    const fs::path ini = write("run.ini", "[Parameters]\r\nScript1=c.NVA\r\nStart=1\r\n");
    fs::remove_all(root_ / "sys" / "log");
    // No --Start on the line: the run starts because of Start=1 in the file. Entry 0 comes from
    // the line and entry 1 from the file, so the two sources together form one unbroken sequence.
    r = run({"--ConfigFile=" + ini.string(), "--Script0=a.nva"});
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(has(r.log, "ran a"));
    EXPECT_TRUE(has(r.log, "ran c")) << "upper-case extension runs as a script file";
}

// A switch is split at its first equals sign, so the value of SubRoutine keeps its own: a=b.
// Dashes inside a value stay too, and the mutex line shows that the value m--x is the one put to
// use.
TEST_F(BatchRun, ShowParamsLogsEveryArgument) {
    const RunResult r =
        run({"--Start=true", "--ShowParams=true", "--SubRoutine=a=b", "--Mutex=m--x"});
    EXPECT_TRUE(has(r.log, "parameter.: Start [true]"));
    EXPECT_TRUE(has(r.log, "parameter.: SubRoutine [a=b]"));
    EXPECT_TRUE(has(r.log, "parameter.: Mutex [m--x]"));
    EXPECT_TRUE(has(r.log, "registering mutex m--x"));
}

// The first run holds the mutex inside its command script until the test releases it; the
// second run with the same mutex starts and ends in between.
TEST_F(BatchRun, TwoRunsWithTheSameMutexBothComplete) {
    // The script signals through files: it creates "started", then polls for "release" up to 12000
    // times with 0.01 seconds between, roughly two minutes. Its last line sets the exit code, so
    // the first run ends with 0 only if the release came and not because the polling ran out.
    write("hold.cmd",
          "touch started\n"
          "i=0\n"
          "while [ ! -e release ] && [ $i -lt 12000 ]; do sleep 0.01; i=$((i+1)); done\n"
          "[ -e release ]\n");
    write("quick.cmd", "touch second\nexit 0\n");
    RunResult first;
    std::thread other([&] {
        // Without a log of its own, this run cannot supply the "done" line that the last check
        // looks for; that line must come from the second run.
        first = run({"--Start=true", "--Mutex=shared", "--Script0=hold.cmd", "--CreateLog=false"});
    });
    // Waits until the first run is inside its script, and so past the registering of the mutex,
    // before the second one starts.
    ASSERT_TRUE(nv::platform::test::WaitUntil([&] { return fs::exists(root_ / "started"); },
                                              std::chrono::seconds(60)));
    // Built by hand because run() would use the same stdout.txt and stderr.txt as the run in the
    // other thread.
    const std::string cmd = "cd " + quote(root_.string()) +
                            " && NORVIK_REGISTRY=" + quote((root_ / "reg").string()) + " " +
                            quote(NV_BATCH_EXE) +
                            " --Start=true --Mutex=shared --Script0=quick.cmd </dev/null "
                            ">/dev/null 2>&1";
    const int status = std::system(cmd.c_str());
    // Created after the second run has returned, which proves that it did not need the first one
    // to finish.
    std::ofstream(root_ / "release") << "";
    // first is written by the other thread and may be read only after this join.
    other.join();
    EXPECT_EQ(first.code, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(fs::exists(root_ / "second"));
    EXPECT_TRUE(has(logText(), "process...: done"));
}

TEST_F(BatchRun, LogFileAndLevelSwitches) {
    write("a.nva", "WriteLog('ran a');\n");
    const fs::path own = root_ / "own" / "batchlog";
    fs::create_directories(root_ / "own");
    RunResult r = run({"--Start=true", "--Script0=a.nva", "--LogFile=" + own.string()});
    // r.log covers the default log folder alone; the given file is looked for separately below.
    EXPECT_EQ(r.log, "") << "the log goes to the given file instead";
    bool found = false;
    // Searches the files of the folder by content, so the test does not depend on the exact name
    // of the log file.
    for (const auto &e : fs::directory_iterator(root_ / "own"))
        found = found || has(readFile(e.path()), "userlog...: ran a");
    EXPECT_TRUE(found);
    r = run({"--Start=true", "--Script0=a.nva", "--LogLevel=1"});
    EXPECT_FALSE(has(r.log, "debug.....:"));
    // The LogLevel run wrote into the default folder. Its files must go, or the empty log expected
    // from the next run could not be seen.
    fs::remove_all(root_ / "sys" / "log");
    r = run({"--Start=true", "--Script0=a.nva", "--CreateLog=false"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.log, "");
    EXPECT_TRUE(has(r.out, "userlog...: ran a")) << "the console still shows the log";
}

// A switch that is unknown, lacks its dashes or its value, or has a value out of range ends
// the run before anything starts: exit code 2, one line on standard error naming the switch
// and what it takes, nothing run and nothing written (no log, no registry file).
TEST_F(BatchRun, BadSwitchesEndTheRunBeforeAnythingStarts) {
    write("a.nva", "WriteLog('ran a');\n");
    // In an ini file the Booleans are 0 or 1, so the word true, valid on the command line, is
    // refused here.
    const fs::path words = write("words.ini", "[Parameters]\r\nStart=true\r\n");
    const fs::path typo = write("typo.ini", "[Parameters]\r\nScrip1=a.nva\r\n");
    const fs::path locked = write("locked.ini", "[Parameters]\r\nStart=1\r\n");
    // Must follow write(), which grants the owner all rights.
    fs::permissions(locked, fs::perms::none);
    // Files that are no ini file: a FIFO (opening it would wait for a writer), bytes of no
    // text, a NUL character, a line of no ini kind, and more than the 1 MiB bound.
    const fs::path fifo = root_ / "fifo.ini";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string noise(4096, '\0');
    // The fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 bytes(7);
    for (char &c : noise)
        c = static_cast<char>(bytes() & 0xFF);
    const fs::path random = write("random.ini", noise);
    // The NUL is added as a single character because a string literal converted to std::string
    // would end at it.
    const fs::path nul = write("nul.ini", std::string("[Parameters]\r\nStart=1") + '\0' + "\r\n");
    const fs::path prose =
        write("prose.ini", "; runs a\r\n[Parameters]\r\nStart=1\r\nScript0 a.nva\r\n");
    // One byte over the bound: the two lines take 14 + 9 = 23 bytes, the semicolons 1048576 - 24 =
    // 1048552, and the final CRLF 2, in total 1048577.
    const fs::path big =
        write("big.ini", "[Parameters]\r\nStart=1\r\n" + std::string((1 << 20) - 24, ';') + "\r\n");
    const fs::path dupkey = write("dupkey.ini", "[Parameters]\nLogLevel=1\nLogLevel=9\n");
    const fs::path twice =
        write("twice.ini", "[Parameters]\r\nStart=1\r\n[Other]\r\n[parameters]\r\nWait=1\r\n");
    // A lone CR ends a line. If it did not, the whole file would be one line and LogLevel=9 would
    // not be found as a key of its own.
    const fs::path crOnly = write("cr_only.ini", "[Parameters]\rCreateLog=1\rLogLevel=9\r");
    const bool root = ::geteuid() == 0; // root reads every file
    // line is a part of the expected message, not the whole. An empty one marks a case that does
    // not apply and is skipped.
    struct Case {
        std::vector<std::string> args;
        std::string line;
    };
    // The last case names two files that would each be refused for their content, yet the expected
    // message is about the repeated switch: the command line is checked before the content of the
    // files matters.
    const std::vector<Case> cases = {
        {{"-Start=true"}, "switch -Start=true lacks its two dashes: --Start=true or false"},
        {{"Start=true"}, "switch Start=true lacks its two dashes: --Start=true or false"},
        {{"--Start"}, "switch --Start lacks its value: --Start=true or false"},
        {{"--Start=maybe"}, "switch --Start=maybe: --Start takes true or false"},
        {{"--Start=true", "--Scrip0=a.nva"}, "unknown switch --Scrip0; the switches are --Start, "},
        {{"--Start=true", "--Script0=a.nva", "loose"}, "unknown argument loose; the switches "},
        {{"--Start=true", "--LogLevel=abc"}, "--LogLevel takes a log level from 0 to 4"},
        {{"--Start=true", "--LogLevel=-5"}, "--LogLevel takes a log level from 0 to 4"},
        {{"--Start=true", "--CreateLog=perhaps"}, "--CreateLog takes true or false"},
        {{"--Start=true", "--Wait=1"}, "--Wait takes true or false"},
        {{"--Start=true", "--Script0"}, "switch --Script0 lacks its value: --Script0=a script"},
        {{"--Start=true", "--Script0="}, "switch --Script0 lacks its value: --Script0=a script"},
        {{"--Start=true", "--LogFile=" + root_.string()}, "--LogFile names a folder"},
        {{"--ConfigFile=" + (root_ / "none.ini").string()},
         "none.ini: the ini file cannot be read (No such file or directory)"},
        {{"--ConfigFile=" + words.string()}, "Start=true in section [Parameters] of "},
        {{"--ConfigFile=" + typo.string(), "--Start=true"}, "unknown key Scrip1 in section"},
        {{"--ConfigFile=" + locked.string()},
         root ? "" : "locked.ini: the ini file cannot be read (Permission denied)"},
        {{"--ConfigFile=" + fifo.string()}, "fifo.ini: names a FIFO, not an ini file"},
        {{"--ConfigFile=/dev/zero"},
         "--ConfigFile=/dev/zero: names a character device, not an ini file"},
        {{"--ConfigFile=" + random.string()}, "random.ini: no ini file: line "},
        {{"--ConfigFile=" + nul.string()}, "nul.ini: no ini file: line 2 holds a NUL character"},
        {{"--ConfigFile=" + prose.string()},
         "prose.ini: no ini file: line 4 is neither a [section], a key=value line nor a comment"},
        {{"--ConfigFile=" + big.string()},
         "big.ini: the ini file has 1048577 bytes; an ini file of switches has at most 1 MiB"},
        {{"--ConfigFile=" + dupkey.string()},
         "key LogLevel is given twice in section [Parameters] of " + dupkey.string() +
             " (lines 2 and 3); give each key once"},
        {{"--ConfigFile=" + twice.string()},
         "section [Parameters] is given twice in " + twice.string() + " (lines 1 and 4)"},
        {{"--ConfigFile=" + crOnly.string()},
         "LogLevel=9 in section [Parameters] of " + crOnly.string() +
             ": LogLevel takes a log level from 0 to 4"},
        {{"--Start=true", "--Script0=a.nva", "--SCRIPT0=b.nva"},
         "switch --SCRIPT0 is given twice (--Script0=a.nva and --SCRIPT0=b.nva); give each "
         "switch once"},
        {{"--ConfigFile=" + words.string(), "--Start=true", "--configfile=" + big.string()},
         "switch --configfile is given twice"},
    };
    for (const Case &c : cases) {
        // Applies to the locked file when the tests run as root, for whom the missing rights do
        // not prevent reading.
        if (c.line.empty())
            continue;
        const RunResult r = run(c.args);
        EXPECT_EQ(r.code, 2) << c.args.back();
        EXPECT_EQ(r.out, "") << c.args.back();
        // rfind with position 0 tests for a prefix: it can match at the very start or not at all.
        EXPECT_EQ(r.err.rfind("nvautomationbatch: ", 0), 0u) << r.err;
        EXPECT_TRUE(has(r.err, c.line)) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        // No clean-up between cases is needed, because no refused run may create this folder. If
        // one did, the later cases would fail here too, so look at the first failure.
        EXPECT_FALSE(fs::exists(root_ / "sys" / "log")) << c.args.back();
        EXPECT_FALSE(fs::exists(root_ / "reg" / "HKEY_CURRENT_USER.reg")) << c.args.back();
    }
    // The help path and a sound run are untouched.
    EXPECT_EQ(run({"--Start=false"}).code, 0);
    EXPECT_EQ(run({"/?"}).code, 0);
    // Stands last because it writes a log, which the checks in the loop would take for the trace
    // of a refused run.
    const RunResult ok = run({"--start=TRUE", "--LOGLEVEL=4", "--Script0=a.nva"});
    EXPECT_EQ(ok.code, 0);
    EXPECT_EQ(ok.err, "");
    EXPECT_TRUE(has(ok.log, "ran a"));
}

// A registry file that exists but cannot be read or parsed is no installation without values:
// the run is refused before anything starts, with one line naming the file, and the file is
// left as it was. A missing file in the registry folder is an installation without values.
TEST_F(BatchRun, DamagedRegistryFileEndsTheRun) {
    const fs::path machine = root_ / "reg" / "HKEY_LOCAL_MACHINE.reg";
    const fs::path user = root_ / "reg" / "HKEY_CURRENT_USER.reg";
    // Kept to build the damaged variants and to restore the file after each case that replaces it.
    const std::string sound = readFile(machine);
    std::string noise(600, '\0');
    std::mt19937 bytes(11);
    for (char &c : noise)
        c = static_cast<char>(bytes() & 0xFF);
    // Chooses what is put at the path: a regular file with content, a FIFO or a folder.
    enum Kind { Text, Fifo, Folder };
    struct Case {
        fs::path file;
        Kind kind;
        std::string content;
        std::string line;
    };
    const std::vector<Case> cases = {
        {machine, Text, noise,
         "registry file '" + machine.string() + "' is damaged at line 1: missing header"},
        {machine, Text, sound.substr(0, sound.find("\"Path\"") + 10),
         "registry file '" + machine.string() + "' is damaged at line 4: unterminated string"},
        {machine, Text, sound + "\"Broken\"=dword:xyz\r\n",
         "registry file '" + machine.string() + "' is damaged at line 5: invalid dword"},
        {machine, Fifo, "",
         "registry file " + machine.string() + " is a FIFO, not a registry file"},
        {machine, Folder, "",
         "registry file " + machine.string() + " is a folder, not a registry file"},
        {user, Text, noise, "registry file '" + user.string() + "' is damaged at line 1"},
    };
    for (const Case &c : cases) {
        // The path may hold a regular file from SetUp or nothing yet; mkfifo fails on an existing
        // name, so it is cleared first.
        fs::remove_all(c.file);
        if (c.kind == Fifo)
            ASSERT_EQ(::mkfifo(c.file.c_str(), 0600), 0);
        else if (c.kind == Folder)
            fs::create_directories(c.file);
        else
            std::ofstream(c.file, std::ios::binary) << c.content;
        const RunResult r = run({"--Start=true"});
        EXPECT_EQ(r.code, 2) << c.line;
        EXPECT_EQ(r.out, "") << c.line;
        EXPECT_EQ(r.err.rfind("nvautomationbatch: " + c.line, 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        // Only a regular file can be compared with its content; opening the FIFO for reading would
        // wait for a writer.
        if (c.kind == Text) {
            EXPECT_EQ(readFile(c.file), c.content) << c.line;
        }
        EXPECT_FALSE(fs::exists(root_ / "sys" / "log")) << c.line;
        // When the user's file is itself the damaged one it exists by design, so its absence is
        // checked for the machine cases alone.
        if (c.file == machine) {
            EXPECT_FALSE(fs::exists(user)) << c.line;
        }
        fs::remove_all(c.file);
        // The next case needs a sound machine file, or its own damage would not be the one
        // reported. The user's file is simply left missing, as it was at the start.
        if (c.file == machine)
            std::ofstream(machine, std::ios::binary) << sound;
    }
    // A sound file again, and a missing one: the run starts.
    EXPECT_EQ(run({"--Start=true", "--CreateLog=false"}).code, 0);
    // Unlike an unreadable file, a missing one is accepted, as long as the folder itself exists.
    fs::remove(machine);
    const RunResult missing = run({"--Start=true", "--CreateLog=false"});
    EXPECT_EQ(missing.code, 0);
    EXPECT_EQ(missing.err, "");
}

// Without --ConfigFile the ini file beside the program is read when it exists, with the same
// checks as a named one; a missing one is no problem. The program is linked into the test's
// folder, so that its ini file is the test's own.
TEST_F(BatchRun, DefaultIniFileGetsTheSameChecks) {
    fs::create_directories(root_ / "bin");
    const fs::path exe = root_ / "bin" / "nvautomationbatch";
    std::error_code linked;
    // The form with an error_code does not throw: a hard link cannot cross file systems, so the
    // build folder and /tmp may not allow one, and the program is then copied.
    fs::create_hard_link(NV_BATCH_EXE, exe, linked);
    if (linked)
        fs::copy_file(NV_BATCH_EXE, exe);
    const fs::path ini = root_ / "bin" / "nvautomationbatch.ini";
    write("a.nva", "WriteLog('ran a');\n");
    // Lies in the root folder and not beside the program, so it is read only when --ConfigFile
    // names it.
    const fs::path good = write("good.ini", "[Parameters]\nStart=1\nScript0=a.nva\n");

    RunResult r = run({}, exe.string());
    EXPECT_EQ(r.code, 0) << "no default ini file: the help";
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(has(r.out, "  [--Start=true or false]"));

    std::string noise(2000, '\0');
    std::mt19937 bytes(5);
    for (char &c : noise)
        c = static_cast<char>(bytes() & 0xFF);
    const std::string prefix = "nvautomationbatch: default ini file " + ini.string() + ": ";
    enum Kind { Text, Fifo };
    struct Case {
        Kind kind;
        std::string content;
        std::string line;
    };
    // In the oversized case the two lines take 13 + 8 = 21 bytes, which with 1048576 semicolons
    // makes 1048597. In the repeated-key case Start and start count as one key, and the message
    // uses the second spelling.
    const std::vector<Case> cases = {
        {Text, noise, prefix + "no ini file: line "},
        {Fifo, "", prefix + "names a FIFO, not an ini file"},
        {Text, "[Parameters]\nStart=1\n" + std::string(1 << 20, ';'),
         prefix + "the ini file has 1048597 bytes"},
        {Text, "[Parameters]\nStart=1\nstart=0\n",
         "nvautomationbatch: key start is given twice in section [Parameters] of " + ini.string() +
             " (lines 2 and 3)"},
        {Text, "[Parameters]\nStart=yes\n",
         "nvautomationbatch: Start=yes in section [Parameters] of " + ini.string()},
    };
    for (const Case &c : cases) {
        // Has to go before the next case is written: opening a leftover FIFO for writing would
        // block until somebody reads it.
        fs::remove(ini);
        if (c.kind == Fifo)
            ASSERT_EQ(::mkfifo(ini.c_str(), 0600), 0);
        else
            std::ofstream(ini, std::ios::binary) << c.content;
        // The command line is valid by itself, so the refusal can come only from the default ini
        // file.
        r = run({"--Script0=a.nva"}, exe.string());
        EXPECT_EQ(r.code, 2) << c.line;
        EXPECT_EQ(r.out, "") << c.line;
        EXPECT_EQ(r.err.rfind(c.line, 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_FALSE(fs::exists(root_ / "sys" / "log")) << c.line;
    }
    // A named ini file is read instead of the default one.
    r = run({"--ConfigFile=" + good.string()}, exe.string());
    // The default file still holds Start=yes from the last case. Exit code 0 therefore shows that
    // it was not read once another file was named.
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(has(r.log, "ran a"));
    // A sound default ini file gives the switches.
    fs::remove(ini);
    std::ofstream(ini, std::ios::binary) << "[Parameters]\r\nStart=1\r\nScript0=a.nva\r\n";
    // The run before this one logged "ran a" as well, and its log would satisfy the check below.
    fs::remove_all(root_ / "sys" / "log");
    r = run({}, exe.string());
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(has(r.log, "ran a"));
}

// A registry folder that does not exist is no new installation: the run is refused.
TEST_F(BatchRun, MissingRegistryFolderEndsTheRun) {
    // run() sets NORVIK_REGISTRY to the existing folder, so the command is put together here with
    // a different one.
    const std::string cmd = "cd " + quote(root_.string()) +
                            " && NORVIK_REGISTRY=" + quote((root_ / "noreg").string()) + " " +
                            quote(NV_BATCH_EXE) + " --Start=true 2>" +
                            quote((root_ / "err.txt").string()) + " >/dev/null </dev/null";
    const int status = std::system(cmd.c_str());
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 2);
    // Compares the complete text with its final newline, so an extra line would fail the test too.
    EXPECT_EQ(readFile(root_ / "err.txt"),
              "nvautomationbatch: registry folder " + (root_ / "noreg").string() +
                  " (NORVIK_REGISTRY): No such file or directory; create it, writable by the "
                  "user that runs the program, or name another one with NORVIK_REGISTRY\n");
    // The refused run must not create the folder it complains about.
    EXPECT_FALSE(fs::exists(root_ / "noreg"));
    EXPECT_FALSE(fs::exists(root_ / "sys" / "log"));
}

// A runner host that cannot name the folder of the run's records ends the run before it starts,
// with one line naming the setting.
TEST_F(BatchRun, ARunnerHostThatCannotBeAFolderNameEndsTheRun) {
    write("a.nva", "WriteLog('ran a');\n");
    // run() has no parameter for further environment variables. The registry given here is sound,
    // so the refusal is due to the host name alone.
    const std::string cmd =
        "cd " + quote(root_.string()) + " && NORVIK_REGISTRY=" + quote((root_ / "reg").string()) +
        " NORVIK_RUNNER_HOST=../x " + quote(NV_BATCH_EXE) + " --Start=true --Script0=a.nva 2>" +
        quote((root_ / "err.txt").string()) + " >/dev/null </dev/null";
    const int status = std::system(cmd.c_str());
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 2);
    EXPECT_EQ(readFile(root_ / "err.txt"),
              "nvautomationbatch: the runner host \"../x\" of the environment variable "
              "NORVIK_RUNNER_HOST cannot be a folder name (it holds a \"/\", a \"\\\" or a control "
              "character): name the host with letters, digits, \"-\", \"_\" and \".\", not \"-\" "
              "first\n");
    EXPECT_FALSE(fs::exists(root_ / "sys" / "log"));
}

// A log folder that cannot be written: one line on standard error with the system's reason;
// the scripts run all the same and the exit code is theirs.
TEST_F(BatchRun, UnwritableLogFolderIsSaidOnceAndTheRunGoesOn) {
    write("a.nva", "WriteLog('ran a');\nWriteLog('ran a again');\n");
    // A regular file in the place of a folder gives "Not a directory" for root as well, whereas
    // missing write rights would not stop root.
    write("plain", "not a folder\n");
    const RunResult r =
        run({"--Start=true", "--Script0=a.nva", "--LogFile=" + (root_ / "plain" / "x").string()});
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(has(r.out, "userlog...: ran a again"));
    EXPECT_TRUE(has(r.err, "cannot be written (Not a directory); the run goes on without it\n"))
        << r.err;
    // The script logs two lines of its own, but the failure to write them is reported once.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

} // namespace
