// Compressed object streams: every page's text of a PDF whose damaged object stream is read
// again by its first 40 pages and whose table is rebuilt at page 41 (4,000 objects behind the
// damage, 60 pages), of the same file without the damage, of one page behind a damaged
// stream of 5,000 outline entries and no table (rebuilt on opening), and of 50 pages that each
// ask for an object behind the damage of a deflated stream whose objects lie 8 MB into its
// inflated data (each reading inflates all of it), with the same file undamaged; each read
// through the SDK layer's PDF object (the bound on reading a damaged stream again in force)
// beside the PDF library's own text tool (`mutool draw -F txt`, when installed) on the same
// file.
#include "bench/imaging/imaging_bench_common.h"
#include "foundation/nvUnicode.h"
#include "imaging/sdk/nvImagingSdk.h"
#include "imaging/tests/nvImaging_objstreampdfs.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

namespace {

using nv::imaging_bench::Run;

struct Files : nv::imaging_bench::ScratchDir {
    std::string Starved, Healthy, Broken, Skip, SkipHealthy;
    bool Ok = false, Mutool = false;
    Files() : ScratchDir("nvobjstm") {
        if (Dir.empty())
            return;
        using namespace nv::imaging_test;
        Starved = Dir + "/starved.pdf";
        Healthy = Dir + "/healthy.pdf";
        Broken = Dir + "/broken.pdf";
        std::ofstream(Starved, std::ios::binary) << StarvedObjectStreamPdf(4000, 40, 60);
        std::ofstream(Healthy, std::ios::binary) << StarvedObjectStreamPdf(4000, 40, 60, false);
        std::ofstream(Broken, std::ios::binary) << ObjectStreamPdf(5000, true);
        Skip = Dir + "/skip.pdf";
        SkipHealthy = Dir + "/skiphealthy.pdf";
        std::ofstream(Skip, std::ios::binary) << SkipObjectStreamPdf(1, size_t(8) << 20, 50, true);
        std::ofstream(SkipHealthy, std::ios::binary)
            << SkipObjectStreamPdf(1, size_t(8) << 20, 50, false);
        Ok = true;
        Mutool = Run("command -v mutool") == 0;
    }
};

const Files &files() {
    static Files f;
    return f;
}

// Every page's text through the SDK layer; the characters read.
size_t ours(const std::string &Path) {
    auto pdf = nv::sdk::CreateRealGdPictureSdk()->CreatePDF();
    if (pdf->LoadFromFile(nv::Utf8ToString(Path), false) != nv::sdk::GdPictureStatus::OK)
        return 0;
    size_t chars = 0;
    for (int32_t p = 1; p <= pdf->GetPageCount(); ++p)
        if (pdf->SelectPage(p) == nv::sdk::GdPictureStatus::OK)
            chars += pdf->GetPageText().size();
    return chars;
}

void run(benchmark::State &State, const std::string Files::*Which, bool Mutool) {
    const Files &f = files();
    if (!f.Ok)
        return State.SkipWithError("test files not made");
    if (Mutool && !f.Mutool)
        return State.SkipWithError("mutool not installed");
    for (auto _ : State) {
        if (Mutool)
            Run("mutool draw -F txt -o /dev/null " + f.*Which);
        else
            benchmark::DoNotOptimize(ours(f.*Which));
    }
}

// Ours beside the library's own tool on each file; the tool's slow readings of the damaged
// files once.
int registerAll() {
    const struct {
        const char *Name;
        const std::string Files::*Which;
        int MutoolIterations;
    } cases[] = {{"starved", &Files::Starved, 1},
                 {"healthy", &Files::Healthy, 3},
                 {"broken", &Files::Broken, 1},
                 {"skip", &Files::Skip, 1},
                 {"skipHealthy", &Files::SkipHealthy, 3}};
    for (const auto &c : cases) {
        benchmark::RegisterBenchmark((std::string(c.Name) + "Ours").c_str(), run, c.Which, false)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(3);
        benchmark::RegisterBenchmark((std::string(c.Name) + "Mutool").c_str(), run, c.Which, true)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(c.MutoolIterations);
    }
    return 0;
}

const int registered = registerAll();

} // namespace

BENCHMARK_MAIN();
