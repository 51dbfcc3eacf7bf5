// Storing and updating tacks: rows, blob files, transfer modes, undo on failure, the link-only
// path and the database destination, on SQLite and MariaDB.
#include "nvWenkManager_testing.h"

#include "foundation/nvExceptions.h"
#include "foundation/nvStrings_compress.h"
#include "platform/tests/other_user.h"

#include <cstring>

using namespace nv;
using namespace hubtest;

namespace {

// Runs the create and update calls of a TnvWenkManager against a real database and checks rows,
// blob files and the record handed back. SetUp adds one active queue, /Inbox with the id QIN, and
// a src folder outside that queue's blob folder. Record, FileBlob and DataBlob build the input;
// CreateQueueRecord changes the record in place, and the tests compare it with the tables and the
// disk. Failures are provoked by dropping a table, occupying file names or naming a missing
// source. Tables and folder are fresh per test, so whole-table counts can be exact.
class HubStore : public HubTest {
protected:
    void SetUp() override {
        HubTest::SetUp();
        // A fatal failure in the base SetUp returns from that function alone, so it has to be
        // checked here before tree_ and conn_ are used.
        if (HasFatalFailure())
            return;
        ActiveQueue(u"/Inbox", "QIN");
        m_ = Manager();
        // The tests that count rows in nv_log or drop that table depend on this switch.
        m_->DocLogTools().WriteDocLogDatabase = true;
        src_ = dir_ + "/src/";
        std::filesystem::create_directories(src_);
    }
    // The manager goes first, while the installation folder and the environment variables it was
    // made under still exist.
    void TearDown() override {
        m_.reset();
        HubTest::TearDown();
    }
    // Both names start out equal, so a test can change ExtField alone and recognise it in the
    // stored metadata. Value and VarValue hold the same text.
    static TnvMetaField Field(const String &Name, const String &Value) {
        TnvMetaField f;
        f.IntField = Name;
        f.ExtField = Name;
        f.Value = Value;
        f.VarValue = Variant(Value);
        f.VarType = 8;
        return f;
    }
    // A record with two fields and no blobs.
    static TDocumentQueueRecord Record() {
        TDocumentQueueRecord r;
        InitQueueRecord(r);
        r.State = nvQS_Idle;
        r.StackId = TIdType("STACK-1");
        r.UserName = u"alice";
        // The empty field sits between two filled ones on purpose: it shows how a subject is
        // joined, "A B" on create and "A  B" with two spaces on update.
        r.MetaData = {Field(u"Name", u"A"), Field(u"Empty", u""), Field(u"City", u"B")};
        return r;
    }
    // Writes the source file below src_ and returns a blob that refers to it by link, with
    // BlobData left empty. The extension keeps its dot, so "scan.pdf" gives ".pdf".
    TnvBlob FileBlob(const std::string &Name, const std::string &Data) {
        WriteFile(src_ + Name, Data);
        TnvBlob b;
        b.BlobLink = U(src_ + Name);
        b.Extension = U(std::filesystem::path(Name).extension().string());
        b.BlobSize = static_cast<int64_t>(Data.size());
        return b;
    }
    // The counterpart of FileBlob: the content travels in the record and there is no source file
    // that a move could remove.
    static TnvBlob DataBlob(const std::string &Data, const String &Ext) {
        TnvBlob b;
        b.BlobData = Data;
        b.Extension = Ext;
        b.BlobSize = static_cast<int64_t>(Data.size());
        return b;
    }
    // The failure text of a create.
    std::string CreateFails(TDocumentQueueRecord &r, const String &queue = u"/Inbox",
                            TnvTransferMode mode = nvTM_Copy, bool link = false) {
        try {
            m_->CreateQueueRecord(r, queue, link, mode, u"tester");
        } catch (const Exception &e) {
            // The manager must leave the same text in Message as it throws, so each failure caught
            // here checks both.
            EXPECT_EQ(m_->Message.Get(), e.Message());
            return S(e.Message());
        }
        // The return value of the create is ignored, so this marker means no more than that
        // nothing was thrown. It cannot be mistaken for an error text in the comparisons.
        return "<stored>";
    }
    int64_t Tacks() { return Count("SELECT COUNT(*) FROM nv_wenk_tacks"); }
    int64_t Blobs() { return Count("SELECT COUNT(*) FROM nv_wenk_blobs"); }

