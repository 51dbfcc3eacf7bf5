// The HTTP and URL global script functions as scripts call them.
#include "net/nvNetScriptFunctions.h"

#include "foundation/nvUnicode.h"
#include "net/tests/HttpTestBase.h"
#include "scripting/engine/Engine.h"
#include "scripting/engine/ScriptError.h"
#include "scripting/nvScriptLibraries.h"

#include <gtest/gtest.h>

using namespace nv;

namespace {

// Runs Pascal scripts that call the global HTTP and URL functions against a local Python peer.
// SetUp refuses to go on without the peer, run() puts its address into the script, executes it in
// a new engine and returns the printed lines as UTF-8. HTTPTIMEOUT is the one setting shared
// between scripts and C++, so the fixture holds a scope object that restores it after the test.
class ScriptHttp : public nvtest::HttpTestBase {
protected:
    void SetUp() override {
        HttpTestBase::SetUp();
        ASSERT_TRUE(nvtest::sharedPythonPeer().ready());
    }
    // Scripts assign HTTPTIMEOUT; the next test finds the value from before.
    TnvCommonScriptFunctions::HttpTimeoutScope timeout_{TnvCommonScriptFunctions::HTTPTIMEOUT()};
    // Runs a script with "$U" replaced by the peer's base URL; its WriteLn lines.
    std::string run(std::string source) {
        // Searches from the start again after each replacement, so the peer's URL must not itself
        // contain $U or the loop would not end.
        for (size_t p; (p = source.find("$U")) != std::string::npos;)
            source.replace(p, 2, nvtest::sharedPythonPeer().url(""));
        engine::Engine e;
        e.AddLibrary(TnvCommonScriptFunctions::Library());
        e.AddLibrary(NetScriptFunctions());
        String out;
        e.Output = [&out](const String &s) { out += s + u"\n"; };
        e.SetSourceCode(Utf8ToString(source));
        e.Execute();
        return StringToUtf8(out);
    }
};

TEST_F(ScriptHttp, ResultsAndHeadersOfTheHttpFunctions) {
    // Nothing is expected to answer on this port, which makes the first HttpGet fail to connect.
    const int dead = nvtest::freeTcpPort();
    const std::string out = run(R"(
var h, r;
begin
  h := 'x';
  r := HttpGet('http://127.0.0.1:)" +
                                std::to_string(dead) + R"(/', h);
  WriteLn('[' + r + '] ' + IntToStr(Length(h)));
  r := HttpPost('$U/put/500', 'data', h);
  WriteLn('[' + r + '] ' + Copy(h, 1, 25));
  r := HttpPut('$U/echo', 'put data', 'text/x-put', h, 'user', 'pw');
  WriteLn(IntToStr(Pos('Authorization: Basic dXNlcjpwdw==', r)) + ' ' + IntToStr(Pos('text/x-put', r)));
  r := HttpGet('$U/echo', h, 'user');
  WriteLn(IntToStr(Pos('Authorization', r)) + ' ' + Copy(h, 1, 15));
  r := HttpGet('$U/status/201', h);
  WriteLn(r);
end.
)");
    std::vector<std::string> lines;
    // Text after the last line feed is dropped; WriteLn ends its lines with one, so nothing
    // printed is lost.
    for (size_t s = 0, e; (e = out.find('\n', s)) != std::string::npos; s = e + 1)
        lines.push_back(out.substr(s, e - s));
    ASSERT_EQ(lines.size(), 5u) << out;
    // A failed connection returns an empty text and still overwrites h: the one character x
    // becomes two characters.
    EXPECT_EQ(lines[0], "[] 2");
    // A 500 also returns an empty text, but the answer's headers reach h, so a script can tell the
    // two failures apart.
    EXPECT_EQ(lines[1], "[] HTTP/1.1 500 Internal Ser");
    // Pos gives 0 when nothing is found. The line must neither start nor end with a zero position,
    // so both the credentials and the content type reached the peer.
    EXPECT_NE(lines[2].substr(0, 2), "0 ");
    EXPECT_NE(lines[2].substr(lines[2].size() - 2), " 0");
    // A user name without a password sends no Authorization header.
    EXPECT_EQ(lines[3], "0 HTTP/1.1 200 OK");
    EXPECT_EQ(lines[4], "status 201");
}

TEST_F(ScriptHttp, HttpTimeoutIsTheReadTimeout) {
    // With the timeout at 300 the delayed answer is given up, and HttpGet returns an empty text
    // instead of raising.
    EXPECT_EQ(run(R"(
var h;
begin
  WriteLn(IntToStr(HTTPTIMEOUT));
  HTTPTIMEOUT := 300;
  WriteLn('[' + HttpGet('$U/delay/4000', h) + ']');
end.
)"),
              "1800000\n[]\n");
    // The script's assignment changed the C++ setting itself, which outlives the engine; timeout_
    // puts the old value back.
    EXPECT_EQ(TnvCommonScriptFunctions::HTTPTIMEOUT(), 300);
}

TEST_F(ScriptHttp, UrlFunctions) {
    // The slash stays as it is while the space and the question mark are escaped. BuildUrl puts in
    // the slash, the ? and the & itself and escapes the space in 'b=x y' but not the equals sign.
    EXPECT_EQ(run(R"(
begin
  WriteLn(EncodeUrl('a b/c?'));
  WriteLn(BuildUrl('http://h', 'p', ['a=1', 'b=x y'], 0));
  WriteLn(XSSProtection('plain text'));
end.
)"),
              "a%20b/c%3F\nhttp://h/p?a=1&b=x%20y\nplain text\n");
    try {
        run("begin BuildUrl('http://h', 'p', ['a=1'], 5); end.");
        FAIL() << "no error";
    } catch (const std::exception &e) {
        EXPECT_NE(std::string(e.what()).find("unsupported encoding"), std::string::npos)
            << e.what();
    }
}

} // namespace
