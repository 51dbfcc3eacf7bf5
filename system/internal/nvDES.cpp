// DES core (table-driven rounds), the four modes, padding, text transport and file/stream I/O.
#include "system/internal/nvDES.h"

#include "foundation/nvUnicode.h"
#include "system/nvCRC.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <istream>
#include <ostream>

namespace nv::internal {

namespace {

// Tables of FIPS 46-3; bit 1 is the most significant bit.
constexpr uint8_t kIP[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                             62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                             57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                             61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};
constexpr uint8_t kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                            2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};
constexpr uint8_t kPC1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                              10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                              63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                              14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
constexpr uint8_t kPC2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                              26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                              51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
constexpr uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};
constexpr uint8_t kS[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8, 3, 10, 6, 12, 5,  9,  0,  7,  0,  15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5, 3, 8,  4, 1,  14, 8,  13, 6,  2,  11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2, 4, 9,  1, 7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4, 9,  7,  2, 13, 12, 0,  5,  10, 3,  13, 4,  7, 15, 2,
     8,  14, 12, 0,  1,  10, 6,  9, 11, 5,  0, 14, 7,  11, 10, 4,  13, 1,  5,  8, 12, 6,
     9,  3,  2,  15, 13, 8,  10, 1, 3,  15, 4, 2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7, 11, 4,  2,  8,  13, 7, 0,  9, 3, 4,
     6,  10, 2,  8,  5, 14, 12, 11, 15, 1,  13, 6, 4,  9,  8,  15, 3,  0, 11, 1, 2, 12,
     5,  10, 14, 7,  1, 10, 13, 0,  6,  9,  8,  7, 4,  15, 14, 3,  11, 5, 2,  12},
    {7, 13, 14, 3, 0, 6,  9, 10, 1,  2, 8,  5, 11, 12, 4,  15, 13, 8,  11, 5, 6, 15,
     0, 3,  4,  7, 2, 12, 1, 10, 14, 9, 10, 6, 9,  0,  12, 11, 7,  13, 15, 1, 3, 14,
     5, 2,  8,  4, 3, 15, 0, 6,  10, 1, 13, 8, 9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4, 1,  7,  10, 11, 6, 8, 5,  3, 15, 13, 0,  14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5, 0,  15, 10, 3,  9, 8, 6,  4, 2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,
     6,  3,  0, 14, 11, 8,  12, 7, 1, 14, 2, 13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6, 8,  0, 13, 3,  4,  14, 7,  5, 11, 10, 15, 4, 2, 7, 12,
     9,  5,  6,  1,  13, 14, 0, 11, 3, 8,  9,  14, 15, 5,  2, 8,  12, 3,  7, 0, 4, 10,
     1,  13, 11, 6,  4,  3,  2, 12, 9, 5,  15, 10, 11, 14, 1, 7,  6,  0,  8, 13},
    {4, 11, 2,  14, 15, 0,  8,  13, 3, 12, 9,  7, 5,  10, 6,  1,  13, 0,  11, 7,  4, 9,
     1, 10, 14, 3,  5,  12, 2,  15, 8, 6,  1,  4, 11, 13, 12, 3,  7,  14, 10, 15, 6, 8,
     0, 5,  9,  2,  6,  11, 13, 8,  1, 4,  10, 7, 9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2, 8,  4, 6, 15, 11, 1,  10, 9,  3, 14, 5,  0,  12, 7,  1,  15, 13, 8, 10, 3,
     7,  4, 12, 5, 6, 11, 0,  14, 9,  2,  7, 11, 4,  1,  9,  12, 14, 2,  0,  6, 10, 13,
     15, 3, 5,  8, 2, 1,  14, 7,  4,  10, 8, 13, 15, 12, 9,  0,  3,  5,  6,  11}};

// Output bit k (1-based from the top of outBits) := input bit table[k-1] (of inBits).
constexpr uint64_t permute(uint64_t in, const uint8_t *table, int inBits, int outBits) {
    uint64_t out = 0;
    for (int k = 0; k < outBits; ++k)
        out = (out << 1) | ((in >> (inBits - table[k])) & 1);
    return out;
}

struct Tables {
    uint32_t sp[8][64];  // S-box i followed by P, for each 6-bit input
    uint64_t ip[8][256]; // initial permutation, one table per input byte
    uint64_t fp[8][256]; // final permutation
};

