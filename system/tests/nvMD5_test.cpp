/*
 * Checks TnvMD5 and Md5Context in three ways: against fixed digests, against OpenSSL's MD5 as a
 * reference, and through a file on disk. The one-shot calls return upper-case hex text, while the
 * context is fed by Update and gives 16 raw bytes from Final, so the two results are compared in
 * different forms. Random data comes from a fixed seed, which makes a failure repeatable.
 */
#include "system/nvMD5.h"

#include "foundation/nvExceptions.h"
#include "foundation/nvUnicode.h"

#define OPENSSL_SUPPRESS_DEPRECATED
#include "platform/tests/test_util.h"

#include <openssl/md5.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

using namespace nv;

namespace {

// The process id in the name keeps test processes that run at the same time off one another's
// files.
std::string md5TempPath(const char *name) {
    return (std::filesystem::temp_directory_path() /
            (std::string("nvcrypto_") + std::to_string(::getpid()) + "_" + name))
        .string();
}

std::string writeTemp(const char *name, const std::string &content) {
    const std::string p = md5TempPath(name);
    // The unnamed stream is destroyed at the end of this statement, so the content is flushed and
    // closed before the path is returned.
    std::ofstream(p, std::ios::binary) << content;
    return p;
}

} // namespace

TEST(nvMD5, Rfc1321Suite) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "D41D8CD98F00B204E9800998ECF8427E"},
        {"a", "0CC175B9C0F1B6A831C399E269772661"},
        {"abc", "900150983CD24FB0D6963F7D28E17F72"},
        {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
        {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "D174AB98D277D9F5A5611C2C9F419D9F"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57EDF4A22BE3C955AC49DA2E2107B67A"},
    };
    for (const auto &[in, want] : cases) {
        EXPECT_EQ(TnvMD5::GetMD5FromString(in), want) << in;
        EXPECT_EQ(TnvMD5::GetMD5(in.data(), int64_t(in.size())), want) << in;
    }
    EXPECT_TRUE(TnvMD5::MD5SelfTest());
    // A null pointer with a negative length counts as empty input and gives the digest of "".
    EXPECT_EQ(TnvMD5::GetMD5(nullptr, -5), "D41D8CD98F00B204E9800998ECF8427E");
}

TEST(nvMD5, AgreesWithOpenSslAcrossSizesAndPieces) {
    std::mt19937 rng(7);
    std::string data(70000, '\0');
    for (auto &c : data)
        c = char(rng());
    // The sizes sit around MD5's 64-byte block: 55 bytes plus the 0x80 mark and the 8-byte length
    // fill one block exactly, while 56 bytes need a second.
    for (size_t len : {size_t(55), size_t(56), size_t(63), size_t(64), size_t(65), size_t(16384),
                       size_t(16385), size_t(70000)}) {
        unsigned char ref[16];
        MD5(reinterpret_cast<const unsigned char *>(data.data()), len, ref);
        // Two digits for 16 bytes plus the terminator; the last snprintf writes at offsets 30 to
        // 32.
        char hex[33];
        for (int i = 0; i < 16; ++i)
            std::snprintf(hex + 2 * i, 3, "%02X", ref[i]);
        EXPECT_EQ(TnvMD5::GetMD5(data.data(), int64_t(len)), std::string(hex)) << len;
        // Fed in uneven pieces, the context gives the same digest.
        Md5Context ctx;
        for (size_t off = 0; off < len;) {
            // A piece is 1 to 200 bytes, so the loop moves on at each pass, and the minimum keeps
            // the last piece inside len.
            const size_t n = std::min<size_t>(len - off, 1 + rng() % 200);
            ctx.Update(data.data() + off, n);
            off += n;
        }
        uint8_t dig[16];
        ctx.Final(dig);
        EXPECT_EQ(0, std::memcmp(dig, ref, 16)) << len;
    }
}

TEST(nvMD5, FromFile) {
    const std::string p = writeTemp("md5.bin", "abc");
    EXPECT_EQ(TnvMD5::GetMD5FromFile(Utf8ToString(p)), "900150983CD24FB0D6963F7D28E17F72");
    std::remove(p.c_str());
    const std::string missing = nv::platform::test::MissingPath("x.bin");
    try {
        TnvMD5::GetMD5FromFile(Utf8ToString(missing));
        FAIL();
    } catch (const Exception &e) {
        EXPECT_EQ(std::string(e.what()), "file " + missing + " not found");
    }
}
