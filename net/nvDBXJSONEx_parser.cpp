// nvDBXJSONEx: the parser. One pass, recursive descent with a nesting limit. Nodes wait on a
// stack of the parse until their container is complete and then move into it in one step;
// a failed parse frees whatever the stack holds. Results are byte offsets: positive after
// success, negated at the failure.
#include "net/nvDBXJSONEx.h"
#include "net/nvDBXJSONEx_internal.h"

#include "foundation/nvSysUtils.h"

#include <climits>
#include <cstring>
#include <emmintrin.h>

namespace nv {

namespace json_detail {

namespace {

// The three raisers share one exception type. When one throws in the middle of a parse, unwinding
// runs the Parser destructor, which frees the nodes built so far.
[[noreturn]] void utf8ShortSequence() {
    throw TJSONException(u"UTF8: Auf ein Start-Byte folgen nicht gen\u00FCgend Fortsetzungs-Bytes");
}
[[noreturn]] void utf8BadContinuation(int n) {
    throw TJSONException(u"UTF8: Unerwartetes Fortsetzungs-Byte in " + IntToStr(n) + u"-Byte UTF8");
}
// Raised for a byte that cannot start a sequence, and also for a decoded value above 0x10FFFF.
[[noreturn]] void utf8BadLead() {
    throw TJSONException(u"UTF8: Typ kann aus dem Header-Byte nicht ermittelt werden");
}

// The unsigned subtraction wraps for characters below '0', so one comparison tests both ends of
// the range.
inline bool isDigit(uint32_t c) {
    return c - '0' < 10u;
}

// Value of a hexadecimal digit of either case, or -1 for every other character.
inline int hexValue(uint32_t c) {
    if (c - '0' < 10u)
        return int(c - '0');
    // Folds upper case to lower: 'A' (0x41) becomes 'a' (0x61) and yields 10. The digit test has
    // to come first, because this fold would turn control characters 0x10 to 0x19 into '0' to '9'.
    c |= 0x20;
    if (c - 'a' < 6u)
        return int(c - 'a' + 10);
    return -1;
}

} // namespace

// Ch is uint8_t for byte input or char16_t for UTF-16 text; the branches on sizeof(Ch) keep the
// byte-only steps out of the wide instance. Each instance serves one parse: pos_ only moves
// forward, and every node that has no complete parent yet is owned by stack_.
template <class Ch> class Parser {
public:
    // data is the base for all offsets, so pos and end count from it and results stay relative to
    // the whole buffer even when parsing starts in the middle.
    Parser(const Ch *data, int32_t pos, int32_t end, bool utf8)
        : d_(data), pos_(pos), end_(end), utf8_(utf8) {}
    // Covers both ways a parse can fail, a returned offset and a thrown exception. After success
    // stack_ is already empty and nothing is freed.
    ~Parser() { cleanup(); }

    // A byte order mark at the start switches UTF-8 mode on (4 bytes needed at least).
    bool skipByteOrderMark() {
        if constexpr (sizeof(Ch) == 1) {
            // Only moves past the mark and reports it; changing the mode is left to the caller
            // through setUtf8.
            if (pos_ + 3 < end_ && d_[pos_] == 0xEF && d_[pos_ + 1] == 0xBB &&
                d_[pos_ + 2] == 0xBF) {
                pos_ += 3;
                return true;
            }
        }
        return false;
    }
    void setUtf8(bool v) { utf8_ = v; }

    // Parses one value that must reach exactly to end_, and hands its node to the caller. Returns
    // null if the value fails or if something follows it.
    TJSONValue *parseTop() {
        skipWs();
        const int32_t r = parseValue();
        if (r > 0 && r == end_ && stack_.size() == 1) {
            auto *v = static_cast<TJSONValue *>(stack_.back());
            // Gives up ownership before the destructor runs, which would otherwise free the node
            // being returned.
            stack_.clear();
            return v;
        }
        if (r > 0)
            checkAt(r); // the reader would have decoded the byte after the value
        return nullptr;
    }

    // Fills an object that the caller owns. It never goes on stack_, so a failure frees the new
    // pairs but not the object, and members are appended only once the closing brace has been
    // read.
    int32_t parseInto(TJSONObject *obj) {
        skipWs();
        if (pos_ >= end_ || d_[pos_] != '{')
            return fail(pos_);
        const size_t base = stack_.size();
        ++pos_;
        // The caller's object counts as the first nesting level, just as one created by parseValue
        // does.
        ++depth_;
        return objectBody(obj, base, true);
    }

private:
    // In UTF-8 mode the reader decodes every byte from 128 up that it looks at and raises
    // for malformed sequences; a failure there does the same before it reports the offset.
    int32_t fail(int32_t at) {
        // The check may throw, in which case no offset is returned. A failure at offset 0 gives 0,
        // which is why callers treat r <= 0, not r < 0, as failure.
        checkAt(at);
        return -at;
    }
    void checkAt(int32_t at) {
        if constexpr (sizeof(Ch) == 1) {
            if (utf8_ && at < end_ && d_[at] >= 0x80) {
                char16_t tmp[2];
                // Decodes from a copy of the offset; only the possible exception matters, and the
                // result is dropped.
                int32_t p = at;
                decodeUtf8(p, tmp);
            }
        }
    }

    void skipWs() {
        while (pos_ < end_) {
            const uint32_t c = d_[pos_];
            if (c != ' ' && c != '\n' && c != '\r' && c != '\t')
                return;
            ++pos_;
        }
    }

    void cleanup() {
        for (TJSONAncestor *n : stack_)
            n->Free();
        stack_.clear();
    }

    // Decodes the sequence at p into out (one or two code units); moves p past it.
    int decodeUtf8(int32_t &p, char16_t *out) {
        const uint32_t b = d_[p];
        if (b < 0xC0 || b > 0xF7)
            utf8BadLead();
        // Lead bytes 0xC0 to 0xDF start two bytes, 0xE0 to 0xEF three and 0xF0 to 0xF7 four. The
        // length is compared with end_ before the loop, so the loop cannot read past the input.
        const int n = b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        if (end_ - p < n)
            utf8ShortSequence();
        // Keeps the payload bits of the lead byte; each continuation byte then adds six. E2 82 AC
        // gives 0x2, then 0x82, then 0x20AC.
        uint32_t cp = b & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
        for (int i = 1; i < n; ++i) {
            const uint32_t c = d_[p + i];
            if ((c & 0xC0) != 0x80)
                utf8BadContinuation(n);
            cp = (cp << 6) | (c & 0x3F);
        }
        p += n;
        if (cp > 0x10FFFF)
            utf8BadLead(); // would not fit a surrogate pair
        if (cp >= 0x10000) {
            // Splits the value into a surrogate pair: 0x1F600 less 0x10000 is 0xF600, whose upper
            // ten bits give 0xD83D and lower ten bits 0xDE00.
            cp -= 0x10000;
            out[0] = char16_t(0xD800 + (cp >> 10));
            out[1] = char16_t(0xDC00 + (cp & 0x3FF));
            return 2;
        }
        out[0] = char16_t(cp);
        return 1;
    }

    // Dispatches on the first character, with leading whitespace already skipped by the caller. On
    // success exactly one new node is on top of stack_ and the result is the offset after the
    // value; on failure partial nodes may remain there for cleanup.
    int32_t parseValue() {
        const int32_t start = pos_;
        if (pos_ >= end_)
            return -start;
        const uint32_t c = d_[pos_];
        switch (c) {
        case '"': {
            TJSONString *s = nullptr;
            const int32_t r = parseString(s);
            if (s)
                stack_.push_back(s);
            return r;
        }
        case '-':
        case '0':
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7':
        case '8':
        case '9':
            return parseNumber();
        case '[':
            return parseArray();
        case '{': {
            // Tested before the level is entered, so at most MaxDepth containers are open at once
            // and the recursion stays bounded.
            if (depth_ >= TJSONObject::MaxDepth)
                return fail(pos_);
            auto *obj = new TJSONObject;
            stack_.push_back(obj);
            // Taken after the push: the object itself lies below base and its pairs from base up.
            // An index is used because the vector may reallocate as it grows.
            const size_t base = stack_.size();
            ++pos_;
            ++depth_;
            return objectBody(obj, base, false);
        }
        case 't':
            return literal<TJSONTrue>("true", 4, start);
        case 'f':
            return literal<TJSONFalse>("false", 5, start);
        case 'n':
            return literal<TJSONNull>("null", 4, start);
        default:
            return fail(start);
        }
    }

    // Matches a fixed word and reports a mismatch at the start of the word, not at the differing
    // character. What follows is left to the caller: "truex" yields a true node and offset 4, and
    // the caller then rejects the 'x'.
    template <class T> int32_t literal(const char *text, int32_t n, int32_t start) {
        if (end_ - pos_ < n)
            return -start;
        for (int32_t i = 0; i < n; ++i)
            if (d_[pos_ + i] != Ch(text[i]))
                return fail(start);
        pos_ += n;
        stack_.push_back(new T);
        return pos_;
    }

    // Checks the number's grammar with a local pointer and leaves pos_ alone until number() is
    // called. The text is kept as written and not converted here. A number ends at the first
    // character that does not fit, so for "12]" the bracket is left to the caller.
    int32_t parseNumber() {
        const int32_t start = pos_;
        const Ch *p = d_ + pos_;
        const Ch *const e = d_ + end_;
        auto at = [&](const Ch *q) { return int32_t(q - d_); };
        auto digits = [&] {
            if constexpr (sizeof(Ch) == 1) {
                // Eight digits at a time while they last.
                while (e - p >= 8) {
                    uint64_t v;
                    std::memcpy(&v, p, 8);
                    // Each byte must have high nibble 3 both before and after adding 6. '9' (0x39)
                    // becomes 0x3F and passes, ':' (0x3A) becomes 0x40 and fails. A carry into the
                    // next byte needs a byte from 0xFA up, which already fails by its own high
                    // nibble.
                    const uint64_t hi = v & 0xF0F0F0F0F0F0F0F0ull;
                    const uint64_t up = (v + 0x0606060606060606ull) & 0xF0F0F0F0F0F0F0F0ull;
                    if ((hi | (up >> 4)) != 0x3333333333333333ull)
                        break;
                    p += 8;
                }
            }
            while (p < e && isDigit(*p))
                ++p;
        };
        if (*p == '-') {
            ++p;
            if (p >= e)
                return -1;
        }
        // A leading zero must stand alone before any fraction or exponent: "0.5" passes, while
        // "01" fails at offset 1.
        if (*p == '0') {
            ++p;
            if (p >= e)
                return number(start, at(p));
            if (isDigit(*p))
                return fail(at(p));
        } else {
            if (!isDigit(*p))
                return fail(at(p));
            digits();
            if (p >= e)
                return number(start, at(p));
        }
        if (*p == '.') {
            ++p;
            // Input that ends right after the point is incomplete, so "1." returns -2. The same
            // holds after the exponent letter and its sign.
            if (p >= e)
                return -at(p);
            if (!isDigit(*p))
                return fail(at(p));
            digits();
            if (p >= e)
                return number(start, at(p));
        }
        if (*p == 'e' || *p == 'E') {
            ++p;
            if (p >= e)
                return -at(p);
            if (*p == '+' || *p == '-') {
                ++p;
                if (p >= e)
                    return -at(p);
            }
            if (!isDigit(*p))
                return fail(at(p));
            // No end test is needed here, since after the exponent digits the number is complete
            // whatever follows.
            digits();
        }
        return number(start, at(p));
    }

    // The number node of the text [start, stop), one byte a character inline.
    int32_t number(int32_t start, int32_t stop) {
        pos_ = stop;
        const uint32_t n = uint32_t(stop - start);
        const Ch *src = d_ + start;
        TJSONNumber *node;
        if constexpr (sizeof(Ch) == 1) {
            // Short numbers: eight or sixteen bytes copied at once into the padded slot.
            if (n <= 16 && end_ - start >= 16) {
                // The copy may take bytes that follow the number, but the condition above
                // guarantees sixteen readable bytes from start. For "12" eight bytes are copied
                // and FAux = 2 marks how many belong to the number.
                const size_t padded = n <= 8 ? 8 : 16;
                node = new (TJSONAncestor::Extra{padded}) TJSONNumber(TJSONString::InlineTag{});
                std::memcpy(node->slot(), src, padded);
                node->FAux = n;
                stack_.push_back(node);
                return pos_;
            }
            node = TJSONString::makeNarrow<TJSONNumber>(src, n);
        } else {
            // Numbers are ASCII: narrowed into the text buffer first.
            auto *w = reinterpret_cast<uint8_t *>(text_.reserve(n));
            for (uint32_t i = 0; i < n; ++i)
                w[i] = uint8_t(src[i]);
            node = TJSONString::makeNarrow<TJSONNumber>(w, n);
        }
        stack_.push_back(node);
        return pos_;
    }

    // Reads a string at pos_ (which must be a quotation mark) into text_; wide_ tells whether
    // it has a character from 256 up.
    int32_t parseText() {
        if (pos_ >= end_ || d_[pos_] != '"')
            return fail(pos_);
        ++pos_;
        if (pos_ >= end_)
            return -pos_;
        // The buffer is reused for every string and name, so its contents hold only until the next
        // parseText call.
        text_.Len = 0;
        wide_ = false;
        for (;;) {
            // Takes the plain characters in bulk and stops at a quotation mark, a backslash, a
            // byte to decode or the end. Wide input skips this and goes through the loop one
            // character at a time.
            if constexpr (sizeof(Ch) == 1)
                scanPlainRun();
            if (pos_ >= end_)
                return -pos_;
            const uint32_t c = d_[pos_];
            if (c == '"')
                break;
            if (c == '\\') {
                const int32_t r = escape();
                if (r <= 0)
                    return r;
            } else if (sizeof(Ch) == 1 && utf8_ && c >= 0x80) {
                char16_t u[2];
                // Advances pos_ itself, so this branch has no increment of its own.
                const int k = decodeUtf8(pos_, u);
                text_.put(u, size_t(k));
                // Characters up to U+00FF keep the text narrow although they take two bytes in
                // UTF-8: C3 A9 becomes the single unit 0xE9.
                if (k == 2 || u[0] >= 256)
                    wide_ = true;
            } else {
                text_.put(char16_t(c));
                if (c >= 256)
                    wide_ = true;
                ++pos_;
            }
            if (pos_ >= end_)
                return -pos_; // unterminated
        }
        // Steps over the closing quotation mark, so the result is the offset just behind it.
        ++pos_;
        return pos_;
    }

    // Reads a string at pos_ and makes its node.
    int32_t parseString(TJSONString *&out) {
        const int32_t r = parseText();
        if (r > 0)
            out = makeString();
        return r;
    }

    // The string node of the text in text_: one byte a character when it fits, else two.
    TJSONString *makeString() {
        const uint32_t n = uint32_t(text_.Len);
        if (wide_)
            return TJSONString::makeWide<TJSONString>(text_.Data, n);
        // Rounds the text size up to a multiple of eight: 5 characters reserve 8 bytes, 8 reserve
        // 8 and 9 reserve 16.
        const size_t padded = (size_t(n) + 7) & ~size_t(7);
        // A node that would exceed the pool's block limit takes the other route; smaller ones are
        // narrowed straight into the node, which saves a second copy.
        if (sizeof(TJSONString) + padded > kPoolSmallMax)
            return narrowed(n);
        auto *node = new (TJSONAncestor::Extra{padded}) TJSONString(TJSONString::InlineTag{});
        narrowInto(reinterpret_cast<uint8_t *>(node->slot()), n);
        node->FAux = n;
        return node;
    }

    // Long texts: narrowed in place in text_, then copied into their node.
    TJSONString *narrowed(uint32_t n) {
        auto *w = reinterpret_cast<uint8_t *>(text_.Data);
        narrowInto(w, n); // the target never overtakes the source
        return TJSONString::makeNarrow<TJSONString>(w, n);
    }

    // Packs the n characters (all below 256) of text_ into bytes at dst.
    void narrowInto(uint8_t *dst, uint32_t n) {
        // Both halves are loaded before the store. When dst is text_ itself, the write ends at
        // byte i + 16 while the next read starts at byte 2i + 32, so unread characters are never
        // overwritten.
        const char16_t *src = text_.Data;
        uint32_t i = 0;
        for (; i + 16 <= n; i += 16) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i + 8));
            // Packing saturates, which changes nothing for values below 256; this is why wide_ has
            // to be right before this method is called.
            _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + i), _mm_packus_epi16(a, b));
        }
        for (; i < n; ++i)
            dst[i] = uint8_t(src[i]);
    }

    // Copies the characters up to the next quotation mark, backslash or (in UTF-8 mode) byte
    // from 128 up, sixteen at a time.
    void scanPlainRun() {
        const __m128i quote = _mm_set1_epi8('"');
        const __m128i bslash = _mm_set1_epi8('\\');
        const __m128i zero = _mm_setzero_si128();
        while (end_ - pos_ >= 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(d_ + pos_));
            __m128i stop = _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, bslash));
            unsigned mask = unsigned(_mm_movemask_epi8(stop));
            // movemask collects the top bit of each byte, so applied to the raw input it flags
            // exactly the bytes from 128 up.
            if (utf8_)
                mask |= unsigned(_mm_movemask_epi8(v));
            // All sixteen characters are written at once, even beyond a stop; Len then grows only
            // by the valid ones and the rest is overwritten later. Interleaving with zero widens
            // each byte to one code unit.
            char16_t *w = text_.reserve(16);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(w), _mm_unpacklo_epi8(v, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(w + 8), _mm_unpackhi_epi8(v, zero));
            if (mask == 0) {
                text_.Len += 16;
                pos_ += 16;
                continue;
            }
            // The lowest set bit is the first stop: for ab"c the mask has bit 2 set, so k is 2 and
            // pos_ ends on the quotation mark.
            const int k = __builtin_ctz(mask);
            text_.Len += size_t(k);
            pos_ += k;
            return;
        }
        // Fewer than sixteen bytes are left, so a full load would read past end_; the rest goes
        // byte by byte.
        while (pos_ < end_) {
            const uint32_t c = d_[pos_];
            if (c == '"' || c == '\\' || (utf8_ && c >= 0x80))
                return;
            text_.put(char16_t(c));
            ++pos_;
        }
    }

    // An escape at pos_ (the backslash); appends its character.
    int32_t escape() {
        ++pos_;
        if (pos_ >= end_)
            return -pos_;
        const uint32_t c = d_[pos_];
        char16_t ch;
        switch (c) {
        case '"':
        case '/':
        case '\\':
            ch = char16_t(c);
            break;
        case 'b':
            ch = 8;
            break;
        case 'f':
            ch = 12;
            break;
        case 'n':
            ch = 10;
            break;
        case 'r':
            ch = 13;
            break;
        case 't':
            ch = 9;
            break;
        case 'u': {
            ++pos_;
            if (end_ - pos_ < 4)
                return -pos_;
            // Builds the code unit from four digits, the first one highest: 20AC gives 0x20AC.
            // Surrogate halves are not combined here; a pair written as two escapes simply appends
            // two units.
            uint32_t v = 0;
            for (int i = 0; i < 4; ++i) {
                const int h = hexValue(d_[pos_ + i]);
                if (h < 0)
                    return fail(pos_ + i);
                v = (v << 4) | uint32_t(h);
            }
            // Leaves pos_ on the last digit, because the shared increment below steps over it as
            // it does for one-letter escapes.
            pos_ += 3;
            ch = char16_t(v);
            if (v >= 256)
                wide_ = true;
            break;
        }
        default:
            // Also a byte from 128 up: a backslash never escapes a multi-byte character.
            return fail(pos_);
        }
        text_.put(ch);
        ++pos_;
        return pos_;
    }

    int32_t parseArray() {
        if (depth_ >= TJSONObject::MaxDepth)
            return fail(pos_);
        ++pos_;
        auto *arr = new TJSONArray;
        stack_.push_back(arr);
        // The array stays below base as the result for its parent, while its elements collect
        // above.
        const size_t base = stack_.size();
        ++depth_;
        skipWs();
        if (pos_ >= end_)
            return -pos_;
        if (d_[pos_] != ']') {
            for (;;) {
                // A bracket right after a comma is no value, so "[1,]" fails here with -3.
                const int32_t r = parseValue();
                if (r <= 0)
                    return r;
                skipWs();
                if (pos_ >= end_)
                    return -pos_;
                const uint32_t c = d_[pos_];
                if (c == ',') {
                    ++pos_;
                    skipWs();
                    // Between elements is a good moment to release input: finished elements have
                    // their nodes, and the next one starts at pos_.
                    if (pos_ >= releaseAt_)
                        released();
                    continue;
                }
                if (c == ']')
                    break;
                return fail(pos_);
            }
        }
        ++pos_;
        // Whitespace behind the bracket is consumed too, so at top level a container followed only
        // by blanks still reaches end_.
        skipWs();
        const uint32_t n = uint32_t(stack_.size() - base);
        // Room is made first, while the elements still belong to stack_. They are then linked and
        // dropped from the stack together, so each node has one owner and cleanup cannot free it
        // twice.
        arr->FElements.reserveExact(n);
        for (uint32_t i = 0; i < n; ++i) {
            TJSONAncestor *v = stack_[base + i];
            v->FParent = arr;
            arr->FElements.Items[i] = static_cast<TJSONValue *>(v);
        }
        arr->FElements.Count = n;
        stack_.resize(base);
        --depth_;
        return pos_;
    }

    // The members after the opening brace (consumed) up to the closing one.
    int32_t objectBody(TJSONObject *obj, size_t base, bool existing) {
        skipWs();
        if (pos_ >= end_)
            return -pos_;
        if (d_[pos_] != '}') {
            for (;;) {
                const int32_t r = parsePair();
                if (r <= 0)
                    return r;
                skipWs();
                if (pos_ >= end_)
                    return -pos_;
                const uint32_t c = d_[pos_];
                if (c == ',') {
                    ++pos_;
                    skipWs();
                    if (pos_ >= end_)
                        return -pos_;
                    // A brace after a comma is refused, so {"a":1,} returns -7.
                    if (d_[pos_] == '}')
                        return fail(pos_);
                    if (pos_ >= releaseAt_)
                        released();
                    continue;
                }
                if (c == '}')
                    break;
                return fail(pos_);
            }
        }
        ++pos_;
        skipWs();
        const uint32_t n = uint32_t(stack_.size() - base);
        if (existing) {
            // Goes through appendMember because the object may have earlier members and a name
            // index to keep up to date.
            for (uint32_t i = 0; i < n; ++i)
                obj->appendMember(static_cast<TJSONPair *>(stack_[base + i]));
        } else {
            // A fresh object has neither, so its list is sized once and filled directly.
            obj->FMembers.reserveExact(n);
            for (uint32_t i = 0; i < n; ++i) {
                TJSONAncestor *p = stack_[base + i];
                p->FParent = obj;
                obj->FMembers.Items[i] = static_cast<TJSONPair *>(p);
            }
            obj->FMembers.Count = n;
        }
        stack_.resize(base);
        --depth_;
        return pos_;
    }

    int32_t parsePair() {
        // The name is read first, so that the pair can hold it inline.
        int32_t r = parseText();
        if (r <= 0)
            return r;
        // Has to happen before the value is parsed, since a string value would overwrite the name
        // in text_.
        auto *pair = TJSONPair::makeNamed(StringView(text_.Data, text_.Len));
        stack_.push_back(pair);
        skipWs();
        if (pos_ >= end_)
            return -pos_;
        if (d_[pos_] != ':')
            return fail(pos_);
        ++pos_;
        skipWs();
        r = parseValue();
        if (r <= 0)
            return r;
        // The value is the top entry and the pair lies just below it. Popping it moves ownership
        // to the pair, which stays on stack_ as the member for objectBody to collect.
        TJSONAncestor *v = stack_.back();
        stack_.pop_back();
        pair->FJsonValue = static_cast<TJSONValue *>(v);
        v->FParent = pair;
        return r;
    }

    // Lets the owner of the input drop the part before pos_ (less a margin).
    void released() {
        release_(releaseCtx_, pos_);
        // Clamps the next threshold instead of letting the 32-bit sum overflow near the end of the
        // largest inputs.
        releaseAt_ = pos_ > INT32_MAX - kReleaseStep ? INT32_MAX : pos_ + kReleaseStep;
    }

