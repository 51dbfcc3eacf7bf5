// What the registry store's tests share: a registry folder of the test's own, and another user
// to act as (the tests run as root).
#pragma once

#include "platform/tests/test_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <grp.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace nv::platform::test {

// NORVIK_REGISTRY names a fresh folder while the test runs.
class RegistryFolderTest : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("NORVIK_REGISTRY", dir.path().c_str(), 1); }
    void TearDown() override { ::unsetenv("NORVIK_REGISTRY"); }
    TempDir dir;
};

// The unprivileged user (and group) the tests act as when they need another user than root.
constexpr uid_t kOtherUser = 65534;

// Runs what in a forked child as kOtherUser (its group alone, no supplementary groups); returns
// what the child wrote to its text, or why it could not become that user or ended otherwise.
// what must end normally: the child ends right after it.
inline std::string RunAsOtherUser(const std::function<std::string()> &what) {
    int fds[2];
    if (::pipe(fds) != 0)
        return "no pipe";
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return "no fork";
    }
    if (child == 0) {
        ::close(fds[0]);
        std::string text = "cannot become the other user";
        if (::setgroups(0, nullptr) == 0 && ::setresgid(kOtherUser, kOtherUser, kOtherUser) == 0 &&
            ::setresuid(kOtherUser, kOtherUser, kOtherUser) == 0)
            text = what();
        const bool sent =
            ::write(fds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::_exit(sent ? 0 : 1);
    }
    ::close(fds[1]);
    std::string text;
    char buf[512];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) != 0;) {
        if (n > 0)
            text.append(buf, static_cast<size_t>(n));
        else if (errno != EINTR)
            break;
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return text + " (the child ended with status " + std::to_string(status) + ")";
    return text;
}

} // namespace nv::platform::test
