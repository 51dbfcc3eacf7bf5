// Answers of the Pluvex processing service: any bytes are written into a document or refused
// with an exception; a table written from an answer has as many cells in every row as its
// header has columns, and the document then still writes its XML.
#include "document/nvDocument.h"
#include "document/nvScriptLibraries_document.h"
#include "foundation/nvExceptions.h"

#include <cstdlib>
#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace nv;
    if (size > (1u << 20))
        return 0;
    TnvDocument doc;
    doc.ResizeTable(2, 3, true);
    String form;
    double accuracy = 0;
    try {
        TnvDocumentScriptLibrary::ApplyPluvexAnswer(
            doc, AnsiString(reinterpret_cast<const char *>(data), size), form, accuracy);
    } catch (const Exception &) {
    } catch (const std::exception &) {
    }
    const TnvMetaTableData &t = doc.Table();
    for (const TnvMetaTableDataRow &r : t.Rows)
        if (r.Columns.size() != t.Header.size())
            std::abort();
    (void)doc.GetXML();
    return 0;
}
