// Registry keys and values in memory.
#include "platform/nvRegistryStore.h"
#include "platform/nvText.h"

#include <algorithm>

namespace nv::platform::registry {

namespace {

void append_utf16le(std::vector<uint8_t> &out, std::u16string_view s) {
    for (char16_t c : s) {
        out.push_back(static_cast<uint8_t>(c & 0xFF));
        out.push_back(static_cast<uint8_t>(c >> 8));
    }
    out.push_back(0);
    out.push_back(0);
}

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

// Names are written into the .reg text as they are; a line break or NUL in one would damage
// the file, so such names are refused.
void check_name(std::u16string_view name, const char *what) {
    for (char16_t c : name)
        if (c == u'\n' || c == u'\r' || c == 0)
            throw RegistryError(std::string("invalid registry ") + what +
                                " name: line breaks and NUL are not allowed");
}

} // namespace

Value Value::string(std::u16string name, std::u16string_view text, Type t) {
    Value v{std::move(name), t, {}};
    append_utf16le(v.data, text);
    return v;
}

Value Value::dword(std::u16string name, uint32_t n) {
    Value v{std::move(name), Type::DWord, {}};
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
    v.data.push_back(0);
    v.data.push_back(0);
    return v;
}

std::u16string Value::as_string() const {
    std::u16string out;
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
        if (cur.empty())
            return out;
        out.push_back(std::move(cur));
        cur.clear();
    }
    if (!cur.empty())
        out.push_back(std::move(cur));
    return out;
}

const Key *Key::find_subkey(std::u16string_view name) const {
    for (const auto &k : subkeys_)
        if (names_equal(k->name_, name))
            return k.get();
    return nullptr;
}

Key *Key::find_subkey(std::u16string_view name) {
    return const_cast<Key *>(static_cast<const Key *>(this)->find_subkey(name));
}

Key &Key::add_subkey(std::u16string_view name) {
    if (Key *k = find_subkey(name))
        return *k;
    check_name(name, "key");
    subkeys_.push_back(std::make_unique<Key>(std::u16string(name)));
    return *subkeys_.back();
}

bool Key::remove_subkey(std::u16string_view name) {
    const auto it = std::find_if(subkeys_.begin(), subkeys_.end(),
                                 [&](const auto &k) { return names_equal(k->name_, name); });
    if (it == subkeys_.end())
        return false;
    subkeys_.erase(it);
    return true;
}

const Value *Key::find_value(std::u16string_view name) const {
    for (const auto &v : values_)
        if (names_equal(v.name, name))
            return &v;
    return nullptr;
}

void Key::set_value(Value v) {
    check_name(v.name, "value");
    for (auto &old : values_) {
        if (names_equal(old.name, v.name)) {
            old.type = v.type;
            old.data = std::move(v.data);
            return;
        }
    }
    values_.push_back(std::move(v));
}

bool Key::remove_value(std::u16string_view name) {
    const auto it = std::find_if(values_.begin(), values_.end(),
                                 [&](const Value &v) { return names_equal(v.name, name); });
    if (it == values_.end())
        return false;
    values_.erase(it);
    return true;
}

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
    if (parts.size() > kMaxDepth)
        throw RegistryError("registry key path is deeper than " + std::to_string(kMaxDepth) +
                            " levels");
    Key *k = this;
    for (auto part : parts)
        k = &k->add_subkey(part);
    return *k;
}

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

void Key::merge_from(const Key &src) {
    for (const auto &v : src.values_)
        set_value(v);
    for (const auto &sub : src.subkeys_)
        add_subkey(sub->name_).merge_from(*sub);
}

std::unique_ptr<Key> Key::clone(std::u16string new_name) const {
    auto copy = std::make_unique<Key>(std::move(new_name));
    copy->values_ = values_;
    for (const auto &sub : subkeys_)
        copy->subkeys_.push_back(sub->clone(sub->name_));
    return copy;
}

} // namespace nv::platform::registry
