// Quarter and half turns of JPEG files without decoding the pixels: the DCT coefficient blocks
// are moved and transposed, their odd frequencies negated where the turn mirrors them, and the
// quantisation tables transposed with them. libjpeg reports errors by longjmp: everything
// between setjmp and the end of the work holds plain C types only.
#include "imaging/sdk/nvImagingSdk_internal.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <utility>

#include <jpeglib.h>

namespace nv::sdk::detail {

namespace {

// Mgr must stay the first member: libjpeg only knows a jpeg_error_mgr pointer, and jpegErrorExit
// casts it back to JpegError to reach Jump.
struct JpegError {
    jpeg_error_mgr Mgr;
    jmp_buf Jump;
};

// libjpeg requires that error_exit never returns. The jump lands in turnJpeg's setjmp branch. The
// message isn't formatted here, so the text of a fatal error does not reach AddWarning.
void jpegErrorExit(j_common_ptr cinfo) {
    longjmp(reinterpret_cast<JpegError *>(cinfo->err)->Jump, 1);
}

// Replaces libjpeg's default output to stderr, so what the library reports about damaged but
// readable data becomes a warning.
void jpegMessage(j_common_ptr cinfo) {
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    AddWarning(text);
}

// Coefficient (u across, v down) of the turned block from the source block.
void turnBlock(const JCOEF *src, JCOEF *dst, uint32_t code) {
    for (int v = 0; v < DCTSIZE; ++v)
        for (int u = 0; u < DCTSIZE; ++u) {
            JCOEF c;
            bool negate;
            if (code == 1) { // transpose, then mirror left to right
                // Source row u, column v. For example src[8], the lowest vertical frequency, lands
                // at u = 1, v = 0 and is negated: brightness rising from top to bottom becomes
                // brightness falling from left to right.
                c = src[u * DCTSIZE + v];
                negate = u & 1;
            } else if (code == 3) { // transpose, then mirror top to bottom
                c = src[u * DCTSIZE + v];
                negate = v & 1;
            } else { // both mirrors
                // A half turn keeps every frequency in its place. A coefficient odd in both
                // directions is negated twice, so only an odd u + v changes sign.
                c = src[v * DCTSIZE + u];
                negate = (u + v) & 1;
            }
            dst[v * DCTSIZE + u] = JCOEF(negate ? -c : c);
        }
}

// NotAligned means a readable JPEG whose size rules out this turn, kept apart from Failed so that
// statusOf can report it differently.
enum Outcome { Done = 0, Failed = 1, NotAligned = 2, TooLarge = 3 };

// Reads In, writes the turned file to a malloc'ed buffer (*Out, *OutSize).
int turnJpeg(FILE *In, uint32_t Code, unsigned char **Out, unsigned long *OutSize) {
    jpeg_decompress_struct src;
    jpeg_compress_struct dst;
    JpegError err; // shared by both sides: one jump target
    // These three change after setjmp and are read after longjmp; without volatile their values
    // would be indeterminate there.
    JCOEF *volatile copy = nullptr;
    volatile int dstMade = 0;
    volatile int outcome = Failed;
    src.err = dst.err = jpeg_std_error(&err.Mgr);
    // Set after jpeg_std_error, which fills in every handler and would overwrite these two.
    err.Mgr.error_exit = jpegErrorExit;
    err.Mgr.output_message = jpegMessage;
    jpeg_create_decompress(&src);
    if (setjmp(err.Jump)) {
        free(copy);
        if (dstMade)
            jpeg_destroy_compress(&dst);
        jpeg_destroy_decompress(&src);
        if (*Out) {
            free(*Out);
            *Out = nullptr;
        }
        return outcome == Done ? Failed : outcome;
    }
    jpeg_stdio_src(&src, In);
    // Markers are kept only if asked for before the header is read. 0xFFFF covers the longest
    // segment a 16-bit length can describe.
    for (int m = 0; m < 16; ++m)
        jpeg_save_markers(&src, JPEG_APP0 + m, 0xFFFF);
    jpeg_save_markers(&src, JPEG_COM, 0xFFFF);
    jpeg_read_header(&src, TRUE);

    if (!WithinBudget(src.image_width, src.image_height)) {
        outcome = TooLarge;
        longjmp(err.Jump, 1);
    }
    const bool quarter = Code != 2;
    const JDIMENSION mcuW = JDIMENSION(src.max_h_samp_factor * DCTSIZE);
    const JDIMENSION mcuH = JDIMENSION(src.max_v_samp_factor * DCTSIZE);
    // The decoder drops partial blocks only at the right and the bottom: the edge that the
    // turn moves to the top or the left must be whole.
    const bool wholeW = src.image_width % mcuW == 0, wholeH = src.image_height % mcuH == 0;
    // With 2x2 sampling the MCU is 16 by 16 pixels. A 1600 by 1000 image has whole columns (1600 =
    // 100 * 16) but a partial last row (1000 % 16 = 8), so code 3 goes ahead while codes 1 and 2
    // give NotAligned.
    if ((Code == 1 && !wholeH) || (Code == 3 && !wholeW) || (Code == 2 && !(wholeW && wholeH))) {
        outcome = NotAligned;
        longjmp(err.Jump, 1);
    }

    // Target arrays: the source's padded block grid, transposed for quarter turns.
    const int comps = src.num_components;
    jvirt_barray_ptr dstArrays[MAX_COMPONENTS];
    JDIMENSION srcW[MAX_COMPONENTS], srcH[MAX_COMPONENTS];
    for (int ci = 0; ci < comps; ++ci) {
        jpeg_component_info *c = &src.comp_info[ci];
        // Rounds up to a multiple of the sampling factor, as libjpeg pads its own coefficient
        // arrays: 5 blocks at factor 2 become (5 + 1) / 2 * 2 = 6.
        srcW[ci] = JDIMENSION((c->width_in_blocks + JDIMENSION(c->h_samp_factor) - 1) /
                              JDIMENSION(c->h_samp_factor) * JDIMENSION(c->h_samp_factor));
        srcH[ci] = JDIMENSION((c->height_in_blocks + JDIMENSION(c->v_samp_factor) - 1) /
                              JDIMENSION(c->v_samp_factor) * JDIMENSION(c->v_samp_factor));
        const int dv = quarter ? c->h_samp_factor : c->v_samp_factor;
        // Must be requested before jpeg_read_coefficients, which allocates all requested arrays at
        // once. They belong to src's image pool, so src has to outlive the writing of dst. dv is
        // the target's vertical sampling factor, the number of rows accessed at a time.
        dstArrays[ci] = (*src.mem->request_virt_barray)(
            reinterpret_cast<j_common_ptr>(&src), JPOOL_IMAGE, FALSE, quarter ? srcH[ci] : srcW[ci],
            quarter ? srcW[ci] : srcH[ci], JDIMENSION(dv));
    }
    jvirt_barray_ptr *srcArrays = jpeg_read_coefficients(&src);

    jpeg_create_compress(&dst);
    // Set only once dst exists, so the error branch doesn't destroy an uninitialised struct.
    dstMade = 1;
    jpeg_copy_critical_parameters(&src, &dst);
    // The swaps follow jpeg_copy_critical_parameters because it would overwrite them. It gave dst
    // its own quantisation tables, so transposing them leaves src alone. Each coefficient thus
    // keeps the step size it was quantised with; j < i swaps each pair once.
    if (quarter) {
        std::swap(dst.image_width, dst.image_height);
        std::swap(dst.X_density, dst.Y_density);
        for (int ci = 0; ci < comps; ++ci)
            std::swap(dst.comp_info[ci].h_samp_factor, dst.comp_info[ci].v_samp_factor);
        for (JQUANT_TBL *q : dst.quant_tbl_ptrs)
            if (q)
                for (int i = 0; i < DCTSIZE; ++i)
                    for (int j = 0; j < i; ++j)
                        std::swap(q->quantval[i * DCTSIZE + j], q->quantval[j * DCTSIZE + i]);
    }

    for (int ci = 0; ci < comps; ++ci) {
        jpeg_component_info *c = &src.comp_info[ci];
        const JDIMENSION w = srcW[ci], h = srcH[ci];
        // The source component in one piece, read in slices of its row group.
        const size_t blocks = size_t(w) * h;
        free(copy);
        // A quarter turn builds one target row from a whole source column, while the virtual array
        // grants only a row group per access; hence the flat copy.
        copy = static_cast<JCOEF *>(malloc(blocks * DCTSIZE2 * sizeof(JCOEF)));
        if (!copy) {
            outcome = Failed;
            longjmp(err.Jump, 1);
        }
        const JDIMENSION group = JDIMENSION(c->v_samp_factor);
        for (JDIMENSION y = 0; y < h; y += group) {
            JBLOCKARRAY rows = (*src.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&src),
                                                              srcArrays[ci], y, group, FALSE);
            for (JDIMENSION r = 0; r < group && y + r < h; ++r)
                memcpy(copy + (size_t(y + r) * w) * DCTSIZE2, rows[r],
                       size_t(w) * DCTSIZE2 * sizeof(JCOEF));
        }
        const JDIMENSION dw = quarter ? h : w, dh = quarter ? w : h;
        const JDIMENSION dgroup = JDIMENSION(quarter ? c->h_samp_factor : c->v_samp_factor);
        for (JDIMENSION y = 0; y < dh; y += dgroup) {
            // The target arrays were requested without zeroing, so libjpeg demands that their rows
            // are first written in order from the top, as this loop does.
            JBLOCKARRAY rows = (*src.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&src),
                                                              dstArrays[ci], y, dgroup, TRUE);
            for (JDIMENSION r = 0; r < dgroup && y + r < dh; ++r)
                for (JDIMENSION x = 0; x < dw; ++x) {
                    const JDIMENSION by = y + r;
                    // With w = 6 and h = 4, target block (0, 0) comes from source (0, 3), the
                    // bottom left, for code 1; from (5, 0), the top right, for code 3; and from
                    // (5, 3) for code 2.
                    JDIMENSION sx, sy;
                    if (Code == 1)
                        sx = by, sy = h - 1 - x;
                    else if (Code == 3)
                        sx = w - 1 - by, sy = x;
                    else
                        sx = w - 1 - x, sy = h - 1 - by;
                    turnBlock(copy + (size_t(sy) * w + sx) * DCTSIZE2, rows[r][x], Code);
                }
        }
    }
    free(copy);
    // Cleared so that an error during writing doesn't free the block a second time.
    copy = nullptr;

