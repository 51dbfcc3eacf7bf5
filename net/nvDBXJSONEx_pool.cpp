// nvDBXJSONEx: the node pool. Each thread bump-allocates from a 64 KiB chunk of its own; a
// chunk counts its live blocks and is given back when the last one is freed (from any thread)
// and its thread has moved on to a new chunk. Chunks are mapped 32 at a time, and up to
// 256 MiB of given-back chunks are kept for reuse, so that parsing large documents does not
// map and fault fresh pages over and over. Sanitizer builds use plain heap blocks instead, so
// that the leak checker sees into them.
#include "net/nvDBXJSONEx_internal.h"
#include "platform/nvSanitizers.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

#include <sys/mman.h>

#if defined(NV_ADDRESS_SANITIZER)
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

#if defined(NV_ADDRESS_SANITIZER)
void *takeChunk() {
    void *mem = std::aligned_alloc(kChunkSize, kChunkSize);
    if (!mem)
        throw std::bad_alloc();
    return mem;
}
void giveChunk(void *p) noexcept {
    std::free(p);
}
#else
constexpr size_t kSlabChunks = 32;
constexpr size_t kMaxCachedChunks = 4096;

struct ChunkCache {
    std::mutex Lock;
    std::vector<void *> Free;
};

ChunkCache &cache() {
    static ChunkCache *c = new ChunkCache; // never destroyed: frees may come at exit
    return *c;
}

void *takeChunk() {
    ChunkCache &c = cache();
    {
        std::lock_guard<std::mutex> g(c.Lock);
        if (!c.Free.empty()) {
            void *p = c.Free.back();
            c.Free.pop_back();
            return p;
        }
    }
    const size_t want = kSlabChunks * kChunkSize;
    const size_t len = want + kChunkSize;
    void *m = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED)
        throw std::bad_alloc();
    const uintptr_t raw = reinterpret_cast<uintptr_t>(m);
    const uintptr_t base = (raw + kChunkSize - 1) & ~(kChunkSize - 1);
    if (base != raw)
        munmap(m, base - raw);
    if (const size_t tail = len - (base - raw) - want)
        munmap(reinterpret_cast<void *>(base + want), tail);
    std::lock_guard<std::mutex> g(c.Lock);
    for (size_t i = kSlabChunks - 1; i >= 1; --i)
        c.Free.push_back(reinterpret_cast<void *>(base + i * kChunkSize));
    return reinterpret_cast<void *>(base);
}

void giveChunk(void *p) noexcept {
    ChunkCache &c = cache();
    {
        std::lock_guard<std::mutex> g(c.Lock);
        if (c.Free.size() < kMaxCachedChunks) {
            c.Free.push_back(p);
            return;
        }
    }
    munmap(p, kChunkSize);
}
#endif

void releaseChunk(ChunkHeader *c) noexcept {
    NV_UNPOISON(c, kChunkSize);
    c->~ChunkHeader();
    giveChunk(c);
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
        void *mem = takeChunk();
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
