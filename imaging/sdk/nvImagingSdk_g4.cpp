// CCITT Group 4 (T.6) coding of packed one-bit rows. Each row is turned into the list of its
// changing elements once (by whole 64-bit words), and the two-dimensional coding walks the
// lists of the row and the row above: no pixel is looked at twice. The modes are chosen as the
// recommendation prescribes, so the data is that of any conforming coder (libtiff's, bit for
// bit).
#include "imaging/sdk/nvImagingSdk_internal.h"

#include <cstring>

namespace nv::sdk::detail {

namespace {

// A code: its bits right-aligned, and their number.
struct G4Code {
    uint16_t Bits;
    uint8_t Length;
};

// Terminating codes of runs 0..63.
constexpr G4Code kG4WhiteTerm[64] = {
    {0x35, 8}, {0x07, 6}, {0x07, 4}, {0x08, 4}, {0x0B, 4}, {0x0C, 4}, {0x0E, 4}, {0x0F, 4},
    {0x13, 5}, {0x14, 5}, {0x07, 5}, {0x08, 5}, {0x08, 6}, {0x03, 6}, {0x34, 6}, {0x35, 6},
    {0x2A, 6}, {0x2B, 6}, {0x27, 7}, {0x0C, 7}, {0x08, 7}, {0x17, 7}, {0x03, 7}, {0x04, 7},
    {0x28, 7}, {0x2B, 7}, {0x13, 7}, {0x24, 7}, {0x18, 7}, {0x02, 8}, {0x03, 8}, {0x1A, 8},
    {0x1B, 8}, {0x12, 8}, {0x13, 8}, {0x14, 8}, {0x15, 8}, {0x16, 8}, {0x17, 8}, {0x28, 8},
    {0x29, 8}, {0x2A, 8}, {0x2B, 8}, {0x2C, 8}, {0x2D, 8}, {0x04, 8}, {0x05, 8}, {0x0A, 8},
    {0x0B, 8}, {0x52, 8}, {0x53, 8}, {0x54, 8}, {0x55, 8}, {0x24, 8}, {0x25, 8}, {0x58, 8},
    {0x59, 8}, {0x5A, 8}, {0x5B, 8}, {0x4A, 8}, {0x4B, 8}, {0x32, 8}, {0x33, 8}, {0x34, 8}};
constexpr G4Code kG4BlackTerm[64] = {
    {0x37, 10}, {0x02, 3},  {0x03, 2},  {0x02, 2},  {0x03, 3},  {0x03, 4},  {0x02, 4},  {0x03, 5},
    {0x05, 6},  {0x04, 6},  {0x04, 7},  {0x05, 7},  {0x07, 7},  {0x04, 8},  {0x07, 8},  {0x18, 9},
    {0x17, 10}, {0x18, 10}, {0x08, 10}, {0x67, 11}, {0x68, 11}, {0x6C, 11}, {0x37, 11}, {0x28, 11},
    {0x17, 11}, {0x18, 11}, {0xCA, 12}, {0xCB, 12}, {0xCC, 12}, {0xCD, 12}, {0x68, 12}, {0x69, 12},
    {0x6A, 12}, {0x6B, 12}, {0xD2, 12}, {0xD3, 12}, {0xD4, 12}, {0xD5, 12}, {0xD6, 12}, {0xD7, 12},
    {0x6C, 12}, {0x6D, 12}, {0xDA, 12}, {0xDB, 12}, {0x54, 12}, {0x55, 12}, {0x56, 12}, {0x57, 12},
    {0x64, 12}, {0x65, 12}, {0x52, 12}, {0x53, 12}, {0x24, 12}, {0x37, 12}, {0x38, 12}, {0x27, 12},
    {0x28, 12}, {0x58, 12}, {0x59, 12}, {0x2B, 12}, {0x2C, 12}, {0x5A, 12}, {0x66, 12}, {0x67, 12}};
// Make-up codes of runs 64, 128, .. 1728 (index run / 64 - 1).
constexpr G4Code kG4WhiteMakeup[27] = {
    {0x1B, 5}, {0x12, 5}, {0x17, 6}, {0x37, 7}, {0x36, 8}, {0x37, 8}, {0x64, 8},
    {0x65, 8}, {0x68, 8}, {0x67, 8}, {0xCC, 9}, {0xCD, 9}, {0xD2, 9}, {0xD3, 9},
    {0xD4, 9}, {0xD5, 9}, {0xD6, 9}, {0xD7, 9}, {0xD8, 9}, {0xD9, 9}, {0xDA, 9},
    {0xDB, 9}, {0x98, 9}, {0x99, 9}, {0x9A, 9}, {0x18, 6}, {0x9B, 9}};
constexpr G4Code kG4BlackMakeup[27] = {
    {0x0F, 10}, {0xC8, 12}, {0xC9, 12}, {0x5B, 12}, {0x33, 12}, {0x34, 12}, {0x35, 12},
    {0x6C, 13}, {0x6D, 13}, {0x4A, 13}, {0x4B, 13}, {0x4C, 13}, {0x4D, 13}, {0x72, 13},
    {0x73, 13}, {0x74, 13}, {0x75, 13}, {0x76, 13}, {0x77, 13}, {0x52, 13}, {0x53, 13},
    {0x54, 13}, {0x55, 13}, {0x5A, 13}, {0x5B, 13}, {0x64, 13}, {0x65, 13}};
// Make-up codes of both colours for runs 1792, 1856, .. 2560.
constexpr G4Code kG4ExtendedMakeup[13] = {
    {0x08, 11}, {0x0C, 11}, {0x0D, 11}, {0x12, 12}, {0x13, 12}, {0x14, 12}, {0x15, 12},
    {0x16, 12}, {0x17, 12}, {0x1C, 12}, {0x1D, 12}, {0x1E, 12}, {0x1F, 12}};
// Mode codes; the vertical ones by a1 - b1 + 3.
constexpr G4Code kG4Pass{0x1, 4}, kG4Horizontal{0x1, 3};
constexpr G4Code kG4Vertical[7] = {{0x02, 7}, {0x02, 6}, {0x02, 3}, {0x1, 1},
                                   {0x03, 3}, {0x03, 6}, {0x03, 7}};

// Appends codes to a byte vector, first bit highest.
class G4BitWriter {
public:
    explicit G4BitWriter(std::vector<uint8_t> &Out) : out_(Out) {}
    void Put(G4Code C) {
        acc_ = acc_ << C.Length | C.Bits;
        bits_ += C.Length;
        if (bits_ >= 32) {
            bits_ -= 32;
            const uint32_t w = uint32_t(acc_ >> bits_);
            const uint8_t b[4] = {uint8_t(w >> 24), uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w)};
            out_.insert(out_.end(), b, b + 4);
        }
    }
    // A run of one colour: make-up codes, then its terminating code.
    void Run(uint32_t N, bool Black) {
        while (N >= 2624) {
            Put(kG4ExtendedMakeup[12]);
            N -= 2560;
        }
        if (N >= 64) {
            const uint32_t m = N / 64;
            Put(m <= 27 ? (Black ? kG4BlackMakeup : kG4WhiteMakeup)[m - 1]
                        : kG4ExtendedMakeup[m - 28]);
            N -= m * 64;
        }
        Put((Black ? kG4BlackTerm : kG4WhiteTerm)[N]);
    }
    // The last bits, padded with zeros to a whole byte.
    void Flush() {
        while (bits_ >= 8) {
            bits_ -= 8;
            out_.push_back(uint8_t(acc_ >> bits_));
        }
        if (bits_ > 0)
            out_.push_back(uint8_t(acc_ << (8 - bits_)));
        bits_ = 0;
    }

private:
    std::vector<uint8_t> &out_;
    uint64_t acc_ = 0;
    int bits_ = 0;
};

// The changing elements of a row (the columns whose pixel differs from the one before, the
// pixel before the first being white) into Out, followed by Width four times.
void g4Changes(const uint8_t *Row, uint32_t Width, std::vector<uint32_t> &Out) {
    Out.clear();
    const size_t bytes = (size_t(Width) + 7) / 8;
    uint64_t before = 0; // the last pixel of the previous word, in bit 63
    for (size_t at = 0; at < bytes; at += 8) {
        uint64_t w = 0;
        if (at + 8 <= bytes) {
            uint8_t b[8];
            std::memcpy(b, Row + at, 8);
            for (int i = 0; i < 8; ++i)
                w = w << 8 | b[i];
        } else {
            for (size_t i = 0; i < 8; ++i)
                w = w << 8 | (at + i < bytes ? Row[at + i] : 0);
        }
        const uint32_t base = uint32_t(at * 8);
        if (base + 64 > Width) // the bits past the row's end are its last pixel repeated
        {
            const uint32_t keep = Width - base;
            const uint64_t mask = ~uint64_t(0) << (64 - keep);
            const bool last = (w >> (64 - keep)) & 1;
            w = (w & mask) | (last ? ~mask : 0);
        }
        uint64_t change = w ^ (w >> 1 | before);
        before = w << 63;
        while (change) {
            const int lead = __builtin_clzll(change);
            Out.push_back(base + uint32_t(lead));
            change &= ~(uint64_t(1) << (63 - lead));
        }
    }
    Out.insert(Out.end(), 4, Width);
}

} // namespace

