// Tests of the queue manager and of creating queue records, on SQLite and MariaDB.
#include "nvQueueManager_testing.h"

#include "config/nvConfigSeams.h"
#include "foundation/nvExceptions.h"
#include "foundation/nvStrings_compress.h"
#include "platform/db/nvDbDataLink.h"
#include "platform/tests/test_util.h"
#include "system/nvMD5.h"

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

using namespace nv;
using namespace queuetest;

namespace {

// The record carries one metadata field, Vendor with the value ACME; DocumentWithoutBlobs expects
// SUBJECT to hold that value and KEYHASH its MD5. Without an id the one left by InitQueueRecord
// stands, so tests read r.Id after the creation.
TDocumentQueueRecord NewRecord(const std::string &id = {}) {
    TDocumentQueueRecord r;
    InitQueueRecord(r);
    if (!id.empty())
        r.Id = TIdType(id);
    r.State = nvQS_Import;
    r.Task = nvQT_Export;
    r.Application = u"tests";
    SetMetaField(r, u"Vendor", u"ACME", 100, false);
    // Index 0 relies on the record being fresh: the field SetMetaField has just added is the first
    // one.
    r.MetaData[0].ExtField = u"VENDOR";
    return r;
}

// Appends a blob held in memory: it has data and no BlobLink, whereas the file-based blobs in the
// tests below have a link and no data. MimeType is left unset; a test that needs one sets it
// afterwards.
void AddData(TDocumentQueueRecord &r, const String &name, const AnsiString &data,
             const String &ext = u".txt") {
    TnvBlob b;
    b.BlobName = name;
    b.BlobData = data;
    b.Extension = ext;
    b.BlobSize = static_cast<int64_t>(data.size());
    r.Blobs.push_back(b);
}

} // namespace

using QueueManagerTest = QueueTest;

TEST_P(QueueManagerTest, ConnectsProbesAndChecks) {
    auto m = manager();
    EXPECT_EQ(m->QueueTableType, nvQTT_V3);
    // Without a configured type the connection's family serves.
    EXPECT_EQ(m->DatabaseType, GetParam() == Backend::SQLite ? nvDBT_SQLite : nvDBT_MySQL);
    EXPECT_EQ(S(m->BlobPath), blobs_);
    EXPECT_TRUE(std::filesystem::is_directory(blobs_));
    // A marker text: successful checks must leave an existing message alone, neither clearing nor
    // replacing it.
    m->Message = u"kept";
    EXPECT_TRUE(m->IsConnected());
    EXPECT_TRUE(m->CheckADOConnection());
    EXPECT_EQ(S(m->Message.Get()), "kept");

    // The type is probed from the table as it stands at the call, not remembered from the connect.
    // A missing table counts as V1, DOCTYPE, MESSAGES and SUBJECT together give V2, and MESSAGES
    // without the other two falls back to V1.
    conn_->execute("DROP TABLE nv_queue");
    EXPECT_EQ(m->GetTableStructureType(), nvQTT_V1);
    conn_->execute("CREATE TABLE nv_queue (ID VARCHAR(32), DOCTYPE VARCHAR(10), MESSAGES "
                   "VARCHAR(10), SUBJECT VARCHAR(10))");
    EXPECT_EQ(m->GetTableStructureType(), nvQTT_V2);
    conn_->execute("DROP TABLE nv_queue");
    conn_->execute("CREATE TABLE nv_queue (ID VARCHAR(32), MESSAGES VARCHAR(10))");
    EXPECT_EQ(m->GetTableStructureType(), nvQTT_V1);
}

TEST_P(QueueManagerTest, ConnectionFailureRaises) {
    TnvQueueSettings s = settings();
    // SQLite creates a missing file but not missing folders, so the open fails. The string
    // replaces the backend's own, so both parameter runs take this same path. The failure must
    // leave the constructor as an exception, since no manager exists to hold a message.
    s.ConnectionString = Utf8ToString("Provider=SQLite;Data Source=" + dir_ + "/no/such/dir/x.db");
    EXPECT_THROW(TnvQueueManager m(s), Exception);
}

