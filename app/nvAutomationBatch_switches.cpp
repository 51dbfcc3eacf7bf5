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
#include <functional>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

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
    static const std::vector<String> names = [] {
        std::vector<String> upperNames;
        for (const KnownSwitch &s : kSwitches)
            upperNames.push_back(UpperCaseW(s.Name));
        return upperNames;
    }();
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == upper)
            return &kSwitches[i];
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
// file named by mistake (a log, an image), so it is refused before it is read.
constexpr size_t kMaxIniFileBytes = size_t{1} << 20;

String numberText(size_t n) {
    return Utf8ToString(std::to_string(n));
}

// A text of the file for a one-line message: at most 60 characters, cut with "...".
String shortText(StringView Text) {
    size_t shown = 60;
    if (Text.size() <= shown)
        return String(Text);
    if (Text[shown - 1] >= 0xD800 && Text[shown - 1] < 0xDC00)
        --shown; // not half a surrogate pair
    return String(Text.substr(0, shown)) + u"...";
}

// The typed value of a checked switch. The command line gives Booleans as true or false, the
// ini file as numbers (0 false, any other number true).
bool booleanValue(const String &Value, bool Ini) {
    if (!Ini)
        return UpperCaseW(Value) == u"TRUE";
    for (char16_t c : Value)
        if (c >= u'1' && c <= u'9')
            return true;
    return false;
}

// The values found so far: the command line's first, the ini file's keys after them where the
// command line has no value of that name. Keys are the upper-case names.
struct Found {
    std::map<String, String> values;
    std::map<String, bool> ini; // whether the value came from the ini file
};

// Takes a checked value unless one of that name is there already.
void take(Found &f, const String &UpperName, const String &Value, bool Ini) {
    if (f.values.emplace(UpperName, Value).second)
        f.ini.emplace(UpperName, Ini);
}

// The ini file named by --ConfigFile (or the default ini file): it must be a readable regular
// file of ini lines, and the known keys of its section "Parameters" must hold values that suit
// them, each key once. A FIFO or a device is refused by its type before it is opened (opening
// a FIFO waits for a writer, a device may never end), and the reader opens without blocking in
// case the path changes in between. MayRead (when given) is asked right before the file is
// read. The file is read once; its checked values go into f.
String checkIniFile(const String &Path, const String &Prefix, Found &f,
                    const std::function<String(const String &)> &MayRead) {
    const std::string path = StringToUtf8(Path);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return Prefix + u"the ini file cannot be read (" + Utf8ToString(std::strerror(errno)) +
               u")";
    if (!S_ISREG(st.st_mode))
        return Prefix + u"names " + Utf8ToString(platform::file_kind(st.st_mode)) +
               u", not an ini file";
    if (static_cast<uint64_t>(st.st_size) > kMaxIniFileBytes)
        return Prefix + u"the ini file has " + Utf8ToString(std::to_string(st.st_size)) +
               u" bytes; an ini file of switches has at most 1 MiB";
    if (MayRead)
        if (String problem = MayRead(Path); !problem.empty())
            return problem;
    try {
        const platform::IniFile ini(path, kMaxIniFileBytes);
        if (ini.read_answer().failed())
            return Prefix + u"the ini file cannot be read (" +
                   Utf8ToString(std::strerror(ini.read_answer().error())) + u")";
        const platform::IniFile::ForeignLine foreign = ini.first_foreign_line();
        // The profile functions take such a line for the header alone and drop the rest.
        if (!foreign.trailing.empty())
            return u"text " + shortText(foreign.trailing) + u" after the header of section [" +
                   foreign.section + u"] in " + Path + u" (line " + numberText(foreign.number) +
                   u") would be dropped; put it on a line of its own, or after ';' as a comment";
        if (foreign.number != 0)
            return Prefix + u"no ini file: line " + numberText(foreign.number) +
                   (foreign.nul ? u" holds a NUL character"
                                : u" is neither a [section], a key=value line nor a comment");
        const platform::IniFile::SectionKeys params = ini.section_keys(u"Parameters");
        if (params.headers.size() > 1)
            return u"section [Parameters] is given twice in " + Path + u" (lines " +
                   numberText(params.headers[0]) + u" and " + numberText(params.headers[1]) +
                   u"); give it once";
        std::map<String, size_t> seen; // upper-case key -> its line
        for (const auto &line : params.keys) {
            const String &key = line.key;
            // One pair of enclosing quotes is dropped, as the profile functions do.
            const String value(platform::profile_value(line.value));
            const KnownSwitch *s = findSwitch(key);
            if (!s)
                return u"unknown key " + key + u" in section [Parameters] of " + Path +
                       u"; the keys are the switches' names: " + kSwitchList;
            const String upper = UpperCaseW(key);
            if (const auto [first, added] = seen.emplace(upper, line.number); !added)
                return u"key " + key + u" is given twice in section [Parameters] of " + Path +
                       u" (lines " + numberText(first->second) + u" and " +
                       numberText(line.number) + u"); give each key once";
            // An empty text is no value: the switch keeps its default.
            if (value.empty() && s->Kind == Accepts::Text)
                continue;
            if (const String problem = checkValue(*s, value, true); !problem.empty())
                return key + u"=" + line.value + u" in section [Parameters] of " + Path + u": " +
                       key + u" " + problem;
            take(f, upper, value, true);
        }
    } catch (const std::exception &e) {
        return Prefix + Utf8ToString(e.what());
    }
    return {};
}

