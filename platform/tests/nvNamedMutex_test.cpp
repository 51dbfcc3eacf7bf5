/*
 * Checks a named lock between two objects of one process and between two processes, then the file
 * path made from a lock's name. The fixture points XDG_RUNTIME_DIR at a fresh folder for each
 * test, so the locks of one test cannot meet those of another.
 */
#include "platform/nvNamedMutex.h"
#include "platform/tests/test_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

using namespace nv::platform;

namespace {

class NamedMutexTest : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1); }
    void TearDown() override { ::unsetenv("XDG_RUNTIME_DIR"); }
    test::TempDir dir;
};

TEST_F(NamedMutexTest, SecondHolderSeesItExistsUntilReleased) {
    NamedMutex first("nvautomationbatch");
    EXPECT_TRUE(first.owned());
    EXPECT_FALSE(first.already_exists());
    {
        NamedMutex second("nvautomationbatch");
        EXPECT_TRUE(second.already_exists());
        EXPECT_FALSE(second.owned());
        EXPECT_FALSE(second.acquire(50));
        first.release();
        EXPECT_TRUE(second.acquire(1000));
    }
    NamedMutex other("another");
    EXPECT_FALSE(other.already_exists());
}

TEST_F(NamedMutexTest, HeldAcrossProcessesAndFreedWhenTheHolderDies) {
    int pipefd[2];
    ASSERT_EQ(::pipe(pipefd), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        NamedMutex m("shared");
        char c = m.owned() ? '1' : '0';
        (void)!::write(pipefd[1], &c, 1);
        ::pause(); // holds the mutex until killed
        ::_exit(0);
    }
    char c = 0;
    // Blocks until the child has tried for the lock, so the parent's object below cannot come
    // first.
    ASSERT_EQ(::read(pipefd[0], &c, 1), 1);
    EXPECT_EQ(c, '1');
    {
        // Scoped so that this object is gone before the child dies and cannot keep the name in
        // existence itself.
        NamedMutex m("shared");
        EXPECT_TRUE(m.already_exists());
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    NamedMutex m("shared");
    EXPECT_FALSE(m.already_exists());
    ::close(pipefd[0]);
    ::close(pipefd[1]);
}

TEST_F(NamedMutexTest, NamesCannotLeaveTheFolderAndStayDistinct) {
    // Past the folder and its separator no slash may follow, so the name stays a single path
    // component.
    const std::string a = NamedMutex::lock_path("../../etc/passwd");
    EXPECT_EQ(a.rfind(dir.path() + "/norvik-mutex-", 0), 0u);
    EXPECT_EQ(a.find('/', dir.path().size() + 1), std::string::npos);
    EXPECT_NE(NamedMutex::lock_path("Global\\x"), NamedMutex::lock_path("Global/x"));
    EXPECT_NE(NamedMutex::lock_path("A"), NamedMutex::lock_path("a"));
}

} // namespace
