// The load defaults of the barcode options, and the lasting shared texts.
#include "extraction/nvPluvexClasses.h"

#include <mutex>
#include <unordered_map>

namespace nv {

// Looks the text up in a process-wide table, so equal texts share one Rep. Its count stays 0,
// which makes copying and Release skip the counting and never delete it.
TnvSharedText TnvSharedText::Lasting(StringView s) {
    constexpr size_t kMaxLasting = 1024;
    // empty() tests only the pointer, so an empty text must not get a Rep.
    if (s.empty())
        return {};
    static std::mutex lock;
    // Never freed: zones may still be destroyed while the program ends.
    static auto *const kept = new std::unordered_map<String, Rep *>();
    // Held over lookup and insertion, so two threads cannot each add a Rep for the same text.
    std::lock_guard<std::mutex> guard(lock);
    const auto it = kept->find(String(s));
    if (it != kept->end()) {
        TnvSharedText t;
        t.FRep = it->second;
        return t;
    }
    // Checked after the lookup: with the table full, texts already kept are still shared, and a
    // new one gets a counted Rep that its last holder frees.
    if (kept->size() >= kMaxLasting)
        return TnvSharedText(s);
    Rep *rep = new Rep{{0}, String(s)};
    kept->emplace(rep->Text, rep);
    TnvSharedText t;
    t.FRep = rep;
    return t;
}

// A plain TnvBarcodeOptions has everything off or zero, so settings that are not stored need these
// values instead.
TnvBarcodeOptions DefaultBarcodeOptions() {
    TnvBarcodeOptions o;
    o.Advanced = false;
    o.MinLength = 3;
    o.MaxLength = 99;
    o.NoiseReduction = 1;
    o.ColorThreshold = 2;
    o.ColorProcessLevel = 1;
    o.LineJump = 1;
    o.QuietZoneSize = 0;
    o.SkewLineJump = 5;
    o.SkewTolerance = 1;
    o.DeskewMode = 0;
    o.ScanDirection = 255;
    o.RangeStart = 0;
    o.RangeEnd = 0;
    o.ReadMultipleBarcodes = true;
    o.Oversampling = false;
    o.MedianFilter = false;
    o.ConvertUPCETtoEAN13 = false;
    // Check digits are optional in Code 25 and Code 39, so codes without one are accepted by
    // default.
    o.CheckCode25Checksum = false;
    o.CheckCode39Checksum = false;
    o.CheckCode39StartStopChar = true;
    o.Code39ErrorCorrection = false;
    o.ReturnCheckDigit = false;
    o.OnlyNumeric = false;
    o.Code128 = true;
    o.Code25Interleaved = true;
    o.Code39 = true;
    o.ExtendedCode39 = true;
    o.Codabar = true;
    o.EAN13 = true;
    o.EAN8 = true;
    o.PDF_417 = true;
    o.MicroPDF_417 = true;
    o.DataMatrix = true;
    o.GS_1Databar = true;
    // These four kinds are read only when a stored setting turns them on.
    o.UPC_A = false;
    o.UPC_E = false;
    o.PatchCodes = false;
    o.QRCodes = false;
    return o;
}

} // namespace nv
