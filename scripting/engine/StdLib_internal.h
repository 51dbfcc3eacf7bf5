// StdLib: helpers shared by the files of the standard library (not part of the engine's API).
#pragma once

#include "scripting/engine/Binding.h"

#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace nv::engine {
class Engine;
}

namespace nv::engine::stdlib {

// The values of a script's open array (a Variant array), or the value itself.
std::vector<Variant> ArrayValues(const Variant &v);
// Length of a string or of the first dimension of an array; 0 for Unassigned and Null.
int64_t LengthOf(const Variant &v);
// Copy(s, index, count) with the runtime's clamping (1-based index).
String CopyStr(StringView s, int64_t index, int64_t count);
// The same as a view into s.
inline StringView CopyView(StringView s, int64_t index, int64_t count) {
    if (index < 1)
        index = 1;
    if (count <= 0 || uint64_t(index) > s.size())
        return StringView();
    return s.substr(size_t(index - 1), size_t(count));
}
// Position (from 0) of the first sub in s at or after from; size_t(-1) when there is none
// (an empty sub is found at from while from <= s.size()).
[[gnu::always_inline]] inline size_t FindText(StringView s, StringView sub, size_t from) {
    const size_t m = sub.size();
    if (m == 0 || from > s.size() || m > s.size() - from)
        return m == 0 && from <= s.size() ? from : size_t(-1);
    const Char *p = s.data(), *q = sub.data();
    const size_t places = s.size() - m + 1; // the last place a match can start is places - 1
#if defined(__SSE2__)
    // Eight places at a time, those where the first and the last character of sub match
    // compared in full; the places left after the whole blocks by one block that ends at
    // the last place, without those already tested.
    if (m >= 2 && places - from >= 8) {
        const __m128i f = _mm_set1_epi16(short(q[0])), l = _mm_set1_epi16(short(q[m - 1]));
        size_t at0 = from;
        unsigned skip = 0;
        for (;;) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + at0));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + at0 + m - 1));
            unsigned bits = unsigned(_mm_movemask_epi8(
                                _mm_and_si128(_mm_cmpeq_epi16(a, f), _mm_cmpeq_epi16(b, l)))) &
                            (~0u << skip);
            while (bits) {
                const size_t at = at0 + size_t(__builtin_ctz(bits)) / 2;
                size_t j = 1;
                while (j < m - 1 && p[at + j] == q[j])
                    ++j;
                if (j >= m - 1)
                    return at;
                bits &= bits - 1;
                bits &= bits - 1; // two mask bits per character
            }
            if (at0 + 8 == places)
                return size_t(-1);
            if (at0 + 16 <= places) {
                at0 += 8;
            } else {
                skip = unsigned(2 * (at0 + 8 - (places - 8)));
                at0 = places - 8;
            }
        }
    }
#endif
    // The first character by a plain loop, the rest compared in place: script texts are
    // short, and a call per candidate costs more than the comparison.
    const Char first = q[0];
    for (size_t i = from; i < places; ++i) {
        if (p[i] != first)
            continue;
        size_t j = 1;
        while (j < m && p[i + j] == q[j])
            ++j;
        if (j == m)
            return i;
    }
    return size_t(-1);
}

// Writes unit times times into out (room for unit.size() * times characters; the caller
// checked the length), checking the engine's halt flag every million characters: a long
// fill stops when the script is halted.
void FillRepeated(const Engine &e, Char *out, StringView unit, size_t times);
// v resized to dims (SetLength): the first dimension keeps its elements, the others become
// arrays of arrays. EOutOfMemory beyond the engine's limit.
Variant ResizeArray(const Engine &e, const Variant &v, const int64_t *dims, size_t count);

// Pos(sub, s) of two texts: 1-based, 0 when there is none.
[[gnu::always_inline]] inline int32_t PosIn(StringView sub, StringView s) {
    return sub.empty() ? 0 : int32_t(FindText(s, sub, 0) + 1);
}
// Pos(sub, s) of any two values, reading texts in place.
int32_t PosOf(const Variant &sub, const Variant &s);
// The runtime's Pos(sub, s) and Length(v): native texts read at hand, anything else by the
// general rules above.
inline int32_t PosValue(const Variant &sub, const Variant &s) {
    return sub.VType() == varUString && s.VType() == varUString
               ? PosIn(sub.RawString(), s.RawString())
               : PosOf(sub, s);
}
inline int32_t LengthValue(const Variant &v) {
    return int32_t(v.VType() == varUString ? int64_t(v.RawString().size()) : LengthOf(v));
}

// Registration of the text functions (StdLib_strings.cpp).
void AddStrings(Library &lib);
void AddMoreStrings(Library &lib);
// Registration of the date functions (StdLib_dates.cpp).
void AddDates(Library &lib);

} // namespace nv::engine::stdlib

namespace nv::engine {
// Adds TStrings and TStringList (the foundation's string list with its members: entries and
// objects, names and values, delimiters, sorting, find, duplicates, files, assign, update
// counting) and the dupIgnore / dupAccept / dupError constants to lib.
void AddStringListClass(Library &lib, const ClassDef *parent);
} // namespace nv::engine
