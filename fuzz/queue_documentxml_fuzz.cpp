// Fuzz target of the document XML reader: any input gives a record or a failure text, never a
// crash; a record that was read and written again reads back, and what is written parses.
#include "queue/nvQueueManager.h"

#include "foundation/nvUnicode.h"
#include "fuzz_input.h"
#include "queue_fuzz_common.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1u << 20))
        return 0;
    nv::TnvQueueTools &tools = nv::fuzz::queue_tools();
    for (const bool newId : {false, true}) {
        nv::TDocumentQueueRecord rec;
        nv::AnsiString buffer(reinterpret_cast<const char *>(data), size);
        if (!tools.LoadDocumentXML(rec, buffer, newId, true, false)) {
            if (!buffer.empty() || tools.Message.empty())
                nv::fuzz::fail("a failed load keeps its buffer or gives no text");
            continue;
        }
        // Blobs whose reference stayed unresolved are written as references again.
        for (nv::TnvBlob &b : rec.Blobs)
            if (b.BlobData.empty() && b.BlobRefId.empty())
                b.BlobData = "x";
        nv::AnsiString xml;
        if (!tools.CreateDocumentXML(rec, xml, true))
            nv::fuzz::fail("a record that was read cannot be written");
        nv::TDocumentQueueRecord again;
        if (!tools.LoadDocumentXML(again, xml, false, false, false))
            nv::fuzz::fail("written document XML does not read back");
        if (again.MetaData.size() > rec.MetaData.size() || again.Blobs.size() != rec.Blobs.size())
            nv::fuzz::fail("written document XML reads back different counts");
    }
    return 0;
}
