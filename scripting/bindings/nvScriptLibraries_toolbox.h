// The toolbox classes scripts import: TnvTools, TnvStrings, TnvFiles, TnvDateTime,
// TnvConversion, TnvNorvik and TnvApproxStr. Each is a class of class methods
// (TnvStrings.UpperCaseW('x')) in a library of its own, so that a script pays for building
// only the classes it names.
#pragma once

#include <memory>

namespace nv {

namespace engine {
class Library;
}

struct TnvToolboxScriptLibraries {
    TnvToolboxScriptLibraries() = delete;
    static std::shared_ptr<const engine::Library> Tools();
    static std::shared_ptr<const engine::Library> Strings();
    static std::shared_ptr<const engine::Library> Files();
    static std::shared_ptr<const engine::Library> DateTime();
    static std::shared_ptr<const engine::Library> Conversion();
    static std::shared_ptr<const engine::Library> Norvik();
    static std::shared_ptr<const engine::Library> ApproxStr();
};

} // namespace nv
