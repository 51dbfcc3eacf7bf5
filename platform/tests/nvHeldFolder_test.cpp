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
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <type_traits>

using namespace nv::platform;

namespace {

// An answer is read by its names alone: `remove_name_in_folder(x) != 0`, `if (!rename(...))` and
// the like do not compile, whichever sense the reader had in mind.
template <class T>
concept ReadAsANumber = requires(T r) {
    r != 0;
}
|| requires(T r) {
    r == 0;
};
template <class T>
concept ReadAsATruth = std::is_constructible_v<bool, T> || requires(T r) {
    !r;
};
static_assert(!ReadAsANumber<FileResult> && !ReadAsATruth<FileResult>);
static_assert(!ReadAsANumber<OpenedFile> && !ReadAsATruth<OpenedFile>);
static_assert(!ReadAsANumber<Replaced> && !ReadAsATruth<Replaced>);
static_assert(!ReadAsANumber<HeldFolder> && !ReadAsATruth<HeldFolder>);

using nv::platform::test::FilesAs;

void write_text(const std::string &Path, const std::string &Text) {
    std::ofstream(Path, std::ios::binary) << Text;
}

std::string read_text(const std::string &Path) {
    std::ifstream in(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Tests that stand for the service user and an administrator: run as root, in a folder of root's
// that other users may look into.
class HeldFolderAsRoot : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to stand for the service user and an administrator";
        ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    }
    test::TempDir dir;
};

std::string opened(const std::string &Path) {
    const OpenedFile file = open_file_in_folder(Path, O_RDONLY, 0);
    if (file.failed())
        return "refused: " + file.refusal();
    char buf[64] = {0};
    const ssize_t n = ::read(file.fd(), buf, sizeof buf - 1);
    return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
}

// A link is followed when it and its folder belong to root or to the user of the run; one that
// another user made, or that sits in another user's folder, is refused with a line naming it,
// its owner, its folder's owner and the fix; a run of that other user follows its own.
TEST_F(HeldFolderAsRoot, LinksOfRootOrTheRunsUserAreFollowedAnotherUsersAreRefused) {
    const std::string d = dir.path();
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
    // Holding the folder says the same, with ELOOP.
    const HeldFolder held = hold_folder(d + "/svc/by-svc/");
    EXPECT_EQ(held.error(), ELOOP);
    EXPECT_EQ(held.refusal(), "'" + d + "/svc/by-svc'" + refused);

    // A walk sees every entry on the way, a link before it is followed, and ends as the open
    // ends: at a link the rule does not follow, or after a part that is not there.
    const auto walked = [](const std::string &Path, FileResult &Why) {
        std::string seen;
        Why = walk_path(Path, [&](const std::string &At, const struct stat &St, const struct stat &,
                                  bool Last) {
            seen += At +
                    (St.st_mode == 0       ? "?"
                     : S_ISLNK(St.st_mode) ? "@"
                                           : "") +
                    (Last ? "." : "") + " ";
            return true;
        });
        return seen;
    };
    FileResult why;
    // "/" and the folders down to the test's own.
    std::string prefix = "/ ";
    for (size_t slash = d.find('/', 1);; slash = d.find('/', slash + 1)) {
        prefix += d.substr(0, slash) + " ";
        if (slash == std::string::npos)
            break;
    }
    EXPECT_EQ(walked(d + "/by-root/../real/file", why), prefix + d + "/by-root@ " + prefix + d +
                                                            "/real " + d + "/real " + d +
                                                            "/real/file. ");
    EXPECT_TRUE(why.done());
    EXPECT_EQ(walked(d + "/svc/by-svc/file", why), prefix + d + "/svc " + d + "/svc/by-svc@ ");
    EXPECT_EQ(why.error(), ELOOP);
    EXPECT_EQ(why.refusal(), "'" + d + "/svc/by-svc'" + refused);
    EXPECT_EQ(walked(d + "/svc/missing/file", why), prefix + d + "/svc " + d + "/svc/missing? ");
    EXPECT_EQ(why.error(), ENOENT);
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
    const HeldFolder in = hold_folder(d);
    ASSERT_TRUE(in.done()) << in.reason();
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
        const OpenedFile file = in.open_file(c.name, c.flags, 0644);
        EXPECT_EQ(file.error(), c.error) << file.reason();
        EXPECT_EQ(file.fd() >= 0, c.error == 0);
        EXPECT_NE(file.refusal().find(c.said), std::string::npos) << file.refusal();
        const FileResult removed = in.remove_file(c.name);
        EXPECT_EQ(removed.done(), c.removable);
        EXPECT_EQ(removed.refusal().empty(), c.removable) << removed.refusal();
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
    ASSERT_TRUE(hold_folder(svc + "/new/sub", take).done());
    ASSERT_TRUE(hold_folder(svc + "/old/", take).done());
    struct stat st {};
    for (const char *p : {"/new", "/new/sub"}) {
        ASSERT_EQ(::stat((svc + p).c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, test::kOtherUser) << p;
        EXPECT_EQ(st.st_gid, test::kOtherUser) << p;
    }
    ASSERT_EQ(::stat((svc + "/old").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    const FileResult planted = make_folder_path(svc + "/planted/x", take);
    EXPECT_EQ(planted.error(), ELOOP);
    EXPECT_NE(planted.refusal().find("'" + svc + "/planted' is a symbolic link of nobody"),
              std::string::npos)
        << planted.refusal();
    EXPECT_EQ(::stat((dir.path() + "/x").c_str(), &st), -1);
}

// Every way the program writes in a folder of the service user (files opened to be replaced or
// appended to, atomic replacements, folders made, lock files), against what that user put in
// the place of the file or of a folder on the way: nothing is written, given away or removed
// through it, nothing waits on it, and each refusal is one line that names it.
TEST_F(HeldFolderAsRoot, NoWriteInTheServiceUsersFolderLeadsOutsideIt) {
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
         [&] { return open_file_in_folder(target, O_WRONLY | O_CREAT | O_TRUNC, 0644).refusal(); }},
        {"appended to",
         [&] {
             return open_file_in_folder(target, O_WRONLY | O_APPEND | O_CREAT, 0644).refusal();
         }},
        // A file's own name is replaced by a new file (a hard link's name too: the file it
        // shares stays as it was), never written through: the folder on the way is the case.
        {"replaced atomically",
         [&] {
             const Replaced written = write_file_atomic(below, "root's text\n");
             return written.failed() ? written.message(below) : std::string();
         }},
        {"a folder made",
         [&] {
             return make_folder_path(svc + "sub/made", HeldFolder::Making{0755, true}).refusal();
         }},
        {"locked",
         [&] {
             const FileLock lock(target, true, secret);
             return lock.failed() ? lock.message(target) : std::string();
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
TEST_F(HeldFolderAsRoot, AnAtomicReplacementTakesNoModeThroughALinkNorASetIdBit) {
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
    EXPECT_TRUE(write_file_atomic(svc + "link", "root's text\n").done());
    EXPECT_TRUE(write_file_atomic(svc + "own", "root's text\n").done());
    struct stat st {};
    ASSERT_EQ(::lstat((svc + "link").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    ASSERT_EQ(::lstat((svc + "own").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0777u);
    ASSERT_EQ(::stat(program.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 04755u);
}

// The access ACL of a file (its extended attribute, as the kernel keeps it): user:nobody:r--,
// group::---, mask r--; and the ACL the file has now, "" for none.
std::string nobody_may_read_acl() {
    std::string acl("\x02\0\0\0", 4);
    const auto entry = [&](uint16_t Tag, uint16_t Perm, uint32_t Id) {
        char e[8];
        std::memcpy(e, &Tag, 2);
        std::memcpy(e + 2, &Perm, 2);
        std::memcpy(e + 4, &Id, 4);
        acl.append(e, sizeof e);
    };
    entry(0x01, 6, ~0u);              // the owner: rw-
    entry(0x02, 4, test::kOtherUser); // nobody: r--
    entry(0x04, 0, ~0u);              // the group: ---
    entry(0x10, 4, ~0u);              // the mask: r--
    entry(0x20, 0, ~0u);              // others: ---
    return acl;
}
std::string acl_of(const std::string &Path) {
    char buf[256];
    const ssize_t n = ::lgetxattr(Path.c_str(), "system.posix_acl_access", buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// A replacement lets no one read the new content whom a new file would not let: a new file has
// the mode less the umask; a file of the service user is given back to it only when anyone may
// read a new file (or the caller says its owner may read it), else it stays root's with no read
// bit a new file lacks; a file of root's own keeps its mode, group and ACL.
TEST_F(HeldFolderAsRoot, AReplacementLetsNoOneReadItWhomANewFileWouldNot) {
    const std::string svc = dir.path() + "/svc/";
    ::mkdir(svc.c_str(), 0755);
    ASSERT_EQ(::chown(svc.c_str(), test::kOtherUser, test::kOtherUser), 0);
    const HeldFolder in = hold_folder(svc);
    ASSERT_TRUE(in.done()) << in.reason();
    const std::string file = svc + "doc";
    const auto there = [&](uid_t Owner, mode_t Mode, const std::string &Acl) {
        ::unlink(file.c_str());
        write_text(file, "the old text");
        ASSERT_EQ(::chown(file.c_str(), Owner, Owner), 0);
        ASSERT_EQ(::chmod(file.c_str(), Mode), 0);
        if (!Acl.empty()) {
            ASSERT_EQ(
                ::setxattr(file.c_str(), "system.posix_acl_access", Acl.data(), Acl.size(), 0), 0)
                << std::strerror(errno);
        }
    };
    const std::string acl = nobody_may_read_acl();
    bool acls = true;
    there(0, 0600, std::string());
    if (::setxattr(file.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0)
        acls = false; // a file system without ACLs
    const struct {
        const char *what;
        mode_t umask;
        int owner; // of the file there before; -1: none
        mode_t mode;
        bool acl;
        Replacing how;
        uid_t owner_after;
        mode_t mode_after;
        bool nobody_reads;
    } rows[] = {
        {"new, under umask 077", 077, -1, 0, false, {}, 0, 0600, false},
        {"new, under umask 022", 022, -1, 0, false, {.mode = 0666}, 0, 0644, true},
        {"the service user's, under umask 022",
         022,
         test::kOtherUser,
         0640,
         false,
         {},
         test::kOtherUser,
         0640,
         true},
        {"the service user's, under umask 077",
         077,
         test::kOtherUser,
         0666,
         false,
         {},
         0,
         0622,
         false},
        {"the service user's, its owner may read",
         077,
         test::kOtherUser,
         0640,
         false,
         {.owner_may_read = true},
         test::kOtherUser,
         0640,
         true},
        {"root's with an ACL", 022, 0, 0640, true, {}, 0, 0640, true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        if (row.acl && !acls)
            continue;
        ::unlink(file.c_str());
        if (row.owner >= 0)
            there(static_cast<uid_t>(row.owner), row.mode, row.acl ? acl : std::string());
        {
            test::ScopedUmask mask(row.umask);
            const Replaced done = replace_file(in, "doc", "root's secret", row.how);
            ASSERT_TRUE(done.done()) << done.reason();
        }
        struct stat st {};
        ASSERT_EQ(::lstat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, row.owner_after);
        EXPECT_EQ(st.st_mode & 07777, row.mode_after);
        EXPECT_EQ(acl_of(file), row.acl ? acl : std::string());
        EXPECT_EQ(test::RunAsOtherUser(
                      [&] { return read_text(file) == "root's secret" ? "read" : "not read"; }),
                  row.nobody_reads ? "read" : "not read");
    }
    // A file of root's own keeps its group.
    there(0, 0660, std::string());
    ASSERT_EQ(::chown(file.c_str(), 0, test::kOtherUser), 0);
    ASSERT_TRUE(replace_file(in, "doc", "root's text").done());
    struct stat st {};
    ASSERT_EQ(::lstat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_gid, test::kOtherUser);
    EXPECT_EQ(st.st_mode & 07777, 0660u);
}

// A replacement leaves the old file or the new one and no temporary, whatever step fails; its
// answer names the step and the reason.
TEST(HeldFolder, AReplacementLeavesTheOldFileOrTheNewOneAndNoTemporary) {
    test::TempDir dir;
    const std::string d = dir.path() + "/";
    const HeldFolder in = hold_folder(d);
    ASSERT_TRUE(in.done()) << in.reason();
    const auto writes = [](const char *Text) {
        return [Text](int Fd) { return write_all(Fd, Text, std::strlen(Text)); };
    };
    struct Case {
        const char *what;
        std::function<bool(int)> fill;
        Replacing how;
        Replaced::Step step;
        int error;
        const char *left; // what the file holds after
    } cases[] = {
        {"written", writes("new"), {}, Replaced::Step::None, 0, "new"},
        {"synced", writes("new"), {.sync = true}, Replaced::Step::None, 0, "new"},
        {"not written",
         [](int) {
             errno = ENOSPC;
             return false;
         },
         {},
         Replaced::Step::Writing,
         ENOSPC,
         "old"},
        {"refused before the rename",
         writes("new"),
         {.may_replace = [] { return false; }},
         Replaced::Step::Replacing,
         ECANCELED,
         "old"},
        {"an existing file kept",
         writes("new"),
         {.keep_existing = true},
         Replaced::Step::Replacing,
         EEXIST,
         "old"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        write_text(d + "f", "old");
        const Replaced done = replace_file(in, "f", c.fill, c.how);
        EXPECT_EQ(done.step(), c.step);
        EXPECT_EQ(done.error(), c.error) << done.reason();
        EXPECT_EQ(read_text(d + "f"), c.left);
        EXPECT_EQ(std::filesystem::directory_iterator(d)->path().filename(), "f");
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(d),
                                std::filesystem::directory_iterator()),
                  1);
    }
    // Its exceptions pass through, the temporary gone; a folder not held makes nothing.
    EXPECT_THROW((void)replace_file(in, "f", writes("new"), {.may_replace = []() -> bool {
                                        throw std::runtime_error("asked");
                                    }}),
                 std::runtime_error);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(d),
                            std::filesystem::directory_iterator()),
              1);
    const Replaced nowhere = replace_file(hold_folder(d + "missing/"), "f", "new");
    EXPECT_EQ(nowhere.step(), Replaced::Step::Making);
    EXPECT_EQ(nowhere.error(), ENOENT);
}

// A path's folder and name, and the names of temporaries: the name they stand for is read back
// from them, a name too long for the folder is cut (whole characters), and no other name is
// taken for one.
TEST(HeldFolder, PathsSplitAndTemporaryNamesReadBack) {
    const struct {
        const char *path, *folder, *name;
    } splits[] = {{"a/b/c", "a/b/", "c"}, {"c", "", "c"}, {"/c", "/", "c"}, {"a/", "a/", ""}};
    for (const auto &c : splits) {
        const PathParts parts = split_path(c.path);
        EXPECT_EQ(parts.folder, c.folder) << c.path;
        EXPECT_EQ(parts.name, c.name) << c.path;
    }
    const std::string tmp = temporary_name("page.xml");
    EXPECT_EQ(tmp.rfind(".page.xml.tmp-", 0), 0u) << tmp;
    EXPECT_NE(tmp, temporary_name("page.xml"));
    EXPECT_EQ(temporary_target(tmp), "page.xml");
    // Letters of two bytes: wherever the cut falls, it falls between two of them.
    std::string wide;
    while (wide.size() < NAME_MAX)
        wide += "\xc3\xa9";
    for (const std::string &name : {wide, "x" + wide}) {
        const std::string cut = temporary_name(name);
        EXPECT_LE(cut.size(), size_t{NAME_MAX});
        const std::string stem = temporary_target(cut);
        EXPECT_EQ(name.compare(0, stem.size(), stem), 0);
        EXPECT_EQ(stem.size() % 2, name.size() % 2) << stem.size();
    }
    for (const char *plain :
         {"page.xml", ".page.xml", ".page.xml.tmp-", ".page.xml.tmp-abc!ef", "page.xml.tmp-abcdef"})
        EXPECT_EQ(temporary_target(plain), "") << plain;
}

} // namespace
