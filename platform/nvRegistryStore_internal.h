// The registry store's own seams between its files: a registry file read as its lines, so that a
// change rewrites only the lines it concerns, and the pieces of the .reg format the writer shares.
#pragma once

#include "platform/nvRegistryStore.h"
#include "platform/nvText.h"

#include <string>
#include <vector>

namespace nv::platform::registry::registry_detail {

// The header line of the files this store writes.
constexpr std::string_view kFileHeader = "Windows Registry Editor Version 5.00";

// One line of a registry file as read: its text and the line end that followed it ("\r\n",
// "\n", "\r", or empty for the last line of a file without a final line end).
struct FileLine {
    std::u16string text;
    std::u16string eol;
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

// A registry file: the tree it describes, its encoding, its lines and what each does.
struct FileDocument {
    std::unique_ptr<Key> tree;
    TextEncoding encoding = TextEncoding::Utf8;
    std::vector<FileLine> lines;
    std::vector<FileRecord> records;
    bool header = false; // whether the file has its header line
};

// Reads a registry file; RegistryError naming source and line when it is damaged.
FileDocument parse_document(std::string_view bytes, Root root, const std::string &source);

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

// The bytes of doc's file changed from before (what doc describes) to after: the lines of keys
// and values that did not change are kept as they are (comments, deletion lines, blanks,
// layout), changed values are rewritten where they stand, new ones added to their key's last
// section or at the end, in the file's encoding (UTF-8 with byte-order mark when that encoding
// cannot hold the text). lost names the lines a full rewrite had to drop (none unless the file
// holds what the .reg format cannot express).
std::string edit_document(const FileDocument &doc, const Key &before, const Key &after, Root root,
                          const std::string &source, std::vector<size_t> &lost);

} // namespace nv::platform::registry::registry_detail
