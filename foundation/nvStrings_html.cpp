// TnvStrings: quoted-printable decoding and the visible text of HTML (gumbo).
#include "foundation/nvExceptions.h"
#include "foundation/nvStrings.h"
#include "foundation/nvStrings_internal.h"

#include "platform/nvSharedLibrary.h"
#include "platform/nvText.h"

#include <gumbo.h>

#include <algorithm>
#include <cctype>

namespace nv {

using namespace strings_detail;

namespace {

const char kHex[] = "0123456789abcdef";

std::string htmlCode(unsigned v) {
    return std::string{'=', kHex[v >> 4], kHex[v & 15]};
}

// The decoding table: codes and their replacements, in the order they are applied.
struct QpTable {
    std::vector<std::pair<std::string, std::string>> pairs;
    QpTable() {
        for (unsigned v = 0; v < 0x20; ++v)
            pairs.emplace_back(htmlCode(v), "");
        pairs.emplace_back(htmlCode(0x20), "");
        pairs.emplace_back(htmlCode(0x2c), "");
        pairs.emplace_back(htmlCode(0x2e), ".");
        pairs.emplace_back(htmlCode(0x3d), "=");
        for (unsigned v = 0x7e; v <= 0xff; ++v)
            if (v != 0xdd && v != 0xed && v != 0xfd)
                pairs.emplace_back(htmlCode(v), std::string(1, static_cast<char>(v)));
    }
};

// ---- HTML to text ----

bool isDropped(GumboTag t) {
    return t == GUMBO_TAG_HEAD || t == GUMBO_TAG_SCRIPT || t == GUMBO_TAG_STYLE ||
           t == GUMBO_TAG_NOSCRIPT || t == GUMBO_TAG_TEMPLATE || t == GUMBO_TAG_TITLE;
}

bool isBlock(GumboTag t) {
    switch (t) {
    case GUMBO_TAG_ADDRESS:
    case GUMBO_TAG_ARTICLE:
    case GUMBO_TAG_ASIDE:
    case GUMBO_TAG_BLOCKQUOTE:
    case GUMBO_TAG_CAPTION:
    case GUMBO_TAG_CENTER:
    case GUMBO_TAG_DD:
    case GUMBO_TAG_DETAILS:
    case GUMBO_TAG_DIR:
    case GUMBO_TAG_DIV:
    case GUMBO_TAG_DL:
    case GUMBO_TAG_DT:
    case GUMBO_TAG_FIELDSET:
    case GUMBO_TAG_FIGCAPTION:
    case GUMBO_TAG_FIGURE:
    case GUMBO_TAG_FOOTER:
    case GUMBO_TAG_FORM:
    case GUMBO_TAG_H1:
    case GUMBO_TAG_H2:
    case GUMBO_TAG_H3:
    case GUMBO_TAG_H4:
    case GUMBO_TAG_H5:
    case GUMBO_TAG_H6:
    case GUMBO_TAG_HEADER:
    case GUMBO_TAG_HGROUP:
    case GUMBO_TAG_HR:
    case GUMBO_TAG_LI:
    case GUMBO_TAG_MAIN:
    case GUMBO_TAG_MENU:
    case GUMBO_TAG_NAV:
    case GUMBO_TAG_OL:
    case GUMBO_TAG_P:
    case GUMBO_TAG_PRE:
    case GUMBO_TAG_SECTION:
    case GUMBO_TAG_SUMMARY:
    case GUMBO_TAG_TABLE:
    case GUMBO_TAG_TR:
    case GUMBO_TAG_UL:
        return true;
    default:
        return false;
    }
}

// Collects visible text: blanks collapsed, line breaks at block boundaries (never doubled)
// and at <br>, text inside <pre> kept as it stands.
class TextSink {
public:
    void text(const char *s, bool pre) {
        for (; *s; ++s) {
            const char c = *s;
            if (pre) {
                if (c == '\r')
                    continue;
                if (c == '\n') {
                    hardBreak();
                    continue;
                }
                put(c);
            } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
                space_ = !atLineStart();
            } else {
                if (space_ && !atLineStart())
                    put(' ');
                space_ = false;
                put(c);
            }
        }
    }
    void blockBoundary() {
        if (!out_.empty())
            break_ = true;
        space_ = false;
    }
    void hardBreak() {
        flushBreak();
        out_ += "\r\n";
        space_ = false;
    }
    void cellBoundary() { space_ = !atLineStart(); }
    std::string finish() {
        while (!out_.empty() && (out_.back() == ' ' || out_.back() == '\r' || out_.back() == '\n'))
            out_.pop_back();
        return std::move(out_);
    }

private:
    bool atLineStart() const { return out_.empty() || out_.back() == '\n' || break_; }
    void flushBreak() {
        if (break_) {
            out_ += "\r\n";
            break_ = false;
        }
    }
    void put(char c) {
        flushBreak();
        out_ += c;
    }
    std::string out_;
    bool break_ = false, space_ = false;
};

// The HTML parser, opened the first time a text is converted.
#define NV_GUMBO_ENTRIES(X)                                                                        \
    X(gumbo_parse_with_options)                                                                    \
    X(gumbo_destroy_output)                                                                        \
    X(kGumboDefaultOptions)
NV_SHARED_LIBRARY_TABLE(Gumbo, NV_GUMBO_ENTRIES, NV_GUMBO_SONAME, false, "HTML to text");

// Empty when the parser cannot be opened (the library names the cause on stderr).
std::string visibleText(const std::string &html) {
    if (!Gumbo::Library().load())
        return {};
    const GumboOptions *options = NV_ENTRY(Gumbo, kGumboDefaultOptions);
    GumboOutput *doc = NV_ENTRY(Gumbo, gumbo_parse_with_options)(options, html.data(), html.size());
    if (!doc)
        return {};
    TextSink sink;
    // Explicit stack: nodes to enter, and element exits (second = true).
    std::vector<std::pair<const GumboNode *, bool>> stack;
    stack.emplace_back(doc->root, false);
    int pre = 0;
    while (!stack.empty()) {
        auto [node, exit] = stack.back();
        stack.pop_back();
        if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE ||
            node->type == GUMBO_NODE_CDATA) {
            sink.text(node->v.text.text, pre > 0);
            continue;
        }
        if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE)
            continue;
        const GumboElement &el = node->v.element;
        if (exit) {
            if (el.tag == GUMBO_TAG_PRE)
                --pre;
            if (isBlock(el.tag))
                sink.blockBoundary();
            continue;
        }
        if (isDropped(el.tag))
            continue;
        if (el.tag == GUMBO_TAG_BR) {
            sink.hardBreak();
            continue;
        }
        if (isBlock(el.tag))
            sink.blockBoundary();
        if (el.tag == GUMBO_TAG_TD || el.tag == GUMBO_TAG_TH)
            sink.cellBoundary();
        if (el.tag == GUMBO_TAG_PRE)
            ++pre;
        stack.emplace_back(node, true);
        for (unsigned i = el.children.length; i-- > 0;)
            stack.emplace_back(static_cast<const GumboNode *>(el.children.data[i]), false);
    }
    std::string text = sink.finish();
    NV_ENTRY(Gumbo, gumbo_destroy_output)(options, doc);
    return text;
}

