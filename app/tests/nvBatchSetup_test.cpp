// The set-up program on SQLite and MariaDB: every table of the system database, a second run
// that changes nothing, and the queue and the hub working on what it made.
#include "app/nvBatchSetup.h"
#include "config/nvConfigManager.h"
#include "foundation/nvUnicode.h"
#include "hub/nvWenkManager.h"
#include "platform/db/nvDbDataLink.h"
#include "queue/nvQueueManager.h"

#include "nvDbTestServer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Runs the set-up program as a child process through the shell and checks its exit code, its
// printed text and what it leaves behind. The parameterised fixture gives each backend a temporary
// root with a data-link file and a registry file. Its test lets the program make the tables
// through the data link, then opens the same database by connection string to drive the queue and
// the hub. The two command-line tests need no database and look only at refusals: exit code 2 for
// a wrong command line, 1 for a path that cannot be used.
enum class Backend { SQLite, MariaDB };

// The code stays -1 when the child did not exit normally, for example when a signal ended it, so
// it can't be mistaken for a real exit code.
struct Output {
    int code = -1;
    std::string text;
};

class BatchSetup : public ::testing::TestWithParam<Backend> {
protected:
    // A fatal assertion here returns from SetUp only; GoogleTest then skips the test body but
    // still calls TearDown.
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so the template must be a writable array and
        // not a pointer to a literal.
        char tmpl[] = "/tmp/nvbatch_setup_XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        fs::create_directories(root_ / "reg");
        fs::create_directories(root_ / "sys" / "cfg");
        if (GetParam() == Backend::SQLite) {
            cs_ = "Provider=SQLite;Data Source=" + (root_ / "system.db").string();
        } else {
            // An exception from the server start is turned into a test failure that carries its
            // text, and the data link is then not written.
            try {
                cs_ = nv::db::test::MariaDbServer::shared().connection_string();
            } catch (const std::exception &e) {
                FAIL() << e.what();
            }
        }
        udl_ = (root_ / "sys" / "cfg" / "nvsyscfg.udl").string();
        nv::db::DataLink::write(udl_, cs_);
        // The stream is a temporary that closes at the end of the statement, so the file is
        // complete before anything reads it. The variable set next is inherited by programs
        // started from this process.
        std::ofstream(root_ / "reg" / "HKEY_LOCAL_MACHINE.reg")
            << "Windows Registry Editor Version 5.00\r\n\r\n"
            << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\norvik\\System]\r\n"
            << "\"Path\"=\"" << (root_ / "sys").string() << "\"\r\n";
        ::setenv("NORVIK_REGISTRY", (root_ / "reg").c_str(), 1);
    }
    // The variable is cleared along with the folder, so later tests in this process don't inherit
    // a path that is gone.
    void TearDown() override {
        ::unsetenv("NORVIK_REGISTRY");
        fs::remove_all(root_);
    }
    // Arguments go to the shell unquoted, so a path with spaces would be split. Standard error is
    // joined to standard output after the redirection to the file; in the other order it would
    // miss the file. Each run overwrites the previous text.
    Output setup(const std::string &args) {
        const std::string out = (root_ / "out.txt").string();
        const int status = std::system(
            (std::string(NV_SETUP_EXE) + " " + args + " >" + out + " 2>&1 </dev/null").c_str());
        std::ifstream in(out);
        std::stringstream ss;
        ss << in.rdbuf();
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ss.str()};
    }

    fs::path root_;
    std::string cs_, udl_;
};

