// nvDBXJSONEx: the compact writers. ToString gives UTF-16 text, ToBytes bytes; both escape
// every character from 128 up, so the output is ASCII.
#include "net/nvDBXJSONEx.h"
#include "net/nvDBXJSONEx_internal.h"

#include <emmintrin.h>
#include <type_traits>

namespace nv {

namespace json_detail {

namespace {

// 0: the character stands for itself; 1: a backslash before it; else the letter of its
// short escape; 2: a \u escape.
constexpr uint8_t kShort = 3;
// Lookup for the characters below 128, built at compile time. Entries not set here stay 0, so 127
// passes through unescaped, which agrees with the eight-at-a-time test in escapeInto (it stops
// above 0x7F). The two must name the same characters: a kind added here also needs a compare
// there, or the fast path copies the character as it stands.
struct EscapeTable {
    uint8_t Kind[128];
    char Letter[128];
    constexpr EscapeTable() : Kind(), Letter() {
        for (int c = 0; c < 32; ++c)
            Kind[c] = 2;
        const char shorts[][2] = {{8, 'b'}, {9, 't'}, {10, 'n'}, {12, 'f'}, {13, 'r'}};
        for (auto &s : shorts) {
            Kind[int(s[0])] = kShort;
            Letter[int(s[0])] = s[1];
        }
        Kind[int('"')] = 1;
        Kind[int('/')] = 1;
        Kind[int('\\')] = 1;
    }
};
constexpr EscapeTable kEsc;
constexpr char kHex[] = "0123456789ABCDEF";

// Eight characters of a text as 16-bit lanes.
inline __m128i loadEight(const char16_t *p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}
// Loads exactly eight bytes and widens them with zero bytes, so 0xE9 becomes the lane 0x00E9 and
// the compares work alike for both text widths.
inline __m128i loadEight(const uint8_t *p) {
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)),
                             _mm_setzero_si128());
}

// Writes the escaped form of the text [p, p + n) (two or one bytes a character) through
// Out (a char16_t or char buffer).
template <class T, class S> void escapeInto(RawBuffer<T> &out, const S *p, size_t n) {
    // One reserve covers the whole text, so the loop stores through d without checks. out.Len is
    // set from d once at the end; nothing may be put into out in between.
    const S *e = p + n;
    // Worst case six output units per input unit.
    T *d = out.reserve(n * 6);
    const __m128i space = _mm_set1_epi16(0x20), high = _mm_set1_epi16(0x7F);
    const __m128i quote = _mm_set1_epi16('"'), slash = _mm_set1_epi16('/'),
                  bslash = _mm_set1_epi16('\\');
    while (p < e) {
        // Eight plain characters (printable ASCII that needs no backslash) at a time.
        while (e - p >= 8) {
            const __m128i v = loadEight(p);
            // Signed compares: code units from 0x8000 up count as below the space.
            __m128i bad = _mm_or_si128(_mm_cmplt_epi16(v, space), _mm_cmpgt_epi16(v, high));
            bad = _mm_or_si128(bad, _mm_cmpeq_epi16(v, quote));
            bad = _mm_or_si128(bad,
                               _mm_or_si128(_mm_cmpeq_epi16(v, slash), _mm_cmpeq_epi16(v, bslash)));
            // One character that needs care sends the whole group to the step below, which handles
            // a single character and then tries eight again. For abc/defghijk, the letters a, b, c
            // and the slash go one by one, then defghijk is copied at once.
            if (_mm_movemask_epi8(bad))
                break;
            // The lanes hold 0x20 to 0x7F at this point, so packing them to bytes with saturation
            // changes none.
            if constexpr (sizeof(T) == 1)
                _mm_storel_epi64(reinterpret_cast<__m128i *>(d), _mm_packus_epi16(v, v));
            else
                _mm_storeu_si128(reinterpret_cast<__m128i *>(d), v);
            d += 8;
            p += 8;
        }
        if (p >= e)
            break;
        const char16_t c = char16_t(*p++);
        if (c < 128) {
            const uint8_t k = kEsc.Kind[c];
            if (k == 0) {
                *d++ = T(c);
                continue;
            }
            if (k == 1) {
                *d++ = T('\\');
                *d++ = T(c);
                continue;
            }
            if (k == kShort) {
                *d++ = T('\\');
                *d++ = T(kEsc.Letter[c]);
                continue;
            }
        }
        d[0] = T('\\');
        d[1] = T('u');
        d[2] = T(kHex[(c >> 12) & 15]);
        d[3] = T(kHex[(c >> 8) & 15]);
        d[4] = T(kHex[(c >> 4) & 15]);
        d[5] = T(kHex[c & 15]);
        d += 6;
    }
    out.Len = size_t(d - out.Data);
}

} // namespace

