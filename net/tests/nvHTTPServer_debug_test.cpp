// Remote debugging of scripts over real HTTP: a fake debug server in Python records the
// scripter's calls, and curl sends the commands to the scripter's command server.
#include "config/nvConfigTools.h"
#include "foundation/nvUnicode.h"
#include "net/nvHTTPServer.h"
#include "net/tests/HttpTestBase.h"
#include "scripting/nvScripterEvo2.h"
#include "scripting/nvScriptingSeams.h"
#include "system/internal/nvCipherToolsEvo3.h"
#include "system/nvRegistry.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

using namespace nv;

namespace {

// The last part of the key is the application tag that the test gives its scripters, so both must
// change together.
const char16_t kAppKey[] = u"SOFTWARE\\norvik\\RorOvador\\Applications\\E2E";

struct Call {
    std::string Method, Command, Body;
    std::map<std::string, std::string> Params; // upper-case names
};

// Turns two hex digits into one byte, so 4731 becomes G1. A single digit left at the end is
// ignored, and a pair that does not start with a hex digit makes stoi throw.
std::string unhex(const std::string &h) {
    std::string out;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        out.push_back(char(std::stoi(h.substr(i, 2), nullptr, 16)));
    return out;
}

// The fake debug server of scripting/tests/peers.
class DebugServerPeer {
public:
    DebugServerPeer(const nvtest::TempDir &dir, const std::string &infoFile)
        : daemon_({"/usr/bin/python3", NV_SOURCE_DIR "/scripting/tests/peers/debug_server.py", "0",
                   "--info", infoFile},
                  dir / "debug_server.log") {
        // The port is taken from what the peer reports, so nothing can be sent to it before this
        // returns. The test checks that the port is above zero before going on.
        port_ = nvtest::reportedPort(daemon_, std::chrono::seconds(15));
    }
    int port() const { return port_; }
    // Reads the peer's whole output again on each call, so an index into the result stays valid as
    // more calls arrive. A record is the word CALL followed by method, command, query and body,
    // where a dash stands for an empty query or body.
    std::vector<Call> calls() const {
        std::vector<Call> out;
        std::istringstream in(daemon_.output());
        std::string word;
        while (in >> word) {
            if (word != "CALL")
                continue;
            Call c;
            std::string query, body;
            in >> c.Method >> c.Command >> query >> body;
            if (query != "-") {
                internal::TnvCipherEncoding enc = internal::nvCIPHENC_None;
                for (auto &p : internal::TnvCipher::DecodeUrlParams(query, enc))
                    c.Params[StringToUtf8(p.Param)] = StringToUtf8(p.Value);
            }
            c.Body = body == "-" ? "" : unhex(body);
            out.push_back(std::move(c));
        }
        return out;
    }
    // Waits (up to 15 s) for a call from the from-th on that satisfies pred; from moves past it.
    Call waitFor(const std::function<bool(const Call &)> &pred, size_t &from) const {
        // Calls before the match are skipped for good, because from moves past them. Expectations
        // must therefore follow the order in which the scripter sends. On a timeout the test is
        // marked failed but goes on with an empty Call.
        Call found;
        bool ok = nvtest::waitFor(
            [&] {
                auto all = calls();
                for (size_t i = from; i < all.size(); ++i)
                    if (pred(all[i])) {
                        found = all[i];
                        from = i + 1;
                        return true;
                    }
                return false;
            },
            std::chrono::seconds(15));
        EXPECT_TRUE(ok) << "calls so far:\n" << daemon_.output();
        return found;
    }

private:
    mutable nvtest::Daemon daemon_;
    int port_ = 0;
};

struct CurlAnswer {
    int Status = 0;
    std::string Body;
};

// A GET with curl; the status code and the body.
CurlAnswer curlGet(const std::string &url) {
    // The -w option appends a line with the status code after the body. The quotes keep the shell
    // from reading the ampersands between parameters, so the URL itself must not contain a single
    // quote.
    std::string cmd = "curl -s --max-time 20 -w '\\n%{http_code}' '" + url + "' 2>/dev/null";
    CurlAnswer a;
    FILE *p = ::popen(cmd.c_str(), "r");
    if (!p)
        return a;
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    ::pclose(p);
    // The body may have line feeds of its own, so the split is at the last one. When curl gets no
    // reply it writes 000, and Status is 0.
    size_t nl = out.rfind('\n');
    if (nl == std::string::npos)
        return a;
    a.Status = std::atoi(out.c_str() + nl + 1);
    a.Body = out.substr(0, nl);
    return a;
}

// Holds a listening socket on 127.0.0.1:port when it is free.
int holdPort(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(uint16_t(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A port that is already in use makes bind fail, and -1 tells the caller there is nothing to
    // close. Otherwise the caller owns the descriptor and must close it to free the port.
    if (::bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 || ::listen(fd, 1) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

const char16_t *kScript = u"var G: Integer;\n" // 1
                          u"procedure Inc2;\n" // 2
                          u"begin\n"           // 3
                          u"  G := G + 2;\n"   // 4
                          u"end;\n"            // 5
                          u"begin\n"           // 6
                          u"  G := 1;\n"       // 7
                          u"  Inc2;\n"         // 8
                          u"  Result := G;\n"  // 9
                          u"end.\n";           // 10

class ScripterDebugHttpTest : public nvtest::HttpTestBase {
protected:
    void SetUp() override {
        HttpTestBase::SetUp();
        // While this override exists, scripters send their debug traffic over real HTTP. It sits
        // in an optional so that it can start here and end in TearDown, before the base class
        // clears up.
        transport_.emplace(ScriptingSeams(),
                           [](TnvScriptingSeams &s) { s.DebugTransport = HttpDebugTransport(); });
        TnvConfigTools info;
        info.AddConfigParam(u"Watcher", Variant(String(u"G * 10")), false, false);
        info.AddConfigParam(u"SessionPassword", Variant(String(u"granted")), false, false);
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before a peer is started that reads it.
        std::ofstream(dir / "info.xml")
            << info.BuiltConfigString(u"nvSessionInfos", false, true, false);
    }
    void TearDown() override {
        transport_.reset();
        HttpTestBase::TearDown();
    }
    std::optional<ScopedSeamOverride<TnvScriptingSeams>> transport_;
};

// One test: the command ports 4651-4660 are shared by the whole machine, so the scenarios
// that take them run one after the other.
TEST_F(ScripterDebugHttpTest, ADebugSessionDrivenWithCurl) {
    DebugServerPeer peer(dir, dir / "info.xml");
    ASSERT_GT(peer.port(), 0);
    size_t seen = 0;
    auto isCall = [](const char *cmd) { return [cmd](const Call &c) { return c.Command == cmd; }; };

    TnvScripter scripter(true);
    scripter.SetApplicationTag("E2E");
    // First seen: registered in the registry, not debugged.
    EXPECT_TRUE(
        TnvRegistry::GetValue(HKEY_LOCAL_MACHINE, kAppKey, u"Active", Variant(false)).AsBoolean());
    // Each default passed is the opposite of the expected value, so a missing registry entry fails
    // the check instead of passing by accident.
    EXPECT_FALSE(
        TnvRegistry::GetValue(HKEY_LOCAL_MACHINE, kAppKey, u"Debug", Variant(true)).AsBoolean());
    scripter.SetDebugServerUrl(AnsiString("http://127.0.0.1:") + std::to_string(peer.port()));
    scripter.SetSourceCode(kScript);
    EXPECT_EQ(scripter.Execute().AsInteger(), 3);
    // A server address alone must not start debugging. As long as the registry says no, the run
    // sends the peer nothing.
    EXPECT_TRUE(peer.calls().empty());
    ASSERT_TRUE(TnvRegistry::SetValue(HKEY_LOCAL_MACHINE, kAppKey, u"Debug", Variant(true)));
    const std::string sid = scripter.SessionId().Str();

    {
        SCOPED_TRACE("every command port taken");
        std::vector<int> held;
        // A port that another process already holds returns no descriptor, but it is just as
        // unavailable to the scripter. After the loop the whole range is blocked.
        for (int port = nvDebugCommandFirstPort; port <= nvDebugCommandLastPort; ++port)
            if (int fd = holdPort(port); fd >= 0)
                held.push_back(fd);
        EXPECT_EQ(scripter.Execute().AsInteger(), 3);
        // The ports are released before the checks, since the debugged run further down needs one
        // of them.
        for (int fd : held)
            ::close(fd);
        Call reg = peer.waitFor(isCall("nvregister"), seen);
        // With no port to be had, the scripter still registers and names the first port of the
        // range. The script runs normally, but no command server or debug session remains.
        EXPECT_EQ(reg.Params["PORT"], std::to_string(nvDebugCommandFirstPort));
        EXPECT_EQ(reg.Params["SESSIONID"], sid);
        EXPECT_EQ(reg.Params["APPTAG"], "E2E");
        peer.waitFor(isCall("nvgetsessioninfos"), seen);
        EXPECT_FALSE(scripter.DebugActive());
        EXPECT_FALSE(scripter.HasCommandServer());
    }
    {
        SCOPED_TRACE("a protected script the session does not grant");
        TnvScripter secured(true);
        secured.SetApplicationTag("E2E");
        secured.SetDebugServerUrl(AnsiString("http://127.0.0.1:") + std::to_string(peer.port()));
        secured.SetSourceCode(kScript);
        secured.AddScriptPassword(TIdType("GRANTED"));
        // The session information grants only the first of the two passwords, and one missing
        // password is enough to cancel debugging. The script itself still runs and returns 3.
        secured.AddScriptPassword(TIdType("SECRET"));
        EXPECT_EQ(secured.Execute().AsInteger(), 3);
        Call fin = peer.waitFor(isCall("nvfinishdebug"), seen);
        EXPECT_EQ(fin.Params["MESSAGE"],
                  "One or more protected scripts cannot be unlocked - debugging cancelled!");
        EXPECT_EQ(fin.Params["SESSIONID"], secured.SessionId().Str());
        // This searches every call since the peer started, so it has to stand before the debugged
        // run, which does send its source.
        for (auto &c : peer.calls())
            EXPECT_NE(c.Command, "nvsetsourcecode");
    }

    // A debugged run, driven by curl.
    Variant result;
    // A debugged run pauses and waits for commands, so it needs its own thread while this one
    // sends them. The exception is caught inside because one leaving the thread would end the
    // whole process.
    std::thread runner([&] {
        try {
            result = scripter.Execute();
        } catch (const Exception &) {
        }
    });
    struct Stop { // a failed expectation must not leave the run paused
        TnvScripter &s;
        std::thread &t;
        // stop is declared after runner and so is destroyed first. Destroying a thread that is
        // still joinable would terminate the program.
        ~Stop() {
            if (t.joinable()) {
                s.Scripter()->Halt();
                t.join();
            }
        }
    } stop{scripter, runner};
    Call reg = peer.waitFor(isCall("nvregister"), seen);
    const int port = std::atoi(reg.Params["PORT"].c_str());
    EXPECT_GE(port, nvDebugCommandFirstPort);
    EXPECT_LE(port, nvDebugCommandLastPort);
    EXPECT_EQ(scripter.ServerPort(), port);
    Call source = peer.waitFor(isCall("nvsetsourcecode"), seen);
    EXPECT_EQ(source.Body, StringToUtf8(kScript));
    auto stateAt = [&](int line) {
        Call c = peer.waitFor(isCall("nvsetexecutionstate"), seen);
        EXPECT_EQ(c.Params["LINE"], std::to_string(line));
        EXPECT_EQ(c.Params["PAUSED"], "True");
    };
    stateAt(0);
    Call watch = peer.waitFor(isCall("nvsetwatcher"), seen);
    EXPECT_NE(watch.Body.find("G * 10"), std::string::npos) << watch.Body;

    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    auto send = [&](const std::string &path, const std::string &more = "") {
        return curlGet(base + path + "?SessionId=" + sid + more);
    };
    CurlAnswer step = send("/nvstepoverline"); // lower case
    EXPECT_EQ(step.Status, 200);
    EXPECT_EQ(step.Body, "");
    stateAt(6);
    // The plus sign is sent as %2B, because a bare plus in a query is commonly read as a space.
    // The watcher list must then contain G+100.
    EXPECT_EQ(send("/NVADDWATCHER", "&Expression=G%2B100").Status, 200);
    watch = peer.waitFor(
        [](const Call &c) {
            return c.Command == "nvsetwatcher" && c.Body.find("G+100") != std::string::npos;
        },
        seen);
    // An unknown command is answered with status 500, and the message shows the path in upper
    // case. That is also why the mixed spellings above work.
    CurlAnswer bad = send("/nvReboot");
    EXPECT_EQ(bad.Status, 500);
    EXPECT_EQ(bad.Body, "invalid function (/NVREBOOT)");
    // Another session's request changes nothing and gets the server's default answer.
    EXPECT_EQ(curlGet(base + "/NVHALT?SessionId=FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF").Status, 200);
    EXPECT_EQ(send("/nvexecute").Status, 200);
    // The join has to come before result is read, because the other thread writes it. It also
    // leaves the stop guard with nothing to do.
    runner.join();
    EXPECT_EQ(result.AsInteger(), 3);
    Call fin = peer.waitFor(isCall("nvfinishdebug"), seen);
    // An empty message marks a normal end, unlike the cancelled session above, which gave its
    // reason here.
    EXPECT_EQ(fin.Params["MESSAGE"], "");
}

} // namespace
