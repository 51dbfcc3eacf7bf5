// The start of the batch runner on the demo installation (nvbatch-setup --Demo: registry
// folder, installation, data link, SQLite system database with its tables and the examples'
// script nodes) for an empty script file: the whole process, the installation's owner check
// alone (what every start adds: a walk along each place and, as root, through the installation's
// tree), and, when NV_BASELINE_BATCH_EXE names another build of the program (an earlier one),
// the two processes in turn on the same installation with the ratio of their times. Then the
// walk through an installation of many files: 10,000 in its spool folders (never entered) and
// 1,000 or 10,000 judged ones.
#include "bench/app/batch_installation.h"
#include "config/nvInstallationOwners.h"
#include "platform/db/nvDbDataLink.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace nv::bench {
namespace {

namespace fs = std::filesystem;

// The demo installation as nvbatch-setup makes it: cfg/nvsyscfg.udl naming data/system.db,
// which holds every table and the examples' script nodes; and the empty script file.
struct WholeInstallation : BatchInstallation {
    fs::path script;
    WholeInstallation() {
        const fs::path sys = Root / "sys";
        if (runProcess({NV_SETUP_EXE, "--Demo=" + sys.string(),
                        std::string("--Examples=") + NV_SOURCE_DIR + "/examples"}) != 0)
            std::abort();
        script = Root / "empty.nva";
        std::ofstream(script) << "begin\nend.\n";
    }
    std::vector<std::string> Args(const std::string &Exe) const {
        return {Exe, "--Start=true", "--Script0=" + script.string()};
    }
};

WholeInstallation &installation() {
    static WholeInstallation inst;
    return inst;
}

void BM_BatchEmptyScript(benchmark::State &state) {
    const auto args = installation().Args(NV_BATCH_EXE);
    for (auto _ : state)
        if (runProcess(args) != 0)
            state.SkipWithError("the process failed");
}

// The check a start makes before it reads the registry, in this process.
void BM_InstallationOwnerCheck(benchmark::State &state) {
    installation();
    InstallationOwners::Request r;
    r.CommandLine = installation().Args("nvautomationbatch");
    for (auto _ : state)
        if (!InstallationOwners::Problem(r).empty())
            state.SkipWithError("the installation was refused");
}

// This build and the baseline build, one run of each in turn: wall time of each and the ratio
// this / baseline.
void BM_BatchEmptyScriptAgainstBaseline(benchmark::State &state) {
    const char *baseline = std::getenv("NV_BASELINE_BATCH_EXE");
    if (!baseline || !*baseline) {
        state.SkipWithError("NV_BASELINE_BATCH_EXE names no baseline build of nvautomationbatch");
        return;
    }
    const auto ours = installation().Args(NV_BATCH_EXE);
    const auto theirs = installation().Args(baseline);
    using Clock = std::chrono::steady_clock;
    Clock::duration oursTime{}, theirsTime{};
    for (auto _ : state) {
        auto start = Clock::now();
        if (runProcess(ours) != 0)
            state.SkipWithError("this build failed");
        oursTime += Clock::now() - start;
        start = Clock::now();
        if (runProcess(theirs) != 0)
            state.SkipWithError("the baseline failed");
        theirsTime += Clock::now() - start;
    }
    const double n = static_cast<double>(state.iterations());
    const auto ms = [n](Clock::duration d) {
        return std::chrono::duration<double, std::milli>(d).count() / n;
    };
    state.counters["this_ms"] = ms(oursTime);
    state.counters["baseline_ms"] = ms(theirsTime);
    state.counters["ratio"] = ms(theirsTime) > 0 ? ms(oursTime) / ms(theirsTime) : 0;
}

// An installation of the demo's layout with many files: 10,000 in its spool folders (the log
// folder and the queue's blobs: never entered) and state.range(0) judged ones below sys/ (OCR
// data and components, 100 to a folder); the start's check, as root, walks the whole tree.
void BM_InstallationTreeWalk(benchmark::State &state) {
    const BatchInstallation inst;
    const fs::path sys = inst.Root / "sys";
    fs::create_directories(sys / "cfg");
    const std::string cs = "Provider=SQLite;Data Source=" + (sys / "data" / "system.db").string();
    fs::create_directories(sys / "data");
    db::DataLink::write((sys / "cfg" / "nvsyscfg.udl").string(), cs);
    const auto files = [](const fs::path &Folder, int64_t Count) {
        for (int64_t i = 0; i < Count; ++i) {
            const fs::path folder = Folder / ("f" + std::to_string(i / 100));
            if (i % 100 == 0)
                fs::create_directories(folder);
            std::ofstream(folder / ("file" + std::to_string(i) + ".dat")) << "x";
        }
    };
    files(sys / "log" / "batch", 5000);
    files(sys / "data" / "blobs", 5000);
    files(sys / "sys" / "com", state.range(0));
    InstallationOwners::Request r;
    r.CommandLine = {"nvautomationbatch"};
    for (auto _ : state)
        if (!InstallationOwners::Problem(r).empty())
            state.SkipWithError("the installation was refused");
    state.counters["judged_files"] = static_cast<double>(state.range(0));
}

BENCHMARK(BM_BatchEmptyScript)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_InstallationOwnerCheck)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BatchEmptyScriptAgainstBaseline)->Unit(benchmark::kMillisecond)->MinTime(2.0);
// Last: its installation names the registry for the rest of the process.
BENCHMARK(BM_InstallationTreeWalk)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace nv::bench

BENCHMARK_MAIN();
