// Fuzz target of the reader of the record a run keeps of its claims: any input gives a record
// or a refusal, never a crash or an unbounded allocation, and a record read is written back to
// the same text it reads as.
#include "queue/nvQueueManager_runrecord.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    nv::queue_detail::RecordText record, again;
    if (!nv::queue_detail::parse_run_record(text, record))
        return 0;
    if (!nv::queue_detail::parse_run_record(nv::queue_detail::format_run_record(record), again) ||
        again.Owner != record.Owner || again.Claims != record.Claims ||
        again.Ended != record.Ended || again.Why != record.Why)
        std::abort();
    return 0;
}
