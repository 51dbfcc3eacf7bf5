// Reading the pages of the source: PDF text through the PDF object's words, pages without
// text and image files through recognition, barcodes from the pixels.
#include "extraction/compiler/nvPluvexCompiler.h"

#include "foundation/nvCase.h"
#include "foundation/nvUnicode.h"
#include "platform/nvSanitizers.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <malloc.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#if defined(NV_ADDRESS_SANITIZER)
// The sanitizer runtime's (GCC installs no header that declares it).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace nv::pluvexcompiler {

namespace {

using namespace nv::sdk;

// Recognition resolution of PDF pages without text, and of images that store none.
constexpr double kPagesDpi = 300;
// The pixels a PDF page is rendered with at most (an A3 page at 300 dpi): a larger page is
// rendered at a lower resolution, as its cost grows with the pixels (a 4000 pt square page at
// 300 dpi took a minute and 4 GB), down to one pixel per point; beyond that it is not rendered.
constexpr double kPagesMaxPixels = 3508.0 * 4961.0;
constexpr double kPagesMinDpi = 72;
// A page is first rendered at this fraction of the resolution it would be recognised at: when
// that shows one colour, the page shows nothing at any resolution (whatever is drawn leaves a
// shade in the pixels it touches, the renderer's edges being smoothed), and it is not rendered
// again. A page of a white shading or a white fill blended over the page took 0.7 s at 300 dpi.
constexpr double kPagesPreviewShare = 1.0 / 8;
// The PDF layer keeps the fonts it loads while the document is open (about 10 KB each, the
// fonts of one built-in program sharing their face, up to its cache's bound), and a font
// object of every page counts, whatever its name. A PDF is opened anew, which lets them go,
// once the heap grew by as much as opening it took since it was opened (at least 32 MB), as
// opening walks the page tree: a long document of a font per page is opened anew a few times,
// one of shared fonts not at all. Or once this many new font names were met since it was
// opened, or a sixteenth of its pages when that is more.
constexpr uint64_t kPagesReopenBytes = uint64_t(32) << 20;
constexpr size_t kPagesReopenFonts = 1024;
constexpr size_t kPagesReopenTimes = 16;
// The heap is summed up every this many pages: that walks its free lists, which after a large
// document went took a few milliseconds. (The resident memory is cheaper to read, but it does
// not grow while freed memory is used again, and let the fonts pile up.)
constexpr int32_t kPagesHeapEvery = 256;

// The bytes the process's heap hands out now (the sanitizer's allocator's in its builds).
uint64_t pages_heap_bytes() {
#if defined(NV_ADDRESS_SANITIZER)
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 m = ::mallinfo2();
    return uint64_t(m.uordblks) + uint64_t(m.hblkhd);
#endif
}

// Why the SDK object could not read the source file, for the log line that says so: " (...)"
// or nothing.
String pages_file_error(IGdPictureObject &Obj) {
    const std::string why = Obj.LastFileError();
    return why.empty() ? String() : u" (" + Utf8ToString(why) + u")";
}

constexpr double kPagesMaxTwips = kCompilerMaxTwips;

// Twips rounded, halves to even, cut to +-kCompilerMaxTwips (not a number: 0); Cut is set when
// a value was cut.
int32_t pages_round(double V, bool &Cut) {
    if (std::isnan(V)) {
        Cut = true;
        return 0;
    }
    if (std::fabs(V) > kPagesMaxTwips) {
        Cut = true;
        return static_cast<int32_t>(std::copysign(kPagesMaxTwips, V));
    }
    return static_cast<int32_t>(std::nearbyint(V));
}

int32_t pages_round(double V) {
    bool cut = false;
    return pages_round(V, cut);
}

// The resolution a page of Width x Height points is rendered at; 0 when it is too large.
double pages_render_dpi(double Width, double Height) {
    const double pixels = (Width / 72 * kPagesDpi) * (Height / 72 * kPagesDpi);
    if (pixels <= kPagesMaxPixels)
        return kPagesDpi;
    const double dpi = std::floor(kPagesDpi * std::sqrt(kPagesMaxPixels / pixels));
    return dpi >= kPagesMinDpi ? dpi : 0;
}

// Releases an image of the store when it goes.
struct PagesImage {
    IGdPictureImaging &Imaging;
    int32_t Id = 0;
    ~PagesImage() {
        if (Id)
            Imaging.ReleaseGdPictureImage(Id);
    }
};

// Words to page text (blanks between words, CR LF between lines) and zones; Scale gives
// twips per unit of the word boxes. Cut is set when a box was cut to the twips' range.
void pages_add_words(std::vector<SdkWord> &Words, double Scale, bool PdfText, bool BarcodesOnly,
                     CompilerFonts &Fonts, CompilerPage &Page, bool &Cut) {
    if (BarcodesOnly)
        return;
    Page.Zones.reserve(Page.Zones.size() + Words.size());
    int32_t line = Words.empty() ? 0 : Words.front().Line;
    bool first = true;
    for (SdkWord &w : Words) {
        if (!first)
            Page.Text += w.Line != line ? u"\r\n" : u" ";
        first = false;
        line = w.Line;
        Page.Text += w.Text;
        CompilerZone z;
        z.Left = pages_round(w.Box.Left * Scale, Cut);
        z.Top = pages_round(w.Box.Top * Scale, Cut);
        z.Width = pages_round(w.Box.Width * Scale, Cut);
        z.Height = pages_round(w.Box.Height * Scale, Cut);
        z.Text = std::move(w.Text);
        if (PdfText) {
            z.Size = std::nearbyint(double(w.FontSize) * 100) / 100;
            z.Confidence = 100;
            z.Font = Fonts.Number(w.FontName);
        } else {
            z.Size = 0;
            z.Confidence = std::nearbyint(double(w.Confidence) * 100) / 100;
            z.Font = -1;
        }
        Page.Zones.push_back(std::move(z));
    }
}

class PageReader {
public:
    PageReader(const CompilerOptions &Options, CompilerFonts &Fonts, const CompilerLog &Log)
        : options_(Options), fonts_(Fonts), log_(Log), imaging_(GdPictureSdk().CreateImaging()) {}

