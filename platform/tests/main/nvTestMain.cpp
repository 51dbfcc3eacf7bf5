// The main function of every GoogleTest program of ours.
//
// ctest runs each program as a few shards (GTEST_TOTAL_SHARDS / GTEST_SHARD_INDEX), one process
// each, rather than one process per test: starting a sanitizer-instrumented program costs more
// than most tests take. GoogleTest reads the two variables once, when it selects the tests. The
// listener below then removes them, so that a test which starts this program again (a worker
// process running one test by --gtest_filter) does not shard that single test away.
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

class DropShardVariables : public ::testing::EmptyTestEventListener {
    void OnTestProgramStart(const ::testing::UnitTest &) override {
        ::unsetenv("GTEST_TOTAL_SHARDS");
        ::unsetenv("GTEST_SHARD_INDEX");
        ::unsetenv("GTEST_SHARD_STATUS_FILE");
    }
};

} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new DropShardVariables);
    return RUN_ALL_TESTS();
}
