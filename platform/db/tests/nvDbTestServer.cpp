// Private MariaDB server for the ODBC tests.
#include "nvDbTestServer.h"

#include "platform/db/nvDbConnection.h"
#include "platform/nvProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace nv::db::test {

namespace {

constexpr const char *kUser = "nvtest";
constexpr const char *kPassword = "nvtest-Pw1";

std::string find_program(const std::vector<std::string> &candidates) {
    for (const auto &c : candidates)
        if (::access(c.c_str(), X_OK) == 0)
            return c;
    return {};
}

int free_port() {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0)
        throw std::runtime_error("socket() failed");
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t len = sizeof a;
    if (::bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        ::close(s);
        throw std::runtime_error("no free port");
    }
    ::close(s);
    return ntohs(a.sin_port);
}

// The library that makes a program's file syncs return at once (Debian's libeatmydata), when
// installed. The servers' files are thrown away with them; where they are on a disk (no room on
// the memory file system), each sync of a table's creation, a checkpoint or a log write would
// hold every test that uses the server for as long as the disk takes.
const char *no_sync_library() {
    for (const char *p : {"/usr/lib/x86_64-linux-gnu/libeatmydata.so.1",
                          "/usr/lib/aarch64-linux-gnu/libeatmydata.so.1",
                          "/usr/lib64/libeatmydata.so.1", "/usr/lib/libeatmydata.so.1"})
        if (::access(p, R_OK) == 0)
            return p;
    return nullptr;
}

// Runs a program with its output in logFile, its file syncs left out where that can be done;
// the child dies with the test process unless it is detached (a server for the other test
// processes of the run).
pid_t spawn(std::vector<std::string> args, const std::string &logFile, bool detached = false) {
    // The environment is made before the fork: the child of a process with threads only execs.
    const char *lib = no_sync_library();
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e)
        if (!lib || std::strncmp(*e, "LD_PRELOAD=", 11) != 0)
            env.emplace_back(*e);
    if (lib)
        env.push_back(std::string("LD_PRELOAD=") + lib);
    const std::vector<char *> argv = platform::exec_vector(args), envp = platform::exec_vector(env);
    const pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        if (detached) {
            ::setsid();
        } else {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent)
                ::_exit(127);
        }
        int fd = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        int nul = ::open("/dev/null", O_RDONLY);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
        }
        if (nul >= 0)
            ::dup2(nul, 0);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    return pid;
}

// Waits up to timeout for a child; returns true and its status when it ended.
bool wait_child(pid_t pid, std::chrono::milliseconds timeout, int &status) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return true;
        if (r < 0 && errno != EINTR)
            return true;
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

std::string read_file(const std::string &path, size_t tail = 6000) {
    std::ifstream in(path, std::ios::binary);
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return s.size() > tail ? s.substr(s.size() - tail) : s;
}

// Stops the servers of this process (or drops its database on the run's server) when the test
// program ends.
class ServerEnvironment : public ::testing::Environment {
public:
    void TearDown() override {
        for (MariaDbServer *s : servers)
            s->stop();
    }
    std::vector<MariaDbServer *> servers;
};
ServerEnvironment *g_env =
    static_cast<ServerEnvironment *>(::testing::AddGlobalTestEnvironment(new ServerEnvironment));

} // namespace

std::string mariadb_odbc_driver() {
    for (const char *p : {"/usr/lib/x86_64-linux-gnu/odbc/libmaodbc.so",
                          "/usr/lib/aarch64-linux-gnu/odbc/libmaodbc.so",
                          "/usr/lib/odbc/libmaodbc.so", "/usr/local/lib/libmaodbc.so"})
        if (::access(p, R_OK) == 0)
            return p;
    return "MariaDB Unicode";
}

std::string mariadb_odbc_string(int Port) {
    return "Provider=MSDASQL;Driver={" + mariadb_odbc_driver() +
           "};Server=127.0.0.1;Port=" + std::to_string(Port) + ";Database=x;Uid=x;Pwd=x";
}

