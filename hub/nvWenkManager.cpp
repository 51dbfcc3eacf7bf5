// The Wenk manager: construction with its settings, destruction, the connection pool and the
// connections the operations borrow from it, the log routine and the alert mail.
#include "hub/nvWenkManager.h"

#include "config/nvNorvik.h"
#include "foundation/nvStrings_compress.h"
#include "foundation/nvSysUtils.h"
#include "hub/nvWenkManager_internal.h"
#include "net/nvMailTools.h"
#include "platform/db/nvDbSchema.h"
#include "platform/nvHeldFolder.h"
#include "system/nvFiles.h"
#include "system/nvToolsEvo2.h"

#include <sys/stat.h>

namespace nv {

namespace hub_detail {

// ---- connections -----------------------------------------------------------------------------

namespace {

// The connections borrowed on this thread, innermost first.
thread_local BorrowedConnection *t_borrowed = nullptr;

// Bounds only the connections kept idle, not those open at one time: a fifth one given back while
// four are idle is destroyed.
constexpr size_t kIdleConnections = 4;

} // namespace

ConnectionPool::ConnectionPool(std::string ConnectionString, int LoginTimeout)
    : connectionString_(std::move(ConnectionString)), loginTimeout_(LoginTimeout) {}

ConnectionPool::~ConnectionPool() = default;

// Reuses the connection given back last, or opens a new one when none is idle. The mutex is
// released while connecting, so a slow server does not block threads that could take or return an
// idle connection. A failed open raises to the caller and leaves the pool unchanged.
std::unique_ptr<PooledConnection> ConnectionPool::Take() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!idle_.empty()) {
            auto c = std::move(idle_.back());
            idle_.pop_back();
            return c;
        }
    }
    db::ConnectOptions options;
    options.connect_timeout_s = 30;
    options.command_timeout_s = 0; // none, as the hub's statements have always run
    options.login_timeout_s = loginTimeout_;
    // A server that stops answering holds no statement longer than the login timeout; a row
    // lock or a long statement of a server that answers is waited for.
    options.watch_answers = true;
    auto c = std::make_unique<PooledConnection>();
    c->Connection = std::make_unique<db::Connection>(connectionString_, options);
    c->Connection->open();
    std::lock_guard<std::mutex> lock(mutex_);
    // The database family is known only once a connection is open; Type() answers from this stored
    // value afterwards.
    type_ = c->Connection->database_type();
    return c;
}

// Takes ownership whatever the outcome. A connection that is closed, still inside a transaction or
// has lost one is destroyed here instead of pooled, so the next borrower cannot inherit half-done
// work.
void ConnectionPool::Give(std::unique_ptr<PooledConnection> Connection) noexcept {
    if (!Connection)
        return;
    const db::Connection &c = *Connection->Connection;
    if (!c.is_open() || c.in_transaction() || c.transaction_lost())
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (idle_.size() < kIdleConnections)
        idle_.push_back(std::move(Connection));
}

db::DatabaseType ConnectionPool::Type() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (type_ != db::DatabaseType::Unknown)
            return type_;
    }
    // With no family known yet, one connection is opened and returned just to learn it. Both calls
    // lock mutex_ themselves, so the check above must have released it; holding it here would
    // deadlock.
    Give(Take());
    std::lock_guard<std::mutex> lock(mutex_);
    return type_;
}

// Walks this thread's chain of borrowers and shares the connection of the innermost one on the
// same pool, which is how nested operations join the caller's transaction. Only a borrower that
// finds none takes a connection and holds it in own_.
BorrowedConnection::BorrowedConnection(ConnectionPool &Pool) : pool_(Pool) {
    for (BorrowedConnection *l = t_borrowed; l; l = l->prev_)
        if (&l->pool_ == &Pool) {
            conn_ = l->conn_;
            break;
        }
    if (!conn_) {
        own_ = Pool.Take();
        conn_ = own_.get();
    }
    // Linking comes after Take(): if that raises, the destructor never runs, and an earlier link
    // would leave t_borrowed pointing at a dead object.
    prev_ = t_borrowed;
    t_borrowed = this;
}

// Borrowers must end on the thread that made them and in reverse order, since the chain head is
// simply set back to the previous one. A nested borrower has no own_ and leaves the connection to
// the outer one.
BorrowedConnection::~BorrowedConnection() {
    t_borrowed = prev_;
    if (own_)
        pool_.Give(std::move(own_));
}

