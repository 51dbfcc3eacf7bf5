// TnvHTTPServer over Boost.Beast: one acceptor thread (also running the time-out timer) and one
// thread per connection with blocking reads; time-outs and the forced stop shut the socket down.
#include "net/nvHTTPServer.h"

#include "foundation/nvDateTime.h"
#include "foundation/nvUnicode.h"
#include "net/nvNet_http.h"
#include "net/nvNet_indy.h"

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <limits>
#include <map>
#include <mutex>
#include <thread>
#include <type_traits>

namespace nv {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// Used while the handler runs: no clock reading gets that far, so the reaper leaves the connection
// alone however long the handler takes.
constexpr auto kNoDeadline = Clock::time_point::max();
constexpr std::chrono::milliseconds kReaperTick{100};
constexpr std::chrono::seconds kDefaultIdle{60};
// Bounds the TLS handshake, the reading of a body and the writing of an answer, each as a whole
// and not per read or write.
constexpr std::chrono::seconds kTransferTimeout{60};

// Settings copied when the server starts, so changing the fields later cannot race.
struct Config {
    AnsiString ServerSoftware;
    std::chrono::milliseconds Idle{0};
    uint32_t TerminateWaitTime = 0;
    int32_t MaximumHeaderLineCount = 0;
    int32_t MaxConnections = 0;
    uint32_t MaxHeaderBytes = 0;
    uint64_t MaxRequestBodySize = 0;
    TnvHTTPServer::TCommandEvent OnCommand;
    TnvHTTPServer::TBodyLimitEvent OnBodyLimit;
};

std::string passwordOf(const String &Password) {
    return StringToUtf8(Password);
}

// Builds the server-side TLS context or throws ESocketError. It is called before the loop over the
// ports, so a bad certificate or cipher list ends the start at once instead of being taken for a
// busy port.
std::unique_ptr<asio::ssl::context> makeSSLContext(const TnvSSLOptions &O) {
    auto ctx = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
    SSL_CTX *raw = ctx->native_handle();
    // Protocols below TLS 1.2 are never offered, whatever the settings ask for.
    SSL_CTX_set_min_proto_version(raw, TLS1_2_VERSION);
    // The callback must be in place before the key file is read, as an encrypted key is decrypted
    // while loading. It holds its own copy of the password.
    std::string pass = passwordOf(O.Password);
    ctx->set_password_callback(
        [pass](std::size_t, asio::ssl::context::password_purpose) { return pass; });
    if (O.CertFile.empty() || O.KeyFile.empty())
        throw ESocketError(std::string_view("TLS settings: certificate and key file are needed"));
    try {
        if (!O.CertFile.empty())
            ctx->use_certificate_chain_file(StringToUtf8(O.CertFile));
        if (!O.KeyFile.empty())
            ctx->use_private_key_file(StringToUtf8(O.KeyFile), asio::ssl::context::pem);
        if (!O.RootCertFile.empty())
            ctx->load_verify_file(StringToUtf8(O.RootCertFile));
        // The folders may be separated by ; or : and empty parts are skipped: a;b::c adds a, b and
        // c. With no separator left, end is the size and start passes it, which ends the loop.
        std::string dirs = StringToUtf8(O.VerifyDirs);
        size_t start = 0;
        while (start <= dirs.size() && !dirs.empty()) {
            size_t end = dirs.find_first_of(";:", start);
            if (end == std::string::npos)
                end = dirs.size();
            if (end > start)
                ctx->add_verify_path(dirs.substr(start, end - start));
            start = end + 1;
        }
    } catch (const boost::system::system_error &e) {
        throw ESocketError(std::string_view(std::string("TLS settings: ") + e.what()));
    }
    if (!O.CipherList.empty() &&
        SSL_CTX_set_cipher_list(raw, StringToUtf8(O.CipherList).c_str()) != 1)
        throw ESocketError(std::string_view("TLS settings: no usable cipher in the list"));
    int mode = asio::ssl::verify_none;
    if (O.VerifyMode & nvSSLVerifyPeer)
        mode |= asio::ssl::verify_peer;
    // OpenSSL ignores the fail flag unless peer verification is on, so asking for it turns on
    // both.
    if (O.VerifyMode & nvSSLVerifyFailIfNoPeerCert)
        mode |= asio::ssl::verify_peer | asio::ssl::verify_fail_if_no_peer_cert;
    if (O.VerifyMode & nvSSLVerifyClientOnce)
        mode |= asio::ssl::verify_client_once;
    ctx->set_verify_mode(mode);
    if (O.VerifyDepth > 0)
        SSL_CTX_set_verify_depth(raw, O.VerifyDepth);
    return ctx;
}

// A listening socket that serves both IP versions reports IPv4 clients as IPv4-mapped IPv6
// addresses; they are turned back so that a client has the same text whichever socket it came
// through.
AnsiString clientIPText(const asio::ip::address &A) {
    if (A.is_v6() && A.to_v6().is_v4_mapped())
        return asio::ip::make_address_v4(asio::ip::v4_mapped, A.to_v6()).to_string();
    return A.to_string();
}

bool hexDigit(char c, int &v) {
    if (c >= '0' && c <= '9')
        v = c - '0';
    else if (c >= 'a' && c <= 'f')
        v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        v = c - 'A' + 10;
    else
        return false;
    return true;
}

// Percent-decodes a URL path (bytes, then UTF-8); invalid escapes stay as they are.
String decodePath(std::string_view In) {
    // A single pass, so the result of one escape is not decoded again: %2541 gives %41. A cut-off
    // or bad escape, such as %4 at the end or %zz, is copied through, and a plus sign stays a plus
    // sign.
    std::string out;
    out.reserve(In.size());
    for (size_t i = 0; i < In.size(); ++i) {
        int h = 0, l = 0;
        if (In[i] == '%' && i + 2 < In.size() && hexDigit(In[i + 1], h) && hexDigit(In[i + 2], l)) {
            out.push_back(char(h * 16 + l));
            i += 2;
        } else
            out.push_back(In[i]);
    }
    return Utf8ToString(out);
}

// Copies what the handler sees of a request header into Req; false when it has more than
// MaxLines header lines.
bool fillRequest(const http::request_header<> &H, int32_t MaxLines, TnvHTTPServerRequest &Req) {
    int32_t lines = 0;
    for (auto const &f : H) {
        if (++lines > MaxLines)
            return false;
        Req.RawHeaders.push_back(std::string(f.name_string()) + ": " + std::string(f.value()));
    }
    Req.Command = std::string(H.method_string());
    std::string_view target(H.target().data(), H.target().size());
    // Split at the first question mark: /a%20b?x=1?y gives the URI /a%20b, the QueryParams x=1?y
    // and the Document /a b. Without one, substr takes the whole target.
    size_t q = target.find('?');
    Req.URI = std::string(target.substr(0, q));
    if (q != std::string_view::npos)
        Req.QueryParams = std::string(target.substr(q + 1));
    Req.Document = decodePath(Req.URI);
    Req.Host = std::string(H[http::field::host]);
    Req.ContentType = std::string(H[http::field::content_type]);
    Req.ContentEncoding = std::string(H[http::field::content_encoding]);
    return true;
}

// Whether the request's Transfer-Encoding lets this server read its body: none, or "chunked"
// as the last and only coding (ok). A list that does not end in "chunked" leaves the body's
// end unknown (bad request: a proxy in front may read it otherwise); other codings before it
// are not implemented. Either way the connection closes after the answer.
http::status transferCodingStatus(const http::request_header<> &H) {
    // Collects the codings of all Transfer-Encoding lines in order, since several lines count as
    // one list. No such header is ok, as is chunked alone; "gzip, chunked" gives 501 and "chunked,
    // gzip" 400. A header with an empty value gives 400 too, because any is set while codings
    // stays empty.
    bool any = false;
    std::vector<std::string_view> codings;
    const auto range = H.equal_range(http::field::transfer_encoding);
    for (auto it = range.first; it != range.second; ++it) {
        const auto &f = *it;
        any = true;
        std::string_view v(f.value().data(), f.value().size());
        for (size_t start = 0; start <= v.size();) {
            size_t comma = std::min(v.find(',', start), v.size());
            std::string_view t = v.substr(start, comma - start);
            start = comma + 1;
            while (!t.empty() && (t.front() == ' ' || t.front() == '\t'))
                t.remove_prefix(1);
            while (!t.empty() && (t.back() == ' ' || t.back() == '\t'))
                t.remove_suffix(1);
            if (!t.empty())
                codings.push_back(t);
        }
    }
    if (!any)
        return http::status::ok;
    auto chunked = [](std::string_view t) {
        return beast::iequals(beast::string_view(t.data(), t.size()), "chunked");
    };
    if (codings.empty() || !chunked(codings.back()))
        return http::status::bad_request;
    for (size_t k = 0; k + 1 < codings.size(); ++k)
        if (chunked(codings[k]))
            return http::status::bad_request; // chunked twice
    return codings.size() == 1 ? http::status::ok : http::status::not_implemented;
}

// False when a text of the response that goes into the header holds CR, LF or NUL, or a
// custom header is not a valid line: such a response would let the text add header lines.
bool responseHeaderSafe(const TnvHTTPServerResponse &R) {
    // The length 3 is spelled out because a plain C string would end at the NUL and leave it out
    // of the search.
    for (const AnsiString *t : {&R.ResponseText, &R.ContentType, &R.CharSet, &R.ContentEncoding})
        if (t->find_first_of(std::string_view("\r\n\0", 3)) != AnsiString::npos)
            return false;
    try {
        // AddCustomHeader checks already, but a handler can also fill CustomHeaders directly, so
        // the entries are checked again here.
        for (const auto &[n, v] : R.CustomHeaders)
            CheckHTTPHeader(n, v);
    } catch (const Exception &) {
        return false;
    }
    return true;
}

// The Date header text, formatted once a second per thread.
const AnsiString &dateNow() {
    // One copy per connection thread, so no lock is needed. The text behind the reference may
    // change when the same thread calls again in a later second.
    thread_local std::time_t last = 0;
    thread_local AnsiString text;
    std::time_t now = std::time(nullptr);
    if (now != last) {
        text = HTTPDate(TnvDateTime::GMTNow());
        last = now;
    }
    return text;
}

} // namespace