    // The source's recognition allowance (kCompilerPixelsPerByte) from its size in bytes.
    void Allow(int64_t Bytes) {
        const uint64_t bytes = uint64_t(std::max<int64_t>(Bytes, 0));
        const uint64_t free = options_.FreePixels;
        pixelsLeft_ = bytes > (UINT64_MAX - free) / kCompilerPixelsPerByte
                          ? UINT64_MAX
                          : free + bytes * kCompilerPixelsPerByte;
    }

    // Whether a page without text of its own is recognised (else its pixels are read for
    // barcodes only).
    bool recognising(bool HasText) const { return !HasText && !options_.BarcodesOnly; }

    // Takes Width x Height pixels of recognition from what the source pays for (read for
    // barcodes only, a kCompilerBarcodePixelsShare of them); false (the page marked
    // unrecognised) when they pass what is left.
    bool Afford(double Width, double Height, bool Ocr, int64_t Number, CompilerPage &Page) {
        double pixels = std::ceil(std::max(Width, 1.0)) * std::ceil(std::max(Height, 1.0));
        if (!Ocr)
            pixels = std::ceil(pixels / double(kCompilerBarcodePixelsShare));
        if (pixels > double(pixelsLeft_)) {
            Page.Unrecognised = true;
            (Ocr ? unrecognised_ : unscanned_).emplace_back(Number, Number);
            return false;
        }
        pixelsLeft_ -= uint64_t(pixels);
        return true;
    }

    // Gives back what Afford took for Width x Height pixels: All of it (nothing was made of
    // them), or, for a page found to show nothing, what recognising it would have cost; making
    // its pixels (rendering or decoding) costs a kCompilerBarcodePixelsShare of them, as a
    // rendering read for barcodes only does.
    void GiveBack(double Width, double Height, bool Ocr, bool All) {
        const double pixels = std::ceil(std::max(Width, 1.0)) * std::ceil(std::max(Height, 1.0));
        const double share = std::ceil(pixels / double(kCompilerBarcodePixelsShare));
        const double back = All ? (Ocr ? pixels : share) : (Ocr ? pixels - share : 0);
        pixelsLeft_ += std::min(uint64_t(back), UINT64_MAX - pixelsLeft_);
    }

