// TnvNet: the cross-site-scripting filter: pattern search on a normalised copy of the text
// and optional entity escaping.
#include "net/nvNet.h"
#include "net/nvNet_internal.h"

#include "foundation/nvCase.h"
#include "foundation/nvExceptions.h"
#include "foundation/nvSysUtils.h"

namespace nv {

using namespace net_detail;

namespace {

// Written in the comma text form that commaItems reads. Letter case does not matter here, because
// each pattern is upper-cased before the search.
const char16_t *const kShortList =
    u"\"&{\",\"script:\",\"javascript\",\"<script\",\"document.cookie\",\"base64\","
    u"\".fromCharCode\",\"<applet\",\"redirect3\",\"$_get[\"";

// Taken instead of the short list, not in addition to it. It names common tags and attributes such
// as "<table" and "href=", so ordinary HTML is rejected under the full test.
const char16_t *const kFullList =
    u"\"document.cookie\",\"base64\",\".fromCharCode\",\"<applet\",\"<body\",\"<embed\","
    u"\"<frame\",\"<html\",\"<iframe\",\"<img\",\"<style\",\"<layer\",\"<link\",\"<ilayer\","
    u"\"<meta\",\"<object\",\"<table\",\"SRC=\",\"<svg/\",\"onload\",\"script:\","
    u"\"javascript\",\"<script\",\"redirect3\",\"<metahttp-equiv\",\"set-cookie\","
    u"\"charset\",\"href=\",\"$_get[\"";

// Items of a comma text: quoted items (a doubled quote stands for one) or bare items.
std::vector<String> commaItems(StringView text) {
    std::vector<String> items;
    size_t i = 0;
    // Running up to and including the end gives one more, empty item after a trailing comma, and
    // one for an empty text; XSSProtection skips empty patterns.
    while (i <= text.size()) {
        String item;
        while (i < text.size() && text[i] == u' ')
            ++i;
        if (i < text.size() && text[i] == u'"') {
            ++i;
            while (i < text.size()) {
                if (text[i] == u'"') {
                    // Inside quotes, "" adds one quote and the item goes on; a single quote closes
                    // it.
                    if (i + 1 < text.size() && text[i + 1] == u'"') {
                        item += u'"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                item += text[i++];
            }
            // Whatever stands between the closing quote and the next comma is dropped.
            while (i < text.size() && text[i] != u',')
                ++i;
        } else {
            while (i < text.size() && text[i] != u',')
                item += text[i++];
        }
        items.push_back(std::move(item));
        ++i; // past the comma (or the end)
    }
    return items;
}

// Gives the hexadecimal reference without "&" and ";", in lower case to suit the lowered text: 60
// becomes "#x3c". The code must lie within 0 to 255, as there are just two digits.
String hex2(int code) {
    static const char16_t digits[] = u"0123456789abcdef";
    return String{u'#', u'x', digits[code >> 4], digits[code & 15]};
}

// The copy the patterns are searched in: zeros, ";" and "&" removed, character references
// of the letters and signs 35-90 and 97-122 decoded, upper case without blanks.
String normalised(const String &text) {
    String t = text;
    // Longer runs of zeros go first, so that "00000" is removed whole and does not leave a single
    // zero behind. With the signs removed as well, "&#0060;" becomes "#60", the form decoded
    // below.
    for (StringView z : {u"00000", u"0000", u"000", u"00", u";", u"&"})
        if (t.find(z) != String::npos)
            t = ReplaceAll(t, z, u"");
    // Lowering must come before decoding, since hex2 builds its search text with a small "x" and
    // small digits.
    t = LowerCaseW(t);
    if (t.find(u'#') != String::npos) {
        auto decode = [&t](int code, bool zeroForm) {
            const String ch(1, char16_t(code));
            t = ReplaceAll(t, u"#" + IntToStr(code), ch);
            if (zeroForm)
                t = ReplaceAll(t, u"#0" + IntToStr(code), ch);
            t = ReplaceAll(t, hex2(code), ch);
        };
        // Ascending order matters: 35 is "#" itself, so a sign decoded first can complete a
        // reference to a later code. "#3560" becomes "#60" and then "<".
        for (int code = 35; code <= 90; ++code)
            decode(code, true);
        for (int code = 97; code <= 122; ++code)
            decode(code, false);
    }
    return t;
}

// The result points to a literal, so nothing is to be freed; nullptr means that the character is
// left as it is.
const char16_t *entityOf(char16_t c) {
    switch (c) {
    case u';':
        return u"&#59;";
    case u'#':
        return u"&#35;";
    case u'&':
        return u"&amp;";
    case u'"':
        return u"&quot;";
    case u'\'':
        return u"&#39;";
    case u'(':
        return u"&#40;";
    case u')':
        return u"&#41;";
    case u'/':
        return u"&#47;";
    case u'<':
        return u"&lt;";
    case u'>':
        return u"&gt;";
    default:
        return nullptr;
    }
}

[[noreturn]] void attack() {
    throw Exception(std::string_view("found possible XSS attack!"));
}

} // namespace

// The search works on a normalised copy, while the returned text is always built from TestString
// itself. A pattern found throws whether or not QuoteString is set.
String TnvNet::XSSProtection(const String &TestString, bool QuoteString, bool ErrorWhenQuote,
                             const String &AllowedChars, bool FullTest, const String &AttackFlags) {
    // Patterns given by the caller replace both built-in lists, and FullTest then has no effect.
    const String patterns = !AttackFlags.empty() ? AttackFlags
                            : FullTest           ? String(kFullList)
                                                 : String(kShortList);
    String copy = normalised(TestString);
    if (!TrimView(copy).empty()) {
        // Blanks are taken out so that "java script" is found as "JAVASCRIPT". A pattern is
        // trimmed only at its ends, so one with a blank inside cannot match.
        String compact;
        for (char16_t c : UpperCaseW(copy))
            if (c != u' ')
                compact += c;
        for (const String &item : commaItems(patterns)) {
            String p = UpperCaseW(Trim(item));
            // An empty pattern would be found in any text, hence the check before the search.
            if (!p.empty() && compact.find(p) != String::npos)
                attack();
        }
    }
    if (!QuoteString)
        return TestString;
    // A blank AllowedChars exempts nothing; otherwise each character listed in it stays unescaped.
    const bool escapeAll = TrimView(AllowedChars).empty();
    String out;
    out.reserve(TestString.size());
    for (char16_t c : TestString) {
        const char16_t *entity = entityOf(c);
        if (entity && (escapeAll || AllowedChars.find(c) == String::npos))
            out += entity;
        else
            out += c;
    }
    // Every entity is longer than the one character it replaces, so a longer result proves that
    // something was escaped: "a<b" grows from 3 to 6 characters.
    if (ErrorWhenQuote && out.size() > TestString.size())
        attack();
    return out;
}

} // namespace nv
