// HTTP transport of the remote query client over libcurl.
#include "net/nvRemoteQuery.h"

#include "foundation/nvExceptions.h"

#include <curl/curl.h>

#include <cstring>
#include <mutex>

namespace nv {

namespace {

// Carries one GET or PUT over libcurl and returns status and body. Each call sets up its own
// handle, feeds an upload from a BodySource and collects the answer through a callback, so calls
// share no state beyond curl's global setup. Only a missing answer raises; HTTP error codes are
// returned as a status.
struct BodySource {
    const AnsiString *data;
    size_t pos = 0;
};

// pos stays at or below the size, so the subtraction cannot wrap. Once all is sent it returns 0,
// curl's sign for the end of the data.
size_t body_read_cb(char *buf, size_t size, size_t n, void *user) {
    auto *src = static_cast<BodySource *>(user);
    size_t take = std::min(size * n, src->data->size() - src->pos);
    std::memcpy(buf, src->data->data() + src->pos, take);
    src->pos += take;
    return take;
}

size_t write_cb(char *buf, size_t size, size_t n, void *user) {
    // Curl may deliver the body in several pieces, hence append. Returning less than was offered
    // would abort the transfer.
    static_cast<AnsiString *>(user)->append(buf, size * n);
    return size * n;
}

class CurlTransport : public TnvRQTransport {
public:
    CurlTransport() {
        static std::once_flag once;
        // The global setup runs once per process, however many transports are created.
        std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    }
    TnvRQResponse Get(const AnsiString &Url) override { return perform(Url, nullptr, {}); }
    TnvRQResponse Put(const AnsiString &Url, const AnsiString &Body,
                      const AnsiString &ContentType) override {
        return perform(Url, &Body, ContentType);
    }

private:
    TnvRQResponse perform(const AnsiString &Url, const AnsiString *Body,
                          const AnsiString &ContentType) {
        CURL *h = curl_easy_init();
        if (!h)
            throw Exception("cannot create the HTTP client");
        // Frees the header list and the handle on exceptions too; the list must outlive the
        // transfer because curl does not copy it.
        struct Guard {
            CURL *h;
            curl_slist *headers = nullptr;
            ~Guard() {
                curl_slist_free_all(headers);
                curl_easy_cleanup(h);
            }
        } g{h};
        TnvRQResponse r;
        BodySource src{Body};
        char errbuf[CURL_ERROR_SIZE] = {0};
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
        curl_easy_setopt(h, CURLOPT_URL, Url.c_str());
        // Keeps curl from using signals for timeouts, which matters in programs with several
        // threads.
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, 5000L);
        // Five minutes for the whole transfer, including the 5 seconds allowed for connecting.
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 300000L);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write_cb);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &r.Body);
        if (Body) {
            g.headers = curl_slist_append(g.headers, ("Content-Type: " + ContentType).c_str());
            // An empty Expect header stops curl from waiting for a "100 Continue" before it sends
            // a larger body.
            g.headers = curl_slist_append(g.headers, "Expect:");
            curl_easy_setopt(h, CURLOPT_HTTPHEADER, g.headers);
            curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
            curl_easy_setopt(h, CURLOPT_READFUNCTION, body_read_cb);
            curl_easy_setopt(h, CURLOPT_READDATA, &src);
            // With the size known, the body goes out with a Content-Length.
            curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(Body->size()));
        }
        CURLcode rc = curl_easy_perform(h);
        if (rc != CURLE_OK) // the text names the failure, never the URL with its parameters
            throw Exception(std::string("http exception (") + curl_easy_strerror(rc) + ")");
        // Must be a long, as curl writes through the pointer. Redirects are not followed, so a 302
        // arrives here as the status.
        long code = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
        r.Status = static_cast<int32_t>(code);
        return r;
    }
};

} // namespace

std::shared_ptr<TnvRQTransport> CreateRQHttpTransport() {
    return std::make_shared<CurlTransport>();
}

} // namespace nv