// The queue's own connection gives a server that takes the connection and never answers up
// at its login timeout, and says so.
TEST(QueueManagerConnect, SilentServerIsGivenUpAtTheLoginTimeout) {
    db::test::SilentServer silent;
    nv::platform::test::TempDir dir;
    TnvQueueSettings s;
    s.ConnectionString = Utf8ToString(db::test::mariadb_odbc_string(silent.port()));
    s.BlobPath = Utf8ToString(dir.file("blobs"));
    s.LoginTimeoutS = 1;
    // Started before the clock, so that the time it reports as held up covers the whole measured
    // span.
    const nv::platform::test::HeldUpMeter meter;
    const auto start = std::chrono::steady_clock::now();
    // Caught by hand because the text matters as well as the type: it must name the timeout that
    // was set, 1 s.
    try {
        TnvQueueManager m(s);
        ADD_FAILURE() << "a silent server was taken for a database";
    } catch (const Exception &e) {
        EXPECT_EQ(S(e.Message()), "queue database connection failed (cannot connect to the "
                                  "database: the server did not answer within 1 s (login "
                                  "timeout))");
    }
    // The login timeout takes 1 s of the bound and leaves 1 s for the rest; the time the test
    // itself was held up is added, so a busy machine does not fail it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2) + meter.held_up());
}

TEST_P(QueueManagerTest, DocumentWithoutBlobs) {
    auto m = manager();
    TDocumentQueueRecord r = NewRecord();
    // An empty stack id is filled in by the creation, with 32 characters, and written back into
    // the record.
    r.StackId = TIdType("");
    // The log ends in an empty line and one of two spaces. Both must go, so that the upload line
    // follows "line one" directly and no doubled line break is left.
    r.ProcessLog = u"line one\r\n\r\n  \r\n";
    ASSERT_TRUE(m->CreateQueueRecord(r, nvBD_Database, nvTM_Copy, u"tester")) << S(m->Message);
    EXPECT_TRUE(m->Message.empty());
    const std::string id = r.Id.Str();
    EXPECT_EQ(r.StackId.Length, 32);
    // A document without blobs still gets one row, with SUBID 0 and BLOBSIZE 0; without it the
    // document would not be in the queue at all.
    EXPECT_EQ(column("SUBID", id), std::vector<std::string>{"0"});
    EXPECT_EQ(column("BLOBSIZE", id), std::vector<std::string>{"0"});
    EXPECT_EQ(column("STATE", id), std::vector<std::string>{"IMPORT"});
    EXPECT_EQ(column("TASK", id), std::vector<std::string>{"EXPORT"});
    EXPECT_EQ(column("SUBJECT", id), std::vector<std::string>{"ACME"});
    EXPECT_EQ(column("KEYHASH", id)[0], TnvMD5::GetMD5FromString("ACME"));
    // The checksum covers the id, the salt and the metadata buffer, joined in that order. The id
    // and buffer are read from r after the call, so this also shows that the record holds what was
    // stored.
    EXPECT_EQ(column("CHECKSUM", id)[0],
              TnvMD5::GetMD5FromString(id + QueueCheckSumSalt + r.MetaDataBuffer));
    EXPECT_EQ(column("METADATA", id)[0], r.MetaDataBuffer);
    EXPECT_EQ(column("PROCESSLOG", id)[0], S(r.ProcessLog));
    // Trailing blank lines of an existing log go before the new line is added.
    EXPECT_EQ(S(r.ProcessLog).rfind("line one\r\n", 0), 0u);
    EXPECT_NE(S(r.ProcessLog).find("document uploaded to processing queue (tester)"),
              std::string::npos);
    EXPECT_EQ(S(r.ProcessLog).find("\r\n\r\n"), std::string::npos);
    EXPECT_GT(column("RETRYDATE", id)[0].size(), 0u);
    // The retry date of a new document lies before its creation date. The two are compared as
    // text, which needs both columns to come back in the same year-first form.
    EXPECT_LT(column("RETRYDATE", id)[0], column("CREATIONDATE", id)[0]);
}

TEST_P(QueueManagerTest, StateIsSetOnEveryRow) {
    auto m = manager();
    TDocumentQueueRecord r = NewRecord();
    r.State = nvQS_Idle;
    AddData(r, u"a", "1");
    AddData(r, u"b", "2");
    ASSERT_TRUE(m->CreateQueueRecord(r, nvBD_Database, nvTM_Copy, u"t")) << S(m->Message);
    EXPECT_EQ(column("STATE", r.Id.Str()), (std::vector<std::string>{"IDLE", "IDLE"}));
}

