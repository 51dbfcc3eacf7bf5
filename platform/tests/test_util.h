// Helpers shared by the tests: a umask for a scope, a temporary folder removed at the end,
// waiting for a state that another thread or process brings about, a bounded wait for a child
// process, and the time this process was held up.
#pragma once

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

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

// Where the process Pid is now, as the kernel shows it: each thread's name, state and the kernel
// function it waits in ("4711 nv_queue_tests S do_poll; 4712 nv_queue_tests S
// futex_wait_queue"); "gone" when it is not there.
inline std::string WhereProcessIs(pid_t Pid) {
    const std::string tasks = "/proc/" + std::to_string(Pid) + "/task";
    std::error_code ec;
    std::string where;
    for (const auto &task : std::filesystem::directory_iterator(tasks, ec)) {
        const auto read = [&](const char *Name) {
            std::ifstream in(task.path() / Name);
            std::string text;
            std::getline(in, text);
            return text;
        };
        const std::string stat = read("stat");
        const size_t close = stat.rfind(')');
        const std::string state =
            close != std::string::npos && close + 2 < stat.size() ? stat.substr(close + 2, 1) : "?";
        where += (where.empty() ? "" : "; ") + task.path().filename().string() + " " +
                 read("comm") + " " + state + " " + read("wchan");
    }
    if (where.empty())
        return "gone";
    // The threads' own stacks too, where a debugger is at hand (a hang is found from them).
    if (::access("/usr/bin/gdb", X_OK) == 0) {
        const std::string command = "timeout 60 /usr/bin/gdb -batch -nx -p " + std::to_string(Pid) +
                                    " -ex 'thread apply all bt 25' 2>/dev/null | grep '^#'";
        if (FILE *gdb = ::popen(command.c_str(), "r")) {
            char line[512];
            std::string stacks;
            while (std::fgets(line, sizeof line, gdb) && stacks.size() < 20000)
                stacks += line;
            ::pclose(gdb);
            if (!stacks.empty())
                where += "\n" + stacks;
        }
    }
    return where;
}

// Waits for the child Pid to end, at most Timeout (a hang guard far past what the child needs,
// so a loaded machine passes too); true with its wait status in Status. A child still there then
// is killed and reaped, and Where (when given) says where it was (WhereProcessIs): a hung child
// fails its test, saying where it hung, instead of hanging the run.
inline bool WaitChild(pid_t Pid, std::chrono::milliseconds Timeout, int &Status,
                      std::string *Where = nullptr) {
    const auto end = std::chrono::steady_clock::now() + Timeout;
    // The child's process descriptor becomes readable when it ends: the wait wakes then.
    const int ended = static_cast<int>(::syscall(SYS_pidfd_open, Pid, 0));
    for (;;) {
        const pid_t r = ::waitpid(Pid, &Status, WNOHANG);
        if (r == Pid || (r < 0 && errno != EINTR)) {
            if (ended >= 0)
                ::close(ended);
            return r == Pid;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        // Without a process descriptor (an old kernel), the child is looked at every 5 ms.
        pollfd p{ended, POLLIN, 0};
        ::poll(ended >= 0 ? &p : nullptr, ended >= 0 ? 1 : 0,
               ended >= 0 ? static_cast<int>(std::min<int64_t>(left.count(), 60'000)) : 5);
    }
    if (ended >= 0)
        ::close(ended);
    if (Where)
        *Where = WhereProcessIs(Pid);
    ::kill(Pid, SIGKILL);
    while (::waitpid(Pid, &Status, 0) < 0 && errno == EINTR) {
    }
    return false;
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
