#include <map>
#include <string>

namespace nv {
namespace {

// Nested braces before the clashes.
int table[2][2] = {{1, 2}, {3, 4}};
std::map<int, std::string> names{{1, "}"}, {2, "{"}};

class Scanner {
public:
    int next() { return table[0][0]; }
};

const int kLimit{4};

bool isNameStart(char c) { return c >= 'a' && c <= 'z'; }

typedef std::map<int, int> Alias;

} // namespace

namespace detail {
namespace {
int helper(const char *s) { return s ? 1 : 0; }
enum class Kind { mode_plain };
} // namespace
} // namespace detail

namespace beta {
namespace {
int sibling() { return 2; }
} // namespace
} // namespace beta

} // namespace nv

// The global namespace encloses nv: a use of 'label' in nv is ambiguous in a batch.
static int label = 4;
namespace {
enum { Mode = 2 }; // a value of an unnamed enumeration
} // namespace
