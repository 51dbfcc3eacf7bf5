// The document compiler call: the switch items, the run of the compiler in a process group of
// its own with a time limit, the checks of what it left, and its log lines as messages.
#include "extraction/nvPluvexTools_compile.h"
#include "extraction/nvPluvexResultBounds.h"
#include "extraction/nvPluvexTools.h"

#include "config/nvConsoleTools.h"
#include "config/nvNorvik.h"
#include "foundation/nvConversion.h"
#include "foundation/nvExceptions.h"
#include "foundation/nvSysUtils.h"
#include "foundation/nvUnicode.h"
#include "imaging/nvImaging.h"
#include "platform/nvHeldFolder.h"
#include "platform/nvProcess.h"
#include "system/nvFiles.h"
#include "system/nvPathCheck.h"
#include "system/nvToolsEvo2.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace nv {

namespace {

// A failure of the guarded steps: its text becomes Message and is wrapped for the caller.
struct CompileFailure {
    String Text;
};

String compile_message(const std::exception &E) {
    if (const auto *nvE = dynamic_cast<const Exception *>(&E))
        return nvE->Message();
    return Utf8ToString(E.what());
}

String compile_bool(bool B) {
    return TnvConversion::BoolToStr(B);
}

String compile_int(int64_t V) {
    return Utf8ToString(std::to_string(V));
}

// Today's local date as yyyymmdd.
String compile_date_text() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    return Utf8ToString(buf);
}

// The barcode items: one per field of the options after Advanced, in the record's order.
std::vector<String> compile_barcode_items(const TnvBarcodeOptions &O) {
    std::vector<String> items;
    const std::pair<const char16_t *, int32_t> ints[] = {
        {u"MinLength", O.MinLength},
        {u"MaxLength", O.MaxLength},
        {u"NoiseReduction", O.NoiseReduction},
        {u"ColorThreshold", O.ColorThreshold},
        {u"ColorProcessLevel", O.ColorProcessLevel},
        {u"LineJump", O.LineJump},
        {u"QuietZoneSize", O.QuietZoneSize},
        {u"SkewLineJump", O.SkewLineJump},
        {u"SkewTolerance", O.SkewTolerance},
        {u"DeskewMode", O.DeskewMode},
        {u"ScanDirection", O.ScanDirection},
        {u"RangeStart", O.RangeStart},
        {u"RangeEnd", O.RangeEnd},
    };
    for (const auto &[name, value] : ints)
        items.push_back(u"BC_" + String(name) + u"=" + compile_int(value));
    const std::pair<const char16_t *, bool> bools[] = {
        {u"ReadMultipleBarcodes", O.ReadMultipleBarcodes},
        {u"Oversampling", O.Oversampling},
        {u"MedianFilter", O.MedianFilter},
        {u"ConvertUPCETtoEAN13", O.ConvertUPCETtoEAN13},
        {u"CheckCode25Checksum", O.CheckCode25Checksum},
        {u"CheckCode39Checksum", O.CheckCode39Checksum},
        {u"CheckCode39StartStopChar", O.CheckCode39StartStopChar},
        {u"Code39ErrorCorrection", O.Code39ErrorCorrection},
        {u"ReturnCheckDigit", O.ReturnCheckDigit},
        {u"OnlyNumeric", O.OnlyNumeric},
        {u"Code128", O.Code128},
        {u"Code25Interleaved", O.Code25Interleaved},
        {u"Code39", O.Code39},
        {u"ExtendedCode39", O.ExtendedCode39},
        {u"Codabar", O.Codabar},
        {u"EAN13", O.EAN13},
        {u"EAN8", O.EAN8},
        {u"PDF_417", O.PDF_417},
        {u"MicroPDF_417", O.MicroPDF_417},
        {u"DataMatrix", O.DataMatrix},
        {u"GS_1Databar", O.GS_1Databar},
        {u"UPC_A", O.UPC_A},
        {u"UPC_E", O.UPC_E},
        {u"PatchCodes", O.PatchCodes},
        {u"QRCodes", O.QRCodes},
    };
    for (const auto &[name, value] : bools)
        items.push_back(u"BC_" + String(name) + u"=" + compile_bool(value));
    return items;
}

