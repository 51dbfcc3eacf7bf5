// Libraries opened on first use: entry points resolved once, a missing library or function
// leaves every slot empty and says why.
#include "platform/nvSharedLibrary.h"

#include <gtest/gtest.h>

#include <cstring>
#include <zlib.h>

namespace nv::platform {
namespace {

// Loads zlib by its soname through two routes and checks what the caller gets. The first test
// hands SharedLibrary a name list and its own slot array, then compares load(), error() and the
// slots for a good library, an absent one and an absent function. The second reaches an entry
// through a macro-made table, where load() comes before the call.
TEST(SharedLibrary, ResolvesEveryEntryOnceAndReportsWhatIsMissing) {
    struct Case {
        const char *so_name;
        const char *names[2];
        bool ok;
        const char *error_part;
    } cases[] = {
        {"libz.so.1", {"zlibVersion", "crc32"}, true, ""},
        {"libnot-there.so.7", {"zlibVersion", "crc32"}, false, "libnot-there.so.7"},
        {"libz.so.1", {"zlibVersion", "no_such_function"}, false, "lacks no_such_function"},
    };
    for (const Case &c : cases) {
        void *slots[2] = {};
        SharedLibrary lib(c.so_name, c.names, slots, 2);
        EXPECT_EQ(lib.load(), c.ok) << c.so_name << " " << c.names[1];
        EXPECT_EQ(lib.load(), c.ok); // the first result stays
        EXPECT_NE(lib.error().find(c.error_part), std::string::npos) << lib.error();
        // In the third case zlibVersion does exist, yet its slot must be null too.
        EXPECT_EQ(slots[0] != nullptr, c.ok);
        EXPECT_EQ(slots[1] != nullptr, c.ok);
    }
}

#define NV_TEST_ZLIB_ENTRIES(X) X(zlibVersion)
NV_SHARED_LIBRARY_TABLE(TestZlib, NV_TEST_ZLIB_ENTRIES, "libz.so.1", false, nullptr);

TEST(SharedLibrary, TableGivesTypedEntries) {
    ASSERT_TRUE(TestZlib::Library().load()) << TestZlib::Library().error();
    const char *version = NV_ENTRY(TestZlib, zlibVersion)();
    ASSERT_NE(version, nullptr);
    // Only the major digit is compared.
    EXPECT_EQ(version[0], '1');
}

} // namespace
} // namespace nv::platform
