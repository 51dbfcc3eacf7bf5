// The hand-over of one document to a document-upload server: every blob in a PUT request of
// its own, then the document XML naming the stored blobs by the server's ids.
#pragma once

#include "foundation/nvBase.h"
#include "queue/nvQueueManager.h"

namespace nv {

// Uploads QueueItem to ServerUrl with the progress callback of Tools; true when the server
// accepted the document, DocId then holds its id. On failure Tools.Message holds the text and
// DocId is unchanged; blobs accepted before keep their server id (memory blobs lose their
// data). With DeleteSourceBlobs the blob files are deleted once the document was accepted.
// File blobs are streamed and hashed while they are sent.
bool UploadDocumentXML(TnvQueueTools &Tools, TDocumentQueueRecord &QueueItem,
                       const String &ServerUrl, bool DeleteSourceBlobs, AnsiString &DocId,
                       const AnsiString &SessionId);

} // namespace nv
