// The folders of the runs' records belong to the installation's service user (nobody here),
// and a run as root works there too: whatever that user puts in them (a symbolic link in place
// of a folder or a record's file, a FIFO, a folder or a hard link under a record's name, a folder
// swapped for a link between its making and its giving away) leads nowhere outside them. Nothing
// outside changes owner, mode or content or is removed, no run waits on it, one line says what
// was left, and the run's documents are worked as before. Records removed unjudged take their
// pending expiries with them; runners that start under new host names are told so.
#include "nvQueueManager_deaths_testing.h"

#include "platform/tests/other_user.h"
#include "queue/nvQueueManager_claimstate.h"
#include "queue/nvQueueManager_docs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

using namespace nv;
using namespace queuetest;

namespace {

namespace ptest = nv::platform::test;

constexpr auto kEightDays = std::chrono::hours(24 * 8);

// Sets the times of Path (never what a link names) Age back.
void age(const std::string &Path, std::chrono::seconds Age) {
    struct timespec t[2];
    ::clock_gettime(CLOCK_REALTIME, &t[0]);
    t[0].tv_sec -= Age.count();
    t[1] = t[0];
    ::utimensat(AT_FDCWD, Path.c_str(), t, AT_SYMLINK_NOFOLLOW);
}

void write_file(const std::string &Path, const std::string &Text, mode_t Mode = 0644) {
    const int fd = ::open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, Mode);
    if (fd >= 0) {
        if (::write(fd, Text.data(), Text.size()) != static_cast<ssize_t>(Text.size()))
            ADD_FAILURE() << "cannot write " << Path;
        ::close(fd);
    }
}

class QueueRecordFolders : public QueueRuns {
protected:
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to stand for the service user and an administrator";
        QueueRuns::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
    }
    std::string data() const { return dir_ + "/data/"; }
    std::string claims() const { return data() + "claims/"; }
    std::string victim() const { return dir_ + "/victim/"; }
    // A tree of root's outside the records that stands for the machine's: a secret file, and
    // files named as records' files are, 8 days old.
    void makeVictim() {
        std::filesystem::remove_all(victim());
        for (const char *d : {"", "etc", "var", "mnt"})
            ::mkdir((victim() + d).c_str(), 0755);
        write_file(victim() + "secret", "root secret\n", 0600);
        for (const char *f : {"etc/app.run", "etc/db.lock", "etc/db.run", "var/cache.run.tmp",
                              "victim.run", "victim.lock", "lonely.lock"})
            write_file(victim() + f, std::string("root's ") + f + "\n");
        for (const auto &e : std::filesystem::recursive_directory_iterator(victim()))
            age(e.path().string(), kEightDays);
        age(victim(), kEightDays);
    }
    // The installation's data/ and data/claims/ of the service user, as setup-server.sh makes
    // them.
    void makeClaims() {
        std::filesystem::remove_all(data());
        ::mkdir(data().c_str(), 0750);
        ::mkdir(claims().c_str(), 0750);
        ASSERT_EQ(::chown(data().c_str(), ptest::kOtherUser, ptest::kOtherUser), 0);
        ASSERT_EQ(::chown(claims().c_str(), ptest::kOtherUser, ptest::kOtherUser), 0);
    }
    // A run as root on Host with its records in claims().
    Run startRoot(const std::string &Host = "host0") {
        TnvQueueSettings s = settings();
        s.ClaimLeaseMs = 60000;
        s.ClaimExpiryLimit = limit_;
        Run r;
        r.registry = std::make_shared<queue_detail::ClaimRegistry>();
        r.record =
            std::make_shared<queue_detail::RunRecord>(queue_detail::RecordPlace{claims(), Host});
        s.Claims = r.registry;
        s.Record = r.record;
        r.m = std::make_unique<TnvQueueManager>(s);
        QuietConsole(*r.m);
        return r;
    }
    static std::vector<std::string> lines(Run &R) {
        std::vector<std::string> all;
        for (const String &l : R.m->ConsoleTools->GetIntLog())
            all.push_back(S(l));
        return all;
    }
    static std::string joined(const std::vector<std::string> &Lines) {
        std::string all;
        for (const std::string &l : Lines)
            all += l + "\n";
        return all;
    }
};

// What the service user puts in the folders of the records, and the line a run says of it.
struct Planted {
    const char *what;
    std::function<std::string()> plant; // as the service user: "" when done
    bool byRoot;                        // a hard link: protected_hardlinks keeps nobody from it
    std::string said;                   // in a line of the run
};