    // Says which pages were left unrecognised, and which were not read for barcodes (none:
    // nothing); Bytes the source's size.
    void SayUnrecognised(int64_t Bytes) const {
        const auto mpx = [](uint64_t P) { return Utf8ToString(std::to_string(P / 1000000)); };
        const String why = u": the source's recognition passed what its " +
                           Utf8ToString(std::to_string(Bytes)) + u" bytes pay for (" +
                           Utf8ToString(std::to_string(kCompilerPixelsPerByte)) +
                           u" pixels a byte and " + mpx(options_.FreePixels) +
                           u" million pixels whatever its size)";
        if (!unrecognised_.empty())
            log_(nvLog_Warning,
                 PageRuns(unrecognised_) + u" not recognised and left without text" + why);
        if (!unscanned_.empty())
            log_(nvLog_Warning,
                 PageRuns(unscanned_) + u" not read for barcodes (their text is kept)" + why);
    }

    // Recognition (Ocr) and barcodes of an image of the store at Dpi into Page.
    bool Recognise(int32_t Id, double Dpi, bool Ocr, CompilerPage &Page) {
        if (Ocr) {
            if (!ocr_) {
                ocr_ = GdPictureSdk().CreateOCR();
                for (size_t p = 0, q; p <= options_.Languages.size(); p = q + 1) {
                    q = options_.Languages.find('+', p);
                    if (q == std::string::npos)
                        q = options_.Languages.size();
                    if (q > p)
                        ocr_->AddLanguage(Utf8ToString(options_.Languages.substr(p, q - p)));
                }
            }
            if (ocr_->SetImage(Id) != GdPictureStatus::OK) {
                log_(nvLog_Error, u"page image cannot be recognised");
                return false;
            }
            std::vector<SdkWord> words = ocr_->RunOCRWords();
            if (ocr_->GetStat() != GdPictureStatus::OK) {
                log_(nvLog_Error, u"text recognition failed (status " +
                                      Utf8ToString(std::to_string(int(ocr_->GetStat()))) + u")");
                return false;
            }
            bool cut = false;
            pages_add_words(words, 1440.0 / Dpi, false, false, fonts_, Page, cut);
        }
        if (options_.ReadBarcodes) {
            std::vector<uint8_t> grey;
            if (imaging_->GetPixelArrayByte8bpp(Id, grey) == GdPictureStatus::OK) {
                for (CompilerZone &z :
                     ReadBarcodes(grey, imaging_->GetWidth(Id), imaging_->GetHeight(Id), Dpi,
                                  options_.Barcodes))
                    Page.Zones.push_back(std::move(z));
            }
        }
        return true;
    }

