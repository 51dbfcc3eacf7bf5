// Records left by runs that no longer run: taken, locked, by a later run of their host to be
// judged, and removed from every host folder once no run judged them for long.
#include "queue/nvQueueManager_runrecord.h"

#include "platform/nvFileIO.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace nv::queue_detail {

namespace leftrecords_detail {

// How often a process cleans the folder of the records up at most.
constexpr auto kCleanUpEvery = std::chrono::hours(1);
// Records of other hosts read at most for the warning of new host names.
constexpr int kMostStrayRecords = 1000;

bool ends_with(const std::string &s, const char *tail) {
    const size_t n = std::char_traits<char>::length(tail);
    return s.size() > n && s.compare(s.size() - n, n, tail) == 0;
}

// The file Name of a record is a regular file of one name; else Lines (when given) says what it
// is, and it is neither opened for reading nor removed. False too when it is not there.
bool record_file(const platform::HeldFolder &In, const std::string &Name, struct stat &St,
                 std::vector<std::string> *Lines) {
    if (In.stat(Name, St).failed())
        return false;
    if (S_ISREG(St.st_mode) && St.st_nlink == 1)
        return true;
    if (Lines) {
        struct stat dir {};
        Lines->push_back("run records: " +
                         platform::refusal_text(In.path() + Name, St,
                                                In.stat_self(dir).done() ? &dir : nullptr));
    }
    return false;
}

// The lock of a record's lock file Name taken without waiting: its descriptor, -1 when the file
// is gone, is no regular file of one name (Lines says so), or a living run (or another judge)
// holds it. Read only: the lock files of another user's runs are judged too.
int take_lock(const platform::HeldFolder &In, const std::string &Name,
              std::vector<std::string> *Lines) {
    struct stat st {};
    if (!record_file(In, Name, st, Lines))
        return -1;
    platform::OpenedFile lock = In.open_file(Name, O_RDONLY);
    if (lock.failed() || ::flock(lock.fd(), LOCK_EX | LOCK_NB) != 0)
        return -1;
    return lock.release();
}

std::chrono::system_clock::time_point changed_at(const struct stat &St) {
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(St.st_mtim.tv_sec) +
            std::chrono::nanoseconds(St.st_mtim.tv_nsec)));
}

// Reads the record Name of In (a regular file of one name, see record_file); false when it
// cannot be read or is no record.
bool read_record(const platform::HeldFolder &In, const std::string &Name, RecordText &Text) {
    std::string data;
    // Too large, or no regular file any more: no record of a run.
    return platform::read_regular_file(In, Name, data, kMaxRecordBytes).done() &&
           parse_run_record(data, Text);
}

// "7 days", "90 s", "1500 ms".
std::string duration_text(std::chrono::milliseconds D) {
    const int64_t ms = D.count();
    if (ms >= 86400000 && ms % 86400000 == 0)
        return std::to_string(ms / 86400000) + (ms == 86400000 ? " day" : " days");
    if (ms % 1000 == 0)
        return std::to_string(ms / 1000) + " s";
    return std::to_string(ms) + " ms";
}

} // namespace leftrecords_detail

using namespace leftrecords_detail;

LeftRecord::LeftRecord(std::shared_ptr<const platform::HeldFolder> Folder, std::string Base,
                       int LockFd, RecordText Text)
    : folder_(std::move(Folder)), base_(std::move(Base)), lockFd_(LockFd), text_(std::move(Text)) {}

LeftRecord::LeftRecord(LeftRecord &&Other) noexcept
    : folder_(std::move(Other.folder_)), base_(std::move(Other.base_)),
      lockFd_(std::exchange(Other.lockFd_, -1)), text_(std::move(Other.text_)) {}

LeftRecord::~LeftRecord() {
    if (lockFd_ >= 0)
        ::close(lockFd_);
}

