// The user's private folder in the system's temporary folder: made 0700, narrowed when wider,
// and never taken when another user holds its name (a folder or a link of theirs).
#include "platform/nvPaths.h"

#include "platform/tests/other_user.h"
#include "platform/tests/test_util.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace nv::platform {
namespace {

// An environment variable set for the scope.
class ScopedEnv {
public:
    ScopedEnv(const char *Name, const std::string &Value) : name_(Name) {
        if (const char *old = std::getenv(Name))
            old_ = old, had_ = true;
        ::setenv(Name, Value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (had_)
            ::setenv(name_, old_.c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char *name_;
    std::string old_;
    bool had_ = false;
};

// $TMPDIR for the scope.
struct ScopedTmpDir : ScopedEnv {
    explicit ScopedTmpDir(const std::string &Path) : ScopedEnv("TMPDIR", Path) {}
};

// The user folders of user-dirs.dirs: the line of the folder asked for, its quotes and $HOME
// read, the last line without a line end too; a relative path, or no line, gives the default.
TEST(UserDirs, EachFolderFromItsLine) {
    const test::TempDir home;
    const ScopedEnv h("HOME", home.path()), config("XDG_CONFIG_HOME", home.path());
    std::ofstream(home.file("user-dirs.dirs"))
        << "# written by the desktop\n\nXDG_DESKTOP_DIR=\"$HOME/Bureau\"\n"
           "XDG_MUSIC_DIR=\"Musik\"\nXDG_DOCUMENTS_DIR=/data/docs/";
    const struct {
        const char *which;
        std::string expected;
    } rows[] = {{"DESKTOP", home.path() + "/Bureau"},
                {"DOCUMENTS", "/data/docs"},
                {"MUSIC", home.path() + "/Music"},
                {"VIDEOS", home.path() + "/Videos"},
                {"NOTAFOLDER", ""}};
    for (const auto &row : rows)
        EXPECT_EQ(xdg_user_dir(row.which), row.expected) << row.which;
}

TEST(PrivateTempDir, TheUsersOwnFolderOrANewOneWhenAnotherUserHoldsItsName) {
    const bool root = ::geteuid() == 0;
    const std::string own = "norviktest-" + std::to_string(::geteuid());
    enum class Before { Missing, OwnWide, OthersFolder, Link };
    const struct {
        const char *what;
        Before before;
        bool taken; // the fixed name is used
    } cases[] = {
        {"missing", Before::Missing, true},
        {"own folder of mode 0755", Before::OwnWide, true},
        {"a folder of another user", Before::OthersFolder, false},
        {"a symbolic link to a folder of the user", Before::Link, false},
    };
    for (const auto &c : cases) {
        if (c.before == Before::OthersFolder && !root)
            continue; // only root can make a folder of another user
        SCOPED_TRACE(c.what);
        test::TempDir tmp;
        ASSERT_EQ(::chmod(tmp.path().c_str(), 01777), 0); // as /tmp
        const std::string fixed = tmp.file(own);
        if (c.before == Before::OwnWide) {
            ASSERT_EQ(::mkdir(fixed.c_str(), 0755), 0);
            ASSERT_EQ(::chmod(fixed.c_str(), 0755), 0);
        } else if (c.before == Before::OthersFolder) {
            ASSERT_EQ(::mkdir(fixed.c_str(), 0777), 0);
            ASSERT_EQ(::chown(fixed.c_str(), test::kOtherUser, test::kOtherUser), 0);
        } else if (c.before == Before::Link) {
            std::filesystem::create_directory(tmp.file("elsewhere"));
            std::filesystem::create_directory_symlink(tmp.file("elsewhere"), fixed);
        }
        const ScopedTmpDir env(tmp.path());
        ::testing::internal::CaptureStderr();
        const std::string got = private_temp_dir("norviktest");
        const std::string again = private_temp_dir("norviktest");
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(got, again);
        struct stat st {};
        ASSERT_EQ(::lstat(got.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_uid, ::geteuid());
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        if (c.taken) {
            EXPECT_EQ(got, fixed);
            EXPECT_EQ(said, "");
        } else {
            EXPECT_EQ(got.rfind(fixed + "-", 0), 0u) << got;
            EXPECT_EQ(got.size(), fixed.size() + 7) << got;
            // Said once, naming the folder not used.
            EXPECT_EQ(said.rfind("temporary folder '" + fixed + "' ", 0), 0u) << said;
            EXPECT_EQ(said.find('\n'), said.size() - 1) << said;
            struct stat was {};
            ASSERT_EQ(::lstat(fixed.c_str(), &was), 0);
            EXPECT_EQ(c.before == Before::Link, S_ISLNK(was.st_mode));
        }
    }
}

// The folder made instead, when another user holds the name, goes when its process ends (every
// process makes one of its own while the name stays theirs).
TEST(PrivateTempDir, AFolderMadeInsteadGoesWithItsProcess) {
    test::TempDir tmp;
    ASSERT_EQ(::chmod(tmp.path().c_str(), 01777), 0);
    const std::string fixed = tmp.file("norviktest-" + std::to_string(::geteuid()));
    std::filesystem::create_directory(tmp.file("elsewhere"));
    std::filesystem::create_directory_symlink(tmp.file("elsewhere"), fixed);
    const ScopedTmpDir env(tmp.path());
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::dup2(::open("/dev/null", O_WRONLY), 2);
        const std::string made = private_temp_dir("norviktest");
        std::exit(made.rfind(fixed + "-", 0) == 0 && std::filesystem::is_directory(made) ? 0 : 1);
    }
    int status = 0;
    std::string where;
    ASSERT_TRUE(test::WaitChild(child, std::chrono::seconds(120), status, &where))
        << "the child did not end; it was at: " << where;
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::vector<std::string> left;
    for (const auto &e : std::filesystem::directory_iterator(tmp.path()))
        left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left,
              (std::vector<std::string>{"elsewhere", std::filesystem::path(fixed).filename()}));
}

// A $TMPDIR where another user may rename or replace what this process makes there (a folder
// of theirs, one of this user's inside theirs, one that others may write without the sticky
// bit) is not used: /tmp serves instead, said once per folder. A sticky folder that everyone
// may write (as /tmp itself) and a missing one (made) are used.
TEST(PrivateTempDir, ATemporaryFolderAnotherUserMayChangeIsNotUsed) {
    const bool root = ::geteuid() == 0;
    const std::string prefix = "norviktest-env";
    const std::string own = prefix + "-" + std::to_string(::geteuid());
    enum class Place { Own, Missing, Sticky, OpenToAll, Others, OwnInOthers };
    const struct {
        const char *what;
        Place place;
        bool used;
    } cases[] = {
        {"the user's own folder", Place::Own, true},
        {"a missing folder below it", Place::Missing, true},
        {"a sticky folder everyone may write", Place::Sticky, true},
        {"a folder everyone may write, not sticky", Place::OpenToAll, false},
        {"a folder of another user", Place::Others, false},
        {"the user's own folder in one of another user", Place::OwnInOthers, false},
    };
    for (const auto &c : cases) {
        if (!root && (c.place == Place::Others || c.place == Place::OwnInOthers))
            continue; // only root can make a folder of another user
        SCOPED_TRACE(c.what);
        test::TempDir tmp;
        ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
        std::string folder = tmp.file("t");
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        if (c.place == Place::Missing) {
            folder += "/new";
        } else if (c.place == Place::Sticky || c.place == Place::OpenToAll) {
            ASSERT_EQ(::chmod(folder.c_str(), c.place == Place::Sticky ? 01777 : 0777), 0);
        } else if (c.place == Place::Others || c.place == Place::OwnInOthers) {
            ASSERT_EQ(::chown(folder.c_str(), test::kOtherUser, test::kOtherUser), 0);
        }
        if (c.place == Place::OwnInOthers) {
            folder += "/mine";
            ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        }
        const ScopedTmpDir env(folder);
        ::testing::internal::CaptureStderr();
        const std::string got = private_temp_dir(prefix);
        const std::string again = private_temp_dir(prefix);
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(got, again);
        if (c.used) {
            EXPECT_EQ(got, folder + "/" + own);
            EXPECT_EQ(said, "");
        } else {
            EXPECT_EQ(got, "/tmp/" + own);
            EXPECT_EQ(said.rfind("temporary folder '" + folder +
                                     "' (TMPDIR): not used, as another "
                                     "user may change it ('",
                                 0),
                      0u)
                << said;
            EXPECT_EQ(said.find('\n'), said.size() - 1) << said;
            EXPECT_FALSE(std::filesystem::exists(folder + "/" + own));
        }
    }
    ::rmdir(("/tmp/" + own).c_str());
}

} // namespace
} // namespace nv::platform