    bool Pdf(const String &Path, std::vector<CompilerPage> &Pages, int32_t &Count,
             CompilerSourceReport &Report) {
        std::unique_ptr<IGdPicturePDF> pdf = GdPictureSdk().CreatePDF();
        const uint64_t beforeOpen = pages_heap_bytes();
        if (pdf->LoadFromFile(Path, false) != GdPictureStatus::OK) {
            log_(nvLog_Error, u"cannot open PDF " + Path + pages_file_error(*pdf));
            return false;
        }
        const int32_t readable = std::max(pdf->GetPageCount(), 0);
        const int64_t bytes = pdf->GetSizeOfFile();
        Allow(bytes);
        const SdkPageTree tree = pdf->GetPageTree();
        for (const std::string &note : tree.Notes)
            log_(nvLog_Info, Utf8ToString(note));
        if (readable == 0 && !tree.RootLost.empty()) {
            log_(nvLog_Error,
                 u"no page of PDF " + Path + u" can be found: " + Utf8ToString(tree.RootLost));
            return false;
        }
        // Lost pages are written one by one, so that page N of the result is page N of the
        // PDF, unless the result could not hold them so beside every page read
        // (LayOutLostPages).
        const std::vector<SdkLostPages> &lost = tree.Lost;
        const CompilerLostLayout layout =
            LayOutLostPages(lost, readable, options_.Bounds.Pages,
                            std::max<int64_t>(bytes / kPdfBytesPerPaidPage, 1));
        Count = int32_t(std::min<int64_t>(layout.Written, INT32_MAX));
        Report.Named = layout.Named;
        if (!lost.empty()) {
            SayLostPages(tree, layout, readable, options_.Bounds.Pages, log_, Report);
            if (readable == 0 && Report.LostPages > 0)
                return false;
        }
        // The pages of the PDF to read (up to the page limit), and the pages a result holds.
        const int64_t limit = options_.PageLimit > 0 ? options_.PageLimit : layout.Named;
        const size_t room = size_t(std::max<int64_t>(options_.Bounds.Pages, 0));
        size_t fontsAtOpen = fonts_.Names().size();
        const size_t reopenFonts =
            std::max(kPagesReopenFonts, static_cast<size_t>(readable) / kPagesReopenTimes);
        uint64_t heapAtOpen = pages_heap_bytes();
        const uint64_t reopenBytes =
            options_.ReopenBytes ? options_.ReopenBytes
                                 : std::max(kPagesReopenBytes,
                                            heapAtOpen > beforeOpen ? heapAtOpen - beforeOpen : 0);
        // p: the pages of the PDF passed; read: those of them read; next: the next run lost.
        int64_t p = 0;
        int32_t read = 0, unreadable = 0; // unreadable: held by the tree, lost in reading
        size_t next = 0;
        while (p < limit && Pages.size() < room) {
            if (next < lost.size() && lost[next].After <= read) {
                const int64_t k = std::max(lost[next].Count, 0);
                const CompilerLostWay way = layout.Ways[next++];
                if (way == CompilerLostWay::OneByOne)
                    for (int64_t i = 0; i < k && p < limit && Pages.size() < room; ++i)
                        lost_page(Pages, 1, ++p);
                else if (way == CompilerLostWay::OnePage && k > 0)
                    lost_page(Pages, int32_t(k), p + 1);
                if (way != CompilerLostWay::OneByOne)
                    p += k;
                continue;
            }
            if (read >= readable)
                break;
            const int32_t selected = ++read;
            const int64_t number = ++p; // the page's number in the PDF
            CompilerPage page;
            page.Number = number;
            uint64_t held = 0;
            if (read > 1 && read % kPagesHeapEvery == 1) {
                const uint64_t heap = pages_heap_bytes();
                held = heap > heapAtOpen ? heap - heapAtOpen : 0;
            }
            if (fonts_.Names().size() - fontsAtOpen > reopenFonts || held > reopenBytes) {
                pdf->CloseDocument();
                if (pdf->LoadFromFile(Path, false) != GdPictureStatus::OK ||
                    pdf->GetPageCount() != readable) {
                    log_(nvLog_Error, u"cannot open PDF " + Path + u" again");
                    return false;
                }
                log_(nvLog_Info,
                     u"PDF opened anew at page " + Utf8ToString(std::to_string(number)) +
                         u" to let its fonts go (" + Utf8ToString(std::to_string(held >> 20)) +
                         u" MB held, " +
                         Utf8ToString(std::to_string(fonts_.Names().size() - fontsAtOpen)) +
                         u" new font names)");
                fontsAtOpen = fonts_.Names().size();
                heapAtOpen = pages_heap_bytes();
            }
            const PdfPageRead got = pdf_page(*pdf, selected, number, page);
            if (got == PdfPageRead::Failed)
                return false;
            if (got == PdfPageRead::Lost) {
                lost_page(Pages, 1, number);
                Report.Lost.emplace_back(number, number);
                ++Report.LostPages;
                ++unreadable;
                continue;
            }
            keep_zones(number, page);
            Pages.push_back(std::move(page));
        }
        SayUnrecognised(bytes);
        std::sort(Report.Lost.begin(), Report.Lost.end());
        // Past the result's bound: lost runs left out are said already, any other page is not.
        for (; next < lost.size() && lost[next].After <= read &&
               layout.Ways[next] == CompilerLostWay::LeftOut;
             ++next)
            p += std::max(lost[next].Count, 0);
        if (Pages.size() >= room && p < limit)
            Report.LeftOut = {p + 1, limit};
        // Pages the tree holds that lacked what they needed to be read are lost in their places;
        // a result of such pages only is none.
        if (unreadable > 0 && std::none_of(Pages.begin(), Pages.end(),
                                           [](const CompilerPage &P) { return !P.Lost; })) {
            log_(nvLog_Error, u"the PDF names " + Utf8ToString(std::to_string(layout.Named)) +
                                  (layout.Named == 1 ? u" page" : u" pages") +
                                  u", none could be read");
            return false;
        }
        size_leading_lost(Pages);
        return true;
    }

