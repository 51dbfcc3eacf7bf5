// Remote debugging of a scripter's runs against an in-process debug server: the registry
// switches, the session's calls, grants, the command handler and the heartbeat thread.
#include "config/nvConfigTools.h"
#include "foundation/nvUnicode.h"
#include "platform/db/nvDbConnection.h"
#include "platform/db/nvDbSchema.h"
#include "platform/tests/test_util.h"
#include "scripting/nvScriptManagerEvo2.h"
#include "scripting/nvScripterEvo2.h"
#include "scripting/nvScriptingSeams.h"
#include "system/internal/nvCipherToolsEvo3.h"
#include "system/nvRegistry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace nv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const char16_t kAppKey[] = u"SOFTWARE\\norvik\\RorOvador\\Applications\\Test";

// Records every call a scripter makes and plays the command server's side.
class FakeDebugServer {
public:
    struct Call {
        std::string Command;
        std::map<std::string, std::string> Params; // upper-case names
        std::string Body;
        std::string ContentType;
    };

    std::atomic<int> RegisterStatus{200};
    std::atomic<int> InfoStatus{200};
    std::atomic<int> HeartbeatStatus{200};
    AnsiString InfoBody;
    bool PortsBusy = false;
    std::vector<std::pair<int32_t, int32_t>> PortRanges;
    int ServersAlive = 0;

    // The scripters use this fake while it lives.
    FakeDebugServer()
        : installed_(ScriptingSeams(),
                     [this](TnvScriptingSeams &s) { s.DebugTransport = transport(); }) {}

    std::vector<Call> Calls() {
        std::lock_guard lock(m_);
        return calls_;
    }
    std::vector<std::string> Commands() {
        std::vector<std::string> out;
        for (auto &c : Calls())
            out.push_back(c.Command);
        return out;
    }
    // Waits until a call from the from-th on satisfies pred (up to 10 s); returns it.
    // next (when given) receives the index after the call found.
    Call WaitFor(const std::function<bool(const Call &)> &pred, size_t from = 0,
                 size_t *next = nullptr) {
        std::unique_lock lock(m_);
        size_t seen = from;
        Call found;
        bool ok = cv_.wait_for(lock, 10s, [&] {
            for (; seen < calls_.size(); ++seen)
                if (pred(calls_[seen])) {
                    found = calls_[seen];
                    if (next)
                        *next = seen + 1;
                    return true;
                }
            return false;
        });
        std::string all;
        for (auto &c : calls_) {
            all += c.Command;
            for (auto &[k, v] : c.Params)
                if (k == "LINE" || k == "PAUSED")
                    all += " " + k + "=" + v;
            all += "\n";
        }
        EXPECT_TRUE(ok) << "no such call among\n" << all;
        return found;
    }
    Call WaitForCommand(const std::string &cmd) {
        return WaitFor([&](const Call &c) { return c.Command == cmd; });
    }
    // A request to the command server as the debug server sends it.
    TnvDebugCommandAnswer Send(const std::string &path, const std::string &sid,
                               const std::string &more = "") {
        TnvDebugRequestHandler h;
        {
            std::lock_guard lock(m_);
            h = handler_;
        }
        if (!h)
            throw std::runtime_error("no command server");
        return h(Utf8ToString(path), "SessionId=" + sid + more);
    }

private:
    class Server : public TnvDebugCommandServer {
    public:
        Server(FakeDebugServer *o, int32_t p) : owner(o), port(p) {}
        ~Server() override {
            std::lock_guard lock(owner->m_);
            owner->handler_ = nullptr;
            --owner->ServersAlive;
        }
        int32_t Port() const override { return port; }
        FakeDebugServer *owner;
        int32_t port;
    };

    TnvDebugHttpResult record(const AnsiString &url, const AnsiString &body,
                              const AnsiString &type) {
        Call c;
        size_t q = url.find('?');
        std::string path = url.substr(0, q);
        c.Command = path.substr(path.rfind('/') + 1);
        internal::TnvCipherEncoding enc = internal::nvCIPHENC_None;
        if (q != std::string::npos)
            for (auto &p : internal::TnvCipher::DecodeUrlParams(url.substr(q + 1), enc))
                c.Params[StringToUtf8(p.Param)] = StringToUtf8(p.Value);
        c.Body = body;
        c.ContentType = type;
        TnvDebugHttpResult r;
        r.Status = 200;
        if (c.Command == "nvregister")
            r.Status = RegisterStatus;
        if (c.Command == "nvgetsessioninfos") {
            r.Status = InfoStatus;
            r.Body = InfoBody;
        }
        if (c.Command == "nvheartbeat")
            r.Status = HeartbeatStatus;
        std::lock_guard lock(m_);
        calls_.push_back(std::move(c));
        cv_.notify_all();
        return r;
    }

