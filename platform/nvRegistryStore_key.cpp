// Registry keys and values in memory.
#include "platform/nvRegistryStore.h"
#include "platform/nvRegistryStore_internal.h"
#include "platform/nvText.h"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace nv::platform::registry {

namespace {

// Holds registry keys and values as a tree in memory and, once KeyAccess::track has run, notes
// what each change did to it. A lookup folds the name with fold_name and asks a NameIndex for the
// position in values_ or subkeys_, so a list and its index must change together. set_value,
// add_subkey and the removers do that and, on a tracked key, fill in its KeyChanges, which also
// marks the keys above. The path functions and merge_from build on these calls, while clone copies
// lists and indexes directly.
void append_utf16le(std::vector<uint8_t> &out, std::u16string_view s) {
    for (char16_t c : s) {
        out.push_back(static_cast<uint8_t>(c & 0xFF));
        out.push_back(static_cast<uint8_t>(c >> 8));
    }
    out.push_back(0);
    out.push_back(0);
}

// Empty parts are dropped, so "\A\\B\" gives A and B, and an empty path gives no parts. The parts
// are views into path, which must outlive them.
std::vector<std::u16string_view> split_path(std::u16string_view path) {
    std::vector<std::u16string_view> parts;
    size_t start = 0;
    while (start <= path.size()) {
        const size_t end = std::min(path.find(u'\\', start), path.size());
        if (end > start)
            parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// Names are written into the .reg text as they are; a name the text cannot give back (a line
// break, NUL, a lone surrogate; for keys also an empty name or a backslash, which a key line
// reads as two names) would damage the file or come back as another, so such names are refused.
void check_name(std::u16string_view name, bool key) {
    const char *what = key ? "key" : "value";
    const auto refuse = [&](const char *why) {
        throw RegistryError(std::string("invalid registry ") + what + " name: " + why);
    };
    if (key && name.empty())
        refuse("a key needs a name");
    for (size_t i = 0; i < name.size(); ++i) {
        const char16_t c = name[i];
        if (c == u'\n' || c == u'\r' || c == 0)
            refuse("line breaks and NUL are not allowed");
        if (key && c == u'\\')
            refuse("a backslash separates keys");
        if (c >= 0xD800 && c <= 0xDFFF) {
            const bool paired = c <= 0xDBFF && i + 1 < name.size() && name[i + 1] >= 0xDC00 &&
                                name[i + 1] <= 0xDFFF;
            if (!paired)
                refuse("a lone surrogate is not a character");
            // Steps over the low half of the pair, which would otherwise be refused as a lone
            // surrogate on the next turn.
            ++i;
        }
    }
}

// The change recorded for a folded name in one of a key's lists of changes (indexed by name),
// added with only its name when it is the name's first; and whether it is.
template <typename Change>
std::pair<Change &, bool> change_of(std::vector<Change> &changes,
                                    std::unordered_map<std::u16string, size_t> &at,
                                    const std::u16string &folded) {
    // emplace leaves a known name alone; for a new one, changes.size() is the position its record
    // takes on the next line.
    const auto [it, first] = at.emplace(folded, changes.size());
    if (first)
        changes.emplace_back().folded = folded;
    // The reference points into a vector, so it holds only until another change is added to the
    // same list.
    return {changes[it->second], first};
}

// Takes the entry of a folded name out of one of a key's lists and its index by name: the
// entry, or nothing when there is none.
template <typename Entry>
std::optional<Entry> take_named(std::vector<Entry> &list, registry_detail::NameIndex &index,
                                const std::u16string &folded) {
    const size_t pos = index.find(folded);
    if (pos == registry_detail::NameIndex::npos)
        return std::nullopt;
    // The index is corrected for the gap that the erase below makes, and the entry is moved out
    // before its slot goes.
    index.remove(folded, pos);
    std::optional<Entry> taken(std::move(list[pos]));
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(pos));
    return taken;
}

} // namespace

namespace registry_detail {

std::pair<ValueChange &, bool> KeyChanges::value(const std::u16string &folded) {
    return change_of(values, value_at, folded);
}

std::pair<SubkeyChange &, bool> KeyChanges::subkey(const std::u16string &folded) {
    return change_of(subkeys, subkey_at, folded);
}

} // namespace registry_detail

Value Value::string(std::u16string name, std::u16string_view text, Type t) {
    Value v{std::move(name), t, {}};
    append_utf16le(v.data, text);
    return v;
}

Value Value::dword(std::u16string name, uint32_t n) {
    Value v{std::move(name), Type::DWord, {}};
    // Lowest byte first: 0x12345678 is stored as 78 56 34 12.
    for (int i = 0; i < 4; ++i)
        v.data.push_back(static_cast<uint8_t>(n >> (8 * i)));
    return v;
}

Value Value::qword(std::u16string name, uint64_t n) {
    Value v{std::move(name), Type::QWord, {}};
    for (int i = 0; i < 8; ++i)
        v.data.push_back(static_cast<uint8_t>(n >> (8 * i)));
    return v;
}

Value Value::binary(std::u16string name, std::vector<uint8_t> bytes) {
    return Value{std::move(name), Type::Binary, std::move(bytes)};
}

Value Value::multi_string(std::u16string name, const std::vector<std::u16string> &items) {
    Value v{std::move(name), Type::MultiString, {}};
    for (const auto &s : items)
        append_utf16le(v.data, s);
    // Each item already ends in its own NUL; this further one closes the list. The single item "a"
    // becomes 61 00 00 00 00 00, and no items at all become 00 00.
    v.data.push_back(0);
    v.data.push_back(0);
    return v;
}

std::u16string Value::as_string() const {
    std::u16string out;
    // Stops at the first NUL or at the end of the data, so unterminated data is read too; an odd
    // last byte is ignored.
    for (size_t i = 0; i + 1 < data.size(); i += 2) {
        const char16_t c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
        if (c == 0)
            break;
        out.push_back(c);
    }
    return out;
}

uint32_t Value::as_dword() const {
    uint32_t n = 0;
    // Short data reads as if its missing high bytes were zero (01 02 gives 0x0201), and bytes past
    // the fourth are ignored.
    for (size_t i = 0; i < 4 && i < data.size(); ++i)
        n |= static_cast<uint32_t>(data[i]) << (8 * i);
    return n;
}

uint64_t Value::as_qword() const {
    uint64_t n = 0;
    for (size_t i = 0; i < 8 && i < data.size(); ++i)
        n |= static_cast<uint64_t>(data[i]) << (8 * i);
    return n;
}

std::vector<std::u16string> Value::as_multi_string() const {
    std::vector<std::u16string> out;
    std::u16string cur;
    for (size_t i = 0; i + 1 < data.size(); i += 2) {
        const char16_t c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
        if (c != 0) {
            cur.push_back(c);
            continue;
        }
        // An empty string is the end mark of the list, so nothing after it is read.
        if (cur.empty())
            return out;
        out.push_back(std::move(cur));
        cur.clear();
    }
    // Data that ends without its closing NULs still yields the string begun last.
    if (!cur.empty())
        out.push_back(std::move(cur));
    return out;
}

Key::Key(std::u16string name) : name_(std::move(name)) {}

Key::~Key() = default;

// Gives the key's change record, making it on first use. Making it also marks this key as changed
// inside its parent's record, and so on up to the root: the first change in A\B leaves marks for B
// in A and for A in the root. Later calls find the record and climb no further.
registry_detail::KeyChanges &Key::changes() {
    if (!changes_) {
        changes_ = std::make_unique<registry_detail::KeyChanges>();
        if (parent_) {
            auto [change, first] = parent_->changes().subkey(fold_name(name_));
            // add_subkey records a new key before making it, so a name the parent has no record of
            // belongs to a key that was there when tracking began.
            if (first)
                change.existed = true;
            change.inner = true;
        }
    }
    return *changes_;
}

const Key *Key::find_subkey(std::u16string_view name) const {
    const size_t at = subkey_at_.find(fold_name(name));
    return at == registry_detail::NameIndex::npos ? nullptr : subkeys_[at].get();
}

Key *Key::find_subkey(std::u16string_view name) {
    return const_cast<Key *>(static_cast<const Key *>(this)->find_subkey(name));
}

// Returns the existing key, under its old spelling, or appends a new one. The keys are held by
// pointer, so the reference survives growth of the list.
Key &Key::add_subkey(std::u16string_view name) {
    std::u16string folded = fold_name(name);
    if (const size_t at = subkey_at_.find(folded); at != registry_detail::NameIndex::npos)
        return *subkeys_[at];
    check_name(name, true);
    if (tracked_) {
        auto [change, first] = changes().subkey(folded);
        // The key is absent here, so an earlier record with existed set means it was removed since
        // tracking began, and this one replaces it. A key added, removed and added again has
        // existed false and simply stays new.
        if (!first && change.existed)
            change.replaced = true;
    }
    auto key = std::make_unique<Key>(std::u16string(name));
    key->parent_ = this;
    subkey_at_.add(std::move(folded), subkeys_.size());
    subkeys_.push_back(std::move(key));
    return *subkeys_.back();
}

bool Key::remove_subkey(std::u16string_view name) {
    const std::u16string folded = fold_name(name);
    if (!take_named(subkeys_, subkey_at_, folded))
        return false;
    // Only a first change shows that the key was there at the start; a later one keeps what its
    // record already says, so a key added and removed again stays marked as not having existed.
    if (tracked_)
        if (auto [change, first] = changes().subkey(folded); first)
            change.existed = true;
    return true;
}

const Value *Key::find_value(std::u16string_view name) const {
    const size_t at = value_at_.find(fold_name(name));
    return at == registry_detail::NameIndex::npos ? nullptr : &values_[at];
}

void Key::set_value(Value v) {
    check_name(v.name, false);
    std::u16string folded = fold_name(v.name);
    const size_t at = value_at_.find(folded);
    Value *old = at == registry_detail::NameIndex::npos ? nullptr : &values_[at];
    // Same type and bytes count as no change, even if the name is spelled otherwise: nothing is
    // recorded and the value keeps its place.
    if (old && old->type == v.type && old->data == v.data)
        return;
    // Must run before the value is overwritten, since before takes a copy of the old contents.
    // Later changes leave that copy alone. If the value is absent now but had contents at the
    // start, it was removed in between, and setting it again puts it last, hence moved.
    if (tracked_) {
        auto [change, first] = changes().value(folded);
        if (first)
            change.before = old ? std::optional<Value>(*old) : std::nullopt;
        else if (!old && change.before)
            change.moved = true;
    }
    // An existing value keeps its position and the spelling of its name; only type and data are
    // replaced.
    if (old) {
        old->type = v.type;
        old->data = std::move(v.data);
        return;
    }
    value_at_.add(std::move(folded), values_.size());
    values_.push_back(std::move(v));
}

bool Key::remove_value(std::u16string_view name) {
    const std::u16string folded = fold_name(name);
    std::optional<Value> taken = take_named(values_, value_at_, folded);
    if (!taken)
        return false;
    // The removed value itself becomes the record of the starting state, unless an earlier change
    // has already recorded that.
    if (tracked_)
        if (auto [change, first] = changes().value(folded); first)
            change.before = std::move(taken);
    return true;
}

// Walks down one part at a time and stops at the first missing key. An empty path gives this key
// itself.
const Key *Key::find_path(std::u16string_view path) const {
    const Key *k = this;
    for (auto part : split_path(path)) {
        k = k->find_subkey(part);
        if (!k)
            return nullptr;
    }
    return k;
}

Key *Key::find_path(std::u16string_view path) {
    return const_cast<Key *>(static_cast<const Key *>(this)->find_path(path));
}

Key &Key::create_path(std::u16string_view path) {
    const auto parts = split_path(path);
    // Checked before any key is made, so a path that is too deep leaves the tree as it was.
    if (parts.size() > kMaxDepth)
        throw RegistryError("registry key path is deeper than " + std::to_string(kMaxDepth) +
                            " levels");
    Key *k = this;
    for (auto part : parts)
        k = &k->add_subkey(part);
    return *k;
}

// Finds the parent of the last part and removes that part there: for "A\B" it goes to A and
// removes B with all below it. An empty path removes nothing, and a missing key on the way gives
// false.
bool Key::remove_path(std::u16string_view path) {
    auto parts = split_path(path);
    if (parts.empty())
        return false;
    const auto last = parts.back();
    parts.pop_back();
    Key *parent = this;
    for (auto part : parts) {
        parent = parent->find_subkey(part);
        if (!parent)
            return false;
    }
    return parent->remove_subkey(last);
}

// Values of src win over those of the same name here, and whatever src lacks stays. Going through
// set_value and add_subkey keeps the change records right.
void Key::merge_from(const Key &src) {
    for (const auto &v : src.values_)
        set_value(v);
    for (const auto &sub : src.subkeys_)
        add_subkey(sub->name_).merge_from(*sub);
}

std::unique_ptr<Key> Key::clone(std::u16string new_name) const {
    auto copy = std::make_unique<Key>(std::move(new_name));
    // Positions are the same in the copied lists, so the indexes can be copied as they are. Change
    // records are not taken over.
    copy->values_ = values_;
    copy->value_at_ = value_at_;
    copy->subkey_at_ = subkey_at_;
    copy->subkeys_.reserve(subkeys_.size());
    for (const auto &sub : subkeys_) {
        copy->subkeys_.push_back(sub->clone(sub->name_));
        // Each subkey's copy must point to its new parent, because changes() climbs through
        // parent_.
        copy->subkeys_.back()->parent_ = copy.get();
    }
    return copy;
}

namespace registry_detail {

// The map is made only by the first add, so a key without entries carries just a null pointer; a
// copy gets a map of its own.
NameIndex::NameIndex(const NameIndex &other)
    : at_(other.at_ ? std::make_unique<std::unordered_map<std::u16string, size_t>>(*other.at_)
                    : nullptr) {}

NameIndex &NameIndex::operator=(const NameIndex &other) {
    if (this != &other)
        at_ = other.at_ ? std::make_unique<std::unordered_map<std::u16string, size_t>>(*other.at_)
                        : nullptr;
    return *this;
}

NameIndex::~NameIndex() = default;

size_t NameIndex::find(const std::u16string &folded) const {
    if (!at_)
        return npos;
    const auto it = at_->find(folded);
    return it == at_->end() ? npos : it->second;
}

void NameIndex::add(std::u16string folded, size_t pos) {
    if (!at_)
        at_ = std::make_unique<std::unordered_map<std::u16string, size_t>>();
    at_->emplace(std::move(folded), pos);
}

// Call only with a position that find returned, as the map must exist. Later entries move down by
// one to follow the erase in the list: with a, b, c at 0, 1, 2, removing b leaves c at 1. The cost
// grows with the size of the map.
void NameIndex::remove(const std::u16string &folded, size_t pos) {
    at_->erase(folded);
    for (auto &entry : *at_)
        if (entry.second > pos)
            --entry.second;
}

void KeyAccess::track(Key &k) {
    // A work list rather than recursion: a tree may be as deep as kMaxDepth.
    std::vector<Key *> todo{&k};
    while (!todo.empty()) {
        Key *key = todo.back();
        todo.pop_back();
        key->tracked_ = true;
        // Dropping the old record makes the present state the one that later changes are measured
        // against.
        key->changes_.reset();
        for (const auto &sub : key->subkeys_)
            todo.push_back(sub.get());
    }
}

} // namespace registry_detail

} // namespace nv::platform::registry
