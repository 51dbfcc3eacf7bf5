// TnvImagingWorkFile: safe replacement of a file rewritten in place.
#include "imaging/nvImaging.h"

#include "foundation/nvUnicode.h"
#include "imaging/sdk/nvImagingSdk_internal.h"

namespace nv {

struct TnvImagingWorkFile::Impl {
    explicit Impl(std::string target) : Work(std::move(target)) {}
    sdk::detail::WorkFile Work;
};

TnvImagingWorkFile::TnvImagingWorkFile(const String &Target)
    : impl_(std::make_unique<Impl>(StringToUtf8(Target))), target_(Target) {
    // Raised from the constructor, so a caller never holds an object whose work file failed to
    // open.
    if (!impl_->Work.Open())
        throw EImagingError(u"cannot create a work file for " + Target);
    name_ = Utf8ToString(impl_->Work.PathInFolder());
}

// Defined here, where Impl is complete, since deleting it through the unique_ptr needs the full
// type.
TnvImagingWorkFile::~TnvImagingWorkFile() = default;

// Failure raises; the rotation code catches that and returns false instead.
void TnvImagingWorkFile::Commit() {
    if (!impl_->Work.Commit())
        throw EImagingError(u"cannot replace " + target_);
}

} // namespace nv