// The log lines of File (with their ranks) whose rank (error and critical 1, warning 2, success 3,
// debug 4, trace 5, others 3) is at most Level. A line that is no log line is taken as it is, with
// rank 1: it may be the only word of what went wrong, and reading it never fails the collection.
// The file is opened by the held-folder rule: a link another user planted under its name, a
// FIFO or a device is not read (never waited on), and that is said as a line of rank 1.
std::vector<std::pair<int, String>> compile_read_log(const String &File, int Level) {
    std::vector<std::pair<int, String>> out;
    platform::OpenedFile file = platform::open_file_in_folder(StringToUtf8(File), O_RDONLY, 0);
    if (file.failed()) {
        if (!file.refusal().empty())
            out.emplace_back(1, u"compiler log not read (" + Utf8ToString(file.refusal()) + u")");
        return out;
    }
    const std::unique_ptr<FILE, int (*)(FILE *)> in(::fdopen(file.fd(), "rb"), &std::fclose);
    if (!in)
        return out;
    file.release(); // the stream's now
    char *raw = nullptr;
    size_t room = 0;
    const std::unique_ptr<char *, void (*)(char **)> release(&raw, [](char **p) { std::free(*p); });
    for (ssize_t n; (n = ::getline(&raw, &room, in.get())) >= 0;) {
        std::string line(raw, size_t(n));
        if (!line.empty() && line.back() == '\n')
            line.pop_back();
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        int rank = 1;
        String text;
        try {
            const TnvLogRecord rec = TnvConsoleTools::ParseLogLine(line);
            text = rec.Text;
            rank = TnvConsoleTools::CollectedLineLevel(rec.LogInfoType);
        } catch (const std::exception &) {
            String raw;
            if (!TryUtf8ToString(line, raw))
                raw = AnsiToString(line);
            text = raw;
            rank = 1;
        }
        if (rank <= Level)
            out.emplace_back(rank, std::move(text));
    }
    return out;
}

// The compiler's log lines up to Level as messages of Typ; those of rank WarnRank and less
// (errors and warnings, when 2) as warnings instead.
void compile_collect_logs(TnvPluvexTools &T, const std::vector<String> &LogFiles, int Level,
                          TnvLogInfoType Typ, int WarnRank = 0) {
    if (!T.ConsoleTools)
        return;
    for (const String &f : LogFiles)
        for (const auto &[rank, msg] : compile_read_log(f, Level))
            T.AddMessage(rank <= WarnRank ? nvLog_Warning : Typ, msg);
}

