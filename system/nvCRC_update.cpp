// The cipher set's CRC-32 continuation (internal::UpdateCrc32), slicing by 16: sixteen bytes
// per step through derived tables, then single bytes.
#include "system/nvCRC.h"

#include <array>
#include <cstring>

namespace nv::internal {

namespace {

// Own copy of the standard table (row 0) plus the fifteen tables for the sixteen-byte step.
constexpr std::array<std::array<uint32_t, 256>, 16> makeTables() {
    std::array<std::array<uint32_t, 256>, 16> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        t[0][i] = c;
    }
    for (uint32_t i = 0; i < 256; ++i)
        for (int s = 1; s < 16; ++s)
            t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
    return t;
}

constexpr auto kTables = makeTables();

} // namespace

uint32_t UpdateCrc32(uint32_t Crc, const void *Data, size_t Len) {
    if (Data == nullptr)
        return 0;
    auto p = static_cast<const uint8_t *>(Data);
    uint32_t c = ~Crc;
    while (Len >= 16) {
        uint32_t w0, w1, w2, w3;
        std::memcpy(&w0, p, 4);
        std::memcpy(&w1, p + 4, 4);
        std::memcpy(&w2, p + 8, 4);
        std::memcpy(&w3, p + 12, 4);
        w0 ^= c;
        c = kTables[15][w0 & 0xFF] ^ kTables[14][(w0 >> 8) & 0xFF] ^
            kTables[13][(w0 >> 16) & 0xFF] ^ kTables[12][w0 >> 24] ^ kTables[11][w1 & 0xFF] ^
            kTables[10][(w1 >> 8) & 0xFF] ^ kTables[9][(w1 >> 16) & 0xFF] ^ kTables[8][w1 >> 24] ^
            kTables[7][w2 & 0xFF] ^ kTables[6][(w2 >> 8) & 0xFF] ^ kTables[5][(w2 >> 16) & 0xFF] ^
            kTables[4][w2 >> 24] ^ kTables[3][w3 & 0xFF] ^ kTables[2][(w3 >> 8) & 0xFF] ^
            kTables[1][(w3 >> 16) & 0xFF] ^ kTables[0][w3 >> 24];
        p += 16;
        Len -= 16;
    }
    while (Len-- > 0)
        c = (c >> 8) ^ kTables[0][(c ^ *p++) & 0xFF];
    return ~c;
}

} // namespace nv::internal
