// Text mining against baselines measured in the same run:
// - stemming a text against calling libstemmer directly on the same words;
// - finding dates in 1 MB of OCR-like text against Python's re with the same patterns;
// - HTML to text of a 1 MB page against w3m -dump and html2text.
// The fastest run of each is kept and the ratios are printed at the end.
#include "foundation/nvStrings.h"
#include "foundation/nvUnicode.h"

#include <benchmark/benchmark.h>
#include <libstemmer.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

using namespace nv;
using Clock = std::chrono::steady_clock;

// Keys have the form "group/contender". printRatios looks them up by the same literals, so a key
// changed in one place has to be changed in the other.
std::map<std::string, double> g_seconds;
// Keeps the smallest time seen for a key. The test for a missing key comes first, because the
// iterator may not be read then.
void record(const std::string &key, double secs) {
    auto it = g_seconds.find(key);
    if (it == g_seconds.end() || secs < it->second)
        g_seconds[key] = secs;
}

// The process id keeps two benchmark runs at the same time from writing to each other's files.
std::string tempPath(const char *name) {
    return "/tmp/nv_bench_" + std::to_string(getpid()) + "_" + name;
}

// ---- data ----

// ASCII words of the committed German and English Snowball samples.
std::vector<std::string> words() {
    std::vector<std::string> w;
    for (const char *lang : {"german", "english"}) {
        std::ifstream in(std::string(NV_SOURCE_DIR) + "/testdata/foundation/snowball/" + lang +
                         ".txt");
        std::string line;
        while (std::getline(in, line)) {
            // Takes the text before the first tab; without a tab find returns npos and the whole
            // line is the word.
            std::string word = line.substr(0, line.find('\t'));
            // Starts out false for an empty word, so blank lines are dropped. The loop then
            // accepts nothing but a to z, which rules out capitals, umlauts, digits and hyphens.
            bool ascii = !word.empty();
            for (char c : word)
                ascii = ascii && c >= 'a' && c <= 'z';
            if (ascii)
                w.push_back(word);
        }
    }
    return w;
}

// About 1 MB of invoice-like OCR text with dates in many forms.
const String &ocrText() {
    // Built once from a fixed seed, so the library call and the Python script search the same
    // text.
    static const String text = [] {
        std::mt19937 rng(42);
        const char *const fill[] = {"Rechnung", "Lieferschein", "Pos",        "Menge",    "Artikel",
                                    "Summe",    "netto",        "EUR",        "1.234,56", "Kunde",
                                    "Nr.",      "4711",         "Bestellung", "O",        "l0,5O"};
        const char *const months[] = {"März", "Januar", "oktober", "mai", "juli", "déc"};
        std::string s;
        while (s.size() < 1000000) {
            // Twelve filler words stand before each date or telephone number, among them numbers
            // such as 1.234,56 that resemble parts of a date.
            for (int i = 0; i < 12; ++i) {
                s += fill[rng() % 15];
                s += ' ';
            }
            // Four of the five cases write a date and the last writes none. Days in the first
            // three stop at 28, so they exist in every month.
            switch (rng() % 5) {
            case 0:
                s += std::to_string(rng() % 28 + 1) + "." + std::to_string(rng() % 12 + 1) + "." +
                     std::to_string(1990 + rng() % 40);
                break;
            case 1:
                // The year has two digits, from 10 to 99.
                s += std::to_string(rng() % 28 + 1) + "/" + std::to_string(rng() % 12 + 1) + "/" +
                     std::to_string(rng() % 90 + 10);
                break;
            case 2:
                s += std::to_string(rng() % 28 + 1) + ". " + months[rng() % 6] + " " +
                     std::to_string(2000 + rng() % 25);
                break;
            case 3:
                // The fixed 0 and 1 keep month and day at two digits: the months run from 01 to 09
                // and the days from 10 to 18, as in 2007-03-14.
                s += std::to_string(2000 + rng() % 25) + "-0" + std::to_string(rng() % 9 + 1) +
                     "-1" + std::to_string(rng() % 9);
                break;
            default:
                // Digits with a hyphen but no date: text that a search has to look at and reject.
                s += "Tel. 0711-123456";
            }
            s += "\n";
        }
        return Utf8ToString(s);
    }();
    return text;
}

