// Compiled-code streams: any bytes load as a verified unit or are refused with
// ECodeStreamError. The checksum is not checked, so that damaged bytes reach the reader and the
// verifier. A unit that loads is linked and run; a watchdog halts a run after a short budget.
#include "scripting/engine/Engine.h"
#include "scripting/engine/Serializer.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace nv;
using namespace nv::engine;

namespace {

constexpr auto kBudget = std::chrono::milliseconds(200);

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);
    Engine e;
    e.Output = [](const String &) {};
    std::shared_ptr<const CompiledUnit> unit;
    try {
        LoadCompiledUnit(bytes, CodeStreamKeyOf(e), true);
    } catch (const ECodeStreamError &) {
    }
    try {
        unit = LoadCompiledUnit(bytes, CodeStreamKeyOf(e), false);
    } catch (const ECodeStreamError &) {
        return 0;
    }
    try {
        e.LoadCompiled(unit, {});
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
