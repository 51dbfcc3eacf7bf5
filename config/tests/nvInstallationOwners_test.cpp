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
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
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
}

} // namespace nv::owners_test
