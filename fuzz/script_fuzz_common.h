// Shared body of the script fuzz targets: any text compiles or is refused with a compile error,
// and what compiles runs to its end or to a ScriptError. A watchdog halts a run after a short
// budget, so loops in the input end. The text is UTF-8. Sleep is replaced by a call that returns
// at once: a sleeping script does not see the halt, and the fuzzer would only collect sleeps.
#pragma once

#include "foundation/nvUnicode.h"
#include "scripting/engine/Engine.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string_view>
#include <thread>

namespace nv::fuzz {

// Halts the engine unless the run ends within the budget.
class ScriptWatchdog {
public:
    static constexpr auto kBudget = std::chrono::milliseconds(200);

    explicit ScriptWatchdog(engine::Engine &e)
        : thread_([this, &e] {
              std::unique_lock<std::mutex> lock(m_);
              if (!cv_.wait_for(lock, kBudget, [this] { return done_; }))
                  e.Halt();
          }) {}
    ~ScriptWatchdog() {
        {
            std::lock_guard<std::mutex> lock(m_);
            done_ = true;
        }
        cv_.notify_one();
        thread_.join();
    }
    ScriptWatchdog(const ScriptWatchdog &) = delete;
    ScriptWatchdog &operator=(const ScriptWatchdog &) = delete;

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread thread_;
};

inline const std::shared_ptr<const engine::Library> &scriptFuzzHostLibrary() {
    static const std::shared_ptr<const engine::Library> lib = [] {
        auto l = std::make_shared<engine::Library>(u"FuzzHost");
        l->AddFunction(u"Sleep", [](int32_t) {});
        return l;
    }();
    return lib;
}

// Compiles the input as a script of the given dialect and runs it under the watchdog.
inline int runScriptFuzzInput(const uint8_t *data, size_t size, engine::ScriptLanguage language) {
    engine::Engine e;
    e.AddLibrary(scriptFuzzHostLibrary());
    e.Output = [](const String &) {};
    e.SetSourceCode(Utf8ToString(std::string_view(reinterpret_cast<const char *>(data), size)),
                    language);
    try {
        e.Compile();
    } catch (const engine::ScriptError &) {
        return 0;
    }
    ScriptWatchdog dog(e);
    try {
        e.Execute();
    } catch (const engine::ScriptError &) {
    }
    return 0;
}

} // namespace nv::fuzz
