// Preparing a source for the document compiler: PDF pages rendered into TIFF files, and an
// image cleaned up for recognition in place.
#include "extraction/nvPluvexTools.h"
#include "extraction/nvPluvexTools_compile.h"

#include "foundation/nvExceptions.h"
#include "foundation/nvUnicode.h"
#include "imaging/nvImaging.h"
#include "platform/nvHeldFolder.h"
#include "system/nvFiles.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace nv {

namespace {

// The folder part of a path (up to and including its last separator); empty when none.
String prep_folder_of(const String &Path) {
    const size_t p = Path.find_last_of(u"/\\");
    return p == String::npos ? String() : Path.substr(0, p + 1);
}

String prep_message(const std::exception &E) {
    if (const auto *nvE = dynamic_cast<const Exception *>(&E))
        return nvE->Message();
    return Utf8ToString(E.what());
}

// Removes a file the preparation made (a regular file of one name; by the door's rule).
void prep_remove(const String &File) {
    if (!File.empty())
        (void)platform::remove_file_in_folder(StringToUtf8(File));
}

} // namespace

namespace compile_detail {

String ClaimFreeFileName(const String &Destination) {
    const size_t slash = Destination.find_last_of(u"/\\");
    size_t dot = Destination.rfind(u'.');
    if (dot == String::npos || (slash != String::npos && dot < slash))
        dot = Destination.size();
    const String stem = Destination.substr(0, dot), ext = Destination.substr(dot);
    // The names are made in the destination's folder, held (platform/nvHeldFolder.h).
    const platform::HeldFolder in =
        platform::hold_folder(platform::split_path(StringToUtf8(Destination)).folder);
    for (uint32_t n = 1; n <= 99999999u; ++n) {
        const String candidate =
            n == 1 ? Destination : stem + u"-" + Utf8ToString(std::to_string(n)) + ext;
        const std::string name = platform::split_path(StringToUtf8(candidate)).name;
        const platform::OpenedFile made = in.open_file(name, O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (made.done())
            return candidate;
        if (made.error() != EEXIST)
            throw Exception(u"cannot create " + candidate + u" (" + Utf8ToString(made.reason()) +
                            u")");
    }
    throw Exception(u"no free file name for " + Destination);
}

String RenderPDFToTIFF(const String &SourceFile, const String &Folder, int32_t RenderDPI,
                       int32_t PageLimit) {
    String target;
    try {
        const int32_t dpi = std::clamp(RenderDPI, 150, 600);
        target = ClaimFreeFileName(Folder + TnvFiles::ExtractPureFileName(SourceFile) + u".tif");
        if (!TnvImaging::ConvertPDFtoTIFF(SourceFile, target, dpi, true, false, PageLimit,
                                          nvBM_Default, 90)) {
            // Nothing rendered: the empty claimed file must not pass for a TIFF.
            prep_remove(target);
        }
        return target;
    } catch (const std::exception &e) {
        prep_remove(target);
        throw Exception(u"pdf to tiff conversion exception (" + prep_message(e) + u")");
    }
}

} // namespace compile_detail

String TnvPluvexTools::PDFtoMultiPageTIFF(const String &SourceFile, int32_t RenderDPI,
                                          int32_t PageLimit) {
    if (!TnvImaging::IsPDF(SourceFile))
        return SourceFile;
    return compile_detail::RenderPDFToTIFF(SourceFile, prep_folder_of(SourceFile), RenderDPI,
                                           PageLimit);
}

bool TnvPluvexTools::PDFtoTIFF(const String &SourceFile, int32_t RenderDPI, TStringList &OutFiles,
                               int32_t PageLimit) {
    OutFiles.Clear();
    try {
        if (TnvImaging::IsPDF(SourceFile))
            return TnvImaging::ConvertPDFtoImages(SourceFile, prep_folder_of(SourceFile), &OutFiles,
                                                  std::clamp(RenderDPI, 150, 600), 90, true, false,
                                                  PageLimit, nvBM_Default, String());
        OutFiles.Add(SourceFile);
        return true;
    } catch (const std::exception &e) {
        throw Exception(u"pdf to tiff conversion exception (" + prep_message(e) + u")");
    }
}

bool TnvPluvexTools::ExecuteImageOptimization(const String &SourceFile, const bool AutoRotate) {
    if (!TnvImaging::IsImage(SourceFile))
        return true;
    try {
        // Rewritten in place: the optimised copy is written into a work file beside the source
        // and renamed over it (TnvImagingWorkFile), so the source stays until it is replaced.
        // Nothing optimised (no such source) leaves it unchanged.
        (void)TnvImaging::OptimizeImage(SourceFile, SourceFile, TRect{}, false, true, true, true,
                                        false, false, true, true, true, true, AutoRotate, 0,
                                        nvBM_Default, 300);
        return true;
    } catch (const std::exception &e) {
        throw Exception(prep_message(e));
    }
}

} // namespace nv
