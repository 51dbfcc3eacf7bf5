// Tack states, deleting tacks and blobs, blob changes: one transaction per call, files after
// the rows, exact preview names and checked path names, on SQLite and MariaDB.
#include "nvWenkManager_testing.h"

#include "foundation/nvExceptions.h"

using namespace nv;
using namespace hubtest;

namespace {

// Works on one shared queue with real blob files beside the rows, since deleting has to keep the
// two in step.
class HubStates : public HubTest {
protected:
    void SetUp() override {
        HubTest::SetUp();
        if (HasFatalFailure())
            return;
        ActiveQueue(u"/Shared", "QS");
        // The queue node has to exist before this, as the manager loads its list when it is built.
        m_ = Manager();
        std::filesystem::create_directories(BlobFolder("QS"));
    }
    void TearDown() override {
        m_.reset();
        HubTest::TearDown();
    }
    void Tack(const std::string &Id) {
        conn_->execute("INSERT INTO nv_wenk_tacks (ID,QUEUEID,STATE,CREATIONDATE) VALUES "
                       "(:ID,'QS','IDLE','0')",
                       {{"ID", Id}});
    }
    // A blob row with its file.
    void Blob(const std::string &Id, const std::string &TackId, int SortId,
              const std::string &Link = "") {
        // The stored link defaults to the file name made of id and extension. A different Link
        // changes only the column, not where the file is written.
        conn_->execute("INSERT INTO nv_wenk_blobs (ID,SORTID,TACKID,QUEUEID,STATE,CREATIONDATE,"
                       "EXTENSION,BLOBLINK) VALUES (:ID,:SO,:T,'QS','IDLE',:C,'.txt',:L)",
                       {{"ID", Id},
                        {"SO", SortId},
                        {"T", TackId},
                        {"C", "000" + std::to_string(SortId)},
                        {"L", Link.empty() ? Id + ".txt" : Link}});
        // An id with a slash gets a row but no file, so the helper itself never writes outside the
        // folder.
        if (Id.find('/') == std::string::npos)
            WriteFile(BlobFolder("QS") + Id + ".txt", Id);
    }
    std::string Col(const std::string &Id, const std::string &Column) {
        return Text("SELECT " + Column + " FROM nv_wenk_blobs WHERE ID = :ID", {{"ID", Id}});
    }
    int64_t Rows(const std::string &Table) { return Count("SELECT COUNT(*) FROM " + Table); }
    // The project's exception is caught first, so that its Message() is used and not the plain
    // what().
    template <class F> std::string Raises(F f) {
        try {
            f();
        } catch (const Exception &e) {
            return S(e.Message());
        } catch (const std::exception &e) {
            return e.what();
        }
        return "<no error>";
    }
    // A trigger that refuses changes of the blob row with the id.
    void RefuseBlob(const std::string &Id, const char *Event) {
        // Makes the database itself refuse one row, so a failure can be placed in the middle of a
        // call. The condition uses NEW, which exists for INSERT and UPDATE but not for DELETE, so
        // Event has to be one of those two.
        if (GetParam() == Backend::SQLite)
            conn_->execute(std::string("CREATE TRIGGER refuse_") + Event + " BEFORE " + Event +
                           " ON nv_wenk_blobs WHEN NEW.ID = '" + Id +
                           "' BEGIN SELECT RAISE(ABORT, 'refused'); END");
        else
            conn_->execute(std::string("CREATE TRIGGER refuse_") + Event + " BEFORE " + Event +
                           " ON nv_wenk_blobs FOR EACH ROW BEGIN IF NEW.ID = '" + Id +
                           "' THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused'; END IF; "
                           "END");
    }
    std::unique_ptr<TnvWenkManager> m_;
};

// The state is passed on from the tack to its blobs; B2 has no tack and keeps its own. An unknown
// tack id is no error, the call just changes nothing.
TEST_P(HubStates, AStateChangesTheTackAndItsBlobs) {
    Tack("T1");
    Blob("B1", "T1", 1);
    Blob("B2", "", 2);
    EXPECT_TRUE(m_->SetQueueRecordState(TIdType("T1"), nvQS_OnHold));
    EXPECT_EQ(Text("SELECT STATE FROM nv_wenk_tacks WHERE ID = 'T1'"), "ONHOLD");
    EXPECT_EQ(Col("B1", "STATE"), "ONHOLD");
    EXPECT_EQ(Col("B2", "STATE"), "IDLE");
    EXPECT_TRUE(m_->SetQueueRecordState(TIdType("NONE"), nvQS_Idle));
}

// Blobs kept from a deleted tack lose their tack and move behind the highest position in the
// queue. That is B7 at 7, so positions 1 and 2 become 8 and 9.
TEST_P(HubStates, DeletingWithKeepBlobsPlacesThemAfterTheQueue) {
    Tack("T1");
    Blob("B1", "T1", 1);
    Blob("B2", "T1", 2);
    Blob("B7", "", 7);
    TnvBlobs out;
    ASSERT_TRUE(m_->DeleteQueueRecord(TIdType("T1"), true, out, u"bob"));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].BlobRefId, "B1");
    // The returned list shows the blobs as they were in the tack, with the old positions; the new
    // ones are only in the rows.
    EXPECT_EQ(out[0].SortId, 1);
    EXPECT_EQ(out[1].SortId, 2);
    EXPECT_EQ(Col("B1", "SORTID"), "8");
    EXPECT_EQ(Col("B2", "SORTID"), "9");
    EXPECT_EQ(Col("B1", "TACKID"), "");
    EXPECT_EQ(Rows("nv_wenk_tacks"), 0);
    EXPECT_EQ(Files(BlobFolder("QS")).size(), 3u);
    Tack("T2");
    Blob("B3", "T2", 1);
    std::string err;
    EXPECT_TRUE(XmlLintAccepts(m_->GetDeleteQueueRecordXML(TIdType("T2"), true, u"bob"), &err))
        << err;
}

