// The run's log: consoles that pass their lines give it their warnings, errors and criticals
// while a scope installs it, and nothing once the scope has ended.
#include "config/nvConsoleTools.h"

#include "foundation/nvUnicode.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace nv;

namespace {

// A console that keeps its lines in memory only.
std::unique_ptr<TnvConsoleTools> quietConsole() {
    auto c = std::make_unique<TnvConsoleTools>();
    c->LogToFile = false;
    c->AsService = true;
    return c;
}

bool holds(const TnvConsoleTools &c, const std::string &part) {
    for (const String &line : c.GetIntLog())
        if (StringToUtf8(line).find(part) != std::string::npos)
            return true;
    return false;
}

TEST(RunLog, PassedLinesReachTheInstalledRunLogOnly) {
    auto run = quietConsole(), outer = quietConsole(), area = quietConsole(),
         plain = quietConsole();
    area->PassToRunLog = true;
    run->LogLevel = 2; // the run's level filters what it is given
    const uint64_t problems = TnvConsoleTools::RunLogProblems();
    area->Log(nvLog_Warning, u"before any run", u"localhost");
    {
        TnvConsoleTools::RunLogScope outerScope(outer.get());
        {
            TnvConsoleTools::RunLogScope scope(run.get());
            area->Log(nvLog_Warning, u"claim lost: write refused", u"localhost");
            area->Log(nvLog_Error, u"set aside", u"localhost");
            area->Log(nvLog_Debug, u"progress", u"localhost");
            plain->Log(nvLog_Warning, u"not passed", u"localhost");
            // A line logged straight into the run's log and one of a manager that logs into
            // the run's log itself are not doubled.
            TnvConsoleTools::LogToRunLog(nvLog_Warning, u"hub warning", u"localhost", nullptr);
            TnvConsoleTools::LogToRunLog(nvLog_Warning, u"own line", u"localhost", run.get());
            TnvConsoleTools::LogToRunLog(nvLog_Warning, u"passed once", u"localhost", area.get());
        }
        area->Log(nvLog_Warning, u"to the outer run", u"localhost");
    }
    area->Log(nvLog_Warning, u"after the run", u"localhost");

    EXPECT_TRUE(holds(*run, "warning...: claim lost: write refused"));
    EXPECT_TRUE(holds(*run, "error.....: set aside"));
    EXPECT_TRUE(holds(*run, "warning...: hub warning"));
    EXPECT_EQ(run->GetIntLog().size(), 3u);
    EXPECT_EQ(outer->GetIntLog().size(), 1u);
    EXPECT_TRUE(holds(*outer, "to the outer run"));
    // The passing console keeps every line of its own as before.
    EXPECT_EQ(area->GetIntLog().size(), 6u);
    EXPECT_EQ(TnvConsoleTools::RunLogProblems() - problems, 4u);
}

} // namespace
