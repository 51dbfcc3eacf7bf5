// The document object and the Wenk hub: storing a tack and loading it back, updating it,
// deleting it by origin, failures that leave origin and ErrorMessage as they were; the same
// through the script class in Pascal and in Basic. On SQLite and MariaDB.
#include "nvDocument_testing.h"

#include "hub/tests/nvWenkManager_testing.h"

using namespace nv;

namespace {

class DocumentWenk : public hubtest::HubTest {
protected:
    void SetUp() override {
        hubtest::HubTest::SetUp();
        if (HasFatalFailure())
            return;
        ActiveQueue(u"/Shared", "QS");
    }
    // A new document with a field and an in-memory blob.
    static std::unique_ptr<TnvDocument> NewDoc() {
        auto d = std::make_unique<TnvDocument>();
        d->Clear();
        d->Document.Subject = u"first";
        d->SetField(u"Amount", u"Amount", Variant(12));
        d->AddBlob(u"", u"page.txt", "abc", u"text/plain", u".txt", false, u"", u"", "", -1,
                   nvCM_None);
        return d;
    }
    int64_t Tacks(const std::string &Id) {
        return Count("SELECT COUNT(*) FROM nv_wenk_tacks WHERE ID = :ID", {{"ID", Id}});
    }
    int64_t BlobsOf(const std::string &Id) {
        return Count("SELECT COUNT(*) FROM nv_wenk_blobs WHERE TACKID = :ID", {{"ID", Id}});
    }
};

TEST_P(DocumentWenk, StoredTackLoadsBackAndIsUpdatedAndDeletedByOrigin) {
    auto d = NewDoc();
    const std::string before = d->Document.Id.Str();
    ASSERT_TRUE(d->SaveToWenk(u"/Shared", nvTM_Copy, u"alice", false))
        << hubtest::S(d->ErrorMessage());
    EXPECT_EQ(d->OriginLocation(), TnvDocumentOrigin::nvDO_Wenk);
    EXPECT_TRUE(d->FileName().empty());
    // A new tack gets an id of its own.
    const std::string id = d->Document.Id.Str();
    EXPECT_NE(id, before);
    EXPECT_EQ(Tacks(id), 1);
    EXPECT_EQ(BlobsOf(id), 1);

    // A second object reads the tack: fields parsed, the blob with its file.
    TnvDocument e;
    ASSERT_TRUE(e.LoadFromWenk(id, false));
    EXPECT_EQ(e.OriginLocation(), TnvDocumentOrigin::nvDO_Wenk);
    EXPECT_EQ(e.Document.Subject, u"first");
    ASSERT_EQ(e.FieldCount(), 1);
    EXPECT_EQ(VarToStr(e.Fields()[0].Value), u"12");
    ASSERT_EQ(e.BlobCount(), 1);
    EXPECT_EQ(hubtest::ReadFile(hubtest::S(e.Blobs()[0].BlobLink)), "abc");

    // Changed and stored over its tack.
    e.Document.Subject = u"second";
    e.SetField(u"Amount", u"Amount", Variant(13));
    ASSERT_TRUE(e.SaveToWenk(String(), nvTM_Copy, u"bob", true)) << hubtest::S(e.ErrorMessage());
    TnvDocument f;
    ASSERT_TRUE(f.LoadFromWenk(id, false));
    EXPECT_EQ(f.Document.Subject, u"second");
    ASSERT_EQ(f.FieldCount(), 1);
    EXPECT_EQ(VarToStr(f.Fields()[0].Value), u"13");

    // Delete goes by origin: the tack, its blob rows and files.
    const std::string file = hubtest::S(f.Blobs()[0].BlobLink);
    ASSERT_TRUE(d->Delete(u"alice"));
    EXPECT_EQ(Tacks(id), 0);
    EXPECT_EQ(BlobsOf(id), 0);
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(d->OriginLocation(), TnvDocumentOrigin::nvDO_Wenk);
}

// Failures: a load changes neither origin nor ErrorMessage; a store raises the hub's text,
// keeps it in ErrorMessage and leaves the origin.
TEST_P(DocumentWenk, FailuresLeaveOriginAndReportTheHubsText) {
    auto d = NewDoc();
    const std::string file = dir_ + "/doc.xml";
    ASSERT_TRUE(d->SaveToFile(hubtest::U(file), false));
    d->SetErrorMessage(u"before");
    ASSERT_FALSE(d->LoadFromWenk("NOSUCHTACK", false));
    ASSERT_FALSE(d->LoadFromWenk("../x", true));
    EXPECT_EQ(d->OriginLocation(), TnvDocumentOrigin::nvDO_FileSystem);
    EXPECT_EQ(hubtest::S(d->FileName()), file);
    EXPECT_EQ(d->ErrorMessage(), u"before");
    EXPECT_EQ(d->FieldCount(), 1) << "the document stays";

    struct Case {
        const char *Name;
        std::function<void(TnvDocument &)> Prepare;
        String Queue;
        bool Update;
        std::string Error; // the start of the raised text
    };
    const std::vector<Case> cases = {
        {"unknown queue", {}, u"/Nowhere", false, "error creating queue record ("},
        {"update of a tack never stored",
         {},
         u"/Shared",
         true,
         "error updating wenk queue record with id "},
        {"update of a deleted tack",
         [](TnvDocument &x) {
             ASSERT_TRUE(x.SaveToWenk(u"/Shared", nvTM_Copy, u"alice", false));
             ASSERT_TRUE(x.Delete(u"alice"));
         },
         u"/Shared", true, "error updating wenk queue record with id "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        auto x = NewDoc();
        if (c.Prepare)
            c.Prepare(*x);
        const TnvDocumentOrigin before = x->OriginLocation();
        std::string raised = "<none>";
        try {
            x->SaveToWenk(c.Queue, nvTM_Copy, u"alice", c.Update);
        } catch (const Exception &e) {
            raised = hubtest::S(e.Message());
        }
        EXPECT_EQ(raised.rfind(c.Error, 0), 0u) << raised;
        EXPECT_EQ(hubtest::S(x->ErrorMessage()), raised);
        EXPECT_EQ(x->OriginLocation(), before);
    }
    EXPECT_EQ(Count("SELECT COUNT(*) FROM nv_wenk_tacks"), 0);
}

// A document file whose blob file is a symbolic link (to a file outside its folder): the
// link is no blob, so nothing of the outside file reaches the hub, and no link is stored.
TEST_P(DocumentWenk, LinkedBlobFilesNeverReachTheHub) {
    const std::string inbox = dir_ + "/inbox/";
    std::filesystem::create_directories(inbox);
    hubtest::WriteFile(dir_ + "/secret.txt", "SECRET");
    hubtest::WriteHotDocument(inbox, "a.xml", "rs", "placeholder");
    std::filesystem::remove(inbox + "rs.pdf");
    std::filesystem::create_symlink(dir_ + "/secret.txt", inbox + "rs.pdf");
    TnvDocument doc;
    EXPECT_FALSE(doc.LoadFromFile(hubtest::U(inbox + "a.xml")));
    EXPECT_NE(hubtest::S(doc.ErrorMessage()).find("referenced blob with id rs not found"),
              std::string::npos)
        << hubtest::S(doc.ErrorMessage());
    // A blob given the link's name by a script is refused by the hub in either mode.
    for (const TnvTransferMode mode : {nvTM_Move, nvTM_Copy}) {
        auto d = NewDoc();
        d->Document.Blobs[0].BlobData.clear();
        d->Document.Blobs[0].BlobLink = hubtest::U(inbox + "rs.pdf");
        EXPECT_THROW(d->SaveToWenk(u"/Shared", mode, u"alice", false), Exception);
        EXPECT_NE(hubtest::S(d->ErrorMessage()).find("is not a regular file"), std::string::npos)
            << hubtest::S(d->ErrorMessage());
    }
    EXPECT_EQ(Count("SELECT COUNT(*) FROM nv_wenk_tacks"), 0);
    EXPECT_TRUE(Files(BlobFolder("QS")).empty());
    EXPECT_TRUE(std::filesystem::is_symlink(inbox + "rs.pdf"));
}

// The class in both dialects: arguments left out, results, origin, failures as False.
TEST_P(DocumentWenk, ThroughTheScriptClass) {
    for (auto lang : {engine::ScriptLanguage::Pascal, engine::ScriptLanguage::Basic}) {
        SCOPED_TRACE(lang == engine::ScriptLanguage::Basic ? "Basic" : "Pascal");
        auto d = NewDoc();
        EXPECT_EQ(documenttest::RunDocumentScript(*d, "D.SaveToWenk('/Shared', 0)", lang),
                  "error: invalid parameters");
        EXPECT_EQ(
            documenttest::RunDocumentScript(
                *d,
                "WriteLn(D.SaveToWenk('/Shared', 0, 'alice')); WriteLn(D.Origin); A := D.Id;"
                "D.ClearFields; WriteLn(D.LoadFromWenk(A)); WriteLn(D.GetFieldValue('Amount', "
                "0));"
                "D.SetFieldValue('Amount', 14); WriteLn(D.SaveToWenk('', 0, 'bob', "
                "True)); D.ClearFields; WriteLn(D.LoadFromWenk(A, True));"
                "WriteLn(D.GetFieldValue('Amount', 0));"
                "WriteLn(D.GetBlobPageCount(0)); WriteLn(D.LoadFromWenk('none'));"
                "WriteLn(D.Delete('alice')); WriteLn(D.LoadFromWenk(A))",
                lang),
            "True\n2\nTrue\n12\nTrue\nTrue\n14\n1\nFalse\nTrue\nFalse\n");
        const std::string id = d->Document.Id.Str();
        EXPECT_EQ(Tacks(id), 0);
        // The deleted tack cannot be updated.
        EXPECT_EQ(documenttest::RunDocumentScript(*d, "D.SaveToWenk('', 0, 'bob', True)", lang)
                      .rfind("error: error updating wenk queue record with id " + id, 0),
                  0u);
    }
}

} // namespace

INSTANTIATE_TEST_SUITE_P(Backends, DocumentWenk,
                         ::testing::Values(hubtest::Backend::SQLite, hubtest::Backend::MariaDB),
                         hubtest::BackendName);
