// The console tools object: construction, the log call, counters and in-memory logs.
#include "config/nvConsoleTools.h"

#include "config/nvConsoleTools_clock.h"
#include "config/nvConsoleTools_internal.h"
#include "config/nvNorvik.h"
#include "foundation/nvCase.h"
#include "foundation/nvUnicode.h"

#include <sys/stat.h>

namespace nv {

namespace {

bool fileExists(const String &path) {
    struct stat st {};
    return ::stat(StringToUtf8(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Appends line to an in-memory log and drops its oldest line when it then holds more than
// maxLines; the dropped line's buffer takes the new text.
void appendLine(std::deque<String> &log, const String &line, size_t maxLines) {
    if (log.size() >= maxLines && !log.empty()) {
        String reused = std::move(log.front());
        log.pop_front();
        reused.assign(line);
        log.push_back(std::move(reused));
        return;
    }
    log.push_back(line);
}

bool isAccessViolation(StringView msg) {
    const String upper = UpperCaseW(msg);
    return upper.find(u"ACCESS VIOLATION") != String::npos ||
           upper.find(u"ZUGRIFFSVERLETZUNG") != String::npos ||
           upper.find(u"VIOLAZIONE DI ACCESSO") != String::npos;
}

} // namespace

TnvConsoleTools::TnvConsoleTools(bool GMTDateTime) : UseGMTDateTime(GMTDateTime) {
    StartDate = GetLogNow();
    CheckDate = logclock::Today();
    const String exeName = norvik_detail::ExtractPureFileName(norvik_detail::ExecutablePath());
    LogFile = TnvNorvik::GetLogPath() + exeName;
    MutexName = exeName;
    LogFileNumber = FindLastLogFileNumber();
    ActiveLogFile = GetLogFileName();
    LogFileDate = logclock::Today();
    ServerName = TnvNorvik::GetProgramName();
    ServerTechName = TnvNorvik::GetProgramTechName();
    ConnectionString = TnvNorvik::GetConnectionString(false);
    // Room for a typical pass; the queue grows beyond it only under bursts.
    LogQueue.reserve(4096);
    LogThread = std::make_unique<TnvLogThread>(this);
    LogThread->Start();
}

TnvConsoleTools::~TnvConsoleTools() {
    if (LogThread)
        LogThread->Terminate();
    LogThread.reset();
}

TDateTime TnvConsoleTools::GetLogNow() const {
    return logclock::Now(UseGMTDateTime);
}

String TnvConsoleTools::GetLogFileName(int32_t Number) const {
    const logclock::Civil c = logclock::Decode(GetLogNow());
    String name = LogFile.Get();
    name += u'-';
    logclock::AppendDigits(name, c.Year, 4);
    logclock::AppendDigits(name, c.Month, 2);
    logclock::AppendDigits(name, c.Day, 2);
    if (Number > 0) {
        name += u'-';
        name += Utf8ToString(std::to_string(Number));
    }
    name += u".txt";
    return name;
}

int32_t TnvConsoleTools::FindLastLogFileNumber() const {
    int32_t n = 0;
    while (fileExists(GetLogFileName(n)))
        ++n;
    return n - 1 < 0 ? 0 : n - 1;
}

String TnvConsoleTools::Log(TnvLogInfoType Typ, StringView Msg, StringView Address,
                            TDateTime TimeStamp, TnvLogOriginType Origin) {
    return Log(GetLogTypeText(Typ), Msg, Address, TimeStamp, Origin);
}

String TnvConsoleTools::Log(StringView Typ, StringView Msg, StringView Address, TDateTime TimeStamp,
                            TnvLogOriginType /*Origin*/) {
    if (PassToRunLog.load(std::memory_order_relaxed))
        passToRunLog(Typ, Msg, Address);
    Message.Clear();
    LogCount.fetch_add(1, std::memory_order_relaxed);
    String typ = LowerCaseW(Typ);
    TnvLogInfoType type = GetLogTypeFromText(typ);
    double today;
    if (TimeStamp == 0) {
        TimeStamp = GetLogNow();
        today =
            UseGMTDateTime ? logclock::Today() : static_cast<double>(logclock::DayOf(TimeStamp));
    } else {
        today = logclock::Today();
    }
    checkNewDay(today);
    if (type == nvLog_Error && isAccessViolation(Msg)) {
        type = nvLog_Critical;
        typ = u"critical";
    }
    switch (type) {
    case nvLog_Error:
        isysErrors.fetch_add(1, std::memory_order_relaxed);
        isysErrorsToday.fetch_add(1, std::memory_order_relaxed);
        break;
    case nvLog_Warning:
        isysWarnings.fetch_add(1, std::memory_order_relaxed);
        isysWarningsToday.fetch_add(1, std::memory_order_relaxed);
        break;
    case nvLog_Critical:
        isysCriticals.fetch_add(1, std::memory_order_relaxed);
        isysCriticalsToday.fetch_add(1, std::memory_order_relaxed);
        break;
    default:
        break;
    }
    if (!LogLevelAllows(LogLevel.load(std::memory_order_relaxed), type))
        return {};
    String line = CreateLogTextW(typ, Msg, TimeStamp, Address, false);
    const size_t maxLines = static_cast<size_t>(std::max(0, MaxIntLog.load()));
    const bool isError = type == nvLog_Error || type == nvLog_Critical;
    {
        std::lock_guard<std::mutex> lock(LogLock);
        // Records and lines are recycled with their string buffers, so a log call in the
        // steady state allocates nothing but its returned line.
        const size_t n = queueCount_.load(std::memory_order_relaxed);
        if (n == LogQueue.size())
            LogQueue.emplace_back();
        TnvLogRecord &rec = LogQueue[n];
        rec.TimeStamp = TimeStamp;
        rec.Address.assign(Address);
        rec.LogInfoType = type;
        rec.LogType.assign(typ);
        rec.Text.assign(Msg);
        rec.DocId.clear();
        rec.StackId.clear();
        rec.User.assign(u"SYSTEM");
        rec.Application.clear();
        rec.MetaData.clear();
        queueCount_.store(n + 1, std::memory_order_relaxed);
        appendLine(IntLog, line, maxLines);
        if (isError)
            appendLine(IntErrorLog, line, maxLines);
    }
    return line;
}

TnvLogInfoType TnvConsoleTools::SelectLogType(bool Selection, TnvLogInfoType LogTypeTrue,
                                              TnvLogInfoType LogTypeFalse) const {
    return Selection ? LogTypeTrue : LogTypeFalse;
}

bool TnvConsoleTools::CheckErrWarnReset() {
    return checkNewDay(logclock::Today());
}

bool TnvConsoleTools::checkNewDay(double today) {
    if (CheckDate.load(std::memory_order_acquire) == today)
        return false;
    std::lock_guard<std::mutex> lock(dayLock_);
    if (CheckDate.load(std::memory_order_acquire) == today)
        return false;
    isysErrorsToday = 0;
    isysWarningsToday = 0;
    isysCriticalsToday = 0;
    CheckDate.store(today, std::memory_order_release);
    return true;
}

uint32_t TnvConsoleTools::SysErrors() {
    CheckErrWarnReset();
    return isysErrors;
}
uint32_t TnvConsoleTools::SysWarnings() {
    CheckErrWarnReset();
    return isysWarnings;
}
uint32_t TnvConsoleTools::SysCriticals() {
    CheckErrWarnReset();
    return isysCriticals;
}
uint32_t TnvConsoleTools::SysErrorsToday() {
    CheckErrWarnReset();
    return isysErrorsToday;
}
uint32_t TnvConsoleTools::SysWarningsToday() {
    CheckErrWarnReset();
    return isysWarningsToday;
}
uint32_t TnvConsoleTools::SysCriticalsToday() {
    CheckErrWarnReset();
    return isysCriticalsToday;
}

uint32_t TnvConsoleTools::GetServiceUpTime() const {
    const double seconds = (GetLogNow() - StartDate) * 86400.0;
    if (!(seconds >= 1.0))
        return 1;
    return seconds >= 4294967295.0 ? 4294967295u : static_cast<uint32_t>(seconds);
}

bool TnvConsoleTools::ClearIntLog() {
    try {
        std::lock_guard<std::mutex> lock(LogLock);
        IntLog.clear();
        IntErrorLog.clear();
        return true;
    } catch (const std::exception &) {
        // Clearing lists fails only when out of memory: False.
        return false;
    }
}

std::vector<String> TnvConsoleTools::GetIntLog() const {
    std::lock_guard<std::mutex> lock(LogLock);
    return {IntLog.begin(), IntLog.end()};
}

std::vector<String> TnvConsoleTools::GetIntErrorLog() const {
    std::lock_guard<std::mutex> lock(LogLock);
    return {IntErrorLog.begin(), IntErrorLog.end()};
}

size_t TnvConsoleTools::TakeLogQueue(std::vector<TnvLogRecord> &Records) {
    std::lock_guard<std::mutex> lock(LogLock);
    Records.swap(LogQueue);
    return queueCount_.exchange(0, std::memory_order_relaxed);
}

void TnvConsoleTools::WStringStatusCallbackProc(const String &CurNode) {
    Log(u"status", CurNode, u"localhost");
}

void TnvConsoleTools::WStringLogCallbackProc(const String &Typ, const String &Msg) {
    // The type passes through the system code page first.
    Log(AnsiToString(StringToAnsi(Typ)), Msg, u"localhost");
}

} // namespace nv
