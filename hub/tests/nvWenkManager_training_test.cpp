// Training data of the hub on SQLite and MariaDB: examples stored per project and key (one
// transaction), their XML, the Pluvex cache path, and the external training job (files, the
// processor's seven arguments by argument vector and through a ".cmd" file run by /bin/sh).
#include "nvWenkManager_testing.h"

#include "config/nvConfigTools.h"
#include "foundation/nvTypes.h"

#include <sys/stat.h>

#include <sstream>

using namespace nv;
using namespace hubtest;

namespace {

// Tree node whose TrainingPath is set in SetUp. One test also sets InstantTraining to false here,
// so the job ends up in a ".cmd" file instead of being started.
constexpr char16_t kTrainingBasics[] = u"/norvik/Software/norvik wenk daemon/Basics";
constexpr char16_t kTrainingProjects[] = u"/norvik/Software/norvik Pluvex/Projects/";
// The two ids differ so that rows of the internal and the external project cannot be mistaken for
// each other when Rows() filters by PROJECTID.
const std::string kIntProject(32, 'I');
const std::string kExtProject(32, 'E');
// Values the shell must never interpret.
const std::string kNasty = "a b 'q' \"d\" $HOME `id` $(id) \\ ;";
// The same for folder names ("\\" separates folders too).
const std::string kNastyPath = "a b 'q' \"d\" $HOME `id` $(id) ;";

// Turns a raised message into a value that can be compared in an expectation. Exceptions not
// derived from std::exception pass through and fail the test. When nothing is raised, the marker
// text comes back, which a caller can also test against with EXPECT_NE.
template <class F> std::string training_raises(F f) {
    try {
        f();
    } catch (const std::exception &e) {
        return e.what();
    }
    return "<no exception>";
}

// Arguments the stand-in recorded (each ends with a NUL byte).
std::vector<std::string> training_recorded_args(const std::string &file) {
    std::vector<std::string> args;
    const std::string data = ReadFile(file);
    size_t start = 0;
    // Splitting at NUL keeps blanks, quotes and line breaks inside an argument, and an empty
    // argument stays as an empty string: "a", NUL, NUL gives {"a", ""}. Bytes after the last NUL
    // are dropped, so a half-written last argument shows up as a missing one.
    for (size_t i = 0; i < data.size(); ++i)
        if (data[i] == '\0') {
            args.push_back(data.substr(start, i - start));
            start = i + 1;
        }
    return args;
}

// Waits for the stand-in's line on the FIFO (opened read-write, so no end of file comes
// before the writer); false when the deadline passes.
bool training_wait_fifo(int fd, int seconds = 60) {
    // The end time is fixed once, and each round polls only for what is left, so repeated wake-ups
    // cannot stretch the wait beyond the given seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        pollfd p{fd, POLLIN, 0};
        // The check for left comes first because a negative timeout would make poll wait without
        // limit. A poll that fails counts as a timeout too.
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0)
            return false;
        char buf[16];
        // The content does not matter; one byte is enough. A read that yields nothing goes back to
        // polling with the remaining time.
        if (::read(fd, buf, sizeof buf) > 0)
            return true;
    }
}

