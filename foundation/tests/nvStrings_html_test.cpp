/*
 * Checks two quoted-printable decoders and the conversion of HTML into plain text. The simple
 * decoder replaces only certain codes, while the general one handles hex pairs in general and
 * tolerates broken ones. The HTML tests compare results as UTF-8, then turn to very deep nesting
 * and random fragments, where finishing at all is part of the check.
 */
#include "foundation/nvStrings.h"
#include "foundation/nvUnicode.h"

#include <gtest/gtest.h>

#include <random>

using namespace nv;
using TS = TnvStrings;

// Replacements run one after another over the whole text, so "=3D7E" becomes "=7E" and then "~".
// The codes for blank, comma and line end are removed, not decoded, and a code outside the set
// such as "=41" stays as it is.
TEST(StringsQuotedPrintable, SimpleTable) {
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"caf=E9", "caf\xE9"},
        {"caf=e9", "caf\xE9"},
        {"=3D", "="},
        {"=0D=0A", ""},
        {"a=20b=2Cc", "abc"},
        {"=41", "=41"},
        {"=3D7E", "~"}, // the "=" made by one code starts the next
        {"=DD=ED=FD", "=DD=ED=FD"},
        {"line one=\r\nline two", "line oneline two"},
        {"a = b", "a = b"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(TS::ReplaceQuotedPrintableSimple(c.in), c.out) << c.in;
}

// Results are raw bytes without charset conversion. A pair that is not hex is dropped: in "==41"
// the first "=" takes "=4" as its pair, which leaves "1". A single digit at the end still counts,
// and "=" before CRLF, LF or CR joins the lines.
TEST(StringsQuotedPrintable, General) {
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"=41=42", "AB"},
        {"a=ZZb", "ab"},
        {"a=5", "a\x05"},
        {"text=", "text"},
        {"ab=\r\ncd", "abcd"},
        {"ab=\ncd", "abcd"},
        {"ab=\rcd", "abcd"},
        {"=e9t=C3=A9", "\xE9t\xC3\xA9"},
        {"", ""},
        {"==41", "1"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(TS::ReplaceQuotedPrintable(c.in), c.out) << c.in;
}

// Blocks are separated by one line break, each br adds one, and table cells are parted by a blank.
// Runs of white space shrink to one blank except in pre, while a non-breaking space is kept.
TEST(StringsHtml, VisibleText) {
    struct Case {
        const char *html, *text;
    } cases[] = {
        {"<p>Ein <b>fetter</b> Text</p>", "Ein fetter Text"},
        {"<html><head><title>T</title><style>p{}</style></head><body>A<script>x=1</script>"
         "<noscript>no</noscript>B</body></html>",
         "AB"},
        {"a&amp;b &lt;c&gt; &auml;&#8364;&nbsp;x", "a&b <c> \xC3\xA4\xE2\x82\xAC\xC2\xA0x"},
        {"one<br>two<br><br>three", "one\r\ntwo\r\n\r\nthree"},
        {"<div>a</div><div>b</div><p>c</p>", "a\r\nb\r\nc"},
        {"  lots   of \n\t blanks  ", "lots of blanks"},
        {"<ul><li>x</li><li>y</li></ul>", "x\r\ny"},
        {"<table><tr><td>1</td><td>2</td></tr><tr><td>3</td></tr></table>", "1 2\r\n3"},
        {"<pre>a  b\nc</pre>", "a  b\r\nc"},
        {"<!-- hidden -->shown", "shown"},
        {"", ""},
        {"<p><p><p>", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(StringToUtf8(TS::HtmlToText(Utf8ToString(c.html))), c.text) << c.html;
}

TEST(StringsHtml, DeepNestingAndRandomInput) {
    std::string deep;
    // The tags are never closed. One call per level could exhaust the stack at this depth, and the
    // empty blocks must not add line breaks.
    for (int i = 0; i < 100000; ++i)
        deep += "<div>";
    deep += "x";
    EXPECT_EQ(TS::HtmlToText(Utf8ToString(deep)), u"x");
    std::string spans;
    for (int i = 0; i < 100000; ++i)
        spans += "<span><b>";
    spans += "y";
    EXPECT_EQ(TS::HtmlToText(Utf8ToString(spans)), u"y");
    // beyond the nesting cap scripts and styles stay hidden
    std::string capped;
    // The ">" inside the quoted attribute must not end the tag, or "b'>" would appear in the text.
    for (int i = 0; i < 600; ++i)
        capped += "<div class='a>b'>";
    // The "<" in "a<b" must not be read as a tag, or the end of the script could be missed.
    capped += "<script>if (a<b) x();</script><p>visible</p><style>p{}</style>text";
    for (int i = 0; i < 600; ++i)
        capped += "</div>";
    capped += "<p>after</p>";
    EXPECT_EQ(TS::HtmlToText(Utf8ToString(capped)), u"visible\r\ntext\r\nafter");

    std::mt19937 rng(7);
    // "\xC3" is a UTF-8 lead byte without its follower, so malformed input is covered too.
    const char pieces[][12] = {"<", ">",    "</",   "div",      "p",    "&", "#",
                               ";", "amp",  "<br>", " ",        "\n",   "a", "\"",
                               "=", "<!--", "-->",  "<script>", "\xC3", "\0"};
    for (int round = 0; round < 200; ++round) {
        String s;
        const int n = static_cast<int>(rng() % 200);
        for (int i = 0; i < n; ++i)
            s += Utf8ToString(pieces[rng() % (sizeof(pieces) / sizeof(pieces[0]))]);
        String t = TS::HtmlToText(s);
        // No piece spells "lt" or a digit, so no entity can produce "<"; one in the result has to
        // come from the input.
        EXPECT_EQ(t.find(u'<') == String::npos || s.find(u'<') != String::npos, true);
    }
}
