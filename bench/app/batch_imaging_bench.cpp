// The first imaging call of a batch-runner process: a script splitting a 20-page G4 TIFF into
// page files against tiffsplit, and a script converting a 20-page text PDF to one G4 TIFF
// against gs -sDEVICE=tiffg4, each as whole processes (start, loading what the call needs, the
// work, exit) in the same run. Wall time is the benchmark's time; the children's CPU time (user
// and system) is the counter cpu_ms. The paired benchmarks run ours and the peer by turns and
// give the ratios. Our page files are flushed to disk before they replace their targets;
// tiffsplit leaves its files to the page cache (rewritten within seconds, they never reach the
// disk), so the split's ratio includes the disk's flush time.
#include "bench/app/batch_installation.h"
#include "bench/imaging/imaging_bench_common.h"

#include <benchmark/benchmark.h>

#include <chrono>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

extern char **environ;

namespace {

namespace fs = std::filesystem;
using nv::bench::childCpuMs;
using nv::bench::runProcess;

// The installation, the documents made with gs and the two scripts.
struct Installation : nv::bench::BatchInstallation {
    std::string Pdf, Tiff, SplitScript, ConvertScript, OutDir;
    bool Ok = false;
    Installation() {
        using namespace nv::imaging_bench;
        const std::string dir = Root.string();
        Pdf = dir + "/text.pdf";
        Tiff = dir + "/scan.tif";
        OutDir = dir + "/pages/";
        fs::create_directories(OutDir);
        Ok = PsToPdf(WritePs(dir, "text", TextPagesPs(20, 60, 800)), Pdf) &&
             Run("gs -q -dBATCH -dNOPAUSE -dSAFER -r300 -sDEVICE=tiffg4 -sOutputFile=" + Tiff +
                 " " + Pdf) == 0;
        SplitScript = dir + "/split.nva";
        std::ofstream(SplitScript) << "var\n  L: TStringList;\nbegin\n  L := TStringList.Create;\n"
                                   << "  TnvImaging.SplitTIFF('" << Tiff << "', '" << OutDir
                                   << "', L, 0, False, 'p', 0);\n  L.Free;\nend.\n";
        ConvertScript = dir + "/convert.nva";
        std::ofstream(ConvertScript) << "begin\n  TnvImaging.ConvertPDFtoTIFF('" << Pdf << "', '"
                                     << dir << "/ours.tif', 300, True, False, 0, 0, 80);\nend.\n";
    }
};

Installation &installation() {
    static Installation inst;
    return inst;
}

void runAll(benchmark::State &state, const std::vector<std::string> &args) {
    if (!installation().Ok)
        return state.SkipWithError("test files not made");
    const double before = childCpuMs();
    for (auto _ : state)
        if (runProcess(args) != 0)
            state.SkipWithError("the process failed");
    state.counters["cpu_ms"] =
        benchmark::Counter((childCpuMs() - before) / static_cast<double>(state.iterations()));
}

void BM_BatchSplitTiff(benchmark::State &state) {
    runAll(state, {NV_BATCH_EXE, "--Start=true", "--Script0=" + installation().SplitScript});
}

void BM_TiffsplitProcess(benchmark::State &state) {
    const Installation &inst = installation();
    runAll(state, {"tiffsplit", inst.Tiff, inst.OutDir + "ts_"});
}

void BM_BatchPdfToG4(benchmark::State &state) {
    runAll(state, {NV_BATCH_EXE, "--Start=true", "--Script0=" + installation().ConvertScript});
}

void BM_GsTiffG4Process(benchmark::State &state) {
    const Installation &inst = installation();
    runAll(state, {"gs", "-q", "-dBATCH", "-dNOPAUSE", "-dSAFER", "-r300", "-sDEVICE=tiffg4",
                   "-sOutputFile=" + inst.Root.string() + "/gs.tif", inst.Pdf});
}

// Ours and the peer run by turns, so that both see the same load of the machine: the
// benchmark's time is the pair's; the counters give each one's wall and CPU time and the
// ratios (ours over the peer's).
void runPaired(benchmark::State &state, const std::vector<std::string> &ours,
               const std::vector<std::string> &peer) {
    if (!installation().Ok)
        return state.SkipWithError("test files not made");
    double wall[2] = {0, 0}, cpu[2] = {0, 0};
    for (auto _ : state)
        for (int k = 0; k < 2; ++k) {
            const double c0 = childCpuMs();
            const auto t0 = std::chrono::steady_clock::now();
            if (runProcess(k == 0 ? ours : peer) != 0)
                state.SkipWithError("the process failed");
            wall[k] +=
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                    .count();
            cpu[k] += childCpuMs() - c0;
        }
    const double n = static_cast<double>(state.iterations());
    state.counters["ours_ms"] = wall[0] / n;
    state.counters["peer_ms"] = wall[1] / n;
    state.counters["ours_cpu_ms"] = cpu[0] / n;
    state.counters["peer_cpu_ms"] = cpu[1] / n;
    state.counters["wall_ratio"] = wall[1] > 0 ? wall[0] / wall[1] : 0;
    state.counters["cpu_ratio"] = cpu[1] > 0 ? cpu[0] / cpu[1] : 0;
}

void BM_SplitTiffBesideTiffsplit(benchmark::State &state) {
    const Installation &inst = installation();
    runPaired(state, {NV_BATCH_EXE, "--Start=true", "--Script0=" + inst.SplitScript},
              {"tiffsplit", inst.Tiff, inst.OutDir + "ts_"});
}

void BM_PdfToG4BesideGs(benchmark::State &state) {
    const Installation &inst = installation();
    runPaired(state, {NV_BATCH_EXE, "--Start=true", "--Script0=" + inst.ConvertScript},
              {"gs", "-q", "-dBATCH", "-dNOPAUSE", "-dSAFER", "-r300", "-sDEVICE=tiffg4",
               "-sOutputFile=" + inst.Root.string() + "/gs.tif", inst.Pdf});
}

BENCHMARK(BM_BatchSplitTiff)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_TiffsplitProcess)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_BatchPdfToG4)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_GsTiffG4Process)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_SplitTiffBesideTiffsplit)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_PdfToG4BesideGs)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
