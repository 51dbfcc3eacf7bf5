// The manager's construction and settings, the work-queue list and the queue look-ups, on
// SQLite and MariaDB.
#include "nvWenkManager_testing.h"

#include "foundation/nvExceptions.h"

#include <algorithm>
#include <thread>

using namespace nv;
using namespace hubtest;

namespace {

using HubQueues = HubTest;

// With no queue nodes and no stored settings, building a manager writes its defaults into
// nv_configuration, one row for each key listed here, and creates the folders it works with.
// Stored values then take precedence when a second manager is built.
TEST_P(HubQueues, ConstructionWritesTheMissingSettingsAndCreatesTheFolders) {
    auto m = Manager();
    const String basics = u"/norvik/Software/norvik wenk daemon/Basics";
    for (const char *key : {"InstantTraining", "TrainingPath", "StackIdCounter", "StackIdTemplate",
                            "StackIdNumLength", "StackIdAuto", "StackIdRegEx", "WebImageDPI",
                            "WebImageCompression", "WebImageGenerate"})
        EXPECT_EQ(Count("SELECT COUNT(*) FROM nv_configuration WHERE KEYNAME = :K",
                        {{"K", std::string(key)}}),
                  1)
            << key;
    // The path settings are the exception: their defaults are used but not stored. BlobPath is
    // therefore filled in on the object while the table has no row for it.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM nv_configuration WHERE KEYNAME IN ('BlobPath', "
                    "'OCRCachePath')"),
              0);
    EXPECT_EQ(S(m->BlobPath), dir_ + "/sys/data/wenk/");
    EXPECT_TRUE(std::filesystem::is_directory(dir_ + "/sys/data/wenk"));
    EXPECT_TRUE(std::filesystem::is_directory(dir_ + "/sys/sys/pub/temp"));
    EXPECT_EQ(S(m->StackIdRegEx), "nv-\\d{6}");
    EXPECT_EQ(m->WebImageDPI, 200);
    EXPECT_FALSE(m->WebImageGenerate);
    EXPECT_TRUE(m->WorkQueues()->empty());

    // Settings stored by the installation are read; a BlobPath gets its trailing "/".
    ASSERT_TRUE(tree_->SetConfigValue(basics, u"BlobPath", Variant(U(dir_ + "/blobs"))));
    // The path is stored without its closing slash, so the check on the second manager proves that
    // the slash is added on reading. File names are appended directly to such a path, which would
    // go wrong without it.
    ASSERT_TRUE(tree_->SetConfigValue(basics, u"WebImageDPI", Variant(300)));
    // Settings are read at construction, so a new manager is needed to see the two values just
    // stored.
    auto again = Manager();
    EXPECT_EQ(S(again->BlobPath), dir_ + "/blobs/");
    EXPECT_EQ(again->WebImageDPI, 300);
    EXPECT_TRUE(std::filesystem::is_directory(dir_ + "/blobs"));
}

