// BsonJson: the strict reader (JSON text to BsonValue) and the model's look-ups.
#include "net/nvBsonJson.h"

#include "foundation/nvExceptions.h"
#include "foundation/nvUnicode.h"
#include "platform/nvFileIO.h"
#include "scripting/engine/Binding.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace nv {

namespace {

// Turns JSON text into a BsonValue in one forward pass by recursive descent, and below that offers
// the look-ups and lenient conversions used on the result. A single cursor, p_, is shared by the
// parsing methods: value picks a method by the first character, object and array call value again
// for their contents, and each leaves p_ just behind what it consumed. White space is skipped by
// the callers, so value must be entered on the first character of a token. Errors leave through
// fail, which reports where p_ stands, so some methods move it back first. The conversions, by
// contrast, answer unsuitable values with a default.
class BsonJsonReader {
public:
    // Only p_ moves past the byte-order mark; b_ stays at the start of the text, so reported
    // offsets count those three bytes. The reader keeps pointers into text, which must outlive it.
    explicit BsonJsonReader(std::string_view text)
        : p_(text.data()), b_(text.data()), e_(text.data() + text.size()) {
        if (e_ - p_ >= 3 && static_cast<unsigned char>(p_[0]) == 0xEF &&
            static_cast<unsigned char>(p_[1]) == 0xBB && static_cast<unsigned char>(p_[2]) == 0xBF)
            p_ += 3;
    }

    BsonValue run() {
        skipWhite();
        BsonValue v = value(0);
        skipWhite();
        if (p_ != e_)
            fail("unexpected text after the value");
        return v;
    }

private:
    [[noreturn]] void fail(const char *what) const {
        throw EJSONException(std::string("invalid json at offset ") + std::to_string(p_ - b_) +
                             ": " + what);
    }