bool ParseHTTPServerRequest(std::string_view Raw, int32_t MaxHeaderLines, uint64_t MaxBody,
                            TnvHTTPServerRequest &Req) {
    http::request_parser<http::string_body> p;
    // eager makes the one put go on into the body; without it the parser would stop after the
    // header, and is_done would be false for a request with a body. A request cut short ends with
    // is_done false as well.
    p.eager(true);
    p.header_limit(64 * 1024);
    p.body_limit(MaxBody);
    boost::system::error_code ec;
    p.put(asio::buffer(Raw.data(), Raw.size()), ec);
    if (ec || !p.is_done())
        return false;
    if (transferCodingStatus(p.get().base()) != http::status::ok)
        return false;
    if (!fillRequest(p.get().base(), MaxHeaderLines, Req))
        return false;
    if (p.chunked() || (p.content_length() && *p.content_length() > 0))
        Req.PostStream = std::move(p.get().body());
    return true;
}

String HTTPServerClientIP(const AnsiString &Address) {
    boost::system::error_code ec;
    auto a = asio::ip::make_address(Address, ec);
    if (ec)
        return Utf8ToString(Address);
    return Utf8ToString(clientIPText(a));
}

TnvHTTPServeFile::~TnvHTTPServeFile() {
    if (FFd >= 0)
        ::close(FFd);
}

