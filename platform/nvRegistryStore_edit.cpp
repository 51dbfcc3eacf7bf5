// Rewriting a registry file after a change: the lines of what changed are rewritten, every other
// line (comments, deletion lines, blanks, the header, the layout) is kept as it stands, and the
// file keeps its encoding. What the edit gives is read back before it is used; should it not
// read as the changed tree, the change is appended after the file's lines instead.
#include "platform/nvRegistryStore_internal.h"

#include <algorithm>
#include <map>
#include <unordered_map>

namespace nv::platform::registry::registry_detail {

namespace registry_edit_detail {

constexpr size_t npos = static_cast<size_t>(-1);

// .reg text as the formatter writes it (UTF-8, each line ending in '\n') as lines.
std::vector<std::u16string> text_lines(std::string_view text) {
    std::vector<std::u16string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        out.push_back(utf8_to_utf16(text.substr(start, end - start)));
        start = end + 1;
    }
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

// The records of a file by the key and value they concern.
class FileIndex {
public:
    explicit FileIndex(const FileDocument &doc) : doc_(doc), anchor_(doc.records.size()) {
        for (size_t r = 0; r < doc.records.size(); ++r) {
            const FileRecord &rec = doc.records[r];
            switch (rec.kind) {
            case FileRecord::Key:
                sections_[rec.path].push_back(r);
                anchor_[r] = rec.last;
                break;
            case FileRecord::DeleteKey:
                if (!rec.path.empty()) // a line deleting the root deletes nothing
                    deleted_[rec.path] = rec.first;
                break;
            case FileRecord::Value:
            case FileRecord::DeleteValue:
                values_[value_key(doc.records[rec.section].path, rec.path)].push_back(r);
                anchor_[rec.section] = rec.last;
                break;
            }
        }
    }

    // The value records of a key's value that count (after the last deletion of the key or of a
    // key above it), in file order: the last one decides.
    std::vector<size_t> values(const std::u16string &path, std::u16string_view name) const {
        std::vector<size_t> out;
        const auto it = values_.find(value_key(path, name));
        if (it == values_.end())
            return out;
        const size_t first = counts_from(path);
        for (size_t r : it->second)
            if (doc_.records[r].first >= first)
                out.push_back(r);
        return out;
    }

    // The last key line of a key that counts; npos when the key has none (it exists only as
    // the parent of keys named by their own lines).
    size_t last_section(const std::u16string &path) const {
        const auto it = sections_.find(path);
        if (it == sections_.end() || doc_.records[it->second.back()].first < counts_from(path))
            return npos;
        return it->second.back();
    }

    // The line after which a value is added to a key line's section: its last value's last line.
    size_t anchor(size_t section) const { return anchor_[section]; }

private:
    static std::u16string value_key(const std::u16string &path, std::u16string_view name) {
        return path + u'\0' + std::u16string(name);
    }

    // The first line whose records count for the key at path.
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

    const FileDocument &doc_;
    std::unordered_map<std::u16string, std::vector<size_t>> sections_; // Key records
    std::unordered_map<std::u16string, size_t> deleted_; // the last DeleteKey line of a path
    std::unordered_map<std::u16string, std::vector<size_t>> values_; // by path and value name
    std::vector<size_t> anchor_;
};

// The edits that turn a file's lines into the changed tree's.
class Editor {
public:
    Editor(const FileDocument &doc, Root root) : doc_(doc), index_(doc), root_(root) {}

