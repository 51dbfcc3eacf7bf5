// Writing the compiler definition of a project for a two-level chain (40 merge rules, 27
// word lists) on SQLite and on a private MariaDB server, against the baseline measured in
// the same run: raw prepared SQL reading the same two subtrees, one recursive query each.
#include "config/nvConfigManager.h"
#include "extraction/nvPluvexProject.h"
#include "foundation/nvUnicode.h"
#include "platform/db/nvDbSchema.h"

#include "nvDbTestServer.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

using namespace nv;

namespace {

// Ends in a slash because node names are appended to it directly, as in kBenchRoot + u"BenchBase".
const String kBenchRoot = u"/norvik/Software/norvik Pluvex/Compiler/";
// Each name becomes one value under BenchBase/Lists; BenchChild gets no lists of its own.
const char *const kListKeys[] = {"CURRENCY_CODES",
                                 "CURRENCY_SYMBOLS",
                                 "KEYWORDS_COMMON",
                                 "MERGEWORDS_SPACETYPED",
                                 "SPLITWORDS_IDENTIFIER",
                                 "SPLITWORDS_NUMERIC",
                                 "ABBREVIATIONS",
                                 "DOCUMENTTYPES",
                                 "STOPWORDS_WWW",
                                 "UNITS_AREA",
                                 "UNITS_LENGTH",
                                 "UNITS_PIECE",
                                 "UNITS_RATIO",
                                 "UNITS_VOLUME",
                                 "UNITS_WEIGHT",
                                 "UNITS_ELECTRICITY",
                                 "SUFFIXES_KEYWORDS_NUMBERS",
                                 "SUFFIXES_KEYWORDS_DATES",
                                 "PREFIXES_KEYWORDS_NUMBERS",
                                 "PREFIXES_KEYWORDS_DATES",
                                 "UNITS_AREA_X1",
                                 "UNITS_AREA_X2",
                                 "UNITS_AREA_X3",
                                 "UNITS_AREA_X4",
                                 "UNITS_AREA_X5",
                                 "UNITS_AREA_X6",
                                 "UNITS_AREA_X7"};

// Owns one filled configuration table and the manager on it. The constructor throws when a step
// fails, so a benchmark gets either a complete tree or an exception it reports as its error.
struct DefinitionBackend {
    std::string dir, cs;
    TnvConfigDbSettings settings;
    std::unique_ptr<TnvConfigManager> tree;
    std::string baseId, childId;

