// The registry: a file-backed, typed key store with the five Windows roots.
//
// Each root is one text file in the .reg export format ("Windows Registry Editor Version 5.00"),
// named after the root (HKEY_LOCAL_MACHINE.reg, ...). The folder is $NORVIK_REGISTRY for every
// root when that variable is set; otherwise /etc/norvik/ for the machine roots and
// $XDG_CONFIG_HOME/norvik/ (or ~/.config/norvik/) for HKEY_CURRENT_USER. A missing file is an
// empty root. Key and value names ignore case and keep the case they were created with.
// Writers hold an exclusive flock on "<file>.lock" (waited for kLockWaitSeconds at most), re-read
// the file, change it and replace it atomically, so concurrent processes lose no change and
// readers never see half a file. The lock file has the registry file's owner and group, and
// read and write bits for its writers alone, so whoever may write the one may take the other,
// and nobody else. A program that changes the file without the lock (an editor) between a
// writer's read and its rename is seen before the rename: the change is made again on the new
// text. A file is written only when its content changes, and then as little as possible: the
// lines of unchanged keys and values, comments and deletion lines of other keys stay as they
// are, a key deleted takes all its lines with it, a rewritten line keeps its line end, the file
// keeps its encoding (UTF-8, UTF-16 or Windows-1252) and header ("REGEDIT4" too), and a symbolic
// link at the file's place keeps pointing at its target, which is the file replaced. What a read
// or a change costs follows the file's size and the change, not the size of a key or a value.
// A damaged or read-only file raises RegistryError and is never overwritten.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace nv::platform::registry {

namespace registry_detail {
struct KeyChanges;
struct KeyAccess;

// Positions in a list of names by their folded forms. Holds (and allocates) nothing until the
// first name comes: most keys have few values or none.
class NameIndex {
public:
    static constexpr size_t npos = static_cast<size_t>(-1);
    NameIndex() = default;
    NameIndex(const NameIndex &other);
    NameIndex &operator=(const NameIndex &other);
    ~NameIndex();

    size_t find(const std::u16string &folded) const;
    void add(std::u16string folded, size_t pos);
    // Forgets the name at pos; the positions behind it move up by one.
    void remove(const std::u16string &folded, size_t pos);

private:
    std::unique_ptr<std::unordered_map<std::u16string, size_t>> at_;
};
} // namespace registry_detail

enum class Root { ClassesRoot, CurrentUser, LocalMachine, Users, CurrentConfig };

// Value types with the Windows type numbers that .reg files write as hex(n).
enum class Type : uint32_t {
    None = 0,
    String = 1,
    ExpandString = 2,
    Binary = 3,
    DWord = 4,
    MultiString = 7,
    QWord = 11,
};

// A damaged registry file, a key path that is too deep, or a failed write.
class RegistryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One named value. The data is kept as Windows keeps it: strings as UTF-16LE with a
// terminating zero, numbers little-endian.
struct Value {
    std::u16string name; // empty: the key's default value
    Type type = Type::None;
    std::vector<uint8_t> data;

    static Value string(std::u16string name, std::u16string_view text, Type t = Type::String);
    static Value dword(std::u16string name, uint32_t v);
    static Value qword(std::u16string name, uint64_t v);
    static Value binary(std::u16string name, std::vector<uint8_t> bytes);
    static Value multi_string(std::u16string name, const std::vector<std::u16string> &items);

    // The data read as UTF-16 text up to its first zero character (any type).
    std::u16string as_string() const;
    // The first 4 / 8 data bytes as a little-endian number (missing bytes count as zero).
    uint32_t as_dword() const;
    uint64_t as_qword() const;
    // The data as zero-terminated strings one after another, up to the first empty one.
    std::vector<std::u16string> as_multi_string() const;
};

// A key with its values and subkeys, in the order they were created (the enumeration order).
// Names are found through a map of their folded forms, so a key of many values or subkeys costs
// no more per lookup than a small one. A key is not copied or moved (clone() copies); its
// subkeys point back at it.
class Key {
public:
    explicit Key(std::u16string name = {});
    ~Key();
    Key(const Key &) = delete;
    Key &operator=(const Key &) = delete;

    const std::u16string &name() const { return name_; }
    const std::vector<Value> &values() const { return values_; }
    const std::vector<std::unique_ptr<Key>> &subkeys() const { return subkeys_; }

    const Key *find_subkey(std::u16string_view name) const;
    Key *find_subkey(std::u16string_view name);
    // The subkey of that name, created when missing. RegistryError for a name that a key line
    // cannot hold (empty, a backslash, a line break, NUL or a lone surrogate); set_value
    // likewise for value names (which may be empty and hold backslashes).
    Key &add_subkey(std::u16string_view name);
    bool remove_subkey(std::u16string_view name);

