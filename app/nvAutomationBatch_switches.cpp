// nvautomationbatch: the check of the command line and of the ini file's switches before a run
// starts, so that a mistyped switch ends the run with a reason instead of doing nothing.
#include "app/nvAutomationBatch.h"

#include "foundation/nvCase.h"
#include "foundation/nvUnicode.h"
#include "platform/nvFileIO.h"
#include "platform/nvIniFile.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace nv {

namespace {

enum class Accepts { Boolean, LogLevel, Integer, Text, LogFile };

struct KnownSwitch {
    const char16_t *Name;
    Accepts Kind;
    const char16_t *Text = u"a value"; // what a text switch takes
};

// Every switch the program or its libraries read (Debug, DebugPath, InstanceId and SvcMode
// are start parameters of the installation layer and of service instances).
constexpr KnownSwitch kSwitches[] = {
    {u"Start", Accepts::Boolean},
    {u"CreateLog", Accepts::Boolean},
    {u"LogLevel", Accepts::LogLevel},
    {u"LogFile", Accepts::LogFile},
    {u"Wait", Accepts::Boolean},
    {u"ConfigFile", Accepts::Text, u"the path of an ini file"},
    {u"ShowParams", Accepts::Boolean},
    {u"Mutex", Accepts::Text, u"the name of a mutex"},
    {u"Script", Accepts::Text, u"a script file or the name of a script node"},
    {u"SubRoutine", Accepts::Text, u"the name of a script routine"},
    {u"Debug", Accepts::Boolean},
    {u"DebugPath", Accepts::Text, u"a folder"},
    {u"InstanceId", Accepts::Integer},
    {u"SvcMode", Accepts::Boolean},
};

constexpr char16_t kSwitchList[] =
    u"--Start, --CreateLog, --LogLevel, --LogFile, --Wait, --ConfigFile, --ShowParams, "
    u"--Mutex, --Script, --Script0 to --ScriptN, --SubRoutine";

bool isDigits(StringView s) {
    if (s.empty())
        return false;
    for (char16_t c : s)
        if (c < u'0' || c > u'9')
            return false;
    return true;
}

// The known switch of that name (ignoring case); Script0, Script1, ... count as Script.
const KnownSwitch *findSwitch(StringView Name) {
    const String upper = UpperCaseW(Name);
    if (upper.starts_with(u"SCRIPT") && isDigits(StringView(upper).substr(6)))
        return &kSwitches[8]; // Script
    for (const KnownSwitch &s : kSwitches)
        if (UpperCaseW(s.Name) == upper)
            return &s;
    return nullptr;
}

String accepted(const KnownSwitch &s, bool Ini) {
    switch (s.Kind) {
    case Accepts::Boolean:
        return Ini ? u"0 or 1" : u"true or false";
    case Accepts::LogLevel:
        return u"a log level from 0 to 4";
    case Accepts::Integer:
        return u"a whole number from 0 up";
    case Accepts::LogFile:
        return u"the path of the log file without its date and extension";
    case Accepts::Text:
        break;
    }
    return s.Text;
}

bool isFolder(const String &Path) {
    struct stat st {};
    return ::stat(StringToUtf8(Path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Empty when Value suits the switch; otherwise what is wrong with it. The ini file gives
// Booleans as numbers (0 false, any other number true).
String checkValue(const KnownSwitch &s, const String &Value, bool Ini) {
    switch (s.Kind) {
    case Accepts::Boolean: {
        if (Ini) {
            String v = Value;
            if (!v.empty() && v[0] == u'-')
                v.erase(0, 1);
            return isDigits(v) ? String() : u"takes " + accepted(s, Ini);
        }
        const String upper = UpperCaseW(Value);
        return upper == u"TRUE" || upper == u"FALSE" ? String() : u"takes " + accepted(s, Ini);
    }
    case Accepts::LogLevel:
        return Value.size() == 1 && Value[0] >= u'0' && Value[0] <= u'4'
                   ? String()
                   : u"takes " + accepted(s, Ini);
    case Accepts::Integer:
        return isDigits(Value) && Value.size() < 10 ? String() : u"takes " + accepted(s, Ini);
    case Accepts::LogFile:
        if (!Value.empty() && (Value.back() == u'/' || isFolder(Value)))
            return u"names a folder; it takes " + accepted(s, Ini) +
                   u", e.g. /var/log/norvik/batch/nvautomationbatch";
        return {};
    case Accepts::Text:
        break;
    }
    return {};
}

// An ini file of switches holds a dozen short lines. A file beyond this bound is some other
// file named by mistake (a log, an image), and the start parameters read the ini file once
// each, so it is refused before it is read.
constexpr size_t kMaxIniFileBytes = size_t{1} << 20;

// The ini file named by --ConfigFile: it must be a readable regular file of ini lines, and the
// known keys of its section "Parameters" must hold values that suit them. A FIFO or a device
// is refused by its type before it is opened (opening a FIFO waits for a writer, a device may
// never end), and the reader opens without blocking in case the path changes in between.
String checkIniFile(const String &Path) {
    const std::string path = StringToUtf8(Path);
    const String prefix = u"--ConfigFile=" + Path + u": ";
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return prefix + u"the ini file cannot be read (" + Utf8ToString(std::strerror(errno)) +
               u")";
    if (!S_ISREG(st.st_mode))
        return prefix + u"names " + Utf8ToString(platform::file_kind(st.st_mode)) +
               u", not an ini file";
    if (static_cast<uint64_t>(st.st_size) > kMaxIniFileBytes)
        return prefix + u"the ini file has " + Utf8ToString(std::to_string(st.st_size)) +
               u" bytes; an ini file of switches has at most 1 MiB";
    try {
        const platform::IniFile ini(path, kMaxIniFileBytes);
        if (const auto foreign = ini.first_foreign_line(); foreign.number != 0)
            return prefix + u"no ini file: line " + Utf8ToString(std::to_string(foreign.number)) +
                   (foreign.nul ? u" holds a NUL character"
                                : u" is neither a [section], a key=value line nor a comment");
        for (const String &key : ini.keys(u"Parameters")) {
            const KnownSwitch *s = findSwitch(key);
            if (!s)
                return u"unknown key " + key + u" in section [Parameters] of " + Path +
                       u"; the keys are the switches' names: " + kSwitchList;
            const String value = ini.read_string(u"Parameters", key);
            if (value.empty() && s->Kind == Accepts::Text)
                continue;
            const String problem = checkValue(*s, value, true);
            if (!problem.empty())
                return key + u"=" + value + u" in section [Parameters] of " + Path + u": " + key +
                       u" " + problem;
        }
    } catch (const platform::FileError &e) {
        return prefix + u"the ini file cannot be read (" + Utf8ToString(std::strerror(e.code())) +
               u")";
    } catch (const std::exception &e) {
        return prefix + Utf8ToString(e.what());
    }
    return {};
}

} // namespace

String CheckAutomationBatchSwitches(const std::vector<String> &Args) {
    // The help switch alone shows the help.
    if (Args.size() == 2 && (Args[1] == u"/?" || Args[1] == u"-?" || Args[1] == u"--?"))
        return {};
    String configFile;
    // Each switch once: of two values the run would take the first and drop the other
    // unseen. Names as the switches are matched, ignoring case.
    std::map<String, String> given; // upper-case name -> the argument that gave it
    for (size_t i = 1; i < Args.size(); ++i) {
        const String &arg = Args[i];
        const auto eq = arg.find(u'=');
        const String name = arg.substr(0, eq);
        if (!name.starts_with(u"--")) {
            String bare = name;
            while (!bare.empty() && bare[0] == u'-')
                bare.erase(0, 1);
            if (const KnownSwitch *s = findSwitch(bare))
                return u"switch " + arg + u" lacks its two dashes: --" + bare + u"=" +
                       accepted(*s, false);
            return u"unknown argument " + arg + u"; the switches are " + kSwitchList +
                   u", each written --Name=value";
        }
        const KnownSwitch *s = findSwitch(StringView(name).substr(2));
        if (!s)
            return u"unknown switch " + name + u"; the switches are " + kSwitchList;
        if (eq == String::npos || eq + 1 == arg.size())
            return u"switch " + name + u" lacks its value: " + name + u"=" + accepted(*s, false);
        const String value = arg.substr(eq + 1);
        const String problem = checkValue(*s, value, false);
        if (!problem.empty())
            return u"switch " + arg + u": " + name + u" " + problem;
        if (const auto [first, added] = given.emplace(UpperCaseW(StringView(name).substr(2)), arg);
            !added)
            return u"switch " + name + u" is given twice (" + first->second + u" and " + arg +
                   u"); give each switch once";
        if (s->Name == StringView(u"ConfigFile"))
            configFile = value;
    }
    return configFile.empty() ? String() : checkIniFile(configFile);
}

} // namespace nv
