// Query of the SAP table reader over the stand-in RFC library: 10 fields per row, 10,000 and
// 100,000 rows. The time per row should stay flat (linear in the rows).
#include "net/nvSAPEvo3.h"

#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdlib>
#include <string>

namespace {

using namespace nv;

struct Controls {
    void (*SetJournal)(int);
    void (*DefineTable)(const char *, const char *);
    void (*AddRow)(const char *, const char *);
    void (*ClearTables)();
};

const Controls &fake() {
    static const Controls c = [] {
        // fillTable comes here before the benchmark makes its TnvSAP, so the variable is set by
        // then; the final 1 replaces a value already in the environment.
        setenv("NV_SAPNWRFC_LIBRARY", NV_FAKE_SAPNWRFC, 1);
        // The handle is never closed, which keeps the pointers valid until the process ends.
        // Loading the same file again in this process gives the same library with the same data.
        void *h = dlopen(NV_FAKE_SAPNWRFC, RTLD_NOW | RTLD_LOCAL);
        if (!h)
            std::abort();
        Controls r;
        r.SetJournal = reinterpret_cast<decltype(r.SetJournal)>(dlsym(h, "FakeRfc_SetJournal"));
        r.DefineTable = reinterpret_cast<decltype(r.DefineTable)>(dlsym(h, "FakeRfc_DefineTable"));
        r.AddRow = reinterpret_cast<decltype(r.AddRow)>(dlsym(h, "FakeRfc_AddRow"));
        r.ClearTables = reinterpret_cast<decltype(r.ClearTables)>(dlsym(h, "FakeRfc_ClearTables"));
        return r;
    }();
    return c;
}

void fillTable(int64_t rows) {
    const Controls &c = fake();
    c.SetJournal(0);
    // The library stays loaded between runs, so the tables are cleared before each fill; rows left
    // from the 10,000 case would upset the row count check of the next one.
    c.ClearTables();
    c.DefineTable("ZBENCH", "MATNR:C:18,WERKS:C:4,ERSDA:D:8,MENGE:P:13,ANZ:I:10,ZEIT:T:6,"
                            "TEXT:C:40,PREIS:F:16,MEINS:C:3,FLAG:X:1");
    for (int64_t i = 0; i < rows; ++i) {
        const std::string n = std::to_string(i);
        // Ten values parted by tabs, in the order of the fields defined above; row 7 has 7.25 for
        // MENGE, 7 for ANZ and 7.5 for PREIS.
        const std::string row = "MAT" + n + "\t1000\t20240131\t" + n + ".25\t" + n +
                                "\t120000\tdescription of row " + n + "\t" + n + ".5\tPCE\tX";
        c.AddRow("ZBENCH", row.c_str());
    }
}

void BM_SapQuery(benchmark::State &state) {
    const int64_t rows = state.range(0);
    fillTable(rows);
    TnvSAPConnectionParameter p;
    p.User = u"TESTER";
    p.Password = u"secret";
    TnvSAP sap(p);
    TnvSapTable result;
    for (auto _ : state) {
        sap.ReadTables()->Query(u"ZBENCH", u"", {}, result, 0, u"Z_NV_READ_TABLE");
        if (result.GetRowCount() != uint64_t(rows))
            state.SkipWithError("wrong row count");
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations() * rows);
    // Complexity() fits the measured times against this N.
    state.SetComplexityN(rows);
}
BENCHMARK(BM_SapQuery)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Complexity();

} // namespace

BENCHMARK_MAIN();
