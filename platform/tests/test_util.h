// Helpers shared by the tests: a temporary folder removed at the end, and waiting for a state
// that another thread or process brings about.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

namespace nv::platform::test {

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

} // namespace nv::platform::test