std::chrono::milliseconds login_time(const std::string &ConnectionString) {
    auto best = std::chrono::steady_clock::duration::max();
    for (int i = 0; i < 3; ++i) {
        const auto start = std::chrono::steady_clock::now();
        Connection c(ConnectionString);
        c.open();
        c.query("SELECT 1");
        best = std::min(best, std::chrono::steady_clock::now() - start);
    }
    return std::chrono::ceil<std::chrono::milliseconds>(best);
}

namespace {

// The value of Key in an ODBC string ("" when none), and the string with it replaced.
std::string pair_value(const std::string &Cs, const std::string &Key) {
    const std::string at = ";" + Key + "=";
    const size_t from = (";" + Cs).find(at);
    if (from == std::string::npos)
        return {};
    const size_t start = from + at.size() - 1, end = Cs.find(';', start);
    return Cs.substr(start, end == std::string::npos ? std::string::npos : end - start);
}
std::string with_pair(const std::string &Cs, const std::string &Key, const std::string &Value) {
    const std::string at = ";" + Key + "=";
    const size_t from = (";" + Cs).find(at);
    if (from == std::string::npos)
        return Cs + ";" + Key + "=" + Value;
    const size_t start = from + at.size() - 1, end = Cs.find(';', start);
    return Cs.substr(0, start) + Value + (end == std::string::npos ? "" : Cs.substr(end));
}

} // namespace

WatchNotices::WatchNotices()
    : scope_([said = said_](const std::string &Line) {
          std::lock_guard<std::mutex> lock(said->Lock);
          said->Lines.push_back(Line);
      }) {}

std::vector<std::string> WatchNotices::lines() const {
    std::lock_guard<std::mutex> lock(said_->Lock);
    return said_->Lines;
}

LimitedUser::LimitedUser(const std::string &ConnectionString, int Connections)
    : admin_(ConnectionString) {
    static std::atomic<int> serial{0};
    name_ = "nvlim" + std::to_string(::getpid()) + "_" + std::to_string(++serial);
    const std::string password = "limited-" + name_;
    Connection admin(admin_);
    admin.open();
    admin.execute("DROP USER IF EXISTS '" + name_ + "'@'127.0.0.1'");
    admin.execute("CREATE USER '" + name_ + "'@'127.0.0.1' IDENTIFIED BY '" + password +
                  "' WITH MAX_USER_CONNECTIONS " + std::to_string(Connections));
    admin.execute("GRANT ALL PRIVILEGES ON `" + pair_value(ConnectionString, "Database") +
                  "`.* TO '" + name_ + "'@'127.0.0.1'");
    cs_ = with_pair(with_pair(ConnectionString, "Uid", name_), "Pwd", password);
}

LimitedUser::~LimitedUser() {
    try {
        Connection admin(admin_);
        admin.open();
        admin.execute("DROP USER IF EXISTS '" + name_ + "'@'127.0.0.1'");
    } catch (const std::exception &) {
        // The server of the run goes with the run.
    }
}

namespace {

// A TCP socket bound to 127.0.0.1 on a free port; Port receives the port.
int bind_loopback(int &Port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        const std::string why = std::strerror(errno);
        if (fd >= 0)
            ::close(fd);
        throw std::runtime_error("no loopback socket (" + why + ")");
    }
    Port = ntohs(a.sin_port);
    return fd;
}

} // namespace

LoopbackPort::LoopbackPort(bool Listening) {
    fd_ = bind_loopback(port_);
    // The system completes the connections into the backlog; nobody ever reads or writes.
    if (Listening && ::listen(fd_, 64) != 0) {
        const std::string why = std::strerror(errno);
        ::close(fd_);
        throw std::runtime_error("loopback listener (" + why + ")");
    }
}

LoopbackPort::~LoopbackPort() {
    ::close(fd_);
}

MariaDbServer &MariaDbServer::shared() {
    static std::unique_ptr<MariaDbServer> server;
    if (!server) {
        // The run's server, when ctest started one; else (a test program run by hand, or a
        // server left over from an interrupted run) one of our own.
        const std::string run = NV_TEST_MARIADB_DIR;
        if (fs::exists(run + "/port")) {
            try {
                server.reset(new MariaDbServer(Attach{}, run, true));
            } catch (const std::exception &) {
            }
        }
        if (!server)
            server.reset(new MariaDbServer());
        g_env->servers.push_back(server.get());
    }
    return *server;
}

