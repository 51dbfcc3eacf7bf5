// TnvHttpClient over libcurl (OpenSSL back end).
#include "net/nvHttpClient.h"

#include "foundation/nvExceptions.h"
#include "foundation/nvUnicode.h"
#include "net/nvNet_internal.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <memory>
#include <mutex>
#include <ostream>

namespace nv {

using net_detail::ForEachHeaderLine;
using net_detail::LowerAscii;
using net_detail::TrimBytes;

namespace {

// Carries out one HTTP exchange per Perform call, on a new curl handle and connection. Perform
// clears the previous answer, configures the handle from Options and the collected headers, and
// lets runTransfer drive it. Meanwhile the curl callbacks work on one Transfer on Perform's stack:
// header lines go to the client, body bytes to the sink, and upload bytes come from the body's
// reader. An exception from sink or reader is stored there and rethrown once curl has returned.
// The answer's fields belong to the client object, so one client must not run two Performs at
// once.
void globalInit() {
    static std::once_flag once;
    // Global setup has to finish before a handle is created; call_once makes other threads wait
    // for the first one to complete it.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Headers the transport computes itself: a caller's value is dropped.
bool isTransportHeader(std::string_view lowerName) {
    // Curl derives these from the URL and the body size; a caller's differing Content-Length would
    // contradict the bytes really sent.
    return lowerName == "content-length" || lowerName == "transfer-encoding" ||
           lowerName == "host" || lowerName == "connection";
}

// Decides what CustomHeaders leaves out. The comparison is exact, so the name must come trimmed
// and in lower case: "etag" matches, "ETag" does not.
bool isStandardResponseHeader(std::string_view lowerName) {
    static constexpr std::string_view names[] = {"accept-ranges",
                                                 "cache-control",
                                                 "connection",
                                                 "content-disposition",
                                                 "content-encoding",
                                                 "content-language",
                                                 "content-length",
                                                 "content-range",
                                                 "content-type",
                                                 "content-version",
                                                 "date",
                                                 "etag",
                                                 "expires",
                                                 "keep-alive",
                                                 "last-modified",
                                                 "location",
                                                 "pragma",
                                                 "proxy-authenticate",
                                                 "proxy-connection",
                                                 "server",
                                                 "set-cookie",
                                                 "transfer-encoding",
                                                 "www-authenticate",
                                                 "age",
                                                 "vary",
                                                 "authentication-info",
                                                 "retry-after",
                                                 "allow"};
    for (std::string_view n : names)
        if (n == lowerName)
            return true;
    return false;
}

// State of one Perform, handed to the callbacks as their user pointer. The pointers are borrowed,
// and the object must outlive the transfer. The flags record why curl was made to stop, which its
// result code alone does not tell.
struct Transfer {
    TnvHttpClient *client = nullptr;
    const std::function<bool(const char *, size_t)> *sink = nullptr;
    TnvHttpUpload *body = nullptr;
    std::chrono::steady_clock::time_point lastMove;
    curl_off_t lastDown = 0, lastUp = 0;
    int32_t readTimeout = 0;
    bool timedOut = false;
    bool sinkStopped = false;
    bool aborted = false;
    std::exception_ptr error; // raised by the body's reader or the sink
    const TnvSSLOptions *ssl = nullptr;
    bool useTLSOptions = false;
};

// Curl delivers one complete header line per call; returning anything but len would fail the
// transfer.
size_t onHeader(char *data, size_t size, size_t n, void *user) {
    auto *t = static_cast<Transfer *>(user);
    const size_t len = size * n;
    t->client->HandleHeaderLine(std::string_view(data, len));
    return len;
}

size_t onWrite(char *data, size_t size, size_t n, void *user) {
    auto *t = static_cast<Transfer *>(user);
    const size_t len = size * n;
    try {
        if (!(*t->sink)(data, len)) {
            // Returning less than len makes curl end with a write error; the flag lets Perform
            // treat this as a wanted stop instead of a failure.
            t->sinkStopped = true;
            return 0;
        }
    } catch (...) {
        // The exception must not unwind through curl's C code, so it is kept for Perform to
        // rethrow.
        t->error = std::current_exception();
        return 0;
    }
    return len;
}

size_t onRead(char *buffer, size_t size, size_t n, void *user) {
    auto *t = static_cast<Transfer *>(user);
    if (t->aborted)
        return CURL_READFUNC_ABORT;
    try {
        size_t got = t->body->Read(buffer, size * n);
        // Counted before the check below, which needs the total: with Size 100 and a source that
        // ends after 60 bytes, the next read returns 0 while BytesSent is 60, and the upload
        // fails.
        t->client->BytesSent += got;
        // A source that ends before its announced size would leave the peer waiting.
        if (got == 0 && t->body->Size >= 0 && t->client->BytesSent < uint64_t(t->body->Size))
            throw EReadError(std::string_view("upload source ended before its size"));
        return got;
    } catch (const EAbort &) {
        // EAbort is a cancellation, not an error: Perform returns normally with Aborted set. This
        // handler must precede the general one, which would store the exception and have it
        // rethrown.
        t->aborted = true;
        return CURL_READFUNC_ABORT;
    } catch (...) {
        t->error = std::current_exception();
        return CURL_READFUNC_ABORT;
    }
}

// Notes when bytes move; the read timeout counts from the last movement.
int onProgress(void *user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
    auto *t = static_cast<Transfer *>(user);
    // Curl also calls this while nothing moves, so only a changed counter may restart the idle
    // clock.
    if (dlnow != t->lastDown || ulnow != t->lastUp) {
        t->lastDown = dlnow;
        t->lastUp = ulnow;
        t->lastMove = std::chrono::steady_clock::now();
    }
    return t->timedOut ? 1 : 0;
}

struct MultiDeleter {
    void operator()(CURLM *m) const { curl_multi_cleanup(m); }
};

// Runs the transfer, waking at least when the read timeout would expire: the timeout is the
// time without any byte moving once connected (TLS included), never a cap on the transfer.
CURLcode runTransfer(CURL *c, Transfer &t) {
    std::unique_ptr<CURLM, MultiDeleter> m(curl_multi_init());
    if (!m || curl_multi_add_handle(m.get(), c) != CURLM_OK)
        return CURLE_OUT_OF_MEMORY;
    // Declared after m, so it is destroyed first: on every return the easy handle leaves the multi
    // handle before that is cleaned up.
    struct Remove {
        CURLM *m;
        CURL *c;
        ~Remove() { curl_multi_remove_handle(m, c); }
    } remove{m.get(), c};
    int running = 1;
    while (running) {
        if (curl_multi_perform(m.get(), &running) != CURLM_OK)
            return CURLE_RECV_ERROR;
        if (!running)
            break;
        int waitMs = 1000;
        const auto now = std::chrono::steady_clock::now();
        curl_off_t ready = 0;
        curl_easy_getinfo(c, CURLINFO_PRETRANSFER_TIME_T, &ready);
        // The pretransfer time stays 0 until the connection is ready. Moving lastMove along until
        // then keeps connecting and the handshake out of the read timeout.
        if (ready == 0) {
            t.lastMove = now; // still connecting: the connect timeout applies
        } else if (t.readTimeout > 0) {
            const auto idle =
                std::chrono::duration_cast<std::chrono::milliseconds>(now - t.lastMove).count();
            if (idle >= t.readTimeout) {
                t.timedOut = true;
                return CURLE_OPERATION_TIMEDOUT;
            }
            // With a timeout of 30000 ms and 29600 ms idle, the wait is 401 ms; the extra
            // millisecond makes sure the limit has been reached on waking. A read timeout of 0
            // skips this branch and sets no limit.
            waitMs = int(std::min<int64_t>(waitMs, t.readTimeout - idle + 1));
        }
        if (curl_multi_poll(m.get(), nullptr, 0, waitMs, nullptr) != CURLM_OK)
            return CURLE_RECV_ERROR;
    }
    int left = 0;
    // curl_multi_perform reports only trouble with the multi handle; the outcome of the transfer
    // itself is in this message. There is one easy handle, so the first finished entry is the
    // right one.
    while (CURLMsg *msg = curl_multi_info_read(m.get(), &left))
        if (msg->msg == CURLMSG_DONE)
            return msg->data.result;
    return CURLE_OK;
}

// Adds the configured root certificate and folders to the store curl filled from the system.
CURLcode onSSLContext(CURL *, void *sslctx, void *user) {
    auto *t = static_cast<Transfer *>(user);
    auto *ctx = static_cast<SSL_CTX *>(sslctx);
    // The store stays owned by the context and must not be freed here.
    X509_STORE *store = SSL_CTX_get_cert_store(ctx);
    const TnvSSLOptions &o = *t->ssl;
    if (!o.RootCertFile.empty()) {
        std::string file = StringToUtf8(o.RootCertFile);
        // An unreadable root certificate file fails the connection, whereas the result of adding a
        // folder below is not checked.
        if (X509_STORE_load_locations(store, file.c_str(), nullptr) != 1)
            return CURLE_SSL_CACERT_BADFILE;
    }
    if (!o.VerifyDirs.empty()) {
        std::string dirs = StringToUtf8(o.VerifyDirs);
        size_t start = 0;
        // For "/a;/b" the pieces are [0,2) and [3,5); start then becomes 6, past the size of 5,
        // and the loop ends. Empty pieces, as from a doubled or trailing separator, are skipped.
        while (start <= dirs.size()) {
            size_t end = dirs.find_first_of(";:", start);
            if (end == std::string::npos)
                end = dirs.size();
            std::string dir(TrimBytes(std::string_view(dirs).substr(start, end - start)));
            if (!dir.empty())
                X509_STORE_load_locations(store, nullptr, dir.c_str());
            start = end + 1;
        }
    }
    if ((o.VerifyMode & nvSSLVerifyPeer) && o.VerifyDepth > 0)
        SSL_CTX_set_verify_depth(ctx, o.VerifyDepth);
    return CURLE_OK;
}

const char *systemCADir() {
    // Worked out on the first call and kept for the process, so the returned pointer stays valid
    // and later changes of the environment variable have no effect. An empty variable counts as
    // unset.
    static const std::string dir = [] {
        const char *env = std::getenv(X509_get_default_cert_dir_env());
        return std::string(env && *env ? env : X509_get_default_cert_dir());
    }();
    return dir.c_str();
}

struct CurlDeleter {
    void operator()(CURL *c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
    void operator()(curl_slist *l) const { curl_slist_free_all(l); }
};

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && LowerAscii(s.substr(0, prefix.size())) == prefix;
}

} // namespace

TnvHttpClient::TnvHttpClient(const TnvHttpClientOptions &AOptions, bool UseTLS)
    : Options(AOptions), HasTLSHandler(UseTLS) {}

// Headers are appended, not replaced, so adding a name twice sends it twice. Perform does not
// clear the list, and later requests of the same client send them again.
void TnvHttpClient::AddHeader(const AnsiString &Name, const AnsiString &Value) {
    CheckHTTPHeader(Name, Value);
    if (isTransportHeader(LowerAscii(Name)))
        return;
    FHeaders.push_back({Name, Value});
}

void TnvHttpClient::AddRawHeaders(const AnsiString &Lines) {
    std::string_view raw = Lines;
    size_t start = 0;
    while (start < raw.size()) {
        // Either character ends a line, so a CR LF pair yields an empty piece in between, which is
        // skipped below.
        size_t end = raw.find_first_of("\r\n", start);
        if (end == std::string_view::npos)
            end = raw.size();
        std::string_view line = raw.substr(start, end - start);
        start = end + 1;
        if (TrimBytes(line).empty())
            continue;
        // The first colon separates name and value: "X-Time: 10:30" gives "X-Time" and "10:30".
        // When a line without a colon raises, the lines before it have already been added.
        size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            throw EArgumentException(u"invalid HTTP header line");
        AddHeader(AnsiString(TrimBytes(line.substr(0, colon))),
                  AnsiString(TrimBytes(line.substr(colon + 1))));
    }
}

void TnvHttpClient::HandleHeaderLine(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    if (line.size() >= 5 && line.substr(0, 5) == "HTTP/") {
        // A new status line: an earlier 1xx or redirect block ends here.
        StatusLine = AnsiString(line);
        // Because of this reset, only the header block of the last answer remains after redirects.
        RawHeaders.clear();
        ResponseText.clear();
        ResponseCode = 0;
        size_t sp = line.find(' ');
        if (sp != std::string_view::npos) {
            std::string_view rest = line.substr(sp + 1);
            size_t sp2 = rest.find(' ');
            int32_t v = 0;
            // "HTTP/1.1 404 Not Found" gives 404 and "Not Found"; without a reason phrase the text
            // stays empty. The bound keeps v at 999999 or less, so a long run of digits cannot
            // overflow.
            for (char ch : rest.substr(0, sp2))
                if (ch >= '0' && ch <= '9' && v < 100000)
                    v = v * 10 + (ch - '0');
            ResponseCode = v;
            if (sp2 != std::string_view::npos)
                ResponseText = AnsiString(TrimBytes(rest.substr(sp2 + 1)));
        }
    } else if (!line.empty()) {
        RawHeaders.append(line);
        RawHeaders += "\r\n";
    }
}

// Filters RawHeaders by name and returns the remaining lines whole, in their received order and
// spelling.
AnsiString TnvHttpClient::CustomHeaders() const {
    AnsiString out;
    ForEachHeaderLine(RawHeaders, [&](std::string_view line, size_t colon) {
        if (!isStandardResponseHeader(LowerAscii(TrimBytes(line.substr(0, colon))))) {
            out.append(line);
            out += "\r\n";
        }
    });
    return out;
}

// An HTTP error status does not raise: a 404 returns normally with ResponseCode 404, and its body
// goes to Sink. Exceptions mean bad arguments, a failed transfer, or an error in Body or Sink,
// both of which are only borrowed for the call.
void TnvHttpClient::Perform(const AnsiString &Verb, const String &Url, TnvHttpUpload *Body,
                            const std::function<bool(const char *, size_t)> &Sink) {
    globalInit();
    if (!IsHTTPToken(Verb))
        throw EArgumentException(u"invalid HTTP command");
    // Cleared up front, so that a transfer that fails early does not show the previous answer.
    ResponseCode = 0;
    ResponseText.clear();
    StatusLine.clear();
    RawHeaders.clear();
    BytesSent = 0;
    Aborted = false;

    std::unique_ptr<CURL, CurlDeleter> h(curl_easy_init());
    if (!h)
        throw Exception(std::string_view("HTTP client could not be created"));
    CURL *c = h.get();
    char errbuf[CURL_ERROR_SIZE] = {};
    Transfer t;
    t.client = this;
    t.sink = &Sink;
    t.body = Body;
    t.readTimeout = Options.ReadTimeout;
    t.lastMove = std::chrono::steady_clock::now();
    t.ssl = &Options.SSL;

    const std::string url = StringToUtf8(Url);
    // Curl would guess a scheme for a URL without one; here such a URL is refused.
    if (!startsWithNoCase(url, "http://") && !startsWithNoCase(url, "https://"))
        throw EArgumentException(u"unsupported URL scheme (only http and https)");

    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are held to the same schemes, so a Location with another one ends in an error.
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Keeps curl from using signals for timeouts, which would disturb a program with several
    // threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(c, CURLOPT_UPLOAD_BUFFERSIZE, 256L * 1024L);
    // An empty proxy string also overrides the proxy environment variables; leaving the option
    // unset would let curl use them.
    if (!UseSystemProxy)
        curl_easy_setopt(c, CURLOPT_PROXY, "");
    if (!UserAgent.empty())
        curl_easy_setopt(c, CURLOPT_USERAGENT, UserAgent.c_str());
    // Zero or a negative value selects curl's built-in connect timeout, not an unlimited wait.
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, long(std::max(Options.ConnectTimeout, 0)));
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, Options.HandleRedirects ? 1L : 0L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, long(Options.RedirectMaximum));
    // An empty file name turns on cookie handling without reading a file. The cookies live in this
    // handle, so they carry across redirects but not to the next Perform.
    if (Options.AllowCookies)
        curl_easy_setopt(c, CURLOPT_COOKIEFILE, "");
    std::string boundIP = StringToUtf8(Options.BoundIP);
    if (!boundIP.empty())
        curl_easy_setopt(c, CURLOPT_INTERFACE, boundIP.c_str());
    // A fixed port takes precedence over a range. For the range 5000 to 5009 curl is given 5000
    // and a count of 10, both ends included.
    if (Options.BoundPort > 0) {
        curl_easy_setopt(c, CURLOPT_LOCALPORT, long(Options.BoundPort));
    } else if (Options.BoundPortMin > 0 && Options.BoundPortMax >= Options.BoundPortMin) {
        curl_easy_setopt(c, CURLOPT_LOCALPORT, long(Options.BoundPortMin));
        curl_easy_setopt(c, CURLOPT_LOCALPORTRANGE,
                         long(Options.BoundPortMax - Options.BoundPortMin + 1));
    }

