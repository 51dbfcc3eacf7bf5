// Rewriting a registry file after a change: the keys of the tree record what changed in them,
// and only the lines of those keys and values are rewritten; every other line (comments,
// deletion lines, blanks, the header, the layout) is kept as it stands, and the file keeps its
// encoding. A key deleted takes all its lines with it (its sections, its subkeys' and their
// deletion lines), so that a key deleted and made again leaves nothing behind. The cost is that
// of the lines written and of one pass over the file's records, not of the size of the tree.
#include "platform/nvRegistryStore_internal.h"

#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>

namespace nv::platform::registry::registry_detail {

namespace registry_edit_detail {

constexpr size_t npos = static_cast<size_t>(-1);

// .reg text as the formatter writes it (UTF-8, each line ending in '\n') as lines.
std::vector<std::u16string> text_lines(std::string_view text) {
    std::vector<std::u16string> out;
    for (const std::string_view line : split_lines(text))
        out.push_back(utf8_to_utf16(line));
    return out;
}

// A key's path with the root's name in front, as a key line names it.
std::u16string full_path(Root root, std::u16string_view path) {
    std::u16string out = utf8_to_utf16(root_name(root));
    if (!path.empty()) {
        out += u'\\';
        out += path;
    }
    return out;
}

std::u16string child_path(const std::u16string &path, std::u16string_view name) {
    return path.empty() ? std::u16string(name) : path + u'\\' + std::u16string(name);
}

bool is_blank(std::u16string_view s) {
    return std::all_of(s.begin(), s.end(), [](char16_t c) { return c == u' ' || c == u'\t'; });
}

// Folded key paths, and whether a path is one of them or lies below one. The test hashes the
// path's prefixes as it passes over its characters once, so a deep path costs its length.
class Subtrees {
public:
    void add(const std::u16string &path) { at_.emplace(hash(path, path.size()), path); }
    bool empty() const { return at_.empty(); }

    bool covers(std::u16string_view path) const {
        uint64_t h = kBasis;
        for (size_t i = 0; i <= path.size(); ++i) {
            if ((i == path.size() || path[i] == u'\\') && holds(h, path.substr(0, i)))
                return true;
            if (i < path.size())
                h = step(h, path[i]);
        }
        return false;
    }

private:
    static constexpr uint64_t kBasis = 14695981039346656037ull; // FNV-1a
    static uint64_t step(uint64_t h, char16_t c) { return (h ^ c) * 1099511628211ull; }
    static uint64_t hash(std::u16string_view s, size_t n) {
        uint64_t h = kBasis;
        for (size_t i = 0; i < n; ++i)
            h = step(h, s[i]);
        return h;
    }
    bool holds(uint64_t h, std::u16string_view prefix) const {
        const auto [from, to] = at_.equal_range(h);
        for (auto it = from; it != to; ++it)
            if (it->second == prefix)
                return true;
        return false;
    }
    std::unordered_multimap<uint64_t, std::u16string> at_;
};

// A key whose values or subkeys changed, with its path as key lines name it (the tree's names)
// and folded.
struct ChangedKey {
    const Key *key;
    std::u16string path;
    std::u16string folded;
};

// The keys that recorded changes, each parent before its subkeys. Keys made during the change
// are not among them: they are written whole.
std::vector<ChangedKey> changed_keys(const Key &root) {
    std::vector<ChangedKey> out;
    if (!KeyAccess::changes(root))
        return out;
    out.push_back({&root, {}, {}});
    for (size_t i = 0; i < out.size(); ++i) {
        const Key *key = out[i].key;
        const std::u16string path = out[i].path, folded = out[i].folded;
        for (const SubkeyChange &s : KeyAccess::changes(*key)->subkeys) {
            if (!s.inner || !s.existed || s.replaced)
                continue;
            const Key *sub = KeyAccess::subkey(*key, s.folded);
            if (sub && KeyAccess::changes(*sub))
                out.push_back({sub, child_path(path, sub->name()), child_path(folded, s.folded)});
        }
    }
    return out;
}

// The records of a file that concern some keys, by the key and value they concern.
class FileIndex {
public:
    FileIndex(const FileDocument &doc, const std::unordered_set<std::u16string> &paths)
        : doc_(doc) {
        std::vector<bool> wanted(doc.records.size());
        for (size_t r = 0; r < doc.records.size(); ++r) {
            const FileRecord &rec = doc.records[r];
            switch (rec.kind) {
            case FileRecord::Key:
                if (paths.count(rec.path)) {
                    wanted[r] = true;
                    sections_[rec.path] = r;
                    anchor_[r] = rec.last;
                }
                break;
            case FileRecord::DeleteKey:
                if (!rec.path.empty()) // a line deleting the root deletes nothing
                    deleted_[rec.path] = rec.first;
                break;
            case FileRecord::Value:
            case FileRecord::DeleteValue:
                if (wanted[rec.section]) {
                    values_[value_key(doc.records[rec.section].path, rec.path)].push_back(r);
                    anchor_[rec.section] = rec.last;
                }
                break;
            }
        }
    }

