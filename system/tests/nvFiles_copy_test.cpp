// Copying, moving, deleting and comparing files with TnvFiles; the data-safety rules.
#include "system/nvFiles.h"

#include "foundation/nvCase.h"
#include "foundation/nvExceptions.h"
#include "foundation/nvUnicode.h"
#include "platform/tests/other_user.h"
#include "system/tests/nvFiles_testing.h"

#include <algorithm>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace nv;

namespace {
using test::exists;
using test::get;
using test::put;
using test::S;
// Tests may run as root, where a missing read bit does not stop a read. A link to
// /proc/self/mem is a regular file whose reads fail (EIO): an existing, unreadable file.
bool make_unreadable(const std::string &p) {
    ::unlink(p.c_str());
    return ::symlink("/proc/self/mem", p.c_str()) == 0;
}
} // namespace

class nvFilesCopy : public test::FilesTest {};

TEST_F(nvFilesCopy, CopyFile32FailIfExistsAndReplace) {
    put(f("a.txt"), "new");
    put(f("b.txt"), "old");
    EXPECT_FALSE(TnvFiles::CopyFile32(d + u"a.txt", d + u"b.txt"));
    EXPECT_EQ(get(f("b.txt")), "old");
    EXPECT_TRUE(TnvFiles::CopyFile32(d + u"a.txt", d + u"b.txt", uint32_t{0}));
    EXPECT_EQ(get(f("b.txt")), "new");
    EXPECT_TRUE(TnvFiles::CopyFile32(d + u"a.txt", d + u"c.txt"));
    EXPECT_EQ(get(f("c.txt")), "new");
    // A missing source or folder never reports success and leaves no temporary behind.
    EXPECT_FALSE(TnvFiles::CopyFile32(d + u"missing", d + u"d.txt", uint32_t{0}));
    EXPECT_FALSE(TnvFiles::CopyFile32(d + u"a.txt", d + u"nofolder/d.txt", uint32_t{0}));
    EXPECT_FALSE(TnvFiles::CopyFile32(d, d + u"e.txt", uint32_t{0}));
    TStringList all;
    EXPECT_EQ(TnvFiles::GetFileListByFileAgeBetweenInMinutes(d + u"*", 0, 0, all), 3);
}

TEST_F(nvFilesCopy, CopyKeepsLastWriteTime) {
    put(f("a.txt"), "x");
    TDateTime when = EncodeDate(2020, 5, 6) + EncodeTime(7, 8, 10, 0);
    ASSERT_TRUE(TnvFiles::SetFileDate(d + u"a.txt", when));
    ASSERT_TRUE(TnvFiles::CopyFile32(d + u"a.txt", d + u"b.txt"));
    EXPECT_DOUBLE_EQ(TnvFiles::GetFileDateTime(d + u"b.txt"),
                     TnvFiles::GetFileDateTime(d + u"a.txt"));
}

TEST_F(nvFilesCopy, UnreadableFileIsNeverTheSame) {
    put(f("empty1"), "");
    ASSERT_TRUE(make_unreadable(f("empty2")));
    // Its failing reads are not "no data": never the same as an empty file.
    ASSERT_TRUE(TnvFiles::FileExists(d + u"empty2"));
    EXPECT_FALSE(TnvFiles::CompareFile(d + u"empty1", d + u"empty2"));
    EXPECT_FALSE(TnvFiles::CompareFile(d + u"empty2", d + u"empty2"));
    EXPECT_THROW(TnvFiles::CompareFile(d + u"empty1", d + u"missing"), Exception);
    // Copies of it fail and leave nothing behind.
    EXPECT_FALSE(TnvFiles::CopyFile32(d + u"empty2", d + u"copy", uint32_t{0}));
    EXPECT_THROW(TnvFiles::StreamCopyFile(d + u"empty2", d + u"copy", OVERWRITE), EInOutError);
    EXPECT_FALSE(::access(f("copy").c_str(), F_OK) == 0);
    TStringList left;
    EXPECT_EQ(TnvFiles::GetFileListByFileAgeBetweenInMinutes(d + u".copy.tmp-*", 0, 0, left), 0);
}

