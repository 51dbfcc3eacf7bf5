// TnvGraphics: JPEG coding with libjpeg. JPEG to BMP (streamed row by row), JPEG headers of
// in-memory images, and bitmaps saved as JPEG. Files are written beside their target and moved
// over it, so a failure leaves no half-written file.
#include "imaging/nvGraphics.h"

#include "foundation/nvUnicode.h"
#include "imaging/sdk/nvImagingSdk.h"
#include "imaging/sdk/nvImagingSdk_internal.h"
#include "platform/nvHeldFolder.h"
#include "system/nvFiles.h"
#include "system/nvToolsEvo2.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include <jpeglib.h>

namespace nv {

namespace {

// libjpeg reports fatal errors through error_exit, which must not return: jump back to the
// caller's setjmp. Warnings are dropped.
struct JpegError {
    // Must stay the first member: libjpeg hands back a pointer to Mgr, and onJpegError casts it to
    // the whole struct to reach Jump.
    jpeg_error_mgr Mgr;
    jmp_buf Jump;
};

// Control lands in the setjmp branch of the function that called libjpeg, which must still be
// running. That branch destroys the codec object and returns false.
[[noreturn]] void onJpegError(j_common_ptr c) {
    longjmp(reinterpret_cast<JpegError *>(c->err)->Jump, 1);
}

// Replaces libjpeg's own handler, which also counts warnings, so num_warnings stays 0. A JPEG with
// damage that libjpeg only warns about therefore still counts as decoded.
void onJpegMessage(j_common_ptr, int) {}

void installErrors(jpeg_error_mgr &mgr) {
    // Fills in the whole table, so the three replacements must come after it.
    jpeg_std_error(&mgr);
    mgr.error_exit = onJpegError;
    mgr.emit_message = onJpegMessage;
    mgr.output_message = [](j_common_ptr) {};
}

// Loops because pwrite may store fewer bytes than asked. A return of 0 counts as failure,
// otherwise the loop could spin for ever. The explicit position leaves the descriptor's own offset
// alone.
bool fullyWritten(int fd, const void *data, size_t size, off_t at) {
    const auto *p = static_cast<const uint8_t *>(data);
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, p, size, at);
        if (n <= 0)
            return false;
        p += n;
        size -= size_t(n);
        at += n;
    }
    return true;
}

