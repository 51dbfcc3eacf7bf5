// TnvTIFF: the header of a TIFF file without the imaging SDK: byte order, number of pages
// along the chain of image file directories, and size, resolution and compression of the first.
#pragma once

#include "foundation/nvBase.h"

#include <cstdint>
#include <string>

namespace nv {

struct TnvTIFFInfo {
    int32_t Width = 0;
    int32_t Height = 0;
    // Resolution in dots per unit (numerator over denominator, rounded), 0 when absent.
    int32_t XRes = 0;
    int32_t YRes = 0;
    int32_t Images = 0;
    int32_t CompType = 0;
    std::string CompStr;
};

class TnvTIFF {
public:
    // Most directories followed in one file; a longer chain is counted up to here.
    static constexpr int32_t MaxImages = 65535;

    // True and Info filled when AFile starts with a valid classic TIFF header; False (Info
    // unchanged) for another file. A file that cannot be opened raises EFOpenError; a BigTIFF
    // file raises EImagingError. Offsets outside the file end the chain; loops end it too.
    static bool ReadTIFFInfo(const String &AFile, TnvTIFFInfo &TIFFinfo);
    // The same over bytes in memory (no exception but for BigTIFF).
    static bool ReadTIFFInfoFromMemory(const uint8_t *Data, size_t Size, TnvTIFFInfo &TIFFinfo);
    // Name of a compression value ("No", "LZW", ...).
    static std::string CompressionName(uint16_t CompType);
};

} // namespace nv
