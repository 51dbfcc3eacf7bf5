// Our compiler's page reader in the test program's own process, over the real SDK layer seen
// through one that counts what it is asked: pages that draw nothing cost no rendering and no
// recognition, a document's recognition stays within what its file pays for, and the pages
// read come first when a result cannot hold every page the tree names.
#include "extraction/compiler/nvPluvexCompiler.h"
#include "extraction/tests/nvPluvexTools_compile_testing.h"
#include "imaging/tests/nvImaging_pdfobjects.h"
#include "imaging/tests/nvImaging_shell.h"

#include "foundation/nvUnicode.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace nv;
using nv::compile_test::CompileTempDir;
using nv::pluvexcompiler::CompilerFonts;
using nv::pluvexcompiler::CompilerOptions;
using nv::pluvexcompiler::CompilerPage;
using nv::pluvexcompiler::CompilerSourceReport;
using nv::sdk::GdPictureStatus;

namespace {

// What the page reader asked of the SDK layer: renderings at a resolution text is recognised
// at, small ones that look for a page of one colour first (under 72 dpi), scans decoded and
// recognitions.
struct PagesAsked {
    int Renders = 0, Previews = 0, Scans = 0, Recognitions = 0;
};

// An object of the real SDK layer, passed on to, that notes in Asked what the page reader asks
// of it; a call the reader should not make fails the test.
template <class Object> class PagesCounting : public Object {
public:
    PagesCounting(std::unique_ptr<Object> Real, PagesAsked &Asked)
        : real_(std::move(Real)), asked_(Asked) {}
    void Dispose() override { real_->Dispose(); }
    GdPictureStatus GetStat() override { return real_->GetStat(); }
    std::vector<std::string> LastWarnings() override { return real_->LastWarnings(); }

protected:
    GdPictureStatus Unhandled(const char *Call) override {
        ADD_FAILURE() << "the page reader asked for " << Call;
        return GdPictureStatus::NotImplemented;
    }

    std::unique_ptr<Object> real_;
    PagesAsked &asked_;
};

// A PDF object of the real SDK layer that counts its renderings.
class PagesCountingPdf final : public PagesCounting<sdk::IGdPicturePDF> {
public:
    using PagesCounting::PagesCounting;
    GdPictureStatus LoadFromFile(const String &Path, bool InMemory) override {
        return real_->LoadFromFile(Path, InMemory);
    }
    int64_t GetSizeOfFile() override { return real_->GetSizeOfFile(); }
    GdPictureStatus CloseDocument() override { return real_->CloseDocument(); }
    int32_t GetPageCount() override { return real_->GetPageCount(); }
    sdk::SdkPageTree GetPageTree() override { return real_->GetPageTree(); }
    GdPictureStatus SelectPage(int32_t Page) override { return real_->SelectPage(Page); }
    float GetPageWidth() override { return real_->GetPageWidth(); }
    float GetPageHeight() override { return real_->GetPageHeight(); }
    std::vector<sdk::SdkWord> GetPageWords() override { return real_->GetPageWords(); }
    bool PageDrawsNothing() override { return real_->PageDrawsNothing(); }
    bool GetPageScan(sdk::SdkPageScan &Scan) override { return real_->GetPageScan(Scan); }
    int32_t ExtractPageScan() override {
        ++asked_.Scans;
        return real_->ExtractPageScan();
    }
    int32_t RenderPageToGdPictureImage(float Dpi, bool Forms) override {
        ++(Dpi < 72 ? asked_.Previews : asked_.Renders);
        return real_->RenderPageToGdPictureImage(Dpi, Forms);
    }
    int32_t GetPageMissingObjects(String &First) override {
        return real_->GetPageMissingObjects(First);
    }
    int32_t GetPageAbsentObjects(String &First) override {
        return real_->GetPageAbsentObjects(First);
    }
    int32_t GetPageFontFallbacks(String &First) override {
        return real_->GetPageFontFallbacks(First);
    }
};

// A recognition object of the real SDK layer that counts its recognitions.
class PagesCountingOcr final : public PagesCounting<sdk::IGdPictureOCR> {
public:
    using PagesCounting::PagesCounting;
    GdPictureStatus AddLanguage(const String &Language) override {
        return real_->AddLanguage(Language);
    }
    GdPictureStatus SetImage(int32_t Id) override { return real_->SetImage(Id); }
    std::vector<sdk::SdkWord> RunOCRWords() override {
        ++asked_.Recognitions;
        return real_->RunOCRWords();
    }
};

// The real SDK layer, its PDF and recognition objects counting.
class PagesCountingSdk final : public sdk::IGdPictureFactory {
public:
    PagesAsked Asked;
    std::unique_ptr<sdk::IGdPictureImaging> CreateImaging() override {
        return real_->CreateImaging();
    }
    std::unique_ptr<sdk::IGdPicturePDF> CreatePDF() override {
        return std::make_unique<PagesCountingPdf>(real_->CreatePDF(), Asked);
    }
    std::unique_ptr<sdk::IGdPictureOCR> CreateOCR() override {
        return std::make_unique<PagesCountingOcr>(real_->CreateOCR(), Asked);
    }
    std::unique_ptr<sdk::IGdPictureDocumentConverter> CreateDocumentConverter() override {
        return real_->CreateDocumentConverter();
    }
    std::unique_ptr<sdk::IGdPictureDocumentUtilities> CreateDocumentUtilities() override {
        return real_->CreateDocumentUtilities();
    }

private:
    std::shared_ptr<sdk::IGdPictureFactory> real_ = sdk::CreateRealGdPictureSdk();
};

// The pages of Source read as the compiler reads them, through Sdk; the log in Log.
bool pages_read(const std::string &Source, const CompilerOptions &Base,
                std::shared_ptr<PagesCountingSdk> Sdk, std::vector<CompilerPage> &Pages,
                CompilerSourceReport &Report, std::string &Log) {
    const sdk::ScopedGdPictureSdk installed(Sdk);
    CompilerOptions options = Base;
    options.Source = Source;
    CompilerFonts fonts;
    int32_t count = 0;
    const pluvexcompiler::CompilerLog log = [&Log](TnvLogInfoType, const String &Line) {
        Log += StringToUtf8(Line) + "\n";
    };
    return pluvexcompiler::ReadPages(options, fonts, log, Pages, count, &Report);
}

// A reading of sources through one counting SDK layer: the pages, report and log of the last.
struct PagesReading {
    std::shared_ptr<PagesCountingSdk> Sdk = std::make_shared<PagesCountingSdk>();
    std::vector<CompilerPage> Read;
    CompilerSourceReport Report;
    std::string Log;
    bool Of(const std::string &Source, const CompilerOptions &Options) {
        Read.clear();
        Report = CompilerSourceReport{};
        Log.clear();
        return pages_read(Source, Options, Sdk, Read, Report, Log);
    }
};

// A page of Width x Height points drawing Content (none: no /Contents), in font F0.
std::string pages_page(double Width, double Height, size_t Content) {
    return "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(Width) + " " +
           std::to_string(Height) + "] /Resources << /Font << /F0 3 0 R >> >>" +
           (Content ? " /Contents " + std::to_string(Content) + " 0 R" : std::string()) + " >>";
}

std::string pages_stream(const std::string &Text) {
    return "<< /Length " + std::to_string(Text.size()) + " >>\nstream\n" + Text + "\nendstream";
}

// A PDF of the pages (dictionary, content stream or none) under root 2, font 3.
void pages_pdf(const std::string &Path,
               const std::vector<std::pair<std::pair<double, double>, std::string>> &Pages) {
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", "",
                                        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
    std::string kids;
    for (const auto &[size, content] : Pages) {
        const size_t page = objects.size() + 1;
        objects.push_back(pages_page(size.first, size.second, content.empty() ? 0 : page + 1));
        if (!content.empty())
            objects.push_back(pages_stream(content));
        kids += std::to_string(page) + " 0 R ";
    }
    objects[1] =
        "<< /Type /Pages /Count " + std::to_string(Pages.size()) + " /Kids [" + kids + "] >>";
    imaging_test::WriteObjectsPdf(Path, objects);
}

} // namespace

