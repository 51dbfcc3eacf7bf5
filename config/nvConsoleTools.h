// The logging and console object of a program of the suite: the log call with its line
// format and level filter, the queue that a background log thread drains into log files,
// the console, syslog and SNMP, the error counters, the in-memory logs, and the console and
// start-parameter services.
#pragma once

#include "foundation/nvBase.h"
#include "foundation/nvSysUtils.h"
#include "foundation/nvTypes.h"
#include "foundation/nvVariant.h"
#include "platform/nvNamedMutex.h"
#include "platform/nvProcessState.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace nv {

// Named mutexes a process holds, by name (TnvConsoleTools::ExchangeHeldMutexes).
using TnvHeldMutexes = std::map<std::string, std::unique_ptr<platform::NamedMutex>>;

// A value that one thread sets while another reads it: every access takes a small lock.
// Public settings of the console tools that the log thread reads on each pass use it.
template <class T> class LockedValue {
public:
    LockedValue() = default;
    LockedValue(T v) : value_(std::move(v)), set_(true) {}
    LockedValue &operator=(T v) {
        std::lock_guard<std::mutex> lock(mutex_);
        value_ = std::move(v);
        set_.store(true, std::memory_order_release);
        return *this;
    }
    // Back to the empty value; costs one atomic load when nothing was set since.
    void Clear() {
        if (!set_.load(std::memory_order_acquire))
            return;
        std::lock_guard<std::mutex> lock(mutex_);
        value_ = T{};
        set_.store(false, std::memory_order_release);
    }
    // A copy of the current value.
    T Get() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return value_;
    }
    operator T() const { return Get(); }

private:
    mutable std::mutex mutex_;
    T value_{};
    std::atomic<bool> set_{false};
};

// One queued log entry. The queue owns its copies.
struct TnvLogRecord {
    TDateTime TimeStamp = 0;
    String Address;
    TnvLogInfoType LogInfoType = nvLog_Info;
    String LogType; // the type word as logged, lower case
    String Text;    // the message, line breaks kept
    String DocId;
    String StackId;
    String User;
    String Application;
    TnvMetaData MetaData;
};

class TnvConsoleTools {
public:
    class TnvLogThread;

    // Builds the object with its defaults and starts the log thread. GMTDateTime: time
    // stamps in UTC instead of local time.
    explicit TnvConsoleTools(bool GMTDateTime = false);
    // Stops the log thread after it wrote everything queued so far.
    ~TnvConsoleTools();
    TnvConsoleTools(const TnvConsoleTools &) = delete;
    TnvConsoleTools &operator=(const TnvConsoleTools &) = delete;

    // ---- Log lines (no instance needed) ----

    // One log line: "dd.mm.yy hh:nn:ss-zzz", blank, Address padded with blanks to 15, blank,
    // Typ cut to 10 and padded with dots to 10, ": ", Msg with CR LF and then LF made blanks.
    // ShortenIPV6Address: an address over 15 characters becomes its first 12 and "...".
    static String CreateLogTextW(StringView Typ, StringView Msg, TDateTime TimeStamp,
                                 StringView Address, bool ShortenIPV6Address = false);
    static String CreateLogTextW(TnvLogInfoType Typ, StringView Msg, TDateTime TimeStamp,
                                 StringView Address, bool ShortenIPV6Address = false);
    // The same line as 8-bit text: Typ and Msg in UTF-8, the address in the system code page.
    static AnsiString CreateLogText(StringView Typ, StringView Msg, TDateTime TimeStamp,
                                    StringView Address, bool ShortenIPV6Address = false);
    static AnsiString CreateLogText(TnvLogInfoType Typ, StringView Msg, TDateTime TimeStamp,
                                    StringView Address, bool ShortenIPV6Address = false);
    // The word of a log type ("info" ... "export"); "unknown" for any other value.
    static String GetLogTypeText(TnvLogInfoType Typ);
    // The type of a word after lower-casing and trimming; nvLog_Unknown for other words.
    static TnvLogInfoType GetLogTypeFromText(StringView Typ);
    // The log level from which a collected line of this type is kept: errors and criticals
    // 1, warnings 2, debug 4, trace 5, every other type 3.
    static int32_t CollectedLineLevel(TnvLogInfoType Typ);
    // The level filter: level above 4 passes all; errors and criticals from 1, warnings and
    // notes from 2, debug, blob, meta, subject and unknown from 4, trace only above 4, all
    // other types from 3; level 0 or below passes nothing.
    static bool LogLevelAllows(int32_t Level, TnvLogInfoType Typ);

    // ---- The log call ----