// Walks one refresh from configuration nodes to list entries and look-ups. Inbox takes its values
// from its own node and from the template its Parent property names, while Plain shows the
// defaults of a queue that sets almost nothing.
TEST_P(HubQueues, TheListTakesOwnAndInheritedPropertiesOfEveryNode) {
    // A group with a template, a queue inheriting from it, one of its own, an inactive one.
    Queue(u"/Templates/Base", {{u"Description", Variant(String(u" Base text "))},
                               {u"QueueTask", Variant(String(u"MOVE"))},
                               {u"Priority", Variant(7)},
                               {u"SingleInstance", Variant(false)},
                               {u"TrainingAvailable", Variant(true)}});
    // The Parent value has blanks around it and still has to resolve to /Templates/Base.
    // TrainingAvailable and SingleInstance are not set here, so the values seen for Inbox later
    // can only come from the template.
    Queue(u"/Group/Inbox", {{u"Active", Variant(true)},
                            {u"Id", Variant(String(u"Q-INBOX"))},
                            {u"Parent", Variant(String(u" /Templates/Base "))},
                            {u"Description", Variant(String(u"own"))},
                            {u"Priority", Variant(1)}, // the template's wins
                            {u"DisplayName_DE", Variant(String(u"Eingang"))},
                            {u"BgColorBegin", Variant(0x0000FF)},
                            {u"SAPOLEApplication", Variant(true)},
                            {u"SAPUser", Variant(String(u"sapuser"))},
                            {u"SAPSystem", Variant(String(u"/P01"))}});
    // SAPSystem holds only the name of a system node. The logical system name that look-ups
    // compare is read from that node, here P01.
    ASSERT_TRUE(tree_->SetConfigValue(u"/norvik/Software/Basics/SAP/Systems/P01",
                                      u"LogicalSystemName", Variant(String(u"p01clnt100"))));
    ActiveQueue(u"/Plain", "Q-PLAIN");
    Queue(u"/Off", {{u"Active", Variant(false)}, {u"Id", Variant(String(u"Q-OFF"))}});

    TnvConsoleTools log;
    log.LogToFile = false;
    auto m = Manager();
    // The log is attached after construction, so what the constructor's own loading of the list
    // reported is not in it. The explicit refresh below repeats the work with the log in place.
    m->ConsoleTools = &log;
    m->RefreshWorkQueueList();
    auto list = m->WorkQueues();
    // Returns a pointer into the list's elements, or null when no node has that name. The pointers
    // are used to the end of the test, so list has to stay alive as long.
    const auto find = [&](const char16_t *name) -> const TnvWenkWorkQueue * {
        for (const auto &q : *list)
            if (q.Name == name)
                return &q;
        return nullptr;
    };
    // /Group exists only as the parent node of Inbox and has no properties. It gets an entry all
    // the same, and without an Active property that entry is inactive.
    const TnvWenkWorkQueue *group = find(u"/Group");
    ASSERT_NE(group, nullptr);
    EXPECT_FALSE(group->Active);
    const TnvWenkWorkQueue *inbox = find(u"/Group/Inbox");
    ASSERT_NE(inbox, nullptr);
    EXPECT_TRUE(inbox->Active);
    EXPECT_EQ(inbox->TopName, u"Inbox");
    EXPECT_EQ(inbox->Id.Str(), "Q-INBOX");
    // Descriptions are joined rather than replaced: the template's text, trimmed from " Base text
    // " to "Base text", then an empty line, then the queue's own text.
    EXPECT_EQ(inbox->Description, u"Base text\r\n\r\nown");
    EXPECT_EQ(inbox->Task, nvQT_Move);
    // For a single value such as the priority the template overrides the queue: 7 from the
    // template beats the 1 set on Inbox.
    EXPECT_EQ(inbox->Priority, 7);
    EXPECT_FALSE(inbox->SingleInstance);
    ASSERT_EQ(inbox->DisplayName.size(), 1u);
    EXPECT_EQ(inbox->DisplayName[0].Language, u"DE");
    EXPECT_EQ(inbox->DisplayName[0].Name, u"Eingang");
    // The stored number has its lowest byte first in the text: 0x0000FF consists of the bytes FF,
    // 00, 00 from low to high and so reads "FF0000".
    EXPECT_EQ(inbox->Color, u"FF0000");
    // User name and logical system are kept in upper case, whatever case the configuration uses.
    // This is what lets the SAP look-ups below ignore case.
    EXPECT_EQ(inbox->SAP.UserName, u"SAPUSER");
    EXPECT_EQ(inbox->SAP.LogicalSysName, u"P01CLNT100");
    // Training without a project is switched off with a warning.
    EXPECT_FALSE(inbox->Training.Available);
    const TnvWenkWorkQueue *plain = find(u"/Plain");
    ASSERT_NE(plain, nullptr);
    // Plain sets neither colour, task nor SingleInstance, so these three lines pin the defaults:
    // white, export and single instance.
    EXPECT_EQ(plain->Color, u"FFFFFF");
    EXPECT_EQ(plain->Task, nvQT_Export);
    EXPECT_TRUE(plain->SingleInstance);

    // Look-ups: by name, by id, with "/WENK" in front; an inactive match is -1 at once.
    EXPECT_GE(m->GetWorkQueueListId(u"/Group/Inbox"), 0);
    // Both calls have to arrive at the same entry: one strips the "/WENK" prefix and compares
    // names, the other compares ids.
    EXPECT_EQ(m->GetWorkQueueListId(u"/WENK/Group/Inbox"), m->GetWorkQueueListId(u"Q-INBOX"));
    EXPECT_EQ(m->GetWorkQueueId(u"/Plain").Str(), "Q-PLAIN");
    EXPECT_EQ(m->GetWorkQueueListId(u"/Off"), -1);
    EXPECT_EQ(m->GetWorkQueueListId(u"Q-OFF"), -1);
    // A node that is merely a folder for other queues counts as inactive, so it cannot be looked
    // up either.
    EXPECT_EQ(m->GetWorkQueueListId(u"/Group"), -1);
    // The arguments differ in case from both stored values ("sapuser" and "p01clnt100" in the
    // configuration) and still match.
    EXPECT_EQ(m->GetSAPWorkQueueId(u"SapUser", u"p01clnt100").Str(), "Q-INBOX");
    EXPECT_EQ(m->GetSAPWorkQueueListId(u"other", u"P01CLNT100"), m->GetWorkQueueListId(u"Q-INBOX"))
        << "a queue that is not single-instance serves every user of its logical system";
    // The logical system has to match even for a queue that serves every user: P02 belongs to no
    // queue, so the result is -1.
    EXPECT_EQ(m->GetSAPWorkQueueListId(u"sapuser", u"P02"), -1);

    // Exactly one line is expected, although several look-ups ran after the refresh. Counting
    // instead of merely searching would reveal a warning that is logged repeatedly.
    const auto lines = log.GetIntLog();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const String &l) {
                                return l.find(u"training for application /Group/Inbox disabled - "
                                              u"no pluvex project assigned") != String::npos;
                            }),
              1);
}

