// The record a run keeps of its claims: its text, and this run's files (a lock file held for
// the run's life and the record, replaced whole), written again after a failure and made anew
// after their folder was removed; the process's record and what a fork does to it.
#include "queue/nvQueueManager_runrecord.h"

#include "foundation/nvUnicode.h"
#include "platform/nvFileIO.h"
#include "platform/nvText.h"
#include "system/nvPathCheck.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <utility>

namespace nv::queue_detail {

namespace runrecord_detail {

constexpr char kHead[] = "nvqueue-run 1";
// What a record that cannot be kept costs, and what the run does about it.
constexpr char kCost[] =
    ": should this run die, its death is not counted; tried again at its next change of claims";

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

std::string with_slash(std::string Folder) {
    if (!Folder.empty() && Folder.back() != '/')
        Folder.push_back('/');
    return Folder;
}

// The name of a user id; the number when the system knows no name.
std::string user_name(uid_t Uid) {
    struct passwd pw {};
    struct passwd *found = nullptr;
    char buf[1024];
    if (::getpwuid_r(Uid, &pw, buf, sizeof buf, &found) == 0 && found && found->pw_name)
        return found->pw_name;
    return std::to_string(Uid);
}

// The user whose rights the run's file operations have (its file-system user).
uid_t files_user() {
    // An invalid id changes nothing and answers the current one.
    return static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1)));
}

// Makes Path and its missing parents. A folder made by a run as root takes the owner and group
// of the folder it is made in, so that the installation's service user can use it after an
// administrator's run. False with errno, and the folder that failed in Failed.
bool make_folders(const std::string &Path, std::string &Failed) {
    for (size_t end = Path.find('/', 1);; end = Path.find('/', end + 1)) {
        const std::string part = Path.substr(0, end);
        if (!part.empty() && part.back() != '/') {
            if (::mkdir(part.c_str(), 0755) == 0) {
                const size_t cut = part.find_last_of('/');
                const std::string up = cut == std::string::npos ? "."
                                       : cut == 0               ? "/"
                                                                : part.substr(0, cut);
                struct stat parent {};
                if (files_user() == 0 && ::stat(up.c_str(), &parent) == 0 &&
                    ::chown(part.c_str(), parent.st_uid, parent.st_gid) != 0) {
                    // Left to root: it serves this run all the same, and the service user's
                    // run says so when it cannot write to it.
                }
            } else if (errno != EEXIST) {
                Failed = part;
                return false;
            }
        }
        if (end == std::string::npos)
            break;
    }
    struct stat st {};
    const bool there = ::stat(Path.c_str(), &st) == 0;
    if (!there || !S_ISDIR(st.st_mode)) {
        if (there)
            errno = ENOTDIR;
        Failed = Path;
        return false;
    }
    return true;
}

// Why the run may not write in Folder, and the fix: another user's folder is given to the
// run's user; its own, made writable again.
std::string denied_fix(const std::string &Folder, const std::string &Records) {
    std::string in = Folder;
    struct stat st {};
    // The folder that refused: the first of Folder and its parents that exists.
    while (::stat(in.c_str(), &st) != 0 && in.size() > 1) {
        const size_t cut = in.find_last_of('/', in.size() - 2);
        if (cut == std::string::npos)
            break;
        in = in.substr(0, cut + 1);
    }
    const uid_t me = files_user();
    const std::string name = user_name(me);
    if (st.st_uid == me) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        return "; " + in + " is not writable (mode " + mode +
               "): make the folder of the records "
               "writable for " +
               name + " (chmod -R u+rwX " + Records + ")";
    }
    return "; " + in + " belongs to " + user_name(st.st_uid) + ", this run runs as " + name +
           ": give the folder of the records to the user the runners run as (chown -R " + name +
           " " + Records + ")";
}

} // namespace runrecord_detail

using namespace runrecord_detail;

bool replace_record_file(const std::string &Path, const std::string &Data) {
    const std::string tmp = Path + ".tmp";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return false;
    const bool written = platform::write_all(fd, Data.data(), Data.size());
    const int err = errno;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(tmp.c_str(), Path.c_str()) != 0) {
        const int cause = written ? errno : err;
        ::unlink(tmp.c_str());
        errno = cause;
        return false;
    }
    return true;
}

