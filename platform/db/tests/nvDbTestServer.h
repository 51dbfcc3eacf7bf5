// A private MariaDB server for the tests: its own data folder (in memory where there is room),
// 127.0.0.1 on a free port, started on first use and stopped when the test program ends.
#pragma once

#include "platform/db/nvDbConnection.h"
#include "platform/tests/test_util.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

namespace nv::db::test {

class MariaDbServer {
public:
    // The server of this test process, started on the first call. Throws std::runtime_error
    // (with the server's log) when it is not installed or does not come up within a minute.
    // Under ctest the test programs share one server of the run (started by the test
    // "mariadb.start", named by NV_TEST_MARIADB_DIR): each process then gets a database of
    // its own on it, dropped when the process ends.
    static MariaDbServer &shared();
    // A server of this process alone, for tests that stop or restart it.
    static MariaDbServer &own();
    // A server of this process alone that resolves its clients' addresses to names, as MariaDB
    // does unless told otherwise (the other servers of the tests skip it): its process list
    // shows a client of 127.0.0.1 as "localhost:<port>".
    static MariaDbServer &resolving();

    // Starts a server in Dir that outlives this process and writes Dir/port once it answers
    // (the ctest fixture); a server of an earlier start in Dir is kept when it answers, else
    // stopped first. Stops such a server and removes Dir.
    static void start_detached(const std::string &Dir);
    static void stop_detached(const std::string &Dir);

    // ODBC connection string of this process's test database through the MariaDB ODBC driver.
    std::string connection_string() const;
    // Stops the server and starts it again on the same port and data (own servers only).
    void restart();
    // The same with WhileDown run while the server is stopped (an outage of a chosen length).
    void restart(const std::function<void()> &WhileDown);
    void stop() noexcept;
    // Stops (SIGSTOP) or continues (SIGCONT) the server process: stopped, it keeps its
    // connections and takes new ones into its backlog but answers nothing (own servers only).
    void pause(bool Paused);
    int port() const { return port_; }

    ~MariaDbServer();

private:
    struct Attach {};
    explicit MariaDbServer(bool ResolveNames = false);
    MariaDbServer(const std::string &Dir, bool Detached, bool ResolveNames = false);
    // The run's server in Dir; with OwnDatabase a database of this process on it.
    MariaDbServer(Attach, const std::string &Dir, bool OwnDatabase);
    // Creates the data folder and starts the server; throws with the logs.
    void install();
    // Runs the installer into DataDir.
    void install_data(const std::string &DataDir) const;
    void start();
    std::string log_tail() const;

    std::string dir_;   // logs, socket, pid files
    std::string store_; // data and temporary files: dir_, or dir_/store for the run's server
    std::string mariadbd_;
    std::string installDb_;
    std::string database_ = "nvtest";
    int port_ = 0;
    pid_t pid_ = -1;
    bool detached_ = false; // started for other processes: survives this one
    bool attached_ = false; // a server of the run, started by another process
    bool resolveNames_ = false;
};

// The driver's library path, or its name in /etc/odbcinst.ini when the library is elsewhere.
std::string mariadb_odbc_driver();

// ODBC connection string through the MariaDB driver to 127.0.0.1:Port.
std::string mariadb_odbc_string(int Port);

// How long a login to the server of ConnectionString and a first statement take on this
// machine now: the quickest of three. A test takes a bound from it (times a stated factor)
// where it cannot wait for a state, rather than a fixed second or two.
std::chrono::milliseconds login_time(const std::string &ConnectionString);

// What a test allows beyond the time the thing it times needs, taken from the machine as it
// runs: ten logins to the server as this machine does them when measure() runs, and the time
// this process is held up (stopped, or starved) while the object lives.
class Allowance {
public:
    void measure(const std::string &ConnectionString) { login_ = login_time(ConnectionString); }
    std::chrono::milliseconds time() const { return 10 * login_ + meter_.held_up(); }
    // Ten logins as this machine did them when measure() ran.
    std::chrono::milliseconds logins() const { return 10 * login_; }
    double seconds() const { return std::chrono::duration<double>(time()).count(); }

private:
    std::chrono::milliseconds login_{0};
    nv::platform::test::HeldUpMeter meter_;
};

// A user of its own (named after the process, Tag and a serial) on the server of
// ConnectionString, with every right on the string's database and at most Connections
// sessions at once (MAX_USER_CONNECTIONS); dropped when the object goes. Throws
// std::runtime_error when it cannot be made.
class LimitedUser {
public:
    LimitedUser(const std::string &ConnectionString, int Connections);
    ~LimitedUser();
    LimitedUser(const LimitedUser &) = delete;
    LimitedUser &operator=(const LimitedUser &) = delete;
    // ConnectionString with this user's name and password.
    const std::string &connection_string() const { return cs_; }
    const std::string &name() const { return name_; }

private:
    std::string admin_, cs_, name_;
};

// The lines the watch over server waits says (exchange_watch_notice) while the object lives,
// collected rather than written to standard error.
class WatchNotices {
public:
    WatchNotices();
    std::vector<std::string> lines() const;

private:
    struct Said {
        mutable std::mutex Lock;
        std::vector<std::string> Lines;
    };
    std::shared_ptr<Said> said_ = std::make_shared<Said>();
    ScopedWatchNotice scope_;
};

// A socket on 127.0.0.1 and a free port, held for the object's life: Listening, connections
// are taken into the backlog and never answered; otherwise the bound port refuses them.
class LoopbackPort {
public:
    explicit LoopbackPort(bool Listening); // throws std::runtime_error when no socket can be had
    ~LoopbackPort();
    LoopbackPort(const LoopbackPort &) = delete;
    LoopbackPort &operator=(const LoopbackPort &) = delete;
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// A server that hangs before its greeting.
struct SilentServer : LoopbackPort {
    SilentServer() : LoopbackPort(true) {}
};

// A port that refuses connections; nothing else can take it meanwhile.
struct RefusingPort : LoopbackPort {
    RefusingPort() : LoopbackPort(false) {}
};

} // namespace nv::db::test
