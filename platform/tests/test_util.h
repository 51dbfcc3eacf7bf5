// Helpers shared by the tests: a umask for a scope, a temporary folder removed at the end,
// waiting for a state that another thread or process brings about, and the time this process was
// held up.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include <sys/stat.h>

namespace nv::platform::test {

// The process's umask set for a scope and given back at its end.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(old_); }
    ScopedUmask(const ScopedUmask &) = delete;
    ScopedUmask &operator=(const ScopedUmask &) = delete;

private:
    mode_t old_;
};

class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "nvplat-XXXXXX").string();
        path_ = ::mkdtemp(tmpl.data()) ? tmpl : std::string();
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// A path below a fresh temporary folder of this process that no one else creates: the sure way
// to name a missing file or folder (a fixed path such as /nonexistent may exist, the tests run
// as root).
inline std::string MissingPath(const std::string &name) {
    static const TempDir root;
    return root.file("missing/" + name);
}

// Waits until Cond holds, looking every Step, for at most Timeout; true when it held. For states
// only visible by looking (another process, a thread without a signal of its own); the deadline
// is generous so a loaded machine passes too.
inline bool WaitUntil(const std::function<bool()> &Cond, std::chrono::milliseconds Timeout,
                      std::chrono::milliseconds Step = std::chrono::milliseconds(20)) {
    const auto end = std::chrono::steady_clock::now() + Timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (Cond())
            return true;
        std::this_thread::sleep_for(Step);
    }
    return Cond();
}

// How long this process was held up (stopped, or starved of the processor) while the meter
// lived: a thread of it that looks every 10 ms counts what each look came late, past the
// scheduler's usual jitter. A test whose bound is the time its own threads take adds it, so
// that a bound holds on a loaded machine and under a freezer as on an idle one, without being
// loose there.
class HeldUpMeter {
public:
    HeldUpMeter()
        : thread_([this] {
              auto last = std::chrono::steady_clock::now();
              while (!stop_) {
                  std::this_thread::sleep_for(kStep);
                  const auto now = std::chrono::steady_clock::now();
                  const auto late = now - last - kStep;
                  if (late > kJitter)
                      lost_ += std::chrono::duration_cast<std::chrono::microseconds>(late).count();
                  last = now;
              }
          }) {}
    ~HeldUpMeter() {
        stop_ = true;
        thread_.join();
    }
    HeldUpMeter(const HeldUpMeter &) = delete;
    HeldUpMeter &operator=(const HeldUpMeter &) = delete;
    // The time lost so far.
    std::chrono::milliseconds held_up() const {
        return std::chrono::ceil<std::chrono::milliseconds>(
            std::chrono::microseconds(lost_.load()));
    }

private:
    static constexpr std::chrono::milliseconds kStep{10};
    static constexpr std::chrono::milliseconds kJitter{2};
    std::atomic<bool> stop_{false};
    std::atomic<int64_t> lost_{0}; // microseconds
    std::thread thread_;
};

} // namespace nv::platform::test