void TextWriter::escaped(StringView s) {
    escapeInto(Buf, s.data(), s.size());
}

void ByteWriter::escaped(StringView s) {
    escapeInto(Buf, s.data(), s.size());
}

void TextWriter::escaped(const uint8_t *s, size_t n) {
    escapeInto(Buf, s, n);
}

void ByteWriter::escaped(const uint8_t *s, size_t n) {
    escapeInto(Buf, s, n);
}

} // namespace json_detail

using json_detail::ByteWriter;
using json_detail::TextWriter;

String TJSONAncestor::ToString() const {
    TextWriter w;
    writeText(w);
    return String(w.Buf.Data ? w.Buf.Data : u"", w.Buf.Len);
}

// Writes at Offset (a negative one counts as 0) and returns the index just past the last byte
// written. Data grows when too short but is not cut: with Offset 3 and the text true, a 10-byte
// Data keeps its size, bytes 3 to 6 change and 7 is returned.
int32_t TJSONAncestor::ToBytes(TBytes &Data, int32_t Offset) const {
    ByteWriter w;
    writeBytes(w);
    if (Offset < 0)
        Offset = 0;
    const size_t end = size_t(Offset) + w.Buf.Len;
    if (Data.size() < end)
        Data.resize(end);
    if (w.Buf.Len)
        std::memcpy(Data.data() + Offset, w.Buf.Data, w.Buf.Len);
    return int32_t(end);
}

void TJSONTrue::writeText(TextWriter &w) const {
    w.ascii("true", 4);
}
void TJSONTrue::writeBytes(ByteWriter &w) const {
    w.ascii("true", 4);
}
void TJSONFalse::writeText(TextWriter &w) const {
    w.ascii("false", 5);
}
void TJSONFalse::writeBytes(ByteWriter &w) const {
    w.ascii("false", 5);
}
void TJSONNull::writeText(TextWriter &w) const {
    w.ascii("null", 4);
}
void TJSONNull::writeBytes(ByteWriter &w) const {
    w.ascii("null", 4);
}

void TJSONString::writeText(TextWriter &w) const {
    // A null string writes nothing at all.
    if (FFlags & kNull)
        return;
    w.Buf.put(u'"');
    if (wide())
        w.escaped(wideView());
    else
        w.escaped(narrowData(), FAux);
    w.Buf.put(u'"');
}

void TJSONString::writeBytes(ByteWriter &w) const {
    if (FFlags & kNull) {
        w.ascii("null", 4);
        return;
    }
    w.Buf.put('"');
    if (wide())
        w.escaped(wideView());
    else
        w.escaped(narrowData(), FAux);
    w.Buf.put('"');
}

// A number is kept as its text and copied as it stands, so no digit is lost to a conversion and
// back.
void TJSONNumber::writeText(TextWriter &w) const {
    if (wide()) {
        w.Buf.put(wideData(), FAux);
        return;
    }
    w.ascii(reinterpret_cast<const char *>(narrowData()), FAux);
}

