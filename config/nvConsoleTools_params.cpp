// Command line and start parameters with the ini-file fallback.
#include "config/nvConsoleTools.h"

#include "foundation/nvCase.h"
#include "foundation/nvDigits.h"
#include "foundation/nvExceptions.h"
#include "foundation/nvSysUtils.h"
#include "foundation/nvTypes.h"
#include "foundation/nvUnicode.h"
#include "platform/nvFileIO.h"
#include "platform/nvIniFile.h"
#include "platform/nvPaths.h"

#include <sys/stat.h>

namespace nv {

namespace {

struct CommandLine {
    std::mutex lock;
    bool set = false;   // args holds the command line
    bool given = false; // ... set by SetCommandLine, not read from the operating system
    std::vector<String> args;
};

CommandLine &commandLine() {
    static CommandLine cl;
    return cl;
}

std::vector<String> currentArgs() {
    CommandLine &cl = commandLine();
    std::lock_guard<std::mutex> guard(cl.lock);
    if (!cl.set) {
        std::string raw;
        if (platform::read_whole_file("/proc/self/cmdline", raw).failed())
            raw.clear();
        size_t pos = 0;
        while (pos < raw.size()) {
            const size_t end = raw.find('\0', pos);
            const size_t stop = end == std::string::npos ? raw.size() : end;
            cl.args.push_back(Utf8ToString(std::string_view(raw).substr(pos, stop - pos)));
            pos = stop + 1;
        }
        cl.set = true;
    }
    return cl.args;
}

// Values of every parameter 1..n whose name part (before the first separator), upper-cased,
// equals the upper-cased Prefix + Name.
std::vector<String> matchingValues(const String &Name, const AnsiString &Prefix,
                                   const AnsiString &Separator, bool firstOnly) {
    std::vector<String> values;
    const String key = UpperCaseW(AnsiToString(Prefix) + Name);
    const String sep = AnsiToString(Separator);
    if (sep.empty())
        return values;
    const std::vector<String> args = currentArgs();
    for (size_t i = 1; i < args.size(); ++i) {
        const size_t at = args[i].find(sep);
        if (at == String::npos)
            continue;
        if (UpperCaseW(StringView(args[i]).substr(0, at)) != key)
            continue;
        values.push_back(args[i].substr(at + sep.size()));
        if (firstOnly)
            break;
    }
    return values;
}

constexpr size_t kMaxStartParamIniBytes = size_t{1} << 20;

bool params_file_exists(const String &path) {
    struct stat st {};
    return ::stat(StringToUtf8(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// An integer in decimal, or hexadecimal after "0x"; false when the text is no number.
bool parseIniInteger(const String &text, int64_t &out) {
    String t = Trim(text);
    bool negative = false;
    if (!t.empty() && (t[0] == u'-' || t[0] == u'+')) {
        negative = t[0] == u'-';
        t.erase(0, 1);
    }
    int base = 10;
    if (t.size() > 2 && t[0] == u'0' && (t[1] == u'x' || t[1] == u'X')) {
        base = 16;
        t.erase(0, 2);
    }
    uint64_t v = 0;
    if (!ParseDigits(t, base, 0xFFFFFFFFull, v))
        return false;
    out = negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
    return true;
}

} // namespace

void TnvConsoleTools::SetCommandLine(std::vector<String> Args) {
    CommandLine &cl = commandLine();
    std::lock_guard<std::mutex> guard(cl.lock);
    cl.args = std::move(Args);
    cl.set = true;
    cl.given = true;
}

std::optional<std::vector<String>>
TnvConsoleTools::ExchangeCommandLine(std::optional<std::vector<String>> Args) {
    CommandLine &cl = commandLine();
    std::lock_guard<std::mutex> guard(cl.lock);
    std::optional<std::vector<String>> before;
    if (cl.given)
        before = std::move(cl.args);
    cl.args = Args ? std::move(*Args) : std::vector<String>();
    cl.set = cl.given = Args.has_value();
    return before;
}

String TnvConsoleTools::ParamStrW(int32_t Index) {
    if (Index == 0)
        return Utf8ToString(platform::executable_path());
    if (Index < 0)
        ++Index;
    const std::vector<String> args = currentArgs();
    if (Index < 0 || static_cast<size_t>(Index) >= args.size())
        return {};
    return args[static_cast<size_t>(Index)];
}

String TnvConsoleTools::GetOwnCommandLine() {
    const size_t count = currentArgs().size();
    String line;
    for (size_t i = 0; i < std::max<size_t>(count, 1); ++i) {
        line += ParamStrW(static_cast<int32_t>(i));
        line += u' ';
    }
    return Trim(line);
}

bool TnvConsoleTools::GetStartParams(const String &Name, std::vector<String> &Values,
                                     const AnsiString &Prefix) {
    Values = matchingValues(Name, Prefix, "=", false);
    return true;
}

Variant TnvConsoleTools::GetStartParam(const String &Name, const Variant &Default,
                                       const AnsiString &Prefix) {
    const std::vector<String> v = matchingValues(Name, Prefix, "=", true);
    return v.empty() ? Default : Variant(v.front());
}

Variant TnvConsoleTools::GetStartParamEx(const String &Name, const Variant &Default,
                                         const AnsiString &Prefix, uint16_t ResultType) {
    const std::vector<String> v = matchingValues(Name, Prefix, "=", true);
    if (v.empty())
        return Default;
    const uint16_t type = ResultType == varNull ? TnvTypes::GetVarType(Default) : ResultType;
    return TnvTypes::StrToVarExt(v.front(), type);
}

String TnvConsoleTools::BuildParamString(const std::vector<String> &Params,
                                         const AnsiString &Prefix) {
    String out;
    const String prefix = AnsiToString(Prefix);
    for (const String &p : Params) {
        out += u'"';
        out += prefix;
        out += p;
        out += u"\" ";
    }
    return Trim(out);
}

bool TnvConsoleTools::GetHelpStartParamState() {
    const std::vector<String> args = currentArgs();
    if (args.size() != 2)
        return false;
    return args[1] == u"/?" || args[1] == u"-?" || args[1] == u"--?";
}

Variant TnvConsoleTools::GetStartParameter(const String &Name, const Variant &Default,
                                           const AnsiString &ParamPrefix,
                                           const AnsiString &ParamValueSeparator) {
    Message.Clear();
    Variant result = Default;
    try {
        const uint16_t type = TnvTypes::GetVarType(Default);
        const std::vector<String> v = matchingValues(Name, ParamPrefix, ParamValueSeparator, true);
        if (!v.empty())
            return TnvTypes::StrToVarExt(v.front(), type);
        const String ini = DefaultStartParamIni.Get();
        if (ini.empty() || !params_file_exists(ini))
            return result;
        // An ini file of start parameters holds a dozen short lines; a larger file is some
        // other file named by mistake, and is not read to its end on every call.
        const platform::IniFile file(StringToUtf8(ini), kMaxStartParamIniBytes);
        if (file.read_answer().failed()) {
            Message =
                Utf8ToString("cannot read ini file " + file.read_answer().message(file.path()));
            return result;
        }
        if (!file.value_exists(u"Parameters", Name))
            return result;
        // One pair of enclosing quotes is dropped, as the profile functions do (and the start
        // check).
        const String text(platform::profile_value(file.read_string(u"Parameters", Name)));
        int64_t number = 0;
        switch (type) {
        case varSmallint:
        case varInteger:
        case varByte:
        case varWord:
        case varLongWord:
        case varInt64:
            if (parseIniInteger(text, number))
                result = Variant(static_cast<int32_t>(number));
            break;
        case varBoolean:
            if (parseIniInteger(text, number))
                result = Variant(number != 0);
            break;
        default:
            result = Variant(text);
            break;
        }
    } catch (const std::exception &e) {
        Message = Utf8ToString(e.what());
    }
    return result;
}

bool TnvConsoleTools::GetStartParameters(const String &Name, std::vector<String> &Values,
                                         const AnsiString &Prefix) {
    try {
        GetStartParams(Name, Values, Prefix);
    } catch (const std::exception &e) {
        Message = Utf8ToString(e.what()); // the answer stays True, the values as far as read
    }
    return true;
}

} // namespace nv
