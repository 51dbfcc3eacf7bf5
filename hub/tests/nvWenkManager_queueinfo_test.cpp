// Queue sizes, the stacks of a queue, permission objects and sort ids, on SQLite and MariaDB.
#include "nvWenkManager_testing.h"

#include "config/nvConfigTools.h"

using namespace nv;
using namespace hubtest;

namespace {

// Checks what the hub reports about its queues: document and blob counts, the list of stacks,
// permission objects filled in with queue details, and sort ids. SetUp configures one shared and
// one per-user queue and then creates the manager. Each test inserts tack and blob rows directly
// by SQL and compares the manager's answers with them. The XML answers are also run through a lint
// check and parsed back, so both their form and their content are tested.
class HubQueueInfo : public HubTest {
protected:
    void SetUp() override {
        HubTest::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so it has to be
        // checked here before going on.
        if (HasFatalFailure())
            return;
        // A shared queue, a per-user queue and one per-user queue with single-document
        // validation.
        ActiveQueue(u"/Shared", "QS");
        Queue(u"/Mine", {{u"Active", Variant(true)},
                         {u"Id", Variant(String(u"QM"))},
                         {u"SingleInstance", Variant(false)},
                         {u"DisplayName_EN", Variant(String(u"My documents"))},
                         {u"Description", Variant(String(u"per user"))},
                         {u"StackProcessing", Variant(true)}});
        m_ = Manager();
    }
    void TearDown() override {
        // Without this the manager would live until the fixture object is destroyed, which is
        // after the base TearDown has run.
        m_.reset();
        HubTest::TearDown();
    }
    void Tack(const std::string &queue, const std::string &user, const std::string &state) {
        conn_->execute(
            "INSERT INTO nv_wenk_tacks (ID, QUEUEID, USERNAME, STATE) VALUES (:ID, :Q, "
            ":U, :S)",
            {{"ID", "T" + std::to_string(++rows_)}, {"Q", queue}, {"U", user}, {"S", state}});
    }
    // The defaults give a blob that has no stack and belongs to no tack.
    void Blob(const std::string &queue, const std::string &user, const std::string &state,
              const std::string &stack = "", int sort = 0, const std::string &tack = "") {
        conn_->execute("INSERT INTO nv_wenk_blobs (ID, QUEUEID, USERNAME, STATE, STACKID, SORTID, "
                       "TACKID) VALUES (:ID, :Q, :U, :S, :K, :O, :T)",
                       {{"ID", "B" + std::to_string(++rows_)},
                        {"Q", queue},
                        {"U", user},
                        {"S", state},
                        {"K", stack},
                        {"O", sort},
                        {"T", tack}});
    }
    // Returns a reference into the list passed in, so that list must outlive it. The index is cast
    // unchecked: pass only names that SetUp configured.
    const TnvWenkWorkQueue &Of(const TnvWenkWorkQueues &list, const char16_t *name) {
        return list[static_cast<size_t>(m_->GetWorkQueueListId(name, list))];
    }