    // TLS: 1.2 at least, the peer verified unless switched off.
    curl_easy_setopt(c, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, Options.VerifyPeer ? 1L : 0L);
    // The value 2 makes curl also require that the certificate matches the host name.
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, Options.VerifyPeer ? 2L : 0L);
    // The system CAs from the hashed folder, looked up on demand: parsing the whole bundle
    // file for every connection would cost more than the handshake.
    curl_easy_setopt(c, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(c, CURLOPT_CAPATH, systemCADir());
    std::string certFile, keyFile, keyPass, ciphers;
    // Without HasTLSHandler an https URL still uses the settings above; only the details in
    // Options.SSL are left out.
    if (HasTLSHandler) {
        const TnvSSLOptions &s = Options.SSL;
        curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, &onSSLContext);
        curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &t);
        certFile = StringToUtf8(s.CertFile);
        keyFile = StringToUtf8(s.KeyFile);
        keyPass = StringToUtf8(s.Password);
        ciphers = StringToUtf8(s.CipherList);
        if (!certFile.empty())
            curl_easy_setopt(c, CURLOPT_SSLCERT, certFile.c_str());
        if (!keyFile.empty())
            curl_easy_setopt(c, CURLOPT_SSLKEY, keyFile.c_str());
        if (!keyPass.empty())
            curl_easy_setopt(c, CURLOPT_KEYPASSWD, keyPass.c_str());
        if (!ciphers.empty())
            curl_easy_setopt(c, CURLOPT_SSL_CIPHER_LIST, ciphers.c_str());
    }

    std::string user, pass;
    if (BasicAuthentication) {
        user = StringToUtf8(Username);
        pass = StringToUtf8(Password);
        curl_easy_setopt(c, CURLOPT_HTTPAUTH, long(CURLAUTH_BASIC));
        curl_easy_setopt(c, CURLOPT_USERNAME, user.c_str());
        curl_easy_setopt(c, CURLOPT_PASSWORD, pass.c_str());
    }

    // Headers: ours, the content type, and no "Expect: 100-continue" round trip.
    curl_slist *list = nullptr;
    std::unique_ptr<curl_slist, SlistDeleter> headers;
    auto add = [&](const std::string &line) {
        curl_slist *n = curl_slist_append(list, line.c_str());
        if (!n)
            throw EOutOfMemory(std::string_view("out of memory"));
        list = n;
        // Appending normally returns the same head, and reset on a pointer already held would free
        // the list in use; release gives it up first. If the append fails, headers still owns the
        // old list.
        headers.release();
        headers.reset(list);
    };
    bool typeGiven = false;
    for (const TnvHTTPHeader &hd : FHeaders) {
        if (LowerAscii(hd.Name) == "content-type")
            typeGiven = true;
        // "Name;" sends a header with an empty value in curl's syntax.
        add(hd.Value.empty() ? hd.Name + ";" : hd.Name + ": " + hd.Value);
    }
    // A Content-Type added through AddHeader wins over the ContentType field.
    if (!typeGiven && !ContentType.empty()) {
        CheckHTTPHeader("Content-Type", ContentType);
        add("Content-Type: " + ContentType);
    }
    add("Expect:");
    // Curl keeps the pointer without copying the list, so headers must hold it until the transfer
    // is over.
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);

    // Method names are sent in upper case, so "get" and "GET" take the same path below.
    const AnsiString upperVerb = net_detail::UpperAscii(Verb);
    if (Body) {
        curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(c, CURLOPT_READFUNCTION, &onRead);
        curl_easy_setopt(c, CURLOPT_READDATA, &t);
        // With a negative Size the length stays unknown and curl sends the body chunked.
        if (Body->Size >= 0)
            curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, curl_off_t(Body->Size));
        // Upload mode implies PUT; for another verb such as POST only the method name is replaced,
        // and the body still comes through onRead.
        if (upperVerb != "PUT")
            curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, upperVerb.c_str());
    } else if (upperVerb == "HEAD") {
        // Setting just the method name would leave curl waiting for a body that a HEAD answer does
        // not have.
        curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    } else if (upperVerb != "GET") {
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, upperVerb.c_str());
    }

    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &onHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &onWrite);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    // Progress calls are off by default; without them lastMove would stand still and a long but
    // active transfer would hit the read timeout.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &onProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);

    CURLcode rc = runTransfer(c, t);
    Aborted = t.aborted;
    // The order matters: a stored exception outranks curl's code, which only reflects the stop it
    // caused. A stop by the sink or an abort then counts as a normal end, and timedOut is tested
    // before the general timeout code because both timeouts share that code.
    if (t.error)
        std::rethrow_exception(t.error);
    if (rc == CURLE_OK || t.sinkStopped || t.aborted)
        return;
    // The texts name the failure, never the URL (it may carry credentials).
    if (t.timedOut)
        throw Exception(u"HTTP read timeout (" + IntToStr(int64_t(Options.ReadTimeout)) +
                        u" ms without data)");
    if (rc == CURLE_OPERATION_TIMEDOUT)
        throw Exception(u"HTTP connect timeout (" + IntToStr(int64_t(Options.ConnectTimeout)) +
                        u" ms)");
    // The error buffer has the more specific text, but curl may leave it empty.
    std::string text = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    throw Exception(std::string_view("HTTP transfer failed: " + text));
}

