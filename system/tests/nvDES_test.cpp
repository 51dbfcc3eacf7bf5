#include "system/internal/nvCipherToolsEvo3_base64.h"
#include "system/internal/nvDES.h"
#include "system/nvCRC.h"

#include "foundation/nvUnicode.h"

#define OPENSSL_SUPPRESS_DEPRECATED
#include "platform/tests/test_util.h"

#include <openssl/des.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

using namespace nv;
using namespace nv::internal;

namespace {

std::string unhex(const std::string &h) {
    std::string out;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        out += char(std::stoi(h.substr(i, 2), nullptr, 16));
    return out;
}

std::string hex(const std::string &s) {
    static const char d[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

// Enciphers whole blocks (no padding) in the given mode.
std::string encBlocks(TCipherMode mode, const std::string &key, const std::string &iv,
                      const std::string &plain, bool decrypt = false) {
    TDES des;
    des.CipherMode = mode;
    des.InitialiseString(key);
    if (!iv.empty())
        des.LoadIVString(iv);
    std::string out;
    for (size_t i = 0; i < plain.size(); i += 8) {
        TBlock in, o;
        std::memcpy(in.data(), plain.data() + i, 8);
        if (decrypt)
            des.DecBlock(in, o);
        else
            des.EncBlock(in, o);
        out.append(reinterpret_cast<const char *>(o.data()), 8);
    }
    return out;
}

std::string tempPath(const char *name) {
    return (std::filesystem::temp_directory_path() /
            (std::string("nvdes_") + std::to_string(::getpid()) + "_" + name))
        .string();
}

std::string readFile(const std::string &p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

} // namespace

// FIPS 81, appendix B: key 0123456789ABCDEF, IV 1234567890ABCDEF, "Now is the time for all ".
TEST(nvDES, Fips81KnownAnswers) {
    const std::string key = unhex("0123456789abcdef");
    const std::string iv = unhex("1234567890abcdef");
    const std::string plain = "Now is the time for all ";
    const struct {
        TCipherMode mode;
        const char *cipher;
    } cases[] = {
        {ECB, "3fa40e8a984d48156a271787ab8883f9893d51ec4b563b53"},
        {CBC, "e5c7cdde872bf27c43e934008c389c0f683788499a7c05f6"},
        {CFB, "f3096249c7f46e51a69e839b1a92f78403467133898ea622"},
        {OFB, "f3096249c7f46e5135f24a242eeb3d3f3d6d5be3255af8c3"},
    };
    for (const auto &c : cases) {
        const std::string ivUsed = c.mode == ECB ? "" : iv;
        EXPECT_EQ(hex(encBlocks(c.mode, key, ivUsed, plain)), c.cipher) << int(c.mode);
        EXPECT_EQ(encBlocks(c.mode, key, ivUsed, unhex(c.cipher), true), plain) << int(c.mode);
    }
}

TEST(nvDES, EcbAndCbcAgreeWithOpenSsl) {
    std::mt19937 rng(11);
    for (int round = 0; round < 50; ++round) {
        std::string key(8, '\0'), iv(8, '\0'), plain(8 * (1 + rng() % 20), '\0');
        for (auto *s : {&key, &iv, &plain})
            for (auto &c : *s)
                c = char(rng());
        DES_cblock k, ivb;
        std::memcpy(k, key.data(), 8);
        std::memcpy(ivb, iv.data(), 8);
        DES_key_schedule ks;
        DES_set_key_unchecked(&k, &ks);
        std::string refEcb(plain.size(), '\0'), refCbc(plain.size(), '\0');
        for (size_t i = 0; i < plain.size(); i += 8)
            DES_ecb_encrypt(reinterpret_cast<const_DES_cblock *>(plain.data() + i),
                            reinterpret_cast<DES_cblock *>(refEcb.data() + i), &ks, DES_ENCRYPT);
        DES_ncbc_encrypt(reinterpret_cast<const unsigned char *>(plain.data()),
                         reinterpret_cast<unsigned char *>(refCbc.data()), long(plain.size()), &ks,
                         &ivb, DES_ENCRYPT);
        EXPECT_EQ(encBlocks(ECB, key, "", plain), refEcb);
        EXPECT_EQ(encBlocks(CBC, key, iv, plain), refCbc);
        // Padded string form: the cipher bytes are those of the padded plain text.
        TDES des;
        des.CipherMode = ECB;
        des.StringMode = smNormal;
        des.InitialiseString(key);
        std::string out;
        des.EncString(plain, out);
        ASSERT_EQ(out.size(), plain.size() + 8);
        EXPECT_EQ(out.substr(0, plain.size()), refEcb);
    }
}

TEST(nvDES, TextTransport) {
    EXPECT_EQ(DesTransportEncode("abc"), "MK7X");
    EXPECT_EQ(DesTransportEncode("ab"), "MK6");
    EXPECT_EQ(DesTransportEncode("\xFF"), "zk");
    EXPECT_EQ(DesTransportEncode(std::string(3, '\0')), "++++");
    EXPECT_EQ(DesTransportDecode("MK7X"), "abc");
    EXPECT_EQ(DesTransportDecode("MK6"), "ab");
    EXPECT_EQ(DesTransportDecode("zk"), "\xFF");
    EXPECT_EQ(DesTransportDecode("MK7Xz"), "abc"); // a lone final character gives nothing
    for (const char *bad : {"MK=X", "MK X", "\xC3\xA4"}) {
        try {
            DesTransportDecode(bad);
            FAIL() << bad;
        } catch (const EConvertError &e) {
            EXPECT_STREQ(e.what(), "DES: Error converting from Base64 - invalid character");
        }
    }
}

TEST(nvDES, StringRoundTripLengthsAndErrors) {
    TDES des;
    des.CipherMode = ECB;
    des.InitialiseString("secret");
    std::string out, back;
    des.EncString("", out);
    EXPECT_EQ(out, "");
    des.EncString("1234567", out);
    EXPECT_EQ(out.size(), 11u);
    des.EncString("12345678", out);
    EXPECT_EQ(out.size(), 22u);
    std::mt19937 rng(5);
    for (int len = 1; len < 70; ++len) {
        std::string plain(size_t(len), '\0');
        for (auto &c : plain)
            c = char(rng());
        des.EncString(plain, out);
        des.DecString(out, back);
        EXPECT_EQ(back, plain) << len;
    }
    EXPECT_THROW(des.DecString("ABCDEFGHIJ", back), EInputError); // 10 chars = 7 bytes
    EXPECT_NO_THROW(des.DecString("ABCDEFGHIJK", back));          // 11 chars = 8 bytes
    try {
        des.DecString("short", back);
        FAIL();
    } catch (const EInputError &e) {
        EXPECT_STREQ(e.what(), "DES: Input not valid - too short");
    }
}

TEST(nvDES, KeyPlacementAndChecks) {
    const std::string plain = "ABCDEFGH";
    // A 10-byte key: places 0 and 1 hold bytes 8 and 9.
    EXPECT_EQ(encBlocks(ECB, "0123456789", "", plain), encBlocks(ECB, "89234567", "", plain));
    EXPECT_EQ(encBlocks(ECB, "x", "", plain),
              encBlocks(ECB, std::string("x\0\0\0\0\0\0\0", 8), "", plain));
    EXPECT_EQ(encBlocks(ECB, "", "", plain), encBlocks(ECB, std::string(8, '\0'), "", plain));

    TDES des;
    TBlock b{}, o{};
    try {
        des.EncBlock(b, o);
        FAIL();
    } catch (const EKeyError &e) {
        EXPECT_STREQ(e.what(), "DES: Key not set");
    }
    des.InitialiseString("k");
    try {
        des.EncBlock(b, o); // CBC without IV
        FAIL();
    } catch (const EKeyError &e) {
        EXPECT_STREQ(e.what(), "DES: IV not set");
    }
    des.CipherMode = ECB;
    EXPECT_NO_THROW(des.EncBlock(b, o));
    TBlock mac;
    mac.fill(0xAA);
    try {
        des.CBCMACBlock(mac);
        FAIL();
    } catch (const EKeyError &e) {
        EXPECT_STREQ(e.what(), "DES: Mode must be CBC for CBCMAC");
    }
    EXPECT_EQ(mac, TBlock{});
    des.Burn();
    EXPECT_THROW(des.EncBlock(b, o), EKeyError);
    EXPECT_EQ(des.GetVersion(), "DES 1.15");
}

TEST(nvDES, CbcMacIsLastCipherBlock) {
    const std::string key = unhex("0123456789abcdef");
    const std::string iv = unhex("1234567890abcdef");
    TDES des;
    des.InitialiseString(key);
    des.LoadIVString(iv);
    TBlock in, out;
    const std::string plain = "Now is the time for all ";
    for (size_t i = 0; i < plain.size(); i += 8) {
        std::memcpy(in.data(), plain.data() + i, 8);
        des.EncBlock(in, out);
    }
    AnsiString mac;
    des.CBCMACString(mac);
    EXPECT_EQ(mac, "683788499A7C05F6");
}

TEST(nvDES, StreamsAndFiles) {
    std::mt19937 rng(9);
    for (size_t len : {size_t(0), size_t(5), size_t(8), size_t(4095), size_t(4096), size_t(4097),
                       size_t(10000)}) {
        std::string plain(len, '\0');
        for (auto &c : plain)
            c = char(rng());
        TDES des;
        des.InitialiseString("streamkey");
        des.LoadIVString("iv");
        des.CrcCaclFlage = true;
        std::stringstream in(plain), enc, dec;
        des.EncStream(in, enc);
        EXPECT_EQ(des.Crc32Value, UpdateCrc32(0, plain.data(), plain.size()));
        EXPECT_EQ(enc.str().size(), len == 0 ? 0 : (len / 8 + 1) * 8) << len;
        // The padded stream is the padded string form in CBC.
        TDES ref;
        ref.StringMode = smNormal;
        ref.InitialiseString("streamkey");
        ref.LoadIVString("iv");
        std::string refOut;
        ref.EncString(plain, refOut);
        EXPECT_EQ(enc.str(), refOut) << len;

        des.LoadIVString("iv");
        des.Crc32Value = 0;
        std::stringstream encIn(enc.str());
        des.DecStream(encIn, dec);
        EXPECT_EQ(dec.str(), plain) << len;
        EXPECT_EQ(des.Crc32Value, UpdateCrc32(0, plain.data(), plain.size()));

        // Files: an empty input file gives one padding block.
        const std::string pin = tempPath("in"), penc = tempPath("enc"), pdec = tempPath("dec");
        std::ofstream(pin, std::ios::binary) << plain;
        des.LoadIVString("iv");
        des.EncFile(Utf8ToString(pin), Utf8ToString(penc));
        EXPECT_EQ(readFile(penc).size(), (len / 8 + 1) * 8);
        des.LoadIVString("iv");
        des.DecFile(Utf8ToString(penc), Utf8ToString(pdec));
        EXPECT_EQ(readFile(pdec), plain);
        std::remove(pin.c_str());
        std::remove(penc.c_str());
        std::remove(pdec.c_str());
    }
    TDES des;
    des.InitialiseString("k");
    des.CipherMode = ECB;
    try {
        des.EncFile(Utf8ToString(nv::platform::test::MissingPath("in")),
                    Utf8ToString(nv::platform::test::MissingPath("out")));
        FAIL();
    } catch (const EFileError &e) {
        EXPECT_STREQ(e.what(), "DES: Input file not found");
    }
}

TEST(nvDES, DamagedCipherTextNeverCrashes) {
    std::mt19937 rng(1234);
    static const char alphabet[] =
        "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    for (int i = 0; i < 3000; ++i) {
        const size_t len = rng() % 80;
        std::string junk(len, '\0');
        for (auto &c : junk)
            c = (i % 2) ? char(rng()) : alphabet[rng() % 64];
        for (TCipherMode m : {ECB, CBC, CFB, OFB}) {
            TDES des;
            des.CipherMode = m;
            des.InitialiseString("fuzz");
            des.LoadIVString("iv");
            std::string out;
            try {
                des.DecString(junk, out);
                EXPECT_LE(out.size(), junk.size());
            } catch (const Exception &) {
            }
            des.StringMode = smNormal;
            try {
                des.DecString(junk, out);
                EXPECT_LE(out.size(), junk.size());
            } catch (const Exception &) {
            }
            std::stringstream in(junk), sink;
            des.DecStream(in, sink);
            EXPECT_LE(sink.str().size(), junk.size());
        }
    }
}

TEST(nvBase64Private, Rfc4648Vectors) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto &[plain, enc] : cases) {
        EXPECT_EQ(TnvBase64::StrToBase64(plain), enc);
        EXPECT_EQ(TnvBase64::Base64ToStr(enc), plain);
    }
    const std::string big(100, 'x');
    const std::string lines = TnvBase64::StrToBase64(big, true);
    EXPECT_EQ(lines.find("\r\n"), 76u);
    EXPECT_EQ(lines.substr(lines.size() - 2), "==");
    EXPECT_EQ(TnvBase64::Base64ToStr(lines), big);
    EXPECT_EQ(TnvBase64::Base64ToStr(" Zm9v\r\nYm E= "), "fooba");
    std::mt19937 rng(2);
    for (int i = 0; i < 2000; ++i) {
        std::string junk(rng() % 64, '\0');
        for (auto &c : junk)
            c = char(rng());
        EXPECT_LE(TnvBase64::Base64ToStr(junk).size(), junk.size());
    }
}

