// A temporary installation for benchmarks that start the batch runner: a registry folder
// naming a system folder, with NORVIK_REGISTRY pointing at it for the processes started.
#pragma once

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <stdlib.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace nv::bench {

struct BatchInstallation {
    std::filesystem::path Root;
    BatchInstallation() {
        char tmpl[] = "/tmp/nvbatch_bench_XXXXXX";
        Root = mkdtemp(tmpl);
        std::filesystem::create_directories(Root / "reg");
        std::filesystem::create_directories(Root / "sys");
        std::ofstream(Root / "reg" / "HKEY_LOCAL_MACHINE.reg")
            << "Windows Registry Editor Version 5.00\r\n\r\n"
            << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\norvik\\System]\r\n"
            << "\"Path\"=\"" << (Root / "sys").string() << "\"\r\n";
        setenv("NORVIK_REGISTRY", (Root / "reg").c_str(), 1);
    }
    ~BatchInstallation() {
        std::error_code ec;
        std::filesystem::remove_all(Root, ec);
    }
    BatchInstallation(const BatchInstallation &) = delete;
    BatchInstallation &operator=(const BatchInstallation &) = delete;
};

// Runs a program (a path, or a name looked up in PATH) with stdin and stdout on /dev/null and
// waits for it; its exit status, -1 when it could not be started.
inline int runProcess(const std::vector<std::string> &args) {
    std::vector<char *> argv;
    for (const auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

// CPU time (user and system, milliseconds) of the children waited for so far.
inline double childCpuMs() {
    rusage r{};
    getrusage(RUSAGE_CHILDREN, &r);
    return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1e3 +
           (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e3;
}

} // namespace nv::bench