    // The value records of a key's value that count (from the line counts_from gave for the
    // key), in file order: the last one decides.
    std::vector<size_t> values(const std::u16string &path, const std::u16string &name,
                               size_t first) const {
        std::vector<size_t> out;
        const auto it = values_.find(value_key(path, name));
        if (it == values_.end())
            return out;
        for (size_t r : it->second)
            if (doc_.records[r].first >= first)
                out.push_back(r);
        return out;
    }

    // The last key line of a key that counts; npos when the key has none (it exists only as
    // the parent of keys named by their own lines).
    size_t last_section(const std::u16string &path) const {
        const auto it = sections_.find(path);
        if (it == sections_.end() || doc_.records[it->second].first < counts_from(path))
            return npos;
        return it->second;
    }

    // The line after which a value is added to a key line's section: its last value's last line.
    size_t anchor(size_t section) const { return anchor_.at(section); }

    // The first line whose records count for the key at path: the one after the last deletion
    // of the key or of a key above it.
    size_t counts_from(const std::u16string &path) const {
        size_t first = 0;
        for (size_t k = path.find(u'\\');; k = path.find(u'\\', k + 1)) {
            const auto it = deleted_.find(path.substr(0, k == npos ? path.size() : k));
            if (it != deleted_.end())
                first = std::max(first, it->second + 1);
            if (k == npos)
                return first;
        }
    }

private:
    static std::u16string value_key(const std::u16string &path, const std::u16string &name) {
        return path + u'\0' + name;
    }

    const FileDocument &doc_;
    std::unordered_map<std::u16string, size_t> sections_; // the last Key record of a path
    std::unordered_map<std::u16string, size_t> deleted_;  // the last DeleteKey line of a path
    std::unordered_map<std::u16string, std::vector<size_t>> values_; // by path and value name
    std::unordered_map<size_t, size_t> anchor_;                      // by Key record
};

// The text of a file put together line by line: kept lines with their own line ends, new ones
// with the line end given, else the file's (its first line end; CR LF for a file of one line).
class Lines {
public:
    explicit Lines(const FileDocument &doc) : doc_(doc) {
        for (size_t i = 0; i < doc.lines.size(); ++i)
            if (doc.lines[i].eol) {
                eol_ = doc.eol(i);
                break;
            }
        out_.reserve(doc.text.size() + doc.text.size() / 8 + 256);
        if (!doc.header) {
            add(utf8_to_utf16(kFileHeader));
            add(u"");
        }
    }
    void keep(size_t i) { put(doc_.line(i), doc_.eol(i)); }
    // A new line: with the line end given, or without one (as the old line in its place had
    // none), or with the file's.
    void add(std::u16string_view text, std::u16string_view eol) { put(text, eol); }
    void add(std::u16string_view text) { put(text, eol_); }
    // A blank line unless the last line is blank.
    void separate() {
        if (lines_ && !last_blank_)
            add(u"");
    }
    bool ends_blank() const { return lines_ && last_blank_; }
    std::u16string take() { return std::move(out_); }

private:
    void put(std::u16string_view text, std::u16string_view eol) {
        // A line that ended the file without a line end gets one when another follows.
        if (open_)
            out_ += eol_;
        out_ += text;
        out_ += eol;
        open_ = eol.empty();
        last_blank_ = is_blank(text);
        ++lines_;
    }
    const FileDocument &doc_;
    std::u16string_view eol_ = u"\r\n";
    std::u16string out_;
    size_t lines_ = 0;
    bool open_ = false;
    bool last_blank_ = false;
};

std::vector<std::u16string> value_lines(const Value &v) {
    std::string text;
    format_value(text, v);
    return text_lines(text);
}

// The edits that turn a file's lines into its changed tree's.
class Editor {
public:
    Editor(const FileDocument &doc, Root root, const std::unordered_set<std::u16string> &paths)
        : doc_(doc), index_(doc, paths), root_(root) {}