TEST_P(QueueManagerTest, ManyBlobsAreStoredAllOrNothing) {
    auto m = manager();
    TDocumentQueueRecord ok = NewRecord();
    // Each blob has its own data, so the check of index 249 also shows that the rows come back in
    // the order of the blobs.
    for (int i = 0; i < 250; ++i)
        AddData(ok, u"b" + Utf8ToString(std::to_string(i)), "data " + std::to_string(i));
    ASSERT_TRUE(m->CreateQueueRecord(ok, nvBD_Database, nvTM_Copy, u"t")) << S(m->Message);
    EXPECT_EQ(rows("ID = :ID", {{"ID", db::Value(ok.Id.Str())}}), 250);
    EXPECT_EQ(column("BLOBDATA", ok.Id.Str())[249], "data 249");

    // Blob 200 cannot be read: nothing of the document stays.
    TDocumentQueueRecord bad = NewRecord();
    for (int i = 0; i < 250; ++i)
        AddData(bad, u"b", "x");
    // With its data emptied, the blob has to be read through its link, which names no file. The
    // 200 blobs before it are good, so the failure comes from the middle of the document.
    bad.Blobs[200].BlobData.clear();
    bad.Blobs[200].BlobLink = Utf8ToString(dir_ + "/missing.bin");
    EXPECT_FALSE(m->CreateQueueRecord(bad, nvBD_Database, nvTM_Copy, u"t"));
    EXPECT_EQ(S(m->Message.Get()), "error creating queue record (error streaming blob " + dir_ +
                                       "/missing.bin to memory (No such file or directory))");
    // Counted over the whole table: the 250 rows of the first document and none of the second.
    EXPECT_EQ(rows(), 250);
}

TEST_P(QueueManagerTest, DuplicateIdLeavesTableUnchanged) {
    auto m = manager();
    TDocumentQueueRecord r = NewRecord("DUPLICATE");
    AddData(r, u"a", "1");
    ASSERT_TRUE(m->CreateQueueRecord(r, nvBD_FileSystem, nvTM_Copy, u"t")) << S(m->Message);
    // The second attempt has a blob name already in the folder and a new one. Comparing the
    // listing shows that it neither leaves a file behind nor removes one of the first document.
    const auto before = files();
    TDocumentQueueRecord again = NewRecord("DUPLICATE");
    AddData(again, u"a", "2");
    AddData(again, u"b", "3");
    EXPECT_FALSE(m->CreateQueueRecord(again, nvBD_FileSystem, nvTM_Copy, u"t"));
    EXPECT_EQ(S(m->Message.Get()), "error creating queue record (duplicate document id "
                                   "(DUPLICATE) detected - upload cancelled)");
    EXPECT_EQ(rows(), 1);
    EXPECT_EQ(files(), before);
}

TEST_P(QueueManagerTest, BlobNamesExtensionsAndMimeTypes) {
    auto m = manager();
    TDocumentQueueRecord r = NewRecord();
    // The extension is cut from the name, and its upper case does not hinder finding the MIME
    // type. The next blob goes the other way: its type supplies the missing extension.
    AddData(r, u"Scan.pdf", "%PDF", u".PDF");
    AddData(r, u"", "x", u"");
    r.Blobs[1].MimeType = u"application/pdf";
    ASSERT_TRUE(m->CreateQueueRecord(r, nvBD_Database, nvTM_Copy, u"t")) << S(m->Message);
    const std::string id = r.Id.Str();
    EXPECT_EQ(column("BLOBNAME", id)[0], "Scan");
    EXPECT_EQ(column("MIMETYPE", id)[0], "application/pdf");
    EXPECT_EQ(column("EXTENSION", id)[1], ".pdf");
    EXPECT_EQ(column("BLOBNAME", id)[1].size(), 32u); // a new id
}

TEST_P(QueueManagerTest, LargeBlobsAreCompressed) {
    auto m = manager();
    TDocumentQueueRecord r = NewRecord();
    // The limit is 5 * 1024 * 1024 = 5242880 bytes: a blob of exactly that size is stored as it
    // is, one byte more is compressed. BLOBSIZE keeps the uncompressed size in both cases.
    AddData(r, u"exact", AnsiString(5242880, 'a'));
    AddData(r, u"above", AnsiString(5242881, 'b'));
    ASSERT_TRUE(m->CreateQueueRecord(r, nvBD_Database, nvTM_Copy, u"t")) << S(m->Message);
    const std::string id = r.Id.Str();
    EXPECT_EQ(column("COMPRESSED", id), (std::vector<std::string>{"0", "1"}));
    EXPECT_EQ(column("BLOBSIZE", id), (std::vector<std::string>{"5242880", "5242881"}));
    EXPECT_EQ(TnvStringsCompress::DecompressString(column("BLOBDATA", id)[1]),
              AnsiString(5242881, 'b'));
}

