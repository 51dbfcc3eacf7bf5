// Who controls an installation: the walk along each place's path, the owners and writers of
// what it passes, and the refusal with the command that runs the program as the owner.
#include "config/nvInstallationOwners.h"

#include "config/nvNorvik.h"
#include "foundation/nvUnicode.h"
#include "platform/db/nvDbConnection.h"
#include "platform/db/nvDbDataLink.h"
#include "platform/db/nvDbSql.h"
#include "platform/nvHeldFolder.h"
#include "platform/nvPaths.h"
#include "platform/nvRegistryStore.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <unordered_map>

namespace nv {

namespace owners_detail {

// Links followed along one path at most (the kernel's own bound).
constexpr int kMaxLinks = 40;

// What is wrong with a place: the line, and the user who controls it (the one to run the
// program as), or none (root: only a change of mode helps).
struct Finding {
    std::string Line;
    uid_t Owner = 0;
};

// The names of a path's parts, without "." and empty parts (".." kept).
std::deque<std::string> parts_of(const std::string &Path) {
    std::deque<std::string> parts;
    for (const std::filesystem::path &part : std::filesystem::path(Path)) {
        std::string name = part.string();
        if (!name.empty() && name != "." && name != "/")
            parts.push_back(std::move(name));
    }
    return parts;
}

std::string joined(const std::string &Folder, const std::string &Name) {
    return Folder == "/" ? "/" + Name : Folder + "/" + Name;
}

std::string parent_of(const std::string &Folder) {
    const size_t slash = Folder.find_last_of('/');
    return slash == 0 || slash == std::string::npos ? "/" : Folder.substr(0, slash);
}

// A lookup of the group or password database (a getgrgid_r, getpwnam_r, ...): Call(buffer,
// size) is made again with a larger buffer while it says ERANGE.
template <class Call> void with_buffer(std::vector<char> &Buf, Call Lookup) {
    Buf.resize(4096);
    while (Lookup(Buf.data(), Buf.size()) == ERANGE && Buf.size() < (1u << 22))
        Buf.resize(Buf.size() * 2);
}

// The group Gid, or null when the system knows none (Buf holds its strings).
struct group *group_of(gid_t Gid, struct group &Gr, std::vector<char> &Buf) {
    struct group *found = nullptr;
    with_buffer(Buf, [&](char *b, size_t n) { return ::getgrgid_r(Gid, &Gr, b, n, &found); });
    return found;
}

std::string group_name(gid_t Gid) {
    struct group gr {};
    std::vector<char> buf;
    const struct group *found = group_of(Gid, gr, buf);
    return found && found->gr_name ? found->gr_name : std::to_string(Gid);
}

// The user id of a name; false when the system knows no such user.
bool uid_of(const char *Name, uid_t &Uid) {
    struct passwd pw {};
    struct passwd *found = nullptr;
    std::vector<char> buf;
    with_buffer(buf, [&](char *b, size_t n) { return ::getpwnam_r(Name, &pw, b, n, &found); });
    if (!found)
        return false;
    Uid = found->pw_uid;
    return true;
}

// Entries of a POSIX access list (the extended attribute's form: a version, then tag,
// permissions and id of each entry, little-endian).
constexpr uint16_t kAclUser = 0x02, kAclGroupObj = 0x04, kAclGroup = 0x08;
constexpr uint16_t kAclWrite = 0x02;

struct AclEntry {
    uint16_t Tag;
    uint16_t Perm;
    uint32_t Id;
};

// The access list of Path; empty when it has none beyond its mode.
std::vector<AclEntry> access_list(const std::string &Path) {
    constexpr const char *kName = "system.posix_acl_access";
    std::vector<AclEntry> out;
    std::vector<unsigned char> buf(256);
    ssize_t n = ::lgetxattr(Path.c_str(), kName, buf.data(), buf.size());
    if (n < 0 && errno == ERANGE) { // a long list: its size asked first
        const ssize_t size = ::lgetxattr(Path.c_str(), kName, nullptr, 0);
        buf.resize(size > 0 ? static_cast<size_t>(size) : 0);
        n = size > 0 ? ::lgetxattr(Path.c_str(), kName, buf.data(), buf.size()) : -1;
    }
    if (n < 4)
        return out;
    const unsigned char *b = buf.data();
    for (size_t at = 4; at + 8 <= static_cast<size_t>(n); at += 8)
        out.push_back({static_cast<uint16_t>(b[at] | b[at + 1] << 8),
                       static_cast<uint16_t>(b[at + 2] | b[at + 3] << 8),
                       static_cast<uint32_t>(b[at + 4] | b[at + 5] << 8 | b[at + 6] << 16 |
                                             static_cast<uint32_t>(b[at + 7]) << 24)});
    return out;
}

class Judge {
public:
    Judge() : me_(platform::files_user()) {}

