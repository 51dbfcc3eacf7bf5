// Global script functions: processes, shell, environment, names, message boxes and registry.
#include "config/nvConsoleTools.h"
#include "foundation/nvConversion.h"
#include "foundation/nvExceptions.h"
#include "foundation/nvStringList.h"
#include "scripting/engine/Engine.h"
#include "scripting/nvScriptLibraries.h"
#include "scripting/nvScriptLibraries_common_internal.h"
#include "system/nvFiles.h"
#include "system/nvMessageBox.h"
#include "system/nvRegistry.h"
#include "system/nvToolsEvo2.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace nv::common_functions {

namespace {

// Lets scripts start programs, wait, show messages and work with the registry. addProcesses and
// addRegistry register callbacks that unpack the arguments and pass them to TnvTools,
// TnvMessageBox or TnvRegistry. Three helpers carry the shared rules: serviceMode silences both
// message functions, sleepFor keeps a wait interruptible, and rootArg turns a script's root number
// into a key handle for the registry functions. kShow is the window state used where the script
// gives none. Nothing is stored here between calls; the start parameter and the console tools are
// looked up again each time they are needed.
constexpr uint16_t kShow = 5;

// Whether the program runs as a service (--svcmode given with a yes-word): then no message
// box is shown. The switch comes back as text ("false" counts as False, as the runtime's
// Variant comparison takes it).
bool serviceMode() {
    // When the switch is missing, the default False takes the same way through text and StrToBool
    // as a given word does.
    const Variant v = TnvConsoleTools::GetStartParam(u"svcmode", Variant(false), "--");
    return TnvConversion::StrToBool(VarToStr(v));
}

// Sleeps in slices so that a halted script does not wait out a long delay.
void sleepFor(CallContext &ctx, int64_t ms) {
    using namespace std::chrono;
    // The end is fixed once, so slices that oversleep do not add up. steady_clock ignores changes
    // of the system time, and a negative delay counts as 0.
    const auto end = steady_clock::now() + milliseconds(std::max<int64_t>(ms, 0));
    // Checked before each slice, so a halt ends the wait after about 50 ms at the latest, and a
    // script already halted does not sleep at all.
    while (!ctx.GetEngine().Halted()) {
        const auto now = steady_clock::now();
        if (now >= end)
            break;
        // A wait of 120 ms sleeps about 50, 50 and 20 ms. The template argument is spelled out
        // because the two durations have different types, which std::min would not accept.
        std::this_thread::sleep_for(std::min<steady_clock::duration>(end - now, milliseconds(50)));
    }
}

// Expects the root as argument 0, so each registry function must keep it in first place.
HKEY rootArg(const CallContext &ctx) {
    return TnvCommonScriptFunctions::InternalHKeyToHKey(ctx.GetInputArg(0).AsInteger());
}

} // namespace

