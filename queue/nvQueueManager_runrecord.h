// The record a run keeps of its claims beside its installation, so that a later run of its
// host can tell how it ended: one file per run in "<folder>/<host>/", locked for as long as the
// run lives, naming the claims the run took and, once it ends by a road it controls, that it
// ended and why. A record that no living run locks and that says no end is that of a run that
// died. The rule built on it is in queue/CLAIMS.md ("Deaths").
#pragma once

#include "platform/nvHeldFolder.h"
#include "platform/nvProcessState.h"
#include "queue/nvQueueManager_processobjects.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace nv::queue_detail {

// One claim a record names: the database and queue table (Scope, see record_scope_key), the
// document and the claim's token.
struct RecordedClaim {
    std::string Scope;
    std::string Id;
    std::string Token;
    bool operator==(const RecordedClaim &) const = default;
};

// The key of a database and queue table in a record: a hash of Database (database_key: the
// server, port and database, or the SQLite file) and QueueTable, so no connection string (nor
// its password) is written to the file. The previous build hashed the whole connection target
// (db::connection_target) the same way: its records carry that key.
std::string record_scope_key(const std::string &Database, const std::string &QueueTable);

// What a record says.
struct RecordText {
    std::string Owner;
    bool Ended = false;
    std::string Why;
    std::vector<RecordedClaim> Claims;
};
// The text of a record and back; parse_run_record is false for a text that is no record (its
// first line, a line of an unknown kind, a field missing, a text cut short: every line ends with
// a line feed) and reads at most kMaxRecordClaims claims.
std::string format_run_record(const RecordText &Record);
bool parse_run_record(const std::string &Text, RecordText &Out);
inline constexpr size_t kMaxRecordBytes = 16u << 20;
inline constexpr size_t kMaxRecordClaims = 100000;

// Where the runs of a process keep their records: Folder/Host/ (Host a folder name, see
// runner_host_problem).
struct RecordPlace {
    std::string Folder;
    std::string Host;
    // Folder/Host/, each with one "/" after it.
    std::string HostFolder() const;
};

// Why Host cannot name a host folder (empty or blank, longer than 255 bytes, "." or "..", a "/",
// a "\" or a control character in it, or a "-" first, which commands would take for an
// option); empty when it can.
std::string runner_host_problem(const std::string &Host);
// The machine's host name, made a folder name ("/", "\" and control characters become "_").
std::string machine_host_name();

// The files of a record, in the host folder In (held: platform/nvHeldFolder.h): Name replaced
// with Data in one step (platform::replace_file, no fsync), and the files of the record Base (its
// name without ".run" / ".lock") removed, each only when it is a regular file of one name
// (anything else is left, Lines saying so); whether the .run or the .lock was removed.
platform::FileResult replace_record_file(const platform::HeldFolder &In, const std::string &Name,
                                         const std::string &Data);
bool remove_record_files(const platform::HeldFolder &In, const std::string &Base,
                         std::vector<std::string> *Lines = nullptr);

// One line for standard error, in the one form of the program's lines there:
// "<program>: <Line>".
void say_on_stderr(const std::string &Line);

// The record of a run that no longer runs, taken by a later run to judge: its lock is held
// until the object goes.
class LeftRecord {
public:
    LeftRecord(LeftRecord &&Other) noexcept;
    LeftRecord &operator=(LeftRecord &&) = delete;
    LeftRecord(const LeftRecord &) = delete;
    ~LeftRecord();

    // The records in the host folder HostFolder that no living run locks, each locked for the
    // caller; those of ExceptOwner (the caller's own process) are left alone, and regular files
    // that are no record are removed. What is no regular file of one name where a record's file
    // is meant (a symbolic link, a FIFO, a folder, a hard link) is never opened for reading nor
    // removed: a line in Lines says so. A host folder (or folder of the records) that is a
    // symbolic link another user could have planted is not followed: a line, no records.
    static std::vector<LeftRecord> Take(const std::string &HostFolder,
                                        const std::string &ExceptOwner,
                                        std::vector<std::string> &Lines);

    const RecordText &Text() const { return text_; }
    // The claims in Done were judged: the record keeps the others, or goes when none is left.
    void Judged(const std::vector<RecordedClaim> &Done);

private:
    LeftRecord(std::shared_ptr<const platform::HeldFolder> Folder, std::string Base, int LockFd,
               RecordText Text);

    std::shared_ptr<const platform::HeldFolder> folder_; // the host folder
    std::string base_;                                   // the files' name without ".run" / ".lock"
    int lockFd_ = -1;
    RecordText text_;
};

// What a clean-up of the records did: a line for each record and folder removed and for what was
// left because it is no regular file of one name, and the claims of the records removed
// unjudged (their pending expiries are for the caller to remove).
struct CleanedUp {
    std::vector<std::string> Lines;
    std::vector<RecordedClaim> Unjudged;
};

// What a change of the record came to, as lines of the run's log: Error, a write that failed
// (the file, the system's reason and what it costs); Warning, a record removed while the run
// lived and made anew, or a host folder made while other host folders hold records of runs that
// died (runners that start under a new host name each time); Info, a record written again after
// writes that failed. Empty when there is nothing to say.
struct RecordNews {
    std::string Error, Warning, Info;
};

