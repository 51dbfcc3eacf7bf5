// Ini files: any file reads; saved unchanged, and saved after a change, it reads back the same.
// A file without a foreign line (no ini line, or a NUL character) keeps none when saved.
#include "fuzz/fuzz_input.h"
#include "platform/nvFileIO.h"
#include "platform/nvIniFile.h"

#include <vector>

using namespace nv::platform;

namespace {

std::vector<std::u16string> content(const IniFile &ini) {
    std::vector<std::u16string> out;
    for (const auto &s : ini.sections()) {
        out.push_back(u"[" + s + u"]");
        for (const auto &k : ini.keys(s))
            out.push_back(k + u"=" + ini.read_string(s, k));
    }
    return out;
}

void check_saved(const IniFile &ini) {
    if (ini.save().failed())
        nv::fuzz::fail("ini file not saved");
    if (content(IniFile(ini.path())) != content(ini))
        nv::fuzz::fail("saved ini file reads back different");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string path = nv::fuzz::scratch().write(
        "fuzz.ini", std::string_view(reinterpret_cast<const char *>(data), size));
    IniFile ini(path);
    const IniFile::ForeignLine foreign = ini.first_foreign_line();
    check_saved(ini);
    if (foreign.number == 0 && IniFile(path).first_foreign_line().number != 0)
        nv::fuzz::fail("a sound ini file saved unchanged has a foreign line");
    const auto sections = ini.sections();
    const std::u16string section = sections.empty() ? u"Fuzz" : sections.back();
    ini.write_string(section, u"FuzzKey", u"v\u00E9");
    const auto keys = ini.keys(section);
    if (!keys.empty())
        ini.write_string(section, keys.front(), u"w");
    check_saved(ini);
    if (!sections.empty())
        ini.erase_section(sections.front());
    check_saved(ini);
    return 0;
}
