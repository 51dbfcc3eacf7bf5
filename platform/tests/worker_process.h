// Worker processes of a test program: the test starts its own program again, running one test
// of a worker suite (a runner of its own, a process to kill), and waits for its exit code.
#pragma once

#include "platform/nvProcess.h"
#include "platform/tests/test_util.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

extern char **environ;

namespace nv::platform::test {

struct WorkerSpawn {
    std::string Test;             // the test the worker runs: Suite.Name
    std::vector<std::string> Env; // NAME=value entries added to this process's environment
    bool DiscardOutput = false;   // its standard output to /dev/null, else to the error output
    std::vector<int> CloseFds;    // descriptors the worker must not hold (-1 entries skipped)
};

// Starts this test program as a worker running W.Test; its process id, -1 when it did not start.
inline pid_t SpawnWorker(const WorkerSpawn &W) {
    std::vector<std::string> envs;
    for (char **e = environ; *e; ++e)
        envs.emplace_back(*e);
    envs.insert(envs.end(), W.Env.begin(), W.Env.end());
    std::vector<char *> envp = exec_vector(envs);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    if (W.DiscardOutput)
        ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    else
        ::posix_spawn_file_actions_adddup2(&actions, 2, 1);
    for (int fd : W.CloseFds)
        if (fd >= 0)
            ::posix_spawn_file_actions_addclose(&actions, fd);
    std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=" + W.Test;
    char *argv[] = {exe.data(), filter.data(), nullptr};
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// The exit code of a worker; -1 when it did not end normally. A worker still running after
// Timeout (a hang guard far past what a worker needs) is killed, saying on the error output where
// it was.
inline int WaitWorker(pid_t pid, std::chrono::milliseconds Timeout = std::chrono::seconds(300)) {
    int status = 0;
    std::string where;
    if (!WaitChild(pid, Timeout, status, &where)) {
        std::fprintf(stderr, "worker %d did not end within %lld s: killed; it was at: %s\n",
                     static_cast<int>(pid), static_cast<long long>(Timeout.count() / 1000),
                     where.c_str());
        return -1;
    }
    if (!WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

} // namespace nv::platform::test