// Fixture with four queues: /Int stores examples only, /Ext has an external processor, /Gone names
// a processor file that does not exist, and /Off has no training settings. Tests take their
// manager from TrainingManager(), call SaveTraining and then look at the rows, the log and the
// files.
class HubTraining : public HubTest {
protected:
    void SetUp() override {
        HubTest::SetUp();
        // A fatal assertion in the base SetUp only leaves that function, so without this check the
        // code below would go on with a connection or tree that may not be set up.
        if (HasFatalFailure())
            return;
        // Dropping the table removes rows left by an earlier test on the same database, which the
        // exact row counts rely on. It also removes the trigger that one test attaches to the
        // table.
        conn_->execute("DROP TABLE IF EXISTS nv_training");
        db::create_hub_schema(*conn_);
        // Blanks, quotes, "$" and backticks in the folder names reach the job's file arguments and
        // the ".cmd" file, so wrong quoting in either breaks a test. Unlike the two folders below,
        // this one is not created here.
        train_ = dir_ + "/train " + kNastyPath + "/";
        procDir_ = dir_ + "/proc " + kNastyPath + "/";
        std::filesystem::create_directories(procDir_);
        processor_ = procDir_ + "standin.py";
        // The processor runs from a copy so that its own path holds the special characters as
        // well. The copy gets execute rights because it is started directly as a program.
        std::filesystem::copy_file(NV_SOURCE_DIR "/hub/tests/peers/training_standin.py",
                                   processor_);
        ::chmod(processor_.c_str(), 0755);
        // Folder where the processor leaves what it received: "args", "job.tif" and "job.xml". It
        // is passed through the environment, which child processes inherit, because the argument
        // list itself is under test and must not grow.
        out_ = dir_ + "/standin/";
        std::filesystem::create_directories(out_);
        ::setenv("NV_TRAINING_STANDIN_DIR", out_.c_str(), 1);

        ASSERT_TRUE(tree_->SetConfigValue(kTrainingBasics, u"TrainingPath", Variant(U(train_))));
        const String projects = kTrainingProjects;
        // "Int" gets an Id but no ExternalProcessor; its queue is the internal one.
        ASSERT_TRUE(tree_->SetConfigValue(projects + u"Int", u"Id", Variant(U(kIntProject))));
        ASSERT_TRUE(tree_->SetConfigValue(projects + u"Ext", u"Id", Variant(U(kExtProject))));
        ASSERT_TRUE(
            tree_->SetConfigValue(projects + u"Ext", u"ExternalProcessor", Variant(U(processor_))));
        // The external id differs from Id on purpose: rows are stored under kExtProject, while the
        // processor must receive this text as --projectid.
        ASSERT_TRUE(tree_->SetConfigValue(projects + u"Ext", u"ExternalProjectId",
                                          Variant(U("ext " + kNasty))));
        ASSERT_TRUE(tree_->SetConfigValue(projects + u"Ext", u"ExternalFieldMappingScheme",
                                          Variant(String(u"Map"))));
        // This single entry works in both directions: in the job's XML, field A appears as B and
        // field B as A. Fields without an entry, such as C, keep their names.
        ASSERT_TRUE(tree_->SetConfigValue(u"/norvik/Schemes/Mappings/Map/m1", u"Source",
                                          Variant(String(u"A"))));
        ASSERT_TRUE(tree_->SetConfigValue(u"/norvik/Schemes/Mappings/Map/m1", u"Target",
                                          Variant(String(u"B"))));
        // The project is complete except that the processor's file is missing, which is what turns
        // instant training off in the manager.
        ASSERT_TRUE(tree_->SetConfigValue(projects + u"Gone", u"Id", Variant(String(32, u'G'))));
        ASSERT_TRUE(tree_->SetConfigValue(projects + u"Gone", u"ExternalProcessor",
                                          Variant(U(dir_ + "/missing.py"))));
        // TrainingPluvexProject holds the name of the project's node below Projects, not its
        // 32-character Id, so the names passed here must match the nodes set above.
        const auto training = [&](const String &Path, const std::string &Id,
                                  const char16_t *Project, bool Internal) {
            Queue(Path, {{u"Active", Variant(true)},
                         {u"Id", Variant(U(Id))},
                         {u"TrainingAvailable", Variant(true)},
                         {u"TrainingInternal", Variant(Internal)},
                         {u"TrainingPluvexProject", Variant(String(Project))}});
        };
        training(u"/Int", "QI", u"Int", true);
        training(u"/Ext", "QE", u"Ext", false);
        training(u"/Gone", "QG", u"Gone", false);
        // An active queue without the training settings; SaveTraining must refuse it, but with
        // another message than for an unknown queue.
        ActiveQueue(u"/Off", "QO");
    }
    // Environment variables belong to the whole process, so both are removed here, even after
    // tests that set only the first; otherwise a later test's processor would inherit a path from
    // this one.
    void TearDown() override {
        ::unsetenv("NV_TRAINING_STANDIN_DIR");
        ::unsetenv("NV_TRAINING_STANDIN_DONE");
        HubTest::TearDown();
    }