    std::unique_ptr<TnvWenkManager> m_;
    std::string src_;
};

TEST_P(HubStore, ATackWithoutBlobsIsOneRowWithTheRecordsTexts) {
    TDocumentQueueRecord r = Record();
    // The create replaces the id in the caller's record, and the rows are stored under the new
    // one.
    const TIdType oldId = r.Id;
    // The path with the leading /WENK reaches the same queue as plain /Inbox; the QUEUEID check
    // below expects QIN.
    ASSERT_TRUE(m_->CreateQueueRecord(r, u"/WENK/Inbox", false, nvTM_Copy, u"tester"));
    EXPECT_NE(r.Id, oldId);
    EXPECT_EQ(Tacks(), 1);
    EXPECT_EQ(Blobs(), 0);
    const db::Params id = {{"ID", r.Id.Str()}};
    EXPECT_EQ(Text("SELECT QUEUEID FROM nv_wenk_tacks WHERE ID = :ID", id), "QIN");
    EXPECT_EQ(Text("SELECT STATE FROM nv_wenk_tacks WHERE ID = :ID", id), "IDLE");
    EXPECT_EQ(Text("SELECT STACKID FROM nv_wenk_tacks WHERE ID = :ID", id), "STACK-1");
    EXPECT_EQ(Text("SELECT SUBJECT FROM nv_wenk_tacks WHERE ID = :ID", id), "A B");
    EXPECT_EQ(Text("SELECT CREATIONDATE FROM nv_wenk_tacks WHERE ID = :ID", id),
              Text("SELECT CHANGEDATE FROM nv_wenk_tacks WHERE ID = :ID", id));
    // The metadata XML is also written back to the record, so buffer and column must agree byte
    // for byte.
    EXPECT_EQ(Text("SELECT METADATA FROM nv_wenk_tacks WHERE ID = :ID", id), r.MetaDataBuffer);
    EXPECT_NE(r.MetaDataBuffer.find("nvMetaData"), std::string::npos);
    EXPECT_EQ(r.KeyHash.Length, 32);
    EXPECT_NE(r.ProcessLog.find(u"document uploaded to wenk queue (tester)"), String::npos);
    // The document log follows the commit.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM nv_log WHERE DOCID = :ID", id), 5);
    EXPECT_EQ(Text("SELECT LOGTEXT FROM nv_log WHERE DOCID = :ID AND LOGTYPE = 'create'", id),
              "document created in wenk queue");
}

TEST_P(HubStore, SubjectsAreBuiltOnCreateAndUpdate) {
    TDocumentQueueRecord r = Record();
    m_->CreateQueueRecord(r, u"/Inbox", false, nvTM_Copy, u"tester");
    EXPECT_EQ(r.Subject, u"A B");
    // Clearing the subject makes the update build it again. The update keeps the separator of the
    // empty field: "A", a space, nothing, a space, "B".
    r.Subject.clear();
    ASSERT_TRUE(m_->UpdateQueueRecord(r, u"bob"));
    EXPECT_EQ(r.Subject, u"A  B");
    EXPECT_EQ(Text("SELECT SUBJECT FROM nv_wenk_tacks WHERE ID = :ID", {{"ID", r.Id.Str()}}),
              "A  B");
    TDocumentQueueRecord longOne = Record();
    // The joined text would be 60 + 1 + 60 = 121 characters. The create keeps 100 and appends
    // "...", which gives the 103 expected below.
    longOne.MetaData = {Field(u"a", String(60, u'x')), Field(u"b", String(60, u'y'))};
    m_->CreateQueueRecord(longOne, u"/Inbox", false, nvTM_Copy, u"tester");
    EXPECT_EQ(longOne.Subject.size(), 103u);
    EXPECT_EQ(longOne.Subject.substr(100), u"...");
    // A given subject stays, whatever its length.
    TDocumentQueueRecord given = Record();
    given.Subject = String(150, u'z');
    m_->CreateQueueRecord(given, u"/Inbox", false, nvTM_Copy, u"tester");
    EXPECT_EQ(given.Subject.size(), 150u);
}

TEST_P(HubStore, AMissingOrInactiveQueueStoresNothing) {
    // The inactive queue gets an id of its own so that the test can look for its blob folder
    // afterwards.
    Queue(u"/Off", {{u"Active", Variant(false)}, {u"Id", Variant(String(u"QOFF"))}});
    for (const char16_t *queue : {u"/Nowhere", u"/Off"}) {
        TDocumentQueueRecord r = Record();
        r.Blobs.push_back(FileBlob("a.pdf", "%PDF"));
        const TIdType before = r.Id;
        // An inactive queue is reported with the same text as one that does not exist.
        EXPECT_EQ(CreateFails(r, queue),
                  "error creating queue record (wenk work queue " + S(queue) + " not found)");
        // The record has its new id even though the store failed, so a caller cannot use the id as
        // a sign of success.
        EXPECT_NE(r.Id, before);
    }
    // Counts cannot be negative, so a sum of zero proves both tables empty.
    EXPECT_EQ(Tacks() + Blobs(), 0);
    EXPECT_FALSE(std::filesystem::exists(BlobFolder("QOFF")));
}

TEST_P(HubStore, BlobsAreCompletedAndPlacedUnderTheirRowsNames) {
    TDocumentQueueRecord r = Record();
    r.Blobs.push_back(FileBlob("scan.pdf", "%PDF-1.4 copy"));
    // This blob has no extension, just a MIME type; the create has to derive ".tif" from
    // "image/tiff" before it can name the file.
    r.Blobs.push_back(DataBlob("in memory", u""));
    r.Blobs.back().MimeType = u"image/tiff";
    // A blob with both a link and data: the data wins and the linked file is not read for the
    // content.
    TnvBlob both = FileBlob("linked.txt", "from the file");
    both.BlobData = "from memory";
    r.Blobs.push_back(both);
    ASSERT_TRUE(m_->CreateQueueRecord(r, u"/Inbox", false, nvTM_Copy, u"tester"));
    ASSERT_EQ(Blobs(), 3);
    EXPECT_EQ(r.Blobs[0].MimeType, u"application/pdf");
    EXPECT_EQ(r.Blobs[0].BlobName, u"scan");
    EXPECT_EQ(r.Blobs[1].Extension, u".tif");
    // The row holds the bare file name, id plus extension, while the record gets the full path.
    // BlobData is emptied once the content is placed, and SORTID is the position in the list,
    // counted from 0.
    for (size_t i = 0; i < r.Blobs.size(); ++i) {
        const TnvBlob &b = r.Blobs[i];
        EXPECT_EQ(b.Id, b.BlobRefId);
        EXPECT_TRUE(b.BlobData.empty());
        const std::string link =
            Text("SELECT BLOBLINK FROM nv_wenk_blobs WHERE ID = :ID", {{"ID", b.Id}});
        EXPECT_EQ(link, b.Id + S(b.Extension));
        EXPECT_EQ(S(b.BlobLink), BlobFolder("QIN") + link);
        EXPECT_EQ(Text("SELECT SORTID FROM nv_wenk_blobs WHERE ID = :ID", {{"ID", b.Id}}),
                  std::to_string(i));
    }
    EXPECT_EQ(ReadFile(S(r.Blobs[0].BlobLink)), "%PDF-1.4 copy");
    EXPECT_EQ(ReadFile(S(r.Blobs[1].BlobLink)), "in memory");
    EXPECT_EQ(ReadFile(S(r.Blobs[2].BlobLink)), "from memory");
    // Copy leaves the sources; the file of a blob with data is left alone.
    EXPECT_EQ(ReadFile(src_ + "scan.pdf"), "%PDF-1.4 copy");
    EXPECT_EQ(ReadFile(src_ + "linked.txt"), "from the file");
    EXPECT_EQ(Files(BlobFolder("QIN")).size(), 3u);
}

TEST_P(HubStore, MoveTakesTheSourcesOnlyWhenTheTackIsStored) {
    TDocumentQueueRecord r = Record();
    r.Blobs.push_back(FileBlob("one.pdf", "first"));
    r.Blobs.push_back(FileBlob("two.tif", "second"));
    ASSERT_TRUE(m_->CreateQueueRecord(r, u"/Inbox", false, nvTM_Move, u"tester"));
    EXPECT_TRUE(Files(src_).empty());
    EXPECT_EQ(ReadFile(S(r.Blobs[1].BlobLink)), "second");

    // A failing tack insert: the placed files go, the sources stay, no blob row is left.
    conn_->execute("DROP TABLE nv_wenk_tacks");
    TDocumentQueueRecord failing = Record();
    failing.Blobs.push_back(FileBlob("three.pdf", "third"));
    // A blob without a source file beside one with a source: the undo must remove the placed copy
    // of both, and just three.pdf may remain in src_.
    failing.Blobs.push_back(DataBlob("data", u".txt"));
    // rfind with position 0 tests for a prefix. The rest of the text is the database's own
    // message, which differs between SQLite and MariaDB.
    EXPECT_EQ(CreateFails(failing, u"/Inbox", nvTM_Move).rfind("error creating queue record (", 0),
              0u);
    EXPECT_EQ(Files(src_), (std::vector<std::string>{"three.pdf"}));
    EXPECT_EQ(ReadFile(src_ + "three.pdf"), "third");
    EXPECT_EQ(Files(BlobFolder("QIN")).size(), 2u) << "only the first tack's files";
    EXPECT_EQ(Blobs(), 2);
}

// Move says nothing of the sources it removed; a source it cannot remove stays, said once with
// its name and the reason.
TEST_P(HubStore, ASourceMoveCannotRemoveIsSaidOnceWithItsReason) {
    TnvConsoleTools log;
    log.LogToFile = false;
    // The manager gets a plain pointer to a local object, so it is taken back at the end of the
    // test, before log goes out of scope and m_ is destroyed in TearDown.
    m_->ConsoleTools = &log;
    TDocumentQueueRecord moved = Record(), kept = Record();
    moved.Blobs.push_back(FileBlob("moved.pdf", "first"));
    kept.Blobs.push_back(FileBlob("kept.pdf", "second"));
    ASSERT_TRUE(m_->CreateQueueRecord(moved, u"/Inbox", false, nvTM_Move, u"tester"));
    EXPECT_EQ(LogLines(log, "not removed"), 0);
    {
        // Deleting a file needs write permission on its folder, while reading it does not. The
        // content can therefore still be copied and the store succeeds; the inner block limits
        // this state to the one create.
        const nv::platform::test::ReadOnlyFolder frozen(src_);
        ASSERT_TRUE(m_->CreateQueueRecord(kept, u"/Inbox", false, nvTM_Move, u"tester"));
    }
    EXPECT_EQ(LogLines(log, "not removed"), 1);
    // One line with "not removed" and one line with the full text together mean that it is the
    // same line, said once.
    EXPECT_EQ(LogLines(log, "sourcefile " + src_ + "kept.pdf not removed (" +
                                std::strerror(EACCES) + ")"),
              1);
    EXPECT_EQ(Files(src_), std::vector<std::string>{"kept.pdf"});
    EXPECT_EQ(ReadFile(S(kept.Blobs[0].BlobLink)), "second");
    m_->ConsoleTools = nullptr;
}

TEST_P(HubStore, AFileAlreadyInTheQueueFolderGetsAFileOfItsOwn) {
    // No store has run yet, so the test makes the queue folder itself.
    std::filesystem::create_directories(BlobFolder("QIN"));
    WriteFile(BlobFolder("QIN") + "inside.pdf", "inside");
    TDocumentQueueRecord r = Record();
    TnvBlob b;
    b.BlobLink = U(BlobFolder("QIN") + "inside.pdf");
    b.Extension = u".pdf";
    r.Blobs.push_back(b);
    // Source and target share a folder here. The move must give the content a name made from the
    // new blob id and drop inside.pdf, so one file remains and the row names it.
    ASSERT_TRUE(m_->CreateQueueRecord(r, u"/Inbox", false, nvTM_Move, u"tester"));
    const std::string link = Text("SELECT BLOBLINK FROM nv_wenk_blobs");
    EXPECT_EQ(ReadFile(BlobFolder("QIN") + link), "inside");
    EXPECT_EQ(Files(BlobFolder("QIN")), (std::vector<std::string>{link}));
}

TEST_P(HubStore, ATakenFileNameDrawsANewBlobIdAtMostTenTimes) {
    std::filesystem::create_directories(BlobFolder("QIN"));
    std::vector<std::string> ids;
    size_t next = 0;
    // Hands out the listed ids in order for tacks and blobs alike. Both variables are captured by
    // reference, so the test can refill the list later; at() throws when more ids are drawn than
    // planned.
    m_->IdSource = [&] { return TIdType(ids.at(next++)); };
    // Tack id, then blob ids: the first two names are taken.
    ids = {"TACK1", "TAKEN1", "TAKEN2", "FREE"};
    WriteFile(BlobFolder("QIN") + "TAKEN1.pdf", "old 1");
    WriteFile(BlobFolder("QIN") + "TAKEN2.pdf", "old 2");
    TDocumentQueueRecord r = Record();
    r.Blobs.push_back(FileBlob("new.pdf", "new"));
    ASSERT_TRUE(m_->CreateQueueRecord(r, u"/Inbox", false, nvTM_Copy, u"tester"));
    // TACK1 goes to the tack, TAKEN1.pdf and TAKEN2.pdf exist already, so the third draw for the
    // blob is the one used. Id and BlobRefId must both follow the redraw.
    EXPECT_EQ(r.Blobs[0].Id, "FREE");
    EXPECT_EQ(r.Blobs[0].BlobRefId, "FREE");
    EXPECT_EQ(Text("SELECT BLOBLINK FROM nv_wenk_blobs WHERE TACKID = 'TACK1'"), "FREE.pdf");
    EXPECT_EQ(ReadFile(BlobFolder("QIN") + "FREE.pdf"), "new");
    EXPECT_EQ(ReadFile(BlobFolder("QIN") + "TAKEN1.pdf"), "old 1");
    // Ten taken names in a row fail the store.
    ids = {"TACK2"};
    // With TACK2 the list holds eleven ids: one for the tack and ten for the blob. The files end
    // in .txt because the name that collides is id plus extension.
    for (int i = 0; i < 10; ++i) {
        ids.push_back("BUSY" + std::to_string(i));
        WriteFile(BlobFolder("QIN") + ids.back() + ".txt", "taken");
    }
    // The list was refilled, so the index has to start again at TACK2.
    next = 0;
    TDocumentQueueRecord busy = Record();
    busy.Blobs.push_back(DataBlob("data", u".txt"));
    const std::string text = CreateFails(busy);
    // The error names BUSY9, the tenth and last try. An eleventh draw would run past the list and
    // bring a different text.
    EXPECT_EQ(text.rfind("error creating queue record (error streaming blob to file " +
                             BlobFolder("QIN") + "BUSY9.txt (",
                         0),
              0u)
        << text;
    EXPECT_EQ(Count("SELECT COUNT(*) FROM nv_wenk_tacks WHERE ID = 'TACK2'"), 0);
    EXPECT_EQ(ReadFile(BlobFolder("QIN") + "BUSY9.txt"), "taken");
}

TEST_P(HubStore, UnsafeNamesAndMissingSourcesFailBeforeAnyRow) {
    TDocumentQueueRecord r = Record();
    // The extension becomes part of the file name, so path separators in it must be refused before
    // a file is written.
    r.Blobs.push_back(DataBlob("x", u"/../../evil"));
    const std::string text = CreateFails(r);
    // The blob id inside the quoted name is not known to the test, so the text is checked by its
    // beginning and its end.
    EXPECT_EQ(text.rfind("error creating queue record (invalid blob file name \"", 0), 0u) << text;
    EXPECT_NE(text.find("/../../evil\")"), std::string::npos) << text;
    TDocumentQueueRecord missing = Record();
    TnvBlob b;
    b.BlobLink = U(src_ + "gone.pdf");
    b.Extension = u".pdf";
    missing.Blobs.push_back(b);
    EXPECT_EQ(CreateFails(missing),
              "error creating queue record (sourcefile " + src_ + "gone.pdf does not exists!)");
    EXPECT_EQ(Tacks() + Blobs(), 0);
    // Files returns an empty list for a folder that does not exist as well, so this holds whether
    // or not the folder was made.
    EXPECT_TRUE(Files(BlobFolder("QIN")).empty());
}

TEST_P(HubStore, LinkOnlyStoresLinkExistingBlobRowsInTheTransaction) {
    // Unassigned blobs of the queue, stored before.
    for (const char *id : {"B1", "B'2"})
        conn_->execute("INSERT INTO nv_wenk_blobs (ID, SORTID, TACKID, QUEUEID) VALUES (:ID, 9, "
                       "'', 'QIN')",
                       {{"ID", std::string(id)}});
    TDocumentQueueRecord r = Record();
    // The order is the reverse of the inserts, so the sort ids can come from the record's list
    // alone: B'2 gets 0 and B1 gets 1. The apostrophe checks that an id survives its way into the
    // SQL.
    for (const char *id : {"B'2", "B1"}) {
        TnvBlob b;
        b.BlobRefId = id;
        r.Blobs.push_back(b);
    }
    ASSERT_TRUE(m_->CreateQueueRecord(r, u"/Inbox", true, nvTM_Copy, u"tester"));
    EXPECT_EQ(Text("SELECT SORTID FROM nv_wenk_blobs WHERE ID = 'B''2' AND TACKID = :T",
                   {{"T", r.Id.Str()}}),
              "0");
    EXPECT_EQ(Text("SELECT SORTID FROM nv_wenk_blobs WHERE ID = 'B1' AND TACKID = :T",
                   {{"T", r.Id.Str()}}),
              "1");
    // A failing tack insert undoes the links.
    conn_->execute("UPDATE nv_wenk_blobs SET TACKID = '', SORTID = 9");
    conn_->execute("DROP TABLE nv_wenk_tacks");
    TDocumentQueueRecord failing = Record();
    // These are the same two rows, just reset to no tack and sort id 9. If the links were not
    // rolled back, the count below would fall short of 2.
    failing.Blobs = r.Blobs;
    CreateFails(failing, u"/Inbox", nvTM_Copy, true);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM nv_wenk_blobs WHERE TACKID = '' AND SORTID = 9"), 2);
    // Without blobs no statement runs.
    TDocumentQueueRecord none = Record();
    // The tack table was dropped above as well; the schema call brings back both tables, empty.
    conn_->execute("DROP TABLE nv_wenk_blobs");
    nv::db::create_hub_schema(*conn_);
    ASSERT_TRUE(m_->CreateQueueRecord(none, u"/Inbox", true, nvTM_Copy, u"tester"));
}

TEST_P(HubStore, TheDatabaseDestinationCompressesAboveTheThreshold) {
    m_->BlobDestination = nvBD_Database;
    TDocumentQueueRecord r = Record();
    // The threshold is 5 * 1024 * 1024 = 5242880 bytes. A blob of exactly that size is stored as
    // it is, and one byte more is compressed.
    r.Blobs.push_back(DataBlob(std::string(5242880, 'a'), u".bin"));
    r.Blobs.push_back(DataBlob(std::string(5242881, 'b'), u".bin"));
    r.Blobs.push_back(FileBlob("small.txt", "file bytes"));
    ASSERT_TRUE(m_->CreateQueueRecord(r, u"/Inbox", false, nvTM_Copy, u"tester"));
    // A column name cannot be a bound parameter, so it is put into the statement text; the id is
    // bound.
    const auto row = [&](size_t i, const char *col) {
        return Text(std::string("SELECT ") + col + " FROM nv_wenk_blobs WHERE ID = :ID",
                    {{"ID", r.Blobs[i].Id}});
    };
    EXPECT_EQ(row(0, "COMPRESSED"), "0");
    EXPECT_EQ(row(0, "BLOBDATA").size(), 5242880u);
    EXPECT_EQ(row(1, "COMPRESSED"), "1");
    EXPECT_EQ(TnvStringsCompress::DecompressString(row(1, "BLOBDATA")), std::string(5242881, 'b'));
    // A blob given by link has its file read into the row, so this destination needs no file in
    // the queue folder.
    EXPECT_EQ(row(2, "BLOBDATA"), "file bytes");
    EXPECT_TRUE(Files(BlobFolder("QIN")).empty());
}

TEST_P(HubStore, UpdatesRewriteTheHeaderAndAMissingTackRaises) {
    TDocumentQueueRecord r = Record();
    m_->CreateQueueRecord(r, u"/Inbox", false, nvTM_Copy, u"tester");
    r.Priority = 5;
    // With the buffer empty, the stored XML has to come from MetaData, where ExtField is changed
    // in the next line. The value must turn up as the ExternalId attribute.
    r.MetaDataBuffer.clear();
    r.MetaData[0].ExtField = u"ext";
    r.Messages = u"checked";
    ASSERT_TRUE(m_->UpdateQueueRecord(r, u"bob"));
    const db::Params id = {{"ID", r.Id.Str()}};
    EXPECT_EQ(Text("SELECT PRIORITY FROM nv_wenk_tacks WHERE ID = :ID", id), "5");
    EXPECT_EQ(Text("SELECT STATE FROM nv_wenk_tacks WHERE ID = :ID", id), "IDLE");
    EXPECT_EQ(Text("SELECT MESSAGES FROM nv_wenk_tacks WHERE ID = :ID", id), "checked");
    const std::string meta = Text("SELECT METADATA FROM nv_wenk_tacks WHERE ID = :ID", id);
    EXPECT_NE(meta.find("ExternalId=\"ext\""), std::string::npos) << meta;
    EXPECT_NE(meta.find("Zone="), std::string::npos) << meta;
    std::string err;
    EXPECT_TRUE(XmlLintAccepts(meta, &err)) << err;
    EXPECT_NE(r.ProcessLog.find(u"document updated (bob)"), String::npos);

    TDocumentQueueRecord ghost = Record();
    // Record fills in an id by itself; this one matches no row, and the update must raise instead
    // of inserting or returning false.
    ghost.Id = TIdType("NO-SUCH-TACK");
    try {
        m_->UpdateQueueRecord(ghost, u"bob");
        // Without this line a call that does not throw would let the test pass.
        FAIL() << "no exception";
    } catch (const Exception &e) {
        EXPECT_EQ(e.Message(),
                  u"error updating wenk queue record with id NO-SUCH-TACK (record not found)");
    }
}

TEST_P(HubStore, TheXmlFormsReadTheDocumentFirst) {
    TDocumentQueueRecord r = Record();
    r.Blobs.push_back(DataBlob("xml blob", u".txt"));
    AnsiString xml;
    TnvQueueTools tools;
    // The XML is produced from a record by the queue tools, so this covers writing and reading the
    // document together.
    ASSERT_TRUE(tools.CreateDocumentXML(r, xml, false)) << S(tools.Message);
    TIdType docId;
    ASSERT_TRUE(m_->CreateQueueRecord(xml, u"/Inbox", docId, false, nvTM_Copy, u"uploader"));
    // The record was built for alice, so the name in the row comes from the last argument of the
    // call.
    EXPECT_EQ(Text("SELECT USERNAME FROM nv_wenk_tacks WHERE ID = :ID", {{"ID", docId.Str()}}),
              "uploader");
    EXPECT_EQ(Count("SELECT COUNT(*) FROM nv_wenk_blobs WHERE TACKID = :ID", {{"ID", docId.Str()}}),
              1);
    AnsiString bad = "<not xml";
    EXPECT_THROW(m_->CreateQueueRecord(bad, u"/Inbox", docId, false, nvTM_Copy, u"u"), Exception);
}

TEST_P(HubStore, ADocumentLogFailureDoesNotFailTheStore) {
    // The log is written after the commit, so its failure comes too late to undo the tack; the
    // create still has to report success.
    conn_->execute("DROP TABLE nv_log");
    TDocumentQueueRecord r = Record();
    EXPECT_TRUE(m_->CreateQueueRecord(r, u"/Inbox", false, nvTM_Copy, u"tester"));
    EXPECT_EQ(Tacks(), 1);
}

// Each test runs once per backend. If the MariaDB test server cannot be had, the base SetUp fails
// those runs instead of skipping them.
INSTANTIATE_TEST_SUITE_P(Backends, HubStore, ::testing::Values(Backend::SQLite, Backend::MariaDB),
                         BackendName);

} // namespace
