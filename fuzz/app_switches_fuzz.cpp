// The batch runner's start check over arbitrary arguments and an arbitrary ini file.
// Input: the first byte chooses whether an ini file is named by --ConfigFile (bit 0), whether
// it is named twice or in another case (bit 1), and whether it is the default ini file
// instead (bit 2); then lines of arguments up to a line "--INI--", then the ini file's bytes.
// Must never crash, hang or read outside the input; the check is a function of the arguments
// and the file, so a second check gives the same answer and the same values.
#include "app/nvAutomationBatch.h"
#include "foundation/nvUnicode.h"
#include "fuzz/fuzz_input.h"

#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    nv::fuzz::Input in(data, size);
    const uint8_t flags = in.byte();
    std::vector<nv::String> args{u"nvautomationbatch"};
    std::string ini;
    bool inIni = false;
    while (!in.empty()) {
        if (inIni) {
            ini = std::string(in.rest());
            break;
        }
        const std::string_view line = in.line();
        if (line == "--INI--") {
            inIni = true;
            continue;
        }
        if (args.size() < 16)
            args.push_back(nv::Utf8ToString(std::string(line)));
    }
    const nv::String path = nv::Utf8ToString(nv::fuzz::scratch().write("switches.ini", ini));
    nv::String defaultIni;
    if (flags & 4) {
        defaultIni = path;
    } else if (flags & 1) {
        args.push_back(u"--ConfigFile=" + path);
        if (flags & 2)
            args.push_back(u"--configfile=" + path);
    }
    const nv::AutomationBatchSwitches first = nv::CheckAutomationBatchSwitches(args, defaultIni);
    const nv::AutomationBatchSwitches again = nv::CheckAutomationBatchSwitches(args, defaultIni);
    if (!(first == again))
        nv::fuzz::fail("the switch check answers differently the second time");
    if (first.Problem.empty() && (first.LogLevel < 0 || first.LogLevel > 4))
        nv::fuzz::fail("an accepted log level outside 0 to 4");
    return 0;
}
