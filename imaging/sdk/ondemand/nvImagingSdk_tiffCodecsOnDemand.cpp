// The TIFF library is linked into the module; the codecs it calls only for rarer compressions
// (LERC, Zstandard, LZMA, WebP, JBIG and the faster Deflate) are opened on first use. Bound at
// load, they and the C++ runtime that LERC brings cost about as much as a whole split of a
// G4 file; Group 4, LZW, PackBits, JPEG and zlib Deflate need none of them. When a codec
// cannot be opened, a line on stderr says so and the page fails as a damaged one would: the
// creating functions give null, the others an error code.
#include "platform/nvSharedLibrary.h"

#include <Lerc_c_api.h>
#include <cstddef>
#include <cstdint>
#include <libdeflate.h>
#include <lzma.h>
#include <webp/decode.h>
#include <webp/encode.h>
#include <zstd.h>
extern "C" {
#include <jbig.h>
}

namespace {

// Stands in for the compression functions that the TIFF library calls, by defining functions with
// the same names and parameters as the real ones. A list macro for each library names its entry
// points, NV_SHARED_LIBRARY_TABLE makes a table from that list, and each definition below passes
// its arguments through the table to the real function. Where a result is due, the forwarder also
// names the value to give when the library cannot be opened, chosen so that the caller's usual
// error check catches it. A new entry point therefore needs a line in the list, a forwarder and a
// fallback in that function's own convention.
#define NV_LERC_ENTRIES(X)                                                                         \
    X(lerc_decode)                                                                                 \
    X(lerc_encodeForVersion)                                                                       \
    X(lerc_getBlobInfo)

// The closing text says what is lost, for the line on stderr; the table for Deflate passes a null
// there and stays silent.
NV_SHARED_LIBRARY_TABLE(LazyLerc, NV_LERC_ENTRIES, NV_LERC_SONAME, false, "LERC coding of TIFF");

// One-shot and streaming calls share this table, as do the two calls that interpret result codes,
// so a fallback code from one entry is judged by the fallbacks of others when the library is
// absent.
#define NV_ZSTD_ENTRIES(X)                                                                         \
    X(ZSTD_compress)                                                                               \
    X(ZSTD_compressBound)                                                                          \
    X(ZSTD_compressStream)                                                                         \
    X(ZSTD_createCStream)                                                                          \
    X(ZSTD_createDStream)                                                                          \
    X(ZSTD_decompress)                                                                             \
    X(ZSTD_decompressStream)                                                                       \
    X(ZSTD_endStream)                                                                              \
    X(ZSTD_freeCStream)                                                                            \
    X(ZSTD_freeDStream)                                                                            \
    X(ZSTD_getErrorName)                                                                           \
    X(ZSTD_initCStream)                                                                            \
    X(ZSTD_initDStream)                                                                            \
    X(ZSTD_isError)                                                                                \
    X(ZSTD_maxCLevel)

NV_SHARED_LIBRARY_TABLE(LazyZstd, NV_ZSTD_ENTRIES, NV_ZSTD_SONAME, false,
                        "Zstandard coding of TIFF");

#define NV_LZMA_ENTRIES(X)                                                                         \
    X(lzma_code)                                                                                   \
    X(lzma_end)                                                                                    \
    X(lzma_lzma_preset)                                                                            \
    X(lzma_memusage)                                                                               \
    X(lzma_stream_decoder)                                                                         \
    X(lzma_stream_encoder)

NV_SHARED_LIBRARY_TABLE(LazyLzma, NV_LZMA_ENTRIES, NV_LZMA_SONAME, false, "LZMA coding of TIFF");

// The three names ending in Internal are here because WebPConfigInit, WebPPictureInit and
// WebPInitDecBuffer are inline functions in the WebP headers. Code compiled against those headers
// refers to the Internal functions, so those are the symbols to supply.
#define NV_WEBP_ENTRIES(X)                                                                         \
    X(WebPConfigInitInternal)                                                                      \
    X(WebPEncode)                                                                                  \
    X(WebPFreeDecBuffer)                                                                           \
    X(WebPIAppend)                                                                                 \
    X(WebPIDecGetRGB)                                                                              \
    X(WebPIDelete)                                                                                 \
    X(WebPINewDecoder)                                                                             \
    X(WebPInitDecBufferInternal)                                                                   \
    X(WebPPictureFree)                                                                             \
    X(WebPPictureImportRGB)                                                                        \
    X(WebPPictureImportRGBA)                                                                       \
    X(WebPPictureInitInternal)                                                                     \
    X(WebPValidateConfig)

NV_SHARED_LIBRARY_TABLE(LazyWebP, NV_WEBP_ENTRIES, NV_WEBP_SONAME, false, "WebP coding of TIFF");

// Coding and decoding keep separate state structures, which the caller owns; the init and free
// entries of each must come from the same library as the calls between them, hence one table for
// both.
#define NV_JBIG_ENTRIES(X)                                                                         \
    X(jbg_dec_free)                                                                                \
    X(jbg_dec_getimage)                                                                            \
    X(jbg_dec_getsize)                                                                             \
    X(jbg_dec_in)                                                                                  \
    X(jbg_dec_init)                                                                                \
    X(jbg_enc_free)                                                                                \
    X(jbg_enc_init)                                                                                \
    X(jbg_enc_out)                                                                                 \
    X(jbg_newlen)                                                                                  \
    X(jbg_strerror)

NV_SHARED_LIBRARY_TABLE(LazyJbig, NV_JBIG_ENTRIES, NV_JBIG_SONAME, false, "JBIG coding of TIFF");

#define NV_DEFLATE_ENTRIES(X)                                                                      \
    X(libdeflate_alloc_compressor)                                                                 \
    X(libdeflate_alloc_decompressor)                                                               \
    X(libdeflate_free_compressor)                                                                  \
    X(libdeflate_free_decompressor)                                                                \
    X(libdeflate_zlib_compress)                                                                    \
    X(libdeflate_zlib_compress_bound)                                                              \
    X(libdeflate_zlib_decompress)

// The TIFF library falls back on zlib when the faster Deflate cannot be set up: no line.
NV_SHARED_LIBRARY_TABLE(LazyDeflate, NV_DEFLATE_ENTRIES, NV_DEFLATE_SONAME, false, nullptr);

#undef NV_LERC_ENTRIES
#undef NV_ZSTD_ENTRIES
#undef NV_LZMA_ENTRIES
#undef NV_WEBP_ENTRIES
#undef NV_JBIG_ENTRIES
#undef NV_DEFLATE_ENTRIES

// LERC reports success as 0 and failure as a nonzero status, so 1 reads as a failure in all three
// LERC forwarders.
constexpr lerc_status kLercFailed = 1;
// What a Zstandard call gives for "generic error" (its error codes are negated small numbers).
constexpr size_t kZstdGenericError = size_t(-1);

} // namespace

