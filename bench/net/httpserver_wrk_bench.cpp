// The HTTP server against nginx-light under wrk: a small fixed body and a 1 MB file, same
// connections and threads for both. Counters: requests per second of each and their ratio.
#include "foundation/nvUnicode.h"
#include "net/nvHTTPServer.h"
#include "net/nvNet_indy.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

// Passed to posix_spawn so that nginx gets this process's environment. It has to be declared at
// global scope to name the C library's variable.
extern char **environ;

namespace {

namespace fs = std::filesystem;

// The array is 27 bytes: 25 characters, the newline and the terminating zero. The nginx
// configuration takes sizeof - 2, the 25 characters, and adds an escaped \n that nginx turns back
// into a newline, so both servers send the same 26 bytes.
const char kSmall[] = "Hello from the benchmark!\n";
constexpr int kThreads = 2;
constexpr int kConnections = 32;
constexpr const char *kDuration = "3s";

// Binding with port 0, as left by the zeroed address, makes the kernel pick a free port.
// getsockname then reads which one it was.
int freePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// A successful connect is enough to show that something is listening; no request is sent.
bool answers(int Port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(Port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// Requests per second that wrk reports for Url (0 on failure).
double wrk(const std::string &Url) {
    std::string cmd = "wrk -t" + std::to_string(kThreads) + " -c" + std::to_string(kConnections) +
                      " -d" + kDuration + " '" + Url + "' 2>&1";
    FILE *p = ::popen(cmd.c_str(), "r");
    if (!p)
        return 0;
    std::string out;
    char buf[4096];
    size_t n;
    // Reads until wrk closes its end, so the whole report is collected before it is searched.
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    ::pclose(p);
    // The label is 13 characters long and atof skips the blanks after it: "Requests/sec:
    // 51234.56" gives 51234.56.
    size_t at = out.find("Requests/sec:");
    return at == std::string::npos ? 0 : std::atof(out.c_str() + at + 13);
}

// Runs both servers in this test's own directory for as long as the object lives, so every
// benchmark gets a fresh pair.
struct Fixture {
    fs::path Dir;
    nv::TnvHTTPServer Server;
    pid_t Nginx = -1;
    int NginxPort = 0;

    Fixture() {
        char tmpl[] = "/tmp/nvhttpbench-XXXXXX";
        Dir = ::mkdtemp(tmpl);
        // nginx workers may run as another user: they need to read the files.
        fs::permissions(Dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
        // The nginx root is the sys folder, so the URL path /pub/big.bin leads to sys/pub/big.bin.
        fs::create_directories(Dir / "sys/pub");
        fs::create_directories(Dir / "registry");
        std::ofstream(Dir / "sys/pub/big.bin", std::ios::binary) << std::string(1 << 20, 'b');
        ::setenv("NORVIK_REGISTRY", (Dir / "registry").c_str(), 1);
        ::setenv("ZUDUVOVEV", Dir.c_str(), 1);

        // Only loopback is bound and no port is given here; compare() asks BoundPort for the one
        // in use.
        Server.Bindings = {{"127.0.0.1", nv::nvIPVersion4}};
        Server.OnCommand = [](nv::TnvHTTPServerContext &C, nv::TnvHTTPServerRequest &Req,
                              nv::TnvHTTPServerResponse &Resp) {
            // /small is answered from memory, as nginx does with its return directive. Any other
            // path goes through the overload that takes the request.
            if (Req.URI == "/small")
                nv::TnvIndy::SetHTTPResponse(Resp, 200, kSmall, u"text/plain", u"", false, 0);
            else
                nv::TnvIndy::SetHTTPResponse(Req, Resp, C, u"", 0);
        };
        Server.Start();

        NginxPort = freePort();
        // The stream closes at the end of the statement, so the configuration is complete before
        // nginx reads it. "daemon off" keeps nginx in the spawned process, so the stored pid is
        // the one to signal and wait for.
        std::ofstream(Dir / "nginx.conf")
            << "worker_processes auto;\npid " << (Dir / "nginx.pid").string() << ";\nerror_log "
            << (Dir / "error.log").string()
            << ";\ndaemon off;\nevents { worker_connections 1024; }\nhttp {\n"
               "  access_log off;\n  sendfile on;\n  client_body_temp_path "
            << (Dir / "tmp").string() << ";\n  server {\n    listen 127.0.0.1:" << NginxPort
            << ";\n    root " << (Dir / "sys").string()
            << ";\n    location = /small { default_type text/plain; return 200 \""
            << std::string(kSmall, sizeof kSmall - 2) << "\\n\"; }\n  }\n}\n";
        std::string conf = (Dir / "nginx.conf").string(), prefix = Dir.string();
        const char *argv[] = {"/usr/sbin/nginx", "-p", prefix.c_str(), "-c", conf.c_str(), nullptr};
        if (::posix_spawn(&Nginx, argv[0], nullptr, nullptr, const_cast<char **>(argv), environ) !=
            0)
            Nginx = -1;
        // Waits up to 10 seconds for nginx to accept connections, so wrk does not start too early.
        // The steady clock is not moved by changes to the system time.
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (Nginx > 0 && !answers(NginxPort) && std::chrono::steady_clock::now() < end)
            std::this_thread::yield();
    }
    // Both servers stop before their directory is deleted. SIGQUIT lets nginx finish its open
    // requests, and waitpid then reaps the process.
    ~Fixture() {
        Server.Stop();
        if (Nginx > 0) {
            ::kill(Nginx, SIGQUIT);
            ::waitpid(Nginx, nullptr, 0);
        }
        std::error_code ec;
        fs::remove_all(Dir, ec);
        ::unsetenv("ZUDUVOVEV");
        ::unsetenv("NORVIK_REGISTRY");
    }
};

// The servers start before the loop and stop after it. wrk runs against one server at a time, so
// they don't compete for the processor.
void compare(benchmark::State &State, const char *Path) {
    Fixture f;
    double ours = 0, nginx = 0;
    for (auto _ : State) {
        ours = wrk("http://127.0.0.1:" + std::to_string(f.Server.BoundPort()) + Path);
        nginx = wrk("http://127.0.0.1:" + std::to_string(f.NginxPort) + Path);
    }
    State.counters["server_rps"] = ours;
    State.counters["nginx_rps"] = nginx;
    // A ratio above 1 means this server answered more requests: 40000 against 50000 gives 0.8. If
    // wrk got no figure for nginx, the ratio is 0 instead of a division by zero.
    State.counters["ratio"] = nginx > 0 ? ours / nginx : 0;
}

void BM_HttpServerSmallBody(benchmark::State &State) {
    compare(State, "/small");
}
void BM_HttpServerFile1MB(benchmark::State &State) {
    compare(State, "/pub/big.bin");
}

} // namespace

// One pass is enough because wrk itself measures for 3 seconds per server, so a pass takes about 6
// seconds. The counters hold the result, not the time.
BENCHMARK(BM_HttpServerSmallBody)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_HttpServerFile1MB)->Iterations(1)->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
