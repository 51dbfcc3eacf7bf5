// The configuration tree object: creation, connection checks and rebuilds, the watchdog, the
// table layout probe, change stamps and the failure convention.
#include "config/nvConfigManager.h"

#include "config/nvADO.h"
#include "config/nvConfigManager_internal.h"
#include "config/nvConfigSeams.h"
#include "config/nvNorvik.h"
#include "foundation/nvExceptions.h"
#include "foundation/nvUnicode.h"
#include "platform/db/nvDbSchema.h"
#include "system/nvToolsEvo2.h"

#include <chrono>
#include <climits>

namespace nv {

using namespace config_detail;

namespace {

// A whole number of the machine's system settings ("SOFTWARE\\norvik\\System\\"), never created.
int registry_int(const char16_t *Name, int Default) {
    const int64_t v = norvik_detail::ReadInt(false, u"System", Name, Default);
    return v < INT32_MIN || v > INT32_MAX ? Default : static_cast<int>(v);
}

} // namespace

TnvConfigDbSettings TnvConfigManager::ReadDbSettings() {
    TnvConfigDbSettings s;
    s.DbConReadRetries = registry_int(u"DbConReadRetries", 2);
    s.DbConTimeout = registry_int(u"DbConTimeout", 120);
    s.DbConLoginTimeout = registry_int(u"DbConLoginTimeout", 10);
    s.DbConCmdTimeout = registry_int(u"DbConCmdTimeout", 180);
    s.DbConCmdTimeoutQuery = registry_int(u"DbConCmdTimeout", 120);
    s.DbConCheckInterval = registry_int(u"DbConCheckInterval", 1800);
    // Without a "DatabaseType" value the family of the connection serves (see creation).
    s.DatabaseType = norvik_detail::HasMachineValue(u"System", u"DatabaseType")
                         ? TnvNorvik::GetDatabaseType(true, nvDBT_MSSQL)
                         : nvDBT_Unknown;
    s.ConnectionString = TnvNorvik::GetConnectionString(true);
    return s;
}

// ---- THelperThread ---------------------------------------------------------------------------

THelperThread::THelperThread(uint32_t Interval, TCheckCallBackProc Proc)
    : AdoCheckInterval(Interval), CheckCallBackProc(std::move(Proc)) {}

THelperThread::~THelperThread() {
    std::unique_lock<std::mutex> lock(state_->Mutex);
    state_->Terminated = true;
    state_->Wake.notify_all();
    // A check running on another thread uses this object: it finishes first. On the
    // watchdog's own thread (its check ends its owner) there is nothing to wait for.
    if (thread_.get_id() != std::this_thread::get_id())
        state_->Idle.wait(lock, [this] { return !state_->Checking; });
    lock.unlock();
    if (thread_.joinable())
        thread_.detach();
}

void THelperThread::Start() {
    thread_ = std::thread([this, s = state_] { Execute(s, this); });
}

void THelperThread::Terminate() {
    std::lock_guard<std::mutex> lock(state_->Mutex);
    state_->Terminated = true;
    state_->Wake.notify_all();
}

void THelperThread::Execute(const std::shared_ptr<State> &S, THelperThread *Self) {
    // Self is used only while not terminated, under the shared lock, or during a check that
    // its destructor waits for.
    std::unique_lock<std::mutex> lock(S->Mutex);
    for (;;) {
        // A tick: a second, cut short by Terminate.
        if (S->Wake.wait_for(lock, std::chrono::milliseconds(1000), [&S] { return S->Terminated; }))
            return;
        if (++Self->TimerTicks >= Self->AdoCheckInterval) {
            Self->TimerTicks = 0;
            if (Self->CheckCallBackProc) {
                S->Checking = true;
                lock.unlock();
                Self->CheckCallBackProc();
                lock.lock();
                S->Checking = false;
                S->Idle.notify_all();
            }
        }
    }
}

// ---- creation and destruction ----------------------------------------------------------------

TnvConfigManager::TnvConfigManager(bool r8Init, const String &UserConStr, const String &TableName)
    : CfgTabName(TableName), r8Mode(r8Init) {
    try {
        Username = TnvTools::GetUserNameEx(8);
    } catch (const std::exception &) {
        Username = TnvTools::GetUserName();
    }
    LastDbChangeTicks = TickCount();
    try {
        Settings = ConfigSeams().Get(&TnvConfigSeams::DbSettingsReader)();
        MaxDbRetry = Settings.DbConReadRetries;
        ConnectionString = UserConStr.empty() ? Settings.ConnectionString : UserConStr;
        db::ConnectOptions options;
        options.connect_timeout_s = Settings.DbConTimeout;
        options.login_timeout_s = Settings.DbConLoginTimeout;
        options.command_timeout_s = Settings.DbConCmdTimeout;
        ADOConnection = std::make_unique<db::Connection>(StringToUtf8(ConnectionString), options);
        try {
            ADOConnection->open();
        } catch (const std::exception &e) {
            Message = u"ado connection exception (" + error_text(e) + u")";
            ConnectFailed(TnvADO::ConnectFailureText(*ADOConnection, e));
        }
        DatabaseType = Settings.DatabaseType;
        if (DatabaseType == nvDBT_Unknown)
            DatabaseType = ADOConnection->is_open()
                               ? database_type_of(ADOConnection->database_type())
                               : nvDBT_MSSQL;
        TableStructureType = GetTableStructureType();
        if (r8Init) {
            try {
                LoadWellKnownIds(false);
                const String common = u"/norvik/Software/Basics/Common";
                const auto number = [&](const char16_t *Name, const Variant &Default) {
                    const Variant v = GetConfigValue(common, Name, Default, true);
                    try {
                        return v.IsEmpty() || v.IsNull() ? Default.AsInt64() : v.AsInt64();
                    } catch (const std::exception &) {
                        return Default.AsInt64();
                    }
                };
                CacheSize = static_cast<int>(std::clamp<int64_t>(
                    number(u"ConfigCacheSize", Variant(static_cast<uint16_t>(1000))), 0, 100000));
                CacheLeaseTime = static_cast<uint32_t>(
                    number(u"ConfigCacheLeaseTime", Variant(static_cast<uint32_t>(600000))));
                CacheCheckTime = static_cast<uint32_t>(
                    number(u"ConfigCacheCheckTime", Variant(static_cast<uint16_t>(5000))));
            } catch (const std::exception &e) {
                // Creation stops here: no cache slots and no watchdog for this instance.
                Message = error_text(e);
                return;
            }
        }
        ConfigCache.resize(static_cast<size_t>(std::max(CacheSize, 0)));
        InitCache();
        HelperThread = std::make_unique<THelperThread>(
            static_cast<uint32_t>(std::max(Settings.DbConCheckInterval, 1)),
            [this] { WStringCheckCallBackProc(); });
        HelperThread->Start();
    } catch (const std::exception &e) {
        // Creation always yields an instance; its Message tells what went wrong.
        Message = error_text(e);
        if (!ADOConnection)
            ADOConnection = std::make_unique<db::Connection>(StringToUtf8(ConnectionString));
    }
}

TnvConfigManager::~TnvConfigManager() {
    try {
        HelperThread.reset(); // waits for a running check
        { std::lock_guard<std::recursive_mutex> db(DatabaseLock); }
        { std::lock_guard<std::recursive_mutex> cache(CacheLock); }
        ADODataSet.reset();
        prepared_.clear();
        for (auto &slot : slots_)
            slot.Query.reset();
        if (ADOConnection)
            ADOConnection->close();
        ADOConnection.reset();
        Message.clear();
    } catch (const std::exception &e) {
        Message = error_text(e);
    }
}

// ---- connection ------------------------------------------------------------------------------

String TnvConfigManager::ConnectionStatus() {
    // The status is read with a round trip, so a session the server has dropped reads offline.
    return ADOConnection && ADOConnection->is_alive() ? u"1" : u"0";
}

bool TnvConfigManager::IsConnected() {
    std::lock_guard<std::recursive_mutex> lock(DatabaseLock);
    try {
        const String status = ConnectionStatus();
        if (status == u"1") {
            Message = u"database connection is online";
            return true;
        }
        // The offline state with its reason: the last failed connect of this instance, or
        // one of its target that the database layer remembers.
        Message =
            LastConnectFailure.empty() ? TnvADO::OfflineText(*ADOConnection) : LastConnectFailure;
        return false;
    } catch (const std::exception &e) {
        Message = u"error during database connection check (" + error_text(e) + u")";
        return false;
    }
}

bool TnvConfigManager::CheckADOConnection() {
    std::lock_guard<std::recursive_mutex> lock(DatabaseLock);
    try {
        const int count = ++ADOConCheckCount;
        const String status = ConnectionStatus();
        if (status == u"1" && count % 5 != 0)
            return true;
        // A session that answers is not given up for a rebuild that could not connect now:
        // another connection's failed connect of the target is remembered.
        if (status == u"1" &&
            !db::pending_connect_failure(ADOConnection->connection_string()).empty())
            return true;
        // A connect of the target that failed a moment ago is not tried again: the database
        // layer answers at once with its reason (every lookup of a start-up runs this check).
        String text;
        const bool restored = TnvADO::Reconnect(*ADOConnection, Settings.ReconnectDelayMs, text);
        Message = text;
        if (restored)
            LastConnectFailure.clear();
        else
            ConnectFailed(text);
        return restored;
    } catch (const std::exception &e) {
        Message = u"error during database connection check (" + error_text(e) + u")";
        return false;
    }
}

void TnvConfigManager::ConnectFailed(const String &Text) {
    std::lock_guard<std::recursive_mutex> lock(DatabaseLock);
    LastConnectFailure = Text;
}

void TnvConfigManager::WStringCheckCallBackProc() {
    CheckADOConnection();
}

void TnvConfigManager::RaiseException(const String &MyMessage) {
    if (RaiseExceptions)
        throw Exception(MyMessage);
}

void TnvConfigManager::HandleFailure(const std::exception &e, bool CheckConnection) {
    // A missing table is no lost connection: its connection is not checked.
    const String missing = TnvADO::MissingTableText(*ADOConnection, e, CfgTabName);
    Message = missing.empty() ? error_text(e) : missing;
    if (CheckConnection && missing.empty())
        CheckADOConnection();
    RaiseException(Message.Get());
}

std::string TnvConfigManager::TableSql() const {
    const std::string t = StringToUtf8(CfgTabName);
    if (!db::is_plain_identifier(t))
        throw db::DbError("invalid table name \"" + t + "\"");
    return t;
}

TTableStructureType TnvConfigManager::GetTableStructureType() {
    std::lock_guard<std::recursive_mutex> lock(DatabaseLock);
    try {
        if (!ADODataSet)
            ADODataSet = std::make_unique<db::Query>(
                *ADOConnection, "SELECT ID,PARENTID,KEYNAME,DIMENSION,DATATYPE,KEYVALUE,"
                                "CHANGEUSER,CHANGEDATE FROM " +
                                    TableSql() + " WHERE ID = :FAKEID");
        ADODataSet->bind("FAKEID", "NIL");
        db::DataSet ds = ADODataSet->open();
        ds.close();
        return TST_V2;
    } catch (const std::exception &) {
        return TST_V1;
    }
}

bool TnvConfigManager::ExtendRecord(db::Params &Row) {
    if (TableStructureType == TST_V2 && TrackChanges) {
        Row.emplace_back("CHANGEUSER", StringToUtf8(Username));
        Row.emplace_back("CHANGEDATE", db::Date{now_date()});
    }
    return true;
}

bool TnvConfigManager::ExtendRecord(db::Params &Row, const String &User, double Date,
                                    bool ForceTrackChanges) {
    if (TableStructureType == TST_V2 && (TrackChanges || ForceTrackChanges) && !User.empty()) {
        Row.emplace_back("CHANGEUSER", StringToUtf8(User));
        Row.emplace_back("CHANGEDATE", db::Date{Date});
    }
    return true;
}

bool TnvConfigManager::IsTIdStringEmpty(const TIdType &Id) {
    for (uint8_t i = 0; i < Id.Length; ++i)
        if (Id.Chars[i] != ' ')
            return false;
    return true;
}

} // namespace nv