public:
    // Calls fn(ctx, pos) every kReleaseStep bytes of input between the elements of arrays
    // and objects: the text before pos is not read again, save for a few bytes before it.
    void setRelease(ReleaseFn fn, void *ctx) {
        release_ = fn;
        releaseCtx_ = ctx;
        // The first call is due one step after the current position, so this is set after any byte
        // order mark has been skipped.
        releaseAt_ = fn ? pos_ + kReleaseStep : INT32_MAX;
    }

private:
    static constexpr int32_t kReleaseStep = 1 << 20;
    ReleaseFn release_ = nullptr;
    void *releaseCtx_ = nullptr;
    int32_t releaseAt_ = INT32_MAX;
    bool wide_ = false;
    const Ch *d_;
    int32_t pos_;
    int32_t end_;
    bool utf8_;
    int32_t depth_ = 0;
    std::vector<TJSONAncestor *> stack_;
    RawBuffer<char16_t> text_;
};

// The two input forms in use: bytes, with or without UTF-8 decoding, and UTF-16 code units.
template class Parser<uint8_t>;
template class Parser<char16_t>;

} // namespace json_detail

using json_detail::Parser;

// Count is an end offset, not a length: Offset 2 and Count 10 cover bytes 2 to 9. An empty range
// passes this check and gives null from parseTop.
TJSONValue *TJSONObject::ParseJSONValue(const uint8_t *Data, size_t Length, int32_t Offset,
                                        int32_t Count, bool IsUTF8) {
    if (!Data || Offset < 0 || Count < Offset || size_t(Count) > Length)
        return nullptr;
    Parser<uint8_t> p(Data, Offset, Count, IsUTF8);
    if (IsUTF8)
        p.skipByteOrderMark();
    return p.parseTop();
}

