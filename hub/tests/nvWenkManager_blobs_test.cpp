// Storing blob lists: batches, sort ids under the queue lock, updates, files renamed into
// place after the commit and left untouched when it fails, transfer modes, bad input, on
// SQLite and MariaDB.
#include "nvWenkManager_testing.h"

#include "foundation/nvExceptions.h"
#include "platform/tests/other_user.h"

#include <cstring>

using namespace nv;
using namespace hubtest;

namespace {

// Fixture for storing blob lists through a real manager: SetUp makes the queue "/Shared" with id
// "QS" and the manager, a test builds blobs with Data, sends them with Store and then checks three
// places, the rows (Col, Count), the files in the queue's blob folder and the list itself, which
// the store changes. Sources to be moved or copied lie in src_, apart from the blob folder.
class HubBlobs : public HubTest {
protected:
    void SetUp() override {
        HubTest::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so without this
        // check the manager would be made on a half-prepared base.
        if (HasFatalFailure())
            return;
        ActiveQueue(u"/Shared", "QS");
        m_ = Manager();
        // The document log (a connection of its own per line) is the store tests' subject; a
        // list of 250 blobs would open a thousand connections here.
        m_->DocLogTools().WriteDocLogDatabase = false;
        src_ = dir_ + "/src/";
        std::filesystem::create_directories(src_);
    }
    void TearDown() override {
        // As a member the manager would otherwise live until the fixture is destroyed, which is
        // after the base TearDown has run.
        m_.reset();
        HubTest::TearDown();
    }
    // Makes a blob whose content is in memory, not in a source file. An empty Id lets the store
    // assign one, and a SortId of -1 asks for the next position of the queue.
    static TnvBlob Data(const std::string &Id, const std::string &Bytes, int SortId = 0) {
        TnvBlob b;
        b.BlobRefId = Id;
        b.BlobData = Bytes;
        b.Extension = u".txt";
        b.BlobSize = static_cast<int64_t>(Bytes.size());
        b.SortId = SortId;
        return b;
    }
    // Turns the outcome into text, so a test can compare success and failure alike. On failure it
    // also checks that the manager's Message holds the same text as the exception. Blobs is not
    // const because the store writes ids and links back into it.
    std::string Store(TnvBlobs &Blobs, bool Update = false, const std::string &Tack = "",
                      TnvTransferMode Mode = nvTM_Copy, const String &Queue = u"/Shared") {
        try {
            m_->CreateBlobRecord(Blobs, Queue, u"alice", TIdType(Tack), Mode, nvQS_Idle, Update,
                                 u"S1");
        } catch (const Exception &e) {
            EXPECT_EQ(m_->Message.Get(), e.Message());
            return S(e.Message());
        }
        return "<stored>";
    }
    std::string Col(const std::string &Id, const std::string &Column) {
        return Text("SELECT " + Column + " FROM nv_wenk_blobs WHERE ID = :ID", {{"ID", Id}});
    }
    // Makes the database itself refuse one id, so the failure comes in the middle of a store.
    // Updates still pass, since the trigger fires on inserts. Both dialects raise the text
    // "refused", which the test looks for in the error. The id becomes part of the trigger's text
    // and must not contain a single quote.
    void RefuseInsert(const std::string &Id) {
        if (GetParam() == Backend::SQLite)
            conn_->execute("CREATE TRIGGER refuse_blob BEFORE INSERT ON nv_wenk_blobs WHEN "
                           "NEW.ID = '" +
                           Id + "' BEGIN SELECT RAISE(ABORT, 'refused'); END");
        else
            conn_->execute("CREATE TRIGGER refuse_blob BEFORE INSERT ON nv_wenk_blobs FOR EACH "
                           "ROW BEGIN IF NEW.ID = '" +
                           Id +
                           "' THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused'; END IF; "
                           "END");
    }
    std::unique_ptr<TnvWenkManager> m_;
    std::string src_;
};

TEST_P(HubBlobs, ALongListGoesInBatchesOfAHundred) {
    TnvBlobs blobs;
    for (int i = 0; i < 250; ++i)
        blobs.push_back(Data("", "d" + std::to_string(i), i));
    const uint64_t before = m_->BatchExecutions();
    EXPECT_EQ(Store(blobs), "<stored>");
    // 250 rows make batches of 100, 100 and 50.
    EXPECT_EQ(m_->BatchExecutions() - before, 3u);
    // A page count of -1 is what the preview worker searches for, so new rows count as not yet
    // rendered.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM nv_wenk_blobs WHERE QUEUEID = 'QS' AND TACKID = '' "
                    "AND PAGECOUNT = -1"),
              250);
    EXPECT_EQ(ReadFile(BlobFolder("QS") + blobs[7].BlobRefId + ".txt"), "d7");
    EXPECT_EQ(Files(BlobFolder("QS")).size(), 250u);
    // The row holds the bare file name, without the folder.
    EXPECT_EQ(Col(blobs[7].BlobRefId, "BLOBLINK"), blobs[7].BlobRefId + ".txt");
    EXPECT_TRUE(blobs[7].BlobData.empty());
}

