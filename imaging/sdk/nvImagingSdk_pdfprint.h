// Printing a PDF file through the print system (CUPS): the settings the PDF object collects
// and the job submission.
#pragma once

#include "imaging/sdk/nvImagingSdk.h"

#include <cstdint>
#include <string>

namespace nv::sdk::detail {

struct PdfPrintSettings {
    std::string Printer;      // empty: the default printer
    std::string DocumentName; // the job's name
    uint32_t ColorMode = 2;   // 1 monochrome, 2 colour
    int32_t Quality = -3;     // -1 draft, -2 low, -3 medium, -4 high
    bool AutoRotation = true;
    bool Fit = true;
    int32_t From = 0, To = 0; // 0: every page
};

// True when the print system knows the printer (an empty name: when it has a default one).
bool PdfPrinterExists(const std::string &Printer);

class InputFile;

// Submits the file as one job, its bytes read through its descriptor; JobId gets the job's
// number. InvalidParameter for an unknown printer, GenericError when the print system refuses
// the job or cannot be reached.
GdPictureStatus PrintPdfFile(const InputFile &File, const PdfPrintSettings &Settings,
                             int32_t &JobId);

} // namespace nv::sdk::detail
