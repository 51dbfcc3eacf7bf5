// The entry of the SDK module: the table of what the loading process calls. Everything else
// in the module stays private to it (linked with hidden library symbols).
#include "imaging/sdk/ondemand/nvImagingSdkModule.h"

#include "imaging/sdk/nvImagingSdk_internal.h"

extern "C" __attribute__((visibility("default"))) const nv::sdk::detail::ImagingSdkModule *
nv_imaging_sdk_module() {
    using namespace nv::sdk;
    static const detail::ImagingSdkModule table{
        detail::kImagingSdkModuleVersion, &CreateRealGdPictureSdk, &detail::SharePixelBudget,
        &detail::DrawDocumentIcon, &detail::ShareCommitBatches};
    return &table;
}
