// Ini files: reading, changing and atomically saving the Windows ini format.
#include "platform/nvIniFile.h"
#include "platform/nvFileIO.h"

#include <cerrno>
#include <cstring>

namespace nv::platform {

namespace {

// Counts every unit up to U+0020 as blank, so tabs, control characters and NUL go too. The result
// is a view into the caller's text and lives no longer than it.
std::u16string_view trim(std::u16string_view s) {
    while (!s.empty() && s.front() <= u' ')
        s.remove_prefix(1);
    while (!s.empty() && s.back() <= u' ')
        s.remove_suffix(1);
    return s;
}

} // namespace

// Works in two passes: the text is cut into line views, then these are copied into sections. Lines
// before the first header go to a leading section with header false, which lookups by name skip.
// After a failed read there are no sections, so lookups give their defaults.
IniFile::IniFile(std::string path, size_t max_bytes) : path_(std::move(path)) {
    std::string bytes;
    read_ = read_regular_file(path_, bytes, max_bytes);
    if (read_.failed()) {
        // A refused name stays a failure even with ENOENT; only a file that is plainly not there
        // counts as empty.
        if (read_.error() == ENOENT && read_.refusal().empty())
            read_ = FileResult(); // no file: an empty one
        return;
    }
    // The views in raw point into text, so it must stay unchanged until the sections are built.
    // save() uses encoding_ again.
    const std::u16string text = decode_text_file(bytes, &encoding_);
    // The lines as views first, so that the sections and each section's lines are stored with
    // one allocation each: a file of many short lines is not moved again and again as it grows.
    struct RawLine {
        std::u16string_view line;
        size_t close; // where the ']' of a section header is in the trimmed line; npos: no header
    };
    std::vector<RawLine> raw;
    size_t headers = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        // A line ends at LF, CR LF or a lone CR (files of old Mac tools).
        size_t end = text.find_first_of(u"\r\n", pos);
        if (end == std::u16string::npos)
            end = text.size();
        const std::u16string_view line(text.data() + pos, end - pos);
        pos = end + 1;
        // Takes CR LF as one ending: in "a\r\nb" end is 1 and pos moves from 2 to 3. Without this
        // step an empty line would appear after each line.
        if (end + 1 < text.size() && text[end] == u'\r' && text[end + 1] == u'\n')
            ++pos;
        const std::u16string_view t = trim(line);
        // A "[" without a "]" makes no header; such a line is sorted with the ordinary ones below.
        const size_t close =
            !t.empty() && t.front() == u'[' ? t.find(u']') : std::u16string_view::npos;
        headers += close != std::u16string_view::npos;
        raw.push_back(RawLine{line, close});
    }
    // One more than the headers, for the section of the lines before the first one.
    sections_.reserve(headers + 1);
    sections_.push_back(Section{});
    for (size_t i = 0; i < raw.size();) {
        if (raw[i].close != std::u16string_view::npos) {
            // Trimmed again because close counts from the trimmed line: for "  [ a ]" it is 4, and
            // the name becomes "a". The whole line is kept as raw for save().
            const std::u16string_view t = trim(raw[i].line);
            sections_.push_back(Section{std::u16string(trim(t.substr(1, raw[i].close - 1))),
                                        true,
                                        {},
                                        std::u16string(raw[i].line)});
            ++i;
        }
        size_t last = i;
        while (last < raw.size() && raw[last].close == std::u16string_view::npos)
            ++last;
        std::vector<Line> &lines = sections_.back().lines;
        lines.reserve(last - i);
        for (; i < last; ++i) {
            const std::u16string_view line = raw[i].line;
            const std::u16string_view t = trim(line);
            const size_t eq = t.find(u'=');
            // Blank lines, comments and lines without a name before "=" are stored with an empty
            // key, the mark by which all other methods tell them from keys. Only the first "="
            // splits: "a = b=c" gives key "a" and value "b=c".
            if (t.empty() || t.front() == u';' || t.front() == u'#' || eq == std::u16string::npos ||
                eq == 0)
                lines.push_back(Line{{}, {}, std::u16string(line)});
            else
                lines.push_back(Line{std::u16string(trim(t.substr(0, eq))),
                                     std::u16string(trim(t.substr(eq + 1))), std::u16string(line)});
        }
    }
}

IniFile::ForeignLine IniFile::first_foreign_line() const {
    size_t number = 0;
    for (const auto &s : sections_) {
        if (s.header) {
            ++number;
            // Looked for in the raw line, since trim() would drop a NUL at either end.
            if (s.raw.find(u'\0') != std::u16string::npos)
                return {number, true, {}, {}};
            const std::u16string_view t = trim(s.raw);
            // A section added by write_string has an empty raw: find gives npos, npos + 1 wraps to
            // 0, and the rest is empty, so nothing is reported.
            const std::u16string_view after = trim(t.substr(t.find(u']') + 1));
            if (!after.empty() && after.front() != u';' && after.front() != u'#')
                return {number, false, s.name, std::u16string(after)};
        }
        for (const auto &l : s.lines) {
            ++number;
            if (l.raw.find(u'\0') != std::u16string::npos)
                return {number, true, {}, {}};
            if (!l.key.empty())
                continue;
            const std::u16string_view t = trim(l.raw);
            if (!t.empty() && t.front() != u';' && t.front() != u'#')
                return {number, false, {}, {}};
        }
    }
    return {};
}

