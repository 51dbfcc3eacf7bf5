// The registry store's own seams between its files: a registry file read as its lines, the record
// of what a change did to each key, so that the writer rewrites only the lines it concerns, and
// the pieces of the .reg format the writer shares.
#pragma once

#include "platform/nvRegistryStore.h"
#include "platform/nvText.h"

#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace nv::platform::registry::registry_detail {

// The header line of the files this store writes.
constexpr std::string_view kFileHeader = "Windows Registry Editor Version 5.00";

// One line of a registry file as read: where its text stands in the file's text, and the length
// of the line end that followed it ("\r\n", "\n", "\r", or none for the last line of a file
// without a final line end).
struct FileLine {
    size_t start = 0;
    size_t size = 0;
    size_t eol = 0;
};

// What one line (a value: with its continuation lines) of a registry file does.
struct FileRecord {
    enum Kind { Key, DeleteKey, Value, DeleteValue };
    Kind kind = Key;
    size_t first = 0; // line indexes, first to last
    size_t last = 0;
    // Key and DeleteKey: the key's path below the root, each name folded for comparison and
    // joined by '\\' (empty for the root). Value and DeleteValue: the folded name of the value.
    std::u16string path;
    size_t section = 0; // Value and DeleteValue: the record of the key line above it
};

// A registry file: the tree it describes, its encoding, its text, its lines and what each does.
struct FileDocument {
    std::unique_ptr<Key> tree;
    TextEncoding encoding = TextEncoding::Utf8;
    std::u16string text;
    std::vector<FileLine> lines;
    std::vector<FileRecord> records;
    bool header = false; // whether the file has its header line

    std::u16string_view line(size_t i) const {
        return std::u16string_view(text).substr(lines[i].start, lines[i].size);
    }
    std::u16string_view eol(size_t i) const {
        return std::u16string_view(text).substr(lines[i].start + lines[i].size, lines[i].eol);
    }
};

// Reads a registry file; RegistryError naming source and line when it is damaged. Without
// with_records the records stay empty (a reader needs the tree alone).
FileDocument parse_document(std::string_view bytes, Root root, const std::string &source,
                            bool with_records = true);

// What changed in a key since its tree began to be tracked, each name once, in the order of its
// first change. A value's record holds it as it was; a subkey's whether it existed then.
struct ValueChange {
    std::u16string folded;
    std::optional<Value> before; // empty: the value did not exist
    bool moved = false;          // removed and set again: now the last in the enumeration
};
struct SubkeyChange {
    std::u16string folded;
    bool existed = false;  // it existed when tracking began
    bool replaced = false; // removed and made again: a new key, the last in the enumeration
    bool inner = false;    // its own values or subkeys changed
};
struct KeyChanges {
    std::vector<ValueChange> values;
    std::vector<SubkeyChange> subkeys;
    std::unordered_map<std::u16string, size_t> value_at; // by folded name
    std::unordered_map<std::u16string, size_t> subkey_at;

    // The change of the value or subkey of that folded name, and whether it is the name's first:
    // a first change is added with only its name filled in.
    std::pair<ValueChange &, bool> value(const std::u16string &folded);
    std::pair<SubkeyChange &, bool> subkey(const std::u16string &folded);
};

// The store's own access to a key's records.
struct KeyAccess {
    static const KeyChanges *changes(const Key &k) { return k.changes_.get(); }
    static const Value *value(const Key &k, const std::u16string &folded) {
        const size_t at = k.value_at_.find(folded);
        return at == NameIndex::npos ? nullptr : &k.values_[at];
    }
    static const Key *subkey(const Key &k, const std::u16string &folded) {
        const size_t at = k.subkey_at_.find(folded);
        return at == NameIndex::npos ? nullptr : k.subkeys_[at].get();
    }
    // Starts tracking every key of a tree: from now on each records what changes in it.
    static void track(Key &k);
};

// The .reg text of one value (with its continuation lines) and of a key with its subkeys under
// its full path (root name included), each line ending in '\n'.
void format_value(std::string &out, const Value &v);
void format_key(std::string &out, const Key &key, const std::string &path);
// The line that deletes a value of the key above it ("name"=-, or @=- for the default value).
void format_value_deletion(std::string &out, std::u16string_view name);

// A key path's names folded for comparison and joined by '\\' (empty parts skipped).
std::u16string folded_path(std::u16string_view path);

// True when both trees hold the same keys and values, names spelled alike, in the same order.
bool same_tree(const Key &a, const Key &b);

// The bytes of doc's file after the changes its tree recorded since KeyAccess::track (nothing
// when they changed nothing): only the lines of the keys and values that changed are touched.
// A changed value is rewritten where it stands, each line keeping its line end; a removed one
// loses its lines; a new (or removed and set again) value goes after the last value of its key's
// last section, or into a section at the end; a deleted key loses every line of it and of its
// subkeys (sections, their values, deletion lines) with the blank lines that set them apart; new
// keys get their sections at the end. Comments, the deletion lines of other keys, blanks and
// layout stay, and the file keeps its encoding (UTF-8 with byte-order mark when that encoding
// cannot hold the text). lost
// names the lines a full rewrite had to drop (none unless the file's records do not describe its
// tree, which a file read by parse_document always does).
std::optional<std::string> edit_document(const FileDocument &doc, Root root,
                                         std::vector<size_t> &lost);

} // namespace nv::platform::registry::registry_detail