// Gathers the whole body in memory, whatever the status; if the transfer raises, the part received
// so far is lost.
AnsiString TnvHttpClient::Perform(const AnsiString &Verb, const String &Url, TnvHttpUpload *Body) {
    AnsiString out;
    Perform(Verb, Url, Body, [&out](const char *d, size_t n) {
        out.append(d, n);
        return true;
    });
    return out;
}

void TnvHttpClient::Perform(const AnsiString &Verb, const String &Url, TnvHttpUpload *Body,
                            std::ostream &Out) {
    Perform(Verb, Url, Body, [&Out](const char *d, size_t n) {
        Out.write(d, std::streamsize(n));
        // Raised inside onWrite, which stores it, so the caller receives it from Perform after the
        // transfer has stopped.
        if (!Out)
            throw EWriteError(std::string_view("HTTP body could not be written"));
        return true;
    });
}

// Data is not copied and must outlive the upload, so a temporary must not be passed. The position
// is shared by copies of Read and does not rewind, so each request needs a new upload.
TnvHttpUpload TnvHttpClient::UploadFrom(const AnsiString &Data) {
    TnvHttpUpload u;
    u.Size = int64_t(Data.size());
    auto pos = std::make_shared<size_t>(0);
    const AnsiString *data = &Data;
    u.Read = [data, pos](char *buf, size_t max) {
        // Ten bytes read with max 4 give 4, 4, 2 and then 0, which signals the end.
        size_t n = std::min(max, data->size() - *pos);
        std::memcpy(buf, data->data() + *pos, n);
        *pos += n;
        return n;
    };
    return u;
}

TnvHttpUpload TnvHttpClient::UploadFrom(std::istream &Stream) {
    TnvHttpUpload u;
    // An end-of-file or fail flag from earlier use would make the seeks fail. The stream is then
    // sent from its beginning, wherever it stood before.
    Stream.clear();
    Stream.seekg(0, std::ios::end);
    std::streamoff end = Stream.tellg();
    Stream.seekg(0, std::ios::beg);
    u.Size = end >= 0 ? int64_t(end) : -1;
    std::istream *s = &Stream;
    u.Read = [s](char *buf, size_t max) {
        // A short last read sets the stream's fail flag, but gcount still gives the bytes
        // obtained; the following call yields 0 and ends the upload.
        s->read(buf, std::streamsize(max));
        return size_t(s->gcount());
    };
    return u;
}

} // namespace nv
