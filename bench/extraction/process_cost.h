// The cost of one program run as a process of its own: wall time, CPU time and peak memory
// (from wait4), and its exit status (128 + signal when a signal ended it).
#pragma once

#include <chrono>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

extern char **environ;

namespace nv::bench {

struct ProcessCost {
    double Seconds = 0; // user + system CPU
    double Wall = 0;
    long PeakKb = 0;
    int Status = -1;
};

// Runs Args[0] with the arguments after it and waits for it; Status stays -1 when it could
// not be started.
inline ProcessCost run_process(const std::vector<std::string> &Args) {
    std::vector<char *> argv;
    for (const std::string &a : Args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    ProcessCost c;
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return c;
    int status = 0;
    rusage ru{};
    if (wait4(pid, &status, 0, &ru) != pid)
        return c;
    c.Wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    c.Seconds = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    c.PeakKb = ru.ru_maxrss;
    c.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return c;
}

} // namespace nv::bench
