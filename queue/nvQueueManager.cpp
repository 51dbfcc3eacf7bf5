// The queue manager: creation and destruction, the table generation probe, the connection
// test and rebuild, and the watchdog.
#include "queue/nvQueueManager.h"

#include "config/nvADO.h"
#include "config/nvNorvik.h"
#include "foundation/nvExceptions.h"
#include "foundation/nvUnicode.h"
#include "platform/db/nvDbSchema.h"
#include "platform/nvPaths.h"
#include "queue/nvQueueManager_claimstate.h"
#include "queue/nvQueueManager_internal.h"
#include "system/nvFiles.h"

namespace nv {

using namespace queue_detail;

namespace {

// The run's queue manager (OfRun), made on first use.
std::mutex g_runLock;
std::shared_ptr<TnvQueueManager> g_run;

TnvDatabaseType database_type_of(db::DatabaseType t) {
    static_assert(static_cast<int>(db::DatabaseType::SQLite) == nvDBT_SQLite);
    static_assert(static_cast<int>(db::DatabaseType::Informix) == nvDBT_Informix);
    return static_cast<TnvDatabaseType>(static_cast<int>(t));
}

} // namespace

TnvQueueSettings TnvQueueManager::ReadSettings() {
    TnvQueueSettings s;
    s.ConnectionString = TnvNorvik::GetConnectionString(false);
    s.DatabaseType = norvik_detail::HasMachineValue(u"System", u"DatabaseType")
                         ? TnvNorvik::GetDatabaseType(true, nvDBT_MSSQL)
                         : nvDBT_Unknown;
    s.BlobPath = TnvNorvik::GetBlobPath();
    TnvConfigManager cfg(false, String(), u"nv_configuration");
    cfg.RaiseExceptions = true;
    if (!cfg.Message.empty() && !cfg.IsConnected())
        throw Exception(cfg.Message.Get());
    s.LoginTimeoutS = cfg.DbSettings().DbConLoginTimeout;
    const Variant v = cfg.GetConfigValue(u"/norvik/Software/norvik vesk daemon/Basics", u"BlobPath",
                                         Variant(s.BlobPath), false);
    s.BlobPath = TnvFiles::CheckPathExt(TnvTypes::VarToStrExt(v));
    // The claim settings: the tree's value of the daemon's basics, a machine's registry value
    // over it.
    const auto claimSetting = [&](const char16_t *name, int64_t def) {
        const std::string t = u8(TnvTypes::VarToStrExt(cfg.GetConfigValue(
            u"/norvik/Software/norvik vesk daemon/Basics", name, Variant(def), false)));
        char *end = nullptr;
        const long long tree = std::strtoll(t.c_str(), &end, 10);
        const int64_t value = end == t.c_str() || *end ? def : tree;
        return norvik_detail::ReadInt(false, u"System", name, value);
    };
    s.ClaimLeaseMs = std::max<int64_t>(1, claimSetting(u"ClaimLeaseSeconds", 300)) * 1000;
    s.ClaimRenewMs = std::max<int64_t>(0, claimSetting(u"ClaimRenewSeconds", 0)) * 1000;
    s.ClaimExpiryLimit =
        static_cast<int32_t>(std::max<int64_t>(0, claimSetting(u"ClaimExpiryLimit", 3)));
    return s;
}

TnvQueueManager::TnvQueueManager() : TnvQueueManager(ReadSettings()) {}

std::shared_ptr<TnvQueueManager> TnvQueueManager::OfRun() {
    std::lock_guard<std::mutex> lock(g_runLock);
    if (!g_run)
        g_run = std::make_shared<TnvQueueManager>();
    return g_run;
}

std::shared_ptr<TnvQueueManager>
TnvQueueManager::ExchangeRun(std::shared_ptr<TnvQueueManager> Manager) {
    std::lock_guard<std::mutex> lock(g_runLock);
    return std::exchange(g_run, std::move(Manager));
}

String TnvQueueManager::RunnerHost() {
    String from = u"the environment variable NORVIK_RUNNER_HOST";
    // Set but empty is a mistake (a variable that expanded to nothing), not "unset": the
    // machine's host name would count no death of runners that start under new host names.
    const char *named = std::getenv("NORVIK_RUNNER_HOST");
    if (named && !*named)
        throw Exception(u"the environment variable NORVIK_RUNNER_HOST is set but empty: name "
                        u"the runner host there, or remove the variable for the registry value "
                        u"RunnerHost or the machine's host name");
    std::string host = named ? named : "";
    if (host.empty()) {
        from = u"the registry value RunnerHost of HKEY_LOCAL_MACHINE\\SOFTWARE\\norvik\\System";
        host = u8(norvik_detail::ReadString(false, u"System", u"RunnerHost", String()));
    }
    if (host.empty())
        return Utf8ToString(machine_host_name());
    if (const std::string problem = runner_host_problem(host); !problem.empty())
        throw Exception(
            u"the runner host \"" + Utf8ToString(host) + u"\" of " + from +
            u" cannot be a folder name (" + Utf8ToString(problem) +
            u"): name the host with letters, digits, \"-\", \"_\" and \".\", not \"-\" first");
    return Utf8ToString(host);
}

TnvRunRecordPlace TnvQueueManager::ReadRunRecordPlace() {
    return {TnvNorvik::GetDataPath() + u"claims/", RunnerHost()};
}

TnvRunRecordPlace TnvQueueManager::ExchangeRunRecords(TnvRunRecordPlace Place) {
    const std::shared_ptr<RunRecord> before = RunRecord::ExchangeProcess(
        Place.Folder.empty()
            ? nullptr
            : std::make_shared<RunRecord>(RecordPlace{u8(Place.Folder), u8(Place.Host)}));
    if (!before)
        return {};
    return {Utf8ToString(before->Place().Folder), Utf8ToString(before->Place().Host)};
}

String TnvQueueManager::EndRun(const String &Why) {
    const std::shared_ptr<RunRecord> run = RunRecord::Process();
    if (!run)
        return {};
    const std::string error = run->End(u8(Why)).Error;
    if (!error.empty())
        say_on_stderr(error);
    return Utf8ToString(error);
}

TnvQueueManager::TnvQueueManager(const TnvQueueSettings &Settings_) : Settings(Settings_) {
    Message.clear();
    ConnectionString = Settings.ConnectionString;
    BlobPath = TnvFiles::CheckPathExt(Settings.BlobPath.empty() ? TnvNorvik::GetBlobPath()
                                                                : Settings.BlobPath);
    ConsoleTools = std::make_unique<TnvConsoleTools>(false);
    // Warnings and refusals reach the run's log too, when a program installed one.
    ConsoleTools->PassToRunLog = true;
    TnvFiles::CreatePath(BlobPath);
    db::ConnectOptions options;
    options.connect_timeout_s = 10;
    options.command_timeout_s = 120;
    options.login_timeout_s = Settings.LoginTimeoutS;
    // A server that stops answering (stopped, or cut off without the connection closing) holds
    // no statement, nor the connection check, longer than the login timeout; a row lock or a
    // long statement of a server that answers waits for the server's own limit.
    options.watch_answers = true;
    // The driver's own bound, for a server whose sockets the watch cannot tell.
    options.answer_timeout_s = options.command_timeout_s + 10;
    options.idle_transaction_s = options.idle_session_s =
        queue_session_idle_s(Settings.ClaimLeaseMs, Settings.LoginTimeoutS);
    ADOConnection = std::make_unique<db::Connection>(u8(ConnectionString), options);
    try {
        ADOConnection->open();
    } catch (const std::exception &e) {
        throw Exception(u"queue database connection failed (" + error_text(e) + u")");
    }
    DatabaseType = Settings.DatabaseType != nvDBT_Unknown
                       ? Settings.DatabaseType
                       : database_type_of(ADOConnection->database_type());
    QueueTableName =
        Settings.QueueTableName.empty() ? String(u"nv_queue") : Settings.QueueTableName;
    QueueTableType = GetTableStructureType();
    claims_ = std::make_unique<ClaimState>(
        ClaimContext{
            *ADOConnection, [this](const std::string &sql) -> db::Query & { return Prepared(sql); },
            DatabaseLock, u8(QueueTableName), u8(ConnectionString),
            Settings.Claims ? Settings.Claims : ClaimRegistry::Process(),
            [this](TnvLogInfoType type, const String &text, const std::string &id) {
                // Lines about claims go to the run's log whole, whatever their type.
                ConsoleTools->Log(type, text, u"localhost");
                TnvConsoleTools::NoteInRunLog(type, text, u"localhost", ConsoleTools.get());
                if (!id.empty())
                    TryDocLog(String(), type, text, id, u"SYSTEM");
            },
            Settings.Record ? Settings.Record : RunRecord::Process()},
        Settings);
    {
        std::lock_guard<std::recursive_mutex> lock(DatabaseLock);
        claims_->TableExists();
        claims_->RunnersExist();
        claims_->PendingExist();
    }
    // Runs of this host that ended, or died, while holding claims are judged now: their
    // documents come back at once.
    claims_->JudgeLeftRuns();
    HelperThread = std::make_unique<THelperThread>(std::max<uint32_t>(Settings.CheckInterval, 1),
                                                   [this] { WStringCheckCallBackProc(); });
    HelperThread->Start();
}

TnvQueueManager::~TnvQueueManager() {
    try {
        // Joined here, so a check that falls due now never reaches a destroyed manager.
        HelperThread.reset();
        // Claims still held are no longer renewed: they run out and are taken over.
        if (claims_ && ADOConnection)
            claims_->Stop();
        std::lock_guard<std::recursive_mutex> lock(DatabaseLock);
        prepared_.clear();
        if (ADOConnection)
            ADOConnection->close();
        ADOConnection.reset();
        ConsoleTools.reset();
        Message.clear();
    } catch (const std::exception &e) {
        Message = error_text(e);
    }
}

std::string TnvQueueManager::TableSql() const {
    const std::string t = u8(QueueTableName);
    if (!db::is_plain_identifier(t))
        throw db::DbError("invalid table name \"" + t + "\"");
    return t;
}

db::Query &TnvQueueManager::Prepared(const std::string &Sql) {
    // The first statement after a pause finds out first whether the server kept the session.
    CheckIdle();
    auto it = prepared_.find(Sql);
    if (it == prepared_.end())
        it = prepared_.emplace(Sql, std::make_unique<db::Query>(*ADOConnection, Sql)).first;
    it->second->clear_bindings();
    return *it->second;
}

TnvQueueTableType TnvQueueManager::GetTableStructureType() {
    std::lock_guard<std::recursive_mutex> lock(DatabaseLock);
    const auto probe = [this](const std::string &sql) {
        try {
            db::DataSet ds = ADOConnection->query(sql, {{"FAKEID", db::Value("NIL")}});
            ds.close();
            return true;
        } catch (const std::exception &) {
            return false;
        }
    };
    std::string table;
    try {
        table = TableSql();
    } catch (const std::exception &) {
        return nvQTT_V1;
    }
    if (probe("SELECT ID,DOCTYPE,MESSAGES,SUBJECT,ORIGIN FROM " + table + " WHERE ID = :FAKEID"))
        return nvQTT_V3;
    if (probe("SELECT ID,DOCTYPE,MESSAGES,SUBJECT FROM " + table + " WHERE ID = :FAKEID"))
        return nvQTT_V2;
    return nvQTT_V1;
}

bool TnvQueueManager::IsConnected() {
    // The status is read with a round trip on the connection, which is not safe beside a
    // running statement: the database lock is taken as well.
    std::lock_guard<std::recursive_mutex> lock(DatabaseLock);
    std::lock_guard<std::mutex> check(CheckLock);
    try {
        return ADOConnection && ADOConnection->is_alive();
    } catch (const std::exception &e) {
        Message = u"error during database connection check (" + error_text(e) + u")";
        return false;
    }
}

bool TnvQueueManager::CheckADOConnection() {
    std::lock_guard<std::recursive_mutex> lock(DatabaseLock);
    try {
        if (ADOConnection->is_alive())
            return true;
        String text;
        const bool restored = TnvADO::Reconnect(*ADOConnection, Settings.ReconnectDelayMs, text);
        Message = text;
        return restored;
    } catch (const std::exception &e) {
        Message = u"error during database connection check (" + error_text(e) + u")";
        return false;
    }
}

void TnvQueueManager::WStringCheckCallBackProc() {
    CheckADOConnection();
}

} // namespace nv
