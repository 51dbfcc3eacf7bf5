// Configuration strings: any bytes parse or are refused with Message set; whatever the builder
// writes from a parsed list, in every mode it accepts, parses again (and passes its own change
// protection). The ";"-separated parameter strings are read from the same bytes.
#include "config/nvConfigTools.h"
#include "foundation/nvExceptions.h"
#include "foundation/nvStringList.h"
#include "foundation/nvUnicode.h"
#include "fuzz/fuzz_input.h"
#include "system/nvToolsEvo2.h"

using namespace nv;

namespace {

void check_builds(TnvConfigTools &parsed) {
    for (int mode = 0; mode < 16; ++mode) {
        const bool compress = mode & 1, enhanced = mode & 2, byAttribute = mode & 4;
        parsed.ChangeProtection = mode & 8;
        AnsiString built;
        try {
            built = parsed.BuiltConfigString(u"Fuzz", compress, enhanced, byAttribute);
        } catch (const Exception &) {
            if (parsed.Message.empty())
                fuzz::fail("refused build without a message");
            continue;
        }
        TnvConfigTools reader;
        reader.ChangeProtection = parsed.ChangeProtection;
        if (!reader.ParseConfigString(built))
            fuzz::fail("built configuration string does not parse");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const AnsiString bytes(reinterpret_cast<const char *>(data), size);
    TnvConfigTools t;
    if (t.ParseConfigString(bytes)) {
        check_builds(t);
    } else if (t.Message.empty()) {
        fuzz::fail("refused configuration string without a message");
    }
    TnvConfigTools protectedReader;
    protectedReader.ChangeProtection = true;
    protectedReader.ParseConfigString(bytes);

    const String text = Utf8ToString(bytes);
    TStringList values;
    TnvTools::GetConfigStringParameters(text, String(), values);
    TnvTools::GetConfigStringParameter(text, values.GetCount() ? values.Get(0) : String(u"a"));
    return 0;
}
