// TnvRandom: one seeded sequence for the whole process, safe from several threads.
#include "foundation/nvRandom.h"

#include "foundation/nvExceptions.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace nv {
namespace {

std::vector<int32_t> randomDraws(int n) {
    std::vector<int32_t> v;
    for (int i = 0; i < n; ++i)
        v.push_back(TnvRandom::Random(1000000));
    return v;
}

TEST(Random, SeedRepeatsTheSequenceAndRangesHold) {
    ScopedRandomGenerator seeded(TnvRandomGenerator(7));
    const auto a = randomDraws(20);
    TnvRandom::Randomize(7);
    EXPECT_EQ(randomDraws(20), a);
    seeded.Set(TnvRandomGenerator(7)); // a generator seeded alike starts the same sequence
    EXPECT_EQ(randomDraws(20), a);
    for (int i = 0; i < 1000; ++i) {
        const int32_t n = TnvRandom::Random(3);
        ASSERT_TRUE(n >= 0 && n < 3);
        const double d = TnvRandom::Random();
        ASSERT_TRUE(d >= 0.0 && d < 1.0);
    }
    EXPECT_EQ(TnvRandom::Random(1), 0);
    EXPECT_THROW(TnvRandom::Random(0), EArgumentOutOfRangeException);
    EXPECT_THROW(TnvRandom::Random(-5), EArgumentOutOfRangeException);
}

// A scope that draws and reseeds (as a script does) leaves the sequence around it where it was.
TEST(Random, AScopeGivesTheSequenceBackWhereItWas) {
    ScopedRandomGenerator outer(TnvRandomGenerator(11));
    const auto plain = randomDraws(10);
    outer.Set(TnvRandomGenerator(11));
    auto interrupted = randomDraws(5);
    {
        ScopedRandomGenerator inner(TnvRandomGenerator(12));
        (void)randomDraws(3);
        TnvRandom::Randomize();
        (void)randomDraws(3);
    }
    const auto rest = randomDraws(5);
    interrupted.insert(interrupted.end(), rest.begin(), rest.end());
    EXPECT_EQ(interrupted, plain);
}

TEST(Random, ThreadsShareOneGenerator) {
    ScopedRandomGenerator seeded(TnvRandomGenerator(3));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 10000; ++i)
                (void)TnvRandom::Random(100);
        });
    for (auto &t : threads)
        t.join();
    TnvRandom::Randomize(); // still usable
    EXPECT_LT(TnvRandom::Random(10), 10);
}

} // namespace
} // namespace nv
