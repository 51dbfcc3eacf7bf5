// Tests of reading, counting, listing, modifying and claiming queue records.
#include "nvQueueManager_testing.h"

#include "foundation/nvDateTime.h"
#include "foundation/nvSysUtils.h"
#include "system/nvMD5.h"

#include <set>

using namespace nv;
using namespace queuetest;

namespace {

// The tests fill this by position, as in {"E1", 1, "h", "/IN", "IDLE", "EXPORT"}, so the member
// order matters: inserting or swapping a string member would still compile but put values into the
// wrong columns.
struct Doc {
    std::string id;
    int priority = 0;
    std::string client = "host", origin = "/IN", state = "IDLE", task = "EXPORT";
    // Rows that keep this default share one date, which leaves priority and then id to decide
    // their order.
    std::string created = "0000A000h00000000h";
};

} // namespace

class QueueRead : public QueueTest {
protected:
    // A document row written directly, with the columns the lists read.
    void put(const Doc &d) {
        // Going past the manager lets a test choose ids, states and dates itself. Just the SUBID 0
        // row is written, and :CD fills both date columns.
        conn_->execute("INSERT INTO nv_queue (ID,SUBID,CREATIONDATE,CHANGEDATE,STACKID,STATE,TASK,"
                       "RETRIES,PRIORITY,CLIENT,ORIGIN,USERNAME,APPLICATION,SUBJECT,BLOBNAME,"
                       "BLOBSIZE,PROCESSLOG) VALUES (:ID,0,:CD,:CD,'S',:STATE,:TASK,0,:P,:CLIENT,"
                       ":ORIGIN,'u','app','subj','',0,:LOG)",
                       {{"ID", db::Value(d.id)},
                        {"CD", db::Value(d.created)},
                        {"STATE", db::Value(d.state)},
                        {"TASK", db::Value(d.task)},
                        {"P", db::Value(int32_t{d.priority})},
                        {"CLIENT", db::Value(d.client)},
                        {"ORIGIN", db::Value(d.origin)},
                        {"LOG", db::Value("log of " + d.id)}});
    }
    // Keeps the order of the list, so comparing the result checks the sorting as well as the
    // selection.
    static std::vector<std::string> ids(const TDocumentQueueRecords &list) {
        std::vector<std::string> r;
        for (const auto &e : list)
            r.push_back(e.Id.Str());
        return r;
    }
};

TEST_P(QueueRead, FullAndSingleBlobReads) {
    auto m = manager();
    TDocumentQueueRecord r;
    InitQueueRecord(r);
    r.State = nvQS_Idle;
    r.Task = nvQT_Pluvex;
    r.Priority = 3;
    r.Origin = u"/HUB/in";
    SetMetaField(r, u"A", u"1", 90, false);
    r.MetaTableData.Header.push_back({u"H", u"H", 8});
    // The sizes cover an empty blob, one a single byte above 5 * 1024 * 1024, and a short one.
    for (const AnsiString &data : {AnsiString(""), AnsiString(5242881, 'z'), AnsiString("two")}) {
        TnvBlob b;
        // The name uses the count before the push, so the blobs become b0, b1 and b2 and the
        // number in a name equals its index.
        b.BlobName = u"b" + Utf8ToString(std::to_string(r.Blobs.size()));
        b.Extension = u".bin";
        b.BlobData = data;
        b.BlobSize = static_cast<int64_t>(data.size());
        r.Blobs.push_back(b);
    }
    ASSERT_TRUE(m->CreateQueueRecord(r, nvBD_Database, nvTM_Copy, u"t")) << S(m->Message);

    TDocumentQueueRecord back;
    // Index -1 asks for all blobs, and true for their data.
    ASSERT_TRUE(m->GetQueueRecord(back, r.Id, -1, true)) << S(m->Message);
    EXPECT_EQ(back.StateStr, "IDLE");
    EXPECT_EQ(back.Task, nvQT_Pluvex);
    EXPECT_EQ(back.Priority, 3);
    EXPECT_EQ(S(back.Origin), "/HUB/in");
    EXPECT_EQ(back.StackId, r.StackId);
    EXPECT_EQ(back.CheckSum, r.CheckSum);
    ASSERT_EQ(back.MetaData.size(), 1u);
    EXPECT_EQ(back.MetaData[0].Confidence, 90);
    EXPECT_EQ(back.MetaTableData.Header.size(), 1u);
    // The tolerance allows for the time between creating the record and this call to Now().
    EXPECT_NEAR(back.CreationDate, Now(), 0.01);
    // The zero-byte blob counts; the compressed one comes back as it was stored.
    ASSERT_EQ(back.Blobs.size(), 3u);
    EXPECT_EQ(back.Blobs[0].BlobSize, 0);
    EXPECT_EQ(back.Blobs[1].BlobData, AnsiString(5242881, 'z'));
    EXPECT_FALSE(back.Blobs[1].Compressed);
    EXPECT_EQ(back.Blobs[2].BlobData, "two");

    TDocumentQueueRecord one;
    // Index 2 with false brings back the third blob alone, with its name but without its data.
    ASSERT_TRUE(m->GetQueueRecord(one, r.Id, 2, false));
    ASSERT_EQ(one.Blobs.size(), 1u);
    EXPECT_EQ(S(one.Blobs[0].BlobName), "b2");
    EXPECT_TRUE(one.Blobs[0].BlobData.empty());
    EXPECT_EQ(one.State, nvQS_Unknown); // the header of a fresh record
    EXPECT_EQ(one.Id, r.Id);

    EXPECT_FALSE(m->GetQueueRecord(one, TIdType("NOPE"), -1, true));
    EXPECT_EQ(S(m->Message.Get()), "queue item with id NOPE not found!");
    EXPECT_TRUE(m->QueueRecordExists(r.Id.Str()));
    EXPECT_FALSE(m->QueueRecordExists("NOPE"));
}