TEST_P(HubStates, DeletingATackRemovesRowsThenFiles) {
    Tack("T1");
    Blob("B1", "T1", 1);
    // The link points elsewhere, yet the file in the queue's folder is the one that goes: B2.txt
    // is missing from the listing below. Deleting goes by id and extension, not by the link.
    Blob("B2", "T1", 2, "/elsewhere/keep.txt");
    WriteFile(dir_ + "/keep.txt", "x");
    Blob("B3", "", 3);
    TnvBlobs out;
    ASSERT_TRUE(m_->DeleteQueueRecord(TIdType("T1"), false, out, u"bob"));
    EXPECT_EQ(out.size(), 2u);
    EXPECT_EQ(Files(BlobFolder("QS")), std::vector<std::string>{"B3.txt"});
    EXPECT_EQ(Rows("nv_wenk_blobs"), 1);
    // An id of only blanks counts as empty. The message shows it as given, hence the three blanks
    // in a row.
    EXPECT_EQ(Raises([&] { m_->DeleteQueueRecord(TIdType(" "), u"bob"); }),
              "error deleting queue record with id   (empty queue record id not allowed)");
    // A row whose file name leaves the folder stops the delete before anything goes.
    Tack("T2");
    // B4 is in order and comes first by position. It survives only because all file names are
    // checked before the first row or file is removed.
    Blob("B4", "T2", 1);
    Blob("../B5", "T2", 2);
    EXPECT_EQ(Raises([&] { m_->DeleteQueueRecord(TIdType("T2"), u"bob"); }),
              "error deleting queue record with id T2 (invalid blob file name \"../B5.txt\")");
    // B3 from above, B4 and "../B5" make the three rows left.
    EXPECT_EQ(Rows("nv_wenk_blobs"), 3);
    EXPECT_EQ(Rows("nv_wenk_tacks"), 1);
    EXPECT_TRUE(std::filesystem::exists(BlobFolder("QS") + "B4.txt"));
}

// Previews are matched as id, underscore, page digits and ".jpg". A looser match by prefix would
// take AB12's preview along with AB1, and AB1_x.jpg, which has no page number, belongs to neither.
TEST_P(HubStates, DeletingABlobTakesExactlyItsPreviews) {
    Tack("T1");
    Blob("AB1", "T1", 1);
    Blob("AB12", "", 2);
    const std::string cache = dir_ + "/sys/data/wenk/cache/AB/";
    std::filesystem::create_directories(cache);
    for (const char *f : {"AB1_00000.jpg", "AB1_00001.jpg", "AB12_00000.jpg", "AB1_x.jpg"})
        WriteFile(cache + f, "j");
    ASSERT_TRUE(m_->DeleteBlob(TIdType("AB1")));
    EXPECT_EQ(Files(cache), (std::vector<std::string>{"AB12_00000.jpg", "AB1_x.jpg"}));
    EXPECT_EQ(Files(BlobFolder("QS")), std::vector<std::string>{"AB12.txt"});
    ASSERT_TRUE(m_->DeleteBlob(TIdType("AB12")));
    EXPECT_EQ(Files(cache), std::vector<std::string>{"AB1_x.jpg"});
    EXPECT_EQ(Rows("nv_wenk_blobs"), 0);
    // Deleting a blob that is not there succeeds, so a repeated call does no harm; a malformed id
    // is an error.
    EXPECT_TRUE(m_->DeleteBlob(TIdType("NONE")));
    EXPECT_EQ(Raises([&] { m_->DeleteBlob(TIdType("../x")); }),
              "error deleting blob with id ../x (invalid blob id \"../x\")");
}

