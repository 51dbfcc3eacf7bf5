// Seam sets: a scoped override replaces members and gives back the whole set when it ends.
#include "foundation/nvSeamSet.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace nv {
namespace {

struct TestSeams {
    std::function<std::string()> Name = [] { return std::string("default"); };
    int Limit = 1;
};

TEST(ScopedSeamOverride, RestoresTheSetInForceBeforeItsScope) {
    SeamSet<TestSeams> seams;
    {
        ScopedSeamOverride<TestSeams> outer(
            seams, [](TestSeams &s) { s.Name = [] { return std::string("outer"); }; });
        EXPECT_EQ(seams.Get(&TestSeams::Name)(), "outer");
        {
            ScopedSeamOverride<TestSeams> inner(seams, [](TestSeams &s) { s.Limit = 3; });
            // Members the inner scope leaves alone keep the outer scope's value.
            EXPECT_EQ(seams.Get(&TestSeams::Name)(), "outer");
            EXPECT_EQ(seams.Get(&TestSeams::Limit), 3);
            // What the code under test installs meanwhile goes too.
            seams.Update([](TestSeams &s) { s.Name = nullptr; });
        }
        EXPECT_EQ(seams.Get(&TestSeams::Limit), 1);
        ASSERT_TRUE(seams.Get(&TestSeams::Name));
        EXPECT_EQ(seams.Get(&TestSeams::Name)(), "outer");
    }
    EXPECT_EQ(seams.Get().Name(), "default");
    EXPECT_EQ(seams.Get().Limit, 1);
}

} // namespace
} // namespace nv
