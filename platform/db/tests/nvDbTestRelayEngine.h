// The relay engine that the tests' relay process runs (nv_test_relay; the tests drive it through
// TcpRelay, nvDbTestRelay.h, whose calls it carries out one for one): a TCP relay on 127.0.0.1
// in front of a server's port.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace nv::db::test {

class RelayEngine {
public:
    // Listens on a free port of 127.0.0.1 and relays each connection to TargetPort there.
    // Throws std::runtime_error when no port can be had.
    explicit RelayEngine(int TargetPort);
    // Ends every connection and joins the relay's threads.
    ~RelayEngine();
    RelayEngine(const RelayEngine &) = delete;
    RelayEngine &operator=(const RelayEngine &) = delete;

    int port() const { return port_; }
    // Ends every relayed connection now; connections are refused until Duration has passed
    // (the relay listens again in the background).
    void cut(std::chrono::milliseconds Duration);
    // True while a cut refuses connections.
    bool cutting() const;
    // Holds (On) or forwards again (off) every byte in both directions.
    void mute(bool On);
    // The relayed connections open now, by their number (1 is the first one relayed), oldest
    // first.
    std::vector<uint64_t> open_flows() const;
    // Holds the bytes of the connection numbered Flow until thaw(): both ways, or (AnswersOnly)
    // only the server's to the client; other and new connections pass. A side that closes
    // meanwhile is closed to the other side only once the flow is thawed.
    void freeze(uint64_t Flow, bool AnswersOnly = false);
    // Ends the connection numbered Flow now, both ways (a path that closed one flow).
    void end(uint64_t Flow);
    // Holds the server's bytes to the client of each connection open now once its client has
    // sent Request (found within one read), until thaw(): the answer to that request is lost.
    void freeze_answers_after(const std::string &Request);
    // Holds every byte of each connection relayed from now on, until thaw() (On), or relays new
    // connections again (off).
    void hold_new(bool On);
    // Forwards again on every frozen or held connection (what waited is passed on).
    void thaw();
    // Each connection relayed from now on passes nothing either way for its first Delay (0: at
    // once again).
    void slow_start(std::chrono::milliseconds Delay);
    // Each direction of each connection passes at most BytesPerSecond from now on (0: as fast
    // as it comes).
    void rate(int64_t BytesPerSecond) { rate_ = BytesPerSecond; }
    // Each connection taken from now on goes to TargetPort on 127.0.0.1 (a balancer that sends
    // new connections to another server); open ones stay where they are.
    void retarget(int TargetPort) { target_ = TargetPort; }
    // How many directions of connections hold bytes (or a close) now, for a mute or freeze:
    // each such wait of a client or server has begun.
    size_t holding() const {
        std::lock_guard<std::mutex> lock(lock_);
        return holding_;
    }
    // The connections relayed so far.
    uint64_t accepted() const { return accepted_.load(); }
    // The connections taken so far, also those closed at once because the target refused.
    uint64_t taken() const { return taken_.load(); }

private:
    struct Pair;
    void listen();
    void acceptLoop();
    void pump(std::shared_ptr<Pair> P, bool Up);
    // Ends the listener and every relayed connection (lock_ held).
    void shutAll();

    std::atomic<int> target_;
    std::atomic<int64_t> rate_{0};
    int port_ = 0;
    mutable std::mutex lock_;
    std::condition_variable wake_;
    int listener_ = -1;
    bool stopping_ = false;
    bool muted_ = false;
    bool holdNew_ = false;
    std::chrono::steady_clock::time_point cutUntil_{};
    std::chrono::milliseconds slowStart_{0};
    std::vector<std::weak_ptr<Pair>> pairs_;
    size_t holding_ = 0;
    std::vector<std::thread> pumps_;
    std::atomic<uint64_t> accepted_{0};
    std::atomic<uint64_t> taken_{0};
    std::thread acceptor_;
};

} // namespace nv::db::test
