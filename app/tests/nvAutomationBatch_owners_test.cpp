// The programs started as root over an installation of which one place is another user's (the
// registry folder, the installation, its cfg/, the data link, the ODBC driver it loads or the
// driver manager's lists that name one, the system database or its folder): each refuses with one
// line naming the place, its owner and the command that runs it as that owner, before it reads,
// runs, loads or makes anything.
#include "app/tests/nvAutomationBatch_testing.h"
#include "platform/nvHeldFolder.h"
#include "platform/tests/other_user.h"
#include "platform/tests/test_util.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace nv::owners_app_test {

namespace fs = std::filesystem;
using batch_testing::readAll;
using platform::test::kOtherUser;

class InstallationOfAnotherUser : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(root_.empty());
        ASSERT_FALSE(marks_.empty());
        ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
        for (const fs::path &p :
             {reg(), data(), victim(), root_ / "examples", odbc(), home(), root_ / "lib", theirs()})
            fs::create_directories(p);
        // The driver manager's lists, of root's: the planted driver registered by name from a
        // folder of root's, and from the folder that a case gives to the other user.
        fs::copy_file(NV_PLANTED_DRIVER, root_ / "lib" / "driver.so");
        fs::copy_file(NV_PLANTED_DRIVER, theirs() / "driver.so");
        std::ofstream(odbc() / "odbcinst.ini")
            << "[Planted]\nDriver=" << (root_ / "lib" / "driver.so").string() << "\n"
            << "[Theirs]\nDriver=" << (theirs() / "driver.so").string() << "\n";
        std::ofstream(odbc() / "odbc.ini")
            << "[TheirsSource]\nDriver=" << (theirs() / "driver.so").string() << "\n";
        fs::create_directories(sys() / "cfg");
        ASSERT_EQ(::chmod(victim().c_str(), 0700), 0);
        std::ofstream(reg() / "HKEY_LOCAL_MACHINE.reg")
            << "Windows Registry Editor Version 5.00\r\n\r\n"
            << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\norvik\\System]\r\n"
            << "\"Path\"=\"" << sys().string() << "\"\r\n"
            << "\"DatabaseType\"=\"SQLITE\"\r\n";
        const std::string cs = "Provider=SQLite;Data Source=" + db().string();
        db::DataLink::write(udl().string(), cs);
        {
            db::Connection con(cs);
            con.open();
            db::create_configuration_schema(con, "nv_configuration");
        }
        // A script node that leaves a mark when it runs.
        script_store::ScriptTree tree(Utf8ToString(cs));
        ASSERT_TRUE(script_store::WriteValue(
            tree, u"/norvik/Scripts/Plant", u"Script",
            Variant(
                Utf8ToString("SaveStringToFile('" + (marks_ / "ran").string() + "', 'ran');\n"))));
        std::ofstream(root_ / "examples" / "nodes.ini") << "[Demo/Plant]\nInfo=planted\n";
    }
    fs::path reg() const { return root_ / "reg"; }
    fs::path sys() const { return root_ / "sys"; }
    fs::path data() const { return sys() / "data"; }
    fs::path udl() const { return sys() / "cfg" / "nvsyscfg.udl"; }
    fs::path db() const { return data() / "system.db"; }
    fs::path victim() const { return root_ / "victim"; }
    fs::path odbc() const { return root_ / "odbc"; }
    fs::path home() const { return root_ / "home"; }
    fs::path theirs() const { return root_ / "theirs"; }

    struct Run {
        int code = -1;
        std::string err;
    };
    // A program (with its arguments) as this process's user, from the installation's top.
    Run run(const std::string &Program, const std::string &Args) {
        const fs::path err = marks_ / "stderr";
        const std::string cmd = "cd '" + root_.string() + "' && NORVIK_REGISTRY='" +
                                reg().string() + "' ODBCSYSINI='" + odbc().string() + "' HOME='" +
                                home().string() + "' NV_PLANTED_MARK='" +
                                (marks_ / "loaded").string() + "' '" + Program + "' " + Args +
                                " </dev/null >/dev/null 2>'" + err.string() + "'";
        const int status = std::system(cmd.c_str());
        Run r{WIFEXITED(status) ? WEXITSTATUS(status) : -1, readAll(err)};
        fs::remove(err);
        return r;
    }
    bool marked(const char *Name) const { return fs::exists(marks_ / Name); }

    const platform::test::TempDir rootFolder_, marksFolder_;
    const fs::path root_ = rootFolder_.path(), marks_ = marksFolder_.path();
};

