// Shared helpers of the global script functions (TnvCommonScriptFunctions), whose routines
// are split by topic over nvScriptLibraries_common_*.cpp.
#pragma once

#include "foundation/nvBase.h"
#include "foundation/nvUnicode.h"
#include "foundation/nvVariant.h"
#include "scripting/engine/Binding.h"

namespace nv {

class TnvConsoleTools;

namespace common_functions {

using engine::CallContext;
using engine::Library;
using engine::ResultKind;

// Argument i as 8-bit text in the system code page.
inline AnsiString ansiArg(const CallContext &ctx, int i) {
    const Variant &v = ctx.GetInputArg(i).Deref();
    if (v.VType() == varUString)
        return engine::marshal::AnsiArgOf(v); // ASCII without the table
    return StringToAnsi(VarToStr(v));
}
inline String strArg(const CallContext &ctx, int i) {
    return VarToStr(ctx.GetInputArg(i));
}
// An 8-bit result as the script's text.
inline Variant ansiResult(const AnsiString &s) {
    return engine::marshal::AnsiResultOf(s);
}

// The console tools ShowMessage logs through (nullptr when none was set).
TnvConsoleTools *consoleTools() noexcept;

// Each family declares its functions on the library, in the order of the list of names.
void addProcesses(Library &Lib); // processes, shell, environment, names, message boxes
void addRegistry(Library &Lib);
void addFiles(Library &Lib);
void addText(Library &Lib);
void addConversions(Library &Lib); // conversions, Variants, numbers and dates
void addPrivateStrings(Library &Lib);
void addConstants(Library &Lib); // the constants and HTTPTIMEOUT

} // namespace common_functions
} // namespace nv
