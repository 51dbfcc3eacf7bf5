// Small helpers shared by the net area's sources: byte texts, exception texts, the object of
// a script method.
#pragma once

#include "foundation/nvBase.h"
#include "foundation/nvExceptions.h"
#include "foundation/nvUnicode.h"
#include "scripting/engine/Binding.h"

#include <exception>
#include <string_view>

namespace nv::net_detail {

// Trims bytes with codes up to 32 (blanks and control characters) on both sides.
inline std::string_view TrimBytes(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ')
        ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ')
        --e;
    return s.substr(b, e - b);
}

inline char UpperAscii(char c) {
    return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
}
inline char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}
inline AnsiString UpperAscii(std::string_view s) {
    AnsiString r(s);
    for (char &c : r)
        c = UpperAscii(c);
    return r;
}
inline AnsiString LowerAscii(std::string_view s) {
    AnsiString r(s);
    for (char &c : r)
        c = LowerAscii(c);
    return r;
}

// "%" and two upper-case hexadecimal digits of b.
inline void AppendEscape(AnsiString &out, unsigned char b) {
    static const char digits[] = "0123456789ABCDEF";
    out += '%';
    out += digits[b >> 4];
    out += digits[b & 15];
}

// Case-insensitive (ASCII) search of needle in hay from pos; npos when absent.
size_t FindNoCase(std::string_view hay, std::string_view needle, size_t pos = 0);

// Replaces every occurrence of from by to (from not empty); one pass, left to right.
AnsiString ReplaceAll(std::string_view s, std::string_view from, std::string_view to);
String ReplaceAll(StringView s, StringView from, StringView to);

// Calls Fn(line, colon) for each CRLF-separated line of Raw that has a colon (colon: its
// position); lines without one are passed over.
template <class F> void ForEachHeaderLine(std::string_view Raw, F &&Fn) {
    size_t start = 0;
    while (start < Raw.size()) {
        size_t end = Raw.find("\r\n", start);
        if (end == std::string_view::npos)
            end = Raw.size();
        const std::string_view line = Raw.substr(start, end - start);
        start = end + 2;
        const size_t colon = line.find(':');
        if (colon != std::string_view::npos)
            Fn(line, colon);
    }
}

// The text of an exception: the message of ours, what() of others.
inline String error_text(const std::exception &e) {
    if (auto *nve = dynamic_cast<const Exception *>(&e))
        return nve->Message();
    return Utf8ToString(e.what());
}

// The object a script method of host class T was called on.
template <class T> T &self(engine::CallContext &ctx) {
    T *p = ctx.CurrentInstance<T>();
    if (!p)
        throw EInvalidPointer(std::string_view("Method called without an object"));
    return *p;
}

} // namespace nv::net_detail
