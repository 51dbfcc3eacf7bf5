// The exception class of the imaging toolbox.
#pragma once

#include "foundation/nvExceptions.h"

namespace nv {

// Failures of imaging operations: short lower-case English texts or the SDK's status text.
// The script engine shows the runtime's base class name, as for any toolbox failure.
class EImagingError : public Exception {
public:
    using Exception::Exception;
    const char *ClassName() const noexcept override { return "Exception"; }
};

} // namespace nv