    // Reads page Selected of the PDF (page Number of its page tree) into Page: Read; Lost when
    // the page lacks an object it needs to be read or drawn at all (said with its cause);
    // Failed (with an error) when it cannot be read otherwise.
    enum class PdfPageRead { Read, Lost, Failed };
    PdfPageRead pdf_page(IGdPicturePDF &Pdf, int32_t Selected, int64_t Number, CompilerPage &Page) {
        const String p = Utf8ToString(std::to_string(Number));
        if (Pdf.SelectPage(Selected) != GdPictureStatus::OK)
            return unreadable(Pdf, u"read", p);
        const double width = Pdf.GetPageWidth(), height = Pdf.GetPageHeight();
        bool cut = false;
        Page.Width = std::max(1, pages_round(width * 20, cut));
        Page.Height = std::max(1, pages_round(height * 20, cut));
        std::vector<SdkWord> words = Pdf.GetPageWords();
        const bool hasText = !words.empty();
        pages_add_words(words, 20, true, options_.BarcodesOnly, fonts_, Page, cut);
        if (cut)
            log_(nvLog_Warning, u"page " + p + u": sizes or positions beyond " +
                                    Utf8ToString(std::to_string(int64_t(kPagesMaxTwips))) +
                                    u" twips were cut to that");
        if (!hasText || options_.ReadBarcodes) {
            const PdfPageRead got = pdf_recognise(Pdf, width, height, hasText, Number, p, Page);
            if (got != PdfPageRead::Read)
                return got;
        }
        String first;
        Page.MissingObjects = Pdf.GetPageMissingObjects(first);
        if (Page.MissingObjects > 0)
            log_(nvLog_Warning, u"page " + p + u": incomplete, " +
                                    Utf8ToString(std::to_string(Page.MissingObjects)) +
                                    u" of its objects could not be read (" + first + u")");
        Page.FontFallbacks = Pdf.GetPageFontFallbacks(first);
        if (Page.FontFallbacks > 0)
            log_(nvLog_Warning,
                 u"page " + p + u": " + Utf8ToString(std::to_string(Page.FontFallbacks)) +
                     u" of its embedded fonts drawn with built-in ones (" + first + u")");
        Page.AbsentObjects = Pdf.GetPageAbsentObjects(Page.FirstAbsent);
        return PdfPageRead::Read;
    }

