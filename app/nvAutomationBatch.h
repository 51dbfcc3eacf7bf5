// The batch runner nvautomationbatch: start-up, switches, help text, mutex, the script loop
// and the running of one script entry (".nva" or ".bas" file, ".cmd" file or r8 script node).
#pragma once

#include "foundation/nvBase.h"
#include "foundation/nvVariant.h"

#include <cstdint>
#include <vector>

namespace nv {

class TnvConsoleTools;

// The script objects and the exit code of one batch run.
class TnvAutomationBatch {
public:
    explicit TnvAutomationBatch(TnvConsoleTools &ConsoleTools) : ConsoleTools(ConsoleTools) {}

    // Runs one entry: an existing ".nva" (Pascal) or ".bas" (Basic) file (extension in any case) or
    // any non-file value (taken as a script node name) through RunScript, setting ExitCode to 1
    // when it fails; an existing ".cmd" file through the command interpreter, setting ExitCode to
    // the command's exit code; any other existing file is skipped. Always true.
    bool RunScriptEntry(const String &Entry, const String &SubRoutine);
    // Loads and runs one script file or script node, whole or the routine SubRoutine, with a
    // fresh store, engine instance, scripter and engine object; logs the outcome. True when
    // the script ran to its end; failures of the script are logged, not raised.
    bool RunScript(const Variant &Node, const String &SubRoutine);

    TnvConsoleTools &ConsoleTools;
    int32_t ExitCode = 0;

private:
    // Script nodes come from the system database: it is opened before the first node runs,
    // within the login timeout. True when it opened; otherwise the reason is logged for Node,
    // and later nodes fail at once with it while the database layer remembers the failure
    // (the login timeout), then it is opened again.
    bool SystemDatabaseReachable(const String &Node);

    bool databaseChecked_ = false;
    String databaseProblem_; // why the system database could not be opened
};

// The help text, one line per entry, for the executable's file name (without folder).
std::vector<String> AutomationBatchHelpText(const String &ExeFileName);

// Empty when the command line holds only known switches written "--Name=value" with values
// that suit them, and the ini file named by --ConfigFile exists, can be read and holds known
// keys with suitable values; otherwise one line saying which switch is wrong and what it
// accepts. The help switch alone ("/?", "-?", "--?") passes.
String CheckAutomationBatchSwitches(const std::vector<String> &Args);

// The whole program: Args[0] is the program as typed, the rest its arguments. Returns the
// process exit code.
int RunAutomationBatch(const std::vector<String> &Args);

} // namespace nv
