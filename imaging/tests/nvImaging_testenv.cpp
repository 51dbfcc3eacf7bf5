// The environment the imaging tests give the Debian tools they run (ImageMagick, Ghostscript,
// the office engine): set once as the test program starts, before any test runs one.
#include <cstdlib>

namespace nv::imaging_test {
namespace {

// ImageMagick's colour reduction to two colours (-monochrome, -type bilevel), which most of the
// bitonal test images are made with, fills a table of 128 MB on every call; with the C
// library's large allocations in huge pages that costs a tenth of the time (the same bytes
// come out). A tuning the caller set is kept.
const bool g_toolEnvironment = [] {
    ::setenv("GLIBC_TUNABLES", "glibc.malloc.hugetlb=1", 0);
    return true;
}();

} // namespace
} // namespace nv::imaging_test
