// Token classification over the words of a recognised page (testdata/extraction/ocr-page.txt)
// against the baseline measured in the same run: one pass that only looks each character up
// in a 256-entry class table.
#include "extraction/pagecompiler/nvPluvexPageCompilerEvo3.h"
#include "foundation/nvUnicode.h"

#include <benchmark/benchmark.h>

#include <array>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

using namespace nv;

namespace {

// Reads the page on the first call and keeps the words, split at white space, for the rest of the
// process, so both benchmarks work on the same list.
const std::vector<String> &page_words() {
    static const std::vector<String> words = [] {
        std::ifstream in(std::string(NV_SOURCE_DIR) + "/testdata/extraction/ocr-page.txt");
        if (!in)
            throw std::runtime_error("testdata/extraction/ocr-page.txt is missing");
        std::vector<String> r;
        std::string w;
        while (in >> w)
            r.push_back(Utf8ToString(w));
        return r;
    }();
    return words;
}

void BM_GetAttributes(benchmark::State &state) {
    const auto &words = page_words();
    for (auto _ : state)
        for (const String &w : words)
            benchmark::DoNotOptimize(
                TnvStringTools::GetAttributes(w, TnvPageArea{nvPA_Undefined}, nvSG_Common));
    // One item is one word, which makes the items per second of the two benchmarks directly
    // comparable.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(words.size()));
}
BENCHMARK(BM_GetAttributes);

void BM_ClassTablePass(benchmark::State &state) {
    const auto &words = page_words();
    std::array<uint32_t, 256> table{};
    // The multiplication only has to give the entries different bits; the cast keeps the low 32.
    // Entry 2, for example, is 5308871522 - 4294967296 = 1013904226.
    for (size_t i = 0; i < table.size(); ++i)
        table[i] = static_cast<uint32_t>(i * 2654435761u);
    for (auto _ : state)
        for (const String &w : words) {
            uint32_t bits = 0;
            // Characters from 256 up have no entry and add nothing; the test also keeps the index
            // inside the table.
            for (char16_t c : w)
                bits |= c < 256 ? table[c] : 0u;
            // The result is consumed once for each word, as in BM_GetAttributes, so the pass
            // cannot be optimized away.
            benchmark::DoNotOptimize(bits);
        }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(words.size()));
}
BENCHMARK(BM_ClassTablePass);

} // namespace

BENCHMARK_MAIN();
