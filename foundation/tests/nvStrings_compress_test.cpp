/*
 * Checks string compression, id and GUID creation, and the filling in of placeholders. Compressed
 * output is checked by a round trip and also by calling zlib directly, so the stored format is
 * pinned and not just the symmetry of the two directions. Damaged input has to end in one
 * exception type. The placeholder tests run on a fixture with a fixed locale and fixed names,
 * while the last test goes without it and accepts what the machine reports.
 */
#include "foundation/nvStrings_compress.h"

#include "foundation/nvExceptions.h"
#include "foundation/nvSysUtils.h"
#include "foundation/nvUnicode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <regex>
#include <zlib.h>

using namespace nv;
using S = TnvStringsCompress;

TEST(nvStringsCompress, RoundTripAndZlibFormat) {
    std::mt19937 rng(5);
    // The inputs cover no bytes, a lone NUL that a C string would lose, and a long run that
    // shrinks strongly. Random bytes that hardly shrink are added below; the fixed seed makes them
    // the same on every run.
    std::vector<AnsiString> inputs = {"", AnsiString(1, '\0'), "abc", AnsiString(100000, 'a')};
    AnsiString random(50000, '\0');
    for (auto &c : random)
        c = char(rng());
    inputs.push_back(random);
    for (const auto &in : inputs) {
        const AnsiString c = S::CompressString(in);
        ASSERT_GE(c.size(), 2u);
        // 0x78 0xDA is the zlib header for deflate with a 32K window and the highest compression
        // level, so a change of level or window shows up here.
        EXPECT_EQ(uint8_t(c[0]), 0x78);
        EXPECT_EQ(uint8_t(c[1]), 0xDA);
        EXPECT_EQ(S::DecompressString(c), in);
        // zlib reads it: a 4-byte little-endian length, then the bytes.
        std::vector<Bytef> plain(in.size() + 4);
        // On entry len is the room in the buffer, on return the bytes written. The buffer has no
        // spare byte, so a longer stream gives Z_BUF_ERROR instead of Z_OK.
        uLongf len = uLongf(plain.size());
        ASSERT_EQ(uncompress(plain.data(), &len, reinterpret_cast<const Bytef *>(c.data()),
                             uLong(c.size())),
                  Z_OK);
        ASSERT_EQ(len, in.size() + 4);
        // For the 100000-byte input, 0x000186A0, the first four bytes are A0 86 01 00.
        EXPECT_EQ(plain[0] | plain[1] << 8 | plain[2] << 16 | plain[3] << 24, int(in.size()));
        EXPECT_EQ(0, std::memcmp(plain.data() + 4, in.data(), in.size()));
    }
}

TEST(nvStringsCompress, DamagedInputRaises) {
    // Wraps a payload in a valid zlib stream, so inflating succeeds and only the length prefix
    // inside can be at fault. compressBound gives the worst-case size, and resize then cuts the
    // buffer to what was written.
    auto compressRaw = [](const AnsiString &data) {
        AnsiString out(compressBound(uLong(data.size())), '\0');
        uLongf len = uLongf(out.size());
        compress2(reinterpret_cast<Bytef *>(out.data()), &len,
                  reinterpret_cast<const Bytef *>(data.data()), uLong(data.size()), 9);
        out.resize(len);
        return out;
    };
    const AnsiString good = S::CompressString(AnsiString(5000, 'x') + "tail");
    // The explicit sizes keep the NUL bytes, which would otherwise end the literal. The literals
    // are split before "abc" because a, b and c are hex digits and would be taken into the
    // preceding \x escape.
    const std::vector<AnsiString> bad = {
        "",
        "not zlib",
        good.substr(0, good.size() / 2),        // cut short
        compressRaw(AnsiString("\x01\x00", 2)), // fewer than 4 bytes inside
        compressRaw(AnsiString("\xFF\xFF\xFF\xFF"
                               "abc",
                               7)), // negative length
        compressRaw(AnsiString("\x00\x00\x00\x7F"
                               "abc",
                               7)), // length beyond the data
        compressRaw(AnsiString("\x0A\x00\x00\x00"
                               "abc",
                               7)), // length beyond the data
    };
    for (const auto &b : bad)
        EXPECT_THROW(S::DecompressString(b), EZDecompressionError) << b.size();
    std::mt19937 rng(99);
    for (int i = 0; i < 5000; ++i) {
        // Odd rounds damage a valid stream, even rounds use 0 to 63 random bytes, so empty input
        // can occur too.
        AnsiString junk = i % 2 ? good : AnsiString(rng() % 64, '\0');
        if (i % 2) {
            for (int k = 0; k < 3; ++k)
                junk[rng() % junk.size()] = char(rng());
        } else {
            for (auto &c : junk)
                c = char(rng());
        }
        // Either outcome passes, since the three writes may change nothing that matters. An
        // exception of another type is not caught here and fails the test.
        try {
            const AnsiString out = S::DecompressString(junk);
            // Deflate expands by at most about 1032 to 1, so 1040 per input byte plus 64 is a
            // ceiling that real data cannot pass: 63 bytes may give at most 65584.
            EXPECT_LE(out.size(), junk.size() * 1040 + 64);
        } catch (const EZDecompressionError &) {
        }
    }
}