// Each place alone given to the other user: the batch runner and the set-up program (both of
// its forms) end with exit code 2 and one line, and the installation (with a root-only folder
// beside it that a data link names) is left exactly as it was: no node ran, no driver loaded.
TEST_F(InstallationOfAnotherUser, EveryProgramRefusesItAndTakesNothingFromIt) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give the installation's places to another user";
    const std::string batch = NV_BATCH_EXE, setup = NV_SETUP_EXE;
    const std::string demo =
        "--Demo=" + sys().string() + " --Examples=" + (root_ / "examples").string();
    // The controls, all root's: the planted node runs and the planted driver loads.
    ASSERT_EQ(run(batch, "--Start=true --Script0=Plant").code, 0);
    ASSERT_TRUE(marked("ran"));
    fs::remove(marks_ / "ran");
    db::DataLink::write(udl().string(), "Provider=MSDASQL;Driver=" NV_PLANTED_DRIVER);
    run(batch, "--Start=true --Script0=Plant");
    ASSERT_TRUE(marked("loaded")) << "the planted driver is loaded when the data link is root's";
    fs::remove(marks_ / "loaded");
    db::DataLink::write(udl().string(), "Provider=MSDASQL;Driver={Planted}");
    run(batch, "--Start=true --Script0=Plant");
    ASSERT_TRUE(marked("loaded")) << "the driver list's library is loaded for the driver's name";
    fs::remove(marks_ / "loaded");
    db::DataLink::write(udl().string(), "Provider=SQLite;Data Source=" + db().string());

    struct Case {
        const char *what;
        fs::path given;                // what is given to the other user
        std::function<void()> prepare; // before it is given
        std::string named;             // the path the line names
    };
    // A data link of an ODBC connection string.
    const auto odbcLink = [&](const std::string &Odbc) {
        return [this, Odbc] { db::DataLink::write(udl().string(), "Provider=MSDASQL;" + Odbc); };
    };
    const std::vector<Case> cases = {
        {"the registry folder", reg(), {}, reg().string()},
        {"the installation", sys(), {}, sys().string()},
        {"its cfg/", sys() / "cfg", {}, (sys() / "cfg").string()},
        {"the data link naming a driver library", udl(),
         [&] { db::DataLink::write(udl().string(), "Provider=MSDASQL;Driver=" NV_PLANTED_DRIVER); },
         udl().string()},
        {"the data link naming a database in a root-only folder", udl(),
         [&] {
             db::DataLink::write(udl().string(),
                                 "Provider=SQLite;Data Source=" + (victim() / "made.db").string());
         },
         udl().string()},
        {"the driver library a data link of root's names, in a folder of the other user", theirs(),
         odbcLink("Driver=" + (theirs() / "driver.so").string()), theirs().string()},
        // The driver manager takes the last Driver of a string.
        {"a second Driver of the data link, in a folder of the other user", theirs(),
         odbcLink("Driver=" + (root_ / "lib" / "driver.so").string() +
                  ";Driver=" + (theirs() / "driver.so").string()),
         theirs().string()},
        {"the library that the driver list gives for the data link's driver name", theirs(),
         odbcLink("Driver={Theirs}"), theirs().string()},
        {"the library of the data source that the data link names", theirs(),
         odbcLink("DSN=TheirsSource"), theirs().string()},
        {"the plugin folder that the data link names", theirs(),
         odbcLink("Driver={Planted};PLUGIN_DIR=" + theirs().string()), theirs().string()},
        {"the home folder with the user's driver and data source lists", home(),
         odbcLink("Driver={Planted}"), home().string()},
        {"the system database", db(), {}, db().string()},
        {"the folder of the system database", data(), {}, data().string()},
    };
    const std::string nobody = platform::user_name(kOtherUser);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.prepare)
            c.prepare();
        ASSERT_EQ(::chown(c.given.c_str(), kOtherUser, kOtherUser), 0);
        const auto before = platform::test::TreeState(root_.string());
        for (const auto &[program, args] : std::vector<std::pair<std::string, std::string>>{
                 {batch, "--Start=true --Script0=Plant"},
                 {setup, "--DataLink=" + udl().string()},
                 {setup, demo}}) {
            SCOPED_TRACE(program + " " + args);
            const Run r = run(program, args);
            EXPECT_EQ(r.code, 2);
            const std::string name = fs::path(program).filename().string();
            EXPECT_EQ(r.err.rfind(name + ": ", 0), 0u) << r.err;
            EXPECT_NE(r.err.find("'" + c.named), std::string::npos) << r.err;
            EXPECT_NE(r.err.find(" belongs to " + nobody + ", not to root: "), std::string::npos)
                << r.err;
            // Run as the other user only over that user's installation (its registry folder,
            // or the installation folder of a program that names one); else give the place to
            // root or remove it.
            const bool theirs =
                c.given == reg() || (c.given == sys() && args.rfind("--DataLink", 0) != 0);
            EXPECT_NE(r.err.find(theirs
                                     ? "; run it as " + nobody + ": runuser -u " + nobody + " -- "
                                     : "; give it to root (chown root '" + c.given.string() +
                                           "') or remove it"),
                      std::string::npos)
                << r.err;
            EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
            EXPECT_EQ(platform::test::TreeState(root_.string()), before);
            EXPECT_FALSE(marked("ran"));
            EXPECT_FALSE(marked("loaded"));
        }
        ASSERT_EQ(::chown(c.given.c_str(), 0, 0), 0);
        db::DataLink::write(udl().string(), "Provider=SQLite;Data Source=" + db().string());
    }
}