    TnvDebugTransport transport() {
        TnvDebugTransport t;
        t.Get = [this](const AnsiString &url) { return record(url, "", ""); };
        t.Put = [this](const AnsiString &url, const AnsiString &body, const AnsiString &type) {
            return record(url, body, type);
        };
        t.StartCommandServer =
            [this](const AnsiString &address, int32_t first, int32_t last,
                   TnvDebugRequestHandler h) -> std::unique_ptr<TnvDebugCommandServer> {
            EXPECT_EQ(address, "127.0.0.1");
            std::lock_guard lock(m_);
            PortRanges.emplace_back(first, last);
            if (PortsBusy)
                throw Exception(u"no free port");
            handler_ = std::move(h);
            ++ServersAlive;
            return std::make_unique<Server>(this, first + 1);
        };
        return t;
    }

    std::mutex m_;
    std::condition_variable cv_;
    std::vector<Call> calls_;
    TnvDebugRequestHandler handler_;
    ScopedSeamOverride<TnvScriptingSeams> installed_; // last: goes first
};

// Rows are fixed: the tests name them.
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

AnsiString grants(std::initializer_list<std::pair<const char16_t *, const char16_t *>> entries) {
    TnvConfigTools t;
    t.AllowMultiParams = true;
    for (auto &[name, value] : entries)
        t.AddConfigParam(name, Variant(String(value)), false, false);
    return t.BuiltConfigString(u"nvSessionInfos", false, true, false);
}

// The watches of a watch document: expression -> value.
std::multimap<std::string, std::string> watchesOf(const std::string &doc) {
    TnvConfigTools t;
    EXPECT_TRUE(t.ParseConfigString(doc)) << doc;
    EXPECT_EQ(StringToUtf8(t.RootNodeName), "nvWatcher");
    std::multimap<std::string, std::string> out;
    for (size_t i = 0; i < t.ConfigList.size(); ++i) {
        const TnvConfigPart &p = t.ConfigList[i];
        if (!p.Active)
            continue;
        EXPECT_EQ(StringToUtf8(p.Param), "Watch");
        out.emplace(
            StringToUtf8(t.GetAttribute(int32_t(i), u"Expression", Variant(), true).AsString()),
            StringToUtf8(p.Value.AsString()));
    }
    return out;
}

class ScripterDebugTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/nvscripter_debug_XXXXXX";
        dir_ = mkdtemp(tmpl);
        setenv("NORVIK_REGISTRY", dir_.c_str(), 1);
        scripter.SetApplicationTag("Test");
        scripter.SetDebugServerUrl("http://debug.test:4650");
        scripter.SetSourceCode(kScript);
    }
    void TearDown() override {
        if (runner.joinable()) {
            scripter.Scripter()->Halt(); // a failed test must not leave the run paused
            runner.join();
        }
        unsetenv("NORVIK_REGISTRY");
        fs::remove_all(dir_);
    }
    static void setDebug(bool on) {
        ASSERT_TRUE(TnvRegistry::SetValue(HKEY_LOCAL_MACHINE, kAppKey, u"Debug", Variant(on)));
    }
    static bool debugSwitch() {
        return TnvRegistry::GetValue(HKEY_LOCAL_MACHINE, kAppKey, u"Debug", Variant(true))
            .AsBoolean();
    }
    void startRun() {
        mark_ = server.Calls().size();
        runner = std::thread([this] {
            try {
                result = scripter.Execute();
            } catch (const Exception &e) {
                error = StringToUtf8(e.Message());
            }
        });
    }
    // Waits for the run's end; after a failed check the run may still be paused, so it is
    // halted first (the test then fails instead of waiting for ever).
    void finishRun() {
        if (HasFailure())
            scripter.Scripter()->Halt();
        runner.join();
    }
    std::string sid() const { return scripter.SessionId().Str(); }
    // Waits for the next execution state of the run, which must report line (0-based).
    FakeDebugServer::Call stateAt(int line) {
        auto c = server.WaitFor(
            [&](const FakeDebugServer::Call &c) { return c.Command == "nvsetexecutionstate"; },
            mark_, &mark_);
        EXPECT_EQ(c.Params["LINE"], std::to_string(line));
        return c;
    }
    size_t mark_ = 0; // calls looked at by stateAt

    std::string dir_;
    FakeDebugServer server;
    TnvScripter scripter{true};
    std::thread runner;
    Variant result;
    std::string error;
};