void CodeG4(const uint8_t *Rows, size_t Stride, uint32_t Width, uint32_t Height,
            std::vector<uint8_t> &Out) {
    Out.clear();
    Out.reserve(size_t(Height) * 8 + 64);
    G4BitWriter bits(Out);
    std::vector<uint32_t> ref(4, Width), cur;
    ref.reserve(size_t(Width) + 4);
    cur.reserve(size_t(Width) + 4);
    for (uint32_t y = 0; y < Height && Width > 0; ++y) {
        g4Changes(Rows + size_t(y) * Stride, Width, cur);
        // a0 starts on an imaginary white pixel before the first; the runs count from 0.
        uint32_t a0 = 0;
        bool black = false, first = true;
        size_t ia = 0, ib = 0;
        for (;;) {
            // b1: the first changing element of the row above right of a0 whose colour is
            // not a0's (black changes have even indexes); b2 the next one.
            // (ib: the first changing element right of a0, which only moves right.)
            if (!first)
                while (ref[ib] <= a0)
                    ++ib;
            first = false;
            const size_t ib1 = ib + ((ib & 1) != (black ? 1u : 0u));
            const uint32_t b1 = ref[ib1], b2 = ref[ib1 + 1], a1 = cur[ia];
            if (b2 < a1) {
                bits.Put(kG4Pass);
                a0 = b2;
            } else if (a1 + 3 >= b1 && b1 + 3 >= a1) {
                bits.Put(kG4Vertical[a1 + 3 - b1]);
                a0 = a1;
                black = !black;
                ++ia;
            } else {
                const uint32_t a2 = cur[ia + 1];
                bits.Put(kG4Horizontal);
                bits.Run(a1 - a0, black);
                bits.Run(a2 - a1, !black);
                a0 = a2;
                ia += 2;
            }
            if (a0 >= Width)
                break;
        }
        ref.swap(cur);
    }
    // End of facsimile block: two end-of-line codes.
    bits.Put({0x001, 12});
    bits.Put({0x001, 12});
    bits.Flush();
}

} // namespace nv::sdk::detail