    // Records the edits from before to after for the key at path (after's names; folded: the
    // same folded). False when a change cannot be made in place.
    bool diff(const Key &before, const Key &after, const std::u16string &path,
              const std::u16string &folded) {
        for (const Value &v : after.values()) {
            const Value *old = before.find_value(v.name);
            if (old && old->type == v.type && old->data == v.data)
                continue;
            std::string text;
            format_value(text, v);
            std::vector<std::u16string> lines = text_lines(text);
            if (old) {
                // Rewritten where the line that gave it stands.
                const std::vector<size_t> recs = index_.values(folded, fold_name(v.name));
                if (recs.empty() || doc_.records[recs.back()].kind != FileRecord::Value)
                    return false;
                const FileRecord &rec = doc_.records[recs.back()];
                replace_[rec.first] = Replacement{rec.last, std::move(lines)};
            } else if (const size_t section = index_.last_section(folded); section != npos) {
                // Added to the key's last section, after its values.
                auto &at = insert_after_[index_.anchor(section)];
                at.insert(at.end(), lines.begin(), lines.end());
            } else {
                auto [it, added] = tail_of_.emplace(folded, tail_.size());
                if (added)
                    tail_.push_back({u"[" + full_path(root_, path) + u"]"});
                auto &section_lines = tail_[it->second];
                section_lines.insert(section_lines.end(), lines.begin(), lines.end());
            }
        }
        for (const Value &v : before.values()) {
            if (after.find_value(v.name))
                continue;
            // Every line that sets it goes: an earlier one would otherwise give it again.
            for (size_t r : index_.values(folded, fold_name(v.name)))
                if (doc_.records[r].kind == FileRecord::Value)
                    replace_[doc_.records[r].first] = Replacement{doc_.records[r].last, {}};
        }
        for (const auto &sub : after.subkeys()) {
            const std::u16string sub_path = child_path(path, sub->name());
            if (const Key *old = before.find_subkey(sub->name())) {
                if (!diff(*old, *sub, sub_path, child_path(folded, fold_name(sub->name()))))
                    return false;
                continue;
            }
            std::string text;
            format_key(text, *sub, utf16_to_utf8(full_path(root_, sub_path)));
            tail_.push_back(text_lines(text));
        }
        for (const auto &sub : before.subkeys())
            if (!after.find_subkey(sub->name()))
                deletions_.push_back(u"[-" + full_path(root_, child_path(path, sub->name())) +
                                     u"]");
        return true;
    }

    // The file's text with the edits made.
    std::u16string render() const {
        Lines out(doc_);
        for (size_t i = 0; i < doc_.lines.size(); ++i) {
            size_t last = i;
            if (const auto it = replace_.find(i); it != replace_.end()) {
                for (const auto &line : it->second.lines)
                    out.add(line);
                last = it->second.last;
            } else {
                out.keep(doc_.lines[i]);
            }
            if (const auto it = insert_after_.find(last); it != insert_after_.end())
                for (const auto &line : it->second)
                    out.add(line);
            i = last;
        }
        if (!deletions_.empty() || !tail_.empty()) {
            out.separate();
            for (const auto &line : deletions_)
                out.add(line);
            if (!deletions_.empty())
                out.add(u"");
            for (const auto &section : tail_) {
                for (const auto &line : section)
                    out.add(line);
                out.separate();
            }
        }
        return out.text();
    }

    // The lines of a file put together: kept lines with their own line ends, new ones with the
    // file's (its first line end; CR LF for a file of one line).
    class Lines {
    public:
        explicit Lines(const FileDocument &doc) {
            for (const auto &line : doc.lines)
                if (!line.eol.empty()) {
                    eol_ = line.eol;
                    break;
                }
            if (!doc.header) {
                add(utf8_to_utf16(kFileHeader));
                add(u"");
            }
        }
        void keep(const FileLine &line) {
            end_last();
            lines_.push_back(line);
        }
        void add(std::u16string text) {
            end_last();
            lines_.push_back(FileLine{std::move(text), eol_});
        }
        // A blank line unless the last line is blank.
        void separate() {
            if (!lines_.empty() && !is_blank(lines_.back().text))
                add(u"");
        }
        std::u16string text() const {
            std::u16string out;
            for (const auto &line : lines_)
                out += line.text + line.eol;
            return out;
        }