// ---- LERC ----

lerc_status lerc_decode(const unsigned char *pLercBlob, unsigned int blobSize, int nMasks,
                        unsigned char *pValidBytes, int nDepth, int nCols, int nRows, int nBands,
                        unsigned int dataType, void *pData) {
    // The forwarders stand outside the unnamed namespace so that the linker can see them. They
    // take their C linkage from the declarations in the included headers, so the parameter types
    // must match those exactly: with a different type the definition would be a C++ overload under
    // a mangled name, and a C caller would not find it.
    NV_FORWARD(LazyLerc, lerc_decode, kLercFailed, pLercBlob, blobSize, nMasks, pValidBytes, nDepth,
               nCols, nRows, nBands, dataType, pData);
}

lerc_status lerc_encodeForVersion(const void *pData, int codecVersion, unsigned int dataType,
                                  int nDepth, int nCols, int nRows, int nBands, int nMasks,
                                  const unsigned char *pValidBytes, double maxZErr,
                                  unsigned char *pOutBuffer, unsigned int outBufferSize,
                                  unsigned int *nBytesWritten) {
    NV_FORWARD(LazyLerc, lerc_encodeForVersion, kLercFailed, pData, codecVersion, dataType, nDepth,
               nCols, nRows, nBands, nMasks, pValidBytes, maxZErr, pOutBuffer, outBufferSize,
               nBytesWritten);
}

