// TnvTools: start parameters, typed environment values, the quick debug log and messages.
#include "foundation/nvSysUtils.h"
#include "foundation/nvTypes.h"
#include "foundation/nvUnicode.h"
#include "platform/nvConsole.h"
#include "platform/nvFileIO.h"
#include "platform/nvPaths.h"
#include "system/nvToolsEvo2.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace nv {

namespace {

// The process's arguments after the program name, from /proc/self/cmdline.
std::vector<String> process_arguments() {
    std::string raw;
    std::vector<String> args;
    if (platform::read_whole_file("/proc/self/cmdline", raw).failed())
        return args;
    size_t start = 0;
    bool first = true;
    while (start < raw.size()) {
        size_t end = raw.find('\0', start);
        if (end == std::string::npos)
            end = raw.size();
        if (!first)
            args.push_back(Utf8ToString(std::string_view(raw).substr(start, end - start)));
        first = false;
        start = end + 1;
    }
    return args;
}

Variant typed(const String &text, const Variant &Default, uint16_t ResultType) {
    const uint16_t type = ResultType == 1 ? TnvTypes::GetVarType(Default) : ResultType;
    return TnvTypes::StrToVarExt(text, type);
}

} // namespace

Variant FindStartParam(const std::vector<String> &Args, const String &Name, const Variant &Default,
                       const AnsiString &Prefix, uint16_t ResultType) {
    const String key = AnsiToString(Prefix) + UpperCaseW(Name);
    for (const String &arg : Args) {
        const size_t eq = arg.find(u'=');
        const String head = eq == String::npos ? String() : UpperCaseW(arg.substr(0, eq));
        if (head != key)
            continue;
        return typed(eq == String::npos ? arg : arg.substr(eq + 1), Default, ResultType);
    }
    return Default;
}

AnsiString QdlLine(const Variant &Data, TDateTime When) {
    const String line = u"[" + FormatDateTime(u"dd.mm.yyyy hh:nn:ss-zzz", When) + u"] " +
                        TnvTypes::VarToStr(Data) + u"\r\n";
    return StringToAnsi(line);
}

Variant TnvTools::GetStartParam(const String &Name, const Variant &Default,
                                const AnsiString &Prefix, const uint16_t ResultType) {
    return FindStartParam(process_arguments(), Name, Default, Prefix, ResultType);
}

Variant TnvTools::GetEnvironmentStringEx(const String &EnvironmentStr, const Variant &Default,
                                         const uint16_t ResultType) {
    const String value = GetEnvironmentString(EnvironmentStr);
    if (value.empty())
        return Default;
    return typed(value, Default, ResultType);
}

bool TnvTools::qdl(const Variant &Data, const String &OtherLogFile) {
    try {
        String file = OtherLogFile;
        if (file.empty()) {
            const String exe = GetModuleFileName();
            file = exe.substr(0, exe.find_last_of(u"/\\") + 1) + u"qdl.log";
        }
        const AnsiString line = QdlLine(Data, Now());
        const int fd =
            ::open(StringToUtf8(file).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd < 0)
            return false;
        // One write per line, so lines of concurrent writers do not interleave.
        const ssize_t w = ::write(fd, line.data(), line.size());
        ::close(fd);
        return w == static_cast<ssize_t>(line.size());
    } catch (const std::exception &) {
        // The quick debug log never stops its caller: False says the line is lost.
        return false;
    }
}

bool TnvTools::ShowMessage(const Variant &MessageText) {
    String text;
    try {
        text = TnvTypes::VarToStr(MessageText);
    } catch (const std::exception &) {
        // A value without text shows as an empty line.
    }
    std::printf("%s\n", StringToUtf8(text).c_str());
    std::fflush(stdout);
    if (platform::stdin_is_terminal() && platform::stdout_is_terminal()) {
        std::printf("[press any key]");
        std::fflush(stdout);
        platform::wait_for_key();
        std::printf("\n");
    }
    return true;
}

} // namespace nv