TEST_P(HubBlobs, MinusOneTakesTheNextPositionOfTheQueueAtItsStatement) {
    // Traced in list order: A finds an empty queue and gets 1, B sets 10, C gets 10 + 1 = 11, D
    // keeps its 3 without lowering the maximum, and E gets 12. The next call goes on from there,
    // so F gets 13.
    TnvBlobs blobs = {Data("A", "a", -1), Data("B", "b", 10), Data("C", "c", -1), Data("D", "d", 3),
                      Data("E", "e", -1)};
    EXPECT_EQ(Store(blobs), "<stored>");
    EXPECT_EQ(Col("A", "SORTID"), "1");
    EXPECT_EQ(Col("B", "SORTID"), "10");
    EXPECT_EQ(Col("C", "SORTID"), "11");
    EXPECT_EQ(Col("D", "SORTID"), "3");
    EXPECT_EQ(Col("E", "SORTID"), "12");
    TnvBlobs more = {Data("F", "f", -1)};
    EXPECT_EQ(Store(more), "<stored>");
    EXPECT_EQ(Col("F", "SORTID"), "13");
    EXPECT_EQ(m_->GetMaxSortId(u"/Shared"), 13);
}

// New rows are sent together: an id that comes again later in the list updates the row its
// first entry made, -1 positions follow the explicit ones sent before them, and rows with
// more data than one statement carries keep their bytes.
TEST_P(HubBlobs, RowsSentTogetherKeepTheListsOrderAndTheirData) {
    // The second R must become an update: the position stays 5 from the first entry, while size (6
    // bytes) and file come from "second". T follows the highest position sent before it, 8, and
    // gets 9. Five entries leave four rows.
    TnvBlobs blobs = {Data("R", "first", 5), Data("S", "s", 8), Data("R", "second", 6),
                      Data("T", "t", -1), Data("U", "u", 2)};
    ASSERT_EQ(Store(blobs), "<stored>");
    EXPECT_EQ(Col("R", "SORTID"), "5");
    EXPECT_EQ(Col("R", "BLOBSIZE"), "6");
    EXPECT_EQ(ReadFile(BlobFolder("QS") + "R.txt"), "second");
    EXPECT_EQ(Col("T", "SORTID"), "9");
    EXPECT_EQ(Col("U", "SORTID"), "2");
    EXPECT_EQ(Count("SELECT COUNT(*) FROM nv_wenk_blobs"), 4);

    m_->BlobDestination = nvBD_Database;
    TnvBlobs large;
    // Each row is filled with a letter of its own, so bytes that end up in the wrong row show.
    for (int i = 0; i < 4; ++i)
        large.push_back(Data("L" + std::to_string(i), std::string(700000, char('a' + i)), i));
    ASSERT_EQ(Store(large), "<stored>");
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(Col("L" + std::to_string(i), "BLOBDATA"), std::string(700000, char('a' + i)));
}