    // Recognises page P of the PDF (Number, Width x Height points) for its text (when it has
    // none of its own) and barcodes: a page that draws nothing is left as it is, a scanned page
    // is read from its image at the image's own resolution, any other page is rendered. Read,
    // or Lost or Failed as pdf_page says.
    PdfPageRead pdf_recognise(IGdPicturePDF &Pdf, double Width, double Height, bool HasText,
                              int64_t Number, const String &P, CompilerPage &Page) {
        if (Pdf.PageDrawsNothing())
            return PdfPageRead::Read; // nothing to render or recognise
        const bool ocr = recognising(HasText);
        SdkPageScan scan;
        if (Pdf.GetPageScan(scan) && double(scan.Width) * double(scan.Height) <= kPagesMaxPixels) {
            if (!Afford(scan.Width, scan.Height, ocr, Number, Page))
                return PdfPageRead::Read;
            PagesImage image{*imaging_, Pdf.ExtractPageScan()};
            if (image.Id)
                return recognise_shown(image.Id, scan.Width, scan.Height, scan.Dpi, ocr, Page)
                           ? PdfPageRead::Read
                           : PdfPageRead::Failed;
            // An image that does not decode as it stands: the page is rendered instead.
            GiveBack(scan.Width, scan.Height, ocr, true);
        }
        const double dpi = pages_render_dpi(Width, Height);
        if (dpi == 0) {
            log_(nvLog_Warning, u"page " + P + u" (" +
                                    Utf8ToString(std::to_string(pages_round(Width))) + u" x " +
                                    Utf8ToString(std::to_string(pages_round(Height))) +
                                    u" pt) is too large to be recognised, left as it is");
            return PdfPageRead::Read;
        }
        if (shows_one_colour(Pdf, Width, Height, dpi * kPagesPreviewShare))
            return PdfPageRead::Read;
        const double w = Width / 72 * dpi, h = Height / 72 * dpi;
        if (!Afford(w, h, ocr, Number, Page))
            return PdfPageRead::Read;
        if (dpi < kPagesDpi)
            log_(nvLog_Info, u"page " + P + u" is large: rendered at " +
                                 Utf8ToString(std::to_string(pages_round(dpi))) + u" dpi");
        PagesImage image{*imaging_, Pdf.RenderPageToGdPictureImage(float(dpi), true)};
        String first;
        if (!image.Id && HasText && Pdf.GetPageMissingObjects(first) > 0) {
            // Its text stands; the page is incomplete (said by pdf_page).
            log_(nvLog_Warning, u"page " + P + u" cannot be rendered: " + first);
            return PdfPageRead::Read;
        }
        if (!image.Id)
            return unreadable(Pdf, u"render", P);
        return recognise_shown(image.Id, w, h, dpi, ocr, Page) ? PdfPageRead::Read
                                                               : PdfPageRead::Failed;
    }

    // Whether the page (Width x Height points) rendered at Dpi shows one colour within its
    // outermost pixels (those the page's edge cuts, which a blended fill may leave a shade
    // lighter). The rendering costs a kCompilerBarcodePixelsShare of its pixels; when that is
    // not left, it is not made.
    bool shows_one_colour(IGdPicturePDF &Pdf, double Width, double Height, double Dpi) {
        const double pixels = std::ceil(std::max(Width / 72 * Dpi, 1.0)) *
                              std::ceil(std::max(Height / 72 * Dpi, 1.0));
        const double cost = std::ceil(pixels / double(kCompilerBarcodePixelsShare));
        if (cost > double(pixelsLeft_))
            return false;
        pixelsLeft_ -= uint64_t(cost);
        PagesImage image{*imaging_, Pdf.RenderPageToGdPictureImage(float(Dpi), true)};
        const int32_t w = image.Id ? imaging_->GetWidth(image.Id) : 0,
                      h = image.Id ? imaging_->GetHeight(image.Id) : 0;
        return w > 2 && h > 2 &&
               imaging_->Crop(image.Id, 1, 1, w - 2, h - 2) == GdPictureStatus::OK &&
               imaging_->IsBlank(image.Id);
    }

    // Recognises the image of a page (Width x Height pixels at Dpi, paid for) unless it shows
    // nothing: then what recognising it would have cost is given back. (Read for barcodes only,
    // a page of one colour shows nothing; specks are not looked for, which costs more than
    // finding no barcode among them.)
    bool recognise_shown(int32_t Id, double Width, double Height, double Dpi, bool Ocr,
                         CompilerPage &Page) {
        if (Ocr ? imaging_->IsBlankPage(Id) : imaging_->IsBlank(Id)) {
            GiveBack(Width, Height, Ocr, false);
            return true;
        }
        return Recognise(Id, Dpi, Ocr, Page);
    }

    // A page that could not be read or rendered: lost in its place when it lacks anything
    // ("page P cannot be read: " and what it lacks first), else an error "cannot <What> page P".
    PdfPageRead unreadable(IGdPicturePDF &Pdf, const String &What, const String &P) {
        String first;
        if (Pdf.GetPageMissingObjects(first) > 0) {
            log_(nvLog_Warning, u"page " + P + u" cannot be read: " + first +
                                    u", kept as an empty page in its place");
            return PdfPageRead::Lost;
        }
        log_(nvLog_Error, u"cannot " + What + u" page " + P);
        return PdfPageRead::Failed;
    }

