// The registry's files: location, cached reads and locked atomic updates.
#include "platform/nvRegistryStore.h"
#include "platform/nvFileIO.h"
#include "platform/nvHeldFolder.h"
#include "platform/nvPaths.h"
#include "platform/nvRegistryStore_internal.h"
#include "platform/nvText.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace nv::platform::registry {

namespace {

// How often a change is made again on a file that another program changed meanwhile.
constexpr int kOutsideChangeTries = 5;

struct CacheEntry {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = -1;
    struct timespec mtime {};
    std::shared_ptr<const Key> root;
};

std::mutex cache_mutex;
std::map<std::string, CacheEntry> cache;

bool same_file(const CacheEntry &e, const struct stat &st) {
    return e.dev == st.st_dev && e.ino == st.st_ino && e.size == st.st_size &&
           e.mtime.tv_sec == st.st_mtim.tv_sec && e.mtime.tv_nsec == st.st_mtim.tv_nsec;
}

// The registry file at path, held (hold_file: a symbolic link at its place is followed to its
// target when no other user could have planted it, an operator's link to a file kept
// elsewhere); one that another user could have planted raises RegistryError, saying what to
// fix. Make: the folder is made when missing.
HeldFile hold_registry_file(const std::string &path, bool make) {
    const HeldFolder::Making making{};
    HeldFile f = hold_file(path, make ? &making : nullptr);
    if (f.done())
        return f;
    const std::string untouched = "; nothing is read or written through it";
    if (f.folder.done() && !f.refusal().empty())
        throw RegistryError("registry file " + f.refusal() + untouched);
    if (f.folder.done())
        throw RegistryError("cannot follow the symbolic link '" + f.path() + "': " + f.reason());
    if (!f.refusal().empty())
        throw RegistryError("registry folder " + f.refusal() + untouched);
    if (make)
        throw RegistryError("cannot create registry folder '" + f.folder.path() +
                            "': " + f.reason());
    throw RegistryError("cannot read registry file '" + path + "': " + f.reason());
}

// Reads and parses the file; a missing file is an empty root.
std::unique_ptr<Key> load(Root root, const std::string &path, struct stat *st_out) {
    std::string bytes;
    const HeldFile file = hold_registry_file(path, false);
    bool read = false;
    try {
        read = read_regular_file(file.folder, file.name, bytes);
    } catch (const FileError &e) {
        throw RegistryError("registry file " + std::string(e.what()));
    }
    if (!read) {
        if (errno == ENOENT) {
            if (st_out)
                st_out->st_ino = 0;
            return std::make_unique<Key>();
        }
        throw RegistryError("cannot read registry file '" + path + "': " + std::strerror(errno));
    }
    if (st_out && file.folder.stat(file.name, *st_out).failed())
        st_out->st_ino = 0;
    return parse(bytes, root, path);
}

// Says once a process which lines of a registry file a rewrite could not keep.
void say_lost_lines(const std::string &path, const std::vector<size_t> &lines) {
    static std::atomic<bool> said{false};
    if (said.exchange(true))
        return;
    std::string list;
    for (size_t i = 0; i < lines.size() && i < 20; ++i)
        list += (i ? ", " : "") + std::to_string(lines[i]);
    if (lines.size() > 20)
        list += ", ...";
    std::fprintf(stderr, "registry file '%s' rewritten without its comment and deletion lines %s\n",
                 path.c_str(), list.c_str());
}

// A file without a write bit, or one this process may not write, is not replaced even when its
// folder could take a new one: whoever made it read-only meant to keep it as it is.
void refuse_read_only(const std::string &path, const HeldFile &file) {
    struct stat st {};
    if (file.folder.stat(file.name, st).failed())
        return; // gone meanwhile: the write creates it
    if ((st.st_mode & 0222) != 0 && file.folder.may_access(file.name, W_OK).done())
        return;
    const std::string named =
        file.path() == path ? "'" + path + "'" : "'" + path + "' (" + file.path() + ")";
    throw RegistryError("registry file " + named + " is read-only: the change is not written");
}

} // namespace

const char *root_name(Root root) {
    static constexpr const char *kTexts[] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER",
                                             "HKEY_LOCAL_MACHINE", "HKEY_USERS",
                                             "HKEY_CURRENT_CONFIG"};
    return enum_text<Root::CurrentConfig>(root, kTexts, "HKEY_LOCAL_MACHINE");
}

std::string root_file(Root root) {
    std::string folder = env_var("NORVIK_REGISTRY");
    if (folder.empty())
        folder = root == Root::CurrentUser ? xdg_config_home() + "/norvik" : "/etc/norvik";
    if (folder.back() != '/')
        folder += '/';
    return folder + root_name(root) + ".reg";
}

std::string machine_folder_problem() {
    const std::string named = env_var("NORVIK_REGISTRY");
    const std::string folder = named.empty() ? "/etc/norvik/" : named;
    const std::string origin = named.empty() ? "" : " (NORVIK_REGISTRY)";
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0)
        return "registry folder " + folder + origin + ": " + std::strerror(errno);
    if (!S_ISDIR(st.st_mode))
        return "registry folder " + folder + origin + " is not a folder";
    return {};
}