TEST_P(QueueRecordFolders, WhatTheServiceUserPutsThereLeadsNowhereOutside) {
    const std::string c = claims(), v = victim(), h = c + "host0/", o = c + "zz-other/";
    const auto ok = [](bool Done) {
        return Done ? std::string() : std::string(std::strerror(errno));
    };
    const auto dirs = [&] {
        return ::mkdir(h.c_str(), 0755) == 0 && ::mkdir(o.c_str(), 0755) == 0;
    };
    const auto file = [](const std::string &Path) {
        const int fd = ::open(Path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        return fd >= 0 && ::close(fd) == 0;
    };
    const std::string link = "' is a symbolic link of nobody in a folder of nobody: not followed";
    const Planted cases[] = {
        {"nothing", [] { return std::string(); }, false, ""},
        {"the host folder a link",
         [&] { return ok(::symlink(v.c_str(), (c + "host0").c_str()) == 0); }, false,
         "'" + c + "host0" + link},
        {"data/claims a link",
         [&] {
             return ok(::rmdir(c.c_str()) == 0 &&
                       ::symlink(v.c_str(), (data() + "claims").c_str()) == 0);
         },
         false, "'" + data() + "claims" + link},
        {"a lock file a link",
         [&] {
             return ok(dirs() && ::symlink((v + "secret").c_str(), (h + "7.lock").c_str()) == 0 &&
                       ::symlink((v + "victim.lock").c_str(), (o + "7.lock").c_str()) == 0);
         },
         false, "'" + o + "7.lock" + link},
        {"a record a link",
         [&] {
             return ok(dirs() && file(h + "8.lock") &&
                       ::symlink((v + "victim.run").c_str(), (h + "8.run").c_str()) == 0);
         },
         false, "'" + h + "8.run" + link},
        {"a temporary file a link",
         [&] {
             return ok(dirs() && ::symlink((v + "var/cache.run.tmp").c_str(),
                                           (o + "9.run.tmp").c_str()) == 0);
         },
         false, "'" + o + "9.run.tmp" + link},
        {"a FIFO named *.lock, own host folder",
         [&] { return ok(dirs() && ::mkfifo((h + "7.lock").c_str(), 0666) == 0); }, false,
         "'" + h + "7.lock' is a FIFO, not a regular file: left as it is"},
        {"a FIFO named *.lock, another host's folder",
         [&] { return ok(dirs() && ::mkfifo((o + "7.lock").c_str(), 0666) == 0); }, false,
         "'" + o + "7.lock' is a FIFO, not a regular file: left as it is"},
        {"a FIFO named *.run, own host folder",
         [&] {
             return ok(dirs() && file(h + "7.lock") && ::mkfifo((h + "7.run").c_str(), 0666) == 0);
         },
         false, "'" + h + "7.run' is a FIFO, not a regular file: left as it is"},
        {"a FIFO named *.run, another host's folder",
         [&] {
             return ok(dirs() && file(o + "7.lock") && ::mkfifo((o + "7.run").c_str(), 0666) == 0);
         },
         false, "'" + o + "7.run' is a FIFO, not a regular file: left as it is"},
        {"a folder named *.lock",
         [&] { return ok(dirs() && ::mkdir((o + "7.lock").c_str(), 0755) == 0); }, false,
         "'" + o + "7.lock' is a folder, not a regular file: left as it is"},
        {"a hard link to a root file",
         [&] {
             bool done = dirs() && file(h + "5.lock") &&
                         ::link((v + "secret").c_str(), (h + "5.run").c_str()) == 0 &&
                         ::link((v + "victim.run").c_str(), (o + "6.run").c_str()) == 0;
             for (const std::string &f : {c + "host0", c + "zz-other", h + "5.lock"})
                 done = done && ::chown(f.c_str(), ptest::kOtherUser, ptest::kOtherUser) == 0;
             return ok(done);
         },
         true, "'" + h + "5.run' has 2 names (a hard link to a file elsewhere): left as it is"},
    };
    for (const Planted &p : cases) {
        SCOPED_TRACE(p.what);
        makeVictim();
        makeClaims();
        conn_->execute("DELETE FROM nv_queue_claims");
        conn_->execute("UPDATE nv_queue SET STATE = 'IDLE', RETRIES = 0");
        ASSERT_EQ(p.byRoot ? p.plant() : ptest::RunAsOtherUser(p.plant), "");
        for (const auto &e : std::filesystem::recursive_directory_iterator(data()))
            age(e.path().string(), kEightDays);
        const auto before = ptest::TreeState(v);
        const auto started = std::chrono::steady_clock::now();
        std::vector<std::string> said;
        {
            Run r = startRoot();
            ASSERT_TRUE(take(r)) << S(r.m->Message.Get());
            ASSERT_TRUE(r.m->ClaimQueueRecord("P", nvQS_Processing, nvQS_Export))
                << S(r.m->Message.Get());
            said = lines(r);
            end(r, "the run ended with exit code 0");
        }
        // No wait on a FIFO, which would hold the run for good (a hang guard, not a
        // measurement: far past what any run here takes, however loaded the machine).
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(120));
        EXPECT_EQ(state(), "EXPORT"); // the document worked as before
        EXPECT_EQ(ptest::TreeState(v), before);
        if (p.said.empty()) {
            // The host folder a run as root made is the service user's (the folder it is in).
            struct stat st {};
            ASSERT_EQ(::stat(h.c_str(), &st), 0);
            EXPECT_EQ(st.st_uid, ptest::kOtherUser);
            continue;
        }
        size_t lines = 0;
        std::map<std::string, int> left;
        // The path of what was planted, as the line names it: never said to be removed.
        const std::string planted = p.said.substr(1, p.said.find('\'', 1) - 1);
        for (const std::string &l : said) {
            lines += l.find(p.said) != std::string::npos;
            if (l.find("run records: ") != std::string::npos)
                ++left[l];
            if (l.find(" removed") != std::string::npos) {
                EXPECT_EQ(l.find(planted), std::string::npos) << l;
            }
        }
        EXPECT_GE(lines, 1u) << joined(said);
        for (const auto &[l, n] : left)
            EXPECT_EQ(n, 1) << l; // each said once
    }
}

