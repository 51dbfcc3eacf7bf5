// The HTTP server and the TnvIndy request/response helpers, with the curl command line as the
// client.
#include "net/nvHTTPServer.h"

#include "foundation/nvExceptions.h"
#include "foundation/nvUnicode.h"
#include "net/nvClassFactory.h"
#include "net/nvNet.h"
#include "net/nvNet_http.h"
#include "net/nvNet_indy.h"
#include "platform/tests/test_util.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <thread>

using namespace nv;

namespace {

// Exit stays -1 when curl could not be started or did not end normally, so a plain check against 0
// covers those cases too. Out keeps what was read before a failure.
struct CurlResult {
    int Exit = -1;
    std::string Out;
};

// Runs curl with Args (already quoted where needed); stdout is captured.
CurlResult curl(const std::string &Args) {
    // The time limit turns a server that never answers into a nonzero exit instead of a stuck
    // test. The text goes through the shell, so callers put quotes around URLs that hold
    // characters such as "?".
    std::string cmd = "curl -s --max-time 20 " + Args + " 2>/dev/null";
    CurlResult r;
    FILE *p = ::popen(cmd.c_str(), "r");
    if (!p)
        return r;
    char buf[65536];
    size_t n;
    // Appending by count keeps NUL bytes, so binary bodies come through whole.
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        r.Out.append(buf, n);
    int st = ::pclose(p);
    // pclose gives a wait status, not an exit code; a shell ended by a signal has no exit code and
    // counts as -1.
    r.Exit = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

// The status line of a "curl -i" answer (without CR LF).
std::string statusLine(const std::string &Out) {
    // With no CR LF in Out, find gives npos and the whole text is returned, so an empty answer
    // shows as an empty status line.
    return Out.substr(0, Out.find("\r\n"));
}

// Needs the output of "curl -i" or of a raw exchange. Without a complete header the result is
// empty, the same as for an empty body, so tests look at the status line as well.
std::string body(const std::string &Out) {
    size_t p = Out.find("\r\n\r\n");
    return p == std::string::npos ? std::string() : Out.substr(p + 4);
}

// The value of header Name in a "curl -i" answer ("" when absent).
std::string header(const std::string &Out, const std::string &Name) {
    // Cutting at the blank line keeps text in the body from being taken for a header.
    std::string head = Out.substr(0, Out.find("\r\n\r\n"));
    // The leading CR LF ties the name to the start of a line: "Type" does not match inside
    // "Content-Type: ". The comparison is case-sensitive, and one blank after the colon is
    // required.
    std::string needle = "\r\n" + Name + ": ";
    size_t p = head.find(needle);
    if (p == std::string::npos)
        return {};
    p += needle.size();
    // The last header line has no CR LF left after the cut. find then gives npos, and the huge
    // count that results is clamped by substr to the end of the text.
    return head.substr(p, head.find("\r\n", p) - p);
}

// The stream is a temporary, destroyed at the end of the statement, so the data is flushed and the
// file closed before a request can ask for it. The folder must exist already.
void writeFile(const std::string &Path, const std::string &Data) {
    std::ofstream(Path, std::ios::binary) << Data;
}

// Waits (polling the server's own state every millisecond, leaving the cores to the server's
// threads) until Pred holds or 10 s pass.
template <class P> bool waitFor(P Pred) {
    return nv::platform::test::WaitUntil(Pred, std::chrono::seconds(10),
                                         std::chrono::milliseconds(1));
}

// A TCP connection of our own to 127.0.0.1:Port.
int rawConnect(int Port) {
    // The caller owns the descriptor returned and has to close it; -1 means that no connection was
    // made.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(Port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // connect can succeed as soon as the system has queued the connection, before the server has
    // accepted it. Tests that depend on the server's count therefore wait for ConnectionCount.
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// googletest builds a new fixture for each test, so limits set on server in one test do not carry
// over to the next. Such settings are made before start is called.
struct ServerTest : ::testing::Test {
    TnvHTTPServer server;
    std::string base;

    // With Loopback false the bindings are left as the server has them by default.
    void start(TnvHTTPServer::TCommandEvent Handler, bool Loopback = true) {
        server.OnCommand = std::move(Handler);
        if (Loopback)
            server.Bindings = {{"127.0.0.1", nvIPVersion4}};
        server.Start();
        // The port is known only once the server is bound, so base is empty until start has run.
        base = "http://127.0.0.1:" + std::to_string(server.BoundPort());
    }
};

TEST_F(ServerTest, StatusLineCarriesTheCodesText) {
    start([](TnvHTTPServerContext &, TnvHTTPServerRequest &Req, TnvHTTPServerResponse &Resp) {
        // The code wanted travels as the whole query: "/x?404" makes the handler answer 404.
        int code = std::stoi(Req.QueryParams);
        TnvIndy::SetHTTPResponse(Resp, code, "body", u"text/plain", u"utf-8", false, 0);
    });
    struct Case {
        // Lines are compared whole, so the blank at the end of the text for 203 counts. 299 is a
        // code without a text of its own and gets "Unknown".
        int Code;
        std::string Line;
    } cases[] = {{200, "HTTP/1.1 200 OK"},
                 {203, "HTTP/1.1 203 Non-authoritative Information "},
                 {299, "HTTP/1.1 299 Unknown"},
                 {404, "HTTP/1.1 404 Not Found"}};
    for (const Case &c : cases) {
        CurlResult r = curl("-i '" + base + "/x?" + std::to_string(c.Code) + "'");
        ASSERT_EQ(r.Exit, 0);
        EXPECT_EQ(statusLine(r.Out), c.Line);
        // The handler passes type and character set apart; the server joins them into one header
        // value.
        EXPECT_EQ(header(r.Out, "Content-Type"), "text/plain; charset=utf-8");
        EXPECT_EQ(body(r.Out), "body");
    }
}

TEST_F(ServerTest, GzipAtBestCompressionForLevelSeven) {
    // Only 17 different lines repeat, so the text packs to a small part of its size.
    std::string text;
    for (int i = 0; i < 2000; ++i)
        text += "line " + std::to_string(i % 17) + "\n";
    start([&](TnvHTTPServerContext &, TnvHTTPServerRequest &, TnvHTTPServerResponse &Resp) {
        TnvIndy::SetHTTPResponse(Resp, 200, text, u"text/plain", u"", true, 7);
    });
    // Without --compressed curl neither asks for gzip nor unpacks it, so the header shows that the
    // handler's choice alone decides on packing.
    CurlResult raw = curl("-i " + base + "/");
    EXPECT_EQ(header(raw.Out, "Content-Encoding"), "gzip");
    // The length is that of the packed body, packed at zlib level 9.
    z_stream z{};
    // 31 is 15 + 16: the largest window of 32 KB plus the gzip wrapper. The length can match the
    // server's only when level, window, memory level and strategy lead to the same packed data.
    ASSERT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound gives the worst case, so a single call with Z_FINISH is enough to reach
    // Z_STREAM_END.
    std::string packed(deflateBound(&z, uLong(text.size())) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef *>(text.data());
    z.avail_in = uInt(text.size());
    z.next_out = reinterpret_cast<Bytef *>(packed.data());
    z.avail_out = uInt(packed.size());
    ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    // total_out must be read before deflateEnd; the buffer is cut from its worst-case size to the
    // bytes written.
    packed.resize(z.total_out);
    deflateEnd(&z);
    EXPECT_EQ(header(raw.Out, "Content-Length"), std::to_string(packed.size()));
    // Here curl unpacks the answer itself, which checks the content and not just the length.
    EXPECT_EQ(curl("--compressed " + base + "/").Out, text);
}

TEST_F(ServerTest, CustomHeadersAndResponseObject) {
    start([](TnvHTTPServerContext &, TnvHTTPServerRequest &Req, TnvHTTPServerResponse &Resp) {
        if (Req.URI == "/lines") {
            // "X-Two:two " has no blank after the colon and one at the end. The value arrives as
            // "two" behind ": ", so lines are taken apart and written anew rather than passed
            // through.
            TnvIndy::SetHTTPResponse(Resp, 202, "x", {"X-One: 1", "X-Two:two "}, u"text/html", u"");
        } else if (Req.URI == "/object") {
            // The same answer can be built as an object first; status, headers, body, type and
            // character set all have to survive the transfer to Resp.
            TnvHTTPResponse r;
            r.SetCode(201);
            r.SetHeader(u"X-Made", "yes");
            r.SetContentText("{}");
            r.SetContentType(u"application/json");
            r.SetCharSet("utf-8");
            TnvIndy::SetHTTPResponse(Resp, r);
        } else {
            // A value with CR LF never reaches the wire: the handler fails, the client gets 500.
            TnvIndy::SetHTTPResponse(Resp, 200, "x", {"X-Bad: a\r\nSet-Cookie: evil=1"},
                                     u"text/plain", u"");
        }
    });
    CurlResult r = curl("-i " + base + "/lines");
    EXPECT_EQ(statusLine(r.Out), "HTTP/1.1 202 Accepted");
    EXPECT_EQ(header(r.Out, "X-One"), "1");
    EXPECT_EQ(header(r.Out, "X-Two"), "two");
    r = curl("-i " + base + "/object");
    EXPECT_EQ(statusLine(r.Out), "HTTP/1.1 201 Created");
    // The header was set as "X-Made" and the search is case-sensitive, so this holds only if the
    // name goes out in capitals.
    EXPECT_EQ(header(r.Out, "X-MADE"), "yes");
    EXPECT_EQ(header(r.Out, "Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(body(r.Out), "{}");
    r = curl("-i " + base + "/bad");
    EXPECT_EQ(statusLine(r.Out), "HTTP/1.1 500 Internal Server Error");
    EXPECT_EQ(header(r.Out, "Set-Cookie"), "");

    // These lines are refused by the helper itself, at the call and without a server: no colon, a
    // blank in the name, a NUL and a lone LF.
    TnvHTTPServerResponse resp;
    // The explicit length 10 is needed for the third line: built from a plain literal, the string
    // would end at the NUL and the line would be a valid one.
    for (const std::string &line : {std::string("NoColon"), std::string("Bad Name: v"),
                                    std::string("X-Nul: a\0b", 10), std::string("X-Lf: a\nb")})
        EXPECT_THROW(TnvIndy::SetHTTPResponse(resp, 200, "", {line}, u"", u""), EArgumentException)
            << line;
}

TEST_F(ServerTest, RequestReachesTheHandlerWhole) {
    // The handler runs on a thread of the server while the test reads the results on its own, so
    // both sides take this lock.
    std::mutex mu;
    std::unique_ptr<TnvHTTPRequest> got;
    String uri;
    AnsiString post;
    start(
        [&](TnvHTTPServerContext &, TnvHTTPServerRequest &Req, TnvHTTPServerResponse &Resp) {
            std::lock_guard lock(mu);
            // The caller owns the object returned. It is kept beyond the handler's run and
            // examined after curl has ended.
            got.reset(TnvIndy::GetHTTPRequestObject(Req));
            uri = TnvIndy::GetRequestURI(Req);
            post = TnvIndy::GetPostStreamString(Req);
            TnvIndy::SetHTTPResponse(Resp, 200, "", u"text/plain", u"", false, 0);
        },
        false); // dual stack: an IPv4 client shows as plain IPv4
    // The request is untidy on purpose: a method in small letters, blanks around a header value,
    // and %20 in both the path and the query.
    ASSERT_EQ(curl("-X post -H 'X-Thing:  v 1 ' -H 'Content-Type: text/csv' --data-binary "
                   "'a,b' '" +
                   base + "/a/b%20c/?Name=x%20y'")
                  .Exit,
              0);
    std::lock_guard lock(mu);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->CommandStr(), "POST");
    EXPECT_EQ(got->Command(), nvHC_Post);
    EXPECT_EQ(got->URIPath(), "/a/b%20c/");
    EXPECT_EQ(got->URI(), "/a/b%20c/?Name=x%20y");
    EXPECT_EQ(uri, u"/a/b%20c/?Name=x%20y");
    // The slash at the end adds no empty segment: "/a/b%20c/" gives "a" and "b c". Segments are
    // decoded, while URIPath and URI above keep the %20.
    ASSERT_EQ(got->URIPathSegments().Count(), 2);
    EXPECT_EQ(got->URIPathSegments()[1], u"b c");
    EXPECT_EQ(got->GetURIQueryItem(u"Name"), u"x y");
    // The name is found whatever its case. The outer blanks of "  v 1 " are gone, the inner one
    // stays.
    EXPECT_EQ(got->GetHeader(u"x-thing"), "v 1");
    EXPECT_EQ(got->ContentType(), u"text/csv");
    EXPECT_EQ(got->ContentText(), "a,b");
    EXPECT_EQ(post, "a,b");
    EXPECT_EQ(got->IP(), u"127.0.0.1");
    // The Host header carries the port as well, since it is not the default one for HTTP.
    EXPECT_EQ(got->Host(), Utf8ToString("127.0.0.1:" + std::to_string(server.BoundPort())));
}

TEST(HTTPServerRequest, PathSegmentsAndEmptyBody) {
    // No server is needed here: the request object is filled by hand, with no headers, body or
    // query.
    TnvHTTPServerRequest req;
    req.Command = "GET";
    req.URI = "/";
    std::unique_ptr<TnvHTTPRequest> r(TnvIndy::GetHTTPRequestObject(req));
    EXPECT_EQ(r->URIPathSegments().Count(), 0);
    EXPECT_EQ(r->URI(), "/");
    // A request without a body gives an empty string, not an error.
    EXPECT_EQ(TnvIndy::GetPostStreamString(req), "");
    // An IPv4 client of a dual-stack socket appears as "::ffff:a.b.c.d" and is reduced to the IPv4
    // form; a true IPv6 address stays as it is.
    EXPECT_EQ(HTTPServerClientIP("::ffff:10.1.2.3"), u"10.1.2.3");
    EXPECT_EQ(HTTPServerClientIP("::1"), u"::1");
}

TEST_F(ServerTest, FilesOnlyFromThePublicRoot) {
    platform::test::TempDir dir;
    // The URL path "/pub/sub/a.txt" leads to sys/pub/sub/a.txt under the temporary folder.
    // sys/secret.txt lies one level above the public root, within reach of a single "..".
    std::filesystem::create_directories(dir.file("sys/pub/sub"));
    writeFile(dir.file("sys/pub/sub/a.txt"), "public");
    writeFile(dir.file("sys/secret.txt"), "secret");
    std::string big(1 << 20, 'z');
    // The marks are 4099 bytes apart, so they shift by 3 bytes from one 4096-byte block to the
    // next. Blocks sent twice, left out or in the wrong order would then change the content.
    for (size_t i = 0; i < big.size(); i += 4099)
        big[i] = char('a' + i % 26);
    writeFile(dir.file("sys/pub/big.bin"), big);
    // The variables set next hold for the whole process. They must be in place before a request is
    // handled, and are removed at the end so that later tests start without them.
    std::filesystem::create_directories(dir.file("registry"));
    ::setenv("NORVIK_REGISTRY", dir.file("registry").c_str(), 1);
    ::setenv("ZUDUVOVEV", dir.path().c_str(), 1);
    start([](TnvHTTPServerContext &Ctx, TnvHTTPServerRequest &Req, TnvHTTPServerResponse &Resp) {
        TnvIndy::SetHTTPResponse(Req, Resp, Ctx, u"", 2);
    });
    CurlResult r = curl("-i " + base + "/pub/sub/a.txt");
    EXPECT_EQ(statusLine(r.Out), "HTTP/1.1 200 OK");
    EXPECT_EQ(body(r.Out), "public");
    EXPECT_EQ(header(r.Out, "Content-Type"), "text/plain");
    // Only the presence is checked, as the value depends on the clock.
    EXPECT_NE(header(r.Out, "Expires"), "");
    // Comparing inside EXPECT_TRUE keeps a megabyte of data out of the message when the test
    // fails.
    EXPECT_TRUE(curl(base + "/pub/big.bin").Out == big);
    // The paths climb out with plain dots, encoded dots and encoded slashes, or name an absolute
    // path after a double slash. A missing file, a folder and the root itself get the same 404.
    for (const char *path :
         {"/pub/../secret.txt", "/pub/%2e%2e/secret.txt", "/pub/sub/..%2f..%2fsecret.txt",
          "/pub//etc/passwd", "/pub/missing.txt", "/pub/sub", "/pub"}) {
        // Without --path-as-is curl would fold "/pub/../secret.txt" to "/secret.txt" before
        // sending it, and the server would never see the dots.
        r = curl("-i --path-as-is '" + base + path + "'");
        EXPECT_EQ(statusLine(r.Out), "HTTP/1.1 404 Not Found") << path;
        EXPECT_EQ(body(r.Out).find("secret"), std::string::npos) << path;
    }
    ::unsetenv("ZUDUVOVEV");
    ::unsetenv("NORVIK_REGISTRY");
}

// Links that lead out of the public root are refused wherever they sit in the path, also behind
// a folder that does not exist ("missing/../link" resolves as the system would: not at all).
TEST_F(ServerTest, LinksOutOfThePublicRootAreRefused) {
    platform::test::TempDir dir;
    namespace fs = std::filesystem;
    fs::create_directories(dir.file("sys/pub/sub"));
    writeFile(dir.file("sys/pub/sub/a.txt"), "public");
    writeFile(dir.file("sys/secret.txt"), "secret");
    // One link leads to a file outside and the next to a folder outside, so the second has to be
    // noticed in the middle of a path.
    fs::create_symlink(dir.file("sys/secret.txt"), dir.file("sys/pub/link"));
    fs::create_directory_symlink(dir.file("sys"), dir.file("sys/pub/linkdir"));
    // A relative target is resolved from the link's own folder, so this one ends at
    // sys/pub/sub/a.txt, inside the root.
    fs::create_symlink("sub/a.txt", dir.file("sys/pub/inside"));
    fs::create_directories(dir.file("registry"));
    ::setenv("NORVIK_REGISTRY", dir.file("registry").c_str(), 1);
    ::setenv("ZUDUVOVEV", dir.path().c_str(), 1);
    start([](TnvHTTPServerContext &Ctx, TnvHTTPServerRequest &Req, TnvHTTPServerResponse &Resp) {
        TnvIndy::SetHTTPResponse(Req, Resp, Ctx, u"", 0);
    });
    // The last path would name a public file if "nope/.." were simply struck out as text. It still
    // gets 404, because "nope" does not exist and cannot be passed through.
    for (const char *path :
         {"/pub/nope/../link", "/pub/nope/%2e%2e/link", "/pub/nope/../linkdir/secret.txt",
          "/pub/link", "/pub/linkdir/secret.txt", "/pub/sub/../link", "/pub/nope/../sub/a.txt"}) {
        CurlResult r = curl("-i --path-as-is '" + base + path + "'");
        EXPECT_EQ(statusLine(r.Out), "HTTP/1.1 404 Not Found") << path;
        EXPECT_EQ(body(r.Out).find("secret"), std::string::npos) << path;
    }
    // A link that stays inside the root is served.
    CurlResult r = curl("-i " + base + "/pub/inside");
    EXPECT_EQ(statusLine(r.Out), "HTTP/1.1 200 OK");
    EXPECT_EQ(body(r.Out), "public");
    ::unsetenv("ZUDUVOVEV");
    ::unsetenv("NORVIK_REGISTRY");
}

// The file sent is the one that was checked: a folder swapped for a link to the outside after
// the check (and before the answer is written) changes nothing.
TEST_F(ServerTest, FileSwappedAfterTheCheckIsNotSent) {
    platform::test::TempDir dir;
    namespace fs = std::filesystem;
    fs::create_directories(dir.file("sys/pub/sub"));
    fs::create_directories(dir.file("sys/outside"));
    // Both folders hold a file of the same name, so after the swap the very same path leads to
    // "secret".
    writeFile(dir.file("sys/pub/sub/a.txt"), "public");
    writeFile(dir.file("sys/outside/a.txt"), "secret");
    fs::create_directories(dir.file("registry"));
    ::setenv("NORVIK_REGISTRY", dir.file("registry").c_str(), 1);
    ::setenv("ZUDUVOVEV", dir.path().c_str(), 1);
    std::string pub = dir.file("sys/pub/sub"), outside = dir.file("sys/outside");
    start([&](TnvHTTPServerContext &Ctx, TnvHTTPServerRequest &Req, TnvHTTPServerResponse &Resp) {
        TnvIndy::SetHTTPResponse(Req, Resp, Ctx, u"", 0);
        // The swap comes after SetHTTPResponse has chosen the file and before the handler returns.
        // A server that opened the path again for writing the answer would send "secret". The
        // handler can serve one request only, since the second rename would meet an existing
        // folder.
        fs::rename(pub, pub + ".old");
        fs::create_directory_symlink(outside, pub);
    });
    CurlResult r = curl("-i " + base + "/pub/sub/a.txt");
    EXPECT_EQ(statusLine(r.Out), "HTTP/1.1 200 OK");
    EXPECT_EQ(body(r.Out), "public");
    ::unsetenv("ZUDUVOVEV");
    ::unsetenv("NORVIK_REGISTRY");
}

// Sends Raw on a connection of its own, ends the sending side and returns all the server
// answers until it closes.
std::string rawExchange(int Port, const std::string &Raw) {
    // An empty result can mean that the connection failed or that the server closed without a
    // word.
    int fd = rawConnect(Port);
    if (fd < 0)
        return {};
    // If the server keeps the connection open, recv fails after 20 seconds and the exchange ends
    // with what has arrived.
    timeval tv{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    size_t sent = 0;
    while (sent < Raw.size()) {
        // send may take only part of the data, hence the loop. The server may refuse and close
        // early; MSG_NOSIGNAL turns the signal that would end the test process into an error, and
        // the answer is still read.
        ssize_t n = ::send(fd, Raw.data() + sent, Raw.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += size_t(n);
    }
    ::shutdown(fd, SHUT_WR);
    std::string out;
    char buf[4096];
    // 0 means that the server has closed, a negative value an error or the timeout; both end the
    // loop.
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
        out.append(buf, size_t(n));
    ::close(fd);
    return out;
}

// A file that cannot be opened gives an empty string, which callers have to check for.
std::string readSource(const std::string &Rel) {
    std::ifstream in(std::string(NV_SOURCE_DIR) + "/" + Rel, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A Transfer-Encoding that does not end in "chunked" leaves the end of the body unknown: 400 and
// the connection closes, so nothing after the header is read as a request of its own.
TEST_F(ServerTest, TransferEncodingNotEndingInChunkedIsRefused) {
    // Atomic because the handler counts on the server's threads.
    std::atomic<int> calls{0};
    start([&](TnvHTTPServerContext &, TnvHTTPServerRequest &, TnvHTTPServerResponse &Resp) {
        ++calls;
        TnvIndy::SetHTTPResponse(Resp, 200, "handled", u"text/plain", u"", false, 0);
    });
    const std::string dir = "testdata/fuzz/net_httpserverrequest/";
    // "chunked, chunked" is malformed and gets 400. "gzip, chunked" does end in chunked, so the
    // end of the body is known, but the gzip coding is not supported: 501.
    struct Case {
        std::string Raw;
        std::string Status;
    } cases[] = {
        {readSource(dir + "regress_te_not_ending_in_chunked.txt"), "HTTP/1.1 400 Bad Request"},
        {readSource(dir + "regress_te_chunked_identity_with_length.txt"),
         "HTTP/1.1 400 Bad Request"},
        {"POST /x HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked, chunked\r\n\r\n0\r\n\r\n",
         "HTTP/1.1 400 Bad Request"},
        {"POST /x HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n",
         "HTTP/1.1 501 Not Implemented"},
    };
    for (const Case &c : cases) {
        // Guards against test data that was not found, which would otherwise be sent as an empty
        // request.
        ASSERT_FALSE(c.Raw.empty());
        // The bytes are sent raw, since curl would choose the framing of the body itself.
        std::string out = rawExchange(server.BoundPort(), c.Raw);
        EXPECT_EQ(statusLine(out), c.Status) << c.Raw;
        EXPECT_EQ(out.find("handled"), std::string::npos) << c.Raw;
        EXPECT_EQ(header(out, "Connection"), "close") << c.Raw;
        // The parser has to refuse the same bytes when called directly, without a connection.
        TnvHTTPServerRequest req;
        EXPECT_FALSE(ParseHTTPServerRequest(c.Raw, 64, 1 << 20, req)) << c.Raw;
    }
    EXPECT_EQ(calls.load(), 0);
    // Chunked alone still carries a body.
    std::string out = rawExchange(server.BoundPort(),
                                  "POST /x HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n"
                                  "Connection: close\r\n\r\n5\r\nhello\r\n0\r\n\r\n");
    EXPECT_EQ(statusLine(out), "HTTP/1.1 200 OK");
    EXPECT_EQ(calls.load(), 1);
}

// CR or LF in a text of the response that goes into the header never reaches the wire.
TEST_F(ServerTest, LineBreaksInResponseTextsAddNoHeaderLines) {
    start([](TnvHTTPServerContext &, TnvHTTPServerRequest &Req, TnvHTTPServerResponse &Resp) {
        // Written unchanged into a header, this value would end its line and start a Set-Cookie
        // line.
        const AnsiString evil = "x\r\nSet-Cookie: evil=1";
        if (Req.URI == "/ct") {
            // The script's content type, taken from the query.
            TnvIndy::SetHTTPResponse(Resp, 200, "body", TnvNet::PercentDecode(Req.QueryParams), u"",
                                     false, 0);
            return;
        }
        if (Req.URI == "/charset") {
            TnvIndy::SetHTTPResponse(Resp, 200, "body", u"text/plain", AnsiToString(evil), false,
                                     0);
            return;
        }
        // Handlers that fill the fields themselves.
        TnvIndy::SetHTTPResponse(Resp, 200, "body", u"text/plain", u"", false, 0);
        // These branches spoil one field after the helper has filled Resp with valid values, so
        // checks inside SetHTTPResponse cannot catch them. The refusal has to come when the header
        // is written.
        if (Req.URI == "/type")
            Resp.ContentType = evil;
        else if (Req.URI == "/set")
            Resp.CharSet = evil;
        else if (Req.URI == "/encoding")
            Resp.ContentEncoding = evil;
        else if (Req.URI == "/text")
            Resp.ResponseText = evil;
        else if (Req.URI == "/custom")
            Resp.CustomHeaders.emplace_back("X-A", evil);
    });
    // %0d%0a in the query becomes CR LF only when the handler decodes it, so the request line
    // itself is well formed.
    const std::string probe = "GET /ct?text/html%0d%0aSet-Cookie:%20evil=1 HTTP/1.1\r\n"
                              "Host: a\r\nConnection: close\r\n\r\n";
    std::string out = rawExchange(server.BoundPort(), probe);
    EXPECT_EQ(statusLine(out), "HTTP/1.1 500 Internal Server Error");
    EXPECT_EQ(out.find("Set-Cookie"), std::string::npos) << out;
    for (const char *path : {"/charset", "/type", "/set", "/encoding", "/text", "/custom"}) {
        CurlResult r = curl("-i " + base + path);
        EXPECT_EQ(statusLine(r.Out), "HTTP/1.1 500 Internal Server Error") << path;
        EXPECT_EQ(r.Out.find("Set-Cookie"), std::string::npos) << path << r.Out;
        // The refused text must not come back in the body of the error answer either.
        EXPECT_EQ(r.Out.find("evil"), std::string::npos) << path << r.Out;
    }
    // Clean texts pass.
    EXPECT_EQ(statusLine(curl("-i '" + base + "/ct?text/html'").Out), "HTTP/1.1 200 OK");
}

// Without a configured limit the server still serves a bounded number of connections at once
// (one thread each); the next is answered 503.
TEST_F(ServerTest, ConnectionsAreBoundedByDefault) {
    // 0 means that no limit is configured, not that no connection is allowed.
    ASSERT_EQ(server.MaxConnections, 0);
    start([](TnvHTTPServerContext &, TnvHTTPServerRequest &, TnvHTTPServerResponse &Resp) {
        TnvIndy::SetHTTPResponse(Resp, 200, "ok", u"text/plain", u"", false, 0);
    });
    std::vector<int> idle;
    // These connections send nothing, yet each takes up a place. The server runs in this process,
    // so each one uses two of its descriptors.
    for (int i = 0; i < kHTTPServerDefaultMaxConnections; ++i) {
        int fd = rawConnect(server.BoundPort());
        ASSERT_GE(fd, 0);
        idle.push_back(fd);
    }
    ASSERT_TRUE(
        waitFor([&] { return server.ConnectionCount() == kHTTPServerDefaultMaxConnections; }));
    EXPECT_EQ(statusLine(curl("-i " + base + "/").Out), "HTTP/1.1 503 Service Unavailable");
    for (int fd : idle)
        ::close(fd);
    // Places come free only when the server has noticed the closing; asking earlier could still
    // give 503.
    ASSERT_TRUE(waitFor([&] { return server.ConnectionCount() == 0; }));
    EXPECT_EQ(statusLine(curl("-i " + base + "/").Out), "HTTP/1.1 200 OK");
}

TEST_F(ServerTest, HeaderFloodsAreRefused) {
    server.MaximumHeaderLineCount = 20;
    start([](TnvHTTPServerContext &, TnvHTTPServerRequest &, TnvHTTPServerResponse &Resp) {
        TnvIndy::SetHTTPResponse(Resp, 200, "ok", u"text/plain", u"", false, 0);
    });
    // headers(2, 3) gives " -H 'X-H0: vvv' -H 'X-H1: vvv'". The leading blank lets the result
    // follow "-i" directly.
    auto headers = [](int N, size_t Size) {
        std::string args;
        for (int i = 0; i < N; ++i)
            args += " -H 'X-H" + std::to_string(i) + ": " + std::string(Size, 'v') + "'";
        return args;
    };
    // curl adds a few lines of its own, such as Host and User-Agent, so 10 extra lines stay below
    // the limit of 20.
    EXPECT_EQ(statusLine(curl("-i" + headers(10, 10) + " " + base + "/").Out), "HTTP/1.1 200 OK");
    EXPECT_EQ(statusLine(curl("-i" + headers(40, 10) + " " + base + "/").Out),
              "HTTP/1.1 400 Bad Request");
    // A single extra line keeps the count low, so here it is the size of 70000 characters that is
    // refused.
    EXPECT_EQ(statusLine(curl("-i" + headers(1, 70000) + " " + base + "/").Out),
              "HTTP/1.1 400 Bad Request");
}

TEST_F(ServerTest, BodyLimitThatUploadsRaise) {
    server.MaxRequestBodySize = 1000;
    // The hook gets the request and the configured limit and returns the limit that applies:
    // 1048576 bytes for "/upload", 1000 for the rest.
    server.OnBodyLimit = [](const TnvHTTPServerRequest &Req, uint64_t Default) {
        return Req.URI == "/upload" ? uint64_t(1) << 20 : Default;
    };
    std::atomic<size_t> size{0};
    start([&](TnvHTTPServerContext &, TnvHTTPServerRequest &Req, TnvHTTPServerResponse &Resp) {
        size = TnvIndy::GetPostStreamString(Req).size();
        TnvIndy::SetHTTPResponse(Resp, 200, "ok", u"text/plain", u"", false, 0);
    });
    platform::test::TempDir dir;
    // 200000 bytes lie between the two limits, so the path alone decides the outcome.
    writeFile(dir.file("up.bin"), std::string(200000, 'u'));
    std::string data = " --data-binary @" + dir.file("up.bin") + " ";
    EXPECT_EQ(statusLine(curl("-i" + data + base + "/other").Out),
              "HTTP/1.1 413 Request Entity Too Long");
    // A chunked body does not announce its length, so the limit has to be applied while the chunks
    // are read.
    EXPECT_EQ(statusLine(curl("-i -H 'Transfer-Encoding: chunked'" + data + base + "/other").Out),
              "HTTP/1.1 413 Request Entity Too Long");
    EXPECT_EQ(statusLine(curl("-i" + data + base + "/upload").Out), "HTTP/1.1 200 OK");
    EXPECT_EQ(size.load(), 200000u);
}

TEST_F(ServerTest, ConnectionsBeyondTheLimitGet503) {
    server.MaxConnections = 2;
    start([](TnvHTTPServerContext &, TnvHTTPServerRequest &, TnvHTTPServerResponse &Resp) {
        TnvIndy::SetHTTPResponse(Resp, 200, "ok", u"text/plain", u"", false, 0);
    });
    // Two silent connections take both places; curl's is the third.
    int a = rawConnect(server.BoundPort()), b = rawConnect(server.BoundPort());
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    ASSERT_TRUE(waitFor([&] { return server.ConnectionCount() == 2; }));
    EXPECT_EQ(statusLine(curl("-i " + base + "/").Out), "HTTP/1.1 503 Service Unavailable");
    ::close(a);
    ::close(b);
    ASSERT_TRUE(waitFor([&] { return server.ConnectionCount() == 0; }));
    EXPECT_EQ(statusLine(curl("-i " + base + "/").Out), "HTTP/1.1 200 OK");
}

TEST_F(ServerTest, StopLetsTheRunningRequestFinishAndDropsIdleOnes) {
    server.TerminateWaitTime = 30000;
    std::mutex mu;
    std::condition_variable cv;
    // Both flags are guarded by mu: entered tells the test that the handler is running, release
    // lets the handler go on.
    bool entered = false, release = false;
    start([&](TnvHTTPServerContext &, TnvHTTPServerRequest &, TnvHTTPServerResponse &Resp) {
        std::unique_lock lock(mu);
        entered = true;
        cv.notify_all();
        // wait gives up the lock while it sleeps; otherwise the test could not take mu to see
        // entered or to set release.
        cv.wait(lock, [&] { return release; });
        TnvIndy::SetHTTPResponse(Resp, 200, "done", u"text/plain", u"", false, 0);
    });
    int idle = rawConnect(server.BoundPort());
    ASSERT_GE(idle, 0);
    // curl returns only after the answer, which the handler holds back, so it needs a thread of
    // its own.
    auto client = std::async(std::launch::async, [&] { return curl(base + "/"); });
    {
        std::unique_lock lock(mu);
        // Stop must not be called before the request has reached the handler, or there would be no
        // running request for it to wait for.
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return entered; }));
    }
    auto stopped = std::async(std::launch::async, [&] { server.Stop(); });
    // The idle connection is closed at once: its read sees the end.
    char c;
    // The read blocks until the server closes the connection, so passing it also shows that Stop
    // is at work.
    EXPECT_EQ(::read(idle, &c, 1), 0);
    ::close(idle);
    // A wait of zero only asks for the state: Stop has not returned, because the handler is still
    // held.
    EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    {
        std::lock_guard lock(mu);
        release = true;
    }
    cv.notify_all();
    // Stop returns only now that the handler can finish, and the client must still receive the
    // complete answer.
    stopped.get();
    EXPECT_EQ(client.get().Out, "done");
    EXPECT_FALSE(server.Active());
}

TEST(HTTPServerPorts, FirstFreePortIsKeptFromTheProbe) {
    int busy = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, so the system picks a free one; getsockname below tells which.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(busy, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(busy, 1), 0);
    socklen_t len = sizeof a;
    ::getsockname(busy, reinterpret_cast<sockaddr *>(&a), &len);
    int port = ntohs(a.sin_port);

    TnvHTTPServer s;
    s.Bindings = {{"127.0.0.1", nvIPVersion4}};
    s.OnCommand = [](TnvHTTPServerContext &, TnvHTTPServerRequest &, TnvHTTPServerResponse &R) {
        TnvIndy::SetHTTPResponse(R, 200, "free", u"text/plain", u"", false, 0);
    };
    // The range consists of the one port already taken, so there is nothing to fall back on.
    EXPECT_THROW(s.StartOnFirstFreePort(port, port), ESocketError);
    // The failed attempt must leave the server inactive, as the same object is started again
    // below.
    EXPECT_FALSE(s.Active());
    if (port < 65535) {
        int got = 0;
        try {
            // The range starts at the busy port on purpose, so the server has to step past it.
            // 65535 is the highest port there is.
            got = s.StartOnFirstFreePort(port, std::min(port + 50, 65535));
        } catch (const ESocketError &) {
            // Other programs may hold all the ports in the range, which says nothing about the
            // server.
            GTEST_SKIP() << "no free port above " << port;
        }
        EXPECT_GT(got, port);
        // The port reported is the one the server is bound to, and the request after it shows that
        // it answers there.
        EXPECT_EQ(s.BoundPort(), got);
        EXPECT_EQ(curl("http://127.0.0.1:" + std::to_string(got) + "/").Out, "free");
    }
    ::close(busy);
}

// A factory built on an empty registry of its own.
struct TestFactory {
    // Declared before f and so destroyed after it: the folder exists as long as the factory does.
    platform::test::TempDir dir;
    std::unique_ptr<TnvClassFactory> f;
    TestFactory() {
        ::setenv("NORVIK_REGISTRY", dir.file("registry").c_str(), 1);
        // The variable is set only while the factory is being built, so this is when the
        // registry's place must be read.
        f = std::make_unique<TnvClassFactory>();
        ::unsetenv("NORVIK_REGISTRY");
    }
};

TEST(HTTPServerFactory, BindingsOnIPv4AndIPv6) {
    TestFactory tf;
    tf.f->ServerName = "nvtest";
    // A reference, so the bindings set here are the factory's own options, from which
    // CreateHttpServer builds the server.
    TnvHttpServerOptions &o = tf.f->HttpServerOptions;
    o.Bindings = {{"127.0.0.1", nvIPVersion4}, {"::1", nvIPVersion6}};
    // Port 0 lets the system choose, and false leaves the server unstarted, so the handler can be
    // set first.
    auto idle = CreateHttpServer(*tf.f, 0, false);
    EXPECT_FALSE(idle->Active());
    // A port taken by the first server cannot be bound by a second one.
    idle->OnCommand = [](TnvHTTPServerContext &C, TnvHTTPServerRequest &,
                         TnvHTTPServerResponse &R) {
        TnvIndy::SetHTTPResponse(R, 200, StringToUtf8(C.RemoteIP), u"text/plain", u"", false, 0);
    };
    try {
        idle->Start();
    } catch (const ESocketError &e) {
        GTEST_SKIP() << e.what(); // no IPv6 loopback here
    }
    // One port number serves both bindings; the requests below use it with the IPv4 and the IPv6
    // address.
    int port = idle->BoundPort();
    CurlResult r = curl("-i http://127.0.0.1:" + std::to_string(port) + "/");
    EXPECT_EQ(header(r.Out, "Server"), "nvtest");
    EXPECT_EQ(body(r.Out), "127.0.0.1");
    // -g turns off curl's globbing, which would read the brackets of the address as a range.
    EXPECT_EQ(curl("-g 'http://[::1]:" + std::to_string(port) + "/'").Out, "::1");
    // With true the server is started at once, so the taken port shows as an exception from the
    // creation itself.
    EXPECT_THROW(CreateHttpServer(*tf.f, port, true), ESocketError);
}

// A CA, a server key under a pass phrase and a client certificate, made with openssl.
struct TLSFiles {
    platform::test::TempDir dir;
    // Stays false when openssl is missing or one of the steps fails; tests check it before using
    // the files.
    bool ok = false;
    TLSFiles() {
        std::string d = dir.path();
        std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1";
        std::string cmd =
            "cd '" + d +
            "' && printf 'subjectAltName=IP:127.0.0.1\\n' > san.ext && "
            "openssl req -x509 " +
            ec +
            " -nodes -keyout ca.key -out ca.crt -days 2 -subj /CN=ca "
            "&& openssl req " +
            ec +
            " -passout pass:secret -keyout server.key -out server.csr "
            "-subj /CN=127.0.0.1 && openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key "
            "-CAcreateserial -out server.crt -days 2 -extfile san.ext "
            "&& openssl req " +
            ec +
            " -nodes -keyout client.key -out client.csr -subj /CN=client "
            "&& openssl x509 -req -in client.csr -CA ca.crt -CAkey ca.key -CAcreateserial "
            "-out client.crt -days 2";
        // The parentheses make the redirection cover the whole chain, and "&&" stops it at the
        // first step that fails.
        ok = std::system(("(" + cmd + ") >/dev/null 2>&1").c_str()) == 0;
    }
    String file(const char *Name) const { return Utf8ToString(dir.file(Name)); }
};

TEST(HTTPServerTLS, ClientCertificatesFromTheOptions) {
    TLSFiles f;
    ASSERT_TRUE(f.ok);
    TestFactory tf;
    TnvHttpServerOptions &o = tf.f->HttpServerOptions;
    o.Bindings = {{"127.0.0.1", nvIPVersion4}};
    o.SSL.Active = true;
    o.SSL.CertFile = f.file("server.crt");
    o.SSL.KeyFile = f.file("server.key");
    // The same pass phrase that TLSFiles puts on server.key.
    o.SSL.Password = u"secret";
    o.SSL.RootCertFile = f.file("ca.crt");
    // Both flags are needed: the first asks the client for a certificate, the second refuses a
    // client that sends none.
    o.SSL.VerifyMode = TnvIndy::GetSSLVerifyMode(u"[sslvrfPeer,sslvrfFailIfNoPeerCert]");
    o.SSL.VerifyDepth = 2;
    auto s = CreateHttpServer(*tf.f, 0, false);
    s->OnCommand = [](TnvHTTPServerContext &C, TnvHTTPServerRequest &, TnvHTTPServerResponse &R) {
        TnvIndy::SetHTTPResponse(R, 200, C.Secure ? "secure" : "plain", u"text/plain", u"", false,
                                 0);
    };
    s->Start();
    std::string url = "https://127.0.0.1:" + std::to_string(s->BoundPort()) + "/";
    std::string ca = " --cacert " + f.dir.file("ca.crt");
    EXPECT_EQ(curl(ca + " --cert " + f.dir.file("client.crt") + " --key " +
                   f.dir.file("client.key") + " " + url)
                  .Out,
              "secure");
    // How a refused handshake looks to curl depends on the TLS version, so the test only asks that
    // the handler's answer does not arrive.
    EXPECT_NE(curl(ca + " " + url).Out, "secure");
    // Plain HTTP sent to the TLS port must not reach the handler either.
    EXPECT_NE(curl("http://127.0.0.1:" + std::to_string(s->BoundPort()) + "/").Out, "secure");

    o.SSL.Password = u"wrong";
    EXPECT_THROW(CreateHttpServer(*tf.f, 0, true), ESocketError);
    // The right pass phrase is put back so that the missing key file is the only reason for the
    // next failure.
    o.SSL.Password = u"secret";
    o.SSL.KeyFile.clear();
    EXPECT_THROW(CreateHttpServer(*tf.f, 0, true), ESocketError);
}

} // namespace
