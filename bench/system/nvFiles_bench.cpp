// A folder of 50,000 files: TnvFiles lists by age and free-name probing against `find` on the
// same folder in the same run (the baseline). The folder lives under $TMPDIR or /tmp and is
// removed at the end.
#include "foundation/nvUnicode.h"
#include "system/nvFiles.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kFiles = 50000;
constexpr int kTakenReports = 1000; // report.pdf, report-2.pdf ... report-1000.pdf

struct Folder {
    std::string path;
    Folder() {
        const char *tmp = std::getenv("TMPDIR");
        std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/nvfiles-bench-XXXXXX";
        path = ::mkdtemp(tmpl.data()) ? tmpl : std::string();
        const time_t old = ::time(nullptr) - 7200;
        for (int i = 0; i < kFiles; ++i) {
            std::string name;
            if (i == 0)
                name = "report.pdf";
            else if (i < kTakenReports)
                name = "report-" + std::to_string(i + 1) + ".pdf";
            else
                name = "file" + std::to_string(i) + (i % 2 ? ".pdf" : ".tif");
            std::string full = path + "/" + name;
            int fd = ::open(full.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0)
                ::close(fd);
            if (i % 3 == 0) { // a third of them two hours old
                struct timespec ts[2] = {{old, 0}, {old, 0}};
                ::utimensat(AT_FDCWD, full.c_str(), ts, 0);
            }
        }
    }
    ~Folder() {
        std::error_code ec;
        if (!path.empty())
            std::filesystem::remove_all(path, ec);
    }
};

Folder &folder() {
    static Folder f;
    return f;
}

// Runs a shell command and counts its output lines.
long run_count(const std::string &cmd) {
    FILE *p = ::popen(cmd.c_str(), "r");
    if (!p)
        return -1;
    long lines = 0;
    int c;
    while ((c = std::fgetc(p)) != EOF)
        if (c == '\n')
            ++lines;
    ::pclose(p);
    return lines;
}

// The baseline of a listing: find over the folder with tests, its lines counted as files.
void find_listing(benchmark::State &state, const std::string &tests) {
    const std::string cmd = "find '" + folder().path + "' -maxdepth 1 " + tests;
    long n = 0;
    for (auto _ : state)
        n = run_count(cmd);
    state.counters["files"] = double(n);
}

void BM_find_OlderThan60Min(benchmark::State &state) {
    find_listing(state, "-type f -name '*.pdf' -mmin +60");
}

void BM_TnvFiles_GetFileListByFileAgeInMinutes(benchmark::State &state) {
    nv::String mask = nv::Utf8ToString(folder().path + "/*.pdf");
    long n = 0;
    for (auto _ : state) {
        nv::TStringList list;
        n = nv::TnvFiles::GetFileListByFileAgeInMinutes(mask, 60, list, nv::faOlder, 32, 0);
        benchmark::DoNotOptimize(list);
    }
    state.counters["files"] = double(n);
}

// Every file with its time read (find stats each one for -mmin).
void BM_find_AllFilesByTime(benchmark::State &state) {
    find_listing(state, "-type f -mmin -100000");
}

void BM_TnvFiles_GetFileListByFileAgeBetweenDate(benchmark::State &state) {
    nv::String mask = nv::Utf8ToString(folder().path + "/*");
    long n = 0;
    for (auto _ : state) {
        nv::TStringList list;
        n = nv::TnvFiles::GetFileListByFileAgeBetweenDate(mask, 0, nv::Now() + 1, list);
        benchmark::DoNotOptimize(list);
    }
    state.counters["files"] = double(n);
}

// Free-name probing: 1,000 names of the series are taken, so the probe walks them all.
void BM_find_NameProbe(benchmark::State &state) {
    const std::string &dir = folder().path;
    for (auto _ : state)
        benchmark::DoNotOptimize(
            run_count("find '" + dir + "' -maxdepth 1 -name 'report-1001.pdf'"));
}

void BM_TnvFiles_GetFreeFileName(benchmark::State &state) {
    nv::String wanted = nv::Utf8ToString(folder().path + "/report.pdf");
    nv::String got;
    for (auto _ : state)
        got = nv::TnvFiles::GetFreeFileName(wanted);
    if (got != nv::Utf8ToString(folder().path + "/report-1001.pdf"))
        state.SkipWithError("unexpected free name");
}

void BM_TnvFiles_FileExistsMask(benchmark::State &state) {
    nv::String mask = nv::Utf8ToString(folder().path + "/*.doc"); // scans, finds nothing
    for (auto _ : state)
        benchmark::DoNotOptimize(nv::TnvFiles::FileExists(mask));
}

} // namespace

BENCHMARK(BM_find_OlderThan60Min)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TnvFiles_GetFileListByFileAgeInMinutes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_find_AllFilesByTime)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TnvFiles_GetFileListByFileAgeBetweenDate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_find_NameProbe)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TnvFiles_GetFreeFileName)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TnvFiles_FileExistsMask)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    folder(); // build the folder before the first timing
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