void remove_record_files(const std::string &Base) {
    // Whatever of them is there: one already gone, or one that cannot go, is left to a later
    // look.
    for (const char *ext : {".run", ".run.tmp", ".lock"})
        ::unlink((Base + ext).c_str());
}

std::string record_scope_key(const std::string &Database, const std::string &QueueTable) {
    // FNV-1a, 64 bits: the same key in every build and process.
    uint64_t h = 1469598103934665603ull;
    const auto add = [&h](const std::string &s) {
        for (const unsigned char c : s) {
            h ^= c;
            h *= 1099511628211ull;
        }
    };
    add(Database);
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

std::string RecordPlace::HostFolder() const {
    return with_slash(with_slash(Folder) + Host);
}

std::string runner_host_problem(const std::string &Host) {
    if (Host.empty())
        return "it is empty";
    if (Host.size() > 255)
        return "it is longer than 255 bytes";
    if (!IsSafePathPart(Utf8ToString(Host)))
        return "it is \".\", or holds \"..\", a \"/\", a \"\\\" or a control character";
    return {};
}

std::string machine_host_name() {
    char host[256] = {0};
    if (::gethostname(host, sizeof host - 1) != 0 || !host[0])
        return "localhost";
    std::string h(host);
    for (char &c : h)
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 32 || c == 127)
            c = '_';
    if (h == "." || h == "..")
        h = "localhost";
    return h;
}

// ---- This run's record ----

RunRecord::RunRecord(RecordPlace Place, Writer Write)
    : place_(std::move(Place)), write_(Write ? std::move(Write) : Writer(&replace_record_file)) {
    Objects::Add(this);
}

RunRecord::~RunRecord() {
    Objects::Remove(this);
    std::lock_guard<std::mutex> lock(lock_);
    if (lockFd_ >= 0)
        ::close(lockFd_);
    lockFd_ = -1;
}

std::shared_ptr<RunRecord> RunRecord::Process() {
    return Objects::Process();
}

std::shared_ptr<RunRecord> RunRecord::ExchangeProcess(std::shared_ptr<RunRecord> Record) {
    if (Record) {
        // The process's record says that the run ended when the process exits through exit();
        // a failure can only be said on standard error then.
        static std::once_flag atExit;
        std::call_once(atExit, [] {
            std::atexit([] {
                if (const std::shared_ptr<RunRecord> run = Process()) {
                    const RecordNews news = run->End("the process exited");
                    if (!news.Error.empty())
                        std::fprintf(stderr, "%s\n", news.Error.c_str());
                }
            });
        });
    }
    return Objects::Exchange(std::move(Record));
}

void RunRecord::forgetInChild() {
    if (lockFd_ >= 0)
        ::close(lockFd_);
    lockFd_ = -1;
    base_.clear();
    claims_.clear();
    failing_ = false;
}

bool RunRecord::make(std::string &Error) {
    const std::string dir = place_.HostFolder();
    for (int attempt = 0;; ++attempt) {
        std::string failed;
        if (!make_folders(dir, failed)) {
            const int err = errno;
            Error = "the run's record cannot be made in " + dir + " (" + std::strerror(err) +
                    (err == EACCES || err == EPERM ? denied_fix(failed, place_.Folder) : "") + ")" +
                    kCost;
            return false;
        }
        std::random_device rd;
        char name[64];
        std::snprintf(name, sizeof name, "%ld-%08x", static_cast<long>(::getpid()),
                      static_cast<unsigned>(rd()));
        const std::string base = dir + name;
        // Locked under a name of its own first and then renamed: a lock file under its final
        // name is always held by its run from the start.
        const std::string fresh = base + ".lock.new";
        const int fd =
            ::open(fresh.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0 && errno == ENOENT && attempt == 0)
            continue; // the folder was removed meanwhile (a clean-up): made again
        if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0 ||
            ::rename(fresh.c_str(), (base + ".lock").c_str()) != 0) {
            const int err = errno;
            if (fd >= 0) {
                ::close(fd);
                ::unlink(fresh.c_str());
            }
            Error = "the run's record cannot be made in " + dir + " (" + std::strerror(err) +
                    (err == EACCES || err == EPERM ? denied_fix(dir, place_.Folder) : "") + ")" +
                    kCost;
            return false;
        }
        base_ = base;
        lockFd_ = fd;
        return true;
    }
}

