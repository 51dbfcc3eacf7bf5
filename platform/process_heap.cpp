// The heap's trim and mmap thresholds.
#include "platform/process_heap.h"

#include <malloc.h>

namespace nv::platform {

namespace {

// Freed memory at the top of the heap is kept up to this size.
constexpr int kHeapTrimThreshold = 64 << 20;
// Blocks from this size on are mapped on their own and returned when freed (large page
// images). Setting the trim threshold ends the heap's own adjustment of this value, so it is
// set to where that adjustment tops out.
constexpr int kHeapMmapThreshold = 32 << 20;

} // namespace

void configure_process_heap() {
    mallopt(M_TRIM_THRESHOLD, kHeapTrimThreshold);
    mallopt(M_MMAP_THRESHOLD, kHeapMmapThreshold);
}

} // namespace nv::platform