// 1,000 empty pages, 5 empty A3 pages, a page whose content draws nothing (an empty text
// object), one that fills its area white and one grey: none is rendered or recognised; a page of
// text keeps its text. Pages that do draw are recognised as far as the file pays for, the rest
// are named and left without text.
TEST(PluvexCompilerPages, PagesThatDrawNothingCostNoRecognition) {
    CompileTempDir dir;
    std::vector<std::pair<std::pair<double, double>, std::string>> pages(1000, {{200, 200}, ""});
    pages.insert(pages.end(), 5, {{842, 1190}, ""});
    pages.push_back({{595, 842}, "BT ET"});
    pages.push_back({{595, 842}, "1 g 0 0 595 842 re f"});
    pages.push_back({{595, 842}, "0.8 g 0 0 595 842 re f"});
    pages.push_back({{595, 842}, "BT /F0 14 Tf 72 700 Td (last) Tj ET"});
    pages_pdf(dir / "blank.pdf", pages);
    auto sdk = std::make_shared<PagesCountingSdk>();
    std::vector<CompilerPage> read;
    CompilerSourceReport report;
    std::string log;
    ASSERT_TRUE(pages_read(dir / "blank.pdf", CompilerOptions{}, sdk, read, report, log)) << log;
    ASSERT_EQ(read.size(), pages.size());
    for (size_t p = 0; p + 1 < read.size(); ++p) {
        EXPECT_TRUE(read[p].Text.empty()) << p + 1;
        EXPECT_FALSE(read[p].Unrecognised) << p + 1;
    }
    EXPECT_EQ(read.back().Text, u"last");
    EXPECT_EQ(sdk->Asked.Recognitions, 0);
    EXPECT_EQ(sdk->Asked.Renders, 0);

    // Three pages that draw a black square, and an allowance of one A4 page at 300 dpi beyond
    // what the file's bytes pay for: the first is recognised, the others are named.
    pages_pdf(dir / "squares.pdf", {3, {{595, 842}, "0 g 100 100 50 50 re f"}});
    CompilerOptions options;
    // 12 million pixels in all: an A4 page at 300 dpi takes 8.7 million.
    const uint64_t paid = uint64_t(std::filesystem::file_size(dir / "squares.pdf")) *
                          pluvexcompiler::kCompilerPixelsPerByte;
    ASSERT_LT(paid, 12000000u);
    options.FreePixels = 12000000 - paid;
    auto squares = std::make_shared<PagesCountingSdk>();
    read.clear();
    log.clear();
    ASSERT_TRUE(pages_read(dir / "squares.pdf", options, squares, read, report, log)) << log;
    ASSERT_EQ(read.size(), 3u);
    EXPECT_EQ(squares->Asked.Renders, 1);
    EXPECT_EQ(squares->Asked.Recognitions, 1);
    EXPECT_FALSE(read[0].Unrecognised);
    EXPECT_TRUE(read[1].Unrecognised);
    EXPECT_TRUE(read[2].Unrecognised);
    EXPECT_NE(log.find("pages 2-3 not recognised and left without text: the source's "
                       "recognition passed what its "),
              std::string::npos)
        << log;
    // Read for barcodes only, a rendering costs a share of its pixels: the three fit.
    options.BarcodesOnly = true;
    auto barcodes = std::make_shared<PagesCountingSdk>();
    read.clear();
    log.clear();
    ASSERT_TRUE(pages_read(dir / "squares.pdf", options, barcodes, read, report, log)) << log;
    EXPECT_EQ(barcodes->Asked.Renders, 3);
    EXPECT_TRUE(std::none_of(read.begin(), read.end(),
                             [](const CompilerPage &P) { return P.Unrecognised; }));
}

