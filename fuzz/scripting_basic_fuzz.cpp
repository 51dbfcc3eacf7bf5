// Basic scripts: any text compiles or is refused with a compile error, and what compiles runs
// to its end or to a ScriptError. A watchdog halts a run after a short budget, so loops in the
// input end. The text is UTF-8. Sleep is replaced by a call that returns at once: a sleeping script
// does not see the halt, and the fuzzer would only collect sleeps.
#include "foundation/nvUnicode.h"
#include "fuzz/fuzz_input.h"
#include "scripting/engine/Engine.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace nv;
using namespace nv::engine;

namespace {

constexpr auto kBudget = std::chrono::milliseconds(200);

// Halts the engine unless the run ends within the budget.
class Watchdog {
public:
    explicit Watchdog(Engine &e)
        : thread_([this, &e] {
              std::unique_lock<std::mutex> lock(m_);
              if (!cv_.wait_for(lock, kBudget, [this] { return done_; }))
                  e.Halt();
          }) {}
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(m_);
            done_ = true;
        }
        cv_.notify_one();
        thread_.join();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread thread_;
};

const std::shared_ptr<const Library> &hostLibrary() {
    static const std::shared_ptr<const Library> lib = [] {
        auto l = std::make_shared<Library>(u"FuzzHost");
        l->AddFunction(u"Sleep", [](int32_t) {});
        return l;
    }();
    return lib;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Engine e;
    e.AddLibrary(hostLibrary());
    e.Output = [](const String &) {};
    e.SetSourceCode(Utf8ToString(std::string_view(reinterpret_cast<const char *>(data), size)),
                    ScriptLanguage::Basic);
    try {
        e.Compile();
    } catch (const ScriptError &) {
        return 0;
    }
    Watchdog dog(e);
    try {
        e.Execute();
    } catch (const ScriptError &) {
    }
    return 0;
}