    std::unique_ptr<TnvWenkManager> m_;
    // Shared by Tack and Blob, so numbers run on across both tables: five tacks T1 to T5 are
    // followed by blob B6.
    int rows_ = 0;
};

TEST_P(HubQueueInfo, SizesCountIdleTacksAndUnassignedBlobsPerUserWhereTheQueueSaysSo) {
    Tack("QS", "alice", "IDLE");
    Tack("QS", "bob", "ONHOLD");
    Tack("QS", "bob", "EXPORT"); // neither idle nor on hold
    Tack("QM", "alice", "IDLE");
    Tack("QM", "bob", "IDLE");
    Blob("QM", "ALICE", "IDLE");
    Blob("QM", "alice", "ERROR");
    Blob("QM", "alice", "PROCESSING");
    Blob("QM", "bob", "IDLE");
    Blob("QM", "alice", "IDLE", "", 0, "T1"); // assigned to a tack
    TnvWenkWorkQueues list = *m_->WorkQueues();
    // A stale count in the caller's list must be overwritten, not added to.
    list[0].Status.DocumentCount = 99;
    // The name is spelled unlike the stored "alice" and "ALICE", so matching has to ignore case.
    // /Shared counts the tacks of alice and bob (2), while /Mine leaves out bob's idle tack (1).
    m_->GetWorkQueueSizes(u"Alice", list);
    EXPECT_EQ(Of(list, u"/Shared").Status.DocumentCount, 2);
    const TnvQueueStatus mine = Of(list, u"/Mine").Status;
    EXPECT_EQ(mine.DocumentCount, 1);
    EXPECT_EQ(mine.StackBlobCount, 1);
    EXPECT_EQ(mine.ReserveBlobCount, 2);
}

TEST_P(HubQueueInfo, StacksAndPermissionObjectsAreValidXml) {
    Blob("QS", "u", "IDLE", "S-2");
    Blob("QS", "u", "IDLE", "S-1");
    Blob("QS", "u", "IDLE", "S-1");
    Blob("QS", "u", "IDLE", " ");
    Blob("QS", "u", "ERROR", "S-3");
    const AnsiString stacks = m_->GetActiveStacksXML(u"/Shared");
    std::string err;
    EXPECT_TRUE(XmlLintAccepts(stacks, &err)) << err << stacks;
    TnvConfigTools parsed;
    ASSERT_TRUE(parsed.ParseConfigString(stacks));
    EXPECT_EQ(parsed.RootNodeName, u"nvStacks");
    std::vector<String> values;
    for (size_t i = 0; i < parsed.ConfigList.size(); ++i)
        if (parsed.ConfigList[i].Active)
            values.push_back(TnvTypes::VarToStrExt(parsed.ConfigList[i].Value));
    // The comparison is ordered: stacks come sorted and once each, although S-2 was inserted first
    // and S-1 twice. The blank stack id and S-3, whose only blob is in error, are left out.
    EXPECT_EQ(values, (std::vector<String>{u"S-1", u"S-2"}));

    Tack("QM", "alice", "IDLE");
    TnvConfigTools objects;
    objects.AddConfigParam(u"Objects/App1", Variant(String(u"/Mine")), false, false);
    // No queue has this name, so the entry must be gone from the result.
    objects.AddConfigParam(u"Objects/App2", Variant(String(u"/Nowhere")), false, false);
    const AnsiString in = objects.BuiltConfigString(u"nvPermObjects", false, false, false);
    const AnsiString out = m_->ExtendPermObjectsXML(in, u"alice", u"EN");
    EXPECT_TRUE(XmlLintAccepts(out, &err)) << err << out;
    TnvConfigTools back;
    ASSERT_TRUE(back.ParseConfigString(out));
    EXPECT_EQ(back.RootNodeName, u"nvPermObjects");
    const int32_t app1 = back.GetConfigParamListId(u"Objects/App1");
    ASSERT_GE(app1, 0);
    // The queue's description replaces the value; the queue name that stood there comes back as
    // the Application attribute.
    EXPECT_EQ(TnvTypes::VarToStrExt(back.ConfigList[static_cast<size_t>(app1)].Value), u"per user");
    const auto attr = [&](const char16_t *name) {
        return TnvTypes::VarToStrExt(back.GetAttribute(app1, name, Variant(String(u"?")), true));
    };
    EXPECT_EQ(attr(u"Id"), u"QM");
    EXPECT_EQ(attr(u"Application"), u"/Mine");
    EXPECT_EQ(attr(u"DisplayName"), u"My documents");
    EXPECT_EQ(attr(u"Color"), u"FFFFFF");
    EXPECT_EQ(attr(u"DocumentCount"), u"1");
    EXPECT_LT(back.GetConfigParamListId(u"Objects/App2"), 0) << out;
}

TEST_P(HubQueueInfo, SortIdsAndTheirStatementText) {
    // An empty queue gives 1. With rows the result is the highest sort id itself (7 below),
    // whereas the statement text yields the next one (41 gives 42).
    EXPECT_EQ(m_->GetMaxSortId(u"/Shared"), 1);
    Blob("QS", "u", "IDLE", "", 7);
    Blob("QS", "u", "IDLE", "", 3);
    EXPECT_EQ(m_->GetMaxSortId(u"/Shared"), 7);
    // The statement text reads the right queue for ids with quotes and backslashes.
    for (const std::string id : {"QS", "O'Brien", "back\\slash", "x\\' OR 1=1 -- "}) {
        // The id is stored through a parameter but stands as a literal in the statement. If
        // quoting changed it so that no row matched, COALESCE would return 1 instead of 42.
        Blob(id, "u", "IDLE", "", 41);
        const std::string sql = S(m_->GetMaxSortIdStatement(TIdType(id)));
        EXPECT_EQ(Text(sql), "42") << sql;
    }
    EXPECT_EQ(S(m_->GetMaxSortIdStatement(TIdType("O'B"))),
              "SELECT COALESCE(MAX(SORTID)+1,1) AS MAXSORTID FROM nv_wenk_blobs WHERE QUEUEID = "
              "'O''B'");
}

INSTANTIATE_TEST_SUITE_P(Backends, HubQueueInfo,
                         ::testing::Values(Backend::SQLite, Backend::MariaDB), BackendName);

} // namespace
