// Fonts that are not embedded and share a face of the PDF library's built-in programs: their
// words, names and pixels are those each font gives with a face of its own, also beside a CID
// font drawn with the same program; and every call the sharing wraps is still made through its
// wrap (the test to run again after the PDF library changes: docs/ARCHITECTURE.md). Fonts of
// one embedded program that share its loaded font read and draw as each font alone.
#include "imaging/sdk/nvImagingSdk.h"
#include "imaging/sdk/nvImagingSdk_internal.h"

#include "imaging/tests/nvImaging_pdfobjects.h"
#include "imaging/tests/nvImaging_testing.h"

#include <gtest/gtest.h>

extern "C" {
#include <mupdf/fitz.h>
}

#include <set>
#include <string>
#include <vector>

namespace nv {
namespace {

using namespace imaging_test;
using sdk::GdPictureStatus;

std::string stream(const std::string &Data) {
    return "<< /Length " + std::to_string(Data.size()) + " >>\nstream\n" + Data + "\nendstream";
}

std::string widths(int Count, int Width) {
    std::string w = "[";
    for (int i = 0; i < Count; ++i)
        w += std::to_string(Width + (i % 7) * 40) + " ";
    return w + "]";
}

// Pages whose fonts all come from built-in programs: simple fonts of known and unknown names,
// with and without widths and descriptors, and a CID font that maps through Unicode, drawn
// before and after simple fonts of the same program.
void writeFontsPdf(const std::string &Path) {
    const std::string descriptor = "/Type /FontDescriptor /FontBBox [-200 -200 1000 900] "
                                   "/ItalicAngle 0 /Ascent 905 /Descent -212 /CapHeight 716 "
                                   "/StemV 80";
    std::vector<std::string> fonts = {
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /ProbeOne >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /ProbeTwo /Encoding /WinAnsiEncoding >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 32 /LastChar 126 "
        "/Widths " +
            widths(95, 500) + " >>",
        "<< /Type /Font /Subtype /TrueType /BaseFont /Arial,Bold /FontDescriptor << " + descriptor +
            " /FontName /Arial,Bold /Flags 262176 >> >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Unknown,BoldItalic /FirstChar 32 "
        "/LastChar 126 /Widths " +
            widths(95, 450) + " /FontDescriptor << " + descriptor +
            " /FontName /Unknown,BoldItalic /Flags 262178 >> >>",
        "<< /Type /Font /Subtype /Type0 /BaseFont /SansCid /Encoding /Identity-H "
        "/DescendantFonts [<< /Type /Font /Subtype /CIDFontType2 /BaseFont /SansCid "
        "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> "
        "/FontDescriptor << " +
            descriptor + " /FontName /SansCid /Flags 32 >> /DW 600 >>] /ToUnicode 3 0 R >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Arial >>",
    };
    // HELLO and an e acute through the ToUnicode map: the face's Unicode map finds its glyph,
    // the map a simple font of the same program selects would find another.
    const std::string cidText = "<00080005000C000C000F001B>";
    const std::string toUnicode =
        "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CIDSystemInfo << "
        "/Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def /CMapName /Probe-UCS def "
        "1 begincodespacerange <0000> <FFFF> endcodespacerange 1 beginbfrange <0001> <001A> "
        "<0041> endbfrange 1 beginbfchar <001B> <00E9> endbfchar endcmap CMapName currentdict "
        "/CMap defineresource pop end end";
    // Every page shows each simple font; the last two show the CID font around them too, and
    // the last a simple font of the CID font's program first loaded after it.
    std::vector<std::string> contents;
    for (int page = 0; page < 4; ++page) {
        std::string c = "BT 14 TL 40 780 Td ";
        if (page >= 2)
            c += "/F6 12 Tf " + cidText + " Tj T* ";
        if (page == 3)
            c += "/F7 12 Tf (Arial after the CID font) Tj T* ";
        for (int f = 0; f < 6; ++f)
            c += "/F" + std::to_string((f + page) % 6) + " " + std::to_string(10 + f) +
                 " Tf (Quick brown fox " + std::to_string(page) + std::to_string(f) +
                 " jumps, AVOW!) Tj T* ";
        if (page >= 2)
            c += "/F6 16 Tf " + cidText + " Tj ";
        contents.push_back(c + "ET");
    }
    // 1 catalog, 2 pages, 3 ToUnicode, 4.. fonts, then per page the page and its contents.
    const int fontBase = 4, pageBase = fontBase + int(fonts.size());
    std::string resources = "<< /Font << ";
    for (size_t f = 0; f < fonts.size(); ++f)
        resources += "/F" + std::to_string(f) + " " + std::to_string(fontBase + int(f)) + " 0 R ";
    resources += ">> >>";
    std::string kids;
    for (size_t p = 0; p < contents.size(); ++p)
        kids += std::to_string(pageBase + 2 * int(p)) + " 0 R ";
    std::vector<std::string> objs = {"<< /Type /Catalog /Pages 2 0 R >>",
                                     "<< /Type /Pages /Count " + std::to_string(contents.size()) +
                                         " /Kids [" + kids + "] >>",
                                     stream(toUnicode)};
    objs.insert(objs.end(), fonts.begin(), fonts.end());
    for (size_t p = 0; p < contents.size(); ++p) {
        objs.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 800] /Resources " +
                       resources + " /Contents " + std::to_string(pageBase + 2 * int(p) + 1) +
                       " 0 R >>");
        objs.push_back(stream(contents[p]));
    }
    WriteObjectsPdf(Path, objs);
}

