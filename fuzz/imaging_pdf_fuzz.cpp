// PDF files over arbitrary bytes, through our PDF object over MuPDF: loaded, counted (the pages
// lost too), and the first pages read (text, what they lack, embedded images, the census of
// what they draw and the image of a scanned page), drawn small, turned, and the document saved
// again; must never crash, hang or read outside the file.
#include "imaging/sdk/nvImagingSdk.h"

#include "foundation/nvUnicode.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    nv::sdk::SetPixelBudget(uint64_t(2048) * 2048);
    static const std::string dir = [] {
        char tmpl[] = "/tmp/nvfuzzpdfXXXXXX";
        const char *d = mkdtemp(tmpl);
        return std::string(d ? d : "/tmp");
    }();
    const std::string in = dir + "/in.pdf", out = dir + "/out.pdf", png = dir + "/page.png";
    FILE *f = std::fopen(in.c_str(), "wb");
    if (!f)
        return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    static auto sdk = nv::sdk::CreateRealGdPictureSdk();
    auto img = sdk->CreateImaging();
    auto pdf = sdk->CreatePDF();
    using nv::sdk::GdPictureStatus;
    if (pdf->LoadFromFile(nv::Utf8ToString(in), false) == GdPictureStatus::OK) {
        const int32_t pages = pdf->GetPageCount();
        pdf->GetLostPages();
        for (int32_t n = 1; n <= pages && n <= 3; ++n) {
            if (pdf->SelectPage(n) != GdPictureStatus::OK)
                continue;
            pdf->GetPageText();
            nv::String first;
            pdf->GetPageMissingObjects(first);
            pdf->GetPageAbsentObjects(first);
            pdf->GetPageFontFallbacks(first);
            pdf->PageHasText();
            const int32_t images = pdf->GetPageImageCount();
            for (int32_t k = 1; k <= images && k <= 2; ++k)
                if (const int32_t id = pdf->ExtractPageImage(k))
                    img->ReleaseGdPictureImage(id);
            // A scanned page's image, decoded as the page shows it, and its blank test.
            pdf->PageDrawsNothing();
            nv::sdk::SdkPageScan scan;
            if (pdf->GetPageScan(scan))
                if (const int32_t id = pdf->ExtractPageScan()) {
                    img->IsBlankPage(id);
                    img->ReleaseGdPictureImage(id);
                }
            // Drawn at most 128 pixels on its longer side.
            const float w = pdf->GetPageWidth(), h = pdf->GetPageHeight();
            if (w > 0 && h > 0) {
                const float dpi = std::min(36.0f, 128.0f * 72.0f / std::max(w, h));
                if (const int32_t id = pdf->RenderPageToGdPictureImage(dpi, true)) {
                    img->SaveAsPNG(id, nv::Utf8ToString(png)); // draws the page
                    img->ReleaseGdPictureImage(id);
                }
            }
            pdf->GetPageRotation();
            pdf->RotatePage(90);
        }
        pdf->SaveToFile(nv::Utf8ToString(out));
        pdf->CloseDocument();
    }
    pdf->Dispose();
    img->Dispose();
    ::unlink(out.c_str());
    ::unlink(png.c_str());
    ::unlink(in.c_str());
    return 0;
}
