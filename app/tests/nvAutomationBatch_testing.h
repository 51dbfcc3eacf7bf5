// The batch runner against a temporary installation: a registry pointing at an SQLite
// configuration tree, script nodes written into it, and the runner started as a process.
#pragma once

#include "foundation/nvUnicode.h"
#include "platform/db/nvDbConnection.h"
#include "platform/db/nvDbDataLink.h"
#include "platform/db/nvDbSchema.h"
#include "scripting/nvScriptManagerEvo2_internal.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/wait.h>

namespace nv::batch_testing {

namespace fs = std::filesystem;

// Binary mode keeps bytes such as \r\n as written. A file that cannot be opened gives an empty
// string, not an error.
inline std::string readAll(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A test stores its nodes with set(), starts the runner with run() and looks through the Result
// with has().
class BatchNodeRun : public ::testing::Test {
protected:
    // prefix names the temporary installation folder under /tmp.
    explicit BatchNodeRun(std::string prefix) : prefix_(std::move(prefix)) {}

    void SetUp() override {
        std::string tmpl = "/tmp/" + prefix_ + "_XXXXXX";
        // mkdtemp overwrites the six X characters in place, so tmpl must be writable, and the
        // returned pointer refers to its buffer.
        const char *made = mkdtemp(tmpl.data());
        ASSERT_NE(made, nullptr);
        root_ = made;
        fs::create_directories(root_ / "reg");
        fs::create_directories(root_ / "sys" / "cfg");
        // The unnamed stream is destroyed at the end of this statement, so the file is closed
        // before a runner can read it.
        std::ofstream(root_ / "reg" / "HKEY_LOCAL_MACHINE.reg")
            << "Windows Registry Editor Version 5.00\r\n\r\n"
            << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\norvik\\System]\r\n"
            << "\"Path\"=\"" << (root_ / "sys").string() << "\"\r\n"
            << "\"DatabaseType\"=\"SQLITE\"\r\n";
        const std::string conStr =
            "Provider=SQLite;Data Source=" + (root_ / "sys" / "system.db").string();
        // The link file and cfg_ share one connection string, so the runner is pointed at the
        // database that set() writes to.
        db::DataLink::write((root_ / "sys" / "cfg" / "nvsyscfg.udl").string(), conStr);
        db::Connection con(conStr);
        con.open();
        db::create_configuration_schema(con, "nv_configuration");
        cfg_ = std::make_unique<script_store::ScriptTree>(Utf8ToString(conStr));
    }
    // The tree is released first because its database lies inside the folder being deleted.
    void TearDown() override {
        cfg_.reset();
        fs::remove_all(root_);
    }
    // A failed ASSERT_TRUE returns from this helper alone; the calling test is marked failed but
    // runs on.
    void set(const String &node, const String &name, const Variant &value) {
        ASSERT_TRUE(script_store::WriteValue(*cfg_, node, name, value))
            << StringToUtf8(cfg_->Message());
    }
    struct Result {
        int code;
        std::string log;
        std::string err; // standard error
    };
    // args is pasted into a shell command unquoted, so the shell splits it at spaces and callers
    // quote values themselves.
    Result run(const std::string &args) {
        // Earlier logs go first, so Result::log holds this run's output alone.
        fs::remove_all(root_ / "sys" / "log");
        const fs::path err = root_ / "stderr.txt";
        const std::string cmd = "cd '" + root_.string() + "' && NORVIK_REGISTRY='" +
                                (root_ / "reg").string() + "' '" + NV_BATCH_EXE +
                                "' --Start=true " + args + " </dev/null >/dev/null 2>'" +
                                err.string() + "'";
        const int status = std::system(cmd.c_str());
        // system() returns a wait status, not the exit code: on Linux exit code 3 arrives as 768.
        // Anything but a normal exit becomes -1.
        Result r{WIFEXITED(status) ? WEXITSTATUS(status) : -1, {}, readAll(err)};
        fs::remove(err);
        // Iterating a missing directory would throw. The iteration order is unspecified, so tests
        // cannot rely on the order of several log files.
        if (fs::exists(root_ / "sys" / "log" / "batch"))
            for (const auto &e : fs::directory_iterator(root_ / "sys" / "log" / "batch"))
                r.log += readAll(e.path());
        return r;
    }
    static bool has(const std::string &text, const std::string &part) {
        return text.find(part) != std::string::npos;
    }

    std::string prefix_;
    fs::path root_;
    std::unique_ptr<script_store::ScriptTree> cfg_;
};

} // namespace nv::batch_testing