TEST_P(QueueManagerTest, FileSystemDestination) {
    auto m = manager();
    std::ofstream(dir_ + "/outside.pdf") << "outside";
    std::filesystem::create_directories(blobs_);
    std::ofstream(blobs_ + "inside.pdf") << "inside";

    // Four ways into the blob folder: two blobs from memory whose names collide, so the second
    // becomes same-2.txt, a file from elsewhere, which is moved in, and a file already in the
    // folder, which must not be moved or renamed.
    TDocumentQueueRecord r = NewRecord();
    AddData(r, u"same", "one");
    AddData(r, u"same", "two");
    r.Blobs.emplace_back();
    r.Blobs.back().BlobLink = Utf8ToString(dir_ + "/outside.pdf");
    r.Blobs.back().Extension = u".pdf";
    r.Blobs.emplace_back();
    r.Blobs.back().BlobLink = Utf8ToString(blobs_ + "inside.pdf");
    r.Blobs.back().Extension = u".pdf";
    ASSERT_TRUE(m->CreateQueueRecord(r, nvBD_FileSystem, nvTM_Move, u"t")) << S(m->Message);
    const std::string id = r.Id.Str();
    EXPECT_EQ(column("BLOBLINK", id),
              (std::vector<std::string>{"same.txt", "same-2.txt", "outside.pdf", "inside.pdf"}));
    EXPECT_EQ(column("BLOBDATA", id)[0], "");
    EXPECT_EQ(ReadFile(blobs_ + "same.txt"), "one");
    EXPECT_EQ(ReadFile(blobs_ + "same-2.txt"), "two");
    EXPECT_EQ(ReadFile(blobs_ + "outside.pdf"), "outside");
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/outside.pdf")); // moved
    EXPECT_EQ(ReadFile(blobs_ + "inside.pdf"), "inside");         // left in place
    // After the creation the record no longer holds the data but links to the stored file by its
    // full path, while the BLOBLINK column holds the bare file name.
    EXPECT_TRUE(r.Blobs[0].BlobData.empty());
    EXPECT_EQ(S(r.Blobs[1].BlobLink), blobs_ + "same-2.txt");
}

TEST_P(QueueManagerTest, FailedCreationRemovesItsFilesOnly) {
    auto m = manager();
    std::ofstream(dir_ + "/source.txt") << "src";
    TDocumentQueueRecord r = NewRecord();
    AddData(r, u"first", "one");
    // The second blob has a good source and the third a missing one. Under nvTM_Move the good
    // source must not be lost when a later blob fails.
    r.Blobs.emplace_back();
    r.Blobs.back().BlobLink = Utf8ToString(dir_ + "/source.txt");
    r.Blobs.back().Extension = u".txt";
    r.Blobs.emplace_back();
    r.Blobs.back().BlobLink = Utf8ToString(dir_ + "/gone.txt");
    EXPECT_FALSE(m->CreateQueueRecord(r, nvBD_FileSystem, nvTM_Move, u"t"));
    EXPECT_EQ(S(m->Message.Get()),
              "error creating queue record (sourcefile " + dir_ + "/gone.txt does not exists!)");
    EXPECT_EQ(rows(), 0);
    EXPECT_TRUE(files().empty());
    EXPECT_TRUE(std::filesystem::exists(dir_ + "/source.txt")); // sources stay on failure
}