TEST_P(HubBlobs, UpdatesKeepPositionStateAndDate) {
    TnvBlobs first = {Data("A", "old", 4)};
    ASSERT_EQ(Store(first), "<stored>");
    // Sets values that differ from what a store writes for a new row, so a column the update
    // overwrites can be told from one it keeps.
    conn_->execute("UPDATE nv_wenk_blobs SET STATE = 'ONHOLD', CREATIONDATE = 'X', PAGECOUNT = 3");
    TnvBlobs mixed = {Data("A", "new", 9), Data("B", "b", 2)};
    // Update is false here, yet A has a row and is updated, while B is inserted. A's SortId of 9
    // is ignored, and its page count returns to -1 because the content is new.
    ASSERT_EQ(Store(mixed, false, "T1"), "<stored>");
    EXPECT_EQ(Col("A", "SORTID"), "4");
    EXPECT_EQ(Col("A", "STATE"), "ONHOLD");
    EXPECT_EQ(Col("A", "CREATIONDATE"), "X");
    EXPECT_EQ(Col("A", "PAGECOUNT"), "-1");
    EXPECT_EQ(Col("A", "TACKID"), "T1");
    EXPECT_EQ(Col("B", "STATE"), "IDLE");
    EXPECT_EQ(ReadFile(BlobFolder("QS") + "A.txt"), "new");
    TnvBlobs upd = {Data("B", "b2", 7)};
    ASSERT_EQ(Store(upd, true), "<stored>");
    EXPECT_EQ(Col("B", "SORTID"), "2");
    // With Update an id without a row changes nothing, and no row appears.
    TnvBlobs none = {Data("Z", "z", 1)};
    ASSERT_EQ(Store(none, true), "<stored>");
    EXPECT_EQ(Col("Z", "ID"), "<none>");
}

TEST_P(HubBlobs, AFailedStoreLeavesRowsFilesAndSourcesAsTheyWere) {
    TnvBlobs first = {Data("A", "old", 1)};
    ASSERT_EQ(Store(first), "<stored>");
    RefuseInsert("BAD");
    WriteFile(src_ + "s.txt", "source");
    TnvBlob fileBlob;
    fileBlob.BlobRefId = "F";
    fileBlob.BlobLink = U(src_ + "s.txt");
    fileBlob.Extension = u".txt";
    // BAD comes last on purpose: the update of A and the insert of F precede it in the list, and
    // both must be undone.
    TnvBlobs blobs = {Data("A", "new", 1), fileBlob, Data("BAD", "x", 2)};
    const std::string err = Store(blobs, false, "", nvTM_Move);
    EXPECT_EQ(err.rfind("error creating wenk blob records (", 0), 0u) << err;
    EXPECT_NE(err.find("refused"), std::string::npos) << err;
    EXPECT_EQ(ReadFile(BlobFolder("QS") + "A.txt"), "old");
    // Comparing the whole folder also catches a temporary file left behind, not just a missing or
    // replaced one.
    EXPECT_EQ(Files(BlobFolder("QS")), std::vector<std::string>{"A.txt"});
    EXPECT_EQ(Count("SELECT COUNT(*) FROM nv_wenk_blobs"), 1);
    EXPECT_EQ(ReadFile(src_ + "s.txt"), "source");
}

TEST_P(HubBlobs, MoveTakesSourcesAfterTheCommitAndCopyLeavesThem) {
    WriteFile(src_ + "m.pdf", "m");
    WriteFile(src_ + "c.pdf", "c");
    TnvBlob m;
    m.BlobLink = U(src_ + "m.pdf");
    m.MimeType = u"application/pdf";
    TnvBlobs moved = {m};
    ASSERT_EQ(Store(moved, false, "", nvTM_Move), "<stored>");
    EXPECT_FALSE(std::filesystem::exists(src_ + "m.pdf"));
    // In the list the link becomes the full path of the stored file, so the caller can read it at
    // once.
    EXPECT_EQ(S(moved[0].BlobLink), BlobFolder("QS") + moved[0].BlobRefId + ".pdf");
    EXPECT_EQ(S(moved[0].BlobName), "m");
    EXPECT_EQ(ReadFile(S(moved[0].BlobLink)), "m");
    TnvBlob c;
    c.BlobLink = U(src_ + "c.pdf");
    TnvBlobs copied = {c};
    ASSERT_EQ(Store(copied), "<stored>");
    EXPECT_TRUE(std::filesystem::exists(src_ + "c.pdf"));
}

