// New blob files of one name in the queue's blob folder: a folder holding page.txt and
// page-2.txt .. page-8000.txt gets another "page.txt", against the first file of its name
// in the same folder (the baseline), in the same run. Warm: this process made the numbered
// names (it remembers the next number); cold: another runner made them (the taken numbers
// are crossed in growing steps). The old way, one open per number from 2 on, is the last
// figure.
#include "foundation/nvUnicode.h"
#include "queue/nvQueueManager_docs.h"

#include <benchmark/benchmark.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

using namespace nv;

namespace {

constexpr int kTaken = 8000;
constexpr int kAliases = 5000;

// The folder goes again when the program ends.
struct Folder {
    std::string path;
    ~Folder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

const std::string &folder() {
    static const Folder dir{[] {
        char tmpl[] = "/tmp/nv-bench-blobnames-XXXXXX";
        const std::string d = std::string(::mkdtemp(tmpl)) + "/";
        for (int n = 1; n <= kTaken; ++n) {
            const std::string p =
                d + "page" + (n == 1 ? std::string() : "-" + std::to_string(n)) + ".txt";
            ::close(::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644));
        }
        return d;
    }()};
    return dir.path;
}

bool fill(int fd) {
    return ::write(fd, "data", 4) == 4;
}

String create(const std::string &Folder, const std::string &Base) {
    return queue_docs::create_new_file(Utf8ToString(Folder), Utf8ToString(Base), u".txt", fill,
                                       u"error streaming blob to file ");
}

void BM_FirstFileOfItsName(benchmark::State &state) {
    const std::string &dir = folder();
    uint64_t n = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(create(dir, "unique" + std::to_string(n++)));
}
BENCHMARK(BM_FirstFileOfItsName);

void BM_SameNameAfter8000Warm(benchmark::State &state) {
    const std::string &dir = folder();
    create(dir, "page"); // this process knows the numbers from here on
    for (auto _ : state)
        benchmark::DoNotOptimize(create(dir, "page"));
}
BENCHMARK(BM_SameNameAfter8000Warm);

void BM_SameNameAfter8000Cold(benchmark::State &state) {
    const std::string &dir = folder();
    // Links to the folder under other names, more than the process remembers: each call
    // starts as a runner that did not make the numbered files.
    static const std::vector<std::string> aliases = [&dir] {
        std::vector<std::string> a;
        const std::string base = dir + "aliases/";
        std::filesystem::create_directories(base);
        for (int k = 0; k < kAliases; ++k) {
            a.push_back(base + std::to_string(k));
            std::filesystem::create_directory_symlink(dir, a.back());
            a.back() += "/";
        }
        return a;
    }();
    size_t k = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(create(aliases[k], "page"));
        k = (k + 1) % aliases.size();
    }
}
BENCHMARK(BM_SameNameAfter8000Cold);

// The former search: one open per number from 2 until a free name.
void BM_SameNameAfter8000LinearProbe(benchmark::State &state) {
    const std::string &dir = folder();
    for (auto _ : state) {
        for (int n = 2;; ++n) {
            const std::string p = dir + "page-" + std::to_string(n) + ".txt";
            const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd >= 0) {
                fill(fd);
                ::close(fd);
                break;
            }
            if (errno != EEXIST)
                state.SkipWithError("open failed");
        }
    }
}
BENCHMARK(BM_SameNameAfter8000LinearProbe)->Iterations(200);

} // namespace

BENCHMARK_MAIN();
