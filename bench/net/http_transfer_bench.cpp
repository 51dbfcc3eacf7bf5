// HTTP transfers against nginx over TLS (test CA), each beside the curl command line doing the
// same in the same run: a large download, many small GETs each on a new connection, and a
// large upload. Sizes: 64 MiB by default, 1 GiB with NV_BENCH_LARGE=1 (or NV_BENCH_HTTP_MB=n).
#include "foundation/nvUnicode.h"
#include "net/nvClassFactory.h"
#include "net/nvNet.h"
#include "net/tests/HttpPeers.h"
#include "system/nvRegistry.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <unistd.h>

namespace {

// Used both for the loop in BM_SmallGets_Ours and for the length of curl's URL list, so the two
// sides always fetch the same number of times.
constexpr int kSmallGets = 1000;

// NV_BENCH_HTTP_MB wins over NV_BENCH_LARGE. The shift turns MiB into bytes: 256 gives 268435456.
// It is read again on each call, for making the files and for the byte counts, so the environment
// must not change during a run.
uint64_t bigSize() {
    if (const char *mb = std::getenv("NV_BENCH_HTTP_MB"))
        return uint64_t(std::atoll(mb)) << 20;
    const char *large = std::getenv("NV_BENCH_LARGE");
    return (large && *large == '1') ? (uint64_t(1) << 30) : (uint64_t(64) << 20);
}

// The shared setting for all benchmarks here: the files, the nginx peer that serves them and the
// curl URL list. ok stays false if any step of the constructor returns early.
struct Env {
    nvtest::TempDir dir;
    std::unique_ptr<nvtest::NginxPeer> nginx;
    std::string big, small, upload, curlUrls;
    bool ok = false;

