// libcurl opened on first use. The HTTP, mail and remote query transports call libcurl's
// functions by their own names; this file defines those names and hands each call to the
// library, which is opened (with its TLS, Kerberos, LDAP and SSH dependencies) the first time
// a transfer is set up instead of at every start of the program. When the library cannot be
// opened, the calls fail as libcurl's do when out of resources (no handle, an error code).
#define CURL_DISABLE_TYPECHECK
#include "platform/shared_library.h"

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

bool loaded() {
    return Curl::Library().load();
}

} // namespace

extern "C" {

CURLcode curl_global_init(long flags) {
    return loaded() ? NV_ENTRY(Curl, curl_global_init)(flags) : CURLE_FAILED_INIT;
}

CURL *curl_easy_init() {
    return loaded() ? NV_ENTRY(Curl, curl_easy_init)() : nullptr;
}

// Each option takes one argument that travels as a 64-bit integer-class value (a long, a
// curl_off_t, a data or a function pointer); it is handed on as it came.
CURLcode curl_easy_setopt(CURL *curl, CURLoption option, ...) {
    va_list ap;
    va_start(ap, option);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    return loaded() ? NV_ENTRY(Curl, curl_easy_setopt)(curl, option, arg) : CURLE_FAILED_INIT;
}

CURLcode curl_easy_perform(CURL *curl) {
    return loaded() ? NV_ENTRY(Curl, curl_easy_perform)(curl) : CURLE_FAILED_INIT;
}

void curl_easy_cleanup(CURL *curl) {
    if (loaded())
        NV_ENTRY(Curl, curl_easy_cleanup)(curl);
}

// The information's one argument is a pointer to where the value goes.
CURLcode curl_easy_getinfo(CURL *curl, CURLINFO info, ...) {
    va_list ap;
    va_start(ap, info);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    return loaded() ? NV_ENTRY(Curl, curl_easy_getinfo)(curl, info, arg) : CURLE_FAILED_INIT;
}

const char *curl_easy_strerror(CURLcode code) {
    return loaded() ? NV_ENTRY(Curl, curl_easy_strerror)(code)
                    : "the transfer library is not available";
}

void curl_easy_reset(CURL *curl) {
    if (loaded())
        NV_ENTRY(Curl, curl_easy_reset)(curl);
}

curl_slist *curl_slist_append(curl_slist *list, const char *data) {
    return loaded() ? NV_ENTRY(Curl, curl_slist_append)(list, data) : nullptr;
}

void curl_slist_free_all(curl_slist *list) {
    if (loaded())
        NV_ENTRY(Curl, curl_slist_free_all)(list);
}

CURLM *curl_multi_init() {
    return loaded() ? NV_ENTRY(Curl, curl_multi_init)() : nullptr;
}

CURLMcode curl_multi_add_handle(CURLM *multi, CURL *easy) {
    return loaded() ? NV_ENTRY(Curl, curl_multi_add_handle)(multi, easy) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_remove_handle(CURLM *multi, CURL *easy) {
    return loaded() ? NV_ENTRY(Curl, curl_multi_remove_handle)(multi, easy) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_perform(CURLM *multi, int *running) {
    return loaded() ? NV_ENTRY(Curl, curl_multi_perform)(multi, running) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_poll(CURLM *multi, curl_waitfd extra[], unsigned extraCount, int timeoutMs,
                          int *ret) {
    return loaded() ? NV_ENTRY(Curl, curl_multi_poll)(multi, extra, extraCount, timeoutMs, ret)
                    : CURLM_INTERNAL_ERROR;
}

CURLMsg *curl_multi_info_read(CURLM *multi, int *left) {
    return loaded() ? NV_ENTRY(Curl, curl_multi_info_read)(multi, left) : nullptr;
}

CURLMcode curl_multi_cleanup(CURLM *multi) {
    return loaded() ? NV_ENTRY(Curl, curl_multi_cleanup)(multi) : CURLM_INTERNAL_ERROR;
}

} // extern "C"