// About 1 MB of HTML: articles with headings, paragraphs, tables, lists, entities, scripts.
const std::string &htmlPage() {
    static const std::string page = [] {
        // The head holds a style rule and a script with '<p>' inside a string, content that is not
        // part of the visible text.
        std::string s = "<!DOCTYPE html><html><head><title>Bench</title><style>p{color:red}"
                        "</style><script>var x = '<p>';</script></head><body>";
        // Whole articles are added until the limit is passed, so the page ends slightly above
        // 1000000 bytes. The counter in the heading makes each article different.
        for (int i = 0; s.size() < 1000000; ++i) {
            s += "<div class=\"article\"><h2>Rechnung " + std::to_string(i) +
                 "</h2><p>Sehr geehrte Damen &amp; Herren, anbei die <b>Rechnung</b> f&uuml;r "
                 "<a href=\"x.html\">Ihre Bestellung</a> vom 15.03.2021.</p>"
                 "<table><tr><th>Pos</th><th>Artikel</th><th>Preis</th></tr>"
                 "<tr><td>1</td><td>Schraube M8</td><td>1.234,56&nbsp;&euro;</td></tr>"
                 "<tr><td>2</td><td>Mutter &lt;M8&gt;</td><td>0,50&nbsp;&euro;</td></tr></table>"
                 "<ul><li>Lieferung frei Haus</li><li>Zahlbar in 30 Tagen</li></ul>"
                 "Mit freundlichen Gr&uuml;&szlig;en<br>Ihr Team</div>\n";
        }
        return s + "</body></html>";
    }();
    return page;
}

// ---- stemming ----

void BM_StemStringW(benchmark::State &state) {
    std::string joined;
    for (const std::string &w : words())
        joined += w + ' ';
    // Joining and converting the words is done before the loop, so the stemming call alone is
    // timed.
    const String text = Utf8ToString(joined);
    for (auto _ : state) {
        // Timed by hand besides the library's own clock, because record() needs the time of each
        // single iteration to keep the fastest.
        auto t0 = Clock::now();
        TStringList out;
        TnvStrings::StemStringW(text, u"", u"de", false, false, 1, out, false);
        benchmark::DoNotOptimize(out.Count());
        record("stem/ours", std::chrono::duration<double>(Clock::now() - t0).count());
    }
}

void BM_LibstemmerDirect(benchmark::State &state) {
    const std::vector<std::string> w = words();
    // One stemmer serves all words. It is the German one for the English words too, matching the
    // u"de" passed to StemStringW.
    sb_stemmer *st = sb_stemmer_new("german", "UTF_8");
    for (auto _ : state) {
        auto t0 = Clock::now();
        size_t n = 0;
        for (const std::string &x : w) {
            const sb_symbol *r = sb_stemmer_stem(st, reinterpret_cast<const sb_symbol *>(x.data()),
                                                 static_cast<int>(x.size()));
            // The result belongs to the stemmer and is valid until its next call, so its length is
            // read at once. Adding the pointer test makes use of r as well.
            n += static_cast<size_t>(sb_stemmer_length(st)) + (r != nullptr);
        }
        benchmark::DoNotOptimize(n);
        record("stem/libstemmer", std::chrono::duration<double>(Clock::now() - t0).count());
    }
    sb_stemmer_delete(st);
}

// ---- dates ----

void BM_GetAllDatesW(benchmark::State &state) {
    const String &text = ocrText();
    for (auto _ : state) {
        auto t0 = Clock::now();
        // A new list for each iteration, so that the dates of one pass do not add to those of the
        // next.
        TStringList found;
        TnvStrings::GetAllDatesW(text, u"%ALL%", false, found);
        benchmark::DoNotOptimize(found.Count());
        record("dates/ours", std::chrono::duration<double>(Clock::now() - t0).count());
    }
}

// Runs a command whose first output word is a time in seconds (or times the command itself
// when measureWall); skips when the program is missing.
void runExternal(benchmark::State &state, const std::string &cmd, const std::string &key,
                 bool measureWall) {
    for (auto _ : state) {
        auto t0 = Clock::now();
        // popen starts a shell, so it can succeed even when the program is missing; that shows
        // later as a bad exit status or as no output.
        FILE *p = popen(cmd.c_str(), "r");
        double secs = -1;
        if (p) {
            if (measureWall) {
                char buf[65536];
                size_t total = 0, n;
                // The output has to be read to its end, or a program with more text than the pipe
                // holds would block and never finish.
                while ((n = fread(buf, 1, sizeof buf, p)) > 0)
                    total += n;
                // pclose waits for the program before the clock is read, so the time covers its
                // start, its work and its exit. A failed exit status or empty output gives -1.
                secs = pclose(p) == 0 && total > 0
                           ? std::chrono::duration<double>(Clock::now() - t0).count()
                           : -1;
            } else {
                // Here the program measures itself, so the start of the interpreter stays out of
                // the figure.
                if (std::fscanf(p, "%lf", &secs) != 1)
                    secs = -1;
                pclose(p);
            }
        }
        // A negative time marks every kind of failure: no pipe, no number, a bad exit status or no
        // output.
        if (secs < 0) {
            state.SkipWithError((cmd + " failed").c_str());
            return;
        }
        // Replaces the library's own measurement and takes effect because the external benchmarks
        // are registered with UseManualTime.
        state.SetIterationTime(secs);
        record(key, secs);
    }
}