// Links of root's own in a host folder of the service user are refused for their folder (the
// line says to give the folder to root), and what is left in one folder is one line a run,
// however many entries and however often the run looks: its first entry and how many more.
TEST_P(QueueRecordFolders, WhatIsLeftInAFolderIsOneLineARunEvenOfRootsOwnLinks) {
    makeVictim();
    makeClaims();
    const std::string h = claims() + "host0/";
    ASSERT_EQ(ptest::RunAsOtherUser([&] {
                  return ::mkdir(h.c_str(), 0755) == 0 ? std::string()
                                                       : std::string(std::strerror(errno));
              }),
              "");
    for (int i = 1; i <= 5; ++i)
        ASSERT_EQ(::symlink((victim() + "victim.lock").c_str(),
                            (h + std::to_string(i) + ".lock").c_str()),
                  0);
    std::vector<std::string> said;
    {
        Run r = startRoot();
        // Each claim judges the records of the host again.
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(take(r)) << S(r.m->Message.Get());
            ASSERT_TRUE(r.m->ClaimQueueRecord("P", nvQS_Processing, nvQS_Idle))
                << S(r.m->Message.Get());
            r.m->SweepExpiredClaims();
        }
        said = lines(r);
        end(r, "the run ended with exit code 0");
    }
    size_t about = 0;
    for (const std::string &l : said)
        if (l.find("'" + h) != std::string::npos) {
            ++about;
            EXPECT_NE(l.find("is a symbolic link of root in a folder of nobody: not followed"),
                      std::string::npos)
                << l;
            EXPECT_NE(l.find("give its folder to root; and 4 more in " + h + " left as they are"),
                      std::string::npos)
                << l;
        }
    EXPECT_EQ(about, 1u) << joined(said);
}

