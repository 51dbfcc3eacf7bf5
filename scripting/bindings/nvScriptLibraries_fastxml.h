// TnvFastXMLScriptLibrary: the script class TnvFastXML (XML configuration documents).
#pragma once

#include <memory>

namespace nv {

namespace engine {
class Library;
}

class TnvFastXMLScriptLibrary {
public:
    static std::shared_ptr<const engine::Library> Library();
    static void Init(engine::Library &Lib);
};

} // namespace nv
