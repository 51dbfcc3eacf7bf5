// nvautomationbatch start-up, switches, help text and the script loop.
#include "app/nvAutomationBatch.h"

#include "app/nvAutomationScriptFunctions.h"
#include "config/nvConsoleTools.h"
#include "config/nvNorvik.h"
#include "foundation/nvExceptions.h"
#include "foundation/nvUnicode.h"
#include "net/nvSAPNetWeaverApi.h"
#include "platform/nvConsole.h"
#include "platform/nvRegistryStore.h"
#include "scripting/nvScriptLibraries.h"

#include <cstdio>
#include <string>

namespace nv {

namespace {

constexpr char16_t kTitle[] = u"NORVIK AUTOMATION BATCH PROCESSOR";
constexpr char16_t kAddress[] = u"localhost";

// A run that cannot start: one line on standard error, exit code 2.
int refuseStart(const String &Reason) {
    const std::string line = "nvautomationbatch: " + StringToUtf8(Reason) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    return 2;
}

void writeLine(const String &Line) {
    std::string out = StringToUtf8(Line);
    out += '\n';
    std::fwrite(out.data(), 1, out.size(), stdout);
}

String fileNameOf(const String &Path) {
    const auto p = Path.find_last_of(u"/\\");
    return p == String::npos ? Path : Path.substr(p + 1);
}

// "--Script0=x" gives Script0 and x; an argument without "=" an empty name and the whole
// argument.
void logParameters(TnvConsoleTools &ct, const std::vector<String> &Args) {
    for (size_t i = 1; i < Args.size(); ++i) {
        const String &arg = Args[i];
        String name, value = arg;
        const auto eq = arg.find(u'=');
        if (eq != String::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            for (auto p = name.find(u"--"); p != String::npos; p = name.find(u"--"))
                name.erase(p, 2);
        }
        ct.Log(u"parameter", name + u" [" + value + u"]", kAddress);
    }
}

} // namespace

std::vector<String> AutomationBatchHelpText(const String &ExeFileName) {
    return {ExeFileName,
            u"  [--Start=true or false]",
            u"  [--CreateLog=creates a logfile in norvik log directory (true or false)]",
            u"  [--LogLevel=logfile level (0..4]]",
            u"  [--LogFile=complete path to logfile]",
            u"  [--Wait=needs a input to quit (true or false)]",
            u"  [--ConfigFile=optional configuration ini with full path",
            u"  [--ShowParams=shows all given parameters (true or false)]",
            u"  [--Mutex=optional name of mutex]",
            u"  [--Script0=r8 script node]",
            u"  [--Script1=...]",
            u"  [--ScriptN=...]",
            u"  [--SubRoutine=optional script subroutine]",
            u"",
            u"See documentation for detailed informations.",
            u"Press any key to exit..."};
}

int RunAutomationBatch(const std::vector<String> &Args) {
    TnvConsoleTools::SetCommandLine(Args);
    // Nothing starts, and nothing is written, before the switches and the registry folder
    // have been found sound.
    if (const String problem = CheckAutomationBatchSwitches(Args); !problem.empty())
        return refuseStart(problem);
    if (const std::string problem = platform::registry::machine_folder_problem(); !problem.empty())
        return refuseStart(Utf8ToString(problem) +
                           u"; create it, writable by the user that runs the program, or "
                           u"name another one with NORVIK_REGISTRY");
    platform::set_console_title(StringToUtf8(kTitle));

    TnvConsoleTools ct(false);
    ct.LogToFile = false; // nothing goes to a file before --CreateLog is read
    const String defaultLogFile = TnvNorvik::GetLogPath() + u"batch/" + u"nvautomationbatch";
    ct.LogFile = defaultLogFile;
    const String exePath = norvik_detail::ExecutablePath();
    ct.DefaultStartParamIni =
        VarToStr(ct.GetStartParameter(u"ConfigFile", Variant(norvik_detail::ExecutableFolder() +
                                                             u"nvautomationbatch" + u".ini")));
    ct.RegisterConsoleSettings();

    TnvAutomationBatch batch(ct);
    batch.ExitCode = 0;
    const bool wait = ct.GetStartParameter(u"Wait", Variant(false)).AsBoolean();
    const bool start = ct.GetStartParameter(u"Start", Variant(false)).AsBoolean();
    const bool showParams = ct.GetStartParameter(u"ShowParams", Variant(false)).AsBoolean();
    const String subRoutine = VarToStr(ct.GetStartParameter(u"SubRoutine", Variant(String())));
    const String mutexName = VarToStr(
        ct.GetStartParameter(u"Mutex", Variant(norvik_detail::ExtractPureFileName(exePath))));
    ct.LogLevel = ct.GetStartParameter(u"LogLevel", Variant(int32_t(4))).AsInteger();
    ct.LogFile = VarToStr(ct.GetStartParameter(u"LogFile", Variant(defaultLogFile)));
    ct.LogToFile = ct.GetStartParameter(u"CreateLog", Variant(true)).AsBoolean();

    if (!start) {
        for (const String &line : AutomationBatchHelpText(fileNameOf(exePath)))
            writeLine(line);
        std::fflush(stdout);
        TnvConsoleTools::WaitForKeypressed(0);
        return 0;
    }

    // The queue's and the hub's warnings and refusals go to this run's log as well.
    TnvConsoleTools::RunLogScope runLog(&ct);
    TnvAutomationScriptFunctions::SetConsoleTools(&ct);
    TnvCommonScriptFunctions::SetConsoleTools(&ct);
    TnvNetWeaverAPI::SetLogHandler(
        [&ct](TnvLogInfoType Typ, const String &Msg) { ct.Log(Typ, Msg, kAddress); });
    ct.Log(nvLog_Startup, kTitle, kAddress);
    ct.Log(nvLog_Startup, u"version " + TnvNorvik::GetProgramVersionString(), kAddress);
    ct.RegisterMutex(mutexName); // a run whose mutex exists already runs all the same
    ct.Log(nvLog_Debug, u"registering mutex " + mutexName, kAddress);
    if (showParams)
        logParameters(ct, Args);

    try {
        for (int32_t number = 0;; ++number) {
            String entry;
            if (number == 0) {
                const Variant script = ct.GetStartParameter(u"Script", Variant(String()));
                entry = VarToStr(ct.GetStartParameter(u"Script0", Variant(VarToStr(script))));
            } else {
                entry =
                    VarToStr(ct.GetStartParameter(u"Script" + IntToStr(number), Variant(String())));
            }
            if (entry.empty())
                break;
            batch.RunScriptEntry(entry, subRoutine);
        }
    } catch (const Exception &e) {
        ct.Log(nvLog_Critical, u"processing exception (" + e.Message() + u")", kAddress);
    } catch (...) {
        // Only the system's exceptions are logged: any other failure ends the loop unlogged, and
        // the end of the run (mutex released, "done") follows all the same.
    }

    ct.Log(nvLog_Debug, u"closing mutex", kAddress);
    ct.CloseMutex(mutexName);
    ct.Log(nvLog_Process, u"done", kAddress);
    TnvAutomationScriptFunctions::SetConsoleTools(nullptr);
    TnvCommonScriptFunctions::SetConsoleTools(nullptr);
    TnvNetWeaverAPI::SetLogHandler(nullptr);
    if (wait) {
        writeLine(u"Press any key to exit...");
        std::fflush(stdout);
        TnvConsoleTools::WaitForKeypressed(0);
    }
    return batch.ExitCode;
}

} // namespace nv
