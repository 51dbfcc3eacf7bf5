// TnvDocumentScriptLibrary: the script class TnvDocument (a queued document with its header
// values, fields, table and blobs), and the Pluvex processing of a document file.
#pragma once

#include "foundation/nvBase.h"

#include <memory>

namespace nv {

namespace engine {
class Library;
}

class TnvDocument;

class TnvDocumentScriptLibrary {
public:
    static std::shared_ptr<const engine::Library> Library();
    static void Init(engine::Library &Lib);

    // Sends FileName to a Pluvex processing instance and writes the first result's fields
    // and table into Doc. InstanceUrl empty: the instance is asked of the processing service
    // that the configuration tree publishes (its token is then the code). True when the answer
    // held a result; Form and Accuracy are that result's (empty and 0 when there is none).
    // Failures after the instance query raise "pluvex processing exception (<reason>)".
    static bool ExecutePluvex(TnvDocument &Doc, const String &FileName, const String &Project,
                              String &Form, double &Accuracy, const String &InstanceUrl,
                              const String &AuthCode);
    // Writes the first result of a processing answer into Doc: false when the answer holds
    // none (Doc, Form and Accuracy unchanged). Raises for an unreadable answer and for a
    // result without Accuracy or an entry without Page; what was stored before stays.
    static bool ApplyPluvexAnswer(TnvDocument &Doc, const AnsiString &Answer, String &Form,
                                  double &Accuracy);
};

} // namespace nv
