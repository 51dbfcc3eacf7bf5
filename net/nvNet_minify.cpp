// TnvNet: style-sheet and script minifiers. Both drop comments and line breaks and keep
// comments that start with "/*!" on lines of their own; an unclosed comment ends the
// comment handling and its text is kept.
#include "net/nvNet.h"
#include "net/nvNet_internal.h"

#include "foundation/nvSysUtils.h"

namespace nv {

using namespace net_detail;

namespace {

// The lines of text: CR LF and LF end a line.
std::vector<StringView> splitLines(StringView text) {
    std::vector<StringView> lines;
    size_t start = 0;
    for (;;) {
        size_t lf = text.find(u'\n', start);
        if (lf == StringView::npos) {
            lines.push_back(text.substr(start));
            return lines;
        }
        size_t end = (lf > start && text[lf - 1] == u'\r') ? lf - 1 : lf;
        lines.push_back(text.substr(start, end - start));
        start = lf + 1;
    }
}

String placeholder(size_t n) {
    return u"<###LicenseReplacer" + IntToStr(int64_t(n)) + u"###>";
}

} // namespace

String TnvNet::CompressCSS(const String &CSS) {
    // 1. Kept comments out, placeholders in.
    std::vector<String> kept;
    String text;
    text.reserve(CSS.size());
    size_t pos = 0;
    for (;;) {
        size_t open = CSS.find(u"/*!", pos);
        if (open == String::npos)
            break;
        size_t close = CSS.find(u"*/", open + 1);
        if (close == String::npos)
            break; // unclosed: kept as text
        text.append(CSS, pos, open - pos);
        kept.push_back(CSS.substr(open, close + 2 - open));
        text += placeholder(kept.size());
        pos = close + 2;
    }
    text.append(CSS, pos, String::npos);

    // 2.-3. One line, each line trimmed and followed by a blank.
    String joined;
    joined.reserve(text.size());
    for (StringView line : splitLines(text)) {
        joined += TrimView(line);
        joined += u' ';
    }

    // 4. Every other comment out; a removal may join a "/" and a "*" into a new opening,
    // so scanning goes on one character before the removal point.
    String out;
    out.reserve(joined.size());
    pos = 0;
    while (pos < joined.size()) {
        size_t open = joined.find(u"/*", pos);
        if (open == String::npos)
            break;
        size_t close = joined.find(u"*/", open + 1);
        if (close == String::npos)
            break;
        out.append(joined, pos, open - pos);
        pos = close + 2;
        if (!out.empty() && out.back() == u'/' && pos < joined.size() && joined[pos] == u'*') {
            // The "/" before the removed comment and the "*" after it open a new one; the
            // closing "/" just passed is the same character, so scanning resumes there.
            out.pop_back();
            --pos;
        }
    }
    out.append(joined, std::min(pos, joined.size()), String::npos);

    // 5. Kept comments back, each on lines of its own (one pass over the text).
    if (kept.empty())
        return out;
    const StringView mark = u"<###LicenseReplacer";
    String result;
    result.reserve(out.size());
    pos = 0;
    for (;;) {
        size_t at = out.find(mark, pos);
        if (at == String::npos)
            break;
        size_t digits = at + mark.size(), end = digits;
        size_t number = 0;
        while (end < out.size() && out[end] >= u'0' && out[end] <= u'9' && end - digits < 9)
            number = number * 10 + size_t(out[end++] - u'0');
        if (end > digits && number >= 1 && number <= kept.size() &&
            StringView(out).substr(end, 4) == u"###>") {
            result.append(out, pos, at - pos);
            result += u"\r\n" + kept[number - 1] + u"\r\n";
            pos = end + 4;
        } else {
            result.append(out, pos, digits - pos);
            pos = digits;
        }
    }
    result.append(out, pos, String::npos);
    return result;
}

namespace {

StringView TrimRightView(StringView s) {
    while (!s.empty() && s.back() <= u' ')
        s.remove_suffix(1);
    return s;
}

bool isWordChar16(char16_t c) {
    return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') ||
           c == u'_' || c == u'$';
}

bool isOperator(char16_t c) {
    return StringView(u"*(,=:[!&|?+-~{;").find(c) != StringView::npos;
}

// True when the quote at i is escaped by an odd number of backslashes.
bool escaped(StringView line, size_t i) {
    size_t n = 0;
    while (i > n && line[i - n - 1] == u'\\')
        ++n;
    return n % 2 == 1;
}

// Whether a "/" after this code starts a regular expression: nothing before it, an operator,
// or the keyword return. code is the line's code before the "/", context the code of the
// line before its comments; neither is copied.
bool regexMayStart(StringView context, StringView code) {
    StringView s = TrimRightView(code);
    if (s.empty())
        s = TrimRightView(context);
    if (s.empty() || isOperator(s.back()))
        return true;
    return s.ends_with(u"return") && (s.size() == 6 || !isWordChar16(s[s.size() - 7]));
}

} // namespace

String TnvNet::CompressJavaScript(const String &JavaScript) {
    bool inBlock = false, inKept = false, afterRegex = false;
    String out;
    out.reserve(JavaScript.size());
    for (StringView rawLine : splitLines(JavaScript)) {
        StringView line = TrimView(rawLine);
        const size_t len = line.size();
        bool inSQ = false, inDQ = false, inRegex = false;
        String lineOut, context;
        size_t seg = 0;
        size_t i = 0;
        if (inBlock || inKept) {
            size_t close = line.find(u"*/");
            i = close == StringView::npos ? len : close;
        }
        for (; i < len; ++i) {
            const char16_t c = line[i];
            const char16_t next = i + 1 < len ? line[i + 1] : u'\0';
            const bool inString = inSQ || inDQ;
            const bool inComment = inBlock || inKept;
            if (afterRegex && !inString && !inComment && !inRegex &&
                (isOperator(c) || line.substr(i, 6) == u"return"))
                afterRegex = false;
            if ((c == u'"' || c == u'\'') && !inComment && !inRegex) {
                bool &mine = c == u'"' ? inDQ : inSQ;
                bool &other = c == u'"' ? inSQ : inDQ;
                if (!other && !(mine && escaped(line, i)))
                    mine = !mine;
                continue;
            }
            if (c == u'*' && next == u'/' && inComment) {
                if (inKept) {
                    lineOut += u"\r\n";
                    lineOut += line.substr(seg, i + 2 - seg);
                    lineOut += u"\r\n";
                }
                inBlock = inKept = false;
                seg = i + 2;
                ++i;
                continue;
            }
            if (inString || inComment)
                continue;
            if (c == u'/' && next == u'/' && !inRegex) {
                lineOut += u' ';
                lineOut += line.substr(seg, i - seg);
                seg = len;
                break;
            }
            if (c == u'/' && next == u'*' && !inRegex) {
                String code = u" " + String(line.substr(seg, i - seg));
                lineOut += code;
                context += code;
                if (i + 2 < len && line[i + 2] == u'!') {
                    inKept = true;
                    seg = i;
                } else {
                    inBlock = true;
                }
                size_t close = line.find(u"*/", i + 2);
                i = (close == StringView::npos ? len : close) - 1;
                continue;
            }
            if (c == u'/') {
                if (inRegex) {
                    if (!(i > 0 && line[i - 1] == u'\\'))
                        inRegex = false;
                } else if (!afterRegex && regexMayStart(context, line.substr(seg, i - seg))) {
                    inRegex = true;
                    afterRegex = true;
                }
            }
        }
        if (!inBlock) {
            if (inKept) {
                lineOut += u"\r\n";
                lineOut += line.substr(std::min(seg, len));
                lineOut += u"\r\n";
            } else {
                lineOut += u' ';
                lineOut += line.substr(std::min(seg, len));
            }
        }
        if (inRegex)
            lineOut += u"/ ";
        if (!inKept)
            lineOut = Trim(lineOut);
        out += lineOut;
        out += u' ';
    }
    return Trim(out);
}

} // namespace nv
