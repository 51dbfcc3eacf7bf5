// Run-time loading of the RFC library and the string getters over it.
#include "net/nvSAPNetWeaverApi.h"

#include "config/nvInstallationOwners.h"

#include "foundation/nvExceptions.h"
#include "foundation/nvUnicode.h"
#include "net/nvNetSeams.h"
#include "system/nvRegistry.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

namespace nv {

namespace {

// Every entry point resolved when the library loads, in this order.
constexpr const char *kEntryPointNames[] = {
    "RfcGetVersion",
    "RfcOpenConnection",
    "RfcCloseConnection",
    "RfcSetIniPath",
    "RfcGetFunctionDesc",
    "RfcCreateFunction",
    "RfcGetParameterCount",
    "RfcGetParameterDescByIndex",
    "RfcGetParameterDescByName",
    "RfcInvoke",
    "RfcDestroyFunction",
    "RfcGetStructure",
    "RfcGetStructureIntoCharBuffer",
    "RfcGetTypeDesc",
    "RfcDescribeType",
    "RfcGetFieldCount",
    "RfcGetFieldDescByIndex",
    "RfcGetStringByIndex",
    "RfcGetStringLength",
    "RfcGetString",
    "RfcGetChars",
    "RfcGetInt",
    "RfcGetInt1",
    "RfcGetInt2",
    "RfcGetBytes",
    "RfcGetDate",
    "RfcGetFloat",
    "RfcGetNum",
    "RfcGetTime",
    "RfcGetDecF16",
    "RfcGetDecF34",
    "RfcSetString",
    "RfcSetChars",
    "RfcSetInt",
    "RfcSetInt1",
    "RfcSetInt2",
    "RfcSetBytes",
    "RfcSetDate",
    "RfcSetFloat",
    "RfcSetNum",
    "RfcSetTime",
    "RfcGetTable",
    "RfcGetTableByIndex",
    "RfcGetRowType",
    "RfcGetRowCount",
    "RfcGetCurrentRow",
    "RfcMoveTo",
    "RfcMoveToNextRow",
    "RfcMoveToPreviousRow",
    "RfcMoveToFirstRow",
    "RfcMoveToLastRow",
    "RfcInsertNewRow",
    "RfcInsertRow",
    "RfcAppendNewRow",
    "RfcAppendNewRows",
    "RfcAppendRow",
};
// The index of a name is also the index of its address in Resolved. A name added or dropped
// without changing this number stops the build.
static_assert(std::size(kEntryPointNames) == 56);

// A bare name without a slash, so dlopen searches the system's library folders and loadLibrary
// skips its check of the place.
constexpr const char *kDefaultLibrary = "libsapnwrfc.so";
constexpr const char *kPathVariable = "NV_SAPNWRFC_LIBRARY";

// Process-wide state: written only under the lock while loading, read after the flag is set.
struct LibraryState {
    // Guards loading and unloading. Once Loaded is set, readers go without it.
    std::mutex Lock;
    std::atomic<bool> Loaded{false};
    void *Handle = nullptr;
    // Raw addresses by the index of kEntryPointNames; null where the library lacks the name.
    // bindAll turns some of them into the typed pointers in Api.
    void *Resolved[std::size(kEntryPointNames)] = {};
    TnvRfcEntryPoints Api{};
    std::atomic<int> LoadCount{0};
    std::mutex LogLock; // one line at a time reaches NetSeams().SapLog