void TnvHTTPServerResponse::AddCustomHeader(const AnsiString &Name, const AnsiString &Value) {
    CheckHTTPHeader(Name, Value);
    CustomHeaders.emplace_back(Name, Value);
}

// The running server. The Io thread accepts connections and runs the reaper; admit registers a
// connection and starts a detached thread for it, which runs session and, inside it, serve. Mu
// guards Connections and Deadlines. The threads hold a shared pointer to this object, so it
// outlives them.
struct TnvHTTPServer::TImpl : std::enable_shared_from_this<TnvHTTPServer::TImpl> {
    Config Cfg;
    asio::io_context Io;
    std::vector<std::unique_ptr<tcp::acceptor>> Acceptors;
    std::unique_ptr<asio::steady_timer> Reaper;
    std::unique_ptr<asio::ssl::context> SSL;
    std::thread IoThread;
    int32_t Port = 0;
    bool Running = false;

    mutable std::mutex Mu;
    std::condition_variable Idle;
    int32_t Connections = 0;
    // Its order against Watch::Waiting matters: stop sets Stopping and then reads Waiting, while
    // enterWaiting sets Waiting and then reads Stopping. With sequentially consistent operations
    // at least one of them sees the other's write, so a connection cannot begin to wait unnoticed
    // by both. Relaxed operations would break this.
    std::atomic<bool> Stopping{false};
    // One open connection: its socket handle, the time its current wait ends and whether it
    // waits for a next request (such connections end at once on Stop). The connection's
    // thread updates it without the lock; the list itself changes under Mu.
    struct Watch {
        int Fd = -1;
        std::atomic<Clock::rep> Deadline{0};
        std::atomic<bool> Waiting{false};
    };
    // Keyed by socket handle. An entry must be gone before its handle is closed, as the system may
    // give the same number to a new connection at once. The shared pointer keeps the Watch alive
    // for the connection's thread.
    std::map<int, std::shared_ptr<Watch>> Deadlines;

    // Also ends the waiting state, and does so first, so that from here on Stop gives the
    // connection time to finish.
    static void setDeadline(Watch &W, Clock::time_point T) {
        W.Waiting.store(false);
        W.Deadline.store(T.time_since_epoch().count(), std::memory_order_relaxed);
    }
    static bool expired(const Watch &W, Clock::time_point Now) {
        return W.Deadline.load(std::memory_order_relaxed) <= Now.time_since_epoch().count();
    }

    // Marks the connection as waiting for its next request; false when the server stops.
    bool enterWaiting(Watch &W) {
        if (Stopping.load())
            return false;
        W.Deadline.store((Clock::now() + Cfg.Idle).time_since_epoch().count(),
                         std::memory_order_relaxed);
        W.Waiting.store(true);
        // Stop may have looked for waiting connections before the flag was set.
        return !Stopping.load();
    }