// Changes are sent in batches, but the whole call is one transaction. 201 changes take three batch
// executions instead of 201 single ones, and an empty list takes none.
TEST_P(HubStates, BlobChangesRunInBatchesOfOneTransaction) {
    TnvWenkBlobs list;
    for (int i = 0; i < 201; ++i) {
        Blob("B" + std::to_string(i), "", i);
        // The fields are id, tack, position and state. Positions from 1000 on cannot be confused
        // with the old ones, 0 to 200.
        list.push_back({TIdType("B" + std::to_string(i)), TIdType("T9"), 1000 + i, nvQS_OnHold});
    }
    const uint64_t before = m_->BatchExecutions();
    m_->ChangeBlobs(list);
    EXPECT_EQ(m_->BatchExecutions() - before, 3u);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM nv_wenk_blobs WHERE TACKID = 'T9' AND STATE = "
                    "'ONHOLD' AND SORTID >= 1000"),
              201);
    m_->ChangeBlobs({});
    EXPECT_EQ(m_->BatchExecutions() - before, 3u);
    // A refused change undoes the whole call.
    RefuseBlob("B150", "UPDATE");
    // The second round differs from the stored rows only in the state. A single IDLE row
    // afterwards would therefore be a change that was not undone.
    for (auto &b : list)
        b.State = nvQS_Idle;
    EXPECT_NE(Raises([&] { m_->ChangeBlobs(list); }).find("refused"), std::string::npos);
    EXPECT_NE(S(m_->Message.Get()).find("blob update exception ("), std::string::npos);
    // B150 stands in the middle, so changes before it had already been made when it was refused;
    // they have to be gone too.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM nv_wenk_blobs WHERE STATE = 'IDLE'"), 0);
    // The trigger is still in place but concerns only B150, so a single change of B1 goes through.
    m_->ChangeBlob(TIdType("B1"), 5, TIdType(""), nvQS_Idle);
    EXPECT_EQ(Col("B1", "SORTID"), "5");
}

TEST_P(HubStates, BlobChangeAndDeleteLists) {
    Blob("B1", "T1", 3);
    Blob("B2", "", 4);
    // A missing attribute is not "leave as it is": B1 is given without any and loses tack T1,
    // position 3 and state IDLE to an empty tack, 0 and UNKNOWN. A caller has to send all three to
    // keep them.
    m_->ChangeBlobsXML("<nvBlobs><Blob>B1</Blob><Blob TId=\"T5\" SId=\"7\" "
                       "State=\"ONHOLD\">B2</Blob></nvBlobs>");
    EXPECT_EQ(Col("B1", "TACKID"), "");
    EXPECT_EQ(Col("B1", "SORTID"), "0");
    EXPECT_EQ(Col("B1", "STATE"), "UNKNOWN");
    EXPECT_EQ(Col("B2", "TACKID"), "T5");
    EXPECT_EQ(Col("B2", "SORTID"), "7");
    EXPECT_EQ(Col("B2", "STATE"), "ONHOLD");
    EXPECT_NE(Raises([&] { m_->ChangeBlobsXML("<nvBlobs><Blob"); }), "<no error>");
    // The element names differ from those above on purpose; what raises the error is the position
    // "x1", which is no number. B1's position stays 0.
    EXPECT_NE(Raises([&] { m_->ChangeBlobsXML("<a><b SId=\"x1\">B1</b></a>"); }), "<no error>");
    EXPECT_EQ(Col("B1", "SORTID"), "0");
    // A failing blob stops the list; the blobs before it stay deleted.
    Blob("B3", "", 5);
    // Unlike changes, deletions of a list are done blob by blob: B1 is gone for good, "../x" stops
    // the call and B3 is never reached.
    EXPECT_EQ(Raises([&] { m_->DeleteBlobsXML("<d><b>B1</b><b>../x</b><b>B3</b></d>"); }),
              "error deleting blob with id ../x (invalid blob id \"../x\")");
    EXPECT_EQ(Col("B1", "ID"), "<none>");
    EXPECT_EQ(Col("B3", "ID"), "B3");
}