MariaDbServer &MariaDbServer::own() {
    static std::unique_ptr<MariaDbServer> server;
    if (!server) {
        server.reset(new MariaDbServer());
        g_env->servers.push_back(server.get());
    }
    return *server;
}

MariaDbServer &MariaDbServer::resolving() {
    static std::unique_ptr<MariaDbServer> server;
    if (!server) {
        server.reset(new MariaDbServer(true));
        g_env->servers.push_back(server.get());
    }
    return *server;
}

namespace {

// Servers keep their files on the memory file system when it has room: their tables are thrown
// away with them, and on a disk every CREATE or DROP TABLE waits for its syncs (a test's fresh
// tables took over a second there, a tenth of that in memory; an install, three times as long).
std::string server_root() {
    struct statvfs s {};
    if (::access("/dev/shm", W_OK | X_OK) == 0 && ::statvfs("/dev/shm", &s) == 0 &&
        static_cast<uint64_t>(s.f_bavail) * s.f_frsize >= (uint64_t{1} << 30))
        return "/dev/shm";
    return "/tmp";
}

constexpr const char *kOwnPrefix = "nv-mariadb-";
constexpr const char *kRunPrefix = "nv-mariadb-run-";

// The folders of the servers of test processes that are gone (killed before they cleaned up;
// their servers died with them), named nv-mariadb-<pid>-XXXXXX.
void remove_stale_server_dirs(const std::string &Root) {
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(Root, ec)) {
        const std::string name = e.path().filename().string();
        if (name.rfind(kOwnPrefix, 0) != 0 || name.rfind(kRunPrefix, 0) == 0)
            continue;
        const char *digits = name.c_str() + std::strlen(kOwnPrefix);
        char *end = nullptr;
        const long pid = std::strtol(digits, &end, 10);
        if (end == digits || *end != '-' || pid <= 0)
            continue;
        if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
            fs::remove_all(e.path(), ec);
    }
}

