// Internal helpers shared by the files of the console tools unit.
#pragma once

#include "config/nvConsoleTools.h"

#include <string>

namespace nv::logline {

// Appends one log line (the layout of TnvConsoleTools::CreateLogTextW) to out.
void AppendLogTextW(String &out, StringView Typ, StringView Msg, TDateTime TimeStamp,
                    StringView Address, bool ShortenIPV6Address);
// Appends one log line (the layout of CreateLogTextW) in the system code page.
void AppendLogTextAnsi(std::string &out, StringView Typ, StringView Msg, TDateTime TimeStamp,
                       StringView Address, bool ShortenIPV6Address);
// Appends text in the system code page (Windows-1252, "?" for what it cannot hold).
void AppendAnsi(std::string &out, StringView text);
// Appends text as UTF-8.
void AppendUtf8(std::string &out, StringView text);
// Writes all bytes to a file descriptor, retrying short writes; false on failure.
bool WriteAll(int fd, std::string_view bytes);

} // namespace nv::logline

#include "config/nvConsoleTools_syslog.h"

#include <condition_variable>
#include <thread>

namespace nv {

// The log writer: every 100 ms it takes the whole queue of its owner and writes each record
// to the day's log file, the console, syslog and (errors, warnings, criticals) SNMP.
class TnvConsoleTools::TnvLogThread {
public:
    explicit TnvLogThread(TnvConsoleTools *AOwner);
    // Asks the thread to end and waits for its last pass.
    ~TnvLogThread();
    TnvLogThread(const TnvLogThread &) = delete;
    TnvLogThread &operator=(const TnvLogThread &) = delete;

    void Start();
    // Asks the thread to end after one more pass and waits for it.
    void Terminate();

private:
    void Execute();
    void ProcessQueue();
    void report(std::string_view text);
    // One line on standard error when the log file cannot be written (why: the system's reason,
    // or the line of what was refused in its place); said again only after a write has worked in
    // between.
    void reportFileFailure(const std::string &path, const std::string &why);
    void createLogFolder();
    bool openLogFile();
    void flushFile();
    void closeLogFile();
    void rollOverWhenFull(double today);

    TnvConsoleTools *FOwner;
    uint64_t FLogCount = 0;
    std::unique_ptr<SysLogClient> FSysLogClient;
    std::unique_ptr<SnmpTrapSender> FSnmpClient;

    std::thread thread_;
    std::mutex wakeLock_;
    std::condition_variable wake_;
    bool terminated_ = false;

    // Reused between passes.
    std::vector<TnvLogRecord> records_;
    String line_;
    std::string fileBuf_;
    std::string consoleBuf_;
    int fd_ = -1;
    int outFd_ = 1;
    bool fileFailureReported_ = false;
};

} // namespace nv
