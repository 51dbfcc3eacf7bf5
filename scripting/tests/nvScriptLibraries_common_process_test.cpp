// Global script functions for processes, the environment, message boxes and the registry.
#include "scripting/tests/nvScriptLibraries_common_testing.h"

#include "config/nvConsoleTools.h"
#include "system/nvMessageBox.h"

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace nv::common_test {
namespace {

namespace fs = std::filesystem;

// Tests the script functions that reach outside the script: child processes, the environment,
// message boxes and the registry. ProcessFunctions gives each test a temporary folder and a
// command line of its own, which the message box test changes to switch service mode on and off.
// Boxes are answered from a queue through a replaced terminal, or go to the console tools' log.
// RegistryFunctions instead directs the registry to a temporary folder through an environment
// variable.
class ProcessFunctions : public CommonScript {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/nvcommon_proc_XXXXXX";
        dir_ = mkdtemp(tmpl);
        // Unlike Dir, dir_ has no closing slash, so the C++ checks add one themselves.
        Vars.push_back({u"Dir", Variant(Utf8ToString(dir_ + "/"))});
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string dir_;
    // GoogleTest builds a new fixture object for each test, so every test starts with the bare
    // program name and no switches.
    ScopedCommandLine commandLine_{{u"nv_scripting_tests"}};
};

TEST_F(ProcessFunctions, ExecuteWaitsAndReportsTheExitCode) {
    // The last row writes to a relative name, so out.txt lands in dir_ only if the fourth argument
    // became the child's working folder.
    expectAll({
        {"Execute('/bin/true')", "True"},
        {"Execute('/bin/false')", "True"}, // started, whatever its exit code
        {"Execute('/no/such/program', '', SW_SHOW, '')", "False"},
        {"Execute('/bin/sh', '-c \"pwd > out.txt\"', SW_HIDE, Dir)", "True"},
    });
    EXPECT_TRUE(fs::exists(dir_ + "/out.txt")) << "runs in the working folder and waits";
    // FileExists can find two.txt only if Execute returned after the shell had finished.
    EXPECT_EQ(eval("Execute('/bin/sh', '-c \"echo x > ' + Dir + 'two.txt\"') and "
                   "FileExists(Dir + 'two.txt')"),
              "True");
    // The starting value 42 tells the two cases apart: a program that ran replaces it with its
    // exit code, 3 here, while one that could not be started leaves it as it was, hence "False42"
    // below.
    EXPECT_EQ(VarToStr(run("var c; c := 42; ExecuteExt('/bin/sh', '-c \"exit 3\"', 0, '', c); "
                           "Result := c;")),
              u"3");
    EXPECT_EQ(VarToStr(run("var c; c := 42; Result := ExecuteExt('/no/such', '', 0, '', c); "
                           "Result := BoolToStr(Result) + IntToStr(c);")),
              u"False42");
    EXPECT_EQ(eval("ShellExecuteExt('/bin/true', '', SW_HIDE)"), "True");
    EXPECT_EQ(eval("ShellExecute('   ')"), "False");
}

TEST_F(ProcessFunctions, EnvironmentNamesAndDelay) {
    setenv("NV_COMMON_TEST_VAR", "value 1", 1);
    expectAll({
        {"GetEnvironmentVar('NV_COMMON_TEST_VAR')", "value 1"},
        {"GetEnvironmentVar('NV_COMMON_TEST_UNSET')", ""},
        {"GetComputerName <> ''", "True"},
        {"GetComputerNameEx(WCFT_NETBIOS) = GetComputerName", "True"},
        {"GetUserName <> ''", "True"},
        {"GetUserNameEx(WUFT_NAME_UNKNOWN) = GetUserName", "True"},
        {"Delay(0) and Sleep(0)", "True"},
    });
    // The environment belongs to the whole process and would otherwise carry over into later
    // tests.
    unsetenv("NV_COMMON_TEST_VAR");
}

TEST_F(ProcessFunctions, MessageBoxesAskTheTerminalOrNoOne) {
    // Both variables are captured by reference in the terminal's functions, so they are declared
    // before it and destroyed after it.
    std::deque<std::string> answers;
    std::string shown;
    ScopedMessageBoxTerminal terminal({[&](std::string_view s) { shown += s; },
                                       [&](std::string &line) {
                                           // Returning false reports the end of input, which the
                                           // script sees as result 0, no button.
                                           if (answers.empty())
                                               return false;
                                           line = answers.front();
                                           answers.pop_front();
                                           return true;
                                       }});
    // The results are the Windows button codes: 6 for Yes, 7 for No, 4 for Retry.
    answers = {"y"};
    EXPECT_EQ(eval("ShowMessageExt('Go on?', 'Question', MB_YESNO + MB_ICONQUESTION)"), "6");
    EXPECT_NE(shown.find("Question: Go on?"), std::string::npos);
    EXPECT_NE(shown.find("[Y]es/[N]o?"), std::string::npos);
    // "maybe" fits no button, so the box reads on and takes "No" from the next line.
    answers = {"maybe", "No"};
    EXPECT_EQ(eval("ShowMessageExt('Go on?', 'Question', MB_YESNO)"), "7");
    answers = {"r"};
    EXPECT_EQ(eval("ShowMessageExt('Failed', 'Error', MB_RETRYCANCEL)"), "4");
    answers.clear(); // end of input: no button
    EXPECT_EQ(eval("ShowMessageExt('Go on?', 'Question', MB_OKCANCEL)"), "0");

    // In service mode nothing is asked or shown, and the result stays empty.
    commandLine_.Set({u"nv_scripting_tests", u"--svcmode=true"});
    // The queued answer would turn a box shown by mistake into 6 instead of Empty. As nobody reads
    // it in service mode, it is still there for the last call of this test, which returns 6 from
    // it.
    answers = {"y"};
    shown.clear();
    EXPECT_EQ(eval("VarIsEmpty(ShowMessageExt('x', 'y', MB_YESNO))"), "True");
    EXPECT_EQ(eval("VarIsEmpty(ShowMessage('x'))"), "True");
    EXPECT_TRUE(shown.empty());
    commandLine_.Set({u"nv_scripting_tests", u"--svcmode=false"});
    EXPECT_EQ(eval("ShowMessageExt('x', 'y', MB_YESNO)"), "6");
}

TEST_F(ProcessFunctions, WithoutATerminalNothingWaits) {
    // At a real terminal the boxes would wait for a person, so the test is skipped there.
    if (isatty(0) && isatty(1))
        GTEST_SKIP() << "runs only without a terminal (as under ctest)";
    EXPECT_EQ(eval("ShowMessageExt('Go on?', 'Question', MB_YESNO)"), "0");
    EXPECT_EQ(eval("VarIsEmpty(ShowMessage('no one reads this'))"), "True");
}

TEST_F(ProcessFunctions, ShowMessageLogsThroughTheConsoleTools) {
    TnvConsoleTools ct;
    // File logging is off and -1 is no valid descriptor, so the test reads the message back from
    // the internal log.
    ct.LogToFile = false;
    ct.StdOutputHandle = -1;
    {
        // The scope holds a pointer to ct, which is declared outside the block and so outlives it.
        TnvCommonScriptFunctions::ConsoleScope console(&ct);
        run("ShowMessage('hello from a script');");
    }
    bool found = false;
    for (const String &line : ct.GetIntLog())
        found = found || line.find(u"hello from a script") != String::npos;
    EXPECT_TRUE(found);
}

class RegistryFunctions : public CommonScript {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/nvcommon_reg_XXXXXX";
        dir_ = mkdtemp(tmpl);
        setenv("NORVIK_REGISTRY", dir_.c_str(), 1);
    }
    void TearDown() override {
        // The variable goes before the folder, so it never names a folder that has been removed.
        unsetenv("NORVIK_REGISTRY");
        fs::remove_all(dir_);
    }
    std::string dir_;
};

TEST_F(RegistryFunctions, RoundTripsOnEveryRoot) {
    for (const char *root : {"HKEY_CLASSES_ROOT", "HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER",
                             "HKEY_USERS", "HKEY_CURRENT_CONFIG"}) {
        const std::string r = root;
        // C++ turns each double backslash into one, which is what the script text contains.
        const std::string k = "'SOFTWARE\\norvik\\Test'";
        EXPECT_EQ(eval("SetRegistryValue(" + r + ", " + k + ", 'Name', 'v ' + 'x')"), "True") << r;
        // The number is passed as text; adding 1 to the value read back gives 18, which shows that
        // it returns as a number.
        EXPECT_EQ(eval("SetRegistryValueInt(" + r + ", " + k + ", 'Num', '17')"), "True") << r;
        EXPECT_EQ(eval("GetRegistryValue(" + r + ", " + k + ", 'Name')"), "v x") << r;
        EXPECT_EQ(eval("GetRegistryValueInt(" + r + ", " + k + ", 'Num') + 1"), "18") << r;
        EXPECT_EQ(eval("RegistryKeyExists(" + r + ", " + k + ") and RegistryValueExists(" + r +
                       ", " + k + ", 'Num')"),
                  "True")
            << r;
        // Every name is followed by CRLF, the last one too.
        EXPECT_EQ(
            eval("GetRegistryValueNames(" + r + ", " + k + ", 0) = 'Name' + CRLF + 'Num' + CRLF"),
            "True")
            << r;
        EXPECT_EQ(eval("DeleteRegistryValue(" + r + ", " + k + ", 'Name')"), "True") << r;
        EXPECT_EQ(eval("RegistryValueExists(" + r + ", " + k + ", 'Name')"), "False") << r;
        // Num is still stored at this point, so deleting the key must also remove the values left
        // in it.
        EXPECT_EQ(eval("DeleteRegistryKey(" + r + ", " + k + ")"), "True") << r;
        EXPECT_EQ(eval("RegistryKeyExists(" + r + ", " + k + ")"), "False") << r;
    }
    // The roots are kept apart.
    run("SetRegistryValue(HKEY_CURRENT_USER, 'K', 'V', 'user');");
    EXPECT_EQ(eval("GetRegistryValue(HKEY_LOCAL_MACHINE, 'K', 'V')"), "");
}

TEST_F(RegistryFunctions, MissingKeysAndBadRoots) {
    expectAll({
        {"GetRegistryValue(HKEY_LOCAL_MACHINE, 'SOFTWARE\\norvik\\System\\', 'NoSuchValue')", ""},
        {"GetRegistryValueInt(HKEY_LOCAL_MACHINE, 'SOFTWARE\\norvik\\System\\', 'NoSuchValue')",
         "0"},
        {"GetRegistryValueNames(HKEY_CURRENT_USER, 'No\\Such\\Key', '')", ""},
        {"RegistryKeyExists(HKEY_CURRENT_USER, 'No\\Such\\Key')", "False"},
    });
    // A key whose last value was deleted lists no names, the same answer as for a key that does
    // not exist.
    run("SetRegistryValue(HKEY_CURRENT_USER, 'Empty\\Child', 'V', '1');"
        "DeleteRegistryValue(HKEY_CURRENT_USER, 'Empty\\Child', 'V');");
    EXPECT_EQ(eval("GetRegistryValueNames(HKEY_CURRENT_USER, 'Empty\\Child', '')"), "");
    // An unknown root id raises an error in reading, writing, testing and deleting alike, rather
    // than giving an empty result as a missing key does.
    for (const char *call : {"GetRegistryValue(3, 'K', 'V')", "SetRegistryValue(0, 'K', 'V', 1)",
                             "RegistryKeyExists(16, 'K')", "DeleteRegistryKey(-1, 'K')"})
        EXPECT_NE(messageOf(std::string("x := ") + call + ";").find("invalid internal HKEY id"),
                  std::string::npos)
            << call;
    // Scripts use small ids of their own: 8 stands for the Windows handle 0x80000003, HKEY_USERS.
    EXPECT_EQ(TnvCommonScriptFunctions::InternalHKeyToHKey(8), 0x80000003u);
}

} // namespace
} // namespace nv::common_test
