// Script threads: the list, its items, the workers and the shared script store.
#include "scripting/nvScriptThread.h"

#include "config/nvNorvik.h"
#include "foundation/nvExceptions.h"
#include "foundation/nvUnicode.h"
#include "scripting/engine/Engine.h"
#include "scripting/nvScriptManagerEvo2.h"
#include "scripting/nvScripterEvo2.h"
#include "scripting/nvScriptingSeams.h"
#include "system/internal/nvScriptTools.h"

#include <cxxabi.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>

namespace nv {

namespace {

std::mutex &logLock() {
    static std::mutex m;
    return m;
}

// Lines of several threads reach ScriptingSeams().ThreadLog one at a time.
void threadLog(const String &Text) {
    const auto sink = ScriptingSeams().Get(&TnvScriptingSeams::ThreadLog);
    std::lock_guard lock(logLock());
    if (sink) {
        sink(Text);
        return;
    }
    std::fprintf(stderr, "%s\n", StringToUtf8(Text).c_str());
}

// The shared store. Ensure makes it once (while Store holds no value); Free runs at an ordered
// point before exit, so the store never outlives the libraries it uses in a static destructor.
struct SharedStore {
    std::mutex Making; // one Ensure makes the store at a time
    std::mutex Lock;   // guards Store and serialises the store's loads and look-ups
    TnvSharedScriptManager::Slot Store;

    TnvScriptManager *current() const { return Store ? Store->get() : nullptr; }
};

SharedStore &shared() {
    static SharedStore s;
    return s;
}

String exceptionText(const std::exception &e) {
    if (const auto *se = dynamic_cast<const engine::ScriptError *>(&e))
        return Utf8ToString(se->ScriptClass()) + u" - " + se->Message();
    if (const auto *ne = dynamic_cast<const Exception *>(&e))
        return Utf8ToString(ne->ClassName()) + u" - " + ne->Message();
    int status = 0;
    char *name = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status);
    String cls = Utf8ToString(status == 0 && name ? name : typeid(e).name());
    std::free(name);
    return cls + u" - " + Utf8ToString(e.what());
}

void applyPriority(const nvScriptThread::TnvWorkThread &w) {
    const int offset = ScriptThreadNiceValue(w.Priority);
    if (offset == 0)
        return;
    const pid_t tid = gettid();
    errno = 0;
    const int base = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    const int target = std::clamp(base + offset, -20, 19);
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(tid), target) != 0) {
        const int err = errno;
        threadLog(u"script thread \"" + w.ThreadName + u"\": priority " +
                  TnvTypes::GetThreadPriorityStr(w.Priority) + u" ignored (nice " +
                  IntToStr(target) + u" not allowed: " + Utf8ToString(std::strerror(err)) + u")");
    }
}

void applyName(const String &Name) {
    std::string n = StringToUtf8(Name);
    if (n.size() > 15) {
        n.resize(15);
        // Do not cut a UTF-8 sequence in half.
        while (!n.empty() && (static_cast<unsigned char>(n.back()) & 0xC0) == 0x80)
            n.pop_back();
        if (!n.empty() && static_cast<unsigned char>(n.back()) >= 0xC0)
            n.pop_back();
    }
    if (!n.empty())
        pthread_setname_np(pthread_self(), n.c_str());
}

} // namespace

TThreadPriority ScriptThreadPriority(int32_t Priority) {
    return Priority >= 0 && Priority <= 6 ? static_cast<TThreadPriority>(Priority) : tpNormal;
}

int ScriptThreadNiceValue(TThreadPriority Priority) {
    static constexpr int nice[] = {19, 10, 5, 0, -5, -10, -20};
    return Priority <= tpTimeCritical ? nice[Priority] : 0;
}

// ---- Shared store ----------------------------------------------------------------------

TnvScriptManager *TnvSharedScriptManager::Get() {
    SharedStore &s = shared();
    std::lock_guard lock(s.Lock);
    return s.current();
}

TnvScriptManager *TnvSharedScriptManager::Ensure() {
    SharedStore &s = shared();
    std::lock_guard making(s.Making);
    {
        std::lock_guard lock(s.Lock);
        if (s.Store)
            return s.current();
    }
    // Made outside the store's lock: the factory reads the installation and the tree.
    std::unique_ptr<TnvScriptManager> store;
    try {
        if (const auto factory = ScriptingSeams().Get(&TnvScriptingSeams::SharedScriptStore))
            store = factory();
        else if (TnvNorvik::IsNorvikInstalled())
            store = std::make_unique<TnvScriptManager>();
    } catch (const std::exception &e) {
        threadLog(u"script threads: no shared script store (" + Utf8ToString(e.what()) + u")");
    }
    std::lock_guard lock(s.Lock);
    if (!s.Store) // none installed meanwhile
        s.Store = std::move(store);
    return s.current();
}

void TnvSharedScriptManager::Free() {
    // The store given back goes after the lock is released.
    (void)ExchangeStore(std::unique_ptr<TnvScriptManager>());
}

TnvSharedScriptManager::Slot TnvSharedScriptManager::ExchangeStore(Slot Store) {
    SharedStore &s = shared();
    std::lock_guard lock(s.Lock);
    std::swap(s.Store, Store);
    return Store;
}

// ---- Worker ----------------------------------------------------------------------------