TEST(nvStringsCompress, GuidsAndIds) {
    const std::regex guid("\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}");
    const AnsiString g = S::CreateGuidStr();
    EXPECT_TRUE(std::regex_match(g, guid)) << g;
    const AnsiString id = S::CreateId().Str();
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9A-F]{32}"))) << id;
    EXPECT_NE(S::CreateId().Str(), S::CreateId().Str());
}

// Both members last for one test, as gtest builds a new fixture object each time. The four
// functions supply, in order, user, computer, user principal and full host name; the differing
// values show which source was used.
class PlaceholderTest : public ::testing::Test {
protected:
    ScopedFormatSettings german_{TFormatSettings::Create(u"de-DE")};
    ScopedPlaceholderNameSource names_{
        {[] { return String(u"jdoe"); }, [] { return String(u"PC1"); },
         [] { return String(u"jdoe@corp.example"); }, [] { return String(u"pc1.corp.example"); }}};
};

TEST_F(PlaceholderTest, NamesAndOrder) {
    // Empty second and third arguments mean that the names come from the fixture's sources.
    EXPECT_EQ(S::CheckDefaultPlaceHolders(u"%user/%USERNAME/%computer/%host", u"", u""),
              u"jdoe/jdoe/PC1/PC1");
    // The short names %user and %host are prefixes of these two. Replacing them first would leave
    // "jdoeprincipal".
    EXPECT_EQ(S::CheckDefaultPlaceHolders(u"%userprincipal %hostdnsfullqualified", u"", u""),
              u"jdoe@corp.example pc1.corp.example");
    // Arguments that are not empty win over the sources.
    EXPECT_EQ(S::CheckDefaultPlaceHolders(u"%user@%host", u"anna", u"SRV"), u"anna@SRV");
    // A value inserted early is searched by the later rows.
    EXPECT_EQ(S::CheckDefaultPlaceHolders(u"%username", u"%host", u"SRV"), u"SRV");
    EXPECT_EQ(S::CheckDefaultPlaceHolders(u"no placeholders here", u"", u""),
              u"no placeholders here");
}

TEST_F(PlaceholderTest, DateParts) {
    const String ts = S::CheckDefaultPlaceHolders(u"%timestamp", u"", u"");
    EXPECT_TRUE(std::regex_match(StringToUtf8(ts), std::regex("[0-9]{17}")));
    EXPECT_EQ(S::CheckDefaultPlaceHolders(u"%TIMESTAMP", u"", u"").size(), 17u);
    // Mixed case is no placeholder as a whole: only "%T" is left alone and "imeStamp" stays.
    EXPECT_NE(S::CheckDefaultPlaceHolders(u"%TimeStamp", u"", u"").size(), 17u);

    // All expected values below come from this one reading of the clock.
    const TDateTime now = Now();
    const String day = FormatDateTime(u"d", now);
    const String dd = FormatDateTime(u"dd", now);
    // Only "%D" is taken here, as the day without a leading zero, so the 5th gives "5ate".
    EXPECT_EQ(S::CheckDefaultPlaceHolders(u"%Date", u"", u""), day + u"ate");
    EXPECT_EQ(S::CheckDefaultPlaceHolders(u"%dd.%mm.%yyyy", u"", u""),
              dd + u"." + FormatDateTime(u"mm", now) + u"." + FormatDateTime(u"yyyy", now));
    // The longer name has to be replaced before %day, or "name" would be left behind the weekday.
    EXPECT_EQ(S::CheckDefaultPlaceHolders(u"%dayname|%day", u"", u""),
              FormatDateTime(u"dddd", now) + u"|" + FormatDateTime(u"dddd", now));
    const String q = S::CheckDefaultPlaceHolders(u"%quarter", u"", u"");
    int y, m, d;
    DecodeDate(now, y, m, d);
    // Integer division groups the months: March gives 2 / 3 + 1 = 1, April 3 / 3 + 1 = 2.
    EXPECT_EQ(q, IntToStr((m - 1) / 3 + 1));
    const String ids = S::CheckDefaultPlaceHolders(u"%id %guid %ID", u"", u"");
    // The back reference \1 requires %id and %ID to give the same value within one call.
    EXPECT_TRUE(
        std::regex_match(StringToUtf8(ids), std::regex("([0-9A-F]{32}) \\{[-0-9A-F]{36}\\} \\1")));
}

TEST(nvStringsCompressNames, PosixFallbacksGiveNames) {
    // Names differ between machines, so only the separator and at least two more characters are
    // required.
    const String s = S::CheckDefaultPlaceHolders(u"%user|%host", u"", u"");
    EXPECT_NE(s.find(u'|'), String::npos);
    EXPECT_GT(s.size(), 2u);
}
