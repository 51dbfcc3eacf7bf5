// CRC-32: the check value, wide text, files, and the cipher set's own continuation routine.
#include "system/nvCRC.h"

#include "foundation/nvExceptions.h"
#include "foundation/nvUnicode.h"
#include "platform/tests/test_util.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <zlib.h>

using namespace nv;

TEST(nvCRC, CheckValueAndConversions) {
    EXPECT_EQ(TnvCRC::GetFromString(AnsiString("123456789")), 0xCBF43926u);
    EXPECT_EQ(TnvCRC::GetFromString(AnsiString()), 0u);
    EXPECT_EQ(TnvCRC::GetFromString(String(u"123456789")), 0xCBF43926u);
    const String latin = u"Gr\u00FC\u00DFe \u00FF";
    EXPECT_EQ(TnvCRC::GetFromString(latin), TnvCRC::GetFromString(AnsiString("Gr\xFC\xDF"
                                                                             "e \xFF")));
    try {
        TnvCRC::GetFromString(String(u"a\u20ACb"));
        FAIL();
    } catch (const EConvertError &e) {
        EXPECT_STREQ(e.what(), "Long string conversion error");
    }
}

TEST(nvCRC, PrivateRoutineContinuesOverBlocks) {
    std::mt19937 rng(3);
    std::string data(100003, '\0');
    for (auto &c : data)
        c = char(rng());
    const uint32_t whole = TnvCRC::GetFromString(data);
    EXPECT_EQ(whole, uint32_t(crc32(0, reinterpret_cast<const Bytef *>(data.data()), data.size())));
    for (size_t cut : {size_t(0), size_t(1), size_t(7), size_t(8), size_t(9), size_t(50001)}) {
        uint32_t c = internal::UpdateCrc32(0, data.data(), cut);
        c = internal::UpdateCrc32(c, data.data() + cut, data.size() - cut);
        EXPECT_EQ(c, whole) << cut;
    }
    EXPECT_EQ(internal::UpdateCrc32(0, "123456789", 9), 0xCBF43926u);
    EXPECT_EQ(internal::UpdateCrc32(1234, nullptr, 10), 0u);
}

TEST(nvCRC, FromFile) {
    const std::string big(200000, 'x');
    nv::platform::test::TempDir dir;
    std::ofstream(dir.file("crc.bin"), std::ios::binary) << big;
    EXPECT_EQ(TnvCRC::GetFromFile(Utf8ToString(dir.file("crc.bin"))), TnvCRC::GetFromString(big));
    EXPECT_EQ(TnvCRC::GetFromFile(Utf8ToString(nv::platform::test::MissingPath("file"))), 0u);
}