    std::optional<Finding> Place(const OwnedPlace &P) {
        std::string path = P.Path;
        if (path.empty())
            return std::nullopt;
        if (path[0] != '/') {
            char cwd[4096];
            if (!::getcwd(cwd, sizeof cwd))
                return std::nullopt; // the program cannot find it either
            path = joined(cwd, path);
        }
        std::deque<std::string> parts = parts_of(path);
        named_.clear();
        for (const std::string &part : parts)
            named_ += "/" + part;
        if (named_.empty())
            named_ = "/";
        std::string cur = "/";
        struct stat holder {};
        if (!look("/", holder))
            return std::nullopt;
        if (auto f = entry(P, "/", holder, parts.empty()))
            return f;
        int links = 0;
        while (!parts.empty()) {
            const std::string part = std::move(parts.front());
            parts.pop_front();
            if (part == "..") {
                cur = parent_of(cur);
                if (!look(cur, holder))
                    return std::nullopt;
                continue;
            }
            const std::string at = joined(cur, part);
            struct stat st {};
            if (!look(at, st)) {
                // Nothing is read from what is not there, unless another user may make it.
                if (errno != ENOENT)
                    return std::nullopt; // not reachable for the program either
                const std::string who = writers(cur, holder);
                if (who.empty())
                    return std::nullopt;
                return Finding{P.What + " '" + P.Path + "' does not exist, and the folder '" + cur +
                                   "' that would hold it may be written by " + who,
                               0};
            }
            if (S_ISLNK(st.st_mode)) {
                if (!platform::link_may_be_followed(st, holder, me_))
                    return Finding{where(P, at, false) + " is a symbolic link of " +
                                       platform::user_name(st.st_uid) + " in a folder of " +
                                       platform::user_name(holder.st_uid) + ": not followed",
                                   trusted(st.st_uid) ? holder.st_uid : st.st_uid};
                std::string target(4096, '\0');
                const ssize_t n = ::readlink(at.c_str(), target.data(), target.size());
                if (++links > kMaxLinks || n <= 0 || static_cast<size_t>(n) >= target.size())
                    return std::nullopt; // the program cannot follow it either
                target.resize(static_cast<size_t>(n));
                std::deque<std::string> more = parts_of(target);
                parts.insert(parts.begin(), more.begin(), more.end());
                if (target[0] == '/') {
                    cur = "/";
                    if (!look(cur, holder))
                        return std::nullopt;
                }
                continue;
            }
            if (auto f = entry(P, at, st, parts.empty()))
                return f;
            cur = at;
            holder = st;
        }
        return std::nullopt;
    }

private:
    bool trusted(uid_t Uid) const { return Uid == 0 || Uid == me_; }

    // lstat, with the folders on the way already judged remembered (every place passes them).
    bool look(const std::string &Path, struct stat &St) {
        if (const auto it = seen_.find(Path); it != seen_.end()) {
            St = it->second;
            return true;
        }
        if (::lstat(Path.c_str(), &St) != 0)
            return false;
        return true;
    }

    // The place itself (Last) or a folder on the way: whose it is and who else may write it.
    std::optional<Finding> entry(const OwnedPlace &P, const std::string &At, const struct stat &St,
                                 bool Last) {
        if (!Last && seen_.count(At))
            return std::nullopt;
        if (!trusted(St.st_uid))
            return Finding{where(P, At, Last) + " belongs to " + platform::user_name(St.st_uid) +
                               ", not to " +
                               (me_ == 0 ? "root" : platform::user_name(me_) + " or root"),
                           St.st_uid};
        const std::string who = writers(At, St);
        // In a sticky folder only the owner of a name may replace it: the next part is judged
        // in turn.
        const bool sticky = S_ISDIR(St.st_mode) && (St.st_mode & S_ISVTX) != 0;
        if (!who.empty() && (Last || !sticky))
            return Finding{where(P, At, Last) + " may be written by " + who, 0};
        // What passed as the place itself passes as a folder on the way too.
        if (S_ISDIR(St.st_mode))
            seen_.emplace(At, St);
        return std::nullopt;
    }

