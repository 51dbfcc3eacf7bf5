// nvpluvexcompiler: the switches of the compiler call, the log, and the run. Exit code 0 with a
// result written at the "target=" value, 2 with one of pages that lack objects the PDF could
// not give or that its page tree names and could not be read, 1 without one.
#include "extraction/compiler/nvPluvexCompiler.h"
#include "extraction/nvPluvexResultBounds.h"

#include "config/nvConsoleTools.h"
#include "foundation/nvCase.h"
#include "foundation/nvConversion.h"
#include "foundation/nvSysUtils.h"
#include "foundation/nvUnicode.h"
#include "platform/nvFileIO.h"
#include "platform/nvHeldFolder.h"
#include "platform/nvProcessHeap.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <unistd.h>

using namespace nv;
using namespace nv::pluvexcompiler;

namespace {

// Turns the command line into compiler options, has the pages read and the zip result written, and
// ends with a summary line and an exit code. The switches are gone through twice: first for the
// log and the help, then for everything else, so that what the second pass says can already be
// logged. ReadPages fills the pages, the font table and a source report; WriteResult takes the
// pages and the fonts, and the summary is built from the pages and the report. One MainLog takes
// the lines of all these steps.
constexpr const char *kMainTessdata = "/usr/share/tesseract-ocr/5/tessdata";

// The switches and exit codes told here are those main handles below; a change to either has to be
// made in both places.
constexpr const char *kMainHelp =
    "nvpluvexcompiler: reads the pages of a PDF or image file and writes the zip result of a\n"
    "document compile. Switches (--name=value; names in any case; true/false as yes/no, 1/0):\n"
    "  --source=FILE         the PDF, TIFF, PNG, JPEG or BMP file to read\n"
    "  --target=FILE         the zip result to write\n"
    "  --unit=twips          the unit of the result (only twips)\n"
    "  --pagelimit=N         read the first N pages only (0: all)\n"
    "  --languages=LIST      recognition languages, \"+\" between (DE, EN or Tesseract codes)\n"
    "  --readbarcodes=BOOL   read barcodes from the page pixels\n"
    "  --barcodesonly=BOOL   barcodes without text\n"
    "  --BC_<Option>=VALUE   a barcode option (BC_QRCodes=true, BC_MinLength=4, ...)\n"
    "  --sharefonts=BOOL     PDF fonts drawn with one built-in font program share its face,\n"
    "                        and fonts alike over one embedded program share it (default\n"
    "                        true; false reads every font alone, for comparisons)\n"
    "  --reopenmemory=MB     memory a PDF's fonts may take before it is opened anew to let\n"
    "                        them go (default: what opening it took, at least 32)\n"
    "  --createlog=BOOL      write a log\n"
    "  --logfile=BASE        the log's file name: BASE-YYYYMMDD.txt\n"
    "  --help                this text\n"
    "The switches of the compiler call that this compiler has no use for (recoengine,\n"
    "ocrengine, pdfengine, freeocrapikey, ...) are accepted and logged.\n"
    "Exit code 0 with a result written at the target; 2 with one written of pages that lack\n"
    "objects the PDF could not give (the log names them; their page documents carry\n"
    "MissingObjects), that the PDF's page tree names and could not be read, frames of an image\n"
    "file that could not be read, or pages that were not recognised as the file's recognition\n"
    "passed what it pays for, or when the result could not hold every page (100,000 pages); 1\n"
    "without one. A lost page\n"
    "keeps its place, so that page N of the result is page N of the PDF: an empty page of the\n"
    "size of the page before it (after it at the start, else A4), whose document carries\n"
    "Lost=\"1\" and MissingObjects=\"1\"; a page read is never moved for a loss (the log\n"
    "names a stretch of pages whose order is not known). Lost pages give way to pages read:\n"
    "when the result could not hold every page one by one, each run of lost pages is one such\n"
    "page whose Lost=\"N\" says how many pages of the PDF it stands for (the pages after it\n"
    "come N - 1 places earlier), and then the last runs are left out (the log says from which\n"
    "page on the pages stand earlier). A page that draws nothing (or only fills in its own\n"
    "colour), or shows nothing but specks, is not recognised; a scanned page is recognised\n"
    "from its own image. The log\n"
    "names pages by their numbers in the PDF. A page whose embedded fonts passed the page font\n"
    "bound (256 MB) is read with built-in fonts for them (the log says so; its document carries\n"
    "FontFallbacks).\n";

// Appends log lines to the log base + "-" + the date of each line + ".txt". The file is opened
// by the held-folder rule (platform/nvHeldFolder.h): its folder may be another user's, so a
// symbolic link planted under its name is not followed, and a FIFO, a device or a file with
// other names is not written (never waited on); such a file is said once on standard error
// and the lines meant for it are left out.
class MainLog {
public:
    // Off until createlog turns it on; a base name alone writes nothing.
    bool On = false;
    std::string Base;
    bool Failed = false;
    void operator()(TnvLogInfoType Typ, const String &Msg) {
        if (Typ == nvLog_Error || Typ == nvLog_Critical)
            Failed = true;
        if (!On || Base.empty())
            return;
        // The date is taken anew for each line, in local time, so a run that passes midnight goes
        // on in the next day's file.
        const std::time_t now = std::time(nullptr);
        std::tm tm{};
        localtime_r(&now, &tm);
        char date[48];
        std::snprintf(date, sizeof date, "%04d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                      tm.tm_mday);
        const std::string file = Base + "-" + date + ".txt";
        // Only the refused name is skipped, not logging as a whole: after midnight the name
        // differs and is tried again.
        if (file == refused_)
            return;
        const std::string line =
            StringToUtf8(TnvConsoleTools::CreateLogTextW(Typ, Msg, Now(), u"localhost", false)) +
            "\r\n";
        const platform::FileResult written = platform::write_file_in_folder(file, line, true);
        if (written.failed()) {
            // Remembered before the message goes to standard error, so the following lines for
            // this file return early and the message is not repeated for each of them.
            refused_ = file;
            std::fprintf(stderr, "log file '%s' cannot be written (%s)\n", file.c_str(),
                         written.reason().c_str());
        }
    }

private:
    std::string refused_; // the file that was not written, said once
};

// Tesseract codes of a language list ("+", "," or blanks between; DE and EN as the system
// names them); unknown codes are warned about and left out; none gives "deu+eng".
std::string main_languages(const std::string &List, MainLog &Log) {
    std::string out;
    std::string code;
    // Ends the code collected so far. Separators in a row, as in "DE, EN", leave it empty in
    // between, which is no unknown language and is passed over without a warning.
    const auto take = [&] {
        if (code.empty())
            return;
        std::string c = StringToUtf8(LowerCaseW(Utf8ToString(code)));
        if (c == "de")
            c = "deu";
        else if (c == "en")
            c = "eng";
        // The code becomes part of a file path, so only small letters and the underscore may pass:
        // "chi_sim" does, while a code with "/" or "." could point outside the tessdata folder.
        // The test comes after the lowering, so "DEU" is accepted as "deu".
        const bool safe = c.find_first_not_of("abcdefghijklmnopqrstuvwxyz_") == std::string::npos;
        // A language counts as known when its trained data can be read; the name test stands first
        // so that no other path is ever probed. With German and English installed, "DE, en+xx"
        // gives "deu+eng" and a warning for "xx".
        if (!safe ||
            ::access((std::string(kMainTessdata) + "/" + c + ".traineddata").c_str(), R_OK) != 0)
            Log(nvLog_Warning, u"unknown language " + Utf8ToString(code) + u" left out");
        else
            out += (out.empty() ? "" : "+") + c;
        code.clear();
    };
    for (char ch : List) {
        if (ch == '+' || ch == ',' || ch == ' ' || ch == '\t')
            take();
        else
            code += ch;
    }
    // The last code has no separator behind it and would be lost without this call.
    take();
    return out.empty() ? "deu+eng" : out;
}

// Sets a field of the barcode options from a "BC_" item; false for an unknown name.
bool main_barcode_item(TnvBarcodeOptions &O, const std::string &Name, const std::string &Value) {
    const String v = Utf8ToString(Value);
    const auto toInt = [&] { return int32_t(TnvConversion::StrToInt(v, 0)); };
    const auto toBool = [&] { return TnvConversion::StrToBool(v); };
    // Pairs a switch name with a pointer to the member it sets, so a further number option needs
    // only a row in the table; BoolField does the same for the yes/no options.
    struct IntField {
        const char *name;
        int32_t TnvBarcodeOptions::*field;
    };
    static const IntField ints[] = {
        {"MinLength", &TnvBarcodeOptions::MinLength},
        {"MaxLength", &TnvBarcodeOptions::MaxLength},
        {"NoiseReduction", &TnvBarcodeOptions::NoiseReduction},
        {"ColorThreshold", &TnvBarcodeOptions::ColorThreshold},
        {"ColorProcessLevel", &TnvBarcodeOptions::ColorProcessLevel},
        {"LineJump", &TnvBarcodeOptions::LineJump},
        {"QuietZoneSize", &TnvBarcodeOptions::QuietZoneSize},
        {"SkewLineJump", &TnvBarcodeOptions::SkewLineJump},
        {"SkewTolerance", &TnvBarcodeOptions::SkewTolerance},
        {"DeskewMode", &TnvBarcodeOptions::DeskewMode},
        {"ScanDirection", &TnvBarcodeOptions::ScanDirection},
        {"RangeStart", &TnvBarcodeOptions::RangeStart},
        {"RangeEnd", &TnvBarcodeOptions::RangeEnd},
    };
    struct BoolField {
        const char *name;
        bool TnvBarcodeOptions::*field;
    };
    static const BoolField bools[] = {
        {"ReadMultipleBarcodes", &TnvBarcodeOptions::ReadMultipleBarcodes},
        {"Oversampling", &TnvBarcodeOptions::Oversampling},
        {"MedianFilter", &TnvBarcodeOptions::MedianFilter},
        {"ConvertUPCETtoEAN13", &TnvBarcodeOptions::ConvertUPCETtoEAN13},
        {"CheckCode25Checksum", &TnvBarcodeOptions::CheckCode25Checksum},
        {"CheckCode39Checksum", &TnvBarcodeOptions::CheckCode39Checksum},
        {"CheckCode39StartStopChar", &TnvBarcodeOptions::CheckCode39StartStopChar},
        {"Code39ErrorCorrection", &TnvBarcodeOptions::Code39ErrorCorrection},
        {"ReturnCheckDigit", &TnvBarcodeOptions::ReturnCheckDigit},
        {"OnlyNumeric", &TnvBarcodeOptions::OnlyNumeric},
        {"Code128", &TnvBarcodeOptions::Code128},
        {"Code25Interleaved", &TnvBarcodeOptions::Code25Interleaved},
        {"Code39", &TnvBarcodeOptions::Code39},
        {"ExtendedCode39", &TnvBarcodeOptions::ExtendedCode39},
        {"Codabar", &TnvBarcodeOptions::Codabar},
        {"EAN13", &TnvBarcodeOptions::EAN13},
        {"EAN8", &TnvBarcodeOptions::EAN8},
        {"PDF_417", &TnvBarcodeOptions::PDF_417},
        {"MicroPDF_417", &TnvBarcodeOptions::MicroPDF_417},
        {"DataMatrix", &TnvBarcodeOptions::DataMatrix},
        {"GS_1Databar", &TnvBarcodeOptions::GS_1Databar},
        {"UPC_A", &TnvBarcodeOptions::UPC_A},
        {"UPC_E", &TnvBarcodeOptions::UPC_E},
        {"PatchCodes", &TnvBarcodeOptions::PatchCodes},
        {"QRCodes", &TnvBarcodeOptions::QRCodes},
    };
    // The two tables share no name, so the order of the loops does not matter. The value is
    // converted only once a name has matched.
    for (const IntField &f : ints)
        if (Name == f.name) {
            O.*f.field = toInt();
            return true;
        }
    for (const BoolField &f : bools)
        if (Name == f.name) {
            O.*f.field = toBool();
            return true;
        }
    return false;
}

} // namespace

int main(int argc, char **argv) {
    nv::platform::configure_process_heap();
    CompilerOptions options;
    // The defaults must be in place before the switches are read, as a BC_ switch changes one
    // field and leaves the others as they are.
    options.Barcodes = DefaultBarcodeOptions();
    MainLog log;
    // The log switches first, so that every later line can be written.
    std::vector<std::pair<std::string, std::string>> switches;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix. The dashes are optional: "--source=a.pdf" and "source=a.pdf" mean the same. A
        // single dash stays, which is why "-help" and "-h" are compared below.
        if (a.rfind("--", 0) == 0)
            a = a.substr(2);
        // Only the first "=" separates, so a value may hold more of them: "--target=/tmp/a=b.zip"
        // gives the name "target" and the value "/tmp/a=b.zip". A switch without "=" gets an empty
        // value.
        const size_t eq = a.find('=');
        std::string name = eq == std::string::npos ? a : a.substr(0, eq);
        const std::string value = eq == std::string::npos ? std::string() : a.substr(eq + 1);
        switches.emplace_back(name, value);
        const std::string lower = StringToUtf8(LowerCaseW(Utf8ToString(name)));
        if (lower == "createlog")
            log.On = TnvConversion::StrToBool(Utf8ToString(value));
        else if (lower == "logfile")
            log.Base = value;
        else if (lower == "help" || lower == "-help" || lower == "h" || lower == "-h") {
            // Help ends the run at once with 0, before the other switches are checked, so it works
            // without a source or target.
            std::fputs(kMainHelp, stdout);
            return 0;
        }
    }
    // Pages are read on this thread only: fonts drawn with one built-in program may share a
    // face (the default).
    bool shareFonts = true;
    // Kept as given until all switches are read, since main_languages warns about unknown codes: a
    // list replaced by a later switch then causes no warnings.
    std::string languages;
    bool badUnit = false;
    // Switches apply in the order given, so the last of a repeated one wins. The empty branches
    // are needed: they keep switches already handled from reaching the unknown switch warning,
    // which a BC_ name without a field does reach. The megabytes of reopenmemory are cut to 0 to
    // 1,048,576 before the shift to bytes, so negative values become the default and the shift
    // cannot overflow; 64 gives 67,108,864.
    for (const auto &[name, value] : switches) {
        const std::string lower = StringToUtf8(LowerCaseW(Utf8ToString(name)));
        const String wname = Utf8ToString(name), wvalue = Utf8ToString(value);
        if (lower == "source")
            options.Source = value;
        else if (lower == "target")
            options.Target = value;
        else if (lower == "orgsource" || lower == "createlog" || lower == "logfile") {
        } else if (lower == "unit") {
            if (StringToUtf8(LowerCaseW(wvalue)) != "twips") {
                log(nvLog_Error, u"unit " + wvalue + u" is not supported (only twips)");
                // Noted only, so that the remaining switches are still read and their warnings
                // logged before the run ends with 1.
                badUnit = true;
            }
        } else if (lower == "languages" || lower == "ocrlanguage")
            languages = value;
        else if (lower == "pagelimit")
            options.PageLimit = int32_t(TnvConversion::StrToInt(wvalue, 0));
        else if (lower == "readbarcodes")
            options.ReadBarcodes = TnvConversion::StrToBool(wvalue);
        else if (lower == "barcodesonly")
            options.BarcodesOnly = TnvConversion::StrToBool(wvalue);
        else if (lower == "reopenmemory")
            options.ReopenBytes =
                uint64_t(std::clamp<int64_t>(TnvConversion::StrToInt(wvalue, 0), 0, 1 << 20)) << 20;
        else if (lower == "sharefonts")
            shareFonts = TnvConversion::StrToBool(wvalue);
        else if (lower == "freeocrapikey")
            log(nvLog_Info, u"switch freeocrapikey accepted, not used");
        else if (lower == "recoengine" || lower == "ocrengine" || lower == "pdfengine" ||
                 lower == "freeocrapiendpoint" || lower == "charmapping" ||
                 lower == "compiletext" || lower == "objprocessing" || lower == "optimizepdf" ||
                 lower == "tesseractfastmode")
            log(nvLog_Info, u"switch " + wname + u"=" + wvalue + u" accepted, not used");
        else if (name.rfind("BC_", 0) == 0 &&
                 main_barcode_item(options.Barcodes, name.substr(3), value)) {
        } else
            log(nvLog_Warning, u"unknown switch " + wname);
    }
    if (badUnit)
        return 1;
    // Checked before any reading, as a compile of a long file would be wasted without a place for
    // its result. A source that is missing or cannot be read is left to ReadPages, which logs it.
    if (options.Target.empty()) {
        log(nvLog_Error, u"no target given");
        return 1;
    }
    // Both are set before ReadPages, as they decide how the fonts it opens are handled; the one
    // switch governs both kinds of sharing.
    nv::sdk::ShareBuiltinFontFaces(shareFonts);
    nv::sdk::ShareEmbeddedFontPrograms(shareFonts);
    options.Languages = main_languages(languages, log);
    log(nvLog_Info, u"compiling " + Utf8ToString(options.Source));