void LeftRecord::Judged(const std::vector<RecordedClaim> &Done) {
    if (lockFd_ < 0 || Done.empty())
        return;
    std::vector<RecordedClaim> left;
    for (const RecordedClaim &c : text_.Claims) {
        bool done = false;
        for (const RecordedClaim &d : Done)
            done = done || d == c;
        if (!done)
            left.push_back(c);
    }
    text_.Claims = std::move(left);
    if (text_.Claims.empty()) {
        // Removed while its lock is held: a run that opened the lock file meanwhile finds no
        // record behind it.
        remove_record_files(*folder_, base_);
        return;
    }
    if (replace_record_file(*folder_, base_ + ".run", format_run_record(text_)).failed()) {
        // The record keeps the claims judged: judged again, a claim no row holds counts nothing.
    }
}

std::vector<LeftRecord> LeftRecord::Take(const std::string &HostFolder,
                                         const std::string &ExceptOwner,
                                         std::vector<std::string> &Lines) {
    std::vector<LeftRecord> left;
    const auto folder =
        std::make_shared<const platform::HeldFolder>(platform::hold_folder(HostFolder));
    if (folder->failed()) {
        // No host folder yet: no run of the host left a record.
        if (!folder->refusal().empty())
            Lines.push_back("run records: " + folder->refusal());
        return left;
    }
    std::vector<std::string> names;
    (void)folder->names(names);
    for (const std::string &name : names) {
        if (!ends_with(name, ".lock"))
            continue;
        const std::string base = name.substr(0, name.size() - 5);
        const int fd = take_lock(*folder, name, &Lines);
        if (fd < 0)
            continue; // its run lives, another run judges it now, or it was judged meanwhile
        struct stat st {};
        RecordText text;
        if (folder->stat(base + ".run", st).failed()) {
            // A run that died before it named a claim: nothing to judge.
            remove_record_files(*folder, base, &Lines);
            ::close(fd);
            continue;
        }
        if (!record_file(*folder, base + ".run", st, &Lines)) {
            ::close(fd); // left as it is, said above
            continue;
        }
        if (!read_record(*folder, base + ".run", text)) {
            remove_record_files(*folder, base, &Lines); // nothing can be judged from it
            ::close(fd);
            continue;
        }
        if (text.Owner == ExceptOwner) {
            ::close(fd);
            continue;
        }
        left.push_back(LeftRecord(folder, base, fd, std::move(text)));
    }
    return left;
}

std::string RunRecord::newHostWarning(std::chrono::milliseconds Lease) const {
    const auto now = std::chrono::system_clock::now();
    int found = 0, read = 0;
    std::string example;
    {
        // A folder that cannot be looked at names no run.
        const platform::HeldFolder records = platform::hold_folder(place_.Folder);
        std::vector<std::string> hosts;
        (void)records.names(hosts);
        for (const std::string &host : hosts) {
            struct stat st {};
            if (host == place_.Host || host[0] == '.' || records.stat(host, st).failed() ||
                !S_ISDIR(st.st_mode))
                continue;
            const platform::HeldFolder dir = records.hold(host);
            if (dir.failed())
                continue; // looked at by the clean-up
            std::vector<std::string> names;
            (void)dir.names(names);
            for (const std::string &name : names) {
                if (!ends_with(name, ".run") || read >= kMostStrayRecords)
                    continue;
                const std::string base = name.substr(0, name.size() - 4);
                if (!record_file(dir, name, st, nullptr) || now - changed_at(st) < Lease)
                    continue;
                const int fd = take_lock(dir, base + ".lock", nullptr);
                if (fd < 0)
                    continue; // its run lives
                ++read;
                RecordText text;
                if (read_record(dir, name, text) && !text.Ended && !text.Claims.empty() &&
                    ++found == 1)
                    example = dir.path() + name;
                ::close(fd);
            }
        }
    }
    if (found == 0)
        return {};
    return "the folder of the records of host " + place_.Host +
           " was made while the folders of other hosts hold " + std::to_string(found) +
           (found == 1 ? " record" : " records") + " of runs that died (" + example +
           "), which no run of this host judges: runners seem to start under a new host name "
           "each time, and their deaths are never counted; name the runner host with the "
           "environment variable NORVIK_RUNNER_HOST (or the registry value RunnerHost of "
           "HKEY_LOCAL_MACHINE\\SOFTWARE\\norvik\\System)";
}

