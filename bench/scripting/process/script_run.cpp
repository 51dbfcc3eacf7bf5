// The engine's own process for the whole-process comparison in script_process_bench.cpp:
// "bench_script_run file.pas" compiles and runs one script, its WriteLn lines on stdout.
#include "scripting/engine/Engine.h"

#include "foundation/nvUnicode.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

using namespace nv;
using namespace nv::engine;

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_script_run file.pas\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot open %s\n", argv[1]);
        return 2;
    }
    std::stringstream source;
    source << in.rdbuf();
    Engine e;
    e.Output = [](const String &s) {
        std::string line = StringToUtf8(s);
        line.push_back('\n');
        std::fwrite(line.data(), 1, line.size(), stdout);
    };
    e.SetSourceCode(Utf8ToString(source.str()));
    try {
        e.Execute();
    } catch (const ScriptError &err) {
        std::fprintf(stderr, "(%u:%u): %s\n", err.Row(), err.Col(),
                     StringToUtf8(err.Message()).c_str());
        return 1;
    }
    return 0;
}
