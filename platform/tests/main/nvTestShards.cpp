// Shards of a test program balanced by measured cost.
#include "nvTestShards.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace nv::test {

TestCosts ReadTestCosts(const std::string &File, const std::string &Program,
                        const std::string &Column) {
    TestCosts costs;
    std::ifstream in(File);
    const size_t field = Column == "asan" ? 1 : 0;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (const size_t hash = line.find('#'); hash != std::string::npos)
            line.erase(hash);
        std::istringstream words(line);
        std::string program, test;
        if (!(words >> program))
            continue;
        std::vector<double> ms;
        words >> test;
        for (double v; words >> v;)
            ms.push_back(v);
        if (test.empty() || ms.empty() || !words.eof())
            throw std::runtime_error(File + ":" + std::to_string(number) +
                                     ": not \"<program> <test> <ms>...\"");
        if (program != Program)
            continue;
        const double value = ms[std::min(field, ms.size() - 1)];
        if (test == "*")
            costs.Total = value;
        else
            costs.PerTest[test] = value;
    }
    return costs;
}

namespace {

bool glob(const char *p, const char *s) {
    const char *star = nullptr, *retry = nullptr;
    while (*s) {
        if (*p == '*') {
            star = p++;
            retry = s;
        } else if (*p && (*p == '?' || *p == *s)) {
            ++p;
            ++s;
        } else if (star) {
            p = star + 1;
            s = ++retry;
        } else {
            return false;
        }
    }
    while (*p == '*')
        ++p;
    return *p == '\0';
}

bool any_matches(const std::string &Patterns, const std::string &Name) {
    size_t start = 0;
    for (;;) {
        const size_t end = Patterns.find(':', start);
        const std::string one = Patterns.substr(start, end - start);
        if (glob(one.c_str(), Name.c_str()))
            return true;
        if (end == std::string::npos)
            return false;
        start = end + 1;
    }
}

} // namespace

bool FilterMatches(const std::string &Filter, const std::string &Name) {
    const size_t dash = Filter.find('-');
    const std::string positive = Filter.substr(0, dash);
    if (!any_matches(positive.empty() ? "*" : positive, Name))
        return false;
    return dash == std::string::npos || !any_matches(Filter.substr(dash + 1), Name);
}

std::string ShardFilter(const std::vector<std::string> &Tests, const std::string &Filter,
                        const ShardPlan &Plan) {
    if (Plan.Shards < 1 || Plan.Shard < 0 || Plan.Shard >= Plan.Shards)
        throw std::runtime_error("shard " + std::to_string(Plan.Shard) + " of " +
                                 std::to_string(Plan.Shards));
    // The tests not in the table share what the program costs beyond the named ones; without
    // a measurement each counts one millisecond.
    double named = 0;
    size_t unnamed = 0;
    for (const std::string &t : Tests) {
        if (const auto it = Plan.Costs.PerTest.find(t); it != Plan.Costs.PerTest.end())
            named += it->second;
        else
            ++unnamed;
    }
    double other = 1;
    if (Plan.Costs.Total >= 0 && unnamed > 0)
        other = std::max(1.0, (Plan.Costs.Total - named) / static_cast<double>(unnamed));

    struct Item {
        size_t Index;
        double Cost;
    };
    std::vector<Item> items;
    for (size_t i = 0; i < Tests.size(); ++i) {
        if (!FilterMatches(Filter, Tests[i]))
            continue;
        const auto it = Plan.Costs.PerTest.find(Tests[i]);
        items.push_back({i, it != Plan.Costs.PerTest.end() ? it->second : other});
    }
    std::stable_sort(items.begin(), items.end(),
                     [](const Item &a, const Item &b) { return a.Cost > b.Cost; });
    std::vector<double> load(static_cast<size_t>(Plan.Shards), 0.0);
    std::vector<size_t> mine;
    for (const Item &item : items) {
        const size_t shard =
            static_cast<size_t>(std::min_element(load.begin(), load.end()) - load.begin());
        load[shard] += item.Cost;
        if (shard == static_cast<size_t>(Plan.Shard))
            mine.push_back(item.Index);
    }
    if (mine.empty())
        return "-*";
    std::sort(mine.begin(), mine.end()); // the program's own order within the shard
    std::string filter;
    for (size_t i : mine) {
        if (!filter.empty())
            filter += ':';
        filter += Tests[i];
    }
    return filter;
}

} // namespace nv::test