    void bindAll(const TnvSocketBindings &Bindings, int32_t APort) {
        std::vector<std::unique_ptr<tcp::acceptor>> list;
        // Opens, configures and binds one address; after the first error the remaining steps are
        // skipped and ESocketError is thrown. Acceptors already in list are closed by its
        // destructor, so a port is taken for the whole set of bindings or not at all.
        auto add = [&](const tcp::endpoint &ep, bool v6only) {
            auto acc = std::make_unique<tcp::acceptor>(Io);
            boost::system::error_code ec;
            acc->open(ep.protocol(), ec);
            if (!ec)
                acc->set_option(asio::socket_base::reuse_address(true), ec);
            if (!ec && ep.address().is_v6())
                acc->set_option(asio::ip::v6_only(v6only), ec);
            if (!ec)
                acc->bind(ep, ec);
            if (!ec)
                acc->listen(asio::socket_base::max_listen_connections, ec);
            if (ec)
                throw ESocketError(
                    std::string_view("Could not bind socket. " + ep.address().to_string() + ":" +
                                     std::to_string(ep.port()) + ": " + ec.message()));
            // Port 0: every further address takes the port the system chose for the first.
            if (APort == 0)
                APort = acc->local_endpoint().port();
            list.push_back(std::move(acc));
        };
        // Without bindings one IPv6 socket serves both IP versions (v6_only off); the probe merely
        // finds out whether the system can open IPv6 sockets, else IPv4 alone is used. Explicit
        // bindings turn v6_only on, so that the IPv4 and IPv6 wildcard addresses can share a port.
        if (Bindings.empty()) {
            boost::system::error_code ec;
            tcp::acceptor probe(Io);
            probe.open(tcp::v6(), ec);
            if (!ec)
                add(tcp::endpoint(tcp::v6(), uint16_t(APort)), false);
            else
                add(tcp::endpoint(tcp::v4(), uint16_t(APort)), false);
        } else {
            for (const TnvSocketBinding &b : Bindings) {
                asio::ip::address a;
                boost::system::error_code ec;
                if (b.IP.empty())
                    a = b.IPVersion == nvIPVersion6
                            ? asio::ip::address(asio::ip::address_v6::any())
                            : asio::ip::address(asio::ip::address_v4::any());
                else
                    a = asio::ip::make_address(b.IP, ec);
                if (ec)
                    throw ESocketError(
                        std::string_view("Could not bind socket. " + b.IP + ": invalid address"));
                add(tcp::endpoint(a, uint16_t(APort)), true);
            }
        }
        Acceptors = std::move(list);
        Port = APort;
    }

    void run() {
        // Handlers queued here do not run until the thread below calls Io.run, so the acceptors
        // and the timer can be set up without a lock.
        Stopping = false;
        for (auto &acc : Acceptors)
            accept(*acc);
        Reaper = std::make_unique<asio::steady_timer>(Io);
        reap();
        Running = true;
        IoThread = std::thread([self = shared_from_this()] { self->Io.run(); });
    }

    void reap() {
        Reaper->expires_after(kReaperTick);
        Reaper->async_wait([this](const boost::system::error_code &ec) {
            if (ec)
                return;
            auto now = Clock::now();
            {
                // Holding Mu keeps the handles valid: a connection's thread erases its entry and
                // closes the socket under the same lock. shutdown wakes a blocked read or write
                // with an end or an error; the closing is left to that thread.
                std::lock_guard lock(Mu);
                for (auto &[fd, w] : Deadlines)
                    if (expired(*w, now))
                        ::shutdown(fd, SHUT_RDWR);
            }
            reap();
        });
    }

    // Starts itself again after a connection and after a failed accept; the chain ends when stop
    // closes the acceptor. Acc may be held by reference because Acceptors owns it through a
    // pointer and is cleared after the Io thread has been joined.
    void accept(tcp::acceptor &Acc) {
        Acc.async_accept([this, &Acc](const boost::system::error_code &ec, tcp::socket sock) {
            if (ec == asio::error::operation_aborted || !Acc.is_open())
                return;
            if (!ec)
                admit(std::move(sock));
            accept(Acc);
        });
    }

