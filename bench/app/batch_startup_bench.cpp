// The start of the batch runner on a whole installation (registry folder, installation, data
// link, SQLite system database with its tables) for an empty script file: the whole process,
// the installation's owner check alone (what every start adds: a few stats per place), and,
// when NV_BASELINE_BATCH_EXE names another build of the program (an earlier one), the two
// processes in turn on the same installation with the ratio of their times.
#include "bench/app/batch_installation.h"
#include "config/nvInstallationOwners.h"
#include "platform/db/nvDbConnection.h"
#include "platform/db/nvDbDataLink.h"
#include "platform/db/nvDbSchema.h"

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

// The installation as nvbatch-setup makes it: cfg/nvsyscfg.udl naming data/system.db, which
// holds the configuration tree's table; and the empty script file.
struct WholeInstallation : BatchInstallation {
    fs::path script;
    WholeInstallation() {
        const fs::path sys = Root / "sys";
        fs::create_directories(sys / "cfg");
        fs::create_directories(sys / "data");
        const std::string cs =
            "Provider=SQLite;Data Source=" + (sys / "data" / "system.db").string();
        db::DataLink::write((sys / "cfg" / "nvsyscfg.udl").string(), cs);
        db::Connection con(cs);
        con.open();
        db::create_configuration_schema(con, "nv_configuration");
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

BENCHMARK(BM_BatchEmptyScript)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_InstallationOwnerCheck)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BatchEmptyScriptAgainstBaseline)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace
} // namespace nv::bench

BENCHMARK_MAIN();
