// The record a run keeps of its claims: its text, and this run's files (a lock file held for
// the run's life and the record, replaced whole), written again after a failure and made anew
// after their folder was removed; the process's record and what a fork does to it.
#include "queue/nvQueueManager_runrecord.h"

#include "platform/nvFileIO.h"
#include "platform/nvText.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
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
    const uid_t me = platform::files_user();
    const std::string name = platform::user_name(me);
    if (st.st_uid == me) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        return "; " + in + " is not writable (mode " + mode +
               "): make the folder of the records "
               "writable for " +
               name + " (chmod -R u+rwX " + Records + ")";
    }
    return "; " + in + " belongs to " + platform::user_name(st.st_uid) + ", this run runs as " +
           name + ": give the folder of the records to the user the runners run as (chown -R " +
           name + " " + Records + ")";
}

} // namespace runrecord_detail

using namespace runrecord_detail;

platform::FileResult replace_record_file(const platform::HeldFolder &In, const std::string &Name,
                                         const std::string &Data) {
    return platform::replace_file(In, Name, Data);
}

bool remove_record_files(const platform::HeldFolder &In, const std::string &Base,
                         std::vector<std::string> *Lines) {
    // Whatever of them is there: one already gone, or one that cannot go, is left to a later
    // look; what is no regular file of one name is never removed.
    bool removed = false;
    for (const char *ext : {".run", ".lock"}) {
        struct stat st {};
        if (In.stat(Base + ext, st).failed())
            continue;
        const platform::FileResult gone = In.remove_file(Base + ext);
        if (gone.done())
            removed = true;
        else if (Lines && !gone.refusal().empty())
            Lines->push_back("run records: " + gone.refusal());
    }
    return removed;
}

void say_on_stderr(const std::string &Line) {
    const std::string line = std::string(program_invocation_short_name) + ": " + Line + "\n";
    if (std::fwrite(line.data(), 1, line.size(), stderr) != line.size())
        std::clearerr(stderr); // nothing more can be said where standard error is gone
    std::fflush(stderr);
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
    if (Host.find_first_not_of(" \t") == std::string::npos)
        return "it is blank";
    if (Host[0] == '-')
        return "it begins with \"-\", which commands take for an option";
    if (Host == "." || Host == "..")
        return "it is \".\" or \"..\"";
    for (const char c : Host)
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 32 || c == 127)
            return "it holds a \"/\", a \"\\\" or a control character";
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
    : place_(std::move(Place)),
      write_(Write ? std::move(Write)
                   : Writer([](const platform::HeldFolder &In, const std::string &Name,
                               const std::string &Data) {
                         return replace_record_file(In, Name, Data).done();
                     })) {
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
                        say_on_stderr(news.Error);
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
    folder_.reset();
    base_.clear();
    claims_.clear();
    failing_ = false;
}

bool RunRecord::make(std::string &Error, bool &Made) {
    const std::string dir = place_.HostFolder();
    const auto failed = [&](const std::string &Why, int Err) {
        Error = "the run's record cannot be made in " + dir + " (" + Why +
                (Err == EACCES || Err == EPERM ? denied_fix(dir, place_.Folder) : "") + ")" + kCost;
        return false;
    };
    for (int attempt = 0;; ++attempt) {
        // Folders a run as root makes go to the owner of the folder they are made in, through
        // their own descriptors (platform/nvHeldFolder.h).
        const platform::HeldFolder::Making how{0755, true};
        const platform::HeldFolder records = platform::hold_folder(place_.Folder, how);
        struct stat st {};
        Made = records.stat(place_.Host, st).failed();
        platform::HeldFolder host = records.hold(place_.Host, &how);
        if (host.failed())
            return failed(host.reason(), host.error());
        std::random_device rd;
        char name[64];
        std::snprintf(name, sizeof name, "%ld-%08x", static_cast<long>(::getpid()),
                      static_cast<unsigned>(rd()));
        // Locked under a name of its own first and then renamed: a lock file under its final
        // name is always held by its run from the start.
        const std::string fresh = std::string(name) + ".lock.new";
        platform::OpenedFile lock = host.open_file(fresh, O_RDWR | O_CREAT | O_EXCL, 0644);
        if (lock.error() == ENOENT && attempt == 0)
            continue; // the folder was removed meanwhile (a clean-up): made again
        if (lock.failed())
            return failed(lock.reason(), lock.error());
        platform::FileResult named = ::flock(lock.fd(), LOCK_EX | LOCK_NB) == 0
                                         ? host.rename(fresh, std::string(name) + ".lock")
                                         : platform::FileResult::from_errno();
        if (named.failed()) {
            (void)host.remove_name(fresh);
            return failed(named.reason(), named.error());
        }
        const int fd = lock.release();
        folder_ = std::move(host);
        base_ = name;
        lockFd_ = fd;
        return true;
    }
}