// A white background under what a page shows: a scan covering the page is read from its image
// (not rendered), a scan over part of the page is rendered and recognised, and a line of PDF
// text is the page's text.
TEST(PluvexCompilerPages, AWhiteBackgroundUnderContentLeavesItRecognised) {
    PagesReading r;
    ASSERT_TRUE(r.Of(std::string(NV_TESTDATA_DIR) + "/extraction/compiler/white_under_content.pdf",
                     CompilerOptions{}))
        << r.Log;
    ASSERT_EQ(r.Read.size(), 3u);
    for (size_t p = 0; p < 2; ++p)
        EXPECT_NE(r.Read[p].Text.find(u"sheet 1: order 5519"), String::npos)
            << p + 1 << ": " << StringToUtf8(r.Read[p].Text);
    // The scan's words where the rendering puts them: the first word 20 pt in, 28 pt down.
    ASSERT_FALSE(r.Read[0].Zones.empty());
    EXPECT_NEAR(r.Read[0].Zones[0].Left, 20 * 20, 40);
    EXPECT_NEAR(r.Read[0].Zones[0].Top, 22 * 20, 40);
    EXPECT_EQ(r.Read[1].Zones[0].Left, r.Read[0].Zones[0].Left);
    EXPECT_EQ(r.Read[2].Text, u"real words here");
    EXPECT_EQ(r.Sdk->Asked.Scans, 1);
    EXPECT_EQ(r.Sdk->Asked.Renders, 1);
    EXPECT_EQ(r.Sdk->Asked.Recognitions, 2);
}

