// The two transfer families against real peers: status handling, headers, uploads, timeouts,
// proxies and TLS verification.
#include "foundation/nvExceptions.h"
#include "foundation/nvUnicode.h"
#include "net/nvNet.h"
#include "net/tests/HttpTestBase.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace nv;
using nvtest::HttpTestBase;

namespace {

nvtest::PythonPeer &pyPeer() {
    static nvtest::TempDir dir;
    static nvtest::PythonPeer peer(dir);
    return peer;
}

String U(const std::string &s) {
    return Utf8ToString(s);
}

template <class F> std::string errorOf(F f) {
    try {
        f();
    } catch (const std::exception &e) {
        return e.what();
    }
    return "(no exception)";
}

class Transfer : public HttpTestBase {
protected:
    void SetUp() override {
        HttpTestBase::SetUp();
        ASSERT_TRUE(pyPeer().ready()) << pyPeer().output();
    }
    String url(const std::string &path) { return U(pyPeer().url(path)); }
};

TEST_F(Transfer, NotFoundIsReportedBySystemFamilyAndRaisedByFactoryFamily) {
    int32_t code = -1;
    AnsiString header;
    EXPECT_EQ(TnvNet::HTTPGet(url("/status/404"), code, "", header), "status 404");
    EXPECT_EQ(code, 404);
    EXPECT_EQ(header.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u) << header;
    EXPECT_NE(header.find("Content-Length: 10\r\n"), std::string::npos);

    code = 0;
    AnsiString raw;
    EXPECT_EQ(errorOf([&] { TnvIndy::HTTPGet(url("/status/404"), code, raw, nvHHT_Raw); }),
              "HTTP response code 404 - Not Found");
    EXPECT_EQ(code, 404);
    EXPECT_NE(raw.find("Content-Length: 10\r\n"), std::string::npos);
    EXPECT_EQ(raw.find("HTTP/1.1"), std::string::npos); // raw lines hold no status line
}

TEST_F(Transfer, RedirectIsNotFollowedAndEarlyBlocksDoNotMerge) {
    int32_t code = 0;
    EXPECT_EQ(TnvNet::HTTPGet(url("/redirect"), code), "moved");
    EXPECT_EQ(code, 302);
    EXPECT_EQ(errorOf([&] { TnvIndy::HTTPGet(url("/redirect"), code); }),
              "HTTP response code 302 - Found");

    AnsiString raw;
    EXPECT_EQ(TnvIndy::HTTPGet(url("/early"), code, raw, nvHHT_Raw), "final");
    EXPECT_EQ(code, 200);
    EXPECT_NE(raw.find("X-Final: 1"), std::string::npos);
    EXPECT_EQ(raw.find("Link:"), std::string::npos) << raw;

    TnvIndy::HTTPGet(url("/custom"), code, raw, nvHHT_Custom);
    EXPECT_EQ(raw, "X-Custom: yes\r\n");
}

TEST_F(Transfer, RequestHeadersAreCheckedAndTransportHeadersComputed) {
    int32_t code = 0;
    AnsiString header;
    const AnsiString echo = TnvNet::HTTPGet(
        url("/echo"), code, "X-A: one\r\nHost: evil.example\r\nContent-Length: 99\r\n", header);
    EXPECT_NE(echo.find("X-A: one"), std::string::npos);
    EXPECT_NE(echo.find("Host: 127.0.0.1:"), std::string::npos);
    EXPECT_EQ(echo.find("evil"), std::string::npos);
    EXPECT_EQ(echo.find("Content-Length: 99"), std::string::npos);
    EXPECT_NE(echo.find("User-Agent: NORVIK 5.2"), std::string::npos);
    EXPECT_NE(echo.find("Pragma: no-cache"), std::string::npos);

    TnvHttpClient client(TnvHttpClientOptions{}, false);
    EXPECT_THROW(client.AddHeader("X-A", AnsiString("a\r\nInjected: 1")), EArgumentException);
    EXPECT_THROW(client.AddHeader("X-A", AnsiString("a\0b", 3)), EArgumentException);
    EXPECT_THROW(client.AddHeader("Bad Name", "v"), EArgumentException);
    EXPECT_THROW(TnvNet::HTTPGet(url("/echo"), code, "no colon here\r\n", header),
                 EArgumentException);
}

TEST_F(Transfer, PutAndPostSendTheirBodies) {
    int32_t code = 0;
    const AnsiString data(100000, 'x');
    EXPECT_EQ(TnvNet::HTTPPutBuffer(url("/put/201"), data, code).substr(0, 16), "got 100000 bytes");
    EXPECT_EQ(code, 201);
    AnsiString header;
    EXPECT_EQ(TnvNet::HTTPPutBuffer(url("/echo"), "abc", code, "", header, "PATCH").substr(0, 6),
              "PATCH\n");
    EXPECT_NE(TnvIndy::HTTPPost(url("/echo"), "body!", "text/x-test", code).find("body!"),
              std::string::npos);
    std::istringstream stream("streamed");
    stream.seekg(3); // sent whole, whatever the position
    EXPECT_EQ(TnvIndy::HTTPPut(url("/put/200"), stream, "text/plain", code).substr(0, 11),
              "got 8 bytes");
    EXPECT_EQ(errorOf([&] { TnvIndy::HTTPPost(url("/put/500"), "x", "text/plain", code); }),
              "HTTP response code 500 - Internal Server Error");
    EXPECT_EQ(code, 500);
}

TEST_F(Transfer, PutFileStreamsBlocksAndDeletesOnlyAfterCompleteSuccess) {
    struct Case {
        size_t size;
        const char *path;
        bool abortAfterFirst;
        bool result;
        bool deleted;
        int progressCalls;
    };
    const Case cases[] = {
        {0, "/put/201", false, true, true, 0},       {8192, "/put/201", false, true, true, 2},
        {5000, "/put/500", false, true, false, 2},   {3 * 4096, "/put/201", true, false, false, 1},
        {100000, "/put/200", false, true, true, 25},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + c.path);
        const std::string file = dir / "upload.bin";
        std::ofstream(file, std::ios::binary) << std::string(c.size, 'u');
        int calls = 0;
        uint64_t lastSent = 0;
        TnvHTTPProgressProc progress = [&](const String &, uint64_t sent, uint64_t total,
                                           bool &abort) {
            ++calls;
            lastSent = sent;
            EXPECT_EQ(total, c.size);
            abort = c.abortAfterFirst;
        };
        int32_t code = -1;
        AnsiString header;
        EXPECT_EQ(TnvNet::HTTPPutFile(url(c.path), U(file), code, header, progress, true),
                  c.result);
        EXPECT_EQ(!std::filesystem::exists(file), c.deleted);
        EXPECT_EQ(calls, c.progressCalls);
        if (!c.abortAfterFirst) {
            EXPECT_EQ(lastSent, c.size == 0 ? 0 : c.size);
            EXPECT_EQ(code, std::stoi(std::string(c.path).substr(5)));
            EXPECT_NE(header.find("got " + std::to_string(c.size) + " bytes"), 0u);
        }
        std::filesystem::remove(file);
    }
    // A file cut short during the upload: a short send, so the file stays.
    const std::string file = dir / "shrinks.bin";
    std::ofstream(file, std::ios::binary) << std::string(300000, 's');
    int32_t code = 0;
    bool sent = true;
    const std::string err = errorOf([&] {
        sent = TnvNet::HTTPPutFile(
            url("/put/201"), U(file), code,
            [&](const String &, uint64_t, uint64_t, bool &) {
                std::filesystem::resize_file(file, 4096);
            },
            true);
    });
    EXPECT_EQ(err, "file shorter than its size at the start");
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(errorOf([&] {
                  TnvNet::HTTPPutFile(url("/put/201"), U(dir / "missing"), code, nullptr, true);
              }).rfind("file handle exception code ", 0),
              0u);
}

