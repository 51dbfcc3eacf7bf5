// TnvHTTP: engines, commands, redirects, Perform and gzip answers against the Python peer.
#include "foundation/nvExceptions.h"
#include "foundation/nvUnicode.h"
#include "net/nvNet.h"
#include "net/nvNetScriptClasses.h"
#include "net/nvNet_client_script.h"
#include "net/tests/HttpTestBase.h"
#include "scripting/engine/Engine.h"
#include "scripting/engine/ScriptError.h"

#include <gtest/gtest.h>

using namespace nv;

namespace {

// Drives the HTTP client against a local Python peer, first from C++ and then from scripts in both
// dialects. The fixture stops a test early when the peer is not running, and url() turns a path
// into a full address in the string type the client takes. A client keeps its request and response
// between calls, so the tests set the request up first, call a verb and then read the response.
// http_script turns script errors into text, so that results and failures can be compared alike.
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

// The same 404 is reported in three ways: WinInet returns true, Indy raises, and System returns
// false. Code that changes the engine must change its error handling too.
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
    // The status can still be read after the exception, so a caller may catch it and look at the
    // response.
    EXPECT_EQ(http.Response().Code(), 404);

    http.SetEngine(nvHTTPEngine_System);
    EXPECT_FALSE(http.Get(url("/status/404")));
    EXPECT_TRUE(http.Get(url("/gzip")));
    // The peer sends this text packed, 100 times 9 characters; Get hands back the 900 characters
    // already unpacked.
    std::string unpacked;
    for (int i = 0; i < 100; ++i)
        unpacked += "unpacked ";
    EXPECT_EQ(http.Response().ContentText(), unpacked);
}

TEST_F(HttpObject, ExecuteCommandsAndRedirects) {
    TnvHTTP http;
    try {
        // Execute does not know nvHC_Option, while the Options method sends the verb without
        // trouble.
        http.Execute(url("/status/200"), nvHC_Option);
        FAIL() << "no exception";
    } catch (const Exception &e) {
        EXPECT_EQ(e.Message(), u"unknown http command");
    }
    EXPECT_TRUE(http.Options(url("/status/200")));
    // Redirects are not followed. With the default engine a 302 gives false, unlike the 404 that
    // gives true, and the target is left in the Location header for the caller.
    EXPECT_FALSE(http.Execute(url("/redirect"), nvHC_Get));
    EXPECT_EQ(http.Response().Code(), 302);
    EXPECT_EQ(http.Response().GetHeader(u"Location"), "/status/200");

    http.Clear();
    // Post takes only the address; body and content type are read from the request, so they have
    // to be set before the call.
    http.Request().SetContentText("posted body");
    http.Request().SetContentType(u"text/x-post");
    ASSERT_TRUE(http.Post(url("/echo")));
    const AnsiString &echo = http.Response().ContentText();
    // Searching backwards from position 0 can only match at the very start, so this is a
    // starts-with test. The peer's echo begins with the verb and goes on with the headers and the
    // body it received.
    EXPECT_EQ(echo.rfind("POST\n", 0), 0u);
    EXPECT_NE(echo.find("Content-Type: text/x-post"), std::string::npos);
    EXPECT_NE(echo.find("posted body"), std::string::npos);
    // The media type and the character set of the answer are read through separate methods;
    // ContentType does not include the charset.
    EXPECT_EQ(http.Response().ContentType(), u"text/plain");
    EXPECT_EQ(http.Response().CharSet(), "utf-8");

    http.Request().SetCommand(nvHC_Delete);
    // Under Indy this call raises with a message of its own, not the one Execute gave for an
    // unknown command.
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
        // Perform needs no client object. It raises on a 404, yet fills the caller's response
        // first, so the status can be checked below.
        TnvHTTP::Perform(url("/status/404"), {}, nvHC_Get, "", "", &response);
        FAIL() << "no exception";
    } catch (const Exception &e) {
        EXPECT_EQ(e.Message(), u"server returned an error (404)");
    }
    EXPECT_EQ(response.Code(), 404);
    // A header line without a colon does not make the call fail. The same response object is used
    // again, and its code goes from 404 to 200.
    EXPECT_EQ(
        TnvHTTP::Perform(url("/custom"), {"X-Ignored: 1", "no colon"}, nvHC_Get, "", "", &response),
        "c");
    EXPECT_EQ(response.Code(), 200);
    EXPECT_EQ(response.GetHeader(u"X-Custom"), "yes");
    // The response pointer may be null when only the body matters. The five bytes of 12345 come
    // back as "got 5 bytes", 11 characters long.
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