void addProcesses(Library &Lib) {
    Lib.AddFunction(
        u"Execute", 4,
        [](CallContext &ctx) {
            // The 3 at the end of this registration makes the last three arguments optional, so
            // the count varies and only the program is required.
            const int n = ctx.InputArgCount();
            if (n < 1 || n > 4)
                throw Exception(std::string_view("invalid parameter count"));
            const String program = strArg(ctx, 0);
            // A program file that does not exist gives false without a start attempt and without
            // an exception.
            if (!TnvFiles::FileExists(program)) {
                ctx.ReturnOutputArg(Variant(false));
                return;
            }
            // An argument is read only when the count says that it was passed. A call with a
            // program and "-a" gets these parameters, kShow as its state and an empty folder.
            const String params = n > 1 ? strArg(ctx, 1) : String();
            const uint16_t state = n > 2 ? uint16_t(ctx.GetInputArgAsInteger(2)) : kShow;
            const String folder = n > 3 ? strArg(ctx, 3) : String();
            ctx.ReturnOutputArg(Variant(TnvTools::ExecAndWait(program, params, state, folder)));
        },
        ResultKind::Boolean, 3);
    Lib.AddFunction(
        u"ExecuteExt", 5,
        [](CallContext &ctx) {
            const String program = strArg(ctx, 0);
            // On this early return argument 4 is not written, so the script's variable keeps its
            // former value.
            if (!TnvFiles::FileExists(program)) {
                ctx.ReturnOutputArg(Variant(false));
                return;
            }
            uint32_t exitCode = 0;
            const bool ok = TnvTools::ExecAndWait(program, strArg(ctx, 1),
                                                  uint16_t(ctx.GetInputArgAsInteger(2)), exitCode,
                                                  strArg(ctx, 3));
            // Written whether the start succeeded or not, so a script has to look at the Boolean
            // result before it trusts an exit code of 0.
            ctx.SetInputArg(4, Variant(exitCode));
            ctx.ReturnOutputArg(Variant(ok));
        },
        ResultKind::Boolean, 0, 1u << 4);
    Lib.AddFunction(
        u"ShellExecute", 1,
        [](CallContext &ctx) {
            ctx.ReturnOutputArg(
                Variant(TnvTools::ShellExecute(strArg(ctx, 0), kShow, false, true)));
        },
        ResultKind::Boolean);
    Lib.AddFunction(
        u"ShellExecuteExt", 3,
        [](CallContext &ctx) {
            // Goes through ExecProcess, not TnvTools::ShellExecute, and unlike Execute does not
            // test first whether the program file exists.
            ctx.ReturnOutputArg(Variant(TnvTools::ExecProcess(
                strArg(ctx, 0), strArg(ctx, 1), uint16_t(ctx.GetInputArgAsInteger(2)), String())));
        },
        ResultKind::Boolean);
    Lib.AddFunction(
        u"GetEnvironmentVar", 1,
        [](CallContext &ctx) {
            ctx.ReturnOutputArg(Variant(TnvTools::GetEnvironmentString(strArg(ctx, 0))));
        },
        ResultKind::String);
    // Delay and Sleep are one routine.
    const engine::NativeFn delay = [](CallContext &ctx) {
        // Read as 64 bits, so delays beyond the 32-bit limit of about 24.8 days are not cut.
        sleepFor(ctx, ctx.GetInputArg(0).AsInt64());
        // True is returned even when a halt cut the wait short.
        ctx.ReturnOutputArg(Variant(true));
    };
    Lib.AddFunction(u"Delay", 1, delay, ResultKind::Boolean);
    Lib.AddFunction(u"Sleep", 1, delay, ResultKind::Boolean);
    Lib.AddFunction(
        u"GetComputerName", 0,
        [](CallContext &ctx) { ctx.ReturnOutputArg(Variant(TnvTools::GetComputerName())); },
        ResultKind::String);
    Lib.AddFunction(
        u"GetComputerNameEx", 1,
        [](CallContext &ctx) {
            // The number choosing the kind of name is passed on unsigned and unchecked;
            // GetUserNameEx does the same.
            ctx.ReturnOutputArg(
                Variant(TnvTools::GetComputerNameEx(uint32_t(ctx.GetInputArgAsInteger(0)))));
        },
        ResultKind::String);
    Lib.AddFunction(
        u"GetUserName", 0,
        [](CallContext &ctx) { ctx.ReturnOutputArg(Variant(TnvTools::GetUserName())); },
        ResultKind::String);
    Lib.AddFunction(
        u"GetUserNameEx", 1,
        [](CallContext &ctx) {
            ctx.ReturnOutputArg(
                Variant(TnvTools::GetUserNameEx(uint32_t(ctx.GetInputArgAsInteger(0)))));
        },
        ResultKind::String);
    Lib.AddFunction(
        u"ShowMessage", 1,
        [](CallContext &ctx) {
            // No branch of this function sets an output value, so a script should not depend on a
            // result.
            if (serviceMode())
                return;
            const String text = strArg(ctx, 0);
            // With console tools set, the text goes to their log and no box opens; the dialog is
            // the way out when there are none.
            if (TnvConsoleTools *ct = consoleTools())
                ct->Log(nvLog_Info, text, u"localhost");
            else
                TnvMessageBox::ShowMessage(text, u"Information");
        },
        ResultKind::Variant);
    Lib.AddFunction(
        u"ShowMessageExt", 3,
        [](CallContext &ctx) {
            // Returns without an output value, so a script that may run as a service must not
            // count on getting a button code. A box would wait for a user who is not there.
            if (serviceMode())
                return;
            ctx.ReturnOutputArg(Variant(TnvMessageBox::MessageBox(
                strArg(ctx, 0), strArg(ctx, 1), uint32_t(ctx.GetInputArgAsInteger(2)))));
        },
        ResultKind::Variant);
}

