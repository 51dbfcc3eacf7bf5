// The user's private folder in the system's temporary folder: made 0700, narrowed when wider,
// and never taken when another user holds its name (a folder or a link of theirs).
#include "platform/nvPaths.h"

#include "platform/tests/other_user.h"
#include "platform/tests/test_util.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace nv::platform {
namespace {

// $TMPDIR for the scope.
class ScopedTmpDir {
public:
    explicit ScopedTmpDir(const std::string &Path) {
        if (const char *old = std::getenv("TMPDIR"))
            old_ = old, had_ = true;
        ::setenv("TMPDIR", Path.c_str(), 1);
    }
    ~ScopedTmpDir() {
        if (had_)
            ::setenv("TMPDIR", old_.c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }

private:
    std::string old_;
    bool had_ = false;
};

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

} // namespace
} // namespace nv::platform
