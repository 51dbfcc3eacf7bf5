// Reading a large tag-protocol answer: 1 MB and 10 MB from a local stand-in server. The time
// per byte must stay flat (the completion test looks at the new tail only).
#include "net/nvComTools.h"

#include "net/tests/LoopbackSocket.h"

#include <benchmark/benchmark.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

using namespace nv;

namespace {

// Answers one connection at a time on its own thread, with the same text for each request.
class Server {
public:
    explicit Server(size_t size) {
        answer_ = "<R><enc=none><comp=false><DATA=" + std::string(size, 'x') + "></R>";
        fd_ = nvtest::listenLoopback(4, port_);
        // Started last, because the thread reads answer_ and fd_ through this.
        thread_ = std::thread([this] {
            while (!stop_) {
                pollfd p{fd_, POLLIN, 0};
                // The wait ends after 100 ms at the latest, so the loop sees stop_ even when no
                // client comes; a blocking accept could hold up the join in the destructor for
                // good.
                if (poll(&p, 1, 100) != 1)
                    continue;
                int c = accept(fd_, nullptr, nullptr);
                if (c < 0)
                    continue;
                char buf[256];
                std::string req;
                // A request can arrive in pieces, so it is gathered until its end tag shows up or
                // the client closes.
                while (req.find("</Q>") == std::string::npos) {
                    ssize_t n = recv(c, buf, sizeof buf, 0);
                    if (n <= 0)
                        break;
                    req.append(buf, static_cast<size_t>(n));
                }
                size_t pos = 0;
                while (pos < answer_.size()) {
                    // send may take only part of a large answer, hence the loop over pos.
                    // MSG_NOSIGNAL turns a client that has gone into an error return instead of a
                    // SIGPIPE that would end the process.
                    ssize_t n = send(c, answer_.data() + pos, answer_.size() - pos, MSG_NOSIGNAL);
                    if (n <= 0)
                        break;
                    pos += static_cast<size_t>(n);
                }
                close(c);
            }
        });
    }
    ~Server() {
        // The order matters: the descriptor is closed only after the thread has ended, as the
        // thread still polls it until then.
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    int port() const { return port_; }

private:
    std::string answer_;
    int fd_, port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

void BM_TagAnswer(benchmark::State &state) {
    // The argument is in MiB: 10 gives 10,485,760 bytes of payload.
    const size_t size = static_cast<size_t>(state.range(0)) << 20;
    Server srv(size);
    for (auto _ : state) {
        AnsiString quest = "<Q></Q>", type;
        TComResExt res;
        // The size of DATA is compared with the payload without its surrounding tags, so an answer
        // cut short counts as a failure.
        if (!TnvComTools::AskServer(u"127.0.0.1", srv.port(), 2000, 5000, quest, type, res) ||
            TnvComTools::GetComParamSize(res, "DATA") != size)
            state.SkipWithError("exchange failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}
BENCHMARK(BM_TagAnswer)->Arg(1)->Arg(10)->Arg(20)->Unit(benchmark::kMillisecond);

// The parse alone, on the same texts.
void BM_TagParse(benchmark::State &state) {
    const size_t size = static_cast<size_t>(state.range(0)) << 20;
    // Built once outside the loop, so neither making the text nor the network is part of the time.
    const AnsiString answer = "<R><enc=none><comp=false><DATA=" + std::string(size, 'x') + "></R>";
    for (auto _ : state) {
        AnsiString type;
        TComResExt res;
        TnvComTools::ParseComAnswer(answer, type, res, true);
        benchmark::DoNotOptimize(res);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}
BENCHMARK(BM_TagParse)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
