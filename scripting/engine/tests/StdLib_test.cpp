// Tests of the standard library's text helpers against plain reference implementations.
#include "scripting/engine/StdLib_internal.h"

#include <gtest/gtest.h>

namespace nv::engine {
namespace {

// Every place and start of a few needles in texts of every length up to 40: matches at the
// edges of eight-character blocks, at the last possible place, overlapping candidates that
// share the first and last character, and needles longer than the rest of the text.
TEST(StdLibText, FindTextAgreesWithAPlainSearch) {
    const String base = u"abaabcabcabaabcaab0042x0042abcaaabaacbbacbabcab";
    const StringView needles[] = {u"a",    u"ab",   u"aa",         u"aab", u"abca",
                                  u"0042", u"bcab", u"abaabcabca", u"zz",  u"b"};
    for (size_t len = 0; len <= 40; ++len) {
        const StringView s = StringView(base).substr(0, len);
        for (StringView sub : needles)
            for (size_t from = 0; from <= len; ++from) {
                const size_t want = s.find(sub, from);
                EXPECT_EQ(stdlib::FindText(s, sub, from),
                          want == StringView::npos ? size_t(-1) : want)
                    << "len " << len << " from " << from << " sub of " << sub.size();
            }
    }
}

} // namespace
} // namespace nv::engine
