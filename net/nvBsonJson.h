// JSON text to and from foundation's BsonValue: a strict reader that builds the value directly
// (UTF-8 strings), a compact writer, and the member look-ups and conversions of the model.
//
// Reader: RFC 8259 JSON plus the tokens NaN, Infinity and -Infinity (read as doubles). Whole
// numbers become Int32 when they fit, else Int64 (beyond Int64: Double). Duplicate member
// names, raw control characters in strings, malformed UTF-8 and nesting beyond MaxDepth are
// refused with EJSONException naming the byte offset. A byte-order mark at the start is
// skipped. Objects of the extended JSON forms ({"$date": ...}) stay plain documents.
//
// Writer layout: "{ " + members joined by ", " + " }" ("{ }" when empty), each member
// "\"name\" : value"; arrays "[" + elements joined by ", " + "]"; strings escape the quote and
// the backslash, \b \t \n \f \r, every other code unit below 32 and from 128 on as \uxxxx
// (lower case, UTF-16 units), so the text is ASCII; "/" stays as it is. Doubles are the
// shortest text that reads back, ".0" appended to a whole number; NaN, Infinity, -Infinity.
#pragma once

#include "foundation/nvBase.h"
#include "foundation/nvBson.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace nv {

struct BsonJson {
    BsonJson() = delete;

    // Deepest nesting of objects and arrays the reader accepts.
    static constexpr int MaxDepth = 512;

    // One JSON value from UTF-8 text (white space around it allowed, nothing else after it).
    static BsonValue Parse(std::string_view Utf8);
    // As Parse, but the value must be an object.
    static BsonValue ParseDocument(std::string_view Utf8);
    // ParseDocument over the whole file (a UTF-8 path); EFOpenError when it cannot be read.
    static BsonValue LoadDocumentFromFile(const String &FileName);

    // The compact text of Value (ASCII).
    static std::string Write(const BsonValue &Value);
    // Appends the compact text of Value to Out.
    static void Write(const BsonValue &Value, std::string &Out);

    // ---- The model's look-ups and conversions ----

    // The first member named Name (exact) of a document; nullptr when none or Doc is no
    // document.
    static const BsonValue *Member(const BsonValue &Doc, std::string_view Name);
    // Views that raise "Invalid cast (TgoBsonValue.AsBsonArray)" resp.
    // "Invalid cast (TgoBsonValue.AsBsonDocument)" for a value of another kind.
    static const BsonValue &AsArray(const BsonValue &Value);
    static const BsonValue &AsDocument(const BsonValue &Value);
    // Conversions with a default for a value that has none: strings as they are, numbers
    // and Booleans as their text resp. value (doubles cut towards zero to whole numbers,
    // texts read as numbers), Default for null, documents and arrays.
    static String ToText(const BsonValue &Value, const String &Default);
    static int32_t ToInt32(const BsonValue &Value, int32_t Default);
    static int64_t ToInt64(const BsonValue &Value, int64_t Default);
    static double ToDouble(const BsonValue &Value, double Default);
};

} // namespace nv