// Scanned pages that show nothing: one blank image of 300 dpi covering an A4 page, one of
// specks, and an image whose header claims 30,000 x 30,000 pixels over a few bytes. None is
// recognised; the blank ones are found so from their images, and what recognising them would
// have cost is given back (a file paying for two and a half A4 pages reads the page after them);
// the lying one is not decoded whole: a small rendering shows it one colour (the rows its data
// lacks are dark), and it is not rendered at 300 dpi.
TEST(PluvexCompilerPages, BlankScansCostOnlyTheirDecoding) {
    CompileTempDir dir;
    const std::string white(310, '\xff');
    std::string blank, specks;
    for (int y = 0; y < 3508; ++y) {
        blank += white;
        specks +=
            y % 200 == 7 ? std::string(100, '\xff') + '\x7f' + std::string(209, '\xff') : white;
    }
    const auto image = [](int W, int H, const std::string &Data) {
        return "<< /Type /XObject /Subtype /Image /Width " + std::to_string(W) + " /Height " +
               std::to_string(H) +
               " /BitsPerComponent 1 /ColorSpace /DeviceGray /Filter /FlateDecode /Length " +
               std::to_string(Data.size()) + " >>\nstream\n" + Data + "\nendstream";
    };
    const auto deflated = [](const std::string &Data) {
        uLongf n = compressBound(uLong(Data.size()));
        std::string out(n, '\0');
        compress2(reinterpret_cast<Bytef *>(out.data()), &n,
                  reinterpret_cast<const Bytef *>(Data.data()), uLong(Data.size()), 9);
        out.resize(n);
        return out;
    };
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Count 4 /Kids [4 0 R 5 0 R 6 0 R 7 0 R] >>",
        pages_stream("q 595.2 0 0 841.92 0 0 cm /Im0 Do Q"),
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595.2 841.92] /Resources << /XObject << "
        "/Im0 8 0 R >> >> /Contents 3 0 R >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595.2 841.92] /Resources << /XObject << "
        "/Im0 9 0 R >> >> /Contents 3 0 R >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595.2 841.92] /Resources << /XObject << "
        "/Im0 10 0 R >> >> /Contents 3 0 R >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F0 11 0 R "
        ">> >> /Contents 12 0 R >>",
        image(2480, 3508, deflated(blank)),
        image(2480, 3508, deflated(specks)),
        image(30000, 30000, deflated(white)),
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        pages_stream("0 g 100 100 200 20 re f")};
    imaging_test::WriteObjectsPdf(dir / "blank.pdf", objects);
    const uint64_t a4 = uint64_t(2480) * 3508,
                   paid = uint64_t(std::filesystem::file_size(dir / "blank.pdf")) *
                          pluvexcompiler::kCompilerPixelsPerByte;
    CompilerOptions options;
    ASSERT_LT(paid, 2 * a4 + a4 / 2);
    options.FreePixels = 2 * a4 + a4 / 2 - paid;
    PagesReading r;
    ASSERT_TRUE(r.Of(dir / "blank.pdf", options)) << r.Log;
    ASSERT_EQ(r.Read.size(), 4u);
    EXPECT_EQ(r.Sdk->Asked.Scans, 2);
    EXPECT_EQ(r.Sdk->Asked.Previews, 2);
    EXPECT_EQ(r.Sdk->Asked.Renders, 1);
    EXPECT_EQ(r.Sdk->Asked.Recognitions, 1) << r.Log;
    for (size_t p = 0; p < 3; ++p)
        EXPECT_TRUE(r.Read[p].Text.empty()) << p + 1;
    EXPECT_FALSE(r.Read[3].Unrecognised) << r.Log;
}