TEST_F(Transfer, ReadTimeoutIsInactivityNotATransferCap) {
    setHttpValue(u"ReadTimeout", Variant(int32_t(300)));
    const auto start = std::chrono::steady_clock::now();
    int32_t code = 0;
    const std::string err = errorOf([&] { TnvIndy::HTTPGet(url("/delay/4000"), code); });
    EXPECT_NE(err.find("read timeout"), std::string::npos) << err;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3500));

    // A connect timeout far below the transfer's length does not cut it off.
    setHttpValue(u"ReadTimeout", Variant(int32_t(5000)));
    setHttpValue(u"ConnectTimeout", Variant(int32_t(100)));
    EXPECT_EQ(TnvIndy::HTTPGet(url("/slowbody/400"), code), "slow");
}

TEST_F(Transfer, OnlyTheSystemFamilyUsesTheProxyVariables) {
    // The peer as proxy: it answers a request for an absolute URL with 404 "not here".
    ::setenv("http_proxy", pyPeer().url("").c_str(), 1);
    int32_t code = 0;
    EXPECT_EQ(TnvNet::HTTPGet(U("http://nv-test.invalid/status/200"), code), "not here");
    EXPECT_EQ(code, 404);
    ::setenv("http_proxy", "http://127.0.0.1:9", 1);
    EXPECT_EQ(TnvIndy::HTTPGet(url("/status/200"), code), "status 200");
    ::setenv("no_proxy", "127.0.0.1", 1);
    EXPECT_EQ(TnvNet::HTTPGet(url("/status/200"), code), "status 200");
}

