// The batch runner with script nodes from an SQLite configuration tree of a temporary
// installation: includes, redirects, resources written back, empty and missing nodes.
#include "app/tests/nvAutomationBatch_testing.h"

#include <gtest/gtest.h>

namespace nv {
namespace {

class NodeRun : public batch_testing::BatchNodeRun {
protected:
    NodeRun() : BatchNodeRun("nvbatch_nodes") {}
};

TEST_F(NodeRun, NodeWithUnitIncludeRedirectAndResources) {
    set(u"/norvik/Scripts/Lib/Text", u"Script",
        Variant(u"unit Text;\ninterface\nfunction Shout(s: String): String;\nimplementation\n"
                u"function Shout(s: String): String;\nbegin\n  Result := UpperCase(s);\nend;\n"
                u"function Whisper: String;\nbegin\n  Result := 'psst';\nend;\n"
                u"end.\n"));
    const String main = u"/norvik/Scripts/Jobs/Main";
    set(main, u"Script",
        Variant(
            u"uses Text;\nWriteLog(Shout('name ') + nvScriptEngine.ScriptName);\n"
            u"WriteLog('count ' + IntToStr(nvScriptEngine.GetResource('Count', 0)));\n"
            u"nvScriptEngine.SetResource('Count', nvScriptEngine.GetResource('Count', 0) + 1);\n"));
    set(main, u"ImpVersion", Variant(int32_t(2)));
    set(main, u"Includes", Variant(u"Lib/Text"));
    set(u"/norvik/Scripts/Jobs/Alias", u"Redirect", Variant(u"Jobs/Main"));

    Result r = run("--Script0=Jobs/Alias");
    EXPECT_EQ(r.code, 0) << r.log;
    EXPECT_TRUE(has(r.log, "process...: loading script Jobs/Alias"));
    EXPECT_TRUE(has(r.log, "userlog...: NAME Jobs/Main"));
    EXPECT_TRUE(has(r.log, "userlog...: count 0"));
    r = run("--Script0=Jobs/Main");
    EXPECT_TRUE(has(r.log, "userlog...: count 1")) << "the resource was stored on the node";
    // A routine that only a unit defines is not in the main text: refused before the run.
    r = run("--Script0=Jobs/Main --SubRoutine=Whisper");
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(has(r.log, "script function \"Whisper\" not found!"));
}

TEST_F(NodeRun, EmptyMissingAndBrokenNodesFail) {
    set(u"/norvik/Scripts/Empty", u"Info", Variant(u"no text"));
    set(u"/norvik/Scripts/Broken", u"Script", Variant(u"begin x := ; end."));
    Result r = run("--Script0=Empty");
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(has(r.log, "warning...: script is empty"));
    r = run("--Script0=Nowhere");
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(has(r.log, "script /norvik/Scripts/Nowhere/ not found!"));
    r = run("--Script0=missing.nva");
    EXPECT_EQ(r.code, 1) << "a script file that does not exist is taken as a node name";
    EXPECT_TRUE(has(r.log, "script processing exception (Exception - error get script source "
                           "(error loading script missing.nva (script "
                           "/norvik/Scripts/missing.nva/ not found!)))"));
    // An include whose node is missing fails the load instead of running without it.
    set(u"/norvik/Scripts/NeedsLib", u"Script", Variant(u"WriteLog('ran');"));
    set(u"/norvik/Scripts/NeedsLib", u"Includes", Variant(u"Lib/Missing"));
    r = run("--Script0=NeedsLib");
    EXPECT_EQ(r.code, 1);
    EXPECT_FALSE(has(r.log, "userlog...: ran"));
    EXPECT_TRUE(has(r.log, "script processing exception (Exception - error get script source "
                           "(error loading script NeedsLib (unable to load includes from "
                           "Lib/Missing/)))"))
        << r.log;
    r = run("--Script0=Broken --Script1=Empty");
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(has(r.log, "script processing exception (EScriptError - "));
}

} // namespace
} // namespace nv
