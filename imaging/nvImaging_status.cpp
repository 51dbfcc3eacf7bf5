// The SDK status texts of TnvImaging.GetGdPictureErrorMessage.
#include "imaging/nvImaging.h"

#include "foundation/nvUnicode.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace nv {

namespace {

// Turns a numeric status of the imaging SDK into a short English text for error messages. The
// lookup is a binary search in a constant table, so the table must stay in ascending order of
// code, with no code listed twice. Zero gives an empty string, a listed code its own text, and an
// unlisted one a generic text that carries the number in hexadecimal. Nothing is kept between
// calls, and the table is fixed at compile time, so calls do not affect one another.
struct StatusText {
    // The search key. The codes have gaps, for example from 25 to 30 and from 107 to 300, so a
    // code cannot serve as an index into the table. Zero has no entry because the lookup answers
    // it before searching.
    uint32_t Code;
    // Points at a string literal, which lives as long as the program, so nobody frees it. The
    // texts are plain ASCII and therefore valid UTF-8, which the conversion in the lookup relies
    // on.
    const char *Text;
};

// Sorted by code.
constexpr StatusText kStatusTexts[] = {
    {1, "generic error exception"},
    {2, "invalid parameter exception"},
    {3, "out of memory exception"},
    {4, "object busy  exception"},
    {5, "insufficient buffer exception"},
    {6, "not implemented exception"},
    {7, "win32 exception"},
    {8, "wrong state exception"},
    {9, "aborted exception"},
    {10, "file not found exception"},
    {11, "value overflow"},
    {12, "access denied exception"},
    {13, "unknown image format"},
    {14, "font family not found exception"},
    {15, "font style not found exception"},
    {16, "not true type font exception"},
    {17, "unsupported gdiplus version"},
    {18, "gdi plus not initialized exception"},
    {19, "property not found exception"},
    {20, "property not supported exception"},
    {21, "profile not found exception"},
    {22, "unsupported image format exception"},
    {23, "template not found exception"},
    {24, "printing exception exception"},
    {25, "operation timed out exception"},
    {30, "twain error exception"},
    {31, "wrong gdtwain version exception"},
    {32, "bad twainstate exception"},
    {33, "twain transfer canceled exception"},
    {34, "twain transfer error exception"},
    {36, "twain invalid transfer mode exception"},
    {41, "cannot create file exception"},
    {50, "invalid barcode exception"},
    {61, "not indexed pixel format"},
    {62, "unsupported pixel format"},
    {63, "invalid pdf handle exception"},
    {64, "max pages reached exception"},
    {65, "max document size reached exception"},
    {66, "not enough tokens exception"},
    {100, "internet open error exception"},
    {101, "internet connect error exception"},
    {102, "internet http open request error exception"},
    {103, "internet http query error exception"},
    {104, "internet http send request error exception"},
    {105, "internet http invalid file length exception"},
    {106, "internet http transfer error exception"},
    {107, "internet http write file error exception"},
    {300, "internet ftp get file error exception"},
    {301, "internet ftp write file error exception"},
    {500, "pdf document must be unencrypted exception"},
    {501, "pdf cannot be decrypted exception"},
    {502, "pdf password needed exception"},
    {503, "pdf bad password exception"},
    {504, "pdf cannot open file exception"},
    {505, "pdf rendering page error exception"},
    {506, "pdf generic error exception"},
    {507, "pdf error adding image exception"},
    {511, "pdf unsupported in pdfa exception"},
    {512, "pdf invalid content exception"},
    {513, "pdf unsupported version exception"},
    {800, "ocr tesseract dll required exception"},
    {801, "ocr dictionary not found"},
    {802, "ocr unhandled exception exception"},
    {900, "certificate wrong password exception"},
    {901, "certificate wrong format exception"},
    {902, "certificate wrong private key exception"},
    {903, "certificate not found exception"},
    {904, "certificate unsupported hash algorithm exception"},
    {1001, "barcode invalid length exception"},
    {1002, "barcode invalid start exception"},
    {1003, "barcode invalid stop exception"},
    {1004, "barcode length must be 13 or 14 exception"},
    {1005, "barcode not numeric exception"},
    {1006, "barcode cannot determine start exception"},
    {1007, "barcode unknown start type exception"},
    {1008, "barcode no start in current code set exception"},
    {1009, "barcode could not insert start exception"},
    {1010, "barcode no encoding value found exception"},
    {1011, "barcode invalid data exception"},
    {1012, "barcode invalid destination size exception"},
    {1013, "barcode invalid manufacturer code exception"},
    {1014, "barcode length must be 7 or 8 exception"},
    {1015, "barcode length must be multiple of 2 exception"},
    {1016, "barcode must start with 9 7 8 or bad length exception"},
    {1017, "barcode must start with 49 exception"},
    {1018, "barcode barcode length must be 5 or 6 or 9 or 11 exception"},
    {1019, "barcode barcode length must be 12 exception"},
    {1020, "barcode barcode length must be 8 or 12 exception"},
    {1021, "barcode barcode must binary char exception"},
    {1022, "barcode illegal upca exception"},
    {1023, "barcode barcode length must be 2 exception"},
    {1024, "barcode barcode length must be 5 exception"},
    {1025, "barcode length must be 12 or 13 exception"},
    {1026, "barcode length must be 11 or 12 exception"},
    {1100, "barcode 1 d reader plugin not loaded exception"},
    {1101, "barcode 1 d reader unknown error exception"},
    {1200, "barcode data matrix reader plugin not loaded exception or aztec reader plugin not "
           "loaded exception"},
    {1201, "barcode data matrix reader unknown error exception"},
    {1300, "barcode qr code reader plugin not loaded exception"},
    {1400, "barcode pdf 417 reader plugin not loaded exception"},
    {1500, "barcode qr encoder invalid version exception"},
    {1501, "barcode qr encoder not numeric data exception"},
    {1502, "barcode qr encoder not alphanumeric data exception"},
    {1503, "barcode qr encoder not 8 bit data exception"},
    {1504, "barcode qr encoder not kanji data exception"},
    {1510, "barcode data matrix encoder invalid version exception"},
    {1511, "barcode data matrix encoder invalid mode exception"},
    {1520, "barcode pdf 417 encoder invalid version exception"},
    {1521, "barcode pdf 417 encoder not numeric data exception"},
    {1522, "barcode pdf 417 encoder not text data exception"},
    {1523, "barcode pdf 417 encoder not byte data exception"},
    {2000, "encryption scheme not supported exception"},
    {3000, "jbig 2 plugin not loaded exception"},
    {4000, "document analyzer dll required exception"},
    {20000, "wia generic error exception"},
};

} // namespace