TEST_F(nvFilesCopy, CompareFileWithNames) {
    ::mkdir(f("x").c_str(), 0755);
    put(f("same.txt"), "abc");
    put(f("x/same.txt"), "abc");
    put(f("other.txt"), "abc");
    // Names equal ignoring case, but no such second file: false.
    EXPECT_FALSE(TnvFiles::CompareFile(d + u"same.txt", d + u"x/SAME.txt", true, false, true));
    EXPECT_TRUE(TnvFiles::CompareFile(d + u"same.txt", d + u"x/same.txt", true, true, false));
    EXPECT_FALSE(TnvFiles::CompareFile(d + u"same.txt", d + u"other.txt", true, true, false));
    EXPECT_THROW(TnvFiles::CompareFile(d + u"none.txt", d + u"x/same.txt", true, false, true),
                 Exception);
    EXPECT_THROW(TnvFiles::CompareFile(d + u"same.txt", d + u"x/none.txt", false, true, true),
                 Exception);
}

TEST_F(nvFilesCopy, ExistModesOfCopyAndStreamCopy) {
    ::mkdir(f("out").c_str(), 0755);
    put(f("a.pdf"), "A");
    // IF_SAME_DO_NOTHING of CopyFile32 only reports an identical destination.
    EXPECT_FALSE(TnvFiles::CopyFile32(d + u"a.pdf", d + u"out/a.pdf", IF_SAME_DO_NOTHING));
    EXPECT_FALSE(exists(f("out/a.pdf")));
    EXPECT_TRUE(TnvFiles::StreamCopyFile(d + u"a.pdf", d + u"out/a.pdf", IF_SAME_DO_NOTHING));
    EXPECT_EQ(get(f("out/a.pdf")), "A");
    EXPECT_TRUE(TnvFiles::CopyFile32(d + u"a.pdf", d + u"out/a.pdf", IF_SAME_DO_NOTHING));
    EXPECT_TRUE(
        TnvFiles::CopyFile32(d + u"a.pdf", d + u"out/a.pdf", IF_NOT_SAME_USE_UNIQUE_FILE_NAME));
    EXPECT_FALSE(exists(f("out/a-2.pdf")));
    // UNIQE_FILENAME of the stream copy: identical -> -2 copy; different -> replaced.
    EXPECT_TRUE(TnvFiles::StreamCopyFile(d + u"a.pdf", d + u"out/a.pdf", UNIQE_FILENAME));
    EXPECT_EQ(get(f("out/a-2.pdf")), "A");
    put(f("out/a.pdf"), "different");
    EXPECT_TRUE(TnvFiles::StreamCopyFile(d + u"a.pdf", d + u"out/a.pdf", UNIQE_FILENAME));
    EXPECT_EQ(get(f("out/a.pdf")), "A");
    // Copy with unique name keeps the existing one.
    put(f("out/a.pdf"), "keep");
    EXPECT_TRUE(TnvFiles::CopyFile32(d + u"a.pdf", d + u"out/a.pdf", UNIQE_FILENAME));
    EXPECT_EQ(get(f("out/a.pdf")), "keep");
    EXPECT_EQ(get(f("out/a-3.pdf")), "A");
    EXPECT_TRUE(TnvFiles::CopyFile32(d + u"a.pdf", d + u"out/a.pdf", OVERWRITE));
    EXPECT_EQ(get(f("out/a.pdf")), "A");
    // A missing source makes the stream copy false with nothing written.
    EXPECT_FALSE(TnvFiles::StreamCopyFile(d + u"none.pdf", d + u"out/n.pdf", OVERWRITE));
    EXPECT_FALSE(exists(f("out/n.pdf")));
}

