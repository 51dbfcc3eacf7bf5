// nvDBXJSONEx: the node pool. Each thread bump-allocates from a 64 KiB chunk of its own; a
// chunk counts its live blocks and goes back to the system when the last one is freed (from
// any thread) and its thread has moved on to a new chunk.
#include "net/nvDBXJSONEx_internal.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define NV_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define NV_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define NV_POISON(p, n) ((void)(p), (void)(n))
#define NV_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace nv::json_detail {

namespace {

constexpr size_t kChunkSize = 64 * 1024;
// The count a chunk starts with while its thread still allocates from it.
constexpr int64_t kBias = int64_t(1) << 40;

struct alignas(16) ChunkHeader {
    std::atomic<int64_t> Live{kBias};
};

ChunkHeader *chunkOf(void *p) noexcept {
    return reinterpret_cast<ChunkHeader *>(reinterpret_cast<uintptr_t>(p) & ~(kChunkSize - 1));
}

void releaseChunk(ChunkHeader *c) noexcept {
    NV_UNPOISON(c, kChunkSize);
    c->~ChunkHeader();
    std::free(c);
}

struct LocalArena {
    ChunkHeader *Chunk = nullptr;
    char *Cur = nullptr;
    char *End = nullptr;
    int64_t Count = 0;

    ~LocalArena() { retire(); }

    void retire() noexcept {
        if (!Chunk)
            return;
        const int64_t drop = kBias - Count;
        if (Chunk->Live.fetch_sub(drop, std::memory_order_acq_rel) == drop)
            releaseChunk(Chunk);
        Chunk = nullptr;
        Cur = End = nullptr;
        Count = 0;
    }

    void *fresh(size_t n) {
        retire();
        void *mem = std::aligned_alloc(kChunkSize, kChunkSize);
        if (!mem)
            throw std::bad_alloc();
        Chunk = new (mem) ChunkHeader;
        Cur = static_cast<char *>(mem) + sizeof(ChunkHeader);
        End = static_cast<char *>(mem) + kChunkSize;
        NV_POISON(Cur, size_t(End - Cur));
        return take(n);
    }

    void *take(size_t n) noexcept {
        void *p = Cur;
        Cur += n;
        ++Count;
        NV_UNPOISON(p, n);
        return p;
    }
};

thread_local LocalArena t_arena;

// Frees of one thread are counted per chunk and applied in one atomic step when the thread
// frees in another chunk (a tree is freed in allocation order, so runs are long).
struct PendingFrees {
    ChunkHeader *Chunk = nullptr;
    int64_t Count = 0;
    ~PendingFrees() { flush(); }
    void flush() noexcept {
        if (!Chunk)
            return;
        if (Chunk->Live.fetch_sub(Count, std::memory_order_acq_rel) == Count)
            releaseChunk(Chunk);
        Chunk = nullptr;
        Count = 0;
    }
};

// Declared after t_arena, so it is destroyed first at thread exit.
thread_local PendingFrees t_pending;

} // namespace

void *PoolAlloc(size_t n) {
    if (n > kPoolSmallMax) {
        void *p = std::malloc(n);
        if (!p)
            throw std::bad_alloc();
        return p;
    }
    n = (n + 7) & ~size_t(7);
    LocalArena &a = t_arena;
    if (size_t(a.End - a.Cur) >= n && a.Chunk)
        return a.take(n);
    return a.fresh(n);
}

void PoolFree(void *p, size_t n) noexcept {
    if (!p)
        return;
    if (n > kPoolSmallMax) {
        std::free(p);
        return;
    }
    NV_POISON(p, (n + 7) & ~size_t(7));
    ChunkHeader *c = chunkOf(p);
    PendingFrees &f = t_pending;
    if (f.Chunk != c) {
        f.flush();
        f.Chunk = c;
    }
    ++f.Count;
}

} // namespace nv::json_detail