// The project's Id property decides whether training stays on. Both queues ask for it, T31 with a
// project id of 31 characters and T32 with one of 32, so the length is tested right at its limit.
TEST_P(HubQueues, TrainingNeedsAProjectIdOf32Characters) {
    Queue(u"/T31", {{u"Active", Variant(true)},
                    {u"Id", Variant(String(u"Q31"))},
                    {u"TrainingAvailable", Variant(true)},
                    {u"TrainingPluvexProject", Variant(String(u"P31"))}});
    Queue(u"/T32", {{u"Active", Variant(true)},
                    {u"Id", Variant(String(u"Q32"))},
                    {u"TrainingAvailable", Variant(true)},
                    {u"TrainingInternal", Variant(false)},
                    {u"TrainingPluvexProject", Variant(String(u"P32"))}});
    const String projects = u"/norvik/Software/norvik Pluvex/Projects/";
    // The ids are built by repeating one letter, 31 and 32 times, so length is the difference that
    // matters between the two projects.
    ASSERT_TRUE(tree_->SetConfigValue(projects + u"P31", u"Id", Variant(String(31, u'A'))));
    ASSERT_TRUE(tree_->SetConfigValue(projects + u"P32", u"Id", Variant(String(32, u'B'))));
    ASSERT_TRUE(tree_->SetConfigValue(projects + u"P32", u"ExternalProcessor",
                                      Variant(String(u"/opt/train"))));
    ASSERT_TRUE(tree_->SetConfigValue(projects + u"P32", u"ExternalFieldMappingScheme",
                                      Variant(String(u"Map"))));
    // Mapping b is stored before mapping a on purpose. The checks below expect a first, so the
    // order has to come from the node names and not from the order of storing.
    ASSERT_TRUE(tree_->SetConfigValue(u"/norvik/Schemes/Mappings/Map/b", u"Source",
                                      Variant(String(u"S2"))));
    ASSERT_TRUE(tree_->SetConfigValue(u"/norvik/Schemes/Mappings/Map/a", u"Source",
                                      Variant(String(u"S1"))));
    ASSERT_TRUE(tree_->SetConfigValue(u"/norvik/Schemes/Mappings/Map/a", u"Target",
                                      Variant(String(u"T1"))));
    TnvConsoleTools log;
    log.LogToFile = false;
    auto m = Manager();
    m->ConsoleTools = &log;
    m->RefreshWorkQueueList();
    auto list = m->WorkQueues();
    // The index is a position in the list fetched just above. It fits because both queues are in
    // that list and the look-ups find them without loading a new one.
    const TnvWenkWorkQueue &q31 = (*list)[static_cast<size_t>(m->GetWorkQueueListId(u"Q31"))];
    const TnvWenkWorkQueue &q32 = (*list)[static_cast<size_t>(m->GetWorkQueueListId(u"Q32"))];
    EXPECT_FALSE(q31.Training.Available);
    EXPECT_TRUE(q32.Training.Available);
    // Project and scheme were configured as "P32" and "Map"; the list holds them as paths with a
    // leading slash.
    EXPECT_EQ(q32.Training.PluvexProject, u"/P32");
    EXPECT_EQ(q32.Training.Processor, u"/opt/train");
    EXPECT_EQ(q32.Training.ExtFMScheme, u"/Map");
    // Mapping b has a Source but no Target and still counts, hence two entries.
    ASSERT_EQ(q32.Training.Mappings.size(), 2u);
    EXPECT_EQ(q32.Training.Mappings[0].Source, u"S1");
    EXPECT_EQ(q32.Training.Mappings[0].Target, u"T1");
    EXPECT_EQ(q32.Training.Mappings[1].Source, u"S2");
    const auto lines = log.GetIntLog();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const String &l) {
        return l.find(u"training for application /T31 disabled - invalid pluvex project id "
                      u"found") != String::npos;
    }));
}

