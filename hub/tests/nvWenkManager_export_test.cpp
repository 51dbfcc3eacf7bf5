// Export of finished tacks on SQLite and MariaDB: tagging, counting, the export pass into the
// processing queue (fields, blobs, release, clean-up after a pass that stopped), leases, and
// moving tacks between work queues.
#include "nvWenkManager_testing.h"

#include "foundation/nvExceptions.h"
#include "platform/tests/other_user.h"

#include <cstring>
#include <functional>

using namespace nv;
using namespace hubtest;

namespace {

// Fixture for the export tests. Tacks wait in nv_wenk_tacks with the state EXPORT, and a pass of
// ProcessExportRecords turns them into documents in nv_queue or moves them to another work queue.
// A test must call Start itself, since m_ is empty until then.
class HubExport : public HubExportTest {
protected:
    // m_ is empty if the test ended before Start. The manager is cut off from the log and
    // destroyed before the base class takes down what it works on.
    void TearDown() override {
        if (m_)
            m_->ConsoleTools = nullptr;
        m_.reset();
        HubExportTest::TearDown();
    }
    // Builds the manager anew on each call, so a test can run several rounds. The log stays out of
    // files and is bounded generously, as the tests count its lines with LogLines.
    void Start() {
        log_.LogToFile = false;
        log_.MaxIntLog = 5000;
        m_ = Manager();
        m_->ConsoleTools = &log_;
    }
    // The text of the exception the call raises, "<no error>" without one.
    static std::string Raises(const std::function<void()> &f) {
        // The library's Exception comes first because its text is read through Message(). The
        // second handler takes the remaining standard exceptions, so a test can compare their
        // texts too.
        try {
            f();
        } catch (const Exception &e) {
            return S(e.Message());
        } catch (const std::exception &e) {
            return e.what();
        }
        return "<no error>";
    }
    std::string DocState(const std::string &Id) {
        return Text("SELECT STATE FROM nv_queue WHERE ID = :ID AND SUBID = 0", {{"ID", Id}});
    }
    std::string TackState(const std::string &Id) {
        return Text("SELECT STATE FROM nv_wenk_tacks WHERE ID = :ID", {{"ID", Id}});
    }
    // Every blob row of the processing queue names a file of its blob folder and every file
    // there is named by a row.
    void ExpectQueueFilesMatchRows() {
        std::vector<std::string> links;
        for (db::DataSet ds = conn_->query("SELECT BLOBLINK FROM nv_queue WHERE BLOBLINK <> ''");
             !ds.eof(); ds.next())
            links.push_back(ds.text("BLOBLINK"));
        // Sorted, the links can be compared with the folder listing as a whole. A file without a
        // row, a row without a file and a link used by two rows all make the lists differ.
        std::sort(links.begin(), links.end());
        EXPECT_EQ(Files(QueueBlobFolder()), links);
    }
    std::string DbNowMs() {
        // SQL text for the current time in milliseconds since 1970, taken from the database's
        // clock, so that a comparison with EXPIRES does not mix two clocks. SQLite counts days and
        // 1970 begins at 2440587.5: a Julian day of 2440588.5 gives 1 * 86400000.
        return GetParam() == Backend::SQLite
                   ? "CAST((julianday('now') - 2440587.5) * 86400000.0 AS INTEGER)"
                   : "CAST(UNIX_TIMESTAMP(NOW(3)) * 1000 AS SIGNED)";
    }
    void InsertDoc(const std::string &Id, const std::string &Stack, const std::string &App,
                   const std::string &Link = "") {
        // The state IMPORT is what a pass leaves behind when it stops before the release. Link
        // only fills the column; a test that needs the file has to write it.
        conn_->execute("INSERT INTO nv_queue (ID,SUBID,STACKID,STATE,APPLICATION,BLOBLINK) VALUES "
                       "(:ID,0,:STACKID,'IMPORT',:APP,:LINK)",
                       {{"ID", Id}, {"STACKID", Stack}, {"APP", App}, {"LINK", Link}});
    }

    // A move from /Move to /Target of the tack C1 of Blobs blobs, and a file left over by an
    // interrupted move in the place of its second blob's copy: the copy fails.
    void InterruptedMove(int Blobs) {
        // The tack is in the state EXPORT, so the next pass picks it up without tagging.
        // CheckApplicationAccess is off, which leaves the file in the way as the only obstacle.
        TaskQueue(u"/Move", "QM", u"MOVE",
                  {{u"DestinationQueue", Variant(String(u"/Target"))},
                   {u"CheckApplicationAccess", Variant(false)}});
        TaskQueue(u"/Target", "QT", u"EXPORT");
        PutTacks({{"QM", "C1", "CS", "EXPORT", Blobs, 0, "alice", ""}});
        std::filesystem::create_directories(BlobFolder("QT"));
        // Blob files are named by tack id, "B" and an index from 0, so C1B1.tif is the second one.
        // Its text differs from the real content "C1/1", which later shows whether the true blob
        // has arrived.
        WriteFile(BlobFolder("QT") + "C1B1.tif", "leftover");
    }

