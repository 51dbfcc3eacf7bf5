// The record a run keeps of its claims: its text, its files (a lock file held for the run's life
// and the record, replaced whole), and the records of runs that no longer run.
#include "queue/nvQueueManager_runrecord.h"

#include "platform/nvFileIO.h"
#include "platform/nvText.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <stdexcept>
#include <utility>

namespace nv::queue_detail {

namespace runrecord_detail {

constexpr char kHead[] = "nvqueue-run 1";

// Fields are separated by tabs; a tab, line end or "%" inside one is written as "%XX".
std::string escape(const std::string &s) {
    std::string r;
    r.reserve(s.size());
    for (const char c : s) {
        if (c == '%' || c == '\t' || c == '\n' || c == '\r') {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
            r += hex;
        } else {
            r.push_back(c);
        }
    }
    return r;
}

bool unescape(std::string_view s, std::string &out) {
    out.clear();
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out.push_back(s[i]);
            continue;
        }
        if (i + 2 >= s.size())
            return false;
        const int hi = platform::hex_digit_value(s[i + 1]),
                  lo = platform::hex_digit_value(s[i + 2]);
        if (hi < 0 || lo < 0)
            return false;
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return true;
}

// The fields of a line separated by tabs, unescaped; false for a field that does not decode.
bool fields_of(std::string_view line, std::vector<std::string> &out) {
    out.clear();
    size_t at = 0;
    for (;;) {
        const size_t tab = line.find('\t', at);
        std::string f;
        if (!unescape(
                line.substr(at, tab == std::string_view::npos ? std::string_view::npos : tab - at),
                f))
            return false;
        out.push_back(std::move(f));
        if (tab == std::string_view::npos)
            return true;
        at = tab + 1;
    }
}

std::string host_name() {
    char host[256] = {0};
    if (::gethostname(host, sizeof host - 1) != 0 || !host[0])
        return "localhost";
    std::string h(host);
    // A host name is a file name here: no separators, no leading dot.
    for (char &c : h)
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 32)
            c = '_';
    if (h[0] == '.')
        h[0] = '_';
    return h;
}

std::string host_folder(const std::string &Folder) {
    std::string f = Folder;
    if (!f.empty() && f.back() != '/')
        f.push_back('/');
    return f + host_name() + "/";
}

// Replaces Path with Data in one step (a file beside it renamed over it); no fsync.
bool replace_file(const std::string &Path, const std::string &Data) {
    const std::string tmp = Path + ".tmp";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool written = platform::write_all(fd, Data.data(), Data.size());
    ::close(fd);
    if (!written || ::rename(tmp.c_str(), Path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

void remove_files(const std::string &Base) {
    ::unlink((Base + ".run").c_str());
    ::unlink((Base + ".run.tmp").c_str());
    ::unlink((Base + ".lock").c_str());
}

} // namespace runrecord_detail

using namespace runrecord_detail;

std::string record_scope_key(const std::string &Target, const std::string &QueueTable) {
    // FNV-1a, 64 bits: the same key in every build and process.
    uint64_t h = 1469598103934665603ull;
    const auto add = [&h](const std::string &s) {
        for (const unsigned char c : s) {
            h ^= c;
            h *= 1099511628211ull;
        }
    };
    add(Target);
    add("\n");
    add(QueueTable);
    char out[17];
    std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(h));
    return out;
}

std::string format_run_record(const RecordText &Record) {
    std::string t = std::string(kHead) + "\nowner\t" + escape(Record.Owner) + "\n";
    for (const RecordedClaim &c : Record.Claims)
        t += "claim\t" + escape(c.Scope) + "\t" + escape(c.Id) + "\t" + escape(c.Token) + "\n";
    if (Record.Ended)
        t += "end\t" + escape(Record.Why) + "\n";
    return t;
}

bool parse_run_record(const std::string &Text, RecordText &Out) {
    Out = RecordText();
    if (Text.size() > kMaxRecordBytes || Text.empty() || Text.back() != '\n')
        return false;
    std::string_view rest(Text);
    std::vector<std::string> f;
    bool first = true, owner = false;
    while (!rest.empty()) {
        const size_t nl = rest.find('\n');
        const std::string_view line = rest.substr(0, nl);
        rest.remove_prefix(nl + 1);
        if (first) {
            if (line != kHead)
                return false;
            first = false;
            continue;
        }
        if (!fields_of(line, f))
            return false;
        if (f[0] == "owner" && f.size() == 2) {
            Out.Owner = f[1];
            owner = true;
        } else if (f[0] == "claim" && f.size() == 4) {
            if (Out.Claims.size() >= kMaxRecordClaims)
                return false;
            Out.Claims.push_back({f[1], f[2], f[3]});
        } else if (f[0] == "end" && f.size() == 2) {
            Out.Ended = true;
            Out.Why = f[1];
        } else {
            return false;
        }
    }
    return owner;
}

// ---- A record left by a run that no longer runs ----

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
        remove_files(base_);
        return;
    }
    replace_file(base_ + ".run", format_run_record(text_));
}