void TJSONNumber::writeBytes(ByteWriter &w) const {
    if (!wide()) {
        w.Buf.put(reinterpret_cast<const char *>(narrowData()), FAux);
        return;
    }
    const char16_t *src = wideData();
    // reserve makes room without counting it, hence the change to Len after the loop.
    char *d = w.Buf.reserve(FAux);
    for (uint32_t i = 0; i < FAux; ++i)
        d[i] = char(src[i]);
    w.Buf.Len += FAux;
}

// Walks the tree with a stack of its own instead of recursion, so deep nesting costs heap memory
// and not thread stack. For an object whose single pair a holds the array [1], openPair writes the
// name and colon and opens the array, which pushes a frame; the loop then writes 1, closes the
// array and closes the object.
template <class W> void TJSONAncestor::writeTree(const TJSONAncestor *root, W &w) {
    using C = std::remove_pointer_t<decltype(w.Buf.Data)>;
    struct Frame {
        const TJSONAncestor *node;
        uint32_t next;
    };
    std::vector<Frame> stack;
    // Writes a leaf, or the opening of a container (whose children follow from the stack).
    auto open = [&](const TJSONAncestor *n) {
        switch (n->FKind) {
        case TJSONKind::Object:
            w.Buf.put(C('{'));
            stack.push_back({n, 0});
            break;
        case TJSONKind::Array:
            w.Buf.put(C('['));
            stack.push_back({n, 0});
            break;
        default:
            w.value(n);
        }
    };
    auto openPair = [&](const TJSONPair *p) {
        // A pair without name or value writes nothing.
        if (!p->HasName() || !p->FJsonValue)
            return;
        if (p->FFlags & TJSONPair::kNameNode) {
            w.value(p->nameNode());
        } else {
            w.Buf.put(C('"'));
            w.escaped(p->Name());
            w.Buf.put(C('"'));
        }
        w.Buf.put(C(':'));
        open(p->FJsonValue);
    };
    if (root->FKind == TJSONKind::Pair)
        openPair(static_cast<const TJSONPair *>(root));
    else
        open(root);
    while (!stack.empty()) {
        // A copy, because opening a child may push a frame and move the vector's storage. For the
        // same reason next is advanced through the stack before the child is opened.
        const Frame f = stack.back();
        const bool isObject = f.node->FKind == TJSONKind::Object;
        const uint32_t count = isObject ? static_cast<const TJSONObject *>(f.node)->FMembers.Count
                                        : static_cast<const TJSONArray *>(f.node)->FElements.Count;
        if (f.next == count) {
            w.Buf.put(C(isObject ? '}' : ']'));
            stack.pop_back();
            continue;
        }
        stack.back().next = f.next + 1;
        if (f.next)
            w.Buf.put(C(','));
        // Large trees live in memory, not in the cache: fetch ahead.
        if (isObject) {
            // The pair is fetched eight places ahead and its value four ahead, when the pair
            // itself should have arrived; reading its FJsonValue pointer would otherwise stall.
            TJSONPair *const *items = static_cast<const TJSONObject *>(f.node)->FMembers.Items;
            if (f.next + 8 < count)
                __builtin_prefetch(items[f.next + 8]);
            if (f.next + 4 < count)
                __builtin_prefetch(items[f.next + 4]->FJsonValue);
            openPair(items[f.next]);
        } else {
            TJSONValue *const *items = static_cast<const TJSONArray *>(f.node)->FElements.Items;
            if (f.next + 8 < count)
                __builtin_prefetch(items[f.next + 8]);
            open(items[f.next]);
        }
    }
}

void TJSONPair::writeText(TextWriter &w) const {
    writeTree(this, w);
}

void TJSONPair::writeBytes(ByteWriter &w) const {
    writeTree(this, w);
}

void TJSONObject::writeText(TextWriter &w) const {
    writeTree(this, w);
}

void TJSONObject::writeBytes(ByteWriter &w) const {
    writeTree(this, w);
}

void TJSONArray::writeText(TextWriter &w) const {
    writeTree(this, w);
}

void TJSONArray::writeBytes(ByteWriter &w) const {
    writeTree(this, w);
}

} // namespace nv