// A folder of this process for a server of its own.
std::string make_own_dir() {
    const std::string root = server_root();
    remove_stale_server_dirs(root);
    std::string tmpl = root + "/" + kOwnPrefix + std::to_string(::getpid()) + "-XXXXXX";
    if (!::mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp " + tmpl + " failed: " + std::strerror(errno));
    return tmpl;
}

// The run's server folder Dir keeps its data in Dir/store: a link to a folder on the memory
// file system, or a folder of its own where there is none.
std::string run_store(const std::string &Dir) {
    return Dir + "/store";
}

void make_run_store(const std::string &Dir) {
    const std::string root = server_root();
    if (root == "/tmp") {
        fs::create_directories(run_store(Dir));
        return;
    }
    std::string tmpl = root + "/" + kRunPrefix + "XXXXXX";
    if (!::mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp " + tmpl + " failed: " + std::strerror(errno));
    fs::create_directory_symlink(tmpl, run_store(Dir));
}

// Removes the run's server folder with the data its store links to.
void remove_run_dir(const std::string &Dir) {
    std::error_code ec;
    if (fs::is_symlink(run_store(Dir), ec)) {
        const fs::path target = fs::read_symlink(run_store(Dir), ec);
        if (!ec && target.filename().string().rfind(kRunPrefix, 0) == 0)
            fs::remove_all(target, ec);
    }
    fs::remove_all(Dir, ec);
}

// The data folder of a fresh install that the run's server made before its first start:
// servers of the run's test processes copy it rather than install again. Empty when no run
// is on.
std::string run_template() {
    const std::string run = NV_TEST_MARIADB_DIR;
    const std::string data = run_store(run) + "/template";
    std::error_code ec;
    if (fs::exists(run + "/port", ec) && fs::is_directory(data, ec))
        return data;
    return {};
}

} // namespace

MariaDbServer::MariaDbServer(bool ResolveNames)
    : MariaDbServer(make_own_dir(), false, ResolveNames) {}

MariaDbServer::MariaDbServer(Attach, const std::string &Dir, bool OwnDatabase)
    : dir_(Dir), attached_(true) {
    std::ifstream in(Dir + "/port");
    if (!(in >> port_) || port_ <= 0)
        throw std::runtime_error("no port in " + Dir + "/port");
    if (!OwnDatabase)
        return;
    // A database of this process: the test programs of a run share the server, not tables.
    // The pid is unique among the processes alive; a leftover of an earlier one goes first.
    const std::string own = "nvtest_" + std::to_string(::getpid());
    Connection admin(connection_string(), ConnectOptions{10, 60});
    admin.open();
    admin.execute("DROP DATABASE IF EXISTS " + own); // a name we made, not input
    admin.execute("CREATE DATABASE " + own + " CHARACTER SET utf8mb4");
    database_ = own;
}

MariaDbServer::MariaDbServer(const std::string &Dir, bool Detached, bool ResolveNames)
    : dir_(Dir), store_(Detached ? run_store(Dir) : Dir), detached_(Detached),
      resolveNames_(ResolveNames) {
    mariadbd_ = find_program({"/usr/sbin/mariadbd", "/usr/bin/mariadbd", "/usr/sbin/mysqld"});
    installDb_ = find_program({"/usr/bin/mariadb-install-db", "/usr/bin/mysql_install_db"});
    try {
        if (mariadbd_.empty() || installDb_.empty())
            throw std::runtime_error("mariadbd or mariadb-install-db is not installed "
                                     "(scripts/install-deps installs mariadb-server)");
        install();
    } catch (...) {
        // The log is in the exception's text.
        if (detached_) {
            remove_run_dir(dir_);
        } else {
            std::error_code ec;
            fs::remove_all(dir_, ec);
        }
        throw;
    }
}

void MariaDbServer::install() {
    {
        std::ofstream init(dir_ + "/init.sql");
        init << "CREATE USER IF NOT EXISTS '" << kUser << "'@'127.0.0.1' IDENTIFIED BY '"
             << kPassword << "';\n"
             << "GRANT ALL PRIVILEGES ON *.* TO '" << kUser << "'@'127.0.0.1' WITH GRANT OPTION;\n"
             << "CREATE DATABASE IF NOT EXISTS nvtest CHARACTER SET utf8mb4;\n";
    }
    // The run's server installs once into a template that it and the run's other servers copy
    // (a copy takes a fraction of a second, an install seconds); a server of a test program run
    // by hand installs its own.
    std::error_code ec;
    const std::string from = detached_ ? store_ + "/template" : run_template();
    if (detached_ || from.empty())
        install_data(detached_ ? from : store_ + "/data");
    if (!from.empty()) {
        fs::copy(from, store_ + "/data", fs::copy_options::recursive, ec);
        if (ec)
            throw std::runtime_error("cannot copy " + from + " to " + store_ +
                                     "/data: " + ec.message());
    }
    // A free port may be taken by someone else before the server binds it: try a few.
    for (int attempt = 1;; ++attempt) {
        port_ = free_port();
        try {
            start();
            return;
        } catch (const std::runtime_error &e) {
            if (attempt >= 3 ||
                std::string(e.what()).find("Address already in use") == std::string::npos)
                throw;
            fs::remove(dir_ + "/server.log", ec);
        }
    }
}

void MariaDbServer::install_data(const std::string &DataDir) const {
    std::vector<std::string> args = {installDb_,
                                     "--no-defaults",
                                     "--datadir=" + DataDir,
                                     "--auth-root-authentication-method=normal",
                                     "--skip-test-db",
                                     "--skip-name-resolve",
                                     "--tmpdir=" + store_,
                                     "--innodb-log-file-size=8M"};
    if (::geteuid() == 0) // the server refuses to run as root unless told to
        args.push_back("--user=root");
    const pid_t pid = spawn(args, dir_ + "/install.log");
    int status = 0;
    if (!wait_child(pid, std::chrono::seconds(120), status)) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        throw std::runtime_error("mariadb-install-db did not finish:\n" +
                                 read_file(dir_ + "/install.log"));
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("mariadb-install-db failed:\n" + read_file(dir_ + "/install.log"));
}

MariaDbServer::~MariaDbServer() {
    if (detached_)
        return; // the run's server: stop_detached ends it
    stop();
    std::error_code ec;
    if (!dir_.empty() && !attached_)
        fs::remove_all(dir_, ec);
}

namespace {

// The pid of the server that an earlier start left in Dir, when it still runs: the pid file
// we write at its start (server.pid) or the server's own (mysqld.pid), taken only when that
// process is a server on Dir's data folder (Dir/store/data, or Dir/data as an older checkout
// had it), so a pid reused by another process is left alone.
pid_t running_server_of(const std::string &Dir) {
    for (const char *name : {"/server.pid", "/mysqld.pid"}) {
        std::ifstream in(Dir + name);
        pid_t pid = 0;
        if (!(in >> pid) || pid <= 0)
            continue;
        std::ifstream cmd("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
        const std::string args((std::istreambuf_iterator<char>(cmd)),
                               std::istreambuf_iterator<char>());
        for (const std::string &data : {run_store(Dir) + "/data", Dir + "/data"})
            if (args.find(std::string("\0", 1) + "--datadir=" + data + std::string("\0", 1)) !=
                std::string::npos)
                return pid;
    }
    return -1;
}

// Stops a server that is not our child: SIGTERM, and SIGKILL when it has not ended within
// 30 s. A process descriptor becomes readable when the process has ended.
void stop_foreign_server(pid_t pid) {
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) {
        ::kill(pid, SIGTERM); // gone already, or a kernel without process descriptors
        return;
    }
    if (::kill(pid, SIGTERM) == 0) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 30000) == 0) {
            ::kill(pid, SIGKILL);
            p.revents = 0;
            ::poll(&p, 1, 10000);
        }
    }
    ::close(fd);
}

} // namespace

