// Compressed strings against zlib's compress2/uncompress (the baseline, level 9) in the same run.
#include "foundation/nvStrings_compress.h"

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <zlib.h>

namespace {

// 4 MB of log-like text: compressible, but not trivially.
const std::string &input() {
    // The fixed seed gives the same text on every run, and the static keeps one copy that all four
    // benchmarks share.
    static const std::string data = [] {
        std::mt19937 rng(3);
        const char *words[] = {"invoice",    "number", "customer", "total",    "EUR",   "date",
                               "2024-03-15", "order",  "item",     "quantity", "ERROR", "INFO"};
        std::string s;
        // The size is tested before a group is added, so the text ends a few bytes above 4194304.
        while (s.size() < (4u << 20)) {
            s += words[rng() % 12];
            s += (rng() % 8 == 0) ? "\r\n" : " ";
            s += std::to_string(rng() % 100000);
            s += ' ';
        }
        return s;
    }();
    return data;
}

void BM_zlib_compress2(benchmark::State &state) {
    const std::string &in = input();
    // compressBound is zlib's upper limit for this input size, so compress2 cannot run out of
    // room.
    std::string out(compressBound(uLong(in.size())), '\0');
    for (auto _ : state) {
        // len goes in as the capacity and comes out as the compressed size. It must be set again
        // each time, or the last result would become the next capacity.
        uLongf len = uLongf(out.size());
        compress2(reinterpret_cast<Bytef *>(out.data()), &len,
                  reinterpret_cast<const Bytef *>(in.data()), uLong(in.size()), 9);
        benchmark::DoNotOptimize(len);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}

void BM_CompressString(benchmark::State &state) {
    const std::string &in = input();
    for (auto _ : state) {
        // The result is a new string each time, so its allocation is measured, while the zlib
        // baseline reuses one buffer.
        auto c = nv::TnvStringsCompress::CompressString(in);
        benchmark::DoNotOptimize(c);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}

void BM_zlib_uncompress(benchmark::State &state) {
    const std::string &in = input();
    std::string packed(compressBound(uLong(in.size())), '\0');
    uLongf plen = uLongf(packed.size());
    // Packed once outside the loop; plen then holds the real length, which is less than the size
    // of the buffer.
    compress2(reinterpret_cast<Bytef *>(packed.data()), &plen,
              reinterpret_cast<const Bytef *>(in.data()), uLong(in.size()), 9);
    // Exactly the original size, which uncompress needs as a minimum.
    std::string out(in.size(), '\0');
    for (auto _ : state) {
        uLongf len = uLongf(out.size());
        uncompress(reinterpret_cast<Bytef *>(out.data()), &len,
                   reinterpret_cast<const Bytef *>(packed.data()), plen);
        benchmark::DoNotOptimize(len);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}

void BM_DecompressString(benchmark::State &state) {
    // Packed by CompressString and not by compress2, so that the input is in the form
    // DecompressString reads.
    const std::string packed = nv::TnvStringsCompress::CompressString(input());
    for (auto _ : state) {
        auto d = nv::TnvStringsCompress::DecompressString(packed);
        benchmark::DoNotOptimize(d);
    }
    // Counts unpacked bytes, as the other three do, so all rates refer to the same 4 MB.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(input().size()));
}

} // namespace

BENCHMARK(BM_zlib_compress2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompressString)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_zlib_uncompress)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecompressString)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
