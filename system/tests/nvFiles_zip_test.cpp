// Zip archives of TnvFiles, checked against Info-ZIP zip and unzip; the path-traversal guard.
#include "system/nvFiles.h"

#include "foundation/nvUnicode.h"
#include "platform/tests/other_user.h"
#include "system/nvZipArchive.h"
#include "system/tests/nvFiles_testing.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

using namespace nv;

namespace {
using test::exists;
using test::get;
using test::put;
using test::S;
int sh(const std::string &cmd) {
    return std::system(cmd.c_str());
}
bool have_infozip() {
    return sh("command -v zip >/dev/null && command -v unzip >/dev/null") == 0;
}

// An archive with entries of any name, written by libzip directly.
void raw_zip(const std::string &path, const std::vector<std::string> &names) {
    int err = 0;
    zip_t *za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(za, nullptr);
    for (const std::string &n : names) {
        zip_source_t *src = zip_source_buffer(za, "evil", 4, 0);
        ASSERT_GE(zip_file_add(za, n.c_str(), src, 0), 0) << n;
    }
    ASSERT_EQ(zip_close(za), 0);
}
} // namespace

class nvFilesZip : public test::FilesTest {
protected:
    void SetUp() override {
        if (!have_infozip())
            GTEST_SKIP() << "Info-ZIP zip/unzip not installed (scripts/deps/files.txt)";
    }
};

TEST_F(nvFilesZip, AddedEntriesPassInfoZipTest) {
    EXPECT_TRUE(TnvFiles::AddFileToZip(d + u"in/missing.txt", d + u"a.zip", "payload"));
    put(f("real.bin"), std::string(100000, 'r'));
    EXPECT_TRUE(TnvFiles::AddFileToZip(d + u"real.bin", d + u"a.zip", ""));
    EXPECT_EQ(sh("unzip -tq " + f("a.zip") + " >/dev/null"), 0);
    EXPECT_EQ(sh("unzip -p " + f("a.zip") + " missing.txt > " + f("out1")), 0);
    EXPECT_EQ(get(f("out1")), "payload");
    EXPECT_EQ(sh("unzip -p " + f("a.zip") + " real.bin > " + f("out2")), 0);
    EXPECT_EQ(get(f("out2")), std::string(100000, 'r'));

    // Blanks only without a file: nothing; with a file: the blanks are the entry.
    EXPECT_FALSE(TnvFiles::AddFileToZip(d + u"missing.txt", d + u"b.zip", "   "));
    EXPECT_FALSE(exists(f("b.zip")));
    EXPECT_TRUE(TnvFiles::AddFileToZip(d + u"real.bin", d + u"b.zip", "   "));
    EXPECT_EQ(sh("unzip -p " + f("b.zip") + " real.bin > " + f("out3")), 0);
    EXPECT_EQ(get(f("out3")), "   ");
}

TEST_F(nvFilesZip, AddFilesToZipSavesNothingOnError) {
    put(f("x.txt"), "x");
    put(f("y.txt"), "y");
    TStringList files;
    files.Add(d + u"x.txt");
    files.Add(d + u"missing.txt");
    EXPECT_FALSE(TnvFiles::AddFilesToZip(files, d + u"c.zip"));
    EXPECT_FALSE(exists(f("c.zip")));
    files.Delete(1);
    files.Add(d + u"y.txt");
    EXPECT_TRUE(TnvFiles::AddFilesToZip(files, d + u"c.zip"));
    EXPECT_EQ(sh("unzip -tq " + f("c.zip") + " >/dev/null"), 0);
    TStringList out;
    EXPECT_TRUE(TnvFiles::GetFilesFromZip(d + u"c.zip", d + u"u", out));
    EXPECT_EQ(out.GetCount(), 2);
}