    // The manager holds only a pointer to log_, so it must not outlive the fixture; the tests keep
    // it in a local variable. Log lines stay in memory, where Logged() searches them, and the
    // instance id 7 comes back as --instanceid=7.
    std::unique_ptr<TnvWenkManager> TrainingManager() {
        auto m = Manager();
        log_.LogToFile = false;
        log_.InstanceId = 7;
        m->ConsoleTools = &log_;
        return m;
    }
    // Searches for a part of a line among all lines logged so far in the test, so a hit does not
    // prove which call wrote it.
    bool Logged(const std::string &text) const {
        const auto lines = log_.GetIntLog();
        return std::any_of(lines.begin(), lines.end(),
                           [&](const String &l) { return S(l).find(text) != std::string::npos; });
    }
    // A tack of the queue with two PNG pages; its id has blanks, quotes, "$" and a backtick.
    TIdType PagedTack(TnvWenkManager &m, const String &Queue) {
        // A small PostScript program with two pages. Ghostscript renders each to its own file and
        // replaces %d with the page number, giving page1.png and page2.png; 20 dpi keeps them
        // tiny.
        std::string ps = "%!PS\n/Helvetica findfont 24 scalefont setfont\n";
        for (int p = 1; p <= 2; ++p)
            ps += "72 700 moveto (Page " + std::to_string(p) + ") show showpage\n";
        const std::string made =
            GsOnce(ps, {"-sPAPERSIZE=a4", "-r20", "-sDEVICE=pnggray"}, "page%d.png");
        EXPECT_FALSE(made.empty());
        // Overwriting is needed because one test creates two paged tacks, and the second call
        // meets the files of the first.
        for (const char *page : {"/page1.png", "/page2.png"})
            std::filesystem::copy_file(made + page, dir_ + page,
                                       std::filesystem::copy_options::overwrite_existing);
        // The counter at the end keeps ids of one test distinct. The source stays installed after
        // this call, so records created later with the same manager use it as well.
        m.IdSource = [this] { return TIdType("t 'q' \"w\" $H `i` " + std::to_string(++ids_)); };
        TDocumentQueueRecord r;
        InitQueueRecord(r);
        for (int p = 1; p <= 2; ++p) {
            TnvBlob b;
            b.BlobLink = U(dir_ + "/page" + std::to_string(p) + ".png");
            b.Extension = u".png";
            r.Blobs.push_back(b);
        }
        EXPECT_TRUE(m.CreateQueueRecord(r, Queue, false, nvTM_Copy, u"test"));
        // The id is read from the record after creation; callers need it for SaveTraining and for
        // the names of the job's files.
        return r.Id;
    }
    // The complete argument list in its exact order, with values free of any quoting, since the
    // processor must see the same text whether it was started directly or through the shell. Key
    // is the trimmed key, not the one given to SaveTraining.
    std::vector<std::string> ExpectedArgs(const TIdType &Tack, const std::string &Key) {
        const std::string base = train_ + "nvPluvexTraining-" + Tack.Str();
        return {"--task=TRAINING",
                "--projectid=ext " + kNasty,
                "--jobid=" + Tack.Str(),
                "--instanceid=7",
                "--keyvalue=" + Key,
                "--trainingxml=" + base + "~~~.xml",
                "--sourcefile=" + base + "~~~.tif"};
    }
    // One stored example; l, t, r and b are the zone's left, top, right and bottom as read from
    // the table.
    struct Row {
        std::string field, example, type, user;
        int64_t page, l, t, r, b;
    };
    // Reads the examples of one project and key, indexed by field name. Two rows with the same
    // field would collapse into one entry, so size() counts distinct fields, not rows. Each row is
    // also checked for what all saves here have in common: a 32-character id, a real date value
    // and empty key name, template and expression.
    std::map<std::string, Row> Rows(const std::string &Project, const std::string &Key) {
        std::map<std::string, Row> rows;
        for (db::DataSet ds = conn_->query("SELECT * FROM nv_training WHERE PROJECTID = :P AND "
                                           "KEYVALUE = :K",
                                           {{"P", Project}, {"K", Key}});
             !ds.eof(); ds.next()) {
            EXPECT_EQ(ds.text("ID").size(), 32u);
            EXPECT_EQ(ds.value("CREATIONDATE").type(), db::ValueType::Date);
            EXPECT_EQ(ds.text("KEYNAME"), "");
            EXPECT_EQ(ds.text("TEMPLATEID"), "");
            EXPECT_EQ(ds.text("EXPRESSION"), "");
            const auto n = [&](const char *c) { return ds.value(c).as_int64(); };
            rows[ds.text("TRAININGFIELD")] = {ds.text("TRAININGFIELD"),
                                              ds.text("TRAININGEXAMPLE"),
                                              ds.text("DATATYPE"),
                                              ds.text("USERNAME"),
                                              n("ZONEPAGE"),
                                              n("ZONELEFT"),
                                              n("ZONETOP"),
                                              n("ZONERIGHT"),
                                              n("ZONEBOTTOM")};
        }
        return rows;
    }

