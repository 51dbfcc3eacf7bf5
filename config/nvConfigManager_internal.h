// Helpers shared by the files of the configuration tree unit.
#pragma once

#include "config/nvConfigManager.h"
#include "foundation/nvExceptions.h"
#include "foundation/nvUnicode.h"
#include "platform/db/nvDbValue.h"

#include <chrono>
#include <cstring>
#include <ctime>
#include <exception>
#include <string>

namespace nv::config_detail {

// Now as a day-count date in local time.
inline double now_date() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t t = system_clock::to_time_t(now);
    std::tm tm{};
    ::localtime_r(&t, &tm);
    const int ms =
        static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
    return db::encode_date(
               {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms})
        .value;
}

inline String IntToText(int64_t v) {
    return Utf8ToString(std::to_string(v));
}

// The text of an exception: the message of ours, what() of others.
inline String error_text(const std::exception &e) {
    if (auto *ne = dynamic_cast<const Exception *>(&e))
        return ne->Message();
    return Utf8ToString(e.what());
}

// Ids: the bytes of a TIdType (ASCII hexadecimal for every id the tree makes).
inline std::string id_u8(const TIdType &id) {
    return std::string(id.Chars, id.Length);
}
inline String id_text(const TIdType &id) {
    return Utf8ToString(id_u8(id));
}
inline bool id_empty(const TIdType &id) {
    return id.Length == 0;
}
inline bool same_id(const TIdType &a, const TIdType &b) {
    return a.Length == b.Length && std::memcmp(a.Chars, b.Chars, a.Length) == 0;
}
// The id in a database field (its first 32 bytes).
inline TIdType id_of(const db::Value &v) {
    // Text is read in place; a number through its text.
    const std::string &held = v.bytes();
    return held.empty() ? TIdType(v.as_text()) : TIdType(held);
}
// The node id that a key without "/" stands for: its first 32 characters, cut so that no
// character is split.
inline TIdType id_from_key(const String &key) {
    std::string t = StringToUtf8(StringView(key).substr(0, 32));
    if (t.size() > TIdType::MaxLength) {
        size_t n = TIdType::MaxLength;
        while (n > 0 && (static_cast<unsigned char>(t[n]) & 0xC0) == 0x80)
            --n;
        t.resize(n);
    }
    return TIdType(t);
}

// White space and control characters trimmed from keys and property names.
inline bool is_trim_char(char16_t c) {
    return c <= 32 || (c >= 127 && c <= 160) || c == 5760 || (c >= 8192 && c <= 8202) ||
           c == 8232 || c == 8233 || c == 8239 || c == 12288;
}
inline String trim_name(const String &s) {
    size_t b = 0, e = s.size();
    while (b < e && is_trim_char(s[b]))
        ++b;
    while (e > b && is_trim_char(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}
// Blanks trimmed at both ends.
inline String trim_blanks(const String &s) {
    const size_t b = s.find_first_not_of(u' ');
    if (b == String::npos)
        return String();
    return s.substr(b, s.find_last_not_of(u' ') - b + 1);
}
inline std::string utf8_of(const String &s) {
    return StringToUtf8(s);
}
inline String text_of(const db::Value &v) {
    return Utf8ToString(v.as_text());
}

// Whether StrToVarExt keeps a value of this Variant type as text (it converts every other).
bool type_kept_as_text(uint16_t VarType);

// A stored value as a Variant of its DATATYPE (TnvTypes::StrToVarExt); "BINARY" rows as 8-bit
// strings of their bytes, which a text conversion would not keep.
Variant typed_value_of(const db::Value &KeyValue, const String &DataType);
// The conversion typed_value_of makes for one stored data type, worked out once for readers
// of many rows that repeat a few types.
struct TypedValueKind {
    bool Binary = false;
    uint16_t VarType = 0;
};
TypedValueKind typed_value_kind(const String &DataType);
Variant typed_value_of(const db::Value &KeyValue, const TypedValueKind &Kind);
// The stored text of a raw read: the bytes for "BINARY" rows, else the text.
Variant raw_value_of(const db::Value &KeyValue, const String &DataType);

// The DATATYPE of a Variant: its type name, cut to 8 characters.
String type_name_of(const Variant &Value);
// A Variant as the typed writer stores it in KEYVALUE (bytes for byte strings and arrays).
db::Value stored_value_of(const Variant &Value);
// The DATATYPE the typed writer stores for a type name (upper case, "BOOL" as "BOOLEAN", cut
// to 8; the Variant's type name when empty).
String stored_type_of(const TDataTypeStr &DataType, const Variant &Value);

// The table's database family for the statements that differ by family.
inline TnvDatabaseType database_type_of(db::DatabaseType t) {
    // The two enumerations share their numbering (the database layer may not see foundation).
    static_assert(static_cast<int>(db::DatabaseType::SQLite) == nvDBT_SQLite);
    static_assert(static_cast<int>(db::DatabaseType::Informix) == nvDBT_Informix);
    return static_cast<TnvDatabaseType>(static_cast<int>(t));
}

} // namespace nv::config_detail
