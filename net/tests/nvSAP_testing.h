// Test access to the stand-in RFC library: points the loader at it and reaches its controls.
#pragma once

#include <dlfcn.h>

#include "foundation/nvExceptions.h"
#include "foundation/nvUnicode.h"

#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>

namespace nv::saptest {

struct FakeRfcControls {
    const char *(*Journal)();
    void (*ClearJournal)();
    void (*SetJournal)(int);
    int (*OpenConnections)();
    int (*LiveContainers)();
    void (*DefineTable)(const char *, const char *);
    void (*AddRow)(const char *, const char *);
    void (*ClearTables)();
};

// Points the loader at the stand-in library (before the first client is created).
inline void UseFakeLibrary() {
    setenv("NV_SAPNWRFC_LIBRARY", NV_FAKE_SAPNWRFC, 1);
}

inline const FakeRfcControls &Fake() {
    static const FakeRfcControls c = [] {
        void *h = dlopen(NV_FAKE_SAPNWRFC, RTLD_NOW | RTLD_LOCAL);
        if (!h)
            throw std::runtime_error(dlerror());
        auto sym = [h](const char *n) {
            void *p = dlsym(h, n);
            if (!p)
                throw std::runtime_error(n);
            return p;
        };
        FakeRfcControls r;
        r.Journal = reinterpret_cast<decltype(r.Journal)>(sym("FakeRfc_Journal"));
        r.ClearJournal = reinterpret_cast<decltype(r.ClearJournal)>(sym("FakeRfc_ClearJournal"));
        r.SetJournal = reinterpret_cast<decltype(r.SetJournal)>(sym("FakeRfc_SetJournal"));
        r.OpenConnections =
            reinterpret_cast<decltype(r.OpenConnections)>(sym("FakeRfc_OpenConnections"));
        r.LiveContainers =
            reinterpret_cast<decltype(r.LiveContainers)>(sym("FakeRfc_LiveContainers"));
        r.DefineTable = reinterpret_cast<decltype(r.DefineTable)>(sym("FakeRfc_DefineTable"));
        r.AddRow = reinterpret_cast<decltype(r.AddRow)>(sym("FakeRfc_AddRow"));
        r.ClearTables = reinterpret_cast<decltype(r.ClearTables)>(sym("FakeRfc_ClearTables"));
        return r;
    }();
    return c;
}

// How many journal lines start with prefix.
inline int CountJournal(const std::string &prefix) {
    const std::string j = Fake().Journal();
    int n = 0;
    size_t pos = 0;
    while (pos < j.size()) {
        size_t end = j.find('\n', pos);
        if (end == std::string::npos)
            end = j.size();
        if (j.compare(pos, prefix.size(), prefix) == 0)
            ++n;
        pos = end + 1;
    }
    return n;
}

// The message of the exception that F raises, or "no error".
inline std::string failure(const std::function<void()> &f) {
    try {
        f();
    } catch (const Exception &e) {
        return StringToUtf8(e.Message());
    }
    return "no error";
}

} // namespace nv::saptest