    jpeg_mem_dest(&dst, Out, OutSize);
    jpeg_write_coefficients(&dst, dstArrays);
    // Markers have to go between jpeg_write_coefficients and jpeg_finish_compress. Other APP0 and
    // APP14 segments are copied unchanged.
    for (jpeg_saved_marker_ptr m = src.marker_list; m; m = m->next) {
        // The encoder writes its own JFIF and Adobe markers.
        if (m->marker == JPEG_APP0 && m->data_length >= 5 && memcmp(m->data, "JFIF", 5) == 0)
            continue;
        if (m->marker == JPEG_APP0 + 14 && m->data_length >= 5 && memcmp(m->data, "Adobe", 5) == 0)
            continue;
        jpeg_write_marker(&dst, m->marker, m->data, m->data_length);
    }
    // The coefficients are read from dstArrays only now, so src may not be finished or destroyed
    // earlier. This call also sets the final *Out and *OutSize.
    jpeg_finish_compress(&dst);
    jpeg_finish_decompress(&src);
    jpeg_destroy_compress(&dst);
    jpeg_destroy_decompress(&src);
    return Done;
}

} // namespace

namespace {

GdPictureStatus statusOf(int outcome) {
    switch (outcome) {
    case Done:
        return GdPictureStatus::OK;
    case NotAligned:
        return GdPictureStatus::NotImplemented;
    case TooLarge:
        return GdPictureStatus::OutOfMemory;
    // Covers libjpeg errors as well as a failed allocation of the block copy.
    default:
        return GdPictureStatus::UnknownImageFormat;
    }
}

} // namespace