    // Lost pages before the first page read take its size; with no page read at all they keep
    // the default size.
    static void size_leading_lost(std::vector<CompilerPage> &Pages) {
        const auto first =
            std::find_if(Pages.begin(), Pages.end(), [](const CompilerPage &P) { return !P.Lost; });
        for (auto it = Pages.begin(); first != Pages.end() && it != first; ++it) {
            it->Width = first->Width;
            it->Height = first->Height;
        }
    }

    // A page standing for Lost pages the page tree names that could not be read (from page
    // Number of the PDF on), of the size of the page before it.
    static void lost_page(std::vector<CompilerPage> &Pages, int32_t Lost, int64_t Number) {
        CompilerPage page;
        page.Lost = Lost;
        page.Number = Number;
        page.MissingObjects = 1;
        page.Width = Pages.empty() ? kCompilerDefaultWidth : Pages.back().Width;
        page.Height = Pages.empty() ? kCompilerDefaultHeight : Pages.back().Height;
        Pages.push_back(std::move(page));
    }

    // Reads the image file at Path (every frame of a TIFF file: Tiff). A frame that cannot be
    // read is lost in its place (said in the log and in Report); a file of such frames only
    // gives none.
    bool Image(const String &Path, bool Tiff, int64_t Bytes, std::vector<CompilerPage> &Pages,
               int32_t &Count, CompilerSourceReport &Report) {
        Allow(Bytes);
        PagesImage image{*imaging_, Tiff ? imaging_->TiffCreateMultiPageFromFile(Path)
                                         : imaging_->CreateGdPictureImageFromFile(Path)};
        if (!image.Id) {
            log_(nvLog_Error, u"cannot read image " + Path + pages_file_error(*imaging_));
            return false;
        }
        Count = imaging_->TiffIsMultiPage(image.Id) ? imaging_->TiffGetPageCount(image.Id) : 1;
        const int32_t n = pages_to_read(Count);
        Report.Frames = true;
        for (int32_t p = 1; p <= n; ++p) {
            // The frame's pixels are decoded by the blank test: one that cannot be is lost.
            const bool selected =
                Count <= 1 || imaging_->TiffSelectPage(image.Id, p) == GdPictureStatus::OK;
            const bool blank = selected && imaging_->IsBlankPage(image.Id);
            if (!selected || imaging_->GetStat() != GdPictureStatus::OK) {
                const String frame = Utf8ToString(std::to_string(p));
                log_(nvLog_Warning, u"frame " + frame + u" cannot be read" +
                                        pages_file_error(*imaging_) +
                                        u", kept as an empty page in its place");
                lost_page(Pages, 1, p);
                Report.Lost.emplace_back(p, p);
                ++Report.LostPages;
                continue;
            }
            // The layer reports its default for a file without a resolution.
            double dpi = imaging_->GetVerticalResolution(image.Id);
            if (!(dpi > 1) || dpi == double(DefaultResolution))
                dpi = kPagesDpi;
            CompilerPage page;
            page.Number = p;
            page.Width = std::max(1, PixelsToTwips(imaging_->GetWidth(image.Id), dpi));
            page.Height = std::max(1, PixelsToTwips(imaging_->GetHeight(image.Id), dpi));
            // A frame of one colour or of specks shows nothing to recognise, and costs nothing.
            if (!blank &&
                Afford(imaging_->GetWidth(image.Id), imaging_->GetHeight(image.Id),
                       recognising(false), p, page) &&
                !Recognise(image.Id, dpi, recognising(false), page))
                return false;
            keep_zones(p, page);
            Pages.push_back(std::move(page));
        }
        SayUnrecognised(Bytes);
        if (Report.LostPages > 0 && int64_t(Pages.size()) == Report.LostPages) {
            log_(nvLog_Error, u"no frame of image " + Path + u" could be read");
            return false;
        }
        size_leading_lost(Pages);
        return true;
    }

private:
    // The pages of Count to read: up to the page limit, and no more than a result holds (the
    // result writer says so).
    int32_t pages_to_read(int32_t Count) const {
        int64_t n = options_.PageLimit > 0 ? std::min(Count, options_.PageLimit) : Count;
        return int32_t(std::min<int64_t>(n, options_.Bounds.Pages));
    }