    // Records the edits of one changed key. False when the file's records do not give what the
    // key had.
    bool edit(const ChangedKey &k) {
        const KeyChanges &c = *KeyAccess::changes(*k.key);
        const size_t counts_from = index_.counts_from(k.folded);
        for (const ValueChange &vc : c.values) {
            if (!vc.before)
                continue; // a new value: with the appended ones below, unless gone again
            const Value *now = KeyAccess::value(*k.key, vc.folded);
            if (now && !vc.moved && now->type == vc.before->type && now->data == vc.before->data)
                continue;
            const std::vector<size_t> recs = index_.values(k.folded, vc.folded, counts_from);
            if (recs.empty() || doc_.records[recs.back()].kind != FileRecord::Value)
                return false;
            if (now && !vc.moved) {
                // Rewritten where the line that gave it stands.
                const FileRecord &rec = doc_.records[recs.back()];
                replace_[rec.first] = Replacement{rec.last, value_lines(*now)};
                continue;
            }
            // Removed (and perhaps set again, last): every line that sets it goes, since an
            // earlier one would otherwise give it again.
            for (size_t r : recs)
                if (doc_.records[r].kind == FileRecord::Value)
                    replace_[doc_.records[r].first] = Replacement{doc_.records[r].last, {}};
        }
        // Values set since tracking began stand at the end of the key's list, in their order.
        std::vector<const Value *> appended;
        for (size_t i = k.key->values().size(); i-- > 0;) {
            const Value &v = k.key->values()[i];
            const auto it = c.value_at.find(fold_name(v.name));
            if (it == c.value_at.end() ||
                (c.values[it->second].before && !c.values[it->second].moved))
                break;
            appended.push_back(&v);
        }
        std::reverse(appended.begin(), appended.end());
        if (!appended.empty()) {
            // Added to the key's last section, after its values, with the line end of the line
            // before them; else in a section of the key at the end.
            const size_t section = index_.last_section(k.folded);
            std::vector<std::u16string> &lines =
                section != npos ? insert_after_[index_.anchor(section)]
                                : tail_.emplace_back(1, u"[" + full_path(root_, k.path) + u"]");
            for (const Value *v : appended)
                for (auto &line : value_lines(*v))
                    lines.push_back(std::move(line));
        }
        // A key deleted (or deleted and made again) loses every line of it and below it.
        for (const SubkeyChange &sc : c.subkeys) {
            const Key *now = KeyAccess::subkey(*k.key, sc.folded);
            if (sc.existed && (!now || sc.replaced))
                removed_.add(child_path(k.folded, sc.folded));
        }
        // New subkeys (and keys made again) stand at the end of the list: written whole.
        std::vector<const Key *> added;
        for (size_t i = k.key->subkeys().size(); i-- > 0;) {
            const Key &sub = *k.key->subkeys()[i];
            const auto it = c.subkey_at.find(fold_name(sub.name()));
            if (it == c.subkey_at.end() ||
                (c.subkeys[it->second].existed && !c.subkeys[it->second].replaced))
                break;
            added.push_back(&sub);
        }
        for (auto it = added.rbegin(); it != added.rend(); ++it) {
            std::string text;
            format_key(text, **it,
                       utf16_to_utf8(full_path(root_, child_path(k.path, (*it)->name()))));
            tail_.push_back(text_lines(text));
        }
        return true;
    }

    bool changes_nothing() const {
        return replace_.empty() && insert_after_.empty() && removed_.empty() && tail_.empty();
    }

    // The file's text with the edits made.
    std::u16string render() const {
        const std::vector<bool> dropped = removed_lines();
        Lines out(doc_);
        bool after_dropped = false;
        for (size_t i = 0; i < doc_.lines.size(); ++i) {
            if (dropped[i]) {
                after_dropped = true;
                continue;
            }
            // The blank lines that separated a removed section go with it.
            if (after_dropped && is_blank(doc_.line(i)) && out.ends_blank())
                continue;
            after_dropped = false;
            size_t last = i;
            if (const auto it = replace_.find(i); it != replace_.end()) {
                // Each new line takes the line end of the old line in its place; the last one
                // that of the old last line.
                const auto &lines = it->second.lines;
                last = it->second.last;
                for (size_t j = 0; j < lines.size(); ++j)
                    out.add(lines[j],
                            doc_.eol(j + 1 == lines.size() ? last : std::min(i + j, last)));
            } else {
                out.keep(i);
            }
            if (const auto it = insert_after_.find(last); it != insert_after_.end())
                for (const auto &line : it->second) {
                    if (doc_.lines[last].eol)
                        out.add(line, doc_.eol(last));
                    else
                        out.add(line);
                }
            i = last;
        }
        if (!tail_.empty()) {
            out.separate();
            for (const auto &section : tail_) {
                for (const auto &line : section)
                    out.add(line);
                out.separate();
            }
        }
        return out.take();
    }

private:
    struct Replacement {
        size_t last;
        std::vector<std::u16string> lines;
    };