TEST_F(Transfer, ErrorTextsCarryNoCredentials) {
    const int dead = nvtest::freeTcpPort();
    const String u = U("http://user:s3cret@127.0.0.1:" + std::to_string(dead) + "/?token=s3cret");
    int32_t code = 0;
    const std::string e1 = errorOf([&] { TnvIndy::HTTPGet(u, code); });
    const std::string e2 = errorOf([&] { TnvNet::HTTPGet(u, code); });
    EXPECT_EQ(e1.find("s3cret"), std::string::npos) << e1;
    EXPECT_EQ(e2.find("s3cret"), std::string::npos) << e2;
    EXPECT_NE(e1.find("HTTP transfer failed"), std::string::npos) << e1;
    EXPECT_THROW(TnvIndy::HTTPGet(U("file:///etc/passwd")), EArgumentException);
}

// ---- TLS ----

class TransferTls : public HttpTestBase {
protected:
    void SetUp() override {
        HttpTestBase::SetUp();
        ASSERT_TRUE(nvtest::TestPki::get().ok);
    }
    const nvtest::TestPki &pki = nvtest::TestPki::get();
};

TEST_F(TransferTls, NginxIsVerifiedAgainstTheConfiguredCA) {
    std::filesystem::create_directories(dir / "www");
    std::ofstream(dir / "www/a.txt") << std::string(20000, 'g');
    nvtest::NginxPeer nginx(dir, dir / "www");
    ASSERT_TRUE(nginx.ready());
    int32_t code = 0;
    const std::string err = errorOf([&] { TnvIndy::HTTPGet(U(nginx.url("/a.txt")), code); });
    EXPECT_NE(err.find("certificate"), std::string::npos) << err;

    setHttpValue(u"RootCertFile", Variant(U(pki.ca)));
    EXPECT_EQ(TnvIndy::HTTPGet(U(nginx.url("/a.txt")), code), std::string(20000, 'g'));
    EXPECT_EQ(TnvNet::HTTPGet(U(nginx.url("/a.txt")), code).size(), 20000u);

    // gzip answers are decoded by our code, not the transport.
    TnvHTTP http;
    http.SetEngine(nvHTTPEngine_WinInet);
    ASSERT_TRUE(http.Get(U(nginx.url("/a.txt"))));
    EXPECT_EQ(http.Response().GetHeader(u"Content-Encoding"), "gzip");
    EXPECT_EQ(http.Response().ContentText(), std::string(20000, 'g'));
}

TEST_F(TransferTls, SelfSignedWrongHostAndClientCertificates) {
    int32_t code = 0;
    {
        nvtest::SServerPeer self(dir, pki.self, pki.selfKey);
        ASSERT_TRUE(self.ready()) << self.output();
        EXPECT_NE(errorOf([&] { TnvNet::HTTPGet(U(self.url()), code); }).find("certificate"),
                  std::string::npos);
        setHttpValue(u"RootCertFile", Variant(U(pki.self)));
        EXPECT_NE(TnvNet::HTTPGet(U(self.url()), code).find("s_server"), std::string::npos);
        setHttpValue(u"RootCertFile", Variant(String()));
        setHttpValue(u"IgnoreCertificateErrors", Variant(int32_t(1)));
        EXPECT_NE(TnvNet::HTTPGet(U(self.url()), code).find("s_server"), std::string::npos);
        setHttpValue(u"IgnoreCertificateErrors", Variant(int32_t(0)));
    }
    setHttpValue(u"RootCertFile", Variant(U(pki.ca)));
    {
        nvtest::SServerPeer wrong(dir, pki.wrongHost, pki.wrongHostKey);
        ASSERT_TRUE(wrong.ready());
        const std::string err = errorOf([&] { TnvNet::HTTPGet(U(wrong.url()), code); });
        EXPECT_NE(err.find("127.0.0.1"), std::string::npos) << err;
    }
    {
        nvtest::SServerPeer mtls(dir, pki.server, pki.serverKey,
                                 {"-Verify", "1", "-CAfile", pki.ca});
        ASSERT_TRUE(mtls.ready());
        EXPECT_THROW(TnvNet::HTTPGet(U(mtls.url()), code), Exception);
        setHttpValue(u"CertFile", Variant(U(pki.client)));
        setHttpValue(u"KeyFile", Variant(U(pki.clientKey)));
        EXPECT_NE(TnvNet::HTTPGet(U(mtls.url()), code).find("s_server"), std::string::npos);
    }
}

} // namespace