// Turns a JPEG in memory clockwise by RotateFlipType quarter turns, 1 to 3. Out is emptied first,
// so it stays empty on every error status.
GdPictureStatus JpegRotateBuffer(const uint8_t *Data, size_t Size, uint32_t RotateFlipType,
                                 std::vector<uint8_t> &Out) {
    Out.clear();
    if (RotateFlipType < 1 || RotateFlipType > 3)
        return GdPictureStatus::InvalidParameter;
    if (!Data || Size == 0)
        return GdPictureStatus::UnknownImageFormat;
    FILE *in = fmemopen(const_cast<uint8_t *>(Data), Size, "rb");
    if (!in)
        return GdPictureStatus::OutOfMemory;
    // Null and zero make jpeg_mem_dest allocate the buffer itself; it is released with free.
    unsigned char *out = nullptr;
    unsigned long size = 0;
    const int outcome = turnJpeg(in, RotateFlipType, &out, &size);
    fclose(in);
    if (outcome == Done)
        Out.assign(out, out + size);
    free(out);
    return statusOf(outcome);
}

// The turned file is complete in memory before Target is touched, so a failed turn never reaches
// WriteFileSafely.
GdPictureStatus JpegRotateLossless(const InputFile &Source, const std::string &Target,
                                   uint32_t RotateFlipType) {
    if (RotateFlipType < 1 || RotateFlipType > 3)
        return GdPictureStatus::InvalidParameter;
    FilePtr in = Source.OpenStream();
    if (!in)
        return GdPictureStatus::GenericError;
    unsigned char *out = nullptr;
    unsigned long size = 0;
    const int outcome = turnJpeg(in.get(), RotateFlipType, &out, &size);
    in.reset();
    if (outcome != Done) {
        free(out);
        return statusOf(outcome);
    }
    const GdPictureStatus st = WriteFileSafely(Target, [&](int fd) {
        size_t done = 0;
        // write may accept only part of the data; the loop resumes at the first unwritten byte,
        // and returning false reports the failure to WriteFileSafely.
        while (done < size) {
            const ssize_t n = ::write(fd, out + done, size - done);
            if (n <= 0)
                return false;
            done += size_t(n);
        }
        return true;
    });
    free(out);
    return st;
}

} // namespace nv::sdk::detail