TEST_F(nvFilesCopy, KeepingPathCopies) {
    ::mkdir(f("data").c_str(), 0755);
    ::mkdir(f("mirror").c_str(), 0755);
    put(f("data/a.pdf"), "A");
    String src = d + u"data/a.pdf";
    ASSERT_TRUE(TnvFiles::CopyFileKeepingPath32(src, d + u"mirror/", false, OVERWRITE));
    EXPECT_EQ(get(f("mirror") + dir.path() + "/data/a.pdf"), "A");
    EXPECT_TRUE(TnvFiles::StreamCopyFileKeepingPath(src, d + u"mirror2", false, OVERWRITE));
    EXPECT_EQ(get(f("mirror2") + dir.path() + "/data/a.pdf"), "A");
    String longStart = d + String(250, u'm') + u"/";
    EXPECT_THROW(TnvFiles::CopyFileKeepingPath32(src, longStart, true, OVERWRITE), Exception);
    // Without the flag the long target is simply used (no 260-character limit here).
    EXPECT_TRUE(TnvFiles::CopyFileKeepingPath32(src, longStart, false, OVERWRITE));
}

TEST_F(nvFilesCopy, MovesAndForceMoves) {
    put(f("a.txt"), "A");
    put(f("b.txt"), "B");
    EXPECT_FALSE(TnvFiles::MoveFile32(d + u"a.txt", d + u"b.txt")); // never replaces
    EXPECT_EQ(get(f("b.txt")), "B");
    EXPECT_TRUE(exists(f("a.txt")));
    EXPECT_TRUE(TnvFiles::ForceMoveFile32(d + u"a.txt", d + u"b.txt"));
    EXPECT_EQ(get(f("b-2.txt")), "A");

    // IF_NOT_SAME_USE_UNIQUE_FILE_NAME: identical -> source deleted; different -> -2 name.
    put(f("s.txt"), "B");
    EXPECT_EQ(
        TnvFiles::ForceMoveFile32(d + u"s.txt", d + u"b.txt", IF_NOT_SAME_USE_UNIQUE_FILE_NAME),
        d + u"b.txt");
    EXPECT_FALSE(exists(f("s.txt")));
    put(f("s.txt"), "other");
    EXPECT_EQ(
        TnvFiles::ForceMoveFile32(d + u"s.txt", d + u"b.txt", IF_NOT_SAME_USE_UNIQUE_FILE_NAME),
        d + u"b-3.txt");
    EXPECT_EQ(get(f("b-3.txt")), "other");
    // IF_SAME_DO_NOTHING onto an identical file: nothing moved, empty result.
    put(f("s.txt"), "B");
    EXPECT_EQ(TnvFiles::ForceMoveFile32(d + u"s.txt", d + u"b.txt", IF_SAME_DO_NOTHING), u"");
    EXPECT_TRUE(exists(f("s.txt")));
    // OVERWRITE replaces; a failed move is not reported with a destination.
    EXPECT_EQ(TnvFiles::ForceMoveFile32(d + u"s.txt", d + u"b-3.txt", OVERWRITE), d + u"b-3.txt");
    EXPECT_EQ(get(f("b-3.txt")), "B");
    put(f("s.txt"), "S");
    EXPECT_EQ(TnvFiles::ForceMoveFile32(d + u"s.txt", d + u"nofolder/x.txt", OVERWRITE), u"");
    EXPECT_EQ(get(f("s.txt")), "S");

    EXPECT_EQ(TnvFiles::MoveAndGetFileWithUniqueFileName(d + u"none", d + u"b.txt"), u"");
    EXPECT_EQ(TnvFiles::MoveAndGetFileWithUniqueFileName(d + u"s.txt", d + u"b.txt"),
              d + u"b-4.txt");
}

TEST_F(nvFilesCopy, IdenticalButUnreadableSourceIsNeverDeleted) {
    put(f("b.txt"), "");
    ASSERT_TRUE(make_unreadable(f("s.txt")));
    // Not readable, so not identical: the source is moved to a free name, never deleted.
    String r =
        TnvFiles::ForceMoveFile32(d + u"s.txt", d + u"b.txt", IF_NOT_SAME_USE_UNIQUE_FILE_NAME);
    EXPECT_EQ(r, d + u"b-2.txt");
    EXPECT_EQ(get(f("b.txt")), "");
    EXPECT_TRUE(TnvFiles::FileExists(d + u"b-2.txt"));
}