TEST_P(QueueRead, CountsAndPages) {
    auto m = manager();
    // Of the 35 rows, D100 to D104 have priority 9 and the rest 1; 17 have an odd index; the seven
    // with an index divisible by 5 have origin /X. Every third row, from D100 on, has the earlier
    // date.
    for (int i = 0; i < 35; ++i) {
        Doc d;
        d.id = "D" + std::to_string(100 + i);
        d.priority = i < 5 ? 9 : 1;
        d.client = i % 2 ? "odd" : "even";
        d.origin = i % 5 == 0 ? "/X" : "/IN";
        // Equal priorities and dates: the id decides, so pages neither skip nor repeat.
        d.created = i % 3 == 0 ? "0000A000h00000001h" : "0000A000h00000002h";
        put(d);
    }
    TnvQueueFilter f;
    EXPECT_EQ(m->GetQueueRecordCount(f), 35);
    f.Host = u"odd";
    EXPECT_EQ(m->GetQueueRecordCount(f), 17);
    f = {};
    f.Origin = u"/X";
    TDocumentQueueRecords list;
    ASSERT_TRUE(m->GetQueueRecordHeader(list, 0, 100, f));
    // Higher priority comes first, then the earlier date, then the id. D100 leads with priority 9,
    // D115 and D130 follow with the earlier date since 15 and 30 divide by 3, and the other four
    // are sorted by id.
    EXPECT_EQ(ids(list),
              (std::vector<std::string>{"D100", "D115", "D130", "D105", "D110", "D120", "D125"}));
    f = {};
    std::vector<std::string> all;
    // The starts 0, 10, 20 and 30 give pages of 10, 10, 10 and 5 rows.
    for (int start = 0; start < 40; start += 10) {
        ASSERT_TRUE(m->GetQueueRecordHeader(list, start, 10, f)) << S(m->Message);
        for (const auto &id : ids(list))
            all.push_back(id);
    }
    ASSERT_EQ(all.size(), 35u);
    // 35 entries that are all different mean that no row was repeated, and with 35 rows in the
    // table none was skipped either.
    EXPECT_EQ(std::set<std::string>(all.begin(), all.end()).size(), 35u);
    EXPECT_EQ(std::vector<std::string>(all.begin(), all.begin() + 5),
              (std::vector<std::string>{"D100", "D103", "D101", "D102", "D104"}));
    // The start is a row offset, and reading the same page again has to return the same rows in
    // the same order.
    ASSERT_TRUE(m->GetQueueRecordHeader(list, 20, 10, f));
    EXPECT_EQ(ids(list), std::vector<std::string>(all.begin() + 20, all.begin() + 30));
    // A listed header carries one blob entry, even for a row stored with an empty blob name and
    // size 0.
    ASSERT_EQ(list[0].Blobs.size(), 1u);
    EXPECT_EQ(list[0].Version, 0u);
    // A count of 0 succeeds and empties the list left from the previous call; a negative count is
    // an error.
    ASSERT_TRUE(m->GetQueueRecordHeader(list, 0, 0, f));
    EXPECT_TRUE(list.empty());
    EXPECT_FALSE(m->GetQueueRecordHeader(list, 0, -1, f));
}

