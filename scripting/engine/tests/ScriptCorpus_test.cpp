// Runs every script of tests/scripts/*.pas and compares its output with the .expected file.
// Units are the files of tests/scripts/units/ (unit name = file name without extension).
// A script that ends with a ScriptError prints "Error (row:col): message" as its last line.
#include "scripting/engine/Engine.h"
#include "scripting/engine/tests/TestBindings.h"
#include "scripting/engine/tests/TestCorpus.h"

#include "foundation/nvUnicode.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace nv::engine {
namespace {

namespace fs = std::filesystem;

const fs::path kCorpusDir = fs::path(NV_SOURCE_DIR) / "scripting/engine/tests/scripts";

std::string runScript(const fs::path &file) {
    Engine e;
    e.AddLibrary(TestLibrary());
    if (fs::exists(kCorpusDir / "units"))
        AddUnitsFrom(e, kCorpusDir / "units", ScriptLanguage::Pascal);
    e.SetSourceCode(Utf8ToString(ReadTestFile(file)));
    return ExecuteCollectingOutput(e);
}

class ScriptCorpusTest : public ::testing::TestWithParam<std::string> {};

TEST_P(ScriptCorpusTest, OutputMatchesExpected) {
    fs::path script = kCorpusDir / (GetParam() + ".pas");
    fs::path expected = kCorpusDir / (GetParam() + ".expected");
    ASSERT_TRUE(fs::exists(expected)) << expected;
    EXPECT_EQ(runScript(script), ReadTestFile(expected));
}

INSTANTIATE_TEST_SUITE_P(Scripts, ScriptCorpusTest,
                         ::testing::ValuesIn(CorpusNames(kCorpusDir, ".pas")),
                         [](const auto &info) { return info.param; });

} // namespace
} // namespace nv::engine
