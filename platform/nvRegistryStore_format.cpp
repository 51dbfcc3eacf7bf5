// Reading and writing registry roots in the .reg export format.
#include "platform/nvRegistryStore.h"
#include "platform/nvRegistryStore_internal.h"
#include "platform/nvText.h"

#include <cstdio>

namespace nv::platform::registry {

namespace {

// This spelling is what format writes. On reading, either header is accepted and the rest of the
// file is parsed alike, but the match is exact: a header in other letter case is refused.
constexpr std::string_view kHeader = registry_detail::kFileHeader;
constexpr std::string_view kHeader4 = "REGEDIT4";

// Returns a view into the caller's bytes, so it must not outlive them. A carriage return is cut
// only at the end, where a line end could leave one.
std::string_view trimBytes(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// Folds only a to z. Any other byte, including those of multi-byte UTF-8 characters, has to match
// exactly, so this suits fixed ASCII words and not key or value names.
bool iequals_ascii(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z')
            x = static_cast<char>(x - 32);
        if (y >= 'a' && y <= 'z')
            y = static_cast<char>(y - 32);
        if (x != y)
            return false;
    }
    return true;
}

struct Parser {
    Root root;
    const std::string &source;
    bool records = true; // whether the records say which key or value each line names
    // Refers to the document that parse_document is still filling. Its text and lines must be
    // complete before utf8_line is called, while tree and records grow during parsing.
    const registry_detail::FileDocument &doc;
    // Counts from 1, for messages. parse_document sets it for each line it visits, and value_line
    // moves it on over continuation lines.
    size_t line_no = 0;

    // A line of the file as UTF-8, as the parser reads it.
    std::string utf8_line(size_t i) const { return utf16_to_utf8(doc.line(i)); }

    [[noreturn]] void fail(const std::string &why) const {
        throw RegistryError("registry file '" + source + "' is damaged at line " +
                            std::to_string(line_no) + ": " + why);
    }

    // A quoted string starting at s[pos] == '"'; pos ends after the closing quote.
    std::string quoted(std::string_view s, size_t &pos) const {
        std::string out;
        // Starts by stepping over the opening quote. Going byte by byte is sound in UTF-8, since
        // no byte of a multi-byte character equals a quote or a backslash.
        for (++pos; pos < s.size(); ++pos) {
            const char c = s[pos];
            if (c == '"') {
                ++pos;
                return out;
            }
            if (c == '\\') {
                // A backslash as the last character has nothing to escape, so it leaves the loop
                // and is reported as an unterminated string.
                if (++pos >= s.size())
                    break;
                const char e = s[pos];
                // These two escapes are exactly the ones quote writes. Refusing others catches
                // paths typed with single backslashes instead of silently changing them.
                if (e != '\\' && e != '"')
                    fail("unknown escape sequence \\" + std::string(1, e) +
                         " (write a backslash as \\\\)");
                out.push_back(e);
                continue;
            }
            out.push_back(c);
        }
        fail("unterminated string");
    }

    // Takes one or two digits per byte, with blanks around the commas. "0a, f," gives 10 and 15:
    // the comma at the end is accepted because the loop finds nothing after it. Empty text gives
    // no bytes, while two commas in a row or a missing comma fail.
    std::vector<uint8_t> hex_bytes(std::string_view s) const {
        std::vector<uint8_t> out;
        size_t i = 0;
        while (i < s.size()) {
            while (i < s.size() && (s[i] == ' ' || s[i] == '\t'))
                ++i;
            if (i == s.size())
                break;
            const size_t start = i;
            while (i < s.size() && hex_digit_value(s[i]) >= 0)
                ++i;
            const size_t len = i - start;
            if (len == 0 || len > 2)
                fail("invalid hex byte list");
            int b = 0;
            for (size_t k = start; k < i; ++k)
                b = b * 16 + hex_digit_value(s[k]);
            out.push_back(static_cast<uint8_t>(b));
            while (i < s.size() && (s[i] == ' ' || s[i] == '\t'))
                ++i;
            if (i < s.size()) {
                if (s[i] != ',')
                    fail("invalid hex byte list");
                ++i;
            }
        }
        return out;
    }