// Pages that draw but render one colour (a white shading, a white fill blended over the page),
// then a page of a black square, in a file that pays for a little more than one A4 page at 300
// dpi beyond its bytes, less than the blank pages' renderings at 300 dpi would cost: each is
// found one colour from a small rendering, which costs a share of its pixels, and none is
// rendered at 300 dpi; the page after them is recognised.
TEST(PluvexCompilerPages, PagesThatRenderOneColourCostOnlyASmallRendering) {
    CompileTempDir dir;
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "",
        pages_stream("/Sh0 sh"),
        pages_stream("/G0 gs 1 g 0 0 595 842 re f"),
        pages_stream("0 g 100 100 50 50 re f"),
        "<< /Shading << /Sh0 << /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 595 0] "
        "/Function << /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [1] /N 1 >> /Extend [true true] "
        ">> >> /ExtGState << /G0 << /BM /Multiply >> >> >>"};
    std::string kids;
    constexpr int kBlank = 30;
    for (int p = 0; p <= kBlank; ++p) {
        const int content = p == kBlank ? 5 : 3 + p % 2;
        objects.push_back(
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources 6 0 R /Contents " +
            std::to_string(content) + " 0 R >>");
        kids += std::to_string(objects.size()) + " 0 R ";
    }
    objects[1] =
        "<< /Type /Pages /Count " + std::to_string(kBlank + 1) + " /Kids [" + kids + "] >>";
    imaging_test::WriteObjectsPdf(dir / "one_colour.pdf", objects);
    const uint64_t a4 = uint64_t(2480) * 3508,
                   paid = uint64_t(std::filesystem::file_size(dir / "one_colour.pdf")) *
                          pluvexcompiler::kCompilerPixelsPerByte;
    CompilerOptions options;
    options.FreePixels = a4 + a4 / 4;
    ASSERT_LT(paid + options.FreePixels,
              a4 + kBlank * a4 / pluvexcompiler::kCompilerBarcodePixelsShare);
    PagesReading r;
    ASSERT_TRUE(r.Of(dir / "one_colour.pdf", options)) << r.Log;
    ASSERT_EQ(r.Read.size(), size_t(kBlank + 1));
    EXPECT_EQ(r.Sdk->Asked.Previews, kBlank + 1);
    EXPECT_EQ(r.Sdk->Asked.Renders, 1);
    EXPECT_EQ(r.Sdk->Asked.Recognitions, 1);
    EXPECT_TRUE(std::none_of(r.Read.begin(), r.Read.end(), [](const CompilerPage &P) {
        return P.Unrecognised;
    })) << r.Log;
}

// Pages of text of their own read for barcodes: each rendering costs a share of its pixels, so
// that a text document's bytes pay for them; past what the file pays for, a page keeps its
// text and is said not to have been read for barcodes.
TEST(PluvexCompilerPages, TextPagesReadForBarcodesCostAShareOfTheirPixels) {
    CompileTempDir dir;
    std::vector<std::pair<std::pair<double, double>, std::string>> pages;
    for (int p = 1; p <= 8; ++p)
        pages.push_back(
            {{842, 1190}, "BT /F0 14 Tf 72 700 Td (text" + std::to_string(p) + ") Tj ET"});
    pages_pdf(dir / "text.pdf", pages);
    // Six and a half renderings of an A3 page at 300 dpi (3509 x 4959 pixels) read for barcodes.
    const uint64_t allowance =
        uint64_t(13) * 3509 * 4959 / (2 * pluvexcompiler::kCompilerBarcodePixelsShare);
    const uint64_t paid = uint64_t(std::filesystem::file_size(dir / "text.pdf")) *
                          pluvexcompiler::kCompilerPixelsPerByte;
    ASSERT_LT(paid, allowance);
    CompilerOptions options;
    options.ReadBarcodes = true;
    options.FreePixels = allowance - paid;
    PagesReading r;
    ASSERT_TRUE(r.Of(dir / "text.pdf", options)) << r.Log;
    ASSERT_EQ(r.Read.size(), 8u);
    EXPECT_EQ(r.Sdk->Asked.Renders, 6);
    EXPECT_EQ(r.Sdk->Asked.Recognitions, 0);
    for (size_t p = 0; p < r.Read.size(); ++p) {
        EXPECT_EQ(r.Read[p].Text, u"text" + Utf8ToString(std::to_string(p + 1)));
        EXPECT_EQ(r.Read[p].Unrecognised, p >= 6) << p + 1;
    }
    EXPECT_NE(r.Log.find("pages 7-8 not read for barcodes (their text is kept): the source's "
                         "recognition passed what its "),
              std::string::npos)
        << r.Log;
    EXPECT_EQ(r.Log.find("left without text"), std::string::npos) << r.Log;
}

