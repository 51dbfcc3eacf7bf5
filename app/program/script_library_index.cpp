// nv-script-library-index: writes the C++ source of the program's script library index (the
// top-level names of each library, read from the built libraries), so that nvautomationbatch
// builds a library only when a script uses one of its names.
#include "app/nvScriptLibraryRegistration.h"

#include <cstdio>
#include <string>

namespace {

// A UTF-16 literal with everything outside printable ASCII escaped.
std::string literal(std::u16string_view s) {
    std::string out = "u\"";
    for (char16_t c : s) {
        if (c >= 0x20 && c < 0x7F && c != u'"' && c != u'\\' && c != u'?') {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(c));
            out += buf;
        }
    }
    return out + "\"";
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: nv-script-library-index output.cpp\n");
        return 2;
    }
    std::string src =
        "// Written by nv-script-library-index at build time: the top-level names of each\n"
        "// script library of the program, in registration order.\n"
        "#include \"app/nvScriptLibraryIndex.h\"\n\nnamespace nv {\nnamespace {\n\n";
    std::string entries;
    size_t i = 0;
    for (const nv::ScriptLibrarySource &s : nv::ScriptLibrarySources()) {
        const auto lib = s.Build();
        const auto names = lib->Names();
        src += "const char16_t *const kNames" + std::to_string(i) + "[] = {\n";
        for (const auto &n : names)
            src += "    " + literal(n) + ",\n";
        src += "};\n\n";
        entries += "    {" + literal(lib->Name()) + ", kNames" + std::to_string(i) + ", " +
                   std::to_string(names.size()) + "},\n";
        ++i;
    }
    src += "} // namespace\n\nconst ScriptLibraryNames kScriptLibraryIndex[] = {\n" + entries +
           "};\n\nstd::span<const ScriptLibraryNames> ScriptLibraryIndex() {\n"
           "    return kScriptLibraryIndex;\n}\n\n} // namespace nv\n";
    FILE *f = std::fopen(argv[1], "wb");
    if (!f || std::fwrite(src.data(), 1, src.size(), f) != src.size() || std::fclose(f) != 0) {
        std::fprintf(stderr, "nv-script-library-index: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
