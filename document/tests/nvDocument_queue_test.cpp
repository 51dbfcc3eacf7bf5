// Tests of the document object on the processing queue (SQLite and MariaDB): creating,
// rewriting, the rewrite that fails when another runner changed the document, deleting.
#include "nvDocument_testing.h"

#include "foundation/nvExceptions.h"
#include "platform/tests/test_util.h"
#include "queue/nvQueueManager_claimregistry.h"

using namespace nv;
using namespace documenttest;
using queuetest::Backend;
using queuetest::BackendName;

class DocumentQueue : public DocumentQueueTest {};

TEST_P(DocumentQueue, NewDocumentsAreStoredWithTheirState) {
    // A new object (state 0) is stored IMPORT, one after Clear (unknown state) UNKNOWN.
    auto fresh = NewDocument();
    fresh->SetField(u"A", u"EA", Variant(u"1"));
    ASSERT_TRUE(fresh->SaveToQueue(false, nvTM_Copy, u"tester")) << S(fresh->ErrorMessage());
    const std::string freshId = fresh->Document.Id.Str();
    ASSERT_EQ(freshId.size(), 32u);
    EXPECT_EQ(column("STATE", freshId), std::vector<std::string>{"IMPORT"});
    EXPECT_EQ(fresh->OriginLocation(), TnvDocumentOrigin::nvDO_Queue);

    auto cleared = NewDocument();
    cleared->Clear();
    ASSERT_TRUE(cleared->SaveToQueue(false, nvTM_Copy, u"tester")) << S(cleared->ErrorMessage());
    EXPECT_EQ(column("STATE", cleared->Document.Id.Str()), std::vector<std::string>{"UNKNOWN"});

    // Create, then save twice: each save holds the row's new token.
    cleared->Document.Messages = u"first";
    ASSERT_TRUE(cleared->SaveToQueue(true, nvTM_Copy, u"tester")) << S(cleared->ErrorMessage());
    cleared->Document.Messages = u"second";
    ASSERT_TRUE(cleared->SaveToQueue(true, nvTM_Copy, u"tester")) << S(cleared->ErrorMessage());
    EXPECT_EQ(column("MESSAGES", cleared->Document.Id.Str()), std::vector<std::string>{"second"});
}

// Fields and table edited after a load are stored: the buffers read with the document do not
// win over them; a buffer a script replaced is stored as it is.
TEST_P(DocumentQueue, EditsAfterALoadAreStored) {
    auto a = NewDocument();
    a->Clear();
    a->SetField(u"Amount", u"Amount", Variant(12));
    ASSERT_TRUE(a->SaveToQueue(false, nvTM_Copy, u"tester")) << S(a->ErrorMessage());
    const AnsiString id = a->Document.Id.Str();
    auto b = NewDocument();
    ASSERT_TRUE(b->LoadFromQueue(id));
    ASSERT_FALSE(b->Document.MetaDataBuffer.empty());
    b->SetField(u"Amount", u"Amount", Variant(13));
    b->ResizeTable(2, 1, false);
    b->Table().Header[0].Name = u"Col";
    ASSERT_TRUE(b->SaveToQueue(true, nvTM_Copy, u"tester")) << S(b->ErrorMessage());
    auto c = NewDocument();
    ASSERT_TRUE(c->LoadFromQueue(id));
    ASSERT_EQ(c->FieldCount(), 1);
    EXPECT_EQ(VarToStr(c->Fields()[0].Value), u"13");
    ASSERT_EQ(c->Table().Header.size(), 2u);
    EXPECT_EQ(c->Table().Header[0].Name, u"Col");

    // Again on the object that saved, and once with a buffer of the script's own.
    b->SetField(u"Amount", u"Amount", Variant(14));
    ASSERT_TRUE(b->SaveToQueue(true, nvTM_Copy, u"tester")) << S(b->ErrorMessage());
    ASSERT_TRUE(c->LoadFromQueue(id));
    EXPECT_EQ(VarToStr(c->Fields()[0].Value), u"14");
    c->Document.MetaDataBuffer = MetaDataToXML(TnvMetaData{});
    ASSERT_TRUE(c->SaveToQueue(true, nvTM_Copy, u"tester")) << S(c->ErrorMessage());
    ASSERT_TRUE(b->LoadFromQueue(id));
    EXPECT_EQ(b->FieldCount(), 0);
}

