// Shared by the document-format fuzz targets: queue tools whose installation folders lie in the
// scratch folder, so references are looked up there (an empty folder) and never outside it.
#pragma once

#include "queue/nvQueueManager.h"

#include "foundation/nvUnicode.h"
#include "fuzz_input.h"

#include <cstdlib>
#include <memory>
#include <string>

namespace nv::fuzz {

inline TnvQueueTools &queue_tools() {
    static std::unique_ptr<TnvQueueTools> tools = [] {
        const std::string root = scratch().file("");
        ::setenv("ZUDUVOVEV", root.c_str(), 1);
        ::setenv("NORVIK_REGISTRY", scratch().file("registry").c_str(), 1);
        auto t = std::make_unique<TnvQueueTools>();
        t->BlobTempPath = Utf8ToString(root);
        return t;
    }();
    return *tools;
}

} // namespace nv::fuzz