// Move says nothing of the sources it removed; a source it cannot remove stays, said once with
// its name and the reason.
TEST_P(HubBlobs, ASourceMoveCannotRemoveIsSaidOnceWithItsReason) {
    TnvConsoleTools log;
    log.LogToFile = false;
    m_->ConsoleTools = &log;
    WriteFile(src_ + "moved.pdf", "m");
    WriteFile(src_ + "kept.pdf", "k");
    TnvBlob moved, kept;
    moved.BlobLink = U(src_ + "moved.pdf");
    kept.BlobLink = U(src_ + "kept.pdf");
    TnvBlobs first = {moved}, second = {kept};
    ASSERT_EQ(Store(first, false, "", nvTM_Move), "<stored>");
    EXPECT_EQ(LogLines(log, "not removed"), 0);
    {
        // Removing a file needs write permission on its folder, so a read-only folder makes the
        // removal fail with EACCES while the source stays readable. The store still succeeds, as
        // the row is already committed by then. The block ends the restriction before the checks.
        const nv::platform::test::ReadOnlyFolder frozen(src_);
        ASSERT_EQ(Store(second, false, "", nvTM_Move), "<stored>");
    }
    EXPECT_EQ(LogLines(log, "not removed"), 1);
    EXPECT_EQ(LogLines(log, "sourcefile " + src_ + "kept.pdf not removed (" +
                                std::strerror(EACCES) + ")"),
              1);
    EXPECT_EQ(Files(src_), std::vector<std::string>{"kept.pdf"});
    EXPECT_EQ(ReadFile(S(second[0].BlobLink)), "k");
    // The log is a local and the manager lives on until TearDown, so the pointer must not outlast
    // it.
    m_->ConsoleTools = nullptr;
}

TEST_P(HubBlobs, BadInputGetsItsTextAndStoresNothing) {
    TnvBlobs empty;
    EXPECT_EQ(Store(empty), "error creating wenk blob records (bloblist is empty)");
    TnvBlobs one = {Data("A", "a")};
    EXPECT_EQ(Store(one, false, "", nvTM_Copy, u"/Nowhere"),
              "error creating wenk blob records (wenk work queue /Nowhere not found)");
    // The file name is built from the id and the extension, so this id would lead out of the blob
    // folder.
    TnvBlobs unsafe = {Data("../A", "a")};
    EXPECT_EQ(Store(unsafe),
              "error creating wenk blob records (invalid blob file name \"../A.txt\")");
    TnvBlob missing;
    missing.BlobLink = U(src_ + "none.txt");
    TnvBlobs gone = {missing};
    EXPECT_EQ(Store(gone), "error creating wenk blob records (sourcefile " + src_ +
                               "none.txt does not exists!)");
    // A source that is a symbolic link: its target could be any file.
    WriteFile(dir_ + "/secret.txt", "SECRET");
    std::filesystem::create_symlink(dir_ + "/secret.txt", src_ + "link.txt");
    // Both modes must refuse the link, and a refused move must leave it in place.
    for (const TnvTransferMode mode : {nvTM_Move, nvTM_Copy}) {
        TnvBlob linked;
        linked.BlobLink = U(src_ + "link.txt");
        TnvBlobs list = {linked};
        EXPECT_EQ(Store(list, false, "", mode), "error creating wenk blob records (sourcefile " +
                                                    src_ + "link.txt is not a regular file)");
    }
    EXPECT_TRUE(std::filesystem::is_symlink(src_ + "link.txt"));
    // Checked once at the end, so it covers every refused list above.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM nv_wenk_blobs"), 0);
    EXPECT_TRUE(Files(BlobFolder("QS")).empty());
}

TEST_P(HubBlobs, BlobsAreQueuedForPreviewsOnlyWhenPreviewsAreMade) {
    TnvBlobs a = {Data("A", "a")};
    ASSERT_EQ(Store(a), "<stored>");
    EXPECT_TRUE(m_->BlobWorkList().empty());
    m_->StopPreviewWorker(); // it would take the list
    // Turned on after the stop, because the worker leaves the work list alone while this is off.
    m_->WebImageGenerate = true;
    TnvBlobs b = {Data("B", "b"), Data("C", "c")};
    ASSERT_EQ(Store(b), "<stored>");
    const TnvBlobs work = m_->BlobWorkList();
    ASSERT_EQ(work.size(), 2u);
    EXPECT_EQ(work[1].BlobRefId, "C");
}

} // namespace

// Runs each test once per backend; GetParam in RefuseInsert picks the trigger dialect from this
// value.
INSTANTIATE_TEST_SUITE_P(Backends, HubBlobs, ::testing::Values(Backend::SQLite, Backend::MariaDB),
                         BackendName);
