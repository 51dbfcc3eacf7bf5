// The record a run keeps of its claims beside its installation, so that a later run of its
// host can tell how it ended: one file per run in "<folder>/<host>/", locked for as long as the
// run lives, naming the claims the run took and, once it ends by a road it controls, that it
// ended and why. A record that no living run locks and that says no end is that of a run that
// died. The rule built on it is in queue/CLAIMS.md ("Deaths").
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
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

// The key of a database (its connection target) and queue table in a record: a hash, so no
// connection string (nor its password) is written to the file.
std::string record_scope_key(const std::string &Target, const std::string &QueueTable);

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

// The record of a run that no longer runs, taken by a later run to judge: its lock is held
// until the object goes.
class LeftRecord {
public:
    LeftRecord(LeftRecord &&Other) noexcept;
    LeftRecord &operator=(LeftRecord &&) = delete;
    LeftRecord(const LeftRecord &) = delete;
    ~LeftRecord();

    const RecordText &Text() const { return text_; }
    // The claims in Done were judged: the record keeps the others, or goes when none is left.
    void Judged(const std::vector<RecordedClaim> &Done);

private:
    friend class RunRecord;
    LeftRecord(std::string Base, int LockFd, RecordText Text);

    std::string base_; // the files' path without ".run" / ".lock"
    int lockFd_ = -1;
    RecordText text_;
};

// The record of this run. Every operation is safe from any thread. Nothing is fsynced: a host
// that loses power loses its runs anyway.
class RunRecord {
public:
    // Creates the record of a run of Owner in Folder/<host>/ and locks it. Raises
    // std::runtime_error when the folder or the files cannot be made.
    RunRecord(const std::string &Folder, const std::string &Owner);
    // Closes the record without an end: for a later run it is that of a run that died (a
    // test's runner that dies; a process ends its record with End).
    ~RunRecord();
    RunRecord(const RunRecord &) = delete;
    RunRecord &operator=(const RunRecord &) = delete;

    const std::string &Folder() const { return folder_; }
    // The claims it names.
    std::vector<RecordedClaim> Claims() const;
    // Drops the claims Gone says the run no longer holds and names Adding, claims about to be
    // taken (before their transaction commits: a claim that does not commit names a token no
    // row holds, which counts nothing). The file is written once, and only when it changes.
    void Update(const std::function<bool(const RecordedClaim &)> &Gone,
                const std::vector<RecordedClaim> &Adding);
    // The run ends by a road it controls: the record says so (and why) when it names claims,
    // and goes when it names none; the lock is released. Later calls do nothing.
    void End(const std::string &Why);
    bool Ended() const;

    // The records of runs of this host in Folder that no living run locks, each locked for the
    // caller; records of ExceptOwner (the caller's own process) are left alone. Files that are
    // no record are removed.
    static std::vector<LeftRecord> TakeLeft(const std::string &Folder,
                                            const std::string &ExceptOwner);

private:
    void write(); // [lock_]

    mutable std::mutex lock_;
    std::string folder_;
    std::string base_;
    int lockFd_ = -1;
    bool ended_ = false;
    RecordText text_;
};

} // namespace nv::queue_detail