    std::string train_, procDir_, processor_, out_;
    TnvConsoleTools log_;
    int ids_ = 0;
};

// Three kinds of entry: all attributes given, a field name taken from the Name attribute because
// an element name cannot hold a blank, and attributes that are present but empty.
const AnsiString kTrainingXml =
    "<nvTraining><Amount TwipsZone=\"10,20,30,40\" DataType=\"CURRENCY\" Page=\"2\">12.50</Amount>"
    "<Field Name=\"Invoice No\">R-1</Field><Empty DataType=\"\" TwipsZone=\"\">x</Empty>"
    "</nvTraining>";

TEST_P(HubTraining, ExamplesAreStoredUnderTheTrimmedKeyAndReplaceEarlierOnes) {
    auto m = TrainingManager();
    const struct {
        const char16_t *key;
        // Outer white space and leading zeros are removed, so "0042 " is stored as "42" and a tab
        // before 7 vanishes. A key of zeros alone keeps them, as trimming "000" would leave
        // nothing.
        const char *stored;
    } keys[] = {{u"0042 ", "42"}, {u"000", "000"}, {u"\t7", "7"}};
    for (const auto &k : keys) {
        SCOPED_TRACE(k.stored);
        EXPECT_TRUE(m->SaveTraining(u"/Int", u"bob", TIdType("D1"), k.key, kTrainingXml, ""));
        const auto rows = Rows(kIntProject, k.stored);
        ASSERT_EQ(rows.size(), 3u);
        const Row &a = rows.at("Amount");
        EXPECT_EQ(a.example, "12.50");
        EXPECT_EQ(a.type, "CURRENCY");
        EXPECT_EQ(a.user, "bob");
        // TwipsZone "10,20,30,40" is read in the order left, top, right, bottom.
        EXPECT_EQ(std::vector<int64_t>({a.page, a.l, a.t, a.r, a.b}),
                  std::vector<int64_t>({2, 10, 20, 30, 40}));
        const Row &n = rows.at("Invoice No");
        EXPECT_EQ(n.example, "R-1");
        // Without the attributes, the type falls back to STRING and page and zone to 0, unlike the
        // empty attributes of the next entry.
        EXPECT_EQ(n.type, "STRING");
        EXPECT_EQ(std::vector<int64_t>({n.page, n.l, n.t, n.r, n.b}),
                  std::vector<int64_t>({0, 0, 0, 0, 0}));
        const Row &e = rows.at("Empty");
        EXPECT_EQ(e.type, "") << "present but empty attributes are taken as they are";
        // An empty zone text reads as the system reads it: the unreadable first part is -1.
        EXPECT_EQ(std::vector<int64_t>({e.l, e.t, e.r, e.b}), std::vector<int64_t>({-1, 0, 0, 0}));
    }
    // Saving again under the same project and key replaces the whole set, not just fields with
    // equal names: Amount, Invoice No and Empty give way to the single Total.
    EXPECT_TRUE(m->SaveTraining(u"/Int", u"eve", TIdType("D1"), u"42",
                                "<nvTraining><Total>9</Total></nvTraining>", ""));
    const auto rows = Rows(kIntProject, "42");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows.at("Total").user, "eve");
    // One row for key 42 plus three each for 000 and 7 makes seven; the replacement touched no
    // other key.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM nv_training"), 7);
    EXPECT_TRUE(Logged("saving training data for key 42"));
    EXPECT_TRUE(Logged("training data saved"));
    // Nothing external for an internal queue.
    EXPECT_TRUE(Files(train_).empty());
}

