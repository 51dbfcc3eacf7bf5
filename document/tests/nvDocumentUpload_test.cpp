// Tests of the document upload against the stand-in of the document-upload server.
#include "document/nvDocumentUpload.h"
#include "nvDocument_testing.h"

#include "config/nvConfigSeams.h"
#include "config/tests/PeerDaemon.h"
#include "net/nvNet.h"
#include "platform/db/nvDbSchema.h"
#include "system/nvMD5.h"

#include <filesystem>
#include <sstream>

using namespace nv;
using namespace documenttest;

namespace {

// Fixture for running uploads against a separate Python process. Start launches that process with
// a log file under dir_, a test then uploads to the returned URL, and Requests reads the log back,
// so the checks look at what arrived over HTTP as well as at the changed record and document
// object.
class UploadTest : public DocumentFileTest {
protected:
    // Starts the stand-in with the switches; the server URL (without a trailing "/").
    std::string Start(std::vector<std::string> switches = {}) {
        std::vector<std::string> argv = {"/usr/bin/python3",
                                         NV_SOURCE_DIR "/document/tests/peers/upload_standin.py",
                                         "--log", dir_ + "/requests.log"};
        argv.insert(argv.end(), switches.begin(), switches.end());
        return StartPeer(peer_, argv, dir_ + "/standin.out");
    }
    void TearDown() override {
        peer_.reset();
        DocumentFileTest::TearDown();
    }
    // Reads the log anew on every call, so counts add up over several uploads in one test unless
    // the log is removed in between.
    std::vector<PeerRequest> Requests() { return ReadPeerRequests(dir_ + "/requests.log"); }
    // A record with a memory blob and a file blob.
    TDocumentQueueRecord TwoBlobs(std::string *file) {
        TDocumentQueueRecord r;
        InitQueueRecord(r);
        *file = dir_ + "/scan.pdf";
        // 300000 bytes plus "end" make 300003, the size checked later; the distinct tail makes a
        // cut-off transfer show in both size and MD5.
        WriteFile(*file, std::string(300000, 'x') + "end");
        // The memory blob has data and an empty link; the file blob below has a link and empty
        // data. That difference selects the source of the upload.
        AddQueueRecordBlob(r, u"", u"mem", "memory bytes", u"text/plain", u".txt", false, u"", u"",
                           "M1", -1, 0, nvCM_None);
        AddQueueRecordBlob(r, U(*file), u"scan", "", u"application/pdf", u".pdf", false, u"", u"",
                           "F1", -1, 0, nvCM_None);
        return r;
    }
    std::unique_ptr<nvtest::Daemon> peer_;
};

} // namespace

TEST_F(UploadTest, DocumentWithoutBlobsIsOneRequest) {
    const std::string url = Start();
    TDocumentQueueRecord r;
    InitQueueRecord(r);
    // Starts with a value so that the prefix check below proves the upload replaced it.
    AnsiString docId = "old";
    std::vector<std::string> progress;
    doc_->QueueTools.HttpProgressCallBackProc = [&](double p, const String &info) {
        EXPECT_EQ(p, -1.0);
        progress.push_back(S(info));
    };
    // Session "S1" is passed although the record has no repository; the empty query checked below
    // shows that it is not sent then.
    ASSERT_TRUE(UploadDocumentXML(doc_->QueueTools, r, U(url), false, docId, "S1"))
        << S(doc_->QueueTools.Message);
    EXPECT_EQ(docId.substr(0, 4), "DOC-");
    EXPECT_EQ(progress, std::vector<std::string>{"Index data"});
    const auto req = Requests();
    ASSERT_EQ(req.size(), 1u);
    EXPECT_EQ(req[0].method, "PUT");
    EXPECT_EQ(req[0].path, "/nvdocupload");
    EXPECT_EQ(req[0].query, ""); // no repository: no parameters
    EXPECT_EQ(req[0].type, "text/xml");
}