// Gathers from every section of that name, unlike find_section, which stops at the first. Numbers
// start at 1 and count all lines: with "; x", "[A]", "k=1" the header is 2 and the key 3.
IniFile::SectionKeys IniFile::section_keys(std::u16string_view section) const {
    SectionKeys out;
    size_t number = 0;
    for (const auto &s : sections_) {
        const bool match = s.header && names_equal(s.name, section);
        if (s.header)
            ++number;
        if (match)
            out.headers.push_back(number);
        for (const auto &l : s.lines) {
            ++number;
            if (match && !l.key.empty())
                out.keys.push_back(KeyLine{l.key, l.value, number});
        }
    }
    return out;
}

// The first of several sections with the same name wins, so keys found only in a later one are not
// seen by read_string.
const IniFile::Section *IniFile::find_section(std::u16string_view name) const {
    for (const auto &s : sections_)
        if (s.header && names_equal(s.name, name))
            return &s;
    return nullptr;
}

IniFile::Section *IniFile::find_section(std::u16string_view name) {
    return const_cast<Section *>(static_cast<const IniFile *>(this)->find_section(name));
}

std::u16string IniFile::read_string(std::u16string_view section, std::u16string_view key,
                                    std::u16string_view def) const {
    if (const Section *s = find_section(section))
        for (const auto &l : s->lines)
            if (!l.key.empty() && names_equal(l.key, key))
                return l.value;
    return std::u16string(def);
}

bool IniFile::section_exists(std::u16string_view section) const {
    return find_section(section) != nullptr;
}

// Tells a key with an empty value from a missing one, which read_string with an empty default
// cannot.
bool IniFile::value_exists(std::u16string_view section, std::u16string_view key) const {
    if (const Section *s = find_section(section))
        for (const auto &l : s->lines)
            if (!l.key.empty() && names_equal(l.key, key))
                return true;
    return false;
}

std::vector<std::u16string> IniFile::sections() const {
    std::vector<std::u16string> out;
    for (const auto &s : sections_)
        if (s.header)
            out.push_back(s.name);
    return out;
}

std::vector<std::u16string> IniFile::keys(std::u16string_view section) const {
    std::vector<std::u16string> out;
    if (const Section *s = find_section(section))
        for (const auto &l : s->lines)
            if (!l.key.empty())
                out.push_back(l.key);
    return out;
}

// Changes only the memory; save() writes the file.
void IniFile::write_string(std::u16string_view section, std::u16string_view key,
                           std::u16string_view value) {
    Section *s = find_section(section);
    if (!s) {
        // Adding may move the sections, so the pointer is taken afterwards.
        sections_.push_back(Section{std::u16string(section), true, {}, {}});
        s = &sections_.back();
    }
    for (auto &l : s->lines) {
        if (!l.key.empty() && names_equal(l.key, key)) {
            l.value = value;
            // An empty raw makes save() build the line from key and value: "a = 1" set to 2 is
            // written as "a=2", with the key spelled as before.
            l.raw.clear();
            return;
        }
    }
    // New keys go after the section's last key, before trailing blank lines.
    size_t at = s->lines.size();
    // With lines "k=1", "", "" at goes from 3 to 1, so the new key lands before both blanks. A
    // trailing comment stops the search, and the key follows it.
    while (at > 0 && s->lines[at - 1].key.empty() && trim(s->lines[at - 1].raw).empty())
        --at;
    s->lines.insert(s->lines.begin() + static_cast<std::ptrdiff_t>(at),
                    Line{std::u16string(key), std::u16string(value), {}});
}

// Removes the first match only; a duplicate further down then becomes the value read_string finds.
bool IniFile::erase_key(std::u16string_view section, std::u16string_view key) {
    Section *s = find_section(section);
    if (!s)
        return false;
    for (auto it = s->lines.begin(); it != s->lines.end(); ++it) {
        if (!it->key.empty() && names_equal(it->key, key)) {
            s->lines.erase(it);
            return true;
        }
    }
    return false;
}

// Takes the header with all its lines, for the first match only; a later section of the same name
// is then the one found.
bool IniFile::erase_section(std::u16string_view section) {
    for (auto it = sections_.begin(); it != sections_.end(); ++it) {
        if (it->header && names_equal(it->name, section)) {
            sections_.erase(it);
            return true;
        }
    }
    return false;
}

// Unchanged lines go out as they were read, but each ends with CR LF whatever ending it had.
Replaced IniFile::save() const {
    std::u16string text;
    for (const auto &s : sections_) {
        if (s.header)
            text += (s.raw.empty() ? u"[" + s.name + u"]" : s.raw) + u"\r\n";
        for (const auto &l : s.lines)
            text += (l.key.empty() || !l.raw.empty() ? l.raw : l.key + u"=" + l.value) + u"\r\n";
    }
    std::string bytes = encode_text_file(text, encoding_);
    // Decoding the bytes again shows whether the file's encoding can carry the text; if a
    // character is lost or read differently, UTF-8 with a byte order mark is used instead.
    if (decode_text_file(bytes) != text)
        bytes = encode_text_file(text, TextEncoding::Utf8Bom);
    return write_file_atomic(path_, bytes);
}

// Removes one pair of equal quotes. The size test keeps a lone quote from serving as both ends.
std::u16string_view profile_value(std::u16string_view v) {
    if (v.size() >= 2 && (v.front() == u'"' || v.front() == u'\'') && v.back() == v.front())
        return v.substr(1, v.size() - 2);
    return v;
}

std::u16string read_profile_string(const std::string &path, std::u16string_view section,
                                   std::u16string_view key, std::u16string_view def) {
    const IniFile ini(path);
    // Asked first so that def is returned with its quotes untouched, while a key that is there but
    // empty gives an empty string.
    if (!ini.value_exists(section, key))
        return std::u16string(def);
    return std::u16string(profile_value(ini.read_string(section, key)));
}

} // namespace nv::platform
