// Data-link files and the connection strings that choose a back end.
#include "platform/db/nvDbConnection.h"
#include "platform/db/nvDbDataLink.h"
#include "platform/nvHeldFolder.h"
#include "platform/tests/other_user.h"
#include "platform/tests/test_util.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace nv::db;

namespace {

class DbDataLink : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(dir_.empty()); }
    std::string bytes(const std::string &path) {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    const nv::platform::test::TempDir temp_;
    const std::string dir_ = temp_.path();
};

TEST_F(DbDataLink, WritesUtf16WithBomAndReadsItBack) {
    const std::string path = dir_ + "/nvsyscfg.udl";
    const std::string cs = "Provider=SQLite;Data Source=" + dir_ + "/système.db";
    DataLink::write(path, cs);
    const std::string b = bytes(path);
    ASSERT_GE(b.size(), 4u);
    EXPECT_EQ(b.substr(0, 4), std::string("\xFF\xFE[\0", 4));
    // Every character is two bytes, CR LF line ends.
    EXPECT_NE(b.find(std::string("]\0\r\0\n\0;\0", 8)), std::string::npos);
    EXPECT_EQ(DataLink::read(path), cs);

    // The file opens a connection through "File Name=" (the set-up's open makes the database).
    ConnectOptions setup;
    setup.create_database = true;
    Connection conn("File Name=" + path, setup);
    conn.open();
    EXPECT_EQ(conn.database_type(), DatabaseType::SQLite);
    EXPECT_TRUE(fs::exists(dir_ + "/système.db"));
    EXPECT_EQ(sqlite_database_file("File Name=" + path), dir_ + "/système.db");
    // A "file:" URI names the file of its path; memory and server databases name none.
    EXPECT_EQ(sqlite_database_file("Provider=SQLite;Data Source=file://localhost/a/x%20y.db?m=ro"),
              "/a/x y.db");
    EXPECT_EQ(sqlite_database_file("Provider=SQLite;Data Source=file:rel.db"), "rel.db");
    // SQLite takes an upper-case "FILE:" for part of a file name in the current folder, not for a
    // URI: the file named is that one, and a database at the URI's path is neither made nor used.
    const std::string upper = "FILE:" + dir_ + "/upper.db";
    EXPECT_EQ(sqlite_database_file("Provider=SQLite;Data Source=" + upper), upper);
    EXPECT_THROW(Connection("Provider=SQLite;Data Source=" + upper).open(), DbError);
    EXPECT_FALSE(fs::exists(dir_ + "/upper.db"));
    EXPECT_EQ(sqlite_database_file("Provider=SQLite;Data Source=:memory:"), "");
    EXPECT_EQ(sqlite_database_file("Provider=SQLite;Data Source=file::memory:?cache=shared"), "");
    EXPECT_EQ(sqlite_database_file("Provider=MSDASQL;DSN=x"), "");
}

// The SQLite database a data link names is made only by the set-up's open, new, in a folder of
// its own user, never through a link: any other open of a missing or empty one says that it is
// not set up and leaves everything as it was.
TEST_F(DbDataLink, ItsDatabaseIsMadeOnlyByTheSetUpInAFolderOfItsOwn) {
    const std::string link = dir_ + "/nvsyscfg.udl", db = dir_ + "/data/system.db";
    const std::string elsewhere = dir_ + "/elsewhere/made.db";
    fs::create_directories(dir_ + "/data");
    fs::create_directories(dir_ + "/elsewhere");
    DataLink::write(link, "Provider=SQLite;Data Source=" + db);
    const std::string named = "SQLite database \"" + db + "\" (data link file \"" + link + "\")";
    ConnectOptions setup;
    setup.create_database = true;
    const struct {
        const char *what;
        std::function<void()> make;
        bool byTheSetUp;
        std::string refusal; // empty: it opens
    } cases[] = {
        {"missing", [] {}, false, named + " does not exist"},
        {"empty", [&] { std::ofstream(db).flush(); }, false,
         named + " is an empty file: it holds no tables"},
        {"a link to a missing file", [&] { fs::create_symlink(elsewhere, db); }, false,
         named + " does not exist"},
        {"a link to a missing file, the set-up", [&] { fs::create_symlink(elsewhere, db); }, true,
         "cannot open SQLite database"},
        {"missing, the set-up", [] {}, true, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(db);
        c.make();
        const auto before = nv::platform::test::TreeState(dir_ + "/elsewhere");
        const auto size = fs::is_regular_file(db) ? fs::file_size(db) : 0;
        Connection conn("File Name=" + link, c.byTheSetUp ? setup : ConnectOptions{});
        try {
            conn.open();
            EXPECT_EQ(c.refusal, "");
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(db)));
        } catch (const DbError &e) {
            EXPECT_EQ(std::string(e.what()).substr(0, c.refusal.size()), c.refusal) << e.what();
            EXPECT_NE(c.refusal, "");
            if (!c.byTheSetUp) {
                EXPECT_NE(dynamic_cast<const DbMissingDatabase *>(&e), nullptr);
            }
            if (fs::is_regular_file(fs::symlink_status(db))) {
                EXPECT_EQ(fs::file_size(db), size) << "left as it was";
            }
        }
        EXPECT_EQ(nv::platform::test::TreeState(dir_ + "/elsewhere"), before);
        EXPECT_FALSE(fs::exists(db + "-wal") && !c.refusal.empty());
    }

    // The set-up makes it only in a folder of its own user.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give the folder to another user";
    fs::remove(db);
    ASSERT_EQ(::chown((dir_ + "/data").c_str(), nv::platform::test::kOtherUser,
                      nv::platform::test::kOtherUser),
              0);
    Connection conn("File Name=" + link, setup);
    try {
        conn.open();
        ADD_FAILURE() << "made in a folder of another user";
    } catch (const DbConfigError &e) {
        EXPECT_EQ(std::string(e.what()),
                  "cannot create " + named + ": its folder '" + dir_ + "/data/' belongs to " +
                      nv::platform::user_name(nv::platform::test::kOtherUser) + ", not to root");
    }
    EXPECT_FALSE(fs::exists(db));
}