// Every case saves as "eve" over bob's three examples for key K and must be refused before the
// stored rows change.
TEST_P(HubTraining, BadRequestsRaiseAndLeaveTheStoredExamples) {
    auto m = TrainingManager();
    ASSERT_TRUE(m->SaveTraining(u"/Int", u"bob", TIdType("D1"), u"K", kTrainingXml, ""));
    // A key of blanks yields the same message as an unknown queue, although /Int exists. The ids
    // with a slash are refused because the document id becomes part of the job's file names.
    const struct {
        const char16_t *queue;
        const char16_t *key;
        const char *docId;
        AnsiString xml;
        AnsiString project;
        std::string error; // the start of the message
    } cases[] = {
        {u"/Int", u"   ", "D1", kTrainingXml, "", "queue /Int not found"},
        {u"/Nope", u"K", "D1", kTrainingXml, "", "queue /Nope not found"},
        {u"/Off", u"K", "D1", kTrainingXml, "", "training is not available for queue /Off"},
        {u"/Int", u"K", "D1", "<a><b></a>", "", "invalid training xml ("},
        {u"/Int", u"K", "D1", "<t><F Page=\"x\">1</F></t>", "", "invalid training xml (page"},
        {u"/Int", u"K", "../x", kTrainingXml, "", "invalid document id \"../x\""},
        {u"/Int", u"K", "a/b", kTrainingXml, "", "invalid document id \"a/b\""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.error);
        const std::string e = training_raises(
            [&] { m->SaveTraining(c.queue, u"eve", TIdType(c.docId), c.key, c.xml, c.project); });
        // Only the beginning is compared, since the rest of an XML error depends on the parser's
        // own wording; the full message is shown when the check fails.
        EXPECT_EQ(e.substr(0, c.error.size()), c.error) << e;
        EXPECT_EQ(Rows(kIntProject, "K").size(), 3u);
    }
    // The prefix comparison above does not reach the end of the message, so the closing "!" gets a
    // check of its own.
    EXPECT_EQ(training_raises([&] {
                  m->SaveTraining(u"/Int", u"eve", TIdType("D1"), u"K", "<a><b></a>", "");
              }).back(),
              '!');
    // A one-character document id is a valid name.
    EXPECT_TRUE(m->SaveTraining(u"/Int", u"eve", TIdType("A"), u"K", kTrainingXml, ""));
}

// Proves that replacing examples happens in one transaction, using a trigger that rejects a single
// field name.
TEST_P(HubTraining, AFailingInsertKeepsTheEarlierExamplesWhole) {
    auto m = TrainingManager();
    ASSERT_TRUE(m->SaveTraining(u"/Int", u"bob", TIdType("D1"), u"K", kTrainingXml, ""));
    // The two databases need different trigger syntax, but both make the insert of Boom fail and
    // let First pass.
    if (GetParam() == Backend::SQLite)
        conn_->execute("CREATE TRIGGER nv_training_boom BEFORE INSERT ON nv_training WHEN "
                       "NEW.TRAININGFIELD = 'Boom' BEGIN SELECT RAISE(ABORT, 'boom'); END");
    else
        conn_->execute("CREATE TRIGGER nv_training_boom BEFORE INSERT ON nv_training FOR EACH ROW "
                       "BEGIN IF NEW.TRAININGFIELD = 'Boom' THEN SIGNAL SQLSTATE '45000' SET "
                       "MESSAGE_TEXT = 'boom'; END IF; END");
    // Boom comes second in the XML, so the save breaks partway. Its message differs by database,
    // hence only the fact that something is raised is checked.
    EXPECT_NE(training_raises([&] {
                  m->SaveTraining(u"/Int", u"eve", TIdType("D1"), u"K",
                                  "<t><First>1</First><Boom>2</Boom></t>", "");
              }),
              "<no exception>");
    // Bob's three rows must be back and First must be gone; without a rollback, the key would be
    // left with a partial set.
    const auto rows = Rows(kIntProject, "K");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows.at("Amount").user, "bob");
}