struct PageReading {
    std::vector<std::string> Words; // text, box, font and size of each word
    std::vector<uint8_t> Pixels;
    std::set<std::string> Fonts;
};

std::vector<PageReading> readPages(const std::string &Path) {
    auto factory = sdk::CreateRealGdPictureSdk();
    auto doc = factory->CreatePDF();
    auto imaging = factory->CreateImaging();
    std::vector<PageReading> pages;
    EXPECT_EQ(doc->LoadFromFile(W(Path), false), GdPictureStatus::OK);
    for (int32_t p = 1; p <= doc->GetPageCount(); ++p) {
        EXPECT_EQ(doc->SelectPage(p), GdPictureStatus::OK);
        PageReading page;
        for (const sdk::SdkWord &w : doc->GetPageWords()) {
            char box[128];
            std::snprintf(box, sizeof box, " %.3f %.3f %.3f %.3f ", double(w.Box.Left),
                          double(w.Box.Top), double(w.Box.Width), double(w.Box.Height));
            page.Words.push_back(StringToUtf8(w.Text) + box + StringToUtf8(w.FontName) + " " +
                                 std::to_string(w.FontSize) + " " + std::to_string(w.Line));
            page.Fonts.insert(StringToUtf8(w.FontName));
        }
        const int32_t id = doc->RenderPageToGdPictureImage(96, true);
        EXPECT_NE(id, 0);
        EXPECT_EQ(imaging->GetPixelArrayByte8bpp(id, page.Pixels), GdPictureStatus::OK);
        imaging->ReleaseGdPictureImage(id);
        pages.push_back(std::move(page));
    }
    doc->CloseDocument();
    return pages;
}

void expectSamePages(const std::vector<PageReading> &Expected,
                     const std::vector<PageReading> &Actual) {
    ASSERT_EQ(Actual.size(), Expected.size());
    for (size_t p = 0; p < Expected.size(); ++p) {
        EXPECT_EQ(Actual[p].Words, Expected[p].Words) << "page " << p + 1;
        EXPECT_TRUE(Actual[p].Pixels == Expected[p].Pixels) << "pixels of page " << p + 1;
    }
}

