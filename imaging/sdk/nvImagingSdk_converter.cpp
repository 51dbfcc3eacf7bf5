// The document converter of the real SDK: plain text (and the text of HTML pages and mails)
// laid out on A4 pages with pango and written as PDF (cairo) or as a multipage TIFF. Office
// formats go through the office engine to PDF (NotImplemented when it is not installed); their
// TIFF is that PDF rendered page by page.
#include "imaging/sdk/nvImagingSdk_internal.h"

#include "foundation/nvStrings.h"
#include "foundation/nvUnicode.h"

#include <algorithm>
#include <cairo-pdf.h>
#include <leptonica/allheaders.h>
#include <pango/pangocairo.h>

#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nv::sdk::detail {

// Declared outside the unnamed namespace below, since inside it the names would get internal
// linkage and not refer to the shared functions.
std::unique_ptr<IGdPictureImaging> CreateRealImaging();
std::unique_ptr<IGdPicturePDF> CreateRealPDF();

namespace {

// A4 in points, margins of 2 cm, 10 pt type.
constexpr double kPageW = 595.0, kPageH = 842.0, kMargin = 56.7, kFontPt = 10.0;
// Resolution of TIFF pages.
constexpr double kTiffDpi = 200.0;
// 64 MiB, or 67,108,864 bytes. The limit applies to the bytes read, before decoding; LoadFromFile
// reports a failed read as OutOfMemory.
constexpr size_t kMaxText = size_t(64) << 20;
// Pages drawn from one text at most; the rest of a longer text (a binary file read as text
// among them) is dropped rather than drawn without end.
constexpr int kMaxTextPages = 500;

// Lays out the text over the content width; draws page `index` of the layout (0-based) onto
// cr, scaled from points by `scale`. Returns the number of pages.
int layoutPages(cairo_t *cr, const std::string &text, double scale, int index) {
    PangoLayout *layout = pango_cairo_create_layout(cr);
    PangoFontDescription *desc = pango_font_description_from_string("Liberation Mono");
    // An absolute size is in device units, so the font map's own resolution plays no part and the
    // type grows with the page: 10 units at scale 1, about 27.8 pixels at 200/72.
    pango_font_description_set_absolute_size(desc, kFontPt * scale * PANGO_SCALE);
    pango_layout_set_font_description(layout, desc);
    pango_font_description_free(desc);
    // Pango measures in 1/PANGO_SCALE units. The content is 595 - 2 * 56.7 = 481.6 points wide,
    // about 1338 pixels at 200/72.
    pango_layout_set_width(layout, int((kPageW - 2 * kMargin) * scale * PANGO_SCALE));
    // Breaks between words, and inside a word only when it doesn't fit a line by itself; a long
    // unbroken string would otherwise run past the right margin.
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    pango_layout_set_text(layout, text.c_str(), int(text.size()));
    const double contentH = (kPageH - 2 * kMargin) * scale;
    PangoLayoutIter *it = pango_layout_get_iter(layout);
    int page = 0;
    double pageTop = 0;
    // Even an empty text has one line in pango, so the body may run before the first advance, and
    // an empty document still yields one page.
    do {
        PangoRectangle logical;
        pango_layout_iter_get_line_extents(it, nullptr, &logical);
        const double y = double(logical.y) / PANGO_SCALE, h = double(logical.height) / PANGO_SCALE;
        // A page breaks before the line that would cross its lower margin. With 12-point lines and
        // 728.6 points of height, 60 lines end at 720; the 61st would end at 732, so it opens the
        // next page with pageTop = 720. The second condition keeps a line taller than the page
        // from leaving an empty page before it.
        if (y + h - pageTop > contentH && y > pageTop) {
            ++page;
            pageTop = y;
        }
        // An index outside the layout, such as -1, draws nothing and only counts. The loop goes on
        // after the wanted page because the return value is the total.
        if (page == index) {
            // Pango draws a single line from its baseline, not its top. The baseline is measured
            // from the top of the whole layout, so pageTop is taken off to bring it onto this
            // page.
            const double baseline = double(pango_layout_iter_get_baseline(it)) / PANGO_SCALE;
            cairo_move_to(cr, kMargin * scale + double(logical.x) / PANGO_SCALE,
                          kMargin * scale + baseline - pageTop);
            pango_cairo_show_layout_line(cr, pango_layout_iter_get_line_readonly(it));
        }
    } while (pango_layout_iter_next_line(it));
    pango_layout_iter_free(it);
    g_object_unref(layout);
    return page + 1;
}

// Holds one loaded document at a time, either as decoded text in text_ or as an open office file
// in office_; a non-null office_ decides which route both save methods take. A load must succeed
// before a save, else the save returns WrongState. The document information is independent of
// loading: it stays set from one document to the next and goes into PDF output only.
class RealConverter final : public IGdPictureDocumentConverter, private CallState {
public:
    RealConverter() { InstallMessageHandlers(); }
    void Dispose() override {
        text_.clear();
        office_.reset();
    }
    GdPictureStatus GetStat() override { return stat_; }
    std::vector<std::string> LastWarnings() override { return {}; }
    std::string LastFileError() override { return fileError_; }

