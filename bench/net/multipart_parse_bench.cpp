// Parsing a multipart body of three parts (10 MB; 100 MB with NV_BENCH_LARGE=1) against
// copying its bytes once. The parse is one pass: its time per byte stays flat from 10 MB
// to 100 MB.
#include "net/nvMultipartFormData.h"
#include "net/nvNet.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <random>

namespace {

// A body built by our own form: three file-like parts of pseudo-random bytes.
const nv::AnsiString &body(size_t size) {
    static std::map<size_t, nv::AnsiString> cache;
    auto it = cache.find(size);
    if (it != cache.end())
        return it->second;
    nv::TnvMultipartFormData form;
    std::mt19937_64 rng(42);
    for (int i = 0; i < 3; ++i) {
        nv::AnsiString bytes(size / 3, '\0');
        for (size_t k = 0; k + 8 <= bytes.size(); k += 8) {
            uint64_t v = rng();
            std::memcpy(&bytes[k], &v, 8);
        }
        nv::String name = u"part" + nv::String(1, char16_t(u'0' + i));
        nv::TnvMultipartFormDataPart *p = form.Add(name, nv::Variant(nv::String()));
        p->SetFileName(name + u".bin");
        p->SetContentType(u"application/octet-stream");
        p->SetValue(std::move(bytes));
    }
    return cache.emplace(size, form.ContentText()).first->second;
}

void BM_ParseMultipart(benchmark::State &state) {
    nv::AnsiString data = body(size_t(state.range(0)) << 20);
    for (auto _ : state) {
        nv::TMultiParts parts;
        if (!nv::TnvNet::ParseMultiPartData(data, parts, false) || parts.size() != 3)
            state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(parts.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}

void BM_CopyBytesOnce(benchmark::State &state) {
    const nv::AnsiString &data = body(size_t(state.range(0)) << 20);
    for (auto _ : state) {
        nv::AnsiString copy(data);
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}

void sizes(benchmark::internal::Benchmark *b) {
    b->Arg(10)->Unit(benchmark::kMillisecond);
    if (const char *large = std::getenv("NV_BENCH_LARGE"); large && *large == '1')
        b->Arg(100);
}

BENCHMARK(BM_ParseMultipart)->Apply(sizes);
BENCHMARK(BM_CopyBytesOnce)->Apply(sizes);

} // namespace

BENCHMARK_MAIN();