lerc_status lerc_getBlobInfo(const unsigned char *pLercBlob, unsigned int blobSize,
                             unsigned int *infoArray, double *dataRangeArray, int infoArraySize,
                             int dataRangeArraySize) {
    // The two arrays are filled by the real function only, so a caller must look at the status
    // before it reads sizes or ranges from them.
    NV_FORWARD(LazyLerc, lerc_getBlobInfo, kLercFailed, pLercBlob, blobSize, infoArray,
               dataRangeArray, infoArraySize, dataRangeArraySize);
}

// ---- Zstandard ----

size_t ZSTD_compress(void *dst, size_t dstCapacity, const void *src, size_t srcSize,
                     int compressionLevel) {
    // The result is either a compressed size or an error code in the same size_t. The fallback is
    // the largest size_t value, which ZSTD_isError tells apart from a real size; 0 would pass for
    // a result of no bytes.
    NV_FORWARD(LazyZstd, ZSTD_compress, kZstdGenericError, dst, dstCapacity, src, srcSize,
               compressionLevel);
}

size_t ZSTD_compressBound(size_t srcSize) {
    // This fallback must be tested with ZSTD_isError before it is used as a buffer size: taken as
    // a size it is 2^64 - 1 where size_t has 64 bits.
    NV_FORWARD(LazyZstd, ZSTD_compressBound, kZstdGenericError, srcSize);
}

size_t ZSTD_compressStream(ZSTD_CStream *zcs, ZSTD_outBuffer *output, ZSTD_inBuffer *input) {
    NV_FORWARD(LazyZstd, ZSTD_compressStream, kZstdGenericError, zcs, output, input);
}

ZSTD_CStream *ZSTD_createCStream(void) {
    // The function has no parameters, so nothing follows the last comma; the comma itself stays,
    // to give the macro its empty argument list. Null is also what Zstandard gives when it cannot
    // allocate a stream, so callers need no extra check.
    NV_FORWARD(LazyZstd, ZSTD_createCStream, nullptr, );
}

ZSTD_DStream *ZSTD_createDStream(void) {
    NV_FORWARD(LazyZstd, ZSTD_createDStream, nullptr, );
}

size_t ZSTD_decompress(void *dst, size_t dstCapacity, const void *src, size_t compressedSize) {
    NV_FORWARD(LazyZstd, ZSTD_decompress, kZstdGenericError, dst, dstCapacity, src, compressedSize);
}

size_t ZSTD_decompressStream(ZSTD_DStream *zds, ZSTD_outBuffer *output, ZSTD_inBuffer *input) {
    // Zero from this call means that a frame is completely decoded, so it cannot serve as the
    // fallback: a missing library would look like a finished page.
    NV_FORWARD(LazyZstd, ZSTD_decompressStream, kZstdGenericError, zds, output, input);
}

size_t ZSTD_endStream(ZSTD_CStream *zcs, ZSTD_outBuffer *output) {
    // A positive result counts the bytes still to be flushed and 0 means done. A caller that loops
    // until 0 has to test for an error first, since the fallback is positive as well.
    NV_FORWARD(LazyZstd, ZSTD_endStream, kZstdGenericError, zcs, output);
}

size_t ZSTD_freeCStream(ZSTD_CStream *zcs) {
    // Here 0, meaning no error, is right: without the library ZSTD_createCStream gave null, so
    // there is no stream to release and nothing has failed.
    NV_FORWARD(LazyZstd, ZSTD_freeCStream, 0, zcs);
}