// A project id passed by the caller takes the place of the queue's lookup: /Nope raises with an
// empty project id but stores here, under the given id. No job files appear either.
TEST_P(HubTraining, AProjectIdStoresForAnUnknownQueueWithoutAJob) {
    auto m = TrainingManager();
    const std::string project(32, 'P');
    EXPECT_TRUE(
        m->SaveTraining(u"/Nope", u"bob", TIdType("D1"), u"K", kTrainingXml, AnsiString(project)));
    EXPECT_EQ(Rows(project, "K").size(), 3u);
    EXPECT_TRUE(Files(train_).empty());
}

TEST_P(HubTraining, TheTrainingXmlListsTheStoredExamples) {
    auto m = TrainingManager();
    ASSERT_TRUE(m->SaveTraining(u"/Int", u"bob", TIdType("D1"), u"0042", kTrainingXml, ""));
    ASSERT_TRUE(m->SaveTraining(u"/Int", u"bob", TIdType("D1"), u"43",
                                "<t><Twice>1</Twice><Twice>2</Twice></t>", ""));
    // An unknown queue or a blank key gives an empty string, whereas a known queue with an unused
    // key gives a valid document with a root and no entries. Callers can tell the two apart.
    EXPECT_EQ(m->GetTrainingXML(u"/Nope", u"42"), "");
    EXPECT_EQ(m->GetTrainingXML(u"/Int", u" "), "");
    const AnsiString none = m->GetTrainingXML(u"/Int", u"99");
    TnvConfigTools empty;
    ASSERT_TRUE(empty.ParseConfigString(none));
    EXPECT_EQ(empty.RootNodeName, u"nvTrainingData");
    EXPECT_EQ(empty.GetListSize(), 0);

    // The key is trimmed on reading just as on saving: "0042" was stored as "42", and "000042 "
    // finds it.
    const AnsiString xml = m->GetTrainingXML(u"/Int", u"000042 ");
    std::string err;
    EXPECT_TRUE(XmlLintAccepts(xml, &err)) << err << xml;
    TnvConfigTools cfg;
    ASSERT_TRUE(cfg.ParseConfigString(xml)) << S(cfg.Message);
    EXPECT_EQ(cfg.RootNodeName, u"nvTrainingData");
    ASSERT_EQ(cfg.GetListSize(), 3);
    const auto attr = [&](const char16_t *Field, const char16_t *Name) {
        return S(TnvTypes::VarToStrExt(cfg.GetAttribute(Field, Name, Variant(), true)));
    };
    EXPECT_EQ(S(TnvTypes::VarToStrExt(cfg.GetConfigParam(u"Invoice No"))), "R-1");
    EXPECT_EQ(attr(u"Amount", u"Zone"), "10,20,30,40");
    EXPECT_EQ(attr(u"Amount", u"Page"), "2");
    EXPECT_EQ(attr(u"Amount", u"User"), "bob");
    EXPECT_EQ(attr(u"Amount", u"Expression"), "");
    // The Id attribute is the row's own ID, so an entry in the XML can be traced back to its row.
    // The query is unambiguous because only one stored key has an Amount.
    EXPECT_EQ(attr(u"Amount", u"Id"),
              Text("SELECT ID FROM nv_training WHERE TRAININGFIELD = 'Amount'"));
    // The date is the stored date-time value in the system's text form.
    const db::Value stored =
        conn_->query("SELECT CREATIONDATE FROM nv_training WHERE TRAININGFIELD = 'Amount'")
            .value(size_t{0});
    ASSERT_EQ(stored.type(), db::ValueType::Date);
    EXPECT_EQ(attr(u"Amount", u"Date"),
              S(TnvTypes::VarToStrExt(Variant::FromDateTime(stored.as_date().value))));
    EXPECT_FALSE(attr(u"Amount", u"Date").empty());
    // The attributes in their order.
    const std::string x = xml;
    const size_t amount = x.find("<Amount");
    ASSERT_NE(amount, std::string::npos);
    size_t last = amount;
    // Each search begins at the Amount element, so attributes of an entry before it cannot match,
    // and each hit must lie behind the previous one.
    for (const char *a : {" Id=", " Date=", " User=", " Expression=", " Page=", " Zone="}) {
        const size_t at = x.find(a, amount);
        EXPECT_GT(at, last) << a;
        last = at;
    }
    // Entries of one name stay apart.
    TnvConfigTools twice;
    ASSERT_TRUE(twice.ParseConfigString(m->GetTrainingXML(u"/Int", u"43")));
    // Counted in the XML because Rows() would merge the two entries named Twice.
    EXPECT_EQ(twice.GetListSize(), 2);
}

