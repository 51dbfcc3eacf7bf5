// TCP sockets of the test peers: bound to 127.0.0.1 on a free port the system picks.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace nvtest {

// A TCP socket bound to 127.0.0.1 on a free port; Port receives the port.
inline int bindLoopback(int &Port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    Port = ntohs(a.sin_port);
    return fd;
}

// A listening socket on 127.0.0.1 and a free port.
inline int listenLoopback(int Backlog, int &Port) {
    const int fd = bindLoopback(Port);
    ::listen(fd, Backlog);
    return fd;
}

// A free port: bound once and closed again, so that nothing listens on it.
inline int freeTcpPort() {
    int port = 0;
    ::close(bindLoopback(port));
    return port;
}

} // namespace nvtest