    void skipWhite() {
        while (p_ < e_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t'))
            ++p_;
    }

    // Moves p_ only on a full match. What follows the word is not looked at here: in "truex" the x
    // is left for the caller, which refuses it.
    bool literal(std::string_view word) {
        if (static_cast<size_t>(e_ - p_) >= word.size() &&
            std::memcmp(p_, word.data(), word.size()) == 0) {
            p_ += word.size();
            return true;
        }
        return false;
    }

    // depth is the number of containers already open. run starts with 0, so the outermost object
    // or array has depth 1, and the 513th level is the first to be refused.
    BsonValue value(int depth) {
        if (p_ >= e_)
            fail("value expected");
        switch (*p_) {
        case '{':
            return object(depth + 1);
        case '[':
            return array(depth + 1);
        case '"': {
            std::string s;
            string(s);
            return BsonValue::FromString(std::move(s));
        }
        case 't':
            if (literal("true"))
                return BsonValue::FromBoolean(true);
            break;
        case 'f':
            if (literal("false"))
                return BsonValue::FromBoolean(false);
            break;
        case 'n':
            if (literal("null"))
                return BsonValue::Null();
            break;
        case 'N':
            if (literal("NaN"))
                return BsonValue::FromDouble(std::numeric_limits<double>::quiet_NaN());
            break;
        case 'I':
            if (literal("Infinity"))
                return BsonValue::FromDouble(std::numeric_limits<double>::infinity());
            break;
        default:
            if (*p_ == '-' || (*p_ >= '0' && *p_ <= '9'))
                return number();
        }
        fail("value expected");
    }

    // Walks over the characters by the JSON grammar first and converts them afterwards. from_chars
    // alone would not do, as it accepts forms such as "1." or "01" that JSON forbids.
    BsonValue number() {
        const char *start = p_;
        if (*p_ == '-') {
            ++p_;
            if (literal("Infinity"))
                return BsonValue::FromDouble(-std::numeric_limits<double>::infinity());
        }
        if (p_ >= e_ || *p_ < '0' || *p_ > '9')
            fail("digit expected");
        // A leading zero is the whole integer part. For "012" only the 0 is consumed, and the
        // caller then refuses the 1 as text it did not expect.
        if (*p_ == '0')
            ++p_;
        else
            while (p_ < e_ && *p_ >= '0' && *p_ <= '9')
                ++p_;
        bool whole = true;
        if (p_ < e_ && *p_ == '.') {
            whole = false;
            ++p_;
            if (p_ >= e_ || *p_ < '0' || *p_ > '9')
                fail("digit expected after the decimal point");
            while (p_ < e_ && *p_ >= '0' && *p_ <= '9')
                ++p_;
        }
        if (p_ < e_ && (*p_ == 'e' || *p_ == 'E')) {
            whole = false;
            ++p_;
            if (p_ < e_ && (*p_ == '+' || *p_ == '-'))
                ++p_;
            if (p_ >= e_ || *p_ < '0' || *p_ > '9')
                fail("digit expected in the exponent");
            while (p_ < e_ && *p_ >= '0' && *p_ <= '9')
                ++p_;
        }
        // A fraction or exponent makes a Double even if the value is whole: 5 becomes Int32,
        // 5000000000 Int64 and 5.0 Double. Digits beyond the Int64 range, such as
        // 9223372036854775808, fail here and go on to the Double conversion.
        if (whole) {
            int64_t i = 0;
            const auto r = std::from_chars(start, p_, i);
            if (r.ec == std::errc() && r.ptr == p_) {
                if (i >= INT32_MIN && i <= INT32_MAX)
                    return BsonValue::FromInt32(static_cast<int32_t>(i));
                return BsonValue::FromInt64(i);
            }
        }
        double d = 0;
        const auto r = std::from_chars(start, p_, d);
        if (r.ptr != p_)
            fail("invalid number");
        if (r.ec == std::errc::result_out_of_range) {
            // from_chars leaves d untouched: an overflow is an infinity, an underflow zero.
            const bool negative = *start == '-';
            const char *ex = std::find_if(start, p_, [](char c) { return c == 'e' || c == 'E'; });
            const bool tiny = ex != p_ && (ex[1] == '-');
            d = tiny ? (negative ? -0.0 : 0.0)
                     : (negative ? -std::numeric_limits<double>::infinity()
                                 : std::numeric_limits<double>::infinity());
        }
        return BsonValue::FromDouble(d);
    }

    // Expects a code point that is no surrogate and at most 0x10FFFF; the caller sees to both.
    // U+20AC, for example, takes the third branch and becomes E2 82 AC.
    static void putUtf8(std::string &out, uint32_t cp) {
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }

    // Reads exactly four digits and leaves p_ behind them. Setting bit 0x20 folds A to F onto a to
    // f, so both cases share one branch.
    uint32_t hex4() {
        if (e_ - p_ < 4)
            fail("four hexadecimal digits expected");
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = *p_++;
            v <<= 4;
            if (c >= '0' && c <= '9')
                v |= static_cast<uint32_t>(c - '0');
            else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f')
                v |= static_cast<uint32_t>((c | 0x20) - 'a' + 10);
            else
                fail("hexadecimal digit expected");
        }
        return v;
    }

    // Checks one multi-byte UTF-8 sequence at p_ and returns its length.
    size_t utf8Sequence() const {
        // p_ is not moved here, so an error names the first byte of the bad sequence and the
        // caller can still copy the n bytes from p_.
        const auto *u = reinterpret_cast<const unsigned char *>(p_);
        const size_t left = static_cast<size_t>(e_ - p_);
        const unsigned char c = u[0];
        size_t n;
        uint32_t cp;
        // Lead bytes 0xC0 and 0xC1 could only start overlong forms of ASCII, and 0x80 to 0xBF are
        // continuation bytes, so they all end in the error branch.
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
            fail("malformed UTF-8");
        }
        if (left < n)
            fail("malformed UTF-8");
        for (size_t i = 1; i < n; ++i) {
            if ((u[i] & 0xC0) != 0x80)
                fail("malformed UTF-8");
            cp = (cp << 6) | (u[i] & 0x3F);
        }
        // The lead byte alone does not rule out overlong forms (E0 80 80 gives 0), surrogates (ED
        // A0 80 gives 0xD800) or values past the end of Unicode (F4 90 80 80 gives 0x110000).
        if ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
            (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
            fail("malformed UTF-8");
        return n;
    }

