// TnvHTTP: engines, commands, redirects, Perform and gzip answers against the Python peer.
#include "foundation/nvExceptions.h"
#include "foundation/nvUnicode.h"
#include "net/nvNet.h"
#include "net/tests/HttpTestBase.h"

#include <gtest/gtest.h>

using namespace nv;

namespace {

class HttpObject : public nvtest::HttpTestBase {
protected:
    void SetUp() override {
        HttpTestBase::SetUp();
        ASSERT_TRUE(nvtest::sharedPythonPeer().ready());
    }
    String url(const std::string &path) {
        return Utf8ToString(nvtest::sharedPythonPeer().url(path));
    }
};

TEST_F(HttpObject, EnginesDifferOnErrorStatuses) {
    TnvHTTP http;
    EXPECT_EQ(http.Engine(), nvHTTPEngine_WinInet);
    EXPECT_TRUE(http.Get(url("/status/404")));
    EXPECT_EQ(http.Response().Code(), 404);
    EXPECT_EQ(http.Response().ContentText(), "status 404");

    http.SetEngine(nvHTTPEngine_Indy);
    try {
        http.Get(url("/status/404"));
        FAIL() << "no exception";
    } catch (const Exception &e) {
        EXPECT_EQ(e.Message(), u"HTTP response code 404 - Not Found");
    }
    EXPECT_EQ(http.Response().Code(), 404);

    http.SetEngine(nvHTTPEngine_System);
    EXPECT_FALSE(http.Get(url("/status/404")));
    EXPECT_TRUE(http.Get(url("/gzip")));
    std::string unpacked;
    for (int i = 0; i < 100; ++i)
        unpacked += "unpacked ";
    EXPECT_EQ(http.Response().ContentText(), unpacked);
}

TEST_F(HttpObject, ExecuteCommandsAndRedirects) {
    TnvHTTP http;
    try {
        http.Execute(url("/status/200"), nvHC_Option);
        FAIL() << "no exception";
    } catch (const Exception &e) {
        EXPECT_EQ(e.Message(), u"unknown http command");
    }
    EXPECT_TRUE(http.Options(url("/status/200")));
    EXPECT_FALSE(http.Execute(url("/redirect"), nvHC_Get));
    EXPECT_EQ(http.Response().Code(), 302);
    EXPECT_EQ(http.Response().GetHeader(u"Location"), "/status/200");

    http.Clear();
    http.Request().SetContentText("posted body");
    http.Request().SetContentType(u"text/x-post");
    ASSERT_TRUE(http.Post(url("/echo")));
    const AnsiString &echo = http.Response().ContentText();
    EXPECT_EQ(echo.rfind("POST\n", 0), 0u);
    EXPECT_NE(echo.find("Content-Type: text/x-post"), std::string::npos);
    EXPECT_NE(echo.find("posted body"), std::string::npos);
    EXPECT_EQ(http.Response().ContentType(), u"text/plain");
    EXPECT_EQ(http.Response().CharSet(), "utf-8");

    http.Request().SetCommand(nvHC_Delete);
    http.SetEngine(nvHTTPEngine_Indy);
    try {
        http.Put(url("/put/200"));
        FAIL() << "no exception";
    } catch (const Exception &e) {
        EXPECT_EQ(e.Message(), u"unsupported http command");
    }
}

TEST_F(HttpObject, PerformReturnsTheBodyOrRaises) {
    TnvHTTPResponse response;
    try {
        TnvHTTP::Perform(url("/status/404"), {}, nvHC_Get, "", "", &response);
        FAIL() << "no exception";
    } catch (const Exception &e) {
        EXPECT_EQ(e.Message(), u"server returned an error (404)");
    }
    EXPECT_EQ(response.Code(), 404);
    EXPECT_EQ(
        TnvHTTP::Perform(url("/custom"), {"X-Ignored: 1", "no colon"}, nvHC_Get, "", "", &response),
        "c");
    EXPECT_EQ(response.Code(), 200);
    EXPECT_EQ(response.GetHeader(u"X-Custom"), "yes");
    EXPECT_EQ(TnvHTTP::Perform(url("/put/201"), {}, nvHC_Put, "12345", "text/plain", nullptr)
                  .substr(0, 11),
              "got 5 bytes");
    try {
        TnvHTTP::Perform(url("/put/500"), {}, nvHC_Post, "x", "text/plain", nullptr);
        FAIL() << "no exception";
    } catch (const Exception &e) {
        EXPECT_EQ(e.Message(), u"server returned an error (500)");
    }
}

} // namespace