TEST_F(nvFilesZip, ReadsInfoZipArchives) {
    ASSERT_EQ(sh("mkdir -p " + f("src/sub")), 0);
    put(f("src/a.txt"), "AAA");
    put(f("src/sub/x.pdf"), "PDF");
    ASSERT_EQ(sh("cd " + f("src") + " && zip -qr ../iz.zip a.txt sub"), 0);

    EXPECT_TRUE(TnvFiles::GetFileFromZip(d + u"first.txt", d + u"iz.zip"));
    EXPECT_EQ(get(f("first.txt")), "AAA");

    TStringList out;
    ASSERT_TRUE(TnvFiles::GetFilesFromZip(d + u"iz.zip", d + u"out", out));
    EXPECT_EQ(get(f("out/sub/x.pdf")), "PDF");
    EXPECT_EQ(get(f("out/a.txt")), "AAA");
    EXPECT_EQ(out.GetCount(), 2); // the folder entry is not a file
    ASSERT_TRUE(TnvFiles::GetFilesFromZip(d + u"iz.zip", d + u"out", out));
    EXPECT_EQ(out.GetCount(), 2);
    EXPECT_GE(out.IndexOf(d + u"out/sub/x-2.pdf"), 0);
    EXPECT_EQ(get(f("out/sub/x-2.pdf")), "PDF");

    // Adding to an Info-ZIP archive keeps its entries.
    EXPECT_TRUE(TnvFiles::AddFileToZip(d + u"new.txt", d + u"iz.zip", "N"));
    EXPECT_EQ(sh("unzip -tq " + f("iz.zip") + " >/dev/null"), 0);
    EXPECT_EQ(sh("unzip -l " + f("iz.zip") + " | grep -q sub/x.pdf"), 0);
}

TEST_F(nvFilesZip, EmptyMissingAndDamagedArchives) {
    put(f("empty.zip"), std::string("PK\x05\x06", 4) + std::string(18, '\0'));
    EXPECT_FALSE(TnvFiles::GetFileFromZip(d + u"o.txt", d + u"empty.zip"));
    EXPECT_FALSE(TnvFiles::GetFileFromZip(d + u"o.txt", d + u"missing.zip"));
    TStringList out;
    EXPECT_FALSE(TnvFiles::GetFilesFromZip(d + u"missing.zip", d + u"t", out));

    // A stored entry whose bytes were changed: the CRC check fails, nothing is written.
    put(f("c.txt"), "hello world, hello zip");
    ASSERT_EQ(sh("cd " + dir.path() + " && zip -q0 stored.zip c.txt"), 0);
    std::string z = get(f("stored.zip"));
    size_t pos = z.find("hello world");
    ASSERT_NE(pos, std::string::npos);
    z[pos] = 'J';
    put(f("stored.zip"), z);
    EXPECT_FALSE(TnvFiles::GetFileFromZip(d + u"bad.txt", d + u"stored.zip"));
    EXPECT_FALSE(exists(f("bad.txt")));
    EXPECT_EQ(sh("test -z \"$(ls -A " + dir.path() + " | grep '^\\.')\""), 0); // no temporary left
}

// What is at an archive's name that cannot be opened is said of the archive, never of its
// folder, which was held: a name too long for the file system, a folder.
TEST_F(nvFilesZip, AnArchiveThatCannotBeOpenedIsNamedInItsLine) {
    const platform::HeldFolder in = platform::hold_folder(dir.path());
    ASSERT_TRUE(in.done());
    const std::string tooLong = std::string(256, 'x') + ".zip";
    ASSERT_EQ(::mkdir(f("folder.zip").c_str(), 0755), 0);
    const struct {
        std::string name, line;
    } cases[] = {
        {tooLong, "'" + in.path() + tooLong + "': " + std::strerror(ENAMETOOLONG)},
        {"folder.zip",
         "'" + in.path() + "folder.zip' is a folder, not a regular file: left as it is"},
    };
    for (const auto &c : cases) {
        const platform::Replaced done = ReplaceZip(in, c.name, {{"a.txt", "a"}});
        EXPECT_TRUE(done.failed()) << c.name;
        EXPECT_EQ(done.message(in.path() + c.name), c.line);
    }
}

