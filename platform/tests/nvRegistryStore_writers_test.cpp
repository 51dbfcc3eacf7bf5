// Writers of one registry file besides this process: other users who may write it, and programs
// that change it without taking its lock (an editor).
#include "platform/nvFileIO.h"
#include "platform/nvRegistryStore.h"
#include "platform/tests/nvRegistryStore_testing.h"
#include "platform/tests/test_util.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace nv::platform;
using namespace nv::platform::registry;

namespace {

using RegistryWriters = test::RegistryFolderTest;

constexpr const char *kWritersFile = "Windows Registry Editor Version 5.00\n\n"
                                     "[HKEY_LOCAL_MACHINE\\K]\n\"v\"=dword:00000001\n";

// A registry file that every user may write, in a folder open to all, whose lock root made
// (under a narrow umask, or before lock files took their registry file's mode) or left as an
// earlier writer made it: another user takes the lock and writes, and a lock file root made or
// wrote through has the registry file's owner and mode.
TEST_F(RegistryWriters, EveryUserWhoMayWriteTheFileTakesItsLock) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    const struct {
        const char *what;
        int lock_mode; // of a lock file there before root writes; -1: none
        bool root_writes;
    } rows[] = {
        {"made by root under umask 077", -1, true},
        {"left 0600 by an earlier writer, root writes through it", 0600, true},
        {"left 0644 by an earlier writer, nobody wrote since", 0644, false},
    };
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    const std::string file = root_file(Root::LocalMachine);
    const std::string lock = file + ".lock";
    for (const auto &row : rows) {
        ::unlink(lock.c_str());
        EXPECT_TRUE(write_file_atomic(file, kWritersFile).done());
        ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
        if (row.lock_mode >= 0) {
            const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            ASSERT_GE(fd, 0) << std::strerror(errno);
            ASSERT_EQ(::fchmod(fd, static_cast<mode_t>(row.lock_mode)), 0);
            ::close(fd);
        }
        if (row.root_writes) {
            test::ScopedUmask narrow(077);
            set_value(Root::LocalMachine, u"K", Value::dword(u"root", 1));
            struct stat st {};
            ASSERT_EQ(::stat(lock.c_str(), &st), 0) << row.what;
            EXPECT_EQ(st.st_mode & 07777, 0666u) << row.what;
        }
        const std::string failure = test::RunAsOtherUser([] {
            try {
                set_value(Root::LocalMachine, u"K", Value::dword(u"v", 2));
                return std::string();
            } catch (const RegistryError &e) {
                return std::string(e.what());
            }
        });
        EXPECT_EQ(failure, "") << row.what;
        EXPECT_EQ(get_value(Root::LocalMachine, u"K", u"v")->as_dword(), 2u) << row.what;
        // The file is the other user's now: root's next write keeps it that user's and gives
        // the lock that owner, so the other user may change it again.
        set_value(Root::LocalMachine, u"K", Value::dword(u"root", 2));
        struct stat st {};
        ASSERT_EQ(::stat(lock.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, test::kOtherUser) << row.what;
        EXPECT_EQ(st.st_mode & 07777, 0666u) << row.what;
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, test::kOtherUser) << row.what;
        EXPECT_EQ(test::RunAsOtherUser([] {
                      try {
                          set_value(Root::LocalMachine, u"K", Value::dword(u"v", 3));
                          return std::string();
                      } catch (const RegistryError &e) {
                          return std::string(e.what());
                      }
                  }),
                  "")
            << row.what;
    }
}

