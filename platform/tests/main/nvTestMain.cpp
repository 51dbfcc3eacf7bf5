// The main function of every GoogleTest program of ours.
//
// ctest runs each program as a few shards, one process each, rather than one process per test:
// starting a sanitizer-instrumented program costs more than most tests take. A shard is chosen
// by NV_TEST_SHARDS and NV_TEST_SHARD (nvTestShards.h): the tests are spread by their measured
// cost (NV_TEST_COSTS names the table, NV_TEST_COST_COLUMN its column), so no shard collects
// the slow ones. GoogleTest's own sharding (GTEST_TOTAL_SHARDS, GTEST_SHARD_INDEX) still works
// when those are set instead. The listener below then removes all of them, and GTEST_OUTPUT,
// so that a test which starts this program again (a worker process running one test by
// --gtest_filter) does not shard that single test away or write a report of its own.
#include "nvTestShards.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

namespace {

class DropShardVariables : public ::testing::EmptyTestEventListener {
    void OnTestProgramStart(const ::testing::UnitTest &) override {
        for (const char *name :
             {"GTEST_TOTAL_SHARDS", "GTEST_SHARD_INDEX", "GTEST_SHARD_STATUS_FILE", "GTEST_OUTPUT",
              "NV_TEST_SHARDS", "NV_TEST_SHARD", "NV_TEST_COSTS", "NV_TEST_COST_COLUMN"})
            ::unsetenv(name);
    }
};

std::string env(const char *name) {
    const char *v = std::getenv(name);
    return v ? v : "";
}

// Narrows the filter to the tests of this process's shard, when ctest runs it as one.
void select_shard(const std::string &program) {
    const std::string shards = env("NV_TEST_SHARDS"), shard = env("NV_TEST_SHARD");
    if (shards.empty() || shard.empty())
        return;
    nv::test::ShardPlan plan;
    plan.Shards = std::stoi(shards);
    plan.Shard = std::stoi(shard);
    const std::string costs = env("NV_TEST_COSTS");
    if (!costs.empty())
        plan.Costs = nv::test::ReadTestCosts(costs, program, env("NV_TEST_COST_COLUMN"));
    const ::testing::UnitTest &unit = *::testing::UnitTest::GetInstance();
    std::vector<std::string> tests;
    for (int s = 0; s < unit.total_test_suite_count(); ++s) {
        const ::testing::TestSuite &suite = *unit.GetTestSuite(s);
        for (int t = 0; t < suite.total_test_count(); ++t)
            tests.push_back(std::string(suite.name()) + "." + suite.GetTestInfo(t)->name());
    }
    GTEST_FLAG_SET(filter, nv::test::ShardFilter(tests, GTEST_FLAG_GET(filter), plan));
}

// A shard's report into a folder (GTEST_OUTPUT=json:<folder>/) goes to a file named after the
// program and the shard: GoogleTest's own choice of a free name races between shards that
// start together. Set before GoogleTest reads it (InitGoogleTest).
void name_shard_report(const std::string &program) {
    const std::string output = GTEST_FLAG_GET(output), shard = env("NV_TEST_SHARD");
    if (!shard.empty() && !output.empty() && output.back() == '/')
        GTEST_FLAG_SET(output,
                       output + program + "." + shard + "." + output.substr(0, output.find(':')));
}

} // namespace

int main(int argc, char **argv) {
    const std::string program = std::filesystem::path(argv[0]).filename().string();
    name_shard_report(program);
    ::testing::InitGoogleTest(&argc, argv);
    try {
        select_shard(program);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "test shards: %s\n", e.what());
        return 2;
    }
    ::testing::UnitTest::GetInstance()->listeners().Append(new DropShardVariables);
    return RUN_ALL_TESTS();
}