    // Appends the decoded text to out and leaves p_ behind the closing quote. p_ must stand on the
    // opening quote at entry, which the callers have checked.
    void string(std::string &out) {
        ++p_; // the opening quote
        for (;;) {
            // A run of plain characters is copied in one piece.
            const char *run = p_;
            // Stops at whatever needs a decision: the quote, a backslash, a control character or a
            // byte outside ASCII. The comparison needs unsigned char, since a signed char would
            // make bytes from 0x80 on negative and thus smaller than 0x20.
            while (p_ < e_) {
                const auto c = static_cast<unsigned char>(*p_);
                if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80)
                    break;
                ++p_;
            }
            out.append(run, static_cast<size_t>(p_ - run));
            if (p_ >= e_)
                fail("unterminated string");
            const auto c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                ++p_;
                return;
            }
            if (c < 0x20)
                fail("control character in a string");
            if (c >= 0x80) {
                const size_t n = utf8Sequence();
                out.append(p_, n);
                p_ += n;
                continue;
            }
            ++p_; // the backslash
            if (p_ >= e_)
                fail("unterminated string");
            const char esc = *p_++;
            switch (esc) {
            case '"':
            case '\\':
            case '/':
                out.push_back(esc);
                break;
            case 'b':
                out.push_back('\b');
                break;
            case 'f':
                out.push_back('\f');
                break;
            case 'n':
                out.push_back('\n');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case 't':
                out.push_back('\t');
                break;
            case 'u': {
                uint32_t cp = hex4();
                if (cp >= 0xD800 && cp <= 0xDBFF && e_ - p_ >= 6 && p_[0] == '\\' && p_[1] == 'u') {
                    const char *save = p_;
                    p_ += 2;
                    const uint32_t low = hex4();
                    if (low >= 0xDC00 && low <= 0xDFFF)
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    else
                        p_ = save;
                }
                // A lone surrogate has no UTF-8 form: the replacement character stands in.
                if (cp >= 0xD800 && cp <= 0xDFFF)
                    cp = 0xFFFD;
                putUtf8(out, cp);
                break;
            }
            default:
                // Back onto the character after the backslash, so that the offset names it.
                --p_;
                fail("invalid escape");
            }
        }
    }

    // Members keep the order of the text. The reference members stays tied to doc, so doc must not
    // be replaced while the loop runs.
    BsonValue object(int depth) {
        if (depth > BsonJson::MaxDepth)
            fail("nesting too deep");
        ++p_;
        BsonValue doc = BsonValue::MakeDocument();
        std::vector<BsonElement> &members = doc.Elements();
        skipWhite();
        if (p_ < e_ && *p_ == '}') {
            ++p_;
            return doc;
        }
        for (;;) {
            if (p_ >= e_ || *p_ != '"')
                fail("member name expected");
            // Kept so that a duplicate is reported at the opening quote of its name, not behind
            // it.
            const char *nameAt = p_;
            std::string name;
            string(name);
            // Comparing with all earlier names is cheap for few members but grows with the square
            // of their number. The first 16 members are checked here as they arrive; from the 17th
            // on, the sorted pass below covers the whole object. The two limits must stay matched,
            // or some object size would escape both checks.
            if (members.size() < 16) {
                for (const BsonElement &m : members)
                    if (m.first == name) {
                        p_ = nameAt;
                        fail("duplicate member name");
                    }
            }
            skipWhite();
            if (p_ >= e_ || *p_ != ':')
                fail("\":\" expected");
            ++p_;
            skipWhite();
            BsonValue v = value(depth);
            members.emplace_back(std::move(name), std::move(v));
            skipWhite();
            // After a comma the loop demands another name, so a trailing comma as in {"a":1,} is
            // refused.
            if (p_ < e_ && *p_ == ',') {
                ++p_;
                skipWhite();
                continue;
            }
            if (p_ < e_ && *p_ == '}') {
                ++p_;
                break;
            }
            fail("\",\" or \"}\" expected");
        }
        // Larger objects are checked for repeated names in one sorted pass.
        if (members.size() > 16) {
            // Pointers are sorted, not the members, so the document keeps its order and no names
            // are copied. They hold because members no longer grows. Equal names end up side by
            // side, and the message gives the name, as no offsets were kept.
            std::vector<const std::string *> names;
            names.reserve(members.size());
            for (const BsonElement &m : members)
                names.push_back(&m.first);
            std::sort(names.begin(), names.end(),
                      [](const std::string *a, const std::string *b) { return *a < *b; });
            for (size_t i = 1; i < names.size(); ++i)
                if (*names[i] == *names[i - 1])
                    throw EJSONException("invalid json: duplicate member name \"" + *names[i] +
                                         "\"");
        }
        return doc;
    }

    BsonValue array(int depth) {
        if (depth > BsonJson::MaxDepth)
            fail("nesting too deep");
        ++p_;
        BsonValue arr = BsonValue::MakeArray();
        std::vector<BsonValue> &items = arr.Items();
        skipWhite();
        if (p_ < e_ && *p_ == ']') {
            ++p_;
            return arr;
        }
        for (;;) {
            // value does not skip white space, so p_ is brought to the element's first character
            // before each round. A "]" right after a comma fails in value, which rules out
            // trailing commas.
            items.push_back(value(depth));
            skipWhite();
            if (p_ < e_ && *p_ == ',') {
                ++p_;
                skipWhite();
                continue;
            }
            if (p_ < e_ && *p_ == ']') {
                ++p_;
                return arr;
            }
            fail("\",\" or \"]\" expected");
        }
    }

    const char *p_;
    const char *b_;
    const char *e_;
};