    // The place as a refusal names it: itself (with what a link on its way led to), or a
    // folder on its way.
    std::string where(const OwnedPlace &P, const std::string &At, bool Last) const {
        if (Last)
            return P.What + " '" + P.Path + "'" + (At == named_ ? "" : " ('" + At + "')");
        return "the folder '" + At + "' on the way to " + P.What + " '" + P.Path + "'";
    }

    // Who besides root and this process's user may write the entry At (St: its lstat); empty
    // when nobody.
    std::string writers(const std::string &At, const struct stat &St) {
        if (S_ISLNK(St.st_mode))
            return {};
        if (St.st_mode & S_IWOTH)
            return "every user (chmod o-w '" + At + "')";
        if (!(St.st_mode & S_IWGRP))
            return {};
        // The group's bits are the mask of an access list when there is one: its entries
        // say who may write.
        const std::vector<AclEntry> acl = access_list(At);
        if (acl.empty())
            return group_writers(St.st_gid, At);
        for (const AclEntry &e : acl) {
            if (!(e.Perm & kAclWrite))
                continue;
            if (e.Tag == kAclUser && !trusted(e.Id))
                return platform::user_name(e.Id) +
                       ", by its access list (setfacl -x u:" + platform::user_name(e.Id) + " '" +
                       At + "')";
            if (e.Tag == kAclGroupObj || e.Tag == kAclGroup) {
                const gid_t g = e.Tag == kAclGroup ? e.Id : St.st_gid;
                if (const std::string other = other_member(g); !other.empty())
                    return "the users of group " + group_name(g) + " (" + other +
                           "), by its access list (chmod g-w '" + At + "')";
            }
        }
        return {};
    }

    std::string group_writers(gid_t Gid, const std::string &At) {
        const std::string other = other_member(Gid);
        if (other.empty())
            return {};
        return "the users of group " + group_name(Gid) + " (" + other + ") (chmod g-w '" + At +
               "')";
    }

    // A user other than root and this process's user in the group: a member, or one whose
    // primary group it is; empty when it holds none. A member the system knows no user of
    // counts as another user.
    std::string other_member(gid_t Gid) {
        if (const auto it = groups_.find(Gid); it != groups_.end())
            return it->second;
        std::string other;
        struct group gr {};
        std::vector<char> buf;
        const struct group *found = group_of(Gid, gr, buf);
        for (char **m = found ? found->gr_mem : nullptr; m && *m && other.empty(); ++m) {
            uid_t uid = 0;
            if (!uid_of(*m, uid) || !trusted(uid))
                other = *m;
        }
        if (other.empty()) {
            // The users whose primary group it is: the password database, walked once.
            struct passwd pw {};
            struct passwd *next = nullptr;
            std::vector<char> pbuf;
            ::setpwent();
            for (;;) {
                int rc = 0;
                with_buffer(pbuf,
                            [&](char *b, size_t n) { return rc = ::getpwent_r(&pw, b, n, &next); });
                if (rc != 0 || !next)
                    break;
                if (next->pw_gid == Gid && !trusted(next->pw_uid)) {
                    other = next->pw_name;
                    break;
                }
            }
            ::endpwent();
        }
        groups_.emplace(Gid, other);
        return other;
    }

