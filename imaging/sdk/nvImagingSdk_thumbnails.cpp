// Loading for thumbnails: a JPEG is decoded straight at a reduced scale (libjpeg's DCT
// scaling), so a small picture of a large photo never decodes every pixel of it.
#include "imaging/sdk/nvImagingSdk_internal.h"

#include <leptonica/allheaders.h>

#include <cstdio>

namespace nv::sdk::detail {

PixPtr LoadJpegForWidth(const std::string &Path, int MinWidth, float &XRes, float &YRes,
                        int &FullWidth, int &FullHeight, GdPictureStatus &Status) {
    Status = GdPictureStatus::UnknownImageFormat;
    FILE *f = std::fopen(Path.c_str(), "rb");
    if (!f) {
        Status = GdPictureStatus::FileNotFound;
        return nullptr;
    }
    l_int32 format = IFF_UNKNOWN;
    findFileFormatStream(f, &format);
    if (format != IFF_JFIF_JPEG) {
        std::fclose(f);
        return nullptr;
    }
    Status = GdPictureStatus::UnknownImageFormat;
    l_int32 w = 0, h = 0, spp = 0, ycck = 0, cmyk = 0;
    rewind(f);
    const bool header = freadHeaderJpeg(f, &w, &h, &spp, &ycck, &cmyk) == 0;
    l_int32 xres = 0, yres = 0;
    rewind(f);
    if (header)
        fgetJpegResolution(f, &xres, &yres);
    std::fclose(f);
    if (!header || w <= 0 || h <= 0)
        return nullptr;
    if (!WithinBudget(uint64_t(w), uint64_t(h))) {
        Status = GdPictureStatus::OutOfMemory;
        return nullptr;
    }
    // The largest reduction whose result is still at least MinWidth wide.
    int reduction = 1;
    for (int r : {8, 4, 2})
        if ((w + r - 1) / r >= MinWidth) {
            reduction = r;
            break;
        }
    PixPtr pix(pixReadJpeg(Path.c_str(), 0, reduction, nullptr, 0));
    if (!pix) {
        Status = GdPictureStatus::GenericError;
        return nullptr;
    }
    pix = Normalize(std::move(pix));
    if (!pix) {
        Status = GdPictureStatus::OutOfMemory;
        return nullptr;
    }
    FullWidth = w;
    FullHeight = h;
    XRes = float(xres);
    YRes = float(yres);
    Status = GdPictureStatus::OK;
    return pix;
}

} // namespace nv::sdk::detail