// A source file that is a symbolic link is never stored: its target could be any file.
TEST_P(QueueManagerTest, LinkedSourceFilesAreRefused) {
    auto m = manager();
    std::ofstream(dir_ + "/secret.txt") << "SECRET";
    std::filesystem::create_symlink(dir_ + "/secret.txt", dir_ + "/link.txt");
    // Both destinations are tried, since one puts the file into the blob folder and the other
    // reads its content into the table.
    for (const TnvBlobDestination dest : {nvBD_FileSystem, nvBD_Database}) {
        TDocumentQueueRecord r = NewRecord();
        r.Blobs.emplace_back();
        r.Blobs.back().BlobLink = Utf8ToString(dir_ + "/link.txt");
        r.Blobs.back().Extension = u".txt";
        EXPECT_FALSE(m->CreateQueueRecord(r, dest, nvTM_Move, u"t"));
        EXPECT_NE(S(m->Message.Get()).find(dir_ + "/link.txt"), std::string::npos) << S(m->Message);
        // ELOOP is what opening a symbolic link with O_NOFOLLOW reports; its system text in the
        // message shows that the link was the reason, not a missing file.
        EXPECT_NE(S(m->Message.Get()).find(std::strerror(ELOOP)), std::string::npos)
            << S(m->Message);
    }
    EXPECT_EQ(rows(), 0);
    EXPECT_TRUE(files().empty());
    EXPECT_TRUE(std::filesystem::is_symlink(dir_ + "/link.txt"));
}

TEST_P(QueueManagerTest, NamesFromTheDocumentStayInTheBlobFolder) {
    auto m = manager();
    // The first extension would make the path n/../../escape, which climbs out of the blob folder;
    // the others are a bare parent reference and a backslash.
    for (const char16_t *ext : {u"/../../escape", u"..", u"\\x"}) {
        TDocumentQueueRecord r = NewRecord();
        AddData(r, u"n", "data", ext);
        r.Blobs[0].MimeType = u"text/plain";
        EXPECT_FALSE(m->CreateQueueRecord(r, nvBD_FileSystem, nvTM_Copy, u"t")) << S(ext);
        EXPECT_NE(S(m->Message.Get()).find("invalid blob"), std::string::npos) << S(m->Message);
    }
    TDocumentQueueRecord r = NewRecord();
    // Here the name itself is the parent reference. The extension is empty and the MIME type made
    // up, so that no extension found from the type, as .pdf is for application/pdf, turns the name
    // into an ordinary one.
    AddData(r, u"..", "data", u"");
    r.Blobs[0].MimeType = u"x-none/x-none";
    EXPECT_FALSE(m->CreateQueueRecord(r, nvBD_FileSystem, nvTM_Copy, u"t"));
    EXPECT_EQ(rows(), 0);
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/escape"));
}

// A session the server dropped is rebuilt by the watchdog, and after a failed statement.
TEST_P(QueueManagerTest, LostSessionsAreRebuilt) {
    if (GetParam() != Backend::MariaDB)
        GTEST_SKIP() << "an SQLite connection cannot be dropped from outside";
    TnvQueueSettings s = settings();
    s.CheckInterval = 1;
    TnvQueueManager m(s);
    m.ConsoleTools->WriteDocLogDatabase = false;
    // Asks the manager's own session for its id, then ends it from the test's connection. The lock
    // is held over both steps, so that the watchdog cannot use or rebuild the connection in
    // between and make the id stale.
    const auto kill_session = [&] {
        std::lock_guard<std::recursive_mutex> lock(m.DatabaseLock);
        const std::string id =
            m.Connection().query("SELECT CONNECTION_ID()").value(size_t{0}).as_text();
        conn_->execute("KILL " + id);
    };
    kill_session();
    // The watchdog checks about once a second and has no signal of its own: wait for its message.
    platform::test::WaitUntil([&] { return !m.Message.empty(); }, std::chrono::seconds(60));
    // If the wait ran out, the message is still empty and this check fails, so the result of the
    // wait is not needed.
    EXPECT_EQ(S(m.Message.Get()), "database connection to MSDASQL successful restored");
    EXPECT_TRUE(m.IsConnected());

    // Without the watchdog: the statement fails, its check rebuilds, the next call works.
    TnvQueueManager quiet(settings());
    quiet.ConsoleTools->WriteDocLogDatabase = false;
    {
        std::lock_guard<std::recursive_mutex> lock(quiet.DatabaseLock);
        const std::string id =
            quiet.Connection().query("SELECT CONNECTION_ID()").value(size_t{0}).as_text();
        conn_->execute("KILL " + id);
    }
    // This call meets the dead session and is not repeated by the manager: it fails, and the
    // caller has to try again. Just the start of the message is compared, as the rest is the
    // driver's text.
    TDocumentQueueRecord r = NewRecord();
    EXPECT_FALSE(quiet.CreateQueueRecord(r, nvBD_Database, nvTM_Copy, u"t"));
    EXPECT_NE(S(quiet.Message.Get()).find("error creating queue record ("), std::string::npos);
    TDocumentQueueRecord again = NewRecord();
    EXPECT_TRUE(quiet.CreateQueueRecord(again, nvBD_Database, nvTM_Copy, u"t"))
        << S(quiet.Message.Get());
}

