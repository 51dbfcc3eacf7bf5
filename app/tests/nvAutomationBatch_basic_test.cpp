// The batch runner with Basic scripts: a script node whose "Engine" is BASIC, with includes
// of both dialects in the old include mode, and a ".bas" script file.
#include "app/tests/nvAutomationBatch_testing.h"

#include <gtest/gtest.h>

namespace nv {
namespace {

class BasicNodeRun : public batch_testing::BatchNodeRun {
protected:
    BasicNodeRun() : BatchNodeRun("nvbatch_basic") {}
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
