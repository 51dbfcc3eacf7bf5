// TnvFileAttributes: attributes from mode bits and names, and what cannot be set here.
#include "system/nvFileAttributes.h"

#include "foundation/nvUnicode.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

namespace nv {
namespace {

namespace fs = std::filesystem;

class FileAttributes : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/nvattr_XXXXXX";
        dir_ = mkdtemp(tmpl);
        std::ofstream(dir_ + "/plain.txt") << "x";
        std::ofstream(dir_ + "/.hidden") << "x";
        fs::create_directory(dir_ + "/.folder");
        fs::create_symlink(dir_ + "/plain.txt", dir_ + "/link");
    }
    void TearDown() override { fs::remove_all(dir_); }
    String path(const std::string &name) { return Utf8ToString(dir_ + "/" + name); }
    std::string dir_;
    using A = TnvFileAttributes;
};

TEST_F(FileAttributes, ReadFromModeBitsAndNames) {
    EXPECT_EQ(A::Get(path("plain.txt")), A::faArchive);
    EXPECT_EQ(A::Get(path(".hidden")), A::faArchive | A::faHidden);
    EXPECT_EQ(A::Get(path(".folder")), A::faDirectory | A::faHidden);
    EXPECT_EQ(A::Get(path(".folder/")), A::faDirectory | A::faHidden);
    EXPECT_EQ(A::Get(path("missing")), -1);
    EXPECT_EQ(A::Get(u""), -1);
    EXPECT_EQ(A::Get(Utf8ToString(dir_)), A::faDirectory);
}

TEST_F(FileAttributes, ReadOnlyFollowsLinksAndTheRestIsRefused) {
    EXPECT_EQ(A::Set(path("link"), A::faReadOnly), 0);
    EXPECT_EQ(A::Get(path("plain.txt")), A::faArchive | A::faReadOnly) << "the target changed";
    EXPECT_EQ(fs::status(dir_ + "/plain.txt").permissions() & fs::perms::owner_write,
              fs::perms::none);
    EXPECT_EQ(A::Set(path("plain.txt"), A::faArchive), 0);
    EXPECT_EQ(A::Get(path("plain.txt")), A::faArchive);
    // Hidden is a name here: it can be kept but not switched.
    EXPECT_EQ(A::Set(path(".hidden"), A::faHidden | A::faReadOnly), 0);
    EXPECT_EQ(A::Get(path(".hidden")), A::faHidden | A::faReadOnly | A::faArchive);
    EXPECT_EQ(A::Set(path(".hidden"), 0), EOPNOTSUPP);
    EXPECT_EQ(A::Set(path("plain.txt"), A::faHidden), EOPNOTSUPP);
    EXPECT_EQ(A::Set(path("plain.txt"), A::faSysFile), EOPNOTSUPP);
    EXPECT_EQ(A::Set(path("plain.txt"), A::faVolumeID), EOPNOTSUPP);
    EXPECT_EQ(A::Get(path("plain.txt")), A::faArchive) << "a refused change changes nothing";
    EXPECT_EQ(A::Set(path("missing"), A::faReadOnly), ENOENT);
}

} // namespace
} // namespace nv
