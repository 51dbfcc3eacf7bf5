// Loading and saving a Pluvex project on SQLite and on a private MariaDB server, each beside
// the baseline measured in the same run:
//  - LoadProject of 10 forms x 30 fields with a compiler definition, a header and a table
//    field scheme and 50 resources, against raw prepared SQL reading the same five subtrees
//    (one recursive query each);
//  - SaveProject of a new project of 10 forms x 30 fields, against raw prepared inserts of the
//    same rows in one transaction.
#include "config/nvConfigManager.h"
#include "config/nvConfigSeams.h"
#include "extraction/nvPluvexTools.h"
#include "foundation/nvUnicode.h"
#include "platform/db/nvDbSchema.h"
#include "system/nvToolsEvo2.h"

#include "nvDbTestServer.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace nv;

namespace {

// These two sizes shape the saved projects and the raw inserts alike, and BM_LoadProject checks
// their product, 300 fields, at its end. kFields also sizes the header scheme, so that each form
// field has a scheme entry of the same name.
constexpr int kForms = 10;
constexpr int kFields = 30;

String n2s(int i) {
    return Utf8ToString(std::to_string(i));
}

// One field as an editor fills it: every saved member set.
TnvPluvexField bench_field(int i) {
    TnvPluvexField f;
    f.Active = true;
    f.Changed = true;
    f.Name = u"Field" + n2s(i);
    f.Description = u"description of field " + n2s(i);
    f.FieldType = nvXFT_Extraction;
    // Every third field, from Field0 on, is a position field: of 30 fields 10 are position fields
    // and 20 are header fields.
    f.Scope = i % 3 ? nvXFS_Header : nvXFS_Position;
    // The last two numbers must agree with the first four: 110 - 10 = 100 and 60 - 20 = 40.
    // ExtractionZone below keeps the same rule with 4 - 1 = 3 and 6 - 2 = 4.
    f.ZoneArea = {10, 20, 110, 60, 100, 40};
    f.ZonePage = 1;
    f.Keywords = u"Invoice number\nInvoice no.\nRechnungsnummer";
    f.KeywordAccuracy = 80;
    f.ExtractionType = nvXXT_NextValueToKeyword_Right;
    f.ExtractionZone = {1, 2, 4, 6, 3, 4};
    f.ExtractRegEx = u"[A-Z]{2}\\d{6}";
    f.ClassifyAccuracy = 90;
    f.SplitEvent = nvXSE_OnChange;
    f.DataFieldType = nvDT_Number_Integer;
    return f;
}

// Expects a freshly constructed project: the forms are resized to kForms, but the fields are
// appended, so a project that already had fields would end up with more than kFields in a form.
void bench_project(TnvPluvexProject &P, const String &Name) {
    P.Name = Name;
    P.Active = true;
    P.Notes = u"benchmark project";
    P.Template.FileName = u"template.pdf";
    P.Template.RAWData = std::string(2000, 'r');
    P.Forms.resize(kForms);
    for (int f = 0; f < kForms; ++f) {
        TnvPluvexFormDefinition &form = P.Forms[size_t(f)];
        form.Active = true;
        // The id is given before the save, which the check load at the end of the ProjectBackend
        // constructor relies on.
        form.Id = TnvTools::CreateId();
        form.Name = u"Form" + n2s(f);
        form.Description = u"form " + n2s(f);
        form.BackgroundForm.ImageQuality = 90;
        for (int i = 0; i < kFields; ++i)
            form.Fields.push_back(bench_field(i));
    }
}

// One database with the project "Bench" and everything it refers to, plus the settings override
// and the tree object used to fill it. The override captures this, so the object must stay at its
// address; backend() therefore keeps it behind a unique_ptr.
struct ProjectBackend {
    std::string dir, cs;
    TnvConfigDbSettings settings;
    std::optional<ScopedSeamOverride<TnvConfigSeams>> seams;
    std::unique_ptr<TnvConfigManager> tree;
    std::vector<std::string> subtreeIds; // the five subtrees a load reads
    TnvPluvexTools tools;
    // Numbers the projects of BM_SaveNewProject. It lives here and not in the benchmark function
    // because the library may call that function several times, and a name used twice would no
    // longer be a new project.
    int saved = 0;