TEST_F(nvFilesCopy, MoveAcrossFileSystems) {
    struct stat a, b;
    if (::stat("/dev/shm", &b) != 0 || ::stat(dir.path().c_str(), &a) != 0 || a.st_dev == b.st_dev)
        GTEST_SKIP() << "no second file system at /dev/shm";
    std::string other = "/dev/shm/nvfiles-move-" + std::to_string(::getpid());
    put(f("big.bin"), std::string(300000, 'z'));
    ASSERT_TRUE(TnvFiles::MoveFile32(d + u"big.bin", S(other)));
    EXPECT_FALSE(exists(f("big.bin")));
    EXPECT_EQ(get(other), std::string(300000, 'z'));
    // Back again, refused when the destination exists.
    put(f("big.bin"), "taken");
    EXPECT_FALSE(TnvFiles::MoveFile32(S(other), d + u"big.bin"));
    EXPECT_TRUE(exists(other));
    EXPECT_EQ(get(f("big.bin")), "taken");
    ::unlink(other.c_str());
}

TEST_F(nvFilesCopy, TreeCopyAndMove) {
    TnvFiles::CreatePath(d + u"src/sub/", true);
    put(f("src/a.pdf"), "a");
    put(f("src/keep.txt"), "k");
    put(f("src/sub/b.pdf"), "b");
    put(f("src/.hidden.pdf"), "h");
    EXPECT_EQ(TnvFiles::CopyFile32(d + u"src/*.pdf", d + u"copy/", true), 2);
    EXPECT_EQ(get(f("copy/sub/b.pdf")), "b");
    EXPECT_FALSE(exists(f("copy/keep.txt")));

    EXPECT_EQ(TnvFiles::MoveFile32(d + u"src/*.pdf", d + u"moved/", true, false, true), 2);
    EXPECT_EQ(get(f("moved/sub/b.pdf")), "b");
    EXPECT_FALSE(exists(f("src/sub")));     // emptied folder removed
    EXPECT_TRUE(exists(f("src/keep.txt"))); // folder with a file stays
    EXPECT_TRUE(exists(f("src/.hidden.pdf")));
    EXPECT_EQ(TnvFiles::MoveFile32(d + u"src/*.pdf", d + u"moved/", false, true, false), 1);
    EXPECT_EQ(get(f("moved/.hidden.pdf")), "h");
}

// A name that holds a backslash is not listed: every path takes the backslash for a
// separator, so a file "..\out\x.pdf" that another account put in a hot folder, listed and
// passed on, made a move, a copy or a delete act on out/x.pdf outside the folder. Nor is a name
// that is no UTF-8: its text names its twin with U+FFFD, which was taken in its place. Each is
// said once, on standard error, its bytes escaped.
TEST_F(nvFilesCopy, NamesHoldingABackslashOrNoUtf8AreNotListedButSaid) {
    TnvFiles::CreatePath(d + u"in/", true);
    TnvFiles::CreatePath(d + u"out/", true);
    put(f("out/x.pdf"), "outside");
    put(f("in/..\\out\\x.pdf"), "planted");
    put(f("in/plain.pdf"), "plain");
    put(f("in/0000\xFF\x1B[2J.pdf"), "not utf-8");
    TStringList listed;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(TnvFiles::GetFileListByFileAgeInMinutes(d + u"in/*.pdf", 0, listed, faOlder, 32, 0),
              1);
    EXPECT_EQ(listed.Get(0), d + u"in/plain.pdf");
    listed.Clear();
    EXPECT_EQ(TnvFiles::GetFileListByFileAgeInMinutes(d + u"in/*.pdf", 0, listed, faOlder, 32, 0),
              1);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 2) << said;
    EXPECT_NE(said.find("file '" + f("in/") +
                        "..\\\\out\\\\x.pdf' not listed: its name holds a "
                        "backslash, which a path takes for a separator\n"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("file '" + f("in/") +
                        "0000\\xFF\\x1B[2J.pdf' not listed: its name is "
                        "not UTF-8, and a path could name another file in its place\n"),
              std::string::npos)
        << said;
    // Its twin is listed as itself.
    put(f("in/0000\xEF\xBF\xBD\x1B[2J.pdf"), "twin");
    listed.Clear();
    EXPECT_EQ(
        TnvFiles::GetFileListByFileAgeInMinutes(d + u"in/0000*.pdf", 0, listed, faOlder, 32, 0), 1);
    EXPECT_EQ(get(StringToUtf8(listed.Get(0))), "twin");
    ASSERT_EQ(::unlink(f("in/0000\xEF\xBF\xBD\x1B[2J.pdf").c_str()), 0);
    EXPECT_EQ(TnvFiles::CopyFile32(d + u"in/*.pdf", d + u"copy/", false), 1);
    EXPECT_EQ(TnvFiles::MoveFile32(d + u"in/*.pdf", d + u"done/", false, false, false), 1);
    EXPECT_EQ(get(f("done/plain.pdf")), "plain");
    put(f("in/plain.pdf"), "plain");
    EXPECT_EQ(TnvFiles::DeleteFile32(d + u"in/*.pdf", 0, false, false), 1);
    EXPECT_EQ(get(f("out/x.pdf")), "outside");
    EXPECT_EQ(get(f("in/..\\out\\x.pdf")), "planted");
}