// The arguments keep one order throughout: the root, the key, then the value name where one is
// needed, and last the data to write.
void addRegistry(Library &Lib) {
    Lib.AddFunction(
        u"GetRegistryValue", 3,
        [](CallContext &ctx) {
            // Resolved in a statement of its own, so the root is converted before the other
            // arguments are read; C++ does not fix the order of evaluation inside a call. The
            // functions below do the same.
            const HKEY root = rootArg(ctx);
            // VarToStr turns a stored value of another type into text, so the result is a string
            // in each case.
            ctx.ReturnOutputArg(Variant(VarToStr(TnvRegistry::GetValue(
                root, strArg(ctx, 1), strArg(ctx, 2), Variant(String()), false))));
        },
        ResultKind::String);
    Lib.AddFunction(
        u"SetRegistryValue", 4,
        [](CallContext &ctx) {
            const HKEY root = rootArg(ctx);
            // Hands over a text Variant even when the script passed a number. SetRegistryValueInt
            // is the same call with a 32-bit integer Variant.
            ctx.ReturnOutputArg(Variant(TnvRegistry::SetValue(root, strArg(ctx, 1), strArg(ctx, 2),
                                                              Variant(strArg(ctx, 3)), false)));
        },
        ResultKind::Boolean);
    Lib.AddFunction(
        u"SetRegistryValueInt", 4,
        [](CallContext &ctx) {
            const HKEY root = rootArg(ctx);
            // Converted before the registry is touched, so an argument that cannot be converted
            // does not lead to a write.
            const int32_t value = ctx.GetInputArgAsInteger(3);
            ctx.ReturnOutputArg(Variant(TnvRegistry::SetValue(root, strArg(ctx, 1), strArg(ctx, 2),
                                                              Variant(value), false)));
        },
        ResultKind::Boolean);
    Lib.AddFunction(
        u"GetRegistryValueInt", 3,
        [](CallContext &ctx) {
            const HKEY root = rootArg(ctx);
            // The default has the type of the wanted result, 0 here and empty text in
            // GetRegistryValue. A script that must tell a stored 0 from a missing value can ask
            // RegistryValueExists.
            ctx.ReturnOutputArg(Variant(TnvRegistry::GetValue(root, strArg(ctx, 1), strArg(ctx, 2),
                                                              Variant(int32_t(0)), false)
                                            .AsInteger()));
        },
        ResultKind::Integer);
    Lib.AddFunction(
        u"DeleteRegistryValue", 3,
        [](CallContext &ctx) {
            const HKEY root = rootArg(ctx);
            ctx.ReturnOutputArg(
                Variant(TnvRegistry::DeleteValue(root, strArg(ctx, 1), strArg(ctx, 2), false)));
        },
        ResultKind::Boolean);
    Lib.AddFunction(
        u"DeleteRegistryKey", 2,
        [](CallContext &ctx) {
            const HKEY root = rootArg(ctx);
            // Takes no value name: this acts on the key itself, while DeleteRegistryValue removes
            // a single value from it.
            ctx.ReturnOutputArg(Variant(TnvRegistry::DeleteKey(root, strArg(ctx, 1))));
        },
        ResultKind::Boolean);
    Lib.AddFunction(
        u"RegistryKeyExists", 2,
        [](CallContext &ctx) {
            const HKEY root = rootArg(ctx);
            ctx.ReturnOutputArg(Variant(TnvRegistry::KeyExists(root, strArg(ctx, 1))));
        },
        ResultKind::Boolean);
    Lib.AddFunction(
        u"RegistryValueExists", 3,
        [](CallContext &ctx) {
            const HKEY root = rootArg(ctx);
            ctx.ReturnOutputArg(
                Variant(TnvRegistry::ValueExists(root, strArg(ctx, 1), strArg(ctx, 2))));
        },
        ResultKind::Boolean);
    Lib.AddFunction(
        u"GetRegistryValueNames", 3,
        [](CallContext &ctx) {
            const HKEY root = rootArg(ctx);
            const String key = strArg(ctx, 1);
            String text;
            // For a missing key GetAttributes is not called and the text stays empty, which looks
            // the same as a key without values; RegistryKeyExists tells the two apart.
            if (TnvRegistry::KeyExists(root, key)) {
                TStringList names;
                TnvRegistry::GetAttributes(root, key, &names, false);
                // Text() joins the list into one string with a line per name, so the script has to
                // split it at the line ends.
                text = names.Text();
            }
            ctx.ReturnOutputArg(Variant(std::move(text)));
        },
        ResultKind::String);
}

} // namespace nv::common_functions
