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

INSTANTIATE_TEST_SUITE_P(Backends, QueueModifyConditional,
                         ::testing::Values(Backend::SQLite, Backend::MariaDB), BackendName);
