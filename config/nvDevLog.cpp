// Developer log.
#include "config/nvDevLog.h"

#include "config/nvConsoleTools.h"
#include "config/nvConsoleTools_clock.h"
#include "config/nvNorvik.h"
#include "foundation/nvCase.h"
#include "foundation/nvExceptions.h"
#include "foundation/nvUnicode.h"
#include "platform/nvFileIO.h"
#include "platform/nvHeldFolder.h"
#include "system/nvToolsEvo2.h"

#include <fcntl.h>
#include <unistd.h>

namespace nv {

namespace {

// "yyyymmddhhnnsszzz" of now.
String timeStamp17() {
    const logclock::Civil c = logclock::Decode(logclock::Now());
    String s;
    logclock::AppendDigits(s, c.Year, 4);
    logclock::AppendDigits(s, c.Month, 2);
    logclock::AppendDigits(s, c.Day, 2);
    logclock::AppendDigits(s, c.Hour, 2);
    logclock::AppendDigits(s, c.Minute, 2);
    logclock::AppendDigits(s, c.Second, 2);
    logclock::AppendDigits(s, c.MSec, 3);
    return s;
}

void devlog_replaceAll(String &s, StringView from, const String &to) {
    size_t pos = 0;
    while ((pos = s.find(from, pos)) != String::npos) {
        s.replace(pos, from.size(), to);
        pos += to.size();
    }
}

// Destination when no such file exists, else name + "-" + n + extension for the first free n.
String freeFileName(const String &Destination) {
    if (!norvik_detail::FileExists(Destination))
        return Destination;
    const size_t slash = Destination.find_last_of(u'/');
    const size_t dot = Destination.find_last_of(u'.');
    const bool hasExt = dot != String::npos && (slash == String::npos || dot > slash);
    const String stem = hasExt ? Destination.substr(0, dot) : Destination;
    const String ext = hasExt ? Destination.substr(dot) : String();
    for (int64_t n = 1; n < 99999999; ++n) {
        const String candidate = stem + u"-" + Utf8ToString(std::to_string(n)) + ext;
        if (!norvik_detail::FileExists(candidate))
            return candidate;
    }
    return stem + u"-" + timeStamp17() + ext;
}

} // namespace

TnvDevLog::TnvDevLog()
    : TargetPath(TnvNorvik::GetDebugPath()),
      LogPrefix(norvik_detail::ExtractPureFileName(norvik_detail::ExecutablePath())),
      DevMode(TnvNorvik::IsDevModeActive()) {
    DevLogTicks = DevTicks = TnvTools::GetTickCount();
    ConsoleTools = std::make_unique<TnvConsoleTools>(false);
    ConsoleTools->AsService = true;
    ConsoleTools->LogToFile = true;
    ConsoleTools->SysLogActive = false;
    ConsoleTools->SNMPActive = false;
    ConsoleTools->LogLevel = 5;
    norvik_detail::CreatePath(TargetPath);
}

TnvDevLog::~TnvDevLog() = default;

String TnvDevLog::threadTag() const {
    String id = Utf8ToString(std::to_string(ThreadId));
    while (id.size() < 5)
        id.insert(id.begin(), u'0');
    return u"[" + id + u"]";
}

void TnvDevLog::Add(const Variant &Value, TnvLogInfoType LogType) {
    if (!DevMode)
        return;
    if (InstantLog) {
        ConsoleTools->LogFile = TargetPath + LogPrefix + threadTag();
        ConsoleTools->Log(LogType, Value.AsString(), u"localhost", 0, nvLOT_System);
        return;
    }
    ++DevLogId;
    const uint32_t now = TnvTools::GetTickCount();
    const uint32_t interval = now - DevLogTicks;
    DevLogTicks = now;
    String text;
    try {
        text = Value.AsString();
    } catch (const std::exception &e) {
        text = u"\"" + Utf8ToString(e.what()) + u"\"";
    }
    const logclock::Civil c = logclock::Decode(logclock::Now());
    String line = u"[";
    logclock::AppendDigits(line, c.Hour, 2);
    line += u':';
    logclock::AppendDigits(line, c.Minute, 2);
    line += u':';
    logclock::AppendDigits(line, c.Second, 2);
    line += u'-';
    logclock::AppendDigits(line, c.MSec, 3);
    line += u"] [";
    const String ms = Utf8ToString(std::to_string(interval));
    if (ms.size() < 8)
        line.append(8 - ms.size(), u' ');
    line += ms;
    line += u"ms] ";
    line += text;
    DevLogList.push_back(std::move(line));
    while (MaxLog >= 0 && static_cast<int64_t>(DevLogList.size()) > MaxLog)
        DevLogList.pop_front();
}

void TnvDevLog::Clear() {
    DevLogList.clear();
}

String TnvDevLog::Text() const {
    String all;
    for (const String &line : DevLogList) {
        all += line;
        all += u"\n";
    }
    return all;
}

void TnvDevLog::ResetTicker() {
    DevTicks = TnvTools::GetTickCount();
}

uint32_t TnvDevLog::GetTicker() const {
    return TnvTools::GetTickCount() - DevTicks;
}

void TnvDevLog::writeLines(const String &FileName) const {
    // The debug folder is the installation's: nothing is written through a link or a hard link
    // another user put in the file's place.
    platform::OpenedFile file =
        platform::open_file_in_folder(StringToUtf8(FileName), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (file.failed())
        throw EFCreateError(u"Cannot create file \"" + FileName + u"\"");
    const std::string text = StringToUtf8(Text());
    const bool written = platform::write_all(file.fd(), text.data(), text.size());
    if (::close(file.release()) != 0 || !written)
        throw EWriteError(u"Stream write error");
}

bool TnvDevLog::Save(const String &FileName, bool ClearLog) {
    String name = FileName;
    if (name.find(u"%id") != String::npos)
        devlog_replaceAll(name, u"%id", AnsiToString(TnvTools::CreateId().Str()));
    if (name.find(u"%timestamp") != String::npos)
        devlog_replaceAll(name, u"%timestamp", timeStamp17());
    norvik_detail::CreatePath(TargetPath);
    writeLines(name);
    if (ClearLog)
        Clear();
    return true;
}

bool TnvDevLog::Save(bool ClearLog) {
    if (!DevMode || DevLogList.empty())
        return true;
    const String name =
        freeFileName(TargetPath + LogPrefix + threadTag() + u"-" + timeStamp17() + u".txt");
    norvik_detail::CreatePath(TargetPath);
    try {
        writeLines(name);
    } catch (const std::exception &) {
        // The developer log never fails its caller; the entries stay for the next save.
        return true;
    }
    if (ClearLog)
        Clear();
    return true;
}

String TnvDevLog::GetDumpFileName(const String &Extension) {
    String ext = Extension;
    if (!ext.empty() && ext.find(u'.') == String::npos)
        ext.insert(ext.begin(), u'.');
    const String debug = TnvNorvik::GetDebugPath();
    norvik_detail::CreatePath(debug);
    return freeFileName(debug + LowerCaseW(LogPrefix) + threadTag() + u"-" + timeStamp17() +
                        LowerCaseW(ext));
}

} // namespace nv