bool RunRecord::stillOurs() const {
    struct stat held {
    }, named{};
    return lockFd_ >= 0 && ::fstat(lockFd_, &held) == 0 &&
           ::stat((base_ + ".lock").c_str(), &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

void RunRecord::closeFiles() {
    if (lockFd_ >= 0)
        ::close(lockFd_);
    lockFd_ = -1;
    base_.clear();
}

void RunRecord::write(RecordNews &News) {
    if (base_.empty() || !stillOurs()) {
        // No files yet, or their folder or file was removed while the run lived (a clean-up
        // job): made anew.
        const std::string removed = base_;
        closeFiles();
        if (!removed.empty())
            remove_record_files(removed); // what is left of them, should the lock alone be gone
        std::string error;
        if (!make(error)) {
            News.Error = error;
            failing_ = true;
            return;
        }
        if (!removed.empty())
            News.Warning = "the run's record " + removed +
                           ".run was removed while the run lived: "
                           "made anew as " +
                           base_ + ".run";
    }
    RecordText text{owner_, false, {}, {}};
    for (const Named &n : claims_)
        text.Claims.push_back(n.Claim);
    if (!write_(base_ + ".run", format_run_record(text))) {
        News.Error = "the run's record " + base_ + ".run cannot be written (" +
                     std::strerror(errno) + ")" + kCost;
        failing_ = true;
        return;
    }
    if (std::exchange(failing_, false))
        News.Info = "the run's record " + base_ +
                    ".run is written again: a death of this run "
                    "counts again";
}

RecordNews RunRecord::Update(const std::string &Owner, const std::set<std::string> &Gone,
                             const std::vector<RecordedClaim> &Adding) {
    RecordNews news;
    if (Gone.empty() && Adding.empty())
        return news;
    std::lock_guard<std::mutex> lock(lock_);
    const size_t before = claims_.size();
    std::erase_if(claims_,
                  [&](const Named &n) { return !n.Naming && Gone.count(n.Claim.Token) > 0; });
    if (claims_.size() == before && Adding.empty())
        return news;
    owner_ = Owner;
    for (const RecordedClaim &c : Adding)
        claims_.push_back({c, true});
    write(news);
    return news;
}

void RunRecord::Settled(const std::vector<std::string> &Tokens) {
    std::lock_guard<std::mutex> lock(lock_);
    for (Named &n : claims_)
        if (n.Naming && std::find(Tokens.begin(), Tokens.end(), n.Claim.Token) != Tokens.end())
            n.Naming = false;
}

std::vector<RecordedClaim> RunRecord::Claims() const {
    std::lock_guard<std::mutex> lock(lock_);
    std::vector<RecordedClaim> r;
    for (const Named &n : claims_)
        if (!n.Naming)
            r.push_back(n.Claim);
    return r;
}

RecordNews RunRecord::End(const std::string &Why) {
    RecordNews news;
    std::lock_guard<std::mutex> lock(lock_);
    const bool ours = !base_.empty() && stillOurs();
    if (ours && !claims_.empty()) {
        RecordText text{owner_, true, Why, {}};
        for (const Named &n : claims_)
            text.Claims.push_back(n.Claim);
        if (!write_(base_ + ".run", format_run_record(text))) {
            // A record that names claims without an end would count a death: it goes, and the
            // claims come back after their lease, not counted.
            news.Error = "the run's record " + base_ + ".run cannot say that the run ended (" +
                         std::strerror(errno) +
                         "): removed, so its claims come back after their lease, not counted";
            remove_record_files(base_);
        }
    } else if (ours) {
        remove_record_files(base_);
    }
    // A record removed meanwhile, or never made, names nothing a later run could count.
    closeFiles();
    claims_.clear();
    failing_ = false;
    return news;
}

std::vector<LeftRecord> RunRecord::TakeLeft(const std::string &ExceptOwner) const {
    return LeftRecord::Take(place_.HostFolder(), ExceptOwner);
}

} // namespace nv::queue_detail
