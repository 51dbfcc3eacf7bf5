// The batch runner nvautomationbatch: start-up, switches, help text, mutex, the script loop
// and the running of one script entry (".nva" or ".bas" file, ".cmd" file or r8 script node).
#pragma once

#include "config/nvInstallationOwners.h"
#include "foundation/nvBase.h"
#include "foundation/nvVariant.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace nv {

class TnvConsoleTools;

// The script objects and the exit code of one batch run.
class TnvAutomationBatch {
public:
    explicit TnvAutomationBatch(TnvConsoleTools &ConsoleTools) : ConsoleTools(ConsoleTools) {}
    virtual ~TnvAutomationBatch() = default;

    // Runs the entries one after another with RunScriptEntry, until one returns false. An
    // exception out of an entry ends the loop (the remaining entries are skipped): it is logged
    // as critical with its text ("unknown exception" when it has none) and the exit code
    // becomes 1.
    void RunScriptEntries(const std::vector<String> &Entries, const String &SubRoutine);
    // Runs one entry: an existing ".nva" (Pascal) or ".bas" (Basic) file (extension in any case) or
    // any non-file value (taken as a script node name) through RunScript, setting ExitCode to 1
    // when it fails; an existing ".cmd" file through the command interpreter, setting ExitCode to
    // the command's exit code; any other existing file is skipped. True, except for a script
    // node whose system database is not set up (missing, an empty file, or without the
    // configuration tree's table) and for a file that another user controls or may change
    // (config/nvInstallationOwners.h): that is said in one line on standard error, ExitCode
    // becomes 2, and the run ends, as every later node would fail the same way.
    virtual bool RunScriptEntry(const String &Entry, const String &SubRoutine);
    // Loads and runs one script file or script node, whole or the routine SubRoutine, with a
    // fresh store, engine instance, scripter and engine object; logs the outcome. True when
    // the script ran to its end; failures of the script are logged, not raised.
    bool RunScript(const Variant &Node, const String &SubRoutine);

    TnvConsoleTools &ConsoleTools;
    int32_t ExitCode = 0;
    // The program's command line, its name first: what a refusal of a script file says to run.
    std::vector<std::string> CommandLine;

private:
    // Script nodes come from the system database: it is opened before the first node runs,
    // within the login timeout. True when it opened; otherwise the reason is logged for Node,
    // and later nodes fail at once with it while the database layer remembers the failure
    // (the login timeout), then it is opened again.
    // A database that opens but is not set up gives NotSetUp that line instead (and false).
    bool SystemDatabaseReachable(const String &Node, String &NotSetUp);

    bool databaseChecked_ = false;
    String databaseProblem_; // why the system database could not be opened
};

// What the program takes code and data from beside itself and from the system, judged at its
// start as the installation is (config/nvInstallationOwners.h): the imaging module, and the OCR
// data folders with everything in them.
std::vector<OwnedPlace> ProgramPlaces();

// The help text, one line per entry, for the executable's file name (without folder).
std::vector<String> AutomationBatchHelpText(const String &ExeFileName);

// The switches of one run, checked and typed: each from the command line, else from the
// section "Parameters" of the ini file (--ConfigFile, else the default ini file when it exists).
struct AutomationBatchSwitches {
    // Empty when the command line holds only known switches written "--Name=value", each once,
    // with values that suit them, and the ini file can be read and holds known keys, each once,
    // with suitable values; otherwise one line saying which switch or key is wrong and what it
    // accepts (the values below are then the defaults). The help switch alone ("/?", "-?",
    // "--?") passes.
    String Problem;
    bool Start = false;
    bool Wait = false;
    bool ShowParams = false;
    bool CreateLog = true;
    int32_t LogLevel = 4;
    std::optional<String> LogFile; // nullopt: the installation's default
    std::optional<String> Mutex;   // nullopt: the executable's name
    String SubRoutine;             // empty: the whole script
    // The ini file of the start-parameter fallback: --ConfigFile, else the default ini file
    // (also when it does not exist).
    String IniFile;
    // The script entries in run order: Script0 (else Script), Script1, ... up to the first one
    // missing or empty.
    std::vector<String> Scripts;

    bool operator==(const AutomationBatchSwitches &) const = default;
};

// Checks Args (Args[0] is the program) and the ini file once and returns the run's switches.
// DefaultIniFile is read when --ConfigFile is not given and it exists; a missing default ini
// file is no problem. MayRead, when given, is asked before the ini file is read: a line it
// answers is the Problem, and the file is not read.
AutomationBatchSwitches
CheckAutomationBatchSwitches(const std::vector<String> &Args, const String &DefaultIniFile = {},
                             const std::function<String(const String &IniFile)> &MayRead = {});

// The whole program: Args[0] is the program as typed, the rest its arguments. Returns the
// process exit code.
int RunAutomationBatch(const std::vector<String> &Args);

} // namespace nv