TEST_F(UploadTest, BlobsThenDocumentWithRepository) {
    const std::string url = Start();
    std::string file;
    TDocumentQueueRecord r = TwoBlobs(&file);
    // Data that differs from the file's content, so the MD5 of the request tells which of the two
    // was sent.
    r.Blobs[1].BlobData = "own data of the file blob";
    r.Repository = u"Archive 1";
    // Taken before the upload, because the upload deletes the file on success.
    const AnsiString fileMd5 = TnvMD5::GetMD5FromFile(U(file));
    std::vector<std::string> progress;
    doc_->QueueTools.HttpProgressCallBackProc = [&](double, const String &info) {
        progress.push_back(S(info));
    };
    AnsiString docId;
    // The URL ends in "/" here, yet the logged paths must still start with a single one. The true
    // asks for source files to be deleted.
    ASSERT_TRUE(UploadDocumentXML(doc_->QueueTools, r, U(url + "/"), true, docId, ""))
        << S(doc_->QueueTools.Message);
    EXPECT_EQ(progress, (std::vector<std::string>{"mem", "scan", "Index data"}));
    const auto req = Requests();
    ASSERT_EQ(req.size(), 3u);
    // The memory blob: its bytes, then its data is dropped for the server's id.
    EXPECT_EQ(req[0].path, "/nvblobupload");
    EXPECT_EQ(req[0].type, "text/plain");
    EXPECT_EQ(req[0].param(u"extension"), ".txt");
    EXPECT_EQ(req[0].param(u"sessionid"), ""); // an empty session id is still sent
    EXPECT_EQ(req[0].md5, TnvMD5::GetMD5FromString("memory bytes"));
    EXPECT_TRUE(r.Blobs[0].BlobData.empty());
    EXPECT_EQ(r.Blobs[0].BlobRefId.size(), 32u);
    // The file blob goes from the file although it has data; the data stays.
    EXPECT_EQ(req[1].size, 300003);
    EXPECT_EQ(req[1].md5, fileMd5);
    EXPECT_EQ(req[1].param(u"sessionid"), "");
    EXPECT_EQ(r.Blobs[1].BlobData, "own data of the file blob");
    EXPECT_EQ(r.Blobs[1].BlobRefId.size(), 32u);
    // The document with session and repository; the source file is deleted once accepted.
    EXPECT_EQ(req[2].path, "/nvdocupload");
    EXPECT_EQ(req[2].param(u"sessionid"), "");
    EXPECT_EQ(req[2].param(u"repository"), "Archive 1");
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(doc_->QueueTools.Message, u"");
}

TEST_F(UploadTest, Failures) {
    struct Case {
        std::vector<std::string> switches;
        // Puts the file blob at index 0, so the fault on the first request meets it and the text
        // says [F] instead of [M].
        bool fileBlobFirst;
        std::string text; // prefix of the failure text
        // Shows where the upload stopped: 1 means at the first blob, 3 means both blobs went
        // through and the document itself was refused.
        size_t requests;
    } cases[] = {
        {{"--answer-200", "blob store full"},
         false,
         "blob upload exception - server returned an error (blob store full)",
         1},
        {{"--answer-200", "-"}, false, "blob upload exception - server returned an error ()", 1},
        {{"--lower-hash"}, false, "blob upload exception - hash mismatch [M] (", 1},
        {{"--wrong-hash"},
         true,
         "blob upload exception - hash mismatch [F] (" +
             TnvMD5::GetMD5FromString(std::string(300000, 'x') + "end") + " / " +
             std::string(32, '0') + ") - possible network problem",
         1},
        {{"--refuse-document"}, false, "HTTP response code 400", 3},
        {{"--error", "broken"}, false, "HTTP response code 500", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.switches[0]);
        // Without this, requests of the previous case could be counted in this one.
        std::filesystem::remove(dir_ + "/requests.log");
        const std::string url = Start(c.switches);
        std::string file;
        TDocumentQueueRecord r = TwoBlobs(&file);
        if (c.fileBlobFirst)
            std::swap(r.Blobs[0], r.Blobs[1]);
        AnsiString docId = "unchanged";
        // Deletion is requested here, otherwise the file still existing below would prove nothing.
        EXPECT_FALSE(UploadDocumentXML(doc_->QueueTools, r, U(url), true, docId, "S"));
        // Only the prefix is compared, since some messages go on with details the table leaves
        // out, such as the hashes after "[M] (".
        EXPECT_EQ(S(doc_->QueueTools.Message).substr(0, c.text.size()), c.text)
            << S(doc_->QueueTools.Message);
        EXPECT_EQ(docId, "unchanged");
        EXPECT_EQ(Requests().size(), c.requests);
        // No source file is deleted unless the document was accepted.
        EXPECT_TRUE(std::filesystem::exists(file));
        peer_.reset();
    }
}

