// The date finder with month names against baselines measured in the same run:
// - a 3,000-character invoice page: GetAllDates (month names on) against dateparser's
//   search_dates (languages de and en, timed inside the Python process);
// - 300 KB of such pages against the 3,000-character page (the growth with the text);
// - 160 KB of random letters, digits and separators against 40 KB of them.
// The fastest run of each is kept and the ratios are printed at the end, the growths also by
// the thread's CPU time (steadier than wall time on a shared machine).
#include "extraction/nvDateFinder.h"
#include "foundation/nvUnicode.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <unistd.h>

namespace {

using namespace nv;
using Clock = std::chrono::steady_clock;

std::map<std::string, double> g_seconds;
void record(const std::string &key, double secs) {
    auto it = g_seconds.find(key);
    if (it == g_seconds.end() || secs < it->second)
        g_seconds[key] = secs;
}

// One invoice-like page of about 3,000 characters: dates as numbers and with month names
// (German and English), amounts, numbers and words. Seed chooses the page.
std::string page(unsigned seed) {
    std::mt19937 rng(seed);
    const char *const words[] = {"Rechnung", "Lieferschein", "Position", "Menge",   "Artikel",
                                 "Summe",    "netto",        "EUR",      "Kunde",   "Bestellung",
                                 "Invoice",  "Total",        "Quantity", "Service", "Delivery",
                                 "Zahlbar",  "Konto",        "Telefon",  "Betrag",  "Auftrag"};
    const char *const months[] = {"Januar",  "März",  "Mai", "Juli", "Oktober", "Dezember",
                                  "January", "March", "May", "June", "August",  "November"};
    std::string s;
    while (s.size() < 3000) {
        for (int i = 0; i < 8; ++i) {
            s += words[rng() % 20];
            s += ' ';
        }
        const int day = static_cast<int>(rng() % 28 + 1), month = static_cast<int>(rng() % 12 + 1),
                  year = static_cast<int>(2015 + rng() % 10);
        switch (rng() % 6) {
        case 0:
            s += std::to_string(day) + "." + std::to_string(month) + "." + std::to_string(year);
            break;
        case 1:
            s += std::to_string(day) + ". " + months[rng() % 12] + " " + std::to_string(year);
            break;
        case 2:
            s += std::string(months[rng() % 12]) + " " + std::to_string(day) + ", " +
                 std::to_string(year);
            break;
        case 3:
            s += std::to_string(year) + "-" + (month < 10 ? "0" : "") + std::to_string(month) +
                 "-" + (day < 10 ? "0" : "") + std::to_string(day);
            break;
        case 4:
            s += std::to_string(rng() % 9000 + 1000) + "," + std::to_string(rng() % 90 + 10) +
                 " EUR";
            break;
        default:
            s += "Tel. 0711-" + std::to_string(rng() % 900000 + 100000);
        }
        s += "\r\n";
    }
    return s;
}

const String &smallText() {
    static const String text = Utf8ToString(page(1));
    return text;
}

const String &largeText() {
    static const String text = [] {
        std::string s;
        for (unsigned seed = 1; s.size() < 300000; ++seed)
            s += page(seed);
        return Utf8ToString(s);
    }();
    return text;
}

// Text as the fuzzing found it slow: letters, digits, blanks and date separators at random,
// Bytes long (month names and their abbreviations turn up all over it).
String randomText(size_t Bytes) {
    std::mt19937 rng(11);
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789 .-/";
    std::string s(Bytes, ' ');
    for (char &c : s)
        c = kChars[rng() % (sizeof kChars - 1)];
    return Utf8ToString(s);
}

double threadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void runFinder(benchmark::State &state, const String &text, const char *key) {
    for (auto _ : state) {
        const double c0 = threadCpuSeconds();
        auto t0 = Clock::now();
        String content = text;
        int32_t region = TnvDateFinder::RegionOpen;
        TStringList found;
        TnvDateFinder::GetAllDates(content, region, true, found);
        benchmark::DoNotOptimize(found.Count());
        record(key, std::chrono::duration<double>(Clock::now() - t0).count());
        record(std::string("cpu ") + key, threadCpuSeconds() - c0);
    }
}

void BM_Small(benchmark::State &state) {
    runFinder(state, smallText(), "dates/3KB");
}

void BM_Large(benchmark::State &state) {
    runFinder(state, largeText(), "dates/300KB");
}

void BM_Random40(benchmark::State &state) {
    static const String text = randomText(40 << 10);
    runFinder(state, text, "dates/random40KB");
}

void BM_Random160(benchmark::State &state) {
    static const String text = randomText(160 << 10);
    runFinder(state, text, "dates/random160KB");
}

void BM_Dateparser(benchmark::State &state) {
    const std::string file = "/tmp/nv_bench_" + std::to_string(getpid()) + "_page.txt";
    std::ofstream(file, std::ios::binary) << StringToUtf8(smallText());
    const std::string cmd = "/usr/bin/python3 " + std::string(NV_SOURCE_DIR) +
                            "/bench/extraction/datefinder_dateparser.py " + file + " 5";
    for (auto _ : state) {
        FILE *p = popen(cmd.c_str(), "r");
        double secs = -1;
        if (p) {
            if (std::fscanf(p, "%lf", &secs) != 1)
                secs = -1;
            char rest[256];
            while (std::fgets(rest, sizeof rest, p)) {
            }
            if (pclose(p) != 0)
                secs = -1;
        }
        if (secs < 0) {
            state.SkipWithError("dateparser (python3-dateparser) failed");
            break;
        }
        state.SetIterationTime(secs);
        record("dates/dateparser", secs);
    }
    std::remove(file.c_str());
}

void printRatios() {
    auto show = [](const char *a, const char *b, const char *what) {
        const double x = g_seconds.count(a) ? g_seconds[a] : 0;
        const double y = g_seconds.count(b) ? g_seconds[b] : 0;
        std::printf("%-21s %10.3f ms  %-21s %10.3f ms  %s %.1f\n", a, x * 1e3, b, y * 1e3, what,
                    x > 0 && y > 0 ? (std::string(what) == "speed-up" ? y / x : x / y) : 0.0);
    };
    std::printf("\nFastest run of each:\n");
    show("dates/3KB", "dates/dateparser", "speed-up");
    show("dates/300KB", "dates/3KB", "growth");
    show("dates/random160KB", "dates/random40KB", "growth");
    std::printf("Thread CPU time:\n");
    show("cpu dates/300KB", "cpu dates/3KB", "growth");
    show("cpu dates/random160KB", "cpu dates/random40KB", "growth");
}

} // namespace

int main(int argc, char **argv) {
    benchmark::RegisterBenchmark("DateFinder/GetAllDates_3KB", BM_Small)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("DateFinder/GetAllDates_300KB", BM_Large)
        ->Iterations(8)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("DateFinder/GetAllDates_random_40KB", BM_Random40)
        ->Iterations(3)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("DateFinder/GetAllDates_random_160KB", BM_Random160)
        ->Iterations(3)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("DateFinder/dateparser_search_dates_3KB", BM_Dateparser)
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printRatios();
    return 0;
}
