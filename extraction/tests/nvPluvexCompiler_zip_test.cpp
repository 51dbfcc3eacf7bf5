// The zip writer of our compiler, read back by libzip as the compiler call reads results.
#include "extraction/compiler/nvPluvexCompiler.h"
#include "extraction/tests/nvPluvexTools_compile_testing.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <string>

using namespace nv;
using namespace nv::compile_test;
using nv::pluvexcompiler::ResultZipWriter;

namespace {

// Member Index of the archive at Path: its name and contents; false when unreadable.
bool zipw_test_member(zip_t *Zip, zip_uint64_t Index, std::string &Name, std::string &Data) {
    // Fills Name and Data only as far as it gets: a failure after the stat leaves Name set and
    // Data zero-filled, so callers use them only when the result is true.
    zip_stat_t st{};
    if (zip_stat_index(Zip, Index, 0, &st) != 0)
        return false;
    Name = st.name;
    // The buffer takes its length from the size the archive states for the member; an empty member
    // gives a zero-length read, which counts as complete.
    Data.assign(size_t(st.size), '\0');
    zip_file_t *f = zip_fopen_index(Zip, Index, 0);
    if (!f)
        return false;
    const zip_int64_t n = zip_fread(f, Data.data(), Data.size());
    char extra;
    // The one-byte read past the stated size must return 0. It catches a member longer than its
    // stated size, and reaching the end is also what makes libzip compare the CRC.
    const bool ok = n == zip_int64_t(Data.size()) && zip_fread(f, &extra, 1) == 0;
    zip_fclose(f);
    return ok;
}

TEST(PluvexCompilerZip, MembersReadBackWithTheirNamesAndContents) {
    CompileTempDir dir;
    const std::string path = dir / "r.zip";
    std::string big;
    // About 529 KB: 22 fixed characters per zone plus 88,890 digits over 20,000 numbers, far more
    // than a single 64 KB buffer holds.
    for (int i = 0; i < 20000; ++i)
        big += "<Zone Area=\"" + std::to_string(i) + "\">w</Zone>";
    const std::pair<std::string, std::string> members[] = {
        {"Additional/nvPluvexFontTable.xml", "<FontTable><Fonts/></FontTable>"},
        {"Data/page00001.xml", big},
        {"Data/empty.xml", ""},
        {"Data/Grüße.xml", "\xc3\xa4"},
    };
    {
        // The inner scope destroys the writer before libzip opens the path, so the archive is read
        // from what Finish and the destructor left on disk.
        ResultZipWriter w;
        ASSERT_TRUE(w.Create(path));
        for (const auto &[name, data] : members)
            ASSERT_TRUE(w.Add(name, data));
        ASSERT_TRUE(w.Finish());
    }
    // The file is created exclusively: a second writer does not take it.
    ResultZipWriter again;
    EXPECT_FALSE(again.Create(path));
    int err = 0;
    // ZIP_CHECKCONS makes libzip compare the local headers with the central directory and refuse
    // the archive on a mismatch. Opening after the refused second Create also shows that it left
    // the first archive intact.
    zip_t *z = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
    ASSERT_NE(z, nullptr) << err;
    ASSERT_EQ(zip_get_num_entries(z, 0), 4);
    // The index doubles as the position in members, so entries must come back in the order of the
    // Add calls.
    for (zip_uint64_t i = 0; i < 4; ++i) {
        std::string name, data;
        ASSERT_TRUE(zipw_test_member(z, i, name, data)) << i;
        EXPECT_EQ(name, members[i].first);
        EXPECT_EQ(data, members[i].second) << name;
    }
    zip_discard(z);
}

TEST(PluvexCompilerZip, MoreMembersThanThePlainEndRecordCounts) {
    CompileTempDir dir;
    const std::string path = dir / "many.zip";
    // The plain end record holds the entry count in 16 bits, at most 65,535. Cut to 16 bits,
    // 70,000 would read as 4,464, so the right count needs the Zip64 records.
    constexpr int kMembers = 70000;
    {
        ResultZipWriter w;
        ASSERT_TRUE(w.Create(path));
        for (int i = 1; i <= kMembers; ++i)
            ASSERT_TRUE(w.Add("Data/page" + std::to_string(i) + ".xml", std::to_string(i)));
        ASSERT_TRUE(w.Finish());
    }
    int err = 0;
    zip_t *z = zip_open(path.c_str(), ZIP_RDONLY, &err);
    ASSERT_NE(z, nullptr) << err;
    EXPECT_EQ(zip_get_num_entries(z, 0), kMembers);
    std::string name, data;
    // Names start at 1 and indexes at 0, so index 69,999 is page70000, a member beyond the 16-bit
    // range.
    ASSERT_TRUE(zipw_test_member(z, kMembers - 1, name, data));
    EXPECT_EQ(name, "Data/page70000.xml");
    EXPECT_EQ(data, "70000");
    zip_discard(z);
}

} // namespace
