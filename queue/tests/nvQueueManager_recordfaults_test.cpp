// A run whose record of claims cannot be kept, on SQLite and MariaDB: each run takes a poison
// document alone and dies, with the record folder full, removed during the run, read-only or of
// another user. Each failed write is one error line of the run's log (counted by its summary)
// and of standard error, naming the file, the system's reason and what it costs; its deaths do
// not count while the record cannot be kept, and count again once it can.
#include "nvQueueManager_deaths_testing.h"

#include "config/nvConsoleTools.h"
#include "platform/tests/other_user.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>

using namespace nv;
using namespace queuetest;

namespace {

// The user of the runs whose rights a test takes away: nobody when the test runs as root.
constexpr uid_t kNobody = 65534;

using nv::platform::test::FilesAs;

// Standard error into a file for the scope; Text() what was written.
class StderrCapture {
public:
    explicit StderrCapture(const std::string &File) : file_(File) {
        std::fflush(stderr);
        saved_ = ::dup(2);
        const int fd = ::open(File.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~StderrCapture() { restore(); }
    std::string Text() {
        restore();
        return ReadFile(file_);
    }

private:
    void restore() {
        if (saved_ < 0)
            return;
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
        saved_ = -1;
    }
    std::string file_;
    int saved_ = -1;
};

class QueueRecordFaults : public QueueRuns {
protected:
    void SetUp() override {
        QueueRuns::SetUp();
        if (HasFatalFailure())
            return;
        put("Q");
        limit_ = 1; // a document that kills two runs alone is set aside
        // The runs of another user reach an SQLite database of root's.
        std::filesystem::permissions(dir_, std::filesystem::perms::all);
        if (GetParam() == Backend::SQLite)
            std::filesystem::permissions(
                dir_ + "/system.db",
                std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                    std::filesystem::perms::group_read | std::filesystem::perms::group_write |
                    std::filesystem::perms::others_read | std::filesystem::perms::others_write);
    }
    // The lines of the run's log that hold Text.
    static size_t said(Run &R, const std::string &Text) {
        size_t n = 0;
        for (const String &l : R.m->ConsoleTools->GetIntLog())
            n += S(l).find(Text) != std::string::npos;
        return n;
    }
    static std::string lines(Run &R) {
        std::string all;
        for (const String &l : R.m->ConsoleTools->GetIntLog())
            all += S(l) + "\n";
        return all;
    }
    // The healthy document Q taken alone and finished by the run: its record is written.
    void finishQ(Run &R) {
        conn_->execute("UPDATE nv_queue SET STATE = 'IDLE' WHERE ID = 'Q'");
        ASSERT_TRUE(R.m->ClaimQueueRecord("Q", nvQS_Idle, nvQS_Processing))
            << S(R.m->Message.Get());
        ASSERT_TRUE(R.m->ClaimQueueRecord("Q", nvQS_Processing, nvQS_Export))
            << S(R.m->Message.Get());
    }
    std::string host0() const { return records() + "host0/"; }
};

// How the record fails while a run works.
struct Fault {
    const char *name;
    bool root; // a fault of rights: only a test as root can take them from the runs
    std::function<void()> before; // before the runs
    uid_t user;                   // the runs' user (as root)
    bool q;                       // each run takes and finishes Q before the poison
    std::function<void()> midRun; // after Q, before the poison
    std::string error;            // the error line of each run (empty: none)
    std::string other;            // another line of each run
    bool counts;                  // the poison goes to ERROR after the limit
};

TEST_P(QueueRecordFaults, ARecordThatCannotBeKeptIsSaidAtEveryChangeAndCountsOnceItCanAgain) {
    const bool root = ::geteuid() == 0;
    const auto full = [](const platform::HeldFolder &, const std::string &, const std::string &) {
        errno = ENOSPC;
        return false;
    };
    const auto chownAll = [](const std::string &Path, uid_t User) {
        for (const auto &e : std::filesystem::recursive_directory_iterator(Path))
            ASSERT_EQ(::lchown(e.path().c_str(), User, User), 0) << e.path();
        ASSERT_EQ(::chown(Path.c_str(), User, User), 0);
    };
    const std::string cost = ": should this run die, its death is not counted; tried again at its "
                             "next change of claims";
    const std::string me = root ? "nobody" : "";
    const Fault faults[] = {
        {"full",
         false,
         [&] { writer_ = full; },
         0,
         false,
         {},
         "cannot be written (No space left on device)" + cost,
         {},
         false},
        // The first write of each run fails, the next works: the run says so, and counts.
        {"full, then room again",
         false,
         [&] {
             writer_ = [full, seen = std::make_shared<std::set<std::string>>()](
                           const platform::HeldFolder &in, const std::string &n,
                           const std::string &d) {
                 return seen->insert(n).second ? full(in, n, d)
                                               : queue_detail::replace_record_file(in, n, d).done();
             };
         },
         0,
         true,
         {},
         "cannot be written (No space left on device)" + cost,
         "is written again: a death of this run counts again",
         true},
        {"folder removed during the run",
         false,
         {},
         0,
         true,
         [&] { std::filesystem::remove_all(records()); },
         {},
         "was removed while the run lived: made anew as ",
         true},
        {"folder read-only",
         false,
         [&] {
             std::filesystem::create_directories(host0());
             if (root)
                 chownAll(records(), kNobody);
             ::chmod(host0().c_str(), 0555);
         },
         kNobody,
         false,
         {},
         "cannot be made in " + host0() + " (Permission denied; " + host0() +
             " is not writable (mode 0555): make the folder of the records writable for ",
         {},
         false},
        // An administrator's run as root made the host folder: the service user's runs cannot
        // write to it, and are told how to give it to them.
        {"folder of another user",
         true,
         [&] {
             Run admin = start(0);
             finishQ(admin);
             end(admin, "the run ended with exit code 0");
         },
         kNobody,
         false,
         {},
         "cannot be made in " + host0() + " (Permission denied; " + host0() +
             " belongs to root, this run runs as " + me +
             ": give the folder of the records to the user the runners run as (chown -R " + me +
             " " + records() + ")",
         {},
         false},
        // The same when the records' folder is the service user's: root's run gives the host
        // folder it makes to the service user, whose runs count.
        {"a root run's folder in the service user's",
         true,
         [&] {
             std::filesystem::create_directories(records());
             chownAll(records(), kNobody);
             Run admin = start(0);
             finishQ(admin);
             end(admin, "the run ended with exit code 0");
         },
         kNobody,
         false,
         {},
         {},
         {},
         true},
    };
    for (const Fault &f : faults) {
        SCOPED_TRACE(f.name);
        if (f.root && !root)
            continue; // a test that is not root cannot make a folder of another user
        std::filesystem::remove_all(records());
        writer_ = {};
        conn_->execute("DELETE FROM nv_queue_claims");
        conn_->execute("DELETE FROM nv_queue_expiries");
        conn_->execute("UPDATE nv_queue SET STATE = 'IDLE', RETRIES = 0");
        if (f.before)
            f.before();
        int deaths = 0;
        for (; deaths < 3 && state() != "ERROR"; ++deaths) {
            FilesAs as(root ? f.user : ::getuid());
            Run r = start(0);
            if (state() == "ERROR")
                break;
            if (f.q)
                finishQ(r);
            if (f.midRun)
                f.midRun();
            ASSERT_TRUE(take(r)) << S(r.m->Message.Get());
            EXPECT_EQ(said(r, "the run's record"),
                      (f.error.empty() ? 0u : 1u) + (f.other.empty() ? 0u : 1u))
                << lines(r);
            if (!f.error.empty()) {
                EXPECT_EQ(said(r, f.error), 1u) << lines(r);
            }
            if (!f.other.empty()) {
                EXPECT_EQ(said(r, f.other), 1u) << lines(r);
            }
            die(r);
            expire();
        }
        if (f.counts) {
            EXPECT_EQ(state(), "ERROR");
            EXPECT_EQ(deaths, 2);
            continue;
        }
        // The poison kills every run without being set aside, and every run says why.
        EXPECT_EQ(deaths, 3);
        EXPECT_EQ(state(), "PROCESSING"); // the last one's claim, to be taken back
        EXPECT_EQ(counted(), 0);
        // The record works again: the deaths count again.
        writer_ = {};
        if (root)
            chownAll(records(), f.user);
        std::filesystem::permissions(host0(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add);
        for (deaths = 0; deaths < 3 && state() != "ERROR"; ++deaths) {
            FilesAs as(root ? f.user : ::getuid());
            Run r = start(0);
            if (state() == "ERROR")
                break;
            ASSERT_TRUE(take(r)) << S(r.m->Message.Get());
            EXPECT_EQ(said(r, "the run's record"), 0u) << lines(r);
            die(r);
            expire();
        }
        EXPECT_EQ(state(), "ERROR");
        EXPECT_EQ(deaths, 2);
    }
}

// The error line is on standard error too, and the run's summary counts it as a problem of the
// run.
TEST_P(QueueRecordFaults, AFailedWriteIsOnStandardErrorAndCountedByTheRun) {
    TnvConsoleTools runLog(false);
    runLog.LogToFile = false;
    TnvConsoleTools::RunLogScope scope(&runLog);
    writer_ = [](const platform::HeldFolder &, const std::string &, const std::string &) {
        errno = ENOSPC;
        return false;
    };
    Run r = start(0);
    const uint64_t problems = TnvConsoleTools::RunLogProblems();
    std::string err;
    {
        StderrCapture capture(dir_ + "/stderr.txt");
        ASSERT_TRUE(take(r));
        err = capture.Text();
    }
    EXPECT_EQ(TnvConsoleTools::RunLogProblems(), problems + 1);
    EXPECT_NE(err.find(": the run's record " + host0()), std::string::npos) << err;
    EXPECT_NE(err.find(".run cannot be written (No space left on device): should this run die, "
                       "its death is not counted"),
              std::string::npos)
        << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    die(r);
}

INSTANTIATE_TEST_SUITE_P(Backends, QueueRecordFaults,
                         ::testing::Values(Backend::SQLite, Backend::MariaDB), BackendName);

} // namespace
