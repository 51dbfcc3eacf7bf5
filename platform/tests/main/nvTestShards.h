// Shards of a test program balanced by measured cost: each shard process computes the same
// assignment from the program's test list and a table of what its tests cost, and runs its
// part through GoogleTest's filter.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

namespace nv::test {

// What a program's tests cost, in milliseconds: the slow ones by name, and the whole program
// (the tests not named share the rest). Total < 0: not measured.
struct TestCosts {
    std::unordered_map<std::string, double> PerTest;
    double Total = -1;
};

struct ShardPlan {
    int Shards = 1;
    int Shard = 0;
    TestCosts Costs;
};

// The costs of Program in the table File (lines "<program> <Suite.Name or *> <ms> <ms>...",
// '#' starts a comment); Column names the number ("normal" the first, "asan" the second).
// An unreadable file or an unknown program gives no costs; a malformed line throws
// std::runtime_error.
TestCosts ReadTestCosts(const std::string &File, const std::string &Program,
                        const std::string &Column);

// True when Name ("Suite.Name") passes a GoogleTest filter ("pos1:pos2-neg1:neg2", with * and
// ? wildcards; an empty positive part passes everything).
bool FilterMatches(const std::string &Filter, const std::string &Name);

// The filter running the tests of Plan.Shard: of Tests (all tests of the program, in their
// order) those passing Filter, spread over the shards by cost, the most costly first, each to
// the shard with the least so far. "-*" when the shard gets none.
std::string ShardFilter(const std::vector<std::string> &Tests, const std::string &Filter,
                        const ShardPlan &Plan);

} // namespace nv::test
