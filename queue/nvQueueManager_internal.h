// Helpers shared by the files of the queue manager unit.
#pragma once

#include "foundation/nvBase.h"
#include "foundation/nvDateTime.h"
#include "foundation/nvExceptions.h"
#include "foundation/nvUnicode.h"
#include "platform/db/nvDbConnection.h"
#include "queue/nvQueueManager.h"
#include "queue/nvQueueTypes.h"

#include <exception>
#include <string>

namespace nv::queue_detail {

// Characters of code 32 and below trimmed at both ends.
inline String plain_trim(const String &s) {
    size_t b = 0, e = s.size();
    while (b < e && s[b] <= 32)
        ++b;
    while (e > b && s[e - 1] <= 32)
        --e;
    return s.substr(b, e - b);
}
inline AnsiString plain_trim(const AnsiString &s) {
    size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= 32)
        ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32)
        --e;
    return s.substr(b, e - b);
}

// Control characters and Unicode blanks, trimmed by the wide trim.
inline bool is_wide_trim_char(char16_t c) {
    return c < 32 || (c >= 127 && c <= 159) || c == 32 || c == 133 || c == 160 || c == 5760 ||
           (c >= 8192 && c <= 8202) || c == 8232 || c == 8233 || c == 8239 || c == 12288;
}
inline String wide_trim(const String &s) {
    size_t b = 0, e = s.size();
    while (b < e && is_wide_trim_char(s[b]))
        ++b;
    while (e > b && is_wide_trim_char(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

inline bool is_separator(char16_t c) {
    return c == u'/' || c == u'\\';
}
// The file-name part of a path (after the last "/" or "\").
inline String file_name_part(const String &path) {
    size_t i = path.size();
    while (i > 0 && !is_separator(path[i - 1]))
        --i;
    return path.substr(i);
}
// The folder part of a path with its trailing separator.
inline String file_folder_part(const String &path) {
    size_t i = path.size();
    while (i > 0 && !is_separator(path[i - 1]))
        --i;
    return path.substr(0, i);
}
// The extension of a path's file name with its point; empty without one.
inline String file_ext_part(const String &path) {
    const String name = file_name_part(path);
    const size_t dot = name.rfind(u'.');
    return dot == String::npos ? String() : name.substr(dot);
}

// The descriptive fields of a record (priority to messages) into the parameters of the same
// names, as the main row of a document stores them.
inline void bind_record_fields(db::Query &q, const TDocumentQueueRecord &Rec) {
    q.bind("PRIORITY", db::Value(Rec.Priority))
        .bind("USERNAME", db::Value(u8(Rec.UserName)))
        .bind("CLIENT", db::Value(u8(Rec.Client)))
        .bind("APPLICATION", db::Value(u8(Rec.Application)))
        .bind("ORIGIN", db::Value(u8(Rec.Origin)))
        .bind("PROJECT", db::Value(u8(Rec.Project)))
        .bind("DESTINATION", db::Value(u8(Rec.Destination)))
        .bind("EXPORTTITLE", db::Value(u8(Rec.ExportTitle)))
        .bind("METADATA", db::Value::binary(Rec.MetaDataBuffer))
        .bind("METATABLEDATA", db::Value::binary(Rec.MetaTableDataBuffer))
        .bind("PROCESSLOG", db::Value(u8(Rec.ProcessLog)))
        .bind("EXPORTSERVICE", db::Value(u8(Rec.ExportService)))
        .bind("ENGINEBUFFER", db::Value(u8(Rec.EngineBuffer)))
        .bind("CONVERTSCHEME", db::Value(u8(Rec.ConvertScheme)))
        .bind("SCRIPTSCHEME", db::Value(u8(Rec.ScriptScheme)))
        .bind("POSTSCRIPTSCHEME", db::Value(u8(Rec.PostScriptScheme)))
        .bind("EXPORTSCHEME", db::Value(u8(Rec.ExportScheme)))
        .bind("SCRIPTBUFFER", db::Value(u8(Rec.ScriptBuffer)))
        .bind("SUBJECT", db::Value(u8(Rec.Subject)))
        .bind("MESSAGES", db::Value(u8(Rec.Messages)));
}

} // namespace nv::queue_detail
