// The path-part check shared by every area that builds file names from outside text.
#include "system/nvPathCheck.h"

#include "foundation/nvExceptions.h"

namespace nv {

bool IsSafePathPart(StringView Part) {
    if (Part == u".")
        return false;
    for (size_t i = 0; i < Part.size(); ++i) {
        const char16_t c = Part[i];
        if (c < 32 || c == 127 || c == u'/' || c == u'\\')
            return false;
        if (c == u'.' && i + 1 < Part.size() && Part[i + 1] == u'.')
            return false;
    }
    return true;
}

void CheckPathPart(StringView Part, StringView What) {
    if (!IsSafePathPart(Part))
        throw Exception(u"invalid " + String(What) + u" \"" + String(Part) + u"\"");
}

} // namespace nv
