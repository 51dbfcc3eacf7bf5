// nvautomationbatch start-up, switches, help text and the script loop.
#include "app/nvAutomationBatch.h"

#include "app/nvAutomationScriptFunctions.h"
#include "config/nvConsoleTools.h"
#include "config/nvInstallationOwners.h"
#include "config/nvNorvik.h"
#include "foundation/nvExceptions.h"
#include "foundation/nvSysUtils.h"
#include "foundation/nvUnicode.h"
#include "imaging/sdk/nvImagingSdkPlaces.h"
#include "net/nvSAPNetWeaverApi.h"
#include "platform/nvConsole.h"
#include "platform/nvRegistryStore.h"
#include "queue/nvQueueManager.h"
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

std::vector<OwnedPlace> ProgramPlaces() {
    const std::string beside = StringToUtf8(norvik_detail::ExecutableFolder());
    return {{beside + sdk::kImagingSdkModuleName, "the imaging module"},
            {beside + "ocr/", "the OCR data beside the program", true},
            {sdk::kSystemTessdata, "the system's OCR data", true}};
}

void TnvAutomationBatch::RunScriptEntries(const std::vector<String> &Entries,
                                          const String &SubRoutine) {
    // An exception that ends the loop skips the remaining entries: the run has failed.
    const auto loopEnded = [this](const String &Text) {
        ConsoleTools.Log(nvLog_Critical, u"processing exception (" + Text + u")", kAddress);
        ExitCode = 1;
    };
    try {
        for (const String &entry : Entries)
            if (!RunScriptEntry(entry, SubRoutine))
                break;
    } catch (const Exception &e) {
        loopEnded(e.Message());
    } catch (const std::exception &e) {
        loopEnded(Utf8ToString(e.what()));
    } catch (...) {
        // A throw of no exception class carries no text to read: the log says so, and the
        // exit code still tells the run failed.
        loopEnded(u"unknown exception");
    }
}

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
    std::vector<std::string> commandLine;
    for (const String &arg : Args)
        commandLine.push_back(StringToUtf8(arg));
    // Nothing starts, and nothing is written, before the switches, the ini file and the
    // registry have been found sound. The switches are read here once; the run uses these
    // values. An ini file another user may change is not read: what it names would be theirs.
    const AutomationBatchSwitches switches = CheckAutomationBatchSwitches(
        Args, norvik_detail::ExecutableFolder() + u"nvautomationbatch" + u".ini",
        [&commandLine](const String &IniFile) {
            return Utf8ToString(InstallationOwners::PlacesProblem(
                {{StringToUtf8(IniFile), "the ini file"}}, commandLine));
        });
    if (!switches.Problem.empty())
        return refuseStart(switches.Problem);
    if (const std::string problem = platform::registry::machine_folder_problem(); !problem.empty())
        return refuseStart(Utf8ToString(problem) +
                           u"; create it, writable by the user that runs the program, or "
                           u"name another one with NORVIK_REGISTRY");
    // Nothing is taken from an installation that another user controls (a run as root over
    // the service user's folders): code, paths and libraries would be that user's choice. The
    // same holds for the code the program takes from beside itself and from the system, and
    // for the script files it is to run.
    InstallationOwners::Request owners;
    owners.CommandLine = commandLine;
    owners.More = ProgramPlaces();
    for (const String &entry : switches.Scripts)
        if (norvik_detail::FileExists(entry))
            owners.More.push_back({StringToUtf8(entry), "the script file"});
    if (const std::string problem = InstallationOwners::Problem(owners); !problem.empty())
        return refuseStart(Utf8ToString(problem));
    if (const String problem = norvik_detail::RegistryFileProblem(); !problem.empty())
        return refuseStart(problem);
    platform::set_console_title(StringToUtf8(kTitle));

    TnvConsoleTools ct(false);
    ct.LogToFile = false; // nothing goes to a file before --CreateLog is read
    const String defaultLogFile = TnvNorvik::GetLogPath() + u"batch/" + u"nvautomationbatch";
    ct.LogFile = defaultLogFile;
    const String exePath = norvik_detail::ExecutablePath();
    // Scripts read their own start parameters with the same ini fallback.
    ct.DefaultStartParamIni = switches.IniFile;
    ct.RegisterConsoleSettings();

    TnvAutomationBatch batch(ct);
    batch.ExitCode = 0;
    batch.CommandLine = commandLine;
    const bool wait = switches.Wait;
    const bool start = switches.Start;
    const bool showParams = switches.ShowParams;
    const String &subRoutine = switches.SubRoutine;
    const String mutexName = switches.Mutex.value_or(norvik_detail::ExtractPureFileName(exePath));
    ct.LogLevel = switches.LogLevel;
    ct.LogFile = switches.LogFile.value_or(defaultLogFile);
    ct.LogToFile = switches.CreateLog;

    if (!start) {
        for (const String &line : AutomationBatchHelpText(fileNameOf(exePath)))
            writeLine(line);
        std::fflush(stdout);
        TnvConsoleTools::WaitForKeypressed(0);
        return 0;
    }

    // The records of the run's claims: the installation's folder and the runner host, set once
    // for the run (a host setting that cannot name a folder stops the start).
    TnvRunRecordPlace records;
    try {
        records = TnvQueueManager::ReadRunRecordPlace();
    } catch (const Exception &e) {
        return refuseStart(e.Message());
    }
    TnvQueueManager::RunRecordsScope recordsScope(records);
    // The queue's and the hub's warnings and refusals go to this run's log as well.
    TnvConsoleTools::RunLogScope runLog(&ct);
    {
        // The run: its end closes the run's queue connection (its claims are no longer
        // renewed) before the program waits for a key.
        TnvAutomationScriptFunctions::RunScope run(&ct);
        TnvCommonScriptFunctions::ConsoleScope console(&ct);
        TnvNetWeaverAPI::LogHandlerScope sapLog(
            [&ct](TnvLogInfoType Typ, const String &Msg) { ct.Log(Typ, Msg, kAddress); });
        ct.Log(nvLog_Startup, kTitle, kAddress);
        ct.Log(nvLog_Startup, u"version " + TnvNorvik::GetProgramVersionString(), kAddress);
        ct.RegisterMutex(mutexName); // a run whose mutex exists already runs all the same
        ct.Log(nvLog_Debug, u"registering mutex " + mutexName, kAddress);
        if (showParams)
            logParameters(ct, Args);

        batch.RunScriptEntries(switches.Scripts, subRoutine);

        ct.Log(nvLog_Debug, u"closing mutex", kAddress);
        ct.CloseMutex(mutexName);
        ct.Log(nvLog_Process, u"done", kAddress);
    }
    // The run's record of claims says that the run ended, and how: the next run of the host
    // counts no death for the claims it still names.
    if (const String problem =
            TnvQueueManager::EndRun(u"the run ended with exit code " + IntToStr(batch.ExitCode));
        !problem.empty())
        ct.Log(nvLog_Error, problem, kAddress); // on standard error already
    if (wait) {
        writeLine(u"Press any key to exit...");
        std::fflush(stdout);
        TnvConsoleTools::WaitForKeypressed(0);
    }
    return batch.ExitCode;
}

} // namespace nv
