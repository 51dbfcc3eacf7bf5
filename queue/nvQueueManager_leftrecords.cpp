// Records left by runs that no longer run: taken, locked, by a later run of their host to be
// judged, and removed from every host folder once no run judged them for long.
#include "queue/nvQueueManager_runrecord.h"

#include "platform/nvFileIO.h"

#include <dirent.h>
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

bool ends_with(const std::string &s, const char *tail) {
    const size_t n = std::char_traits<char>::length(tail);
    return s.size() > n && s.compare(s.size() - n, n, tail) == 0;
}

// The names in Folder, without "." and "..".
std::vector<std::string> entries(const std::string &Folder) {
    std::vector<std::string> names;
    DIR *d = ::opendir(Folder.c_str());
    if (!d)
        return names;
    while (const dirent *e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(d);
    return names;
}

// The lock of a record's lock file taken without waiting: its descriptor, -1 when the file is
// gone or a living run (or another judge) holds it. Read only: the lock files of another user's
// runs are judged too.
int take_lock(const std::string &LockFile) {
    const int fd = ::open(LockFile.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The time of the last change of Path; Known is false when it cannot be read.
std::chrono::system_clock::time_point changed_at(const std::string &Path, bool &Known) {
    struct stat st {};
    Known = ::lstat(Path.c_str(), &st) == 0;
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) +
            std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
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

LeftRecord::LeftRecord(std::string Base, int LockFd, RecordText Text)
    : base_(std::move(Base)), lockFd_(LockFd), text_(std::move(Text)) {}

LeftRecord::LeftRecord(LeftRecord &&Other) noexcept
    : base_(std::move(Other.base_)), lockFd_(std::exchange(Other.lockFd_, -1)),
      text_(std::move(Other.text_)) {}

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
        remove_record_files(base_);
        return;
    }
    if (!replace_record_file(base_ + ".run", format_run_record(text_))) {
        // The record keeps the claims judged: judged again, a claim no row holds counts nothing.
    }
}

std::vector<LeftRecord> LeftRecord::Take(const std::string &HostFolder,
                                         const std::string &ExceptOwner) {
    std::vector<LeftRecord> left;
    for (const std::string &name : entries(HostFolder)) {
        if (!ends_with(name, ".lock"))
            continue;
        const std::string base = HostFolder + name.substr(0, name.size() - 5);
        const int fd = take_lock(base + ".lock");
        if (fd < 0)
            continue; // its run lives, another run judges it now, or it was judged meanwhile
        std::string data;
        RecordText text;
        bool read = false;
        try {
            read = platform::read_regular_file(base + ".run", data, kMaxRecordBytes);
        } catch (const platform::FileError &) {
            // Too large, or no file: no record of a run.
        }
        if (!read && errno == ENOENT) {
            // A run that died before it named a claim: nothing to judge.
            remove_record_files(base);
            ::close(fd);
            continue;
        }
        if (!read || !parse_run_record(data, text)) {
            remove_record_files(base); // no record of a run: nothing can be judged from it
            ::close(fd);
            continue;
        }
        if (text.Owner == ExceptOwner) {
            ::close(fd);
            continue;
        }
        left.push_back(LeftRecord(base, fd, std::move(text)));
    }
    return left;
}

std::vector<std::string> RunRecord::CleanUp(std::chrono::milliseconds KeptFor) {
    {
        std::lock_guard<std::mutex> lock(lock_);
        const auto now = std::chrono::steady_clock::now();
        if (cleaned_ && now - *cleaned_ < kCleanUpEvery)
            return {};
        cleaned_ = now;
    }
    std::vector<std::string> lines;
    const auto now = std::chrono::system_clock::now();
    const std::string folder = RecordPlace{place_.Folder, {}}.HostFolder();
    const std::string kept = duration_text(KeptFor);
    const auto old = [&](const std::string &Path) {
        bool known = false;
        const auto at = changed_at(Path, known);
        return known && now - at >= KeptFor;
    };
    for (const std::string &host : entries(folder)) {
        const std::string dir = folder + host + "/";
        struct stat st {};
        if (host[0] == '.' || ::lstat((folder + host).c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            continue;
        // Unchanged for the bound before this look: empty now, it goes.
        const bool quiet = old(folder + host);
        const std::vector<std::string> names = entries(dir);
        std::set<std::string> locks;
        for (const std::string &name : names)
            if (ends_with(name, ".lock"))
                locks.insert(name.substr(0, name.size() - 5));
        for (const std::string &base : locks) {
            const int fd = take_lock(dir + base + ".lock");
            if (fd < 0)
                continue; // its run lives, or a run judges it now
            bool named = false;
            changed_at(dir + base + ".run", named);
            const std::string file = dir + base + (named ? ".run" : ".lock");
            if (old(file)) {
                remove_record_files(dir + base);
                lines.push_back("run record " + file + " removed: no run judged it for " + kept);
            }
            ::close(fd);
        }
        // What is left of records without their lock file (a run that died while it made or
        // replaced them) goes once it is as old.
        for (const std::string &name : names) {
            const size_t dot = name.find('.');
            const bool part = ends_with(name, ".run") || ends_with(name, ".run.tmp") ||
                              ends_with(name, ".lock.new");
            if (!part || locks.count(name.substr(0, dot)) || !old(dir + name))
                continue;
            if (::unlink((dir + name).c_str()) == 0 && ends_with(name, ".run"))
                lines.push_back("run record " + dir + name + " removed: no run judged it for " +
                                kept);
        }
        if (host != place_.Host && quiet && ::rmdir(dir.c_str()) == 0)
            lines.push_back("folder " + dir + " of the records of host " + host +
                            " removed: no run used it for " + kept);
    }
    return lines;
}

} // namespace nv::queue_detail