// Waits for the end of the compiler, whose pid leads its own process group. With a limit
// (seconds above 0) a run that outlasts it gets SIGTERM to the group and SIGKILL GraceMs
// later; TimedOut tells. No process of the group is left when this returns after a time-out.
// Returns the compiler's exit code.
int compile_wait(pid_t Pid, int32_t LimitSeconds, int32_t GraceMs, bool &TimedOut) {
    TimedOut = false;
    const int pfd = static_cast<int>(::syscall(SYS_pidfd_open, Pid, 0));
    // Waits until the process has ended (not reaped) or Ms passed (-1: no limit).
    const auto ended_within = [&](int64_t Ms) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(Ms);
        for (;;) {
            siginfo_t info{};
            if (::waitid(P_PID, static_cast<id_t>(Pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                info.si_pid == Pid)
                return true;
            int64_t left = -1;
            if (Ms >= 0) {
                left = std::chrono::duration_cast<std::chrono::milliseconds>(
                           deadline - std::chrono::steady_clock::now())
                           .count();
                if (left <= 0)
                    return false;
            }
            if (pfd >= 0) {
                pollfd p{pfd, POLLIN, 0};
                const int wait = left < 0 ? -1 : static_cast<int>(std::min<int64_t>(left, 60000));
                ::poll(&p, 1, wait);
            } else {
                // No process descriptor (old kernel): look again after a short while.
                std::this_thread::sleep_for(
                    std::chrono::milliseconds(left < 0 ? 50 : std::min<int64_t>(left, 50)));
            }
        }
    };
    if (!ended_within(LimitSeconds > 0 ? int64_t(LimitSeconds) * 1000 : -1)) {
        TimedOut = true;
        ::kill(-Pid, SIGTERM);
        ended_within(std::max<int32_t>(GraceMs, 0));
    }
    // The leader is not reaped yet, so its group id still names only this group: whatever
    // of it is left (children that outlived the compiler) ends with it.
    if (TimedOut)
        ::kill(-Pid, SIGKILL);
    const int code = platform::wait_process(Pid);
    if (pfd >= 0)
        ::close(pfd);
    return code;
}

struct CompileRunFiles {
    String Result;
    String LogBase;
};

// The guarded steps of a call: switch line, debug line, the run and the checks. Items are the
// switch items without barcode items.
// Removes what a compiler ended at its time limit left of its result: the temporaries of the
// result's name in its folder (platform::temporary_name, the compiler writes its result so), by
// the door's rule (regular files of one name only).
void compile_remove_temporaries(const String &Result) {
    const platform::PathParts place = platform::split_path(StringToUtf8(Result));
    const platform::HeldFolder in = platform::hold_folder(place.folder);
    std::vector<std::string> names;
    if (in.names(names).failed())
        return;
    for (const std::string &name : names) {
        const std::string of = platform::temporary_target(name);
        // A long name is cut in its temporary's: the temporary's name is then as long as any.
        if (!of.empty() && (of == place.name || (name.size() >= NAME_MAX - 1 &&
                                                 place.name.compare(0, of.size(), of) == 0)))
            (void)in.remove_file(name);
    }
}

String compile_run(TnvPluvexTools &T, const String &DocCompilerCmd, const String &SourceFile,
                   const std::vector<String> &Items, const TnvBarcodeOptions &BarcodeOptions,
                   const CompileRunFiles &Files, bool KeepLog) {
    std::vector<String> logFiles;
    bool failed = false;
    String failure;
    const auto remove_logs = [&] {
        if (KeepLog)
            return;
        // Only files that exist: a missing one would cost the delete's retries.
        for (const String &f : logFiles)
            if (::access(StringToUtf8(f).c_str(), F_OK) == 0)
                TnvFiles::ForceDeleteFile(f);
    };
    try {
        std::vector<String> shown = Items;
        for (String &item : shown)
            if (item.rfind(u"freeocrapikey=", 0) == 0 && item.size() > 14)
                item = u"freeocrapikey=***"; // the key never reaches a log
        String line = TnvConsoleTools::BuildParamString(shown, "--");
        std::vector<String> args = Items;
        if (BarcodeOptions.Advanced) {
            const std::vector<String> bc = compile_barcode_items(BarcodeOptions);
            line += u" " + TnvConsoleTools::BuildParamString(bc, "--");
            args.insert(args.end(), bc.begin(), bc.end());
        }
        const String startDate = compile_date_text();
        logFiles.push_back(Files.LogBase + u"-" + startDate + u".txt");
        T.AddMessage(nvLog_Debug, u"compiler cmd " + DocCompilerCmd + u" " + line);
        if (!TnvFiles::FileExists(DocCompilerCmd))
            throw CompileFailure{u"document compiler " + DocCompilerCmd + u" not found!"};
        // What an earlier run with this id left must not pass for this run's output.
        ::unlink(StringToUtf8(Files.Result).c_str());
        ::unlink(StringToUtf8(logFiles.front()).c_str());

        platform::SpawnRequest req;
        req.program = StringToUtf8(DocCompilerCmd);
        for (const String &a : args)
            req.args.push_back("--" + StringToUtf8(a));
        req.new_process_group = true;
        int error = 0;
        // The compiler runs unseen: no console input or output of the caller's.
        const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        const pid_t pid = platform::spawn_process(req, error, devNull, true);
        if (devNull >= 0)
            ::close(devNull);
        int exitCode = 0;
        if (pid > 0) {
            bool timedOut = false;
            exitCode = compile_wait(pid, T.CompilerTimeout, T.CompilerKillGraceMs, timedOut);
            const String endDate = compile_date_text();
            if (endDate != startDate)
                logFiles.push_back(Files.LogBase + u"-" + endDate + u".txt");
            if (timedOut) {
                compile_remove_temporaries(Files.Result);
                throw CompileFailure{u"document compiler " + DocCompilerCmd + u" timed out after " +
                                     compile_int(T.CompilerTimeout) + u" s"};
            }
        }
        if (!TnvFiles::FileExists(Files.Result))
            throw CompileFailure{u"document compiler result file " + Files.Result + u" not found!"};
        if (!TnvFiles::FileExists(SourceFile))
            throw CompileFailure{u"sourcefile \"" + SourceFile +
                                 u"\" deleted by document compiler!"};
        // A result without every page whole (or read): its warnings name the pages, so they go
        // into the run's log as warnings, with debug messages or without.
        const int warnRank = exitCode == kCompilerIncomplete ? 2 : 0;
        if (T.ProcessOptions.Contains(nvXO_DebugMessages))
            compile_collect_logs(T, logFiles, 3, nvLog_Debug, warnRank);
        else if (warnRank)
            compile_collect_logs(T, logFiles, warnRank, nvLog_Warning);
    } catch (const CompileFailure &f) {
        failure = f.Text;
        failed = true;
    } catch (const std::exception &e) {
        failure = compile_message(e);
        failed = true;
    }
    if (failed) {
        T.Message = failure;
        try {
            compile_collect_logs(T, logFiles, 2, nvLog_Error);
        } catch (const std::exception &) {
            // the failure's own text matters more than its log lines
        }
        remove_logs();
        throw Exception(u"compiler exception (" + failure + u")");
    }
    remove_logs();
    return Files.Result;
}

// The id of a run: the caller's, or a new one; one that cannot be a file name part raises.
String compile_id(TnvPluvexTools &T, const AnsiString &Id) {
    const String id = Id.empty() ? AnsiToString(TnvTools::CreateId().Str()) : AnsiToString(Id);
    if (!IsSafePathPart(id)) {
        T.Message = u"invalid id \"" + id + u"\"";
        throw Exception(u"compiler exception (" + T.Message + u")");
    }
    return id;
}

CompileRunFiles compile_files(TnvPluvexTools &T, const String &Id) {
    if (!T.TempPath.empty())
        TnvFiles::CreatePath(T.TempPath, true);
    CompileRunFiles f;
    f.LogBase = T.TempPath + u"nvPluvex-" + Id;
    f.Result = f.LogBase + u"~~~.zip";
    return f;
}

} // namespace