TEST_F(UploadTest, EmptyBlobDataFailsBeforeItsRequest) {
    const std::string url = Start();
    TDocumentQueueRecord r;
    InitQueueRecord(r);
    r.Blobs.resize(1);
    r.Blobs[0].BlobName = u"gone";
    // The link names a file that was never created and BlobData stays empty, so there is no source
    // to send.
    r.Blobs[0].BlobLink = U(dir_ + "/missing.pdf");
    AnsiString docId;
    EXPECT_FALSE(UploadDocumentXML(doc_->QueueTools, r, U(url), false, docId, ""));
    EXPECT_EQ(doc_->QueueTools.Message, u"empty blob data");
    EXPECT_TRUE(Requests().empty());
}

TEST_F(UploadTest, DocumentUploadTargets) {
    const std::string url = Start();
    doc_->Clear();
    doc_->AddBlob(u"", u"a", "abc", u"text/plain", u".txt", false, u"", u"", "A", 0, nvCM_None);
    AnsiString docId;
    ASSERT_TRUE(doc_->Upload(docId, U(url))) << S(doc_->ErrorMessage());
    EXPECT_FALSE(docId.empty());
    EXPECT_EQ(doc_->OriginLocation(), TnvDocumentOrigin::nvDO_Unknown);
    // The memory blob was handed over: it has no data left, so a second upload fails.
    EXPECT_FALSE(doc_->Upload(U(url)));
    EXPECT_EQ(doc_->ErrorMessage(), u"empty blob data");
    // An empty URL takes VeskUrl when it is set.
    doc_->VeskUrl = U(url);
    // The first blob lost its data in the upload above and would make this one fail again.
    doc_->ClearBlobs();
    doc_->AddBlob(u"", u"b", "bcd", u"text/plain", u".txt", false, u"", u"", "B", 0, nvCM_None);
    ASSERT_TRUE(doc_->Upload(u"")) << S(doc_->ErrorMessage());
    // Two successful uploads of one blob and one document each give 4; the failed one in between
    // sent nothing.
    EXPECT_EQ(Requests().size(), 4u);
    // A VeskUrl set on the object comes back as it was given, without the "/" that the published
    // address gets in the next test.
    EXPECT_EQ(doc_->GetVeskUrl(), U(url));
}

TEST_F(UploadTest, EmptyUrlGoesToThePublishedVeskAddress) {
    const std::string url = Start();
    const std::string cs = "Provider=SQLite;Data Source=" + dir_ + "/system.db";
    {
        // The connection lives in this block only, so it is gone before the configuration manager
        // opens the same database file.
        db::Connection c(cs);
        c.open();
        db::create_configuration_schema(c);
    }
    // The installation's settings name the test's database until the end of the test.
    ScopedSeamOverride<TnvConfigSeams> seams(ConfigSeams(), [cs](TnvConfigSeams &seams) {
        // Captures the connection string by value, so the reader does not depend on the outer
        // lambda's lifetime.
        seams.DbSettingsReader = [cs] {
            TnvConfigDbSettings s;
            s.ConnectionString = U(cs);
            s.ReconnectDelayMs = 0;
            return s;
        };
    });
    {
        TnvConfigManager tree(false, U(cs), u"nv_configuration");
        const String svc = u"/norvik/Software/norvik enterprise daemon/Services/Upload";
        ASSERT_TRUE(
            tree.SetConfigValue(svc, u"ServicePath", Variant(String(u"/opt/nv/nvveskdaemon"))));
        // The address is published for node 0, instance 0 of the Upload service, without a
        // trailing "/"; GetVeskUrl returns it with one.
        ASSERT_TRUE(tree.SetConfigValue(svc + u"/Cluster/Node 0/Instance 0", u"InstanceUrl",
                                        Variant(U(url))));
    }
    EXPECT_EQ(doc_->GetVeskUrl(), U(url + "/"));
    doc_->Clear();
    doc_->AddBlob(u"", u"a", "abc", u"text/plain", u".txt", false, u"", u"", "A", 0, nvCM_None);
    AnsiString docId;
    EXPECT_TRUE(doc_->Upload(docId, u"")) << S(doc_->ErrorMessage());
    EXPECT_EQ(Requests().size(), 2u);
}
