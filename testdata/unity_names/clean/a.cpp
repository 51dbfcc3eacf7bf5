// Overloads of one name in one file, members, and names in sibling namespaces.
#include <string>

namespace nv {
namespace {

int parse(int x) { return x; }
int parse(const char *s) { return s ? 1 : 0; }
int parse(const std::string &s) { return parse(s.c_str()); }

struct Widget {
    int helper = 0;
    static int count;
    void step();
};

int tally = 0; // b.cpp has one in nv::gamma, where this file has no code

int Widget::count = 0;
void Widget::step() { ++helper; }

} // namespace

namespace alpha {
static int sibling() { return 1; }
int useSibling() { return sibling(); }
} // namespace alpha

int Run() {
    static int calls = 0; // a local, not file-local
    return parse(++calls);
}

} // namespace nv

namespace {
namespace fs = std::filesystem; // the same alias again in b.cpp: allowed
using Text = std::string;
} // namespace
