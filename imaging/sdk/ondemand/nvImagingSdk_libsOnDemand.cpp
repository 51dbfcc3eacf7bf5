// Libraries that only some calls need, opened on first use: Leptonica (image processing), text
// shaping and font subsets, colour profiles, the decoders of HTML, JBIG2, JPEG 2000 and PDF
// scripts that the PDF library calls, and OpenMP, which only recognition sets up. The code calls
// them by their own names; this file defines those names and hands each call to the library,
// opened the first time one is called, so that loading the imaging layer binds none of them (nor
// glib, which text shaping brings): splitting a TIFF needs none of them (Leptonica's message
// handler, set when the layer starts, is handed to it when it opens). When a library cannot
// be opened, a line on stderr says so; the creating functions give null (or a failure), the
// others do nothing.
#include "platform/nvSharedLibrary.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <ft2build.h>
#include FT_FREETYPE_H
#include <gumbo.h>
#include <hb-ft.h>
#include <hb-subset.h>
#include <hb.h>
#include <jbig2.h>
// (jbig2.h defines inline away for C compilers without it.)
#undef inline
#include <lcms2.h>
#include <leptonica/allheaders.h>
#include <mujs.h>
#include <omp.h>
#include <openjpeg.h>

namespace {

#define NV_LEPT_ENTRIES(X)                                                                         \
    X(boxCreate)                                                                                   \
    X(boxDestroy)                                                                                  \
    X(fgetJpegResolution)                                                                          \
    X(findFileFormatStream)                                                                        \
    X(freadHeaderJpeg)                                                                             \
    X(leptSetStderrHandler)                                                                        \
    X(lept_free)                                                                                   \
    X(pixBlend)                                                                                    \
    X(pixBlockconv)                                                                                \
    X(pixClipRectangle)                                                                            \
    X(pixConvert1To8)                                                                              \
    X(pixConvert24To32)                                                                            \
    X(pixConvertRGBToGrayFast)                                                                     \
    X(pixConvertRGBToLuminance)                                                                    \
    X(pixConvertTo1)                                                                               \
    X(pixConvertTo32)                                                                              \
    X(pixConvertTo8)                                                                               \
    X(pixCopy)                                                                                     \
    X(pixCopyResolution)                                                                           \
    X(pixCountPixelsInRow)                                                                         \
    X(pixCreate)                                                                                   \
    X(pixCreateNoInit)                                                                             \
    X(pixDeskew)                                                                                   \
    X(pixDestroy)                                                                                  \
    X(pixDilateBrick)                                                                              \
    X(pixFlipLR)                                                                                   \
    X(pixFlipTB)                                                                                   \
    X(pixForegroundFraction)                                                                       \
    X(pixGetColormap)                                                                              \
    X(pixGetData)                                                                                  \
    X(pixGetDepth)                                                                                 \
    X(pixGetHeight)                                                                                \
    X(pixGetSpp)                                                                                   \
    X(pixGetWidth)                                                                                 \
    X(pixGetWpl)                                                                                   \
    X(pixGetXRes)                                                                                  \
    X(pixGetYRes)                                                                                  \
    X(pixInvert)                                                                                   \
    X(pixOctreeColorQuant)                                                                         \
    X(pixOpenBrick)                                                                                \
    X(pixOr)                                                                                       \
    X(pixRasterop)                                                                                 \
    X(pixReadHeaderMem)                                                                            \
    X(pixReadMemJpeg)                                                                              \
    X(pixReadStream)                                                                               \
    X(pixReadStreamJpeg)                                                                           \
    X(pixRemoveColormap)                                                                           \
    X(pixRotate180)                                                                                \
    X(pixRotateOrth)                                                                               \
    X(pixSauvolaBinarize)                                                                          \
    X(pixScaleAreaMap)                                                                             \
    X(pixScaleToSize)                                                                              \
    X(pixSelectBySize)                                                                             \
    X(pixSetAllArbitrary)                                                                          \
    X(pixSetPadBits)                                                                               \
    X(pixSetResolution)                                                                            \
    X(pixSetSpp)                                                                                   \
    X(pixSetZlibCompression)                                                                       \
    X(pixSubtract)                                                                                 \
    X(pixThresholdToBinary)                                                                        \
    X(pixUnsharpMasking)                                                                           \
    X(pixWriteMemJp2k)                                                                             \
    X(pixWriteMemJpeg)                                                                             \
    X(pixWriteStreamBmp)                                                                           \
    X(pixWriteStreamGif)                                                                           \
    X(pixWriteStreamJp2k)                                                                          \
    X(pixWriteStreamJpeg)                                                                          \
    X(pixWriteStreamPng)                                                                           \
    X(readResolutionMemJpeg)

NV_SHARED_LIBRARY_TABLE(LeptTable, NV_LEPT_ENTRIES, NV_LEPT_SONAME, false, "image processing");

// Leptonica's message handler is set when the imaging layer starts, which does not open the
// library: the handler waits here and is handed over when the library opens.
std::atomic<void (*)(const char *)> g_leptPendingHandler{nullptr};
std::atomic<bool> g_leptOpened{false};

struct LeptOpener {
    bool load() {
        static const bool ok = [] {
            if (!LeptTable::Library().load())
                return false;
            g_leptOpened.store(true);
            if (auto *handler = g_leptPendingHandler.load())
                reinterpret_cast<decltype(&::leptSetStderrHandler)>(
                    LeptTable::Slots[LeptTable::leptSetStderrHandler_index])(handler);
            return true;
        }();
        return ok;
    }
};

struct LazyLept : LeptTable {
    static LeptOpener &Library() {
        static LeptOpener opener;
        return opener;
    }
};

#undef NV_LEPT_ENTRIES

#define NV_HARFBUZZ_ENTRIES(X)                                                                     \
    X(hb_blob_create)                                                                              \
    X(hb_blob_destroy)                                                                             \
    X(hb_blob_get_data)                                                                            \
    X(hb_buffer_add_utf8)                                                                          \
    X(hb_buffer_clear_contents)                                                                    \
    X(hb_buffer_create)                                                                            \
    X(hb_buffer_destroy)                                                                           \
    X(hb_buffer_get_glyph_infos)                                                                   \
    X(hb_buffer_get_glyph_positions)                                                               \
    X(hb_buffer_guess_segment_properties)                                                          \
    X(hb_buffer_set_direction)                                                                     \
    X(hb_buffer_set_language)                                                                      \
    X(hb_face_create)                                                                              \
    X(hb_face_destroy)                                                                             \
    X(hb_face_reference_blob)                                                                      \
    X(hb_font_destroy)                                                                             \
    X(hb_ft_font_create)                                                                           \
    X(hb_language_from_string)                                                                     \
    X(hb_set_add)                                                                                  \
    X(hb_shape)

NV_SHARED_LIBRARY_TABLE(LazyHarfBuzz, NV_HARFBUZZ_ENTRIES, NV_HARFBUZZ_SONAME, false,
                        "text shaping");

#undef NV_HARFBUZZ_ENTRIES

#define NV_HARFBUZZSUBSET_ENTRIES(X)                                                               \
    X(hb_subset_input_create_or_fail)                                                              \
    X(hb_subset_input_destroy)                                                                     \
    X(hb_subset_input_glyph_set)                                                                   \
    X(hb_subset_input_set_flags)                                                                   \
    X(hb_subset_or_fail)

NV_SHARED_LIBRARY_TABLE(LazyHarfBuzzSubset, NV_HARFBUZZSUBSET_ENTRIES, NV_HARFBUZZ_SUBSET_SONAME,
                        false, "font subsets");

#undef NV_HARFBUZZSUBSET_ENTRIES

#define NV_LCMS2_ENTRIES(X)                                                                        \
    X(cmsCloseProfile)                                                                             \
    X(cmsCreate_sRGBProfile)                                                                       \
    X(cmsSaveProfileToMem)                                                                         \
    X(cmsSetProfileVersion)

NV_SHARED_LIBRARY_TABLE(LazyLcms2, NV_LCMS2_ENTRIES, NV_LCMS2_SONAME, false, "colour profiles");

#undef NV_LCMS2_ENTRIES

#define NV_GUMBO_ENTRIES(X)                                                                        \
    X(gumbo_destroy_output)                                                                        \
    X(gumbo_normalized_tagname)                                                                    \
    X(gumbo_parse_with_options)

NV_SHARED_LIBRARY_TABLE(LazyGumbo, NV_GUMBO_ENTRIES, NV_GUMBO_SONAME, false, "HTML documents");

#undef NV_GUMBO_ENTRIES

#define NV_JBIG2DEC_ENTRIES(X)                                                                     \
    X(jbig2_complete_page)                                                                         \
    X(jbig2_ctx_free)                                                                              \
    X(jbig2_ctx_new_imp)                                                                           \
    X(jbig2_data_in)                                                                               \
    X(jbig2_global_ctx_free)                                                                       \
    X(jbig2_make_global_ctx)                                                                       \
    X(jbig2_page_out)                                                                              \
    X(jbig2_release_page)

NV_SHARED_LIBRARY_TABLE(LazyJbig2dec, NV_JBIG2DEC_ENTRIES, NV_JBIG2DEC_SONAME, false,
                        "JBIG2 images");

#undef NV_JBIG2DEC_ENTRIES

#define NV_OPENJPEG_ENTRIES(X)                                                                     \
    X(opj_create_decompress)                                                                       \
    X(opj_decode)                                                                                  \
    X(opj_destroy_codec)                                                                           \
    X(opj_image_destroy)                                                                           \
    X(opj_read_header)                                                                             \
    X(opj_set_default_decoder_parameters)                                                          \
    X(opj_set_error_handler)                                                                       \
    X(opj_set_info_handler)                                                                        \
    X(opj_set_warning_handler)                                                                     \
    X(opj_setup_decoder)                                                                           \
    X(opj_stream_default_create)                                                                   \
    X(opj_stream_destroy)                                                                          \
    X(opj_stream_set_read_function)                                                                \
    X(opj_stream_set_seek_function)                                                                \
    X(opj_stream_set_skip_function)                                                                \
    X(opj_stream_set_user_data)                                                                    \
    X(opj_stream_set_user_data_length)

NV_SHARED_LIBRARY_TABLE(LazyOpenJpeg, NV_OPENJPEG_ENTRIES, NV_OPENJP2_SONAME, false,
                        "JPEG 2000 images");

#undef NV_OPENJPEG_ENTRIES

#define NV_MUJS_ENTRIES(X)                                                                         \
    X(js_construct)                                                                                \
    X(js_copy)                                                                                     \
    X(js_defaccessor)                                                                              \
    X(js_defglobal)                                                                                \
    X(js_defproperty)                                                                              \
    X(js_dostring)                                                                                 \
    X(js_endtry)                                                                                   \
    X(js_freestate)                                                                                \
    X(js_getcontext)                                                                               \
    X(js_getglobal)                                                                                \
    X(js_getindex)                                                                                 \
    X(js_getlength)                                                                                \
    X(js_getproperty)                                                                              \
    X(js_getregistry)                                                                              \
    X(js_gettop)                                                                                   \
    X(js_hasproperty)                                                                              \
    X(js_isarray)                                                                                  \
    X(js_iscoercible)                                                                              \
    X(js_isdefined)                                                                                \
    X(js_isobject)                                                                                 \
    X(js_newcfunction)                                                                             \
    X(js_newerror)                                                                                 \
    X(js_newobject)                                                                                \
    X(js_newstate)                                                                                 \
    X(js_newuserdata)                                                                              \
    X(js_pcall)                                                                                    \
    X(js_ploadstring)                                                                              \
    X(js_pop)                                                                                      \
    X(js_pushboolean)                                                                              \
    X(js_pushglobal)                                                                               \
    X(js_pushnull)                                                                                 \
    X(js_pushnumber)                                                                               \
    X(js_pushstring)                                                                               \
    X(js_pushundefined)                                                                            \
    X(js_replace)                                                                                  \
    X(js_savetry)                                                                                  \
    X(js_setcontext)                                                                               \
    X(js_setproperty)                                                                              \
    X(js_setregistry)                                                                              \
    X(js_throw)                                                                                    \
    X(js_toboolean)                                                                                \
    X(js_tointeger)                                                                                \
    X(js_tonumber)                                                                                 \
    X(js_tostring)                                                                                 \
    X(js_touserdata)                                                                               \
    X(js_tryboolean)                                                                               \
    X(js_tryinteger)                                                                               \
    X(js_trynumber)                                                                                \
    X(js_tryrepr)                                                                                  \
    X(js_trystring)

NV_SHARED_LIBRARY_TABLE(LazyMuJS, NV_MUJS_ENTRIES, NV_MUJS_SONAME, false, "PDF scripts");

#undef NV_MUJS_ENTRIES

#define NV_GOMP_ENTRIES(X) X(omp_set_dynamic)

NV_SHARED_LIBRARY_TABLE(LazyGomp, NV_GOMP_ENTRIES, NV_GOMP_SONAME, false, "text recognition");

#undef NV_GOMP_ENTRIES

} // namespace