TEST_F(DbDataLink, ReadsUtf8FilesAndRejectsEmptyOnes) {
    const std::string path = dir_ + "/a.udl";
    std::ofstream(path) << "\xEF\xBB\xBF[oledb]\n; comment\n\n  Provider=MSDASQL;DSN=x  \n";
    EXPECT_EQ(DataLink::read(path), "Provider=MSDASQL;DSN=x");
    // The string returned is UTF-8 whatever the bytes: a file that is not UTF-8 is
    // Windows-1252, and bad sequences after a UTF-8 mark become replacement characters.
    std::ofstream(path, std::ios::trunc) << "[oledb]\nDSN=M\xFCller\x80\n";
    EXPECT_EQ(DataLink::read(path), "DSN=M\xC3\xBCller\xE2\x82\xAC");
    std::ofstream(path, std::ios::trunc) << "\xEF\xBB\xBF[oledb]\nDSN=\xC5\xAC\xB1\n";
    EXPECT_EQ(DataLink::read(path), "DSN=\xC5\xAC\xEF\xBF\xBD");
    std::ofstream(path, std::ios::trunc) << "[oledb]\r\n; Everything after this line\r\n";
    EXPECT_THROW(DataLink::read(path), DbError);
    EXPECT_THROW(DataLink::read(dir_ + "/missing.udl"), DbError);
}

// A FIFO, a folder or an oversize file at the data link's place is refused at once with a
// reason, never read until a writer comes.
TEST_F(DbDataLink, RefusesWhatIsNoRegularFileOrTooLarge) {
    const std::string fifo = dir_ + "/fifo.udl", folder = dir_ + "/folder.udl",
                      big = dir_ + "/big.udl";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directory(folder);
    std::ofstream(big) << "[oledb]\n" << std::string(1 << 20, ';') << "\n";
    const struct {
        std::string path, says;
    } cases[] = {{fifo, "a FIFO"}, {folder, "a folder"}, {big, "is too large"}};
    for (const auto &c : cases) {
        try {
            DataLink::read(c.path);
            ADD_FAILURE() << c.path << " was read";
        } catch (const DbError &e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
    }
}

TEST(DbConnectionString, ChoosesTheBackEndOrSaysWhyNot) {
    struct Case {
        std::string cs;
        const char *error; // part of the message, or nullptr when the open succeeds
    };
    const Case cases[] = {
        {"Provider=SQLite;Data Source=:memory:", nullptr},
        {"provider=sqlite.1;data source=:memory:", nullptr},
        {"Provider=SQLite", "Data Source"},
        {"Provider=SQLOLEDB.1;Data Source=server", "not available on this platform"},
        {"Data Source=x.db", "neither"},
        {"Provider=SQLite;Data Source=" + nv::platform::test::MissingPath("x.db"), "cannot open"},
        {"Provider=MSDASQL;Driver={" + nv::platform::test::MissingPath("driver.so") +
             "};Server=127.0.0.1",
         "cannot connect"},
    };
    for (const auto &c : cases) {
        Connection conn(c.cs);
        if (!c.error) {
            EXPECT_NO_THROW(conn.open()) << c.cs;
            continue;
        }
        try {
            conn.open();
            ADD_FAILURE() << "opened: " << c.cs;
        } catch (const DbError &e) {
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos)
                << c.cs << " -> " << e.what();
        }
    }
}

} // namespace