TEST_P(BatchSetup, CreatesEveryTableOnceAndTheQueueAndHubWorkOnThem) {
    const Output first = setup("--DataLink=" + udl_);
    ASSERT_EQ(first.code, 0) << first.text;
    nv::db::Connection con(cs_);
    const std::vector<std::string> objects = nv::SystemSchemaObjects(con);
    // Entries carry the kind of object before the name, so the table nv_log is looked up as "table
    // nv_log".
    for (const char *table : {"nv_configuration", "nv_log", "nv_meta", "nv_queue", "nv_wenk_tacks",
                              "nv_wenk_blobs", "nv_wenk_tacklocks"})
        EXPECT_NE(std::find(objects.begin(), objects.end(), std::string("table ") + table),
                  objects.end())
            << table << "\n"
            << first.text;

    // The first run's object list is the reference: the second run must print exactly this one
    // line and leave the list equal.
    const Output second = setup("--DataLink=" + udl_);
    EXPECT_EQ(second.code, 0);
    EXPECT_EQ(second.text, udl_ + ": every table is there already; nothing created\n");
    EXPECT_EQ(nv::SystemSchemaObjects(con), objects);

    // A document stored, claimed and finished.
    nv::TnvQueueSettings qs;
    qs.ConnectionString = nv::Utf8ToString(cs_);
    qs.BlobPath = nv::Utf8ToString((root_ / "blobs").string());
    qs.ReconnectDelayMs = 0;
    nv::TnvQueueManager queue(qs);
    queue.ConsoleTools->WriteDocLogDatabase = false;
    nv::TDocumentQueueRecord doc;
    nv::InitQueueRecord(doc);
    doc.State = nv::nvQS_Idle;
    ASSERT_TRUE(queue.CreateQueueRecord(doc, nv::nvBD_Database, nv::nvTM_Copy, u"setup test"))
        << nv::StringToUtf8(queue.Message.Get());
    nv::TDocumentQueueRecords claimed;
    // Up to ten records may be claimed, but only one was stored. The size is asserted before the
    // first element is read.
    ASSERT_TRUE(queue.ClaimQueueRecords(claimed, 10, nv::TnvQueueTasks{}));
    ASSERT_EQ(claimed.size(), 1u);
    EXPECT_EQ(claimed[0].Id, doc.Id);
    // The same call must succeed once and then fail, which shows that a record can't be claimed
    // twice from the same state.
    EXPECT_TRUE(queue.ClaimQueueRecord(doc.Id.Str(), nv::nvQS_Processing, nv::nvQS_Export));
    EXPECT_FALSE(queue.ClaimQueueRecord(doc.Id.Str(), nv::nvQS_Processing, nv::nvQS_Export));

    // A tack stored in a queue of the hub.
    {
        // The hub's queue is written as configuration first. The inner block destroys this manager
        // before the hub is constructed.
        nv::TnvConfigManager tree(false, nv::Utf8ToString(cs_), u"nv_configuration");
        const nv::String node = u"/norvik/Software/norvik wenk daemon/Queues/Inbox";
        ASSERT_TRUE(tree.SetConfigValue(node, u"Active", nv::Variant(true)));
        ASSERT_TRUE(tree.SetConfigValue(node, u"Id", nv::Variant(nv::String(u"QIN"))));
    }
    nv::TnvWenkManager hub;
    nv::TDocumentQueueRecord tack;
    nv::InitQueueRecord(tack);
    tack.State = nv::nvQS_Idle;
    ASSERT_TRUE(hub.CreateQueueRecord(tack, u"/Inbox", false, nv::nvTM_Copy, u"setup test"));
    // The tack was addressed by the node name, "/Inbox", but its row must carry the configured Id,
    // QIN. The count is read over the test's own connection.
    EXPECT_EQ(con.query("SELECT COUNT(*) FROM nv_wenk_tacks WHERE QUEUEID = 'QIN'")
                  .value(size_t{0})
                  .as_int64(),
              1);
}

// The returned text becomes the end of the test name, so it may hold only letters, digits and
// underscores and must differ per backend.
INSTANTIATE_TEST_SUITE_P(Backends, BatchSetup, ::testing::Values(Backend::SQLite, Backend::MariaDB),
                         [](const auto &info) {
                             return info.param == Backend::SQLite ? "SQLite" : "MariaDB";
                         });

// A wrong command line or a missing data-link file is refused.
TEST(BatchSetupCommandLine, WrongArgumentsAreRefused) {
    for (const char *args : {"", "--DataLink=", "--Demo=/tmp/x", "--Other=1",
                             "--DataLink=/nonexistent/nvsyscfg.udl"}) {
        const int status = std::system(
            (std::string(NV_SETUP_EXE) + " " + args + " >/dev/null 2>&1 </dev/null").c_str());
        const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        // Only the last entry is a well-formed command line, and it fails on the missing file with
        // 1; the other four must give 2.
        EXPECT_EQ(code, std::string(args).find("nonexistent") != std::string::npos ? 1 : 2) << args;
    }
}

