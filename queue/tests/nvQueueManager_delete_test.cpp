// Tests of deleting, resetting and suspending queue records and of the status table.
#include "nvQueueManager_testing.h"

#include "foundation/nvDateTime.h"
#include "foundation/nvSysUtils.h"

#include <fstream>

using namespace nv;
using namespace queuetest;

// Checks, on SQLite and MariaDB alike, what deleting, resetting and suspending do to the rows of
// nv_queue and to the files in the blob folder, and what the HTML status table contains. Documents
// come from store(), which goes through the manager's own CreateQueueRecord. Direct SQL on conn_
// then forces links or states the tests need, and the outcome is read back through rows(),
// column() and the file helpers. A document has one row per blob: the row with SUBID 0 also
// carries the first blob, so two blobs make two rows.
class QueueDelete : public QueueTest {
protected:
    // A stored document with blobs of the given names and contents (file-system blobs).
    TDocumentQueueRecord store(TnvQueueManager &m, const std::vector<std::string> &blobs,
                               TnvBlobDestination dest = nvBD_FileSystem,
                               const std::string &stack = {}) {
        TDocumentQueueRecord r;
        InitQueueRecord(r);
        r.State = nvQS_Idle;
        r.StackId = TIdType(stack);
        for (const std::string &name : blobs) {
            TnvBlob b;
            b.BlobName = Utf8ToString(name);
            b.Extension = u".txt";
            b.BlobData = "data of " + name;
            b.BlobSize = static_cast<int64_t>(b.BlobData.size());
            r.Blobs.push_back(b);
        }
        // EXPECT rather than ASSERT, because a gtest ASSERT cannot return from a function that
        // yields a value. A failed create therefore marks the test failed but still hands r back.
        EXPECT_TRUE(m.CreateQueueRecord(r, dest, nvTM_Copy, u"t")) << S(m.Message.Get());
        return r;
    }
    bool blob(const std::string &name) { return std::filesystem::exists(blobs_ + name); }
    std::string state(const std::string &id) { return column("STATE", id).at(0); }
};

TEST_P(QueueDelete, DeleteByIdRemovesRowsThenUnsharedFiles) {
    auto m = manager();
    const TDocumentQueueRecord a = store(*m, {"a1", "a2"});
    // A second document naming a file of the first one (a file referenced in place).
    const TDocumentQueueRecord b = store(*m, {"b1"});
    // Document b has a single row, so this replaces its only link. From here on a1.txt is named by
    // two documents and b1.txt by none.
    conn_->execute("UPDATE nv_queue SET BLOBLINK = 'a1.txt' WHERE ID = :ID",
                   {{"ID", db::Value(b.Id.Str())}});
    ASSERT_TRUE(m->DeleteQueueRecord(a.Id.Str(), u"user")) << S(m->Message.Get());
    EXPECT_EQ(rows("ID = :ID", {{"ID", db::Value(a.Id.Str())}}), 0);
    EXPECT_TRUE(blob("a1.txt")); // still named by the other document
    EXPECT_FALSE(blob("a2.txt"));
    ASSERT_TRUE(m->DeleteQueueRecord(b.Id.Str(), u"user"));
    EXPECT_FALSE(blob("a1.txt"));
    EXPECT_TRUE(blob("b1.txt")); // no row names it any more, but it was never this one's link

    // A missing id is an error for this single delete, unlike deleting by an unmatched stack or
    // setting the state of an unknown id, which both report success.
    EXPECT_FALSE(m->DeleteQueueRecord("NOPE", u"user"));
    EXPECT_EQ(S(m->Message.Get()), "queue item with id NOPE not found!");
}