    // Runs at process exit. After dlclose the pointers in Api lead nowhere, so no call may go
    // through them by then.
    ~LibraryState() {
        std::lock_guard<std::mutex> g(Lock);
        if (Loaded.load() && Handle)
            dlclose(Handle);
        Handle = nullptr;
        Loaded = false;
    }
};

// A local static exists from its first use on, so code that runs during start-up can use it
// without depending on the order in which globals are built.
LibraryState &state() {
    static LibraryState s;
    return s;
}

// The handler runs while LogLock is held. It must not log through this function again, because the
// mutex is not recursive and the thread would wait for itself.
void logLine(TnvLogInfoType type, const String &text) {
    LibraryState &s = state();
    const auto log = NetSeams().Get(&TnvNetSeams::SapLog);
    std::lock_guard<std::mutex> g(s.LogLock);
    if (log)
        log(type, text);
    else
        std::fprintf(stderr, "%s\n", StringToUtf8(text).c_str());
}

// The environment variable wins over the registry value, and that over the default name. An empty
// value counts as not set in both places.
std::string libraryPath() {
    if (const char *env = std::getenv(kPathVariable); env && *env)
        return env;
    const String fromRegistry = VarToStr(TnvRegistry::GetValue(
        HKEY_LOCAL_MACHINE, u"SOFTWARE\\norvik\\System\\", u"SapNwRfcLibrary", Variant(String())));
    if (!fromRegistry.empty())
        return StringToUtf8(fromRegistry);
    return kDefaultLibrary;
}

// Finds the address by name, so the order of the calls in bindAll is free. An exported name gives
// a usable pointer and a missing one a null pointer; a name not in the list leaves the target as
// it was.
template <class F> void bind(F &target, void *const *resolved, const char *name) {
    for (size_t i = 0; i < std::size(kEntryPointNames); ++i)
        if (std::strcmp(kEntryPointNames[i], name) == 0) {
            target = reinterpret_cast<F>(resolved[i]);
            return;
        }
}

// The macro uses one word both as the member and as the text to look up, so a pointer cannot be
// bound to another function's name. A new member of TnvRfcEntryPoints needs a line here and its
// name in kEntryPointNames.
void bindAll(LibraryState &s) {
    TnvRfcEntryPoints &a = s.Api;
#define NV_BIND(n) bind(a.n, s.Resolved, #n)
    NV_BIND(RfcOpenConnection);
    NV_BIND(RfcCloseConnection);
    NV_BIND(RfcGetFunctionDesc);
    NV_BIND(RfcCreateFunction);
    NV_BIND(RfcGetParameterCount);
    NV_BIND(RfcGetParameterDescByIndex);
    NV_BIND(RfcInvoke);
    NV_BIND(RfcDestroyFunction);
    NV_BIND(RfcGetStructure);
    NV_BIND(RfcGetTable);
    NV_BIND(RfcDescribeType);
    NV_BIND(RfcGetFieldCount);
    NV_BIND(RfcGetFieldDescByIndex);
    NV_BIND(RfcSetString);
    NV_BIND(RfcSetBytes);
    NV_BIND(RfcGetString);
    NV_BIND(RfcGetStringByIndex);
    NV_BIND(RfcGetStructureIntoCharBuffer);
    NV_BIND(RfcAppendNewRow);
    NV_BIND(RfcGetRowCount);
    NV_BIND(RfcMoveTo);
#undef NV_BIND
}

bool loadLibrary() {
    LibraryState &s = state();
    // The common path takes no lock. The acquire pairs with the release store at the end, so a
    // thread that sees the flag also sees Api completely filled.
    if (s.Loaded.load(std::memory_order_acquire))
        return true;
    std::lock_guard<std::mutex> g(s.Lock);
    // Another thread may have finished loading while this one waited for the lock. Relaxed order
    // is enough here because the lock itself orders the accesses.
    if (s.Loaded.load(std::memory_order_relaxed))
        return true;
    const std::string path = libraryPath();
    // A library named by a path is code taken from there: judged as the installation is
    // (a bare name is found in the system's library folders).
    if (path.find('/') != std::string::npos)
        if (const std::string problem =
                InstallationOwners::PlaceProblem({path, "the SAP NetWeaver RFC library"});
            !problem.empty()) {
            logLine(nvLog_Error, u"netweaver api: \"" + Utf8ToString(path) + u"\" not loaded (" +
                                     Utf8ToString(problem) +
                                     u": a program takes nothing from a place that another "
                                     u"user controls or may change)");
            return false;
        }
    // RTLD_NOW resolves the library's own undefined symbols at once, so a missing dependency fails
    // here and not in the middle of a later call. RTLD_LOCAL keeps its symbols from being used by
    // libraries loaded afterwards.
    void *h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        // Fetched once and kept, because dlerror clears its message when read and a second call
        // would return null.
        const char *why = dlerror();
        logLine(nvLog_Error, u"netweaver api: cannot load \"" + Utf8ToString(path) + u"\" (" +
                                 Utf8ToString(why ? why : "unknown error") + u")");
        // Loaded stays false, so a failure is not remembered: the next TnvNetWeaverAPI object
        // reads the path again and makes a new attempt.
        return false;
    }
    // A name the library does not export stays empty; it is reported when it is called.
    for (size_t i = 0; i < std::size(kEntryPointNames); ++i)
        s.Resolved[i] = dlsym(h, kEntryPointNames[i]);
    bindAll(s);
    s.Handle = h;
    s.LoadCount.fetch_add(1);
    // Has to come last. Set any earlier, the flag would let threads on the lock-free path read
    // pointers that are not filled in yet.
    s.Loaded.store(true, std::memory_order_release);
    return true;
}

// Length of a zero-terminated text of at most max characters.
size_t boundedLength(const SAP_UC *p, size_t max) {
    // The limit is tested before the character, so a text without a closing zero gives max and
    // nothing beyond the array is read.
    size_t n = 0;
    while (n < max && p[n] != 0)
        ++n;
    return n;
}

// Starting size, in characters, for the getters below; longer texts cost a further call.
constexpr unsigned kFirstBuffer = 2050;

} // namespace

