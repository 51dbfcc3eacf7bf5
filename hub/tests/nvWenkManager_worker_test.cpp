// The preview worker: nothing touched while previews are off; page-less blobs and the work list
// get previews and page counts, failing blobs the count 0 without stopping the worker; the
// search only under the lease "previews"; termination after the current blob. On SQLite and
// MariaDB.
#include "nvWenkManager_testing.h"

#include "platform/tests/test_util.h"

using namespace nv;
using namespace hubtest;

namespace {

constexpr const char16_t *kWorkerBasics = u"/norvik/Software/norvik wenk daemon/Basics";

class HubPreviewWorker : public HubTest {
protected:
    void SetUp() override {
        HubTest::SetUp();
        if (HasFatalFailure())
            return;
        conn_->execute("DELETE FROM nv_wenk_leases");
        ActiveQueue(u"/Shared", "QS");
        std::filesystem::create_directories(BlobFolder("QS"));
        // A one-page PDF made by Ghostscript.
        const std::string made = GsOnce("%!PS\n/Helvetica findfont 48 scalefont setfont\n72 700 "
                                        "moveto (Page 1) show showpage\n",
                                        {"-sPAPERSIZE=a4", "-sDEVICE=pdfwrite"}, "one.pdf");
        ASSERT_FALSE(made.empty());
        pdf_ = dir_ + "/one.pdf";
        std::filesystem::copy_file(made + "/one.pdf", pdf_);
    }
    void TearDown() override {
        m_.reset();
        HubTest::TearDown();
    }
    // Previews on (or off) in the tree, read by the next manager.
    void Previews(bool On) {
        ASSERT_TRUE(tree_->SetConfigValue(kWorkerBasics, u"WebImageGenerate", Variant(On)));
        ASSERT_TRUE(tree_->SetConfigValue(kWorkerBasics, u"WebImageDPI", Variant(30)));
    }
    // A blob row of queue QS; PageCount < -1 stores NULL. With File its file is the PDF.
    void Row(const std::string &Id, int PageCount, bool File) {
        nv::db::Params p = {{"ID", Id}};
        p.emplace_back("PAGECOUNT", PageCount < -1 ? nv::db::Value() : nv::db::Value(PageCount));
        conn_->execute("INSERT INTO nv_wenk_blobs (ID,SORTID,QUEUEID,STATE,EXTENSION,PAGECOUNT) "
                       "VALUES (:ID,1,'QS','IDLE','.pdf',:PAGECOUNT)",
                       p);
        if (File)
            std::filesystem::create_hard_link(pdf_, BlobFolder("QS") + Id + ".pdf");
    }
    std::string PageCount(const std::string &Id) {
        nv::db::DataSet ds =
            conn_->query("SELECT PAGECOUNT FROM nv_wenk_blobs WHERE ID = :ID", {{"ID", Id}});
        if (ds.eof())
            return "<none>";
        return ds.value(size_t{0}).is_null() ? "NULL" : ds.value(size_t{0}).as_text();
    }
    int64_t Pageless() {
        return Count("SELECT COUNT(*) FROM nv_wenk_blobs WHERE PAGECOUNT = -1 OR PAGECOUNT IS "
                     "NULL");
    }
    bool WaitFor(const std::function<bool()> &Cond, int Seconds = 90) {
        return nv::platform::test::WaitUntil(Cond, std::chrono::seconds(Seconds),
                                             std::chrono::milliseconds(50));
    }
    // Stores the PDF as a new blob of QS through the manager (queued for previews when on).
    void StoreBlob(const std::string &Id) {
        TnvBlob b;
        b.BlobRefId = Id;
        b.BlobLink = U(pdf_);
        b.Extension = u".pdf";
        TnvBlobs blobs = {b};
        m_->CreateBlobRecord(blobs, u"/Shared", u"alice", TIdType(), nvTM_Copy, nvQS_Idle, false,
                             u"S1");
    }
    std::string Cache(const std::string &Id) const {
        return dir_ + "/sys/data/wenk/cache/" + Id.substr(0, 2) + "/";
    }

