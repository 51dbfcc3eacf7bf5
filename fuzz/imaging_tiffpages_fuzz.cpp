// Multipage TIFF pages over arbitrary bytes: opened, selected, sized and written both from their
// coded data (same compression) and decoded (another compression); must never crash, hang or
// read outside the file.
#include "imaging/sdk/nvImagingSdk.h"

#include "foundation/nvUnicode.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    nv::sdk::SetPixelBudget(uint64_t(2048) * 2048);
    static const std::string dir = [] {
        char tmpl[] = "/tmp/nvfuzztiffXXXXXX";
        const char *d = mkdtemp(tmpl);
        return std::string(d ? d : "/tmp");
    }();
    const std::string in = dir + "/in.tif", out = dir + "/out.tif";
    FILE *f = std::fopen(in.c_str(), "wb");
    if (!f)
        return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    static auto sdk = nv::sdk::CreateRealGdPictureSdk();
    auto img = sdk->CreateImaging();
    const int32_t id = img->TiffCreateMultiPageFromFile(nv::Utf8ToString(in));
    if (id != 0) {
        const int32_t pages = img->TiffGetPageCount(id);
        for (int32_t n = 1; n <= pages && n <= 4; ++n) {
            if (img->TiffSelectPage(id, n) != nv::sdk::GdPictureStatus::OK)
                continue;
            img->GetPixelFormat(id);
            img->SaveAsTIFF(id, nv::Utf8ToString(out), img->GetTiffCompression(id));
            img->SaveAsTIFF(id, nv::Utf8ToString(out), nv::sdk::TiffCompression::LZW);
        }
        img->ReleaseGdPictureImage(id);
    }
    img->Dispose();
    ::unlink(out.c_str());
    ::unlink(in.c_str());
    return 0;
}
