// Where the imaging layer takes code and data from outside the installation: the module that
// the batch runner loads from beside itself, and the system's OCR data that recognition falls
// back to. A program's start judges both as it judges the installation
// (config/nvInstallationOwners.h).
#pragma once

namespace nv::sdk {

// The file name of the imaging module beside the program (sdk/ondemand/).
constexpr const char *kImagingSdkModuleName = "nvimagingsdk.so";
// The system's Tesseract data, for a language the OCR data folder lacks.
constexpr const char *kSystemTessdata = "/usr/share/tesseract-ocr/5/tessdata";

} // namespace nv::sdk