// Fields left as they were read keep their stored text; a change that a script's = would not
// see (only the letter case) is still a change and is stored.
TEST_P(DocumentQueue, UnchangedFieldsKeepTheirTextAndEveryChangeIsStored) {
    auto a = NewDocument();
    a->Clear();
    a->SetField(u"Name", u"Name", Variant(u"abc"));
    a->SetField(u"Amount", u"Amount", Variant(12));
    ASSERT_TRUE(a->SaveToQueue(false, nvTM_Copy, u"tester")) << S(a->ErrorMessage());
    const AnsiString id = a->Document.Id.Str();
    // A text of the same fields that our writer would not make: kept as stored.
    const AnsiString spaced = MetaDataToXML(a->Document.MetaData) + "\n";
    conn_->execute("UPDATE nv_queue SET METADATA = :M WHERE ID = :ID AND SUBID = 0",
                   {{"M", db::Value(spaced)}, {"ID", db::Value(id)}});
    auto b = NewDocument();
    ASSERT_TRUE(b->LoadFromQueue(id));
    b->Document.Messages = u"seen";
    ASSERT_TRUE(b->SaveToQueue(true, nvTM_Copy, u"tester")) << S(b->ErrorMessage());
    EXPECT_EQ(column("METADATA", id), std::vector<std::string>{spaced});

    b->SetField(u"Name", u"Name", Variant(u"ABC"));
    ASSERT_TRUE(b->SaveToQueue(true, nvTM_Copy, u"tester")) << S(b->ErrorMessage());
    auto c = NewDocument();
    ASSERT_TRUE(c->LoadFromQueue(id));
    ASSERT_EQ(c->FieldCount(), 2);
    EXPECT_EQ(VarToStr(c->Fields()[0].Value), u"ABC");
    EXPECT_EQ(VarToStr(c->Fields()[1].Value), u"12");
}

TEST_P(DocumentQueue, ExistingIdWithoutUpdateRaises) {
    auto a = NewDocument();
    a->Clear();
    ASSERT_TRUE(a->SaveToQueue(false, nvTM_Copy, u"tester"));
    const String text = u"record " + U(a->Document.Id.Str()) + u" already exists";
    try {
        a->SaveToQueue(false, nvTM_Copy, u"tester");
        FAIL() << "no exception";
    } catch (const Exception &e) {
        EXPECT_EQ(e.Message(), text);
    }
    EXPECT_EQ(a->ErrorMessage(), text);
}

TEST_P(DocumentQueue, SaveFailsWhenAnotherRunnerChangedTheDocument) {
    auto creator = NewDocument();
    creator->Clear();
    creator->Document.State = nvQS_Idle;
    ASSERT_TRUE(creator->SaveToQueue(false, nvTM_Copy, u"tester"));
    const AnsiString id = creator->Document.Id.Str();

    // A and B (own managers, own connections) load the document; B claims and saves it.
    auto a = NewDocument();
    auto b = NewDocument();
    ASSERT_TRUE(a->LoadFromQueue(id)) << S(a->GetQueueManager().Message);
    ASSERT_TRUE(b->LoadFromQueue(id)) << S(b->GetQueueManager().Message);
    b->Document.State = nvQS_Processing;
    b->Document.Messages = u"by B";
    ASSERT_TRUE(b->SaveToQueue(true, nvTM_Copy, u"B")) << S(b->ErrorMessage());

    a->Document.Messages = u"by A";
    EXPECT_FALSE(a->SaveToQueue(true, nvTM_Copy, u"A"));
    EXPECT_EQ(a->ErrorMessage(),
              u"record " + U(id) + u" was changed by another process since it was loaded");
    EXPECT_EQ(column("STATE", id), std::vector<std::string>{"PROCESSING"});
    EXPECT_EQ(column("MESSAGES", id), std::vector<std::string>{"by B"});

    // A loads again and saves; B's token is stale now.
    ASSERT_TRUE(a->LoadFromQueue(id));
    EXPECT_EQ(a->Document.State, nvQS_Processing);
    a->Document.Messages = u"by A";
    ASSERT_TRUE(a->SaveToQueue(true, nvTM_Copy, u"A")) << S(a->ErrorMessage());
    EXPECT_EQ(column("MESSAGES", id), std::vector<std::string>{"by A"});
    EXPECT_FALSE(b->SaveToQueue(true, nvTM_Copy, u"B"));

    // A document read from a file with that id is rewritten as it stands.
    const std::string file = dir_ + "/doc.xml";
    ASSERT_TRUE(b->SaveToFile(U(file), false)) << S(b->ErrorMessage());
    auto c = NewDocument();
    ASSERT_TRUE(c->LoadFromFile(U(file))) << S(c->ErrorMessage());
    c->Document.Messages = u"from file";
    ASSERT_TRUE(c->SaveToQueue(true, nvTM_Copy, u"C")) << S(c->ErrorMessage());
    EXPECT_EQ(column("MESSAGES", id), std::vector<std::string>{"from file"});
    // ... and then holds the row's token: a second save works, A's stale one fails.
    ASSERT_TRUE(c->SaveToQueue(true, nvTM_Copy, u"C")) << S(c->ErrorMessage());
    EXPECT_FALSE(a->SaveToQueue(true, nvTM_Copy, u"A"));
}