void MariaDbServer::start_detached(const std::string &Dir) {
    // The fixture started again in the same folder (ctest --repeat runs the fixture's start
    // once per repeat) keeps the server of the earlier start when it answers; else it stops
    // it, as removing its folder would leave it running with no one to stop it.
    if (const pid_t earlier = running_server_of(Dir); earlier > 0) {
        try {
            MariaDbServer probe(Attach{}, Dir, false);
            Connection c(probe.connection_string(), ConnectOptions{2, 10});
            c.open();
            c.execute("SELECT 1");
            return;
        } catch (const std::exception &) {
            stop_foreign_server(earlier);
        }
    }
    remove_run_dir(Dir);
    fs::create_directories(Dir);
    make_run_store(Dir);
    MariaDbServer server(Dir, true);
    // Written whole, then renamed: a test that sees the file sees a server that answers.
    {
        std::ofstream out(Dir + "/port.new");
        out << server.port() << "\n";
    }
    fs::rename(Dir + "/port.new", Dir + "/port");
}

void MariaDbServer::stop_detached(const std::string &Dir) {
    if (const pid_t pid = running_server_of(Dir); pid > 0)
        stop_foreign_server(pid);
    remove_run_dir(Dir);
}

std::string MariaDbServer::log_tail() const {
    return read_file(dir_ + "/server.log") + read_file(dir_ + "/stdout.log", 2000);
}