// The code is the index into the table, so the names must stay in the numeric order of Rfc_Rc: 0
// is Rfc_Ok and 23 is Rfc_Buffer_Too_Small.
String RfcRcName(Rfc_Rc Code) {
    static const char16_t *const names[] = {
        u"Rfc_Ok",
        u"Rfc_Communication_Failure",
        u"Rfc_Logon_Failure",
        u"Rfc_Abap_Runtime_Failure",
        u"Rfc_Abap_Message",
        u"Rfc_Abap_Exception",
        u"Rfc_Closed",
        u"Rfc_Canceled",
        u"Rfc_Timeout",
        u"Rfc_Memory_Insufficient",
        u"Rfc_Version_Mismatch",
        u"Rfc_Invalid_Protocol",
        u"Rfc_Serialization_Failure",
        u"Rfc_Invalid_Handle",
        u"Rfc_Retry",
        u"Rfc_External_Failure",
        u"Rfc_Executed",
        u"Rfc_Not_Found",
        u"Rfc_Not_Supported",
        u"Rfc_Illegal_State",
        u"Rfc_Invalid_Parameter",
        u"Rfc_Codepage_Conversion_Failure",
        u"Rfc_Conversion_Failure",
        u"Rfc_Buffer_Too_Small",
        u"Rfc_Table_Move_Bof",
        u"Rfc_Table_Move_Eof",
        u"Rfc_Start_Sapgui_Failure",
        u"Rfc_Abap_Class_Exception",
        u"Rfc_Unknown_Error",
        u"Rfc_Authorization_Failure",
        u"_Rfc_Rc_Max_Value",
    };
    // A code past the end of the table is shown by its number, so 99 gives "Rfc_Rc(99)".
    if (Code < std::size(names))
        return names[Code];
    return u"Rfc_Rc(" + Utf8ToString(std::to_string(Code)) + u")";
}

// The name may fill the whole array without a closing zero, so the length is bounded by the array
// size.
String RfcNameOf(const SAP_UC (&Name)[RfcNameSize]) {
    return String(Name, boundedLength(Name, RfcNameSize));
}

// The result points into this object's own strings and array. It is valid while the object lives
// and its strings stay unchanged, and the next call fills the same array again. Values that were
// not set are passed as empty texts, not left out, so there are twelve entries each time.
Rfc_Connection_Parameter *TnvSAPConnectionParameter::GetRfcConnectionParameters() {
    const std::pair<const SAP_UC *, const String *> pairs[12] = {
        {u"ashost", &AsHost},     {u"sysnr", &SysNr},         {u"client", &Client},
        {u"user", &User},         {u"passwd", &Password},     {u"lang", &Lang},
        {u"group", &Group},       {u"mshost", &MsHost},       {u"trace", &Trace},
        {u"codepage", &CodePage}, {u"saprouter", &SapRouter}, {u"r3name", &R3Name},
    };
    for (size_t i = 0; i < 12; ++i)
        FParameters[i] = {pairs[i].first, pairs[i].second->c_str()};
    return FParameters.data();
}

// Zero is also the code Rfc_Ok, so a cleared record passes CheckError until a call writes an error
// into it.
void ClearRfcError(Rfc_Error_Info &AErrorInfo) noexcept {
    std::memset(&AErrorInfo, 0, sizeof AErrorInfo);
}

// Creating an object is what loads the library; later objects find the flag set and return
// quickly. The exception is general, and the actual reason has already gone to the log.
TnvNetWeaverAPI::TnvNetWeaverAPI() {
    if (!loadLibrary())
        throw Exception(String(u"netweaver api init failed"));
}

// Returns quietly on Rfc_Ok and otherwise throws the name of the code and the library's message,
// such as "Rfc_Timeout - " followed by the text.
void TnvNetWeaverAPI::CheckError(const Rfc_Error_Info &AErrorInfo) {
    if (AErrorInfo.code == Rfc_Ok)
        return;
    const String message(AErrorInfo.message,
                         boundedLength(AErrorInfo.message, std::size(AErrorInfo.message)));
    // Put together as 8-bit text: characters the code page lacks become "?".
    throw Exception(AnsiToString(StringToAnsi(RfcRcName(AErrorInfo.code) + u" - " + message)));
}

// Read without the lock. That holds because the constructor has already seen the library loaded,
// and Api is not written again afterwards.
const TnvRfcEntryPoints &TnvNetWeaverAPI::Api() const noexcept {
    return state().Api;
}