size_t ZSTD_freeDStream(ZSTD_DStream *zds) {
    NV_FORWARD(LazyZstd, ZSTD_freeDStream, 0, zds);
}

const char *ZSTD_getErrorName(size_t code) {
    // Takes the place of the library's own wording, whatever the code. For example,
    // ZSTD_decompress falls back to size_t(-1), ZSTD_isError then answers 1, and a caller that
    // asks for the name gets this text for its message.
    NV_FORWARD(LazyZstd, ZSTD_getErrorName, "Zstandard library not available", code);
}

size_t ZSTD_initCStream(ZSTD_CStream *zcs, int compressionLevel) {
    NV_FORWARD(LazyZstd, ZSTD_initCStream, kZstdGenericError, zcs, compressionLevel);
}

size_t ZSTD_initDStream(ZSTD_DStream *zds) {
    NV_FORWARD(LazyZstd, ZSTD_initDStream, kZstdGenericError, zds);
}

unsigned ZSTD_isError(size_t code) {
    // Without the library no code can stand for a success, so each one counts as an error. An
    // answer of 0 would turn the fallback size_t(-1) of the other calls into a valid length.
    NV_FORWARD(LazyZstd, ZSTD_isError, 1u, code);
}

int ZSTD_maxCLevel(void) {
    // With 0 as the highest level, no positive level passes a comparison with it.
    NV_FORWARD(LazyZstd, ZSTD_maxCLevel, 0, );
}

// ---- LZMA ----

lzma_ret lzma_code(lzma_stream *strm, lzma_action action) {
    // LZMA_OK is 0, so a named error is needed here. LZMA_PROG_ERROR ends a coding loop, where
    // LZMA_OK would ask for another round.
    NV_FORWARD(LazyLzma, lzma_code, LZMA_PROG_ERROR, strm, action);
}

void lzma_end(lzma_stream *strm) {
    NV_FORWARD_VOID(LazyLzma, lzma_end, strm);
}

lzma_bool lzma_lzma_preset(lzma_options_lzma *options, uint32_t preset) {
    // The sense is reversed in this function: liblzma returns true when the preset is not
    // supported and false on success. Changing the fallback to false would let a caller go on with
    // options that were never filled in.
    NV_FORWARD(LazyLzma, lzma_lzma_preset, true, options, preset);
}

uint64_t lzma_memusage(const lzma_stream *strm) {
    // liblzma itself gives 0 when it cannot tell the memory use, so the fallback adds no new case.
    NV_FORWARD(LazyLzma, lzma_memusage, 0, strm);
}

lzma_ret lzma_stream_decoder(lzma_stream *strm, uint64_t memlimit, uint32_t flags) {
    // Setting up a decoder or an encoder fails with LZMA_MEM_ERROR, one of the results that
    // liblzma documents for both calls, so the caller stops before it reaches lzma_code.
    NV_FORWARD(LazyLzma, lzma_stream_decoder, LZMA_MEM_ERROR, strm, memlimit, flags);
}

lzma_ret lzma_stream_encoder(lzma_stream *strm, const lzma_filter *filters, lzma_check check) {
    NV_FORWARD(LazyLzma, lzma_stream_encoder, LZMA_MEM_ERROR, strm, filters, check);
}

// ---- WebP ----

int WebPConfigInitInternal(WebPConfig *config, WebPPreset preset, float quality, int version) {
    // The version argument carries the ABI number from the headers the caller was compiled with.
    // The opened library compares it with its own and returns 0 on a mismatch, the same answer as
    // the fallback, so both cases end at one check.
    NV_FORWARD(LazyWebP, WebPConfigInitInternal, 0, config, preset, quality, version);
}

int WebPEncode(const WebPConfig *config, WebPPicture *picture) {
    NV_FORWARD(LazyWebP, WebPEncode, 0, config, picture);
}