    CompilerFonts fonts;
    std::vector<CompilerPage> pages;
    int32_t count = 0;
    CompilerSourceReport report;
    // Holds the log by reference: a std::function made from the MainLog itself would carry a copy,
    // with a refused file name of its own, and the message about a file that cannot be written
    // could come twice.
    const CompilerLog pageLog = [&](TnvLogInfoType t, const String &m) { log(t, m); };
    // An exception of the reading or writing ends as a log line and exit code 1, like the failures
    // these calls return.
    try {
        // No line is added here, as ReadPages has logged the cause itself; WriteResult hands its
        // cause back in error, so that one is logged below.
        if (!ReadPages(options, fonts, pageLog, pages, count, &report))
            return 1;
        std::string error;
        size_t replaced = 0;
        if (!WriteResult(options.Target, pages, count, fonts, error, &replaced, pageLog,
                         options.Bounds)) {
            log(nvLog_Error, Utf8ToString(error));
            return 1;
        }
        if (replaced)
            log(nvLog_Warning, Utf8ToString(std::to_string(replaced)) +
                                   u" control characters that XML cannot hold were written as "
                                   u"U+FFFD");
    } catch (const std::exception &e) {
        log(nvLog_Error, u"compiler failure (" + Utf8ToString(e.what()) + u")");
        return 1;
    }
    // The summary: the pages read of those the source has, and those lost (the reading names
    // them by their numbers in the source), incomplete, with fonts past the page font bound or
    // not recognised (named by their numbers in the source); stale references apart, as
    // nothing is missing.
    std::vector<std::pair<int64_t, int64_t>> incomplete, fallbacks, absent, unrecognised;
    int64_t read = 0;
    String firstAbsent;
    int64_t number = 1;
    for (const CompilerPage &p : pages) {
        // Pages without a number of their own follow on from the page before. If the first page
        // has none it is 1; a lost page after it that stands for 4 is 2, and the next page is then
        // 6, as number moves on by Lost.
        const int64_t at = p.Number > 0 ? p.Number : number;
        // A lost page carries MissingObjects too, but is not counted as read or incomplete: the
        // report already holds it, and the summary would name it twice.
        if (!p.Lost) {
            ++read;
            if (p.MissingObjects > 0)
                incomplete.emplace_back(at, at);
            if (p.Unrecognised)
                unrecognised.emplace_back(at, at);
        }
        if (p.FontFallbacks > 0)
            fallbacks.emplace_back(at, at);
        if (p.AbsentObjects > 0) {
            // Only the first page's example goes into the line, which has one place for it; the
            // pages themselves are all listed.
            if (absent.empty())
                firstAbsent = p.FirstAbsent;
            absent.emplace_back(at, at);
        }
        number = at + std::max<int64_t>(p.Lost, 1);
    }
    const auto text = [](int64_t n) { return Utf8ToString(std::to_string(n)); };
    // Logged apart and only as information, since a stale reference takes nothing from the page
    // and must not change the exit code.
    if (!absent.empty())
        log(nvLog_Info, PageRuns(absent) + u" name objects the file does not have (stale " +
                            u"references, nothing of the pages is missing: " + firstAbsent + u")");
    String compiled = u"compiled " + text(read) + u" of " + (report.AtLeast ? u"at least " : u"") +
                      text(std::max<int64_t>(report.Named, 0)) + u" pages";
    // Tree objects that stand for no page count as a loss as well, so they alone are enough for
    // the incomplete exit code.
    const bool lost = report.LostPages > 0 || report.LostObjects > 0;
    if (report.LostPages > 0) {
        compiled +=
            u", " + text(report.LostPages) +
            (report.Frames ? u" lost (frames of the file that could not be read): "
                           : u" lost (the page tree names them, they could not be read): ") +
            LostPagesWhere(report);
    }
    if (report.LostObjects > 0)
        compiled += u", " + text(report.LostObjects) +
                    (report.LostObjects == 1 ? u" object" : u" objects") +
                    u" of the page tree lost, standing for no page";
    if (!incomplete.empty())
        compiled += u", " + text(int64_t(incomplete.size())) +
                    u" of them incomplete (objects the PDF could not give): " +
                    PageRuns(incomplete);
    if (!unrecognised.empty())
        compiled += u", " + text(int64_t(unrecognised.size())) +
                    u" not recognised (past what the file pays for): " + PageRuns(unrecognised);
    // Both ends belong to the range, so 100,001 to 100,020 is 20 pages. A first page of 0 means
    // that nothing was left out and must not be counted as one page.
    const int64_t leftOut =
        report.LeftOut.first > 0 ? report.LeftOut.second - report.LeftOut.first + 1 : 0;
    if (leftOut > 0)
        compiled += u", " + text(leftOut) + u" not in the result (a result holds at most " +
                    text(options.Bounds.Pages) + u" pages): " + PageRuns({report.LeftOut});
    if (!fallbacks.empty())
        compiled += u", " + text(int64_t(fallbacks.size())) +
                    u" with embedded fonts drawn with built-in ones (past the page font bound): " +
                    PageRuns(fallbacks);
    // The result has been written at this point; the separate exit code tells the caller that it
    // can be used but lacks something.
    if (lost || !incomplete.empty() || !unrecognised.empty() || leftOut > 0) {
        log(nvLog_Warning, compiled);
        return kCompilerIncomplete;
    }
    // Replaced fonts alone are worth a warning but no loss of pages or objects, so the exit code
    // stays 0. This has to come after the test above, which decides when a run has both.
    if (!fallbacks.empty()) {
        log(nvLog_Warning, compiled);
        return 0;
    }
    log(nvLog_Success, compiled);
    return 0;
}
