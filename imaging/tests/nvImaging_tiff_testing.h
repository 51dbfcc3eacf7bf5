// Reading TIFF files back in the imaging tests.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <string>
#include <vector>

namespace nv::imaging_test {

// Raw (still coded) strips of one directory; empty when the file or directory cannot be read.
inline std::vector<std::vector<uint8_t>> rawStrips(const std::string &path, int dir) {
    std::vector<std::vector<uint8_t>> out;
    TIFF *t = TIFFOpen(path.c_str(), "r");
    if (!t)
        return out;
    if (TIFFSetDirectory(t, tdir_t(dir)))
        for (tstrip_t s = 0; s < TIFFNumberOfStrips(t); ++s) {
            std::vector<uint8_t> b(size_t(TIFFRawStripSize(t, s)));
            TIFFReadRawStrip(t, s, b.data(), tmsize_t(b.size()));
            out.push_back(std::move(b));
        }
    TIFFClose(t);
    return out;
}

} // namespace nv::imaging_test