// BMP fields are little-endian; writing single bytes gives that order on any host and needs no
// alignment.
void put16(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

void put32(uint8_t *p, uint32_t v) {
    put16(p, v & 0xFFFF);
    put16(p + 2, v >> 16);
}

// Decodes the JPEG in Source and writes it to Fd as a bottom-up BMP, one row at a time.
// Only plain data lives between setjmp and the decoder's end.
bool jpegToBmp(FILE *Source, int Fd, bool To8Bit) {
    jpeg_decompress_struct cinfo;
    JpegError err;
    cinfo.err = &err.Mgr;
    // The handlers must be in place before the decoder is created, since creation itself can
    // report an error.
    installErrors(err.Mgr);
    std::vector<uint8_t> row;
    if (setjmp(err.Jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, Source);
    jpeg_read_header(&cinfo, TRUE);
    const uint64_t w = cinfo.image_width, h = cinfo.image_height;
    // Tested after the header but before jpeg_start_decompress, so an oversized picture is refused
    // before the decoder sets up its working buffers.
    if (w == 0 || h == 0 || w * h > sdk::PixelBudget()) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    if (To8Bit) {
        // The output stays in libjpeg's default colour space here; the palette loop below relies
        // on that when it swaps red and blue.
        cinfo.quantize_colors = TRUE;
        cinfo.desired_number_of_colors = 256;
    } else {
        cinfo.out_color_space = JCS_EXT_BGR; // BMP's byte order
    }
    // With quantization this also settles the palette, so colormap and actual_number_of_colors can
    // be read before the first row.
    jpeg_start_decompress(&cinfo);
    const uint32_t bytesPerPixel = To8Bit ? 1 : 3;
    // BMP rows are padded to a multiple of 4 bytes: 5 pixels of 3 bytes take 15, rounded up to 16.
    const uint64_t stride = (w * bytesPerPixel + 3) / 4 * 4;
    const uint32_t paletteSize = To8Bit ? 256 * 4 : 0;
    const uint64_t dataStart = 14 + 40 + paletteSize;
    // The file size field has 32 bits, so a larger BMP cannot be described. The sum is made in 64
    // bits and so is exact.
    if (dataStart + stride * h > 0xFFFFFFFFull) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    // Header and palette.
    std::vector<uint8_t> head(size_t(dataStart), 0);
    head[0] = 'B';
    head[1] = 'M';
    // For 100 x 50 pixels at 24 bits the stride is 300, so the size is 54 + 15000 = 15054. The
    // positive height written below marks the rows as stored bottom-up.
    put32(&head[2], uint32_t(dataStart + stride * h));
    put32(&head[10], uint32_t(dataStart));
    put32(&head[14], 40);
    put32(&head[18], uint32_t(w));
    put32(&head[22], uint32_t(h));
    put16(&head[26], 1);
    put16(&head[28], uint16_t(bytesPerPixel * 8));
    put32(&head[34], uint32_t(stride * h));
    // BMP wants pixels per metre. Unit 1 is dots per inch: 300 gives 300 * 10000 / 254 = 11811.
    // Unit 2 is dots per centimetre, hence times 100. Without a unit the field stays 0, meaning
    // unknown.
    const uint32_t dpm = cinfo.density_unit == 1   ? uint32_t(cinfo.X_density * 10000u / 254u)
                         : cinfo.density_unit == 2 ? uint32_t(cinfo.X_density * 100u)
                                                   : 0;
    put32(&head[38], dpm);
    put32(&head[42], dpm);
    if (To8Bit) {
        const int colours = cinfo.actual_number_of_colors;
        // The table keeps room for 256 entries even when fewer colours are used; the rest stay
        // zero, so the pixels start at 1078 in any case.
        put32(&head[46], uint32_t(colours));
        for (int i = 0; i < colours && i < 256; ++i) {
            uint8_t *e = &head[54 + size_t(i) * 4];
            // A greyscale picture has a single colormap row, so its value serves all three
            // channels.
            if (cinfo.out_color_components == 1) {
                e[0] = e[1] = e[2] = cinfo.colormap[0][i];
            } else {
                e[0] = cinfo.colormap[2][i];
                e[1] = cinfo.colormap[1][i];
                e[2] = cinfo.colormap[0][i];
            }
        }
    }
    // The file gets its full length up front, because the first decoded row belongs at its end.
    bool good = fullyWritten(Fd, head.data(), head.size(), 0) &&
                ::ftruncate(Fd, off_t(dataStart + stride * h)) == 0;
    // Zeroed once so that the padding bytes, which the decoder does not touch, are written as 0.
    row.assign(size_t(stride), 0);
    while (good && cinfo.output_scanline < cinfo.output_height) {
        // Taken before the read, which advances output_scanline. With 100 rows, row 0 goes to
        // place 99 and row 99 directly behind the header.
        const uint64_t y = cinfo.output_scanline;
        JSAMPROW rows[1] = {row.data()};
        jpeg_read_scanlines(&cinfo, rows, 1);
        good = fullyWritten(Fd, row.data(), row.size(), off_t(dataStart + (h - 1 - y) * stride));
    }
    // Finishing before all rows are read is an error in libjpeg, so after a failed write the
    // decoder is destroyed directly.
    if (good)
        jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return good;
}

// Encodes Bitmap's rows (0x00RRGGBB words: B, G, R, X in memory) as JPEG into Target.
bool bitmapToJpeg(const TBitmap &Bitmap, FILE *Target, int Quality) {
    jpeg_compress_struct cinfo;
    JpegError err;
    cinfo.err = &err.Mgr;
    installErrors(err.Mgr);
    if (setjmp(err.Jump)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, Target);
    cinfo.image_width = JDIMENSION(Bitmap.Width());
    cinfo.image_height = JDIMENSION(Bitmap.Height());
    cinfo.input_components = 4;
    // Four bytes per pixel with the last one ignored, a libjpeg-turbo extension, lets the bitmap's
    // rows go in without a copy. It must be set before jpeg_set_defaults, which picks the JPEG's
    // colour space from it.
    cinfo.in_color_space = JCS_EXT_BGRX;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, Quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        // The cast drops const because libjpeg's row type lacks it; the compressor just reads the
        // samples.
        JSAMPROW rows[1] = {const_cast<JSAMPROW>(
            reinterpret_cast<const JSAMPLE *>(Bitmap.Row(int32_t(cinfo.next_scanline))))};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

// No pixels are decoded, so damage after the header goes unnoticed here. Image is filled in after
// the header has been read, so a failure leaves it as it was.
bool readJpegHeader(const RawByteString &Data, TJPEGImage &Image) {
    jpeg_decompress_struct cinfo;
    JpegError err;
    cinfo.err = &err.Mgr;
    installErrors(err.Mgr);
    if (setjmp(err.Jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char *>(Data.data()),
                 static_cast<unsigned long>(Data.size()));
    jpeg_read_header(&cinfo, TRUE);
    Image.Width = int32_t(cinfo.image_width);
    Image.Height = int32_t(cinfo.image_height);
    Image.Grayscale = cinfo.jpeg_color_space == JCS_GRAYSCALE;
    jpeg_destroy_decompress(&cinfo);
    return true;
}

// Opens a stdio stream on a duplicate of Fd (the work file keeps its own descriptor).
FILE *streamOf(int Fd, const char *Mode) {
    // Closing the stream closes the duplicate and leaves Fd open. If fdopen fails, no stream owns
    // the duplicate and it is closed by hand.
    const int d = ::dup(Fd);
    FILE *f = d >= 0 ? ::fdopen(d, Mode) : nullptr;
    if (!f && d >= 0)
        ::close(d);
    return f;
}

} // namespace

bool TnvGraphics::JPGToBMP(const String &sourcePath, const String &destinationPath,
                           bool convertTo8Bit) {
    try {
        // The held-folder rule, as for every file the toolbox reads by a caller's name.
        platform::OpenedFile file =
            platform::open_file_in_folder(StringToUtf8(sourcePath), O_RDONLY);
        FILE *src = file.done() ? ::fdopen(file.fd(), "rb") : nullptr;
        if (!src)
            return false;
        // From here fclose closes the descriptor; without the release it would be closed a second
        // time by file.
        file.release(); // the stream's now

        const sdk::GdPictureStatus st =
            sdk::detail::WriteFileSafely(StringToUtf8(destinationPath),
                                         [&](int fd) { return jpegToBmp(src, fd, convertTo8Bit); });
        std::fclose(src);
        return st == sdk::GdPictureStatus::OK;
    } catch (const std::exception &) {
        return false;
    }
}

String TnvGraphics::JPGToBMPInTemp(const String &sourcePath, bool convertTo8Bit) {
    const std::string id = TnvTools::CreateId().Str();
    const String name =
        TnvFiles::GetTempPath() + u"nvtocr" + String(id.begin(), id.end()) + u"~~~.bmp";
    // The result is dropped, so a caller learns of a failure by checking whether the file exists.
    // Nothing here deletes the file later.
    JPGToBMP(sourcePath, name, convertTo8Bit);
    return name;
}

void TnvGraphics::SaveBitmapAsJPEG(const TBitmap &Bitmap, const String &FileName, int32_t Quality) {
    if (Bitmap.Width() < 1 || Bitmap.Height() < 1)
        throw EInvalidGraphic(std::string_view("cannot write an empty picture as JPEG"));
    // Out-of-range values are clamped, not refused: 0 becomes 1 and 250 becomes 100.
    const int q = Quality < 1 ? 1 : Quality > 100 ? 100 : Quality;
    const sdk::GdPictureStatus st =
        sdk::detail::WriteFileSafely(StringToUtf8(FileName), [&](int fd) {
            FILE *f = streamOf(fd, "wb");
            if (!f)
                return false;
            bool good = bitmapToJpeg(Bitmap, f, q);
            // The calls stand left of && so that they run even after a failed encode. Buffered
            // bytes may fail to reach the disk as late as the flush or the close, so both results
            // count.
            good = std::fflush(f) == 0 && good;
            return std::fclose(f) == 0 && good;
        });
    if (st != sdk::GdPictureStatus::OK)
        throw EInvalidGraphic(u"cannot write " + FileName);
}

std::unique_ptr<TJPEGImage> TnvGraphics::StringToJpegImage(const RawByteString &ImageData) {
    if (ImageData.empty())
        return nullptr;
    auto image = std::make_unique<TJPEGImage>();
    if (readJpegHeader(ImageData, *image))
        image->Data = ImageData;
    else
        *image = TJPEGImage{};
    return image;
}

} // namespace nv