// ---- nesting cap ----
// The parser's cost grows with the depth of open elements for every tag (scope checks walk
// the stack) and it frees its tree recursively, so a hostile document of 100,000 nested
// elements would take minutes and a deep stack. As browsers do, nesting is capped: start tags
// beyond kMaxDepth open elements (and their end tags) are dropped before parsing; their text
// stays.
constexpr size_t kMaxDepth = 512;

char lowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool isNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == ':' || c == '_';
}

// Elements that never hold children, or that close themselves when a sibling starts, do not
// deepen the tree.
bool deepens(const std::string &name) {
    static const char *const flat[] = {
        "area",  "base",  "br",    "col",    "embed", "hr",       "img",      "input",
        "link",  "meta",  "param", "source", "track", "wbr",      "p",        "li",
        "dt",    "dd",    "tr",    "td",     "th",    "option",   "optgroup", "tbody",
        "thead", "tfoot", "rb",    "rt",     "rp",    "colgroup", "caption",  "keygen"};
    for (const char *f : flat)
        if (name == f)
            return false;
    return true;
}

bool isRawText(const std::string &name) {
    return name == "script" || name == "style" || name == "textarea" || name == "title" ||
           name == "xmp" || name == "iframe" || name == "noembed" || name == "noframes";
}

// Position after the '>' closing the tag that starts at i (quotes respected); npos when the
// tag does not end.
size_t tagEnd(const std::string &h, size_t i) {
    char quote = 0;
    for (size_t k = i; k < h.size(); ++k) {
        const char c = h[k];
        if (quote) {
            if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return k + 1;
        }
    }
    return std::string::npos;
}

