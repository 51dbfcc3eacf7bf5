// Document compiler results and page cache files from outside: the first byte chooses the
// reader (XML result, zip result, page cache), the rest is the file. Any input reads True or
// False; pages read from a zip never outnumber the limit, and every zone font lies in the
// font table or is -1.
#include "extraction/nvPluvexTools.h"
#include "foundation/nvUnicode.h"
#include "fuzz/fuzz_input.h"

#include <cstdlib>

using namespace nv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const fuzz::ScratchDir scratch;
    fuzz::Input input(data, size);
    const uint8_t choice = input.byte() % 3;
    TnvPluvexTools tools;
    TnvPluvexPages pages;
    TStringList fonts;
    if (choice == 0) {
        const std::string path = scratch.write("r.xml", input.rest());
        tools.LoadPluvexDocCompilerResults(Utf8ToString(path), pages, fonts, false);
    } else if (choice == 1) {
        const std::string path = scratch.write("r.zip", input.rest());
        tools.LoadPluvexDocCompilerResults(Utf8ToString(path), pages, fonts, false);
        if (pages.size() > 100000)
            std::abort();
    } else {
        const std::string path = scratch.write("c.xml", input.rest());
        TStringArray names;
        tools.LoadPluvexPagesToXML(Utf8ToString(path), pages, names);
        tools.SavePluvexPagesToXML(Utf8ToString(scratch.file("out.xml")), pages, names);
        return 0;
    }
    for (const TnvPluvexPage &p : pages)
        for (const TnvPluvexZone &z : p.Zones)
            if (z.Font < -1 || z.Font >= fonts.Count())
                std::abort();
    return 0;
}