    // The zones of page P the results reader takes: past the bound of a page or of the whole
    // result the rest is left out with a warning (the page's text keeps every word).
    void keep_zones(int64_t P, CompilerPage &Page) {
        const TnvPluvexResultBounds &b = options_.Bounds;
        const uint64_t room =
            std::min<uint64_t>(b.PageZones, b.Zones > zones_ ? b.Zones - zones_ : 0);
        if (Page.Zones.size() > room) {
            log_(nvLog_Warning, u"page " + Utf8ToString(std::to_string(P)) + u": the first " +
                                    Utf8ToString(std::to_string(room)) + u" of its " +
                                    Utf8ToString(std::to_string(Page.Zones.size())) +
                                    u" zones kept (a result holds " +
                                    Utf8ToString(std::to_string(b.PageZones)) + u" a page, " +
                                    Utf8ToString(std::to_string(b.Zones)) + u" in all)");
            Page.Zones.resize(size_t(room));
        }
        zones_ += Page.Zones.size();
    }

    const CompilerOptions &options_;
    CompilerFonts &fonts_;
    const CompilerLog &log_;
    std::unique_ptr<IGdPictureImaging> imaging_;
    std::unique_ptr<IGdPictureOCR> ocr_;
    uint64_t zones_ = 0;                                    // zones kept so far
    uint64_t pixelsLeft_ = 0;                               // of the source's recognition (Allow)
    std::vector<std::pair<int64_t, int64_t>> unrecognised_; // pages left so (numbers, as runs)
    std::vector<std::pair<int64_t, int64_t>> unscanned_;    // pages not read for barcodes
};

} // namespace

int32_t PixelsToTwips(double Pixels, double Dpi) {
    return pages_round(Pixels * 1440.0 / Dpi);
}

bool ReadPages(const CompilerOptions &Options, CompilerFonts &Fonts, const CompilerLog &Log,
               std::vector<CompilerPage> &Pages, int32_t &Count, CompilerSourceReport *Report) {
    const String path = Utf8ToString(Options.Source);
    if (Options.Source.empty() || ::access(Options.Source.c_str(), R_OK) != 0) {
        Log(nvLog_Error, u"source file " + path + u" not found");
        return false;
    }
    const size_t dot = path.rfind(u'.');
    const size_t slash = path.rfind(u'/');
    const String ext = dot == String::npos || (slash != String::npos && dot < slash)
                           ? String()
                           : LowerCaseW(path.substr(dot));
    PageReader reader(Options, Fonts, Log);
    bool read = false;
    CompilerSourceReport report;
    if (ext == u".pdf") {
        read = reader.Pdf(path, Pages, Count, report);
    } else {
        const auto image = [&ext](const char16_t *Ext) { return ext == Ext; };
        if (!image(u".tif") && !image(u".tiff") && !image(u".png") && !image(u".jpg") &&
            !image(u".jpeg") && !image(u".bmp")) {
            Log(nvLog_Error, u"source file type " + ext + u" is not supported (" + path + u")");
            return false;
        }
        struct stat st {};
        read = reader.Image(path, image(u".tif") || image(u".tiff"),
                            ::stat(Options.Source.c_str(), &st) == 0 ? st.st_size : 0, Pages, Count,
                            report);
        report.Named = Count;
        const int64_t limit = Options.PageLimit > 0 ? std::min(Count, Options.PageLimit) : Count;
        if (int64_t(Pages.size()) < limit)
            report.LeftOut = {int64_t(Pages.size()) + 1, limit};
    }
    if (Report)
        *Report = std::move(report);
    // A result of no page is none: the results reader takes a result for its pages.
    if (read && Pages.empty()) {
        Log(nvLog_Error, u"source file " + path + u" holds no pages");
        return false;
    }
    return read;
}

} // namespace nv::pluvexcompiler