// TnvHTTP from scripts, both dialects: the object with its Request and Response, the verbs,
// Engine, Duration, and the class method Perform with an array of header lines.
std::string http_script(const std::string &src, engine::ScriptLanguage lang) {
    engine::Engine e;
    // Both libraries are needed: this one brings the request and response classes, the next one
    // TnvHTTP itself.
    e.AddLibrary(NetScriptClasses());
    e.AddLibrary(TnvHTTPScriptLibrary::Library());
    e.SetSourceCode(Utf8ToString(src), lang);
    // The script's Result comes back as text. A ScriptError becomes "error " plus its message, so
    // a test can check for failure by that prefix; other exceptions pass through.
    try {
        return StringToUtf8(VarToStr(e.Execute()));
    } catch (const engine::ScriptError &err) {
        return "error " + StringToUtf8(err.Message());
    }
}

TEST_F(HttpObject, ScriptClass) {
    const std::string echo = nvtest::sharedPythonPeer().url("/echo"),
                      missing = nvtest::sharedPythonPeer().url("/status/404");
    // Read in order, the result shows the default engine as 1, a successful Post with code 200,
    // the first four characters of the echo and a duration that is not negative. Under the System
    // engine the 404 makes Get false, and Clear sets the response code back to 0.
    EXPECT_EQ(http_script("var H: TnvHTTP;\nbegin\n H := TnvHTTP.Create;\n"
                          " Result := IntToStr(H.Engine) + ' ';\n"
                          " H.Request.ContentText := 'posted body';\n"
                          " H.Request.ContentType := 'text/x-post';\n"
                          " if H.Post('" +
                              echo +
                              "') then Result := Result + 'ok ';\n"
                              " Result := Result + IntToStr(H.Response.Code) + ' ' +"
                              " Copy(H.Response.ContentText, 1, 4);\n"
                              " if H.Duration >= 0 then Result := Result + ' timed';\n"
                              " H.Engine := nvHTTPEngine_System;\n"
                              " if not H.Get('" +
                              missing +
                              "') then Result := Result + ' 404';\n"
                              " H.Clear; Result := Result + ' ' + IntToStr(H.Response.Code);\n"
                              " H.Free;\nend.",
                          engine::ScriptLanguage::Pascal),
              "1 ok 200 POST timed 404 0");
    // In Basic the verb goes in as a constant, and the return value of Execute may be dropped.
    EXPECT_EQ(http_script("Dim H\nH = TnvHTTP.Create\n"
                          "H.Execute(\"" +
                              echo +
                              "\", nvHC_Head)\n"
                              "Result = H.Response.Code\nH.Free",
                          engine::ScriptLanguage::Basic),
              "200");
    // Perform has to run before R.GetHeader is evaluated, since it is the call that fills R: the
    // body c is joined with the header value yes.
    EXPECT_EQ(
        http_script("Dim R\nR = TnvHTTPResponse.Create\n"
                    "Result = TnvHTTP.Perform(\"" +
                        nvtest::sharedPythonPeer().url("/custom") +
                        "\", [\"X-A: 1\"], nvHC_Get, \"\", \"\", R) & R.GetHeader(\"X-Custom\")",
                    engine::ScriptLanguage::Basic),
        "cyes");
    // The exception Perform raises in C++ reaches the script as a ScriptError with the same
    // message; nil is accepted for the response.
    EXPECT_EQ(
        http_script("Result := TnvHTTP.Perform('" + missing + "', [], nvHC_Get, '', '', nil);",
                    engine::ScriptLanguage::Pascal),
        "error server returned an error (404)");
    // A part of a freed client reaches nothing.
    EXPECT_NE(http_script("var H: TnvHTTP; R: TnvHTTPRequest;\nbegin\n H := TnvHTTP.Create;\n"
                          " R := H.Request; H.Free;\n R.ContentText := 'x';\nend.",
                          engine::ScriptLanguage::Pascal)
                  .rfind("error", 0),
              std::string::npos);
}

