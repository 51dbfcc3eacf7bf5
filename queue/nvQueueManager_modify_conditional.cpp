// The header rewrite that fails when another runner changed the document since it was read.
#include "queue/nvQueueManager.h"

namespace nv {

bool TnvQueueManager::ModifyQueueRecordIfUnchanged(TDocumentQueueRecord &DocQueueRecord,
                                                   const String &UserName,
                                                   TnvQueueRecordToken &Token) {
    // Expected and Stored are one object: the written values replace the expected ones only
    // after the row was changed.
    if (!Token.Held())
        return ModifyRecord(DocQueueRecord, UserName, nullptr, &Token);
    const TnvQueueRecordToken expected = Token;
    return ModifyRecord(DocQueueRecord, UserName, &expected, &Token);
}

bool TnvQueueManager::ModifyQueueRecordIfUnchanged(TDocumentQueueRecord &DocQueueRecord,
                                                   const String &UserName,
                                                   TnvQueueRecordToken &Token, bool &Gone) {
    Gone = false;
    if (!Token.Held())
        return ModifyRecord(DocQueueRecord, UserName, nullptr, &Token, &Gone);
    const TnvQueueRecordToken expected = Token;
    return ModifyRecord(DocQueueRecord, UserName, &expected, &Token, &Gone);
}

} // namespace nv
