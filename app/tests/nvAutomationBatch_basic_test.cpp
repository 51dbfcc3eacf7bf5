// The batch runner with Basic scripts: a script node whose "Engine" is BASIC, with includes
// of both dialects in the old include mode, and a ".bas" script file.
#include "foundation/nvUnicode.h"
#include "platform/db/nvDbConnection.h"
#include "platform/db/nvDbDataLink.h"
#include "platform/db/nvDbSchema.h"
#include "scripting/nvScriptManagerEvo2_internal.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace nv {
namespace {

namespace fs = std::filesystem;

std::string readAll(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class BasicNodeRun : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/nvbatch_basic_XXXXXX";
        root_ = mkdtemp(tmpl);
        fs::create_directories(root_ / "reg");
        fs::create_directories(root_ / "sys" / "cfg");
        std::ofstream(root_ / "reg" / "HKEY_LOCAL_MACHINE.reg")
            << "Windows Registry Editor Version 5.00\r\n\r\n"
            << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\norvik\\System]\r\n"
            << "\"Path\"=\"" << (root_ / "sys").string() << "\"\r\n"
            << "\"DatabaseType\"=\"SQLITE\"\r\n";
        const std::string conStr =
            "Provider=SQLite;Data Source=" + (root_ / "sys" / "system.db").string();
        db::DataLink::write((root_ / "sys" / "cfg" / "nvsyscfg.udl").string(), conStr);
        db::Connection con(conStr);
        con.open();
        db::create_configuration_schema(con, "nv_configuration");
        cfg_ = std::make_unique<script_store::ScriptTree>(Utf8ToString(conStr));
    }
    void TearDown() override {
        cfg_.reset();
        fs::remove_all(root_);
    }
    void set(const String &node, const String &name, const Variant &value) {
        ASSERT_TRUE(script_store::WriteValue(*cfg_, node, name, value))
            << StringToUtf8(cfg_->Message());
    }
    struct Result {
        int code;
        std::string log;
    };
    Result run(const std::string &args) {
        fs::remove_all(root_ / "sys" / "log");
        const std::string cmd = "cd '" + root_.string() + "' && NORVIK_REGISTRY='" +
                                (root_ / "reg").string() + "' '" + NV_BATCH_EXE +
                                "' --Start=true " + args + " </dev/null >/dev/null 2>&1";
        const int status = std::system(cmd.c_str());
        Result r{WIFEXITED(status) ? WEXITSTATUS(status) : -1, {}};
        if (fs::exists(root_ / "sys" / "log" / "batch"))
            for (const auto &e : fs::directory_iterator(root_ / "sys" / "log" / "batch"))
                r.log += readAll(e.path());
        return r;
    }
    static bool has(const std::string &text, const std::string &part) {
        return text.find(part) != std::string::npos;
    }

    fs::path root_;
    std::unique_ptr<script_store::ScriptTree> cfg_;
};

TEST_F(BasicNodeRun, BasicNodeWithIncludesOfBothDialects) {
    // Old include mode (ImpVersion 1): the Basic include is put in front of the Basic text;
    // the Pascal include cannot be, and is used as a unit.
    set(u"/norvik/Scripts/Lib/PText", u"Script",
        Variant(u"unit PText;\nfunction Shout(s: String): String;\nbegin\n"
                u"  Result := UpperCase(s) + '!';\nend;\nend.\n"));
    set(u"/norvik/Scripts/Lib/BMath", u"Script",
        Variant(u"Function Twice(x)\n  Return x * 2\nEnd Function\n"));
    set(u"/norvik/Scripts/Lib/BMath", u"Engine", Variant(u"basic"));
    const String main = u"/norvik/Scripts/Jobs/BasicMain";
    set(main, u"Script",
        Variant(u"Uses PText\n"
                u"Dim i, s\n"
                u"For i = 1 To 3 : s = s & Twice(i) : Next\n"
                u"WriteLog Shout(\"basic \" & s) & \" \" & nvScriptEngine.ScriptName\n"
                u"WriteLog(ExtractFileExt(\"a/b.txt\") & IntToStr(Length(CreateGuidStr) > 0))\n"
                u"Function Answer()\n  Answer = 42\nEnd Function\n"));
    set(main, u"Engine", Variant(u"BASIC"));
    set(main, u"Includes", Variant(u"Lib/PText, Lib/BMath"));

    Result r = run("--Script0=Jobs/BasicMain");
    EXPECT_EQ(r.code, 0) << r.log;
    EXPECT_TRUE(has(r.log, "userlog...: BASIC 246! Jobs/BasicMain")) << r.log;
    r = run("--Script0=Jobs/BasicMain --SubRoutine=Answer");
    EXPECT_EQ(r.code, 0) << r.log;
    EXPECT_TRUE(has(r.log, "script result [42]")) << r.log;
}

TEST_F(BasicNodeRun, BasFileRunsAsBasicAndNvaStaysPascal) {
    std::ofstream(root_ / "job.bas") << "Dim n\nn = 6 * 7\nWriteLog \"bas \" & n\n";
    std::ofstream(root_ / "job.nva") << "WriteLog('nva ' + IntToStr(6 * 7));\n";
    Result r = run("--Script0=job.bas --Script1=job.nva");
    EXPECT_EQ(r.code, 0) << r.log;
    EXPECT_TRUE(has(r.log, "userlog...: bas 42")) << r.log;
    EXPECT_TRUE(has(r.log, "userlog...: nva 42")) << r.log;
    // A syntax error in a Basic file fails the run with its row and column.
    std::ofstream(root_ / "bad.bas") << "Dim n\nIf n Then\n";
    r = run("--Script0=bad.bas");
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(has(r.log, "'End If' expected")) << r.log;
}

} // namespace
} // namespace nv