// A manager of the installation: data link, blob folder from the configuration tree and the
// document log in its database.
TEST_P(QueueManagerTest, InstallationSettingsAndDocumentLog) {
    std::filesystem::create_directories(dir_ + "/sys/cfg");
    std::filesystem::create_directories(dir_ + "/registry");
    db::DataLink::write(dir_ + "/sys/cfg/nvsyscfg.udl", cs_);
    ::setenv("NORVIK_REGISTRY", (dir_ + "/registry").c_str(), 1);
    ::setenv("ZUDUVOVEV", (dir_ + "/sys").c_str(), 1);
    // The reader handed to the configuration code returns a copy of these settings, so the tree is
    // read from the test's database. The override lasts until the end of the test.
    TnvConfigDbSettings tree;
    tree.ReconnectDelayMs = 0;
    tree.ConnectionString = Utf8ToString(cs_);
    ScopedSeamOverride<TnvConfigSeams> seams(
        ConfigSeams(), [tree](TnvConfigSeams &s) { s.DbSettingsReader = [tree] { return tree; }; });
    // ASSERT_TRUE leaves the test at once when it fails; the destructor clears the variables on
    // that way out too, so later tests do not see this installation.
    struct Restore {
        ~Restore() {
            ::unsetenv("NORVIK_REGISTRY");
            ::unsetenv("ZUDUVOVEV");
        }
    } restore;
    // Tables left by an earlier run would make the creation below fail or mix old log rows and
    // settings into the checks.
    for (const char *t : {"nv_log", "nv_meta", "nv_configuration"})
        conn_->execute(std::string("DROP TABLE IF EXISTS ") + t);
    db::create_configuration_schema(*conn_);
    db::create_document_log_schema(*conn_);
    {
        // The blob folder is stored before the queue manager is built, because its constructor
        // reads it. The inner scope ends the configuration manager first.
        TnvConfigManager cfg(false, String(), u"nv_configuration");
        ASSERT_TRUE(cfg.SetConfigValue(u"/norvik/Software/norvik vesk daemon/Basics", u"BlobPath",
                                       Variant(Utf8ToString(dir_ + "/custom"))))
            << S(cfg.Message.Get());
    }

    TnvQueueManager m;
    // The path was stored without a final slash; the manager adds it and creates the folder.
    EXPECT_EQ(S(m.BlobPath), dir_ + "/custom/");
    EXPECT_TRUE(std::filesystem::is_directory(dir_ + "/custom"));
    TDocumentQueueRecord r = NewRecord();
    AddData(r, u"page", "bytes");
    ASSERT_TRUE(m.CreateQueueRecord(r, nvBD_FileSystem, nvTM_Copy, u"t")) << S(m.Message.Get());
    std::vector<std::string> types;
    for (db::DataSet ds = conn_->query("SELECT LOGTYPE, LOGTEXT FROM nv_log WHERE DOCID = :D",
                                       {{"D", db::Value(r.Id.Str())}});
         !ds.eof(); ds.next())
        types.push_back(ds.text("LOGTYPE"));
    // The query sets no order, so the types are sorted before the comparison. One document with
    // one blob gives four entries, one of each type.
    std::sort(types.begin(), types.end());
    EXPECT_EQ(types, (std::vector<std::string>{"blob", "create", "meta", "subject"}));

    // A document log that cannot be written leaves the stored document reported as stored.
    conn_->execute("DROP TABLE nv_log");
    TDocumentQueueRecord second = NewRecord();
    EXPECT_TRUE(m.CreateQueueRecord(second, nvBD_Database, nvTM_Copy, u"t"));
    EXPECT_TRUE(m.Message.empty());
    EXPECT_EQ(rows("ID = :ID", {{"ID", db::Value(second.Id.Str())}}), 1);
}

// Each TEST_P above runs once per backend; the silent server test is a plain TEST and runs once.
INSTANTIATE_TEST_SUITE_P(Backends, QueueManagerTest,
                         ::testing::Values(Backend::SQLite, Backend::MariaDB), BackendName);