TEST_P(QueueDelete, DatabaseBlobsTakeTheFileOfTheirName) {
    auto m = manager();
    // An ofstream does not create missing folders, so the blob folder has to exist before scan.pdf
    // is put there by hand.
    std::filesystem::create_directories(blobs_);
    std::ofstream(blobs_ + "scan.pdf") << "x";
    std::ofstream(dir_ + "/scan.pdf") << "source";
    TDocumentQueueRecord r;
    InitQueueRecord(r);
    r.Blobs.emplace_back();
    // The blob carries a link but no data, so its content comes from the source file. The row
    // keeps only the bare name "scan.pdf", and the delete resolves that name in the blob folder,
    // leaving the source alone.
    r.Blobs[0].BlobLink = Utf8ToString(dir_ + "/scan.pdf");
    r.Blobs[0].Extension = u".pdf";
    ASSERT_TRUE(m->CreateQueueRecord(r, nvBD_Database, nvTM_Copy, u"t"));
    EXPECT_EQ(column("BLOBLINK", r.Id.Str())[0], "scan.pdf");
    ASSERT_TRUE(m->DeleteQueueRecord(r.Id.Str(), u"user"));
    EXPECT_FALSE(blob("scan.pdf"));
    EXPECT_TRUE(std::filesystem::exists(dir_ + "/scan.pdf"));
}

TEST_P(QueueDelete, NamesFromTheTableStayInTheBlobFolder) {
    auto m = manager();
    std::ofstream(dir_ + "/victim.txt") << "keep";
    const TDocumentQueueRecord r = store(*m, {"x"});
    // With no WHERE this hits every row, here just the one of r. The link climbs out of the blob
    // folder; the delete must still succeed without following it.
    conn_->execute("UPDATE nv_queue SET BLOBLINK = '../victim.txt'");
    ASSERT_TRUE(m->DeleteQueueRecord(r.Id.Str(), u"user"));
    EXPECT_TRUE(std::filesystem::exists(dir_ + "/victim.txt"));
}

TEST_P(QueueDelete, DeleteByStackAndAll) {
    auto m = manager();
    const TDocumentQueueRecord s1 = store(*m, {"s1a", "s1b", "s1c"}, nvBD_FileSystem, "STACK");
    const TDocumentQueueRecord other = store(*m, {"o"}, nvBD_FileSystem, "OTHER");
    // This overload selects by stack and key hash. Three blobs made three rows, and all go
    // together with their files, leaving the single row of the other document.
    ASSERT_TRUE(m->DeleteQueueRecord("STACK", s1.KeyHash.Str(), u"u")) << S(m->Message.Get());
    EXPECT_EQ(rows(), 1);
    EXPECT_FALSE(blob("s1a.txt") || blob("s1b.txt") || blob("s1c.txt"));
    EXPECT_TRUE(blob("o.txt"));
    ASSERT_TRUE(m->DeleteQueueRecord("NONE", "NONE", u"u"));
    // Adds a database document beside the remaining file-system one, so that deleting everything
    // covers both kinds of storage.
    store(*m, {"z"}, nvBD_Database);
    ASSERT_TRUE(m->DeleteAllQueueRecords(u"u")) << S(m->Message.Get());
    EXPECT_EQ(rows(), 0);
    EXPECT_TRUE(files().empty());
}