    GdPictureStatus LoadFromFile(const String &Path, uint32_t Format) override {
        // Cleared before anything can fail, so after a refused load the saves return WrongState
        // instead of writing the previous document, whose text may still be in text_.
        loaded_ = false;
        office_.reset();
        fileError_.clear();
        if (isOffice(Format)) {
            if (!OfficeEngineAvailable())
                return set(GdPictureStatus::NotImplemented);
            // Held open until it is converted: the engine gets a copy of these bytes.
            auto file = std::make_unique<InputFile>(PathOf(Path));
            if (!file->IsOpen())
                return refuseFile(*file);
            // Stored only once it is known to be open, so the save methods need not check again.
            office_ = std::move(file);
            loaded_ = true;
            return ok();
        }
        if (Format != DocumentFormat::TXT && Format != DocumentFormat::HTML &&
            Format != DocumentFormat::EML)
            return set(GdPictureStatus::NotImplemented);
        const InputFile file(PathOf(Path));
        if (!file.IsOpen())
            return refuseFile(file);
        std::vector<uint8_t> data;
        if (!file.ReadAll(data, kMaxText))
            return set(GdPictureStatus::OutOfMemory);
        const std::string bytes(data.begin(), data.end());
        // UTF-8 (a byte order mark is dropped), else Windows-1252.
        std::string_view view(bytes);
        if (view.substr(0, 3) == "\xEF\xBB\xBF")
            view.remove_prefix(3);
        String text;
        // Strict decoding comes first: the bytes 63 61 66 E9 are not valid UTF-8, so they are read
        // as Windows-1252 and give "café". Pure ASCII gives the same text either way.
        if (!TryUtf8ToString(view, text))
            text = AnsiToString(view);
        // Only HTML is reduced to its text here; EML content is laid out as it was decoded.
        if (Format == DocumentFormat::HTML)
            text = TnvStrings::HtmlToText(text);
        // Kept as UTF-8 because that is what pango takes.
        text_ = StringToUtf8(text);
        loaded_ = true;
        return ok();
    }
    GdPictureStatus SaveAsPDF(const String &Path, uint32_t) override {
        if (!loaded_)
            return set(GdPictureStatus::WrongState);
        if (office_) {
            const GdPictureStatus st = RunOfficeToPdf(*office_, PathOf(Path));
            // The information is stamped only after a successful conversion, because stampInfo
            // opens the finished file at Path.
            return set(st == GdPictureStatus::OK ? stampInfo(Path) : st);
        }
        const std::string target = PathOf(Path);
        WorkFile work(target);
        if (!work.Open())
            return set(GdPictureStatus::CanNotCreateFile);
        cairo_surface_t *s = cairo_pdf_surface_create(work.Name().c_str(), kPageW, kPageH);
        // Cairo reports failure through the surface's status, not a null pointer, and the error
        // surface may be destroyed like any other.
        if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
            cairo_surface_destroy(s);
            return set(GdPictureStatus::CanNotCreateFile);
        }
        // Cairo has no metadata key for the producer, so that value goes in as the creator here;
        // stampInfo sets it as the producer afterwards.
        const std::pair<cairo_pdf_metadata_t, const String *> meta[] = {
            {CAIRO_PDF_METADATA_TITLE, &title_},
            {CAIRO_PDF_METADATA_AUTHOR, &author_},
            {CAIRO_PDF_METADATA_SUBJECT, &subject_},
            {CAIRO_PDF_METADATA_KEYWORDS, &keywords_},
            {CAIRO_PDF_METADATA_CREATOR, &producer_}};
        for (const auto &[key, value] : meta)
            if (!value->empty())
                cairo_pdf_surface_set_metadata(s, key, StringToUtf8(*value).c_str());
        cairo_t *cr = cairo_create(s);
        // A first pass with index -1 only counts. Each page then lays out the whole text again, so
        // three pages cost four layouts.
        const int pages = std::min(layoutPages(cr, text_, 1.0, -1), kMaxTextPages);
        for (int p = 0; p < pages; ++p) {
            cairo_set_source_rgb(cr, 0, 0, 0);
            layoutPages(cr, text_, 1.0, p);
            cairo_show_page(cr);
        }
        cairo_destroy(cr);
        // Finishing writes out the rest of the PDF, so write errors can still appear here. The
        // status must be read after this call and before the surface is destroyed; only a good one
        // leads on to Commit.
        cairo_surface_finish(s);
        const bool good = cairo_surface_status(s) == CAIRO_STATUS_SUCCESS;
        cairo_surface_destroy(s);
        if (!good)
            return set(GdPictureStatus::GenericError);
        if (!work.Commit())
            return set(GdPictureStatus::CanNotCreateFile);
        return set(stampInfo(Path));
    }
    GdPictureStatus SaveAsTIFF(const String &Path, uint32_t Compression) override {
        if (!loaded_)
            return set(GdPictureStatus::WrongState);
        if (office_)
            return set(officeToTiff(Path, Compression));
        const double scale = kTiffDpi / 72.0;
        // A4 at 200 dpi: 595 * 200 / 72 = 1652.8 and 842 * 200 / 72 = 2338.9, rounded to 1653 by
        // 2339 pixels.
        const int w = int(std::lround(kPageW * scale)), h = int(std::lround(kPageH * scale));
        GdPictureStatus st;
        auto writer = TiffOpenWrite(PathOf(Path), st);
        if (!writer)
            return set(st);
        // Starts at 1 so that the first page is drawn; that call returns the real count, so no
        // separate counting pass is needed.
        int pages = 1;
        for (int p = 0; p < pages && st == GdPictureStatus::OK; ++p) {
            cairo_surface_t *s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
            cairo_t *cr = cairo_create(s);
            // A new image surface is all zero, which is black in RGB24, so the paper has to be
            // painted white before the text.
            cairo_set_source_rgb(cr, 1, 1, 1);
            cairo_paint(cr);
            cairo_set_source_rgb(cr, 0, 0, 0);
            pages = std::min(layoutPages(cr, text_, scale, p), kMaxTextPages);
            cairo_destroy(cr);
            // Cairo requires a flush before its pixels are read directly.
            cairo_surface_flush(s);
            PixPtr grey(pixCreate(w, h, 8));
            if (!grey) {
                cairo_surface_destroy(s);
                return set(GdPictureStatus::OutOfMemory);
            }
            const unsigned char *data = cairo_image_surface_get_data(s);
            const int stride = cairo_image_surface_get_stride(s);
            l_uint32 *d = pixGetData(grey.get());
            const int wpl = pixGetWpl(grey.get());
            for (int y = 0; y < h; ++y) {
                const auto *row =
                    reinterpret_cast<const uint32_t *>(data + size_t(y) * size_t(stride));
                // The page is black on white, so one channel is enough as grey; bits 8 to 15 of an
                // RGB24 pixel are green. SET_DATA_BYTE places the byte in Leptonica's order within
                // each 32-bit word, which a plain byte copy would get wrong on little-endian
                // machines.
                for (int x = 0; x < w; ++x)
                    SET_DATA_BYTE(d + size_t(y) * size_t(wpl), x, (row[x] >> 8) & 255);
            }
            cairo_surface_destroy(s);
            // Text pages are bitonal unless a grey or colour compression was asked for.
            PixPtr page =
                (Compression == TiffCompression::Auto || Compression == TiffCompression::CCITT4 ||
                 Compression == TiffCompression::CCITT3)
                    ? BinarizeThreshold(grey.get(), 160)
                    : std::move(grey);
            if (!page)
                return set(GdPictureStatus::OutOfMemory);
            st = TiffWritePage(*writer, page.get(), float(kTiffDpi), float(kTiffDpi), Compression,
                               75);
        }
        if (st != GdPictureStatus::OK)
            return set(st);
        // Closing can fail too, so its status is the result of the whole save.
        return set(TiffCloseWrite(*writer));
    }
    GdPictureStatus SetTitle(const String &V) override { return keep(title_, V); }
    GdPictureStatus SetAuthor(const String &V) override { return keep(author_, V); }
    GdPictureStatus SetSubject(const String &V) override { return keep(subject_, V); }
    GdPictureStatus SetKeywords(const String &V) override { return keep(keywords_, V); }
    GdPictureStatus SetProducer(const String &V) override { return keep(producer_, V); }

protected:
    GdPictureStatus Unhandled(const char *) override {
        return set(GdPictureStatus::NotImplemented);
    }

private:
    // The document information set on the converter written into the PDF at Path: the
    // renderers store their own producer (and the office converter no title), so the file is
    // opened once more and saved with the fields that were set.
    GdPictureStatus stampInfo(const String &Path) {
        // With no field set the PDF stays as the renderer wrote it and is not opened again.
        if (title_.empty() && author_.empty() && subject_.empty() && keywords_.empty() &&
            producer_.empty())
            return GdPictureStatus::OK;
        auto pdf = CreateRealPDF();
        GdPictureStatus st = pdf->LoadFromFile(Path, true);
        if (st != GdPictureStatus::OK)
            return st;
        pdf->SetTitle(title_);
        pdf->SetAuthor(author_);
        pdf->SetSubject(subject_);
        pdf->SetKeywords(keywords_);
        pdf->SetProducer(producer_);
        st = pdf->SaveToFile(Path);
        pdf->CloseDocument();
        return st;
    }
    static bool isOffice(uint32_t F) {
        return F == DocumentFormat::DOCX || F == DocumentFormat::DOC || F == DocumentFormat::XLSX ||
               F == DocumentFormat::XLS || F == DocumentFormat::PPTX || F == DocumentFormat::PPT ||
               F == DocumentFormat::ODT || F == DocumentFormat::RTF;
    }
    // The office document as the engine's PDF (in its private scratch folder), rendered page
    // by page into one TIFF.
    GdPictureStatus officeToTiff(const String &Path, uint32_t Compression) {
        // The TIFF is written entirely inside the callback, while the produced PDF is at hand; its
        // path is not kept.
        return RunOfficeEngine(*office_, [&](const std::string &Produced) {
            return pdfToTiff(Produced, Path, Compression);
        });
    }
    static GdPictureStatus pdfToTiff(const std::string &Source, const String &Path,
                                     uint32_t Compression) {
        auto pdf = CreateRealPDF();
        auto img = CreateRealImaging();
        GdPictureStatus st = pdf->LoadFromFile(Utf8ToString(Source), false);
        int32_t first = 0;
        // A failed load gives zero pages, so the loop is skipped and the common cleanup below
        // still runs.
        const int32_t pages = st == GdPictureStatus::OK ? pdf->GetPageCount() : 0;
        for (int32_t p = 1; p <= pages && st == GdPictureStatus::OK; ++p) {
            pdf->SelectPage(p);
            const int32_t id = pdf->RenderPageToGdPictureImage(float(kTiffDpi), true);
            if (id == 0) {
                st = pdf->GetStat();
                break;
            }
            // Only Auto forces one bit per pixel here; with an explicit compression the rendered
            // image is passed on as it is.
            if (Compression == TiffCompression::Auto)
                img->ConvertTo1Bpp(id);
            if (p == 1) {
                // The first page's image id also serves as the handle of the multipage file, so it
                // is kept until the file is closed, while later pages are released once added.
                // Setting it before the save means it is closed and released even if that save
                // fails.
                first = id;
                st = img->TiffSaveAsMultiPageFile(first, Path, Compression);
            } else {
                st = img->TiffAddToMultiPageFile(first, id);
                img->ReleaseGdPictureImage(id);
            }
        }
        if (first != 0) {
            const GdPictureStatus closed = img->TiffCloseMultiPageFile(first);
            // An earlier error takes precedence over the result of closing.
            if (st == GdPictureStatus::OK)
                st = closed;
            img->ReleaseGdPictureImage(first);
        } else if (st == GdPictureStatus::OK) {
            st = GdPictureStatus::PdfGenericError; // a document without pages
        }
        pdf->CloseDocument();
        pdf->Dispose();
        img->Dispose();
        return st;
    }
    GdPictureStatus keep(String &f, const String &v) {
        f = v;
        return ok();
    }
    std::string text_;
    std::unique_ptr<InputFile> office_; // the office document, when one was loaded
    bool loaded_ = false;
    // Used by stampInfo for both routes; an empty string counts as not set when deciding whether
    // to stamp at all.
    String title_, author_, subject_, keywords_, producer_;
};

} // namespace

std::unique_ptr<IGdPictureDocumentConverter> CreateRealConverter() {
    return std::make_unique<RealConverter>();
}

} // namespace nv::sdk::detail