constexpr Tables makeDesTables() {
    Tables t{};
    for (int i = 0; i < 8; ++i)
        for (int v = 0; v < 64; ++v) {
            const int row = ((v >> 4) & 2) | (v & 1);
            const int col = (v >> 1) & 15;
            const uint64_t s = uint64_t(kS[i][row * 16 + col]) << (28 - 4 * i);
            t.sp[i][v] = uint32_t(permute(s, kP, 32, 32));
        }
    uint8_t fpTable[64] = {};
    for (int k = 0; k < 64; ++k)
        fpTable[kIP[k] - 1] = uint8_t(k + 1);
    for (int b = 0; b < 8; ++b)
        for (int v = 0; v < 256; ++v) {
            const uint64_t in = uint64_t(v) << (56 - 8 * b);
            t.ip[b][v] = permute(in, kIP, 64, 64);
            t.fp[b][v] = permute(in, fpTable, 64, 64);
        }
    return t;
}

constexpr Tables kT = makeDesTables();

inline uint64_t applyByteTable(const uint64_t (&tab)[8][256], uint64_t x) {
    uint64_t r = 0;
    for (int b = 0; b < 8; ++b)
        r |= tab[b][(x >> (56 - 8 * b)) & 0xFF];
    return r;
}

inline uint32_t rotl32(uint32_t x, unsigned n) {
    return n == 0 ? x : (x << n) | (x >> (32 - n));
}

// keys: 16 rounds x (high 24 bits, low 24 bits) of the 48-bit subkey.
inline uint64_t desCore(uint64_t block, const std::array<uint32_t, 32> &keys) {
    const uint64_t x = applyByteTable(kT.ip, block);
    uint32_t l = uint32_t(x >> 32), r = uint32_t(x);
    for (int round = 0; round < 16; ++round) {
        const uint32_t khi = keys[2 * round], klo = keys[2 * round + 1];
        uint32_t f = 0;
        for (int i = 0; i < 8; ++i) {
            // Chunk i of E(R) is R's bits 4i .. 4i+5 (1-based, cyclic).
            const uint32_t e = rotl32(r, unsigned((4 * i + 31) % 32)) >> 26;
            const uint32_t k =
                i < 4 ? (khi >> (18 - 6 * i)) & 63 : (klo >> (18 - 6 * (i - 4))) & 63;
            f ^= kT.sp[i][e ^ k];
        }
        const uint32_t nl = r;
        r = l ^ f;
        l = nl;
    }
    return applyByteTable(kT.fp, (uint64_t(r) << 32) | l);
}

inline uint64_t loadBE(const uint8_t *p) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v = (v << 8) | p[i];
    return v;
}
inline void storeBE(uint64_t v, uint8_t *p) {
    for (int i = 7; i >= 0; --i) {
        p[i] = uint8_t(v);
        v >>= 8;
    }
}

constexpr char kTransport[] = "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

void addPadding(AnsiString &s) {
    const size_t n = 8 - (s.size() % 8);
    s.append(n, char(n));
}

} // namespace

AnsiString DesTransportEncode(const AnsiString &bytes) {
    AnsiString out;
    out.reserve((bytes.size() * 4 + 2) / 3);
    const auto *p = reinterpret_cast<const uint8_t *>(bytes.data());
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        out += kTransport[p[i] >> 2];
        out += kTransport[((p[i] & 3) << 4) | (p[i + 1] >> 4)];
        out += kTransport[((p[i + 1] & 15) << 2) | (p[i + 2] >> 6)];
        out += kTransport[p[i + 2] & 63];
    }
    const size_t rest = bytes.size() - i;
    if (rest == 1) {
        out += kTransport[p[i] >> 2];
        out += kTransport[(p[i] & 3) << 4];
    } else if (rest == 2) {
        out += kTransport[p[i] >> 2];
        out += kTransport[((p[i] & 3) << 4) | (p[i + 1] >> 4)];
        out += kTransport[(p[i + 1] & 15) << 2];
    }
    return out;
}

AnsiString DesTransportDecode(const AnsiString &text) {
    static const auto lookup = [] {
        std::array<int8_t, 256> t{};
        t.fill(-1);
        for (int i = 0; i < 64; ++i)
            t[uint8_t(kTransport[i])] = int8_t(i);
        return t;
    }();
    AnsiString out;
    out.reserve(text.size() * 3 / 4 + 1);
    uint32_t acc = 0;
    int have = 0;
    for (char ch : text) {
        const int v = lookup[uint8_t(ch)];
        if (v < 0)
            throw EConvertError(
                std::string_view("DES: Error converting from Base64 - invalid character"));
        acc = (acc << 6) | uint32_t(v);
        if (++have == 4) {
            out += char(acc >> 16);
            out += char(acc >> 8);
            out += char(acc);
            acc = 0;
            have = 0;
        }
    }
    if (have == 2) {
        out += char(acc >> 4);
    } else if (have == 3) {
        out += char(acc >> 10);
        out += char(acc >> 2);
    }
    return out;
}