    uid_t me_;
    // The path of the place being judged, absolute, as named (links not followed).
    std::string named_;
    // Folders that passed as folders on the way, by path.
    std::unordered_map<std::string, struct stat> seen_;
    std::map<gid_t, std::string> groups_;
};

bool shell_plain(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::strchr("_@%+=:,./-", c) != nullptr;
}

std::string shell_word(const std::string &Word) {
    bool plain = !Word.empty();
    for (char c : Word)
        plain = plain && shell_plain(c);
    if (plain)
        return Word;
    std::string q = "'";
    for (char c : Word)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// The command that runs the program as User: its environment's installation settings, its
// path and its arguments.
std::string run_as(uid_t User, const std::vector<std::string> &CommandLine) {
    std::string cmd = "runuser -u " + shell_word(platform::user_name(User)) + " --";
    std::string env;
    for (const char *name : {"NORVIK_REGISTRY", "ZUDUVOVEV"})
        if (const std::string value = platform::env_var(name); !value.empty())
            env += " " + shell_word(std::string(name) + "=" + value);
    if (!env.empty())
        cmd += " env" + env;
    const std::string exe = platform::executable_path();
    for (size_t i = 0; i < CommandLine.size(); ++i)
        cmd += " " + shell_word(i == 0 && !exe.empty() ? exe : CommandLine[i]);
    return cmd;
}

// The installation's places, from the registry on (see InstallationOwners::Request), checked
// in order as they become known: each is read only once it passed.
std::optional<Finding> check_installation(Judge &J, const InstallationOwners::Request &R) {
    namespace reg = platform::registry;
    std::vector<OwnedPlace> registry;
    const bool named = !platform::env_var("NORVIK_REGISTRY").empty();
    for (const reg::Root root : {reg::Root::LocalMachine, reg::Root::CurrentUser}) {
        const std::string file = reg::root_file(root);
        const std::string folder = file.substr(0, file.find_last_of('/') + 1);
        if (registry.empty() || registry.back().Path != folder)
            registry.push_back({folder, named ? "the registry folder (NORVIK_REGISTRY)"
                                        : root == reg::Root::CurrentUser
                                            ? "the user's registry folder"
                                            : "the registry folder"});
    }
    for (const reg::Root root :
         {reg::Root::LocalMachine, reg::Root::CurrentUser, reg::Root::ClassesRoot, reg::Root::Users,
          reg::Root::CurrentConfig})
        registry.push_back({reg::root_file(root), "the registry file"});
    for (const OwnedPlace &p : registry)
        if (auto f = J.Place(p))
            return f;

    std::string sys = R.SystemFolder;
    if (sys.empty() && R.RegistryInstallation) {
        // A damaged registry file names no installation: the program says so itself.
        if (!norvik_detail::RegistryFileProblem().empty())
            return std::nullopt;
        sys = StringToUtf8(TnvNorvik::GetSysPath());
    }
    std::string link = R.DataLink;
    if (!sys.empty()) {
        if (sys.back() != '/')
            sys += '/';
        for (const OwnedPlace &p : {OwnedPlace{sys, "the installation folder"},
                                    OwnedPlace{sys + "cfg/", "the installation's cfg/"}})
            if (auto f = J.Place(p))
                return f;
        if (link.empty())
            link = sys + "cfg/nvsyscfg.udl";
    }
    if (!link.empty()) {
        if (auto f = J.Place({link, "the data link"}))
            return f;
        std::string db, driver;
        try {
            const std::string linked = db::DataLink::read(link);
            db = db::sqlite_database_file(linked);
            // An ODBC driver named by its path is loaded from there (a name is looked up in
            // the system's driver list).
            driver = db::connection_value(db::parse_connection_string(linked), "Driver");
            if (driver.find('/') == std::string::npos)
                driver.clear();
        } catch (const db::DbError &) {
            // A data link that is missing or cannot work is said where it is opened.
        }
        if (!driver.empty())
            if (auto f = J.Place({driver, "the data link's ODBC driver"}))
                return f;
        if (!db.empty()) {
            const size_t slash = db.find_last_of('/');
            const std::string folder = slash == std::string::npos ? "." : db.substr(0, slash + 1);
            for (const OwnedPlace &p :
                 {OwnedPlace{folder, "the folder of the system database"},
                  OwnedPlace{db, "the system database"},
                  OwnedPlace{db + "-wal", "the system database's journal"},
                  OwnedPlace{db + "-shm", "the system database's journal"},
                  OwnedPlace{db + "-journal", "the system database's journal"}})
                if (auto f = J.Place(p))
                    return f;
        }
    }
    for (const OwnedPlace &p : R.More)
        if (auto f = J.Place(p))
            return f;
    return std::nullopt;
}

} // namespace owners_detail

using namespace owners_detail;

std::string InstallationOwners::Problem(const Request &R) {
    Judge judge;
    const std::optional<Finding> f = check_installation(judge, R);
    if (!f)
        return {};
    const std::string rule =
        ": a program takes nothing from a place that another user controls or may change";
    if (f->Owner == 0)
        return f->Line + rule;
    return f->Line + rule + "; run it as " + platform::user_name(f->Owner) + ": " +
           run_as(f->Owner, R.CommandLine);
}

std::string InstallationOwners::PlaceProblem(const OwnedPlace &Place) {
    Judge judge;
    const std::optional<Finding> f = judge.Place(Place);
    return f ? f->Line : std::string();
}

} // namespace nv
