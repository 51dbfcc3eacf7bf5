// nvpluvexcompiler, our document compiler: reads the pages of a PDF or image file (PDF text,
// else recognition), finds barcodes, and writes the zip result the compiler call reads back.
#pragma once

#include "extraction/nvPluvexClasses.h"
#include "foundation/nvBase.h"
#include "imaging/sdk/nvImagingSdk.h"

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace nv::pluvexcompiler {

// Pixels of recognition (rendering or decoding, text recognition, barcodes) a source file pays
// for: this many for every byte of the file, and kCompilerFreePixels whatever its size (16 pages
// of A3 at 300 dpi). A page that draws nothing costs nothing; one whose pixels show nothing
// (IsBlankPage) is not recognised and costs only the making of its pixels, a
// kCompilerBarcodePixelsShare of them.
constexpr uint64_t kCompilerPixelsPerByte = 4000;
constexpr uint64_t kCompilerFreePixels = uint64_t(16) * 3508 * 4961;
// A rendering read for barcodes only (a page with text of its own, or no text wanted) costs
// this fraction of its pixels: rendering an A4 page at 300 dpi and finding its barcodes took
// about a twentieth of the time recognising its text took.
constexpr uint64_t kCompilerBarcodePixelsShare = 8;

// The run's settings from its switches.
struct CompilerOptions {
    std::string Source;
    std::string Target;
    std::string Languages; // Tesseract codes joined by "+"
    int32_t PageLimit = 0; // 0: every page
    bool ReadBarcodes = false;
    bool BarcodesOnly = false;
    TnvBarcodeOptions Barcodes;
    bool Log = false;
    std::string LogBase;
    // Memory (bytes) a PDF's fonts and pages may take before it is opened anew; 0: the default.
    uint64_t ReopenBytes = 0;
    // What the result may hold: pages beyond its page documents are not read, zones beyond a
    // page's or the result's are left out.
    TnvPluvexResultBounds Bounds;
    // The pixels of recognition every source may take whatever its size (tests lower it).
    uint64_t FreePixels = kCompilerFreePixels;
};

// Writes one log line (type word, message) when logging is on.
using CompilerLog = std::function<void(TnvLogInfoType, const String &)>;

// Positions and sizes in twips are cut to +-this: a page 50,000,000 pt wide or a word box that
// far out comes from a damaged or odd PDF, and the sum of two such values (a zone's right edge)
// still fits the 32-bit numbers of the result's readers.
constexpr int32_t kCompilerMaxTwips = 1000000000;

// One zone of a page: a word or a barcode, in twips.
struct CompilerZone {
    int32_t Left = 0, Top = 0, Width = 0, Height = 0;
    bool Barcode = false;
    std::string SubType; // barcode format, at most 10 characters
    double Size = 0;     // points
    double Confidence = 100;
    int32_t Font = -1; // number in the font table
    String Text;
};

// The size of a page that could not be read when no page of the PDF could be read before or
// after it: A4 (595.3 x 841.9 pt).
constexpr int32_t kCompilerDefaultWidth = 11906, kCompilerDefaultHeight = 16838;

struct CompilerPage {
    int32_t Width = 1, Height = 1; // twips
    String Text;
    std::vector<CompilerZone> Zones;
    // Objects of a PDF page the PDF could not give (damaged, or content missing): the page is
    // incomplete; its document says so.
    int32_t MissingObjects = 0;
    // Pages the PDF's page tree names that could not be read, which this page stands for (0: a
    // page that was read). A lost page keeps its place, empty, of the size of the page read
    // before it (or after it, at the start; else kCompilerDefaultWidth x Height), with
    // MissingObjects 1; its document says so (Lost="1"), so page N of the result is page N of
    // the PDF. Only when the result could not hold the pages read and the lost ones one by one
    // is each run of lost pages one such page standing for all of them (Lost="N"): it says
    // that it and the N - 1 pages after it in the PDF are missing.
    int32_t Lost = 0;
    // Embedded fonts of a PDF page drawn with built-in ones, as the page's fonts passed the
    // page font bound; its document says how many.
    int32_t FontFallbacks = 0;
    // References of a PDF page to objects the file never had (stale ones): nothing is missing.
    int32_t AbsentObjects = 0;
    String FirstAbsent;
    // Its number in the source (of a page standing for lost pages, the first of them); 0: its
    // place in the result.
    int64_t Number = 0;
    // A page not recognised as the source's recognition had passed what the file pays for
    // (kCompilerPixelsPerByte): a page without text is left without (its document's text is
    // empty), one with text of its own keeps it and was not read for barcodes.
    bool Unrecognised = false;
};

// Pages of a source whose order is not known (First..Last, numbers in the source): Read pages
// read and Lost pages lost, of Objects tree objects that could not be read.
struct CompilerUnplacedPages {
    int64_t First = 0, Last = 0;
    int32_t Read = 0, Objects = 0;
    int64_t Lost = 0;
};

// What reading a source found besides its pages, for the run's summary: Named the pages the
// source names (of a PDF, those its page tree names, read and lost; AtLeast when a claim of its
// tree was cut to what the file pays for), Lost the runs of pages lost whose places are known
// (first, last; numbers in the source), Unplaced the stretches whose order is not known,
// LostPages the pages lost in all, and LostObjects the tree objects that could not be read and
// stand for no page; LeftOut the pages (first, last) the result could not hold (a page limit
// aside).
struct CompilerSourceReport {
    int64_t Named = 0;
    bool AtLeast = false;
    std::vector<std::pair<int64_t, int64_t>> Lost;
    std::vector<CompilerUnplacedPages> Unplaced;
    int64_t LostPages = 0;
    int32_t LostObjects = 0;
    std::pair<int64_t, int64_t> LeftOut{0, 0};
    // The source is an image file: its pages lost are frames that could not be read.
    bool Frames = false;
};

// How a run of pages a PDF's page tree names and could not be read is written: page by page,
// as one page that says how many it stands for, or left out (the result could not hold it
// beside every page read). A run of no page writes nothing.
enum class CompilerLostWay { OneByOne, OnePage, LeftOut };

// Where the lost pages of a PDF go in the result: Ways the way of each run of Lost, First the
// number in the source of each run's first page (of a run of no page: the page after it), and
// the pages in the result (Written) and named by the tree (Named). A run longer than Paid (what
// the file pays for) is one page; when the pages read and lost would pass Bound, every run of
// more than one page is one page; when the pages read and those still pass it, the last runs
// are left out, before any page read would be.
struct CompilerLostLayout {
    std::vector<CompilerLostWay> Ways;
    std::vector<int64_t> First;
    int64_t Written = 0, Named = 0, Paid = 0;
};
CompilerLostLayout LayOutLostPages(const std::vector<nv::sdk::SdkLostPages> &Lost, int32_t Readable,
                                   int64_t Bound, int64_t Paid);

// The lost pages of Report in words: their runs ("pages 4-13"), then each stretch whose order is
// not known ("20 of pages 21-70 (their order is not known)"; the first twenty).
String LostPagesWhere(const CompilerSourceReport &Report);

// Says in the log (as warnings; an error when no page could be read) which pages of the tree
// are lost and how they are written, the stretches whose order is not known, and the tree
// objects lost that stand for no page; fills Report with them. Bound is the result's bound on
// pages.
void SayLostPages(const nv::sdk::SdkPageTree &Tree, const CompilerLostLayout &Layout,
                  int32_t Readable, int64_t Bound, const CompilerLog &Log,
                  CompilerSourceReport &Report);

// The fonts met so far in number order, and the number of a name (added when new).
class CompilerFonts {
public:
    int32_t Number(const String &Name);
    const std::vector<String> &Names() const { return names_; }

private:
    std::vector<String> names_;
    std::unordered_map<String, int32_t> numbers_;
};

// Reads every page (up to PageLimit) of the source; Count gets the page count of the whole
// source's result (of a PDF, the pages its page tree names, those that could not be read among
// them in their places, a long run of them as one page), Report (when given) what the source
// names besides. False (with error lines logged) when the source cannot be read.
bool ReadPages(const CompilerOptions &Options, CompilerFonts &Fonts, const CompilerLog &Log,
               std::vector<CompilerPage> &Pages, int32_t &Count,
               CompilerSourceReport *Report = nullptr);

// The barcodes of an 8-bit grey image of Width x Height pixels at Dpi, as zones in twips.
std::vector<CompilerZone> ReadBarcodes(const std::vector<uint8_t> &Grey, int32_t Width,
                                       int32_t Height, double Dpi,
                                       const TnvBarcodeOptions &Options);

// Twips of a length in pixels at Dpi, halves to even.
int32_t PixelsToTwips(double Pixels, double Dpi);

// "pages 1-3, 7 and 9" of page numbers in increasing order (at most the first 20 runs).
String PageList(const std::vector<int32_t> &Pages);
// The same of runs of page numbers (first, last), in increasing order.
String PageRuns(const std::vector<std::pair<int64_t, int64_t>> &Runs);

// Writes the zip result at Target (through a temporary name beside it, removed again when a
// signal ends the run meanwhile); false with the cause. Characters XML cannot carry are written
// as U+FFFD; Replaced (when given) gets their number in the pages as read. The result stays
// within Bounds, the results reader's: what would pass one is left out with a warning to Log
// (pages beyond a result's count, font names, a page's zones and the end of its text).
bool WriteResult(const std::string &Target, const std::vector<CompilerPage> &Pages, int32_t Count,
                 const CompilerFonts &Fonts, std::string &Error, size_t *Replaced = nullptr,
                 const CompilerLog &Log = {},
                 const TnvPluvexResultBounds &Bounds = TnvPluvexResultBounds());

} // namespace nv::pluvexcompiler
