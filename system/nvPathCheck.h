// The one check for names that become parts of file paths: ids, blob names, references and
// extensions taken from documents, databases or callers.
#pragma once

#include "foundation/nvBase.h"

namespace nv {

// True when Part can stand inside a single folder entry without leaving the folder: no "/" or
// "\", no "..", not "." alone, no NUL or other control character (codes below 32 and 127).
// The empty text passes (empty extensions, ids not given yet).
bool IsSafePathPart(StringView Part);

// Raises nv::Exception("invalid " + What + " \"" + Part + "\"") when IsSafePathPart is false.
void CheckPathPart(StringView Part, StringView What);

} // namespace nv
