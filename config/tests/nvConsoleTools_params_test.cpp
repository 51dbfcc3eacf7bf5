// Command line, start parameters with the ini fallback, console settings and mutexes.
#include "PeerDaemon.h"
#include "config/nvConsoleTools.h"
#include "foundation/nvUnicode.h"
#include "platform/nvRegistryStore.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace nv;

namespace {

// Checks how a start parameter is looked up and converted, how the process's command line is read,
// and how named mutexes and console settings behave. The fixture installs a scoped command line,
// args() replaces it, and the lookups that follow read whatever is installed at that moment.
// GetStartParameter asks the command line first, then the ini file named in DefaultStartParamIni,
// and last takes the default, whose type also decides the type of the result. The registry tests
// point an environment variable at the temporary folder before their first registry call.
struct ParamsTest : ::testing::Test {
    nvtest::TempDir dir;
    std::unique_ptr<TnvConsoleTools> tools;
    // Keeps the test runner's own arguments out of the tests; the first element stands for the
    // program name.
    ScopedCommandLine commandLine{{u"./prog"}};
    ParamsTest() {
        tools = std::make_unique<TnvConsoleTools>();
        tools->AsService = true;
        tools->LogFile = U(dir / "log/t");
    }
    void args(std::vector<String> a) {
        // The program name goes in front, so that the first argument given here has index 1.
        a.insert(a.begin(), u"./prog");
        commandLine.Set(std::move(a));
    }
};

} // namespace

// A scoped command line gives back the one before: another scoped one, or the process's own.
TEST(ScopedCommandLine, GivesBackTheCommandLineBefore) {
    // Index -1 gives the first element of the command line in force, which tells which one is
    // installed.
    const String own = TnvConsoleTools::ParamStrW(-1);
    {
        const ScopedCommandLine outer({u"p", u"--A=1"});
        {
            const ScopedCommandLine inner({u"p", u"--A=2"});
            EXPECT_EQ(TnvConsoleTools::ParamStrW(1), u"--A=2");
        }
        EXPECT_EQ(TnvConsoleTools::ParamStrW(1), u"--A=1");
        EXPECT_EQ(TnvConsoleTools::ParamStrW(-1), u"p");
    }
    EXPECT_EQ(TnvConsoleTools::ParamStrW(-1), own);
}

TEST_F(ParamsTest, SwitchNamesIgnoreCaseAndValuesTakeTheDefaultsType) {
    args({u"--loglevel=3", u"--LogFile", u"--Script0=a=b", u"--start=yes", u"--Wait=nope",
          u"--Count=abc", u"--Name=first", u"--NAME=second"});
    const Variant level = tools->GetStartParameter(u"LogLevel", Variant(int32_t(4)));
    EXPECT_TRUE(level.IsInteger());
    EXPECT_EQ(level.AsInteger(), 3);
    // A switch without "=" counts as not given, so the default comes back.
    EXPECT_EQ(tools->GetStartParameter(u"LogFile", Variant(u"def")).AsString(), u"def");
    // The first "=" ends the name; later ones belong to the value.
    EXPECT_EQ(tools->GetStartParameter(u"Script0", Variant(u"")).AsString(), u"a=b");
    EXPECT_EQ(tools->GetStartParameter(u"Start", Variant(false)).VType(), varBoolean);
    EXPECT_TRUE(tools->GetStartParameter(u"Start", Variant(false)).AsBoolean());
    // A word that isn't understood as true gives false, even where the default is true.
    EXPECT_FALSE(tools->GetStartParameter(u"Wait", Variant(true)).AsBoolean());
    // Text that is no number gives -1 and not the default 7, so a mistyped number can be told from
    // a missing one.
    EXPECT_EQ(tools->GetStartParameter(u"Count", Variant(int32_t(7))).AsInteger(), -1);
    // --Name and --NAME are the same switch, and the first one wins.
    EXPECT_EQ(tools->GetStartParameter(u"Name", Variant(u"")).AsString(), u"first");
    EXPECT_EQ(TnvConsoleTools::GetStartParam(u"name", Variant(u"x")).AsString(), u"first");
    std::vector<String> all{u"old"};
    // The list is replaced, not extended: "old" is gone afterwards.
    EXPECT_TRUE(TnvConsoleTools::GetStartParams(u"Name", all));
    EXPECT_EQ(all, (std::vector<String>{u"first", u"second"}));
    // The type named in the call overrides the one of the default, which is a string here. With
    // varNull, as below, the default decides again, and 3 is returned as the double 3.0.
    EXPECT_EQ(
        TnvConsoleTools::GetStartParamEx(u"loglevel", Variant(u"x"), "--", varInteger).AsInteger(),
        3);
    EXPECT_EQ(TnvConsoleTools::GetStartParamEx(u"loglevel", Variant(2.5), "--", varNull).AsDouble(),
              3.0);
    // Another prefix and separator.
    args({u"/level:5"});
    EXPECT_EQ(tools->GetStartParameter(u"Level", Variant(int32_t(1)), "/", ":").AsInteger(), 5);
}