TJSONValue *json_detail::ParseReleasing(const uint8_t *Data, int32_t Length, bool IsUTF8,
                                        ReleaseFn Release, void *Ctx) {
    Parser<uint8_t> p(Data, 0, Length, IsUTF8);
    // The mark is skipped only in UTF-8 mode; in one-byte mode its bytes are ordinary characters
    // and fail the parse.
    if (IsUTF8)
        p.skipByteOrderMark();
    p.setRelease(Release, Ctx);
    return p.parseTop();
}

TJSONValue *TJSONObject::ParseJSONValue(const TBytes &Data, int32_t Offset, int32_t Count,
                                        bool IsUTF8) {
    return ParseJSONValue(Data.data(), Data.size(), Offset, Count, IsUTF8);
}

TJSONValue *TJSONObject::ParseJSONValue(const TBytes &Data, int32_t Offset, bool IsUTF8) {
    if (Data.size() > size_t(INT32_MAX))
        return nullptr;
    return ParseJSONValue(Data.data(), Data.size(), Offset, int32_t(Data.size()), IsUTF8);
}

TJSONValue *TJSONObject::ParseJSONValue(StringView Data) {
    // Positions are 32-bit signed and their sign marks failure, so longer input is refused before
    // the size is narrowed.
    if (Data.size() > size_t(INT32_MAX))
        return nullptr;
    // The text is already in code units, so UTF-8 decoding stays off.
    Parser<char16_t> p(Data.data(), 0, int32_t(Data.size()), false);
    return p.parseTop();
}

