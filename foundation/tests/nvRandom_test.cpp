// TnvRandom: one seeded sequence for the whole process, safe from several threads.
#include "foundation/nvRandom.h"

#include "foundation/nvExceptions.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace nv {
namespace {

TEST(Random, SeedRepeatsTheSequenceAndRangesHold) {
    auto draw = [] {
        std::vector<int32_t> v;
        for (int i = 0; i < 20; ++i)
            v.push_back(TnvRandom::Random(1000));
        return v;
    };
    TnvRandom::Randomize(7);
    const auto a = draw();
    TnvRandom::Randomize(7);
    EXPECT_EQ(draw(), a);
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

TEST(Random, ThreadsShareOneGenerator) {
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
