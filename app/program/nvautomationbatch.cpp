// nvautomationbatch: the batch runner's entry point.
#include "app/nvAutomationBatch.h"
#include "app/nvScriptLibraryIndex.h"
#include "app/nvScriptLibraryRegistration.h"
#include "foundation/nvUnicode.h"
#include "platform/nvProcessHeap.h"
#include "scripting/nvScriptThread.h"

#include <vector>

int main(int argc, char **argv) {
    nv::platform::configure_process_heap();
    // Each library is built when a script first uses one of its names.
    nv::RegisterScriptLibraries(nv::ScriptLibraryIndex());
    std::vector<nv::String> args;
    args.reserve(static_cast<size_t>(argc));
    for (int i = 0; i < argc; ++i)
        args.push_back(nv::Utf8ToString(argv[i]));
    const int code = nv::RunAutomationBatch(args);
    // Script threads have all ended here; free their shared store before static destruction.
    nv::TnvSharedScriptManager::Free();
    return code;
}