// The run's values from what was found, with the defaults of the switches not given.
void fill(AutomationBatchSwitches &out, const Found &f) {
    const auto value = [&f](const char16_t *UpperName) -> const String * {
        const auto it = f.values.find(UpperName);
        return it == f.values.end() ? nullptr : &it->second;
    };
    const auto boolean = [&](const char16_t *UpperName, bool &target) {
        if (const String *v = value(UpperName))
            target = booleanValue(*v, f.ini.at(UpperName));
    };
    boolean(u"START", out.Start);
    boolean(u"WAIT", out.Wait);
    boolean(u"SHOWPARAMS", out.ShowParams);
    boolean(u"CREATELOG", out.CreateLog);
    if (const String *v = value(u"LOGLEVEL"))
        out.LogLevel = (*v)[0] - u'0';
    if (const String *v = value(u"LOGFILE"))
        out.LogFile = *v;
    if (const String *v = value(u"MUTEX"))
        out.Mutex = *v;
    if (const String *v = value(u"SUBROUTINE"))
        out.SubRoutine = *v;
    // Script0 defaults to Script; the first number without a value ends the list.
    const String *first = value(u"SCRIPT0");
    if (!first)
        first = value(u"SCRIPT");
    for (size_t n = 1; first && !first->empty(); ++n) {
        out.Scripts.push_back(*first);
        first = value((u"SCRIPT" + numberText(n)).c_str());
    }
}

} // namespace

AutomationBatchSwitches
CheckAutomationBatchSwitches(const std::vector<String> &Args, const String &DefaultIniFile,
                             const std::function<String(const String &)> &MayRead) {
    AutomationBatchSwitches out;
    Found found;
    // The help switch alone shows the help.
    const bool help =
        Args.size() == 2 && (Args[1] == u"/?" || Args[1] == u"-?" || Args[1] == u"--?");
    std::map<String, String> given; // upper-case name -> the argument that gave it
    String configFile;
    bool configGiven = false;
    for (size_t i = 1; i < Args.size() && !help; ++i) {
        const String &arg = Args[i];
        const auto eq = arg.find(u'=');
        const String name = arg.substr(0, eq);
        if (!name.starts_with(u"--")) {
            String bare = name;
            while (!bare.empty() && bare[0] == u'-')
                bare.erase(0, 1);
            if (const KnownSwitch *s = findSwitch(bare))
                out.Problem = u"switch " + arg + u" lacks its two dashes: --" + bare + u"=" +
                              accepted(*s, false);
            else
                out.Problem = u"unknown argument " + arg + u"; the switches are " + kSwitchList +
                              u", each written --Name=value";
            return out;
        }
        const KnownSwitch *s = findSwitch(StringView(name).substr(2));
        if (!s) {
            out.Problem = u"unknown switch " + name + u"; the switches are " + kSwitchList;
            return out;
        }
        if (eq == String::npos || eq + 1 == arg.size()) {
            out.Problem =
                u"switch " + name + u" lacks its value: " + name + u"=" + accepted(*s, false);
            return out;
        }
        const String value = arg.substr(eq + 1);
        if (const String problem = checkValue(*s, value, false); !problem.empty()) {
            out.Problem = u"switch " + arg + u": " + name + u" " + problem;
            return out;
        }
        // Each switch once: of two values one would be dropped unseen. Names as the switches
        // are matched, ignoring case.
        const String upper = UpperCaseW(StringView(name).substr(2));
        if (const auto [first, added] = given.emplace(upper, arg); !added) {
            out.Problem = u"switch " + name + u" is given twice (" + first->second + u" and " +
                          arg + u"); give each switch once";
            return out;
        }
        take(found, upper, value, false);
        if (s->Name == StringView(u"ConfigFile")) {
            configFile = value;
            configGiven = true;
        }
    }
    // The ini file: the one named, else the default one when it exists; read only once it
    // may be.
    const auto check = [&](const String &Path, const String &Prefix) {
        return checkIniFile(Path, Prefix, found, MayRead);
    };
    if (configGiven) {
        out.Problem = check(configFile, u"--ConfigFile=" + configFile + u": ");
    } else if (!DefaultIniFile.empty()) {
        configFile = DefaultIniFile;
        struct stat st {};
        if (::stat(StringToUtf8(DefaultIniFile).c_str(), &st) == 0 || errno != ENOENT)
            out.Problem = check(DefaultIniFile, u"default ini file " + DefaultIniFile + u": ");
    }
    if (!out.Problem.empty())
        return out;
    out.IniFile = configFile;
    fill(out, found);
    return out;
}

} // namespace nv