// The subfolder is the id's first two characters, AB for AB12, and the whole id when it is
// shorter: A gives "A/A.xml". An id that would lead out of the cache folder raises the same error
// as in SaveTraining.
TEST_P(HubTraining, ThePluvexCachePathUsesTheIdsFirstTwoCharacters) {
    auto m = TrainingManager();
    const std::string cache = dir_ + "/sys/data/pluvex/cache/";
    EXPECT_EQ(S(m->GetPluvexXMLCachePath(u"AB12")), cache + "AB/AB12.xml");
    EXPECT_EQ(S(m->GetPluvexXMLCachePath(u"A")), cache + "A/A.xml");
    EXPECT_EQ(training_raises([&] { m->GetPluvexXMLCachePath(u"../x"); }),
              "invalid document id \"../x\"");
}

TEST_P(HubTraining, TheProcessorGetsSevenArgumentsAndTheJobFiles) {
    // The processor runs on its own after SaveTraining returns, so the test needs a signal that
    // its output is complete. The FIFO is created, opened and announced in the environment before
    // the job starts.
    const std::string fifo = dir_ + "/done.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // O_NONBLOCK keeps a read from hanging when no data is there, and O_CLOEXEC keeps the
    // descriptor out of the processor started later.
    const int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ::setenv("NV_TRAINING_STANDIN_DONE", fifo.c_str(), 1);
    auto m = TrainingManager();
    const TIdType tack = PagedTack(*m, u"/Ext");
    const std::string key = "K " + kNasty;
    // The leading "00" is trimmed away, so the processor and the table must both get the key
    // starting with "K".
    ASSERT_TRUE(m->SaveTraining(u"/Ext", u"bob", tack, U("00" + key),
                                "<nvTraining><A>1</A><B>2</B><C>3</C></nvTraining>", ""));
    ASSERT_TRUE(training_wait_fifo(fd));
    ::close(fd);
    EXPECT_EQ(training_recorded_args(out_ + "args"), ExpectedArgs(tack, key));
    std::string line;
    // The log shows each argument in plain double quotes followed by a blank, without escaping the
    // quotes inside. It is meant for reading and differs from what is passed to the program.
    for (const std::string &a : ExpectedArgs(tack, key))
        line += "\"" + a + "\" ";
    EXPECT_TRUE(Logged("executing training with cmd " + processor_ + " " + line));
    // A direct start leaves no ".cmd" file behind; finding one would mean the job had been put
    // off.
    EXPECT_FALSE(std::filesystem::exists(train_ + "nvPluvexTraining-" + tack.Str() + "~~~.cmd"));

    // The job's files: a TIFF of both pages and the XML with the mapped names (A and B swap).
    std::string info;
    ASSERT_EQ(RunProgram({"tiffinfo", out_ + "job.tif"}, &info, dir_ + "/tiffinfo.out"), 0) << info;
    size_t pages = 0;
    // tiffinfo prints one "TIFF Directory" heading for each page, so counting the headings counts
    // the pages.
    for (size_t at = info.find("TIFF Directory"); at != std::string::npos;
         at = info.find("TIFF Directory", at + 1))
        ++pages;
    EXPECT_EQ(pages, 2u) << info;
    const std::string jobXml = ReadFile(out_ + "job.xml");
    std::string err;
    EXPECT_TRUE(XmlLintAccepts(jobXml, &err)) << err << jobXml;
    TnvConfigTools job;
    ASSERT_TRUE(job.ParseConfigString(jobXml));
    EXPECT_EQ(job.RootNodeName, u"nvTraining");
    // A was sent with 1 and B with 2; the mapping exchanges the names while the values stay, and C
    // passes unchanged.
    EXPECT_EQ(S(TnvTypes::VarToStrExt(job.GetConfigParam(u"B"))), "1");
    EXPECT_EQ(S(TnvTypes::VarToStrExt(job.GetConfigParam(u"A"))), "2");
    EXPECT_EQ(S(TnvTypes::VarToStrExt(job.GetConfigParam(u"C"))), "3");
    // The stored rows keep the names as they came.
    EXPECT_EQ(Rows(kExtProject, key).at("A").example, "1");
}