TEST(ImagingSdkFontFaces, FontsSharingAFaceReadAndDrawAsWithFacesOfTheirOwn) {
    // A store of its own: no font or record another test left counts here.
    const sdk::detail::ScopedPdfBase base(sdk::detail::NewPdfBase());
    using sdk::detail::FontFaceWrap;
    TempDir dir;
    const std::string pdf = dir / "fonts.pdf";
    writeFontsPdf(pdf);
    uint64_t before[size_t(FontFaceWrap::Count)];
    for (size_t w = 0; w < size_t(FontFaceWrap::Count); ++w)
        before[w] = sdk::detail::FontFaceWrapCalls(FontFaceWrap(w));

    const uint64_t answers = sdk::detail::GlyphNameMemoAnswers();
    const std::vector<PageReading> alone = readPages(pdf);
    expectSamePages(alone, readPages(pdf));
    EXPECT_EQ(sdk::detail::GlyphNameMemoAnswers(), answers) << "glyph names remembered unshared";
    ASSERT_EQ(alone.size(), 4u);
    for (const PageReading &page : alone) {
        EXPECT_GE(page.Fonts.size(), 5u); // each font keeps its name
        EXPECT_GE(page.Words.size(), 30u);
    }
    EXPECT_NE(alone[2].Words.front().find("HELLO"), std::string::npos);

    sdk::ScopedBuiltinFontFaceSharing sharing(true);
    const uint64_t shares = sdk::detail::FontFaceShares();
    const std::vector<PageReading> shared = readPages(pdf);
    // Helvetica and Times-Roman each draw two of the simple fonts.
    EXPECT_GE(sdk::detail::FontFaceShares() - shares, 2u);
    expectSamePages(alone, shared);
    expectSamePages(alone, readPages(pdf)); // with what the faces remember from before
    EXPECT_GT(sdk::detail::GlyphNameMemoAnswers(), answers);

    // A PDF library that makes one of these calls from elsewhere, or no longer, bypasses the
    // sharing (or its bookkeeping) unseen: each wrap must have been entered (the read of
    // embedded programs, which these fonts do not have, in the test of embedded programs).
    for (size_t w = 0; w < size_t(FontFaceWrap::Count); ++w) {
        if (FontFaceWrap(w) != FontFaceWrap::LoadStream) {
            EXPECT_GT(sdk::detail::FontFaceWrapCalls(FontFaceWrap(w)), before[w])
                << sdk::detail::FontFaceWrapName(FontFaceWrap(w))
                << " no longer goes through its wrap";
        }
    }
}

// Embedded programs (one TrueType, one CFF) that many font dictionaries name: alike, by
// another name, with other widths, encodings and descriptor flags, through a descriptor of
// their own. Two pages show every font at several sizes.
std::string programBytes(bool TrueType) {
    fz_context *ctx = fz_new_context(nullptr, nullptr, FZ_STORE_UNLIMITED);
    int len = 0;
    const unsigned char *data = TrueType ? fz_lookup_noto_emoji_font(ctx, &len)
                                         : fz_lookup_base14_font(ctx, "Helvetica", &len);
    std::string bytes(reinterpret_cast<const char *>(data), data ? size_t(len) : 0);
    fz_drop_context(ctx);
    return bytes;
}