TEST(nvDES, StreamFromItsPositionAndByteKeys) {
    const std::string plain = "headerPAYLOAD-PAYLOAD";
    TDES des;
    des.CipherMode = ECB;
    const uint8_t key[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    des.InitialiseByte(key, sizeof key);
    des.EncDecNoPosFlage = true;
    std::stringstream in(plain), out;
    in.seekg(6);
    out << "prefix";
    des.EncStream(in, out);
    EXPECT_EQ(out.str().substr(0, 6), "prefix");
    TDES ref;
    ref.CipherMode = ECB;
    ref.StringMode = smNormal;
    ref.InitialiseString(std::string("\x09\x02\x03\x04\x05\x06\x07\x08", 8));
    std::string refOut;
    ref.EncString(plain.substr(6), refOut);
    EXPECT_EQ(out.str().substr(6), refOut);

    // LoadIVByte XORs bytes beyond the eighth into the register.
    TDES a, b;
    const uint8_t iv9[] = {1, 0, 0, 0, 0, 0, 0, 0, 3};
    const uint8_t iv8[] = {2, 0, 0, 0, 0, 0, 0, 0};
    a.InitialiseString("k");
    b.InitialiseString("k");
    a.LoadIVByte(iv9, 9);
    b.LoadIVByte(iv8, 8);
    TBlock p{}, ca, cb;
    a.EncBlock(p, ca);
    b.EncBlock(p, cb);
    EXPECT_EQ(ca, cb);
}

TEST(nvDES, DamagedCipherFilesNeverCrash) {
    std::mt19937 rng(31);
    const std::string pin = tempPath("junk"), pout = tempPath("junkout");
    for (int i = 0; i < 100; ++i) {
        std::string junk(rng() % 9000, '\0');
        for (auto &c : junk)
            c = char(rng());
        std::ofstream(pin, std::ios::binary) << junk;
        TDES des;
        des.CipherMode = ECB;
        des.InitialiseString("k");
        des.DecFile(Utf8ToString(pin), Utf8ToString(pout));
        EXPECT_LE(readFile(pout).size(), junk.size());
    }
    std::remove(pin.c_str());
    std::remove(pout.c_str());
}
