// Hot folders on SQLite and MariaDB: document XML and JSON files become tacks with their blob
// files moved, a failing file is logged and left for the next call, young, hidden and claimed
// files wait, abandoned claims come back, and references resolve only in the hot folder.
#include "nvWenkManager_testing.h"

#include "platform/nvFileIO.h"
#include "platform/tests/other_user.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <set>

using namespace nv;
using namespace hubtest;

namespace {

class HubHotFolders : public HubTest {
protected:
    void SetUp() override {
        HubTest::SetUp();
        if (HasFatalFailure())
            return;
        hot_ = dir_ + "/hot/";
        json_ = dir_ + "/hot json/";
        std::filesystem::create_directories(hot_);
        std::filesystem::create_directories(json_);
        Queue(u"/Hot", {{u"Active", Variant(true)},
                        {u"Id", Variant(String(u"QH"))},
                        {u"HotFolderPath", Variant(U(hot_ + "*.xml"))}});
        Queue(u"/Json", {{u"Active", Variant(true)},
                         {u"Id", Variant(String(u"QJ"))},
                         {u"HotFolderPath", Variant(U(json_ + "*.json"))}});
        // An inactive queue's folder is never looked at.
        Queue(u"/Idle", {{u"Active", Variant(false)},
                         {u"Id", Variant(String(u"QX"))},
                         {u"HotFolderPath", Variant(U(hot_ + "*.xml"))}});
        log_.LogToFile = false;
    }
    std::unique_ptr<TnvWenkManager> HotManager() {
        auto m = Manager();
        m->ConsoleTools = &log_;
        m->DocLogTools().WriteDocLogDatabase = false;
        return m;
    }
    int Logged(const std::string &text) const {
        const auto lines = log_.GetIntLog();
        return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const String &l) {
            return S(l).find(text) != std::string::npos;
        }));
    }
    int64_t Tacks(const std::string &Queue) {
        return Count("SELECT COUNT(*) FROM nv_wenk_tacks WHERE QUEUEID = :Q", {{"Q", Queue}});
    }
    // The stored file contents of the queue's blobs.
    std::multiset<std::string> Stored(const std::string &Queue) {
        std::multiset<std::string> r;
        for (db::DataSet ds = conn_->query("SELECT BLOBLINK FROM nv_wenk_blobs WHERE QUEUEID = :Q",
                                           {{"Q", Queue}});
             !ds.eof(); ds.next())
            r.insert(ReadFile(BlobFolder(Queue) + ds.text("BLOBLINK")));
        return r;
    }

    std::string hot_, json_;
    TnvConsoleTools log_;
};

TEST_P(HubHotFolders, XmlAndJsonDocumentsBecomeTacksWithTheirBlobsMoved) {
    WriteHotDocument(hot_, "a.xml", "ra", "blob a");
    WriteHotDocument(hot_, "b.xml", "rb", "blob b");
    WriteHotDocument(json_, "c.json", "rc", "blob c");
    WriteHotDocument(json_, "d.JSON", "rd", "blob d");
    auto m = HotManager();
    m->ImportHotFolders();
    EXPECT_EQ(Tacks("QH"), 2);
    EXPECT_EQ(Tacks("QJ"), 2);
    EXPECT_EQ(Stored("QH"), (std::multiset<std::string>{"blob a", "blob b"}));
    EXPECT_EQ(Stored("QJ"), (std::multiset<std::string>{"blob c", "blob d"}));
    EXPECT_EQ(Count("SELECT COUNT(*) FROM nv_wenk_tacks WHERE USERNAME = 'NORVIK WENK DAEMON'"), 4);
    EXPECT_TRUE(Files(hot_).empty());
    EXPECT_TRUE(Files(json_).empty());
    EXPECT_EQ(Logged("importing 2 files to queue /Hot"), 1);
    EXPECT_EQ(Logged("importing 2 files to queue /Json"), 1);
    EXPECT_EQ(Logged("importing " + hot_ + "a.xml"), 1);
    EXPECT_EQ(Logged("successfully imported with docid "), 4);
    // Nothing left: the next call logs nothing more.
    m->ImportHotFolders();
    EXPECT_EQ(Logged("importing "), 6);
    WriteHotDocument(hot_, "e.xml", "re", "blob e");
    m->ImportHotFolders();
    EXPECT_EQ(Logged("importing 1 file to queue /Hot"), 1);
}