// A scanned batch as a TIFF file of six blank A4 frames at 300 dpi and one with a mark: every
// frame is a page, the blank ones cost no recognition, and the frame after them is recognised
// although blank frames recognised would pass what the file pays for. A frame that cannot be
// read is lost in its place.
TEST(PluvexCompilerPages, EveryFrameOfATiffIsAPageAndBlankFramesCostNothing) {
    CompileTempDir dir;
    const std::string frame = "convert -size 2480x3508 xc:white ", g4 = " -monochrome -compress "
                                                                        "Group4 -density 300 ";
    ASSERT_EQ(imaging_test::Shell(frame + g4 + (dir / "blank.tif")), 0);
    ASSERT_EQ(imaging_test::Shell(frame + "-fill black -draw 'rectangle 1000,1000 1400,1200'" + g4 +
                                  (dir / "mark.tif")),
              0);
    std::string frames;
    for (int i = 0; i < 6; ++i)
        frames += (dir / "blank.tif") + " ";
    ASSERT_EQ(
        imaging_test::Shell("tiffcp " + frames + (dir / "mark.tif") + " " + (dir / "batch.tif")),
        0);
    ASSERT_LT(std::filesystem::file_size(dir / "batch.tif") *
                  pluvexcompiler::kCompilerPixelsPerByte,
              uint64_t(7) * 2480 * 3508);
    CompilerOptions options;
    options.FreePixels = 0;
    PagesReading r;
    ASSERT_TRUE(r.Of(dir / "batch.tif", options)) << r.Log;
    ASSERT_EQ(r.Read.size(), 7u);
    EXPECT_EQ(r.Report.Named, 7);
    EXPECT_EQ(r.Sdk->Asked.Recognitions, 1);
    EXPECT_TRUE(std::none_of(r.Read.begin(), r.Read.end(), [](const CompilerPage &P) {
        return P.Unrecognised;
    })) << r.Log;

    // Three frames, the second's data beyond the file's end: lost in its place, and said.
    ASSERT_TRUE(r.Of(std::string(NV_TESTDATA_DIR) + "/extraction/compiler/frame_unreadable.tif",
                     CompilerOptions{}))
        << r.Log;
    ASSERT_EQ(r.Read.size(), 3u);
    EXPECT_EQ(r.Read[0].Lost, 0);
    EXPECT_EQ(r.Read[1].Lost, 1);
    EXPECT_EQ(r.Read[1].Width, r.Read[0].Width);
    EXPECT_EQ(r.Read[2].Lost, 0);
    EXPECT_EQ(r.Report.LostPages, 1);
    EXPECT_EQ(r.Report.Lost, (std::vector<std::pair<int64_t, int64_t>>{{2, 2}}));
    EXPECT_NE(r.Log.find("frame 2 cannot be read"), std::string::npos) << r.Log;
}