// The service user swaps each host folder a run as root makes for a link to a root file, between
// its making and its giving away (as often as it can, in a loop): the file never changes owner
// or mode.
TEST_P(QueueRecordFolders, AFolderSwappedForALinkWhileItIsMadeGivesNothingAway) {
    makeClaims();
    const std::string secret = dir_ + "/secret";
    write_file(secret, "root secret\n", 0600);
    const std::string c = claims();
    constexpr int kTries = 300;
    int next = 0;
    char name[4096], aside[4096];
    const ptest::OtherUserLoop swapper([&] {
        // The first of the host folders not swapped yet, once it is there.
        std::snprintf(name, sizeof name, "%sh%d", c.c_str(), next);
        std::snprintf(aside, sizeof aside, "%sh%d.aside", c.c_str(), next);
        struct stat st;
        if (::lstat(name, &st) == 0) {
            if (S_ISDIR(st.st_mode) && ::rename(name, aside) == 0)
                ::symlink(secret.c_str(), name);
            ++next;
        }
    });
    ASSERT_TRUE(swapper.Started());
    int refused = 0;
    for (int i = 0; i < kTries; ++i) {
        queue_detail::RunRecord record({c, "h" + std::to_string(i)});
        const queue_detail::RecordNews news = record.Update("root", {}, {{"s", "D", "t"}});
        refused += news.Error.find("is a symbolic link of nobody") != std::string::npos;
        record.End("the run ended");
    }
    struct stat st {};
    ASSERT_EQ(::stat(secret.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    std::string text;
    std::ifstream(secret) >> text;
    EXPECT_EQ(text, "root");
    ::testing::Test::RecordProperty("swaps refused", refused);
    std::printf("swaps refused: %d of %d\n", refused, kTries);
}

// Records of other hosts that no run judged for the bound go with the pending expiries of their
// claims; a run that makes its host folder while other host folders hold records of runs that
// died says once that runners seem to start under new host names, naming the setting.
TEST_P(QueueRecordFolders, RecordsRemovedUnjudgedTakeTheirExpiriesAndNewHostNamesAreSaid) {
    makeClaims();
    const std::string o = claims() + "zz-other/";
    ::mkdir(o.c_str(), 0755);
    const std::string scope =
        queue_detail::record_scope_key(queue_detail::database_key(cs_), "nv_queue");
    queue_detail::RecordText dead;
    dead.Owner = "zz-other:1";
    dead.Claims.push_back({scope, "P", "zz-other:1#1/alone"});
    const auto record = [&](const std::string &Base, std::chrono::seconds Age) {
        write_file(o + Base + ".lock", "");
        write_file(o + Base + ".run", queue_detail::format_run_record(dead));
        age(o + Base + ".lock", Age);
        age(o + Base + ".run", Age);
    };
    record("1-0000aaaa", std::chrono::duration_cast<std::chrono::seconds>(kEightDays));
    conn_->execute("INSERT INTO nv_queue_expiries (TOKEN, ID, OWNER, EXPIRES) VALUES "
                   "('zz-other:1#1/alone', 'P', 'zz-other:1', 0)");
    {
        Run r = startRoot("host1");
        EXPECT_EQ(cell("SELECT COUNT(*) FROM nv_queue_expiries"), "0");
        const std::string all = joined(lines(r));
        EXPECT_NE(
            all.find("run record " + o + "1-0000aaaa.run removed: no run judged it for 7 days"),
            std::string::npos)
            << all;
        end(r, "the test ends");
    }
    // A death an hour old in another host's folder: the next run makes its own folder.
    dead.Claims[0].Token = "zz-other:1#2/alone";
    record("1-0000bbbb", std::chrono::hours(1));
    const std::string warning =
        "runners seem to start under a new host name each time, and their deaths are never "
        "counted; name the runner host with the environment variable NORVIK_RUNNER_HOST";
    Run r = startRoot("host2");
    ASSERT_TRUE(take(r));
    size_t n = 0;
    for (const std::string &l : lines(r))
        n += l.find(warning) != std::string::npos &&
             l.find(o + "1-0000bbbb.run") != std::string::npos;
    EXPECT_EQ(n, 1u) << joined(lines(r));
    end(r, "the test ends");
}

// The blob folder is the service user's, who puts a link to a root folder in its place: a run as
// root that deletes a document removes no file there of the name its blob had, and says why its
// file is left; in the folder itself only the name goes (a link there, never what it names).
TEST_P(QueueRecordFolders, ADeletedDocumentsFileGoesInTheBlobFolderAlone) {
    makeClaims();
    makeVictim();
    const std::string blobs = data() + "blobs";
    ASSERT_EQ(ptest::RunAsOtherUser([&] {
                  return ::symlink(victim().c_str(), blobs.c_str()) == 0
                             ? std::string()
                             : std::string(std::strerror(errno));
              }),
              "");
    put("Q");
    conn_->execute("UPDATE nv_queue SET BLOBLINK = 'secret' WHERE ID = 'P'");
    conn_->execute("UPDATE nv_queue SET BLOBLINK = 'victim.run' WHERE ID = 'Q'");
    const auto before = ptest::TreeState(victim());
    TnvQueueSettings s = settings();
    s.BlobPath = Utf8ToString(blobs + "/");
    TnvQueueManager m(s);
    QuietConsole(m);
    ASSERT_TRUE(m.DeleteQueueRecord("P", u"root")) << S(m.Message.Get());
    EXPECT_EQ(ptest::TreeState(victim()), before);
    std::string all;
    for (const String &l : m.ConsoleTools->GetIntLog())
        all += S(l) + "\n";
    EXPECT_NE(all.find("files of deleted documents not removed ('" + blobs +
                       "' is a symbolic link of nobody in a folder of nobody: not followed"),
              std::string::npos)
        << all;
    // A folder of the service user's: the name goes, the root file a link there names stays.
    ASSERT_EQ(::unlink(blobs.c_str()), 0);
    ASSERT_EQ(::mkdir(blobs.c_str(), 0755), 0);
    ASSERT_EQ(::symlink((victim() + "victim.run").c_str(), (blobs + "/victim.run").c_str()), 0);
    ASSERT_EQ(::chown(blobs.c_str(), ptest::kOtherUser, ptest::kOtherUser), 0);
    ASSERT_TRUE(m.DeleteQueueRecord("Q", u"root")) << S(m.Message.Get());
    EXPECT_EQ(ptest::TreeState(victim()), before);
    EXPECT_TRUE(std::filesystem::is_empty(blobs));
}

// A document file a run as root saves in a folder of the service user's replaces what is there
// with a new file: it takes the mode and the owner of a regular file it replaces, never through a
// link and never a set-user or set-group bit.
TEST_P(QueueRecordFolders, ASavedDocumentFileTakesNoModeThroughALinkNorASetIdBit) {
    makeVictim();
    const std::string out = dir_ + "/out/", setuid = victim() + "setuid";
    write_file(setuid, "root's program\n", 0755);
    ASSERT_EQ(::chmod(setuid.c_str(), 04755), 0);
    ASSERT_EQ(::mkdir(out.c_str(), 0755), 0);
    ASSERT_EQ(::chown(out.c_str(), ptest::kOtherUser, ptest::kOtherUser), 0);
    ASSERT_EQ(ptest::RunAsOtherUser([&] {
                  const int fd = ::open((out + "own.xml").c_str(), O_WRONLY | O_CREAT, 0644);
                  return ::symlink(setuid.c_str(), (out + "link.xml").c_str()) == 0 && fd >= 0 &&
                                 ::fchmod(fd, 06777) == 0 && ::close(fd) == 0
                             ? std::string()
                             : std::string(std::strerror(errno));
              }),
              "");
    const auto before = ptest::TreeState(victim());
    queue_docs::save_document_file(Utf8ToString(out + "link.xml"), "<a/>");
    queue_docs::save_document_file(Utf8ToString(out + "own.xml"), "<b/>");
    EXPECT_EQ(ptest::TreeState(victim()), before);
    struct stat st {};
    ASSERT_EQ(::lstat((out + "link.xml").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(st.st_uid, 0u);
    ASSERT_EQ(::lstat((out + "own.xml").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, ptest::kOtherUser);
    EXPECT_EQ(st.st_mode & 07777, 0777u);
    EXPECT_EQ(queuetest::ReadFile(out + "own.xml"), "<b/>");
}

// The service user swaps the folder a run as root saves a document and its zip into for a link
// to root's folder, over and over: the zip goes where the document went, never through the
// link, and nothing of root's changes.
TEST_P(QueueRecordFolders, ADocumentsZipGoesWhereTheDocumentWentWhateverIsSwapped) {
    makeVictim();
    const std::string share = dir_ + "/share/", out = share + "out", aside = share + "aside";
    ASSERT_EQ(::mkdir(share.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(out.c_str(), 0755), 0);
    ASSERT_EQ(::chown(share.c_str(), ptest::kOtherUser, ptest::kOtherUser), 0);
    ASSERT_EQ(::chown(out.c_str(), ptest::kOtherUser, ptest::kOtherUser), 0);
    const auto before = ptest::TreeState(victim());
    const std::string target = victim();
    {
        const ptest::OtherUserLoop swapper([&] {
            if (::rename(out.c_str(), aside.c_str()) != 0)
                return;
            if (::symlink(target.c_str(), out.c_str()) == 0)
                ::unlink(out.c_str());
            if (::rename(aside.c_str(), out.c_str()) != 0) {
                // The folder cannot be put back: the attack is over, which the saves show.
                std::perror("the swapper cannot put the folder back");
                ::_exit(2);
            }
        });
        ASSERT_TRUE(swapper.Started());
        int saved = 0;
        for (int i = 0; i < 300; ++i) {
            try {
                queue_docs::save_document_file(Utf8ToString(out + "/d.xml"), "<d/>", true);
                ++saved;
            } catch (const std::exception &) {
                // the folder was away or a link just then: nothing saved
            }
        }
        RecordProperty("saved", saved);
    }
    EXPECT_EQ(ptest::TreeState(victim()), before);
}

INSTANTIATE_TEST_SUITE_P(SQLite, QueueRecordFolders, ::testing::Values(Backend::SQLite),
                         BackendName);

} // namespace
