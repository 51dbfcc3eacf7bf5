// The log call from 1 and 8 threads, and the log thread's drain rate to a file, each beside
// spdlog's asynchronous logger writing the same lines to a file (baseline, same run).
#include "config/nvConsoleTools.h"
#include "foundation/nvUnicode.h"

#include <benchmark/benchmark.h>
#include <spdlog/async.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include <filesystem>
#include <memory>
#include <unistd.h>

using namespace nv;

namespace {

const char16_t *const kMessage = u"document 4711 exported to the archive in 12 ms (3 pages)";
const char *const kMessage8 = "document 4711 exported to the archive in 12 ms (3 pages)";

std::string benchDir() {
    static const std::string dir = [] {
        char tmpl[] = "/tmp/nvbench-log-XXXXXX";
        return std::string(::mkdtemp(tmpl));
    }();
    return dir;
}

std::unique_ptr<TnvConsoleTools> makeTools() {
    auto t = std::make_unique<TnvConsoleTools>();
    t->AsService = true;
    t->LogFile = Utf8ToString(benchDir() + "/nv");
    return t;
}

std::shared_ptr<spdlog::logger> makeSpd(const std::string &name) {
    // A queue big enough not to block, like our unbounded queue.
    spdlog::init_thread_pool(1 << 20, 1);
    auto sink =
        std::make_shared<spdlog::sinks::basic_file_sink_mt>(benchDir() + "/" + name + ".txt", true);
    auto logger = std::make_shared<spdlog::async_logger>("localhost", sink, spdlog::thread_pool(),
                                                         spdlog::async_overflow_policy::block);
    logger->set_pattern("%d.%m.%y %H:%M:%S-%e %-15n info......: %v",
                        spdlog::pattern_time_type::local);
    return logger;
}

std::unique_ptr<TnvConsoleTools> gTools;
std::shared_ptr<spdlog::logger> gSpd;

void setupTools(const benchmark::State &) {
    gTools = makeTools();
}
void teardownTools(const benchmark::State &) {
    gTools.reset();
}
void setupSpd(const benchmark::State &) {
    gSpd = makeSpd("call");
}
void teardownSpd(const benchmark::State &) {
    gSpd->flush();
    gSpd.reset();
    spdlog::shutdown();
}

// One Log call: format, filter, queue, in-memory log.
void BM_Log(benchmark::State &state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(gTools->Log(nvLog_Info, kMessage, u"localhost"));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Log)
    ->Setup(setupTools)
    ->Teardown(teardownTools)
    ->Threads(1)
    ->Threads(8)
    ->MinTime(1.0)
    ->UseRealTime();

void BM_Spdlog_Async(benchmark::State &state) {
    for (auto _ : state)
        gSpd->info(kMessage8);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Spdlog_Async)
    ->Setup(setupSpd)
    ->Teardown(teardownSpd)
    ->Threads(1)
    ->Threads(8)
    ->MinTime(1.0)
    ->UseRealTime();

// Lines written per second: 200,000 lines logged and the object destroyed, which waits until
// the log thread wrote all of them to the file.
constexpr int kDrainLines = 200000;

void BM_LogThread_Drain(benchmark::State &state) {
    for (auto _ : state) {
        auto tools = makeTools();
        for (int i = 0; i < kDrainLines; ++i)
            tools->Log(nvLog_Info, kMessage, u"localhost");
        tools.reset();
    }
    state.SetItemsProcessed(state.iterations() * kDrainLines);
}
BENCHMARK(BM_LogThread_Drain)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_Spdlog_Async_Drain(benchmark::State &state) {
    for (auto _ : state) {
        auto logger = makeSpd("drain");
        for (int i = 0; i < kDrainLines; ++i)
            logger->info(kMessage8);
        logger->flush();
        logger.reset();
        spdlog::shutdown(); // joins the worker after the queue is empty
    }
    state.SetItemsProcessed(state.iterations() * kDrainLines);
}
BENCHMARK(BM_Spdlog_Async_Drain)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    std::filesystem::remove_all(benchDir(), ec);
    return 0;
}
