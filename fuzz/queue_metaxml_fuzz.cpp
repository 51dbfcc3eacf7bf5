// Fuzz target of the meta-data and meta-table XML readers of queued documents: any input gives
// fields and a table or an exception, never a crash or an unbounded allocation.
#include "queue/nvQueueManager.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    try {
        const nv::TnvMetaData fields = nv::XMLToMetaData(text);
        // What was read can be written again.
        (void)nv::MetaDataToXML(fields);
    } catch (const std::exception &) {
    }
    try {
        const nv::TnvMetaTableData table = nv::XMLToMetaTableData(text);
        (void)nv::MetaTableDataToXML(table);
    } catch (const std::exception &) {
    }
    return 0;
}
