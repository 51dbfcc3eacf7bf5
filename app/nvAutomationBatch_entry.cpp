// nvautomationbatch: running one script entry (script file, command file or script node).
#include "app/nvAutomationBatch.h"

#include "app/nvAutomationScriptFunctions.h"
#include "config/nvADO.h"
#include "config/nvConfigSeams.h"
#include "config/nvConsoleTools.h"
#include "config/nvInstallationOwners.h"
#include "config/nvNorvik.h"
#include "foundation/nvCase.h"
#include "foundation/nvExceptions.h"
#include "foundation/nvUnicode.h"
#include "platform/db/nvDbConnection.h"
#include "platform/nvFileIO.h"
#include "scripting/engine/Engine.h"
#include "scripting/nvScriptLibraries.h"
#include "scripting/nvScriptManagerEvo2.h"
#include "scripting/nvScripterEvo2.h"
#include "system/nvToolsEvo2.h"

#include <cstdio>
#include <memory>

namespace nv {

namespace {

constexpr char16_t kEntryAddress[] = u"localhost";

// The extension of a file name with its dot, lower case; empty when it has none.
String lowerExtension(const String &Path) {
    const auto slash = Path.find_last_of(u"/\\");
    const auto dot = Path.rfind(u'.');
    if (dot == String::npos || (slash != String::npos && dot < slash))
        return {};
    return LowerCaseW(StringView(Path).substr(dot));
}

} // namespace

bool TnvAutomationBatch::RunScriptEntry(const String &Entry, const String &SubRoutine) {
    const auto refuse = [this](const std::string &Line) {
        const std::string line = "nvautomationbatch: " + Line + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
        ExitCode = 2;
        return false;
    };
    if (!norvik_detail::FileExists(Entry)) {
        // Not a file: the name of an r8 script node.
        String notSetUp;
        if (!SystemDatabaseReachable(Entry, notSetUp)) {
            if (notSetUp.empty()) {
                ExitCode = 1;
                return true;
            }
            return refuse("script node " + StringToUtf8(Entry) +
                          " not loaded: " + StringToUtf8(notSetUp));
        }
        if (!RunScript(Variant(Entry), SubRoutine))
            ExitCode = 1;
        return true;
    }
    // A script file is code: judged as the installation is, when it is about to run (one made
    // since the start included).
    if (const std::string problem = InstallationOwners::PlacesProblem(
            {{StringToUtf8(Entry), "the script file"}}, CommandLine);
        !problem.empty())
        return refuse(problem);
    const String ext = lowerExtension(Entry);
    if (ext == u".nva" || ext == u".bas") {
        if (!RunScript(Variant(Entry), SubRoutine))
            ExitCode = 1;
    } else if (ext == u".cmd") {
        const uint32_t start = TnvTools::GetTickCount();
        const String program = TnvTools::GetNativeWindowsSystem32Folder() + u"cmd.exe";
        const String params = u"/c \"" + Entry + u"\"";
        ConsoleTools.Log(nvLog_Process, u"executing cmd script " + Entry, kEntryAddress);
        uint32_t code = 0;
        const bool started = TnvTools::ExecAndWait(program, params, 5, code);
        // A command that could not be started at all is a failure, not exit code 0.
        ExitCode = started ? static_cast<int32_t>(code) : 1;
        if (ExitCode != 0)
            ConsoleTools.Log(nvLog_Error, u"cmd execution excpetion", kEntryAddress);
        else
            ConsoleTools.Log(nvLog_Success,
                             u"cmd script successfully processed (" +
                                 UIntToStr(TnvTools::GetTickCount() - start) + u"ms)",
                             kEntryAddress);
    }
    return true;
}

bool TnvAutomationBatch::SystemDatabaseReachable(const String &Node, String &NotSetUp) {
    // Tried again after a failure: the database layer answers at once with the failure's
    // reason for the login timeout, then connects for real (a long run sees it come back).
    if (!databaseChecked_ || !databaseProblem_.empty()) {
        databaseChecked_ = true;
        databaseProblem_.clear();
        // The connection and the timeouts the script store opens its tree with.
        const TnvConfigDbSettings settings = ConfigSeams().Get(&TnvConfigSeams::DbSettingsReader)();
        db::ConnectOptions options;
        options.connect_timeout_s = settings.DbConTimeout;
        options.login_timeout_s = settings.DbConLoginTimeout;
        options.command_timeout_s = settings.DbConCmdTimeout;
        const String link = TnvNorvik::GetConnectionString(true);
        db::Connection connection(StringToUtf8(link), options);
        try {
            connection.open();
            // An empty database opens all the same: its first lookup would fail again and
            // again for a lost connection.
            NotSetUp = TnvADO::SchemaProblem(connection, u"nv_configuration");
        } catch (const db::DbMissingDatabase &e) {
            NotSetUp = Utf8ToString(e.what());
        } catch (const std::exception &e) {
            databaseProblem_ = TnvADO::ConnectFailureText(connection, e);
        }
        if (!NotSetUp.empty()) {
            databaseChecked_ = false;
            NotSetUp +=
                u"; run nvbatch-setup --DataLink=" + Utf8ToString(connection.data_link_file());
            return false;
        }
    }
    if (databaseProblem_.empty())
        return true;
    ConsoleTools.Log(nvLog_Error,
                     u"script processing exception (Exception - script node " + Node +
                         u" not loaded: " + databaseProblem_ + u")",
                     kEntryAddress);
    return false;
}

bool TnvAutomationBatch::RunScript(const Variant &Node, const String &SubRoutine) {
    const String node = VarToStr(Node);
    std::unique_ptr<TnvScriptManager> store; // made for script nodes only
    engine::Engine scriptEngine;
    TnvScripter scripter(false);
    scripter.SetApplicationTag("AUTOMATION");
    scripter.SetScripter(&scriptEngine);

    bool result = false;
    auto logFailure = [&](const char *className, const String &message) {
        ConsoleTools.Log(nvLog_Error,
                         u"script processing exception (" + Utf8ToString(className) + u" - " +
                             message + u")",
                         kEntryAddress);
    };
    try {
        ConsoleTools.Log(nvLog_Process, u"loading script " + node, kEntryAddress);
        AnsiString text;
        TnvScript *rec = nullptr;
        // A ".bas" file is Basic, other files Pascal; a node says its language itself.
        TnvScriptLanguage language =
            lowerExtension(node) == u".bas" ? TnvScriptLanguage::Basic : TnvScriptLanguage::Pascal;
        if (norvik_detail::FileExists(node)) {
            if (platform::read_whole_file(StringToUtf8(node), text).failed())
                throw Exception(u"loading script " + node + u" failed!");
        } else {
            store = std::make_unique<TnvScriptManager>();
            Variant name(node);
            text = store->GetScriptSource(name, true);
            const int32_t id = store->GetScriptIntId(VarToStr(name));
            if (id < 0)
                throw Exception(u"script not found");
            rec = &store->Scripts[static_cast<size_t>(id)];
            language = rec->Language;
            scripter.AddScriptPassword(rec->PWHash);
            for (const TnvInclude &inc : rec->Includes) {
                scriptEngine.AddUnit(inc.UnitName, ScriptTextToString(inc.Script),
                                     EngineLanguage(inc.Language));
                scripter.AddScriptPassword(inc.PWHash);
            }
        }

        if (text.empty()) {
            ConsoleTools.Log(nvLog_Warning, u"script is empty", kEntryAddress);
            return false;
        }

        TnvScriptEngineHandler handler;
        handler.AppName = u"AUTOMATION";
        handler.ConsoleTools = &ConsoleTools;
        handler.Scripter = &scriptEngine;
        if (rec) {
            handler.SharedScriptResources = &rec->Resources;
            handler.ScriptName = rec->Name;
            handler.ScriptKey = rec->Key;
            handler.ScriptInfo = rec->Info;
        } else {
            handler.ScriptName = node;
        }
        handler.Init();
        scriptEngine.AddLibrary(TnvAutomationScriptFunctions::Library());
        scripter.SetSourceCode(ScriptTextToString(text), language);

        const uint32_t start = TnvTools::GetTickCount();
        const uint64_t problems = TnvConsoleTools::RunLogProblems();
        if (SubRoutine.empty()) {
            ConsoleTools.Log(nvLog_Process, u"executing script...", kEntryAddress);
            scripter.Execute();
        } else {
            ConsoleTools.Log(nvLog_Process, u"executing script subroutine " + SubRoutine + u"...",
                             kEntryAddress);
            if (scripter.SourceCode().find(SubRoutine) == String::npos)
                throw Exception(u"script function \"" + SubRoutine + u"\" not found!");
            const Variant value = scripter.ExecuteSubroutine(SubRoutine);
            if (TnvTypes::VarIsInitial(value))
                ConsoleTools.Log(nvLog_Debug, u"script result [Null]", kEntryAddress);
            else
                ConsoleTools.Log(nvLog_Debug, u"script result [" + VarToStr(value) + u"]",
                                 kEntryAddress);
        }
        const String took = UIntToStr(TnvTools::GetTickCount() - start) + u"ms";
        // A refused write or failure that the queue or the hub logged during the script (a
        // finish refused under a lost claim) is not passed over as a success.
        if (const uint64_t n = TnvConsoleTools::RunLogProblems() - problems; n > 0)
            ConsoleTools.Log(nvLog_Warning,
                             u"script processed with " + UIntToStr(static_cast<uint32_t>(n)) +
                                 u" warning(s) of the queue or hub, see above (" + took + u")",
                             kEntryAddress);
        else
            ConsoleTools.Log(nvLog_Success, u"script successfully processed (" + took + u")",
                             kEntryAddress);
        result = true;
    } catch (const engine::ScriptError &e) {
        // The engine's message with the unit, row and column where the script failed.
        logFailure(e.ClassName(), e.Describe());
        result = false;
    } catch (const Exception &e) {
        logFailure(e.ClassName(), e.Message());
        result = false;
    } catch (const std::exception &e) {
        // A failure outside the system's exception classes still fails this script (and
        // sets the exit code) instead of ending the run unnoticed.
        logFailure("Exception", Utf8ToString(e.what()));
        result = false;
    }
    return result;
}

} // namespace nv
