#include "scripting/engine/tests/TestCorpus.h"

#include "foundation/nvUnicode.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace nv::engine {

namespace fs = std::filesystem;

std::string ReadTestFile(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<std::string> CorpusNames(const fs::path &dir, const std::string &ext) {
    std::vector<std::string> names;
    for (auto &f : fs::directory_iterator(dir))
        if (f.path().extension() == ext)
            names.push_back(f.path().stem().string());
    std::sort(names.begin(), names.end());
    return names;
}

void AddUnitsFrom(Engine &e, const fs::path &dir, ScriptLanguage lang) {
    for (auto &u : fs::directory_iterator(dir))
        e.AddUnit(Utf8ToString(u.path().stem().string()), Utf8ToString(ReadTestFile(u.path())),
                  lang);
}

std::string ExecuteCollectingOutput(Engine &e) {
    std::string out;
    e.Output = [&](const String &s) { out += StringToUtf8(s) + "\n"; };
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

} // namespace nv::engine
