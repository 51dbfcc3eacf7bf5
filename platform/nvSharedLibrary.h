// System libraries opened on first use. A library that only some runs need (the transfer
// library, the ODBC driver manager, TLS, ZIP archives) is opened with dlopen the first time one
// of its functions is called instead of being bound at every start of the program: binding a
// library and its dependencies costs more than a short script run.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>

namespace nv::platform {

// One library and the entry points taken from it. load() opens it (a library already in the
// process is found without running anything again) and resolves every name into its slot,
// once; later calls give the first result. The library stays loaded for the process' life.
class SharedLibrary {
public:
    // so_name: the file to open; names/slots: count entry points and where their addresses go;
    // global: the library's symbols serve libraries opened later (ODBC drivers); facility: what
    // the program cannot do without it, named in one line on stderr when it does not load
    // (null: the caller reports the failure itself).
    SharedLibrary(const char *so_name, const char *const *names, void **slots, size_t count,
                  bool global = false, const char *facility = nullptr) noexcept
        : so_name_(so_name), names_(names), slots_(slots), count_(count), global_(global),
          facility_(facility) {}
    SharedLibrary(const SharedLibrary &) = delete;
    SharedLibrary &operator=(const SharedLibrary &) = delete;

    // True when the library and every entry point are there; otherwise the slots stay null.
    bool load();
    // Why load() failed ("" after a success).
    const std::string &error() const { return error_; }

private:
    void open();

    const char *so_name_;
    const char *const *names_;
    void **slots_;
    size_t count_;
    bool global_;
    const char *facility_;
    std::once_flag once_;
    bool ok_ = false;
    std::string error_;
};

} // namespace nv::platform

// Declares the table of a library's entry points: NV_SHARED_LIBRARY_TABLE(Ssl, ENTRIES, so
// name, global, facility) with ENTRIES(X) listing X(function) gives `Ssl::Slots`, `Ssl::Names`,
// `Ssl::Library()` and `NV_ENTRY(Ssl, function)`, the typed address of a resolved entry point.
// The name is taken after macro expansion: libraries that version their symbols (ICU's
// u_toupper is u_toupper_72) declare them through macros.
#define NV_SHARED_LIBRARY_STRINGIFY(f) #f
#define NV_SHARED_LIBRARY_ENTRY_NAME(f) NV_SHARED_LIBRARY_STRINGIFY(f),
#define NV_SHARED_LIBRARY_ENTRY_INDEX(f) f##_index,
#define NV_SHARED_LIBRARY_TABLE(Table, Entries, SoName, Global, Facility)                          \
    struct Table {                                                                                 \
        enum Index : size_t { Entries(NV_SHARED_LIBRARY_ENTRY_INDEX) Count };                      \
        static constexpr const char *Names[Count] = {Entries(NV_SHARED_LIBRARY_ENTRY_NAME)};       \
        static inline void *Slots[Count] = {};                                                     \
        static ::nv::platform::SharedLibrary &Library() {                                          \
            static ::nv::platform::SharedLibrary lib(SoName, Names, Slots, Count, Global,          \
                                                     Facility);                                    \
            return lib;                                                                            \
        }                                                                                          \
    }
#define NV_ENTRY(Table, f) reinterpret_cast<decltype(&::f)>(Table::Slots[Table::f##_index])
// The body of a stand-in for the library function f: the library's own f with the arguments
// when the library loads, else Fail (NV_FORWARD_VOID: nothing).
#define NV_FORWARD(Table, f, Fail, ...)                                                            \
    return Table::Library().load() ? NV_ENTRY(Table, f)(__VA_ARGS__) : Fail
#define NV_FORWARD_VOID(Table, f, ...)                                                             \
    if (Table::Library().load())                                                                   \
    NV_ENTRY(Table, f)(__VA_ARGS__)