TJSONValue *TJSONObject::ParseJSONValueUTF8(std::string_view Data) {
    if (Data.size() > size_t(INT32_MAX))
        return nullptr;
    return ParseJSONValue(reinterpret_cast<const uint8_t *>(Data.data()), Data.size(), 0,
                          int32_t(Data.size()), true);
}

TJSONValue *TJSONObject::ParseJSONValueUTF8(const TBytes &Data, int32_t Offset, int32_t Count) {
    return ParseJSONValue(Data, Offset, Count, true);
}

TJSONValue *TJSONObject::ParseJSONValueUTF8(const TBytes &Data, int32_t Offset) {
    return ParseJSONValue(Data, Offset, true);
}

// Adds the members of the object text at Pos to this object. Returns the offset after it and any
// trailing whitespace, or a value <= 0 on failure; text behind that offset is left for the caller
// to judge.
int32_t TJSONObject::Parse(const TBytes &Data, int32_t Pos, int32_t Count) {
    if (Data.empty() || Pos < 0 || Pos >= Count || size_t(Count) > Data.size())
        return -1;
    // Starts in one-byte mode; here only a byte order mark turns UTF-8 decoding on.
    Parser<uint8_t> p(Data.data(), Pos, Count, false);
    if (p.skipByteOrderMark())
        p.setUtf8(true);
    return p.parseInto(this);
}

// Stricter than the form with Count: the object must reach to the end of Data. For "{} x" the
// inner call returns 3, which is not the length 4, so the result is -3, although the members have
// been added by then.
int32_t TJSONObject::Parse(const TBytes &Data, int32_t Pos) {
    if (Data.size() > size_t(INT32_MAX))
        return -1;
    const int32_t len = int32_t(Data.size());
    const int32_t r = Parse(Data, Pos, len);
    if (r == len)
        return len;
    return r > 0 ? -r : r;
}

int32_t TJSONObject::HexToDecimal(uint8_t Value) noexcept {
    return json_detail::hexValue(Value);
}

} // namespace nv