void writeEmbeddedProgramsPdf(const std::string &Path) {
    const std::string trueType = programBytes(true), cff = programBytes(false);
    ASSERT_FALSE(trueType.empty());
    ASSERT_FALSE(cff.empty());
    const std::string box = "/FontBBox [-200 -300 1200 950] /ItalicAngle 0 /Ascent 900 "
                            "/Descent -250 /CapHeight 700 /StemV 80";
    std::vector<std::string> objs = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Count 2 /Kids [21 0 R 23 0 R] >>",
        "<< /Length " + std::to_string(trueType.size()) + " /Length1 " +
            std::to_string(trueType.size()) + " >>\nstream\n" + trueType + "\nendstream",
        "<< /Length " + std::to_string(cff.size()) + " /Subtype /Type1C >>\nstream\n" + cff +
            "\nendstream",
        "<< /Type /FontDescriptor /FontName /EmbedOne /Flags 32 " + box + " /FontFile2 3 0 R >>",
        "<< /Type /FontDescriptor /FontName /EmbedOne /Flags 4 " + box + " /FontFile2 3 0 R >>",
        "<< /Type /FontDescriptor /FontName /EmbedCff /Flags 34 " + box + " /FontFile3 4 0 R >>",
        "<< /Type /Encoding /BaseEncoding /WinAnsiEncoding /Differences [65 /B /C /A] >>",
    };
    const std::string tt = "<< /Type /Font /Subtype /TrueType /BaseFont ";
    const std::string t1 = "<< /Type /Font /Subtype /Type1 /BaseFont ";
    const std::vector<std::string> fonts = {
        tt + "/EmbedOne /Encoding /WinAnsiEncoding /FontDescriptor 5 0 R >>",
        tt + "/EmbedOne /Encoding /WinAnsiEncoding /FontDescriptor 5 0 R >>",
        tt + "/EmbedOne /Encoding /WinAnsiEncoding /FontDescriptor 5 0 R >>",
        tt + "/EmbedTwo /Encoding /WinAnsiEncoding /FontDescriptor 5 0 R >>",
        tt + "/EmbedOne /FirstChar 32 /LastChar 126 /Widths " + widths(95, 420) +
            " /Encoding /WinAnsiEncoding /FontDescriptor 5 0 R >>",
        tt + "/EmbedOne /FontDescriptor 6 0 R >>",
        tt + "/EmbedOne /Encoding /MacRomanEncoding /FontDescriptor 6 0 R >>",
        t1 + "/EmbedCff /FontDescriptor 7 0 R >>",
        t1 + "/EmbedCff /FontDescriptor 7 0 R >>",
        t1 + "/EmbedCff /Encoding 8 0 R /FontDescriptor 7 0 R >>",
        t1 + "/ABCDEF+EmbedCff /FirstChar 32 /LastChar 126 /Widths " + widths(95, 530) +
            " /FontDescriptor << /Type /FontDescriptor /FontName /ABCDEF+EmbedCff /Flags 32 " +
            box + " /FontFile3 4 0 R >> >>",
        t1 + "/EmbedCff,Bold /FontDescriptor 7 0 R >>",
    };
    objs.insert(objs.end(), fonts.begin(), fonts.end());
    std::string resources = "<< /Font << ";
    for (size_t f = 0; f < fonts.size(); ++f)
        resources += "/F" + std::to_string(f) + " " + std::to_string(9 + f) + " 0 R ";
    resources += ">> >>";
    ASSERT_EQ(objs.size(), 20u);
    for (int page = 0; page < 2; ++page) {
        std::string c = "BT 14 TL 30 780 Td ";
        for (size_t i = 0; i < fonts.size() * 2; ++i) {
            const size_t f = (i * (page ? 5 : 1) + size_t(page)) % fonts.size();
            c += "/F" + std::to_string(f) + " " + std::to_string(8 + i % 5) +
                 " Tf (Quick ABC fox " + std::to_string(page) + std::to_string(i) +
                 " AVOW!) Tj T* ";
        }
        objs.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 800] /Resources " +
                       resources + " /Contents " + std::to_string(objs.size() + 2) + " 0 R >>");
        objs.push_back(stream(c + "ET"));
    }
    WriteObjectsPdf(Path, objs);
}

