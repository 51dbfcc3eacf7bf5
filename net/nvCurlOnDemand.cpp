// libcurl opened on first use. The HTTP, mail and remote query transports call libcurl's
// functions by their own names; this file defines those names and hands each call to the
// library, which is opened (with its TLS, Kerberos, LDAP and SSH dependencies) the first time
// a transfer is set up instead of at every start of the program. When the library cannot be
// opened, the calls fail as libcurl's do when out of resources (no handle, an error code).
#define CURL_DISABLE_TYPECHECK
#include "platform/nvSharedLibrary.h"

#include <curl/curl.h>

#include <cstdarg>

namespace {

#define NV_CURL_ENTRIES(X)                                                                         \
    X(curl_global_init)                                                                            \
    X(curl_easy_init)                                                                              \
    X(curl_easy_setopt)                                                                            \
    X(curl_easy_perform)                                                                           \
    X(curl_easy_cleanup)                                                                           \
    X(curl_easy_getinfo)                                                                           \
    X(curl_easy_strerror)                                                                          \
    X(curl_easy_reset)                                                                             \
    X(curl_slist_append)                                                                           \
    X(curl_slist_free_all)                                                                         \
    X(curl_multi_init)                                                                             \
    X(curl_multi_add_handle)                                                                       \
    X(curl_multi_remove_handle)                                                                    \
    X(curl_multi_perform)                                                                          \
    X(curl_multi_poll)                                                                             \
    X(curl_multi_info_read)                                                                        \
    X(curl_multi_cleanup)

NV_SHARED_LIBRARY_TABLE(Curl, NV_CURL_ENTRIES, NV_CURL_SONAME, false, "HTTP and mail");

} // namespace

extern "C" {

CURLcode curl_global_init(long flags) {
    NV_FORWARD(Curl, curl_global_init, CURLE_FAILED_INIT, flags);
}

CURL *curl_easy_init() {
    NV_FORWARD(Curl, curl_easy_init, nullptr);
}

// The two variadic entry points keep libcurl's own signatures, whose last named parameter is an
// enum; clang warns about va_start after an enum, which libcurl's ABI makes safe here.
#ifdef __clang__
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wvarargs"
#endif

// Each option takes one argument that travels as a 64-bit integer-class value (a long, a
// curl_off_t, a data or a function pointer); it is handed on as it came.
CURLcode curl_easy_setopt(CURL *curl, CURLoption option, ...) {
    va_list ap;
    va_start(ap, option);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    NV_FORWARD(Curl, curl_easy_setopt, CURLE_FAILED_INIT, curl, option, arg);
}

CURLcode curl_easy_perform(CURL *curl) {
    NV_FORWARD(Curl, curl_easy_perform, CURLE_FAILED_INIT, curl);
}

void curl_easy_cleanup(CURL *curl) {
    NV_FORWARD_VOID(Curl, curl_easy_cleanup, curl);
}

// The information's one argument is a pointer to where the value goes.
CURLcode curl_easy_getinfo(CURL *curl, CURLINFO info, ...) {
    va_list ap;
    va_start(ap, info);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    NV_FORWARD(Curl, curl_easy_getinfo, CURLE_FAILED_INIT, curl, info, arg);
}

#ifdef __clang__
#pragma clang diagnostic pop
#endif

const char *curl_easy_strerror(CURLcode code) {
    NV_FORWARD(Curl, curl_easy_strerror, "the transfer library is not available", code);
}

void curl_easy_reset(CURL *curl) {
    NV_FORWARD_VOID(Curl, curl_easy_reset, curl);
}

curl_slist *curl_slist_append(curl_slist *list, const char *data) {
    NV_FORWARD(Curl, curl_slist_append, nullptr, list, data);
}

void curl_slist_free_all(curl_slist *list) {
    NV_FORWARD_VOID(Curl, curl_slist_free_all, list);
}

CURLM *curl_multi_init() {
    NV_FORWARD(Curl, curl_multi_init, nullptr);
}

CURLMcode curl_multi_add_handle(CURLM *multi, CURL *easy) {
    NV_FORWARD(Curl, curl_multi_add_handle, CURLM_INTERNAL_ERROR, multi, easy);
}

CURLMcode curl_multi_remove_handle(CURLM *multi, CURL *easy) {
    NV_FORWARD(Curl, curl_multi_remove_handle, CURLM_INTERNAL_ERROR, multi, easy);
}

CURLMcode curl_multi_perform(CURLM *multi, int *running) {
    NV_FORWARD(Curl, curl_multi_perform, CURLM_INTERNAL_ERROR, multi, running);
}

CURLMcode curl_multi_poll(CURLM *multi, curl_waitfd extra[], unsigned extraCount, int timeoutMs,
                          int *ret) {
    NV_FORWARD(Curl, curl_multi_poll, CURLM_INTERNAL_ERROR, multi, extra, extraCount, timeoutMs,
               ret);
}

CURLMsg *curl_multi_info_read(CURLM *multi, int *left) {
    NV_FORWARD(Curl, curl_multi_info_read, nullptr, multi, left);
}

CURLMcode curl_multi_cleanup(CURLM *multi) {
    NV_FORWARD(Curl, curl_multi_cleanup, CURLM_INTERNAL_ERROR, multi);
}

} // extern "C"