// Another program changes the file between an update's read and its write (here: while the
// change is made): the update sees it before it replaces the file and is made again on the new
// text, so neither change is lost, however the file was changed. A file that changes at every try
// is left to the other program, with a refusal naming it.
TEST_F(RegistryWriters, AChangeMadeWithoutTheLockIsNotLost) {
    const std::string file = root_file(Root::LocalMachine);
    const std::string edited = "Windows Registry Editor Version 5.00\n\n"
                               "[HKEY_LOCAL_MACHINE\\K]\n\"v\"=dword:00000002\n";
    const struct {
        const char *what;
        std::function<void()> edit;
        uint32_t v; // what v holds after both changes; 0: gone
        int calls;  // of the change
    } rows[] = {
        {"nobody", [] {}, 1, 1},
        {"an editor's save (a new file renamed over it)",
         [&] { EXPECT_TRUE(write_file_atomic(file, edited).done()); }, 2, 2},
        {"rewritten in place, same size",
         [&] {
             const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
             ASSERT_GE(fd, 0);
             EXPECT_EQ(::pwrite(fd, edited.data(), edited.size(), 0),
                       static_cast<ssize_t>(edited.size()));
             ::close(fd);
         },
         2, 2},
        {"removed", [&] { ASSERT_EQ(::unlink(file.c_str()), 0); }, 0, 2},
    };
    for (const auto &row : rows) {
        EXPECT_TRUE(write_file_atomic(file, kWritersFile).done());
        int calls = 0;
        update(Root::LocalMachine, [&](Key &top) {
            if (++calls == 1)
                row.edit();
            top.create_path(u"K").set_value(Value::dword(u"mine", 1));
            return true;
        });
        EXPECT_EQ(calls, row.calls) << row.what;
        EXPECT_EQ(get_value(Root::LocalMachine, u"K", u"mine")->as_dword(), 1u) << row.what;
        const auto v = get_value(Root::LocalMachine, u"K", u"v");
        EXPECT_EQ(v ? v->as_dword() : 0u, row.v) << row.what;
    }

    // Changed at every try.
    EXPECT_TRUE(write_file_atomic(file, kWritersFile).done());
    int calls = 0;
    std::string last;
    try {
        update(Root::LocalMachine, [&](Key &top) {
            last = kWritersFile + ("; edit " + std::to_string(++calls) + "\n");
            EXPECT_TRUE(write_file_atomic(file, last).done());
            top.create_path(u"K").set_value(Value::dword(u"mine", 1));
            return true;
        });
        ADD_FAILURE() << "written over another program's change";
    } catch (const RegistryError &e) {
        EXPECT_NE(std::string(e.what()).find("'" + file + "' was changed by another program"),
                  std::string::npos)
            << e.what();
    }
    EXPECT_EQ(calls, 5);
    std::string now;
    ASSERT_TRUE(read_whole_file(file, now).done());
    EXPECT_EQ(now, last);
}

// The registry folder and file are the service user's (as setup-server.sh makes /etc/norvik),
// who puts a link to a root file, a FIFO or a hard link in the place of the lock file or of the
// registry file and waits for root's next change: the change is refused with one line saying
// what to fix, or made without touching that file; nothing outside the folder changes, and no
// change waits on a FIFO.
TEST_F(RegistryWriters, WhatTheServiceUserPutsInTheRegistryFolderIsNeverWrittenThrough) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to stand for the service user and an administrator";
    const std::string reg = dir.path() + "/reg/", victim = dir.path() + "/victim/";
    const std::string file = reg + "HKEY_LOCAL_MACHINE.reg", lock = file + ".lock";
    const std::string secret = victim + "secret";
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    ::setenv("NORVIK_REGISTRY", reg.c_str(), 1);
    const std::string link =
        " is a symbolic link of nobody in a folder of nobody: not followed (only a link that "
        "belongs, with its folder, to root is); put the file or folder it names in its place, or "
        "give the link and its folder to root";
    struct Case {
        const char *what;
        std::function<std::string()> plant; // as the service user
        bool byRoot;                        // the hard link: protected_hardlinks keeps nobody
        std::string refusal;                // empty: the change is written
    } cases[] = {
        {"the lock a link to a root file",
         [&] { return ::symlink(secret.c_str(), lock.c_str()) == 0 ? "" : "no link"; }, false,
         "lock file '" + lock + "'" + link},
        {"the lock a FIFO", [&] { return ::mkfifo(lock.c_str(), 0666) == 0 ? "" : "no FIFO"; },
         false, "lock file '" + lock + "' is a FIFO, not a regular file: left as it is"},
        {"the lock a hard link to a root file",
         [&] { return ::link(secret.c_str(), lock.c_str()) == 0 ? "" : "no hard link"; }, true, ""},
        {"the registry file a link to a root file",
         [&] {
             return ::unlink(file.c_str()) == 0 && ::symlink(secret.c_str(), file.c_str()) == 0
                        ? ""
                        : "no link";
         },
         false, "registry file '" + file + "'" + link + "; nothing is read or written through it"},
        {"the registry file a FIFO",
         [&] {
             return ::unlink(file.c_str()) == 0 && ::mkfifo(file.c_str(), 0666) == 0 ? ""
                                                                                     : "no FIFO";
         },
         false, "registry file '" + file + "' is a FIFO, not a regular file: left as it is"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(reg);
        std::filesystem::remove_all(victim);
        ::mkdir(victim.c_str(), 0700);
        {
            const int fd = ::open(secret.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::write(fd, "root secret\n", 12), 12);
            ::close(fd);
        }
        ::mkdir(reg.c_str(), 0750);
        EXPECT_TRUE(write_file_atomic(file, kWritersFile).done());
        ASSERT_EQ(::chown(reg.c_str(), test::kOtherUser, test::kOtherUser), 0);
        ASSERT_EQ(::chown(file.c_str(), test::kOtherUser, test::kOtherUser), 0);
        if (c.byRoot) {
            ASSERT_EQ(c.plant(), "");
        } else {
            ASSERT_EQ(test::RunAsOtherUser(c.plant), "");
        }
        const auto before = test::TreeState(victim);
        std::string refused;
        try {
            set_value(Root::LocalMachine, u"K", Value::dword(u"root", 7));
        } catch (const RegistryError &e) {
            refused = e.what();
        }
        EXPECT_EQ(refused, c.refusal);
        if (c.refusal.empty()) {
            EXPECT_EQ(get_value(Root::LocalMachine, u"K", u"root")->as_dword(), 7u);
        } else {
            try {
                read(Root::LocalMachine);
            } catch (const RegistryError &) {
                // The file itself refused: said the same way.
            }
        }
        EXPECT_EQ(test::TreeState(victim), before);
    }
    ::setenv("NORVIK_REGISTRY", dir.path().c_str(), 1);
}