// A hot folder of another user (the service user's, where a scanner account drops files): a
// folder it swapped for a link to a root-only folder, and a file it made a link to a root
// file, are not followed by a root run's moves, copies and deletes; nothing is read from,
// written into or removed from the root-only folder. Root's own link in root's folder is followed
// as before.
TEST_F(nvFilesCopy, MovesAndCopiesFollowNoLinkAnotherUserPlanted) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a hot folder and its links to another user";
    using platform::test::kOtherUser;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    TnvFiles::CreatePath(d + u"private/", true);
    ASSERT_EQ(::chmod(f("private").c_str(), 0700), 0);
    put(f("private/secret.pdf"), "root secret");
    TnvFiles::CreatePath(d + u"inbox/", true);
    put(f("inbox/scan.pdf"), "scan");
    ASSERT_EQ(::symlink(f("private").c_str(), f("inbox/done").c_str()), 0);
    ASSERT_EQ(::symlink(f("private/secret.pdf").c_str(), f("inbox/link.pdf").c_str()), 0);
    for (const char *name : {"inbox", "inbox/scan.pdf", "inbox/done", "inbox/link.pdf"})
        ASSERT_EQ(::lchown(f(name).c_str(), kOtherUser, kOtherUser), 0) << name;
    ::mkdir(f("archive").c_str(), 0755);

    EXPECT_FALSE(TnvFiles::MoveFile32(d + u"inbox/scan.pdf", d + u"inbox/done/scan.pdf"));
    EXPECT_FALSE(TnvFiles::CopyFile32(d + u"inbox/scan.pdf", d + u"inbox/done/scan.pdf"));
    EXPECT_EQ(TnvFiles::ForceMoveFile32(d + u"inbox/scan.pdf", d + u"inbox/done/x.pdf", OVERWRITE),
              u"");
    EXPECT_FALSE(TnvFiles::CopyFile32(d + u"inbox/link.pdf", d + u"archive/link.pdf"));
    EXPECT_FALSE(TnvFiles::MoveFile32(d + u"inbox/done/secret.pdf", d + u"archive/secret.pdf"));
    EXPECT_EQ(TnvFiles::DeleteFile32(d + u"inbox/done/*.pdf", 0, false, false), 0);
    EXPECT_FALSE(TnvFiles::ForceDeleteFile(d + u"inbox/done/secret.pdf"));
    EXPECT_FALSE(exists(f("private/scan.pdf")));
    EXPECT_FALSE(exists(f("private/x.pdf")));
    EXPECT_FALSE(exists(f("archive/link.pdf")));
    EXPECT_EQ(get(f("private/secret.pdf")), "root secret");
    EXPECT_EQ(get(f("inbox/scan.pdf")), "scan");
    // Root's own link, in a folder of root's.
    ASSERT_EQ(::symlink(f("private").c_str(), f("own").c_str()), 0);
    EXPECT_TRUE(TnvFiles::CopyFile32(d + u"own/secret.pdf", d + u"archive/secret.pdf"));
    EXPECT_EQ(get(f("archive/secret.pdf")), "root secret");
}