// With InstantTraining off, SaveTraining only writes the job's files and a ".cmd" file. Running
// that file by hand must give the processor the same seven arguments as a direct start, which
// shows that the shell expands nothing.
TEST_P(HubTraining, TheCmdFileRunsTheProcessorWithTheSameArgumentsThroughTheShell) {
    ASSERT_TRUE(tree_->SetConfigValue(kTrainingBasics, u"InstantTraining", Variant(false)));
    auto m = TrainingManager();
    const TIdType tack = PagedTack(*m, u"/Ext");
    const std::string key = "K " + kNasty;
    ASSERT_TRUE(m->SaveTraining(u"/Ext", u"bob", tack, U(key), "<t><A>1</A></t>", ""));
    const std::string cmd = train_ + "nvPluvexTraining-" + tack.Str() + "~~~.cmd";
    EXPECT_TRUE(Logged("saving training cmd file " + cmd));
    ASSERT_TRUE(std::filesystem::exists(cmd));
    EXPECT_FALSE(std::filesystem::exists(out_ + "args")) << "nothing started";
    std::string output;
    // RunProgram delivers the exit code, so the script has ended by then and no FIFO is needed
    // before reading the recorded arguments.
    ASSERT_EQ(RunProgram({"/bin/sh", cmd}, &output, dir_ + "/sh.out"), 0)
        << output << ReadFile(cmd);
    EXPECT_EQ(training_recorded_args(out_ + "args"), ExpectedArgs(tack, key)) << ReadFile(cmd);
    EXPECT_EQ(RunProgram({"tiffinfo", out_ + "job.tif"}, nullptr, dir_ + "/tiffinfo.out"), 0);
}

TEST_P(HubTraining, AMissingProcessorSwitchesEveryLaterJobToCmdFiles) {
    auto m = TrainingManager();
    const TIdType gone = PagedTack(*m, u"/Gone");
    // The missing processor is no error for the caller: the call succeeds, logs the switch and
    // writes the job as a ".cmd" file.
    ASSERT_TRUE(m->SaveTraining(u"/Gone", u"bob", gone, u"K", "<t><A>1</A></t>", ""));
    EXPECT_TRUE(Logged("external processor (" + dir_ +
                       "/missing.py) not found for queue /Gone - "
                       "set instant training offline"));
    EXPECT_TRUE(std::filesystem::exists(train_ + "nvPluvexTraining-" + gone.Str() + "~~~.cmd"));
    // The processor of another queue exists, but the manager stays offline.
    const TIdType ext = PagedTack(*m, u"/Ext");
    // This queue would normally start its processor at once; the ".cmd" file shows that the switch
    // is kept in the manager, not per queue.
    ASSERT_TRUE(m->SaveTraining(u"/Ext", u"bob", ext, u"K", "<t><A>1</A></t>", ""));
    EXPECT_TRUE(std::filesystem::exists(train_ + "nvPluvexTraining-" + ext.Str() + "~~~.cmd"));
    // A tack without pages makes no TIFF: the rows stay, the call raises.
    TDocumentQueueRecord empty;
    InitQueueRecord(empty);
    ASSERT_TRUE(m->CreateQueueRecord(empty, u"/Ext", false, nvTM_Copy, u"test"));
    EXPECT_EQ(training_raises(
                  [&] { m->SaveTraining(u"/Ext", u"bob", empty.Id, u"E", "<t><A>1</A></t>", ""); }),
              "creating multipage tiff exception");
    // The single row proves that the examples are stored before the TIFF is made, so a failure in
    // the job does not undo them.
    EXPECT_EQ(Rows(kExtProject, "E").size(), 1u);
}

} // namespace

// Every test above runs once per database, and GetParam() tells which one is in use.
INSTANTIATE_TEST_SUITE_P(Backends, HubTraining,
                         ::testing::Values(Backend::SQLite, Backend::MariaDB), BackendName);