// The service user's registry file, writable by all, with a second name of its own beside it:
// root's change leaves the file and its lock the service user's (the second name keeps the old
// text), so that user may still change the registry.
TEST_F(RegistryWriters, AFileWithASecondNameKeepsItsOwnerAndSoDoesItsLock) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to stand for the service user and an administrator";
    const std::string file = root_file(Root::LocalMachine), lock = file + ".lock";
    const std::string second = dir.file("second-name.reg");
    EXPECT_TRUE(write_file_atomic(file, kWritersFile).done());
    ASSERT_EQ(::chown(dir.path().c_str(), test::kOtherUser, test::kOtherUser), 0);
    ASSERT_EQ(::chown(file.c_str(), test::kOtherUser, test::kOtherUser), 0);
    ASSERT_EQ(test::RunAsOtherUser([&] {
                  return ::chmod(file.c_str(), 0666) == 0 &&
                                 ::link(file.c_str(), second.c_str()) == 0
                             ? ""
                             : std::strerror(errno);
              }),
              "");
    for (uint32_t v : {7u, 8u}) { // the second change meets the lock the first one left
        set_value(Root::LocalMachine, u"K", Value::dword(u"root", v));
        for (const std::string &path : {file, lock}) {
            struct stat st {};
            ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
            EXPECT_EQ(st.st_uid, test::kOtherUser) << path << " after change " << v;
            EXPECT_EQ(st.st_mode & 07777, 0666u) << path << " after change " << v;
        }
    }
    std::string kept;
    ASSERT_TRUE(read_whole_file(second, kept).done());
    EXPECT_EQ(kept, kWritersFile);
}

// Another process that holds an exclusive flock of Path (made with Mode when missing) from its
// start until Release (or the end of the object), and says through a pipe once it holds it;
// with ReaderOnly, one of test::kOtherUser that opens Path for reading alone and holds a shared
// flock of it (as flock -s does).
class LockHolder {
public:
    explicit LockHolder(const std::string &Path, bool ReaderOnly = false, mode_t Mode = 0600) {
        int held[2];
        if (::pipe(held) != 0 || ::pipe(release_) != 0)
            return;
        child_ = ::fork();
        if (child_ == 0) {
            ::close(held[0]);
            ::close(release_[1]);
            if (ReaderOnly && !test::BecomeOtherUser())
                ::_exit(1);
            const int fd = ReaderOnly ? ::open(Path.c_str(), O_RDONLY | O_CLOEXEC)
                                      : ::open(Path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, Mode);
            if (fd < 0 || ::flock(fd, ReaderOnly ? LOCK_SH : LOCK_EX) != 0 ||
                ::write(held[1], "x", 1) != 1)
                ::_exit(1);
            char c;
            while (::read(release_[0], &c, 1) < 0 && errno == EINTR) {
            }
            ::_exit(0);
        }
        ::close(held[1]);
        ::close(release_[0]);
        char c = 0;
        holds_ = child_ > 0 && ::read(held[0], &c, 1) == 1;
        ::close(held[0]);
    }
    ~LockHolder() { Release(); }
    LockHolder(const LockHolder &) = delete;
    LockHolder &operator=(const LockHolder &) = delete;
    bool Holds() const { return holds_; }
    // Ends the holder (its lock with it) and waits for it.
    void Release() {
        if (child_ <= 0)
            return;
        ::close(release_[1]);
        int status = 0;
        std::string where;
        if (!test::WaitChild(child_, std::chrono::seconds(120), status, &where))
            ADD_FAILURE() << "the lock holder did not end; it was at: " << where;
        child_ = -1;
    }

private:
    pid_t child_ = -1;
    int release_[2] = {-1, -1};
    bool holds_ = false;
};