    // Logs one entry from any thread: counts it, filters it by LogLevel, queues it for the log
    // thread and keeps it in the in-memory logs. Returns the line, or an empty text when the
    // filter drops it. TimeStamp 0 means now. Never raises for bad input.
    String Log(StringView Typ, StringView Msg, StringView Address, TDateTime TimeStamp = 0,
               TnvLogOriginType Origin = nvLOT_System);
    String Log(TnvLogInfoType Typ, StringView Msg, StringView Address, TDateTime TimeStamp = 0,
               TnvLogOriginType Origin = nvLOT_System);
    // LogTypeTrue when Selection is true, else LogTypeFalse.
    TnvLogInfoType SelectLogType(bool Selection, TnvLogInfoType LogTypeTrue,
                                 TnvLogInfoType LogTypeFalse) const;

    // Error, warning and critical counts since start and since midnight (each starts a new
    // day first when the date changed).
    uint32_t SysErrors();
    uint32_t SysWarnings();
    uint32_t SysCriticals();
    uint32_t SysErrorsToday();
    uint32_t SysWarningsToday();
    uint32_t SysCriticalsToday();
    // Sets the counters of today back to 0 when the local date changed; true when it did.
    bool CheckErrWarnReset();
    // Whole seconds since StartDate, at least 1.
    uint32_t GetServiceUpTime() const;
    // Empties both in-memory logs; false when that fails.
    bool ClearIntLog();
    // Copies of the in-memory logs, oldest line first.
    std::vector<String> GetIntLog() const;
    std::vector<String> GetIntErrorLog() const;

    // A log line read back (the layout of CreateLogTextW, or the bracketed layout with the
    // address in "<...>"). Raises EConvertError for a line without a readable time.
    static TnvLogRecord ParseLogLineW(StringView Line);
    // The same for an 8-bit line whose message is UTF-8.
    static TnvLogRecord ParseLogLine(std::string_view Line);
    // Appends to LogList the messages of the lines of LogFile whose rank (error and critical
    // 1, warning 2, success 3, debug 4, trace 5, others 3) is at most LogLevel, at most
    // MaxRecords of them when MaxRecords >= 1. False when the file does not exist; a line
    // that cannot be read raises.
    static bool ParseLogFile(const String &LogFile, std::vector<String> &LogList,
                             int32_t MaxRecords, int32_t LogLevel);

    // Callbacks for components that report status texts or typed messages.
    void WStringStatusCallbackProc(const String &CurNode);
    void WStringLogCallbackProc(const String &Typ, const String &Msg);

    // ---- The run's log ----

    // A program installs the console of its run (the one that writes its log file, with its
    // level) for the time of the run. Consoles that lower areas make for their own warnings
    // (the queue's, the hub's) set PassToRunLog: every warning, error and critical line they
    // log goes to the run's log as well. Scopes nest; the one before comes back when a scope ends,
    // after lines being passed meanwhile are written. Tests install a console of their own the same
    // way.
    // ExchangeRunLog installs RunLog (nullptr: none) and returns the one installed before.
    static TnvConsoleTools *ExchangeRunLog(TnvConsoleTools *RunLog);
    using RunLogScope = ScopedProcessState<TnvConsoleTools *, &TnvConsoleTools::ExchangeRunLog>;
    // Logs a warning, error or critical line in the run's log unless none is installed or From
    // is the run's log itself (or passes its lines there already); other types are left out.
    // Returns the run log's line, or an empty text.
    static String LogToRunLog(TnvLogInfoType Typ, StringView Msg, StringView Address,
                              const TnvConsoleTools *From = nullptr);
    // The same for a line of any type that a lower area wants in the run's log whole (the
    // queue's lines about claims); only warnings, errors and criticals count as problems.
    static String NoteInRunLog(TnvLogInfoType Typ, StringView Msg, StringView Address,
                               const TnvConsoleTools *From = nullptr);
    // Warnings, errors and criticals that other consoles passed to a run's log since the
    // process started: a program compares it before and after a step to tell whether the
    // areas below reported a problem meanwhile.
    static uint64_t RunLogProblems();

    // ---- Console, command line and start parameters (no instance needed) ----