    // Reads and drops what a refused client still sends (at most 2 s) before closing, so the
    // refusal is not lost to a reset.
    void drain(tcp::socket Sock) {
        // Kept alive by the handlers that hold it. A client that closes first makes the read fail,
        // which cancels the timer; the timer's handler runs in both cases, cancelled or expired,
        // and closes the socket. Closing fails a pending read, and then nothing holds the object
        // any more.
        struct Drain : std::enable_shared_from_this<Drain> {
            tcp::socket Sock;
            asio::steady_timer Timer;
            char Buf[4096];
            explicit Drain(tcp::socket S) : Sock(std::move(S)), Timer(Sock.get_executor()) {}
            void read() {
                Sock.async_read_some(
                    asio::buffer(Buf),
                    [self = shared_from_this()](const boost::system::error_code &ec, std::size_t) {
                        if (ec)
                            self->Timer.cancel();
                        else
                            self->read();
                    });
            }
        };
        auto d = std::make_shared<Drain>(std::move(Sock));
        d->Timer.expires_after(std::chrono::seconds(2));
        d->Timer.async_wait([d](const boost::system::error_code &) {
            boost::system::error_code ec;
            d->Sock.close(ec);
        });
        d->read();
    }

    void admit(tcp::socket Sock) {
        int fd = Sock.native_handle();
        std::shared_ptr<Watch> watch;
        {
            std::lock_guard lock(Mu);
            // stop sets Stopping under Mu, so after that no connection can be counted that stop
            // would not see. The socket is closed when Sock is destroyed.
            if (Stopping)
                return;
            if (Connections >= Cfg.MaxConnections) {
                // Too many: a short answer if the socket takes it at once, then close.
                static const char busy[] = "HTTP/1.1 503 Service Unavailable\r\nContent-Length: "
                                           "0\r\nConnection: close\r\n\r\n";
                boost::system::error_code ec;
                // Runs on the accepting thread with Mu held, so the write must not block: if the
                // socket has no room, the 503 is dropped.
                Sock.non_blocking(true, ec);
                Sock.write_some(asio::buffer(busy, sizeof busy - 1), ec);
                Sock.shutdown(tcp::socket::shutdown_send, ec);
                drain(std::move(Sock));
                return;
            }
            // Counted and listed before its thread exists, so that stop finds the connection from
            // the first moment on.
            ++Connections;
            watch = std::make_shared<Watch>();
            watch->Fd = fd;
            setDeadline(*watch, Clock::now() + (SSL ? kTransferTimeout : Cfg.Idle));
            Deadlines[fd] = watch;
        }
        boost::system::error_code ec;
        Sock.set_option(tcp::no_delay(true), ec);
        std::thread([self = shared_from_this(), s = std::move(Sock), fd, watch]() mutable {
            self->session(s, *watch);
            boost::system::error_code e;
            // Erase, close and count down under one lock: with the entry gone before the handle is
            // freed, neither the reaper nor stop can shut down a newer connection that got the
            // same number. The count comes last, so when stop wakes up the socket is closed.
            std::lock_guard lock(self->Mu);
            self->Deadlines.erase(fd);
            s.close(e);
            if (--self->Connections == 0)
                self->Idle.notify_all();
        }).detach();
    }

    void session(tcp::socket &Sock, Watch &W) {
        TnvHTTPServerContext ctx;
        boost::system::error_code ec;
        auto remote = Sock.remote_endpoint(ec);
        if (ec)
            return;
        ctx.RemoteIP = Utf8ToString(clientIPText(remote.address()));
        ctx.RemotePort = remote.port();
        try {
            if (SSL) {
                asio::ssl::stream<tcp::socket &> tls(Sock, *SSL);
                tls.handshake(asio::ssl::stream_base::server, ec);
                if (ec)
                    return;
                ctx.Secure = true;
                serve(tls, ctx, W);
                // tls.shutdown waits for the client's own closing message, so this short deadline
                // keeps a silent client from holding the thread.
                setDeadline(W, Clock::now() + std::chrono::seconds(2));
                tls.shutdown(ec);
            } else {
                serve(Sock, ctx, W);
                Sock.shutdown(tcp::socket::shutdown_send, ec);
            }
        } catch (const std::exception &) {
            // A connection that fails in any way is dropped; the server goes on.
        }
    }

    template <class Stream>
    void writeSimple(Stream &S, http::status Code, unsigned Version, Watch &W) {
        http::response<http::string_body> r{Code, Version};
        r.reason(TnvIndy::GetHTTPStatusText(int32_t(Code)));
        r.set(http::field::connection, "close");
        r.content_length(0);
        setDeadline(W, Clock::now() + kTransferTimeout);
        boost::system::error_code ec;
        http::write(S, r, ec);
        // The client may still be sending: read what comes for a moment before closing, so
        // that the answer is not lost to a reset.
        ::shutdown(W.Fd, SHUT_WR);
        setDeadline(W, Clock::now() + std::chrono::seconds(2));
        char sink[16384];
        // Works on the raw handle, so under TLS the bytes are dropped undecrypted. Ends when the
        // client closes, after 4 MiB (256 full reads of 16 KiB) or when the reaper shuts the
        // socket down after about 2 s, which makes recv return 0.
        for (size_t total = 0; total < (size_t(4) << 20);) {
            ssize_t n = ::recv(W.Fd, sink, sizeof sink, 0);
            if (n <= 0)
                break;
            total += size_t(n);
        }
    }

