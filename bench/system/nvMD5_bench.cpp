// MD5 of a 100 MB buffer: TnvMD5 against OpenSSL's MD5 (the baseline) in the same run.
#include "system/nvMD5.h"

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/md5.h>

#include "bench/system/bench_buffer.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

const std::string &buffer() {
    return nv::bench::randomBuffer();
}

void BM_OpenSSL_MD5(benchmark::State &state) {
    const std::string &data = buffer();
    unsigned char digest[16];
    for (auto _ : state) {
        MD5(reinterpret_cast<const unsigned char *>(data.data()), data.size(), digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}

void BM_TnvMD5_GetMD5(benchmark::State &state) {
    const std::string &data = buffer();
    for (auto _ : state) {
        auto d = nv::TnvMD5::GetMD5(data.data(), int64_t(data.size()));
        benchmark::DoNotOptimize(d);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}

} // namespace

BENCHMARK(BM_OpenSSL_MD5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TnvMD5_GetMD5)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
