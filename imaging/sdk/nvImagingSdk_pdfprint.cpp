// Printing through libcups: the job goes to the print system as the bytes of the PDF file
// itself, with the page range, fitting, colour mode and quality as job options.
#include "imaging/sdk/nvImagingSdk_pdfprint.h"

#include "imaging/sdk/nvImagingSdk_internal.h"

#include <cups/cups.h>

namespace nv::sdk::detail {

namespace {

// The destination of a printer name (the default one for an empty name); nullptr when none.
cups_dest_t *findDest(const std::string &Printer) {
    // The server is looked up anew for each call (CUPS_SERVER, client.conf), not the one an
    // earlier call of this thread used.
    cupsSetServer(nullptr);
    return cupsGetNamedDest(CUPS_HTTP_DEFAULT, Printer.empty() ? nullptr : Printer.c_str(),
                            nullptr);
}

const char *qualityOf(int32_t q) {
    switch (q) {
    case -4:
        return "5"; // high
    case -1:
    case -2:
        return "3"; // draft
    default:
        return "4"; // normal
    }
}

} // namespace

bool PdfPrinterExists(const std::string &Printer) {
    cups_dest_t *dest = findDest(Printer);
    if (!dest)
        return false;
    cupsFreeDests(1, dest);
    return true;
}

GdPictureStatus PrintPdfFile(const InputFile &File, const PdfPrintSettings &Settings,
                             int32_t &JobId) {
    JobId = 0;
    cups_dest_t *dest = findDest(Settings.Printer);
    if (!dest) {
        AddWarning("printer not found: " +
                   (Settings.Printer.empty() ? std::string("(default)") : Settings.Printer));
        return GdPictureStatus::InvalidParameter;
    }
    cups_option_t *options = nullptr;
    int n = 0;
    n = cupsAddOption("print-color-mode", Settings.ColorMode == 1 ? "monochrome" : "color", n,
                      &options);
    n = cupsAddOption("print-quality", qualityOf(Settings.Quality), n, &options);
    if (Settings.Fit)
        n = cupsAddOption("fit-to-page", "true", n, &options);
    if (Settings.From > 0 && Settings.To >= Settings.From)
        n = cupsAddOption(
            "page-ranges",
            (std::to_string(Settings.From) + "-" + std::to_string(Settings.To)).c_str(), n,
            &options);
    // Without an orientation the print system turns each page to fit the paper.
    if (!Settings.AutoRotation)
        n = cupsAddOption("orientation-requested", "3", n, &options);
    const std::string title = Settings.DocumentName.empty() ? File.Path() : Settings.DocumentName;
    const int job = cupsCreateJob(CUPS_HTTP_DEFAULT, dest->name, title.c_str(), n, options);
    cupsFreeOptions(n, options);
    // The document goes as the bytes of the file the PDF object loaded, not by its name.
    bool sent = job > 0 && cupsStartDocument(CUPS_HTTP_DEFAULT, dest->name, job, title.c_str(),
                                             CUPS_FORMAT_PDF, 1) == HTTP_STATUS_CONTINUE;
    if (sent) {
        char buf[65536];
        off_t at = 0;
        for (size_t got; sent && (got = File.ReadAt(buf, sizeof buf, at)) > 0; at += off_t(got))
            sent = cupsWriteRequestData(CUPS_HTTP_DEFAULT, buf, got) == HTTP_STATUS_CONTINUE;
        sent = sent && at == File.Size();
        if (cupsFinishDocument(CUPS_HTTP_DEFAULT, dest->name) != IPP_STATUS_OK)
            sent = false;
    }
    if (job > 0 && !sent)
        cupsCancelJob2(CUPS_HTTP_DEFAULT, dest->name, job, 0);
    cupsFreeDests(1, dest);
    if (!sent) {
        const char *why = cupsLastErrorString();
        AddWarning(std::string("print job refused: ") + (why ? why : ""));
        return GdPictureStatus::GenericError;
    }
    JobId = job;
    return GdPictureStatus::OK;
}

} // namespace nv::sdk::detail
