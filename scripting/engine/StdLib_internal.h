// StdLib: helpers shared by the files of the standard library (not part of the engine's API).
#pragma once

#include "scripting/engine/Binding.h"

#include <vector>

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
// Position (from 0) of the first sub in s at or after from; size_t(-1) when there is none.
size_t FindText(StringView s, StringView sub, size_t from);

// Writes unit times times into out (room for unit.size() * times characters; the caller
// checked the length), checking the engine's halt flag every million characters: a long
// fill stops when the script is halted.
void FillRepeated(const Engine &e, Char *out, StringView unit, size_t times);
// v resized to dims (SetLength): the first dimension keeps its elements, the others become
// arrays of arrays. EOutOfMemory beyond the engine's limit.
Variant ResizeArray(const Engine &e, const Variant &v, const int64_t *dims, size_t count);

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
