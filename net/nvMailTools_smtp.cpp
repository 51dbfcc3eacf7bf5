// SMTP and HTTP PUT transfers of the mail tools over libcurl easy handles.
#include "net/nvMailTools_internal.h"

#include "foundation/nvExceptions.h"
#include "foundation/nvUnicode.h"

#include <curl/curl.h>

#include <cstring>
#include <mutex>

namespace nv::mail_detail {

namespace {

// Both transfer functions call this before they create a handle. call_once makes concurrent first
// callers wait until libcurl's global setup is done.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A read position over a body that it does not own: the viewed string must outlive the transfer.
// pos never passes data.size(), so the subtraction in read_cb cannot wrap.
struct Source {
    std::string_view data;
    size_t pos = 0;
};

// Hands out the smaller of the buffer room and the bytes left. A body of 10 bytes read through a
// 4-byte buffer gives 4, 4, 2 and then 0, which libcurl takes as the end of the data.
size_t read_cb(char *buf, size_t size, size_t n, void *user) {
    auto *src = static_cast<Source *>(user);
    size_t take = std::min(size * n, src->data.size() - src->pos);
    std::memcpy(buf, src->data.data() + src->pos, take);
    src->pos += take;
    return take;
}

// Reports every byte as consumed, since a smaller count makes libcurl abort the transfer. Without
// a write function libcurl would print the response body to stdout.
size_t discard_cb(char *, size_t size, size_t n, void *) {
    return size * n;
}

// Owns a libcurl string list and frees it on every exit, exceptions included. libcurl keeps just
// the pointer to such a list, so the object must live until the transfer has ended.
struct CurlList {
    curl_slist *head = nullptr;
    ~CurlList() { curl_slist_free_all(head); }
    void add(const std::string &s) {
        // On failure the append returns null and leaves the old list intact, so head is replaced
        // only after the check and the destructor can still free the earlier nodes. The text is
        // copied, so temporaries may be passed.
        curl_slist *next = curl_slist_append(head, s.c_str());
        if (!next)
            throw Exception("out of memory");
        head = next;
    }
};

// Refuses characters that would change the structure of the URL built from the name. A colon is
// taken as the sign of an IPv6 literal, so "::1" becomes "[::1]"; a port must therefore come
// through Options.Port, and brackets in the input are rejected.
std::string host_part(const String &Server) {
    std::string host = StringToUtf8(Server);
    if (host.empty() || host.find_first_of("/@?#[] \t\r\n") != std::string::npos)
        throw Exception("invalid server name \"" + host + "\"");
    if (host.find(':') != std::string::npos)
        host = "[" + host + "]";
    return host;
}

std::string curl_error_text(CURLcode rc, const char *detail) {
    std::string text = curl_easy_strerror(rc);
    if (detail && *detail)
        text += std::string(": ") + detail;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

// The address is put between angle brackets in an SMTP command, where these characters would close
// it early or start a new command line. Other address syntax is not checked.
void check_envelope_address(const std::string &a) {
    if (a.empty() || a.find_first_of("<>\r\n") != std::string::npos)
        throw Exception("invalid address \"" + a + "\"");
}

} // namespace

// Resetting the caller's pointer makes a second call harmless and lets SmtpSend create a new
// handle later.
void SmtpFree(void *&Handle) {
    if (Handle)
        curl_easy_cleanup(static_cast<CURL *>(Handle));
    Handle = nullptr;
}

// Creates the handle on first use and leaves it with the caller, also after a failure, so later
// sends can reuse its connection. The caller releases it with SmtpFree.
void SmtpSend(void *&Handle, const SmtpOptions &Options, const TnvMailMessage &Mail) {
    global_init();
    if (!Handle) {
        Handle = curl_easy_init();
        if (!Handle)
            throw Exception("cannot create the SMTP client");
    }
    CURL *h = static_cast<CURL *>(Handle);
    // Drops the options of an earlier send but keeps the handle's open connections.
    curl_easy_reset(h);
    check_envelope_address(Mail.MailFrom);
    if (Mail.Rcpt.empty())
        throw Exception("no recipients");
    CurlList rcpt;
    for (const AnsiString &r : Mail.Rcpt) {
        check_envelope_address(r);
        rcpt.add("<" + r + ">");
    }
    std::string url = "smtp://" + host_part(Options.Server) + ":" + std::to_string(Options.Port);
    Source src{Mail.Data};
    char errbuf[CURL_ERROR_SIZE] = {0};
    // libcurl copies string options such as the URL, but keeps bare pointers to this buffer, the
    // recipient list and src, so these must stay alive through the perform call.
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    // Keeps libcurl from using signals for time-outs, which matters in a multi-threaded process.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "smtp");
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(Options.ConnectTimeout));
    curl_easy_setopt(h, CURLOPT_TIMEOUT, static_cast<long>(Options.SendTimeout));
    std::string from = "<" + Mail.MailFrom + ">";
    curl_easy_setopt(h, CURLOPT_MAIL_FROM, from.c_str());
    curl_easy_setopt(h, CURLOPT_MAIL_RCPT, rcpt.head);
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, read_cb);
    curl_easy_setopt(h, CURLOPT_READDATA, &src);
    curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(Mail.Data.size()));
    std::string ca = StringToUtf8(Options.CAFile);
    if (Options.UseTLS) {
        // STARTTLS must succeed: no silent fall-back to plain text.
        curl_easy_setopt(h, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
        // This sets the lowest accepted version; newer TLS versions can still be negotiated.
        curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
        if (!ca.empty())
            curl_easy_setopt(h, CURLOPT_CAINFO, ca.c_str());
    }
    std::string user = StringToUtf8(Options.Username), pass = StringToUtf8(Options.Password);
    if (Options.Login) {
        curl_easy_setopt(h, CURLOPT_USERNAME, user.c_str());
        curl_easy_setopt(h, CURLOPT_PASSWORD, pass.c_str());
        // Restricts authentication to the LOGIN mechanism; otherwise libcurl chooses among those
        // the server offers.
        if (Options.SaslLogin)
            curl_easy_setopt(h, CURLOPT_LOGIN_OPTIONS, "AUTH=LOGIN");
    }
    CURLcode rc = curl_easy_perform(h);
    // Nothing of this send (credentials, lists) stays set on the reused handle.
    curl_easy_setopt(h, CURLOPT_MAIL_RCPT, nullptr);
    // The buffer and the list end with this function while the handle lives on, so both pointers
    // are cleared before the possible throw. The text in errbuf remains readable.
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    if (rc != CURLE_OK)
        throw Exception(curl_error_text(rc, errbuf));
}