void WebPFreeDecBuffer(WebPDecBuffer *buffer) {
    NV_FORWARD_VOID(LazyWebP, WebPFreeDecBuffer, buffer);
}

VP8StatusCode WebPIAppend(WebPIDecoder *idec, const uint8_t *data, size_t data_size) {
    // Unlike the WebP calls that return int, a status of 0 is VP8_STATUS_OK here.
    // VP8_STATUS_SUSPENDED would not do either, as it asks for more data; the chosen status is a
    // final refusal.
    NV_FORWARD(LazyWebP, WebPIAppend, VP8_STATUS_UNSUPPORTED_FEATURE, idec, data, data_size);
}

uint8_t *WebPIDecGetRGB(const WebPIDecoder *idec, int *last_y, int *width, int *height,
                        int *stride) {
    // Null is also the library's answer while no rows are decoded yet. The output pointers are
    // filled by the real function, so they hold nothing to rely on after a null.
    NV_FORWARD(LazyWebP, WebPIDecGetRGB, nullptr, idec, last_y, width, height, stride);
}

void WebPIDelete(WebPIDecoder *idec) {
    // A void function has no fallback to name. The matching WebPINewDecoder gives null without the
    // library, so no decoder exists then that would need deleting.
    NV_FORWARD_VOID(LazyWebP, WebPIDelete, idec);
}

WebPIDecoder *WebPINewDecoder(WebPDecBuffer *output_buffer) {
    NV_FORWARD(LazyWebP, WebPINewDecoder, nullptr, output_buffer);
}

int WebPInitDecBufferInternal(WebPDecBuffer *buffer, int version) {
    NV_FORWARD(LazyWebP, WebPInitDecBufferInternal, 0, buffer, version);
}

void WebPPictureFree(WebPPicture *picture) {
    NV_FORWARD_VOID(LazyWebP, WebPPictureFree, picture);
}

int WebPPictureImportRGB(WebPPicture *picture, const uint8_t *rgb, int rgb_stride) {
    // Importing allocates the picture's own sample planes inside the library, which is why
    // WebPPictureFree has to go through the same table.
    NV_FORWARD(LazyWebP, WebPPictureImportRGB, 0, picture, rgb, rgb_stride);
}

int WebPPictureImportRGBA(WebPPicture *picture, const uint8_t *rgba, int rgba_stride) {
    NV_FORWARD(LazyWebP, WebPPictureImportRGBA, 0, picture, rgba, rgba_stride);
}

int WebPPictureInitInternal(WebPPicture *picture, int version) {
    NV_FORWARD(LazyWebP, WebPPictureInitInternal, 0, picture, version);
}

int WebPValidateConfig(const WebPConfig *config) {
    NV_FORWARD(LazyWebP, WebPValidateConfig, 0, config);
}

// ---- JBIG ----

void jbg_dec_free(struct jbg_dec_state *s) {
    NV_FORWARD_VOID(LazyJbig, jbg_dec_free, s);
}

unsigned char *jbg_dec_getimage(const struct jbg_dec_state *s, int plane) {
    // The image belongs to the decoder state and is released by jbg_dec_free, so a caller must
    // copy the rows before that. The fallback null goes with the size of 0 from jbg_dec_getsize.
    NV_FORWARD(LazyJbig, jbg_dec_getimage, nullptr, s, plane);
}

unsigned long jbg_dec_getsize(const struct jbg_dec_state *s) {
    NV_FORWARD(LazyJbig, jbg_dec_getsize, 0, s);
}

int jbg_dec_in(struct jbg_dec_state *s, unsigned char *data, size_t len, size_t *cnt) {
    // JBG_EOK is 0 and JBG_EAGAIN asks for more data, so the fallback is JBG_EABORT, which is
    // neither. As jbg_dec_init returns nothing, this is the first decoding call that can tell the
    // caller the library is absent.
    NV_FORWARD(LazyJbig, jbg_dec_in, JBG_EABORT, s, data, len, cnt);
}