TEST_P(HubHotFolders, AFailingFileIsLoggedAndLeftAndTheNextOneGoesOn) {
    WriteFile(hot_ + "a.xml", "<nvDocument><Content>");
    HotAgeFile(hot_ + "a.xml", 10);
    WriteHotDocument(hot_, "b.xml", "rb", "blob b");
    WriteHotDocument(hot_, "c.xml", "missing", "x");
    std::filesystem::remove(hot_ + "missing.pdf");
    WriteFile(json_ + "d.json", "{\"Blobs\":[{\"Reference\":\"../x\"}]}");
    HotAgeFile(json_ + "d.json", 10);
    auto m = HotManager();
    m->ImportHotFolders();
    EXPECT_EQ(Tacks("QH"), 1);
    EXPECT_EQ(Stored("QH"), std::multiset<std::string>{"blob b"});
    EXPECT_EQ(Files(hot_), (std::vector<std::string>{"a.xml", "c.xml"}));
    EXPECT_EQ(Files(json_), std::vector<std::string>{"d.json"});
    EXPECT_EQ(Logged("import exception ("), 3);
    EXPECT_EQ(Logged("import exception (error loading document xml (xml parser error"), 1);
    EXPECT_EQ(Logged("referenced blob with id missing not found"), 1);
    // The next call tries them again.
    m->ImportHotFolders();
    EXPECT_EQ(Logged("import exception ("), 6);
    EXPECT_EQ(Tacks("QH"), 1);
}

TEST_P(HubHotFolders, YoungHiddenAndClaimedFilesWaitAndAbandonedClaimsComeBack) {
    WriteHotDocument(hot_, "young.xml", "ry", "blob young", 0);
    WriteHotDocument(hot_, ".hidden.xml", "rh", "blob hidden");
    WriteHotDocument(hot_, ".nvcopy-x.xml", "rn", "blob copy");
    const std::string owner(32, 'F');
    // Another runner's claim of a moment ago, and one of a runner gone for 16 minutes.
    WriteHotDocument(hot_, ".live." + owner + ".claim.xml", "rl", "blob live", 60);
    WriteHotDocument(hot_, ".dead." + owner + ".claim.xml", "rd", "blob dead", 16 * 60);
    auto m = HotManager();
    // Settled means older than ten minutes for this call: the young file is younger however
    // slow the machine is, the abandoned claim's file older.
    m->HotFolderSettleMs = 600000;
    m->ImportHotFolders();
    EXPECT_EQ(Stored("QH"), std::multiset<std::string>{"blob dead"});
    EXPECT_EQ(Logged("abandoned hot folder claim " + hot_ + ".dead." + owner +
                     ".claim.xml renamed back to dead.xml"),
              1);
    const auto left = Files(hot_);
    for (const char *f : {"young.xml", ".hidden.xml", ".nvcopy-x.xml"})
        EXPECT_EQ(std::count(left.begin(), left.end(), f), 1) << f;
    EXPECT_EQ(std::count(left.begin(), left.end(), ".live." + owner + ".claim.xml"), 1);
    EXPECT_EQ(std::count(left.begin(), left.end(), "dead.xml"), 0);
    // Once it has not changed for the settle time (two seconds), the young file goes too.
    m->HotFolderSettleMs = 2000;
    HotAgeFile(hot_ + "young.xml", 3);
    m->ImportHotFolders();
    EXPECT_EQ(Stored("QH"), (std::multiset<std::string>{"blob dead", "blob young"}));
    // A shorter settle time takes a file at once.
    m->HotFolderSettleMs = 0;
    WriteHotDocument(hot_, "now.xml", "rw", "blob now", 0);
    m->ImportHotFolders();
    EXPECT_EQ(Tacks("QH"), 3);
}

TEST_P(HubHotFolders, ReferencesResolveOnlyInTheHotFolder) {
    // The blob lies in the installation's temporary folder, where other documents' references
    // may be found, but not beside the hot-folder document.
    TnvQueueTools tools;
    WriteHotDocument(hot_, "a.xml", "rt", "temp blob");
    std::filesystem::rename(hot_ + "rt.pdf", S(tools.BlobTempPath) + "rt.pdf");
    auto m = HotManager();
    m->ImportHotFolders();
    EXPECT_EQ(Tacks("QH"), 0);
    EXPECT_EQ(Files(hot_), std::vector<std::string>{"a.xml"});
    EXPECT_EQ(Logged("referenced blob with id rt not found"), 1);
    EXPECT_TRUE(std::filesystem::exists(S(tools.BlobTempPath) + "rt.pdf"));
}