TEST(ImagingSdkFontFaces, FontsOfOneEmbeddedProgramShareItAndReadAsAlone) {
    // A store of its own: no font or record another test left counts here.
    const sdk::detail::ScopedPdfBase base(sdk::detail::NewPdfBase());
    TempDir dir;
    const std::string pdf = dir / "embedded.pdf";
    writeEmbeddedProgramsPdf(pdf);
    std::vector<PageReading> alone;
    uint64_t shares = sdk::detail::FontProgramShares();
    {
        sdk::ScopedEmbeddedFontProgramSharing off(false);
        alone = readPages(pdf);
    }
    EXPECT_EQ(sdk::detail::FontProgramShares(), shares);
    ASSERT_EQ(alone.size(), 2u);
    for (const PageReading &page : alone) {
        EXPECT_GE(page.Words.size(), 12u * 2 * 5);
        EXPECT_TRUE(page.Fonts.count("EmbedOne") && page.Fonts.count("EmbedTwo") &&
                    page.Fonts.count("EmbedCff"));
    }

    const uint64_t reads = sdk::detail::FontFaceWrapCalls(sdk::detail::FontFaceWrap::LoadStream);
    const uint64_t faceShares = sdk::detail::FontProgramFaceShares();
    const std::vector<PageReading> shared = readPages(pdf);
    // Of the three alike TrueType fonts and the two alike CFF ones at least, the later ones
    // share the first's font; every font after the first of its program (six TrueType, four
    // CFF) its bytes and face, the read of which goes through its wrap.
    EXPECT_GE(sdk::detail::FontProgramShares() - shares, 3u);
    EXPECT_EQ(sdk::detail::FontProgramFaceShares() - faceShares, 10u);
    EXPECT_GT(sdk::detail::FontFaceWrapCalls(sdk::detail::FontFaceWrap::LoadStream), reads)
        << "pdf_load_stream no longer goes through its wrap";
    expectSamePages(alone, shared);
    expectSamePages(alone, readPages(pdf));
    sdk::ScopedBuiltinFontFaceSharing faces(true);
    expectSamePages(alone, readPages(pdf));
}

// Dictionaries over one embedded program (TrueType, CFF, CFF in an OpenType container) that
// differ in a field the sharing of loaded fonts compares, more of them than the variants kept
// per program: each their own name, each their own widths, or four of their own names first
// and then all alike. Every dictionary after the first is handed the program's bytes and face,
// keeps its own font, and reads and draws as it does alone.
TEST(ImagingSdkFontFaces, VariantsOfOneEmbeddedProgramShareItsBytesAndFace) {
    // A store of its own: no font or record another test left counts here.
    const sdk::detail::ScopedPdfBase base(sdk::detail::NewPdfBase());
    constexpr int kDicts = 12;
    const std::string box = "/FontBBox [-200 -300 1200 950] /ItalicAngle 0 /Ascent 900 "
                            "/Descent -250 /CapHeight 700 /StemV 80";
    // The CFF program also in an OpenType container of its one table, as the library takes it
    // out of one.
    const std::string cff = programBytes(false);
    auto be = [](uint32_t v, int bytes) {
        std::string out;
        for (int i = bytes - 1; i >= 0; --i)
            out += char((v >> (8 * i)) & 0xFF);
        return out;
    };
    const std::string openType = "OTTO" + be(1, 2) + be(16, 2) + be(0, 2) + be(0, 2) + "CFF " +
                                 be(0, 4) + be(28, 4) + be(uint32_t(cff.size()), 4) + cff;
    TempDir dir;
    for (const std::string kind : {"TrueType", "CFF", "OpenType"}) {
        for (const std::string form : {"names", "widths", "slots"}) {
            SCOPED_TRACE(form + " " + kind);
            const bool trueType = kind == "TrueType";
            const std::string program = trueType        ? programBytes(true)
                                        : kind == "CFF" ? cff
                                                        : openType;
            std::vector<std::string> objs = {
                "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Count 1 /Kids [6 0 R] >>",
                "<< /Length " + std::to_string(program.size()) +
                    (trueType
                         ? " /Length1 " + std::to_string(program.size())
                         : " /Subtype /" + std::string(kind == "CFF" ? "Type1C" : "OpenType")) +
                    " >>\nstream\n" + program + "\nendstream",
                "<< /Type /FontDescriptor /FontName /Embed /Flags 32 " + box +
                    (trueType ? " /FontFile2 3 0 R >>" : " /FontFile3 3 0 R >>")};
            // 5 contents, 6 the page, the fonts from 7 (each an object of its own: the library
            // keeps a font loaded from a dictionary written directly under its contents).
            std::string fonts, text = "BT 14 TL 30 780 Td ";
            std::vector<std::string> dicts;
            for (int i = 0; i < kDicts; ++i) {
                const std::string name = form == "names" || (form == "slots" && i < 4)
                                             ? "/Embed" + std::to_string(i)
                                         : form == "slots" ? std::string("/Q")
                                                           : std::string("/Embed");
                dicts.push_back(
                    "<< /Type /Font /Subtype " + std::string(trueType ? "/TrueType" : "/Type1") +
                    " /BaseFont " + name +
                    (form == "widths"
                         ? " /FirstChar 32 /LastChar 126 /Widths " + widths(95, 400 + 10 * i)
                         : std::string()) +
                    " /Encoding /WinAnsiEncoding /FontDescriptor 4 0 R >>");
                fonts += "/F" + std::to_string(i) + " " + std::to_string(7 + i) + " 0 R ";
                text += "/F" + std::to_string(i) + " 11 Tf (Quick ABC fox " + std::to_string(i) +
                        " AVOW!) Tj T* ";
            }
            objs.push_back(stream(text + "ET"));
            objs.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 800] /Resources << "
                           "/Font << " +
                           fonts + ">> >> /Contents 5 0 R >>");
            objs.insert(objs.end(), dicts.begin(), dicts.end());
            const std::string pdf = dir / "variants.pdf";
            WriteObjectsPdf(pdf, objs);

            std::vector<PageReading> alone;
            {
                sdk::ScopedEmbeddedFontProgramSharing off(false);
                alone = readPages(pdf);
            }
            ASSERT_EQ(alone.size(), 1u);
            EXPECT_GE(alone[0].Words.size(), size_t(kDicts) * 5);
            const uint64_t faces = sdk::detail::FontProgramFaceShares();
            const uint64_t shares = sdk::detail::FontProgramShares();
            expectSamePages(alone, readPages(pdf));
            EXPECT_EQ(sdk::detail::FontProgramFaceShares() - faces, uint64_t(kDicts - 1));
            EXPECT_EQ(sdk::detail::FontProgramShares() - shares, 0u) << "no two alike kept";
        }
    }
}

