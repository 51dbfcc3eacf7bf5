// nvJSON: path helpers shared by the files of the unit (not part of its interface).
#pragma once

#include "foundation/nvBase.h"

namespace nv::json_tool {

// Removes one leading and one trailing separator from a path.
StringView StripSeparator(StringView path, StringView sep);
// True for the empty text and texts of blanks and control characters only.
bool IsBlank(StringView s);

} // namespace nv::json_tool