TEST_P(QueueDelete, ResetSuspendAndStates) {
    auto m = manager();
    std::map<std::string, std::string> ids;
    for (const char *st : {"IMPORT", "PROCESSING", "ERROR", "ONHOLD", "EXPORT", "IDLE"}) {
        const TDocumentQueueRecord r = store(*m, {"b1", "b2"}, nvBD_Database, "ST");
        // Matching on ID alone changes the blob row as well as the head row. That is what later
        // lets the checks tell a change of the head from a change of both.
        conn_->execute("UPDATE nv_queue SET STATE = :S, RETRIES = 4 WHERE ID = :ID",
                       {{"S", db::Value(st)}, {"ID", db::Value(r.Id.Str())}});
        ids[st] = r.Id.Str();
    }
    ASSERT_TRUE(m->ResetAllQueueRecords(u"u"));
    for (const auto &[st, id] : ids) {
        // Documents being imported or processed are passed over by the bulk reset, keeping state
        // and retry count. The other four go to IDLE with 0 retries.
        const bool kept = st == "IMPORT" || st == "PROCESSING";
        EXPECT_EQ(state(id), kept ? st : "IDLE") << st;
        EXPECT_EQ(column("RETRIES", id)[0], kept ? "4" : "0") << st;
        EXPECT_EQ(column("STATE", id)[1], st) << "blob rows keep their state";
    }
    ASSERT_TRUE(m->SuspendAllQueueRecords(u"u"));
    EXPECT_EQ(state(ids["IMPORT"]), "IMPORT");
    EXPECT_EQ(state(ids["PROCESSING"]), "PROCESSING");
    EXPECT_EQ(state(ids["ERROR"]), "ONHOLD");

    // Resetting by id does reach a PROCESSING document, which the bulk call left untouched.
    ASSERT_TRUE(m->ResetQueueRecord(ids["PROCESSING"], u"u"));
    EXPECT_EQ(state(ids["PROCESSING"]), "IDLE");
    // The record is already ONHOLD from the bulk suspend, so the retry date is what shows the
    // effect of this call.
    ASSERT_TRUE(m->SuspendQueueRecord(ids["IDLE"], 3, u"u"));
    EXPECT_EQ(state(ids["IDLE"]), "ONHOLD");
    const TDateTime retry =
        TnvDateTime::TimeStampStrToDateTime(Utf8ToString(column("RETRYDATE", ids["IDLE"])[0]));
    // A TDateTime counts days, so 3 means three days ahead, and the tolerance of 0.01 is about 14
    // minutes.
    EXPECT_NEAR(retry, Now() + 3, 0.01);

    ASSERT_TRUE(m->SetQueueRecordState(ids["ERROR"], nvQS_Warning));
    // Only the head row takes the new state; the second row still has the ERROR written by the SQL
    // above.
    EXPECT_EQ(column("STATE", ids["ERROR"]), (std::vector<std::string>{"WARNING", "ERROR"}));
    ASSERT_TRUE(m->SetStackRecordsState("ST", nvQS_Export));
    EXPECT_EQ(rows("STATE = 'EXPORT' AND SUBID = 0"), 6);
    EXPECT_TRUE(m->SetQueueRecordState("NOPE", nvQS_Idle));
}

TEST_P(QueueDelete, StatusTable) {
    auto m = manager();
    const std::string empty = m->CreateWebQueueTable({}, "/root/", "/style/");
    EXPECT_NE(empty.find("<img src=\"/style/tabdots.gif\" align=\"absmiddle\">State</td>"),
              std::string::npos);
    EXPECT_NE(empty.find("<td width=\"150\">Queue is empty</td>"), std::string::npos);
    // The closing tag has 8 characters and the line break 2, hence the last 10.
    EXPECT_EQ(empty.substr(empty.size() - 10), "</table>\r\n");

    TDocumentQueueRecord e;
    e.Id = TIdType("ID'1");
    e.State = nvQS_Error;
    e.Task = nvQT_Pluvex;
    e.Priority = 8;
    e.Retries = 2;
    e.Subject = u"<script>alert(1)</script> & more";
    e.Client = u"\"host\"";
    e.Blobs.resize(1);
    const std::string t = m->CreateWebQueueTable({e}, "/root/", "/style/");
    EXPECT_NE(t.find("/style/tagerror.gif"), std::string::npos);
    EXPECT_NE(t.find("<td>ERROR</td><td>PLUVEX</td><td>Timecritical (8)</td><td>2</td>"),
              std::string::npos);
    EXPECT_NE(t.find("<td>&lt;script&gt;alert(1)&lt;/script&gt; &amp; more</td></tr>\r\n"),
              std::string::npos);
    EXPECT_NE(t.find("<td>&quot;host&quot;</td>"), std::string::npos);
    // The id passes through two encodings: its apostrophe becomes %27 for the URL, while the
    // quotes around the script's address become &#39; for the HTML attribute.
    EXPECT_NE(t.find("window.location=&#39;/root/queuedetail?id=ID%271&#39;"), std::string::npos);
    EXPECT_EQ(t.find("<script>"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Backends, QueueDelete,
                         ::testing::Values(Backend::SQLite, Backend::MariaDB), BackendName);