[[noreturn]] void bson_json_invalid_cast(const char *view) {
    throw engine::EInvalidCast(std::string("Invalid cast (TgoBsonValue.") + view + ")");
}

} // namespace

BsonValue BsonJson::Parse(std::string_view Utf8) {
    return BsonJsonReader(Utf8).run();
}

BsonValue BsonJson::ParseDocument(std::string_view Utf8) {
    BsonValue v = Parse(Utf8);
    if (v.Type() != BsonType::Document)
        throw EJSONException("invalid json: the text is no JSON object");
    return v;
}

BsonValue BsonJson::LoadDocumentFromFile(const String &FileName) {
    // The text only has to live until ParseDocument returns, since the reader copies strings into
    // the value. Malformed content raises EJSONException, separately from the open error.
    std::string data;
    if (platform::read_whole_file(StringToUtf8(FileName), data).failed())
        throw EFOpenError(u"cannot open file \"" + FileName + u"\"");
    return ParseDocument(data);
}

const BsonValue *BsonJson::Member(const BsonValue &Doc, std::string_view Name) {
    if (Doc.Type() != BsonType::Document)
        return nullptr;
    // A linear search in stored order. The result points into Doc, so it must not be used once Doc
    // is destroyed or its elements change.
    for (const BsonElement &m : Doc.Elements())
        if (m.first == Name)
            return &m.second;
    return nullptr;
}

// Returns the very reference it was given, without a copy, so the result lives no longer than the
// argument.
const BsonValue &BsonJson::AsArray(const BsonValue &Value) {
    if (Value.Type() != BsonType::Array)
        bson_json_invalid_cast("AsBsonArray");
    return Value;
}

const BsonValue &BsonJson::AsDocument(const BsonValue &Value) {
    if (Value.Type() != BsonType::Document)
        bson_json_invalid_cast("AsBsonDocument");
    return Value;
}