std::shared_ptr<const Key> read(Root root) {
    const std::string path = root_file(root);
    struct stat st {};
    const bool exists = ::stat(path.c_str(), &st) == 0;
    {
        std::lock_guard<std::mutex> lock(cache_mutex);
        const auto it = cache.find(path);
        if (exists && it != cache.end() && same_file(it->second, st))
            return it->second.root;
        if (!exists)
            cache.erase(path);
    }
    struct stat loaded {};
    std::shared_ptr<const Key> tree = load(root, path, &loaded);
    // The file may be replaced between stat and read; cache it under what was read.
    if (loaded.st_ino != 0) {
        std::lock_guard<std::mutex> lock(cache_mutex);
        cache[path] =
            CacheEntry{loaded.st_dev, loaded.st_ino, loaded.st_size, loaded.st_mtim, tree};
    }
    return tree;
}

void update(Root root, const std::function<bool(Key &root_key)> &change) {
    const std::string path = root_file(root);
    const HeldFile file = hold_registry_file(path, true);
    try {
        struct stat like {};
        const bool known = file.folder.stat(file.name, like).done() && S_ISREG(like.st_mode);
        // A lock another process keeps is waited for kLockWaitSeconds at most (said after a
        // second); then the change is refused, nothing written.
        FileLock lock(file.folder, file.name + ".lock", true, known ? &like : nullptr,
                      kLockWaitSeconds);
        // A program that does not take the lock (an editor) may replace the file while a change
        // is made: the change is made again on the new text, and given up after a few tries.
        for (int attempt = 1;; ++attempt) {
            std::string bytes;
            bool exists = false;
            try {
                exists = read_regular_file(file.folder, file.name, bytes);
            } catch (const FileError &e) {
                throw RegistryError("registry file " + std::string(e.what()));
            }
            if (!exists && errno != ENOENT)
                throw RegistryError("cannot read registry file '" + path +
                                    "': " + std::strerror(errno));
            registry_detail::FileDocument doc;
            if (exists)
                doc = registry_detail::parse_document(bytes, root, path);
            else
                doc.tree = std::make_unique<Key>();
            registry_detail::KeyAccess::track(*doc.tree);
            if (!change(*doc.tree))
                return;
            std::vector<size_t> lost;
            // Nothing when no value or key changed: a start that sets what the file holds leaves
            // it as it is.
            const std::optional<std::string> out = registry_detail::edit_document(doc, root, lost);
            if (!out)
                return;
            if (exists)
                refuse_read_only(path, file);
            if (!lost.empty())
                say_lost_lines(path, lost);
            // Asked once the new file is written, just before it replaces the old one.
            // A file that cannot be read counts as changed: the next try says why.
            const auto unchanged = [&] {
                if (file_holds(file.folder, file.name, bytes))
                    return exists;
                return !exists && errno == ENOENT;
            };
            // The file keeps its owner: the start's check judged the registry's files.
            if (write_file_atomic_if(file.folder, file.name, *out,
                                     {.may_replace = unchanged, .owner_may_read = true}))
                return;
            if (attempt == kOutsideChangeTries)
                throw RegistryError("registry file '" + path +
                                    "' was changed by another program during each of " +
                                    std::to_string(kOutsideChangeTries) +
                                    " tries of a change: the change is not written");
        }
    } catch (const FileError &e) {
        if (e.code() == ETIMEDOUT)
            throw RegistryError("registry file '" + path + "': " + e.what() +
                                ": the change is not written");
        throw RegistryError(e.what());
    }
}

bool key_exists(Root root, std::u16string_view path) {
    return read(root)->find_path(path) != nullptr;
}

std::optional<Value> get_value(Root root, std::u16string_view path, std::u16string_view name) {
    const auto tree = read(root);
    const Key *k = tree->find_path(path);
    if (!k)
        return std::nullopt;
    const Value *v = k->find_value(name);
    if (!v)
        return std::nullopt;
    return *v;
}

std::vector<std::u16string> value_names(Root root, std::u16string_view path) {
    std::vector<std::u16string> out;
    const auto tree = read(root);
    if (const Key *k = tree->find_path(path))
        for (const auto &v : k->values())
            out.push_back(v.name);
    return out;
}

std::vector<std::u16string> subkey_names(Root root, std::u16string_view path) {
    std::vector<std::u16string> out;
    const auto tree = read(root);
    if (const Key *k = tree->find_path(path))
        for (const auto &sub : k->subkeys())
            out.push_back(sub->name());
    return out;
}

void set_value(Root root, std::u16string_view path, Value v) {
    update(root, [&](Key &top) {
        top.create_path(path).set_value(v); // a copy: the change may be made again
        return true;
    });
}

void create_key(Root root, std::u16string_view path) {
    update(root, [&](Key &top) {
        if (top.find_path(path))
            return false;
        top.create_path(path);
        return true;
    });
}

bool delete_value(Root root, std::u16string_view path, std::u16string_view name) {
    bool removed = false;
    update(root, [&](Key &top) {
        Key *k = top.find_path(path);
        removed = k && k->remove_value(name);
        return removed;
    });
    return removed;
}

bool delete_key(Root root, std::u16string_view path) {
    bool removed = false;
    update(root, [&](Key &top) {
        removed = top.remove_path(path);
        return removed;
    });
    return removed;
}

} // namespace nv::platform::registry
