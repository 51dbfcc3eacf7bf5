// Reading tacks and blob lists: headers by kind of queue, the bound subject filter, the
// single-document session walk, one tack with its blobs, blob links and lists, on SQLite and
// MariaDB.
#include "nvWenkManager_testing.h"

#include "foundation/nvDateTime.h"
#include "foundation/nvExceptions.h"
#include "imaging/nvImaging.h"

using namespace nv;
using namespace hubtest;

namespace {

// Sets up one queue of each kind the reading calls distinguish: a shared one, a per-user one and
// one that hands out single documents. Rows are inserted directly by SQL, so the tests control
// every column and depend only on the manager's reading side.
class HubRead : public HubTest {
protected:
    void SetUp() override {
        HubTest::SetUp();
        // A failed ASSERT in the base SetUp leaves only that function. Without this check the code
        // below would go on with a fixture that is only half built.
        if (HasFatalFailure())
            return;
        // A queue's kind follows from two properties. QS keeps the default, single instance; QU
        // switches it off and becomes per-user; QD switches it off and adds SingleDocValidation.
        // The second call for a node adds properties to those ActiveQueue has set.
        ActiveQueue(u"/Shared", "QS");
        ActiveQueue(u"/Mine", "QU");
        Queue(u"/Mine", {{u"SingleInstance", Variant(false)}});
        ActiveQueue(u"/Single", "QD");
        Queue(u"/Single",
              {{u"SingleInstance", Variant(false)}, {u"SingleDocValidation", Variant(true)}});
        // Built last, so that its first loading of the list already finds all three queues.
        m_ = Manager();
    }
    void TearDown() override {
        // The manager goes before the base class takes down the database and folders it works on.
        m_.reset();
        HubTest::TearDown();
    }
    // Inserts a tack without its blobs. Queue is the queue's id, such as "QS", not its name, and
    // Created fills both the creation and the change date.
    void Tack(const std::string &Id, const std::string &Queue, int Priority,
              const std::string &Created, const std::string &Subject = "",
              const std::string &State = "IDLE", const std::string &User = "alice",
              const std::string &Stack = "S1") {
        conn_->execute("INSERT INTO nv_wenk_tacks (ID,QUEUEID,STACKID,STATE,CREATIONDATE,"
                       "CHANGEDATE,PRIORITY,USERNAME,SUBJECT) VALUES (:ID,:Q,:ST,:S,:C,:C,:P,:U,"
                       ":SUB)",
                       {{"ID", Id},
                        {"Q", Queue},
                        {"ST", Stack},
                        {"S", State},
                        {"C", Created},
                        {"P", Priority},
                        {"U", User},
                        {"SUB", Subject}});
    }
    // Inserts only the row; a test that needs the file writes it itself. Without a PageCount an
    // empty value is bound, which stands for a count not known yet.
    void Blob(const std::string &Id, const std::string &Queue, const std::string &TackId,
              int SortId, const std::string &State = "IDLE", db::Value PageCount = db::Value(),
              const std::string &Link = "", const std::string &User = "alice",
              const std::string &Stack = "S1") {
        conn_->execute("INSERT INTO nv_wenk_blobs (ID,SORTID,TACKID,QUEUEID,STACKID,STATE,"
                       "CREATIONDATE,USERNAME,EXTENSION,BLOBLINK,BLOBSIZE,COMPRESSED,PAGECOUNT) "
                       "VALUES (:ID,:SO,:T,:Q,:ST,:S,'0',:U,'.txt',:L,3,'0',:PC)",
                       {{"ID", Id},
                        {"SO", SortId},
                        {"T", TackId},
                        {"Q", Queue},
                        {"ST", Stack},
                        {"S", State},
                        {"U", User},
                        {"L", Link},
                        {"PC", PageCount}});
    }
    // Returns the ids in the order the manager delivers them, so a comparison checks selection and
    // sorting at once. Here Queue is the queue's name, unlike in the two insert helpers.
    std::vector<std::string> Headers(const String &Queue, const String &User = u"",
                                     const String &Stack = u"", const std::string &Session = "",
                                     int Count = 100, const String &Filter = u"") {
        TDocumentQueueRecords list;
        m_->GetQueueRecordHeaders(Queue, list, User, Stack, TIdType(Session), Count, Filter);
        std::vector<std::string> ids;
        for (const auto &r : list)
            ids.push_back(r.Id.Str());
        return ids;
    }
    // Runs f and returns its error text, or "<no error>", so that a missing exception shows up as
    // an ordinary text difference.
    template <class F> std::string Raises(F f) {
        try {
            f();
        } catch (const std::exception &e) {
            return S(ErrorTextOf(e));
        }
        return "<no error>";
    }
    // The project's own Exception carries its text in Message(); any other standard exception
    // falls back to what().
    static String ErrorTextOf(const std::exception &e) {
        if (auto *x = dynamic_cast<const Exception *>(&e))
            return x->Message();
        return U(std::string(e.what()));
    }
    std::unique_ptr<TnvWenkManager> m_;
};

using ReadIds = std::vector<std::string>;

// Sorting is by priority number, lowest first, then by date, oldest first. T1 and T2 share
// priority 1, so their dates decide; T3 is as old as T1 but has priority 2 and comes last.
TEST_P(HubRead, HeadersComeByPriorityAndAgeCutToTheCount) {
    Tack("T3", "QS", 2, "0001");
    Tack("T2", "QS", 1, "0002");
    Tack("T1", "QS", 1, "0001");
    // TH and TO have priority 0 and would lead the list, so their absence proves the filters: TH
    // is on hold and TO belongs to another queue.
    Tack("TH", "QS", 0, "0001", "", "ONHOLD");
    Tack("TO", "QU", 0, "0001");
    Blob("B1", "QS", "T1", 1);
    Blob("B2", "QS", "T1", 2);
    EXPECT_EQ(Headers(u"/Shared"), (ReadIds{"T1", "T2", "T3"}));
    EXPECT_EQ(Headers(u"/Shared", u"", u"", "", 2), (ReadIds{"T1", "T2"}));
    // A count of 0 means no headers at all, not unlimited; an unknown queue gives an empty list
    // instead of an error.
    EXPECT_TRUE(Headers(u"/Shared", u"", u"", "", 0).empty());
    EXPECT_TRUE(Headers(u"/Nowhere").empty());
    TDocumentQueueRecords list;
    m_->GetQueueRecordHeaders(u"/Shared", list, u"", u"", TIdType(), 1, u"");
    ASSERT_EQ(list.size(), 1u);
    // A header reports how many blobs the tack has but carries just one of them: T1 has two, so
    // BlobCount is 2 and Blobs has one element.
    EXPECT_EQ(list[0].BlobCount, 2);
    EXPECT_EQ(list[0].Blobs.size(), 1u);
    std::string err;
    EXPECT_TRUE(XmlLintAccepts(
        m_->GetQueueRecordHeadersXML(u"/Shared", u"", u"", TIdType(), 10, u""), &err))
        << err;
}

// Stored dates of every form read as the general time-stamp reader reads them; a stamp
// that is no valid date reads as 0.
TEST_P(HubRead, HeaderDatesReadAsTheTimeStampReaderReadsThem) {
    // Mixes a freshly made stamp with upper and lower case, broken digits, missing or extra
    // characters, another notation and nearly empty texts.
    const std::vector<std::string> stamps = {TnvDateTime::DateTimeToTimeStampStr(45000.25),
                                             "000AFC80h00000000h",
                                             "000afc80h0000abcdh",
                                             "FFFFFFFFh00000000h",
                                             "000AFC80h05265C00h",
                                             "000AFC8Gh00000000h",
                                             "000AFC80h00000000",
                                             " 000AFC80h00000000h",
                                             "#720000#1000",
                                             "0001",
                                             "",
                                             "h",
                                             "hh"};
    // The index doubles as priority, so the list comes back in the order of stamps and list[i] can
    // be compared with stamps[i].
    for (size_t i = 0; i < stamps.size(); ++i)
        Tack("T" + std::to_string(i), "QS", static_cast<int>(i), stamps[i]);
    TDocumentQueueRecords list;
    m_->GetQueueRecordHeaders(u"/Shared", list, u"", u"", TIdType(), 100, u"");
    ASSERT_EQ(list.size(), stamps.size());
    for (size_t i = 0; i < stamps.size(); ++i) {
        // The expected value stays 0 for an empty stamp, which is not given to the reader, and for
        // one the reader rejects with an exception.
        TDateTime expected = 0;
        if (!stamps[i].empty())
            try {
                expected = TnvDateTime::TimeStampStrToDateTime(U(stamps[i]));
            } catch (const std::exception &) {
            }
        EXPECT_EQ(list[i].CreationDate, expected) << stamps[i];
        EXPECT_EQ(list[i].ChangeDate, expected) << stamps[i];
        EXPECT_EQ(list[i].State, nvQS_Idle);
    }
    // These fixed results anchor the comparison: if both readers returned 0 for everything, the
    // loop above would still pass.
    EXPECT_NE(list[0].CreationDate, 0);
    EXPECT_NE(list[2].CreationDate, 0);
    EXPECT_EQ(list[3].CreationDate, 0);
    EXPECT_EQ(list[4].CreationDate, 0);
}

// In a per-user queue the user name is required, but it selects the tacks only when no stack is
// given. With stack S1, alice also gets B1, which is bob's, and loses A2, which is her own but
// lies in S2.
TEST_P(HubRead, APerUserQueueNeedsAUserAndReadsItsStackOrUser) {
    Tack("A1", "QU", 0, "0001", "", "IDLE", "alice", "S1");
    Tack("A2", "QU", 0, "0002", "", "IDLE", "alice", "S2");
    Tack("B1", "QU", 0, "0003", "", "IDLE", "bob", "S1");
    EXPECT_EQ(Raises([&] { Headers(u"/Mine"); }), "invalid request - no username provided");
    EXPECT_EQ(Headers(u"/Mine", u"alice"), (ReadIds{"A1", "A2"}));
    EXPECT_EQ(Headers(u"/Mine", u"alice", u"S1"), (ReadIds{"A1", "B1"}));
    TnvBlobs blobs;
    // Blob lists of such a queue make the same demand, with the same text.
    EXPECT_EQ(Raises([&] { m_->GetBlobList(u"/Mine", u"", u"", blobs); }),
              "invalid request - no username provided");
}

// The filter finds a part of the subject regardless of case. Quotes, semicolons, brackets and
// backslashes are characters that would upset a statement or pattern if they were pasted in; as a
// bound value they are simply searched for.
TEST_P(HubRead, TheSubjectFilterIsBoundAndFoundAsWritten) {
    const std::vector<std::pair<std::string, std::string>> subjects = {
        {"K1", "ABC def"}, {"K2", "50% off"},     {"K3", "500 off"},    {"K4", "a(b"},
        {"K5", "it's"},    {"K6", "back\\slash"}, {"K7", "semi;colon"}, {"K8", "a_z"}};
    // The rising date makes K1 to K8 come back in this order, since all of them have priority 0.
    int n = 0;
    for (const auto &[id, subject] : subjects)
        Tack(id, "QS", 0, "000" + std::to_string(++n), subject);
    // Three cases need a second look. "50%" also finds "500 off", because the percent sign keeps
    // its meaning as a wildcard; asterisks around a word make no difference; and a filter of only
    // blanks and an asterisk filters nothing.
    const std::vector<std::pair<std::string, ReadIds>> cases = {
        {"abc", {"K1"}},
        {"*Abc*", {"K1"}},
        {"50%", {"K2", "K3"}},
        {"(", {"K4"}},
        {"'", {"K5"}},
        {"\\", {"K6"}},
        {";", {"K7"}},
        {"a_z", {"K8"}},
        {"[", {}},
        {" * ", {"K1", "K2", "K3", "K4", "K5", "K6", "K7", "K8"}},
        {"", {"K1", "K2", "K3", "K4", "K5", "K6", "K7", "K8"}},
    };
    for (const auto &[filter, want] : cases)
        EXPECT_EQ(Headers(u"/Shared", u"", u"", "", 100, U(filter)), want) << filter;
}

// Each call locks one tack for the session and moves on from the one it had. Locks after the first
// four calls: S1 took D1, then D2, S2 took D1, and S1 went on to D3.
TEST_P(HubRead, ASingleDocumentSessionWalksTheFreeTacks) {
    Tack("D1", "QD", 0, "0001");
    Tack("D2", "QD", 0, "0002");
    Tack("D3", "QD", 0, "0003");
    EXPECT_EQ(Headers(u"/Single", u"u", u"", "S1"), ReadIds{"D1"});
    EXPECT_EQ(Headers(u"/Single", u"u", u"", "S1"), ReadIds{"D2"});
    // S2 gets D1 because S1 gave it up by moving on to D2; a session holds one tack at a time.
    EXPECT_EQ(Headers(u"/Single", u"u", u"", "S2"), ReadIds{"D1"});
    EXPECT_EQ(Headers(u"/Single", u"u", u"", "S1"), ReadIds{"D3"});
    // At the end S1 wraps to the first tack no other session holds.
    EXPECT_EQ(Headers(u"/Single", u"u", u"", "S1"), ReadIds{"D2"});
    // Now S2 holds D1, S1 holds D2 and S3 takes D3, which S1 left by wrapping. Nothing is free for
    // S4, so its list is empty.
    EXPECT_EQ(Headers(u"/Single", u"u", u"", "S3"), ReadIds{"D3"});
    EXPECT_TRUE(Headers(u"/Single", u"u", u"", "S4").empty());
    // The filter applies to the locked tack's selection too.
    m_->UnlockSessionTacks(TIdType("S1"));
    // Unlocking S1 has freed D2, so the empty result comes from the filter and not from a lack of
    // free tacks.
    EXPECT_TRUE(Headers(u"/Single", u"u", u"", "S5", 100, u"nothing").empty());
}

// Reading a tack also completes missing page counts: they are determined from the blob files and
// stored in the rows, so the next reader finds them there.
TEST_P(HubRead, ATackIsReadWithItsBlobsAndPageCountsOfUnknownBlobs) {
    Tack("T1", "QS", 4, "0001", "subject");
    // B2 is inserted before B1, so the expected order has to come from SortId. The three rows
    // cover a known count of 7, a count of 0 and no count; the last two both count as unknown.
    Blob("B2", "QS", "T1", 2, "IDLE", db::Value(int64_t{7}), "C:\\x\\B2.txt");
    Blob("B1", "QS", "T1", 1, "IDLE", db::Value(int64_t{0}));
    Blob("B3", "QS", "T1", 3);
    std::filesystem::create_directories(BlobFolder("QS"));
    for (const char *b : {"B1", "B2", "B3"})
        WriteFile(BlobFolder("QS") + b + ".txt", "abc");
    TDocumentQueueRecord r;
    m_->GetQueueRecord(r, TIdType("T1"), true, true, true);
    EXPECT_EQ(r.Subject, u"subject");
    EXPECT_EQ(r.Priority, 4);
    ASSERT_EQ(r.Blobs.size(), 3u);
    EXPECT_EQ(r.Blobs[0].Id, "B1");
    // The row holds a path from some other machine; the record delivers the place of the file in
    // this queue's folder instead.
    EXPECT_EQ(S(r.Blobs[1].BlobLink), BlobFolder("QS") + "B2.txt");
    // The expected count comes from the imaging library itself, so the test does not depend on how
    // it counts pages of a text file. B3 has the same content as B1 and therefore the same count.
    const int32_t pages = TnvImaging::GetPageCount(U(BlobFolder("QS") + "B1.txt"));
    EXPECT_EQ(r.Blobs[0].PageCount, pages);
    EXPECT_EQ(r.Blobs[1].PageCount, 7);
    EXPECT_EQ(Text("SELECT PAGECOUNT FROM nv_wenk_blobs WHERE ID = 'B3'"), std::to_string(pages));
    // A known count is left alone, even though the file "abc" would hardly have seven pages.
    EXPECT_EQ(Text("SELECT PAGECOUNT FROM nv_wenk_blobs WHERE ID = 'B2'"), "7");
    EXPECT_EQ(Raises([&] { m_->GetQueueRecord(r, TIdType("NONE"), false, false, false); }),
              "queue record with id NONE not found!");
    std::string err;
    EXPECT_TRUE(XmlLintAccepts(m_->GetQueueRecordXML(TIdType("T1"), true, false), &err)) << err;
}

// GetBlobLink returns a full path as stored and puts the queue's folder in front of a bare file
// name. Preview paths are computed from the id alone, so "ABCD" needs no row here.
TEST_P(HubRead, BlobLinksAndPreviewPaths) {
    Blob("B1", "QS", "", 1, "IDLE", db::Value(), "C:\\x\\file.txt");
    Blob("B2", "QS", "", 2, "IDLE", db::Value(), "B2.txt");
    EXPECT_EQ(S(m_->GetBlobLink(TIdType("B1"))), "C:\\x\\file.txt");
    EXPECT_EQ(S(m_->GetBlobLink(TIdType("B2"))), BlobFolder("QS") + "B2.txt");
    EXPECT_EQ(Raises([&] { m_->GetBlobLink(TIdType("B9")); }), "blob record with id B9 not found!");
    const std::string cache = dir_ + "/sys/data/wenk/cache/";
    // Previews are spread over folders named by the first two characters of the id, and the page
    // index has five digits: "ABCD" and 3 give AB/ABCD_00003.jpg. A negative page gives the common
    // stem, and a one-letter id is its own folder.
    EXPECT_EQ(S(m_->GetBlobAlternativeLink(TIdType("ABCD"), 3)), cache + "AB/ABCD_00003.jpg");
    EXPECT_EQ(S(m_->GetBlobAlternativeLink(TIdType("ABCD"), -1)), cache + "AB/ABCD");
    EXPECT_EQ(S(m_->GetBlobAlternativeLink(TIdType("A"), 0)), cache + "A/A_00000.jpg");
    // The id becomes part of a path, so one with path characters is refused before a path is built
    // from it.
    EXPECT_EQ(Raises([&] { m_->GetBlobAlternativeLink(TIdType("../x"), 0); }),
              "invalid blob id \"../x\"");
}

TEST_P(HubRead, BlobListsByStateAndTack) {
    Tack("T1", "QS", 0, "0001");
    Tack("T2", "QS", 0, "0001", "", "ONHOLD");
    // B1 and B2 are numbered against their insertion order. B3 is idle while its tack is on hold,
    // and B4 and B5 belong to no tack.
    Blob("B1", "QS", "T1", 2);
    Blob("B2", "QS", "T1", 1);
    Blob("B3", "QS", "T2", 1);
    Blob("B4", "QS", "", 5);
    Blob("B5", "QS", "", 4, "ONHOLD");
    const auto list = [&](TnvQueueState st, bool tacked, const std::string &tack) {
        TnvBlobs blobs;
        m_->GetBlobList(u"/Shared", st, tacked, U(tack), u"", u"", blobs);
        std::vector<std::string> ids;
        for (const auto &b : blobs)
            ids.push_back(b.Id);
        return ids;
    };
    EXPECT_EQ(list(nvQS_Idle, true, ""), (ReadIds{"B2", "B1"}));
    // The blanks around the tack id are ignored. B3 appears when its tack is named, but not in the
    // general list above.
    EXPECT_EQ(list(nvQS_Idle, true, " T2 "), ReadIds{"B3"});
    EXPECT_EQ(list(nvQS_Idle, false, ""), ReadIds{"B4"});
    EXPECT_EQ(list(nvQS_OnHold, false, ""), ReadIds{"B5"});
    TnvBlobs all;
    m_->GetBlobList(u"/Shared", u"", u"", all);
    // The overload without state and tack returns all five blobs of the queue, whatever their
    // state.
    EXPECT_EQ(all.size(), 5u);
    // The vector still holds the five blobs of the call before, so an empty result shows that it
    // is cleared and not just left untouched.
    m_->GetBlobList(u"/Nowhere", u"", u"", all);
    EXPECT_TRUE(all.empty());
    std::string err;
    EXPECT_TRUE(XmlLintAccepts(m_->GetBlobListXML(u"/Shared", u"", u""), &err)) << err;
    EXPECT_TRUE(
        XmlLintAccepts(m_->GetBlobListXML(u"/Shared", nvQS_Idle, true, u"", u"", u""), &err))
        << err;
}

} // namespace

INSTANTIATE_TEST_SUITE_P(Backends, HubRead, ::testing::Values(Backend::SQLite, Backend::MariaDB),
                         BackendName);
