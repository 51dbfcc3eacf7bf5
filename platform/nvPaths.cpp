// Process environment and the user's standard folders.
#include "platform/nvPaths.h"
#include "platform/nvFileIO.h"
#include "platform/nvHeldFolder.h"
#include "platform/nvText.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <pwd.h>
#include <set>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace nv::platform {

namespace {

std::string strip_slash(std::string s) {
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s;
}

std::string absolute_env_or(const char *name, const std::string &fallback) {
    const std::string v = env_var(name);
    return !v.empty() && v[0] == '/' ? strip_slash(v) : fallback;
}

} // namespace

std::string env_var(const char *name) {
    const char *v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

std::string home_dir() {
    std::string h = env_var("HOME");
    if (!h.empty())
        return strip_slash(h);
    struct passwd pw {};
    struct passwd *res = nullptr;
    char buf[4096];
    if (::getpwuid_r(::getuid(), &pw, buf, sizeof buf, &res) == 0 && res && res->pw_dir)
        return strip_slash(res->pw_dir);
    return "/";
}

std::string xdg_config_home() {
    return absolute_env_or("XDG_CONFIG_HOME", home_dir() + "/.config");
}
std::string xdg_data_home() {
    return absolute_env_or("XDG_DATA_HOME", home_dir() + "/.local/share");
}
std::string xdg_cache_home() {
    return absolute_env_or("XDG_CACHE_HOME", home_dir() + "/.cache");
}

std::string xdg_user_dir(const std::string &which) {
    static const std::map<std::string, std::string> defaults = {
        {"DESKTOP", "Desktop"},    {"DOCUMENTS", "Documents"}, {"PICTURES", "Pictures"},
        {"MUSIC", "Music"},        {"VIDEOS", "Videos"},       {"TEMPLATES", "Templates"},
        {"DOWNLOAD", "Downloads"}, {"PUBLICSHARE", "Public"}};
    const std::string home = home_dir();
    std::string content;
    if (read_whole_file(xdg_config_home() + "/user-dirs.dirs", content).done()) {
        // Lines of the form XDG_DESKTOP_DIR="$HOME/Desktop".
        const std::string key = "XDG_" + which + "_DIR=";
        for (const std::string_view line : split_lines(content)) {
            if (line.rfind(key, 0) != 0)
                continue;
            std::string v(line.substr(key.size()));
            if (v.size() >= 2 && v.front() == '"' && v.back() == '"')
                v = v.substr(1, v.size() - 2);
            if (v.rfind("$HOME", 0) == 0)
                v = home + v.substr(5);
            if (!v.empty() && v[0] == '/')
                return strip_slash(v);
        }
    }
    const auto it = defaults.find(which);
    return it == defaults.end() ? std::string() : home + "/" + it->second;
}

std::string temp_dir() {
    return absolute_env_or("TMPDIR", "/tmp");
}

namespace {

// Whether Name in the folder Base is (made, when missing) a folder of User's alone; why not in
// Why.
bool own_private_folder(const std::string &Base, const std::string &Name, uid_t User,
                        std::string &Why) {
    const HeldFolder::Making private_folder{0700, false};
    const HeldFolder base = hold_folder(Base, private_folder); // made when missing
    if (base.failed()) {
        Why = base.why_not_held();
        return false;
    }
    if (const FileResult made = base.make_folder(Name, private_folder); made.failed()) {
        Why = "cannot be made: " + made.reason();
        return false;
    }
    const OpenedFile dir = base.open_folder(Name);
    struct stat st {};
    if (dir.failed() || ::fstat(dir.fd(), &st) != 0) {
        const int err = dir.failed() ? dir.error() : errno;
        struct stat what {};
        Why = base.stat(Name, what).done() && !S_ISDIR(what.st_mode)
                  ? "is " +
                        std::string(S_ISLNK(what.st_mode) ? "a symbolic link"
                                                          : file_kind(what.st_mode)) +
                        " of " + user_name(what.st_uid)
                  : std::string(std::strerror(err));
        return false;
    }
    if (st.st_uid != User) {
        Why = "belongs to " + user_name(st.st_uid);
        return false;
    }
    if ((st.st_mode & 077) != 0 && ::fchmod(dir.fd(), 0700) != 0) {
        Why = "cannot be made private: " + std::string(std::strerror(errno));
        return false;
    }
    return true;
}

// Whether no user but root and User may change what Path names: each folder on its way (as
// written and as its links lead), down to the first that is missing (made by this process when
// needed), belongs to root or to User and is writable by no one else unless it is sticky (as
// /tmp is); a link on the way belongs to root or to User. Why not in Why.
bool unchangeable_by_others(const std::string &Path, uid_t User, std::string &Why) {
    const auto mine = [User](uid_t Owner) { return Owner == 0 || Owner == User; };
    const auto check = [&](const std::string &Walked, bool Links) {
        std::string at;
        for (size_t from = 1; from <= Walked.size();) {
            const size_t slash = std::min(Walked.find('/', from), Walked.size());
            at = Walked.substr(0, slash);
            from = slash + 1;
            struct stat st {};
            if (at.size() == 1 || ::lstat(at.c_str(), &st) != 0) {
                if (at.size() > 1 && errno == ENOENT)
                    return true; // made by this process from here on
                continue;
            }
            if (S_ISLNK(st.st_mode) && Links) {
                if (!mine(st.st_uid)) {
                    Why = "'" + at + "' is a symbolic link of " + user_name(st.st_uid);
                    return false;
                }
                continue;
            }
            if (!mine(st.st_uid) || ((st.st_mode & 022) != 0 && (st.st_mode & S_ISVTX) == 0)) {
                Why = "'" + at + "' is a folder of " + user_name(st.st_uid) +
                      ((st.st_mode & 022) != 0 ? " that others may write" : "");
                return false;
            }
        }
        return true;
    };
    if (!check(Path, true))
        return false;
    char real[PATH_MAX];
    return !::realpath(Path.c_str(), real) || check(real, false);
}

} // namespace

std::string private_temp_dir(const std::string &Prefix) {
    std::string base = temp_dir();
    const uid_t user = files_user();
    // $TMPDIR where another user may rename or swap what this process makes there (a folder of
    // theirs, or one on the way): the system's own instead, said once.
    std::string unsafe;
    if (base != "/tmp" && !unchangeable_by_others(base, user, unsafe)) {
        static std::mutex lock;
        static std::set<std::string> said;
        std::lock_guard<std::mutex> guard(lock);
        if (said.insert(base).second)
            std::fprintf(stderr,
                         "temporary folder '%s' (TMPDIR): not used, as another user may change "
                         "it (%s); scratch files go to /tmp\n",
                         base.c_str(), unsafe.c_str());
        base = "/tmp";
    }
    const std::string name = Prefix + "-" + std::to_string(user);
    std::string why;
    if (own_private_folder(base, name, user, why))
        return base + "/" + name;
    // The name is another user's: a folder of this process's own instead, the same for every
    // later call of this user in this folder.
    static std::mutex lock;
    static std::map<std::string, std::string> instead;
    std::lock_guard<std::mutex> guard(lock);
    const std::string key = base + "/" + name;
    const auto it = instead.find(key);
    if (it != instead.end())
        return it->second;
    std::string made = key + "-XXXXXX";
    if (!::mkdtemp(made.data()))
        throw std::runtime_error("no private temporary folder in '" + base + "': '" + key + "' " +
                                 why + ", and a new one cannot be made (" + std::strerror(errno) +
                                 ")");
    std::fprintf(stderr,
                 "temporary folder '%s' %s: not used; this process's scratch files go to '%s' "
                 "(remove '%s')\n",
                 key.c_str(), why.c_str(), made.c_str(), key.c_str());
    // Removed again when the process ends, if its scratch files are gone: a new one is made by
    // every process while the name stays another user's.
    if (instead.empty())
        std::atexit([] {
            for (const auto &[name, folder] : instead)
                ::rmdir(folder.c_str());
        });
    instead.emplace(key, made);
    return made;
}

std::string executable_path() {
    // Read once: the program's path is asked for often, and a program replaced on disk while
    // it runs is still the one it started as.
    static const std::string path = [] {
        char buf[PATH_MAX + 1];
        const ssize_t n = ::readlink("/proc/self/exe", buf, PATH_MAX);
        return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
    }();
    return path;
}

} // namespace nv::platform