// Loading the list is all or nothing: a duplicate id raises an exception and the entries loaded
// before stay in use. An existing manager keeps working on its old list, while a new one has none
// to fall back on and cannot be built.
TEST_P(HubQueues, DuplicateIdsFailTheRefreshAndKeepTheOldList) {
    ActiveQueue(u"/A", "SAME");
    auto m = Manager();
    // Finding /A first proves that there is a good list to keep before the configuration is
    // broken.
    ASSERT_GE(m->GetWorkQueueListId(u"/A"), 0);
    // An active queue whose id an inactive node has too (an empty id included) fails as well.
    Queue(u"/Group/B", {{u"Active", Variant(true)}});
    try {
        m->RefreshWorkQueueList();
        FAIL() << "no exception";
    } catch (const Exception &e) {
        // The two blanks after "id" are intended: the duplicate id is inserted between them, and
        // here it is empty. /Group, the parent node, and /Group/B both have no Id, and /Group/B is
        // active, so the refresh fails.
        EXPECT_EQ(e.Message(), u"critical configuration exception: duplicate work queue id  "
                               u"found for queue /Group/B - update cancelled!");
        // The text is also left in the manager's Message, where a caller that does not handle the
        // exception itself can read it.
        EXPECT_EQ(m->Message.Get(), e.Message());
    }
    EXPECT_GE(m->GetWorkQueueListId(u"/A"), 0);
    // Now the clash is between two active queues: /Group/B takes the id "SAME" that /A already
    // has.
    ASSERT_TRUE(
        tree_->SetConfigValue(kQueuesNode + String(u"/Group/B"), u"Id", Variant(String(u"SAME"))));
    EXPECT_THROW(m->RefreshWorkQueueList(), Exception);
    EXPECT_THROW(Manager(), Exception); // construction fails with it
}

// Two kinds of unusual id are treated differently: one with path characters disables its queue,
// while one that is merely too long is cut and stays usable. The id names the queue's blob folder,
// so "../escape" would point outside the blob path.
TEST_P(HubQueues, AQueueWithAnUnsafeIdStaysInactive) {
    ActiveQueue(u"/Bad", "../escape");
    ActiveQueue(u"/Good", "A-very-long-queue-id-of-more-than-32-characters");
    TnvConsoleTools log;
    log.LogToFile = false;
    auto m = Manager();
    m->ConsoleTools = &log;
    m->RefreshWorkQueueList();
    EXPECT_EQ(m->GetWorkQueueListId(u"/Bad"), -1);
    // The id is cut to its first 32 characters, which end in the middle of "than".
    EXPECT_EQ(m->GetWorkQueueId(u"/Good").Str(), "A-very-long-queue-id-of-more-tha");
    const auto lines = log.GetIntLog();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const String &l) {
        return l.find(u"work queue /Bad disabled - invalid queue id") != String::npos;
    }));
}

// A look-up that finds nothing reloads the configuration before it gives up. That is how a queue
// added while the manager runs becomes known without an explicit refresh.
TEST_P(HubQueues, AMissRefreshesOnceAndConcurrentMissesShareTheResult) {
    auto m = Manager();
    EXPECT_EQ(m->GetWorkQueueListId(u"/New"), -1);
    // The node is added behind the manager's back; nothing here tells the manager to reload.
    ActiveQueue(u"/New", "Q-NEW");
    // The node appears: a miss refreshes; several threads missing at once all find it.
    std::vector<std::thread> threads;
    // The start value -2 is no possible answer, neither an index nor the -1 of a miss, so an
    // element no thread has written would show in the failure text.
    std::vector<int32_t> found(6, -2);
    // Each thread writes only its own element and the vector keeps its size, so no lock is needed.
    // The index is captured by value because the loop changes it while threads are starting.
    for (size_t i = 0; i < found.size(); ++i)
        threads.emplace_back([&, i] { found[i] = m->GetWorkQueueListId(u"Q-NEW"); });
    for (auto &t : threads)
        t.join();
    for (int32_t f : found)
        EXPECT_GE(f, 0);
    TnvWenkWorkQueueSnapshot snap;
    // This overload also hands out the list the index refers to. Index and list then belong
    // together even when another thread's refresh replaces the manager's list in between.
    const int32_t i = m->GetWorkQueueListId(u"/New", snap);
    ASSERT_GE(i, 0);
    EXPECT_EQ((*snap)[static_cast<size_t>(i)].Id.Str(), "Q-NEW");
}

// Each test above runs once per database; BackendName supplies the readable suffix of the test
// name.
INSTANTIATE_TEST_SUITE_P(Backends, HubQueues, ::testing::Values(Backend::SQLite, Backend::MariaDB),
                         BackendName);

} // namespace
