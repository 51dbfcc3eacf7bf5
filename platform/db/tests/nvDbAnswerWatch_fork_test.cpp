// The sessions of a process and its children: a forked child's watch cuts only sockets its own
// connects made, never the parent's it inherited; a program started by a fork and exec (without
// closing descriptors, as some libraries start their helpers) inherits no session.
#include "platform/db/nvDbConnection.h"

#include "nvDbTestRelay.h"
#include "nvDbTestServer.h"
#include "platform/tests/test_util.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

// The byte a child sends when it connected: no text of a failure holds it.
constexpr char kConnected = '\0';

// A child forked while the parent holds a session to a server opens one of its own, and the
// server (a relay in front of it, muted by the parent) stops answering: the child's statement
// ends with the silent server, and the parent's session, idle meanwhile, works on.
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
        // a statement on it. It says how that ended on the pipe: "ok" for the silent server.
        std::string said;
        try {
            Connection child(cs, o);
            std::string failed;
            const bool connected = nv::platform::test::WaitUntil(
                [&] {
                    try {
                        child.open();
                        return true;
                    } catch (const DbError &e) {
                        failed = e.what();
                        forget_connect_failure(cs);
                        return false;
                    }
                },
                std::chrono::seconds(120));
            if (!connected)
                throw DbError(failed);
            (void)!::write(up[1], &kConnected, 1);
            char go = 0;
            if (::read(down[0], &go, 1) == 1) {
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
        (void)!::write(up[1], said.data(), said.size());
        ::_exit(said == "ok" ? 0 : 1);
    }
    ::close(up[1]);
    ::close(down[0]);
    // The connected byte first; otherwise what failed.
    char first = 1;
    const bool connected = ::read(up[0], &first, 1) == 1 && first == kConnected;
    std::string said = connected || first == 1 ? std::string() : std::string(1, first);
    if (connected)
        relay->mute(true);
    (void)!::write(down[1], "g", 1);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    relay->mute(false);
    char buf[512];
    for (ssize_t n; (n = ::read(up[0], buf, sizeof buf)) > 0;)
        said.append(buf, static_cast<size_t>(n));
    ::close(up[0]);
    ::close(down[1]);
    EXPECT_TRUE(connected && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "child status " << status << ": " << said;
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
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << listing;
    for (const std::string &s : session)
        EXPECT_EQ(listing.find(s), std::string::npos) << s << " inherited:\n" << listing;
    EXPECT_EQ(conn.query("SELECT 1 AS ONE").value("ONE").as_int64(), 1);
}

} // namespace
