// Tag protocol answers: any bytes parse or are refused without touching the outputs; a
// decompression error is the only exception; a message we build from the parsed entries, in
// every mode, parses back to the same entries.
#include "foundation/nvExceptions.h"
#include "fuzz/fuzz_input.h"
#include "net/nvComTools.h"

using namespace nv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const AnsiString text(reinterpret_cast<const char *>(data), size);
    for (bool parseValues : {false, true}) {
        AnsiString type = "UNSET";
        TComResExt list;
        bool ok = false;
        try {
            ok = TnvComTools::ParseComAnswer(text, type, list, parseValues);
        } catch (const Exception &) {
            continue; // a corrupt compressed parameter
        }
        if (!ok) {
            if (type != "UNSET" || !list.empty())
                fuzz::fail("refused answer changed the outputs");
            continue;
        }
        if (!parseValues)
            continue;
        TnvComTools::GetComType(text);
        // Entries free of tag characters survive a build and a parse in every mode.
        TComRes req;
        for (const TComPart &p : list)
            if (!p.OrgParam.empty() && p.OrgParam.find_first_of("<>=") == AnsiString::npos &&
                p.Value.find_first_of("<>") == AnsiString::npos &&
                p.Value.find('\0') == AnsiString::npos && p.OrgParam.find('\0') == AnsiString::npos)
                TnvComTools::AddComParam(p.OrgParam, p.Value, req);
        for (int mode = 0; mode < 3; ++mode) {
            TComRes copy = req;
            AnsiString built = TnvComTools::BuiltComString("T", mode >= 1, mode == 2, copy);
            AnsiString t2;
            TComResExt back;
            if (!TnvComTools::ParseComAnswer(built, t2, back, true) || back.size() != req.size())
                fuzz::fail("built message does not parse back");
            for (size_t i = 0; i < back.size(); ++i)
                if (back[i].OrgParam + "=" + back[i].Value != req[i])
                    fuzz::fail("entry changed on the way");
        }
    }
    return 0;
}