// A copy never carries a set-user or set-group bit: made by root, of a file another user may
// have made set-user, it would run as root.
TEST_F(nvFilesCopy, CopiesCarryNoSetUserOrSetGroupBit) {
    put(f("tool.pdf"), "#!/bin/sh\n");
    ASSERT_EQ(::chmod(f("tool.pdf").c_str(), 06755), 0);
    ASSERT_TRUE(TnvFiles::CopyFile32(d + u"tool.pdf", d + u"copy.pdf"));
    struct stat st {};
    ASSERT_EQ(::stat(f("copy.pdf").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
}

TEST_F(nvFilesCopy, SyncCopyMirrorsAndCleans) {
    TnvFiles::CreatePath(d + u"src/sub/", true);
    TnvFiles::CreatePath(d + u"src/skip/", true);
    put(f("src/a.txt"), "a");
    put(f("src/sub/b.txt"), "b");
    put(f("src/skip/c.txt"), "c");
    TStringList excl;
    excl.Add(S(dir.path() + "/src/SKIP/"));
    EXPECT_EQ(TnvFiles::SyncCopyFile32(d + u"src/*", d + u"dst", true, false, false, &excl), 2);
    EXPECT_EQ(excl.Get(0), UpperCaseW(S(dir.path() + "/src/SKIP/")));
    EXPECT_FALSE(exists(f("dst/skip/c.txt")));
    EXPECT_EQ(TnvFiles::SyncCopyFile32(d + u"src/*", d + u"dst", true, false, false, nullptr), 1);
    EXPECT_EQ(TnvFiles::SyncCopyFile32(d + u"src/*", d + u"dst", true, false, false, nullptr), 0);
    ::unlink(f("src/a.txt").c_str());
    ::unlink(f("src/sub/b.txt").c_str());
    ::rmdir(f("src/sub").c_str());
    EXPECT_EQ(TnvFiles::SyncCopyFile32(d + u"src/*", d + u"dst", true, false, false, nullptr), 0);
    EXPECT_FALSE(exists(f("dst/a.txt")));
    EXPECT_FALSE(exists(f("dst/sub")));
    EXPECT_TRUE(exists(f("dst/skip/c.txt")));
}

TEST_F(nvFilesCopy, SyncNeverDeletesWhatItCannotSee) {
    TnvFiles::CreatePath(d + u"src/sub/", true);
    put(f("src/sub/b.txt"), "b");
    EXPECT_EQ(TnvFiles::SyncCopyFile32(d + u"src/*", d + u"dst", true, false, false, nullptr), 1);
    // The source folder cannot be looked into (a link loop: ELOOP below it, also for root).
    // Not seeing the source is not the source being gone: the mirror keeps its files.
    ::rename(f("src/sub").c_str(), f("src/sub.real").c_str());
    ASSERT_EQ(::symlink("sub", f("src/sub").c_str()), 0);
    TnvFiles::SyncCopyFile32(d + u"src/*", d + u"dst", true, false, false, nullptr);
    EXPECT_EQ(get(f("dst/sub/b.txt")), "b");
}

TEST_F(nvFilesCopy, SyncWithAMissingSourceKeepsTheMirror) {
    TnvFiles::CreatePath(d + u"dst/", true);
    put(f("dst/a.txt"), "a");
    EXPECT_EQ(TnvFiles::SyncCopyFile32(d + u"nosuchsrc/*", d + u"dst", true, false, false, nullptr),
              0);
    EXPECT_EQ(get(f("dst/a.txt")), "a");
}

TEST_F(nvFilesCopy, SyncCopyReportsFailures) {
    put(f("a.txt"), "a");
    put(f("dst"), "a file where the folder should be");
    EXPECT_THROW(TnvFiles::SyncCopyFile32(d + u"a.txt", d + u"dst", false, true, true, nullptr),
                 Exception);
    EXPECT_EQ(TnvFiles::SyncCopyFile32(d + u"a.txt", d + u"dst", false, true, false, nullptr), 0);
}

TEST_F(nvFilesCopy, DeleteFile32AndForceDelete) {
    put(f("old.txt"), "o");
    put(f("new.txt"), "n");
    put(f("Setup.EXE"), "e");
    put(f("driver.sys"), "s");
    put(f(".hidden"), "h");
    TnvFiles::SetFileDate(d + u"old.txt", Now() - 2.0 / 24);
    TnvFiles::SetFileDate(d + u"Setup.EXE", Now() - 2.0 / 24);
    EXPECT_EQ(TnvFiles::DeleteFile32(d + u"*.*", 60, false, true), 1);
    EXPECT_FALSE(exists(f("old.txt")));
    EXPECT_TRUE(exists(f("new.txt")));
    EXPECT_TRUE(exists(f("Setup.EXE")));
    EXPECT_EQ(TnvFiles::DeleteFile32(d + u"*.*", 0, false, false), 3);
    EXPECT_TRUE(exists(f(".hidden")));

    put(f("ro.txt"), "r");
    ::chmod(f("ro.txt").c_str(), 0444);
    EXPECT_TRUE(TnvFiles::ForceDeleteFile(d + u"ro.txt"));
    EXPECT_FALSE(exists(f("ro.txt")));
    EXPECT_TRUE(TnvFiles::ForceDeleteFile(d + u"missing.txt"));
    // Something that cannot be deleted (a non-empty folder) is reported after ten tries.
    ::mkdir(f("busy").c_str(), 0755);
    put(f("busy/x"), "x");
    EXPECT_FALSE(TnvFiles::ForceDeleteFile(d + u"busy"));
}

// The program removes its own files in the installation's folders, which another user may
// write: that user swaps the name for a link to a root file between ForceDeleteFile's looks and
// its removal, as often as it can: the root file never changes mode (nothing is made writable
// by path first).
TEST_F(nvFilesCopy, AForcedDeleteChangesNoModeThroughANameSwappedForALink) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to stand for the service user and an administrator";
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::string svc = f("svc"), name = f("svc/x.tmp"), aside = f("svc/x.aside");
    const std::string secret = f("secret");
    put(secret, "root secret");
    ASSERT_EQ(::chmod(secret.c_str(), 0400), 0);
    ASSERT_EQ(::mkdir(svc.c_str(), 0755), 0);
    ASSERT_EQ(::chown(svc.c_str(), platform::test::kOtherUser, platform::test::kOtherUser), 0);
    const platform::test::OtherUserLoop swapper([&] {
        struct stat st;
        if (::lstat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::rename(name.c_str(), aside.c_str()) == 0)
            ::symlink(secret.c_str(), name.c_str());
    });
    ASSERT_TRUE(swapper.Started());
    for (int i = 0; i < 500; ++i) {
        ::unlink(name.c_str());
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0)
            ::close(fd);
        TnvFiles::ForceDeleteFile(S(name));
    }
    struct stat st {};
    ASSERT_EQ(::stat(secret.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0400u);
    EXPECT_EQ(get(secret), "root secret");
}

TEST_F(nvFilesCopy, RecycleBin) {
    test::ScopedEnv env("XDG_DATA_HOME", dir.path().c_str());
    put(f("gone.txt"), "g");
    EXPECT_TRUE(TnvFiles::MoveFileToRecycleBin(d + u"gone.txt"));
    EXPECT_FALSE(exists(f("gone.txt")));
    EXPECT_EQ(get(f("Trash/files/gone.txt")), "g");
    EXPECT_TRUE(exists(f("Trash/info/gone.txt.trashinfo")));
    EXPECT_FALSE(TnvFiles::MoveFileToRecycleBin(d + u"gone.txt"));
}