// Statements are cached per connection by their exact text, so nested borrowers asking for the
// same text get the same Query object. The reference is good only while the pooled connection
// lives.
db::Query &BorrowedConnection::Prepared(const std::string &Sql) {
    auto &slot = conn_->Prepared[Sql];
    if (!slot)
        slot = std::make_unique<db::Query>(*conn_->Connection, Sql);
    return *slot;
}

// Closing makes the later Give() drop the connection instead of pooling it. In a nested borrower
// this does nothing, because the outer one still uses the connection.
void BorrowedConnection::discard() noexcept {
    if (own_)
        own_->Connection->close();
}

bool IsRetryable(const db::DbError &e) {
    // SQLSTATE class 40 is a transaction rollback, such as 40001. MySQL's deadlock (1213) and lock
    // wait timeout (1205) are also matched by number, as the latter comes with the general state
    // HY000.
    if (e.connection_lost() || e.sql_state().rfind("40", 0) == 0 || e.native_code() == 1213 ||
        e.native_code() == 1205)
        return true;
    // An error with a SQLSTATE has been fully judged above; the test below reads the number as an
    // SQLite code.
    if (!e.sql_state().empty())
        return false;
    // Extended SQLite codes keep the primary code in the low byte: SQLITE_BUSY_SNAPSHOT is 517,
    // and 517 & 0xff gives 5.
    const long rc = e.native_code() & 0xff;
    return rc == 5 || rc == 6; // SQLITE_BUSY, SQLITE_LOCKED
}

bool IsDuplicateKey(const db::DbError &e) {
    if (!e.sql_state().empty())
        return e.sql_state().compare(0, 2, "23") == 0;
    // The extended code is compared whole, because its low byte, 19, is shared by every SQLite
    // constraint failure: 1555 is 6 * 256 + 19 and 2067 is 8 * 256 + 19.
    const long rc = e.native_code();
    return rc == 1555 || rc == 2067; // SQLITE_CONSTRAINT_PRIMARYKEY, _UNIQUE
}

// Returns true when the content must come from the file BlobLink; if BlobData is filled too, the
// data wins and the link is not checked. A compressed file blob keeps its flag and is not unpacked
// here.
bool PrepareBlobSource(TnvBlob &b) {
    const bool fileBlob = !b.BlobLink.empty() && b.BlobData.empty();
    if (fileBlob) {
        // The name itself, not what a link there points at: a link could lead anywhere.
        struct stat st;
        if (::lstat(U8(b.BlobLink).c_str(), &st) != 0)
            throw Exception(u"sourcefile " + b.BlobLink + u" does not exists!");
        if (!S_ISREG(st.st_mode))
            throw Exception(u"sourcefile " + b.BlobLink + u" is not a regular file");
    }
    if (!fileBlob && b.Compressed) {
        b.BlobData = TnvStringsCompress::DecompressString(b.BlobData);
        // Cleared together with the unpacking, so a second call on the same blob does not
        // decompress plain data.
        b.Compressed = false;
    }
    return fileBlob;
}

// ---- text helpers ----------------------------------------------------------------------------

String PlainTrim(const String &s) {
    return Trim(s);
}

AnsiString PlainTrim(const AnsiString &s) {
    size_t b = 0, e = s.size();
    // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative there,
    // compare as at most 32 and be trimmed away. Text of blanks only ends with b equal to e and
    // gives an empty string.
    while (b < e && static_cast<unsigned char>(s[b]) <= 32)
        ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32)
        --e;
    return s.substr(b, e - b);
}

String ErrorText(const std::exception &e) {
    if (auto *ne = dynamic_cast<const Exception *>(&e))
        return ne->Message();
    return Utf8ToString(e.what());
}

std::string Stamp(TDateTime d) {
    return TnvDateTime::DateTimeToTimeStampStr(d);
}

// A table name cannot be bound as a statement parameter and goes into the SQL text itself, so
// anything but a plain identifier is refused.
std::string TableSql(const String &Name) {
    const std::string t = U8(Name);
    if (!db::is_plain_identifier(t))
        throw Exception(u"invalid table name \"" + Name + u"\"");
    return t;
}

} // namespace hub_detail

using namespace hub_detail;

