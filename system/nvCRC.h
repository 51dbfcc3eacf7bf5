// CRC-32 checksums (the zlib CRC) of byte strings, wide strings and files.
#pragma once

#include "foundation/nvBase.h"

#include <cstddef>
#include <cstdint>

namespace nv {

struct TnvCRC {
    TnvCRC() = delete;
    // CRC-32 of the bytes of Data (0 for empty data).
    static uint32_t GetFromString(const AnsiString &Data);
    // Each character taken as one byte of the same value; EConvertError "Long string
    // conversion error" when a character lies above U+00FF.
    static uint32_t GetFromString(const String &Data);
    // CRC-32 of the file's bytes, read in 64,000-byte blocks; 0 when the file cannot be read.
    static uint32_t GetFromFile(const String &FileName);
};

namespace internal {

// The cipher set's own CRC-32 (the DES component's stream functions), continued with zlib's
// calling convention: Crc is the CRC of the data so far (0 to start); returns the CRC of that
// data followed by Len bytes at Data. A null Data returns 0.
uint32_t UpdateCrc32(uint32_t Crc, const void *Data, size_t Len);

} // namespace internal

} // namespace nv
