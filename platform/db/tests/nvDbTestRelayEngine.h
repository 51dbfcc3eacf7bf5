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

    // TcpRelay's calls, each as nvDbTestRelay.h says.
    int port() const { return port_; }
    void cut(std::chrono::milliseconds Duration);
    bool cutting() const;
    void mute(bool On);
    std::vector<uint64_t> open_flows() const;
    void freeze(uint64_t Flow, bool AnswersOnly);
    void end(uint64_t Flow);
    void freeze_answers_after(const std::string &Request);
    void hold_new(bool On);
    void thaw();
    void slow_start(std::chrono::milliseconds Delay);
    void rate(int64_t BytesPerSecond) { rate_ = BytesPerSecond; }
    void retarget(int TargetPort) { target_ = TargetPort; }
    size_t holding() const {
        std::lock_guard<std::mutex> lock(lock_);
        return holding_;
    }
    uint64_t accepted() const { return accepted_.load(); }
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
