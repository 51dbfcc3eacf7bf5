// Tesseract opened on first use. The recognition code calls the engine's C functions by
// their own names; this file defines those names and hands each call to the library, which is
// opened (with its archive, network and image dependencies) the first time an engine is made
// instead of whenever the imaging layer loads. When the library cannot be opened, no engine is
// made and recognition reports that its data does not load.
#include "platform/nvSharedLibrary.h"

#include <tesseract/capi.h>

namespace {

#define NV_TESSERACT_ENTRIES(X)                                                                    \
    X(TessBaseAPICreate)                                                                           \
    X(TessBaseAPIDelete)                                                                           \
    X(TessBaseAPIEnd)                                                                              \
    X(TessBaseAPIInit4)                                                                            \
    X(TessBaseAPIClear)                                                                            \
    X(TessBaseAPISetImage2)                                                                        \
    X(TessBaseAPISetSourceResolution)                                                              \
    X(TessBaseAPISetPageSegMode)                                                                   \
    X(TessBaseAPIGetUTF8Text)                                                                      \
    X(TessBaseAPIGetTsvText)                                                                       \
    X(TessBaseAPIDetectOrientationScript)                                                          \
    X(TessDeleteText)

NV_SHARED_LIBRARY_TABLE(Tesseract, NV_TESSERACT_ENTRIES, NV_TESSERACT_SONAME, false,
                        "text recognition");

#undef NV_TESSERACT_ENTRIES

} // namespace

extern "C" {

TessBaseAPI *TessBaseAPICreate() {
    NV_FORWARD(Tesseract, TessBaseAPICreate, nullptr);
}

void TessBaseAPIDelete(TessBaseAPI *handle) {
    NV_FORWARD_VOID(Tesseract, TessBaseAPIDelete, handle);
}

void TessBaseAPIEnd(TessBaseAPI *handle) {
    NV_FORWARD_VOID(Tesseract, TessBaseAPIEnd, handle);
}

int TessBaseAPIInit4(TessBaseAPI *handle, const char *datapath, const char *language,
                     TessOcrEngineMode mode, char **configs, int configs_size, char **vars_vec,
                     char **vars_values, size_t vars_vec_size, BOOL set_only_non_debug_params) {
    NV_FORWARD(Tesseract, TessBaseAPIInit4, -1, handle, datapath, language, mode, configs,
               configs_size, vars_vec, vars_values, vars_vec_size, set_only_non_debug_params);
}

void TessBaseAPIClear(TessBaseAPI *handle) {
    NV_FORWARD_VOID(Tesseract, TessBaseAPIClear, handle);
}

void TessBaseAPISetImage2(TessBaseAPI *handle, struct Pix *pix) {
    NV_FORWARD_VOID(Tesseract, TessBaseAPISetImage2, handle, pix);
}

void TessBaseAPISetSourceResolution(TessBaseAPI *handle, int ppi) {
    NV_FORWARD_VOID(Tesseract, TessBaseAPISetSourceResolution, handle, ppi);
}

void TessBaseAPISetPageSegMode(TessBaseAPI *handle, TessPageSegMode mode) {
    NV_FORWARD_VOID(Tesseract, TessBaseAPISetPageSegMode, handle, mode);
}

char *TessBaseAPIGetUTF8Text(TessBaseAPI *handle) {
    NV_FORWARD(Tesseract, TessBaseAPIGetUTF8Text, nullptr, handle);
}

char *TessBaseAPIGetTsvText(TessBaseAPI *handle, int page_number) {
    NV_FORWARD(Tesseract, TessBaseAPIGetTsvText, nullptr, handle, page_number);
}

BOOL TessBaseAPIDetectOrientationScript(TessBaseAPI *handle, int *orient_deg, float *orient_conf,
                                        const char **script_name, float *script_conf) {
    NV_FORWARD(Tesseract, TessBaseAPIDetectOrientationScript, FALSE, handle, orient_deg,
               orient_conf, script_name, script_conf);
}

void TessDeleteText(const char *text) {
    NV_FORWARD_VOID(Tesseract, TessDeleteText, text);
}

} // extern "C"