TEST_P(QueueRead, SearchValuesAreBound) {
    auto m = manager();
    // Each client holds a character that is special in SQL text or in a LIKE pattern. The ids S0
    // to S3 follow the array order.
    const std::string odd[] = {"O'Brien", "back\\slash", "a-x-b", "100%"};
    int n = 0;
    for (const std::string &c : odd) {
        Doc d;
        d.id = "S" + std::to_string(n++);
        d.client = c;
        put(d);
    }
    // In a search value * and ? are wildcards, and a part of the client is enough: "a?x" finds
    // "a-x-b" through its first three characters. Quotes and backslashes stand for themselves.
    struct Case {
        const char16_t *search;
        std::vector<std::string> ids;
    } cases[] = {
        {u"O'Brien", {"S0"}},
        {u"'", {"S0"}},
        {u"\\", {"S1"}},
        {u"back\\", {"S1"}},
        {u"a*b", {"S2"}},
        {u"a?x", {"S2"}},
        {u"S3", {"S3"}},                      // ID equals the value
        {u"' OR 1=1 --", {}},                 // no injection
        {u"\\' OR 1=1 OR CLIENT LIKE '", {}}, // the MySQL family's backslash escape
    };
    for (const Case &c : cases) {
        TnvQueueFilter f;
        f.SearchValue = c.search;
        TDocumentQueueRecords list;
        ASSERT_TRUE(m->GetQueueRecordHeader(list, 0, 100, f)) << S(m->Message);
        EXPECT_EQ(ids(list), c.ids) << S(c.search);
    }
}

TEST_P(QueueRead, WaitingBatchByTasks) {
    auto m = manager();
    // The priorities differ among the idle rows, so their order is fixed. E2 has a requested task
    // but is in state ERROR, so no list below may contain it.
    put({"E1", 1, "h", "/IN", "IDLE", "EXPORT"});
    put({"P1", 5, "h", "/IN", "IDLE", "PLUVEX"});
    put({"M1", 9, "h", "/IN", "IDLE", "MOVE"});
    put({"E2", 1, "h", "/IN", "ERROR", "EXPORT"});
    TDocumentQueueRecords list;
    ASSERT_TRUE(m->GetQueueRecordHeader(list, 10, TnvQueueTasks{nvQT_Export}));
    EXPECT_EQ(ids(list), std::vector<std::string>{"E1"});
    ASSERT_TRUE(m->GetQueueRecordHeader(list, 10, TnvQueueTasks{nvQT_Export, nvQT_Pluvex}));
    EXPECT_EQ(ids(list), (std::vector<std::string>{"P1", "E1"}));
    // An empty task set means no restriction by task, so M1 appears here although asking for
    // nvQT_Move by name is refused further down.
    ASSERT_TRUE(m->GetQueueRecordHeader(list, 10, TnvQueueTasks{}));
    EXPECT_EQ(ids(list), (std::vector<std::string>{"M1", "P1", "E1"}));
    ASSERT_TRUE(m->GetQueueRecordHeader(list, 1, TnvQueueTasks{}));
    EXPECT_EQ(ids(list), std::vector<std::string>{"M1"});
    EXPECT_FALSE(m->GetQueueRecordHeader(list, 10, TnvQueueTasks{nvQT_Move}));
    // This changes the manager's setting, not the connection, and it stays in force for m, so it
    // has to come last in the test.
    m->DatabaseType = nvDBT_DB2;
    EXPECT_FALSE(m->GetQueueRecordHeader(list, 10, TnvQueueTasks{}));
    EXPECT_EQ(S(m->Message.Get()), "error reading queue records (unsupported database type)");
}