    // A key went down since the last look (consumes one key); false without a terminal.
    static bool KeyPressed();
    // Waits in steps of 500 ms for a key, at most WaitSeconds when above 0; returns at once
    // when stdin is not a terminal. Always true.
    static bool WaitForKeypressed(int32_t WaitSeconds);
    // Clears the terminal and puts the cursor top left; false without a terminal.
    static bool ClsConsole();
    // The process's command line. The program's main sets it; by default it is read from the
    // operating system. Args[0] is the program as typed.
    static void SetCommandLine(std::vector<String> Args);
    // Sets Args as the command line (nullopt: the operating system's again) and returns the
    // one set before (nullopt when none was set). Tests use ScopedCommandLine.
    static std::optional<std::vector<String>>
    ExchangeCommandLine(std::optional<std::vector<String>> Args);
    // Parameters 0 to the last, each followed by a blank, trimmed.
    static String GetOwnCommandLine();
    // Index 0: the executable's full file name; -1: the program as typed; 1..n: the
    // parameters; empty past the last one.
    static String ParamStrW(int32_t Index);
    // Every value of the parameter Prefix + Name (names ignore case; "=" separates the value),
    // in command-line order, into Values (cleared first). Always true.
    static bool GetStartParams(const String &Name, std::vector<String> &Values,
                               const AnsiString &Prefix = "--");
    // The first value as text, or Default.
    static Variant GetStartParam(const String &Name, const Variant &Default,
                                 const AnsiString &Prefix = "--");
    // The first value converted to ResultType (1: the type of Default), or Default.
    static Variant GetStartParamEx(const String &Name, const Variant &Default,
                                   const AnsiString &Prefix, uint16_t ResultType);
    // Each item as a quoted Prefix + item, separated by blanks.
    static String BuildParamString(const std::vector<String> &Params,
                                   const AnsiString &Prefix = "--");
    // Exactly one parameter, and it is "/?", "-?" or "--?".
    static bool GetHelpStartParamState();

    // ---- Start parameters with the ini fallback, console settings, mutexes ----

    // The parameter converted to the type of Default; when the command line lacks it, the
    // key Name of the section "Parameters" of the ini file DefaultStartParamIni. Never raises:
    // errors go to Message and the result keeps what it had.
    Variant GetStartParameter(const String &Name, const Variant &Default,
                              const AnsiString &ParamPrefix = "--",
                              const AnsiString &ParamValueSeparator = "=");
    // GetStartParams that never raises; always true.
    bool GetStartParameters(const String &Name, std::vector<String> &Values,
                            const AnsiString &Prefix = "--");
    // Writes the console settings of this program to HKEY_CURRENT_USER "Console\<path>".
    bool RegisterConsoleSettings();
    // Sets the terminal title to ServerName (+ " (instance id N)" when InstanceId > 0).
    bool SetConsoleTitle();
    // A mutex of that name exists (another holder, or this process registered it).
    bool IsMutexActive(const String &MutexName);
    // True when no mutex of that name exists; else waits up to Wait ms (ownership on
    // success); false only when the wait itself fails (a time-out also gives true).
    bool WaitForMutex(const String &MutexName, int32_t Wait);
    // False when the mutex exists; else takes it for the rest of the process's life.
    bool RegisterMutex(const String &MutexName);
    // False when no mutex of that name exists; else releases it (the name stays taken while
    // this process keeps it registered) and gives true.
    bool CloseMutex(const String &MutexName);
    // The mutexes the four calls above registered or took, held until the process ends.
    // ExchangeHeldMutexes installs Held and returns the set it replaced; a scope (a test's)
    // starts from a set of its own, and its end releases what it took and gives the process's
    // set back.
    static TnvHeldMutexes ExchangeHeldMutexes(TnvHeldMutexes Held);
    using HeldMutexesScope =
        ScopedProcessState<TnvHeldMutexes, &TnvConsoleTools::ExchangeHeldMutexes>;

    // ---- Document log (nvConsoleTools_doclog.cpp) ----

    // Writes a row to "nv_log" unless the level filter of DocLogLevel drops LogType (then
    // true and nothing written); the type's word goes into LOGTYPE. A failure reading the
    // settings passes to the caller.
    bool DocLog(TnvLogInfoType LogType, const String &Msg, const TIdType &DocId,
                const TIdType &StackId, const String &Address, const String &User,
                const String &Application, const TnvMetaData &MetaData);
    // Writes without the filter: a row to "nv_log" (with the meta fields whose "META_" column
    // exists) when WriteDocLogDatabase, then the "nv_meta" rows by LogType (create: added,
    // modify: replaced, delete: removed) when WriteDocMetaDatabase. True only when the
    // "nv_log" row was written and the retention clean-up did not fail; never raises.
    bool DocLog(const String &LogTypeStr, const String &Msg, const TIdType &DocId,
                const TIdType &StackId, const String &Address, const String &User,
                const String &Application, const TnvMetaData &MetaData, TnvLogInfoType LogType);

    // ---- Consumer side and log file names (used by the log thread) ----

