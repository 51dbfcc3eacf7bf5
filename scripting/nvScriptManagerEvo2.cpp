// TnvScriptManager: loading script nodes, look-ups, compiled code and reload marks.
#include "scripting/nvScriptManagerEvo2.h"

#include "config/nvNorvik.h"
#include "foundation/nvCase.h"
#include "foundation/nvExceptions.h"
#include "foundation/nvSysUtils.h"
#include "foundation/nvUnicode.h"
#include "scripting/nvScriptManagerEvo2_internal.h"
#include "system/internal/nvScriptTools.h"
#include "system/nvMD5.h"

#include <mutex>

namespace nv {

// Fixed for every component that computes or compares script password hashes.
const char ScriptPasswordSalt[] = "q7m2x9k4v8c3n6b1z5w0r7t2y4u9i3o6p8a1s5d2f7g4h9j3l6e0k8";

namespace script_store {

String Trimmed(StringView s) {
    const auto b = s.find_first_not_of(u" \t\r\n");
    if (b == StringView::npos)
        return {};
    const auto e = s.find_last_not_of(u" \t\r\n");
    return String(s.substr(b, e - b + 1));
}

String ScriptNodeKey(const String &ScriptName) {
    const String canonical = ScriptTree::PrepareKey(ScriptName);
    if (canonical.starts_with(u"norvik/"))
        return canonical;
    return kScriptsRoot + canonical;
}

String TopNodeName(const String &Key) {
    String k = ScriptTree::PrepareKey(Key);
    if (!k.empty() && k.back() == u'/')
        k.pop_back();
    const auto p = k.rfind(u'/');
    return p == String::npos ? k : k.substr(p + 1);
}

AnsiString ScriptBytes(const Variant &Value) {
    if (Value.VType() == varString)
        return Value.AsAnsiString();
    return StringToUtf8(VarToStr(Value));
}

AnsiString PasswordHash(const AnsiString &StoredText, bool Secured) {
    if (!Secured)
        return {};
    return TnvMD5::GetMD5FromString(internal::TnvScriptTools::GetScriptPassword(StoredText) +
                                    ScriptPasswordSalt);
}

String InstallationConnection(const String &ConnectionString) {
    return ConnectionString.empty() ? TnvNorvik::GetConnectionString(true) : ConnectionString;
}

Variant TypedValue(const TreeProperty &Property) {
    return Property.Value;
}

Variant ReadValue(ScriptTree &Tree, const String &Key, const String &Name, const Variant &Default) {
    return Tree.Value(Key, Name, Default);
}

bool WriteValue(ScriptTree &Tree, const String &Key, const String &Name, const Variant &Value) {
    return Tree.SetValue(Key, Name, Value);
}

Variant PropertyOr(const TreeProperties &Props, const String &Name, const Variant &Default) {
    const String upper = UpperCaseW(Name);
    for (const TreeProperty &p : Props)
        if (UpperCaseW(p.Name) == upper)
            return TnvTypes::VarIsInitial(p.Value) ? Default : p.Value;
    return Default;
}

} // namespace script_store

using namespace script_store;

TnvScriptManager::TnvScriptManager(const String &ConnectionString) {
    FConfigManager = std::make_unique<ScriptTree>(InstallationConnection(ConnectionString));
    try {
        const Variant mode = ReadValue(*FConfigManager, u"/norvik/Software/Basics/Common",
                                       u"AutoScriptIncludeManagement", Variant(true));
        FAutoIncludeManagement = TnvTypes::VarIsInitial(mode) ? true : mode.AsBoolean();
    } catch (const std::exception &) {
        FAutoIncludeManagement = true;
    }
}

TnvScriptManager::~TnvScriptManager() = default;

int32_t TnvScriptManager::GetScriptIntId(const String &ScriptName) {
    Message.clear();
    const String upper = UpperCaseW(ScriptName);
    std::shared_lock lock(ScriptLock);
    for (size_t i = 0; i < Scripts.size(); ++i)
        if (Scripts[i].SORTL == upper)
            return static_cast<int32_t>(i);
    return -1;
}

int32_t TnvScriptManager::GetIncludeId(int32_t ScriptId, const String &UnitName) {
    std::shared_lock lock(ScriptLock);
    if (ScriptId < 0 || static_cast<size_t>(ScriptId) >= Scripts.size())
        return -1;
    const TnvIncludes &incs = Scripts[static_cast<size_t>(ScriptId)].Includes;
    for (size_t i = 0; i < incs.size(); ++i)
        if (incs[i].UnitName == UnitName)
            return static_cast<int32_t>(i);
    return -1;
}

TnvScriptEngine TnvScriptManager::GetScriptEngineFromStr(const String &EngineStr) {
    return UpperCaseW(EngineStr) == u"BASIC" ? nvSE_Basic : nvSE_Delphi;
}

TnvScriptLanguage TnvScriptManager::GetScriptLanguageFromEngine(TnvScriptEngine Engine) {
    return Engine == nvSE_Basic ? TnvScriptLanguage::Basic : TnvScriptLanguage::Pascal;
}

bool TnvScriptManager::LoadScript(String &ScriptName, bool ForceUpdate,
                                  const String &AdditionalResNode, int32_t RedirectDeepth) {
    Message.clear();
    const String key = ScriptNodeKey(ScriptName);
    const int32_t existing = GetScriptIntId(ScriptName);
    if (existing >= 0 && !ForceUpdate) {
        std::shared_lock lock(ScriptLock);
        const TnvScript &rec = Scripts[static_cast<size_t>(existing)];
        if (rec.Active && !rec.Update)
            return true;
    }

    std::unique_lock<std::shared_mutex> lock(ScriptLock, std::defer_lock);
    try {
        ScriptTree &cfg = *FConfigManager;
        // A blank name would address the folder of all scripts and load it as a script.
        if (Trimmed(ScriptName).empty())
            throw Exception(u"script name is empty");
        if (!cfg.NodeExists(key))
            throw Exception(u"script " + key + u" not found!");
        TreeProperties props, resourceProps;
        if (!cfg.NodeProperties(key, false, props) ||
            !cfg.SubProperties(key, u"Resource", false, resourceProps))
            throw Exception(cfg.Message());

        const String redirect = VarToStr(PropertyOr(props, u"Redirect", Variant(String())));
        if (!Trimmed(redirect).empty() && RedirectDeepth < 10) {
            ScriptName = redirect;
            return LoadScript(ScriptName, ForceUpdate, AdditionalResNode, RedirectDeepth + 1);
        }

        lock.lock();
        const String upper = UpperCaseW(ScriptName);
        size_t index = Scripts.size();
        for (size_t i = 0; i < Scripts.size(); ++i)
            if (Scripts[i].SORTL == upper) {
                index = i;
                break;
            }
        if (index == Scripts.size()) {
            TnvScript fresh;
            fresh.Active = false;
            fresh.Update = true;
            Scripts.push_back(std::move(fresh));
        }
        TnvScript &rec = Scripts[index];
        const TDateTime now = Now();
        rec.Active = false;
        rec.Secured = PropertyOr(props, u"Secured", Variant(false)).AsBoolean();
        const AnsiString stored = ScriptBytes(PropertyOr(props, u"Script", Variant(String())));
        rec.ChangeDate = PropertyOr(props, u"ChangeDate", Variant(now)).AsDouble();
        rec.Name = ScriptName;
        rec.ImplementVer = PropertyOr(props, u"ImpVersion", Variant(int32_t(1))).AsInteger();
        rec.Key = key;
        rec.SORTL = upper;
        rec.Info = VarToStr(PropertyOr(props, u"Info", Variant(String())));
        rec.CreationDate = PropertyOr(props, u"CreationDate", Variant(now)).AsDouble();
        rec.Engine =
            GetScriptEngineFromStr(VarToStr(PropertyOr(props, u"Engine", Variant(String()))));
        rec.Language = GetScriptLanguageFromEngine(rec.Engine);
        rec.Script = internal::TnvScriptTools::UnlockScript(stored, rec.Secured);
        rec.Compilation.clear();
        rec.UnitCompilation.clear();
        rec.Compiled = false;
        rec.ResPool = VarToStr(PropertyOr(props, u"Resources", Variant(String())));
        rec.Resources.clear();
        rec.Includes.clear();
        rec.Update = false;
        rec.PWHash = PasswordHash(stored, rec.Secured);

        loadIncludes(rec);
        if (rec.ImplementVer <= 1) {
            // Only texts of the main script's dialect can be parsed in front of it; the
            // others reach the script as units only.
            AnsiString front;
            for (const TnvInclude &inc : rec.Includes) {
                if (inc.Language != rec.Language)
                    continue;
                front += inc.Script;
                front += "\r\n";
            }
            rec.Script.insert(0, front);
        }
        std::vector<std::pair<String, Variant>> own;
        own.reserve(resourceProps.size());
        for (const TreeProperty &p : resourceProps)
            own.emplace_back(p.SubName, TypedValue(p));
        loadResources(rec, AdditionalResNode, own);
        rec.Active = true;
        return true;
    } catch (const std::exception &e) {
        const auto *ne = dynamic_cast<const Exception *>(&e);
        Message = u"error loading script " + ScriptName + u" (" +
                  (ne ? ne->Message() : Utf8ToString(e.what())) + u")";
        return false;
    }
}

int32_t TnvScriptManager::resolveId(const Variant &Script) {
    int64_t id = -1;
    if (TnvTypes::IsNumericVariant(Script)) {
        id = Script.AsInt64();
    } else {
        const String upper = UpperCaseW(VarToStr(Script));
        for (size_t i = 0; i < Scripts.size(); ++i)
            if (Scripts[i].SORTL == upper) {
                id = static_cast<int64_t>(i);
                break;
            }
    }
    if (id < 0 || static_cast<uint64_t>(id) >= Scripts.size())
        throw Exception(u"internal script id " + IntToStr(id) + u" not found");
    return static_cast<int32_t>(id);
}

AnsiString TnvScriptManager::GetScriptSource(Variant &Script, bool ForceUpdate) {
    try {
        if (!TnvTypes::IsNumericVariant(Script)) {
            String name = VarToStr(Script);
            if (!LoadScript(name, ForceUpdate, {}, 0))
                throw Exception(Message);
            Script = Variant(name);
        }
        std::shared_lock lock(ScriptLock);
        return Scripts[static_cast<size_t>(resolveId(Script))].Script;
    } catch (const Exception &e) {
        throw Exception(u"error get script source (" + e.Message() + u")");
    }
}

TnvScriptResources &TnvScriptManager::GetResources(const Variant &Script) {
    std::shared_lock lock(ScriptLock);
    return Scripts[static_cast<size_t>(resolveId(Script))].Resources;
}

bool TnvScriptManager::SetScriptCompilation(int32_t ScriptId, std::stringstream &CodeStream) {
    TnvScript &rec = Scripts.at(static_cast<size_t>(ScriptId));
    rec.Compilation = CodeStream.str();
    rec.Compiled = true;
    return true;
}

std::stringstream &TnvScriptManager::GetScriptCompilation(int32_t ScriptId,
                                                          std::stringstream &CodeStream) {
    std::shared_lock lock(ScriptLock);
    CodeStream.str(Scripts.at(static_cast<size_t>(ScriptId)).Compilation);
    CodeStream.clear();
    CodeStream.seekg(0);
    return CodeStream;
}

bool TnvScriptManager::SetScriptUnitCompilation(int32_t ScriptId, int32_t IncludeId,
                                                std::stringstream &CodeStream) {
    TnvScript &rec = Scripts.at(static_cast<size_t>(ScriptId));
    rec.UnitCompilation.at(static_cast<size_t>(IncludeId)).Compilation = CodeStream.str();
    return true;
}

std::stringstream &TnvScriptManager::GetScriptUnitCompilation(int32_t ScriptId, int32_t IncludeId,
                                                              std::stringstream &CodeStream) {
    std::shared_lock lock(ScriptLock);
    CodeStream.str(Scripts.at(static_cast<size_t>(ScriptId))
                       .UnitCompilation.at(static_cast<size_t>(IncludeId))
                       .Compilation);
    CodeStream.clear();
    CodeStream.seekg(0);
    return CodeStream;
}

bool TnvScriptManager::ForceUpdate() {
    FConfigManager->ResetCache();
    for (auto &s : Schemes)
        s.Update = true;
    for (auto &s : Scripts)
        s.Update = true;
    return true;
}

} // namespace nv