// A loaded document whose row another runner deleted is stored anew, with the object's values,
// and then holds the new row's token.
TEST_P(DocumentQueue, DocumentWhoseRowWasDeletedIsStoredAnew) {
    auto a = NewDocument();
    a->Clear();
    a->SetField(u"Amount", u"Amount", Variant(12));
    ASSERT_TRUE(a->SaveToQueue(false, nvTM_Copy, u"tester")) << S(a->ErrorMessage());
    const std::string id = a->Document.Id.Str();
    auto b = NewDocument();
    ASSERT_TRUE(b->LoadFromQueue(id));
    ASSERT_TRUE(a->Delete(u"tester")) << S(a->ErrorMessage());
    ASSERT_EQ(rows("ID = :ID", {{"ID", db::Value(id)}}), 0);

    b->Document.Messages = u"again";
    ASSERT_TRUE(b->SaveToQueue(true, nvTM_Copy, u"tester")) << S(b->ErrorMessage());
    EXPECT_EQ(column("MESSAGES", id), std::vector<std::string>{"again"});
    EXPECT_EQ(b->OriginLocation(), TnvDocumentOrigin::nvDO_Queue);
    b->Document.Messages = u"third";
    ASSERT_TRUE(b->SaveToQueue(true, nvTM_Copy, u"tester")) << S(b->ErrorMessage());
    EXPECT_EQ(column("MESSAGES", id), std::vector<std::string>{"third"});
    auto c = NewDocument();
    ASSERT_TRUE(c->LoadFromQueue(id));
    ASSERT_EQ(c->FieldCount(), 1);
    EXPECT_EQ(VarToStr(c->Fields()[0].Value), u"12");
}

TEST_P(DocumentQueue, LoadFailureAndDelete) {
    auto d = NewDocument();
    d->SetErrorMessage(u"kept");
    EXPECT_FALSE(d->LoadFromQueue("0123456789ABCDEF0123456789ABCDEF"));
    EXPECT_EQ(d->ErrorMessage(), u"kept");
    EXPECT_EQ(d->OriginLocation(), TnvDocumentOrigin::nvDO_Unknown);

    d->Clear();
    d->AddBlob(u"", u"a.txt", "abc", u"text/plain", u".txt", false, u"", u"", "", 0, nvCM_None);
    ASSERT_TRUE(d->SaveToQueue(false, nvTM_Copy, u"tester")) << S(d->ErrorMessage());
    const std::string id = d->Document.Id.Str();
    auto e = NewDocument();
    ASSERT_TRUE(e->LoadFromQueue(id));
    ASSERT_EQ(e->BlobCount(), 1);
    EXPECT_EQ(e->Blobs()[0].BlobName, u"a");
    EXPECT_TRUE(e->FileName().empty());
    EXPECT_TRUE(e->Delete(u"tester")) << S(e->ErrorMessage());
    EXPECT_EQ(rows("ID = :ID", {{"ID", db::Value(id)}}), 0);
    EXPECT_EQ(e->OriginLocation(), TnvDocumentOrigin::nvDO_Queue);
}

// The other runner of the two-process case: loads the document NV_DOC_ID, puts it on hold and
// saves it.
TEST(QueueWorker, DocumentTakeAndSave) {
    const char *cs = std::getenv("NV_DOC_CS");
    if (!std::getenv("NV_QUEUE_WORKER") || !cs)
        GTEST_SKIP() << "runs as a worker process only";
    UsePrivateInstallation(std::getenv("NV_DOC_DIR"));
    TnvDocument d;
    TnvQueueSettings s;
    s.ConnectionString = documenttest::U(cs);
    s.BlobPath = U(std::string(std::getenv("NV_DOC_DIR")) + "/blobs/");
    s.ReconnectDelayMs = 0;
    d.QueueSettings = s;
    d.GetQueueManager().ConsoleTools->WriteDocLogDatabase = false;
    d.GetQueueManager().ConsoleTools->WriteDocMetaDatabase = false;
    if (!d.LoadFromQueue(std::getenv("NV_DOC_ID")))
        std::exit(2);
    d.Document.State = nvQS_OnHold;
    d.Document.Messages = u"by worker";
    std::exit(d.SaveToQueue(true, nvTM_Copy, u"worker") ? 0 : 3);
}