TEST_F(ParamsTest, IniSectionParametersIsTheFallback) {
    std::ofstream(dir / "app.ini") << "[Parameters]\r\nLogLevel=2\r\nStart=1\r\nWait=0\r\n"
                                      "Flag=yes\r\n--Prefixed=5\r\nHex=0x1F\r\nName=from ini\r\n"
                                      "Given=ini\r\nQuoted=\"a.nva\"\r\nNumber='7'\r\n";
    // An empty value on the command line still counts as given, so the ini entry of the same name
    // isn't used.
    args({u"--Given="});
    tools->DefaultStartParamIni = U(dir / "app.ini");
    EXPECT_EQ(tools->GetStartParameter(u"LogLevel", Variant(int32_t(4))).AsInteger(), 2);
    EXPECT_EQ(tools->GetStartParameter(u"Hex", Variant(int32_t(4))).AsInteger(), 31);
    EXPECT_TRUE(tools->GetStartParameter(u"Start", Variant(false)).AsBoolean());
    EXPECT_FALSE(tools->GetStartParameter(u"Wait", Variant(true)).AsBoolean());
    // The ini is stricter than the command line: there "yes" means true, here it isn't understood
    // and the default is returned, whichever it is. 1 and 0 are understood.
    EXPECT_TRUE(tools->GetStartParameter(u"Flag", Variant(true)).AsBoolean()); // the Default
    EXPECT_FALSE(tools->GetStartParameter(u"Flag", Variant(false)).AsBoolean());
    // Keys in the ini stand without the prefix, so "--Prefixed" isn't found and the default 9
    // remains.
    EXPECT_EQ(tools->GetStartParameter(u"Prefixed", Variant(int32_t(9))).AsInteger(), 9);
    EXPECT_EQ(tools->GetStartParameter(u"Name", Variant(u"")).AsString(), u"from ini");
    // One pair of enclosing quotes goes, as the start check reads the file.
    EXPECT_EQ(tools->GetStartParameter(u"Quoted", Variant(u"")).AsString(), u"a.nva");
    // Single quotes are removed too, and before the conversion, so '7' is read as a number.
    EXPECT_EQ(tools->GetStartParameter(u"Number", Variant(int32_t(0))).AsInteger(), 7);
    EXPECT_EQ(tools->GetStartParameter(u"Given", Variant(u"d")).AsString(), u""); // never the ini
    EXPECT_EQ(tools->GetStartParameter(u"Missing", Variant(u"d")).AsString(), u"d");
    // A missing ini file is no error: the default is returned and Message stays empty.
    tools->DefaultStartParamIni = U(dir / "none.ini");
    EXPECT_EQ(tools->GetStartParameter(u"LogLevel", Variant(int32_t(4))).AsInteger(), 4);
    EXPECT_EQ(StringToUtf8(tools->Message.Get()), "");
}

TEST_F(ParamsTest, CommandLineHelpers) {
    args({u"/?"});
    EXPECT_TRUE(TnvConsoleTools::GetHelpStartParamState());
    args({u"--?"});
    EXPECT_TRUE(TnvConsoleTools::GetHelpStartParamState());
    args({u"/?", u"--Start=true"});
    // Any real parameter beside the question mark turns the help request off.
    EXPECT_FALSE(TnvConsoleTools::GetHelpStartParamState());
    args({u"/h"});
    EXPECT_FALSE(TnvConsoleTools::GetHelpStartParamState());
    EXPECT_EQ(TnvConsoleTools::ParamStrW(-1), u"./prog");
    EXPECT_EQ(TnvConsoleTools::ParamStrW(1), u"/h");
    EXPECT_EQ(TnvConsoleTools::ParamStrW(2), u"");
    // Index 0 gives the path of the running test program, whatever the scoped command line says;
    // GetOwnCommandLine puts this path in front of the arguments.
    EXPECT_NE(StringToUtf8(TnvConsoleTools::ParamStrW(0)).find("nv_config_tests"),
              std::string::npos);
    EXPECT_EQ(TnvConsoleTools::GetOwnCommandLine(), TnvConsoleTools::ParamStrW(0) + u" /h");
    EXPECT_EQ(TnvConsoleTools::BuildParamString({u"a", u"b"}, "--"), u"\"--a\" \"--b\"");
    EXPECT_TRUE(TnvConsoleTools::WaitForKeypressed(1)); // no terminal: no wait
}