// A blob file of the hot folder that is a symbolic link (here to a file outside) is no blob:
// the document fails and stays, nothing of the outside file is stored, no link is placed.
TEST_P(HubHotFolders, SymbolicLinkedBlobsAreRefused) {
    const std::string outside = dir_ + "/outside/";
    std::filesystem::create_directories(outside);
    WriteFile(outside + "secret.txt", "SECRET OUTSIDE THE HOT FOLDER");
    WriteHotDocument(hot_, "a.xml", "rs", "placeholder");
    std::filesystem::remove(hot_ + "rs.pdf");
    std::filesystem::create_symlink(outside + "secret.txt", hot_ + "rs.pdf");
    auto m = HotManager();
    m->ImportHotFolders();
    EXPECT_EQ(Tacks("QH"), 0);
    EXPECT_EQ(Logged("referenced blob with id rs not found"), 1);
    EXPECT_EQ(Files(hot_), (std::vector<std::string>{"a.xml", "rs.pdf"}));
    EXPECT_TRUE(Files(BlobFolder("QH")).empty());
    EXPECT_EQ(ReadFile(outside + "secret.txt"), "SECRET OUTSIDE THE HOT FOLDER");

    // Stored directly, a linked source is refused in every transfer mode and destination.
    for (const TnvTransferMode mode : {nvTM_Move, nvTM_Copy}) {
        TDocumentQueueRecord rec;
        rec.Blobs.resize(1);
        rec.Blobs[0].BlobLink = U(hot_ + "rs.pdf");
        rec.Blobs[0].Extension = u".pdf";
        EXPECT_THROW(m->CreateQueueRecord(rec, u"QH", false, mode, u"test"), Exception);
        EXPECT_NE(S(m->Message).find("sourcefile " + hot_ + "rs.pdf is not a regular file"),
                  std::string::npos)
            << S(m->Message);
    }
    EXPECT_EQ(Tacks("QH"), 0);
    EXPECT_TRUE(Files(BlobFolder("QH")).empty());
    EXPECT_TRUE(std::filesystem::is_symlink(hot_ + "rs.pdf"));
}

// The hot folder is the service user's (others drop files there), who puts a link to a root
// file, a FIFO and a hard link to a root file among the documents: a run as root imports the
// documents, and of these says once that they are not imported; it never reads, touches nor
// removes a file they lead to.
TEST_P(HubHotFolders, WhatTheServiceUserPutsInTheHotFolderIsNeverImported) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to stand for the service user and an administrator";
    if (GetParam() != Backend::SQLite)
        GTEST_SKIP() << "the files alone: one database serves";
    namespace ptest = nv::platform::test;
    ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
    const std::string outside = dir_ + "/outside/";
    std::filesystem::create_directories(outside);
    WriteHotDocument(outside, "secret.xml", "rs", "root's blob");
    WriteFile(outside + "other.xml", "root's other file");
    ASSERT_EQ(::chown(hot_.c_str(), ptest::kOtherUser, ptest::kOtherUser), 0);
    ASSERT_EQ(ptest::RunAsOtherUser([&] {
                  return ::symlink((outside + "secret.xml").c_str(), (hot_ + "link.xml").c_str()) ==
                                     0 &&
                                 ::mkfifo((hot_ + "fifo.xml").c_str(), 0666) == 0
                             ? std::string()
                             : std::string(std::strerror(errno));
              }),
              "");
    // protected_hardlinks keeps the service user from it: root stands for a machine without.
    ASSERT_EQ(::link((outside + "other.xml").c_str(), (hot_ + "hard.xml").c_str()), 0);
    WriteHotDocument(hot_, "a.xml", "ra", "blob a");
    struct stat st {};
    ASSERT_EQ(::stat((outside + "secret.xml").c_str(), &st), 0);
    const struct timespec changed = st.st_mtim;
    const auto before = ptest::TreeState(outside);
    auto m = HotManager();
    m->ImportHotFolders();
    m->ImportHotFolders();
    EXPECT_EQ(Tacks("QH"), 1);
    EXPECT_EQ(Stored("QH"), std::multiset<std::string>{"blob a"});
    EXPECT_EQ(Logged("hot folder file '" + hot_ +
                     "link.xml' is a symbolic link of nobody in a folder of nobody: not followed"),
              1);
    EXPECT_EQ(Logged("hot folder file '" + hot_ +
                     "fifo.xml' is a FIFO, not a regular file: left as it is: not imported"),
              1);
    EXPECT_EQ(Logged("hot folder file '" + hot_ + "hard.xml' has 2 names"), 1);
    EXPECT_EQ(ptest::TreeState(outside), before);
    ASSERT_EQ(::stat((outside + "secret.xml").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, changed.tv_sec);
    EXPECT_EQ(st.st_mtim.tv_nsec, changed.tv_nsec);
    EXPECT_EQ(Files(hot_), (std::vector<std::string>{"fifo.xml", "hard.xml", "link.xml"}));
}

