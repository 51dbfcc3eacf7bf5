// The sessions of a process and its children: a forked child's watch cuts only sockets its own
// connects made, never the parent's it inherited; a program started by a fork and exec (without
// closing descriptors, as some libraries start their helpers) inherits no session.
#include "platform/db/nvDbConnection.h"

#include "nvDbTestRelay.h"
#include "nvDbTestServer.h"
#include "platform/tests/test_util.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace nv::db;

namespace {

// The inode numbers of this process's sockets.
std::vector<ino_t> own_socket_inodes() {
    std::vector<ino_t> inodes;
    if (DIR *dir = ::opendir("/proc/self/fd")) {
        while (const dirent *e = ::readdir(dir)) {
            struct stat st {};
            if (e->d_name[0] != '.' && ::fstat(std::atoi(e->d_name), &st) == 0 &&
                S_ISSOCK(st.st_mode))
                inodes.push_back(st.st_ino);
        }
        ::closedir(dir);
    }
    return inodes;
}

// Lines from a child on the pipe Fd until one starts with Until or the child closes it, for at
// most Timeout; they say how far the child got.
std::string child_lines(int Fd, const std::string &Until, std::chrono::milliseconds Timeout) {
    const auto end = std::chrono::steady_clock::now() + Timeout;
    std::string said;
    for (;;) {
        const size_t last = said.rfind('\n', said.size() > 1 ? said.size() - 2 : 0);
        const size_t from = last == std::string::npos ? 0 : last + 1;
        if (!said.empty() && said.back() == '\n' && said.compare(from, Until.size(), Until) == 0)
            return said;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        pollfd p{Fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            return said + "(no more within " + std::to_string(Timeout.count() / 1000) + " s)\n";
        char buf[512];
        const ssize_t n = ::read(Fd, buf, sizeof buf);
        if (n <= 0)
            return said;
        said.append(buf, static_cast<size_t>(n));
    }
}

// A child forked while the parent holds a session to a server opens one of its own, and the
// server (a relay in front of it, muted by the parent) stops answering: the child's statement
// ends with the silent server, and the parent's session, idle meanwhile, works on. The child
// says each step on a pipe, so a child that hangs is found where it hung.
TEST(DbAnswerWatchForks, AChildsCutLeavesItsParentsConnectionWorking) {
    ScopedConnectMemory fresh({});
    std::unique_ptr<test::TcpRelay> relay;
    std::string cs;
    try {
        relay = std::make_unique<test::TcpRelay>(test::MariaDbServer::shared().port());
        cs = relay->through(test::MariaDbServer::shared().connection_string());
    } catch (const std::exception &e) {
        FAIL() << e.what();
    }
    ConnectOptions o;
    o.login_timeout_s = 2;
    o.watch_answers = true;
    o.answer_timeout_s = 60;
    Connection parent(cs, o);
    parent.open();
    EXPECT_EQ(parent.query("SELECT 1 AS ONE").value("ONE").as_int64(), 1);
    int up[2], down[2]; // child to parent, parent to child
    ASSERT_EQ(::pipe(up), 0);
    ASSERT_EQ(::pipe(down), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child: its own session (a login the loaded machine did not answer in time is
        // tried again: the child's connect is not what is tested); once the server is silent,
        // a statement on it. Each step is a line on the pipe; the last says how it ended,
        // "ended ok" for the silent server.
        const auto step = [&](const std::string &Line) {
            (void)!::write(up[1], (Line + "\n").data(), Line.size() + 1);
        };
        std::string said;
        try {
            step("forked");
            Connection child(cs, o);
            std::string failed;
            const bool connected = nv::platform::test::WaitUntil(
                [&] {
                    try {
                        child.open();
                        return true;
                    } catch (const DbError &e) {
                        failed = e.what();
                        step("connect failed: " + failed);
                        forget_connect_failure(cs);
                        return false;
                    }
                },
                std::chrono::seconds(120));
            if (!connected)
                throw DbError(failed);
            step("connected");
            char go = 0;
            if (::read(down[0], &go, 1) == 1) {
                step("statement sent");
                try {
                    child.query("SELECT 2 AS TWO");
                    said = "a silent server answered";
                } catch (const DbError &e) {
                    said = server_did_not_answer(e) ? "ok" : e.what();
                }
            }
        } catch (const std::exception &e) {
            said = e.what();
        }
        step("ended " + said);
        ::_exit(said == "ok" ? 0 : 1);
    }
    ::close(up[1]);
    ::close(down[0]);
    // Hang guards far past what each step takes: the child's connect tries for two minutes.
    std::string said = child_lines(up[0], "connected", std::chrono::seconds(150));
    const bool connected = said.find("connected\n") != std::string::npos;
    if (connected)
        relay->mute(true);
    (void)!::write(down[1], "g", 1);
    said += child_lines(up[0], "ended", std::chrono::seconds(60));
    int status = 0;
    std::string where;
    const bool ended = nv::platform::test::WaitChild(pid, std::chrono::seconds(30), status, &where);
    relay->mute(false);
    ::close(up[0]);
    ::close(down[1]);
    EXPECT_TRUE(ended) << "the child did not end; it said:\n" << said << "it was at: " << where;
    EXPECT_TRUE(connected && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "child status " << status << "; it said:\n"
        << said;
    EXPECT_EQ(parent.query("SELECT 3 AS THREE").value("THREE").as_int64(), 3);
}

// A program started by fork and exec while a session is open holds none of its sockets.
TEST(DbAnswerWatchForks, AProgramStartedBesideASessionHoldsNoneOfItsSockets) {
    std::string cs;
    try {
        cs = test::MariaDbServer::shared().connection_string();
    } catch (const std::exception &e) {
        FAIL() << e.what();
    }
    const std::vector<ino_t> before = own_socket_inodes();
    ConnectOptions o;
    o.watch_answers = true;
    Connection conn(cs, o);
    conn.open();
    std::vector<std::string> session;
    for (ino_t i : own_socket_inodes())
        if (std::find(before.begin(), before.end(), i) == before.end())
            session.push_back("socket:[" + std::to_string(i) + "]");
    ASSERT_FALSE(session.empty());
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::execl("/bin/ls", "ls", "-l", "/proc/self/fd/", static_cast<char *>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    std::string listing;
    char buf[4096];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
        listing.append(buf, static_cast<size_t>(n));
    ::close(out[0]);
    int status = 0;
    std::string where;
    ASSERT_TRUE(nv::platform::test::WaitChild(pid, std::chrono::seconds(60), status, &where))
        << "ls did not end; it was at: " << where;
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << listing;
    for (const std::string &s : session)
        EXPECT_EQ(listing.find(s), std::string::npos) << s << " inherited:\n" << listing;
    EXPECT_EQ(conn.query("SELECT 1 AS ONE").value("ONE").as_int64(), 1);
}

} // namespace