    // Swaps the queue with Records and returns the number of queued records: the first that
    // many entries of Records, in queue order. The entries after them, and the swapped-in
    // vector, are spare records that the queue reuses.
    size_t TakeLogQueue(std::vector<TnvLogRecord> &Records);
    // Number of queued records (read without the lock).
    size_t GetLogQueueCount() const { return queueCount_.load(std::memory_order_relaxed); }
    // Now on the object's clock: local time, or UTC when UseGMTDateTime is set.
    TDateTime GetLogNow() const;
    // LogFile + "-" + yyyymmdd (today on the object's clock) [+ "-" + Number] + ".txt".
    String GetLogFileName(int32_t Number) const;
    String GetLogFileName() const { return GetLogFileName(LogFileNumber.load()); }
    // Number of the last existing log file of today; 0 when there is none.
    int32_t FindLastLogFileNumber() const;

    // ---- Fields ----

    const String Version = u"4.4.0";
    std::atomic<uint32_t> isysErrors{0}, isysWarnings{0}, isysCriticals{0};
    std::atomic<uint32_t> isysErrorsToday{0}, isysWarningsToday{0}, isysCriticalsToday{0};
    LockedValue<String> Message;
    std::atomic<int32_t> LogLevel{4};
    // Warnings, errors and criticals logged here go to the run's log as well (RunLogScope).
    std::atomic<bool> PassToRunLog{false};
    std::atomic<uint64_t> LogCount{0};
    std::atomic<uint64_t> DocLogCount{0};
    LockedValue<String> LogFile;
    std::atomic<bool> LogToFile{true};
    LockedValue<String> ActiveLogFile;
    std::atomic<int32_t> LogFileNumber{0};
    std::atomic<double> LogFileDate{0};
    std::atomic<int32_t> MaxIntLog{500};
    std::atomic<bool> AsService{false};
    std::atomic<int32_t> InstanceId{0};
    LockedValue<AnsiString> InstanceToken;
    LockedValue<String> ServerName;
    LockedValue<String> ServerTechName;
    LockedValue<String> MutexName;
    TDateTime StartDate = 0;
    std::atomic<double> CheckDate{0};
    LockedValue<String> DefaultStartParamIni;
    std::atomic<bool> WriteDocLogDatabase{true};
    std::atomic<bool> WriteDocMetaDatabase{false};
    LockedValue<std::vector<String>> DocLogMetaFields;
    std::atomic<int32_t> DocLogRetention{30};
    std::atomic<int32_t> DocLogLevel{4};
    std::atomic<bool> SysLogActive{false};
    LockedValue<String> SysLogServer{u"localhost"};
    std::atomic<int32_t> SysLogPort{514};
    std::atomic<int32_t> SysLogFacility{16}; // local use 0
    std::atomic<int32_t> SysLogLevel{2};
    std::atomic<uint32_t> SysLogTimeOut{2000};
    std::atomic<bool> SNMPActive{false};
    LockedValue<String> SNMPServer;
    std::atomic<int32_t> SNMPPort{0};
    // File descriptor of the console output and of the log thread's failure reports.
    std::atomic<int> StdOutputHandle{1};
    // Where the log thread says, once, that the log file cannot be written (standard error).
    std::atomic<int> StdErrorHandle{2};

private:
    bool checkNewDay(double today);
    // Passes one line of this console to the run's log.
    void passToRunLog(StringView Typ, StringView Msg, StringView Address) const;
    // Reads the document log settings from the configuration tree (missing ones written with
    // their defaults) while the log is on and no row was written yet, or while "nv_meta" is
    // written. Raises when they cannot be read.
    void LoadDocLogSettings();

    bool UseGMTDateTime = false;
    LockedValue<String> ConnectionString;

    mutable std::mutex LogLock; // guards LogQueue, IntLog and IntErrorLog
    std::vector<TnvLogRecord> LogQueue;
    std::atomic<size_t> queueCount_{0};
    std::deque<String> IntLog;
    std::deque<String> IntErrorLog;
    std::mutex dayLock_; // serialises the start of a new day of the counters

    std::unique_ptr<TnvLogThread> LogThread;
};

// Sets the command line of the start parameters until the end of the scope, then the one in
// use before (tests; Set gives another one for the rest of the scope). The scope takes the
// arguments themselves, so that a test writes them as a list.
class ScopedCommandLine : public ScopedProcessState<std::optional<std::vector<String>>,
                                                    &TnvConsoleTools::ExchangeCommandLine> {
public:
    explicit ScopedCommandLine(std::vector<String> Args) : ScopedProcessState(std::move(Args)) {}
    void Set(std::vector<String> Args) { ScopedProcessState::Set(std::move(Args)); }
};

} // namespace nv
