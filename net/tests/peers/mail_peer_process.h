// A test peer run as a child process: it prints "PORT <n>" when it listens and is stopped by
// SIGTERM when the fixture ends.
#pragma once

#include "platform/tests/test_util.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

// Starts a program as a child process with its standard output on a pipe, and blocks until it has
// printed its port. The constructor does all of this or throws, so a finished object has a port to
// connect to. The destructor asks the child to end, waits for it and then closes the pipe.
extern char **environ;

namespace nv::testpeer {

class PeerProcess {
public:
    explicit PeerProcess(const std::vector<std::string> &argv) {
        int fds[2];
        if (pipe(fds) != 0)
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
        posix_spawn_file_actions_addclose(&fa, fds[0]);
        std::vector<char *> args;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        // args[0] is taken as a path, with no search of PATH, so argv must hold at least the
        // program's path.
        int rc = posix_spawn(&pid_, args[0], &fa, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        // With the parent's write end closed, read returns 0 once the child ends, instead of
        // waiting out the deadline.
        close(fds[1]);
        out_ = fds[0];
        if (rc != 0)
            throw std::runtime_error("cannot start " + argv[0]);
        // Wait for the line that tells the port (the peer's own start-up, no fixed delay).
        std::string line;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (line.find('\n') == std::string::npos) {
            // Recomputed each round, so a line that comes in pieces still has 20 seconds in all.
            int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            deadline - std::chrono::steady_clock::now())
                                            .count());
            pollfd p{out_, POLLIN, 0};
            if (left <= 0 || poll(&p, 1, left) <= 0)
                throw std::runtime_error("peer did not start");
            char buf[256];
            ssize_t n = read(out_, buf, sizeof buf);
            if (n <= 0)
                throw std::runtime_error("peer ended before listening");
            line.append(buf, static_cast<size_t>(n));
        }
        if (line.rfind("PORT ", 0) != 0)
            throw std::runtime_error("unexpected peer output: " + line);
        // For "PORT 2525\n" the substring is "2525\n", and stoi stops at the newline: 2525.
        port_ = std::stoi(line.substr(5));
    }
    ~PeerProcess() {
        // kill with -1 would signal every process this user may signal.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int st = 0;
            std::string where;
            if (!nv::platform::test::WaitChild(pid_, std::chrono::seconds(60), st, &where))
                std::fprintf(stderr,
                             "the mail peer did not end on SIGTERM: killed; it was at: %s\n",
                             where.c_str());
        }
        // Closed only after the wait, so output during the peer's shutdown does not raise SIGPIPE
        // there.
        if (out_ >= 0)
            close(out_);
    }
    // A copy would signal the same child and close the same descriptor twice.
    PeerProcess(const PeerProcess &) = delete;
    PeerProcess &operator=(const PeerProcess &) = delete;
    int port() const { return port_; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int port_ = 0;
};

} // namespace nv::testpeer
