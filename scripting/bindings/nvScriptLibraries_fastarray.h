// TnvFastArrayScriptLibrary: the script class TnvFastArray (variant tables).
#pragma once

#include <cstdint>
#include <memory>

namespace nv {

namespace engine {
class Library;
}

class TnvFastArrayScriptLibrary {
public:
    static std::shared_ptr<const engine::Library> Library();
    static void Init(engine::Library &Lib);
    // The most cells ReDim makes (about 2 GB of cells); larger or negative sizes raise.
    static constexpr int64_t MaxCells = int64_t(1) << 26;
};

} // namespace nv