TEST_P(DocumentQueue, SaveFailsAfterAnotherProcessSaved) {
    auto creator = NewDocument();
    creator->Clear();
    creator->Document.State = nvQS_Idle;
    ASSERT_TRUE(creator->SaveToQueue(false, nvTM_Copy, u"tester"));
    const std::string id = creator->Document.Id.Str();
    auto a = NewDocument();
    ASSERT_TRUE(a->LoadFromQueue(id));
    const pid_t worker = queuetest::SpawnWorker(
        "DocumentTakeAndSave", {{"NV_DOC_CS", cs_}, {"NV_DOC_DIR", dir_}, {"NV_DOC_ID", id}});
    ASSERT_GT(worker, 0);
    ASSERT_EQ(queuetest::WaitWorker(worker), 0);
    a->Document.Messages = u"by A";
    EXPECT_FALSE(a->SaveToQueue(true, nvTM_Copy, u"A"));
    EXPECT_EQ(a->ErrorMessage(),
              u"record " + U(id) + u" was changed by another process since it was loaded");
    EXPECT_EQ(column("MESSAGES", id), std::vector<std::string>{"by worker"});
    EXPECT_EQ(column("STATE", id), std::vector<std::string>{"ONHOLD"});
    ASSERT_TRUE(a->LoadFromQueue(id));
    a->Document.Messages = u"by A";
    EXPECT_TRUE(a->SaveToQueue(true, nvTM_Copy, u"A")) << S(a->ErrorMessage());
}

// A document object saved in a claimed state claims the document for its process, a new
// document and a waiting one read from the queue alike; once the objects are gone and the
// lease has run out, a sweep returns both to waiting, not counted.
TEST_P(DocumentQueue, ASaveIntoAClaimedStateClaimsTheDocument) {
    auto creator = NewDocument();
    creator->Clear();
    creator->Document.State = nvQS_Idle;
    ASSERT_TRUE(creator->SaveToQueue(false, nvTM_Copy, u"tester")) << S(creator->ErrorMessage());
    const std::string waiting = creator->Document.Id.Str();
    TnvQueueSettings script = settings(); // the process of a script
    script.ClaimLeaseMs = 60000;
    script.ClaimRenewMs = 3600000;
    script.Claims = std::make_shared<queue_detail::ClaimRegistry>();
    std::string fresh, owner;
    {
        TnvDocument a, b;
        for (TnvDocument *d : {&a, &b}) {
            d->QueueSettings = script;
            d->GetQueueManager().ConsoleTools->WriteDocLogDatabase = false;
            d->GetQueueManager().ConsoleTools->WriteDocMetaDatabase = false;
        }
        a.Clear();
        a.Document.State = nvQS_Processing;
        ASSERT_TRUE(a.SaveToQueue(true, nvTM_Copy, u"script")) << S(a.ErrorMessage());
        fresh = a.Document.Id.Str();
        ASSERT_TRUE(b.LoadFromQueue(waiting));
        b.Document.State = nvQS_Processing;
        ASSERT_TRUE(b.SaveToQueue(true, nvTM_Copy, u"script")) << S(b.ErrorMessage());
        owner = a.GetQueueManager().ClaimOwner();
        for (const std::string &id : {fresh, waiting}) {
            EXPECT_TRUE(b.GetQueueManager().ClaimHeld(id)) << id;
            EXPECT_EQ(conn_
                          ->query("SELECT COUNT(*) FROM nv_queue_claims WHERE ID = :ID AND OWNER = "
                                  ":O AND TOKEN IS NOT NULL",
                                  {{"ID", db::Value(id)}, {"O", db::Value(owner)}})
                          .value(size_t{0})
                          .as_int64(),
                      1)
                << id;
        }
    }
    // The objects are gone; their leases run out (moved an hour back).
    conn_->execute(
        "UPDATE nv_queue_claims SET EXPIRES = EXPIRES - 3600000 WHERE TOKEN IS NOT NULL");
    TnvQueueSettings other = settings();
    other.Claims = std::make_shared<queue_detail::ClaimRegistry>();
    TnvQueueManager sweeper(other);
    sweeper.ConsoleTools->WriteDocLogDatabase = false;
    int returned = 0;
    ASSERT_TRUE(platform::test::WaitUntil(
        [&] {
            returned += std::max(sweeper.SweepExpiredClaims(), 0);
            return returned == 2;
        },
        std::chrono::seconds(60)));
    for (const std::string &id : {fresh, waiting}) {
        EXPECT_EQ(column("STATE", id), std::vector<std::string>{"IDLE"}) << id;
        EXPECT_EQ(column("RETRIES", id), std::vector<std::string>{"1"}) << id;
    }
    EXPECT_EQ(conn_->query("SELECT COUNT(*) FROM nv_queue_claims WHERE EXPIRED > 0")
                  .value(size_t{0})
                  .as_int64(),
              0);
}

INSTANTIATE_TEST_SUITE_P(Backends, DocumentQueue,
                         ::testing::Values(Backend::SQLite, Backend::MariaDB), BackendName);