// A lock file that another process of the file's writers holds (one as an earlier build or
// flock(1) made it, of the file's own mode, which lets more in than a lock's): the change waits
// kLockWaitSeconds, says after a second that it waits for that lock, then is refused with
// nothing written, and so is the next change, at once; once the lock is free a change goes
// through, and the lock file has a lock's mode.
TEST_F(RegistryWriters, ALockHeldByAnotherProcessIsWaitedForWithABoundAndSaid) {
    const std::string file = root_file(Root::LocalMachine), lock = file + ".lock";
    EXPECT_TRUE(write_file_atomic(file, kWritersFile).done());
    test::ScopedUmask usual(022);
    LockHolder holder(lock, false, 0644);
    ASSERT_TRUE(holder.Holds()) << "the holder did not take the lock";

    // A change while the lock is kept: what it was refused with, what it said on standard
    // error, and how long it took.
    struct Attempt {
        std::string refused, said;
        std::chrono::steady_clock::duration took;
    };
    const auto attempt = [&](uint32_t Number) {
        Attempt a;
        testing::internal::CaptureStderr();
        const auto start = std::chrono::steady_clock::now();
        try {
            set_value(Root::LocalMachine, u"K", Value::dword(u"waited", Number));
        } catch (const RegistryError &e) {
            a.refused = e.what();
        }
        a.took = std::chrono::steady_clock::now() - start;
        a.said = testing::internal::GetCapturedStderr();
        return a;
    };
    const Attempt first = attempt(1);
    // A later change while the lock is still kept fails at once, unsaid: the run pays the bound
    // once, not once per change.
    const Attempt second = attempt(3);
    EXPECT_EQ(second.said, "");
    EXPECT_EQ(second.refused, "registry file '" + file + "': lock file '" + lock +
                                  "' is held by another process: not waited for again (a wait "
                                  "for it ran out before): the change is not written");
    EXPECT_LT(second.took, std::chrono::seconds(1));
    holder.Release();

    EXPECT_EQ(first.refused, "registry file '" + file + "': lock file '" + lock +
                                 "' is held by another process: not taken within " +
                                 std::to_string(kLockWaitSeconds) +
                                 " s: the change is not written");
    EXPECT_EQ(first.said, "lock file '" + lock +
                              "' is held by another process: waiting for it, at most " +
                              std::to_string(kLockWaitSeconds) + " s\n");
    EXPECT_GE(first.took, std::chrono::seconds(kLockWaitSeconds));
    // The bound ends the wait; the slack is for a loaded machine only.
    EXPECT_LT(first.took, std::chrono::seconds(kLockWaitSeconds + 10));
    std::string text;
    ASSERT_TRUE(read_whole_file(file, text).done());
    EXPECT_EQ(text, kWritersFile);

    set_value(Root::LocalMachine, u"K", Value::dword(u"waited", 2));
    EXPECT_EQ(get_value(Root::LocalMachine, u"K", u"waited")->as_dword(), 2u);
    struct stat st {};
    ASSERT_EQ(::stat(lock.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, lock_mode(0644));
}

// A registry file of root's that everyone may read (0644, as /etc keeps files): its lock lets
// root alone in, so a user who may only read the file cannot hold it; a lock file as an earlier
// build left it (the file's own mode, 0644), held by such a user, is replaced at once and the
// change goes through without waiting for it.
TEST_F(RegistryWriters, AUserWhoMayOnlyReadTheFileCannotHoldItsLock) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::string file = root_file(Root::LocalMachine), lock = file + ".lock";
    EXPECT_TRUE(write_file_atomic(file, kWritersFile).done());
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    set_value(Root::LocalMachine, u"K", Value::dword(u"root", 1));
    struct stat st {};
    ASSERT_EQ(::stat(lock.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_FALSE(LockHolder(lock, true).Holds()) << "a reader held root's lock";

    ASSERT_EQ(::chmod(lock.c_str(), 0644), 0);
    LockHolder reader(lock, true);
    ASSERT_TRUE(reader.Holds()) << "the reader did not take the earlier build's lock";
    testing::internal::CaptureStderr();
    set_value(Root::LocalMachine, u"K", Value::dword(u"root", 2));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), ""); // no wait said
    EXPECT_EQ(get_value(Root::LocalMachine, u"K", u"root")->as_dword(), 2u);
    ASSERT_EQ(::stat(lock.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

} // namespace
