// Folders held by their descriptors: which symbolic links a walk follows (root's and the run's
// user's, never another user's), what is no regular file of one name is never opened for
// reading, written, nor removed, and a folder made takes the owner of its folder while nothing
// that was there before does.
#include "platform/nvHeldFolder.h"

#include "platform/tests/other_user.h"
#include "platform/tests/test_util.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

using namespace nv::platform;

namespace {

using nv::platform::test::FilesAs;

void write_text(const std::string &Path, const std::string &Text) {
    std::ofstream(Path, std::ios::binary) << Text;
}

std::string opened(const std::string &Path, std::string *Why = nullptr) {
    std::string why;
    const int fd = open_file_in_folder(Path, O_RDONLY, 0, &why);
    if (Why)
        *Why = why;
    if (fd < 0)
        return "refused: " + why;
    char buf[64] = {0};
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
}

// A link is followed when it and its folder belong to root or to the user of the run; one that
// another user made, or that sits in another user's folder, is refused with a line naming it,
// its owner, its folder's owner and the fix; a run of that other user follows its own.
TEST(HeldFolder, LinksOfRootOrTheRunsUserAreFollowedAnotherUsersAreRefused) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to stand for the service user and an administrator";
    test::TempDir dir;
    const std::string d = dir.path();
    ASSERT_EQ(::chmod(d.c_str(), 0755), 0);
    ::mkdir((d + "/real").c_str(), 0755);
    write_text(d + "/real/file", "real");
    ::mkdir((d + "/svc").c_str(), 0755);
    ASSERT_EQ(::chown((d + "/svc").c_str(), test::kOtherUser, test::kOtherUser), 0);
    const std::string planted = test::RunAsOtherUser([&] {
        return ::symlink((d + "/real").c_str(), (d + "/svc/by-svc").c_str()) == 0 &&
                       ::symlink("../real/file", (d + "/svc/file-by-svc").c_str()) == 0
                   ? std::string()
                   : std::string(std::strerror(errno));
    });
    ASSERT_EQ(planted, "");
    ASSERT_EQ(::symlink((d + "/real").c_str(), (d + "/by-root").c_str()), 0);
    ASSERT_EQ(::symlink("real", (d + "/svc/root-in-svc").c_str()), 0);
    ASSERT_EQ(::symlink((d + "/real").c_str(), (d + "/svc-in-root").c_str()), 0);
    ASSERT_EQ(::lchown((d + "/svc-in-root").c_str(), test::kOtherUser, test::kOtherUser), 0);
    const std::string refused =
        " is a symbolic link of nobody in a folder of nobody: not followed (only a link that "
        "belongs, with its folder, to root is); put the file or folder it names in its place, "
        "or give the link and its folder to root";
    struct Case {
        const char *path;
        uid_t as; // the run's user
        std::string result;
    } cases[] = {
        {"/by-root/file", 0, "real"},
        {"/svc/by-svc/file", 0, "refused: '" + d + "/svc/by-svc'" + refused},
        {"/svc/file-by-svc", 0, "refused: '" + d + "/svc/file-by-svc'" + refused},
        {"/svc/root-in-svc", 0,
         "refused: '" + d + "/svc/root-in-svc' is a symbolic link of root in a folder of nobody"},
        {"/svc-in-root/file", 0,
         "refused: '" + d + "/svc-in-root' is a symbolic link of nobody in a folder of root"},
        // The service user's own links, in its own folder, for its own runs.
        {"/svc/by-svc/file", test::kOtherUser, "real"},
        {"/svc/file-by-svc", test::kOtherUser, "real"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        FilesAs as(c.as);
        const std::string got = opened(d + c.path);
        EXPECT_EQ(got.substr(0, c.result.size()), c.result) << got;
    }
    // The folder walk says the same, as a FileError with ELOOP.
    try {
        HeldFolder held(d + "/svc/by-svc/");
        ADD_FAILURE() << "followed";
    } catch (const FileError &e) {
        EXPECT_EQ(e.code(), ELOOP);
        EXPECT_EQ(std::string(e.what()), "'" + d + "/svc/by-svc'" + refused);
    }
}

// A FIFO, a device, a folder or a link where a file is meant is refused at once without being
// opened for reading (a FIFO without a writer would wait for good); an existing file with other
// names (a hard link to a file elsewhere) is read but never written, and nothing of these is
// removed. A regular file is truncated only once it passed.
TEST(HeldFolder, WhatIsNoRegularFileOfOneNameIsNeverOpenedWrittenNorRemoved) {
    test::TempDir dir;
    const std::string d = dir.path() + "/";
    ASSERT_EQ(::mkfifo((d + "fifo").c_str(), 0666), 0);
    ::mkdir((d + "folder").c_str(), 0755);
    write_text(d + "elsewhere", "elsewhere");
    ASSERT_EQ(::link((d + "elsewhere").c_str(), (d + "linked").c_str()), 0);
    ASSERT_EQ(::symlink("elsewhere", (d + "symlink").c_str()), 0);
    write_text(d + "plain", "plain");
    const HeldFolder in(d);
    struct Case {
        const char *name;
        int flags;
        int error;        // 0: opened
        std::string said; // the line for a refusal
        bool removable;
    } cases[] = {
        {"fifo", O_RDONLY, EINVAL, "'" + d + "fifo' is a FIFO, not a regular file: left as it is",
         false},
        {"fifo", O_WRONLY | O_CREAT | O_TRUNC, EINVAL, "is a FIFO", false},
        {"folder", O_RDONLY, EISDIR, "'" + d + "folder' is a folder, not a regular file", false},
        {"linked", O_WRONLY | O_APPEND, EMLINK,
         "'" + d + "linked' has 2 names (a hard link to a file elsewhere): left as it is", false},
        {"linked", O_RDONLY, 0, "", false},
        {"symlink", O_RDONLY, 0, "", false}, // this user's own link is followed, not removed
        {"plain", O_WRONLY | O_TRUNC, 0, "", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string why;
        const int fd = in.OpenFile(c.name, c.flags, 0644, &why);
        if (c.error) {
            EXPECT_EQ(fd, -1);
            EXPECT_EQ(errno, c.error);
            EXPECT_NE(why.find(c.said), std::string::npos) << why;
        } else {
            EXPECT_GE(fd, 0) << std::strerror(errno);
            ::close(fd);
        }
        why.clear();
        EXPECT_EQ(in.RemoveFile(c.name, &why), c.removable);
        EXPECT_EQ(why.empty(), c.removable) << why;
    }
    struct stat st {};
    EXPECT_EQ(::lstat((d + "fifo").c_str(), &st), 0);
    EXPECT_EQ(::lstat((d + "linked").c_str(), &st), 0);
    EXPECT_EQ(::lstat((d + "plain").c_str(), &st), -1); // truncated, then removed
    EXPECT_EQ(opened(d + "elsewhere"), "elsewhere");
}

// A folder a run as root makes in the service user's folder is that user's; a folder that was
// there already stays whose it was, and a walk that makes folders stops at another user's link.
TEST(HeldFolder, AFolderMadeTakesTheOwnerOfItsFolderAndNothingThatWasThereDoes) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give folders away";
    test::TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::string svc = dir.path() + "/svc";
    ::mkdir(svc.c_str(), 0755);
    ::mkdir((svc + "/old").c_str(), 0700);
    ASSERT_EQ(::chown(svc.c_str(), test::kOtherUser, test::kOtherUser), 0);
    ASSERT_EQ(test::RunAsOtherUser([&] {
                  return ::symlink(dir.path().c_str(), (svc + "/planted").c_str()) == 0
                             ? std::string()
                             : std::string(std::strerror(errno));
              }),
              "");
    const HeldFolder::Making take{0755, true};
    HeldFolder made(svc + "/new/sub", take);
    HeldFolder old(svc + "/old/", take);
    struct stat st {};
    for (const char *p : {"/new", "/new/sub"}) {
        ASSERT_EQ(::stat((svc + p).c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, test::kOtherUser) << p;
        EXPECT_EQ(st.st_gid, test::kOtherUser) << p;
    }
    ASSERT_EQ(::stat((svc + "/old").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    std::string why;
    EXPECT_FALSE(make_folder_path(svc + "/planted/x", take, &why));
    EXPECT_EQ(errno, ELOOP);
    EXPECT_NE(why.find("'" + svc + "/planted' is a symbolic link of nobody"), std::string::npos)
        << why;
    EXPECT_EQ(::stat((dir.path() + "/x").c_str(), &st), -1);
}

// Every way the program writes in a folder of the service user (files opened to be replaced or
// appended to, atomic replacements, folders made, lock files), against what that user put in
// the place of the file or of a folder on the way: nothing is written, given away or removed
// through it, nothing waits on it, and each refusal is one line that names it.
TEST(HeldFolder, NoWriteInTheServiceUsersFolderLeadsOutsideIt) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to stand for the service user and an administrator";
    test::TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::string svc = dir.path() + "/svc/", victim = dir.path() + "/victim/";
    const std::string file = svc + "f", secret = victim + "secret";
    const std::string below = svc + "sub/f"; // a file below a folder of the service user
    struct Plant {
        const char *what;
        std::function<bool()> plant;
        bool byRoot;        // a hard link: protected_hardlinks keeps nobody from it
        std::string target; // the file written
    } plants[] = {
        {"a link in place of the file",
         [&] { return ::symlink(secret.c_str(), file.c_str()) == 0; }, false, file},
        {"a FIFO in place of the file", [&] { return ::mkfifo(file.c_str(), 0666) == 0; }, false,
         file},
        {"a hard link in place of the file",
         [&] { return ::link(secret.c_str(), file.c_str()) == 0; }, true, file},
        {"a link in place of a folder",
         [&] { return ::symlink(victim.c_str(), (svc + "sub").c_str()) == 0; }, false, below},
    };
    std::string target;
    struct Write {
        const char *what;
        std::function<std::string()> write; // the refusal's line, or "" when written
    } writes[] = {
        {"replaced",
         [&] {
             std::string why;
             const int fd = open_file_in_folder(target, O_WRONLY | O_CREAT | O_TRUNC, 0644, &why);
             if (fd >= 0)
                 ::close(fd);
             return why;
         }},
        {"appended to",
         [&] {
             std::string why;
             const int fd = open_file_in_folder(target, O_WRONLY | O_APPEND | O_CREAT, 0644, &why);
             if (fd >= 0)
                 ::close(fd);
             return why;
         }},
        // A file's own name is replaced by a new file (a hard link's name too: the file it
        // shares stays as it was), never written through: the folder on the way is the case.
        {"replaced atomically",
         [&] {
             try {
                 write_file_atomic(below, "root's text\n");
                 return std::string();
             } catch (const FileError &e) {
                 return std::string(e.what());
             }
         }},
        {"a folder made",
         [&] {
             std::string why;
             make_folder_path(svc + "sub/made", HeldFolder::Making{0755, true}, &why);
             return why;
         }},
        {"locked",
         [&] {
             try {
                 FileLock lock(target, true, secret);
                 return std::string();
             } catch (const FileError &e) {
                 return std::string(e.what());
             }
         }},
    };
    for (const Plant &p : plants) {
        for (const Write &w : writes) {
            SCOPED_TRACE(std::string(p.what) + ", " + w.what);
            target = p.target;
            std::filesystem::remove_all(svc);
            std::filesystem::remove_all(victim);
            ::mkdir(victim.c_str(), 0755);
            write_text(secret, "root secret\n");
            ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
            ::mkdir(svc.c_str(), 0755);
            ASSERT_EQ(::chown(svc.c_str(), test::kOtherUser, test::kOtherUser), 0);
            ASSERT_EQ(p.byRoot ? (p.plant() ? "" : "not planted") : test::RunAsOtherUser([&] {
                          return p.plant() ? "" : "not planted";
                      }),
                      "");
            const auto before = test::TreeState(victim);
            const std::string why = w.write();
            EXPECT_EQ(test::TreeState(victim), before) << why;
            if (!why.empty()) {
                EXPECT_NE(why.find("'" + svc), std::string::npos) << why;
            }
        }
    }
}

// A file replaced atomically by root in a folder of the service user's takes the mode of the
// regular file it replaces, never through a link and never a set-user or set-group bit.
TEST(HeldFolder, AnAtomicReplacementTakesNoModeThroughALinkNorASetIdBit) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to stand for the service user and an administrator";
    test::TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::string svc = dir.path() + "/svc/", program = dir.path() + "/program";
    write_text(program, "root's program\n");
    ASSERT_EQ(::chmod(program.c_str(), 04755), 0);
    ::mkdir(svc.c_str(), 0755);
    ASSERT_EQ(::chown(svc.c_str(), test::kOtherUser, test::kOtherUser), 0);
    ASSERT_EQ(test::RunAsOtherUser([&] {
                  const int fd = ::open((svc + "own").c_str(), O_WRONLY | O_CREAT, 0644);
                  return ::symlink(program.c_str(), (svc + "link").c_str()) == 0 && fd >= 0 &&
                                 ::fchmod(fd, 06777) == 0 && ::close(fd) == 0
                             ? ""
                             : "not planted";
              }),
              "");
    write_file_atomic(svc + "link", "root's text\n");
    write_file_atomic(svc + "own", "root's text\n");
    struct stat st {};
    ASSERT_EQ(::lstat((svc + "link").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    ASSERT_EQ(::lstat((svc + "own").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0777u);
    ASSERT_EQ(::stat(program.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 04755u);
}

} // namespace