void TnvNetWeaverAPI::missingEntryPoint(const char *name) {
    throw Exception(u"netweaver api: the library does not export " + Utf8ToString(name));
}

// The exchange happens inside Update, so reading the old handler and storing the new one are one
// step. The old one is returned so that the caller can put it back. With an empty handler the
// lines go to stderr.
TnvNetWeaverAPI::TLogHandler TnvNetWeaverAPI::SetLogHandler(TLogHandler Handler) {
    TLogHandler old;
    NetSeams().Update([&](TnvNetSeams &s) { old = std::exchange(s.SapLog, std::move(Handler)); });
    return old;
}

int TnvNetWeaverAPI::LoadCount() noexcept {
    return state().LoadCount.load();
}

// Tries with a buffer of fixed size first and asks again when the text is longer. FBuffer belongs
// to the object and is reused between calls, so two threads must not read strings through the same
// object at once.
Rfc_Rc TnvNetWeaverAPI::RfcGetString2(Rfc_Data_Container_Handle ADataHandle, const SAP_UC *AName,
                                      String &AString, Rfc_Error_Info *AErrorInfo) {
    auto fn = Need(Api().RfcGetString, "RfcGetString");
    std::vector<SAP_UC> &buf = FBuffer;
    // Brings the buffer back to its starting size after a longer text. A vector keeps its memory
    // when it shrinks, so this does not allocate each time.
    buf.resize(kFirstBuffer);
    unsigned len = 0;
    fn(ADataHandle, AName, buf.data(), unsigned(buf.size()), &len, AErrorInfo);
    // The failed call has left the needed length in len; one more character makes room for the
    // closing zero. A text of 3000 characters is fetched with a buffer of 3001.
    if (AErrorInfo->code == Rfc_Buffer_Too_Small) {
        buf.resize(size_t(len) + 1);
        fn(ADataHandle, AName, buf.data(), unsigned(buf.size()), &len, AErrorInfo);
    }
    // If the second call fails as well, len may exceed the buffer, and the smaller of the two
    // keeps the copy inside it. The text is assigned on errors too, so callers have to look at the
    // returned code first.
    AString.assign(buf.data(), std::min<size_t>(len, buf.size()));
    return AErrorInfo->code;
}

// Same two steps as RfcGetString2 and the same shared FBuffer, with the field chosen by its
// position instead of its name.
Rfc_Rc TnvNetWeaverAPI::RfcGetStringByIndex2(Rfc_Data_Container_Handle ADataHandle, int32_t AIndex,
                                             String &AString, Rfc_Error_Info *AErrorInfo) {
    auto fn = Need(Api().RfcGetStringByIndex, "RfcGetStringByIndex");
    std::vector<SAP_UC> &buf = FBuffer;
    buf.resize(kFirstBuffer);
    unsigned len = 0;
    fn(ADataHandle, unsigned(AIndex), buf.data(), unsigned(buf.size()), &len, AErrorInfo);
    if (AErrorInfo->code == Rfc_Buffer_Too_Small) {
        buf.resize(size_t(len) + 1);
        fn(ADataHandle, unsigned(AIndex), buf.data(), unsigned(buf.size()), &len, AErrorInfo);
    }
    AString.assign(buf.data(), std::min<size_t>(len, buf.size()));
    return AErrorInfo->code;
}

// This entry point reports no needed length, so the buffer grows by a fixed step until the
// structure fits: 2050, 4100, 6150 characters and so on. The buffer is local, so a large structure
// does not leave its memory with the object.
Rfc_Rc TnvNetWeaverAPI::RfcGetStructureIntoCharBuffer2(Rfc_Data_Container_Handle ADataHandle,
                                                       String &AString,
                                                       Rfc_Error_Info *AErrorInfo) {
    auto fn = Need(Api().RfcGetStructureIntoCharBuffer, "RfcGetStructureIntoCharBuffer");
    std::vector<SAP_UC> buf(kFirstBuffer);
    fn(ADataHandle, buf.data(), unsigned(buf.size()), AErrorInfo);
    // Bounded: a library that never stops asking for more ends with its own error code.
    while (AErrorInfo->code == Rfc_Buffer_Too_Small && buf.size() < (size_t(1) << 30)) {
        buf.resize(buf.size() + kFirstBuffer);
        fn(ADataHandle, buf.data(), unsigned(buf.size()), AErrorInfo);
    }
    // Takes the whole buffer, since no length is known: the text is as long as the last buffer,
    // not as the structure, and what follows the data is included. A caller has to cut it by the
    // structure's own length.
    AString.assign(buf.data(), buf.size());
    return AErrorInfo->code;
}

} // namespace nv
