// Fuzz target of the document JSON reader and of the strict JSON reader under it: any input
// gives a record or an exception, never a crash; the JSON writer's text is ASCII, reads back
// and writes the same text again; a record that was read and written again reads back.
#include "queue/nvQueueManager.h"

#include "foundation/nvExceptions.h"
#include "foundation/nvUnicode.h"
#include "fuzz_input.h"
#include "net/nvBsonJson.h"
#include "queue_fuzz_common.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1u << 20))
        return 0;
    const std::string text(reinterpret_cast<const char *>(data), size);
    try {
        const nv::BsonValue v = nv::BsonJson::Parse(text);
        const std::string once = nv::BsonJson::Write(v);
        for (const char c : once)
            if (static_cast<unsigned char>(c) >= 128)
                nv::fuzz::fail("the JSON writer's text is not ASCII");
        if (nv::BsonJson::Write(nv::BsonJson::Parse(once)) != once)
            nv::fuzz::fail("written JSON does not read back to the same text");
    } catch (const nv::EJSONException &) {
    }
    nv::TnvQueueTools &tools = nv::fuzz::queue_tools();
    for (const bool newId : {false, true}) {
        nv::TDocumentQueueRecord rec;
        try {
            tools.LoadDocumentJson(rec, text, newId, true, false);
        } catch (const std::exception &) {
            if (tools.Message.empty())
                nv::fuzz::fail("a failed load gives no text");
            continue;
        }
        for (nv::TnvBlob &b : rec.Blobs)
            if (b.BlobData.empty() && b.BlobRefId.empty())
                b.BlobData = "x";
        nv::AnsiString json;
        try {
            tools.CreateDocumentJson(rec, json, true, true);
        } catch (const std::exception &) {
            nv::fuzz::fail("a record that was read cannot be written");
        }
        nv::TDocumentQueueRecord again;
        try {
            tools.LoadDocumentJson(again, json, false, false, false);
        } catch (const std::exception &) {
            nv::fuzz::fail("written document JSON does not read back");
        }
        if (again.Blobs.size() != rec.Blobs.size())
            nv::fuzz::fail("written document JSON reads back different counts");
    }
    return 0;
}
