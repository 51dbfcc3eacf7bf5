// Fuzz target of the debug command server's request handling: the first line is the
// document path, every further line a parameter "name=value"; the same lines joined by "&"
// are also handled as a query text as sent. Commands that would run a script need none here:
// the debugger is attached to an engine without a run.
#include "scripting/engine/Engine.h"
#include "scripting/nvScripterEvo2_debug.h"

#include <cstdint>
#include <string>
#include <string_view>

using namespace nv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string_view in(reinterpret_cast<const char *>(data), size);
    size_t eol = in.find('\n');
    std::string_view path = in.substr(0, eol);
    TnvDebugCommandParams params;
    std::string query;
    while (eol != std::string_view::npos) {
        in = in.substr(eol + 1);
        eol = in.find('\n');
        std::string_view line = in.substr(0, eol);
        if (!query.empty())
            query += '&';
        query += line;
        size_t eq = line.find('=');
        params.emplace_back(std::string(line.substr(0, eq)),
                            eq == std::string_view::npos ? std::string()
                                                         : std::string(line.substr(eq + 1)));
    }
    static engine::Engine engine;
    static engine::Debugger dbg(engine);
    const std::string_view sid = "0123456789ABCDEF0123456789ABCDEF";
    HandleDebugCommand(path, params, sid, dbg);
    HandleDebugCommand(path, AnsiString(query), sid, TnvDebugCommandTarget{&dbg, {}});
    return 0;
}
