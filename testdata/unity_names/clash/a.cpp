#include <string>

namespace nv {
namespace {

struct Scanner {
    int depth = 0;
    void step() {
        if (depth) {
            --depth;
        }
    }
};

constexpr int kLimit = 3;

int helper(int x) { return x + kLimit; }

enum Mode { mode_plain, mode_quoted };

template <typename T> bool isNameStart(T c) { return c == '_'; }

using Alias = std::string;

} // namespace

static std::string label() { return "a { } namespace {"; }

namespace detail {
// b.cpp's nv::detail::helper hides nv's helper here in a batch.
int useHelper() { return helper(1); }
} // namespace detail

namespace alpha {
namespace {
int sibling() { return 1; }
} // namespace
} // namespace alpha

} // namespace nv