    explicit DefinitionBackend(bool maria) {
        char tmpl[] = "/tmp/nv-bench-def-XXXXXX";
        if (!::mkdtemp(tmpl))
            throw std::runtime_error("mkdtemp");
        dir = tmpl;
        cs = maria ? db::test::MariaDbServer::shared().connection_string()
                   : "Provider=SQLite;Data Source=" + dir + "/system.db";
        // This connection prepares the table before the manager below is created on the same
        // connection string. The drop matters for the shared server, where the table may already
        // exist; the SQLite file lies in a new directory.
        db::Connection c(cs);
        c.open();
        c.execute("DROP TABLE IF EXISTS nv_configuration");
        db::create_configuration_schema(c);
        tree = std::make_unique<TnvConfigManager>(false, Utf8ToString(cs), u"nv_configuration");
        tree->BackupChanges = false;
        // The base takes rules 0 to 19 and the child 20 to 39, so no rule name occurs twice along
        // the chain. The empty parent leaves the base without a Parent value.
        fill(u"BenchBase", String(), 0);
        fill(u"BenchChild", u"BenchBase", 20);
        for (const char *key : kListKeys) {
            String words;
            // Every word ends in a line break, the last one too:
            // "UNITS_AREA_0\r\nUNITS_AREA_1\r\n" and so on up to _19.
            for (int i = 0; i < 20; ++i)
                words += Utf8ToString(std::string(key) + "_" + std::to_string(i)) + u"\r\n";
            set(u"BenchBase/Lists", Utf8ToString(key), words);
        }
        // Looked up once the nodes have been written; BM_RawSubtreeSql binds these IDs as the
        // roots of its two reads.
        baseId = tree->GetParentTreeId(kBenchRoot + u"BenchBase", false, false).Str();
        childId = tree->GetParentTreeId(kBenchRoot + u"BenchChild", false, false).Str();
    }
    ~DefinitionBackend() {
        // The manager goes first, since with SQLite its database file lies in the directory
        // removed next.
        tree.reset();
        std::filesystem::remove_all(dir);
    }
    void set(const String &node, const String &name, const Variant &value) {
        if (!tree->SetConfigValue(kBenchRoot + node, name, value))
            throw std::runtime_error(StringToUtf8(tree->Message.Get()));
    }
    // 20 rules of eight properties each.
    void fill(const String &name, const String &parent, int first) {
        set(name, u"Mode", String(u"nvDM_Extend"));
        if (!parent.empty())
            set(name, u"Parent", parent);
        for (int i = first; i < first + 20; ++i) {
            const String rule = name + u"/Merge/Rule" + Utf8ToString(std::to_string(i));
            set(rule, u"Active", true);
            set(rule, u"AttributeRequirements", String(u"[nvEA_Text, nvEA_Numeric]"));
            set(rule, u"MergeConditions", String(u"[nvMC_CompileElementsByRegEx]"));
            set(rule, u"ProcessPriority", String(u"nvPP_Normal"));
            set(rule, u"DataType", String(u"nvDT_Identifier_Invoice"));
            set(rule, u"ValidationRegEx", String(u"[A-Z]{2}\\d{6}\r\n\\d{8}"));
            set(rule, u"KeyWords", String(u"RECHNUNG\r\nINVOICE\r\nFACTURE"));
            set(rule, u"MaxLength", int32_t{20});
        }
    }
};

// Builds each backend at its first use and keeps it until the program ends, so both benchmarks
// read the same rows and filling stays outside the timed loops. If the constructor throws, the
// slot stays empty and the next call tries again.
DefinitionBackend &backend(bool maria) {
    static std::unique_ptr<DefinitionBackend> b[2];
    if (!b[maria])
        b[maria] = std::make_unique<DefinitionBackend>(maria);
    return *b[maria];
}

// Times SetDefinition together with the merge of the chain, starting from the child. One settings
// object serves all iterations.
void BM_WriteDefinition(benchmark::State &state) {
    try {
        DefinitionBackend &b = backend(state.range(0) != 0);
        TnvPageCompilerSettings settings;
        for (auto _ : state) {
            settings.SetDefinition(u"BenchChild", *b.tree);
            benchmark::DoNotOptimize(settings.MergeDefinitions().Count());
        }
        // Checked after the timed loop, so that a chain loaded only in part shows up as an error
        // and not as a fast result.
        if (settings.MergeDefinitions().Count() != 70)
            state.SkipWithError("the chain did not load");
    } catch (const std::exception &e) {
        state.SkipWithError(e.what());
    }
}
// Argument 0 selects SQLite and 1 MariaDB.
BENCHMARK(BM_WriteDefinition)->Arg(0)->Arg(1)->ArgName("maria");

void BM_RawSubtreeSql(benchmark::State &state) {
    try {
        DefinitionBackend &b = backend(state.range(0) != 0);
        db::Connection c(b.cs);
        c.open();
        // The recursive part collects the root's ID and those of the TREE rows below it; the outer
        // select then returns the direct children of each, values and subtrees alike. The root's
        // own row is therefore not in the result. Prepared once, outside the timing, as is the
        // connection.
        db::Query q(c, "WITH RECURSIVE sub(NID) AS (SELECT ID FROM nv_configuration WHERE ID = "
                       ":ROOTID UNION ALL SELECT c.ID FROM nv_configuration c JOIN sub s ON "
                       "c.PARENTID = s.NID WHERE c.DATATYPE = 'TREE') SELECT r.ID, r.PARENTID, "
                       "r.DATATYPE, r.KEYNAME, r.KEYVALUE FROM nv_configuration r JOIN sub s ON "
                       "r.PARENTID = s.NID ORDER BY r.KEYNAME");
        for (auto _ : state) {
            size_t bytes = 0;
            // The two nodes are siblings under kBenchRoot, so neither subtree contains the other
            // and each needs its own run.
            for (const std::string *id : {&b.childId, &b.baseId}) {
                q.bind("ROOTID", *id);
                // Converting all five columns to text makes the baseline fetch the contents too,
                // not just step over rows; the byte sum keeps that work from being optimized away.
                for (db::DataSet ds = q.open(); !ds.eof(); ds.next())
                    for (size_t i = 0; i < 5; ++i)
                        bytes += ds.value(i).as_text().size();
            }
            benchmark::DoNotOptimize(bytes);
        }
    } catch (const std::exception &e) {
        state.SkipWithError(e.what());
    }
}
BENCHMARK(BM_RawSubtreeSql)->Arg(0)->Arg(1)->ArgName("maria");

} // namespace

BENCHMARK_MAIN();
