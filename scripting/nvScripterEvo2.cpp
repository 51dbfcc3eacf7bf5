// TnvScripter: options, library registration and runs over our script engine.
#include "scripting/nvScripterEvo2.h"

#include "foundation/nvCase.h"
#include "foundation/nvExceptions.h"
#include "foundation/nvUnicode.h"
#include "scripting/engine/Serializer.h"
#include "scripting/nvScriptManagerEvo2.h"
#include "system/nvRegistry.h"
#include "system/nvToolsEvo2.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <sstream>

namespace nv {

namespace {

constexpr char16_t kSystemKey[] = u"SOFTWARE\\norvik\\System\\";

bool readOption(const char16_t *name, bool Default) {
    return TnvRegistry::GetValue(HKEY_LOCAL_MACHINE, kSystemKey, name, Variant(Default), false)
        .AsBoolean();
}

// The loop variable is unsigned char on purpose: where plain char is signed, a byte such as 0xE4
// would be negative and the comparison with 0x80 would never hold.
bool hasNonAscii(const AnsiString &s) {
    for (unsigned char c : s)
        if (c >= 0x80)
            return true;
    return false;
}

} // namespace

String ScriptTextToString(const AnsiString &Text) {
    // The bytes C3 A4 are valid UTF-8 and become one character, while a lone E4 is not and goes
    // through the system code page. A byte order mark counts as non-ASCII, so marked text that is
    // otherwise ASCII also takes this branch, where the mark is cut off before it can reach the
    // engine.
    if (hasNonAscii(Text) && IsValidUtf8(Text)) {
        std::string_view v(Text);
        if (v.starts_with("\xEF\xBB\xBF"))
            v.remove_prefix(3);
        return Utf8ToString(v);
    }
    return AnsiToString(Text);
}

namespace {

std::mutex &registryLock() {
    static std::mutex m;
    return m;
}

// The returned reference may be used only while registryLock is held. As a function-local static,
// the set exists from its first use, whatever the order in which other static objects are
// initialised.
TnvScripterLibraries &registeredLibraries() {
    static TnvScripterLibraries v;
    return v;
}

} // namespace

void RegisterScripterLibrary(TnvScripterLibrarySlot Slot,
                             std::shared_ptr<const engine::Library> Lib) {
    if (!Lib)
        return;
    std::lock_guard lock(registryLock());
    auto &v = registeredLibraries();
    // Keep the slot order; within a slot, the order of registration.
    auto pos = std::find_if(v.begin(), v.end(),
                            [Slot](const TnvScripterLibrary &r) { return r.Slot > Slot; });
    // With slots 1, 2, 2, 4 present, a new 2 stops the search at 4 and lands behind the existing
    // 2s. When no slot is greater, pos is the end and the library is appended.
    v.insert(pos, TnvScripterLibrary{Slot, std::move(Lib)});
}

TnvScripterLibraries SetScripterLibraries(TnvScripterLibraries Libraries) {
    // Null entries are dropped here just as RegisterScripterLibrary refuses them, so registerOn
    // never meets an empty pointer.
    std::erase_if(Libraries, [](const TnvScripterLibrary &r) { return !r.Lib; });
    // The sort must be stable: order within a slot decides which library wins a clash of names.
    std::stable_sort(
        Libraries.begin(), Libraries.end(),
        [](const TnvScripterLibrary &a, const TnvScripterLibrary &b) { return a.Slot < b.Slot; });
    std::lock_guard lock(registryLock());
    // After the swap the parameter holds the previous set, which is what the caller gets back and
    // can install again later.
    std::swap(registeredLibraries(), Libraries);
    return Libraries;
}

// Returns a copy made under the lock. Callers can walk it without holding the lock, and the shared
// pointers keep the libraries alive if the set is replaced meanwhile.
std::vector<std::shared_ptr<const engine::Library>> ScripterLibraries() {
    std::lock_guard lock(registryLock());
    std::vector<std::shared_ptr<const engine::Library>> out;
    out.reserve(registeredLibraries().size());
    for (const auto &r : registeredLibraries())
        out.push_back(r.Lib);
    return out;
}

// With FastInit the registry is not read and FOptions keeps its default values. The options have
// to be settled before registerOn, which copies them into the engine.
TnvScripter::TnvScripter(bool FastInit) {
    if (!FastInit) {
        FOptions.PreventStackInit = readOption(u"PreventStackInit", true);
        FOptions.OptionExplicit = readOption(u"ExplicitVarDeclaration", false);
        FOptions.AllowDllCalls = readOption(u"AllowDllCalls", true);
        FOptions.ShortBooleanEval = readOption(u"ShortBooleanEval", true);
    }
    FSessionId = TnvTools::CreateId().Str();
    FOwnScripter = std::make_unique<engine::Engine>();
    FScripter = FOwnScripter.get();
    registerOn(*FScripter);
}

TnvScripter::~TnvScripter() {
    // The server first: its requests reach into this object.
    FHttpServer.reset();
    if (FWorkThread)
        FWorkThread->Terminate();
    FWorkThread.reset();
    // Takes the mutex that guards FDebugger. The guard is released at the end of this body, before
    // the mutex itself is destroyed as a member, and an engine of the object's own is freed only
    // after the debugger is gone.
    std::lock_guard lock(FDebuggerLock);
    FDebugger.reset();
}

// Adds the libraries in the order of the set, which settles name clashes. The engine gets the set
// as it is now; a library registered later does not reach it through this call.
void TnvScripter::registerOn(engine::Engine &Engine) {
    Engine.Options() = FOptions;
    for (const auto &lib : ScripterLibraries())
        Engine.AddLibrary(lib);
}

// Frees the object's own engine when it is the current one, so pointers obtained earlier from
// Scripter() are invalid afterwards. Passing nullptr detaches: runs and SetSourceCode then throw
// until another engine is attached.
void TnvScripter::SetScripter(engine::Engine *Engine) {
    if (FOwnScripter && FScripter == FOwnScripter.get())
        FOwnScripter.reset();
    FScripter = Engine;
    if (FScripter)
        registerOn(*FScripter);
}

// With three scripts in the store, 0 to 2 are accepted, and -1 or 3 throws and leaves the old id
// in place. Without a store any value is taken; the upper bound is checked again at each run,
// because the store may be set or changed later.
void TnvScripter::SetScriptId(int32_t Value) {
    if (ScriptManager) {
        std::shared_lock lock(ScriptManager->ScriptLock);
        if (Value < 0 || static_cast<size_t>(Value) >= ScriptManager->Scripts.size())
            throw Exception(u"invalid internal script id " + IntToStr(Value));
    }
    FScriptId = Value;
}

String TnvScripter::SourceCode() const {
    return FScripter ? FScripter->SourceCode() : String();
}

void TnvScripter::SetSourceCode(const String &Source) {
    if (!FScripter)
        throw Exception(u"scripter engine not assigned");
    FScripter->SetSourceCode(Source);
}

void TnvScripter::SetSourceCode(const String &Source, TnvScriptLanguage Language) {
    if (!FScripter)
        throw Exception(u"scripter engine not assigned");
    FScripter->SetSourceCode(Source, EngineLanguage(Language));
}

void TnvScripter::AddScriptPassword(const TIdType &PWHash) {
    AnsiString hash = PWHash.Str();
    if (hash.find_first_not_of(" \t\r\n") == AnsiString::npos)
        return;
    FScriptPasswords.push_back(std::move(hash));
}

// Puts the store record's text and include units on the engine instance when the run takes
// them from the store. True when units were added (they are removed after the run).
bool TnvScripter::prepareScripts() {
    // Without a store or with a negative id, the engine keeps the text given through
    // SetSourceCode.
    if (!ScriptManager || FScriptId < 0)
        return false;
    // Held to the end of the method, because rec is a reference into the store's vector and its
    // text and includes are read throughout.
    std::shared_lock lock(ScriptManager->ScriptLock);
    if (static_cast<size_t>(FScriptId) >= ScriptManager->Scripts.size())
        throw Exception(u"invalid internal script id " + IntToStr(FScriptId));
    const TnvScript &rec = ScriptManager->Scripts[static_cast<size_t>(FScriptId)];
    FScripter->ClearUnits();
    FUnitSources.clear();
    // The raw bytes are kept so that storeCompiled can tell whether the record still holds the
    // text that was compiled.
    FPreparedText = rec.Script;
    FScripter->SetSourceCode(ScriptTextToString(rec.Script), EngineLanguage(rec.Language));
    AddScriptPassword(rec.PWHash);
    for (const TnvInclude &inc : rec.Includes) {
        String text = ScriptTextToString(inc.Script);
        // Keyed in lower case so that a unit's text can be found whatever the case of its name.
        FUnitSources[LowerCaseW(inc.UnitName)] = text;
        FScripter->AddUnit(inc.UnitName, std::move(text), EngineLanguage(inc.Language));
        AddScriptPassword(inc.PWHash);
    }
    return !rec.Includes.empty();
}

namespace {

// Folds the key into the one number kept as CodeKey beside decoded code. Options are mixed in from
// bit 56 and the dialect from bit 48: with a fingerprint of 0, options 1 and dialect 1 give
// 0x0101000000000000.
uint64_t keyHash(const engine::CodeStreamKey &k) {
    return k.Fingerprint ^ (uint64_t(k.Options) << 56) ^ (uint64_t(k.Dialect) << 48);
}

} // namespace

// The cached path: the store's compiled code of the script and its units goes straight into
// the engine instance. Decoded code kept beside the bytes is shared as it is; bytes are
// decoded and verified. False (the run compiles the text) when the record has no code, the
// code was made for other libraries or options, or it does not load.
bool TnvScripter::loadCached() {
    std::shared_ptr<const engine::CompiledUnit> main;
    std::vector<std::shared_ptr<const engine::CompiledUnit>> units;
    {
        // The lock covers only the choice of code. The shared pointers collected here keep that
        // code alive, so LoadCompiled can run after the lock is released even if the record is
        // replaced.
        std::shared_lock lock(ScriptManager->ScriptLock);
        if (static_cast<size_t>(FScriptId) >= ScriptManager->Scripts.size())
            throw Exception(u"invalid internal script id " + IntToStr(FScriptId));
        const TnvScript &rec = ScriptManager->Scripts[static_cast<size_t>(FScriptId)];
        if (!rec.Compiled)
            return false;
        const engine::CodeStreamKey key =
            engine::CodeStreamKeyOf(*FScripter, static_cast<uint8_t>(rec.Language));
        const uint64_t kh = keyHash(key);
        try {
            // Code decoded under another key is passed over and the unit's bytes are tried
            // instead. A unit with neither is left out of the list.
            for (const TnvUnitCompilation &uc : rec.UnitCompilation) {
                if (uc.Code && uc.CodeKey == kh)
                    units.push_back(uc.Code);
                else if (!uc.Compilation.empty())
                    units.push_back(engine::LoadCompiledUnit(uc.Compilation, key));
            }
            // Code decoded from bytes serves this run only; it is not written back to the record,
            // since only a shared lock is held.
            main = rec.Code && rec.CodeKey == kh ? rec.Code
                                                 : engine::LoadCompiledUnit(rec.Compilation, key);
        } catch (const engine::ECodeStreamError &) {
            return false;
        }
        // The cached path bypasses prepareScripts, so the password hashes of the script and its
        // includes have to be collected here.
        AddScriptPassword(rec.PWHash);
        for (const TnvInclude &inc : rec.Includes)
            AddScriptPassword(inc.PWHash);
    }
    try {
        FScripter->LoadCompiled(std::move(main), units);
    } catch (const engine::ScriptError &) {
        return false; // a name the code needs is missing here: compile the text instead
    } catch (const engine::ECodeStreamError &) {
        return false;
    }
    return true;
}

// Puts the code just compiled into the store's record, unless the record was reloaded with
// another text meanwhile. Code a stream cannot carry is not stored: it is compiled per run.
void TnvScripter::storeCompiled() {
    // Exclusive, because the record is changed. An id that has gone out of range is no error at
    // this point: the engine already has its compiled code and the run can go on.
    std::unique_lock lock(ScriptManager->ScriptLock);
    if (static_cast<size_t>(FScriptId) >= ScriptManager->Scripts.size())
        return;
    TnvScript &rec = ScriptManager->Scripts[static_cast<size_t>(FScriptId)];
    if (rec.Script != FPreparedText)
        return;
    const engine::CodeStreamKey key =
        engine::CodeStreamKeyOf(*FScripter, static_cast<uint8_t>(rec.Language));
    const uint64_t kh = keyHash(key);
    try {
        // Built aside and moved into the record only after the units and the main module have been
        // saved. If one of them cannot be streamed, the exception leaves the record's previous
        // compilation untouched.
        TnvUnitCompilations ucs(rec.Includes.size());
        for (size_t i = 0; i < ucs.size(); ++i) {
            ucs[i].UnitName = rec.Includes[i].UnitName;
            // A unit the engine does not know keeps its name with empty code, and loadCached skips
            // such an entry.
            if (auto cu = FScripter->CompiledUnitNamed(ucs[i].UnitName)) {
                ucs[i].Compilation = engine::SaveCompiledUnit(*cu, key);
                ucs[i].Code = std::move(cu);
                ucs[i].CodeKey = kh;
            }
        }
        auto main = FScripter->CompiledModule();
        std::stringstream code(engine::SaveCompiledUnit(*main, key));
        rec.UnitCompilation = std::move(ucs);
        ScriptManager->SetScriptCompilation(FScriptId, code);
        // The code and its key belong together: loadCached takes the decoded code only when
        // CodeKey matches the engine's current key.
        rec.Code = std::move(main);
        rec.CodeKey = kh;
    } catch (const engine::ECodeStreamError &) {
    }
}

// The common path of all public run methods; a null SubRoutine means the whole script, a null
// Input a call without argument. The debug decision comes first because a debugged run does not
// use cached code. If the cache is not used or fails, the text is prepared and compiled.
Variant TnvScripter::run(const String *SubRoutine, const Variant *Input) {
    if (!FScripter)
        throw Exception(u"scripter engine not assigned");
    FExecType = SubRoutine ? nvET_ExecuteSubRoutine : nvET_Execute;
    FSubRoutine = SubRoutine ? *SubRoutine : String();
    CheckDebugActive();
    const bool fromStore = ScriptManager && FScriptId >= 0;
    FLastRunCached = fromStore && FPreCompiling && !FDebugActive && loadCached();
    bool unitsAdded = false;
    if (!FLastRunCached)
        unitsAdded = prepareScripts();
    // A destructor removes the include units, so they are cleared on every way out, including
    // compile and run-time exceptions.
    struct UnitCleanup {
        engine::Engine *e;
        bool active;
        ~UnitCleanup() {
            if (active)
                e->ClearUnits();
        }
    } cleanup{FScripter, unitsAdded};
    if (FDebugActive)
        return runDebugged(SubRoutine, Input);
    if (!FLastRunCached) {
        // Compile before the clock starts, so that RunTime is the run alone.
        FScripter->Compile();
        // Stored before the script runs, so the compiled code is kept even when the run itself
        // fails.
        if (fromStore)
            storeCompiled();
    }
    return runTimed(SubRoutine, Input);
}

Variant TnvScripter::runTimed(const String *SubRoutine, const Variant *Input) {
    const uint32_t start = TnvTools::GetTickCount();
    Variant result;
    if (!SubRoutine)
        result = FScripter->Execute();
    else if (Input)
        result = FScripter->ExecuteSubroutine(*SubRoutine, *Input);
    else
        result = FScripter->ExecuteSubroutine(*SubRoutine);
    // Unsigned subtraction stays right when the tick counter wraps: a start of 0xFFFFFFF0 and an
    // end of 0x10 give 32. When the script throws, this line is not reached and RunTime keeps the
    // earlier value.
    FRunTime = TnvTools::GetTickCount() - start;
    return result;
}

Variant TnvScripter::Execute() {
    return run(nullptr, nullptr);
}

// When SetInput is false, Input is ignored and the routine is called without an argument; when
// true, even an empty Input is passed as one.
Variant TnvScripter::ExecuteSubroutine(const String &SubRoutine, bool SetInput, Variant &Input) {
    return run(&SubRoutine, SetInput ? &Input : nullptr);
}

Variant TnvScripter::ExecuteSubroutine(const String &SubRoutine, Variant &Input) {
    return ExecuteSubroutine(SubRoutine, true, Input);
}

Variant TnvScripter::ExecuteSubroutine(const String &SubRoutine) {
    return run(&SubRoutine, nullptr);
}

} // namespace nv
