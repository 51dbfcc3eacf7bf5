// A TCP relay on 127.0.0.1 in front of a server's port, for tests of network faults between a
// client and its database server: a cut ends every relayed connection and refuses new ones for
// a while (a network path that broke and came back), a mute holds every byte in both directions
// until it is lifted (a server or path that stopped answering without closing anything), a
// freeze holds the bytes of chosen connections while new ones pass (a stale entry of a firewall
// or NAT for one flow, its close included), a slow start holds each new connection's bytes for
// a while (a loaded server slow to answer a new session), and a rate passes each direction of
// each connection at most so many bytes a second (a slow link). The relay runs in a process of
// its own (nv_test_relay), as a network path does: a test program stopped or starved by a
// loaded machine does not stop or starve its path to the server with it. Each call returns once
// the relay has done what it asks.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace nv::db::test {

class TcpRelay {
public:
    // Starts the relay process: it listens on a free port of 127.0.0.1 and relays each
    // connection to TargetPort there. Throws std::runtime_error when it cannot be started.
    explicit TcpRelay(int TargetPort);
    // Ends every connection and the relay process.
    ~TcpRelay();
    TcpRelay(const TcpRelay &) = delete;
    TcpRelay &operator=(const TcpRelay &) = delete;

    int port() const { return port_; }
    // The connection string with its "Port=" value replaced by the relay's port.
    std::string through(const std::string &ConnectionString) const;

    // Ends every relayed connection now; connections are refused until Duration has passed
    // (the relay listens again in the background).
    void cut(std::chrono::milliseconds Duration);
    // True while a cut refuses connections.
    bool cutting();
    // Holds (On) or forwards again (off) every byte in both directions.
    void mute(bool On);
    // The relayed connections open now, by their number (1 is the first one relayed), oldest
    // first.
    std::vector<uint64_t> open_flows();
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
    void rate(int64_t BytesPerSecond);
    // Each connection taken from now on goes to TargetPort on 127.0.0.1 (a balancer that sends
    // new connections to another server); open ones stay where they are.
    void retarget(int TargetPort);
    // How many directions of connections hold bytes (or a close) now, for a mute or freeze:
    // each such wait of a client or server has begun.
    size_t holding();
    // The connections relayed so far.
    uint64_t accepted();
    // The connections taken so far, also those closed at once because the target refused.
    uint64_t taken();

private:
    // Sends Command to the relay process and returns what its answer says after "ok".
    std::string ask(const std::string &Command);

    std::mutex lock_; // one question at a time
    pid_t pid_ = -1;
    int to_ = -1, from_ = -1; // the process's standard input and output
    std::string read_;        // what was read past the last answer
    int port_ = 0;
};

// The flow of a direct TCP connection of this process frozen where it stands, as a path that
// drops every packet of that flow alone: the descriptor of the connection's socket (found by its
// own port) is made to name one end of a socket pair nobody writes to, so what the connection
// sends goes nowhere and its wait for the answer lasts. The TCP socket itself stays open in
// flight on another socket pair, where no process holds it: nothing of this process can shut it
// down, and the server sees its session idle. thaw() (or the end of the object) lets it go: the
// connection's wait ends with the end of its stream, and the server sees the close.
class FrozenFlow {
public:
    // Throws std::runtime_error when this process has no TCP socket of LocalPort.
    explicit FrozenFlow(int LocalPort);
    ~FrozenFlow() { thaw(); }
    FrozenFlow(const FrozenFlow &) = delete;
    FrozenFlow &operator=(const FrozenFlow &) = delete;
    void thaw() noexcept;

private:
    int quiet_ = -1;           // the other end of the pair the connection's descriptor names
    int parked_[2] = {-1, -1}; // the pair the TCP socket is in flight on
};

} // namespace nv::db::test
