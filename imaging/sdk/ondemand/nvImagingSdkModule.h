// The SDK layer as a module loaded on first use. The batch runner does not link the imaging
// libraries (Leptonica, MuPDF, Tesseract, pango and cairo, CUPS and what they need): loading
// and binding them costs more than a whole short script run, and most runs never touch an
// image. The runner links the loader instead (nvImagingSdkLoader.cpp), which opens the module
// beside the executable the first time an SDK object, the pixel budget's owner or an icon
// drawing is needed. Tests, benchmarks and fuzz targets link the SDK layer itself.
#pragma once

#include "imaging/sdk/nvImagingSdk.h"
#include "imaging/sdk/nvImagingSdk_internal.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace nv::sdk::detail {

// What the module hands to the process that loads it; Version changes with the table and with
// the SDK objects' interface (nvImagingSdk.h).
struct ImagingSdkModule {
    uint32_t Version;
    std::shared_ptr<IGdPictureFactory> (*CreateFactory)();
    void (*SharePixelBudget)(std::atomic<uint64_t> &Cell) noexcept;
    bool (*DrawDocumentIcon)(uint8_t *Pixels, int32_t PixelWidth, int32_t PixelHeight,
                             int32_t Stride, double Left, double Top, double Width, double Height,
                             const std::string &Label, const double BandRgb[3]);
    void (*ShareCommitBatches)(CommitBatchSlot *Slot) noexcept;
};

constexpr uint32_t kImagingSdkModuleVersion = 3;
// The module's one exported function: returns its table.
constexpr const char *kImagingSdkModuleEntry = "nv_imaging_sdk_module";
using ImagingSdkModuleEntry = const ImagingSdkModule *();

} // namespace nv::sdk::detail