    // Handles the requests of one connection in turn until one asks to close, a read or write
    // fails or the server stops. buf lives outside the loop because it may already hold the start
    // of the next request; parser, request and response are new for each one.
    template <class Stream> void serve(Stream &S, TnvHTTPServerContext &Ctx, Watch &W) {
        beast::flat_buffer buf;
        for (bool first = true;; first = false) {
            // The first request is read even when enterWaiting returns false: the connection was
            // admitted before the stop and may still get its answer, after which it is closed.
            if (!enterWaiting(W) && !first)
                return;
            http::request_parser<http::string_body> p;
            p.header_limit(Cfg.MaxHeaderBytes);
            // The body limit applies once the header is known (it may be raised for uploads).
            p.body_limit(std::numeric_limits<std::uint64_t>::max());
            boost::system::error_code ec;
            // The connection still counts as waiting here, so the idle time covers the whole
            // header and Stop may cut it off half read.
            http::read_header(S, buf, p, ec);
            if (ec) {
                // A client that closes between requests, or times out without sending, gets no
                // answer. Bytes left in buf mean an incomplete or malformed request, which gets
                // 400; 11 stands for HTTP/1.1, as the request's own version may not be known.
                if (ec == http::error::header_limit)
                    writeSimple(S, http::status::bad_request, 11, W);
                else if (ec != http::error::end_of_stream && buf.size() > 0)
                    writeSimple(S, http::status::bad_request, 11, W);
                return;
            }
            auto &h = p.get();
            unsigned version = h.version();
            if (http::status te = transferCodingStatus(h); te != http::status::ok) {
                writeSimple(S, te, version, W);
                return;
            }
            TnvHTTPServerRequest req;
            if (!fillRequest(h, Cfg.MaximumHeaderLineCount, req)) {
                writeSimple(S, http::status::bad_request, version, W);
                return;
            }
            req.RemoteIP = Ctx.RemoteIP;
            req.RemotePort = Ctx.RemotePort;

            bool hasBody = p.chunked() || (p.content_length() && *p.content_length() > 0);
            if (hasBody) {
                uint64_t limit = Cfg.MaxRequestBodySize;
                if (Cfg.OnBodyLimit)
                    limit = Cfg.OnBodyLimit(req, limit);
                p.body_limit(limit);
                // A declared length over the limit is refused before 100 Continue goes out, so the
                // client need not send the body: with a limit of 1000, a Content-Length of 1001
                // gives 413 here and 1000 passes. A chunked body declares no length; there the
                // limit is met inside http::read, which fails with body_limit.
                if (p.content_length() && *p.content_length() > limit) {
                    writeSimple(S, http::status::payload_too_large, version, W);
                    return;
                }
                if (beast::iequals(h[http::field::expect], "100-continue")) {
                    http::response<http::empty_body> cont{http::status::continue_, version};
                    setDeadline(W, Clock::now() + kTransferTimeout);
                    http::write(S, cont, ec);
                    if (ec)
                        return;
                }
            }
            setDeadline(W, Clock::now() + kTransferTimeout);
            http::read(S, buf, p, ec);
            if (ec) {
                if (ec == http::error::body_limit)
                    writeSimple(S, http::status::payload_too_large, version, W);
                return;
            }
            if (hasBody)
                req.PostStream = std::move(p.get().body());
            bool keepAlive = p.get().keep_alive();
            bool head = p.get().method() == http::verb::head;

            TnvHTTPServerResponse resp;
            setDeadline(W, kNoDeadline);
            try {
                if (Cfg.OnCommand)
                    Cfg.OnCommand(Ctx, req, resp);
            } catch (const std::exception &) {
                resp = TnvHTTPServerResponse();
                resp.ResponseNo = 500;
                resp.ResponseText = TnvIndy::GetHTTPStatusText(500);
                resp.CloseConnection = true;
            }
            // Read after the handler, which may have run across a Stop: the answer still goes out,
            // then the connection ends.
            if (Stopping.load())
                keepAlive = false;
            if (resp.CloseConnection)
                keepAlive = false;
            setDeadline(W, Clock::now() + kTransferTimeout);
            if (!writeResponse(S, resp, version, keepAlive, head))
                return;
            if (!keepAlive)
                return;
        }
    }