std::string programStream(const std::string &Program, bool TrueType) {
    return "<< /Length " + std::to_string(Program.size()) +
           (TrueType ? " /Length1 " + std::to_string(Program.size()) : " /Subtype /Type1C") +
           " >>\nstream\n" + Program + "\nendstream";
}

// The library reads the program of a font on its route for Chinese fonts (a GBK name, /Flags
// 4, WinAnsi) twice in one load; a table it rebuilds may find another program under the
// number of one read before. Sharing on reads and draws as sharing off: an S22PDF-route
// dictionary first and then dictionaries of their own names over its program, a plain one
// first and then S22PDF-route ones of their own widths, every reading after the first handed
// the program's bytes and face; and a program swapped by a rebuild read anew.
TEST(ImagingSdkFontFaces, EveryReadingOfAProgramIsHandedItAndOnlyIt) {
    // A store of its own: no font or record another test left counts here.
    const sdk::detail::ScopedPdfBase base(sdk::detail::NewPdfBase());
    constexpr int kDicts = 12;
    const std::string box = "/FontBBox [-200 -300 1200 950] /ItalicAngle 0 /Ascent 900 "
                            "/Descent -250 /CapHeight 700 /StemV 80";
    const std::string gbk = "/#CB#CE#CC#E5";
    const std::string program = programBytes(true);
    TempDir dir;
    struct Case {
        const char *Name;
        bool S22First;       // the first dictionary on the S22PDF route, the others plain
        uint64_t FaceShares; // faces handed out
    } cases[] = {{"S22PDF first, then names", true, kDicts},
                 {"plain first, then S22PDF widths", false, 2 * kDicts}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<std::string> objs = {
            "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Count 1 /Kids [7 0 R] >>",
            programStream(program, true),
            "<< /Type /FontDescriptor /FontName /Embed /Flags 4 " + box + " /FontFile2 3 0 R >>",
            "<< /Type /FontDescriptor /FontName /Embed /Flags 32 " + box + " /FontFile2 3 0 R >>"};
        std::string fonts, text = "BT 14 TL 30 780 Td ";
        std::vector<std::string> dicts;
        for (int i = 0; i <= kDicts; ++i) {
            const bool s22 = (i == 0) == c.S22First;
            dicts.push_back(
                "<< /Type /Font /Subtype /TrueType /BaseFont " +
                (s22 ? gbk : "/Embed" + std::to_string(i)) +
                (s22 && !c.S22First
                     ? " /FirstChar 32 /LastChar 126 /Widths " + widths(95, 400 + 10 * i)
                     : std::string()) +
                " /Encoding /WinAnsiEncoding /FontDescriptor " + (s22 ? "4" : "5") + " 0 R >>");
            fonts += "/F" + std::to_string(i) + " " + std::to_string(8 + i) + " 0 R ";
            text += "/F" + std::to_string(i) + " 11 Tf (Quick ABC " + std::to_string(i) +
                    " AVOW!) Tj T* ";
        }
        objs.push_back(stream(text + "ET"));
        objs.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 800] /Resources << "
                       "/Font << " +
                       fonts + ">> >> /Contents 6 0 R >>");
        objs.insert(objs.end(), dicts.begin(), dicts.end());
        const std::string pdf = dir / "s22.pdf";
        WriteObjectsPdf(pdf, objs);
        std::vector<PageReading> alone;
        {
            sdk::ScopedEmbeddedFontProgramSharing off(false);
            alone = readPages(pdf);
        }
        ASSERT_EQ(alone.size(), 1u);
        EXPECT_GE(alone[0].Words.size(), size_t(kDicts) * 3);
        const uint64_t faces = sdk::detail::FontProgramFaceShares();
        expectSamePages(alone, readPages(pdf));
        EXPECT_EQ(sdk::detail::FontProgramFaceShares() - faces, c.FaceShares);
    }

    // Page 1's font reads object 3 (Helvetica); page 2's content is not where the table says:
    // the rebuilt table finds a later object 3 (Times), which page 2's font reads.
    const std::string helvetica = programBytes(false);
    fz_context *ctx = fz_new_context(nullptr, nullptr, FZ_STORE_UNLIMITED);
    int len = 0;
    const unsigned char *times = fz_lookup_base14_font(ctx, "Times-Roman", &len);
    const std::string timesProgram(reinterpret_cast<const char *>(times), size_t(len));
    fz_drop_context(ctx);
    const std::string show = "(Quick ABC fox AVOW! jumps) Tj";
    const std::vector<std::string> objs = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Count 2 /Kids [8 0 R 10 0 R] >>",
        programStream(helvetica, false),
        "<< /Type /FontDescriptor /FontName /Embed /Flags 32 " + box + " /FontFile3 3 0 R >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /A /FontDescriptor 4 0 R >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /B /FontDescriptor 4 0 R >>",
        stream("BT /F0 12 Tf 30 700 Td " + show + " ET"),
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 800] /Resources << /Font << /F0 5 0 R "
        ">> >> /Contents 7 0 R >>",
        stream("BT /F0 12 Tf 30 700 Td " + show + " ET"),
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 800] /Resources << /Font << /F0 6 0 R "
        ">> >> /Contents 9 0 R >>"};
    const std::string pdf = dir / "swap.pdf";
    imaging_test::WriteObjectsPdf(
        pdf, objs, "3 0 obj\n" + programStream(timesProgram, false) + "\nendobj\n", 9);
    std::vector<PageReading> alone;
    {
        sdk::ScopedEmbeddedFontProgramSharing off(false);
        alone = readPages(pdf);
    }
    ASSERT_EQ(alone.size(), 2u);
    ASSERT_FALSE(alone[0].Words.empty());
    EXPECT_NE(alone[0].Words, alone[1].Words) << "the two programs give other boxes";
    expectSamePages(alone, readPages(pdf));
}