void BM_PythonRe(benchmark::State &state) {
    const std::string file = tempPath("ocr.txt");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the script opens it.
    std::ofstream(file, std::ios::binary) << StringToUtf8(ocrText());
    runExternal(state,
                "/usr/bin/python3 " + std::string(NV_SOURCE_DIR) +
                    "/bench/foundation/textmining_dates.py " + file + " 3",
                "dates/python-re", false);
    std::remove(file.c_str());
}

// ---- HTML ----

void BM_HtmlToText(benchmark::State &state) {
    const String html = Utf8ToString(htmlPage());
    for (auto _ : state) {
        auto t0 = Clock::now();
        String text = TnvStrings::HtmlToText(html);
        benchmark::DoNotOptimize(text.size());
        record("html/ours", std::chrono::duration<double>(Clock::now() - t0).count());
    }
}

void BM_HtmlExternal(benchmark::State &state, const char *tool) {
    const std::string file = tempPath("page.html");
    std::ofstream(file, std::ios::binary) << htmlPage();
    // Any name but "w3m" selects html2text. The name also forms the key of the recorded time, so
    // it has to match the one in printRatios.
    const std::string cmd = std::string(tool) == "w3m"
                                ? "/usr/bin/w3m -dump -T text/html -cols 100 " + file
                                : "/usr/bin/html2text " + file;
    // Error messages are thrown away; the check for a clean exit with some output in runExternal
    // decides whether the run counts.
    runExternal(state, cmd + " 2>/dev/null", std::string("html/") + tool, true);
    std::remove(file.c_str());
}

void printRatios() {
    auto ratio = [](const char *ours, const char *base) {
        // A benchmark that was filtered out or skipped has no entry and counts as 0. Asking
        // count() first keeps operator[] from adding an empty entry.
        double a = g_seconds.count(ours) ? g_seconds[ours] : 0;
        double b = g_seconds.count(base) ? g_seconds[base] : 0;
        // Times are kept in seconds and printed in milliseconds. With 20 ms against a baseline of
        // 10 ms the ratio is 2.00, so above 1 means slower than the baseline; without a baseline
        // time 0.00 is printed instead of dividing by zero.
        std::printf("%-18s %10.2f ms  %-18s %10.2f ms  ratio %.2f\n", ours, a * 1e3, base, b * 1e3,
                    b > 0 ? a / b : 0.0);
    };
    std::printf("\nFastest run of each; ratio = ours / baseline:\n");
    ratio("stem/ours", "stem/libstemmer");
    ratio("dates/ours", "dates/python-re");
    ratio("html/ours", "html/w3m");
    ratio("html/ours", "html/html2text");
}

} // namespace

// Written out instead of using BENCHMARK_MAIN, because the ratios can be printed only after all
// benchmarks have run.
int main(int argc, char **argv) {
    benchmark::RegisterBenchmark("Stem/StemStringW", BM_StemStringW)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Stem/LibstemmerDirect", BM_LibstemmerDirect)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Dates/GetAllDatesW_1MB", BM_GetAllDatesW)
        ->Unit(benchmark::kMillisecond);
    // Manual time makes the library report what runExternal hands over, and the fixed count limits
    // it to three runs of the script.
    benchmark::RegisterBenchmark("Dates/PythonRe_1MB", BM_PythonRe)
        ->UseManualTime()
        ->Iterations(3)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Html/HtmlToText_1MB", BM_HtmlToText)
        ->Unit(benchmark::kMillisecond);
    // The last argument is passed on to BM_HtmlExternal as its tool.
    benchmark::RegisterBenchmark("Html/w3m_1MB", BM_HtmlExternal, "w3m")
        ->UseManualTime()
        ->Iterations(3)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Html/html2text_1MB", BM_HtmlExternal, "html2text")
        ->UseManualTime()
        ->Iterations(3)
        ->Unit(benchmark::kMillisecond);
    // Takes the library's own options, such as a filter, out of the command line before the
    // registered benchmarks are run.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printRatios();
    return 0;
}
