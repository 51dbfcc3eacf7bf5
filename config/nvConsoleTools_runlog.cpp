// The run's log: the console a program installs for a run, and the lines other consoles
// pass to it.
#include "config/nvConsoleTools.h"

#include "foundation/nvUnicode.h"
#include "platform/db/nvDbConnection.h"

#include <shared_mutex>
#include <utility>

namespace nv {

namespace {

// The installed run log. Passing a line holds the lock shared, so a scope that ends waits
// for lines being written to the console it removes.
std::shared_mutex g_runLogLock;
TnvConsoleTools *g_runLog = nullptr;
std::atomic<uint64_t> g_runLogProblems{0};
// Set while this thread writes a passed line: the run log's own lines are not passed again.
thread_local bool t_passing = false;

String logToRunLog(StringView Typ, StringView Msg, StringView Address, const TnvConsoleTools *From,
                   bool AnyType = false) {
    if (t_passing)
        return {};
    // Warnings, refusals and failures; the areas' progress lines stay in their own logs
    // unless a line of any type is asked for.
    const TnvLogInfoType type = TnvConsoleTools::GetLogTypeFromText(Typ);
    const bool problem = type == nvLog_Warning || type == nvLog_Error || type == nvLog_Critical;
    if (!problem && !AnyType)
        return {};
    std::shared_lock<std::shared_mutex> lock(g_runLogLock);
    TnvConsoleTools *run = g_runLog;
    if (!run || run == From)
        return {};
    if (problem)
        g_runLogProblems.fetch_add(1, std::memory_order_relaxed);
    struct Passing {
        Passing() { t_passing = true; }
        ~Passing() { t_passing = false; }
    } passing;
    return run->Log(Typ, Msg, Address);
}

} // namespace

TnvConsoleTools *TnvConsoleTools::ExchangeRunLog(TnvConsoleTools *RunLog) {
    // What the database layer's watch cannot see is a warning of the run, while it has a log.
    db::WatchNotice notice;
    if (RunLog)
        notice = [](const std::string &Line) {
            NoteInRunLog(nvLog_Warning, Utf8ToString(Line), u"localhost");
        };
    db::exchange_watch_notice(std::move(notice));
    std::unique_lock<std::shared_mutex> lock(g_runLogLock);
    return std::exchange(g_runLog, RunLog);
}

String TnvConsoleTools::LogToRunLog(TnvLogInfoType Typ, StringView Msg, StringView Address,
                                    const TnvConsoleTools *From) {
    if (From && From->PassToRunLog.load(std::memory_order_relaxed))
        return {}; // its Log passed the line already
    if (Typ != nvLog_Warning && Typ != nvLog_Error && Typ != nvLog_Critical)
        return {};
    return logToRunLog(GetLogTypeText(Typ), Msg, Address, From);
}

String TnvConsoleTools::NoteInRunLog(TnvLogInfoType Typ, StringView Msg, StringView Address,
                                     const TnvConsoleTools *From) {
    const bool problem = Typ == nvLog_Warning || Typ == nvLog_Error || Typ == nvLog_Critical;
    if (problem && From && From->PassToRunLog.load(std::memory_order_relaxed))
        return {}; // its Log passed the line already
    return logToRunLog(GetLogTypeText(Typ), Msg, Address, From, true);
}

uint64_t TnvConsoleTools::RunLogProblems() {
    return g_runLogProblems.load(std::memory_order_relaxed);
}

void TnvConsoleTools::passToRunLog(StringView Typ, StringView Msg, StringView Address) const {
    logToRunLog(Typ, Msg, Address, this);
}

} // namespace nv
