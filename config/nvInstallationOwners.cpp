// Who controls an installation: the walk along each place's path and through the installation's
// tree, the owners and writers of what it passes, and the refusal with what to do.
#include "config/nvInstallationOwners.h"

#include "config/nvNorvik.h"
#include "foundation/nvUnicode.h"
#include "platform/db/nvDbConnection.h"
#include "platform/db/nvDbDataLink.h"
#include "platform/nvFileError.h"
#include "platform/nvHeldFolder.h"
#include "platform/nvPaths.h"
#include "platform/nvRegistryStore.h"
#include "platform/nvText.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>

namespace nv {

namespace owners_detail {

// What is wrong with a place: the line, the user who controls it (the one to run the program
// as, when that is the installation's owner) or none (root: only a change of mode helps), and
// what else to do about it.
struct Finding {
    std::string Line;
    uid_t Owner = 0;
    std::string Fix;
};

// A path as a line shows it: control characters and bytes that are no UTF-8 escaped.
std::string shown(const std::string &Path) {
    return platform::shown_name(Path);
}

// The folder part of an absolute path that ends with a name ("/" for "/x").
std::string folder_of(const std::string &At) {
    const size_t slash = At.find_last_of('/');
    return slash == 0 || slash == std::string::npos ? "/" : At.substr(0, slash);
}

// Path as an absolute one (from the current folder); empty when that cannot be found.
std::string absolute(const std::string &Path) {
    if (Path.empty() || Path[0] == '/')
        return Path;
    char cwd[4096];
    if (!::getcwd(cwd, sizeof cwd))
        return std::string();
    return std::string(cwd) + (std::strcmp(cwd, "/") == 0 ? "" : "/") + Path;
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

// Whether the system knows a name for the user id (a command naming the number fails).
bool has_name(uid_t Uid) {
    struct passwd pw {};
    struct passwd *found = nullptr;
    std::vector<char> buf;
    with_buffer(buf, [&](char *b, size_t n) { return ::getpwuid_r(Uid, &pw, b, n, &found); });
    return found != nullptr;
}

// A user as a line names them: the name, or the number and that it has none.
std::string who_is(uid_t Uid) {
    return has_name(Uid) ? platform::user_name(Uid)
                         : std::to_string(Uid) + " (a user id without a name)";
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

bool shell_plain(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::strchr("_@%+=:,./-", c) != nullptr;
}

// Word as the shell reads it back: plain (unless Quoted), in single quotes, or, when it holds a
// control character or a byte that is no UTF-8, in $'...' with those written \xNN (bash).
std::string shell_word(const std::string &Word, bool Quoted = false) {
    bool plain = !Word.empty() && !Quoted, odd = !IsValidUtf8(Word);
    for (char c : Word) {
        plain = plain && shell_plain(c);
        odd = odd || static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
    }
    if (plain)
        return Word;
    if (odd) {
        static constexpr char kHex[] = "0123456789ABCDEF";
        std::string q = "$'";
        for (char c : Word) {
            const auto b = static_cast<unsigned char>(c);
            if (b < 0x20 || b >= 0x7F || c == '\'' || c == '\\')
                q += std::string("\\x") + kHex[b >> 4] + kHex[b & 15];
            else
                q += c;
        }
        return q + "'";
    }
    std::string q = "'";
    for (char c : Word)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// A command of a refusal's advice on Path, as it works when pasted: Path quoted for the shell.
std::string command_on(const std::string &Command, const std::string &Path) {
    return Command + " " + shell_word(Path, true);
}

class Judge {
public:
    Judge() : me_(platform::files_user()) {}

    uid_t Me() const { return me_; }
    // The user who owns the installation (its folder's owner, else its registry folder's):
    // the one user a refusal tells to run the program as.
    std::optional<uid_t> InstallationOwner;

    // The place along its path from "/" (and everything below it for a tree).
    std::optional<Finding> Place(const OwnedPlace &P) {
        if (P.Path.empty())
            return std::nullopt;
        const std::string path = absolute(P.Path);
        if (path.empty())
            return Finding{P.What + " '" + shown(P.Path) +
                               "' is relative, and the current folder cannot be found (" +
                               std::strerror(errno) + "): not judged",
                           0,
                           {}};
        struct Seen {
            std::string At;
            struct stat St {};
            bool Last = false; // the place itself
        };
        std::optional<Seen> link; // the last link on the way
        std::optional<Finding> found;
        bool followed = false; // a link on the way was followed
        const std::string named = P.What + " '" + shown(path) + "'";
        const auto where = [&](const std::string &At, bool Last) {
            if (Last)
                return named + (followed ? " ('" + shown(At) + "')" : std::string());
            return "the folder '" + shown(At) + "' on the way to " + named;
        };
        const platform::FileResult walked =
            platform::walk_path(path, [&](const std::string &At, const struct stat &St,
                                          const struct stat &Folder, bool Last) {
                if (St.st_mode == 0) {
                    // Nothing is read from what is not there, unless another user may make it.
                    const std::string holder = folder_of(At);
                    if (const std::string who = writers(holder, Folder); !who.empty())
                        found =
                            Finding{named + " does not exist, and the folder '" + shown(holder) +
                                        "' that would hold it may be written by " + who,
                                    0,
                                    {}};
                    return false;
                }
                if (S_ISLNK(St.st_mode)) {
                    if (link)
                        followed = true;
                    link = Seen{At, St, Last};
                    linkFolder_ = Folder;
                    return true;
                }
                if (link)
                    followed = true;
                found = entry([&] { return where(At, Last); }, At, St, Last);
                return !found;
            });
        if (found)
            return found;
        if (walked.failed()) {
            switch (walked.error()) {
            case ENOENT:
            // A folder on the way that is no folder, or that this user may not search, stops
            // the program as it stops this walk.
            case ENOTDIR:
            case EACCES:
                return std::nullopt;
            case ELOOP:
                if (link && !walked.refusal().empty()) {
                    const bool trustedLink = trusted(link->St.st_uid);
                    return Finding{
                        where(link->At, link->Last) + " is a symbolic link of " +
                            who_is(link->St.st_uid) + " in a folder of " +
                            who_is(linkFolder_.st_uid) + ": not followed",
                        trustedLink ? linkFolder_.st_uid : link->St.st_uid,
                        trustedLink ? "give its folder to " + meName() + " (" +
                                          command_on("chown " + meName(), folder_of(link->At)) + ")"
                                    : "remove the link (" + command_on("rm", link->At) + ")"};
                }
                if (link)
                    return Finding{where(link->At, link->Last) +
                                       " is a symbolic link beyond the 40 that are followed on "
                                       "the way: not judged",
                                   0,
                                   {}};
                break;
            default:
                break;
            }
            return Finding{
                named + " cannot be looked at (" + walked.reason() + "): not judged", 0, {}};
        }
        if (P.Tree)
            return Tree(path, P.What, {});
        return std::nullopt;
    }

    // Everything below the folder Root (absolute), entry by entry, as a place of What; links
    // in it are judged as places of their own (what they name may lie outside) and a folder
    // they name is walked too. The folders of Skip (relative to Root, ending with "/") are not
    // entered.
    std::optional<Finding> Tree(const std::string &Root, const std::string &What,
                                const std::vector<std::string> &Skip) {
        const std::string root = Root.back() == '/' ? Root : Root + "/";
        platform::HeldFolder top = platform::hold_folder(root);
        if (top.failed()) {
            if (top.error() == ENOENT || top.error() == ENOTDIR || top.error() == EACCES)
                return std::nullopt; // nothing is taken from it (the place itself was judged)
            return Finding{What + " '" + shown(root) + "' cannot be looked at (" +
                               shown(top.why_not_held()) + "): not judged",
                           0,
                           {}};
        }
        struct Level {
            platform::HeldFolder Folder;
            std::string Relative; // the folder's path below Root, ending with "/" (or "")
            std::vector<std::string> Names;
            size_t Next = 0;
        };
        std::vector<Level> stack;
        std::set<std::pair<dev_t, ino_t>> entered;
        size_t entries = 0;
        const auto enter = [&](platform::HeldFolder Folder,
                               const std::string &Relative) -> std::optional<Finding> {
            struct stat st {};
            if (Folder.failed() && Folder.error() == ENOENT)
                return std::nullopt; // gone meanwhile (another run's folder removed)
            if (Folder.failed() || Folder.stat_self(st).failed())
                return Finding{"the folder '" + shown(root + Relative) + "' of " + What +
                                   " cannot be looked at (" + shown(Folder.why_not_held()) +
                                   "): not judged",
                               0,
                               {}};
            if (!entered.emplace(st.st_dev, st.st_ino).second)
                return std::nullopt; // walked already (a link to a folder of the tree)
            if (stack.size() >= InstallationOwners::kMaxTreeDepth)
                return Finding{"the folder '" + shown(root + Relative) + "' of " + What +
                                   " lies deeper than " +
                                   std::to_string(InstallationOwners::kMaxTreeDepth) +
                                   " folders: not judged",
                               0,
                               {}};
            Level level{std::move(Folder), Relative, {}, 0};
            if (const platform::FileResult listed = level.Folder.names(level.Names);
                listed.failed())
                return Finding{"the folder '" + shown(root + Relative) + "' of " + What +
                                   " cannot be listed (" + listed.reason() + "): not judged",
                               0,
                               {}};
            stack.push_back(std::move(level));
            return std::nullopt;
        };
        if (auto f = enter(std::move(top), ""))
            return f;
        while (!stack.empty()) {
            Level &level = stack.back();
            if (level.Next == level.Names.size()) {
                stack.pop_back();
                continue;
            }
            const std::string name = level.Names[level.Next++];
            const std::string relative = level.Relative + name;
            const std::string at = root + relative;
            if (++entries > InstallationOwners::kMaxTreeEntries)
                return Finding{What + " '" + shown(root) + "' holds more than " +
                                   std::to_string(InstallationOwners::kMaxTreeEntries) +
                                   " files and folders to judge: not judged",
                               0,
                               {}};
            struct stat st {};
            if (const platform::FileResult looked = level.Folder.stat(name, st); looked.failed()) {
                if (looked.error() == ENOENT)
                    continue; // gone meanwhile
                return Finding{"'" + shown(at) + "' of " + What + " cannot be looked at (" +
                                   looked.reason() + "): not judged",
                               0,
                               {}};
            }
            const bool link = S_ISLNK(st.st_mode);
            struct stat target {};
            const bool folder = link ? ::stat(at.c_str(), &target) == 0 && S_ISDIR(target.st_mode)
                                     : S_ISDIR(st.st_mode);
            if (folder && skipped(Skip, relative + "/"))
                continue;
            if (link) {
                if (auto f = Place({at, What + "'s symbolic link"}))
                    return f;
            } else if (auto f = entry(
                           [&] {
                               return std::string(platform::file_kind(st.st_mode)) + " '" +
                                      shown(at) + "' of " + What;
                           },
                           at, st, true)) {
                return f;
            }
            if (folder)
                if (auto f = enter(level.Folder.hold(name), relative + "/"))
                    return f;
        }
        return std::nullopt;
    }

private:
    bool trusted(uid_t Uid) const { return Uid == 0 || Uid == me_; }
    std::string meName() const { return me_ == 0 ? "root" : platform::user_name(me_); }

    static bool skipped(const std::vector<std::string> &Skip, const std::string &Relative) {
        for (const std::string &s : Skip)
            if (s == Relative)
                return true;
        return false;
    }

    // The place itself (Last) or a folder on the way (Where: how the line names it, made only
    // for a finding): whose it is and who else may write it.
    template <class WhereText>
    std::optional<Finding> entry(const WhereText &Where, const std::string &At,
                                 const struct stat &St, bool Last) {
        if (!Last && seen_.count(At))
            return std::nullopt;
        if (!trusted(St.st_uid))
            return Finding{Where() + " belongs to " + who_is(St.st_uid) + ", not to " +
                               (me_ == 0 ? "root" : platform::user_name(me_) + " or root"),
                           St.st_uid,
                           "give it to " + meName() + " (" + command_on("chown " + meName(), At) +
                               ") or remove it"};
        const std::string who = writers(At, St);
        // In a sticky folder only the owner of a name may replace it: the next part is judged
        // in turn.
        const bool sticky = S_ISDIR(St.st_mode) && (St.st_mode & S_ISVTX) != 0;
        if (!who.empty() && (Last || !sticky))
            return Finding{Where() + " may be written by " + who, 0, {}};
        // What passed as the place itself passes as a folder on the way too.
        if (S_ISDIR(St.st_mode))
            seen_.insert(At);
        return std::nullopt;
    }

    // Who besides root and this process's user may write the entry At (St: its lstat); empty
    // when nobody.
    std::string writers(const std::string &At, const struct stat &St) {
        if (S_ISLNK(St.st_mode) || !(St.st_mode & (S_IWOTH | S_IWGRP)))
            return {};
        if (St.st_mode & S_IWOTH)
            return "every user (" + command_on("chmod o-w", At) + ")";
        // The group's bits are the mask of an access list when there is one: its entries
        // say who may write.
        const std::vector<AclEntry> acl = access_list(At);
        if (acl.empty())
            return group_writers(St.st_gid, At);
        for (const AclEntry &e : acl) {
            if (!(e.Perm & kAclWrite))
                continue;
            if (e.Tag == kAclUser && !trusted(e.Id))
                return who_is(e.Id) + ", by its access list (" +
                       command_on("setfacl -x u:" + platform::user_name(e.Id), At) + ")";
            if (e.Tag == kAclGroupObj || e.Tag == kAclGroup) {
                const gid_t g = e.Tag == kAclGroup ? e.Id : St.st_gid;
                if (const std::string other = other_member(g); !other.empty())
                    return "the users of group " + group_name(g) + " (" + other +
                           "), by its access list (" + command_on("chmod g-w", At) + ")";
            }
        }
        return {};
    }

    std::string group_writers(gid_t Gid, const std::string &At) {
        const std::string other = other_member(Gid);
        if (other.empty())
            return {};
        return "the users of group " + group_name(Gid) + " (" + other + ") (" +
               command_on("chmod g-w", At) + ")";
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
    struct stat linkFolder_ {}; // the folder of the last link a walk saw
    // Folders that passed as folders on the way, by path.
    std::set<std::string> seen_;
    std::map<gid_t, std::string> groups_;
};

// An argument of the program's command line as it reads from any folder: the value of a
// switch that names a file or folder made absolute (a script entry only when it names a file,
// else it is a script node's name).
std::string absolute_argument(const std::string &Arg) {
    const size_t eq = Arg.find('=');
    if (Arg.rfind("--", 0) != 0 || eq == std::string::npos || eq + 1 == Arg.size() ||
        Arg[eq + 1] == '/')
        return Arg;
    std::string name = Arg.substr(2, eq - 2);
    for (char &c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string value = Arg.substr(eq + 1);
    const bool path = name == "configfile" || name == "logfile" || name == "debugpath" ||
                      name == "datalink" || name == "demo" || name == "examples";
    struct stat st {};
    const bool script =
        name.rfind("script", 0) == 0 && ::stat(value.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    if (!path && !script)
        return Arg;
    const std::string made = absolute(value);
    return made.empty() ? Arg : Arg.substr(0, eq + 1) + made;
}

// The command that runs the program as User: its environment's installation settings, its
// path and its arguments, every path absolute.
std::string run_as(uid_t User, const std::vector<std::string> &CommandLine) {
    std::string cmd = "runuser -u " + shell_word(platform::user_name(User)) + " --";
    std::string env;
    for (const char *name : {"NORVIK_REGISTRY", "ZUDUVOVEV"})
        if (const std::string value = platform::env_var(name); !value.empty()) {
            const std::string made = absolute(value);
            env += " " + shell_word(std::string(name) + "=" + (made.empty() ? value : made));
        }
    if (!env.empty())
        cmd += " env" + env;
    const std::string exe = platform::executable_path();
    for (size_t i = 0; i < CommandLine.size(); ++i)
        cmd += " " + shell_word(i == 0 && !exe.empty() ? exe : absolute_argument(CommandLine[i]));
    return cmd;
}

// The folder of the machine's registry files.
std::string registry_folder() {
    const std::string file = platform::registry::root_file(platform::registry::Root::LocalMachine);
    return file.substr(0, file.find_last_of('/') + 1);
}

// The owner of what Path names (links followed); none when it cannot be looked at.
std::optional<uid_t> owner_of(const std::string &Path) {
    struct stat st {};
    if (Path.empty() || ::stat(Path.c_str(), &st) != 0)
        return std::nullopt;
    return st.st_uid;
}

// Whether the run judges the installation's whole tree: a run as root, or one over an
// installation folder that belongs to another user (what it holds is that user's choice).
bool judges_tree(const Judge &J, const std::string &SystemFolder) {
    const std::optional<uid_t> owner = owner_of(SystemFolder);
    return J.Me() == 0 || (owner && *owner != J.Me());
}

// The installation's places, from the registry on (see InstallationOwners::Request), checked
// in order as they become known: each is read only once it passed.
std::optional<Finding> check_installation(Judge &J, const InstallationOwners::Request &R) {
    namespace reg = platform::registry;
    std::vector<OwnedPlace> registry;
    const bool named = !platform::env_var("NORVIK_REGISTRY").empty();
    J.InstallationOwner = owner_of(absolute(registry_folder()));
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
        sys = absolute(sys);
        if (!sys.empty() && sys.back() != '/')
            sys += '/';
        if (const std::optional<uid_t> owner = owner_of(sys))
            J.InstallationOwner = owner;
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
        std::string db;
        try {
            const std::string linked = db::DataLink::read(link);
            db = db::sqlite_database_file(linked);
            // An ODBC connection reads the driver manager's lists, then loads the driver (and
            // its plugins) they or the string name.
            for (const db::OdbcSource &s : db::odbc_setting_files(linked))
                if (auto f = J.Place({s.Path, s.What}))
                    return f;
            for (const db::OdbcSource &s : db::odbc_code_paths(linked))
                if (auto f = J.Place({s.Path, s.What}))
                    return f;
        } catch (const db::DbError &) {
            // A data link that is missing or cannot work is said where it is opened.
        }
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
    // Everything the installation holds but its spool folders: code (OCR data), configuration
    // and the marks that change what a run does (sys/nventerprisesrv).
    if (!sys.empty() && judges_tree(J, sys))
        if (auto f = J.Tree(sys, "the installation folder", InstallationOwners::SpoolFolders()))
            return f;
    for (const OwnedPlace &p : R.More)
        if (auto f = J.Place(p))
            return f;
    return std::nullopt;
}

// The line of a refusal: the finding, the rule, and what to do: run the program as the
// installation's owner when that user controls the place, else the finding's own fix.
std::string refusal(const Judge &J, const Finding &F, const std::vector<std::string> &CommandLine) {
    std::string line =
        F.Line + ": a program takes nothing from a place that another user controls or may change";
    if (F.Owner != 0 && J.InstallationOwner && F.Owner == *J.InstallationOwner && has_name(F.Owner))
        return line + "; run it as " + platform::user_name(F.Owner) + ": " +
               run_as(F.Owner, CommandLine);
    return F.Fix.empty() ? line : line + "; " + F.Fix;
}

} // namespace owners_detail

using namespace owners_detail;

const std::vector<std::string> &InstallationOwners::SpoolFolders() {
    static const std::vector<std::string> folders = {"log/", "data/claims/", "data/blobs/",
                                                     "data/wenk/"};
    return folders;
}

std::string InstallationOwners::Problem(const Request &R) {
    Judge judge;
    const std::optional<Finding> f = check_installation(judge, R);
    return f ? refusal(judge, *f, R.CommandLine) : std::string();
}

std::string InstallationOwners::PlacesProblem(const std::vector<OwnedPlace> &Places,
                                              const std::vector<std::string> &CommandLine) {
    Judge judge;
    judge.InstallationOwner = owner_of(absolute(registry_folder()));
    for (const OwnedPlace &p : Places)
        if (const std::optional<Finding> f = judge.Place(p))
            return refusal(judge, *f, CommandLine);
    return {};
}

std::string InstallationOwners::PlaceProblem(const OwnedPlace &Place) {
    Judge judge;
    const std::optional<Finding> f = judge.Place(Place);
    return f ? f->Line : std::string();
}

} // namespace nv