    // The steps build on each other: directory and connection string, empty table, settings
    // override, tree object, saved project, linked subtrees, their ids, and last a trial load. A
    // failing step throws, and the benchmark that asked for the backend reports it as skipped.
    explicit ProjectBackend(bool maria) {
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/nv-bench-project-XXXXXX";
        if (!::mkdtemp(tmpl))
            throw std::runtime_error("mkdtemp");
        dir = tmpl;
        // The two variables set next are overwritten if they exist, so they point into this
        // temporary directory whatever the caller's environment held.
        std::filesystem::create_directories(dir + "/sys");
        ::setenv("NORVIK_REGISTRY", (dir + "/registry").c_str(), 1);
        ::setenv("ZUDUVOVEV", (dir + "/sys").c_str(), 1);
        // The SQLite file lies inside dir and goes away with it, whereas the MariaDB server is
        // shared and outlives this object.
        cs = maria ? db::test::MariaDbServer::shared().connection_string()
                   : "Provider=SQLite;Data Source=" + dir + "/system.db";
        db::Connection c(cs);
        c.open();
        // On the shared server the table may be left from an earlier use; in a new SQLite file
        // there is none, and IF EXISTS lets the statement pass.
        c.execute("DROP TABLE IF EXISTS nv_configuration");
        db::create_configuration_schema(c);
        settings.ReconnectDelayMs = 0;
        settings.ConnectionString = Utf8ToString(cs);
        // Has to be in force before the tree object is made, since the connection string reaches
        // it through this reader. The reader hands out a copy of settings each time it is asked.
        seams.emplace(ConfigSeams(), [this](TnvConfigSeams &s) {
            s.DbSettingsReader = [this] { return settings; };
        });
        tree = std::make_unique<TnvConfigManager>(true, String(), u"nv_configuration");
        tree->BackupChanges = false;

        TnvPluvexProject p;
        bench_project(p, u"Bench");
        if (!tools.SaveProject(p))
            throw std::runtime_error(StringToUtf8(tools.Message));
        // bench_project sets no compiler definition, schemes or resources, so the links are
        // written straight to the node that the save has just created. Each value names a node
        // filled further down: BenchDef, BenchHead, BenchTab and BenchRes.
        const String project = u"/norvik/Software/norvik Pluvex/Projects/Bench";
        set(project, u"Id", String(u"0123456789ABCDEF0123456789ABCDEF"));
        set(project, u"PageCompilerDefinition", String(u"BenchDef"));
        set(project, u"FieldScheme", String(u"BenchHead"));
        set(project, u"TableFieldScheme", String(u"BenchTab"));
        set(project, u"ResourceNode", String(u"BenchRes"));
        const String def = u"/norvik/Software/norvik Pluvex/Compiler/BenchDef";
        set(def, u"Mode", String(u"nvDM_Extend"));
        // Each rule is a node of its own below Merge, so the definition adds 20 small nodes to the
        // subtree and not just 20 values.
        for (int i = 0; i < 20; ++i) {
            const String rule = def + u"/Merge/Rule" + n2s(i);
            set(rule, u"Active", true);
            set(rule, u"DataType", String(u"nvDT_Identifier_Invoice"));
            set(rule, u"KeyWords", String(u"RECHNUNG\r\nINVOICE"));
        }
        set(def + u"/Lists", u"CURRENCY_CODES", String(u"EUR\r\nUSD\r\nCHF"));
        // The entries are called Field0 to Field29, exactly the names bench_field gives to the
        // fields of every form.
        const String head = u"/norvik/Schemes/Fields/BenchHead";
        String subject;
        for (int i = 0; i < kFields; ++i) {
            const String field = head + u"/Field" + n2s(i);
            set(field, u"ExternalField", u"EXT_" + n2s(i));
            set(field, u"Mandatory", true);
            set(field, u"FieldType", int32_t{0});
            set(field, u"EnhancedFieldType", String(u"FLOAT"));
            // Builds "Field0,Field1,...,Field29" with no leading comma. The brackets round the
            // second part are needed: they make it a String first, as two bare literals cannot be
            // added.
            subject += (i ? u"," : u"") + (u"Field" + n2s(i));
        }
        set(head, u"SubjectFields", subject);
        // The table scheme has ten columns, Col0 to Col9, and lists them under Fields, where the
        // header scheme uses SubjectFields.
        const String tab = u"/norvik/Schemes/Fields/BenchTab";
        String columns;
        for (int i = 0; i < 10; ++i) {
            const String field = tab + u"/Col" + n2s(i);
            set(field, u"TechnicalName", u"Col" + n2s(i));
            set(field, u"ExternalField", u"EXTCOL_" + n2s(i));
            columns += (i ? u"," : u"") + (u"Col" + n2s(i));
        }
        set(tab, u"Fields", columns);
        // Res0 to Res24 sit directly in the resource node and Res25 to Res49 in its child Sub, so
        // a reader has to descend one level to find all 50.
        const String res = u"/norvik/Resources/BenchRes";
        for (int i = 0; i < 50; ++i)
            set(res + (i < 25 ? u"" : u"/Sub"), u"Res" + n2s(i), u"resource text " + n2s(i));
        // The ids are looked up once, after all five nodes have been written, so that the raw SQL
        // benchmark can start from them without paying for the path lookup.
        for (const String &key : {project, def, head, tab, res})
            subtreeIds.push_back(tree->GetParentTreeId(key, false, false).Str());
        // Every form already has its id: the loads write nothing.
        TnvPluvexProject check;
        // A project that cannot be loaded stops the setup here, before anything is timed.
        if (!tools.LoadProject(u"Bench", check, true, false, false))
            throw std::runtime_error(StringToUtf8(tools.Message));
    }
    // The tree object goes first, because it holds a connection to the database, then the override
    // it got its settings through, and last the directory with the SQLite file.
    ~ProjectBackend() {
        tree.reset();
        seams.reset();
        std::filesystem::remove_all(dir);
    }
    // Turns a refused write into an exception, so that no benchmark runs on a half-filled tree.
    void set(const String &key, const String &name, const Variant &value) {
        if (!tree->SetConfigValue(key, name, value))
            throw std::runtime_error(StringToUtf8(tree->Message.Get()));
    }
};

// The backend of a benchmark; the tree objects its calls create connect to it (the settings
// reader is process-wide, and the other backend may have been made since).
ProjectBackend &backend(bool maria) {
    // Index 0 is SQLite and 1 is MariaDB. Each is built on first use and kept until the process
    // ends; if its constructor throws, the slot stays empty and the next call tries again.
    static std::unique_ptr<ProjectBackend> b[2];
    if (!b[maria])
        b[maria] = std::make_unique<ProjectBackend>(maria);
    ProjectBackend *chosen = b[maria].get();
    static std::optional<ScopedSeamOverride<TnvConfigSeams>> inForce;
    // The override of the previous call ends before the next one starts, so they do not pile up.
    // This happens on every call, even when the same backend is asked for twice.
    inForce.reset();
    inForce.emplace(ConfigSeams(), [chosen](TnvConfigSeams &s) {
        // Captures the pointer by value: the local variable is gone after the return, while the
        // object it points to is owned by the static array.
        s.DbSettingsReader = [chosen] { return chosen->settings; };
    });
    return *chosen;
}

void BM_LoadProject(benchmark::State &state) {
    try {
        ProjectBackend &b = backend(state.range(0) != 0);
        size_t fields = 0;
        for (auto _ : state) {
            // A new project for each iteration, so every load fills an empty object; constructing
            // and destroying it is part of the measured time.
            TnvPluvexProject p;
            if (!b.tools.LoadProject(u"Bench", p, true, false, false)) {
                // The library requires the loop to be left after SkipWithError, hence the return.
                state.SkipWithError(StringToUtf8(b.tools.Message).c_str());
                return;
            }
            // Multiplies the number of forms by the field count of the first, which is enough here
            // because all forms are built alike: 10 * 30 = 300.
            fields = p.Forms.size() * p.Forms[0].Fields.size();
            benchmark::DoNotOptimize(p.Scripting.Resources.size());
        }
        if (fields != size_t(kForms * kFields))
            state.SkipWithError("the project did not load whole");
    } catch (const std::exception &e) {
        state.SkipWithError(e.what());
    }
}
// The argument picks the backend, and the name makes the two runs appear as maria:0 (SQLite) and
// maria:1 (MariaDB).
BENCHMARK(BM_LoadProject)->Arg(0)->Arg(1)->ArgName("maria")->Unit(benchmark::kMillisecond);

void BM_RawProjectSubtreesSql(benchmark::State &state) {
    try {
        ProjectBackend &b = backend(state.range(0) != 0);
        // A connection of its own, so the baseline goes past the tree object entirely.
        db::Connection c(b.cs);
        c.open();
        // The recursive part collects the ids of the root and of all TREE nodes below it; the
        // outer SELECT then returns every row whose parent is among them, values and child nodes
        // alike. For BenchRes the recursion adds Sub, and through it Res25 to Res49 are found. The
        // row of the root itself is not returned.
        db::Query q(c, "WITH RECURSIVE sub(NID) AS (SELECT ID FROM nv_configuration WHERE ID = "
                       ":ROOTID UNION ALL SELECT c.ID FROM nv_configuration c JOIN sub s ON "
                       "c.PARENTID = s.NID WHERE c.DATATYPE = 'TREE') SELECT r.ID, r.PARENTID, "
                       "r.DATATYPE, r.KEYNAME, r.KEYVALUE FROM nv_configuration r JOIN sub s ON "
                       "r.PARENTID = s.NID ORDER BY r.KEYNAME");
        // The statement is prepared once, outside the timing; an iteration binds and runs it once
        // for each of the five subtrees.
        for (auto _ : state) {
            // Adding up the text lengths of all five columns makes the loop fetch every value and
            // gives the optimizer a result it has to keep.
            size_t bytes = 0;
            for (const std::string &id : b.subtreeIds) {
                q.bind("ROOTID", id);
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
BENCHMARK(BM_RawProjectSubtreesSql)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("maria")
    ->Unit(benchmark::kMillisecond);

void BM_SaveNewProject(benchmark::State &state) {
    try {
        ProjectBackend &b = backend(state.range(0) != 0);
        for (auto _ : state) {
            // Filling 300 fields and creating the form ids is not part of a save, so the clock
            // stands still meanwhile.
            state.PauseTiming();
            TnvPluvexProject p;
            bench_project(p, u"New" + n2s(b.saved++));
            state.ResumeTiming();
            if (!b.tools.SaveProject(p)) {
                state.SkipWithError(StringToUtf8(b.tools.Message).c_str());
                return;
            }
        }
    } catch (const std::exception &e) {
        state.SkipWithError(e.what());
    }
}
BENCHMARK(BM_SaveNewProject)->Arg(0)->Arg(1)->ArgName("maria")->Unit(benchmark::kMillisecond);

// The rows a save of a new project writes: its nodes and their properties, inserted one by
// one with a prepared statement in one transaction.
void BM_RawProjectInserts(benchmark::State &state) {
    try {
        ProjectBackend &b = backend(state.range(0) != 0);
        db::Connection c(b.cs);
        c.open();
        db::Query ins(c, "INSERT INTO nv_configuration (ID, PARENTID, KEYNAME, DATATYPE, "
                         "KEYVALUE) VALUES (:ID, :PARENTID, :KEYNAME, :DATATYPE, :KEYVALUE)");
        // This node exists because the backend saved "Bench" below it; the raw projects become its
        // siblings.
        const std::string projects =
            b.tree->GetParentTreeId(u"/norvik/Software/norvik Pluvex/Projects", false, false).Str();
        static int n = 0; // the benchmark runs more than once: every project is new
        for (auto _ : state) {
            // Inserts one row and returns its new id, which the caller passes as the parent of the
            // rows below it. A node therefore has to be inserted before its children.
            const auto row = [&](const std::string &parent, const std::string &name,
                                 const std::string &type, const std::string &value) {
                const std::string id = TnvTools::CreateId().Str();
                ins.bind("ID", id)
                    .bind("PARENTID", parent)
                    .bind("KEYNAME", name)
                    .bind("DATATYPE", type)
                    .bind("KEYVALUE", value);
                ins.execute();
                return id;
            };
            // One transaction for each project, opened and committed inside the timed loop, so the
            // cost of the commit counts.
            db::Transaction tx(c);
            const std::string project = row(projects, "Raw" + std::to_string(n++), "TREE", "");
            for (const char *p : {"Active", "Name", "Notes"})
                row(project, p, "UCS4STR", "value");
            const std::string tmpl = row(project, "Template", "TREE", "");
            row(tmpl, "FileName", "UCS4STR", "template.pdf");
            for (const char *p : {"RAWData", "XMLData", "CompilerData", "ViewData"})
                row(tmpl, p, "BINARY", std::string(2700, 'c'));
            const std::string forms = row(project, "Forms", "TREE", "");
            // A form takes 1 + 8 + 1 rows of its own and 30 * 31 for its fields, 940 together. Ten
            // forms make 9400, and with the 11 rows of project, template and Forms node one
            // iteration inserts 9411 rows.
            for (int f = 0; f < kForms; ++f) {
                const std::string form = row(forms, "Form" + std::to_string(f), "TREE", "");
                for (int p = 0; p < 8; ++p)
                    row(form, "FormProperty" + std::to_string(p), "UCS4STR", "form value");
                const std::string fields = row(form, "Fields", "TREE", "");
                for (int i = 0; i < kFields; ++i) {
                    const std::string field = row(fields, "Field" + std::to_string(i), "TREE", "");
                    for (int p = 0; p < 30; ++p)
                        row(field, "FieldProperty" + std::to_string(p), "UCS4STR",
                            "field value of some length");
                }
            }
            tx.commit();
        }
    } catch (const std::exception &e) {
        state.SkipWithError(e.what());
    }
}
BENCHMARK(BM_RawProjectInserts)->Arg(0)->Arg(1)->ArgName("maria")->Unit(benchmark::kMillisecond);

} // namespace

namespace {

// The fixed part of every load and save: the tree object each call creates (connection,
// layout probe, well-known nodes, watchdog thread).
void BM_TreeObjectOfACall(benchmark::State &state) {
    try {
        // Called for its effect, not its result: it puts the settings reader of the wanted
        // database in force, which the tree objects below then use.
        backend(state.range(0) != 0);
        for (auto _ : state) {
            // Constructed and destroyed in each iteration, so both setup and shutdown are
            // measured.
            TnvConfigManager t(true, String(), u"nv_configuration");
            benchmark::DoNotOptimize(t.CacheSize);
        }
    } catch (const std::exception &e) {
        state.SkipWithError(e.what());
    }
}
BENCHMARK(BM_TreeObjectOfACall)->Arg(0)->Arg(1)->ArgName("maria")->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
