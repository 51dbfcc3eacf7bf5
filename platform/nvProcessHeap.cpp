// The heap's trim and mmap thresholds.
#include "platform/nvProcessHeap.h"

#include <malloc.h>

namespace nv::platform {

namespace {

// Freed memory at the top of the heap is kept up to this size: a read of a 50-page compiler
// result frees several MiB at once (4 MiB here brought the page faults back, 8 MiB was
// enough).
constexpr int kHeapTrimThreshold = 16 << 20;
// Blocks from this size on (page images) are mapped on their own and returned when freed,
// so that they leave no holes in the heap; a compiler result's archive and members stay
// below it. Setting the trim threshold ends the heap's own adjustment of this value, so it is
// set here too.
constexpr int kHeapMmapThreshold = 4 << 20;

} // namespace

void configure_process_heap() {
    mallopt(M_TRIM_THRESHOLD, kHeapTrimThreshold);
    mallopt(M_MMAP_THRESHOLD, kHeapMmapThreshold);
}

} // namespace nv::platform