void TDES::InitialiseString(const AnsiString &Key) {
    InitialiseByte(reinterpret_cast<const uint8_t *>(Key.data()), Key.size());
}

void TDES::InitialiseByte(const uint8_t *Key, size_t Keylength) {
    uint8_t key[8] = {};
    for (size_t i = 0; i < Keylength; ++i)
        key[i % 8] = Key[i];
    const uint64_t k56 = permute(loadBE(key), kPC1, 64, 56);
    uint32_t c = uint32_t(k56 >> 28) & 0x0FFFFFFF, d = uint32_t(k56) & 0x0FFFFFFF;
    for (int round = 0; round < 16; ++round) {
        for (int s = 0; s < kShifts[round]; ++s) {
            c = ((c << 1) | (c >> 27)) & 0x0FFFFFFF;
            d = ((d << 1) | (d >> 27)) & 0x0FFFFFFF;
        }
        const uint64_t k48 = permute((uint64_t(c) << 28) | d, kPC2, 56, 48);
        ctx_.FEncKey[2 * round] = uint32_t(k48 >> 24) & 0xFFFFFF;
        ctx_.FEncKey[2 * round + 1] = uint32_t(k48) & 0xFFFFFF;
    }
    for (int round = 0; round < 16; ++round) {
        ctx_.FDecKey[2 * round] = ctx_.FEncKey[2 * (15 - round)];
        ctx_.FDecKey[2 * round + 1] = ctx_.FEncKey[2 * (15 - round) + 1];
    }
    std::memset(key, 0, sizeof key);
    ctx_.ct.fill(0);
    ctx_.ByteBuffer.fill(0);
    ctx_.KeyInit = true;
}

void TDES::LoadIVString(const AnsiString &IVString) {
    LoadIVByte(reinterpret_cast<const uint8_t *>(IVString.data()), IVString.size());
}

void TDES::LoadIVByte(const uint8_t *IVByte, size_t IVLength) {
    ctx_.IV.fill(0);
    for (size_t i = 0; i < IVLength; ++i)
        ctx_.IV[i % 8] ^= IVByte[i];
    ctx_.IVInit = true;
}

void TDES::checkReady() const {
    if (!ctx_.KeyInit)
        throw EKeyError(std::string_view("DES: Key not set"));
    if (CipherMode != ECB && !ctx_.IVInit)
        throw EKeyError(std::string_view("DES: IV not set"));
}

void TDES::encOne(const uint8_t in[8], uint8_t out[8]) {
    const uint64_t p = loadBE(in);
    uint64_t c = 0;
    switch (CipherMode) {
    case ECB:
        c = desCore(p, ctx_.FEncKey);
        break;
    case CBC:
        c = desCore(p ^ loadBE(ctx_.IV.data()), ctx_.FEncKey);
        storeBE(c, ctx_.IV.data());
        break;
    case CFB:
        c = p ^ desCore(loadBE(ctx_.IV.data()), ctx_.FEncKey);
        storeBE(c, ctx_.IV.data());
        break;
    case OFB: {
        const uint64_t r = desCore(loadBE(ctx_.IV.data()), ctx_.FEncKey);
        storeBE(r, ctx_.IV.data());
        c = p ^ r;
        break;
    }
    }
    storeBE(c, out);
}

void TDES::decOne(const uint8_t in[8], uint8_t out[8]) {
    const uint64_t c = loadBE(in);
    uint64_t p = 0;
    switch (CipherMode) {
    case ECB:
        p = desCore(c, ctx_.FDecKey);
        break;
    case CBC:
        p = desCore(c, ctx_.FDecKey) ^ loadBE(ctx_.IV.data());
        storeBE(c, ctx_.IV.data());
        break;
    case CFB:
        p = c ^ desCore(loadBE(ctx_.IV.data()), ctx_.FEncKey);
        storeBE(c, ctx_.IV.data());
        break;
    case OFB: {
        const uint64_t r = desCore(loadBE(ctx_.IV.data()), ctx_.FEncKey);
        storeBE(r, ctx_.IV.data());
        p = c ^ r;
        break;
    }
    }
    storeBE(p, out);
}