    const Value *find_value(std::u16string_view name) const;
    // Adds or replaces a value; a replaced value keeps its position and the case of its name.
    void set_value(Value v);
    bool remove_value(std::u16string_view name);

    // A path of subkeys separated by backslashes (empty parts are skipped); nullptr when missing.
    const Key *find_path(std::u16string_view path) const;
    Key *find_path(std::u16string_view path);
    // The key at path, created with its missing parents. RegistryError when too deep.
    Key &create_path(std::u16string_view path);
    // Removes the key at path with all its subkeys; false when it does not exist.
    bool remove_path(std::u16string_view path);

    // Copies src's values and subkeys (recursively) into this key, replacing values of the
    // same name.
    void merge_from(const Key &src);
    // A deep copy under another name.
    std::unique_ptr<Key> clone(std::u16string new_name) const;

private:
    friend struct registry_detail::KeyAccess;

    // What changes in a tracked key: created at its first change, which its parent then
    // records as a change below it.
    registry_detail::KeyChanges &changes();

    std::u16string name_;
    Key *parent_ = nullptr;
    std::vector<Value> values_;
    std::vector<std::unique_ptr<Key>> subkeys_;
    // Positions in values_ and subkeys_ by folded name.
    registry_detail::NameIndex value_at_;
    registry_detail::NameIndex subkey_at_;
    // A key of a tree read for a change records what changes in it (see update()); keys made
    // during the change are written whole and record nothing.
    bool tracked_ = false;
    std::unique_ptr<registry_detail::KeyChanges> changes_;
};

// Deepest key path accepted (the same limit as Windows).
constexpr size_t kMaxDepth = 512;

// How long a change waits for the writers' lock that another process holds, in seconds: after
// a second one line on standard error names the lock file and says that the process waits; at
// this bound the change is refused (RegistryError), nothing written. Later changes of the
// process are refused at once while that lock is still held, until it is seen free: a lock that
// another process keeps costs a run the bound once. The lock file lets the registry file's
// writers alone open it (nvFileIO.h FileLock), so nobody else can hold it.
constexpr int kLockWaitSeconds = 10;

// The root's name as .reg files write it ("HKEY_LOCAL_MACHINE").
const char *root_name(Root root);
// The full path of the file that holds a root.
std::string root_file(Root root);
// What is wrong with the folder of the machine roots ($NORVIK_REGISTRY, else /etc/norvik/):
// empty when it is a folder, else one line naming it and saying why. Writers create missing
// folders; a program that needs an installation checks this first, so that a mistyped folder
// is not taken for a new, empty installation.
std::string machine_folder_problem();

// Parses .reg text (UTF-8, UTF-16 with byte-order mark, or Windows-1252; lines ending at LF,
// CR LF or a lone CR) for a root. Raises RegistryError naming source and line when the text is
// damaged. Empty text is an empty root.
std::unique_ptr<Key> parse(std::string_view bytes, Root root, const std::string &source);
// Writes a root as .reg text (UTF-8); parse(format(k)) gives k back.
std::string format(const Key &root_key, Root root);

// The current content of a root (a shared read-only snapshot, re-read only when the file
// changed). RegistryError when the file is damaged or unreadable.
std::shared_ptr<const Key> read(Root root);
// Changes a root under the writers' lock: change gets the freshly read root and returns
// whether it changed anything; when the root differs from what was read, the file (a symbolic
// link's target) is then replaced atomically: the lines of what changed are rewritten, the others
// kept. When another program changed the file meanwhile, change is called again on the new
// content (so it must not consume what it sets); after five such tries RegistryError, nothing
// written. RegistryError when the file is damaged (nothing is written), read-only (no write bit,
// or none for this process: the file is left as it is, also when its folder may be written),
// its lock is held by another process beyond kLockWaitSeconds, or it cannot be written;
// exceptions of change pass through.
void update(Root root, const std::function<bool(Key &root_key)> &change);

// Short forms over read() and update().
bool key_exists(Root root, std::u16string_view path);
std::optional<Value> get_value(Root root, std::u16string_view path, std::u16string_view name);
// Names of a key's values / direct subkeys in enumeration order; empty when the key is missing.
std::vector<std::u16string> value_names(Root root, std::u16string_view path);
std::vector<std::u16string> subkey_names(Root root, std::u16string_view path);
// Writes a value, creating the key when missing.
void set_value(Root root, std::u16string_view path, Value v);
void create_key(Root root, std::u16string_view path);
// False when the value (key) did not exist.
bool delete_value(Root root, std::u16string_view path, std::u16string_view name);
bool delete_key(Root root, std::u16string_view path);

} // namespace nv::platform::registry