    // The lines of the removed keys: their key lines with the values below them, and the
    // deletion lines of them and of their subkeys.
    std::vector<bool> removed_lines() const {
        std::vector<bool> dropped(doc_.lines.size());
        if (removed_.empty())
            return dropped;
        std::vector<bool> section_dropped(doc_.records.size());
        for (size_t r = 0; r < doc_.records.size(); ++r) {
            const FileRecord &rec = doc_.records[r];
            const bool key_line = rec.kind == FileRecord::Key || rec.kind == FileRecord::DeleteKey;
            const bool gone = key_line ? !rec.path.empty() && removed_.covers(rec.path)
                                       : section_dropped[rec.section];
            if (!gone)
                continue;
            section_dropped[r] = true;
            for (size_t i = rec.first; i <= rec.last; ++i)
                dropped[i] = true;
        }
        return dropped;
    }

    const FileDocument &doc_;
    const FileIndex index_;
    const Root root_;
    std::map<size_t, Replacement> replace_; // by first line
    std::map<size_t, std::vector<std::u16string>> insert_after_;
    Subtrees removed_;                              // the keys deleted
    std::vector<std::vector<std::u16string>> tail_; // sections added at the end
};

// The text in the file's encoding, or in UTF-8 with byte-order mark when that encoding cannot
// hold it: a character Windows-1252 lacks, or bytes that would be read as UTF-8. UTF-8 and
// UTF-16 hold any text this store writes (a name or a quoted string never holds a lone
// surrogate, and the lines kept came from the same encoding).
std::string encode(const std::u16string &text, TextEncoding encoding) {
    std::string bytes = encode_text_file(text, encoding);
    if (encoding == TextEncoding::Ansi && decode_text_file(bytes) != text)
        bytes = encode_text_file(text, TextEncoding::Utf8Bom);
    return bytes;
}

} // namespace registry_edit_detail

bool same_tree(const Key &a, const Key &b) {
    if (a.name() != b.name() || a.values().size() != b.values().size() ||
        a.subkeys().size() != b.subkeys().size())
        return false;
    for (size_t i = 0; i < a.values().size(); ++i) {
        const Value &x = a.values()[i], &y = b.values()[i];
        if (x.name != y.name || x.type != y.type || x.data != y.data)
            return false;
    }
    for (size_t i = 0; i < a.subkeys().size(); ++i)
        if (!same_tree(*a.subkeys()[i], *b.subkeys()[i]))
            return false;
    return true;
}

std::optional<std::string> edit_document(const FileDocument &doc, Root root,
                                         std::vector<size_t> &lost) {
    using namespace registry_edit_detail;
    lost.clear();
    const std::vector<ChangedKey> keys = changed_keys(*doc.tree);
    std::unordered_set<std::u16string> paths;
    for (const ChangedKey &k : keys)
        paths.insert(k.folded);
    Editor editor(doc, root, paths);
    bool in_place = true;
    for (const ChangedKey &k : keys)
        if (!(in_place = editor.edit(k)))
            break;
    if (in_place && editor.changes_nothing())
        return std::nullopt;
    // A file without a line (empty, or its byte-order mark alone) gets the plain form.
    if (doc.lines.empty())
        return encode(utf8_to_utf16(format(*doc.tree, root)), doc.encoding);
    if (in_place)
        return encode(editor.render(), doc.encoding);
    // Records that do not give the tree: the plain form, without the file's comments and
    // deletion lines.
    for (size_t i = 0; i < doc.lines.size(); ++i) {
        const std::u16string_view t = doc.line(i);
        const size_t at = t.find_first_not_of(u" \t");
        if (at != std::u16string_view::npos && t[at] == u';')
            lost.push_back(i + 1);
    }
    for (const FileRecord &rec : doc.records)
        if (rec.kind == FileRecord::DeleteKey || rec.kind == FileRecord::DeleteValue)
            lost.push_back(rec.first + 1);
    std::sort(lost.begin(), lost.end());
    return encode(utf8_to_utf16(format(*doc.tree, root)), doc.encoding);
}

} // namespace nv::platform::registry::registry_detail