// A trailing partial block is processed as a zero-filled block of which only its own bytes
// are kept, so nothing outside the data is read or written.
void TDES::encipherBytes(uint8_t *data, size_t len) {
    size_t i = 0;
    for (; i + 8 <= len; i += 8)
        encOne(data + i, data + i);
    if (i < len) {
        uint8_t tmp[8] = {};
        std::memcpy(tmp, data + i, len - i);
        encOne(tmp, tmp);
        std::memcpy(data + i, tmp, len - i);
    }
}

void TDES::decipherBytes(uint8_t *data, size_t len) {
    size_t i = 0;
    for (; i + 8 <= len; i += 8)
        decOne(data + i, data + i);
    if (i < len) {
        uint8_t tmp[8] = {};
        std::memcpy(tmp, data + i, len - i);
        decOne(tmp, tmp);
        std::memcpy(data + i, tmp, len - i);
    }
}

void TDES::EncBlock(const TBlock &Input, TBlock &Output) {
    checkReady();
    encOne(Input.data(), Output.data());
}

void TDES::DecBlock(const TBlock &Input, TBlock &Output) {
    checkReady();
    decOne(Input.data(), Output.data());
}

void TDES::EncString(const AnsiString &Input, AnsiString &Output) {
    checkReady();
    if (Input.empty()) {
        Output.clear();
        return;
    }
    AnsiString buf = Input;
    addPadding(buf);
    encipherBytes(reinterpret_cast<uint8_t *>(buf.data()), buf.size());
    Output = StringMode == smEncode ? DesTransportEncode(buf) : std::move(buf);
}

void TDES::DecString(const AnsiString &Input, AnsiString &Output) {
    checkReady();
    if (Input.empty()) {
        Output.clear();
        return;
    }
    AnsiString buf = StringMode == smEncode ? DesTransportDecode(Input) : Input;
    if (buf.size() < 8)
        throw EInputError(std::string_view("DES: Input not valid - too short"));
    decipherBytes(reinterpret_cast<uint8_t *>(buf.data()), buf.size());
    const uint8_t c = uint8_t(buf.back());
    buf.resize(buf.size() - ((c >= 1 && c <= 8) ? c : 1));
    Output = std::move(buf);
}

namespace {

// Bytes from the stream's position to its end; positions both streams at 0 first unless
// keepPos. Returns the amount to process.
int64_t streamAmount(std::istream &in, std::ostream &out, bool keepPos) {
    in.clear();
    if (!keepPos) {
        in.seekg(0, std::ios::beg);
        out.seekp(0, std::ios::beg);
    }
    const auto start = in.tellg();
    in.seekg(0, std::ios::end);
    const auto end = in.tellg();
    in.seekg(start);
    if (start < 0 || end < start)
        return 0;
    return int64_t(end - start);
}

size_t readSome(std::istream &in, uint8_t *p, size_t n) {
    in.read(reinterpret_cast<char *>(p), std::streamsize(n));
    return size_t(in.gcount());
}

} // namespace

void TDES::EncStream(std::istream &Input, std::ostream &Output) {
    int64_t left = streamAmount(Input, Output, EncDecNoPosFlage);
    while (left > 0) {
        checkReady();
        const size_t want = size_t(std::min<int64_t>(left, 4096));
        size_t n = readSome(Input, FBuffer.data(), want);
        left -= int64_t(want);
        if (n < want) // a short read: process what was read as the last chunk
            left = 0;
        if (CrcCaclFlage)
            Crc32Value = UpdateCrc32(Crc32Value, FBuffer.data(), n);
        if (want == 4096 && left > 0) {
            encipherBytes(FBuffer.data(), n);
        } else if (want == 4096 && n == 4096) {
            // The last chunk is full: encipher it, then one whole padding block.
            encipherBytes(FBuffer.data(), n);
            Output.write(reinterpret_cast<const char *>(FBuffer.data()), std::streamsize(n));
            std::memset(FBuffer.data(), 8, 8);
            n = 8;
            encipherBytes(FBuffer.data(), n);
        } else {
            const size_t pad = 8 - (n % 8);
            std::memset(FBuffer.data() + n, int(pad), pad);
            n += pad;
            encipherBytes(FBuffer.data(), n);
        }
        Output.write(reinterpret_cast<const char *>(FBuffer.data()), std::streamsize(n));
    }
}

