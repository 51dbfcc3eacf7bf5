// The document compiler call, its result reader and our compiler, each beside its baseline in
// the same run: reading a 50-page result zip against libzip + pugixml reading and parsing the
// same members; CompileDocument with the stand-in compiler against posix_spawn + waitpid of
// it; nvpluvexcompiler on a 20-page digital PDF against pdftotext -bbox-layout, and on a
// 3-page 300 dpi TIFF against one tesseract tsv run.
#include "bench/imaging/imaging_bench_common.h"
#include "extraction/nvPluvexTools.h"
#include "foundation/nvUnicode.h"
#include "platform/nvProcessHeap.h"

#include <benchmark/benchmark.h>
#include <cairo-pdf.h>
#include <cairo.h>
#include <pugixml.hpp>
#include <zip.h>

#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char **environ;

namespace {

using nv::imaging_bench::Run;

// Pages of 40 lines of text in Liberation Sans.
void benchDrawPdf(const std::string &Path, int Pages) {
    // The page is A4 in points; the last of the 40 lines sits at 60 + 39 * 18 = 762, above the
    // lower edge at 842.
    cairo_surface_t *s = cairo_pdf_surface_create(Path.c_str(), 595, 842);
    cairo_t *c = cairo_create(s);
    for (int p = 0; p < Pages; ++p) {
        cairo_select_font_face(c, "Liberation Sans", CAIRO_FONT_SLANT_NORMAL,
                               CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(c, 11);
        for (int line = 0; line < 40; ++line) {
            cairo_move_to(c, 60, 60 + line * 18);
            const std::string text = "Invoice line " + std::to_string(line) +
                                     " quick brown fox jumps over the lazy dog 4711,00 EUR";
            cairo_show_text(c, text.c_str());
        }
        cairo_show_page(c);
    }
    // The context holds a reference to the surface, so cairo finishes writing the PDF only when
    // both are released. This has to happen before another program opens the file.
    cairo_destroy(c);
    cairo_surface_destroy(s);
}

struct BenchFiles : nv::imaging_bench::ScratchDir {
    std::string Zip, Pdf, Tiff, Source;
    // Member 0 is the font table and member p is page p. The zip is built from pointers into these
    // strings, so the vector must be complete before the first one is added and must stay
    // unchanged until zip_close.
    std::vector<std::string> Members;
    // Stays false on every early return and turns true only when the last step, making the TIFF,
    // succeeds.
    bool Ok = false;
    BenchFiles() : ScratchDir("nvpluvexbench") {
        if (Dir.empty())
            return;
        // The process keeps a moderate amount of the memory it frees, as the batch runner
        // does: otherwise every read hands the pages of its result back to the system when
        // they go, and the next read mostly measures the page faults of growing the heap again.
        nv::platform::configure_process_heap();
        // A result of 50 pages of 200 zones each.
        Zip = Dir + "/result.zip";
        Members.push_back("<FontTable><Fonts><Font>Arial</Font></Fonts></FontTable>");
        for (int p = 1; p <= 50; ++p) {
            std::string xml = "<Document Pages=\"50\"><Page Id=\"" + std::to_string(p) +
                              "\" Unit=\"TWIPS\" Width=\"11906\" Height=\"16838\"><Text>";
            // A line break after every tenth word turns the 200 words into 20 lines.
            for (int z = 0; z < 200; ++z)
                xml += "word" + std::to_string(z) + (z % 10 == 9 ? "\r\n" : " ");
            xml += "</Text><Zones>";
            for (int z = 0; z < 200; ++z)
                xml += "<Zone Area=\"" + std::to_string(100 + z) +
                       ",200,300,240\" Type=\"Text\" "
                       "Size=\"11\" Confidence=\"96.5\" Font=\"0\">word" +
                       std::to_string(z) + "</Zone>";
            xml += "</Zones></Page></Document>";
            Members.push_back(xml);
        }
        int err = 0;
        zip_t *za = zip_open(Zip.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
        if (!za)
            return;
        for (size_t i = 0; i < Members.size(); ++i) {
            char name[48];
            std::snprintf(name, sizeof name, "Data/page%05zu.xml", i);
            const std::string member = i == 0 ? "Additional/nvPluvexFontTable.xml" : name;
            // The final 0 tells libzip not to take ownership of the buffer: it neither copies nor
            // frees it, and reads it when the archive is closed.
            zip_file_add(za, member.c_str(),
                         zip_source_buffer(za, Members[i].data(), Members[i].size(), 0), 0);
        }
        // The members are compressed and written here, not when they are added, so a write error
        // shows up only in this result.
        if (zip_close(za) != 0)
            return;
        Pdf = Dir + "/doc.pdf";
        benchDrawPdf(Pdf, 20);
        const std::string three = Dir + "/three.pdf";
        benchDrawPdf(three, 3);
        Tiff = Dir + "/scan.tif";
        Source = Dir + "/source.txt";
        Run("echo ok > " + Source);
        // pdftoppm pads page numbers to the width of the last one, so three pages give pg-1 to
        // pg-3; with ten or more the names would start at pg-01 and the tiffcp list would have to
        // change. At 300 dpi a page is about 2,480 pixels wide (595 / 72 * 300).
        Ok = Run("pdftoppm -r 300 -tiff -tiffcompression lzw -gray " + three + " " + Dir +
                 "/pg && tiffcp " + Dir + "/pg-1.tif " + Dir + "/pg-2.tif " + Dir + "/pg-3.tif " +
                 Tiff) == 0;
    }
};

// The static is built on the first call and kept until the program exits. A failed setup is not
// tried again, so all benchmarks are then skipped.
const BenchFiles &benchFiles() {
    static BenchFiles f;
    return f;
}

void resultZipRead(benchmark::State &state) {
    const BenchFiles &f = benchFiles();
    if (!f.Ok)
        return state.SkipWithError("files not made");
    // The reader object is reused, while the pages and fonts are created and destroyed in each
    // pass, so freeing a result counts towards the time.
    nv::TnvPluvexTools tools;
    for (auto _ : state) {
        nv::TnvPluvexPages pages;
        nv::TStringList fonts;
        if (!tools.LoadPluvexDocCompilerResults(nv::Utf8ToString(f.Zip), pages, fonts, false))
            return state.SkipWithError("read failed");
        benchmark::DoNotOptimize(pages.data());
    }
}

void resultZipLibzipPugixml(benchmark::State &state) {
    const BenchFiles &f = benchFiles();
    if (!f.Ok)
        return state.SkipWithError("files not made");
    for (auto _ : state) {
        int err = 0;
        zip_t *za = zip_open(f.Zip.c_str(), ZIP_RDONLY, &err);
        const zip_int64_t n = zip_get_num_entries(za, 0);
        // Every member's document is kept until the result is done with, as the reader
        // keeps every page.
        std::vector<pugi::xml_document> docs(static_cast<size_t>(n));
        for (zip_int64_t i = 0; i < n; ++i) {
            zip_stat_t st;
            zip_stat_index(za, zip_uint64_t(i), 0, &st);
            std::string data(size_t(st.size), '\0');
            zip_file_t *zf = zip_fopen_index(za, zip_uint64_t(i), 0);
            zip_fread(zf, data.data(), data.size());
            zip_fclose(zf);
            // load_buffer parses a private copy of the text, so data may go at the end of this
            // step while the document lives on.
            docs[size_t(i)].load_buffer(data.data(), data.size());
            benchmark::DoNotOptimize(docs[size_t(i)].first_child());
        }
        // Closes the archive without writing anything, which is enough after only reading.
        zip_discard(za);
    }
}

void compileWithFake(benchmark::State &state) {
    const BenchFiles &f = benchFiles();
    if (!f.Ok)
        return state.SkipWithError("files not made");
    if (!*NV_FAKE_DOC_COMPILER)
        return state.SkipWithError("the stand-in compiler is built with the tests");
    nv::TnvPluvexTools tools;
    tools.TempPath = nv::Utf8ToString(f.Dir + "/");
    for (auto _ : state)
        benchmark::DoNotOptimize(tools.CompileDocument(
            nv::Utf8ToString(NV_FAKE_DOC_COMPILER), nv::Utf8ToString(f.Source), u"", "B", false,
            false, false, {}, u"", u"", 0, false, u"", u""));
}

void spawnFake(benchmark::State &state) {
    const BenchFiles &f = benchFiles();
    if (!f.Ok)
        return state.SkipWithError("files not made");
    if (!*NV_FAKE_DOC_COMPILER)
        return state.SkipWithError("the stand-in compiler is built with the tests");
    std::vector<std::string> args = {
        NV_FAKE_DOC_COMPILER,   "--source=" + f.Source,
        "--orgsource=",         "--target=" + f.Dir + "/nvPluvex-B~~~.zip",
        "--unit=twips",         "--objprocessing=NONE",
        "--readbarcodes=False", "--barcodesonly=False",
        "--recoengine=",        "--languages=",
        "--pagelimit=0",        "--tesseractfastmode=False",
        "--freeocrapikey=",     "--freeocrapiendpoint=",
        "--createlog=true",     "--logfile=" + f.Dir + "/nvPluvex-B"};
    // These pointers lead into the strings of args, which must not change from here on.
    // posix_spawn needs the closing null pointer to find the end of the list, and takes argv[0] as
    // a path without searching PATH.
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto _ : state) {
        pid_t pid = 0;
        posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
        int status = 0;
        // Waiting makes the pass cover the child's whole run and also reaps it, so finished
        // processes do not pile up.
        waitpid(pid, &status, 0);
    }
}

void compilerDigitalPdf(benchmark::State &state) {
    const BenchFiles &f = benchFiles();
    if (!f.Ok)
        return state.SkipWithError("files not made");
    // The work is done in a child process, so the wall time is the figure to compare; the
    // benchmark's CPU column covers only this process.
    for (auto _ : state)
        if (Run(std::string(NV_PLUVEX_COMPILER) + " --source=" + f.Pdf + " --target=" + f.Dir +
                "/pdf.zip --unit=twips") != 0)
            return state.SkipWithError("compiler failed");
}

void pdftotextBboxLayout(benchmark::State &state) {
    const BenchFiles &f = benchFiles();
    if (!f.Ok)
        return state.SkipWithError("files not made");
    for (auto _ : state)
        Run("pdftotext -bbox-layout " + f.Pdf + " " + f.Dir + "/bbox.html");
}

void compilerTiff(benchmark::State &state) {
    const BenchFiles &f = benchFiles();
    if (!f.Ok)
        return state.SkipWithError("files not made");
    // The variable is inherited by whatever the compiler starts and holds OpenMP to one thread,
    // the same limit as in tesseractTsv, so the two times stay comparable.
    for (auto _ : state)
        if (Run("OMP_THREAD_LIMIT=1 " + std::string(NV_PLUVEX_COMPILER) + " --source=" + f.Tiff +
                " --target=" + f.Dir + "/tif.zip --unit=twips --languages=EN") != 0)
            return state.SkipWithError("compiler failed");
}

void tesseractTsv(benchmark::State &state) {
    const BenchFiles &f = benchFiles();
    if (!f.Ok)
        return state.SkipWithError("files not made");
    // tesseract takes an output base and adds the extension itself, so the result is tsv.tsv.
    for (auto _ : state)
        Run("OMP_THREAD_LIMIT=1 tesseract " + f.Tiff + " " + f.Dir + "/tsv -l eng tsv");
}

} // namespace

BENCHMARK(resultZipRead)->Unit(benchmark::kMillisecond);
BENCHMARK(resultZipLibzipPugixml)->Unit(benchmark::kMillisecond);
BENCHMARK(compileWithFake)->Unit(benchmark::kMillisecond);
BENCHMARK(spawnFake)->Unit(benchmark::kMillisecond);
BENCHMARK(compilerDigitalPdf)->Unit(benchmark::kMillisecond);
BENCHMARK(pdftotextBboxLayout)->Unit(benchmark::kMillisecond);
// Each pass handles three full scanned pages, so the count is fixed at two instead of letting the
// library search for one.
BENCHMARK(compilerTiff)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(tesseractTsv)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_MAIN();