TEST_F(ScripterDebugTest, AFirstSeenTagIsRegisteredButNotDebugged) {
    EXPECT_TRUE(
        TnvRegistry::GetValue(HKEY_LOCAL_MACHINE, kAppKey, u"Active", Variant(false)).AsBoolean());
    EXPECT_FALSE(debugSwitch());
    EXPECT_EQ(scripter.Execute().AsInteger(), 3);
    EXPECT_TRUE(server.Calls().empty());
    // A tag seen before keeps its values.
    setDebug(true);
    ASSERT_TRUE(TnvRegistry::SetValue(HKEY_LOCAL_MACHINE, kAppKey, u"Active", Variant(false)));
    scripter.SetApplicationTag("Test");
    EXPECT_TRUE(debugSwitch());
}

TEST_F(ScripterDebugTest, ADebuggedRunReportsStopsWatchesAndItsEnd) {
    setDebug(true);
    server.InfoBody = grants({{u"Watcher", u"G * 10"}, {u"Other", u"x"}});
    startRun();
    // Paused before the first statement: source, state and the session's watches.
    auto state = stateAt(0);
    EXPECT_EQ(state.Params.at("PAUSED"), "True");
    EXPECT_EQ(state.Params.at("SESSIONID"), sid());
    EXPECT_EQ(state.Params.at("APPTAG"), "Test");
    auto watch = server.WaitForCommand("nvsetwatcher");
    EXPECT_EQ(watch.ContentType, "text/xml");
    EXPECT_EQ(watchesOf(watch.Body), (std::multimap<std::string, std::string>{{"G * 10", "0"}}));

    auto calls = server.Calls();
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls[0].Command, "nvregister");
    EXPECT_EQ(calls[0].Params.at("SESSIONID"), sid());
    EXPECT_EQ(calls[0].Params.at("PORT"), std::to_string(nvDebugCommandFirstPort + 1));
    EXPECT_FALSE(calls[0].Params.at("SERVER").empty());
    EXPECT_EQ(calls[1].Command, "nvgetsessioninfos");
    EXPECT_EQ(calls[2].Command, "nvsetsourcecode");
    EXPECT_EQ(calls[2].Body, StringToUtf8(kScript));
    EXPECT_EQ(calls[2].ContentType, "text/plain");
    EXPECT_EQ(calls[2].Params.at("FIRSTLINE"), "7"); // last row 9, minus 2
    EXPECT_EQ(scripter.ServerPort(), nvDebugCommandFirstPort + 1);

    // Commands in any case; the step stops at the next statement.
    EXPECT_EQ(server.Send("/nvStepOverLine", sid()).Status, 200);
    stateAt(6);
    // A watch request goes through the heartbeat thread to the script thread.
    server.Send("/NVADDWATCHER", sid(), "&Expression=G%2B100");
    auto added = server.WaitFor(
        [](const FakeDebugServer::Call &c) {
            return c.Command == "nvsetwatcher" && c.Body.find("G+100") != std::string::npos;
        },
        mark_, &mark_);
    EXPECT_EQ(watchesOf(added.Body),
              (std::multimap<std::string, std::string>{{"G * 10", "0"}, {"G+100", "100"}}));
    // Into the call, then to its end.
    server.Send("/NVSTEPOVERLINE", sid());
    stateAt(7);
    server.Send("/nvtraceintoline", sid());
    stateAt(3);
    server.Send("/NVRUNUNTILRETURN", sid());
    stateAt(8);
    // Other sessions and unknown commands.
    EXPECT_FALSE(server.Send("/NVEXECUTE", "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF").Handled);
    auto bad = server.Send("/nvreboot", sid());
    EXPECT_EQ(bad.Status, 500);
    EXPECT_EQ(bad.Body, "invalid function (/NVREBOOT)");
    server.Send("/NVEXECUTE", sid());
    finishRun();
    EXPECT_EQ(error, "");
    EXPECT_EQ(result.AsInteger(), 3);
    EXPECT_EQ(server.Calls().back().Command, "nvfinishdebug");
    EXPECT_EQ(server.Calls().back().Params.at("MESSAGE"), "");
    EXPECT_FALSE(scripter.DebugActive());
}