// A path that names nothing, or the wrong kind of thing, ends the program with exit code 1 and
// one line that says which and what is wrong, before anything is made.
TEST(BatchSetupCommandLine, MissingOrWrongPathsAreSaid) {
    char tmpl[] = "/tmp/nvbatch_setup_paths_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const fs::path root = tmpl;
    fs::create_directories(root / "good");
    std::ofstream(root / "good" / "nodes.ini") << "; no nodes\n";
    fs::create_directories(root / "empty");
    // Makes nodes.ini itself a folder, so the name exists but is the wrong kind of thing.
    fs::create_directories(root / "dirini" / "nodes.ini");
    fs::create_directories(root / "udl");
    std::ofstream(root / "plain") << "a file\n";
    // The leading space matters: the switches are appended directly to the program's path below.
    const std::string r = root.string(), demo = " --Demo=" + r + "/sys";
    const struct {
        std::string args, line;
    } cases[] = {
        {demo + " --Examples=" + r + "/missing",
         "examples folder " + r + "/missing does not exist"},
        {demo + " --Examples=" + r + "/plain", "examples folder " + r + "/plain is not a folder"},
        {demo + " --Examples=" + r + "/empty", "examples folder " + r + "/empty has no nodes.ini"},
        {demo + " --Examples=" + r + "/dirini",
         "node list " + r + "/dirini/nodes.ini is a folder, not a file"},
        {" --Demo=" + r + "/plain --Examples=" + r + "/good",
         "system folder " + r + "/plain is not a folder"},
        {" --DataLink=" + r + "/udl", "data-link file " + r + "/udl is a folder, not a file"},
        {" --DataLink=" + r + "/none.udl", "data-link file " + r + "/none.udl does not exist"},
        {" --DataLink=/dev/null", "data-link file /dev/null is not a regular file"},
    };
    const std::string out = (root / "out.txt").string(), err = (root / "err.txt").string();
    auto text = [](const std::string &path) {
        std::ifstream in(path);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    };
    for (const auto &c : cases) {
        const int status = std::system(
            (std::string(NV_SETUP_EXE) + c.args + " >" + out + " 2>" + err + " </dev/null")
                .c_str());
        EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 1) << c.args;
        EXPECT_EQ(text(err), "nvbatch-setup: " + c.line + "\n") << c.args;
        EXPECT_EQ(text(out), "") << c.args;
        // Several cases name this folder as a valid target, so its absence shows that the paths
        // were checked before anything was made.
        EXPECT_FALSE(fs::exists(root / "sys")) << c.args;
    }
    // A node's version that is no number is said with its node.
    fs::create_directories(root / "badversion");
    // The value starts with a digit, so a parser that stops at the first bad character would
    // accept it as 2.
    std::ofstream(root / "badversion" / "nodes.ini") << "[Demo/A]\nImpVersion=2b\n";
    const int status = std::system((std::string(NV_SETUP_EXE) + demo + " --Examples=" + r +
                                    "/badversion >" + out + " 2>" + err + " </dev/null")
                                       .c_str());
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 1);
    EXPECT_EQ(text(err), "nvbatch-setup: ImpVersion of Demo/A is no whole number: 2b\n");
    // A switch given twice is refused as nvautomationbatch refuses it, before anything is made.
    for (const std::string name : {"--Demo", "--Examples"}) {
        const std::string first = name + "=" + r + "/A", second = name + "=" + r + "/B";
        // The other switch is given properly, so the repeated one is the only mistake. Neither A
        // nor B exists: for --Examples, code 2 instead of 1 shows that the repeat is noticed
        // before the paths are looked at.
        const std::string args = name == "--Demo"
                                     ? " " + first + " " + second + " --Examples=" + r + "/good"
                                     : demo + " " + first + " " + second;
        const int twice = std::system(
            (std::string(NV_SETUP_EXE) + args + " >" + out + " 2>" + err + " </dev/null").c_str());
        EXPECT_EQ(WIFEXITED(twice) ? WEXITSTATUS(twice) : -1, 2) << args;
        EXPECT_EQ(text(err), "nvbatch-setup: switch " + name + " is given twice (" + first +
                                 " and " + second + "); give each switch once\n");
        EXPECT_FALSE(fs::exists(root / "A") || fs::exists(root / "B"));
    }
    fs::remove_all(root);
}

} // namespace