// A run as root over an installation of root's takes everything below it, the program's own
// folder, the script files and the ini files it is given: each of them another user's in turn
// ends the run with one line, before anything runs or loads. The spool folders stay another
// user's to write: nothing there is taken as code. (The units a script includes come from the
// system database alone, judged above.)
TEST_F(InstallationOfAnotherUser, AsRootEverythingTheRunTakesCodeFromIsJudged) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give the installation's places to another user";
    // The program and its module beside it, in a folder of root's.
    const fs::path bin = root_ / "bin";
    fs::create_directories(bin);
    for (const fs::path &p :
         {fs::path(NV_BATCH_EXE), fs::path(NV_BATCH_EXE).parent_path() / "nvimagingsdk.so"}) {
        std::error_code ec;
        fs::create_hard_link(p, bin / p.filename(), ec);
        if (ec)
            fs::copy_file(p, bin / p.filename());
    }
    const std::string batch = (bin / "nvautomationbatch").string();
    for (const char *f :
         {"sys", "sys/com/ocr/tesseract", "sys/temp", "log/batch", "data/claims", "data/blobs"})
        fs::create_directories(sys() / f);
    std::ofstream(sys() / "sys" / "com" / "ocr" / "tesseract" / "eng.traineddata") << "data";
    std::ofstream(sys() / "sys" / "nventerprisesrv");
    const fs::path script = root_ / "script.nva";
    std::ofstream(script) << "SaveStringToFile('" << (marks_ / "ran").string() << "', 'ran');\n";
    const fs::path ini = root_ / "switches.ini";
    std::ofstream(ini) << "[Parameters]\nScript0=Plant\n";
    std::ofstream(bin / "nvautomationbatch.ini") << "[Parameters]\nScript0=Plant\n";
    const std::string node = "--Start=true --Script0=Plant";
    // The controls: each runs as root over root's.
    for (const std::string &args : {node, "--Start=true --Script0=" + script.string(),
                                    "--Start=true --ConfigFile=" + ini.string()}) {
        ASSERT_EQ(run(batch, args).code, 0) << args;
        ASSERT_TRUE(marked("ran")) << args;
        fs::remove(marks_ / "ran");
    }
    ASSERT_EQ(run(batch, "--Start=true").code, 0);
    ASSERT_TRUE(marked("ran")) << "the ini file beside the program names the node";
    fs::remove(marks_ / "ran");

    const struct {
        const char *what;
        fs::path given;
        std::string args;
    } cases[] = {
        {"sys/ itself", sys() / "sys", node},
        {"the mark of a full installation", sys() / "sys" / "nventerprisesrv", node},
        {"the OCR data folder", sys() / "sys" / "com" / "ocr" / "tesseract", node},
        {"a traineddata file", sys() / "sys" / "com" / "ocr" / "tesseract" / "eng.traineddata",
         node},
        {"the scratch folder", sys() / "sys" / "temp", node},
        {"a script file of the command line", script, "--Start=true --Script0=" + script.string()},
        {"the ini file of --ConfigFile", ini, "--Start=true --ConfigFile=" + ini.string()},
        {"the ini file beside the program", bin / "nvautomationbatch.ini", "--Start=true"},
        {"the program's folder with the imaging module", bin, node},
    };
    const std::string nobody = platform::user_name(kOtherUser);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(::chown(c.given.c_str(), kOtherUser, kOtherUser), 0);
        const auto before = platform::test::TreeState(sys().string());
        const Run r = run(batch, c.args);
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(r.err.rfind("nvautomationbatch: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find("'" + c.given.string()), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(" belongs to " + nobody + ", not to root: "), std::string::npos)
            << r.err;
        EXPECT_EQ(r.err.find("runuser"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
        EXPECT_EQ(platform::test::TreeState(sys().string()), before);
        EXPECT_FALSE(marked("ran"));
        ASSERT_EQ(::chown(c.given.c_str(), 0, 0), 0);
    }

    // The spool folders, another user's with what that user put there: the run goes on.
    for (const char *f : {"log", "data/claims", "data/blobs"}) {
        ASSERT_EQ(::chown((sys() / f).c_str(), kOtherUser, kOtherUser), 0);
        ASSERT_EQ(::chmod((sys() / f).c_str(), 0777), 0);
    }
    std::ofstream(sys() / "data" / "blobs" / "planted.nva") << "planted";
    ASSERT_EQ(::chown((sys() / "data" / "blobs" / "planted.nva").c_str(), kOtherUser, kOtherUser),
              0);
    fs::create_symlink("/etc", sys() / "data" / "claims" / "etc");
    ASSERT_EQ(::lchown((sys() / "data" / "claims" / "etc").c_str(), kOtherUser, kOtherUser), 0);
    const Run spooled = run(batch, node);
    EXPECT_EQ(spooled.code, 0) << spooled.err;
    EXPECT_TRUE(marked("ran"));
}

// The database the data link names is not set up: a new file (none is left behind), an empty
// file and a database without the configuration tree's table are each said at once in one line
// that names the database and the set-up command, with exit code 2.
TEST_F(InstallationOfAnotherUser, ADatabaseNotSetUpIsSaidAtOnce) {
    const fs::path other = data() / "other.db";
    const std::string tail = "; run nvbatch-setup --DataLink=" + udl().string() + "\n";
    const std::string named =
        "nvautomationbatch: script node Plant not loaded: SQLite database \"" + other.string() +
        "\" (data link";
    const struct {
        const char *what;
        std::function<void()> make;
        std::string said;
    } cases[] = {
        {"new", [] {}, " file \"" + udl().string() + "\") does not exist"},
        {"empty", [&] { std::ofstream(other).flush(); },
         " file \"" + udl().string() + "\") is an empty file: it holds no tables"},
        {"without the table",
         [&] {
             db::Connection con("Provider=SQLite;Data Source=" + other.string());
             con.open();
             con.execute("CREATE TABLE t (x INTEGER)");
         },
         " " + udl().string() +
             ") has no table nv_configuration: the system database is not set up (nvbatch-setup "
             "makes its tables)"},
    };
    db::DataLink::write(udl().string(), "Provider=SQLite;Data Source=" + other.string());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(other);
        c.make();
        const auto start = std::chrono::steady_clock::now();
        const Run r = run(NV_BATCH_EXE, "--Start=true --Script0=Plant --Script1=Plant");
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(r.err, named + c.said + tail);
        // Said at once, not after the lookups' reconnect loops (44 s); the bound only stops a
        // run that loops.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
        EXPECT_EQ(fs::exists(other), std::string(c.what) != "new") << "nothing made";
    }
}

} // namespace nv::owners_app_test