namespace nvScriptThread {

TnvWorkThread::~TnvWorkThread() {
    WaitFor();
}

void TnvWorkThread::Start() {
    if (thread_.joinable() || finished_)
        return;
    try {
        thread_ = std::thread([this] {
            applyName(ThreadName);
            applyPriority(*this);
            Execute();
        });
    } catch (const std::system_error &e) {
        // No thread could be made (a process limit): this worker fails, the others run.
        Result = false;
        ErrorMessage = u"EThread - " + Utf8ToString(e.what());
        finished_ = true;
    }
}

void TnvWorkThread::WaitFor() {
    if (thread_.joinable()) {
        thread_.join();
        finished_ = true;
    }
}

void TnvWorkThread::Execute() {
    Result = false;
    ErrorMessage.clear();
    // Nothing may leave the thread body: an exception escaping a thread ends the process.
    try {
        engine::Engine eng;
        TnvScripter scripter(true);
        scripter.SetScripter(&eng);
        scripter.SetApplicationTag("SCRIPTTHREAD");
        scripter.SetPreCompiling(true);
        for (const TnvVariantField &p : Parameters)
            eng.AddVariable(p.Name, p.Value);
        String path = Script;
        if (internal::TnvScriptTools::IsR8Script(path)) {
            SharedStore &s = shared();
            int32_t id = -1;
            TnvScriptManager *store = nullptr;
            {
                // The store's loads touch its tree and its Message outside its own lock.
                std::lock_guard lock(s.Lock);
                store = s.current();
                if (!store)
                    throw Exception(u"scriptmanager not assigned - cannot execute r8 scripts");
                String name = Script;
                if (!store->LoadScript(name, false, {}, 0))
                    throw Exception(u"script load exception (" + store->Message + u")");
                id = store->GetScriptIntId(name);
                if (id < 0)
                    throw Exception(u"script select exception (" + store->Message + u")");
            }
            scripter.ScriptManager = store;
            scripter.SetScriptId(id);
        } else {
            scripter.SetSourceCode(Script);
        }
        SubResult = scripter.ExecuteSubroutine(u"nvThread");
        Result = true;
    } catch (const std::exception &e) {
        ErrorMessage = exceptionText(e);
        SubResult = Variant();
    } catch (...) {
        ErrorMessage = u"Exception - unknown exception";
        SubResult = Variant();
    }
}

} // namespace nvScriptThread

// ---- Items and list --------------------------------------------------------------------

TnvScriptThread::TnvScriptThread(const String &Name, TThreadPriority Priority, const String &Script)
    : FName(Name), FThread(std::make_unique<nvScriptThread::TnvWorkThread>()) {
    FThread->Priority = Priority;
    FThread->Script = Script;
    FThread->ThreadName = Name.empty() ? String(u"nvScriptThread") : Name;
}

TnvScriptThread::~TnvScriptThread() = default;

TnvScriptThreads::~TnvScriptThreads() = default;

int32_t TnvScriptThreads::Add(const String &Script, TThreadPriority Priority, const String &Name) {
    FScriptThreads.push_back(std::make_unique<TnvScriptThread>(Name, Priority, Script));
    return Count() - 1;
}

int32_t TnvScriptThreads::FindThreadIndex(const Variant &NameOrId) const {
    const Variant &v = NameOrId.Deref();
    if (TnvTypes::IsNumericVariant(v)) {
        const int64_t n = v.AsInt64();
        return n < INT32_MIN || n > INT32_MAX ? -1 : static_cast<int32_t>(n);
    }
    const String name = VarToStr(v);
    for (size_t i = 0; i < FScriptThreads.size(); ++i)
        if (FScriptThreads[i]->Name() == name)
            return static_cast<int32_t>(i);
    return -1;
}

TnvScriptThread &TnvScriptThreads::checked(const Variant &NameOrId) {
    const int32_t i = FindThreadIndex(NameOrId);
    if (i < 0 || i >= Count())
        throw EArgumentOutOfRangeException(std::string_view("Argument out of range"));
    return *FScriptThreads[static_cast<size_t>(i)];
}

int32_t TnvScriptThreads::AddThreadParameter(const Variant &NameOrId, const String &Parameter,
                                             const Variant &Value) {
    auto &params = checked(NameOrId).Thread().Parameters;
    params.push_back(TnvVariantField{Parameter, Value.Deref()});
    return static_cast<int32_t>(params.size()) - 1;
}

Variant TnvScriptThreads::GetThreadParameter(const Variant &NameOrId, const String &Parameter,
                                             const Variant &Default) {
    for (const TnvVariantField &p : checked(NameOrId).Thread().Parameters)
        if (p.Name == Parameter)
            return p.Value;
    return Default;
}

String TnvScriptThreads::GetErrorMessage(const Variant &NameOrId) {
    return checked(NameOrId).Thread().ErrorMessage;
}

Variant TnvScriptThreads::GetThreadResult(const Variant &NameOrId) {
    return checked(NameOrId).Thread().SubResult;
}

bool TnvScriptThreads::Start() {
    TnvSharedScriptManager::Ensure();
    for (auto &t : FScriptThreads)
        t->Thread().Start();
    for (auto &t : FScriptThreads)
        t->Thread().WaitFor();
    return true;
}

void TnvScriptThreads::ResetScriptCache() {
    SharedStore &s = shared();
    std::lock_guard lock(s.Lock);
    if (TnvScriptManager *store = s.current())
        store->ForceUpdate();
}

TnvScriptThread *TnvScriptThreads::GetItem(const Variant &Item) {
    const int32_t i = FindThreadIndex(Item);
    if (i < 0)
        return nullptr;
    return &checked(Variant(i));
}

void TnvScriptThreads::SetItem(const Variant &Item, TnvScriptThread *Value) {
    std::unique_ptr<TnvScriptThread> owned(Value);
    const int32_t i = FindThreadIndex(Item);
    // A missing item would leave a hole that every later lookup trips over.
    if (i < 0 || !owned)
        return;
    checked(Variant(i));
    FScriptThreads[static_cast<size_t>(i)] = std::move(owned);
}

} // namespace nv