CleanedUp RunRecord::CleanUp(std::chrono::milliseconds KeptFor) {
    {
        std::lock_guard<std::mutex> lock(lock_);
        const auto now = std::chrono::steady_clock::now();
        if (cleaned_ && now - *cleaned_ < kCleanUpEvery)
            return {};
        cleaned_ = now;
    }
    CleanedUp done;
    std::vector<std::string> left; // what was left, said once
    const auto now = std::chrono::system_clock::now();
    const std::string kept = duration_text(KeptFor);
    const auto old = [&](const struct stat &St) { return now - changed_at(St) >= KeptFor; };
    const platform::HeldFolder records = platform::hold_folder(place_.Folder);
    if (!records.refusal().empty())
        left.push_back("run records: " + records.refusal());
    std::vector<std::string> hosts;
    (void)records.names(hosts);
    for (const std::string &host : hosts) {
        struct stat st {};
        if (host[0] == '.' || records.stat(host, st).failed() ||
            !(S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode)))
            continue;
        const platform::HeldFolder dir = records.hold(host);
        if (dir.failed()) {
            if (!dir.refusal().empty())
                left.push_back("run records: " + dir.refusal());
            continue;
        }
        // Unchanged for the bound before this look: empty now, it goes.
        const bool quiet = S_ISDIR(st.st_mode) && old(st);
        std::vector<std::string> names;
        (void)dir.names(names);
        std::set<std::string> locks;
        for (const std::string &name : names)
            if (ends_with(name, ".lock"))
                locks.insert(name.substr(0, name.size() - 5));
        for (const std::string &base : locks) {
            const int fd = take_lock(dir, base + ".lock", &left);
            if (fd < 0)
                continue; // its run lives, a run judges it now, or it is no lock file
            struct stat run {
            }, lockSt{};
            const bool named = dir.stat(base + ".run", run).done();
            // A record whose file is no regular file of one name is left whole, and said.
            if ((named && !record_file(dir, base + ".run", run, &left)) ||
                (named ? !old(run) : !(dir.stat(base + ".lock", lockSt).done() && old(lockSt)))) {
                ::close(fd);
                continue;
            }
            RecordText text;
            if (named && read_record(dir, base + ".run", text))
                done.Unjudged.insert(done.Unjudged.end(), text.Claims.begin(), text.Claims.end());
            if (remove_record_files(dir, base, &left))
                done.Lines.push_back("run record " + dir.path() + base +
                                     (named ? ".run" : ".lock") +
                                     " removed: no run judged it for " + kept);
            ::close(fd);
        }
        // What is left of records without their lock file (a run that died while it made or
        // replaced them: its temporary, platform::temporary_name, or one of the fixed name
        // ".run.tmp" of earlier versions) goes once it is as old.
        for (const std::string &name : names) {
            const std::string replaced = platform::temporary_target(name);
            const std::string &of = replaced.empty() ? name : replaced;
            const size_t dot = of.find('.');
            const bool part = ends_with(of, ".run") || ends_with(name, ".run.tmp") ||
                              ends_with(name, ".lock.new");
            struct stat file {};
            if (!part || locks.count(of.substr(0, dot)) || dir.stat(name, file).failed() ||
                !old(file))
                continue;
            if (!record_file(dir, name, file, &left))
                continue;
            RecordText text;
            const bool record = ends_with(name, ".run") && read_record(dir, name, text);
            if (dir.remove_file(name).failed())
                continue;
            if (record)
                done.Unjudged.insert(done.Unjudged.end(), text.Claims.begin(), text.Claims.end());
            if (ends_with(name, ".run"))
                done.Lines.push_back("run record " + dir.path() + name +
                                     " removed: no run judged it for " + kept);
        }
        if (host != place_.Host && quiet && records.remove_folder(host).done())
            done.Lines.push_back("folder " + dir.path() + " of the records of host " + host +
                                 " removed: no run used it for " + kept);
    }
    std::lock_guard<std::mutex> lock(lock_);
    for (std::string &l : unsaid(std::move(left)))
        done.Lines.push_back(std::move(l));
    return done;
}

} // namespace nv::queue_detail