    // Applies a key line to the tree at once, so the order of lines in the file decides the
    // result. It returns the key that the following value lines belong to, or null for a deletion
    // line, after which parse_document refuses values until another key line comes.
    Key *key_line(Key &top, std::string_view line, registry_detail::FileRecord &rec) {
        if (line.size() < 2 || line.back() != ']')
            fail("key line without closing ']'");
        std::string_view inner = line.substr(1, line.size() - 2);
        const bool remove = !inner.empty() && inner.front() == '-';
        if (remove)
            inner.remove_prefix(1);
        const std::string_view rname = root_name(root);
        // Without a backslash the line names the root itself: the whole inner text is compared
        // with the root's name and the path stays empty.
        const size_t bs = inner.find('\\');
        const std::string_view first = inner.substr(0, bs);
        if (!iequals_ascii(first, rname))
            fail("key outside " + std::string(rname));
        const std::u16string path =
            bs == std::string_view::npos ? std::u16string() : utf8_to_utf16(inner.substr(bs + 1));
        rec.kind =
            remove ? registry_detail::FileRecord::DeleteKey : registry_detail::FileRecord::Key;
        // Stored folded so that the edit code can match records to keys of the tree whatever
        // letter case or doubled backslashes the file uses.
        if (records)
            rec.path = registry_detail::folded_path(path);
        if (remove) {
            top.remove_path(path);
            return nullptr;
        }
        // An error from the tree knows nothing of the file, so it is thrown again through fail,
        // which adds the source and the line number.
        try {
            return &top.create_path(path);
        } catch (const RegistryError &e) {
            fail(e.what());
        }
    }

