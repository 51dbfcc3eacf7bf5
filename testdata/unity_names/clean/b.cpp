// Only declarations and uses of a.cpp's names, and names in comments and strings:
// namespace { int parse(int x) { return x; } }
#include <string>

#define NV_FIXTURE_BODY { int parse = 0; }

namespace nv {
namespace {
int parse(int x); // a declaration, not a definition
struct Widget;    // a forward declaration
} // namespace

namespace gamma {
namespace {
int tally = 1;
} // namespace
} // namespace gamma

namespace beta {
static int sibling() { return 2; }
} // namespace beta

const char *kText = "namespace { int parse(int x) { return x; } }";
const char *kRaw = R"x(namespace { static int calls; } "quoted" })x";
char kBrace = '{';

extern "C" {
int nv_fixture_c(void);
}

void Widget_use();
int Use() {
    static int calls = parse(2);
    return calls;
}

} // namespace nv

TEST(Suite, parse) { EXPECT_EQ(1, 1); }
INSTANTIATE_TEST_SUITE_P(Cases, Suite, testing::Values(1, 2))
int nv_fixture_c(void) { return 0; }

namespace {
namespace fs = std::filesystem;
using Text = std::string;
} // namespace
