#include "platform/nvFileIO.h"
#include "platform/nvRegistryStore.h"
#include "platform/tests/test_util.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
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

namespace {

// A document another user may drop is taken up to the bound only: the registry's setting, else
// 256 MiB, else what a scope sets; one byte more is refused at the open, with one line naming
// the file, its size and the setting.
TEST(FileIo, ADroppedFileBeyondTheDocumentBoundIsRefusedAtItsOpen) {
    test::TempDir dir;
    const std::string registry = dir.file("registry");
    ASSERT_EQ(::mkdir(registry.c_str(), 0755), 0);
    ::setenv("NORVIK_REGISTRY", registry.c_str(), 1);
    EXPECT_EQ(document_size_bound(), kDocumentSizeBound);
    registry::set_value(registry::Root::LocalMachine, u"SOFTWARE\\norvik\\System",
                        registry::Value::dword(u"MaxDocumentMB", 1));
    EXPECT_EQ(document_size_bound(), uint64_t(1) << 20);
    const std::string path = dir.file("scan.pdf");
    const auto sized = [&](off_t Bytes) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const bool made = fd >= 0 && ::ftruncate(fd, Bytes) == 0;
        ::close(fd);
        return made;
    };
    // The bound whole, then one byte more.
    ASSERT_TRUE(sized(off_t(1) << 20));
    EXPECT_TRUE(open_dropped_file(path).done());
    ASSERT_TRUE(sized((off_t(1) << 20) + 1));
    const OpenedFile refused = open_dropped_file(path);
    EXPECT_EQ(refused.error(), EFBIG);
    EXPECT_EQ(refused.refusal(), "'" + path +
                                     "' has 1048577 bytes, more than the 1048576 a "
                                     "document may have (MaxDocumentMB): not read as a "
                                     "document");
    {
        const ScopedDocumentSizeBound larger(uint64_t(2) << 20);
        EXPECT_TRUE(open_dropped_file(path).done());
    }
    EXPECT_EQ(document_size_bound(), uint64_t(1) << 20);
    ::unsetenv("NORVIK_REGISTRY");
}

} // namespace