namespace {

// A setting that is missing or cannot be converted yields Default, so a mistyped value in the tree
// does not stop the manager from starting.
bool VarBool(const Variant &v, bool Default) {
    try {
        if (v.IsEmpty() || v.IsNull())
            return Default;
        return v.AsBoolean();
    } catch (const std::exception &) {
        return Default;
    }
}

int32_t VarInt(const Variant &v, int32_t Default) {
    try {
        if (v.IsEmpty() || v.IsNull())
            return Default;
        return v.AsInteger();
    } catch (const std::exception &) {
        return Default;
    }
}

} // namespace

TnvWenkManager::TnvWenkManager() {
    // 1. and 2.
    Message.clear();
    FConnectionString = TnvNorvik::GetConnectionString(false);
    BlobPath = TnvNorvik::GetDataPath() + u"wenk/";
    FPubTempPath = TnvNorvik::GetPubRootPath() + u"temp/";
    FPubSupplyFolder = TnvNorvik::GetSupplyPath();
    FTempPath = TnvNorvik::GetTempPath(true, false);
    // 3. and 4.
    FOwnerId = TnvTools::CreateId();
    TickSource = [] { return TnvTools::GetTickCount(); };
    IdSource = [] { return TnvTools::CreateId(); };
    FQueueTools = std::make_unique<TnvQueueTools>();
    // An empty list, so that the pointer is not null before the first refresh swaps in the real
    // one.
    FWorkQueues = std::make_shared<const TnvWenkWorkQueues>();
    FConsoleTools = std::make_unique<TnvConsoleTools>(false);
    FTackLocks.assign(100, TnvTackLock());
    // 5.
    FConfigManager = std::make_unique<TnvConfigManager>(true, String(), u"nv_configuration");
    // Created after the configuration manager, which supplies the login timeout.
    FPool = std::make_unique<ConnectionPool>(U8(FConnectionString),
                                             FConfigManager->DbSettings().DbConLoginTimeout);
    FConfigManager->RaiseExceptions = true;
    FConfigManager->CacheEnabled = true;
    // Exceptions were not yet switched on while the object was constructed, so a failed connection
    // is looked for in Message. A message from a connected object does not stop the start.
    if (!FConfigManager->Message.empty() && !FConfigManager->IsConnected())
        throw Exception(FConfigManager->Message.Get());
    // 6.
    TnvConfigManager &cfg = *FConfigManager;
    const auto text = [&cfg](const String &Node, const String &Key, const String &Default,
                             bool Create) {
        return TnvTypes::VarToStrExt(cfg.GetConfigValue(Node, Key, Variant(Default), Create));
    };
    BlobPath = TnvFiles::CheckPathExt(text(kWenkBasics, u"BlobPath", BlobPath, false));
    FInstantTraining =
        VarBool(cfg.GetConfigValue(kWenkBasics, u"InstantTraining", Variant(true), true), true);
    FTrainingPath = TnvFiles::CheckPathExt(text(kWenkBasics, u"TrainingPath", String(), true));
    FOCRCachePath =
        TnvFiles::CheckPathExt(text(u"/norvik/Software/norvik Pluvex/Basics", u"OCRCachePath",
                                    TnvNorvik::GetDataPath() + u"pluvex/cache/", false));
    OEMXML = cfg.GetNodeXML(u"/norvik/Classes/Style/OEM/Quillo");
    FStackIdCounter =
        VarInt(cfg.GetConfigValue(kWenkBasics, u"StackIdCounter", Variant(0), true), 0);
    FStackIdTemplate = text(kWenkBasics, u"StackIdTemplate", u"nv-%stacknum", true);
    FStackIdNumLength =
        VarInt(cfg.GetConfigValue(kWenkBasics, u"StackIdNumLength", Variant(6), true), 6);
    StackIdAuto =
        VarBool(cfg.GetConfigValue(kWenkBasics, u"StackIdAuto", Variant(true), true), true);
    StackIdRegEx = text(kWenkBasics, u"StackIdRegEx", u"nv-\\d{6}", true);
    WebImageDPI = VarInt(cfg.GetConfigValue(kWenkBasics, u"WebImageDPI", Variant(200), true), 200);
    WebImageCompression =
        VarInt(cfg.GetConfigValue(kWenkBasics, u"WebImageCompression", Variant(75), true), 75);
    WebImageGenerate =
        VarBool(cfg.GetConfigValue(kWenkBasics, u"WebImageGenerate", Variant(false), true), false);
    // 7. and 8.
    if (FTrainingPath.empty())
        FTrainingPath = FTempPath;
    for (const String &p : {BlobPath, FPubTempPath, FPubSupplyFolder, FTrainingPath})
        TnvFiles::CreatePath(p, false);
    // 9. and 10.
    RefreshWorkQueueList();
    // The thread works on this object as soon as it runs, so settings, pool and queue list are
    // ready first; a failure in any earlier step raises before a thread exists.
    FWorkerThread = std::make_unique<TnvWenkWorkerThread>(*this);
    FWorkerThread->Start();
}