TEST_F(ScripterDebugTest, AProtectedScriptTheSessionDoesNotGrantIsNotDebugged) {
    setDebug(true);
    scripter.AddScriptPassword(TIdType("HASHMAIN"));
    scripter.AddScriptPassword(TIdType("HASHINCLUDE"));
    server.InfoBody = grants({{u"SessionPassword", u"hashinclude"}}); // case is ignored
    EXPECT_EQ(scripter.Execute().AsInteger(), 3);
    EXPECT_EQ(server.Commands(),
              (std::vector<std::string>{"nvregister", "nvgetsessioninfos", "nvfinishdebug"}));
    EXPECT_EQ(server.Calls().back().Params.at("MESSAGE"),
              "One or more protected scripts cannot be unlocked - debugging cancelled!");
    EXPECT_TRUE(debugSwitch());

    // Granted both: debugged.
    server.InfoBody =
        grants({{u"SessionPassword", u"hashinclude"}, {u"SessionPassword", u"HashMain"}});
    startRun();
    stateAt(0);
    server.Send("/NVEXECUTE", sid());
    finishRun();
    EXPECT_EQ(result.AsInteger(), 3);
}

TEST_F(ScripterDebugTest, ASecuredStoreScriptIsCheckedBeforeItsFirstRun) {
    // The store's hashes count before a run has remembered them: the first run of a secured
    // script must not send its text to a session that does not grant it.
    const std::string conStr = "Provider=SQLite;Data Source=" + dir_ + "/system.db";
    {
        db::Connection con(conStr);
        con.open();
        db::create_configuration_schema(con, "nv_configuration");
    }
    TnvScriptManager store(Utf8ToString(conStr));
    TnvScript rec;
    rec.Active = true;
    rec.Name = u"Secured";
    rec.Script = StringToUtf8(kScript);
    rec.Secured = true;
    rec.PWHash = TIdType("SECRETHASH");
    store.Scripts.push_back(rec);
    scripter.ScriptManager = &store;
    scripter.SetScriptId(0);
    setDebug(true);
    startRun();
    auto first = server.WaitFor([](const FakeDebugServer::Call &c) {
        return c.Command == "nvfinishdebug" || c.Command == "nvsetexecutionstate";
    });
    if (first.Command != "nvfinishdebug") {
        ADD_FAILURE() << "the secured script was debugged";
        server.Send("/NVEXECUTE", sid());
    }
    finishRun();
    EXPECT_EQ(result.AsInteger(), 3);
    EXPECT_EQ(server.Commands(),
              (std::vector<std::string>{"nvregister", "nvgetsessioninfos", "nvfinishdebug"}));
    scripter.ScriptManager = nullptr;
}

TEST_F(ScripterDebugTest, FailedRegistrationSwitchesDebuggingOff) {
    setDebug(true);
    server.RegisterStatus = 404;
    EXPECT_EQ(scripter.Execute().AsInteger(), 3);
    EXPECT_EQ(server.Commands(), (std::vector<std::string>{"nvregister"}));
    EXPECT_FALSE(debugSwitch());

    // Grants unavailable: not debugged, the switch stays on.
    setDebug(true);
    server.RegisterStatus = 200;
    server.InfoStatus = 403;
    EXPECT_EQ(scripter.Execute().AsInteger(), 3);
    EXPECT_EQ(server.Commands().back(), "nvgetsessioninfos");
    EXPECT_TRUE(debugSwitch());
    EXPECT_FALSE(scripter.DebugActive());
}

TEST_F(ScripterDebugTest, WithEveryPortTakenTheFirstIsAskedForAndTheRunIsNotDebugged) {
    setDebug(true);
    server.PortsBusy = true;
    EXPECT_EQ(scripter.Execute().AsInteger(), 3);
    EXPECT_EQ(server.Calls()[0].Params.at("PORT"), std::to_string(nvDebugCommandFirstPort));
    EXPECT_EQ(server.PortRanges, (std::vector<std::pair<int32_t, int32_t>>{
                                     {nvDebugCommandFirstPort, nvDebugCommandLastPort},
                                     {nvDebugCommandFirstPort, nvDebugCommandFirstPort}}));
    EXPECT_EQ(server.Commands(), (std::vector<std::string>{"nvregister", "nvgetsessioninfos"}));
    EXPECT_FALSE(scripter.DebugActive());
}

