// Extraction of a package archive of 10,000 entries into its private folder: one file name in
// 10,000 folders ("d1/a.xml", "d2/a.xml", ...) against 10,000 distinct names. Each entry of
// the first gets the next free name of its base name; the goal is to stay within 3x of the
// second. The ratio is printed as the counter "vs_distinct" of the same-name run.
#include "config/nvConfigManager_package_internal.h"
#include "foundation/nvUnicode.h"

#include <benchmark/benchmark.h>
#include <zip.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

using namespace nv;

namespace {

constexpr int kEntries = 10000;

std::string makeArchive(bool sameName) {
    const std::string path = (std::filesystem::temp_directory_path() /
                              (sameName ? "nv-bench-pkg-same.zip" : "nv-bench-pkg-distinct.zip"))
                                 .string();
    int err = 0;
    zip_t *za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!za)
        throw std::runtime_error("zip_open");
    for (int i = 0; i < kEntries; ++i) {
        const std::string name = sameName
                                     ? "d" + std::to_string(i) + "/a.xml"
                                     : "d" + std::to_string(i) + "/a" + std::to_string(i) + ".xml";
        zip_source_t *src = zip_source_buffer(za, "", 0, 0);
        if (zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8) < 0)
            throw std::runtime_error("zip_file_add");
    }
    if (zip_close(za) != 0)
        throw std::runtime_error("zip_close");
    return path;
}

double extractSeconds(const std::string &zip) {
    const auto t0 = std::chrono::steady_clock::now();
    {
        package_detail::TnvPackageArchive archive;
        archive.Extract(Utf8ToString(zip));
        benchmark::DoNotOptimize(archive.Files().size());
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_ExtractDistinctNames(benchmark::State &state) {
    const std::string zip = makeArchive(false);
    for (auto _ : state)
        extractSeconds(zip);
    std::filesystem::remove(zip);
}

void BM_ExtractOneNameInManyFolders(benchmark::State &state) {
    const std::string same = makeArchive(true), distinct = makeArchive(false);
    double sameTotal = 0, distinctTotal = 0;
    for (auto _ : state) {
        sameTotal += extractSeconds(same);
        state.PauseTiming();
        distinctTotal += extractSeconds(distinct);
        state.ResumeTiming();
    }
    state.counters["vs_distinct"] = distinctTotal > 0 ? sameTotal / distinctTotal : 0;
    std::filesystem::remove(same);
    std::filesystem::remove(distinct);
}

} // namespace

BENCHMARK(BM_ExtractDistinctNames)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ExtractOneNameInManyFolders)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