// The record of this run (of a process, or of a test that stands for one). Its file is made
// with the first claim it names and replaced whole at each change; a change whose write fails
// is said (RecordNews) and the whole record written again at the next change, so that it counts
// again once the disk has room or the folder is back. A record whose file or folder was removed
// while the run lives is made anew at the next change. Its folders are held
// (platform/nvHeldFolder.h): the installation's service user may write them, and a run as root
// works there too. Folders it makes take the owner and group of the folder they are made in
// when the run may give them (a run as root), so that the installation's service user can use
// them afterwards. Every operation is safe from any thread. Nothing is fsynced: a host that
// loses power loses its runs anyway.
class RunRecord {
public:
    // Replaces the file Name of the host folder In with Data, false (errno set) when it cannot;
    // a test stands for a full disk with its own.
    using Writer = std::function<bool(const platform::HeldFolder &In, const std::string &Name,
                                      const std::string &Data)>;

    explicit RunRecord(RecordPlace Place, Writer Write = {});
    // Closes the record without an end: for a later run it is that of a run that died (a
    // test's runner that dies; a process ends its record with End).
    ~RunRecord();
    RunRecord(const RunRecord &) = delete;
    RunRecord &operator=(const RunRecord &) = delete;

    const RecordPlace &Place() const { return place_; }

    // The record of the process's run: set where the program starts (none when it sets none:
    // its runs keep no record), kept by every manager made afterwards. ExchangeProcess installs
    // one and returns the one before. The process's record says that the run ended when the
    // process exits through exit().
    static std::shared_ptr<RunRecord> Process();
    static std::shared_ptr<RunRecord> ExchangeProcess(std::shared_ptr<RunRecord> Record);
    using ProcessScope = ScopedProcessState<std::shared_ptr<RunRecord>, &ExchangeProcess>;

    // Drops the claims of Gone (not those being named): Owner's run no longer holds them; and
    // names Adding, claims about to be taken (before their transaction commits: a claim that
    // does not commit names a token no row holds, which counts nothing), being named until
    // Settled. One write, and only when the record changes: it names the claims held and
    // those being taken, so each write costs what they do. Lease: the claims' lease, by which
    // a record of another host without an end is that of a run that died (the warning of a
    // host folder made anew).
    RecordNews Update(const std::string &Owner, const std::set<std::string> &Gone,
                      const std::vector<RecordedClaim> &Adding = {},
                      std::chrono::milliseconds Lease = std::chrono::minutes(5));
    // The transactions of Tokens ended, committed or not.
    void Settled(const std::vector<std::string> &Tokens);
    // The claims it names that are not being named.
    std::vector<RecordedClaim> Claims() const;
    // The run ends by a road it controls: the record says so (and why) when it names claims,
    // and goes when it names none; the lock is released. A later claim starts a record anew.
    RecordNews End(const std::string &Why);

    // The records of the host folder that no living run locks (LeftRecord::Take), those of
    // ExceptOwner left alone; Lines gets what was left and why, one line per folder a process.
    std::vector<LeftRecord> TakeLeft(const std::string &ExceptOwner,
                                     std::vector<std::string> &Lines);
    // Removes, in every host folder of the place, the records no living run locks that were
    // not changed for KeptFor, and the host folders of other hosts that stayed empty for
    // KeptFor: a line each (what was left, one line per folder a process). At the first call
    // and then at most once an hour.
    CleanedUp CleanUp(std::chrono::milliseconds KeptFor);

private:
    struct Named {
        RecordedClaim Claim;
        bool Naming = false; // its transaction has not ended yet
    };
    // Writes the record (making its files when it has none, or anew when they were removed),
    // News says how it went [lock_].
    void write(RecordNews &News, std::chrono::milliseconds Lease);
    // Makes the folders and the locked file under a new name [lock_]; false with Error. Made:
    // the host folder was made.
    bool make(std::string &Error, bool &Made);
    // The lock file under base_ is still the one held, in the host folder of the place [lock_].
    bool stillOurs() const;
    // Of Lines, one per place (the folder of the path a line names) not said before by this
    // run: its first line, and how many more there were [lock_].
    std::vector<std::string> unsaid(std::vector<std::string> Lines);
    // The warning of a host folder made while other host folders hold records without an end
    // older than Lease whose runs no longer live; empty when there are none [lock_].
    std::string newHostWarning(std::chrono::milliseconds Lease) const;
    void closeFiles(); // [lock_]
    // A forked child is another run: the parent's record is not its own (closing the child's
    // descriptor leaves the parent's lock on it in place); a claim of the child makes one.
    void forgetInChild();

    const RecordPlace place_;
    const Writer write_;
    mutable std::mutex lock_;
    std::string owner_;
    std::optional<platform::HeldFolder> folder_; // the host folder, while the run has files
    std::string base_; // the files' name without ".run" / ".lock"; empty without files
    int lockFd_ = -1;
    bool failing_ = false;     // the last write failed
    bool hostsWarned_ = false; // the warning of new host names was given
    std::vector<Named> claims_;
    std::optional<std::chrono::steady_clock::time_point> cleaned_;
    std::set<std::string> said_; // places of what was left, each said once
    // Every run record of the process, and its own.
    using Objects = ProcessObjects<RunRecord, &RunRecord::lock_, &RunRecord::forgetInChild>;
};

} // namespace nv::queue_detail
