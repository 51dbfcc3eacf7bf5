// The test programs' shards: every test in exactly one shard, slow tests spread by their
// measured cost, GoogleTest's filter syntax, and the cost table.
#include "platform/tests/main/nvTestShards.h"
#include "platform/tests/test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <stdexcept>

using namespace nv::test;

namespace {

// Checks how a program's tests are divided among shards and how their costs are read from a text
// table. Names makes a test list, ShardFilter turns it with a filter and a plan into one shard's
// filter string, and Split takes that string apart so that the shards can be compared with what
// FilterMatches selects. The plan's costs are set by hand here; the last test covers reading them
// from a file.
std::vector<std::string> Split(const std::string &Filter) {
    std::vector<std::string> r;
    // This filter excludes everything, so it means a shard with no tests; split like the others it
    // would count as a test of that name.
    if (Filter == "-*")
        return r;
    size_t start = 0;
    for (size_t end; (end = Filter.find(':', start)) != std::string::npos; start = end + 1)
        r.push_back(Filter.substr(start, end - start));
    // No colon follows the last name, so the loop leaves it over.
    r.push_back(Filter.substr(start));
    return r;
}

// The number keeps names unique while suites and backends alternate: test 4 is
// Backends/S1.T4/SQLite.
std::vector<std::string> Names(int n) {
    std::vector<std::string> r;
    for (int i = 0; i < n; ++i)
        r.push_back("Backends/S" + std::to_string(i % 3) + ".T" + std::to_string(i) +
                    (i % 2 ? "/MariaDB" : "/SQLite"));
    return r;
}

// Everything after the dash excludes, past a colon too: in *-*Slow*:X.* the X.* also excludes, so
// X.a fails. A filter that starts with the dash selects all the rest.
TEST(TestShards, FilterFollowsGoogleTestsSyntax) {
    struct Case {
        const char *Filter, *Name;
        bool Matches;
    } cases[] = {
        {"*", "A.b", true},
        {"", "A.b", true},
        {"A.*", "A.b", true},
        {"A.*", "B.a", false},
        {"A.?", "A.b", true},
        {"A.?", "A.bc", false},
        {"X.y:A.b", "A.b", true},
        {"-B.*", "A.x", true},
        {"-B.*", "B.x", false},
        {"*-*Slow*:X.*", "A.Slow1", false},
        {"*-*Slow*:X.*", "X.a", false},
        {"*-*Slow*:X.*", "A.fast", true},
        {"*a*b", "xaxab", true},
        {"a*b", "aXbY", false},
        {"Backends/S.T/MariaDB", "Backends/S.T/MariaDB", true},
        {"Backends/S.T/MariaDB", "Backends/S.T/SQLite", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(FilterMatches(c.Filter, c.Name), c.Matches) << c.Filter << " " << c.Name;
}

// Whatever the shard count, costs and filter, the shards together run each passing test once,
// each shard in the program's order.
TEST(TestShards, EveryPassingTestRunsInExactlyOneShard) {
    const std::vector<std::string> tests = Names(23);
    TestCosts costs;
    // Gone.Test is not in the list, and its cost alone exceeds the total of 4000; such an entry
    // must not disturb the division.
    costs.PerTest = {{tests[0], 900}, {tests[2], 900}, {tests[4], 50}, {"Gone.Test", 5000}};
    costs.Total = 4000;
    // Nothing.* selects no test and 30 shards outnumber the 23 tests, so empty shards occur as
    // well.
    for (const char *filter : {"*", "*MariaDB", "-Backends/S1.*", "Nothing.*"})
        for (int shards : {1, 2, 3, 8, 30})
            for (const TestCosts &c : {TestCosts{}, costs}) {
                // A multiset keeps duplicates, so a test given to two shards makes the comparison
                // fail.
                std::multiset<std::string> seen;
                for (int k = 0; k < shards; ++k) {
                    const std::vector<std::string> mine =
                        Split(ShardFilter(tests, filter, ShardPlan{shards, k, c}));
                    EXPECT_TRUE(std::is_sorted(mine.begin(), mine.end(),
                                               [&](const std::string &a, const std::string &b) {
                                                   // Order means position in the list, not the
                                                   // alphabet: S2.T2 comes before S0.T3.
                                                   return std::find(tests.begin(), tests.end(), a) <
                                                          std::find(tests.begin(), tests.end(), b);
                                               }));
                    seen.insert(mine.begin(), mine.end());
                }
                std::multiset<std::string> expected;
                for (const std::string &t : tests)
                    if (FilterMatches(filter, t))
                        expected.insert(t);
                EXPECT_EQ(seen, expected) << filter << ", " << shards << " shards";
            }
    // Shards count from zero, so index 2 of 2 is out of range.
    EXPECT_THROW(ShardFilter(tests, "*", ShardPlan{2, 2, {}}), std::runtime_error);
    EXPECT_THROW(ShardFilter(tests, "*", ShardPlan{0, 0, {}}), std::runtime_error);
}

TEST(TestShards, SlowTestsAreSpreadAndTheOthersShareTheRest) {
    // Round robin would give both slow tests (the first and the third) to the first shard.
    const std::vector<std::string> tests = Names(8);
    ShardPlan plan{2, 0, {}};
    plan.Costs.PerTest = {{tests[0], 1000}, {tests[2], 1000}};
    const std::vector<std::string> first = Split(ShardFilter(tests, "*", plan));
    // The sum is 1 when exactly one of the two slow tests is in this shard.
    EXPECT_EQ(std::count(first.begin(), first.end(), tests[0]) +
                  std::count(first.begin(), first.end(), tests[2]),
              1);
    EXPECT_EQ(first.size(), 4u);

    // Unnamed tests cost what the program's total leaves: 1400 ms over four tests, so the
    // second shard cannot take them all beside the named 600 ms.
    const std::vector<std::string> five = Names(5);
    plan.Costs.PerTest = {{five[0], 600}};
    plan.Costs.Total = 2000;
    // The four unnamed tests cost (2000 - 600) / 4 = 350 each. Giving each test in turn to the
    // less loaded shard puts 600 on the first, then 350 and 350 on the second; at 700 against 600
    // the next, five[3], goes to the first and the last to the second.
    EXPECT_EQ(ShardFilter(five, "*", plan), five[0] + ":" + five[3]);
    plan.Costs.Total = -1; // not measured: one millisecond each
    // Four tests of 1 ms never reach 600, so all of them go to the second shard.
    EXPECT_EQ(ShardFilter(five, "*", plan), five[0]);
}

TEST(TestShards, CostTableGivesTheProgramsColumn) {
    nv::platform::test::TempDir dir;
    const std::string file = dir.file("costs.txt");
    // The unnamed stream closes at the end of the statement, so the text is in the file before it
    // is read.
    std::ofstream(file) << "# program test normal asan\n"
                           "nv_a_tests * 5000 9000  # totals\n"
                           "nv_a_tests Backends/S.T/MariaDB 1200 3100\n"
                           "\n"
                           "nv_b_tests S.T 1 2\n";
    const TestCosts normal = ReadTestCosts(file, "nv_a_tests", "normal");
    EXPECT_EQ(normal.Total, 5000);
    // The * row sets the total and does not appear as a test, nor does the other program's row.
    EXPECT_EQ(normal.PerTest,
              (std::unordered_map<std::string, double>{{"Backends/S.T/MariaDB", 1200}}));
    const TestCosts asan = ReadTestCosts(file, "nv_a_tests", "asan");
    EXPECT_EQ(asan.Total, 9000);
    EXPECT_EQ(asan.PerTest.at("Backends/S.T/MariaDB"), 3100);
    EXPECT_EQ(ReadTestCosts(file, "nv_c_tests", "normal").Total, -1);
    // A missing file gives no costs instead of throwing, unlike the malformed rows below.
    EXPECT_TRUE(ReadTestCosts(dir.file("missing.txt"), "nv_a_tests", "asan").PerTest.empty());
    for (const char *bad : {"nv_a_tests S.T\n", "nv_a_tests S.T 12ms\n", "nv_a_tests\n"}) {
        // Opening truncates the file, so each bad row is read alone.
        std::ofstream(file) << bad;
        EXPECT_THROW(ReadTestCosts(file, "nv_a_tests", "normal"), std::runtime_error) << bad;
    }
}

} // namespace