extern "C" {

// ---- Lept ----

BOX *boxCreate(l_int32 x, l_int32 y, l_int32 w, l_int32 h) {
    NV_FORWARD(LazyLept, boxCreate, nullptr, x, y, w, h);
}

void boxDestroy(BOX **pbox) {
    NV_FORWARD_VOID(LazyLept, boxDestroy, pbox);
}

l_int32 fgetJpegResolution(FILE *fp, l_int32 *pxres, l_int32 *pyres) {
    NV_FORWARD(LazyLept, fgetJpegResolution, 1, fp, pxres, pyres);
}

l_ok findFileFormatStream(FILE *fp, l_int32 *pformat) {
    NV_FORWARD(LazyLept, findFileFormatStream, 1, fp, pformat);
}

l_ok freadHeaderJpeg(FILE *fp, l_int32 *pw, l_int32 *ph, l_int32 *pspp, l_int32 *pycck,
                     l_int32 *pcmyk) {
    NV_FORWARD(LazyLept, freadHeaderJpeg, 1, fp, pw, ph, pspp, pycck, pcmyk);
}

void lept_free(void *ptr) {
    NV_FORWARD_VOID(LazyLept, lept_free, ptr);
}

PIX *pixBlend(PIX *pixs1, PIX *pixs2, l_int32 x, l_int32 y, l_float32 fract) {
    NV_FORWARD(LazyLept, pixBlend, nullptr, pixs1, pixs2, x, y, fract);
}

PIX *pixBlockconv(PIX *pix, l_int32 wc, l_int32 hc) {
    NV_FORWARD(LazyLept, pixBlockconv, nullptr, pix, wc, hc);
}

PIX *pixClipRectangle(PIX *pixs, BOX *box, BOX **pboxc) {
    NV_FORWARD(LazyLept, pixClipRectangle, nullptr, pixs, box, pboxc);
}

PIX *pixConvert1To8(PIX *pixd, PIX *pixs, l_uint8 val0, l_uint8 val1) {
    NV_FORWARD(LazyLept, pixConvert1To8, nullptr, pixd, pixs, val0, val1);
}

PIX *pixConvert24To32(PIX *pixs) {
    NV_FORWARD(LazyLept, pixConvert24To32, nullptr, pixs);
}

PIX *pixConvertRGBToGrayFast(PIX *pixs) {
    NV_FORWARD(LazyLept, pixConvertRGBToGrayFast, nullptr, pixs);
}

PIX *pixConvertRGBToLuminance(PIX *pixs) {
    NV_FORWARD(LazyLept, pixConvertRGBToLuminance, nullptr, pixs);
}

PIX *pixConvertTo1(PIX *pixs, l_int32 threshold) {
    NV_FORWARD(LazyLept, pixConvertTo1, nullptr, pixs, threshold);
}

PIX *pixConvertTo32(PIX *pixs) {
    NV_FORWARD(LazyLept, pixConvertTo32, nullptr, pixs);
}

PIX *pixConvertTo8(PIX *pixs, l_int32 cmapflag) {
    NV_FORWARD(LazyLept, pixConvertTo8, nullptr, pixs, cmapflag);
}

PIX *pixCopy(PIX *pixd, const PIX *pixs) {
    NV_FORWARD(LazyLept, pixCopy, nullptr, pixd, pixs);
}

l_int32 pixCopyResolution(PIX *pixd, const PIX *pixs) {
    NV_FORWARD(LazyLept, pixCopyResolution, 1, pixd, pixs);
}

l_ok pixCountPixelsInRow(PIX *pix, l_int32 row, l_int32 *pcount, l_int32 *tab8) {
    NV_FORWARD(LazyLept, pixCountPixelsInRow, 1, pix, row, pcount, tab8);
}

PIX *pixCreate(l_int32 width, l_int32 height, l_int32 depth) {
    NV_FORWARD(LazyLept, pixCreate, nullptr, width, height, depth);
}

PIX *pixCreateNoInit(l_int32 width, l_int32 height, l_int32 depth) {
    NV_FORWARD(LazyLept, pixCreateNoInit, nullptr, width, height, depth);
}

PIX *pixDeskew(PIX *pixs, l_int32 redsearch) {
    NV_FORWARD(LazyLept, pixDeskew, nullptr, pixs, redsearch);
}

void pixDestroy(PIX **ppix) {
    NV_FORWARD_VOID(LazyLept, pixDestroy, ppix);
}

PIX *pixDilateBrick(PIX *pixd, PIX *pixs, l_int32 hsize, l_int32 vsize) {
    NV_FORWARD(LazyLept, pixDilateBrick, nullptr, pixd, pixs, hsize, vsize);
}

PIX *pixFlipLR(PIX *pixd, PIX *pixs) {
    NV_FORWARD(LazyLept, pixFlipLR, nullptr, pixd, pixs);
}

PIX *pixFlipTB(PIX *pixd, PIX *pixs) {
    NV_FORWARD(LazyLept, pixFlipTB, nullptr, pixd, pixs);
}

l_ok pixForegroundFraction(PIX *pix, l_float32 *pfract) {
    NV_FORWARD(LazyLept, pixForegroundFraction, 1, pix, pfract);
}

PIXCMAP *pixGetColormap(PIX *pix) {
    NV_FORWARD(LazyLept, pixGetColormap, nullptr, pix);
}

l_uint32 *pixGetData(PIX *pix) {
    NV_FORWARD(LazyLept, pixGetData, nullptr, pix);
}

l_int32 pixGetDepth(const PIX *pix) {
    NV_FORWARD(LazyLept, pixGetDepth, 1, pix);
}

l_int32 pixGetHeight(const PIX *pix) {
    NV_FORWARD(LazyLept, pixGetHeight, 1, pix);
}

l_int32 pixGetSpp(const PIX *pix) {
    NV_FORWARD(LazyLept, pixGetSpp, 1, pix);
}

l_int32 pixGetWidth(const PIX *pix) {
    NV_FORWARD(LazyLept, pixGetWidth, 1, pix);
}

l_int32 pixGetWpl(const PIX *pix) {
    NV_FORWARD(LazyLept, pixGetWpl, 1, pix);
}

l_int32 pixGetXRes(const PIX *pix) {
    NV_FORWARD(LazyLept, pixGetXRes, 1, pix);
}

l_int32 pixGetYRes(const PIX *pix) {
    NV_FORWARD(LazyLept, pixGetYRes, 1, pix);
}

PIX *pixInvert(PIX *pixd, PIX *pixs) {
    NV_FORWARD(LazyLept, pixInvert, nullptr, pixd, pixs);
}

PIX *pixOctreeColorQuant(PIX *pixs, l_int32 colors, l_int32 ditherflag) {
    NV_FORWARD(LazyLept, pixOctreeColorQuant, nullptr, pixs, colors, ditherflag);
}

PIX *pixOpenBrick(PIX *pixd, PIX *pixs, l_int32 hsize, l_int32 vsize) {
    NV_FORWARD(LazyLept, pixOpenBrick, nullptr, pixd, pixs, hsize, vsize);
}

PIX *pixOr(PIX *pixd, PIX *pixs1, PIX *pixs2) {
    NV_FORWARD(LazyLept, pixOr, nullptr, pixd, pixs1, pixs2);
}

l_ok pixRasterop(PIX *pixd, l_int32 dx, l_int32 dy, l_int32 dw, l_int32 dh, l_int32 op, PIX *pixs,
                 l_int32 sx, l_int32 sy) {
    NV_FORWARD(LazyLept, pixRasterop, 1, pixd, dx, dy, dw, dh, op, pixs, sx, sy);
}

l_ok pixReadHeaderMem(const l_uint8 *data, size_t size, l_int32 *pformat, l_int32 *pw, l_int32 *ph,
                      l_int32 *pbps, l_int32 *pspp, l_int32 *piscmap) {
    NV_FORWARD(LazyLept, pixReadHeaderMem, 1, data, size, pformat, pw, ph, pbps, pspp, piscmap);
}

PIX *pixReadMemJpeg(const l_uint8 *data, size_t size, l_int32 cmflag, l_int32 reduction,
                    l_int32 *pnwarn, l_int32 hint) {
    NV_FORWARD(LazyLept, pixReadMemJpeg, nullptr, data, size, cmflag, reduction, pnwarn, hint);
}

PIX *pixReadStream(FILE *fp, l_int32 hint) {
    NV_FORWARD(LazyLept, pixReadStream, nullptr, fp, hint);
}

PIX *pixReadStreamJpeg(FILE *fp, l_int32 cmapflag, l_int32 reduction, l_int32 *pnwarn,
                       l_int32 hint) {
    NV_FORWARD(LazyLept, pixReadStreamJpeg, nullptr, fp, cmapflag, reduction, pnwarn, hint);
}

PIX *pixRemoveColormap(PIX *pixs, l_int32 type) {
    NV_FORWARD(LazyLept, pixRemoveColormap, nullptr, pixs, type);
}

PIX *pixRotate180(PIX *pixd, PIX *pixs) {
    NV_FORWARD(LazyLept, pixRotate180, nullptr, pixd, pixs);
}

PIX *pixRotateOrth(PIX *pixs, l_int32 quads) {
    NV_FORWARD(LazyLept, pixRotateOrth, nullptr, pixs, quads);
}

l_ok pixSauvolaBinarize(PIX *pixs, l_int32 whsize, l_float32 factor, l_int32 addborder, PIX **ppixm,
                        PIX **ppixsd, PIX **ppixth, PIX **ppixd) {
    NV_FORWARD(LazyLept, pixSauvolaBinarize, 1, pixs, whsize, factor, addborder, ppixm, ppixsd,
               ppixth, ppixd);
}

PIX *pixScaleAreaMap(PIX *pix, l_float32 scalex, l_float32 scaley) {
    NV_FORWARD(LazyLept, pixScaleAreaMap, nullptr, pix, scalex, scaley);
}

PIX *pixScaleToSize(PIX *pixs, l_int32 wd, l_int32 hd) {
    NV_FORWARD(LazyLept, pixScaleToSize, nullptr, pixs, wd, hd);
}

PIX *pixSelectBySize(PIX *pixs, l_int32 width, l_int32 height, l_int32 connectivity, l_int32 type,
                     l_int32 relation, l_int32 *pchanged) {
    NV_FORWARD(LazyLept, pixSelectBySize, nullptr, pixs, width, height, connectivity, type,
               relation, pchanged);
}

l_ok pixSetAllArbitrary(PIX *pix, l_uint32 val) {
    NV_FORWARD(LazyLept, pixSetAllArbitrary, 1, pix, val);
}

l_ok pixSetPadBits(PIX *pix, l_int32 val) {
    NV_FORWARD(LazyLept, pixSetPadBits, 1, pix, val);
}

l_ok pixSetResolution(PIX *pix, l_int32 xres, l_int32 yres) {
    NV_FORWARD(LazyLept, pixSetResolution, 1, pix, xres, yres);
}

l_int32 pixSetSpp(PIX *pix, l_int32 spp) {
    NV_FORWARD(LazyLept, pixSetSpp, 1, pix, spp);
}

l_ok pixSetZlibCompression(PIX *pix, l_int32 compval) {
    NV_FORWARD(LazyLept, pixSetZlibCompression, 1, pix, compval);
}

PIX *pixSubtract(PIX *pixd, PIX *pixs1, PIX *pixs2) {
    NV_FORWARD(LazyLept, pixSubtract, nullptr, pixd, pixs1, pixs2);
}

PIX *pixThresholdToBinary(PIX *pixs, l_int32 thresh) {
    NV_FORWARD(LazyLept, pixThresholdToBinary, nullptr, pixs, thresh);
}

PIX *pixUnsharpMasking(PIX *pixs, l_int32 halfwidth, l_float32 fract) {
    NV_FORWARD(LazyLept, pixUnsharpMasking, nullptr, pixs, halfwidth, fract);
}

l_ok pixWriteMemJp2k(l_uint8 **pdata, size_t *psize, PIX *pix, l_int32 quality, l_int32 nlevels,
                     l_int32 hint, l_int32 debug) {
    NV_FORWARD(LazyLept, pixWriteMemJp2k, 1, pdata, psize, pix, quality, nlevels, hint, debug);
}

l_ok pixWriteMemJpeg(l_uint8 **pdata, size_t *psize, PIX *pix, l_int32 quality,
                     l_int32 progressive) {
    NV_FORWARD(LazyLept, pixWriteMemJpeg, 1, pdata, psize, pix, quality, progressive);
}

l_ok pixWriteStreamBmp(FILE *fp, PIX *pix) {
    NV_FORWARD(LazyLept, pixWriteStreamBmp, 1, fp, pix);
}

l_ok pixWriteStreamGif(FILE *fp, PIX *pix) {
    NV_FORWARD(LazyLept, pixWriteStreamGif, 1, fp, pix);
}

l_ok pixWriteStreamJp2k(FILE *fp, PIX *pix, l_int32 quality, l_int32 nlevels, l_int32 codec,
                        l_int32 hint, l_int32 debug) {
    NV_FORWARD(LazyLept, pixWriteStreamJp2k, 1, fp, pix, quality, nlevels, codec, hint, debug);
}

l_ok pixWriteStreamJpeg(FILE *fp, PIX *pixs, l_int32 quality, l_int32 progressive) {
    NV_FORWARD(LazyLept, pixWriteStreamJpeg, 1, fp, pixs, quality, progressive);
}

l_ok pixWriteStreamPng(FILE *fp, PIX *pix, l_float32 gamma) {
    NV_FORWARD(LazyLept, pixWriteStreamPng, 1, fp, pix, gamma);
}

l_ok readResolutionMemJpeg(const l_uint8 *data, size_t size, l_int32 *pxres, l_int32 *pyres) {
    NV_FORWARD(LazyLept, readResolutionMemJpeg, 1, data, size, pxres, pyres);
}

void leptSetStderrHandler(void (*handler)(const char *)) {
    // Kept for the opening; set at once when the library is open already (either way the
    // library gets the last handler set).
    g_leptPendingHandler.store(handler);
    if (g_leptOpened.load())
        NV_ENTRY(LazyLept, leptSetStderrHandler)(handler);
}

// ---- HarfBuzz ----

hb_blob_t *hb_blob_create(const char *data, unsigned int length, hb_memory_mode_t mode,
                          void *user_data, hb_destroy_func_t destroy) {
    NV_FORWARD(LazyHarfBuzz, hb_blob_create, nullptr, data, length, mode, user_data, destroy);
}

void hb_blob_destroy(hb_blob_t *blob) {
    NV_FORWARD_VOID(LazyHarfBuzz, hb_blob_destroy, blob);
}

const char *hb_blob_get_data(hb_blob_t *blob, unsigned int *length) {
    NV_FORWARD(LazyHarfBuzz, hb_blob_get_data, nullptr, blob, length);
}

void hb_buffer_add_utf8(hb_buffer_t *buffer, const char *text, int text_length,
                        unsigned int item_offset, int item_length) {
    NV_FORWARD_VOID(LazyHarfBuzz, hb_buffer_add_utf8, buffer, text, text_length, item_offset,
                    item_length);
}

void hb_buffer_clear_contents(hb_buffer_t *buffer) {
    NV_FORWARD_VOID(LazyHarfBuzz, hb_buffer_clear_contents, buffer);
}

hb_buffer_t *hb_buffer_create(void) {
    NV_FORWARD(LazyHarfBuzz, hb_buffer_create, nullptr);
}

void hb_buffer_destroy(hb_buffer_t *buffer) {
    NV_FORWARD_VOID(LazyHarfBuzz, hb_buffer_destroy, buffer);
}

hb_glyph_info_t *hb_buffer_get_glyph_infos(hb_buffer_t *buffer, unsigned int *length) {
    NV_FORWARD(LazyHarfBuzz, hb_buffer_get_glyph_infos, nullptr, buffer, length);
}

hb_glyph_position_t *hb_buffer_get_glyph_positions(hb_buffer_t *buffer, unsigned int *length) {
    NV_FORWARD(LazyHarfBuzz, hb_buffer_get_glyph_positions, nullptr, buffer, length);
}

void hb_buffer_guess_segment_properties(hb_buffer_t *buffer) {
    NV_FORWARD_VOID(LazyHarfBuzz, hb_buffer_guess_segment_properties, buffer);
}

void hb_buffer_set_direction(hb_buffer_t *buffer, hb_direction_t direction) {
    NV_FORWARD_VOID(LazyHarfBuzz, hb_buffer_set_direction, buffer, direction);
}

void hb_buffer_set_language(hb_buffer_t *buffer, hb_language_t language) {
    NV_FORWARD_VOID(LazyHarfBuzz, hb_buffer_set_language, buffer, language);
}

hb_face_t *hb_face_create(hb_blob_t *blob, unsigned int index) {
    NV_FORWARD(LazyHarfBuzz, hb_face_create, nullptr, blob, index);
}

void hb_face_destroy(hb_face_t *face) {
    NV_FORWARD_VOID(LazyHarfBuzz, hb_face_destroy, face);
}

hb_blob_t *hb_face_reference_blob(hb_face_t *face) {
    NV_FORWARD(LazyHarfBuzz, hb_face_reference_blob, nullptr, face);
}

void hb_font_destroy(hb_font_t *font) {
    NV_FORWARD_VOID(LazyHarfBuzz, hb_font_destroy, font);
}

hb_font_t *hb_ft_font_create(FT_Face ft_face, hb_destroy_func_t destroy) {
    NV_FORWARD(LazyHarfBuzz, hb_ft_font_create, nullptr, ft_face, destroy);
}

hb_language_t hb_language_from_string(const char *str, int len) {
    NV_FORWARD(LazyHarfBuzz, hb_language_from_string, nullptr, str, len);
}

void hb_set_add(hb_set_t *set, hb_codepoint_t codepoint) {
    NV_FORWARD_VOID(LazyHarfBuzz, hb_set_add, set, codepoint);
}

void hb_shape(hb_font_t *font, hb_buffer_t *buffer, const hb_feature_t *features,
              unsigned int num_features) {
    NV_FORWARD_VOID(LazyHarfBuzz, hb_shape, font, buffer, features, num_features);
}

// ---- HarfBuzzSubset ----

hb_subset_input_t *hb_subset_input_create_or_fail(void) {
    NV_FORWARD(LazyHarfBuzzSubset, hb_subset_input_create_or_fail, nullptr);
}

void hb_subset_input_destroy(hb_subset_input_t *input) {
    NV_FORWARD_VOID(LazyHarfBuzzSubset, hb_subset_input_destroy, input);
}

hb_set_t *hb_subset_input_glyph_set(hb_subset_input_t *input) {
    NV_FORWARD(LazyHarfBuzzSubset, hb_subset_input_glyph_set, nullptr, input);
}

void hb_subset_input_set_flags(hb_subset_input_t *input, unsigned value) {
    NV_FORWARD_VOID(LazyHarfBuzzSubset, hb_subset_input_set_flags, input, value);
}

hb_face_t *hb_subset_or_fail(hb_face_t *source, const hb_subset_input_t *input) {
    NV_FORWARD(LazyHarfBuzzSubset, hb_subset_or_fail, nullptr, source, input);
}

// ---- Lcms2 ----

cmsBool cmsCloseProfile(cmsHPROFILE hProfile) {
    NV_FORWARD(LazyLcms2, cmsCloseProfile, 0, hProfile);
}

cmsHPROFILE cmsCreate_sRGBProfile(void) {
    NV_FORWARD(LazyLcms2, cmsCreate_sRGBProfile, nullptr);
}

cmsBool cmsSaveProfileToMem(cmsHPROFILE hProfile, void *MemPtr, cmsUInt32Number *BytesNeeded) {
    NV_FORWARD(LazyLcms2, cmsSaveProfileToMem, 0, hProfile, MemPtr, BytesNeeded);
}

void cmsSetProfileVersion(cmsHPROFILE hProfile, cmsFloat64Number Version) {
    NV_FORWARD_VOID(LazyLcms2, cmsSetProfileVersion, hProfile, Version);
}

// ---- Gumbo ----

void gumbo_destroy_output(const GumboOptions *options, GumboOutput *output) {
    NV_FORWARD_VOID(LazyGumbo, gumbo_destroy_output, options, output);
}

const char *gumbo_normalized_tagname(GumboTag tag) {
    NV_FORWARD(LazyGumbo, gumbo_normalized_tagname, nullptr, tag);
}

GumboOutput *gumbo_parse_with_options(const GumboOptions *options, const char *buffer,
                                      size_t buffer_length) {
    NV_FORWARD(LazyGumbo, gumbo_parse_with_options, nullptr, options, buffer, buffer_length);
}

// ---- Jbig2dec ----

int jbig2_complete_page(Jbig2Ctx *ctx) {
    NV_FORWARD(LazyJbig2dec, jbig2_complete_page, 0, ctx);
}

Jbig2Allocator *jbig2_ctx_free(Jbig2Ctx *ctx) {
    NV_FORWARD(LazyJbig2dec, jbig2_ctx_free, nullptr, ctx);
}

Jbig2Ctx *jbig2_ctx_new_imp(Jbig2Allocator *allocator, Jbig2Options options,
                            Jbig2GlobalCtx *global_ctx, Jbig2ErrorCallback error_callback,
                            void *error_callback_data, int jbig2_version_major,
                            int jbig2_version_minor) {
    NV_FORWARD(LazyJbig2dec, jbig2_ctx_new_imp, nullptr, allocator, options, global_ctx,
               error_callback, error_callback_data, jbig2_version_major, jbig2_version_minor);
}

int jbig2_data_in(Jbig2Ctx *ctx, const unsigned char *data, size_t size) {
    NV_FORWARD(LazyJbig2dec, jbig2_data_in, 0, ctx, data, size);
}

Jbig2Allocator *jbig2_global_ctx_free(Jbig2GlobalCtx *global_ctx) {
    NV_FORWARD(LazyJbig2dec, jbig2_global_ctx_free, nullptr, global_ctx);
}

Jbig2GlobalCtx *jbig2_make_global_ctx(Jbig2Ctx *ctx) {
    NV_FORWARD(LazyJbig2dec, jbig2_make_global_ctx, nullptr, ctx);
}

Jbig2Image *jbig2_page_out(Jbig2Ctx *ctx) {
    NV_FORWARD(LazyJbig2dec, jbig2_page_out, nullptr, ctx);
}

void jbig2_release_page(Jbig2Ctx *ctx, Jbig2Image *image) {
    NV_FORWARD_VOID(LazyJbig2dec, jbig2_release_page, ctx, image);
}

// ---- OpenJpeg ----

opj_codec_t *opj_create_decompress(OPJ_CODEC_FORMAT format) {
    NV_FORWARD(LazyOpenJpeg, opj_create_decompress, nullptr, format);
}

OPJ_BOOL opj_decode(opj_codec_t *p_decompressor, opj_stream_t *p_stream, opj_image_t *p_image) {
    NV_FORWARD(LazyOpenJpeg, opj_decode, 0, p_decompressor, p_stream, p_image);
}

void opj_destroy_codec(opj_codec_t *p_codec) {
    NV_FORWARD_VOID(LazyOpenJpeg, opj_destroy_codec, p_codec);
}

void opj_image_destroy(opj_image_t *image) {
    NV_FORWARD_VOID(LazyOpenJpeg, opj_image_destroy, image);
}

OPJ_BOOL opj_read_header(opj_stream_t *p_stream, opj_codec_t *p_codec, opj_image_t **p_image) {
    NV_FORWARD(LazyOpenJpeg, opj_read_header, 0, p_stream, p_codec, p_image);
}

void opj_set_default_decoder_parameters(opj_dparameters_t *parameters) {
    NV_FORWARD_VOID(LazyOpenJpeg, opj_set_default_decoder_parameters, parameters);
}

OPJ_BOOL opj_set_error_handler(opj_codec_t *p_codec, opj_msg_callback p_callback,
                               void *p_user_data) {
    NV_FORWARD(LazyOpenJpeg, opj_set_error_handler, 0, p_codec, p_callback, p_user_data);
}

OPJ_BOOL opj_set_info_handler(opj_codec_t *p_codec, opj_msg_callback p_callback,
                              void *p_user_data) {
    NV_FORWARD(LazyOpenJpeg, opj_set_info_handler, 0, p_codec, p_callback, p_user_data);
}

OPJ_BOOL opj_set_warning_handler(opj_codec_t *p_codec, opj_msg_callback p_callback,
                                 void *p_user_data) {
    NV_FORWARD(LazyOpenJpeg, opj_set_warning_handler, 0, p_codec, p_callback, p_user_data);
}

OPJ_BOOL opj_setup_decoder(opj_codec_t *p_codec, opj_dparameters_t *parameters) {
    NV_FORWARD(LazyOpenJpeg, opj_setup_decoder, 0, p_codec, parameters);
}

opj_stream_t *opj_stream_default_create(OPJ_BOOL p_is_input) {
    NV_FORWARD(LazyOpenJpeg, opj_stream_default_create, nullptr, p_is_input);
}

void opj_stream_destroy(opj_stream_t *p_stream) {
    NV_FORWARD_VOID(LazyOpenJpeg, opj_stream_destroy, p_stream);
}

void opj_stream_set_read_function(opj_stream_t *p_stream, opj_stream_read_fn p_function) {
    NV_FORWARD_VOID(LazyOpenJpeg, opj_stream_set_read_function, p_stream, p_function);
}

void opj_stream_set_seek_function(opj_stream_t *p_stream, opj_stream_seek_fn p_function) {
    NV_FORWARD_VOID(LazyOpenJpeg, opj_stream_set_seek_function, p_stream, p_function);
}

void opj_stream_set_skip_function(opj_stream_t *p_stream, opj_stream_skip_fn p_function) {
    NV_FORWARD_VOID(LazyOpenJpeg, opj_stream_set_skip_function, p_stream, p_function);
}

void opj_stream_set_user_data(opj_stream_t *p_stream, void *p_data,
                              opj_stream_free_user_data_fn p_function) {
    NV_FORWARD_VOID(LazyOpenJpeg, opj_stream_set_user_data, p_stream, p_data, p_function);
}

void opj_stream_set_user_data_length(opj_stream_t *p_stream, OPJ_UINT64 data_length) {
    NV_FORWARD_VOID(LazyOpenJpeg, opj_stream_set_user_data_length, p_stream, data_length);
}

// ---- MuJS ----

void js_construct(js_State *J, int n) {
    NV_FORWARD_VOID(LazyMuJS, js_construct, J, n);
}

void js_copy(js_State *J, int idx) {
    NV_FORWARD_VOID(LazyMuJS, js_copy, J, idx);
}

void js_defaccessor(js_State *J, int idx, const char *name, int atts) {
    NV_FORWARD_VOID(LazyMuJS, js_defaccessor, J, idx, name, atts);
}

void js_defglobal(js_State *J, const char *name, int atts) {
    NV_FORWARD_VOID(LazyMuJS, js_defglobal, J, name, atts);
}

void js_defproperty(js_State *J, int idx, const char *name, int atts) {
    NV_FORWARD_VOID(LazyMuJS, js_defproperty, J, idx, name, atts);
}

int js_dostring(js_State *J, const char *source) {
    NV_FORWARD(LazyMuJS, js_dostring, 0, J, source);
}

void js_endtry(js_State *J) {
    NV_FORWARD_VOID(LazyMuJS, js_endtry, J);
}

void js_freestate(js_State *J) {
    NV_FORWARD_VOID(LazyMuJS, js_freestate, J);
}

void *js_getcontext(js_State *J) {
    NV_FORWARD(LazyMuJS, js_getcontext, nullptr, J);
}

void js_getglobal(js_State *J, const char *name) {
    NV_FORWARD_VOID(LazyMuJS, js_getglobal, J, name);
}

void js_getindex(js_State *J, int idx, int i) {
    NV_FORWARD_VOID(LazyMuJS, js_getindex, J, idx, i);
}

int js_getlength(js_State *J, int idx) {
    NV_FORWARD(LazyMuJS, js_getlength, 0, J, idx);
}

void js_getproperty(js_State *J, int idx, const char *name) {
    NV_FORWARD_VOID(LazyMuJS, js_getproperty, J, idx, name);
}

void js_getregistry(js_State *J, const char *name) {
    NV_FORWARD_VOID(LazyMuJS, js_getregistry, J, name);
}

int js_gettop(js_State *J) {
    NV_FORWARD(LazyMuJS, js_gettop, 0, J);
}

int js_hasproperty(js_State *J, int idx, const char *name) {
    NV_FORWARD(LazyMuJS, js_hasproperty, 0, J, idx, name);
}

int js_isarray(js_State *J, int idx) {
    NV_FORWARD(LazyMuJS, js_isarray, 0, J, idx);
}

int js_iscoercible(js_State *J, int idx) {
    NV_FORWARD(LazyMuJS, js_iscoercible, 0, J, idx);
}

int js_isdefined(js_State *J, int idx) {
    NV_FORWARD(LazyMuJS, js_isdefined, 0, J, idx);
}

int js_isobject(js_State *J, int idx) {
    NV_FORWARD(LazyMuJS, js_isobject, 0, J, idx);
}

void js_newcfunction(js_State *J, js_CFunction fun, const char *name, int length) {
    NV_FORWARD_VOID(LazyMuJS, js_newcfunction, J, fun, name, length);
}

void js_newerror(js_State *J, const char *message) {
    NV_FORWARD_VOID(LazyMuJS, js_newerror, J, message);
}

void js_newobject(js_State *J) {
    NV_FORWARD_VOID(LazyMuJS, js_newobject, J);
}

js_State *js_newstate(js_Alloc alloc, void *actx, int flags) {
    NV_FORWARD(LazyMuJS, js_newstate, nullptr, alloc, actx, flags);
}

void js_newuserdata(js_State *J, const char *tag, void *data, js_Finalize finalize) {
    NV_FORWARD_VOID(LazyMuJS, js_newuserdata, J, tag, data, finalize);
}

int js_pcall(js_State *J, int n) {
    NV_FORWARD(LazyMuJS, js_pcall, 0, J, n);
}

int js_ploadstring(js_State *J, const char *filename, const char *source) {
    NV_FORWARD(LazyMuJS, js_ploadstring, 0, J, filename, source);
}

void js_pop(js_State *J, int n) {
    NV_FORWARD_VOID(LazyMuJS, js_pop, J, n);
}

void js_pushboolean(js_State *J, int v) {
    NV_FORWARD_VOID(LazyMuJS, js_pushboolean, J, v);
}

void js_pushglobal(js_State *J) {
    NV_FORWARD_VOID(LazyMuJS, js_pushglobal, J);
}

void js_pushnull(js_State *J) {
    NV_FORWARD_VOID(LazyMuJS, js_pushnull, J);
}

void js_pushnumber(js_State *J, double v) {
    NV_FORWARD_VOID(LazyMuJS, js_pushnumber, J, v);
}

void js_pushstring(js_State *J, const char *v) {
    NV_FORWARD_VOID(LazyMuJS, js_pushstring, J, v);
}

void js_pushundefined(js_State *J) {
    NV_FORWARD_VOID(LazyMuJS, js_pushundefined, J);
}

void js_replace(js_State *J, int idx) {
    NV_FORWARD_VOID(LazyMuJS, js_replace, J, idx);
}

void *js_savetry(js_State *J) {
    NV_FORWARD(LazyMuJS, js_savetry, nullptr, J);
}

void js_setcontext(js_State *J, void *uctx) {
    NV_FORWARD_VOID(LazyMuJS, js_setcontext, J, uctx);
}

void js_setproperty(js_State *J, int idx, const char *name) {
    NV_FORWARD_VOID(LazyMuJS, js_setproperty, J, idx, name);
}

void js_setregistry(js_State *J, const char *name) {
    NV_FORWARD_VOID(LazyMuJS, js_setregistry, J, name);
}

void js_throw(js_State *J) {
    // Only a state the library made can throw, so the library is there.
    if (LazyMuJS::Library().load())
        NV_ENTRY(LazyMuJS, js_throw)(J);
    std::abort();
}

int js_toboolean(js_State *J, int idx) {
    NV_FORWARD(LazyMuJS, js_toboolean, 0, J, idx);
}

int js_tointeger(js_State *J, int idx) {
    NV_FORWARD(LazyMuJS, js_tointeger, 0, J, idx);
}

double js_tonumber(js_State *J, int idx) {
    NV_FORWARD(LazyMuJS, js_tonumber, 0, J, idx);
}

const char *js_tostring(js_State *J, int idx) {
    NV_FORWARD(LazyMuJS, js_tostring, nullptr, J, idx);
}

void *js_touserdata(js_State *J, int idx, const char *tag) {
    NV_FORWARD(LazyMuJS, js_touserdata, nullptr, J, idx, tag);
}

int js_tryboolean(js_State *J, int idx, int error) {
    NV_FORWARD(LazyMuJS, js_tryboolean, 0, J, idx, error);
}

int js_tryinteger(js_State *J, int idx, int error) {
    NV_FORWARD(LazyMuJS, js_tryinteger, 0, J, idx, error);
}

double js_trynumber(js_State *J, int idx, double error) {
    NV_FORWARD(LazyMuJS, js_trynumber, 0, J, idx, error);
}

const char *js_tryrepr(js_State *J, int idx, const char *error) {
    NV_FORWARD(LazyMuJS, js_tryrepr, nullptr, J, idx, error);
}

const char *js_trystring(js_State *J, int idx, const char *error) {
    NV_FORWARD(LazyMuJS, js_trystring, nullptr, J, idx, error);
}

// ---- OpenMP (the recognition engine's threads) ----

void omp_set_dynamic(int dynamic_threads) {
    NV_FORWARD_VOID(LazyGomp, omp_set_dynamic, dynamic_threads);
}

} // extern "C"