// Returns the HTTP status even when it reports an error; only setup and transport failures throw,
// and they leave StatusText unchanged.
int HttpPut(const String &Url, const AnsiString &Body, const char *ContentType,
            AnsiString &StatusText) {
    global_init();
    CURL *h = curl_easy_init();
    if (!h)
        throw Exception("cannot create the HTTP client");
    struct Guard {
        CURL *h;
        ~Guard() { curl_easy_cleanup(h); }
    } guard{h};
    std::string url = StringToUtf8(Url);
    Source src{Body};
    CurlList headers;
    headers.add(std::string("Content-Type: ") + ContentType);
    // A header name without a value removes libcurl's own Expect header, so an upload does not
    // wait for a "100 Continue" answer.
    headers.add("Expect:");
    std::string status_line;
    // libcurl passes one header line per call, without a terminating NUL. Each status line
    // overwrites the one before, so after a redirect the final answer's line remains. The unary
    // plus turns the lambda into a plain function pointer, which the variadic curl_easy_setopt
    // needs.
    auto header_cb = +[](char *buf, size_t size, size_t n, void *user) -> size_t {
        std::string line(buf, size * n);
        if (line.rfind("HTTP/", 0) == 0) {
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
                line.pop_back();
            *static_cast<std::string *>(user) = line;
        }
        return size * n;
    };
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, 5000L);
    // This limit covers the whole transfer, including the connect phase with its own limit of 5
    // seconds.
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 15000L);
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, read_cb);
    curl_easy_setopt(h, CURLOPT_READDATA, &src);
    curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(Body.size()));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.head);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard_cb);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, header_cb);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &status_line);
    CURLcode rc = curl_easy_perform(h);
    if (rc != CURLE_OK)
        throw Exception(curl_error_text(rc, errbuf));
    long code = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
    StatusText = status_line;
    return static_cast<int>(code);
}

} // namespace nv::mail_detail
