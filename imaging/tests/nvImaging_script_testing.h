// Running a script with the imaging library in the imaging tests.
#pragma once

#include "foundation/nvUnicode.h"
#include "imaging/nvImaging.h"
#include "scripting/engine/Engine.h"

#include <string>

namespace nv::imaging_test {

// Runs Source with the imaging library; what the script wrote, one line each.
inline std::string runScript(const std::string &Source) {
    engine::Engine e;
    e.AddLibrary(TnvImaging::Library());
    std::string out;
    e.Output = [&out](const String &s) { out += StringToUtf8(s) + "\n"; };
    e.SetSourceCode(Utf8ToString(Source));
    e.Execute();
    return out;
}

} // namespace nv::imaging_test
