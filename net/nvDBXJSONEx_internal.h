// nvDBXJSONEx: the node pool, the name index of large objects and the two writers, shared by
// the files of the unit (not part of its interface).
#pragma once

#include "net/nvDBXJSONEx.h"

#include <cstdlib>
#include <cstring>
#include <functional>
#include <unordered_map>

namespace nv::json_detail {

// Blocks up to this size come from the thread's current pool chunk; larger ones from malloc.
constexpr size_t kPoolSmallMax = 4096;
void *PoolAlloc(size_t n);
void PoolFree(void *p, size_t n) noexcept;

// Name -> first pair of that name, for objects with many members. Built on the first lookup,
// kept up to date by appends and dropped by every other change of the member list.
class NameIndex {
public:
    struct Hash {
        size_t operator()(StringView s) const noexcept { return std::hash<StringView>()(s); }
    };
    std::unordered_map<StringView, TJSONPair *, Hash> Map;
};
// Parses a value from Data (UTF-8 or one byte a character) as ParseJSONValue does, calling
// Release(Ctx, pos) now and then: the input before pos, less 64 KiB, is not read again.
using ReleaseFn = void (*)(void *ctx, int32_t pos);
TJSONValue *ParseReleasing(const uint8_t *Data, int32_t Length, bool IsUTF8, ReleaseFn Release,
                           void *Ctx);
constexpr int32_t kReleaseMargin = 64 * 1024;

// Objects with fewer members are searched by a scan.
constexpr uint32_t kIndexMinMembers = 16;

// Output buffer of the writers: raw memory growing by doubling (no zero fill).
template <class T> struct RawBuffer {
    T *Data = nullptr;
    size_t Len = 0, Cap = 0;
    RawBuffer() = default;
    RawBuffer(const RawBuffer &) = delete;
    RawBuffer &operator=(const RawBuffer &) = delete;
    ~RawBuffer() { std::free(Data); }
    T *reserve(size_t extra) {
        if (Len + extra > Cap) {
            size_t nc = Cap ? Cap * 2 : 256;
            while (nc < Len + extra)
                nc *= 2;
            T *p = static_cast<T *>(std::realloc(Data, nc * sizeof(T)));
            if (!p)
                throw EOutOfMemory(std::string_view("Out of memory"));
            Data = p;
            Cap = nc;
        }
        return Data + Len;
    }
    void put(T c) { *reserve(1) = c, ++Len; }
    void put(const T *s, size_t n) {
        if (n)
            std::memcpy(reserve(n), s, n * sizeof(T));
        Len += n;
    }
};

// The compact text (ToString) of a tree.
struct TextWriter {
    RawBuffer<char16_t> Buf;
    void value(const TJSONAncestor *v) { v->writeText(*this); }
    void ascii(const char *s, size_t n) {
        char16_t *d = Buf.reserve(n);
        for (size_t i = 0; i < n; ++i)
            d[i] = char16_t(uint8_t(s[i]));
        Buf.Len += n;
    }
    void escaped(StringView s);
    void escaped(const uint8_t *s, size_t n);
};

// The byte form (ToBytes) of a tree.
struct ByteWriter {
    RawBuffer<char> Buf;
    void value(const TJSONAncestor *v) { v->writeBytes(*this); }
    void ascii(const char *s, size_t n) { Buf.put(s, n); }
    void escaped(StringView s);
    void escaped(const uint8_t *s, size_t n);
};

} // namespace nv::json_detail