void MariaDbServer::start() {
    // A throwaway server: commits need not wait for the disk. Every test program of a run keeps
    // its sessions on it, and a side connection of its watch besides.
    std::vector<std::string> args = {mariadbd_,
                                     "--no-defaults",
                                     "--datadir=" + store_ + "/data",
                                     "--port=" + std::to_string(port_),
                                     "--bind-address=127.0.0.1",
                                     "--socket=" + dir_ + "/mysqld.sock",
                                     "--pid-file=" + dir_ + "/mysqld.pid",
                                     "--log-error=" + dir_ + "/server.log",
                                     "--tmpdir=" + store_,
                                     "--init-file=" + dir_ + "/init.sql",
                                     "--innodb-buffer-pool-size=32M",
                                     "--innodb-log-file-size=8M",
                                     "--max-allowed-packet=64M",
                                     "--innodb-flush-log-at-trx-commit=2",
                                     "--innodb-doublewrite=0",
                                     "--skip-log-bin",
                                     "--character-set-server=utf8mb4",
                                     "--max-connections=1000"};
    // A server that resolves names blocks a client address after as many connects that broke
    // off in the handshake (the tests' silent paths make many): never here.
    args.push_back(resolveNames_ ? "--max-connect-errors=4294967295" : "--skip-name-resolve");
    if (::geteuid() == 0)
        args.push_back("--user=root");
    pid_ = spawn(args, dir_ + "/stdout.log", detached_);
    if (detached_) // found by the next start or the stop, even should this start fail
        std::ofstream(dir_ + "/server.pid") << pid_ << "\n";
    // Ready once its log says so and a login succeeds; a server that exits or stays silent for
    // a minute fails. Only then is the port asked, so nothing else listening there can stall us.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::string lastError = "no \"ready for connections\" in the server log";
    for (;;) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            throw std::runtime_error("mariadbd exited during start-up:\n" + log_tail());
        }
        if (read_file(dir_ + "/server.log", 1 << 20).find("ready for connections") !=
            std::string::npos) {
            try {
                forget_connect_failure(connection_string()); // each probe tries for real
                Connection c(connection_string(), ConnectOptions{2, 10});
                c.open();
                c.execute("SELECT 1");
                return;
            } catch (const DbError &e) {
                lastError = e.what();
            }
        }
        if (std::chrono::steady_clock::now() > end) {
            stop();
            throw std::runtime_error("mariadbd did not answer within 60 s (" + lastError + "):\n" +
                                     log_tail());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

void MariaDbServer::stop() noexcept {
    if (attached_) {
        if (database_ == "nvtest")
            return;
        try {
            const std::string own = database_;
            database_ = "nvtest";
            Connection admin(connection_string(), ConnectOptions{10, 60});
            admin.open();
            admin.execute("DROP DATABASE IF EXISTS " + own);
        } catch (...) {
            // The run's server goes at the end of the run, with every database on it.
        }
        return;
    }
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    if (!wait_child(pid_, std::chrono::seconds(30), status)) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
    }
    pid_ = -1;
}

void MariaDbServer::restart() {
    restart([] {});
}

void MariaDbServer::restart(const std::function<void()> &WhileDown) {
    if (attached_)
        throw std::runtime_error("a server shared by the run cannot be restarted: use own()");
    stop();
    WhileDown();
    start();
}

namespace {

// True once every thread of the process is stopped (state "T" in /proc): a stop signal is
// taken by each thread when it next runs, and a thread still running answers meanwhile.
bool all_threads_stopped(pid_t Pid) {
    const std::string tasks = "/proc/" + std::to_string(Pid) + "/task";
    std::error_code ec;
    for (const auto &task : std::filesystem::directory_iterator(tasks, ec)) {
        std::ifstream in(task.path() / "stat");
        std::string line;
        std::getline(in, line);
        const size_t close = line.rfind(')');
        if (close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'T')
            return false;
    }
    return !ec;
}

} // namespace

void MariaDbServer::pause(bool Paused) {
    if (attached_ || pid_ <= 0)
        throw std::runtime_error("only a running server of this process can be stopped: use own()");
    if (::kill(pid_, Paused ? SIGSTOP : SIGCONT) != 0)
        throw std::runtime_error(std::string("the server cannot be signalled: ") +
                                 std::strerror(errno));
    if (!Paused)
        return;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!all_threads_stopped(pid_)) {
        if (std::chrono::steady_clock::now() > until)
            throw std::runtime_error("the server did not stop within 30 s");
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

std::string MariaDbServer::connection_string() const {
    return "Provider=MSDASQL;Driver={" + mariadb_odbc_driver() +
           "};Server=127.0.0.1;Port=" + std::to_string(port_) + ";Database=" + database_ +
           ";Uid=" + kUser + ";Pwd=" + kPassword;
}

} // namespace nv::db::test