    template <class Body>
    void fillHeader(http::response<Body> &R, const TnvHTTPServerResponse &Resp, bool KeepAlive) {
        R.result(unsigned(Resp.ResponseNo));
        R.reason(Resp.ResponseText);
        if (!Cfg.ServerSoftware.empty())
            R.set(http::field::server, Cfg.ServerSoftware);
        R.set(http::field::date, dateNow());
        if (!Resp.ContentType.empty()) {
            std::string ct = Resp.ContentType;
            if (!Resp.CharSet.empty())
                ct += "; charset=" + Resp.CharSet;
            R.set(http::field::content_type, ct);
        }
        if (!Resp.ContentEncoding.empty())
            R.set(http::field::content_encoding, Resp.ContentEncoding);
        if (Resp.Expires != 0)
            R.set(http::field::expires, HTTPDate(Resp.Expires));
        // insert keeps repeated names, such as two Set-Cookie lines, where set would replace the
        // earlier one.
        for (const auto &[n, v] : Resp.CustomHeaders)
            R.insert(n, v);
        R.keep_alive(KeepAlive);
    }

    template <class Stream>
    bool writeResponse(Stream &S, TnvHTTPServerResponse &Resp, unsigned Version, bool KeepAlive,
                       bool Head) {
        boost::system::error_code ec;
        if (!responseHeaderSafe(Resp)) {
            // The handler's texts would have added header lines: none of it goes out.
            Resp = TnvHTTPServerResponse();
            Resp.ResponseNo = 500;
            Resp.ResponseText = TnvIndy::GetHTTPStatusText(500);
            KeepAlive = false;
        }
        if (!Resp.ServeFile.empty() || Resp.ServeHandle) {
            http::file_body::value_type file;
            if (Resp.ServeHandle) {
                // The file the handler checked, not a second look-up of its name.
                beast::file f;
                // beast::file closes the descriptor it is given, so it gets a duplicate and
                // ServeHandle keeps its own. A duplicate shares the file position, hence the seek
                // to the start. If the seek fails, f still closes the duplicate and the 404 below
                // answers.
                int fd = ::dup(Resp.ServeHandle->Handle());
                if (fd < 0 || ::lseek(fd, 0, SEEK_SET) != 0)
                    ec = boost::system::error_code(errno, boost::system::generic_category());
                if (fd >= 0)
                    f.native_handle(fd);
                if (!ec)
                    file.reset(std::move(f), ec);
            } else {
                file.open(StringToUtf8(Resp.ServeFile).c_str(), beast::file_mode::scan, ec);
            }
            if (!ec) {
                uint64_t size = file.size();
                if (Head) {
                    http::response<http::empty_body> r{http::status::ok, Version};
                    fillHeader(r, Resp, KeepAlive);
                    r.content_length(size);
                    http::write(S, r, ec);
                } else if constexpr (std::is_same_v<Stream, tcp::socket>) {
                    // Plain connections: the header, then the file by sendfile, in full
                    // segments (corked).
                    http::response<http::empty_body> r{http::status::ok, Version};
                    fillHeader(r, Resp, KeepAlive);
                    r.content_length(size);
                    // TCP_CORK holds back partial segments, so the header can share a segment with
                    // the start of the file; clearing it below sends what is left.
                    int cork = 1;
                    ::setsockopt(S.native_handle(), IPPROTO_TCP, TCP_CORK, &cork, sizeof cork);
                    http::write(S, r, ec);
                    off_t offset = 0;
                    while (!ec && uint64_t(offset) < size) {
                        // sendfile may send less than asked and moves offset on by what it sent,
                        // so the loop repeats with the rest. A result of 0 means that the file has
                        // become shorter than the Content-Length already sent; the answer cannot
                        // be completed, and false makes the caller drop the connection.
                        ssize_t n = ::sendfile(S.native_handle(), file.file().native_handle(),
                                               &offset, size_t(size - uint64_t(offset)));
                        if (n < 0 && errno == EINTR)
                            continue;
                        if (n <= 0)
                            return false;
                    }
                    cork = 0;
                    ::setsockopt(S.native_handle(), IPPROTO_TCP, TCP_CORK, &cork, sizeof cork);
                } else {
                    http::response<http::file_body> r{http::status::ok, Version, std::move(file)};
                    fillHeader(r, Resp, KeepAlive);
                    r.content_length(size);
                    http::write(S, r, ec);
                }
                return !ec;
            }
            // The file went away between the check and the answer.
            Resp.ResponseNo = 404;
            Resp.ResponseText = TnvIndy::GetHTTPStatusText(404);
            Resp.Content.clear();
            Resp.ContentEncoding.clear();
        }
        if (Head) {
            http::response<http::empty_body> r{http::status::ok, Version};
            fillHeader(r, Resp, KeepAlive);
            // HEAD announces the length the body would have had, without sending it.
            r.content_length(Resp.Content.size());
            http::write(S, r, ec);
        } else {
            http::response<http::string_body> r{http::status::ok, Version, std::move(Resp.Content)};
            fillHeader(r, Resp, KeepAlive);
            r.prepare_payload();
            http::write(S, r, ec);
        }
        return !ec;
    }