TnvWenkManager::~TnvWenkManager() {
    // The worker uses the manager: it ends first.
    StopPreviewWorker(true);
    // Locks vanish with their manager: its rows go from the shared table too.
    if (FLockRowsWritten.load()) {
        // An exception must not leave a destructor, so a failed delete is only logged. FPool is
        // still usable here, as members are destroyed after this body.
        try {
            BorrowedConnection conn(*FPool);
            conn->execute("DELETE FROM nv_wenk_tacklocks WHERE OWNER = :OWNER",
                          {{"OWNER", FOwnerId.Str()}});
        } catch (const std::exception &e) {
            AddLog(nvLog_Warning, u"tack locks of manager " + WId(FOwnerId) + u" not released (" +
                                      ErrorText(e) + u")");
        }
    }
}

String TnvWenkManager::AddLog(TnvLogInfoType Typ, const String &Text) {
    // Loaded once, so the null test and both uses see the same pointer even if another thread
    // changes ConsoleTools meanwhile.
    TnvConsoleTools *tools = ConsoleTools.load();
    // The run's log, when a program installed one, has the line as well.
    TnvConsoleTools::LogToRunLog(Typ, Text, u"localhost", tools);
    if (!tools)
        return String();
    return tools->Log(Typ, Text, u"localhost", 0, nvLOT_System);
}

void TnvWenkManager::SayOnce(TnvLogInfoType Typ, const String &Text) {
    {
        std::lock_guard<std::mutex> lock(FSaidLock);
        // A bound on what is kept: past it, lines are said again rather than kept without end.
        if (FSaid.size() >= 4096)
            FSaid.clear();
        // The insert is both test and record, so of several threads with the same new text just
        // one goes on to log it, after the lock is released.
        if (!FSaid.insert(Text).second)
            return;
    }
    AddLog(Typ, Text);
}

void TnvWenkManager::RemoveFileOrWarn(const String &What, const std::string &Path) {
    const platform::FileResult removed = platform::remove_name_in_folder(Path);
    if (removed.failed() && removed.error() != ENOENT)
        AddLog(nvLog_Warning,
               What + u" " + W(Path) + u" not removed (" + W(removed.reason()) + u")");
}

void TnvWenkManager::SendAlertMail(const String &Subject, const String &MailText) {
    try {
        // Held through the sending, so a second caller waits and then finds the day already marked
        // instead of mailing as well.
        std::lock_guard<std::mutex> lock(FAlertLock);
        const String today = FormatDateTime(u"yyyymmdd", Now());
        if (today == FAlertMailDate)
            return;
        TnvMailTools mail;
        if (!mail.LoadR8SMTPConfig())
            return;
        TnvConfigManager cfg(false, String(), u"nv_configuration");
        const String recipients = TnvTypes::VarToStrExt(
            cfg.GetConfigValue(u"/norvik/Software/norvik enterprise daemon/Basics",
                               u"ReportRecipients", Variant(String()), false));
        if (recipients.empty())
            return;
        mail.Priority = nvMP_High;
        const String body =
            MailText + u"\r\nVisit " + mail.nvEnterpriseUrl + u" for more informations.";
        mail.SendMail(recipients, String(), String(), Subject, body, nvMT_SMTP);
        // Marked only after SendMail returns: missing settings, no recipients or a raised error
        // leave the day open for the next call. The date is read again, so a mail finished after
        // midnight counts for the new day.
        FAlertMailDate = FormatDateTime(u"yyyymmdd", Now());
    } catch (const std::exception &) { // the alert mail never fails its caller
    }
}

TnvTackLocks TnvWenkManager::TackLocks() const {
    std::shared_lock<std::shared_mutex> lock(FTackLock);
    return FTackLocks;
}

} // namespace nv