// ---- This run's record ----

RunRecord::RunRecord(const std::string &Folder, const std::string &Owner) : folder_(Folder) {
    text_.Owner = Owner;
    const std::string dir = host_folder(Folder);
    if (!platform::make_dirs(dir, 0755))
        throw std::runtime_error("cannot create the run record folder " + dir + " (" +
                                 std::strerror(errno) + ")");
    std::random_device rd;
    char name[64];
    std::snprintf(name, sizeof name, "%ld-%08x", static_cast<long>(::getpid()),
                  static_cast<unsigned>(rd()));
    base_ = dir + name;
    // Locked under a name of its own first and then renamed: a lock file under its final name
    // is always held by its run from the start.
    const std::string fresh = base_ + ".lock.new";
    lockFd_ = ::open(fresh.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (lockFd_ < 0 || ::flock(lockFd_, LOCK_EX | LOCK_NB) != 0 ||
        ::rename(fresh.c_str(), (base_ + ".lock").c_str()) != 0) {
        const int err = errno;
        if (lockFd_ >= 0)
            ::close(lockFd_);
        ::unlink(fresh.c_str());
        throw std::runtime_error("cannot create the run record " + base_ + " (" +
                                 std::strerror(err) + ")");
    }
}

RunRecord::~RunRecord() {
    std::lock_guard<std::mutex> lock(lock_);
    if (lockFd_ >= 0)
        ::close(lockFd_);
    lockFd_ = -1;
}

void RunRecord::write() {
    if (lockFd_ < 0)
        return;
    // A record that cannot be written tells a later run less; the run itself goes on.
    replace_file(base_ + ".run", format_run_record(text_));
}

std::vector<RecordedClaim> RunRecord::Claims() const {
    std::lock_guard<std::mutex> lock(lock_);
    return text_.Claims;
}

void RunRecord::Update(const std::function<bool(const RecordedClaim &)> &Gone,
                       const std::vector<RecordedClaim> &Adding) {
    std::lock_guard<std::mutex> lock(lock_);
    if (ended_)
        return;
    const size_t before = text_.Claims.size();
    std::erase_if(text_.Claims, Gone);
    if (text_.Claims.size() == before && Adding.empty())
        return;
    text_.Claims.insert(text_.Claims.end(), Adding.begin(), Adding.end());
    write();
}

void RunRecord::End(const std::string &Why) {
    std::lock_guard<std::mutex> lock(lock_);
    if (ended_ || lockFd_ < 0)
        return;
    ended_ = true;
    if (text_.Claims.empty()) {
        remove_files(base_);
    } else {
        text_.Ended = true;
        text_.Why = Why;
        write();
    }
    ::close(lockFd_);
    lockFd_ = -1;
}

bool RunRecord::Ended() const {
    std::lock_guard<std::mutex> lock(lock_);
    return ended_;
}

std::vector<LeftRecord> RunRecord::TakeLeft(const std::string &Folder,
                                            const std::string &ExceptOwner) {
    std::vector<LeftRecord> left;
    const std::string dir = host_folder(Folder);
    DIR *d = ::opendir(dir.c_str());
    if (!d)
        return left;
    std::vector<std::string> bases;
    while (const dirent *e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name.size() > 5 && name.compare(name.size() - 5, 5, ".lock") == 0)
            bases.push_back(dir + name.substr(0, name.size() - 5));
    }
    ::closedir(d);
    for (const std::string &base : bases) {
        const int fd = ::open((base + ".lock").c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0)
            continue; // judged and removed meanwhile
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd); // its run lives, or another run judges it now
            continue;
        }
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
            remove_files(base);
            ::close(fd);
            continue;
        }
        if (!read || !parse_run_record(data, text)) {
            remove_files(base); // no record of a run: nothing can be judged from it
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

} // namespace nv::queue_detail