TEST_P(QueueRead, ClaimsSucceedOnceFromTheExpectedState) {
    auto m = manager();
    // A second manager on the same rows plays the part of a competing process.
    auto other = manager();
    put({"C1", 2});
    put({"C2", 1});
    // A claim moves the row from the expected state to the new one. C1 is PROCESSING after this,
    // so the same claim by the other manager finds no IDLE row and fails.
    EXPECT_TRUE(m->ClaimQueueRecord("C1", nvQS_Idle, nvQS_Processing));
    EXPECT_FALSE(other->ClaimQueueRecord("C1", nvQS_Idle, nvQS_Processing));
    EXPECT_EQ(S(other->Message.Get()), "queue record C1 is no longer in state IDLE");
    EXPECT_FALSE(m->ClaimQueueRecord("GONE", nvQS_Idle, nvQS_Processing));
    TDocumentQueueRecords list;
    // C1 has the higher priority but is already claimed, so the batch holds C2 alone. The returned
    // record shows the new state, not the one it was found in.
    ASSERT_TRUE(other->ClaimQueueRecords(list, 10, TnvQueueTasks{}));
    EXPECT_EQ(ids(list), std::vector<std::string>{"C2"});
    EXPECT_EQ(list[0].State, nvQS_Processing);
    // Finding nothing to claim is a success with an empty list, unlike a failed claim of a single
    // record.
    ASSERT_TRUE(m->ClaimQueueRecords(list, 10, TnvQueueTasks{}));
    EXPECT_TRUE(list.empty());
}

TEST_P(QueueRead, ModifyRewritesTheHeader) {
    auto m = manager();
    TDocumentQueueRecord r;
    InitQueueRecord(r);
    r.State = nvQS_Idle;
    TnvBlob b;
    b.BlobName = u"x";
    b.BlobData = "1";
    b.BlobSize = 1;
    // Two blobs give the document two rows, which lets the checks below tell a change to the first
    // row from a change to all of them.
    r.Blobs = {b, b};
    ASSERT_TRUE(m->CreateQueueRecord(r, nvBD_Database, nvTM_Copy, u"t"));
    r.State = nvQS_Error;
    r.Priority = 7;
    r.MetaDataBuffer.clear();
    SetMetaField(r, u"K", u"v", 100, false);
    r.MetaData[0].ExtField = u"KEY";
    ASSERT_TRUE(m->ModifyQueueRecord(r, u"editor")) << S(m->Message.Get());
    const std::string id = r.Id.Str();
    // Only the first row takes the new state; the row of the second blob keeps IDLE.
    EXPECT_EQ(column("STATE", id), (std::vector<std::string>{"ERROR", "IDLE"}));
    EXPECT_EQ(column("PRIORITY", id)[0], "7");
    // The hash is taken from the value of the field whose external name is KEY, here "v"; its
    // internal name K plays no part.
    EXPECT_EQ(column("KEYHASH", id)[0], TnvMD5::GetMD5FromString("v"));
    EXPECT_NE(S(r.ProcessLog).find("document modified (editor)"), std::string::npos);
    // The same values again change nothing and still count as the one row matched.
    ASSERT_TRUE(m->ModifyQueueRecord(r, u"editor")) << S(m->Message.Get());
    // MariaDB can count changed rows instead of matched ones. Counted that way, a row rewritten
    // with its own values would give 0, just like a missing row.
    EXPECT_EQ(conn_->execute("UPDATE nv_queue SET STATE = STATE WHERE ID = :ID AND SUBID = 0",
                             {{"ID", db::Value(id)}}),
              1);

    // A copy of a valid record with another id, so the id alone can be the reason for the failure.
    TDocumentQueueRecord missing = r;
    missing.Id = TIdType("MISSING");
    EXPECT_FALSE(m->ModifyQueueRecord(missing, u"e"));
    EXPECT_EQ(S(m->Message.Get()), "error modifying queue record (record with id MISSING not "
                                   "found in database!)");
    // An empty id gets its own message instead of the not-found text.
    missing.Id = TIdType("");
    EXPECT_FALSE(m->ModifyQueueRecord(missing, u"e"));
    EXPECT_EQ(S(m->Message.Get()), "empty record id detected");

    EXPECT_TRUE(m->SetScriptBuffer(id, u"buffer"));
    // Unlike the header rewrite, this sets the column in both rows of the document.
    EXPECT_EQ(column("SCRIPTBUFFER", id), (std::vector<std::string>{"buffer", "buffer"}));
    // No row matches, and the call still reports success, where ModifyQueueRecord fails for the
    // same id.
    EXPECT_TRUE(m->SetScriptBuffer("MISSING", u"x"));
}

INSTANTIATE_TEST_SUITE_P(Backends, QueueRead, ::testing::Values(Backend::SQLite, Backend::MariaDB),
                         BackendName);
