// CUPS opened on first use. The printing code calls the CUPS functions by their own names;
// this file defines those names and hands each call to the library, which is opened (with its
// TLS, Kerberos and service discovery dependencies) the first time a document is printed
// instead of whenever the imaging layer loads. When the library cannot be opened, no printer
// is found and the print reports that.
#include "platform/nvSharedLibrary.h"

#include <cups/cups.h>

namespace {

#define NV_CUPS_ENTRIES(X)                                                                         \
    X(cupsSetServer)                                                                               \
    X(cupsGetNamedDest)                                                                            \
    X(cupsFreeDests)                                                                               \
    X(cupsAddOption)                                                                               \
    X(cupsFreeOptions)                                                                             \
    X(cupsCreateJob)                                                                               \
    X(cupsStartDocument)                                                                           \
    X(cupsWriteRequestData)                                                                        \
    X(cupsFinishDocument)                                                                          \
    X(cupsCancelJob2)                                                                              \
    X(cupsLastErrorString)

NV_SHARED_LIBRARY_TABLE(Cups, NV_CUPS_ENTRIES, NV_CUPS_SONAME, false, "printing");

#undef NV_CUPS_ENTRIES

} // namespace

extern "C" {

void cupsSetServer(const char *server) {
    NV_FORWARD_VOID(Cups, cupsSetServer, server);
}

cups_dest_t *cupsGetNamedDest(http_t *http, const char *name, const char *instance) {
    NV_FORWARD(Cups, cupsGetNamedDest, nullptr, http, name, instance);
}

void cupsFreeDests(int num_dests, cups_dest_t *dests) {
    NV_FORWARD_VOID(Cups, cupsFreeDests, num_dests, dests);
}

int cupsAddOption(const char *name, const char *value, int num_options, cups_option_t **options) {
    NV_FORWARD(Cups, cupsAddOption, num_options, name, value, num_options, options);
}

void cupsFreeOptions(int num_options, cups_option_t *options) {
    NV_FORWARD_VOID(Cups, cupsFreeOptions, num_options, options);
}

int cupsCreateJob(http_t *http, const char *name, const char *title, int num_options,
                  cups_option_t *options) {
    NV_FORWARD(Cups, cupsCreateJob, 0, http, name, title, num_options, options);
}

http_status_t cupsStartDocument(http_t *http, const char *name, int job_id, const char *docname,
                                const char *format, int last_document) {
    NV_FORWARD(Cups, cupsStartDocument, HTTP_STATUS_ERROR, http, name, job_id, docname, format,
               last_document);
}

http_status_t cupsWriteRequestData(http_t *http, const char *buffer, size_t length) {
    NV_FORWARD(Cups, cupsWriteRequestData, HTTP_STATUS_ERROR, http, buffer, length);
}

ipp_status_t cupsFinishDocument(http_t *http, const char *name) {
    NV_FORWARD(Cups, cupsFinishDocument, IPP_STATUS_ERROR_INTERNAL, http, name);
}

ipp_status_t cupsCancelJob2(http_t *http, const char *name, int job_id, int purge) {
    NV_FORWARD(Cups, cupsCancelJob2, IPP_STATUS_ERROR_INTERNAL, http, name, job_id, purge);
}

const char *cupsLastErrorString() {
    NV_FORWARD(Cups, cupsLastErrorString, "the printing library cannot be loaded");
}

} // extern "C"
