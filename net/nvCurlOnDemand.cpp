// libcurl opened on first use. The HTTP, mail and remote query transports call libcurl's
// functions by their own names; this file defines those names and hands each call to the
// library, which is opened (with its TLS, Kerberos, LDAP and SSH dependencies) the first time
// a transfer is set up instead of at every start of the program. When the library cannot be
// opened, the calls fail as libcurl's do when out of resources (no handle, an error code).
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include <cstdarg>
#include <cstdio>
#include <dlfcn.h>
#include <mutex>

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

struct CurlEntries {
#define NV_CURL_SLOT(f) decltype(&::f) f = nullptr;
    NV_CURL_ENTRIES(NV_CURL_SLOT)
#undef NV_CURL_SLOT
};

// The library's entry points, loaded once; all null when it cannot be loaded.
const CurlEntries &curl() {
    static CurlEntries entries;
    static std::once_flag once;
    std::call_once(once, [] {
        void *h = dlopen(NV_CURL_SONAME, RTLD_NOW | RTLD_LOCAL);
        if (!h) {
            const char *why = dlerror();
            std::fprintf(stderr, "cannot load %s: %s\n", NV_CURL_SONAME, why ? why : "");
            return;
        }
        CurlEntries e;
        bool complete = true;
#define NV_CURL_FILL(f)                                                                            \
    e.f = reinterpret_cast<decltype(e.f)>(dlsym(h, #f));                                           \
    complete = complete && e.f;
        NV_CURL_ENTRIES(NV_CURL_FILL)
#undef NV_CURL_FILL
        if (complete)
            entries = e;
        else
            std::fprintf(stderr, "%s lacks functions this program calls\n", NV_CURL_SONAME);
    });
    return entries;
}

} // namespace

extern "C" {

CURLcode curl_global_init(long flags) {
    auto f = curl().curl_global_init;
    return f ? f(flags) : CURLE_FAILED_INIT;
}

CURL *curl_easy_init() {
    auto f = curl().curl_easy_init;
    return f ? f() : nullptr;
}

// Each option takes one argument that travels as a 64-bit integer-class value (a long, a
// curl_off_t, a data or a function pointer); it is handed on as it came.
CURLcode curl_easy_setopt(CURL *curl, CURLoption option, ...) {
    va_list ap;
    va_start(ap, option);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    auto f = ::curl().curl_easy_setopt;
    return f ? f(curl, option, arg) : CURLE_FAILED_INIT;
}

CURLcode curl_easy_perform(CURL *curl) {
    auto f = ::curl().curl_easy_perform;
    return f ? f(curl) : CURLE_FAILED_INIT;
}

void curl_easy_cleanup(CURL *curl) {
    if (auto f = ::curl().curl_easy_cleanup)
        f(curl);
}

// The information's one argument is a pointer to where the value goes.
CURLcode curl_easy_getinfo(CURL *curl, CURLINFO info, ...) {
    va_list ap;
    va_start(ap, info);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    auto f = ::curl().curl_easy_getinfo;
    return f ? f(curl, info, arg) : CURLE_FAILED_INIT;
}

const char *curl_easy_strerror(CURLcode code) {
    auto f = curl().curl_easy_strerror;
    return f ? f(code) : "the transfer library is not available";
}

void curl_easy_reset(CURL *curl) {
    if (auto f = ::curl().curl_easy_reset)
        f(curl);
}

curl_slist *curl_slist_append(curl_slist *list, const char *data) {
    auto f = curl().curl_slist_append;
    return f ? f(list, data) : nullptr;
}

void curl_slist_free_all(curl_slist *list) {
    if (auto f = curl().curl_slist_free_all)
        f(list);
}

CURLM *curl_multi_init() {
    auto f = curl().curl_multi_init;
    return f ? f() : nullptr;
}

CURLMcode curl_multi_add_handle(CURLM *multi, CURL *easy) {
    auto f = curl().curl_multi_add_handle;
    return f ? f(multi, easy) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_remove_handle(CURLM *multi, CURL *easy) {
    auto f = curl().curl_multi_remove_handle;
    return f ? f(multi, easy) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_perform(CURLM *multi, int *running) {
    auto f = curl().curl_multi_perform;
    return f ? f(multi, running) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_poll(CURLM *multi, curl_waitfd extra[], unsigned extraCount, int timeoutMs,
                          int *ret) {
    auto f = curl().curl_multi_poll;
    return f ? f(multi, extra, extraCount, timeoutMs, ret) : CURLM_INTERNAL_ERROR;
}

CURLMsg *curl_multi_info_read(CURLM *multi, int *left) {
    auto f = curl().curl_multi_info_read;
    return f ? f(multi, left) : nullptr;
}

CURLMcode curl_multi_cleanup(CURLM *multi) {
    auto f = curl().curl_multi_cleanup;
    return f ? f(multi) : CURLM_INTERNAL_ERROR;
}

} // extern "C"