    // index is the caller's own loop counter. A hex list that runs over several lines advances it,
    // so the caller neither parses those lines again nor records too early a last line for the
    // value.
    void value_line(Key &key, std::string_view line, size_t line_count, size_t &index,
                    registry_detail::FileRecord &rec) {
        std::u16string name;
        size_t pos = 0;
        // The unnamed value is written as @ and keeps an empty name, which format_value turns back
        // into @.
        if (line[0] == '@') {
            pos = 1;
        } else if (line[0] == '"') {
            name = utf8_to_utf16(quoted(line, pos));
        } else {
            fail("expected a key in [ ], a value name in quotes or @");
        }
        while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t'))
            ++pos;
        if (pos >= line.size() || line[pos] != '=')
            fail("expected '=' after the value name");
        std::string data(trimBytes(line.substr(pos + 1)));
        if (records)
            rec.path = fold_name(name);
        // Only a bare minus sign deletes. The string "-" still has its quotes in data at this
        // point, so it is read as a string.
        rec.kind = data == "-" ? registry_detail::FileRecord::DeleteValue
                               : registry_detail::FileRecord::Value;
        if (data == "-") {
            key.remove_value(name);
            return;
        }
        if (!data.empty() && data[0] == '"') {
            size_t p = 0;
            const std::string text = quoted(data, p);
            // quoted leaves p just after the closing quote, so only blanks may follow. A comment
            // after the string on the same line is an error too.
            if (!trimBytes(std::string_view(data).substr(p)).empty())
                fail("text after the closing quote");
            key.set_value(Value::string(std::move(name), utf8_to_utf16(text)));
            return;
        }
        const auto colon = data.find(':');
        if (colon == std::string::npos)
            fail("unknown value data");
        const std::string kind = data.substr(0, colon);
        if (iequals_ascii(kind, "dword")) {
            const std::string_view digits = trimBytes(std::string_view(data).substr(colon + 1));
            if (digits.empty() || digits.size() > 8)
                fail("invalid dword");
            // Digits are hexadecimal, and at most eight of them were let through, so n cannot
            // overflow. "1F" gives 1 * 16 + 15 = 31.
            uint32_t n = 0;
            for (char c : digits) {
                if (hex_digit_value(c) < 0)
                    fail("invalid dword");
                n = n * 16 + static_cast<uint32_t>(hex_digit_value(c));
            }
            key.set_value(Value::dword(std::move(name), n));
            return;
        }
        // Plain "hex" keeps this type, the registry's number for binary data. It is the
        // counterpart of format_value, which leaves out the type for Type::Binary.
        uint32_t type = 3;
        // The size test demands at least one digit: "hex()" has five characters and falls through
        // to the failure below, while "hex(7)" has six and yields the digit "7".
        if (iequals_ascii(kind.substr(0, 4), "hex(") && kind.size() > 5 && kind.back() == ')') {
            type = 0;
            const std::string_view digits = std::string_view(kind).substr(4, kind.size() - 5);
            if (digits.size() > 8)
                fail("invalid value type");
            for (char c : digits) {
                if (hex_digit_value(c) < 0)
                    fail("invalid value type");
                type = type * 16 + static_cast<uint32_t>(hex_digit_value(c));
            }
        } else if (!iequals_ascii(kind, "hex")) {
            fail("unknown value data");
        }
        // Hex lists may continue on the following lines after a trailing backslash.
        // Each piece is trimmed of blanks and carriage returns before its last character is
        // looked at, so a piece of blanks alone ends the list instead of reading before it.
        // Only the end of the text gathered so far is trimmed, never all of it: a value of many
        // lines costs its length, not its square.
        std::string hex(trimBytes(std::string_view(data).substr(colon + 1)));
        // The loop joins the pieces before any byte is converted: "01,02,\" followed by "  03"
        // becomes "01,02,03". Each pass drops the backslash and the blanks before it, then takes
        // in one more line, whose own last character decides whether to go on.
        while (!hex.empty() && hex.back() == '\\') {
            hex.pop_back();
            while (!hex.empty() && (hex.back() == ' ' || hex.back() == '\t' || hex.back() == '\r'))
                hex.pop_back();
            if (index + 1 >= line_count)
                fail("hex list continues past the end of the file");
            // Both counters move together so that messages name the line being read. As hex_bytes
            // runs only after the whole list is gathered, a bad byte in any piece is reported at
            // the list's last line.
            ++index;
            ++line_no;
            hex += trimBytes(utf8_line(index));
        }
        key.set_value(Value{std::move(name), static_cast<Type>(type), hex_bytes(hex)});
    }
};

// prefix_len is the width already used on the line by the name, the equals sign and the type. For
// "@=hex:" it is 6, and each byte with its comma adds 3, so the first break comes after 24 bytes,
// at column 78. A break follows a comma only, so the last byte is never followed by a backslash,
// which the parser would take as a continuation.
void append_hex_list(std::string &out, size_t prefix_len, const std::vector<uint8_t> &data) {
    size_t col = prefix_len;
    char buf[4];
    for (size_t i = 0; i < data.size(); ++i) {
        std::snprintf(buf, sizeof buf, "%02x", data[i]);
        out += buf;
        col += 2;
        if (i + 1 < data.size()) {
            out += ',';
            ++col;
            if (col > 76) {
                out += "\\\n  ";
                col = 2;
            }
        }
    }
}

// Escapes bytes of the UTF-8 form, and only the two characters that Parser::quoted unescapes, so
// the text reads back unchanged.
std::string quote(std::u16string_view s) {
    std::string out = "\"";
    for (char c : utf16_to_utf8(s)) {
        if (c == '\\' || c == '"')
            out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

// A string value that a quoted .reg string can hold exactly: one terminating zero, no other
// zero, no line break and no lone surrogate (which UTF-8 text cannot carry).
bool plain_string(const Value &v) {
    // Data too short for a terminator, or with half a code unit at its end, has no exact quoted
    // form and is left to the hex form.
    if (v.type != Type::String || v.data.size() < 2 || v.data.size() % 2 != 0)
        return false;
    const size_t n = v.data.size() / 2;
    // Puts the unit together from its bytes, low byte first, so neither the alignment of the data
    // nor the machine's byte order matters.
    const auto unit = [&](size_t i) {
        return static_cast<char16_t>(v.data[2 * i] | (v.data[2 * i + 1] << 8));
    };
    for (size_t i = 0; i < n; ++i) {
        const char16_t c = unit(i);
        // Being zero and being the last unit must agree. Bytes 41 00 00 00 pass as "A" with its
        // terminator; 41 00 alone fails, because its last unit is not zero.
        if ((c == 0) != (i + 1 == n) || c == u'\n' || c == u'\r')
            return false;
        // A low surrogate met here has no high one before it and is refused; a high one needs a
        // low one right after it.
        if (c >= 0xD800 && c <= 0xDFFF) {
            if (c > 0xDBFF || i + 1 >= n || unit(i + 1) < 0xDC00 || unit(i + 1) > 0xDFFF)
                return false;
            ++i;
        }
    }
    return true;
}

} // namespace

namespace registry_detail {

// Chooses the readable form only where it keeps the data exactly, and falls back to hex otherwise.
// A DWord whose data is not four bytes long therefore becomes a hex list with its type number. The
// edit code uses the same function, so rewritten lines look like freshly formatted ones.
void format_value(std::string &out, const Value &v) {
    const std::string name = v.name.empty() ? "@" : quote(v.name);
    out += name;
    out += '=';
    if (plain_string(v)) {
        out += quote(v.as_string());
    } else if (v.type == Type::DWord && v.data.size() == 4) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "dword:%08x", v.as_dword());
        out += buf;
    } else {
        std::string kind = "hex";
        if (v.type != Type::Binary) {
            char buf[20];
            std::snprintf(buf, sizeof buf, "hex(%x)", static_cast<unsigned>(v.type));
            kind = buf;
        }
        out += kind + ':';
        append_hex_list(out, name.size() + 1 + kind.size() + 1, v.data);
    }
    out += '\n';
}

// Writes the form that value_line reads as a DeleteValue record, "@=-" for the unnamed value.
void format_value_deletion(std::string &out, std::u16string_view name) {
    out += name.empty() ? "@" : quote(name);
    out += "=-\n";
}

// path is the full path with the root's name, and is written without escaping because key_line
// takes the text between the brackets as it stands. A key without values still gets its line, or
// an empty key would be lost on reading.
void format_key(std::string &out, const Key &key, const std::string &path) {
    out += '[' + path + "]\n";
    for (const auto &v : key.values())
        format_value(out, v);
    out += '\n';
    for (const auto &sub : key.subkeys())
        format_key(out, *sub, path + '\\' + utf16_to_utf8(sub->name()));
}

// Folds segment by segment and skips empty ones, so "\A\\B\" and "A\B" give the same result. The
// path of the root gives empty text.
std::u16string folded_path(std::u16string_view path) {
    std::u16string out;
    size_t start = 0;
    while (start <= path.size()) {
        const size_t end = std::min(path.find(u'\\', start), path.size());
        if (end > start) {
            if (!out.empty())
                out += u'\\';
            out += fold_name(path.substr(start, end - start));
        }
        start = end + 1;
    }
    return out;
}

// Decodes the bytes, splits them into lines, then applies the lines in order to a new tree. With
// records wanted, it also notes which lines each key or value came from, which the edit code
// relies on. Damaged input throws and no partial document is returned.
FileDocument parse_document(std::string_view bytes, Root root, const std::string &source,
                            bool with_records) {
    FileDocument doc;
    doc.text = decode_text_file(bytes, &doc.encoding);
    const std::u16string &text = doc.text;
    // A line ends at LF, CR LF or a lone CR (files of old Mac tools).
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find_first_of(u"\r\n", start);
        if (end == std::u16string::npos)
            end = text.size();
        size_t next = end;
        if (end < text.size())
            next += text[end] == u'\r' && end + 1 < text.size() && text[end + 1] == u'\n' ? 2 : 1;
        // Lines are kept as offsets, which stay right when the document is moved. "a\r\nb" gives
        // start 0, length 1, line end 2, then start 3, length 1, line end 0. Text that ends with a
        // line end gets no extra empty line.
        doc.lines.push_back(FileLine{start, end - start, next - end});
        start = next;
    }
    doc.tree = std::make_unique<Key>();
    if (with_records)
        doc.records.reserve(doc.lines.size());
    Parser p{root, source, with_records, doc};
    Key *current = nullptr;
    size_t section = 0;
    bool &header = doc.header;
    for (size_t i = 0; i < doc.lines.size(); ++i) {
        p.line_no = i + 1;
        const std::string line_text = p.utf8_line(i);
        const std::string_view line = trimBytes(line_text);
        // Tested before the header, so blanks and comments may stand above it. A file of nothing
        // else gives an empty tree, with header left false so that an edit adds one.
        if (line.empty() || line[0] == ';')
            continue;
        if (!header) {
            if (line != kHeader && line != kHeader4)
                p.fail("missing header \"" + std::string(kHeader) + "\"");
            header = true;
            continue;
        }
        FileRecord rec;
        rec.first = i;
        if (line[0] == '[') {
            current = p.key_line(*doc.tree, line, rec);
            // The index this key line's record gets when it is pushed below. Value records store
            // it to find their key.
            section = doc.records.size();
        } else {
            if (!current)
                p.fail("value outside a key");
            p.value_line(*current, line, doc.lines.size(), i, rec);
            rec.section = section;
        }
        rec.last = i;
        if (with_records)
            doc.records.push_back(std::move(rec));
    }
    return doc;
}

} // namespace registry_detail

// Only the tree is kept, so no records are gathered; the decoded text and lines go with the
// temporary document.
std::unique_ptr<Key> parse(std::string_view bytes, Root root, const std::string &source) {
    return std::move(registry_detail::parse_document(bytes, root, source, false).tree);
}

// Line ends are plain '\n' here. The root gets a section only when it has values, since parsing
// starts with a root key anyway; an empty tree gives the header and a blank line.
std::string format(const Key &root_key, Root root) {
    std::string out = std::string(kHeader) + "\n\n";
    const std::string rname = root_name(root);
    if (!root_key.values().empty()) {
        out += '[' + rname + "]\n";
        for (const auto &v : root_key.values())
            registry_detail::format_value(out, v);
        out += '\n';
    }
    for (const auto &sub : root_key.subkeys())
        registry_detail::format_key(out, *sub, rname + '\\' + utf16_to_utf8(sub->name()));
    return out;
}

} // namespace nv::platform::registry
