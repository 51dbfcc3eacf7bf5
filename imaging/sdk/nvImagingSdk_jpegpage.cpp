// JPEG files held as they are until their pixels are needed: a baseline JPEG whose pixels were
// never produced goes into a PDF as its own bytes.
#include "imaging/sdk/nvImagingSdk_internal.h"

#include <leptonica/allheaders.h>

#include <sys/stat.h>

namespace nv::sdk::detail {

namespace {

uint32_t be16(const uint8_t *p) {
    return uint32_t(p[0]) << 8 | p[1];
}

// Size and components of a baseline JPEG of 8-bit grey or three-component samples whose marker
// segments are whole and which ends with its end-of-image marker; false for anything else.
bool readBaselineHeader(const std::vector<uint8_t> &d, uint32_t &W, uint32_t &H, int &Comps) {
    const size_t n = d.size();
    if (n < 4 || d[0] != 0xFF || d[1] != 0xD8)
        return false;
    bool frame = false;
    size_t pos = 2;
    while (pos < n) {
        if (d[pos] != 0xFF)
            return false;
        while (pos < n && d[pos] == 0xFF) // fill bytes
            ++pos;
        if (pos >= n)
            return false;
        const uint8_t marker = d[pos++];
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
            continue;
        if (marker == 0xD8 || marker == 0xD9 || marker == 0x00)
            return false; // a second start, or the end before any scan
        if (pos + 2 > n)
            return false;
        const size_t len = be16(&d[pos]);
        if (len < 2 || pos + len > n)
            return false;
        const uint8_t *seg = &d[pos + 2];
        if (marker == 0xC0) {
            if (frame || len < 8)
                return false;
            H = be16(seg + 1);
            W = be16(seg + 3);
            Comps = seg[5];
            if (seg[0] != 8 || W == 0 || H == 0 || (Comps != 1 && Comps != 3) ||
                len != 8 + 3 * size_t(Comps))
                return false;
            frame = true;
        } else if (marker >= 0xC1 && marker <= 0xCF && marker != 0xC4 && marker != 0xCC) {
            return false; // not baseline (progressive, lossless, arithmetic ...)
        } else if (marker == 0xDA) {
            if (!frame)
                return false;
            // The coded data runs to the end-of-image marker; the file must have one.
            for (size_t i = n - 1; i > pos + len; --i)
                if (d[i] == 0xD9 && d[i - 1] == 0xFF)
                    return true;
            return false;
        }
        pos += len;
    }
    return false;
}

class JpegPage final : public LazyPixels {
public:
    JpegPage(std::vector<uint8_t> data, uint32_t w, uint32_t h, int comps)
        : data_(std::move(data)), w_(w), h_(h), comps_(comps) {}
    int32_t Width() const override { return int32_t(w_); }
    int32_t Height() const override { return int32_t(h_); }
    int Depth() const override { return comps_ == 1 ? 8 : 32; }
    PixPtr Decode(GdPictureStatus &Status) override {
        PixPtr p(pixReadMemJpeg(data_.data(), data_.size(), 0, 1, nullptr, 0));
        if (!p) {
            Status = GdPictureStatus::GenericError;
            return nullptr;
        }
        p = Normalize(std::move(p));
        Status = p ? GdPictureStatus::OK : GdPictureStatus::OutOfMemory;
        return p;
    }
    const std::vector<uint8_t> *CodedJpeg() const override { return &data_; }

private:
    std::vector<uint8_t> data_;
    uint32_t w_, h_;
    int comps_;
};

} // namespace

std::unique_ptr<LazyPixels> JpegLazyPage(std::vector<uint8_t> Data, float &XRes, float &YRes) {
    uint32_t w = 0, h = 0;
    int comps = 0;
    if (!readBaselineHeader(Data, w, h, comps) || !WithinBudget(w, h))
        return nullptr;
    l_int32 xr = 0, yr = 0;
    if (readResolutionMemJpeg(Data.data(), Data.size(), &xr, &yr) != 0)
        return nullptr;
    XRes = float(xr);
    YRes = float(yr);
    return std::make_unique<JpegPage>(std::move(Data), w, h, comps);
}

std::unique_ptr<LazyPixels> JpegLazyFile(const InputFile &File, float &XRes, float &YRes) {
    // Files larger than this are decoded at once rather than held.
    constexpr off_t kMaxHeld = off_t(256) << 20;
    uint8_t magic[2] = {0, 0};
    if (File.Size() < 4 || File.Size() > kMaxHeld || File.ReadAt(magic, 2, 0) != 2 ||
        magic[0] != 0xFF || magic[1] != 0xD8)
        return nullptr;
    std::vector<uint8_t> data;
    return File.ReadAll(data, size_t(kMaxHeld)) ? JpegLazyPage(std::move(data), XRes, YRes)
                                                : nullptr;
}

} // namespace nv::sdk::detail