void TDES::DecStream(std::istream &Input, std::ostream &Output) {
    int64_t left = streamAmount(Input, Output, EncDecNoPosFlage);
    while (left > 0) {
        checkReady();
        const size_t want = size_t(std::min<int64_t>(left, 4096));
        const size_t n = readSome(Input, FBuffer.data(), want);
        left -= int64_t(want);
        if (n < want)
            left = 0;
        decipherBytes(FBuffer.data(), n);
        size_t count = n;
        if (left == 0 && n > 0) // the last chunk ends with the padding count
            count = n - std::min<size_t>(FBuffer[n - 1], n);
        if (CrcCaclFlage)
            Crc32Value = UpdateCrc32(Crc32Value, FBuffer.data(), count);
        Output.write(reinterpret_cast<const char *>(FBuffer.data()), std::streamsize(count));
    }
}

namespace {

struct FileCloser {
    FILE *f = nullptr;
    ~FileCloser() {
        if (f)
            std::fclose(f);
    }
};

void openPair(const String &inName, const String &outName, FileCloser &in, FileCloser &out,
              int64_t &size) {
    in.f = std::fopen(StringToUtf8(inName).c_str(), "rb");
    if (!in.f)
        throw EFileError(std::string_view("DES: Input file not found"));
    std::fseek(in.f, 0, SEEK_END);
    size = std::ftell(in.f);
    std::fseek(in.f, 0, SEEK_SET);
    out.f = std::fopen(StringToUtf8(outName).c_str(), "wb");
    if (!out.f)
        throw EFileError(std::string_view("DES: Could not open output file"));
}

} // namespace

void TDES::EncFile(const String &InputFileName, const String &OutputFileName) {
    checkReady();
    FileCloser in, out;
    int64_t size = 0;
    openPair(InputFileName, OutputFileName, in, out, size);
    int64_t pos = 0;
    for (;;) {
        size_t n = std::fread(FBuffer.data(), 1, 4096, in.f);
        pos += int64_t(n);
        const bool atEnd = n < 4096 || pos >= size;
        if (CrcCaclFlage)
            Crc32Value = UpdateCrc32(Crc32Value, FBuffer.data(), n);
        if (atEnd) {
            const size_t pad = 8 - (n % 8);
            std::memset(FBuffer.data() + n, int(pad), pad);
            n += pad;
        }
        checkReady();
        encipherBytes(FBuffer.data(), n);
        if (std::fwrite(FBuffer.data(), 1, n, out.f) < n)
            throw EFileError(std::string_view("DES: Error writing output file"));
        if (atEnd)
            break;
    }
    if (std::fflush(out.f) != 0)
        throw EFileError(std::string_view("DES: Error writing output file"));
}

void TDES::DecFile(const String &InputFileName, const String &OutputFileName) {
    checkReady();
    FileCloser in, out;
    int64_t size = 0;
    openPair(InputFileName, OutputFileName, in, out, size);
    int64_t pos = 0;
    for (;;) {
        size_t n = std::fread(FBuffer.data(), 1, 4096, in.f);
        pos += int64_t(n);
        const bool atEnd = n < 4096 || pos >= size;
        checkReady();
        decipherBytes(FBuffer.data(), n);
        if (atEnd && n > 0)
            n -= std::min<size_t>(FBuffer[n - 1], n);
        if (CrcCaclFlage)
            Crc32Value = UpdateCrc32(Crc32Value, FBuffer.data(), n);
        if (std::fwrite(FBuffer.data(), 1, n, out.f) < n)
            throw EFileError(std::string_view("DES: Error writing output file"));
        if (atEnd)
            break;
    }
    if (std::fflush(out.f) != 0)
        throw EFileError(std::string_view("DES: Error writing output file"));
}

void TDES::CBCMACBlock(TBlock &MAC) {
    MAC.fill(0);
    if (CipherMode != CBC)
        throw EKeyError(std::string_view("DES: Mode must be CBC for CBCMAC"));
    checkReady();
    MAC = ctx_.IV;
}

void TDES::CBCMACString(AnsiString &MAC) {
    TBlock b;
    CBCMACBlock(b);
    static const char hex[] = "0123456789ABCDEF";
    MAC.clear();
    for (uint8_t v : b) {
        MAC += hex[v >> 4];
        MAC += hex[v & 15];
    }
}

void TDES::Burn() {
    volatile uint8_t *p = reinterpret_cast<volatile uint8_t *>(&ctx_);
    for (size_t i = 0; i < sizeof ctx_; ++i)
        p[i] = 0;
    ctx_.KeyInit = false;
    ctx_.IVInit = false;
}

} // namespace nv::internal
