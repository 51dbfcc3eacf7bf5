// CRC-32 of a 100 MB buffer: TnvCRC and the cipher set's own routine against zlib's crc32
// (the baseline) in the same run.
#include "system/nvCRC.h"

#include "bench/system/bench_buffer.h"

#include <benchmark/benchmark.h>

#include <string>
#include <zlib.h>

namespace {

const std::string &buffer() {
    return nv::bench::randomBuffer();
}

void BM_zlib_crc32(benchmark::State &state) {
    const std::string &data = buffer();
    for (auto _ : state) {
        auto c = crc32_z(0, reinterpret_cast<const Bytef *>(data.data()), data.size());
        benchmark::DoNotOptimize(c);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}

void BM_TnvCRC_GetFromString(benchmark::State &state) {
    const std::string &data = buffer();
    for (auto _ : state) {
        auto c = nv::TnvCRC::GetFromString(data);
        benchmark::DoNotOptimize(c);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}

void BM_InternalUpdateCrc32(benchmark::State &state) {
    const std::string &data = buffer();
    for (auto _ : state) {
        auto c = nv::internal::UpdateCrc32(0, data.data(), data.size());
        benchmark::DoNotOptimize(c);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}

} // namespace

BENCHMARK(BM_zlib_crc32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TnvCRC_GetFromString)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InternalUpdateCrc32)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