TEST_F(ScripterDebugTest, LaterRunsReuseTheSessionAndSwitchingOffFreesTheServer) {
    setDebug(true);
    server.InfoBody = grants({{u"Watcher", u"G"}});
    for (int run = 0; run < 2; ++run) {
        startRun();
        stateAt(0);
        // The session's watch once, also when the next session grants it again.
        auto watch = server.WaitFor(
            [](const FakeDebugServer::Call &c) { return c.Command == "nvsetwatcher"; }, mark_);
        EXPECT_EQ(watchesOf(watch.Body), (std::multimap<std::string, std::string>{{"G", ""}}));
        server.Send("/NVEXECUTE", sid());
        finishRun();
        EXPECT_EQ(result.AsInteger(), 3);
    }
    EXPECT_EQ(scripter.SessionWatcher().size(), 1u);
    // Registered twice with one session id and one port; one server, one heartbeat thread.
    std::vector<FakeDebugServer::Call> registrations;
    for (auto &c : server.Calls())
        if (c.Command == "nvregister")
            registrations.push_back(c);
    ASSERT_EQ(registrations.size(), 2u);
    EXPECT_EQ(registrations[0].Params, registrations[1].Params);
    EXPECT_EQ(server.PortRanges.size(), 1u);
    EXPECT_EQ(server.ServersAlive, 1);
    EXPECT_TRUE(scripter.HasWorkThread());

    setDebug(false);
    const size_t before = server.Calls().size();
    EXPECT_EQ(scripter.Execute().AsInteger(), 3);
    EXPECT_EQ(server.Calls().size(), before);
    EXPECT_EQ(server.ServersAlive, 0);
    EXPECT_FALSE(scripter.HasCommandServer());
}

TEST_F(ScripterDebugTest, ErrorsAreReportedAndAFailedCompileSkipsTheNextSession) {
    setDebug(true);
    scripter.SetSourceCode(u"begin\n  Result := 1 div 0;\nend.\n");
    startRun();
    stateAt(1);
    server.Send("/NVEXECUTE", sid());
    finishRun();
    EXPECT_FALSE(error.empty());
    auto exc = server.WaitForCommand("nvexception");
    EXPECT_EQ(exc.Params.at("TYPE"), "Runtime error");
    EXPECT_EQ(exc.Params.at("LINE"), "2");
    EXPECT_FALSE(exc.Params.at("MESSAGE").empty());
    EXPECT_EQ(server.Calls().back().Command, "nvfinishdebug");

    scripter.SetSourceCode(u"begin\n  Result := ;\nend.\n");
    EXPECT_THROW(scripter.Execute(), engine::ScriptError);
    auto cmds = server.Commands();
    EXPECT_EQ(cmds.back(), "nvexception");
    EXPECT_EQ(server.Calls().back().Params.at("TYPE"), "Compiler error");
    EXPECT_TRUE(scripter.DebugActive()); // the session stays open
    // The next run only ends that state; the one after is debugged again.
    scripter.SetSourceCode(kScript);
    const size_t before = server.Calls().size();
    EXPECT_EQ(scripter.Execute().AsInteger(), 3);
    EXPECT_EQ(server.Calls().size(), before);
    EXPECT_FALSE(scripter.DebugActive());
}

TEST_F(ScripterDebugTest, HeartbeatsGoOutUntilOneFails) {
    setDebug(true);
    scripter.DebugHeartbeatTickMs = 1; // a heartbeat every 300 ticks
    startRun();
    stateAt(0);
    auto isBeat = [](const FakeDebugServer::Call &c) { return c.Command == "nvheartbeat"; };
    auto beat = server.WaitFor(isBeat);
    EXPECT_EQ(beat.Params.at("SESSIONID"), sid());
    EXPECT_EQ(beat.Params.at("APPTAG"), "Test");
    EXPECT_TRUE(scripter.HeartbeatsOn());
    server.HeartbeatStatus = 500;
    server.WaitFor(isBeat, server.Calls().size());
    // The failed heartbeat switches them off; the session itself goes on.
    EXPECT_TRUE(nv::platform::test::WaitUntil([&] { return !scripter.HeartbeatsOn(); }, 10s, 1ms));
    server.Send("/NVEXECUTE", sid());
    finishRun();
    EXPECT_EQ(result.AsInteger(), 3);
    EXPECT_EQ(server.Calls().back().Command, "nvfinishdebug");
}

} // namespace
} // namespace nv