    void stop() {
        // Blocks until the last connection thread is done, so it must not be called from a
        // handler, which would then wait for itself.
        if (!Running)
            return;
        // The pending accepts run on the Io thread and an acceptor may be used by one thread at a
        // time, so they are closed there.
        asio::post(Io, [this] {
            boost::system::error_code ec;
            for (auto &acc : Acceptors)
                acc->close(ec);
        });
        std::unique_lock lock(Mu);
        Stopping = true;
        // Connections waiting for a next request end at once; running ones get time.
        Clock::time_point now = Clock::now();
        for (auto &[fd, w] : Deadlines)
            if (w->Waiting.load())
                ::shutdown(fd, SHUT_RDWR);
        Idle.wait_until(lock, now + std::chrono::milliseconds(Cfg.TerminateWaitTime),
                        [this] { return Connections == 0; });
        // Time is up: shutdown fails the reads and writes of what remains, but a running handler
        // cannot be interrupted, so the second wait has no limit.
        for (auto &[fd, w] : Deadlines) {
            setDeadline(*w, Clock::time_point::min());
            ::shutdown(fd, SHUT_RDWR);
        }
        Idle.wait(lock, [this] { return Connections == 0; });
        // Released before the join: a reaper tick still running on the Io thread takes Mu, and
        // joining with the lock held could wait forever.
        lock.unlock();
        asio::post(Io, [this] {
            if (Reaper)
                Reaper->cancel();
            Io.stop();
        });
        IoThread.join();
        // The Io thread is gone, so these can be dropped without a lock. restart clears the
        // stopped state, without which the next Io.run would return at once.
        Acceptors.clear();
        Reaper.reset();
        Io.restart();
        Running = false;
    }
};

TnvHTTPServer::TnvHTTPServer() : FImpl(std::make_shared<TImpl>()) {}

// The Io thread holds a shared pointer to FImpl, so without Stop the server would live on and keep
// accepting.
TnvHTTPServer::~TnvHTTPServer() {
    Stop();
}

static Config configOf(const TnvHTTPServer &S) {
    // Settings of zero fall back where a default exists: SessionTimeOut 0 gives 60 s,
    // MaximumHeaderLineCount 0 gives 1024. The handlers are copied too, so assigning them while
    // the server runs has no effect until the next start.
    Config c;
    c.ServerSoftware = S.ServerSoftware;
    c.Idle = S.SessionTimeOut ? std::chrono::milliseconds(S.SessionTimeOut)
                              : std::chrono::milliseconds(kDefaultIdle);
    c.TerminateWaitTime = S.TerminateWaitTime;
    c.MaximumHeaderLineCount = S.MaximumHeaderLineCount > 0 ? S.MaximumHeaderLineCount : 1024;
    c.MaxConnections = S.MaxConnections > 0 ? S.MaxConnections : kHTTPServerDefaultMaxConnections;
    c.MaxHeaderBytes = S.MaxHeaderBytes;
    c.MaxRequestBodySize = S.MaxRequestBodySize;
    c.OnCommand = S.OnCommand;
    c.OnBodyLimit = S.OnBodyLimit;
    return c;
}

void TnvHTTPServer::Start() {
    StartOnFirstFreePort(DefaultPort, DefaultPort);
}

int32_t TnvHTTPServer::StartOnFirstFreePort(int32_t First, int32_t Last) {
    if (FImpl->Running)
        return FImpl->Port;
    if (First < 0 || Last > 65535 || First > Last)
        throw ESocketError(std::string_view("invalid port range"));
    FImpl->Cfg = configOf(*this);
    FImpl->SSL = SSL.Active ? makeSSLContext(SSL) : nullptr;
    // With the range 8080 to 8082 and 8080 taken, bindAll throws, then 8081 is tried and returned.
    // The error of the last port goes to the caller. Port 0 lets the system choose, and the return
    // value tells which port it was.
    for (int32_t port = First;; ++port) {
        try {
            FImpl->bindAll(Bindings, port);
            break;
        } catch (const ESocketError &) {
            FImpl->Acceptors.clear();
            if (port >= Last)
                throw;
        }
    }
    FImpl->run();
    return FImpl->Port;
}

void TnvHTTPServer::Stop() {
    FImpl->stop();
}

void TnvHTTPServer::SetActive(bool Value) {
    if (Value)
        Start();
    else
        Stop();
}

bool TnvHTTPServer::Active() const {
    return FImpl->Running;
}

// Keeps the last port after a stop, as stop does not reset it; 0 before the first start.
int32_t TnvHTTPServer::BoundPort() const {
    return FImpl->Port;
}

int32_t TnvHTTPServer::ConnectionCount() const {
    std::lock_guard lock(FImpl->Mu);
    return FImpl->Connections;
}

} // namespace nv
