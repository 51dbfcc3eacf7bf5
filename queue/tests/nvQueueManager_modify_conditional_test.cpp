// Tests of the header rewrite conditional on the row's STATE and CHANGEDATE (SQLite, MariaDB).
#include "nvQueueManager_testing.h"

using namespace nv;
using queuetest::Backend;
using queuetest::BackendName;
using queuetest::S;

class QueueModifyConditional : public queuetest::QueueTest {};

TEST_P(QueueModifyConditional, TokensOfReadsAndWrites) {
    auto m1 = manager();
    auto m2 = manager();
    TDocumentQueueRecord rec;
    InitQueueRecord(rec);
    rec.State = nvQS_Idle;
    TnvQueueRecordToken created;
    ASSERT_TRUE(m1->CreateQueueRecord(rec, nvBD_Database, nvTM_Copy, u"t", created))
        << S(m1->Message);
    const std::string id = rec.Id.Str();
    EXPECT_EQ(created.State, "IDLE");
    EXPECT_EQ(created.ChangeDate, column("CHANGEDATE", id)[0]);

    // Two readers hold the same token; the first rewrite wins, the second fails.
    TDocumentQueueRecord a, b;
    TnvQueueRecordToken ta, tb;
    ASSERT_TRUE(m1->GetQueueRecord(a, rec.Id, -1, true, ta));
    ASSERT_TRUE(m2->GetQueueRecord(b, rec.Id, -1, true, tb));
    EXPECT_EQ(ta.ChangeDate, created.ChangeDate);
    b.State = nvQS_Processing;
    b.Messages = u"b";
    ASSERT_TRUE(m2->ModifyQueueRecordIfUnchanged(b, u"t", tb)) << S(m2->Message);
    EXPECT_EQ(tb.State, "PROCESSING");
    EXPECT_EQ(tb.ChangeDate, column("CHANGEDATE", id)[0]);
    EXPECT_NE(tb.ChangeDate, ta.ChangeDate);
    a.Messages = u"a";
    EXPECT_FALSE(m1->ModifyQueueRecordIfUnchanged(a, u"t", ta));
    EXPECT_EQ(m1->Message.Get(), u"record " + Utf8ToString(id) +
                                     u" was changed by another process since it was loaded");
    EXPECT_EQ(column("MESSAGES", id), std::vector<std::string>{"b"});
    // The winner's token stays valid for its next rewrite, also within the same millisecond.
    ASSERT_TRUE(m2->ModifyQueueRecordIfUnchanged(b, u"t", tb)) << S(m2->Message);
    ASSERT_TRUE(m2->ModifyQueueRecordIfUnchanged(b, u"t", tb)) << S(m2->Message);

    // A token not held rewrites unconditionally and then holds the row's values.
    TnvQueueRecordToken none;
    a.Messages = u"plain";
    ASSERT_TRUE(m1->ModifyQueueRecordIfUnchanged(a, u"t", none)) << S(m1->Message);
    EXPECT_TRUE(none.Held());
    EXPECT_EQ(column("MESSAGES", id), std::vector<std::string>{"plain"});

    // A missing row fails with the not-found text; a failed read empties the token.
    TDocumentQueueRecord ghost = a;
    ghost.Id = "0123456789ABCDEF0123456789ABCDEF";
    EXPECT_FALSE(m1->ModifyQueueRecordIfUnchanged(ghost, u"t", none));
    EXPECT_NE(m1->Message.Get().find(u"not found"), String::npos);
    EXPECT_FALSE(m1->GetQueueRecord(ghost, ghost.Id, -1, true, none));
    EXPECT_FALSE(none.Held());
}

// The rewrite that reports a missing row: Gone set and the record untouched when the row is
// gone; a changed row fails as above (the record carries the log line it tried to store);
// a matching row is rewritten with Gone false.
TEST_P(QueueModifyConditional, GoneRowIsReportedAndLeavesTheRecord) {
    auto m = manager();
    TDocumentQueueRecord rec;
    InitQueueRecord(rec);
    rec.State = nvQS_Idle;
    TnvQueueRecordToken token;
    ASSERT_TRUE(m->CreateQueueRecord(rec, nvBD_Database, nvTM_Copy, u"t", token)) << S(m->Message);
    const std::string id = rec.Id.Str();

    TDocumentQueueRecord a;
    TnvQueueRecordToken ta;
    ASSERT_TRUE(m->GetQueueRecord(a, rec.Id, -1, true, ta));
    a.Messages = u"a";
    bool gone = true;
    ASSERT_TRUE(m->ModifyQueueRecordIfUnchanged(a, u"t", ta, gone)) << S(m->Message);
    EXPECT_FALSE(gone);
    EXPECT_EQ(column("MESSAGES", id), std::vector<std::string>{"a"});
    EXPECT_EQ(ta.ChangeDate, column("CHANGEDATE", id)[0]);
    EXPECT_NE(a.ProcessLog.find(u"document modified (t)"), String::npos);

    // Stale token: changed, not gone.
    TnvQueueRecordToken stale = token;
    const String log = a.ProcessLog;
    EXPECT_FALSE(m->ModifyQueueRecordIfUnchanged(a, u"t", stale, gone));
    EXPECT_FALSE(gone);
    EXPECT_EQ(m->Message.Get(), u"record " + Utf8ToString(id) +
                                    u" was changed by another process since it was loaded");
    EXPECT_GT(a.ProcessLog.size(), log.size());

    // Row gone, with a held and with an empty token: Gone, the not-found text, the record as
    // it was.
    ASSERT_TRUE(m->DeleteQueueRecord(id, u"t")) << S(m->Message);
    for (TnvQueueRecordToken t : {ta, TnvQueueRecordToken()}) {
        a.MetaDataBuffer.clear();
        const String logBefore = a.ProcessLog;
        gone = false;
        EXPECT_FALSE(m->ModifyQueueRecordIfUnchanged(a, u"t", t, gone));
        EXPECT_TRUE(gone);
        EXPECT_EQ(m->Message.Get(), u"error modifying queue record (record with id " +
                                        Utf8ToString(id) + u" not found in database!)");
        EXPECT_EQ(a.ProcessLog, logBefore);
        EXPECT_TRUE(a.MetaDataBuffer.empty());
    }
    // Without the flag the missing row is the failure it always was.
    EXPECT_FALSE(m->ModifyQueueRecordIfUnchanged(a, u"t", ta));
    EXPECT_EQ(m->Message.Get(), u"error modifying queue record (record with id " +
                                    Utf8ToString(id) + u" not found in database!)");
}

INSTANTIATE_TEST_SUITE_P(Backends, QueueModifyConditional,
                         ::testing::Values(Backend::SQLite, Backend::MariaDB), BackendName);