namespace {

// Whole numbers of a double cut towards zero, held within the target's range.
template <class T> T bson_json_cut(double d, T def) {
    // NaN has no order, so it would pass both range tests below and reach the cast, whose result
    // would be undefined.
    if (std::isnan(d))
        return def;
    const double t = std::trunc(d);
    if (t <= static_cast<double>(std::numeric_limits<T>::min()))
        return std::numeric_limits<T>::min();
    // The largest int64_t is no exact double and rounds up to 2^63, which no longer fits; hence >=
    // and not >. Infinities end at the limits too, and 3e9 cut to int32_t gives 2147483647, while
    // -2.7 gives -2.
    if (t >= static_cast<double>(std::numeric_limits<T>::max()))
        return std::numeric_limits<T>::max();
    return static_cast<T>(t);
}

// Spaces at both ends are dropped, as from_chars skips none. The rest must be a number to its last
// character: " 12 " is accepted, "12 kg" and a text of spaces are not.
bool bson_json_text_number(const std::string &s, double &d) {
    size_t b = 0, e = s.size();
    while (b < e && s[b] == ' ')
        ++b;
    while (e > b && s[e - 1] == ' ')
        --e;
    if (b == e)
        return false;
    const auto r = std::from_chars(s.data() + b, s.data() + e, d);
    return r.ec == std::errc() && r.ptr == s.data() + e;
}

} // namespace

String BsonJson::ToText(const BsonValue &Value, const String &Default) {
    switch (Value.Type()) {
    case BsonType::String:
        return Value.AsString();
    case BsonType::Int32:
        return Utf8ToString(std::to_string(Value.AsInt32()));
    case BsonType::Int64:
        return Utf8ToString(std::to_string(Value.AsInt64()));
    // Uses the JSON writer, so a number shown as text looks the same as in written JSON.
    case BsonType::Double: {
        std::string s;
        Write(Value, s);
        return Utf8ToString(s);
    }
    case BsonType::Boolean:
        return Value.AsBoolean() ? u"true" : u"false";
    default:
        return Default;
    }
}

int64_t BsonJson::ToInt64(const BsonValue &Value, int64_t Default) {
    switch (Value.Type()) {
    case BsonType::Int32:
        return Value.AsInt32();
    case BsonType::Int64:
        return Value.AsInt64();
    case BsonType::Double:
        return bson_json_cut<int64_t>(Value.AsDouble(), Default);
    case BsonType::Boolean:
        return Value.AsBoolean() ? 1 : 0;
    case BsonType::String: {
        int64_t i = 0;
        const std::string &s = Value.AsUtf8();
        // The integer attempt comes first because a double holds only 53 bits: "9007199254740993"
        // would come back as 9007199254740992.
        const auto r = std::from_chars(s.data(), s.data() + s.size(), i);
        if (r.ec == std::errc() && r.ptr == s.data() + s.size())
            return i;
        // Reached by texts with spaces, a fraction, an exponent or too many digits: "1.9" gives 1,
        // "1e3" gives 1000, and a number above the Int64 range gives its upper limit.
        double d = 0;
        return bson_json_text_number(s, d) ? bson_json_cut<int64_t>(d, Default) : Default;
    }
    default:
        return Default;
    }
}

int32_t BsonJson::ToInt32(const BsonValue &Value, int32_t Default) {
    if (Value.Type() == BsonType::Double)
        return bson_json_cut<int32_t>(Value.AsDouble(), Default);
    // Values that do not fit are held at the nearest limit, not wrapped: an Int64 of 3000000000
    // gives 2147483647. Default is an int32_t already, so clamping leaves it unchanged.
    const int64_t v = ToInt64(Value, Default);
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

double BsonJson::ToDouble(const BsonValue &Value, double Default) {
    switch (Value.Type()) {
    case BsonType::Int32:
        return Value.AsInt32();
    case BsonType::Int64:
        // Whole numbers beyond 2^53 may be rounded to the nearest double.
        return static_cast<double>(Value.AsInt64());
    case BsonType::Double:
        return Value.AsDouble();
    case BsonType::Boolean:
        return Value.AsBoolean() ? 1 : 0;
    case BsonType::String: {
        double d = 0;
        return bson_json_text_number(Value.AsUtf8(), d) ? d : Default;
    }
    default:
        return Default;
    }
}

} // namespace nv