bool RunRecord::stillOurs() const {
    struct stat held {
    }, named{}, folder{}, place{};
    // The lock file is the one held, and the host folder's path still leads to the folder held
    // (one moved aside and another put in its place is not where a later run looks).
    return lockFd_ >= 0 && folder_ && ::fstat(lockFd_, &held) == 0 &&
           folder_->stat(base_ + ".lock", named).done() && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino && folder_->stat_self(folder).done() &&
           ::stat(place_.HostFolder().c_str(), &place) == 0 && folder.st_dev == place.st_dev &&
           folder.st_ino == place.st_ino;
}

void RunRecord::closeFiles() {
    if (lockFd_ >= 0)
        ::close(lockFd_);
    lockFd_ = -1;
    folder_.reset();
    base_.clear();
}

std::vector<std::string> RunRecord::unsaid(std::vector<std::string> Lines) {
    // The place of a line: the folder of the path it names first ("... '<folder>/<name>' ..."),
    // else the line itself.
    const auto place = [](const std::string &Line) {
        const size_t open = Line.find('\''), close = Line.find('\'', open + 1);
        const size_t slash =
            close == std::string::npos ? std::string::npos : Line.rfind('/', close - 1);
        return slash == std::string::npos || slash < open ? Line
                                                          : Line.substr(open + 1, slash - open);
    };
    // One line per place, in the order found: its first, and how many more there were.
    struct Place {
        std::string Where, Line;
        size_t More = 0;
    };
    std::vector<Place> places;
    std::map<std::string, size_t> at;
    for (std::string &l : Lines) {
        std::string where = place(l);
        const auto [it, first] = at.emplace(where, places.size());
        if (first)
            places.push_back({std::move(where), std::move(l), 0});
        else
            ++places[it->second].More;
    }
    std::vector<std::string> r;
    for (Place &p : places) {
        // A bound on what is kept: past it, places are said again rather than kept without end.
        if (said_.size() >= 4096)
            said_.clear();
        if (!said_.insert(p.Where).second)
            continue;
        r.push_back(p.More == 0 ? std::move(p.Line)
                                : p.Line + "; and " + std::to_string(p.More) + " more in " +
                                      p.Where + " left as they are");
    }
    return r;
}

void RunRecord::write(RecordNews &News, std::chrono::milliseconds Lease) {
    if (base_.empty() || !stillOurs()) {
        // No files yet, or their folder or file was removed while the run lived (a clean-up
        // job): made anew.
        const std::string removed = folder_ ? folder_->path() + base_ : std::string();
        if (folder_ && !base_.empty())
            remove_record_files(*folder_, base_); // what is left, should the lock alone be gone
        closeFiles();
        std::string error;
        bool made = false;
        if (!make(error, made)) {
            News.Error = error;
            failing_ = true;
            return;
        }
        if (!removed.empty())
            News.Warning = "the run's record " + removed +
                           ".run was removed while the run lived: "
                           "made anew as " +
                           folder_->path() + base_ + ".run";
        else if (made && !hostsWarned_)
            hostsWarned_ = !(News.Warning = newHostWarning(Lease)).empty();
    }
    RecordText text{owner_, false, {}, {}};
    for (const Named &n : claims_)
        text.Claims.push_back(n.Claim);
    const std::string file = folder_->path() + base_ + ".run";
    if (!write_(*folder_, base_ + ".run", format_run_record(text))) {
        News.Error = "the run's record " + file + " cannot be written (" + std::strerror(errno) +
                     ")" + kCost;
        failing_ = true;
        return;
    }
    if (std::exchange(failing_, false))
        News.Info = "the run's record " + file +
                    " is written again: a death of this run "
                    "counts again";
}

RecordNews RunRecord::Update(const std::string &Owner, const std::set<std::string> &Gone,
                             const std::vector<RecordedClaim> &Adding,
                             std::chrono::milliseconds Lease) {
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
    write(news, Lease);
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
        if (!write_(*folder_, base_ + ".run", format_run_record(text))) {
            // A record that names claims without an end would count a death: it goes, and the
            // claims come back after their lease, not counted.
            news.Error = "the run's record " + folder_->path() + base_ +
                         ".run cannot say that the run ended (" + std::strerror(errno) +
                         "): removed, so its claims come back after their lease, not counted";
            remove_record_files(*folder_, base_);
        }
    } else if (ours) {
        remove_record_files(*folder_, base_);
    }
    // A record removed meanwhile, or never made, names nothing a later run could count.
    closeFiles();
    claims_.clear();
    failing_ = false;
    return news;
}

std::vector<LeftRecord> RunRecord::TakeLeft(const std::string &ExceptOwner,
                                            std::vector<std::string> &Lines) {
    std::vector<std::string> left;
    std::vector<LeftRecord> records = LeftRecord::Take(place_.HostFolder(), ExceptOwner, left);
    std::lock_guard<std::mutex> lock(lock_);
    for (std::string &l : unsaid(std::move(left)))
        Lines.push_back(std::move(l));
    return records;
}

} // namespace nv::queue_detail
