// TnvRQScriptLibrary: the script class TnvRemoteQuery (remote query client).
#pragma once

#include <memory>

namespace nv {

namespace engine {
class Library;
}

class TnvRQScriptLibrary {
public:
    static std::shared_ptr<const engine::Library> Library();
    static void Init(engine::Library &Lib);
};

} // namespace nv
