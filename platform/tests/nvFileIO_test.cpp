#include "platform/nvFileIO.h"
#include "platform/tests/test_util.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using namespace nv::platform;

namespace {

// The copy's block follows the file's size: empty, small, one byte past a block, and larger
// than the biggest block all arrive whole; a source that is not a regular file (a pipe) too.
TEST(FileIo, CopyDataCopiesEveryByteWhateverTheSize) {
    test::TempDir dir;
    for (size_t size : {size_t{0}, size_t{5}, size_t{4097}, (size_t{1} << 20) + 3}) {
        std::string data(size, '\0');
        for (size_t i = 0; i < size; ++i)
            data[i] = static_cast<char>('a' + i % 23);
        const std::string src = dir.file("src"), dst = dir.file("dst");
        EXPECT_TRUE(write_file_atomic(src, data).done());
        const int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
        const int out = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(in, 0);
        ASSERT_GE(out, 0);
        EXPECT_TRUE(copy_data(in, out).done()) << size;
        ::close(in);
        ::close(out);
        std::string back;
        ASSERT_TRUE(read_whole_file(dst, back).done());
        EXPECT_EQ(back, data) << size;
    }

    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_TRUE(write_all(fds[1], "through a pipe", 14));
    ::close(fds[1]);
    const std::string dst = dir.file("piped");
    const int out = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_TRUE(copy_data(fds[0], out).done());
    ::close(fds[0]);
    ::close(out);
    std::string back;
    ASSERT_TRUE(read_whole_file(dst, back).done());
    EXPECT_EQ(back, "through a pipe");
}

// A read error (a folder opened for reading) is reported, not taken for the end of the data.
TEST(FileIo, CopyDataReportsAReadError) {
    test::TempDir dir;
    const int in = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int out = ::open(dir.file("x").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(in, 0);
    EXPECT_TRUE(copy_data(in, out).failed());
    EXPECT_EQ(errno, EISDIR);
    ::close(in);
    ::close(out);
}

} // namespace
