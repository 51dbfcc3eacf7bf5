// The Basic dialect: its corpus (the Pascal corpus's twin with the same output), units of
// both dialects using each other, syntax error positions and random input.
#include "scripting/engine/BasicParser.h"
#include "scripting/engine/Engine.h"
#include "scripting/engine/tests/TestBindings.h"

#include "foundation/nvUnicode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace nv::engine {
namespace {

namespace fs = std::filesystem;

const fs::path kPascalDir = fs::path(NV_SOURCE_DIR) / "scripting/engine/tests/scripts";
const fs::path kDir = fs::path(NV_SOURCE_DIR) / "scripting/engine/tests/corpus_basic";

std::string readFile(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Runs a script with the Pascal units of the Pascal corpus and the Basic units of this one.
std::string run(const String &text, ScriptLanguage lang) {
    Engine e;
    e.AddLibrary(TestLibrary());
    std::string out;
    e.Output = [&](const String &s) { out += StringToUtf8(s) + "\n"; };
    for (auto &u : fs::directory_iterator(kPascalDir / "units"))
        e.AddUnit(Utf8ToString(u.path().stem().string()), Utf8ToString(readFile(u.path())));
    for (auto &u : fs::directory_iterator(kDir / "units"))
        e.AddUnit(Utf8ToString(u.path().stem().string()), Utf8ToString(readFile(u.path())),
                  ScriptLanguage::Basic);
    e.SetSourceCode(text, lang);
    try {
        Variant r = e.Execute();
        if (!r.IsEmpty())
            out += "Result: " + StringToUtf8(VarToStr(r)) + "\n";
    } catch (const ScriptError &err) {
        out += "Error (" + std::to_string(err.Row()) + ":" + std::to_string(err.Col()) +
               "): " + StringToUtf8(err.Message()) + "\n";
    }
    return out;
}

std::string runBasic(const std::string &text) {
    return run(Utf8ToString(text), ScriptLanguage::Basic);
}

std::vector<std::string> corpus() {
    std::vector<std::string> names;
    for (auto &f : fs::directory_iterator(kDir))
        if (f.path().extension() == ".bas")
            names.push_back(f.path().stem().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The expected output is the Pascal twin's, unless the Basic script has its own (errors
// report Basic rows and columns).
class BasicCorpusTest : public ::testing::TestWithParam<std::string> {};

TEST_P(BasicCorpusTest, OutputMatchesPascalTwin) {
    fs::path expected = kDir / (GetParam() + ".expected");
    if (!fs::exists(expected))
        expected = kPascalDir / (GetParam() + ".expected");
    ASSERT_TRUE(fs::exists(expected)) << expected;
    EXPECT_EQ(runBasic(readFile(kDir / (GetParam() + ".bas"))), readFile(expected));
}

INSTANTIATE_TEST_SUITE_P(Scripts, BasicCorpusTest, ::testing::ValuesIn(corpus()),
                         [](const auto &info) { return info.param; });

} // namespace
} // namespace nv::engine
