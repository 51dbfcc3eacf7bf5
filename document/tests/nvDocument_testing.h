// Helpers of the document tests: a private installation folder for the queue tools, and the
// queue fixture (SQLite and MariaDB) with document objects on the test's queue.
#pragma once

#include "config/tests/PeerDaemon.h"
#include "document/nvDocument.h"
#include "document/nvScriptLibraries_document.h"
#include "net/nvNet.h"
#include "queue/tests/nvQueueManager_testing.h"
#include "scripting/engine/Binding.h"
#include "scripting/engine/Engine.h"
#include "scripting/engine/ScriptError.h"
#include "scripting/tests/nvScriptLibraries_toolbox_testing.h"

#include "foundation/nvUnicode.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace documenttest {

using queuetest::ReadFile;
using queuetest::S;
inline nv::String U(const std::string &s) {
    return nv::Utf8ToString(s);
}
inline void WriteFile(const std::string &path, const std::string &data) {
    std::ofstream f(path, std::ios::binary);
    f << data;
}

// One request an HTTP stand-in logged (a JSON line each).
struct PeerRequest {
    std::string method, path, query, type, md5;
    int64_t size = 0;
    // A parameter of the query, decoded; "-" when absent.
    std::string param(const char16_t *name) const {
        nv::TnvEncoding enc = nv::nvENC_None;
        nv::TnvUrlParams p = nv::TnvNet::ParseUrlParams(query, enc);
        return S(nv::TnvNet::GetUrlParamValue(name, p, u"-", false));
    }
};

// The value of "key": "..." or "key": number in a JSON line a stand-in wrote (its texts have
// no quotes).
inline std::string PeerLogValue(const std::string &line, const std::string &key) {
    const std::string k = "\"" + key + "\": ";
    size_t p = line.find(k);
    if (p == std::string::npos)
        return {};
    p += k.size();
    if (line[p] == '"') {
        const size_t e = line.find('"', p + 1);
        return line.substr(p + 1, e - p - 1);
    }
    const size_t e = line.find_first_of(",}", p);
    return line.substr(p, e - p);
}

// The requests of a stand-in's log: path and query from "path" and "query", or split from
// "target" when the stand-in logs the request target whole.
inline std::vector<PeerRequest> ReadPeerRequests(const std::string &Log) {
    std::vector<PeerRequest> r;
    std::istringstream in(ReadFile(Log));
    for (std::string line; std::getline(in, line);) {
        PeerRequest q;
        q.method = PeerLogValue(line, "method");
        const std::string target = PeerLogValue(line, "target");
        if (!target.empty()) {
            const size_t qm = target.find('?');
            q.path = target.substr(0, qm);
            q.query = qm == std::string::npos ? "" : target.substr(qm + 1);
        } else {
            q.path = PeerLogValue(line, "path");
            q.query = PeerLogValue(line, "query");
        }
        q.type = PeerLogValue(line, "type");
        q.md5 = PeerLogValue(line, "md5");
        q.size = std::stoll(PeerLogValue(line, "size"));
        r.push_back(q);
    }
    return r;
}

// Starts a stand-in that prints "PORT n" and gives its URL (without a trailing "/").
inline std::string StartPeer(std::unique_ptr<nvtest::Daemon> &Peer,
                             const std::vector<std::string> &Argv, const std::string &Output) {
    Peer = std::make_unique<nvtest::Daemon>(Argv, Output);
    int port = 0;
    nvtest::waitFor(
        [&] {
            const std::string out = Peer->output();
            const size_t p = out.find("PORT ");
            if (p != std::string::npos && out.find('\n', p) != std::string::npos)
                port = std::atoi(out.c_str() + p + 5);
            return port > 0 || !Peer->running();
        },
        std::chrono::seconds(20));
    EXPECT_GT(port, 0) << Peer->output();
    return "http://127.0.0.1:" + std::to_string(port);
}

// Runs Pascal statements (in Basic when asked: translated) with Doc as the script's D and the
// Variants A to K, plus the extra variables; the output lines, "error: <text>" after a
// failure.
inline std::string RunDocumentScript(nv::TnvDocument &Doc, const std::string &Body,
                                     nv::engine::ScriptLanguage Lang,
                                     const std::map<std::string, nv::Variant> &Vars = {}) {
    using namespace nv;
    const auto lib = TnvDocumentScriptLibrary::Library();
    engine::Engine e;
    e.AddLibrary(lib);
    e.AddObject(u"D", new engine::HostObject(lib->FindClass(u"TnvDocument"), &Doc, false));
    for (const auto &[name, value] : Vars)
        e.AddVariable(Utf8ToString(name), value);
    std::string out;
    e.Output = [&out](const String &s) { out += StringToUtf8(s) + "\n"; };
    const bool basic = Lang == engine::ScriptLanguage::Basic;
    const std::string src =
        basic ? "Dim A, B, C, E, F, G, H, I, J, K\n" +
                    nv::toolbox_test::PascalStatementsToBasic(Body) + "\n"
              : "var A, B, C, E, F, G, H, I, J, K: Variant;\nbegin\n" + Body + "\nend.";
    e.SetSourceCode(Utf8ToString(src), Lang);
    try {
        e.Execute();
    } catch (const engine::ScriptError &err) {
        out += "error: " + StringToUtf8(err.Message());
    }
    return out;
}

// Points the installation's folders into Dir (the queue tools create theirs there).
inline void UsePrivateInstallation(const std::string &Dir) {
    std::filesystem::create_directories(Dir + "/registry");
    std::filesystem::create_directories(Dir + "/sys");
    ::setenv("NORVIK_REGISTRY", (Dir + "/registry").c_str(), 1);
    ::setenv("ZUDUVOVEV", (Dir + "/sys/").c_str(), 1);
}
inline void DropPrivateInstallation() {
    ::unsetenv("NORVIK_REGISTRY");
    ::unsetenv("ZUDUVOVEV");
}

class DocumentFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/nv-document-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        UsePrivateInstallation(dir_);
        doc_ = std::make_unique<nv::TnvDocument>();
    }
    void TearDown() override {
        doc_.reset();
        DropPrivateInstallation();
        std::filesystem::remove_all(dir_);
    }
    std::string dir_;
    std::unique_ptr<nv::TnvDocument> doc_;
};

// The queue fixture with document objects whose managers use the test's queue.
class DocumentQueueTest : public queuetest::QueueTest {
protected:
    void SetUp() override {
        queuetest::QueueTest::SetUp();
        if (HasFatalFailure())
            return;
        UsePrivateInstallation(dir_);
    }
    void TearDown() override {
        DropPrivateInstallation();
        queuetest::QueueTest::TearDown();
    }
    std::unique_ptr<nv::TnvDocument> NewDocument() {
        auto d = std::make_unique<nv::TnvDocument>();
        d->QueueSettings = settings();
        nv::TnvQueueManager &m = d->GetQueueManager();
        m.ConsoleTools->WriteDocLogDatabase = false;
        m.ConsoleTools->WriteDocMetaDatabase = false;
        return d;
    }
};

} // namespace documenttest