// However the fonts of a page load, the embedded programs they use are bounded: past the bound
// (lowered here to five times a program), a font is drawn with a built-in program, the page
// says so, and its words still come out, the same with programs shared or not. Program streams
// of the same bytes (no record stands for another stream) count each: two fit a page, a third
// passes the bound; each page counts afresh, and a page that uses a font drawn so before (kept
// by the library) says so too.
TEST(ImagingSdkFontFaces, FontsOfOnePageUseProgramsWithinABound) {
    const std::string program = programBytes(false);
    const std::string box = "/FontBBox [-200 -300 1200 950] /ItalicAngle 0 /Ascent 900 "
                            "/Descent -250 /CapHeight 700 /StemV 80";
    const std::vector<std::vector<int>> pages = {{0, 1}, {2}, {3, 4, 5}, {5, 0}};
    const std::vector<int32_t> fallbacks = {0, 0, 1, 1};
    constexpr int kFonts = 6, kFirstFont = 3 + 2 * 4;
    std::vector<std::string> objs = {"<< /Type /Catalog /Pages 2 0 R >>",
                                     "<< /Type /Pages /Count 4 /Kids [3 0 R 5 0 R 7 0 R 9 0 R] >>"};
    for (const std::vector<int> &page : pages) {
        std::string fonts, text = "BT 14 TL 30 780 Td ";
        for (int f : page) {
            fonts += "/F" + std::to_string(f) + " " + std::to_string(kFirstFont + 3 * f) + " 0 R ";
            text += "/F" + std::to_string(f) + " 11 Tf (Quick" + std::to_string(f) + ") Tj T* ";
        }
        objs.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 800] /Resources << "
                       "/Font << " +
                       fonts + ">> >> /Contents " + std::to_string(objs.size() + 2) + " 0 R >>");
        objs.push_back(stream(text + "ET"));
    }
    for (int f = 0; f < kFonts; ++f) {
        const int at = kFirstFont + 3 * f;
        objs.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Embed" + std::to_string(f) +
                       " /Encoding /WinAnsiEncoding /FontDescriptor " + std::to_string(at + 1) +
                       " 0 R >>");
        objs.push_back("<< /Type /FontDescriptor /FontName /Embed /Flags 32 " + box +
                       " /FontFile3 " + std::to_string(at + 2) + " 0 R >>");
        objs.push_back(programStream(program, false));
    }
    TempDir dir;
    const std::string pdf = dir / "bound.pdf";
    WriteObjectsPdf(pdf, objs);
    const sdk::detail::ScopedPageFontBytes bound(5 * program.size());
    std::vector<std::string> words[2];
    for (const bool share : {true, false}) {
        SCOPED_TRACE(share ? "programs shared" : "programs not shared");
        // A store of its own: no font or record another reading left counts here.
        const sdk::detail::ScopedPdfBase base(sdk::detail::NewPdfBase());
        const sdk::ScopedEmbeddedFontProgramSharing sharing(share);
        auto doc = sdk::CreateRealGdPictureSdk()->CreatePDF();
        ASSERT_EQ(doc->LoadFromFile(W(pdf), false), GdPictureStatus::OK);
        for (size_t p = 0; p < pages.size(); ++p) {
            SCOPED_TRACE("page " + std::to_string(p + 1));
            ASSERT_EQ(doc->SelectPage(int32_t(p + 1)), GdPictureStatus::OK);
            std::string text, expected;
            for (const sdk::SdkWord &w : doc->GetPageWords()) {
                text += StringToUtf8(w.Text) + " ";
                words[share].push_back(StringToUtf8(w.Text) + " " + std::to_string(w.Box.Left) +
                                       " " + std::to_string(w.Box.Width));
            }
            for (int f : pages[p])
                expected += "Quick" + std::to_string(f) + " ";
            EXPECT_EQ(text, expected);
            String first;
            EXPECT_EQ(doc->GetPageFontFallbacks(first), fallbacks[p]);
            if (fallbacks[p]) {
                // Named with its own size, not the room the page had left.
                EXPECT_NE(StringToUtf8(first).find(
                              "embedded font program " + std::to_string(kFirstFont + 3 * 5 + 2) +
                              " 0 R (" + std::to_string((program.size() + 512) >> 10) + " KB)"),
                          std::string::npos)
                    << StringToUtf8(first);
            }
        }
    }
    EXPECT_EQ(words[0], words[1]);
}

} // namespace
} // namespace nv