// An archive that is holes for the most part (another user's file of 64 MiB that holds a few
// bytes, its one entry the holes): never copied into a new archive, nor unpacked.
TEST_F(nvFilesZip, AnArchiveOfHolesIsNeitherCopiedNorUnpacked) {
    const uint32_t size = (uint32_t(64) << 20) + 1;
    const std::string name = "z.bin", path = f("holes.zip");
    std::string head, central;
    const auto u16 = [](std::string &to, uint32_t v) { to.append({char(v), char(v >> 8)}); };
    const auto u32 = [&](std::string &to, uint32_t v) {
        u16(to, v & 0xffff);
        u16(to, v >> 16);
    };
    uLong crc = crc32(0, nullptr, 0);
    const std::string zeros(size_t(1) << 20, '\0');
    for (uint32_t left = size; left > 0;) {
        const uint32_t n = std::min<uint32_t>(left, uint32_t(zeros.size()));
        crc = crc32(crc, reinterpret_cast<const Bytef *>(zeros.data()), n);
        left -= n;
    }
    u32(head, 0x04034b50); // a stored entry: version, flags, method, time, date, CRC
    for (int i = 0; i < 5; ++i)
        u16(head, i == 0 ? 20 : 0);
    u32(head, uint32_t(crc));
    u32(head, size);
    u32(head, size);
    u16(head, uint32_t(name.size()));
    u16(head, 0);
    head += name;
    u32(central, 0x02014b50);
    u16(central, 20);
    central += head.substr(4, 26);
    for (int i = 0; i < 3; ++i)
        u16(central, 0); // comment, disk, attributes
    u32(central, 0);
    u32(central, 0); // the entry's offset
    central += name;
    const uint32_t at = uint32_t(head.size()) + size;
    std::string end;
    u32(end, 0x06054b50);
    for (uint32_t v : {0u, 0u, 1u, 1u})
        u16(end, v);
    u32(end, uint32_t(central.size()));
    u32(end, at);
    u16(end, 0);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    const std::string tail = central + end;
    ASSERT_EQ(::pwrite(fd, head.data(), head.size(), 0), ssize_t(head.size()));
    ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), at), ssize_t(tail.size()));
    ::close(fd);
    ASSERT_EQ(sh("unzip -l " + path + " >/dev/null"), 0) << "no archive";
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    if (uint64_t(st.st_blocks) * 512 >= size / 8)
        GTEST_SKIP() << "the file system keeps no holes";

    const platform::HeldFolder in = platform::hold_folder(dir.path());
    const platform::Replaced done = ReplaceZip(in, "holes.zip", {{"a.txt", "a"}});
    EXPECT_EQ(done.error(), EFBIG);
    EXPECT_EQ(done.message(in.path() + "holes.zip"),
              "'" + in.path() + "holes.zip' is a sparse file (" + std::to_string(st.st_size) +
                  " bytes, " + std::to_string(uint64_t(st.st_blocks) * 512) +
                  " of them on disk): left as it is");
    EXPECT_LT(uint64_t(st.st_blocks) * 512, uint64_t(1) << 20); // still the holes
    // Nor is it unpacked.
    EXPECT_FALSE(TnvFiles::GetFileFromZip(d + u"z.bin", d + u"holes.zip"));
    EXPECT_FALSE(exists(f("z.bin")));
    EXPECT_EQ(sh("test -z \"$(ls -A " + dir.path() + " | grep '^\\.')\""), 0); // no temporary
}