// Does not throw for an unknown status, so callers can put the result straight into the message of
// an exception they are building, as CreateMultipageThumbnail does with GetStat.
String TnvImaging::GetGdPictureErrorMessage(uint32_t Code) {
    // Zero is the status for no error. Without this exit it would miss the table and come back as
    // a generic exception text.
    if (Code == 0)
        return {};
    // Finds the first entry whose code is not less than Code, in about seven comparisons. The
    // lambda takes the entry first and the searched value second, the order in which lower_bound
    // calls it. An entry inserted out of order could make other codes impossible to find too.
    auto it = std::lower_bound(std::begin(kStatusTexts), std::end(kStatusTexts), Code,
                               [](const StatusText &e, uint32_t c) { return e.Code < c; });
    // lower_bound also stops at a neighbour when the code is missing: 26 lands on the entry for
    // 30, and 20001 lands on the end. The end must be tested first, because it must not be
    // dereferenced.
    if (it != std::end(kStatusTexts) && it->Code == Code)
        return Utf8ToString(it->Text);
    // The longest result is 21 characters before the number, 10 digits and the closing bracket,
    // which makes 33 bytes with the terminating zero. A longer wording has to be checked against
    // this size, as snprintf would cut it off silently.
    char buf[48];
    // Pads with zeros to ten hexadecimal digits, though 32 bits need eight at most: code 26 gives
    // "GdPicture exception (000000001A)". The cast makes the argument the unsigned int that %X
    // expects, whatever type uint32_t is on the platform.
    snprintf(buf, sizeof buf, "GdPicture exception (%010X)", unsigned(Code));
    return Utf8ToString(buf);
}

} // namespace nv
