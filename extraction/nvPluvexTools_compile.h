// Inside the document compiler call: the pieces its source preparation and its run share.
#pragma once

#include "foundation/nvBase.h"

#include <cstdint>

namespace nv::compile_detail {

// Creates the first free name among Destination, then Destination with "-2", "-3" ... before
// its extension, exclusively (an empty file that two callers can never both take) and returns
// it. Raises when a name cannot be created for another reason than that it exists.
String ClaimFreeFileName(const String &Destination);

// Renders the PDF SourceFile into a bitonal multipage TIFF named Folder + the source's pure
// name + ".tif" (a free name claimed as above); RenderDPI is clamped to 150..600. Any failure
// raises "pdf to tiff conversion exception (...)"; the claimed name is removed then.
String RenderPDFToTIFF(const String &SourceFile, const String &Folder, int32_t RenderDPI,
                       int32_t PageLimit);

} // namespace nv::compile_detail
