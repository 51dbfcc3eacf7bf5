// Test peers of the HTTP client: the Python peer script, nginx with TLS from a test CA made by
// openssl, and openssl s_server; all on 127.0.0.1 and a free port, stopped at the end.
#pragma once

#include "config/tests/PeerDaemon.h"
#include "net/nvClassFactory.h"
#include "net/tests/LoopbackSocket.h"
#include "system/nvRegistry.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

namespace nvtest {

// The port a Python peer reports on its output ("PORT n" and a line end) once it listens; 0
// when it ends or says nothing within the time.
inline int reportedPort(Daemon &daemon, std::chrono::seconds within) {
    int port = 0;
    waitFor(
        [&] {
            const std::string out = daemon.output();
            const size_t p = out.find("PORT ");
            if (p != std::string::npos && out.find('\n', p) != std::string::npos)
                port = std::atoi(out.c_str() + p + 5);
            return port > 0 || !daemon.running();
        },
        within);
    return port;
}

inline bool tcpAnswers(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

inline int run(const std::string &cmd) {
    return std::system((cmd + " >/dev/null 2>&1").c_str());
}

// A daemon listening on a TCP port; started() once the port answers.
class TcpPeer {
public:
    TcpPeer(std::vector<std::string> argv, const std::string &log, int port)
        : port_(port), daemon_(std::move(argv), log) {
        ready_ = daemon_.started() &&
                 waitFor([&] { return tcpAnswers(port_) || !daemon_.running(); },
                         std::chrono::seconds(15)) &&
                 daemon_.running();
    }
    bool ready() const { return ready_; }
    int port() const { return port_; }
    std::string output() const { return daemon_.output(); }

private:
    int port_;
    Daemon daemon_;
    bool ready_ = false;
};

// A test CA with a server certificate for 127.0.0.1/localhost, one for another host name, a
// self-signed one and a client certificate, made once per test program. The keys are P-256
// keys: an RSA key takes a large part of a second to make, and each shard makes the set anew.
struct TestPki {
    static inline const std::string kNewKey = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1";
    TempDir dir;
    bool ok = false;
    std::string ca, caKey, server, serverKey, wrongHost, wrongHostKey, self, selfKey, client,
        clientKey;

    TestPki() {
        ca = dir / "ca.pem";
        caKey = dir / "ca.key";
        server = dir / "server.pem";
        serverKey = dir / "server.key";
        wrongHost = dir / "wrong.pem";
        wrongHostKey = dir / "wrong.key";
        self = dir / "self.pem";
        selfKey = dir / "self.key";
        client = dir / "client.pem";
        clientKey = dir / "client.key";
        const std::string d = dir / "";
        ok = run("openssl req -x509 " + kNewKey + " -nodes -days 2 -subj /CN=nvTestCA -keyout " +
                 caKey + " -out " + ca) == 0 &&
             leaf("server", "127.0.0.1", "subjectAltName=IP:127.0.0.1,DNS:localhost") &&
             leaf("wrong", "other.example", "subjectAltName=DNS:other.example") &&
             leaf("client", "nvclient", "extendedKeyUsage=clientAuth") &&
             run("openssl req -x509 " + kNewKey +
                 " -nodes -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 "
                 "-keyout " +
                 selfKey + " -out " + self) == 0;
    }
    bool leaf(const std::string &name, const std::string &cn, const std::string &ext) {
        const std::string key = dir / (name + ".key"), csr = dir / (name + ".csr"),
                          pem = dir / (name + ".pem"), extFile = dir / (name + ".ext");
        std::ofstream(extFile) << ext << "\n";
        return run("openssl req " + kNewKey + " -nodes -subj /CN=" + cn + " -keyout " + key +
                   " -out " + csr) == 0 &&
               run("openssl x509 -req -days 2 -in " + csr + " -CA " + ca + " -CAkey " + caKey +
                   " -CAcreateserial -extfile " + extFile + " -out " + pem) == 0;
    }
    static TestPki &get() {
        static TestPki pki;
        return pki;
    }
};

// The Python peer script of net/tests/peers, on a port it picks itself and reports.
class PythonPeer {
public:
    explicit PythonPeer(const TempDir &dir)
        : daemon_({"/usr/bin/python3", NV_SOURCE_DIR "/net/tests/peers/http_peer.py", "0"},
                  dir / "python.log") {
        port_ = reportedPort(daemon_, std::chrono::seconds(15));
        ready_ = port_ > 0 && tcpAnswers(port_);
    }
    bool ready() const { return ready_; }
    int port() const { return port_; }
    std::string output() const { return daemon_.output(); }
    std::string url(const std::string &path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

private:
    Daemon daemon_;
    int port_ = 0;
    bool ready_ = false;
};

// nginx with TLS (server certificate of the test CA), gzip and static files under root().
class NginxPeer {
public:
    // A port taken by someone else in the meantime makes nginx stop: then another port.
    NginxPeer(const TempDir &dir, const std::string &root) {
        for (int attempt = 0; attempt < 3 && !ready(); ++attempt)
            start(dir, root);
    }
    bool ready() const { return peer_ && peer_->ready(); }
    std::string url(const std::string &path) const {
        return "https://127.0.0.1:" + std::to_string(port_) + path;
    }

private:
    void start(const TempDir &dir, const std::string &root) {
        peer_.reset();
        port_ = freeTcpPort();
        const TestPki &pki = TestPki::get();
        const std::string prefix = dir / "nginx";
        std::filesystem::create_directories(prefix + "/logs");
        std::ofstream conf(prefix + "/nginx.conf");
        conf << (::geteuid() == 0 ? "user root;\n" : "") << "worker_processes 1;\n"
             << "pid " << prefix << "/nginx.pid;\nerror_log " << prefix << "/logs/error.log;\n"
             << "events { worker_connections 256; }\n"
             << "http {\n access_log off;\n client_body_temp_path " << prefix << "/body;\n"
             << " proxy_temp_path " << prefix << "/proxy;\n fastcgi_temp_path " << prefix
             << "/fcgi;\n uwsgi_temp_path " << prefix << "/uwsgi;\n scgi_temp_path " << prefix
             << "/scgi;\n gzip on; gzip_min_length 1; gzip_types text/plain;\n"
             << " types { text/plain txt; application/octet-stream bin; }\n"
             << " server {\n  listen 127.0.0.1:" << port_ << " ssl;\n"
             << "  ssl_certificate " << pki.server << ";\n  ssl_certificate_key " << pki.serverKey
             << ";\n  root " << root << ";\n  client_max_body_size 0;\n"
             << "  location /upload { client_body_in_file_only off; return 201 'stored'; }\n"
             << " }\n"
             << "}\n";
        conf.close();
        peer_ = std::make_unique<TcpPeer>(std::vector<std::string>{"/usr/sbin/nginx", "-p", prefix,
                                                                   "-c", prefix + "/nginx.conf",
                                                                   "-g", "daemon off;"},
                                          dir / "nginx.out", port_);
    }

    int port_ = 0;
    std::unique_ptr<TcpPeer> peer_;
};

// openssl s_server answering with its status page; extra arguments for client certificates.
class SServerPeer : public TcpPeer {
public:
    SServerPeer(const TempDir &dir, const std::string &cert, const std::string &key,
                std::vector<std::string> extra = {}, int port = freeTcpPort())
        : TcpPeer(args(cert, key, std::move(extra), port), dir / "s_server.log", port) {}
    std::string url(const std::string &path = "/") const {
        return "https://127.0.0.1:" + std::to_string(port()) + path;
    }

private:
    static std::vector<std::string> args(const std::string &cert, const std::string &key,
                                         std::vector<std::string> extra, int port) {
        std::vector<std::string> a{"/usr/bin/openssl",
                                   "s_server",
                                   "-accept",
                                   "127.0.0.1:" + std::to_string(port),
                                   "-cert",
                                   cert,
                                   "-key",
                                   key,
                                   "-www",
                                   "-quiet"};
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    }
};

// The Python HTTP server of this test process, started on first use.
inline PythonPeer &sharedPythonPeer() {
    static TempDir dir;
    static PythonPeer p(dir);
    return p;
}

} // namespace nvtest