// Who drops files in the hot folder swaps each claim, once it is made and looked at, for a link
// to a root document outside (as often as it can, in a loop): a run as root never reads the
// root document, and each dropped document is imported, or left with a line.
TEST_P(HubHotFolders, AClaimSwappedForALinkIsNeverReadThroughIt) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to stand for the service user and an administrator";
    if (GetParam() != Backend::SQLite)
        GTEST_SKIP() << "the files alone: one database serves";
    namespace ptest = nv::platform::test;
    ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
    const std::string outside = dir_ + "/outside/";
    std::filesystem::create_directories(outside);
    // Root's document, known by its subject; its blob is named as the dropped document's is.
    WriteFile(outside + "secret.xml",
              "<nvDocument Id=\"S\"><Options><Subject>root secret</Subject></Options><Content>"
              "<Blobs><Blob><Reference>ra</Reference><Extension>.pdf</Extension><Name>ra.pdf"
              "</Name></Blob></Blobs></Content></nvDocument>");
    ASSERT_EQ(::chown(hot_.c_str(), ptest::kOtherUser, ptest::kOtherUser), 0);
    log_.MaxIntLog = 100000; // every line of every try kept
    auto m = HotManager();
    // A dropped file whose text names root's document is that text, never the file it names.
    WriteFile(hot_ + "p.xml", outside + "secret.xml");
    HotAgeFile(hot_ + "p.xml", 10);
    m->ImportHotFolders();
    EXPECT_EQ(Logged("import exception (error loading document xml (xml parser error"), 1);
    std::filesystem::remove(hot_ + "p.xml");
    const std::string claim = hot_ + ".a." + m->OwnerId().Str() + ".claim.xml";
    const std::string aside = hot_ + ".swapped", secret = outside + "secret.xml";
    const ptest::OtherUserLoop swapper([&] {
        struct stat st;
        if (::lstat(claim.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::rename(claim.c_str(), aside.c_str()) == 0)
            ::symlink(secret.c_str(), claim.c_str());
    });
    ASSERT_TRUE(swapper.Started());
    constexpr int kTries = 100;
    for (int i = 0; i < kTries; ++i) {
        ::unlink(claim.c_str());
        ::unlink((hot_ + "a.xml").c_str());
        WriteHotDocument(hot_, "a.xml", "ra", "blob a");
        m->ImportHotFolders();
    }
    EXPECT_EQ(Count("SELECT COUNT(*) FROM nv_wenk_tacks WHERE SUBJECT = 'root secret'"), 0);
    // Each dropped document imported, or a line says why not (its claim refused, or its claim's
    // name taken by a link the swapper made late).
    EXPECT_EQ(Tacks("QH") + Logged(".claim.xml not imported (") + Logged("a.xml not claimed ("),
              kTries);
}

// What the lease's signal handler drops into the hot folder: a new file of the claimed file's name.
char g_dropped[4096];
extern "C" void drop_on_lease_break(int) {
    const int fd = ::open(g_dropped, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0)
        ::close(fd);
}