    private:
        void end_last() {
            if (!lines_.empty() && lines_.back().eol.empty())
                lines_.back().eol = eol_;
        }
        std::u16string eol_ = u"\r\n";
        std::vector<FileLine> lines_;
    };

private:
    struct Replacement {
        size_t last;
        std::vector<std::u16string> lines;
    };
    const FileDocument &doc_;
    const FileIndex index_;
    const Root root_;
    std::map<size_t, Replacement> replace_; // by first line
    std::map<size_t, std::vector<std::u16string>> insert_after_;
    std::vector<std::u16string> deletions_;
    std::vector<std::vector<std::u16string>> tail_; // sections added at the end
    std::unordered_map<std::u16string, size_t> tail_of_;
};

// The file's lines as they are, then every key and root value of before deleted and after
// written out in full: longer, but it reads as after whatever the edits were.
std::u16string appended_text(const FileDocument &doc, const Key &before, const Key &after,
                             Root root) {
    Editor::Lines out(doc);
    for (const auto &line : doc.lines)
        out.keep(line);
    out.separate();
    for (const auto &sub : before.subkeys())
        out.add(u"[-" + full_path(root, sub->name()) + u"]");
    if (!before.values().empty()) {
        out.add(u"[" + full_path(root, {}) + u"]");
        for (const auto &v : before.values()) {
            std::string text;
            format_value_deletion(text, v.name);
            for (auto &line : text_lines(text))
                out.add(std::move(line));
        }
    }
    out.separate();
    std::vector<std::u16string> lines = text_lines(format(after, root));
    // Without the header and the blank line after it.
    for (size_t i = 2; i < lines.size(); ++i)
        out.add(std::move(lines[i]));
    return out.text();
}

// The text in the file's encoding, or in UTF-8 with byte-order mark when that encoding cannot
// hold it (a character Windows-1252 lacks, or bytes that would be read as another encoding).
std::string encode(const std::u16string &text, TextEncoding encoding) {
    std::string bytes = encode_text_file(text, encoding);
    if (decode_text_file(bytes) != text)
        bytes = encode_text_file(text, TextEncoding::Utf8Bom);
    return bytes;
}

bool reads_as(const std::string &bytes, const Key &tree, Root root, const std::string &source) {
    try {
        return same_tree(*parse_document(bytes, root, source).tree, tree);
    } catch (const RegistryError &) {
        return false;
    }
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

std::string edit_document(const FileDocument &doc, const Key &before, const Key &after, Root root,
                          const std::string &source, std::vector<size_t> &lost) {
    using namespace registry_edit_detail;
    lost.clear();
    // A file without a line (empty, or its byte-order mark alone) gets the plain form.
    if (doc.lines.empty())
        return encode(utf8_to_utf16(format(after, root)), doc.encoding);
    Editor editor(doc, root);
    if (editor.diff(before, after, {}, {})) {
        std::string bytes = encode(editor.render(), doc.encoding);
        if (reads_as(bytes, after, root, source))
            return bytes;
    }
    std::string bytes = encode(appended_text(doc, before, after, root), doc.encoding);
    if (reads_as(bytes, after, root, source))
        return bytes;
    // A tree the .reg text cannot give back as it is: the plain form, without the file's
    // comments and deletion lines.
    for (size_t i = 0; i < doc.lines.size(); ++i) {
        const std::u16string &t = doc.lines[i].text;
        const size_t at = t.find_first_not_of(u" \t");
        if (at != std::u16string::npos && t[at] == u';')
            lost.push_back(i + 1);
    }
    for (const FileRecord &rec : doc.records)
        if (rec.kind == FileRecord::DeleteKey || rec.kind == FileRecord::DeleteValue)
            lost.push_back(rec.first + 1);
    std::sort(lost.begin(), lost.end());
    return encode(utf8_to_utf16(format(after, root)), doc.encoding);
}

} // namespace nv::platform::registry::registry_detail