// Follows one blob's previews through being switched off, first rendering, finding them present,
// forced rendering from another file and a page that cannot be stored.
TEST_P(HubStates, PreviewsAreRenderedBesideAndOldPagesBeyondTheCountGo) {
    // Makes a PDF with the given number of pages from a small PostScript text. Ghostscript leaves
    // it in a folder of its own, so it is copied to the test's folder.
    const auto pdf = [&](const std::string &name, int pages) {
        std::string ps = "%!PS\n/Helvetica findfont 48 scalefont setfont\n";
        for (int p = 1; p <= pages; ++p)
            ps += "72 700 moveto (Page " + std::to_string(p) + ") show showpage\n";
        const std::string made = GsOnce(ps, {"-sPAPERSIZE=a4", "-sDEVICE=pdfwrite"}, name);
        ASSERT_FALSE(made.empty());
        std::filesystem::copy_file(made + "/" + name, dir_ + "/" + name);
    };
    pdf("three.pdf", 3);
    pdf("one.pdf", 1);
    conn_->execute("INSERT INTO nv_wenk_blobs (ID,SORTID,QUEUEID,STATE,EXTENSION) VALUES "
                   "('AB1',1,'QS','IDLE','.pdf')");
    std::filesystem::copy_file(dir_ + "/three.pdf", BlobFolder("QS") + "AB1.pdf");
    // Starts at -1 so that the 0 checked below must have been written by the call.
    int32_t pages = -1;
    // Preview generation is off by default, and then even the forced call returns false and
    // reports no pages.
    EXPECT_FALSE(m_->GenerateAlternativeBlob(TIdType("AB1"), pages, u"", true));
    EXPECT_EQ(pages, 0);
    m_->StopPreviewWorker(); // it would render the page-less AB1 too
    m_->WebImageGenerate = true;
    m_->WebImageDPI = 30;
    ASSERT_TRUE(m_->GenerateAlternativeBlob(TIdType("AB1"), pages, u"", false));
    EXPECT_EQ(pages, 3);
    const std::string cache = dir_ + "/sys/data/wenk/cache/AB/";
    EXPECT_EQ(Files(cache),
              (std::vector<std::string>{"AB1_00000.jpg", "AB1_00001.jpg", "AB1_00002.jpg"}));
    // The exit code of identify shows that each file is a readable image and not just a name in
    // the folder.
    for (const std::string &f : Files(cache))
        EXPECT_EQ(RunProgram({"identify", cache + f}, nullptr, dir_ + "/id.out"), 0) << f;
    // Without force, existing previews are left as they are: the call succeeds but reports 0
    // pages, meaning none were rendered now.
    ASSERT_TRUE(m_->GenerateAlternativeBlob(TIdType("AB1"), pages, u"", false));
    EXPECT_EQ(pages, 0);
    // Forced, with a file named: that file is rendered in place of the blob's own. It has one
    // page, so pages 1 and 2 of the old three have to disappear.
    ASSERT_TRUE(m_->GenerateAlternativeBlob(TIdType("AB1"), pages, U(dir_ + "/one.pdf"), true));
    EXPECT_EQ(pages, 1);
    EXPECT_EQ(Files(cache), std::vector<std::string>{"AB1_00000.jpg"});
    // A page that cannot take its name (a folder there): the pages before it are the previews,
    // those after it go, and the count says so.
    std::filesystem::create_directory(cache + "AB1_00001.jpg");
    // Of the three new pages, index 0 gets its name, index 1 meets the folder and index 2 is
    // dropped, so one page is reported. Previews with a gap would not fit a plain page count.
    ASSERT_TRUE(m_->GenerateAlternativeBlob(TIdType("AB1"), pages, U(dir_ + "/three.pdf"), true));
    EXPECT_EQ(pages, 1);
    EXPECT_EQ(Files(cache), (std::vector<std::string>{"AB1_00000.jpg", "AB1_00001.jpg"}));
    // The obstacle itself is left alone; the cleaning up removes preview files, not a folder that
    // has such a name.
    EXPECT_TRUE(std::filesystem::is_directory(cache + "AB1_00001.jpg"));
}

} // namespace

// Runs each of these tests on both databases, which matters most for the triggers and the undone
// transactions.
INSTANTIATE_TEST_SUITE_P(Backends, HubStates, ::testing::Values(Backend::SQLite, Backend::MariaDB),
                         BackendName);