void jbg_dec_init(struct jbg_dec_state *s) {
    NV_FORWARD_VOID(LazyJbig, jbg_dec_init, s);
}

void jbg_enc_free(struct jbg_enc_state *s) {
    NV_FORWARD_VOID(LazyJbig, jbg_enc_free, s);
}

void jbg_enc_init(struct jbg_enc_state *s, unsigned long x, unsigned long y, int planes,
                  unsigned char **p, void (*data_out)(unsigned char *start, size_t len, void *file),
                  void *file) {
    // The library keeps data_out and file in the state and calls data_out from jbg_enc_out with
    // each piece of coded output, so both must stay valid until that call has returned.
    NV_FORWARD_VOID(LazyJbig, jbg_enc_init, s, x, y, planes, p, data_out, file);
}

void jbg_enc_out(struct jbg_enc_state *s) {
    NV_FORWARD_VOID(LazyJbig, jbg_enc_out, s);
}

int jbg_newlen(unsigned char *bie, size_t len) {
    // Works on the coded data in place, and returns a status rather than a length, so the fallback
    // is the same error code as for jbg_dec_in.
    NV_FORWARD(LazyJbig, jbg_newlen, JBG_EABORT, bie, len);
}

const char *jbg_strerror(int errnum) {
    // The caller gets a constant string in both cases and must not free it.
    NV_FORWARD(LazyJbig, jbg_strerror, "JBIG library not available", errnum);
}

// ---- Deflate ----

libdeflate_compressor *libdeflate_alloc_compressor(int compression_level) {
    // This null is what sends the TIFF library back to zlib, so it must remain a null and not
    // become some other sign of failure.
    NV_FORWARD(LazyDeflate, libdeflate_alloc_compressor, nullptr, compression_level);
}

libdeflate_decompressor *libdeflate_alloc_decompressor(void) {
    NV_FORWARD(LazyDeflate, libdeflate_alloc_decompressor, nullptr, );
}

void libdeflate_free_compressor(libdeflate_compressor *compressor) {
    NV_FORWARD_VOID(LazyDeflate, libdeflate_free_compressor, compressor);
}

void libdeflate_free_decompressor(libdeflate_decompressor *decompressor) {
    NV_FORWARD_VOID(LazyDeflate, libdeflate_free_decompressor, decompressor);
}

size_t libdeflate_zlib_compress(libdeflate_compressor *compressor, const void *in, size_t in_nbytes,
                                void *out, size_t out_nbytes_avail) {
    // libdeflate returns 0 when the output does not fit in out_nbytes_avail, so callers already
    // take 0 as a failure and not as an empty result.
    NV_FORWARD(LazyDeflate, libdeflate_zlib_compress, 0, compressor, in, in_nbytes, out,
               out_nbytes_avail);
}

size_t libdeflate_zlib_compress_bound(libdeflate_compressor *compressor, size_t in_nbytes) {
    NV_FORWARD(LazyDeflate, libdeflate_zlib_compress_bound, 0, compressor, in_nbytes);
}

libdeflate_result libdeflate_zlib_decompress(libdeflate_decompressor *decompressor, const void *in,
                                             size_t in_nbytes, void *out, size_t out_nbytes_avail,
                                             size_t *actual_out_nbytes_ret) {
    // LIBDEFLATE_SUCCESS is 0, so the fallback has to be a named failure.
    // LIBDEFLATE_INSUFFICIENT_SPACE would suggest another try with a larger buffer;
    // LIBDEFLATE_BAD_DATA does not.
    NV_FORWARD(LazyDeflate, libdeflate_zlib_decompress, LIBDEFLATE_BAD_DATA, decompressor, in,
               in_nbytes, out, out_nbytes_avail, actual_out_nbytes_ret);
}
