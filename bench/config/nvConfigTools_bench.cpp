// Building and parsing configuration strings of 1,000 to 100,000 entries, beside pugixml
// saving and loading the same XML text (baseline, same run).
#include "config/nvConfigTools.h"
#include "foundation/nvUnicode.h"

#include <benchmark/benchmark.h>
#include <pugixml.hpp>

#include <string>
#include <vector>

using namespace nv;

namespace {

// Entries in groups of 50 below "Section<n>", with texts, integers and Booleans.
void fillList(TnvConfigTools &t, int64_t n) {
    t.ConfigList.reserve(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) {
        const String path = u"Section" + Utf8ToString(std::to_string(i / 50)) + u"/Key" +
                            Utf8ToString(std::to_string(i));
        Variant v;
        switch (i % 3) {
        case 0:
            v = Variant(u"value <" + Utf8ToString(std::to_string(i)) + u"> & more");
            break;
        case 1:
            v = Variant(int32_t(i));
            break;
        default:
            v = Variant(i % 2 == 0);
        }
        // A free slot is taken at the end: the list is filled front to back.
        t.ConfigList.emplace_back();
        TnvConfigPart &p = t.ConfigList.back();
        p.Active = true;
        p.Param = path;
        p.SORTL = path; // not used by the builder
        p.Value = v;
    }
}

std::string buildText(int64_t n) {
    TnvConfigTools t;
    fillList(t, n);
    return t.BuiltConfigString(u"nvConfig", false, true, false);
}

struct StringWriter : pugi::xml_writer {
    std::string out;
    void write(const void *data, size_t size) override {
        out.append(static_cast<const char *>(data), size);
    }
};

// Every benchmark runs its operation once before timing: the first use of fresh memory pays
// the system's page faults, which would otherwise dominate a single timed run.
void BM_ConfigTools_Build(benchmark::State &state) {
    TnvConfigTools t;
    fillList(t, state.range(0));
    t.BuiltConfigString(u"nvConfig", false, true, false);
    size_t bytes = 0;
    for (auto _ : state) {
        const AnsiString s = t.BuiltConfigString(u"nvConfig", false, true, false);
        bytes = s.size();
        benchmark::DoNotOptimize(s.data());
    }
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
}

void BM_Pugixml_Save(benchmark::State &state) {
    const std::string text = buildText(state.range(0));
    pugi::xml_document doc;
    doc.load_buffer(text.data(), text.size());
    {
        StringWriter w;
        doc.save(w, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
    }
    for (auto _ : state) {
        StringWriter w;
        doc.save(w, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
        benchmark::DoNotOptimize(w.out.data());
    }
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(static_cast<int64_t>(text.size()) * state.iterations());
}

// Parsing again into the same object (its list's storage is reused).
void BM_ConfigTools_Parse(benchmark::State &state) {
    const std::string text = buildText(state.range(0));
    TnvConfigTools t;
    t.ParseConfigString(text);
    for (auto _ : state) {
        if (!t.ParseConfigString(text))
            state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(t.ConfigList.data());
    }
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(static_cast<int64_t>(text.size()) * state.iterations());
}

// Parsing into a new object each time, which is freed afterwards.
void BM_ConfigTools_ParseNew(benchmark::State &state) {
    const std::string text = buildText(state.range(0));
    {
        TnvConfigTools t;
        t.ParseConfigString(text);
    }
    for (auto _ : state) {
        TnvConfigTools t;
        if (!t.ParseConfigString(text))
            state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(t.ConfigList.data());
    }
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(static_cast<int64_t>(text.size()) * state.iterations());
}

void BM_Pugixml_Load(benchmark::State &state) {
    const std::string text = buildText(state.range(0));
    {
        pugi::xml_document doc;
        doc.load_buffer(text.data(), text.size());
    }
    for (auto _ : state) {
        pugi::xml_document doc;
        if (!doc.load_buffer(text.data(), text.size()))
            state.SkipWithError("load failed");
        benchmark::DoNotOptimize(doc.first_child());
    }
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(static_cast<int64_t>(text.size()) * state.iterations());
}

// n AddNode calls of a script (add or replace by key) into an empty list; the time should grow
// linearly with n.
void BM_ConfigTools_AddNode(benchmark::State &state) {
    const int64_t n = state.range(0);
    std::vector<String> paths;
    paths.reserve(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i)
        paths.push_back(u"Section" + Utf8ToString(std::to_string(i / 50)) + u"/Key" +
                        Utf8ToString(std::to_string(i)));
    const auto addAll = [&] {
        TnvConfigTools t;
        for (int64_t i = 0; i < n; ++i)
            benchmark::DoNotOptimize(
                t.AddConfigParam(paths[static_cast<size_t>(i)], Variant(int32_t(i)), false, true));
    };
    addAll();
    for (auto _ : state)
        addAll();
    state.SetComplexityN(n);
    state.SetItemsProcessed(n * state.iterations());
}

} // namespace

BENCHMARK(BM_ConfigTools_AddNode)
    ->RangeMultiplier(10)
    ->Range(10000, 100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
BENCHMARK(BM_ConfigTools_Build)->RangeMultiplier(10)->Range(1000, 100000)->Complexity();
BENCHMARK(BM_Pugixml_Save)->RangeMultiplier(10)->Range(1000, 100000)->Complexity();
BENCHMARK(BM_ConfigTools_Parse)->RangeMultiplier(10)->Range(1000, 100000)->Complexity();
BENCHMARK(BM_ConfigTools_ParseNew)->RangeMultiplier(10)->Range(1000, 100000)->Complexity();
BENCHMARK(BM_Pugixml_Load)->RangeMultiplier(10)->Range(1000, 100000)->Complexity();
BENCHMARK_MAIN();