String TnvPluvexTools::CompileDocument(const String &DocCompilerCmd, const String &SourceFile,
                                       const String &OrgSourceFile, const AnsiString &ProcessId,
                                       bool AdvObjectCompiling, bool BarcodeRecogntion,
                                       bool BarcodeOnly, const TnvBarcodeOptions &BarcodeOptions,
                                       const String &RecoEngine, const String &Languages,
                                       int32_t PageLimit, bool TesseractFastMode,
                                       const String &FreeOcrApiKey,
                                       const String &FreeOcrApiEndPoint) {
    const String id = compile_id(*this, ProcessId);
    const CompileRunFiles files = compile_files(*this, id);
    const std::vector<String> items = {
        u"source=" + SourceFile,
        u"orgsource=" + OrgSourceFile,
        u"target=" + files.Result,
        u"unit=twips",
        u"objprocessing=" + String(AdvObjectCompiling ? u"ADVANCED" : u"NONE"),
        u"readbarcodes=" + compile_bool(BarcodeRecogntion),
        u"barcodesonly=" + compile_bool(BarcodeOnly),
        u"recoengine=" + RecoEngine,
        u"languages=" + Languages,
        u"pagelimit=" + compile_int(PageLimit),
        u"tesseractfastmode=" + compile_bool(TesseractFastMode),
        u"freeocrapikey=" + FreeOcrApiKey,
        u"freeocrapiendpoint=" + FreeOcrApiEndPoint,
        u"createlog=true",
        u"logfile=" + files.LogBase,
    };
    // Developers keep the compiler's log.
    return compile_run(*this, DocCompilerCmd, SourceFile, items, BarcodeOptions, files,
                       TnvNorvik::IsDevModeActive());
}

String TnvPluvexTools::CompileDocument(const String &DocCompilerCmd, const String &SourceFile,
                                       const AnsiString &myId, bool CompileTextLayout,
                                       bool AdvObjectCompiling, bool OptimizePDF,
                                       bool OptimizeImage, bool BarcodeRecogntion, bool BarcodeOnly,
                                       const TnvBarcodeOptions &BarcodeOptions, bool PDFAsImages,
                                       int32_t PDFRenderQuality, const String &PDFEngine,
                                       const String &OCREngine, const String &OCRLanguage,
                                       double MaxAcceptCharSpace, double MaxAcceptVertSkew,
                                       int32_t PageLimit, const bool AutoRotate,
                                       const String &CharMapping, const bool PDFAsImagesAuto) {
    (void)MaxAcceptCharSpace;
    (void)MaxAcceptVertSkew;
    const String id = compile_id(*this, myId);
    const CompileRunFiles files = compile_files(*this, id);
    String source = SourceFile;
    // A TIFF rendered for this run lies in TempPath and goes with the run.
    String rendered;
    struct RenderedRemover {
        String &File;
        ~RenderedRemover() {
            if (!File.empty() && ::access(StringToUtf8(File).c_str(), F_OK) == 0)
                TnvFiles::ForceDeleteFile(File);
        }
    } removeRendered{rendered};
    if (TnvImaging::IsPDF(source) &&
        (PDFAsImages || (PDFAsImagesAuto && TnvImaging::IsImagePDF(source, false)))) {
        rendered = compile_detail::RenderPDFToTIFF(source, TempPath, PDFRenderQuality, PageLimit);
        source = rendered;
    }
    if (OptimizeImage)
        ExecuteImageOptimization(source, AutoRotate);
    const std::vector<String> items = {
        u"source=" + source,
        u"target=" + files.Result,
        u"unit=twips",
        u"compiletext=" + compile_bool(CompileTextLayout),
        u"objprocessing=" + String(AdvObjectCompiling ? u"ADVANCED" : u"NONE"),
        u"pdfengine=" + PDFEngine,
        u"optimizepdf=" + compile_bool(OptimizePDF),
        u"readbarcodes=" + compile_bool(BarcodeRecogntion),
        u"barcodesonly=" + compile_bool(BarcodeOnly),
        u"ocrengine=" + OCREngine,
        u"ocrlanguage=" + OCRLanguage,
        u"charmapping=" + CharMapping,
        u"pagelimit=" + compile_int(PageLimit),
        u"createlog=true",
        u"logfile=" + files.LogBase,
    };
    return compile_run(*this, DocCompilerCmd, source, items, BarcodeOptions, files, false);
}

} // namespace nv
