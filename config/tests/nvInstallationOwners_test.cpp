// Who controls a place of the installation: owners and writers along its path, links on the
// way, places not there, and the refusal's command.
#include "config/nvInstallationOwners.h"

#include "platform/nvHeldFolder.h"
#include "platform/nvPaths.h"
#include "platform/tests/other_user.h"
#include "platform/tests/test_util.h"
#include "system/tests/test_env.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace nv::owners_test {

using platform::test::kOtherUser;
using platform::test::TempDir;

// A group id that no group and no user has: a group that holds nobody.
constexpr gid_t kEmptyGroup = 4000123;

void mkdir_as(const std::string &Path, mode_t Mode, uid_t Uid, gid_t Gid) {
    ASSERT_EQ(::mkdir(Path.c_str(), 0700), 0) << Path;
    ASSERT_EQ(::chown(Path.c_str(), Uid, Gid), 0) << Path;
    ASSERT_EQ(::chmod(Path.c_str(), Mode), 0) << Path;
}

void file_as(const std::string &Path, mode_t Mode, uid_t Uid, gid_t Gid) {
    const int fd = ::open(Path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << Path;
    ::close(fd);
    ASSERT_EQ(::chown(Path.c_str(), Uid, Gid), 0) << Path;
    ASSERT_EQ(::chmod(Path.c_str(), Mode), 0) << Path;
}

void link_as(const std::string &Target, const std::string &Path, uid_t Uid) {
    ASSERT_EQ(::symlink(Target.c_str(), Path.c_str()), 0) << Path;
    ASSERT_EQ(::lchown(Path.c_str(), Uid, Uid), 0) << Path;
}

// An access list of the mode's entries and one user entry that may write (the extended
// attribute's form); false when the file system keeps none.
bool grant_write(const std::string &Path, uid_t Uid) {
    const auto entry = [](std::string &out, uint16_t tag, uint16_t perm, uint32_t id) {
        for (const uint32_t v : {uint32_t(tag), uint32_t(perm)})
            out.append({char(v & 0xff), char(v >> 8)});
        out.append({char(id & 0xff), char(id >> 8 & 0xff), char(id >> 16 & 0xff), char(id >> 24)});
    };
    std::string acl = {2, 0, 0, 0};
    entry(acl, 0x01, 7, UINT32_MAX); // the owner
    entry(acl, 0x02, 7, Uid);        // the user
    entry(acl, 0x04, 5, UINT32_MAX); // the owning group
    entry(acl, 0x10, 7, UINT32_MAX); // the mask
    entry(acl, 0x20, 5, UINT32_MAX); // others
    return ::setxattr(Path.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0;
}

// Each place alone, as a run as root sees it: what passes, and the refusal of what does not.
TEST(InstallationOwners, APlaceAndEveryFolderOnItsWayAreRootsOrTheRunningUsersAlone) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give folders to another user";
    const TempDir dir;
    const std::string d = dir.path();
    ASSERT_EQ(::chmod(d.c_str(), 0755), 0);
    struct Case {
        const char *what;
        std::function<void()> make;
        std::string place;
        std::string refusal; // empty: it passes
    };
    // Links of root one after the other, Name1 naming Target and NameN naming Name(N-1).
    const auto chain = [&](const std::string &Name, int Links, const std::string &Target) {
        std::string to = Target;
        for (int i = 1; i <= Links; ++i) {
            const std::string link = d + "/" + Name + std::to_string(i);
            link_as(to, link, 0);
            to = link;
        }
    };
    // 17 folders of root of 250 characters each, one in the other: a path longer than the
    // system looks at, named through a link of root to the eighth and, in it, a relative link
    // "tail" to the last, which the other user is given.
    const auto deep = [&](const std::string &Link) {
        const std::string name(250, 'x');
        std::string first = d, rest;
        int fd = ::open(d.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        for (int i = 1; i <= 17 && fd >= 0; ++i) {
            const std::string part = name + std::to_string(i);
            ASSERT_EQ(::mkdirat(fd, part.c_str(), 0755), 0);
            const int next = ::openat(fd, part.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            ::close(fd);
            fd = next;
            if (i <= 8)
                first += "/" + part;
            else
                rest += part + "/";
        }
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::fchownat(fd, "", kOtherUser, kOtherUser, AT_EMPTY_PATH), 0);
        ::close(fd);
        link_as(first, Link, 0);
        link_as(rest, first + "/tail", 0);
    };
    const std::string nobody = platform::user_name(kOtherUser);
    const std::vector<Case> cases = {
        {"a folder of root", [&] { mkdir_as(d + "/a", 0755, 0, 0); }, d + "/a", ""},
        {"a file of root in it",
         [&] {
             mkdir_as(d + "/b", 0755, 0, 0);
             file_as(d + "/b/f", 0644, 0, 0);
         },
         d + "/b/f", ""},
        {"a folder of the other user", [&] { mkdir_as(d + "/c", 0755, kOtherUser, kOtherUser); },
         d + "/c", "the place '" + d + "/c' belongs to " + nobody + ", not to root"},
        {"a file below a folder of the other user",
         [&] {
             mkdir_as(d + "/e", 0755, kOtherUser, kOtherUser);
             file_as(d + "/e/f", 0644, 0, 0);
         },
         d + "/e/f",
         "the folder '" + d + "/e' on the way to the place '" + d + "/e/f' belongs to " + nobody +
             ", not to root"},
        {"a file every user may write",
         [&] {
             mkdir_as(d + "/g", 0755, 0, 0);
             file_as(d + "/g/f", 0666, 0, 0);
         },
         d + "/g/f",
         "the place '" + d + "/g/f' may be written by every user (chmod o-w '" + d + "/g/f')"},
        {"a folder on the way that every user may write",
         [&] {
             mkdir_as(d + "/h", 0777, 0, 0);
             mkdir_as(d + "/h/i", 0755, 0, 0);
         },
         d + "/h/i",
         "the folder '" + d + "/h' on the way to the place '" + d +
             "/h/i' may be written by every user (chmod o-w '" + d + "/h')"},
        {"a sticky folder on the way (as /tmp)",
         [&] {
             mkdir_as(d + "/j", 01777, 0, 0);
             mkdir_as(d + "/j/k", 0755, 0, 0);
         },
         d + "/j/k", ""},
        {"a sticky folder that every user may write as the place",
         [&] { mkdir_as(d + "/l", 01777, 0, 0); }, d + "/l",
         "the place '" + d + "/l' may be written by every user (chmod o-w '" + d + "/l')"},
        {"a place not there in a sticky folder, where another user may make it",
         [&] { mkdir_as(d + "/m", 01777, 0, 0); }, d + "/m/missing",
         "the place '" + d + "/m/missing' does not exist, and the folder '" + d +
             "/m' that would hold it may be written by every user (chmod o-w '" + d + "/m')"},
        {"a place not there in a folder of root", [&] { mkdir_as(d + "/n", 0755, 0, 0); },
         d + "/n/missing", ""},
        {"group write for a group that holds no other user",
         [&] { mkdir_as(d + "/o", 0775, 0, kEmptyGroup); }, d + "/o", ""},
        {"group write for the group of the other user",
         [&] { mkdir_as(d + "/p", 0775, 0, kOtherUser); }, d + "/p",
         "the place '" + d + "/p' may be written by the users of group "},
        {"a link of the other user on the way",
         [&] {
             mkdir_as(d + "/q", 0777 | S_ISVTX, 0, 0);
             mkdir_as(d + "/target", 0755, 0, 0);
             link_as(d + "/target", d + "/q/link", kOtherUser);
         },
         d + "/q/link/f",
         "the folder '" + d + "/q/link' on the way to the place '" + d +
             "/q/link/f' is a symbolic link of " + nobody + " in a folder of root: not followed"},
        {"a link of root to a folder of the other user: what it names is checked",
         [&] {
             mkdir_as(d + "/r", 0755, 0, 0);
             mkdir_as(d + "/theirs", 0755, kOtherUser, kOtherUser);
             link_as(d + "/theirs", d + "/r/link", 0);
         },
         d + "/r/link",
         "the place '" + d + "/r/link' ('" + d + "/theirs') belongs to " + nobody +
             ", not to root"},
        {"a link of root to a folder of root", [&] { link_as(d + "/a", d + "/r/link2", 0); },
         d + "/r/link2", ""},
        // What cannot be judged is refused: SQLite follows more links than the kernel, and a
        // walk of folders reaches what a path too long to look at names.
        {"40 links of root, one after the other, to a folder of root",
         [&] { chain("forty", 40, d + "/a"); }, d + "/forty40", ""},
        {"41 links of root, one after the other", [&] { chain("more", 41, d + "/a"); },
         d + "/more41/f",
         "the folder '" + d + "/more1' on the way to the place '" + d +
             "/more41/f' is a symbolic link beyond the 40 that are followed on the way: not "
             "judged"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.make();
        if (HasFatalFailure())
            return;
        const std::string got = InstallationOwners::PlaceProblem({c.place, "the place"});
        if (c.refusal.empty()) {
            EXPECT_EQ(got, "");
        } else {
            EXPECT_EQ(got.substr(0, c.refusal.size()), c.refusal) << got;
        }
    }

    // Folders deeper than a path may be long are judged all the same, by their descriptors.
    deep(d + "/deep");
    const std::string deepest = InstallationOwners::PlaceProblem({d + "/deep/tail/f", "the place"});
    EXPECT_EQ(deepest.substr(0, 12), "the folder '") << deepest;
    EXPECT_NE(deepest.find(std::string(250, 'x') + "17' on the way to the place '" + d +
                           "/deep/tail/f' belongs to " + nobody + ", not to root"),
              std::string::npos)
        << deepest;

    // An access list that lets the other user write: the mode's group bits are its mask.
    mkdir_as(d + "/acl", 0775, 0, kEmptyGroup);
    if (!grant_write(d + "/acl", kOtherUser))
        GTEST_SKIP() << "the file system keeps no access lists";
    EXPECT_EQ(InstallationOwners::PlaceProblem({d + "/acl", "the place"}),
              "the place '" + d + "/acl' may be written by " + nobody +
                  ", by its access list (setfacl -x u:" + nobody + " '" + d + "/acl')");
}

// The refusal of a program's start names the first place (the registry folder before the
// installation), its owner and the command that runs the program as that owner, with the
// program's own command line quoted for the shell.
TEST(InstallationOwners, TheRefusalSaysTheCommandThatRunsTheProgramAsTheOwner) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give folders to another user";
    const TempDir dir;
    const std::string reg = dir.file("reg"), sys = dir.file("sys");
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    mkdir_as(reg, 0750, kOtherUser, kOtherUser);
    mkdir_as(sys, 0750, kOtherUser, kOtherUser);
    const test::ScopedEnv registry("NORVIK_REGISTRY", reg.c_str());
    InstallationOwners::Request r;
    r.CommandLine = {"nvautomationbatch", "--Start=true", "--Script0=Demo/it's"};
    r.SystemFolder = sys;
    const std::string nobody = platform::user_name(kOtherUser);
    EXPECT_EQ(InstallationOwners::Problem(r),
              "the registry folder (NORVIK_REGISTRY) '" + reg + "/' belongs to " + nobody +
                  ", not to root: a program takes nothing from a place that another user "
                  "controls or may change; run it as " +
                  nobody + ": runuser -u " + nobody + " -- env NORVIK_REGISTRY=" + reg + " " +
                  platform::executable_path() + " --Start=true '--Script0=Demo/it'\\''s'");
    ASSERT_EQ(::chown(reg.c_str(), 0, 0), 0);
    const std::string installation = "the installation folder '" + sys + "/' belongs to " + nobody;
    EXPECT_EQ(InstallationOwners::Problem(r).substr(0, installation.size()), installation);
    ASSERT_EQ(::chown(sys.c_str(), 0, 0), 0);
    EXPECT_EQ(InstallationOwners::Problem(r), "");

    // Run as another user only the installation's own: a place of a user id without a name (a
    // removed account), or a link another user put on the way, is said with what to give to
    // root or to remove, every path absolute.
    mkdir_as(sys + "/cfg", 0755, 4242, 4242);
    EXPECT_EQ(InstallationOwners::Problem(r),
              "the installation's cfg/ '" + sys +
                  "/cfg/' belongs to 4242 (a user id without a "
                  "name), not to root: a program takes nothing from a place that another user "
                  "controls or may change; give it to root (chown root '" +
                  sys +
                  "/cfg') or remove "
                  "it");
    ASSERT_EQ(::chown((sys + "/cfg").c_str(), 0, 0), 0);
    mkdir_as(dir.file("shared"), 01777, 0, 0);
    link_as(sys, dir.file("shared/sys"), kOtherUser);
    r.SystemFolder = dir.file("shared/sys");
    EXPECT_EQ(InstallationOwners::Problem(r),
              "the installation folder '" + dir.file("shared/sys") + "/' is a symbolic link of " +
                  nobody +
                  " in a folder of root: not followed: a program takes nothing from a place that "
                  "another user controls or may change; remove the link (rm '" +
                  dir.file("shared/sys") + "')");

    // The command works when pasted in another folder: the registry folder and a script file
    // named relative to the folder the program started in are given as absolute paths, a
    // script node's name as it is.
    ASSERT_EQ(::chown(reg.c_str(), kOtherUser, kOtherUser), 0);
    std::ofstream(dir.file("a script.nva")) << "begin end.";
    char before[4096];
    ASSERT_NE(::getcwd(before, sizeof before), nullptr);
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    {
        const test::ScopedEnv relative("NORVIK_REGISTRY", "reg");
        r.CommandLine = {"nvautomationbatch", "--Script0=a script.nva", "--Script1=Demo/Main",
                         "--LogFile=log/run"};
        const std::string said = InstallationOwners::Problem(r);
        EXPECT_NE(said.find("; run it as " + nobody + ": runuser -u " + nobody +
                            " -- env NORVIK_REGISTRY=" + reg + " " + platform::executable_path() +
                            " '--Script0=" + dir.file("a script.nva") +
                            "' --Script1=Demo/Main "
                            "--LogFile=" +
                            dir.file("log/run")),
                  std::string::npos)
            << said;
    }
    ASSERT_EQ(::chdir(before), 0);
}

// The command a refusal gives for what to do, run as it is printed by a shell from another
// folder, does what it says, whatever the path holds (a quote, a blank, a line feed, a byte that
// is no UTF-8): the place passes afterwards.
TEST(InstallationOwners, WhatARefusalSaysToDoWorksWhenPasted) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give folders to another user";
    const TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::string odd = dir.file("it's a\nfolder \xFF"), place = odd + "/place";
    mkdir_as(odd, 0755, 0, 0);
    // The shell word after the command's name: quoted parts ('...', '\'', $'...') up to the
    // first character outside them.
    const auto pasted = [](const std::string &Line, const std::string &Command) {
        const size_t at = Line.find("(" + Command + " ");
        if (at == std::string::npos)
            return std::string();
        size_t i = at + 1 + Command.size() + 1;
        while (i < Line.size()) {
            if (Line[i] == '\\' && i + 1 < Line.size() && Line[i + 1] == '\'') {
                i += 2;
            } else if (Line[i] == '\'') {
                i = Line.find('\'', i + 1) + 1;
            } else if (Line.compare(i, 2, "$'") == 0) {
                for (i += 2; i < Line.size() && Line[i] != '\''; ++i)
                    i += Line[i] == '\\';
                ++i;
            } else {
                break;
            }
        }
        return Line.substr(at + 1, i - at - 1);
    };
    const struct {
        const char *what;
        std::function<void()> make;
        const char *command;
    } cases[] = {
        {"a file of another user", [&] { file_as(place, 0644, kOtherUser, kOtherUser); },
         "chown root"},
        {"a folder every user may write", [&] { mkdir_as(place, 0777, 0, 0); }, "chmod o-w"},
        {"a link another user planted in a folder every user may write",
         [&] {
             ASSERT_EQ(::chmod(odd.c_str(), 01777), 0);
             link_as("/etc", place, kOtherUser);
         },
         "rm"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        c.make();
        const std::string line = InstallationOwners::PlacesProblem({{place, "the place"}}, {"p"});
        const std::string command = pasted(line, c.command);
        ASSERT_NE(command, "") << line;
        const pid_t shell = ::fork();
        if (shell == 0) {
            if (::chdir("/") == 0)
                ::execl("/bin/bash", "bash", "-c", command.c_str(), static_cast<char *>(nullptr));
            ::_exit(127);
        }
        int status = -1;
        std::string where;
        // A hang guard far past what a chown or an rm takes.
        ASSERT_TRUE(nv::platform::test::WaitChild(shell, std::chrono::seconds(60), status, &where))
            << command << ": " << where;
        EXPECT_EQ(status, 0) << command;
        ASSERT_EQ(::chmod(odd.c_str(), 0755), 0);
        EXPECT_EQ(InstallationOwners::PlacesProblem({{place, "the place"}}, {"p"}), "") << command;
        std::filesystem::remove_all(place);
    }
}

// A run as root takes the installation's whole tree as it is, so each entry of it is judged but
// the spool folders' (the log, the run records, the blobs), where another user may write data
// that is never taken as code: a folder, the mark of a full installation, OCR data and the
// scratch folder of another user, or a link to what another user may change, are refused; a
// loop of links passes. A run of the installation's own user over its own installation does
// not walk it.
TEST(InstallationOwners, AsRootTheWholeInstallationTreeButItsSpoolFoldersIsJudged) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give folders to another user";
    const TempDir dir;
    const std::string reg = dir.file("reg"), sys = dir.file("sys") + "/";
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    mkdir_as(reg, 0755, 0, 0);
    mkdir_as(sys, 0755, 0, 0);
    for (const char *f : {"cfg", "sys", "sys/com", "sys/com/ocr", "sys/com/ocr/tesseract",
                          "sys/temp", "log", "log/batch", "data", "data/claims", "data/blobs"})
        mkdir_as(sys + f, 0755, 0, 0);
    file_as(sys + "sys/com/ocr/tesseract/eng.traineddata", 0644, 0, 0);
    mkdir_as(dir.file("theirs"), 0755, kOtherUser, kOtherUser);
    mkdir_as(dir.file("outside"), 0755, 0, 0);
    const test::ScopedEnv registry("NORVIK_REGISTRY", reg.c_str());
    InstallationOwners::Request r;
    r.CommandLine = {"nvautomationbatch"};
    r.SystemFolder = sys;
    const std::string nobody = platform::user_name(kOtherUser);
    const std::string notRoot =
        "' of the installation folder belongs to " + nobody + ", not to root";
    struct Case {
        const char *what;
        std::function<void()> make, undo;
        std::string refusal; // empty: it passes
    };
    const auto give = [](const std::string &Path) {
        return [Path] { ASSERT_EQ(::lchown(Path.c_str(), kOtherUser, kOtherUser), 0); };
    };
    const auto back = [](const std::string &Path) {
        return [Path] { ASSERT_EQ(::lchown(Path.c_str(), 0, 0), 0); };
    };
    const auto remove = [](const std::string &Path) {
        return [Path] { std::filesystem::remove_all(Path); };
    };
    const std::vector<Case> cases = {
        {"all root's", [] {}, [] {}, ""},
        {"sys/ itself", give(sys + "sys"), back(sys + "sys"), "a folder '" + sys + "sys" + notRoot},
        {"the mark of a full installation",
         [&] { file_as(sys + "sys/nventerprisesrv", 0644, kOtherUser, kOtherUser); },
         remove(sys + "sys/nventerprisesrv"), "a file '" + sys + "sys/nventerprisesrv" + notRoot},
        {"the OCR data folder", give(sys + "sys/com/ocr/tesseract"),
         back(sys + "sys/com/ocr/tesseract"),
         "a folder '" + sys + "sys/com/ocr/tesseract" + notRoot},
        {"a traineddata file", give(sys + "sys/com/ocr/tesseract/eng.traineddata"),
         back(sys + "sys/com/ocr/tesseract/eng.traineddata"),
         "a file '" + sys + "sys/com/ocr/tesseract/eng.traineddata" + notRoot},
        {"the scratch folder every user may write",
         [&] { ASSERT_EQ(::chmod((sys + "sys/temp").c_str(), 01777), 0); },
         [&] { ASSERT_EQ(::chmod((sys + "sys/temp").c_str(), 0755), 0); },
         "a folder '" + sys +
             "sys/temp' of the installation folder may be written by every "
             "user"},
        {"the spool folders and what another user put there",
         [&] {
             for (const char *f : {"log", "data/claims", "data/blobs"}) {
                 ASSERT_EQ(::chown((sys + f).c_str(), kOtherUser, kOtherUser), 0);
                 ASSERT_EQ(::chmod((sys + f).c_str(), 0777), 0);
             }
             file_as(sys + "log/batch/x.txt", 0666, kOtherUser, kOtherUser);
             ASSERT_EQ(::mkfifo((sys + "data/blobs/fifo").c_str(), 0666), 0);
             link_as("/etc/shadow", sys + "data/claims/shadow", kOtherUser);
         },
         [&] {
             for (const char *f : {"log", "data/claims", "data/blobs"}) {
                 ASSERT_EQ(::chown((sys + f).c_str(), 0, 0), 0);
                 ASSERT_EQ(::chmod((sys + f).c_str(), 0755), 0);
             }
         },
         ""},
        {"a link of root to a folder of the other user",
         [&] { link_as(dir.file("theirs"), sys + "sys/com/linked", 0); },
         remove(sys + "sys/com/linked"),
         "the installation folder's symbolic link '" + sys + "sys/com/linked' ('" +
             dir.file("theirs") + "') belongs to " + nobody + ", not to root"},
        {"what a link of root names is walked too",
         [&] {
             file_as(dir.file("outside/theirs.traineddata"), 0644, kOtherUser, kOtherUser);
             link_as(dir.file("outside"), sys + "sys/com/ocr/more", 0);
         },
         remove(sys + "sys/com/ocr/more"),
         "a file '" + sys + "sys/com/ocr/more/theirs.traineddata" + notRoot},
        {"a loop of links", [&] { link_as("..", sys + "sys/com/up", 0); },
         remove(sys + "sys/com/up"), ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.make();
        if (HasFatalFailure())
            return;
        const std::string got = InstallationOwners::Problem(r);
        if (c.refusal.empty()) {
            EXPECT_EQ(got, "");
        } else {
            EXPECT_EQ(got.substr(0, c.refusal.size()), c.refusal) << got;
            EXPECT_EQ(got.find("runuser"), std::string::npos) << got;
        }
        c.undo();
    }

    // Folders nested deeper than the walk looks are not judged.
    std::string deep = sys + "sys/com";
    for (size_t i = 0; i < InstallationOwners::kMaxTreeDepth; ++i)
        ASSERT_EQ(::mkdir((deep += "/d").c_str(), 0755), 0);
    const std::string tooDeep = InstallationOwners::Problem(r);
    EXPECT_NE(tooDeep.find(" of the installation folder lies deeper than 64 folders: not judged"),
              std::string::npos)
        << tooDeep;
    std::filesystem::remove_all(sys + "sys/com/d");

    // The installation's own user, over its own installation, takes what it holds as its own
    // choice: a file of a third user in it does not stop its runs, but a run as root.
    for (const auto &e : std::filesystem::recursive_directory_iterator(dir.path()))
        ASSERT_EQ(::lchown(e.path().c_str(), kOtherUser, kOtherUser), 0) << e.path();
    file_as(sys + "sys/nventerprisesrv", 0644, 4242, 4242);
    {
        platform::test::FilesAs as(kOtherUser);
        EXPECT_EQ(InstallationOwners::Problem(r), "");
    }
    ASSERT_EQ(::chown(dir.path().c_str(), 0, 0), 0);
    EXPECT_NE(InstallationOwners::Problem(r), "");
}

} // namespace nv::owners_test