TEST_F(nvFilesZip, EntriesNeverLeaveTheTargetFolder) {
    const std::vector<std::vector<std::string>> bad = {
        {"../evil.txt"}, {"ok.txt", "a/../../evil.txt"}, {"..\\evil.txt"}, {f("abs-evil.txt")},
        {"sub/.."},
    };
    for (const auto &names : bad) {
        raw_zip(f("bad.zip"), names);
        TStringList out;
        EXPECT_FALSE(TnvFiles::GetFilesFromZip(d + u"bad.zip", d + u"t/", out)) << names.back();
        EXPECT_FALSE(exists(f("evil.txt")));
        EXPECT_FALSE(exists(f("abs-evil.txt")));
        EXPECT_FALSE(exists(dir.path() + "/../evil.txt"));
    }
    // A folder on the way that another user swapped for a link to a folder of root's: nothing
    // is unpacked through it, and nothing is left of the entry.
    if (::geteuid() == 0) {
        const std::string shared = f("shared/"), root = f("root/");
        ASSERT_EQ(sh("chmod 755 " + dir.path() + " && mkdir -p " + shared + " " + root +
                     " && chmod 700 " + root + " && chown nobody " + shared),
                  0);
        ASSERT_EQ(nv::platform::test::RunAsOtherUser([&] {
                      return ::symlink(root.c_str(), (shared + "sub").c_str()) == 0 ? ""
                                                                                    : "no link";
                  }),
                  "");
        raw_zip(f("linked.zip"), {"sub/x.txt"});
        TStringList out;
        EXPECT_FALSE(TnvFiles::GetFilesFromZip(d + u"linked.zip", S(shared), out));
        EXPECT_EQ(sh("test -z \"$(ls -A " + root + ")\""), 0);
    }
    // Dots inside names are fine.
    raw_zip(f("good.zip"), {"a..b.txt", "sub/..x/y.txt"});
    TStringList out;
    EXPECT_TRUE(TnvFiles::GetFilesFromZip(d + u"good.zip", d + u"t/", out));
    EXPECT_EQ(get(f("t/sub/..x/y.txt")), "evil");
}

// What another user puts at an archive's name in a folder of theirs, where a run as root adds
// to it: a link to root's archive, a FIFO, a second name of a file of theirs. The link is not
// followed (root's archive stays as it was), the FIFO is not waited on, and nothing is written
// through the second name (a new archive takes the name, the other name keeps its file).
TEST_F(nvFilesZip, WhatAnotherUserPutsAtAnArchivesNameIsNeitherReadNorWrittenThrough) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to stand for an administrator and the service user";
    namespace ptest = nv::platform::test;
    const std::string shared = f("shared/"), root = f("root/");
    ASSERT_EQ(sh("chmod 755 " + dir.path() + " && mkdir -p " + shared + " " + root +
                 " && chmod 700 " + root + " && chown nobody " + shared),
              0);
    raw_zip(root + "kept.zip", {"root.txt"});
    const std::string before = get(root + "kept.zip");
    ASSERT_EQ(ptest::RunAsOtherUser([&] {
                  const int fd = ::open((shared + "theirs.zip").c_str(), O_WRONLY | O_CREAT, 0644);
                  return fd >= 0 && ::close(fd) == 0 &&
                                 ::symlink((root + "kept.zip").c_str(),
                                           (shared + "link.zip").c_str()) == 0 &&
                                 ::mkfifo((shared + "fifo.zip").c_str(), 0644) == 0 &&
                                 ::link((shared + "theirs.zip").c_str(),
                                        (shared + "hard.zip").c_str()) == 0
                             ? ""
                             : std::strerror(errno);
              }),
              "");
    const String in = S(shared);
    EXPECT_FALSE(TnvFiles::AddFileToZip(in + u"a.txt", in + u"link.zip", "x"));
    EXPECT_FALSE(TnvFiles::AddFileToZip(in + u"a.txt", in + u"fifo.zip", "x"));
    // An empty file is an empty archive: the new one takes the name, the other name keeps its
    // file.
    EXPECT_TRUE(TnvFiles::AddFileToZip(in + u"a.txt", in + u"hard.zip", "x"));
    EXPECT_EQ(get(root + "kept.zip"), before);
    EXPECT_EQ(get(shared + "theirs.zip"), "");
    struct stat st {};
    ASSERT_EQ(::lstat((shared + "hard.zip").c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 1u);
    ASSERT_EQ(::lstat((shared + "link.zip").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(::lstat((shared + "fifo.zip").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(sh("test -z \"$(ls -A " + shared + " | grep '^\\.')\""), 0); // no temporary left
}
