// The log thread: drains the queue every 100 ms into the day's log file (rolled over by day
// and size), the console, syslog and SNMP.
#include "config/nvConsoleTools.h"

#include "config/nvConsoleTools_clock.h"
#include "config/nvConsoleTools_internal.h"
#include "foundation/nvCase.h"
#include "foundation/nvExceptions.h"
#include "foundation/nvUnicode.h"
#include "platform/nvHeldFolder.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nv {

namespace {

constexpr int64_t kMaxLogFileSize = 104857600; // 100 MiB
constexpr size_t kFlushBytes = 1 << 18;
constexpr size_t kConsoleWidth = 149;

int sysLogSeverity(TnvLogInfoType t) {
    switch (t) {
    case nvLog_Error:
        return 3;
    case nvLog_Warning:
        return 4;
    case nvLog_Debug:
        return 7;
    case nvLog_Critical:
        return 2;
    case nvLog_Note:
        return 5;
    default:
        return 6;
    }
}

// ANSI colour of the console text attribute of each type.
const char *consoleColour(TnvLogInfoType t) {
    switch (t) {
    case nvLog_Info:
        return "\x1b[36m"; // 3 cyan
    case nvLog_Error:
        return "\x1b[91m"; // 12 bright red
    case nvLog_Warning:
        return "\x1b[93m"; // 14 yellow
    case nvLog_Success:
        return "\x1b[92m"; // 10 bright green
    case nvLog_Debug:
        return "\x1b[37m"; // 7 grey
    case nvLog_Trace:
        return "\x1b[90m"; // 8 dark grey
    case nvLog_Critical:
        return "\x1b[31m"; // 4 red
    default:
        return "\x1b[97m"; // 15 bright white
    }
}

int64_t fileSize(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

} // namespace

TnvConsoleTools::TnvLogThread::TnvLogThread(TnvConsoleTools *AOwner)
    : FOwner(AOwner), FSysLogClient(std::make_unique<SysLogClient>()),
      FSnmpClient(std::make_unique<SnmpTrapSender>()) {}

TnvConsoleTools::TnvLogThread::~TnvLogThread() {
    Terminate();
}

void TnvConsoleTools::TnvLogThread::Start() {
    thread_ = std::thread([this] { Execute(); });
}

void TnvConsoleTools::TnvLogThread::Terminate() {
    {
        std::lock_guard<std::mutex> lock(wakeLock_);
        terminated_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void TnvConsoleTools::TnvLogThread::Execute() {
    ::pthread_setname_np(::pthread_self(), "nvLogThread");
    std::unique_lock<std::mutex> lock(wakeLock_);
    while (!terminated_) {
        lock.unlock();
        ProcessQueue();
        lock.lock();
        wake_.wait_for(lock, std::chrono::milliseconds(100), [this] { return terminated_; });
    }
    lock.unlock();
    // One more pass, so everything queued before the owner's destruction is written.
    ProcessQueue();
}

void TnvConsoleTools::TnvLogThread::report(std::string_view text) {
    std::string line(text);
    line += '\n';
    logline::WriteAll(outFd_, line);
}

void TnvConsoleTools::TnvLogThread::createLogFolder() {
    const std::string folder = platform::split_path(StringToUtf8(FOwner->LogFile.Get())).folder;
    if (folder.empty())
        return;
    // Held (platform/nvHeldFolder.h): the log folder is the service user's, root runs write
    // there too. One that cannot be made is said when the file is opened.
    (void)platform::make_folder_path(folder, platform::HeldFolder::Making{0777, false});
}

void TnvConsoleTools::TnvLogThread::reportFileFailure(const std::string &path,
                                                      const std::string &why) {
    if (fileFailureReported_)
        return;
    fileFailureReported_ = true;
    const std::string line =
        "log file " + path + " cannot be written (" + why + "); the run goes on without it\n";
    logline::WriteAll(FOwner->StdErrorHandle, line);
}

bool TnvConsoleTools::TnvLogThread::openLogFile() {
    const std::string path = StringToUtf8(FOwner->ActiveLogFile.Get());
    // Appended to only when it is a regular file of one name, its folder held: a link, a FIFO
    // or a hard link put in its place by another user is never written through.
    platform::OpenedFile file = platform::open_file_in_folder(path, O_WRONLY | O_APPEND, 0644);
    platform::FileResult failure = file;
    if (file.error() == ENOENT && file.refusal().empty()) {
        // A missing folder is created; when that fails its reason is the one to give.
        const std::string folder = platform::split_path(path).folder;
        failure =
            folder.empty()
                ? platform::FileResult()
                : platform::make_folder_path(folder, platform::HeldFolder::Making{0777, false});
        if (failure.done()) {
            file = platform::open_file_in_folder(path, O_WRONLY | O_APPEND | O_CREAT, 0644);
            failure = file;
        }
    }
    if (file.done()) {
        fd_ = file.release();
        fileFailureReported_ = false;
        return true;
    }
    reportFileFailure(path, failure.reason());
    return false;
}

void TnvConsoleTools::TnvLogThread::flushFile() {
    if (fileBuf_.empty())
        return;
    if (fd_ >= 0 && !logline::WriteAll(fd_, fileBuf_))
        reportFileFailure(StringToUtf8(FOwner->ActiveLogFile.Get()), std::strerror(errno));
    fileBuf_.clear();
}

void TnvConsoleTools::TnvLogThread::closeLogFile() {
    flushFile();
    if (fd_ < 0)
        return;
    if (::close(fd_) != 0)
        report("EXCEPTION: closefile exception (ioresult " + std::to_string(errno) + ")");
    fd_ = -1;
}

void TnvConsoleTools::TnvLogThread::rollOverWhenFull(double today) {
    if (fileSize(StringToUtf8(FOwner->ActiveLogFile.Get())) < kMaxLogFileSize)
        return;
    FOwner->LogFileNumber.fetch_add(1);
    FOwner->LogFileDate = today;
    FOwner->ActiveLogFile = FOwner->GetLogFileName();
}

void TnvConsoleTools::TnvLogThread::ProcessQueue() {
    if (FOwner->GetLogQueueCount() == 0)
        return;
    const size_t count = FOwner->TakeLogQueue(records_);
    if (count == 0)
        return;
    TnvConsoleTools &owner = *FOwner;
    const bool toFile = owner.LogToFile;
    const bool asService = owner.AsService;
    const int32_t logLevel = owner.LogLevel;
    const bool sysLogActive = owner.SysLogActive;
    const int32_t sysLogLevel = owner.SysLogLevel;
    const bool snmpActive = owner.SNMPActive;
    outFd_ = owner.StdOutputHandle;
    const bool colours = ::isatty(outFd_) == 1;

    if (FLogCount == 0)
        owner.LogFileNumber = owner.FindLastLogFileNumber();
    const double today = logclock::Today();
    const bool newDay = today != owner.LogFileDate.load();
    if (FLogCount == 0 || FLogCount % 1000 == 0 || newDay)
        createLogFolder();
    if (newDay) {
        owner.LogFileDate = today;
        owner.LogFileNumber = 0;
    }
    owner.ActiveLogFile = owner.GetLogFileName();
    if (FLogCount == 0 || FLogCount % 1000 == 0)
        rollOverWhenFull(today);
    if (toFile)
        openLogFile();

    std::string sysLogTag, sysLogHost;
    int sysLogPort = 0;
    if (sysLogActive) {
        sysLogTag = StringToUtf8(UpperCaseW(owner.ServerTechName.Get()));
        sysLogHost = StringToUtf8(owner.SysLogServer.Get());
        sysLogPort = owner.SysLogPort;
        if (FSysLogClient->Connected() &&
            (FSysLogClient->Host() != sysLogHost || FSysLogClient->Port() != sysLogPort))
            FSysLogClient->Disconnect();
    }

    bool first = true;
    for (size_t index = 0; index < count; ++index) {
        const TnvLogRecord &rec = records_[index];
        // The folder and size tests run on every thousandth record.
        if (!first && FLogCount % 1000 == 0) {
            createLogFolder();
            if (toFile) {
                flushFile();
                const String before = owner.ActiveLogFile.Get();
                rollOverWhenFull(today);
                if (owner.ActiveLogFile.Get() != before) {
                    closeLogFile();
                    openLogFile();
                }
            }
        }
        first = false;
        ++FLogCount;
        if (toFile) {
            if (fd_ >= 0) {
                logline::AppendLogTextAnsi(fileBuf_, rec.LogType, rec.Text, rec.TimeStamp,
                                           rec.Address, true);
                fileBuf_ += "\r\n";
                if (fileBuf_.size() >= kFlushBytes)
                    flushFile();
            }
        }

        const TnvLogInfoType type = rec.LogInfoType;
        if (sysLogActive && type != nvLog_Trace && LogLevelAllows(sysLogLevel, type)) {
            try {
                if (!FSysLogClient->Connected())
                    FSysLogClient->Connect(sysLogHost, sysLogPort, owner.SysLogTimeOut);
                FSysLogClient->Send(sysLogTag, StringToUtf8(rec.Text), owner.SysLogFacility,
                                    sysLogSeverity(type));
            } catch (const std::exception &e) {
                report(std::string("EXCEPTION: could not contact syslog server (") + e.what() +
                       ")");
            }
        }

        if (snmpActive &&
            (type == nvLog_Error || type == nvLog_Warning || type == nvLog_Critical)) {
            try {
                std::vector<uint32_t> ent = {1, 3, 6, 1, 4, 1, SnmpTrapSender::kEnterpriseNumber};
                const logclock::Civil s = logclock::Decode(owner.StartDate);
                char started[32];
                std::snprintf(started, sizeof started, "%04d-%02d-%02d %02d:%02d:%02d", s.Year,
                              s.Month, s.Day, s.Hour, s.Minute, s.Second);
                const double upSeconds = (owner.GetLogNow() - owner.StartDate) * 86400.0;
                const int64_t up = std::max<int64_t>(0, std::llround(upSeconds));
                std::vector<SnmpVarBind> vars(6);
                const std::string values[6] = {StringToUtf8(owner.ServerName.Get()),
                                               StringToUtf8(owner.ServerTechName.Get()),
                                               started,
                                               std::to_string(up),
                                               StringToUtf8(rec.LogType),
                                               StringToUtf8(rec.Text)};
                for (uint32_t i = 0; i < 6; ++i) {
                    vars[i].Oid = ent;
                    vars[i].Oid.push_back(i);
                    vars[i].Value = values[i];
                }
                FSnmpClient->Send(StringToUtf8(owner.SNMPServer.Get()), owner.SNMPPort, ent, 1,
                                  static_cast<uint32_t>(up * 100), vars);
            } catch (const std::exception &e) {
                report(std::string("EXCEPTION: could not contact snmp server (") + e.what() + ")");
            }
        }

        if (!asService) {
            const bool hide =
                (type == nvLog_Debug && logLevel <= 3) || (type == nvLog_Trace && logLevel <= 4);
            if (!hide) {
                line_.clear();
                logline::AppendLogTextW(line_, rec.LogType, rec.Text, rec.TimeStamp, rec.Address,
                                        true);
                if (colours)
                    consoleBuf_ += consoleColour(type);
                if (line_.size() > kConsoleWidth) {
                    logline::AppendUtf8(consoleBuf_, StringView(line_).substr(0, 146));
                    consoleBuf_ += "...";
                } else {
                    logline::AppendUtf8(consoleBuf_, line_);
                }
                consoleBuf_ += '\n';
                if (consoleBuf_.size() >= kFlushBytes) {
                    logline::WriteAll(outFd_, consoleBuf_);
                    consoleBuf_.clear();
                }
            }
        }
    }
    if (toFile)
        closeLogFile();
    if (!consoleBuf_.empty()) {
        logline::WriteAll(outFd_, consoleBuf_);
        consoleBuf_.clear();
    }
}

} // namespace nv
