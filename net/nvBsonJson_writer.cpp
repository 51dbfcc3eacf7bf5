// BsonJson: the compact writer of BsonValue (layout in the header).
#include "net/nvBsonJson.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace nv {

namespace {

// Writes a BsonValue tree as JSON-like text at the end of a string. Write walks the tree once to
// estimate and reserve the length, then bson_json_value walks it again to write, reaching nested
// members through bson_json_document. Both walks carry a depth counter that stops them past
// BsonJson::MaxDepth. String values and member names come out as pure ASCII, and BSON kinds
// without a plain JSON form become small $-documents or null.
constexpr char bson_json_hex[] = "0123456789abcdef";

void bson_json_unit(std::string &out, uint32_t u) {
    char buf[6] = {'\\',
                   'u',
                   bson_json_hex[(u >> 12) & 15],
                   bson_json_hex[(u >> 8) & 15],
                   bson_json_hex[(u >> 4) & 15],
                   bson_json_hex[u & 15]};
    out.append(buf, 6);
}

// The code point of the UTF-8 sequence at p (at most left bytes); n receives its length.
// A malformed sequence gives U+FFFD for its first byte.
uint32_t bson_json_decode(const unsigned char *p, size_t left, size_t &n) {
    const unsigned char c = p[0];
    uint32_t cp;
    // C0 and C1 are left out because they could only start an overlong form of an ASCII character;
    // the two-byte case therefore needs no range check at the end. E2 82 AC builds up as 2, 0x82,
    // 0x20AC.
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        cp = c & 0x07;
    } else {
        n = 1;
        return 0xFFFD;
    }
    // Must come before the loop, which reads up to p[n - 1] and would run past the end on a
    // sequence that is cut off.
    if (left < n) {
        n = 1;
        return 0xFFFD;
    }
    for (size_t i = 1; i < n; ++i) {
        if ((p[i] & 0xC0) != 0x80) {
            n = 1;
            return 0xFFFD;
        }
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    // Rejects overlong forms, surrogates and values above U+10FFFF. With n back at 1 the caller
    // resumes at the next byte, so ED A0 80 (U+D800) ends up as three U+FFFD.
    if ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
        (n == 4 && (cp < 0x10000 || cp > 0x10FFFF))) {
        n = 1;
        return 0xFFFD;
    }
    return cp;
}

void bson_json_string(std::string &out, std::string_view s) {
    out.push_back('"');
    const auto *p = reinterpret_cast<const unsigned char *>(s.data());
    const auto *e = p + s.size();
    while (p < e) {
        // A run that needs no escape is copied in one piece.
        const auto *run = p;
        while (p < e && *p >= 0x20 && *p < 0x80 && *p != '"' && *p != '\\')
            ++p;
        out.append(reinterpret_cast<const char *>(run), static_cast<size_t>(p - run));
        if (p >= e)
            break;
        const unsigned char c = *p;
        switch (c) {
        case '"':
            out.append("\\\"", 2);
            ++p;
            continue;
        case '\\':
            out.append("\\\\", 2);
            ++p;
            continue;
        case '\b':
            out.append("\\b", 2);
            ++p;
            continue;
        case '\t':
            out.append("\\t", 2);
            ++p;
            continue;
        case '\n':
            out.append("\\n", 2);
            ++p;
            continue;
        case '\f':
            out.append("\\f", 2);
            ++p;
            continue;
        case '\r':
            out.append("\\r", 2);
            ++p;
            continue;
        default:
            break;
        }
        if (c < 0x20) {
            bson_json_unit(out, c);
            ++p;
            continue;
        }
        size_t n = 1;
        // Only bytes from 0x80 up get here. n is at least 1 on return, so the loop advances even
        // over malformed input.
        const uint32_t cp = bson_json_decode(p, static_cast<size_t>(e - p), n);
        p += n;
        if (cp >= 0x10000) {
            bson_json_unit(out, 0xD800 + ((cp - 0x10000) >> 10));
            bson_json_unit(out, 0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            bson_json_unit(out, cp);
        }
    }
    out.push_back('"');
}

void bson_json_double(std::string &out, double d) {
    if (std::isnan(d)) {
        out += "NaN";
        return;
    }
    if (std::isinf(d)) {
        out += d < 0 ? "-Infinity" : "Infinity";
        return;
    }
    char buf[40];
    // Without a precision, to_chars gives the shortest text that reads back as the same double,
    // whatever the locale. That is at most 24 characters, so buf cannot be too small.
    const auto r = std::to_chars(buf, buf + sizeof buf, d);
    const size_t n = static_cast<size_t>(r.ptr - buf);
    out.append(buf, n);
    // Keeps a whole double from looking like an integer: 5 becomes 5.0, while 2.5 and 1e+30 stay
    // as they are.
    if (std::memchr(buf, '.', n) == nullptr && std::memchr(buf, 'e', n) == nullptr)
        out += ".0";
}

template <class T> void bson_json_int(std::string &out, T v) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, static_cast<size_t>(r.ptr - buf));
}

