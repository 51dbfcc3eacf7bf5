// Shared built-in font faces and shared fonts of embedded programs over arbitrary PDF bytes:
// the first pages are read with sharing off, then on, then on again (the per-thread memos of
// the first pass are then warm); the words (text, box, line, font name and size) and the drawn
// pixels must be the same each time.
// The sharing wraps calls of the PDF library (imaging/sdk/nvImagingSdk_fontfaces.cpp): this is
// the target to run after the library changes (docs/ARCHITECTURE.md).
#include "fuzz/fuzz_input.h"
#include "imaging/sdk/nvImagingSdk.h"
#include "imaging/sdk/nvImagingSdk_internal.h"

#include "foundation/nvUnicode.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

using nv::sdk::GdPictureStatus;

constexpr int32_t kFontSharePages = 4;         // pages read of each document
constexpr size_t kFontShareMaxBytes = 1 << 20; // larger inputs are skipped

struct FontSharePage {
    bool Selected = false;
    std::vector<nv::sdk::SdkWord> Words;
    uint64_t Pixels = 0; // a hash of the drawn page's grey pixels
    int32_t Width = 0, Height = 0;
};

struct FontShareDoc {
    bool Loaded = false;
    int32_t Count = 0;
    std::vector<FontSharePage> Pages;
};

uint64_t fontShareHash(const std::vector<uint8_t> &Bytes) {
    uint64_t h = 1469598103934665603ull;
    for (const uint8_t b : Bytes)
        h = (h ^ b) * 1099511628211ull;
    return h;
}

FontShareDoc fontShareRead(nv::sdk::IGdPictureFactory &Sdk, const std::string &Path, bool Share) {
    const nv::sdk::ScopedBuiltinFontFaceSharing faces(Share);
    const nv::sdk::ScopedEmbeddedFontProgramSharing programs(Share);
    FontShareDoc out;
    auto img = Sdk.CreateImaging();
    auto pdf = Sdk.CreatePDF();
    if (pdf->LoadFromFile(nv::Utf8ToString(Path), false) == GdPictureStatus::OK) {
        out.Loaded = true;
        out.Count = pdf->GetPageCount();
        for (int32_t n = 1; n <= out.Count && n <= kFontSharePages; ++n) {
            FontSharePage p;
            p.Selected = pdf->SelectPage(n) == GdPictureStatus::OK;
            if (p.Selected) {
                p.Words = pdf->GetPageWords();
                const float w = pdf->GetPageWidth(), h = pdf->GetPageHeight();
                if (w > 0 && h > 0) {
                    // At most 300 pixels on the longer side.
                    const float dpi = std::min(72.0f, 300.0f * 72.0f / std::max(w, h));
                    if (const int32_t id = pdf->RenderPageToGdPictureImage(dpi, true)) {
                        std::vector<uint8_t> grey;
                        if (img->GetPixelArrayByte8bpp(id, grey) == GdPictureStatus::OK) {
                            p.Pixels = fontShareHash(grey);
                            p.Width = img->GetWidth(id);
                            p.Height = img->GetHeight(id);
                        }
                        img->ReleaseGdPictureImage(id);
                    }
                }
            }
            out.Pages.push_back(std::move(p));
        }
        pdf->CloseDocument();
    }
    pdf->Dispose();
    img->Dispose();
    return out;
}

void fontShareSame(const FontShareDoc &A, const FontShareDoc &B) {
    using nv::fuzz::fail;
    if (A.Loaded != B.Loaded || A.Count != B.Count || A.Pages.size() != B.Pages.size())
        fail("sharing font faces changed the load or the page count");
    for (size_t p = 0; p < A.Pages.size(); ++p) {
        const FontSharePage &x = A.Pages[p], &y = B.Pages[p];
        if (x.Selected != y.Selected)
            fail("sharing font faces changed a page's selection");
        if (x.Words.size() != y.Words.size())
            fail("sharing font faces changed a page's word count");
        for (size_t i = 0; i < x.Words.size(); ++i) {
            const nv::sdk::SdkWord &u = x.Words[i], &v = y.Words[i];
            if (u.Text != v.Text)
                fail("sharing font faces changed a word's text");
            if (std::memcmp(&u.Box, &v.Box, sizeof u.Box) != 0)
                fail("sharing font faces changed a word's box");
            if (u.Line != v.Line)
                fail("sharing font faces changed a word's line");
            if (u.FontName != v.FontName)
                fail("sharing font faces changed a word's font name");
            if (u.FontSize != v.FontSize)
                fail("sharing font faces changed a word's font size");
        }
        if (x.Pixels != y.Pixels || x.Width != y.Width || x.Height != y.Height)
            fail("sharing font faces changed a page's pixels");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > kFontShareMaxBytes)
        return 0;
    nv::sdk::SetPixelBudget(uint64_t(1024) * 1024);
    const std::string in = nv::fuzz::scratch().write(
        "fontshare.pdf", std::string_view(reinterpret_cast<const char *>(data), size));
    static auto sdk = nv::sdk::CreateRealGdPictureSdk();
    const FontShareDoc off = fontShareRead(*sdk, in, false);
    const FontShareDoc on = fontShareRead(*sdk, in, true);
    const FontShareDoc again = fontShareRead(*sdk, in, true);
    fontShareSame(off, on);
    fontShareSame(off, again);
    return 0;
}