TEST_F(ParamsTest, NamedMutexes) {
    // The process number in the name keeps test runs at the same time from meeting on one mutex.
    const String name = U("nvcfgtest-" + std::to_string(::getpid()));
    {
        // Starts with no held mutexes and releases at its end what was registered inside, which
        // stands for the life of a process.
        const TnvConsoleTools::HeldMutexesScope held({});
        EXPECT_FALSE(tools->IsMutexActive(name));
        EXPECT_TRUE(tools->WaitForMutex(name, 10));
        EXPECT_FALSE(tools->CloseMutex(name));
        EXPECT_TRUE(tools->RegisterMutex(name));
        // A second registration fails even in the process that already holds the name.
        EXPECT_FALSE(tools->RegisterMutex(name));
        EXPECT_TRUE(tools->IsMutexActive(name));
        EXPECT_TRUE(tools->CloseMutex(name));
        EXPECT_TRUE(tools->IsMutexActive(name)); // while the process (here: the scope) holds it
    }
    // The scope's end released what it took: the name is free again, and taken anew.
    EXPECT_FALSE(tools->IsMutexActive(name));
    const TnvConsoleTools::HeldMutexesScope again({});
    EXPECT_TRUE(tools->RegisterMutex(name));
}

TEST_F(ParamsTest, ConsoleSettingsGoToTheUserRegistry) {
    ::setenv("NORVIK_REGISTRY", dir.path().c_str(), 1);
    EXPECT_TRUE(tools->RegisterConsoleSettings());
    // The subkey's name is read back rather than written down here; the test only needs that there
    // is exactly one.
    const auto names =
        platform::registry::subkey_names(platform::registry::Root::CurrentUser, u"Console");
    ASSERT_EQ(names.size(), 1u);
    const auto v = platform::registry::get_value(platform::registry::Root::CurrentUser,
                                                 u"Console\\" + names[0], u"ScreenBufferSize");
    ::unsetenv("NORVIK_REGISTRY");
    ASSERT_TRUE(v.has_value());
    // The value packs two numbers: 1000 * 65536 + 150, which is a buffer of 150 columns and 1000
    // lines.
    EXPECT_EQ(v->as_dword(), 65536150u);
}

// A start with unchanged settings leaves the registry file alone; a changed value is written.
TEST_F(ParamsTest, ConsoleSettingsAreWrittenOnlyWhenTheyChange) {
    ::setenv("NORVIK_REGISTRY", dir.path().c_str(), 1);
    using namespace platform::registry;
    const std::string file = root_file(Root::CurrentUser);
    // Inode and modification time together show both ways of writing: a file replaced by a new one
    // changes the first, a file written in place the second.
    auto stamp = [&file] {
        struct stat st {};
        EXPECT_EQ(::stat(file.c_str(), &st), 0);
        return std::make_pair(st.st_ino, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec);
    };
    ASSERT_TRUE(tools->RegisterConsoleSettings());
    const auto first = stamp();
    ASSERT_TRUE(tools->RegisterConsoleSettings());
    EXPECT_EQ(stamp(), first) << "unchanged settings rewrote the file";

    const std::u16string key = u"Console\\" + subkey_names(Root::CurrentUser, u"Console").at(0);
    // Three differences are made: a changed value, a foreign one and a deleted one. The next call
    // has to restore the first and the third and leave the second.
    set_value(Root::CurrentUser, key, Value::dword(u"ScreenColors", 7));
    set_value(Root::CurrentUser, key, Value::dword(u"QuickEdit", 1)); // not ours: kept
    ASSERT_TRUE(delete_value(Root::CurrentUser, key, u"FaceName"));
    // Taken after the edits above, so that a difference can come only from
    // RegisterConsoleSettings.
    const auto changed = stamp();
    ASSERT_TRUE(tools->RegisterConsoleSettings());
    EXPECT_NE(stamp(), changed);
    EXPECT_EQ(get_value(Root::CurrentUser, key, u"ScreenColors")->as_dword(), 15u);
    EXPECT_EQ(get_value(Root::CurrentUser, key, u"FaceName")->as_string(), u"Consolas");
    EXPECT_EQ(get_value(Root::CurrentUser, key, u"QuickEdit")->as_dword(), 1u);
    ::unsetenv("NORVIK_REGISTRY");
}