    TnvConsoleTools log_;
    std::unique_ptr<TnvWenkManager> m_;
};

// The whole way of one stack: count, lease, documents with all their fields, blob files, release,
// and removal of the tacks with their rows, files and previews.
TEST_P(HubExport, ExportsAStackIntoTheProcessingQueueAndReleasesItTogether) {
    TaskQueue(u"/Out", "QOUT", u"EXPORT",
              {{u"Priority", Variant(7)},
               {u"ExportDestination", Variant(String(u"dest"))},
               {u"ExportSubject", Variant(String(u"title"))},
               {u"ExportService", Variant(String(u"svc"))},
               {u"ExportScheme", Variant(String(u"xs"))},
               {u"ConversionScheme", Variant(String(u"cs"))},
               {u"PreScriptScheme", Variant(String(u"pre"))},
               {u"PostScriptScheme", Variant(String(u"post"))},
               {u"Project", Variant(String(u"proj"))}});
    // Three tacks T0 to T2 with two blobs each, all in the one stack TS0.
    auto tacks = StackedTacks("QOUT", "T", 3, 3, 2);
    ExportTackSpec idle;
    idle.QueueId = "QOUT";
    idle.Id = "IDLE1";
    idle.State = "IDLE";
    tacks.push_back(idle);
    PutTacks(tacks);
    // Previews of T0B0, and of a blob whose id begins with it (they stay).
    const std::string cache = dir_ + "/sys/data/wenk/cache/T0/";
    // The folder belongs to the tack, the file name begins with the blob id. A removal by the
    // prefix "T0B0" alone would take T0B0Z_00000.jpg along; the underscore has to be part of the
    // match.
    std::filesystem::create_directories(cache);
    for (const char *f : {"T0B0_00000.jpg", "T0B0_00001.jpg", "T0B0Z_00000.jpg"})
        WriteFile(cache + f, "jpg");
    Start();
    m_->ExportLeaseMs = 45000;
    int64_t leaseLeft = -1;
    // The manager calls this during the pass, which lets the test look at the lease while it is
    // held; afterwards the row is gone. The last sample is kept, and if no call came, -1 would
    // fail the check below.
    m_->TickSource = [&] {
        leaseLeft = Count("SELECT EXPIRES - " + DbNowMs() + " FROM nv_wenk_leases");
        return uint32_t{1000};
    };
    // Tacks are counted, not blobs: 3 and not 6, and the idle tack is left out.
    EXPECT_EQ(m_->ExportRecordsAvailable(), 3);

    m_->ProcessExportRecords();

    // The lease cannot have more than its 45000 ms left. The lower limit allows 15 seconds for a
    // slow run and still shows that ExportLeaseMs was used.
    EXPECT_GT(leaseLeft, 30000);
    EXPECT_LE(leaseLeft, 45000);
    EXPECT_EQ(m_->ExportRecordsAvailable(), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM nv_queue WHERE SUBID = 0"), 3);
    for (const std::string id : {"T0", "T1", "T2"}) {
        db::DataSet d =
            conn_->query("SELECT * FROM nv_queue WHERE ID = :ID AND SUBID = 0", {{"ID", id}});
        ASSERT_FALSE(d.eof()) << id;
        EXPECT_EQ(d.text("STATE"), "IDLE");
        EXPECT_EQ(d.text("TASK"), "EXPORT");
        EXPECT_EQ(d.text("STACKID"), "TS0");
        EXPECT_EQ(d.text("APPLICATION"), "NORVIK WENK DAEMON");
        EXPECT_EQ(d.text("ORIGIN"), "/NVWENK/Out");
        EXPECT_EQ(d.value("PRIORITY").as_int64(), 7);
        EXPECT_EQ(d.text("USERNAME"), "alice");
        EXPECT_EQ(d.text("CLIENT"), "host1");
        EXPECT_EQ(d.text("KEYHASH"), "K" + id);
        // SUBJECT comes from the tack, while the queue's ExportSubject goes to EXPORTTITLE. The
        // script schemes change their names as well: PreScriptScheme fills SCRIPTSCHEME,
        // PostScriptScheme fills POSTSCRIPTSCHEME.
        EXPECT_EQ(d.text("SUBJECT"), "subject " + id);
        EXPECT_EQ(d.text("DESTINATION"), "dest");
        EXPECT_EQ(d.text("EXPORTTITLE"), "title");
        EXPECT_EQ(d.text("EXPORTSERVICE"), "svc");
        EXPECT_EQ(d.text("EXPORTSCHEME"), "xs");
        EXPECT_EQ(d.text("CONVERTSCHEME"), "cs");
        EXPECT_EQ(d.text("SCRIPTSCHEME"), "pre");
        EXPECT_EQ(d.text("POSTSCRIPTSCHEME"), "post");
        EXPECT_EQ(d.text("PROJECT"), "proj");
        EXPECT_NE(d.text("PROCESSLOG").find("log " + id), std::string::npos);
        // Both blobs are read back through their links. The content names its origin, for example
        // "T1/1" for the second blob of T1, so swapped files would be noticed.
        for (int b = 0; b < 2; ++b) {
            db::DataSet r = conn_->query(
                "SELECT BLOBLINK,BLOBNAME FROM nv_queue WHERE ID = :ID AND SUBID = :SUBID",
                {{"ID", id}, {"SUBID", b}});
            ASSERT_FALSE(r.eof());
            EXPECT_EQ(r.text("BLOBNAME"), "page" + std::to_string(b));
            EXPECT_EQ(ReadFile(QueueBlobFolder() + r.text("BLOBLINK")),
                      id + "/" + std::to_string(b));
        }
    }
    ExpectQueueFilesMatchRows();
    // The tacks and their rows and files are gone; the idle tack stays.
    EXPECT_EQ(Text("SELECT ID FROM nv_wenk_tacks"), "IDLE1");
    EXPECT_EQ(Count("SELECT COUNT(*) FROM nv_wenk_blobs"), 1);
    EXPECT_EQ(Files(BlobFolder("QOUT")), std::vector<std::string>{"IDLE1B0.tif"});
    EXPECT_EQ(Files(cache), std::vector<std::string>{"T0B0Z_00000.jpg"});
    EXPECT_EQ(Count("SELECT COUNT(*) FROM nv_wenk_leases"), 0);
    for (const char *line : {"processing record with id T0", "record 1 successfully processed",
                             "record 2 successfully processed", "record 3 successfully processed",
                             "3 queue records processed"})
        EXPECT_EQ(LogLines(log_, line), 1) << line;
    // A first pass over a new stack must not take the documents it is just writing for leftovers.
    EXPECT_EQ(LogLines(log_, "found unfinished import task"), 0);
}

// Passes without work and with work in two queues. The queue's task goes into the documents as it
// is, here PLUVEX for /B.
TEST_P(HubExport, EmptyPassesAndCountsOverQueues) {
    TaskQueue(u"/A", "QA", u"EXPORT");
    TaskQueue(u"/B", "QB", u"PLUVEX");
    Start();
    m_->ProcessExportRecords();
    EXPECT_EQ(LogLines(log_, "0 queue records processed"), 1);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM nv_wenk_leases"), 0) << "no lease for nothing to do";

    auto tacks = StackedTacks("QA", "A", 2, 2);
    for (auto &t : StackedTacks("QB", "B", 3, 1))
        tacks.push_back(t);
    // A copy of A0 under another id, so it shares queue and stack with tacks that are exported.
    // Only its state keeps it out of the count of 2 + 3 = 5.
    ExportTackSpec idle = tacks[0];
    idle.Id = "I";
    idle.State = "IDLE";
    tacks.push_back(idle);
    PutTacks(tacks);
    EXPECT_EQ(m_->ExportRecordsAvailable(), 5);
    m_->ProcessExportRecords();
    EXPECT_EQ(LogLines(log_, "5 queue records processed"), 1);
    EXPECT_EQ(Text("SELECT TASK FROM nv_queue WHERE ID = 'B0' AND SUBID = 0"), "PLUVEX");
    EXPECT_EQ(m_->ExportRecordsAvailable(), 0);
}

// Three queues: /A fails in the middle of a stack, /B is in order, /C has a task the pass does not
// know. One failing queue must neither stop the others nor lose its own tacks.
TEST_P(HubExport, AFailingQueueStaysUnfinishedAndTheNextPassRepairsIt) {
    TaskQueue(u"/A", "QA", u"EXPORT");
    TaskQueue(u"/B", "QB", u"EXPORT");
    TaskQueue(u"/C", "QC", u"UNKNOWN");
    PutTacks(StackedTacks("QA", "A", 2, 2));
    PutTacks(StackedTacks("QB", "B", 1, 1));
    PutTacks(StackedTacks("QC", "C", 1, 1));
    const std::string missing = BlobFolder("QA") + "A1B0.tif";
    // The blob file of the second tack is moved aside, so A0 is already written when A1 fails.
    std::filesystem::rename(missing, dir_ + "/aside.tif");
    Start();

    const std::string error = Raises([&] { m_->ProcessExportRecords(); });
    // The first failure is raised; the queue after it was exported all the same.
    EXPECT_NE(error.find("does not exist"), std::string::npos) << error;
    EXPECT_EQ(LogLines(log_, "export of queue /A failed"), 1);
    EXPECT_EQ(LogLines(log_, "export of queue /C failed (unknown record processing task)"), 1);
    // A0 stays at IMPORT because documents are released together after the last tack of the queue.
    // Nothing of A1 remains, and both tacks keep EXPORT, which is how the next pass finds them
    // again.
    EXPECT_EQ(DocState("A0"), "IMPORT");
    EXPECT_EQ(DocState("A1"), "<none>");
    EXPECT_EQ(TackState("A0"), "EXPORT");
    EXPECT_EQ(TackState("A1"), "EXPORT");
    EXPECT_EQ(DocState("B0"), "IDLE");
    EXPECT_EQ(TackState("B0"), "<none>");
    EXPECT_EQ(TackState("C0"), "EXPORT");
    EXPECT_EQ(Count("SELECT COUNT(*) FROM nv_wenk_leases"), 0) << "released after the failure";

    std::filesystem::rename(dir_ + "/aside.tif", missing);
    // C0 would make the next pass raise again, so it is taken out. The log is emptied as well, so
    // that the counts below belong to the second pass alone.
    conn_->execute("DELETE FROM nv_wenk_tacks WHERE ID = 'C0'");
    log_.ClearIntLog();
    m_->ProcessExportRecords();
    EXPECT_EQ(LogLines(log_, "found unfinished import task for stack with id AS0 - deleting bad "
                             "records"),
              1);
    // The one record is the document A0 of the first pass. It is deleted and written again rather
    // than completed, hence three documents in the end (A0, A1, B0) and no second A0.
    EXPECT_EQ(LogLines(log_, "1 record deleted"), 1);
    EXPECT_EQ(DocState("A0"), "IDLE");
    EXPECT_EQ(DocState("A1"), "IDLE");
    EXPECT_EQ(Count("SELECT COUNT(*) FROM nv_queue WHERE SUBID = 0"), 3);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM nv_wenk_tacks"), 0);
    ExpectQueueFilesMatchRows();
}

// Leftovers are found by the ids of this queue's own tacks and by the application. The stack id
// alone would not do: it may be shared with other queues and programs, and a tack without a stack
// has none to search by.
TEST_P(HubExport, CleanUpAndReleaseTouchOnlyTheDocumentsOfThisQueuesTacks) {
    TaskQueue(u"/Out", "QOUT", u"EXPORT");
    PutTacks(StackedTacks("QOUT", "T", 1, 1));
    // A document of T0 left by a pass that stopped, with its file; documents of the same stack
    // that are no tack of this queue, or of another application.
    InsertDoc("T0", "TS0", "NORVIK WENK DAEMON", "T0old.tif");
    std::filesystem::create_directories(QueueBlobFolder());
    WriteFile(QueueBlobFolder() + "T0old.tif", "old");
    InsertDoc("F1", "TS0", "NORVIK WENK DAEMON");
    InsertDoc("F2", "TS0", "scan");
    // F1 is a tack too, but of the queue id QOTHER, so its document must stay although stack and
    // application match.
    PutTacks({{"QOTHER", "F1", "TS0", "EXPORT", 1, 0, "alice", ""}});
    // A tack without a stack: its document got a stack id of its own.
    PutTacks({{"QOUT", "U0", "", "EXPORT", 1, 0, "alice", ""}});
    InsertDoc("U0", "RANDOMSTACK", "NORVIK WENK DAEMON");
    Start();
    m_->ProcessExportRecords();
    // One deletion for T0 in its stack and one for U0, which has none. U0 is found although the
    // stack id in its document appears in no tack.
    EXPECT_EQ(LogLines(log_, "1 record deleted"), 2);
    EXPECT_EQ(DocState("U0"), "IDLE");
    EXPECT_EQ(Count("SELECT COUNT(*) FROM nv_queue WHERE ID = 'U0'"), 1);
    EXPECT_FALSE(std::filesystem::exists(QueueBlobFolder() + "T0old.tif"));
    EXPECT_EQ(DocState("T0"), "IDLE");
    // Still IMPORT and not IDLE: besides surviving the clean-up, the foreign documents must not be
    // released along with T0, whose stack they share.
    EXPECT_EQ(DocState("F1"), "IMPORT");
    EXPECT_EQ(DocState("F2"), "IMPORT");
}

// A lease held by someone else is no failure: the pass logs it, leaves the queue as it is and
// returns normally.
TEST_P(HubExport, AQueueLeasedByAnotherRunnerWaitsUntilTheLeaseExpires) {
    TaskQueue(u"/Out", "QOUT", u"EXPORT");
    PutTacks(StackedTacks("QOUT", "T", 2, 2));
    Start();
    auto other = Manager();
    // "export " and the queue id form the name under which the pass itself asks for the lease. The
    // other manager takes it for ten minutes.
    ASSERT_TRUE(other->TakeLease("export QOUT", 600000));
    m_->ProcessExportRecords();
    EXPECT_EQ(TackState("T0"), "EXPORT");
    EXPECT_EQ(Count("SELECT COUNT(*) FROM nv_queue"), 0);
    EXPECT_EQ(LogLines(log_, "queue /Out is exported by another runner"), 1);
    // The other runner is gone: its lease expires (aged, not waited for).
    conn_->execute("UPDATE nv_wenk_leases SET EXPIRES = EXPIRES - 1200000");
    m_->ProcessExportRecords();
    EXPECT_EQ(Count("SELECT COUNT(*) FROM nv_queue WHERE STATE = 'IDLE'"), 2);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM nv_wenk_tacks"), 0);
}

TEST_P(HubExport, ALostLeaseStopsTheQueueUnfinished) {
    // Tick calls: 1 and 2 around the first tack, ..., 6 after the last one (before the finish).
    struct Case {
        int StealAt;
        int ImportDocs;
    };
    // The calls come in pairs around the tacks T0, T1 and T2. Stolen at call 2, the lease is lost
    // with one document written; at call 6 all three are written, but the release has not happened
    // yet.
    for (const Case c : {Case{2, 1}, Case{6, 3}}) {
        SCOPED_TRACE(c.StealAt);
        // The second round starts from empty tables and an empty blob folder, so that its counts
        // do not include the documents of the first.
        conn_->execute("DELETE FROM nv_wenk_tacks");
        conn_->execute("DELETE FROM nv_wenk_blobs");
        conn_->execute("DELETE FROM nv_queue");
        conn_->execute("DELETE FROM nv_wenk_leases");
        std::filesystem::remove_all(QueueBlobFolder());
        TaskQueue(u"/Out", "QOUT", u"EXPORT");
        PutTacks(StackedTacks("QOUT", "T", 3, 3));
        Start();
        int calls = 0;
        m_->TickSource = [&] {
            // The row stays and only its owner changes, as if another runner had taken over. The
            // comparison is for equality, so the later pass, with calls already past StealAt,
            // keeps its lease.
            if (++calls == c.StealAt)
                conn_->execute("UPDATE nv_wenk_leases SET OWNER = 'OTHER'");
            return uint32_t{0};
        };
        EXPECT_EQ(Raises([&] { m_->ProcessExportRecords(); }), "export lease of queue /Out lost");
        EXPECT_EQ(Count("SELECT COUNT(*) FROM nv_queue WHERE STATE = 'IMPORT'"), c.ImportDocs);
        // No tack may be removed or changed once the lease is lost, even when all documents are
        // written: the new owner has to find the complete stack.
        EXPECT_EQ(Count("SELECT COUNT(*) FROM nv_wenk_tacks WHERE STATE = 'EXPORT'"), 3);
        // The runner that lost the lease must not delete the row on its way out, as it now belongs
        // to the other one.
        EXPECT_EQ(Text("SELECT OWNER FROM nv_wenk_leases"), "OTHER");
        conn_->execute("UPDATE nv_wenk_leases SET EXPIRES = EXPIRES - 1200000");
        m_->ProcessExportRecords();
        EXPECT_EQ(Count("SELECT COUNT(*) FROM nv_queue WHERE STATE = 'IDLE'"), 3);
        // Without a condition on the state this also counts leftovers: the IMPORT documents of the
        // stopped pass were deleted before the new ones came.
        EXPECT_EQ(Count("SELECT COUNT(*) FROM nv_queue"), 3);
        EXPECT_EQ(Count("SELECT COUNT(*) FROM nv_wenk_tacks"), 0);
        ExpectQueueFilesMatchRows();
        // The tick callback refers to variables of this round, so the manager goes before they do.
        m_.reset();
    }
}

// Tagging sets tacks to EXPORT from a list in XML. The list holds tack ids, or stack ids if the
// queue has StackProcessing, and a known queue limits it to its own tacks.
TEST_P(HubExport, TaggingBindsItsValuesAndStaysInTheQueue) {
    ActiveQueue(u"/Plain", "QP");
    ActiveQueue(u"/Other", "QX");
    ActiveQueue(u"/Stacked", "QS");
    Queue(u"/Stacked", {{u"StackProcessing", Variant(true)}});
    std::vector<ExportTackSpec> tacks;
    const auto add = [&](const std::string &q, const std::string &id, const std::string &stack) {
        ExportTackSpec t;
        t.QueueId = q;
        t.Id = id;
        t.StackId = stack;
        t.State = "IDLE";
        tacks.push_back(t);
    };
    add("QP", "P1", "");
    add("QP", "P2", "");
    add("QP", "P3", "");
    add("QX", "X1", "");
    add("QS", "S1a", "ST1");
    add("QS", "S1b", "ST1");
    add("QS", "S2", "ST2");
    add("QS", "N1", "");
    // The same stack id as S1a and S1b but in another queue: tagging ST1 in /Stacked must leave it
    // alone.
    add("QX", "O1", "ST1");
    PutTacks(tacks);
    Start();
    const auto exported = [&] {
        std::vector<std::string> r;
        for (db::DataSet ds =
                 conn_->query("SELECT ID FROM nv_wenk_tacks WHERE STATE = 'EXPORT' ORDER BY ID");
             !ds.eof(); ds.next())
            r.push_back(ds.text("ID"));
        return r;
    };
    // Only the state is put back. User names and stack ids written by an earlier case stay in the
    // rows.
    const auto reset = [&] { conn_->execute("UPDATE nv_wenk_tacks SET STATE = 'IDLE'"); };
    struct Case {
        const char16_t *Queue;
        const char *XML;
        std::vector<std::string> Tagged;
    };
    // X1 lies in another queue than /Plain and is skipped there. Values with quotes are compared
    // as one whole text and equal no id. An empty entry must not match N1, whose stack is empty,
    // and N1 itself is no stack id. For a queue that is not configured the entries count as tack
    // ids in all queues.
    const Case cases[] = {
        {u"/Plain", "<t><i>P1</i><i>P2</i><i>X1</i></t>", {"P1", "P2"}},
        {u"/Plain", "<t><i>P3' OR '1'='1</i><i>P3') OR ('1'='1</i></t>", {}},
        {u"/Stacked", "<t><i>ST1</i></t>", {"S1a", "S1b"}},
        {u"/Stacked", "<t><i>ST1' OR '1'='1</i></t>", {}},
        {u"/Stacked", "<t><i></i><i>N1</i></t>", {}},
        {u"/Unknown", "<t><i>X1</i><i>S2</i></t>", {"S2", "X1"}},
        {u"/Plain", "<t></t>", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.XML);
        reset();
        m_->TagQueueRecordsForExport(c.Queue, u"bob", c.XML);
        EXPECT_EQ(exported(), c.Tagged);
        for (const std::string &id : c.Tagged)
            EXPECT_EQ(Text("SELECT USERNAME FROM nv_wenk_tacks WHERE ID = :ID", {{"ID", id}}),
                      "bob");
    }
    // Plain mode: one new stack for the tagged tacks; stack mode keeps the stack.
    reset();
    // P1 and P2 had no stack: they share one generated id of 32 characters afterwards, so the
    // export treats them as belonging together.
    m_->TagQueueRecordsForExport(u"/Plain", u"bob", "<t><i>P1</i><i>P2</i></t>");
    EXPECT_EQ(Count("SELECT COUNT(DISTINCT STACKID) FROM nv_wenk_tacks WHERE ID IN ('P1','P2')"),
              1);
    EXPECT_EQ(Text("SELECT STACKID FROM nv_wenk_tacks WHERE ID = 'P1'").size(), 32u);
    EXPECT_EQ(Text("SELECT STACKID FROM nv_wenk_tacks WHERE ID = 'S1a'"), "ST1");
    // The tagged tacks are unlocked; an empty list unlocks nothing.
    ASSERT_TRUE(m_->LockTack(TIdType("QP"), TIdType("P3"), TIdType("SESSION")));
    // The lock on P3 must outlast an empty list: the list decides which locks go, not the queue.
    m_->TagQueueRecordsForExport(u"/Plain", u"bob", "<t/>");
    EXPECT_EQ(Count("SELECT COUNT(*) FROM nv_wenk_tacklocks"), 1);
    m_->TagQueueRecordsForExport(u"/Plain", u"bob", "<t><i>P3</i></t>");
    EXPECT_EQ(Count("SELECT COUNT(*) FROM nv_wenk_tacklocks"), 0);
    // The list is cut off inside an element. Broken XML is raised to the caller and not taken for
    // an empty list.
    EXPECT_NE(Raises([&] { m_->TagQueueRecordsForExport(u"/Plain", u"bob", "<t><i>"); }),
              "<no error>");
}

// Four moves in one pass: to a queue named by the tack's own data, to an unknown one, to one in
// use, and to the queue the tack is already in.
TEST_P(HubExport, MovesTacksToTheirDestinationQueue) {
    // The percent sign makes the destination a field name: each tack brings its target in the
    // field Dept of its meta data.
    TaskQueue(u"/Move", "QM", u"MOVE",
              {{u"DestinationQueue", Variant(String(u"%Dept"))},
               {u"CheckApplicationAccess", Variant(false)}});
    TaskQueue(u"/Move2", "QM2", u"MOVE",
              {{u"DestinationQueue", Variant(String(u"/Target"))},
               {u"DestinationUser", Variant(String(u"carol"))}});
    TaskQueue(u"/Self", "QSELF", u"MOVE",
              {{u"DestinationQueue", Variant(String(u"/Self"))},
               {u"CheckApplicationAccess", Variant(false)}});
    TaskQueue(u"/Target", "QT", u"EXPORT");
    const auto meta = [](const String &dept) {
        TnvMetaData m;
        TnvMetaField other, f;
        // A field whose name differs only in case comes first. A search that ignored case would
        // stop there and send the tack to /Wrong.
        other.IntField = u"dept";
        other.Value = u"/Wrong";
        f.IntField = u"Dept";
        f.Value = dept;
        m.push_back(other);
        m.push_back(f);
        return MetaDataToXML(m);
    };
    // M1 and M2 share a stack but name different destinations, so the move has to decide for each
    // tack and not for the stack.
    std::vector<ExportTackSpec> tacks = {
        {"QM", "M1", "MS", "EXPORT", 2, 0, "alice", meta(u"/Target")},
        {"QM", "M2", "MS", "EXPORT", 1, 0, "alice", meta(u"/None")},
        {"QM2", "N1", "NS", "EXPORT", 1, 0, "alice", ""},
        {"QSELF", "Z1", "ZS", "EXPORT", 1, 0, "alice", ""}};
    PutTacks(tacks);
    // The destination of /Move2 is in use.
    Queue(u"/Target", {{u"SessionToken", Variant(String(u"abc"))}});
    Start();
    m_->ProcessExportRecords();

    EXPECT_EQ(Text("SELECT QUEUEID FROM nv_wenk_tacks WHERE ID = 'M1'"), "QT");
    // /Target is an export queue itself. A tack that arrived there still in the state EXPORT could
    // be exported without anyone having tagged it; the empty nv_queue below confirms that this
    // does not happen.
    EXPECT_EQ(TackState("M1"), "IDLE");
    EXPECT_EQ(Text("SELECT USERNAME FROM nv_wenk_tacks WHERE ID = 'M1'"), "alice");
    EXPECT_EQ(Text("SELECT STACKID FROM nv_wenk_tacks WHERE ID = 'M1'"), "MS");
    // Blob rows carry the queue id themselves and must change with the tack; otherwise they would
    // point to the folder the files have left.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM nv_wenk_blobs WHERE TACKID = 'M1' AND QUEUEID = 'QT'"),
              2);
    EXPECT_EQ(Files(BlobFolder("QT")), (std::vector<std::string>{"M1B0.tif", "M1B1.tif"}));
    EXPECT_EQ(ReadFile(BlobFolder("QT") + "M1B1.tif"), "M1/1");
    // An unknown destination: back to IDLE in its own queue, files untouched.
    EXPECT_EQ(
        LogLines(log_, "destination queue /None not found - removing export state on tack M2"), 1);
    EXPECT_EQ(Text("SELECT QUEUEID FROM nv_wenk_tacks WHERE ID = 'M2'"), "QM");
    EXPECT_EQ(TackState("M2"), "IDLE");
    EXPECT_EQ(Files(BlobFolder("QM")), std::vector<std::string>{"M2B0.tif"});
    // Into its own queue: idle again, its file where it was.
    EXPECT_EQ(TackState("Z1"), "IDLE");
    EXPECT_EQ(Files(BlobFolder("QSELF")), std::vector<std::string>{"Z1B0.tif"});
    // In use: the tack waits.
    EXPECT_EQ(LogLines(log_, "queue /Target is in use"), 1);
    EXPECT_EQ(TackState("N1"), "EXPORT");
    EXPECT_EQ(Count("SELECT COUNT(*) FROM nv_queue"), 0);

    // A token of blanks counts as none: the queue is free again and the waiting tack moves without
    // being tagged anew.
    Queue(u"/Target", {{u"SessionToken", Variant(String(u" "))}});
    m_->ProcessExportRecords();
    EXPECT_EQ(Text("SELECT QUEUEID FROM nv_wenk_tacks WHERE ID = 'N1'"), "QT");
    // DestinationUser replaces the owner in the tack and in its blob rows. M1 came from a queue
    // without that setting and kept alice.
    EXPECT_EQ(Text("SELECT USERNAME FROM nv_wenk_tacks WHERE ID = 'N1'"), "carol");
    EXPECT_EQ(Text("SELECT USERNAME FROM nv_wenk_blobs WHERE TACKID = 'N1'"), "carol");
    EXPECT_EQ(Files(BlobFolder("QM2")), std::vector<std::string>{});
}

TEST_P(HubExport, AFailedMoveRollsItsCopiesBackAndTheNextPassMovesTheTack) {
    InterruptedMove(3);
    Start();
    const std::string error = Raises([&] { m_->ProcessExportRecords(); });
    EXPECT_NE(error.find("copy blob file from"), std::string::npos) << error;
    EXPECT_EQ(LogLines(log_, "transaction and file rollback"), 1);
    EXPECT_EQ(LogLines(log_, "not removed"), 0);
    // The rollback removes the leftover as well as its own copies. That is what lets the next pass
    // succeed without help, as the same file would stop it again.
    EXPECT_EQ(Files(BlobFolder("QT")), std::vector<std::string>{});
    EXPECT_EQ(Files(BlobFolder("QM")),
              (std::vector<std::string>{"C1B0.tif", "C1B1.tif", "C1B2.tif"}));
    // The rows went back with the transaction, and the source files are untouched: they may be
    // removed only after the move is complete.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM nv_wenk_blobs WHERE QUEUEID = 'QM'"), 3);
    EXPECT_EQ(TackState("C1"), "EXPORT");

    m_->ProcessExportRecords();
    EXPECT_EQ(Files(BlobFolder("QT")),
              (std::vector<std::string>{"C1B0.tif", "C1B1.tif", "C1B2.tif"}));
    // The true content and not "leftover": the blob was copied anew in the second pass.
    EXPECT_EQ(ReadFile(BlobFolder("QT") + "C1B1.tif"), "C1/1");
    EXPECT_EQ(Files(BlobFolder("QM")), std::vector<std::string>{});
    EXPECT_EQ(Count("SELECT COUNT(*) FROM nv_wenk_blobs WHERE QUEUEID = 'QT'"), 3);
    EXPECT_EQ(LogLines(log_, "not removed"), 0);
}

// Blob files a move cannot remove stay, each said once with its name and the reason: the copies
// of a move rolled back, and the sources of a move done.
TEST_P(HubExport, BlobFilesAMoveCannotRemoveAreSaidOnceWithTheirReason) {
    // The rollback cannot remove the file left over.
    InterruptedMove(2);
    // Both halves of the test expect the same reason, since removing a file needs write access to
    // its folder, not to the file.
    const std::string denied = std::string(" not removed (") + std::strerror(EACCES) + ")";
    Start();
    {
        // The folder is read-only only within this block, so the clean-up by hand below works
        // again. No new copy can be made in it, so the leftover is the one file the rollback finds
        // and reports; a copy that does not exist gets no line.
        const nv::platform::test::ReadOnlyFolder frozen(BlobFolder("QT"));
        EXPECT_NE(Raises([&] { m_->ProcessExportRecords(); }), "<no error>");
    }
    EXPECT_EQ(LogLines(log_, "not removed"), 1);
    EXPECT_EQ(LogLines(log_, "blob file " + BlobFolder("QT") + "C1B1.tif" + denied), 1);
    std::filesystem::remove(BlobFolder("QT") + "C1B1.tif");
    // The move done, its sources cannot be removed.
    {
        const nv::platform::test::ReadOnlyFolder frozen(BlobFolder("QM"));
        // This call is not wrapped in Raises: a source that cannot be removed is logged and does
        // not undo the move, which by then is recorded in the database.
        m_->ProcessExportRecords();
    }
    EXPECT_EQ(Text("SELECT QUEUEID FROM nv_wenk_tacks WHERE ID = 'C1'"), "QT");
    // The log was not emptied, so this is one line of the rollback and two for the sources.
    EXPECT_EQ(LogLines(log_, "not removed"), 3);
    for (const char *name : {"C1B0.tif", "C1B1.tif"})
        EXPECT_EQ(LogLines(log_, "blob file " + BlobFolder("QM") + name + denied), 1) << name;
    EXPECT_EQ(Files(BlobFolder("QM")), (std::vector<std::string>{"C1B0.tif", "C1B1.tif"}));
}

INSTANTIATE_TEST_SUITE_P(Backends, HubExport, ::testing::Values(Backend::SQLite, Backend::MariaDB),
                         BackendName);

} // namespace