// An upper bound of the text's length for values without escapes, so the output grows once.
size_t bson_json_estimate(const BsonValue &v, int depth) {
    switch (v.Type()) {
    case BsonType::String:
        return v.AsUtf8().size() + 2;
    case BsonType::Document: {
        size_t n = 4;
        if (depth > BsonJson::MaxDepth)
            return n;
        // The 7 covers the name's two quotes, the three characters around the colon, and the comma
        // with its space.
        for (const BsonElement &m : v.Elements())
            n += m.first.size() + 7 + bson_json_estimate(m.second, depth + 1);
        return n;
    }
    case BsonType::Array: {
        size_t n = 2;
        if (depth > BsonJson::MaxDepth)
            return n;
        for (const BsonValue &i : v.Items())
            n += 2 + bson_json_estimate(i, depth + 1);
        return n;
    }
    default:
        return 26;
    }
}

void bson_json_value(std::string &out, const BsonValue &v, int depth);

// Members keep their vector order, and a repeated name is written each time. depth is that of the
// document itself; its members are one deeper.
void bson_json_document(std::string &out, const std::vector<BsonElement> &members, int depth) {
    if (members.empty()) {
        out += "{ }";
        return;
    }
    out += "{ ";
    bool first = true;
    for (const BsonElement &m : members) {
        if (!first)
            out += ", ";
        first = false;
        bson_json_string(out, m.first);
        out += " : ";
        bson_json_value(out, m.second, depth + 1);
    }
    out += " }";
}

void bson_json_value(std::string &out, const BsonValue &v, int depth) {
    // Values built in memory are as deep as their builder made them; the text is cut off
    // below the reader's limit so that it always reads back.
    if (depth > BsonJson::MaxDepth) {
        out += "null";
        return;
    }
    switch (v.Type()) {
    case BsonType::Double:
        bson_json_double(out, v.AsDouble());
        break;
    case BsonType::String:
    case BsonType::JavaScript:
        bson_json_string(out, v.AsUtf8());
        break;
    case BsonType::Document:
        bson_json_document(out, v.Elements(), depth);
        break;
    case BsonType::Array: {
        out.push_back('[');
        bool first = true;
        for (const BsonValue &i : v.Items()) {
            if (!first)
                out += ", ";
            first = false;
            bson_json_value(out, i, depth + 1);
        }
        out.push_back(']');
        break;
    }
    case BsonType::Boolean:
        out += v.AsBoolean() ? "true" : "false";
        break;
    case BsonType::Int32:
        // Int32 and Int64 both give bare digits, so the text does not show which of the two it
        // was.
        bson_json_int(out, v.AsInt32());
        break;
    case BsonType::Int64:
        bson_json_int(out, v.AsInt64());
        break;
    case BsonType::DateTime:
        out += "{ \"$date\" : ";
        bson_json_int(out, v.AsDateTime());
        out += " }";
        break;
    case BsonType::ObjectId:
        out += "{ \"$oid\" : \"" + v.ObjectIdHex() + "\" }";
        break;
    case BsonType::Timestamp:
        out += "{ \"$timestamp\" : ";
        bson_json_int(out, v.AsTimestamp());
        out += " }";
        break;
    default:
        // Binary data and the other BSON-only kinds have no plain JSON form.
        out += "null";
        break;
    }
}

} // namespace

// Appends to Out and keeps what it already holds. The reservation is only a capacity hint: escapes
// can make the text longer than the estimate, and the string then grows as usual.
void BsonJson::Write(const BsonValue &Value, std::string &Out) {
    Out.reserve(Out.size() + bson_json_estimate(Value, 0));
    bson_json_value(Out, Value, 0);
}

std::string BsonJson::Write(const BsonValue &Value) {
    std::string out;
    Write(Value, out);
    return out;
}

} // namespace nv
