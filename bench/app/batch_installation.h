// A temporary installation for benchmarks that start the batch runner: a registry folder
// naming a system folder, with NORVIK_REGISTRY pointing at it for the processes started.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdlib.h>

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

} // namespace nv::bench
