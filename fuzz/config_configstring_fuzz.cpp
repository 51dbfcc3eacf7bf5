// Configuration strings: any bytes parse or are refused with Message set; whatever the builder
// writes from a parsed list, in every mode it accepts, parses again (and passes its own change
// protection). A document that starts with its root element reads the same with a DOCTYPE in
// front, which only the reader over the XML model reads (the direct reader agrees with it), and
// the one-pass writer writes what the tree writes.
// The ";"-separated parameter strings are read from the same bytes.
#include "config/nvConfigTools.h"
#include "config/nvConfigTools_parse.h"
#include "foundation/nvExceptions.h"
#include "foundation/nvStringList.h"
#include "foundation/nvTypes.h"
#include "foundation/nvUnicode.h"
#include "fuzz/fuzz_input.h"
#include "system/nvToolsEvo2.h"

using namespace nv;

namespace {

// Every slot of a list, with value types and texts.
std::string describe_list(const TnvConfigList &list) {
    std::string out;
    const auto value = [](const Variant &v) {
        std::string s = std::to_string(v.VType()) + ":";
        if (v.VType() == varString)
            return s + v.AsAnsiString();
        try {
            return s + StringToUtf8(TnvTypes::VarToStr(v));
        } catch (const std::exception &) {
            return s + "?";
        }
    };
    for (const TnvConfigPart &p : list) {
        out += std::string(p.Active ? "A " : "- ") + StringToUtf8(p.Param) + "|" +
               StringToUtf8(p.SORTL) + "|" + (p.Binary ? "b" : "") + value(p.Value);
        for (const TnvAttribute &a : p.Attributes)
            out += "@" + StringToUtf8(a.Name) + "=" + value(a.Value);
        out += "\n";
    }
    return out;
}

void check_readers_agree(const AnsiString &bytes, const TnvConfigTools &direct, bool ok) {
    if (bytes.size() < 2 || bytes[0] != '<' ||
        !((bytes[1] >= 'A' && bytes[1] <= 'Z') || (bytes[1] >= 'a' && bytes[1] <= 'z')))
        return;
    TnvConfigTools model;
    const bool modelOk = model.ParseConfigString("<!DOCTYPE a>" + bytes);
    if (modelOk != ok)
        fuzz::fail("the direct reader and the XML model's reader disagree on success");
    if (ok && (model.RootNodeName != direct.RootNodeName ||
               describe_list(model.ConfigList) != describe_list(direct.ConfigList)))
        fuzz::fail("the direct reader and the XML model's reader read different entries");
}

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
        // The tree writes the same text as the one-pass writer.
        AnsiString fromTree;
        try {
            const ScopedConfigToolsOnePassWriter tree(false);
            fromTree = parsed.BuiltConfigString(u"Fuzz", compress, enhanced, byAttribute);
        } catch (const Exception &) {
            fromTree = "refused";
        }
        if (fromTree != built)
            fuzz::fail("the one-pass writer and the tree write different texts");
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
    const bool ok = t.ParseConfigString(bytes);
    check_readers_agree(bytes, t, ok);
    if (ok) {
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