    Env() {
        const nvtest::TestPki &pki = nvtest::TestPki::get();
        if (!pki.ok)
            return;
        std::filesystem::create_directories(dir / "www");
        // Random-looking bytes would only slow the file creation; nginx sends what it reads.
        big = dir / "www/big.bin";
        upload = dir / "upload.bin";
        // ftruncate extends the empty file without writing data. The bytes read back as zeros, and
        // even the 1 GiB size is made at once.
        for (const std::string &f : {big, upload}) {
            int fd = ::open(f.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
            if (fd < 0 || ::ftruncate(fd, off_t(bigSize())) != 0)
                return;
            ::close(fd);
        }
        // The temporary stream closes at the end of the statement, so the file is complete before
        // nginx starts.
        std::ofstream(dir / "www/small.txt") << "small answer\n";
        nginx = std::make_unique<nvtest::NginxPeer>(dir, dir / "www");
        if (!nginx->ready())
            return;
        ::setenv("NORVIK_REGISTRY", (dir / "registry").c_str(), 1);
        // Stores the same CA file that curl() passes as --cacert, so both contenders check the
        // server against one certificate.
        nv::TnvRegistry::SetValue(nv::HKEY_LOCAL_MACHINE, u"SOFTWARE\\norvik\\System\\HTTP\\",
                                  u"RootCertFile", nv::Variant(nv::Utf8ToString(pki.ca)));
        nv::TnvClassFactory::ResetGlobal();
        small = nginx->url("/small.txt");
        curlUrls = dir / "urls.txt";
        // A curl config file with one url and output pair per fetch. The stream is flushed when
        // the constructor ends, so nothing inside the constructor may read the list.
        std::ofstream k(curlUrls);
        for (int i = 0; i < kSmallGets; ++i)
            k << "url = \"" << small << "\"\noutput = \"/dev/null\"\n";
        // One fetch first, so the file is in the page cache for every contender.
        ok = std::system(curl("-o /dev/null " + nginx->url("/big.bin")).c_str()) == 0;
    }
    // Common start of every curl command. It hides the progress meter but keeps error messages,
    // and stays on HTTP/1.1.
    std::string curl(const std::string &args) const {
        return "curl -sS --http1.1 --cacert " + nvtest::TestPki::get().ca + " " + args;
    }
    // The first benchmark that runs builds the environment, before its timed loop. The later ones
    // reuse the same nginx and files.
    static Env &get() {
        static Env env;
        return env;
    }
};

// Takes a finished command, so building the string is not timed. Each pass does include starting a
// curl process. A status other than 0 marks the benchmark as failed and ends its loop.
void runCurl(benchmark::State &state, const std::string &cmd) {
    for (auto _ : state)
        if (std::system(cmd.c_str()) != 0)
            state.SkipWithError("curl failed");
}

void BM_Download_Ours(benchmark::State &state) {
    Env &e = Env::get();
    if (!e.ok)
        return state.SkipWithError("no nginx peer");
    for (auto _ : state) {
        // The body goes to /dev/null, as in the curl command, so disk writes don't count for
        // either side.
        std::ofstream out("/dev/null", std::ios::binary);
        int32_t code = 0;
        nv::AnsiString header;
        nv::TnvIndy::HTTPGet(nv::Utf8ToString(e.nginx->url("/big.bin")), out, code, header,
                             nv::nvHHT_Raw);
    }
    // Gives the throughput: three passes at 64 MiB are 201326592 bytes, which the library divides
    // by the measured time.
    state.SetBytesProcessed(int64_t(state.iterations() * bigSize()));
}

void BM_Download_Curl(benchmark::State &state) {
    Env &e = Env::get();
    if (!e.ok)
        return state.SkipWithError("no nginx peer");
    runCurl(state, e.curl("-o /dev/null " + e.nginx->url("/big.bin")));
    state.SetBytesProcessed(int64_t(state.iterations() * bigSize()));
}

// One iteration is 1000 requests, one after another, so a reported 2000 ms means 2 ms per request.
void BM_SmallGets_Ours(benchmark::State &state) {
    Env &e = Env::get();
    if (!e.ok)
        return state.SkipWithError("no nginx peer");
    // Converted once outside the loop, so only the requests are timed.
    const nv::String url = nv::Utf8ToString(e.small);
    for (auto _ : state)
        for (int i = 0; i < kSmallGets; ++i)
            benchmark::DoNotOptimize(nv::TnvIndy::HTTPGet(url));
}

// curl fetches the same URLs in one run; "Connection: close" gives each its own connection.
void BM_SmallGets_Curl(benchmark::State &state) {
    Env &e = Env::get();
    if (!e.ok)
        return state.SkipWithError("no nginx peer");
    // -K reads the list written by Env, so a single curl process makes all the requests and its
    // start-up is spread over 1000 of them.
    runCurl(state, e.curl("-H 'Connection: close' -K " + e.curlUrls));
}

void BM_Upload_Ours(benchmark::State &state) {
    Env &e = Env::get();
    if (!e.ok)
        return state.SkipWithError("no nginx peer");
    for (auto _ : state) {
        int32_t code = 0;
        // Success needs both a true result and status 201. Any other code counts as a failure,
        // even another one in the 200 range.
        if (!nv::TnvNet::HTTPPutFile(nv::Utf8ToString(e.nginx->url("/upload")),
                                     nv::Utf8ToString(e.upload), code, nullptr, false) ||
            code != 201)
            state.SkipWithError("upload failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations() * bigSize()));
}

void BM_Upload_Curl(benchmark::State &state) {
    Env &e = Env::get();
    if (!e.ok)
        return state.SkipWithError("no nginx peer");
    // -T sends the file with PUT, and the answer body is dropped.
    runCurl(state, e.curl("-o /dev/null -T " + e.upload + " " + e.nginx->url("/upload")));
    state.SetBytesProcessed(int64_t(state.iterations() * bigSize()));
}

// Contenders are registered side by side with equal iteration counts. Wall time is used because
// curl's work happens in another process.
BENCHMARK(BM_Download_Ours)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Download_Curl)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_SmallGets_Ours)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_SmallGets_Curl)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_Upload_Ours)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Upload_Curl)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

// Stays outside the unnamed namespace, because a main defined inside it would not be the program's
// entry point.
BENCHMARK_MAIN();