// 60,000 pages read, each followed by a kid beyond the table: 120,000 pages named, more than a
// result holds. Every page read is in the result, in order with its text; the lost pages before
// the room ran short keep their places, the rest are left out and said so.
TEST(PluvexCompilerPages, ReadPagesComeFirstWhenAResultCannotHoldEveryPage) {
    constexpr int kRead = 60000;
    CompileTempDir dir;
    {
        std::vector<std::string> objects = {
            "<< /Type /Catalog /Pages 2 0 R >>", "",
            "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
        const int beyond = 3 + 2 * kRead + 10; // numbers beyond the table
        std::string kids;
        for (int k = 1; k <= kRead; ++k) {
            const size_t page = objects.size() + 1;
            objects.push_back("<< /Type /Page /Parent 2 0 R /Contents " + std::to_string(page + 1) +
                              " 0 R >>");
            objects.push_back(
                pages_stream("BT /F0 9 Tf 9 9 Td (p" + std::to_string(k) + ") Tj ET"));
            kids += std::to_string(page) + " 0 R " + std::to_string(beyond + k) + " 0 R ";
        }
        // Size and font inherited from the root.
        objects[1] = "<< /Type /Pages /MediaBox [0 0 100 100] /Resources << /Font << /F0 3 0 R "
                     ">> >> /Count " +
                     std::to_string(2 * kRead) + " /Kids [" + kids + "] >>";
        imaging_test::WriteObjectsPdf(dir / "interleaved.pdf", objects);
    }
    auto sdk = std::make_shared<PagesCountingSdk>();
    std::vector<CompilerPage> pages;
    CompilerSourceReport report;
    std::string log;
    ASSERT_TRUE(pages_read(dir / "interleaved.pdf", CompilerOptions{}, sdk, pages, report, log));
    const int64_t bound = CompilerOptions{}.Bounds.Pages;
    ASSERT_EQ(int64_t(pages.size()), bound);
    int read = 0;
    for (size_t i = 0; i < pages.size(); ++i) {
        if (pages[i].Lost) {
            EXPECT_LT(int64_t(i), 2 * (bound - kRead)) << i + 1; // lost pages only while room
            EXPECT_EQ(pages[i].Number, int64_t(i + 1));
            continue;
        }
        ++read;
        EXPECT_EQ(pages[i].Text, u"p" + Utf8ToString(std::to_string(read))) << i + 1;
        EXPECT_EQ(pages[i].Number, 2 * read - 1) << i + 1;
    }
    EXPECT_EQ(read, kRead);
    EXPECT_EQ(report.LostPages, kRead);
    EXPECT_NE(log.find("not written as pages of their own (a result holds at most 100000 pages "
                       "and keeps every page read): the pages after page 80002 stand earlier"),
              std::string::npos)
        << log.substr(0, 2000);
    EXPECT_EQ(report.LeftOut.first, 0);

    // More pages read than a result holds: those past its bound are said to be left out.
    CompilerOptions fewer;
    fewer.Bounds.Pages = 1000;
    pages.clear();
    report = CompilerSourceReport{};
    ASSERT_TRUE(pages_read(dir / "interleaved.pdf", fewer, sdk, pages, report, log));
    ASSERT_EQ(pages.size(), 1000u);
    EXPECT_TRUE(std::none_of(pages.begin(), pages.end(), [](const CompilerPage &P) {
        return P.Lost > 0;
    })); // every lost run left out first
    EXPECT_EQ(pages.back().Number, 1999);
    EXPECT_EQ(report.LeftOut, std::make_pair(int64_t(2001), int64_t(2 * kRead)));
}

// A run of lost kids written one by one in /Kids, longer than what the file pays for (one page
// every kPdfBytesPerPaidPage bytes): one page that says how many it stands for, not a page
// each; the pages read around it keep their places.
TEST(PluvexCompilerPages, ARunOfLostKidsLongerThanTheFilePaysForIsOnePage) {
    constexpr int kLost = 20000;
    CompileTempDir dir;
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>",
                                        "",
                                        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
                                        pages_page(595, 842, 5),
                                        pages_stream("BT /F0 9 Tf 9 9 Td (first) Tj ET"),
                                        pages_page(595, 842, 7),
                                        pages_stream("BT /F0 9 Tf 9 9 Td (last) Tj ET")};
    std::string kids = "4 0 R ";
    for (int k = 0; k < kLost; ++k)
        kids += std::to_string(100000 + k) + " 0 R "; // beyond the table
    kids += "6 0 R";
    objects[1] = "<< /Type /Pages /Count " + std::to_string(kLost + 2) + " /Kids [" + kids + "] >>";
    imaging_test::WriteObjectsPdf(dir / "kids.pdf", objects);
    ASSERT_LT(int64_t(std::filesystem::file_size(dir / "kids.pdf")) / sdk::kPdfBytesPerPaidPage,
              kLost);
    auto sdk = std::make_shared<PagesCountingSdk>();
    std::vector<CompilerPage> pages;
    CompilerSourceReport report;
    std::string log;
    ASSERT_TRUE(pages_read(dir / "kids.pdf", CompilerOptions{}, sdk, pages, report, log)) << log;
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages[0].Text, u"first");
    EXPECT_EQ(pages[1].Lost, kLost);
    EXPECT_EQ(pages[2].Text, u"last");
    EXPECT_EQ(pages[2].Number, kLost + 2);
    EXPECT_NE(log.find("pages 2-20001 as one page a run that says how many pages it stands for (a "
                       "run longer than what the file pays for, one page for every 16 bytes; "),
              std::string::npos)
        << log;
}
