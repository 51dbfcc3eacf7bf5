// Loading for thumbnails: a JPEG is decoded straight at a reduced scale (libjpeg's DCT
// scaling), so a small picture of a large photo never decodes every pixel of it.
#include "imaging/sdk/nvImagingSdk_internal.h"

#include <leptonica/allheaders.h>

#include <cstdio>

namespace nv::sdk::detail {

PixPtr LoadJpegForWidth(const InputFile &File, int MinWidth, float &XRes, float &YRes,
                        int &FullWidth, int &FullHeight, GdPictureStatus &Status) {
    Status = GdPictureStatus::UnknownImageFormat;
    FilePtr f = File.OpenStream();
    if (!f) {
        Status = GdPictureStatus::GenericError;
        return nullptr;
    }
    l_int32 format = IFF_UNKNOWN;
    findFileFormatStream(f.get(), &format);
    if (format != IFF_JFIF_JPEG)
        return nullptr;
    Status = GdPictureStatus::UnknownImageFormat;
    l_int32 w = 0, h = 0, spp = 0, ycck = 0, cmyk = 0;
    rewind(f.get());
    const bool header = freadHeaderJpeg(f.get(), &w, &h, &spp, &ycck, &cmyk) == 0;
    l_int32 xres = 0, yres = 0;
    rewind(f.get());
    if (header)
        fgetJpegResolution(f.get(), &xres, &yres);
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
    rewind(f.get());
    PixPtr pix(pixReadStreamJpeg(f.get(), 0, reduction, nullptr, 0));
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