// A claimed file that cannot be read (a lease another holder keeps on it refuses the open at
// once) and cannot get its name back (a new file of that name is dropped the moment the read is
// refused: the lease's break signal, delivered to this thread, drops it): one line says both at
// once, and the claim stays for the abandoned claims' time-out.
TEST_P(HubHotFolders, AClaimThatCannotGetItsNameBackIsSaidAtOnce) {
    if (GetParam() != Backend::SQLite)
        GTEST_SKIP() << "the files alone: one database serves";
    WriteHotDocument(hot_, "a.xml", "ra", "blob a");
    const std::string original = hot_ + "a.xml";
    ASSERT_LT(original.size(), sizeof g_dropped);
    std::strcpy(g_dropped, original.c_str());
    const int signal = SIGRTMIN + 5;
    struct sigaction drop {
    }, old{};
    drop.sa_handler = drop_on_lease_break;
    ASSERT_EQ(::sigaction(signal, &drop, &old), 0);
    const int held = ::open(original.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    struct f_owner_ex me {
        F_OWNER_TID, static_cast<pid_t>(::syscall(SYS_gettid))
    };
    ASSERT_EQ(::fcntl(held, F_SETSIG, signal), 0);
    ASSERT_EQ(::fcntl(held, F_SETOWN_EX, &me), 0);
    ASSERT_EQ(::fcntl(held, F_SETLEASE, F_WRLCK), 0) << std::strerror(errno);
    auto m = HotManager();
    m->ImportHotFolders();
    ::fcntl(held, F_SETLEASE, F_UNLCK);
    ::close(held);
    ::sigaction(signal, &old, nullptr);
    const std::string claim = "." + std::string("a.") + m->OwnerId().Str() + ".claim.xml";
    EXPECT_EQ(Logged("hot folder file " + hot_ + claim + " not imported (" +
                     std::strerror(EWOULDBLOCK) + "), not renamed back to " + original + " (" +
                     std::strerror(EEXIST) + "): it stays under its claim's name"),
              1);
    EXPECT_EQ(Files(hot_), (std::vector<std::string>{claim, "a.xml", "ra.pdf"}));
    EXPECT_EQ(Tacks("QH"), 0);
}

// A dropped document larger than a document may be (MaxDocumentMB) is never read: one line says
// so, it gets its own name back, and the next document goes on.
TEST_P(HubHotFolders, ADocumentBeyondTheDocumentBoundIsNotRead) {
    if (GetParam() != Backend::SQLite)
        GTEST_SKIP() << "the files alone: one database serves";
    const platform::ScopedDocumentSizeBound bound(uint64_t(1) << 20);
    WriteHotDocument(hot_, "big.xml", "rb", "blob big");
    std::ofstream(hot_ + "big.xml", std::ios::app) << std::string(size_t(1) << 20, ' ');
    HotAgeFile(hot_ + "big.xml", 10);
    const auto size = std::filesystem::file_size(hot_ + "big.xml");
    WriteHotDocument(hot_, "a.xml", "ra", "blob a");
    auto m = HotManager();
    m->ImportHotFolders();
    EXPECT_EQ(Stored("QH"), std::multiset<std::string>{"blob a"});
    const std::string claim = hot_ + ".big." + m->OwnerId().Str() + ".claim.xml";
    EXPECT_EQ(Logged("hot folder file " + claim + " not imported ('" + claim + "' has " +
                     std::to_string(size) + " bytes, more than the " + std::to_string(1 << 20) +
                     " a document may have (MaxDocumentMB): not read as a document)"),
              1);
    EXPECT_EQ(Files(hot_), (std::vector<std::string>{"big.xml", "rb.pdf"}));
}

// An abandoned claim comes back under the name it was made from, also for names that end in
// ".claim" themselves or have no extension.
TEST_P(HubHotFolders, AbandonedClaimsComeBackUnderTheirOwnNames) {
    const std::string folder = dir_ + "/claims/";
    std::filesystem::create_directories(folder);
    Queue(u"/Claims", {{u"Active", Variant(true)},
                       {u"Id", Variant(String(u"QC"))},
                       {u"HotFolderPath", Variant(U(folder + "*.none"))}});
    const std::string owner(32, 'F');
    const struct {
        std::string claim, original;
    } cases[] = {
        {".x." + owner + ".claim.claim", "x.claim"},
        {".y." + owner + ".claim", "y"},
        {".z.claim." + owner + ".claim.pdf", "z.claim.pdf"},
        {".w.claim." + owner + ".claim.claim", "w.claim.claim"},
    };
    for (const auto &c : cases)
        WriteHotDocument(folder, c.claim, "r", "blob", 16 * 60);
    auto m = HotManager();
    m->ImportHotFolders(); // the pattern takes none of them: only the claims are handled
    std::vector<std::string> expected;
    for (const auto &c : cases)
        expected.push_back(c.original);
    expected.push_back("r.pdf");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Files(folder), expected);
}

// A relative hot-folder path names a folder of the installation, whatever the runner's
// working folder.
TEST_P(HubHotFolders, RelativeHotFolderPathIsInTheInstallation) {
    const std::string folder = dir_ + "/sys/relative hot/";
    std::filesystem::create_directories(folder);
    Queue(u"/Relative", {{u"Active", Variant(true)},
                         {u"Id", Variant(String(u"QR"))},
                         {u"HotFolderPath", Variant(String(u"relative hot/*.xml"))}});
    WriteHotDocument(folder, "a.xml", "ra", "blob a");
    auto m = HotManager();
    m->ImportHotFolders();
    EXPECT_EQ(Tacks("QR"), 1);
    EXPECT_EQ(Stored("QR"), std::multiset<std::string>{"blob a"});
    EXPECT_TRUE(Files(folder).empty());
    EXPECT_EQ(Logged("importing " + folder + "a.xml"), 1);
}

} // namespace

INSTANTIATE_TEST_SUITE_P(Backends, HubHotFolders,
                         ::testing::Values(Backend::SQLite, Backend::MariaDB), BackendName);