// The body streams of the client's request and response: bytes written, read, sought and cut
// in both dialects; a stream of a freed holder is not reached.
TEST(HttpObjectScript, ContentStreams) {
    // After hello, reading 10 from position 1 gives the 4 characters left. Seeking to 2 before the
    // end lands on 3, and writing XYZ with count 99 stores just 3 characters, making helXYZ of
    // size 6. Cutting to 2 pulls the position from 6 to 2, so the next read gives 0 and empties B.
    // Seeks are held inside the stream: 100 stops at 2, and -100 stops at 0. Growing to 4 fills
    // with zero bytes, hence Ord(B[4]) is 0. Clear empties the response stream.
    EXPECT_EQ(http_script(R"(var H: TnvHTTP; S: TStream; B: Variant; n: Integer;
begin
  H := TnvHTTP.Create;
  S := H.Request.ContentStream;
  Result := IntToStr(S.Size);
  n := S.Write('hello world', 5);
  Result := Result + ' ' + IntToStr(n) + ' ' + IntToStr(S.Position) + ' ' + IntToStr(S.Size);
  S.Position := 1;
  n := S.Read(B, 10);
  Result := Result + ' ' + IntToStr(n) + ' ' + B;
  Result := Result + ' ' + IntToStr(S.Seek(-2, soFromEnd));
  S.Write('XYZ', 99);
  S.Position := 0;
  S.Read(B, 100);
  Result := Result + ' ' + IntToStr(S.Size) + ' ' + B;
  S.Size := 2;
  Result := Result + ' ' + IntToStr(S.Position) + ' ' + IntToStr(S.Read(B, 5)) + '[' + B + ']';
  Result := Result + ' ' + IntToStr(S.Seek(100, soFromBeginning)) + ' ' +
    IntToStr(S.Seek(-100, soFromCurrent));
  S.Size := 4;
  S.Read(B, 4);
  Result := Result + ' ' + IntToStr(Length(B)) + ' ' + IntToStr(Ord(B[4]));
  H.Response.ContentStream.Write('r', 1);
  Result := Result + ' ' + IntToStr(H.Response.ContentStream.Size);
  H.Clear;
  Result := Result + ' ' + IntToStr(H.Response.ContentStream.Size);
  H.Free;
end.)",
                          engine::ScriptLanguage::Pascal),
              "0 5 5 5 4 ello 3 6 helXYZ 2 0[] 2 0 4 0 1 0");
    // The read starts at offset 1 and sets B before the right side of & is evaluated, so the count
    // 2 is followed by bc.
    EXPECT_EQ(http_script("Dim R, S, B\nR = TnvHTTPResponse.Create\nS = R.ContentStream\n"
                          "S.Write(\"abc\", 3)\nS.Seek(1, soFromBeginning)\n"
                          "Result = S.Read(B, 2) & B\nR.Free",
                          engine::ScriptLanguage::Basic),
              "2bc");
    // Another origin, and streams whose holder is gone.
    EXPECT_EQ(http_script("var R: TnvHTTPRequest;\nbegin\n R := TnvHTTPRequest.Create;\n"
                          " R.ContentStream.Seek(0, 3);\nend.",
                          engine::ScriptLanguage::Pascal),
              "error Invalid seek origin 3");
    // The holder goes away in two ways: a client freed together with its request, and a request
    // freed directly. Writing to the stream or asking for its size must then raise, not touch
    // freed memory.
    for (const char *src :
         {"var H: TnvHTTP; S: TStream;\nbegin\n H := TnvHTTP.Create;\n"
          " S := H.Request.ContentStream; H.Free;\n S.Write('x', 1);\nend.",
          "var R: TnvHTTPRequest; S: TStream;\nbegin\n R := TnvHTTPRequest.Create;\n"
          " S := R.ContentStream; R.Free;\n Result := S.Size;\nend."})
        EXPECT_EQ(http_script(src, engine::ScriptLanguage::Pascal).rfind("error", 0), 0u) << src;
}

// Every member of TnvHTTP is bound with its argument count; Perform is a class method.
TEST(HttpObjectScript, EveryMemberIsBound) {
    const engine::ClassDef *c = TnvHTTPScriptLibrary::Library()->FindClass(u"TnvHTTP");
    ASSERT_TRUE(c);
    // The counts are what a script must pass; the six of Perform are the address, header lines,
    // command, body, content type and response. A new method is checked here only once it has a
    // row.
    const struct {
        const char16_t *name;
        int args;
    } methods[] = {{u"Create", 0}, {u"Clear", 0},  {u"Get", 1},     {u"Put", 1},
                   {u"Post", 1},   {u"Delete", 1}, {u"Options", 1}, {u"Head", 1},
                   {u"Trace", 1},  {u"Patch", 1},  {u"Execute", 2}, {u"Perform", 6}};
    for (const auto &m : methods) {
        const engine::MethodDef *d = c->FindMethod(m.name);
        // Has to stop the test on a null pointer, since the next line reads through it.
        ASSERT_TRUE(d) << StringToUtf8(m.name);
        EXPECT_EQ(d->ArgCount, m.args) << StringToUtf8(m.name);
    }
    // As a class method it can be called as TnvHTTP.Perform, without creating an object.
    EXPECT_TRUE(c->FindMethod(u"Perform")->IsClassMethod);
    for (const char16_t *p : {u"Engine", u"Response", u"Request", u"Duration"})
        EXPECT_TRUE(c->FindProperty(p)) << StringToUtf8(p);
}

} // namespace