    std::string pdf_;
    std::unique_ptr<TnvWenkManager> m_;
};

TEST_P(HubPreviewWorker, PreviewsOffQueueAndSearchNothing) {
    Row("P1", -2, true);
    Row("P2", -1, true);
    m_ = Manager();
    ASSERT_FALSE(m_->WebImageGenerate);
    StoreBlob("W1");
    EXPECT_TRUE(m_->BlobWorkList().empty());
    // Cycle 0 takes the work list and searches: both were skipped.
    ASSERT_TRUE(WaitFor([&] { return m_->PreviewWorkerCycles() >= 1; }));
    EXPECT_EQ(Count("SELECT COUNT(*) FROM nv_wenk_leases"), 0);
    EXPECT_EQ(PageCount("P1"), "NULL");
    EXPECT_EQ(PageCount("P2"), "-1");
    EXPECT_EQ(PageCount("W1"), "-1");
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/sys/data/wenk/cache"));
}

TEST_P(HubPreviewWorker, PagelessBlobsGetPreviewsAndFailingOnesZero) {
    Previews(true);
    Row("P1", -2, true);
    Row("P2", -1, true);
    Row("DONE", 4, true);
    Row("GONE", -1, false); // the file is gone
    Row("../X", -1, false); // no file name can be made of it: the preview step raises
    Row("../Y", -2, false);
    // Old previews of P2 (made again, the page beyond the new count removed).
    std::filesystem::create_directories(Cache("P2"));
    WriteFile(Cache("P2") + "P2_00000.jpg", "old");
    WriteFile(Cache("P2") + "P2_00001.jpg", "old");
    m_ = Manager();
    ASSERT_TRUE(m_->WebImageGenerate);
    ASSERT_TRUE(WaitFor([&] { return Pageless() == 0; })) << Pageless() << " left";
    EXPECT_EQ(PageCount("P1"), "1");
    EXPECT_EQ(PageCount("P2"), "1");
    EXPECT_EQ(PageCount("DONE"), "4");
    EXPECT_EQ(PageCount("GONE"), "0");
    EXPECT_EQ(PageCount("../X"), "0");
    EXPECT_EQ(PageCount("../Y"), "0");
    EXPECT_EQ(Files(Cache("P1")), std::vector<std::string>{"P1_00000.jpg"});
    EXPECT_EQ(Files(Cache("P2")), std::vector<std::string>{"P2_00000.jpg"});
    EXPECT_EQ(RunProgram({"identify", Cache("P2") + "P2_00000.jpg"}, nullptr, dir_ + "/id.out"), 0);
    EXPECT_TRUE(Files(Cache("DO")).empty());
    EXPECT_EQ(Text("SELECT OWNER FROM nv_wenk_leases WHERE NAME = 'previews'"),
              m_->OwnerId().Str());

    // A blob stored through the manager comes through the work list.
    StoreBlob("W1");
    ASSERT_TRUE(WaitFor([&] { return PageCount("W1") == "1"; })) << PageCount("W1");
    EXPECT_EQ(Files(Cache("W1")), std::vector<std::string>{"W1_00000.jpg"});

    // The lease goes with the manager.
    m_.reset();
    EXPECT_EQ(Count("SELECT COUNT(*) FROM nv_wenk_leases"), 0);
}

TEST_P(HubPreviewWorker, AnotherManagersLeaseStopsTheSearchNotTheWorkList) {
    Previews(true);
    conn_->execute("INSERT INTO nv_wenk_leases (NAME,OWNER,EXPIRES) VALUES "
                   "('previews','OTHER',9000000000000000)");
    Row("P1", -2, true);
    m_ = Manager();
    StoreBlob("W1");
    ASSERT_TRUE(WaitFor([&] { return PageCount("W1") == "1"; })) << PageCount("W1");
    ASSERT_TRUE(WaitFor([&] { return m_->PreviewWorkerCycles() >= 1; }));
    EXPECT_EQ(PageCount("P1"), "NULL");
    EXPECT_FALSE(std::filesystem::exists(Cache("P1")));
    m_.reset();
    EXPECT_EQ(Text("SELECT OWNER FROM nv_wenk_leases WHERE NAME = 'previews'"), "OTHER");
}

TEST_P(HubPreviewWorker, TerminationStopsAfterTheCurrentBlob) {
    Previews(true);
    {
        nv::db::Transaction tx(*conn_);
        for (int i = 0; i < 500; ++i) {
            char id[16];
            std::snprintf(id, sizeof id, "B%03d", i);
            Row(id, -1, true);
        }
        tx.commit();
    }
    m_ = Manager();
    const auto done = [&] { return 500 - Pageless(); };
    ASSERT_TRUE(WaitFor([&] { return done() >= 1; }));
    m_->StopPreviewWorker(false);
    const int64_t atStop = done();
    m_->StopPreviewWorker(true);
    const int64_t atEnd = done();
    EXPECT_LE(atEnd, atStop + 1);
    EXPECT_LT(atEnd, 500);
    m_.reset();
    EXPECT_EQ(done(), atEnd);
}

} // namespace

INSTANTIATE_TEST_SUITE_P(Backends, HubPreviewWorker,
                         ::testing::Values(Backend::SQLite, Backend::MariaDB), BackendName);