std::string capNesting(const std::string &h) {
    if (static_cast<size_t>(std::count(h.begin(), h.end(), '<')) <= kMaxDepth)
        return h;
    std::string out;
    out.reserve(h.size());
    size_t depth = 0, dropped = 0, i = 0;
    while (i < h.size()) {
        const size_t lt = h.find('<', i);
        if (lt == std::string::npos || lt + 1 >= h.size()) {
            out.append(h, i, std::string::npos);
            break;
        }
        out.append(h, i, lt - i);
        i = lt;
        const char n1 = h[lt + 1];
        if (n1 == '!') { // comment, doctype: copied whole
            size_t e = h.compare(lt, 4, "<!--") == 0 ? h.find("-->", lt + 4) : h.find('>', lt);
            e = e == std::string::npos ? h.size() : e + (h[e] == '-' ? 3 : 1);
            out.append(h, lt, e - lt);
            i = e;
            continue;
        }
        const bool closing = n1 == '/';
        size_t k = lt + (closing ? 2 : 1);
        if (k >= h.size() || !std::isalpha(static_cast<unsigned char>(h[k]))) {
            out += '<';
            i = lt + 1;
            continue;
        }
        std::string name;
        for (; k < h.size() && isNameChar(h[k]); ++k)
            name += lowerAscii(h[k]);
        const size_t e = tagEnd(h, k);
        if (e == std::string::npos) {
            out.append(h, lt, std::string::npos);
            break;
        }
        const bool selfClosing = h[e - 2] == '/';
        bool keep = true;
        if (deepens(name) && !selfClosing) {
            if (!closing) {
                if (depth >= kMaxDepth) {
                    ++dropped;
                    keep = false;
                } else {
                    ++depth;
                }
            } else if (dropped > 0) {
                --dropped;
                keep = false;
            } else if (depth > 0) {
                --depth;
            }
        }
        if (keep)
            out.append(h, lt, e - lt);
        i = e;
        if (!closing && !selfClosing && isRawText(name)) {
            // Raw text runs to the matching end tag; a dropped element takes it along.
            size_t j = e;
            for (;;) {
                j = h.find("</", j);
                if (j == std::string::npos)
                    break;
                size_t m = 0;
                while (m < name.size() && j + 2 + m < h.size() &&
                       lowerAscii(h[j + 2 + m]) == name[m])
                    ++m;
                if (m == name.size())
                    break;
                j += 2;
            }
            const size_t ce = j == std::string::npos ? h.size() : tagEnd(h, j);
            const size_t stop = ce == std::string::npos ? h.size() : ce;
            if (keep) {
                out.append(h, e, stop - e);
                if (depth > 0)
                    --depth;
            } else {
                --dropped;
            }
            i = stop;
        }
    }
    return out;
}

} // namespace

AnsiString TnvStrings::ReplaceQuotedPrintableSimple(const AnsiString &Content) {
    static const QpTable table;
    AnsiString c = Content;
    for (const auto &[from, to] : table.pairs)
        if (c.find('=') != AnsiString::npos)
            c = ReplaceA(c, from, to, true);
    return ReplaceA(c, "=\r\n", "", false);
}

AnsiString TnvStrings::ReplaceQuotedPrintable(const AnsiString &Content) {
    AnsiString c = FastReplaceA(Content, "=\r\n", "");
    c = FastReplaceA(c, "=\n", "");
    c = FastReplaceA(c, "=\r", "");
    AnsiString r;
    r.reserve(c.size());
    size_t s = 0;
    for (size_t p = c.find('='); p != AnsiString::npos; p = c.find('=', s)) {
        r.append(c, s, p - s);
        const size_t n = std::min<size_t>(2, c.size() - p - 1);
        int v = n == 0 ? -1 : 0;
        for (size_t k = 1; k <= n && v >= 0; ++k) {
            const int h = platform::hex_digit_value(c[p + k]);
            v = h < 0 ? -1 : v * 16 + h;
        }
        if (v >= 0)
            r.push_back(static_cast<char>(v));
        s = std::min(p + 3, c.size());
        if (s >= c.size())
            break;
    }
    if (s < c.size())
        r.append(c, s, AnsiString::npos);
    return r;
}

String TnvStrings::HtmlToText(const String &_html) {
    return Utf8ToString(visibleText(capNesting(StringToUtf8(_html))));
}

} // namespace nv
