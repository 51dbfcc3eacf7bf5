// Number formatting and parsing with the runtime's rules; trimming.
#include "foundation/nvDigits.h"
#include "foundation/nvExceptions.h"
#include "foundation/nvSysUtils.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace nv {

namespace {

// Turns each char into one UTF-16 unit without decoding, which is right only for ASCII. The
// callers here pass digits and signs.
String Widen(std::string_view s) {
    return String(s.begin(), s.end());
}

// Covers the space and all control characters below it, but not U+00A0, the thousand separator of
// fr-fr.
bool IsBlank(char16_t c) {
    return c <= u' ';
}

// Callers run this before any digit work, because the digit code expects a mantissa and an 'e' in
// the text. When it returns false, out is unchanged. NaN is written without a sign.
bool SpecialFloat(double v, String &out) {
    if (std::isnan(v)) {
        out = u"NAN";
        return true;
    }
    if (std::isinf(v)) {
        out = v < 0 ? u"-INF" : u"INF";
        return true;
    }
    return false;
}

// Significant digits (no trailing zeros) and the decimal exponent e with value = 0.ddd * 10^e.
void DecimalDigits(double v, int precision, std::string &digits, int &exponent) {
    char buf[64];
    // Scientific form has one digit before the point, so precision - 1 decimals give exactly
    // precision significant digits. The sign is removed here and put back by the caller.
    const auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific,
                                 precision - 1);
    const std::string_view text(buf, size_t(r.ptr - buf));
    const size_t epos = text.find('e');
    digits.clear();
    for (size_t k = 0; k < epos; ++k)
        if (text[k] != '.')
            digits.push_back(text[k]);
    int e10 = 0;
    // from_chars accepts a '-' but not a '+', so the plus is skipped and the minus is kept: "e+03"
    // reads as 3, "e-05" as -5.
    std::from_chars(text.data() + epos + (text[epos + 1] == '+' ? 2 : 1), text.data() + text.size(),
                    e10);
    // One digit has to stay, since the caller reads digits[0].
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();
    // The extra one moves the point in front of the first digit: 1234.5 gives digits "12345", e10
    // = 3 and exponent 4, meaning 0.12345 * 10^4.
    exponent = e10 + 1;
}

// Chooses between scientific, leading-zero and plain notation from the decimal exponent alone.
// Thousand separators are not written.
String FloatToStrGeneral(double v, int precision, const TFormatSettings &fs) {
    String out;
    if (SpecialFloat(v, out))
        return out;
    // Negative zero also compares equal to 0, so it prints as "0" without a sign.
    if (v == 0)
        return u"0";
    std::string digits;
    int exponent;
    DecimalDigits(v, precision, digits, exponent);
    if (v < 0)
        out.push_back(u'-');
    // With 15 digits, 1e14 has exponent 15 and prints in full, while 1e15 has 16 and becomes
    // "1E15". At the other end 0.0001 has exponent -3 and stays plain, while 0.00001 has -4 and
    // becomes "1E-5".
    if (exponent > precision || exponent < -3) {
        out.push_back(char16_t(digits[0]));
        if (digits.size() > 1) {
            out.push_back(fs.DecimalSeparator);
            out += Widen(std::string_view(digits).substr(1));
        }
        out.push_back(u'E');
        // Subtracting one goes back to the form with one digit before the point. A positive
        // exponent gets no plus sign.
        out += Widen(std::to_string(exponent - 1));
    } else if (exponent <= 0) {
        out.push_back(u'0');
        out.push_back(fs.DecimalSeparator);
        out.append(size_t(-exponent), u'0');
        out += Widen(digits);
    } else {
        // The trailing zeros were stripped earlier, so they are restored up to the point: 1200
        // arrives as "12" with exponent 4.
        for (int k = 0; k < exponent; ++k)
            out.push_back(k < int(digits.size()) ? char16_t(digits[size_t(k)]) : u'0');
        if (int(digits.size()) > exponent) {
            out.push_back(fs.DecimalSeparator);
            out += Widen(std::string_view(digits).substr(size_t(exponent)));
        }
    }
    return out;
}

// ---- FormatFloat ----

struct SectionInfo {
    int intPlaces = 0; // digit placeholders before the decimal point
    int minInt = 0;    // integer digits always shown (from the first '0')
    int decPlaces = 0; // digit placeholders after the decimal point
    int minDec = 0;    // decimals always shown (up to the last '0')
    // Set by a comma anywhere outside quotes; its position doesn't matter, as the groups are
    // counted from the right.
    bool thousands = false;
    bool scientific = false;
};

// Index just past a quoted run starting at i (an unterminated quote runs to the end).
size_t SkipQuoted(StringView f, size_t i) {
    const size_t close = f.find(f[i], i + 1);
    return close == StringView::npos ? f.size() : close + 1;
}

// An E without a following sign is ordinary text, so a format may contain the letter freely.
bool IsExponentAt(StringView f, size_t i) {
    return (f[i] == u'E' || f[i] == u'e') && i + 1 < f.size() &&
           (f[i + 1] == u'+' || f[i + 1] == u'-');
}

// Counts what a section asks for before digits are made. "#,##0.0#" gives intPlaces 4, minInt 1,
// decPlaces 2, minDec 1 and thousands set. RenderSection walks the same text again, so quotes,
// commas and exponents must be recognised alike in both.
SectionInfo AnalyseSection(StringView f) {
    SectionInfo s;
    bool afterPoint = false;
    int firstZero = -1;
    for (size_t i = 0; i < f.size();) {
        const char16_t c = f[i];
        if (c == u'\'' || c == u'"') {
            i = SkipQuoted(f, i);
            continue;
        }
        if (c == u'0' || c == u'#') {
            if (!afterPoint) {
                if (c == u'0' && firstZero < 0)
                    firstZero = s.intPlaces;
                ++s.intPlaces;
            } else {
                ++s.decPlaces;
                // Overwritten at each '0', so a '#' before the last zero also becomes a required
                // decimal: "0.#0" has minDec 2.
                if (c == u'0')
                    s.minDec = s.decPlaces;
            }
        } else if (c == u'.') {
            afterPoint = true;
        } else if (c == u',') {
            s.thousands = true;
        } else if (!s.scientific && IsExponentAt(f, i)) {
            s.scientific = true;
            // The zeros after the sign set the exponent's width. They are skipped here so that
            // they aren't counted as digit placeholders.
            i += 2;
            while (i < f.size() && f[i] == u'0')
                ++i;
            continue;
        }
        ++i;
    }
    // Every placeholder from the first '0' on is required, '#' included: "#00#" has 4 places,
    // firstZero 1 and so minInt 3.
    s.minInt = firstZero < 0 ? 0 : s.intPlaces - firstZero;
    // minDec is limited after decPlaces so that it can't exceed it. Decimal placeholders past the
    // 30th print nothing.
    s.decPlaces = std::min(s.decPlaces, 30);
    s.minDec = std::min(s.minDec, s.decPlaces);
    return s;
}

struct Digits {
    std::string intPart; // no leading zeros beyond the required ones
    std::string frac;
    int exponent = 0; // scientific only
    // Also true when both parts are empty, as for 0 in the format "#". The exponent plays no part.
    bool AllZero() const {
        return intPart.find_first_not_of('0') == std::string::npos &&
               frac.find_first_not_of('0') == std::string::npos;
    }
};

// The 15 significant digits of a (> 0) and the power of ten of the first one.
std::string Digits15(double a, int &exp10) {
    char buf[64];
    // One digit before the point and 14 after it make the 15: 1.25 gives "125" followed by twelve
    // zeros, with exp10 = 0.
    const auto r = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::scientific, 14);
    const std::string_view text(buf, size_t(r.ptr - buf));
    const size_t epos = text.find('e');
    std::string digits;
    for (size_t k = 0; k < epos; ++k)
        if (text[k] != '.')
            digits.push_back(text[k]);
    exp10 = 0;
    std::from_chars(text.data() + epos + (text[epos + 1] == '+' ? 2 : 1), text.data() + text.size(),
                    exp10);
    return digits;
}

// Keeps the first `keep` digits, rounding half away from zero on the next one; a carry out
// of the first digit raises exp10. keep <= 0 leaves "" or "1" (one more power of ten).
void RoundDigits(std::string &digits, int keep, int &exp10) {
    if (keep >= int(digits.size()))
        return;
    // With keep = 0 the first digit itself decides, so a value can still round up to the next
    // power of ten. With keep < 0 the value is below a tenth of the last place kept and can't
    // round up.
    const bool up = keep >= 0 && digits[size_t(keep)] >= '5';
    digits.resize(size_t(std::max(keep, 0)));
    if (!up)
        return;
    // The carry turns trailing nines into zeros and stops at the first digit that can take it.
    int k = int(digits.size()) - 1;
    for (; k >= 0 && digits[size_t(k)] == '9'; --k)
        digits[size_t(k)] = '0';
    if (k >= 0) {
        ++digits[size_t(k)];
    } else {
        // All kept digits were nines: "99" became "00", and now turns into "10" with a higher
        // exponent, so the length stays at keep. With keep = 0 nothing would remain after
        // pop_back, hence the explicit "1".
        digits.insert(digits.begin(), '1');
        digits.pop_back();
        if (digits.empty())
            digits = "1";
        ++exp10;
    }
}

} // namespace

// Works on decimal text and always writes '.', whatever the format settings; MakeDigits relies on
// that to split the result. Places beyond the 15 significant digits are zeros, and a non-finite
// value comes out as zero.
std::string FixedDecimalText(double a, int decimals) {
    // The runtime rounds the 15-digit decimal form half away from zero (0.125 -> 0.13,
    // 1.005 -> 1.01), not the binary value.
    decimals = std::clamp(decimals, 0, 40);
    std::string intPart(1, '0'), frac(size_t(decimals), '0');
    const bool negative = a < 0;
    if (a != 0 && std::isfinite(a)) {
        int e = 0;
        std::string digits = Digits15(std::fabs(a), e);
        // For 123.456 with 2 decimals, e = 2 and keep = 5: the digits round to "12346" and split
        // after nInt = 3 into "123" and "46".
        int keep = e + 1 + decimals; // digits down to the last decimal
        // A negative keep means the value is too small to reach the last decimal, so the zeros set
        // up above stand: 0.001 with 1 decimal has keep = -1.
        if (keep >= 0) {
            const int before = e;
            RoundDigits(digits, keep, e);
            // 0.007 with 2 decimals has keep = 0 and rounds to the single digit "1" with e = -2,
            // so one digit must be kept. In the other branch, a carry adds one integer digit:
            // 9.996 becomes "100" with e = 1, is padded to "1000" and splits into "10" and "00".
            if (keep == 0 && !digits.empty() && e > before)
                keep = 1; // rounded up to the next power of ten
            else
                keep += e - before;
            digits.resize(size_t(std::max(keep, 0)), '0');
            // digits hold every digit down to the last decimal; the first has power e.
            const int nInt = e + 1;
            if (nInt > 0) {
                intPart.assign(digits, 0, size_t(nInt));
                frac.assign(digits, size_t(nInt), std::string::npos);
            } else {
                // Zeros between the point and the first digit: with e = -2, nInt is -1 and one
                // zero comes before the digits, as in 0.01.
                frac.assign(size_t(-nInt), '0');
                frac.append(digits);
                frac.resize(size_t(decimals), '0');
            }
        }
    }
    // Tested on the rounded text, not on the input, so -0.001 with 2 decimals gives "0.00" without
    // a sign.
    const bool zero = intPart.find_first_not_of('0') == std::string::npos &&
                      frac.find_first_not_of('0') == std::string::npos;
    std::string out;
    if (negative && !zero)
        out.push_back('-');
    out.append(intPart);
    if (decimals) {
        out.push_back('.');
        out.append(frac);
    }
    return out;
}

namespace {

// Takes the absolute value; FormatFloat deals with the sign. Rounding happens here, so
// RenderSection only places digits.
Digits MakeDigits(double a, const SectionInfo &s) {
    Digits d;
    if (s.scientific) {
        // Scientific form needs a digit before the point even if the section has no placeholder
        // there. RenderSection applies the same minimum, and the two must agree.
        const int intPlaces = std::max(s.intPlaces, 1);
        const int total = intPlaces + s.decPlaces;
        std::string all;
        // Digits15 requires a value above zero, so zero gets its digits directly and keeps
        // exponent 0.
        if (a == 0) {
            all.assign(size_t(total), '0');
        } else {
            int e10 = 0;
            all = Digits15(a, e10);
            RoundDigits(all, total, e10);
            all.resize(size_t(total), '0');
            // Further integer places lower the exponent: 1234.5 in "00.0E+0" has digits "123" and
            // e10 = 3, so the exponent is 2 and the result 12.3E+2.
            d.exponent = e10 - (intPlaces - 1);
        }
        d.intPart = all.substr(0, size_t(intPlaces));
        d.frac = all.substr(size_t(intPlaces));
    } else {
        const std::string text = FixedDecimalText(a, s.decPlaces);
        const size_t point = text.find('.');
        d.intPart = text.substr(0, point);
        if (point != std::string::npos)
            d.frac = text.substr(point + 1);
        // Dropping the lone zero lets "#.##" show 0.5 as ".5". The padding below puts a zero back
        // where the format requires one.
        if (d.intPart == "0")
            d.intPart.clear();
        if (int(d.intPart.size()) < s.minInt)
            d.intPart.insert(0, size_t(s.minInt) - d.intPart.size(), '0');
    }
    // Removes only zeros that fall on optional places: 2.5 in "0.0#" arrives with "50" and keeps
    // "5", while 2 keeps one zero.
    while (int(d.frac.size()) > s.minDec && d.frac.back() == '0')
        d.frac.pop_back();
    return d;
}

// Copies the section from left to right and replaces placeholders with digits. k counts the
// integer placeholders passed and m the decimal ones, while literals are written where they stand.
String RenderSection(StringView f, const SectionInfo &s, const Digits &d,
                     const TFormatSettings &fs) {
    String out;
    const int nInt = int(d.intPart.size());
    const int places = s.scientific ? std::max(s.intPlaces, 1) : s.intPlaces;
    const int offset = places - nInt; // placeholders without a digit (negative: extra digits)
    auto emitInt = [&](int j) {
        out.push_back(char16_t(d.intPart[size_t(j)]));
        // A separator follows a digit when a multiple of three digits remains to its right: in
        // 1234567 that is after the 1 and after the 4. A zero ThousandSeparator switches grouping
        // off.
        const int fromRight = nInt - 1 - j;
        if (s.thousands && fromRight > 0 && fromRight % 3 == 0 && fs.ThousandSeparator)
            out.push_back(fs.ThousandSeparator);
    };
    auto emitAllInt = [&]() {
        for (int j = 0; j < nInt; ++j)
            emitInt(j);
    };
    // True from the start when there is nothing to write before the point, as with 0.5 in ".00".
    bool afterPoint = false, intDone = places == 0 && nInt == 0;
    int k = 0, m = 0;
    bool expDone = false;
    for (size_t i = 0; i < f.size();) {
        const char16_t c = f[i];
        if (c == u'\'' || c == u'"') {
            const size_t end = SkipQuoted(f, i);
            // The closing quote is left out of the copied text. If the quote is unterminated,
            // everything up to the end of the section is copied.
            const size_t close = end > i + 1 && f[end - 1] == c ? end - 1 : end;
            out.append(f.substr(i + 1, close - i - 1));
            i = end;
            continue;
        }
        if ((c == u'0' || c == u'#') && !afterPoint) {
            // Digits that exceed the placeholders all go out at the first one: 1234567 in "#,##0"
            // has offset -3, so three digits are written before the first placeholder takes its
            // own.
            if (k == 0 && offset < 0)
                for (int j = 0; j < -offset; ++j)
                    emitInt(j);
            // Negative for placeholders left of the number, which print nothing: 42 in "####"
            // leaves the first two empty.
            const int j = k - offset;
            if (j >= 0 && j < nInt)
                emitInt(j);
            ++k;
            if (k == places)
                intDone = true;
        } else if (c == u'0' || c == u'#') {
            if (m < int(d.frac.size()))
                out.push_back(char16_t(d.frac[size_t(m)]));
            ++m;
        } else if (c == u'.' && !afterPoint) {
            // Digits not yet written must come out before the point. In ".00" there is no integer
            // placeholder, so 12.5 gets its "12" here.
            if (!intDone) {
                emitAllInt();
                intDone = true;
            }
            afterPoint = true;
            // With no decimals left the separator goes too: 3 in "0.##" prints as "3".
            if (!d.frac.empty())
                out.push_back(fs.DecimalSeparator);
        } else if (c == u',') {
            // thousands marker: the separators go between the digits
        } else if (!expDone && s.scientific && IsExponentAt(f, i)) {
            expDone = true;
            out.push_back(c);
            // "E+" always shows a sign, "E-" only for a negative exponent.
            if (f[i + 1] == u'+' || d.exponent < 0)
                out.push_back(d.exponent < 0 ? u'-' : u'+');
            i += 2;
            int zeros = 0;
            while (i < f.size() && f[i] == u'0') {
                ++zeros;
                ++i;
            }
            const std::string e = std::to_string(std::abs(d.exponent));
            // The zeros give a minimum width, not a limit: exponent 5 in "E+00" prints as "E+05",
            // and 123 prints in full.
            for (int z = int(e.size()); z < zeros; ++z)
                out.push_back(u'0');
            out += Widen(e);
            continue;
        } else {
            out.push_back(c);
        }
        ++i;
    }
    // Reached when the section has no point and no integer placeholder. The digits then follow the
    // literal text, so 12 in the format "'abc'" gives "abc12".
    if (!intDone)
        emitAllInt();
    return out;
}

// Splits at ';' outside quotes into at most three sections.
int SplitSections(StringView f, StringView sections[3]) {
    int count = 0;
    size_t start = 0;
    // Runs one step past the end so that the last section is closed too; a format without ';'
    // gives one section. Text after a third ';' is ignored.
    for (size_t i = 0; i <= f.size();) {
        if (i == f.size() || f[i] == u';') {
            sections[count++] = f.substr(start, i - start);
            if (count == 3 || i == f.size())
                break;
            start = ++i;
        } else if (f[i] == u'\'' || f[i] == u'"') {
            i = SkipQuoted(f, i);
        } else {
            ++i;
        }
    }
    return count;
}

// Integer text: blanks around, optional sign, decimal or hex ($, 0x, x). Hex covers the full
// unsigned range of the width and wraps, as the runtime does ("$FFFFFFFF" is -1).
bool ParseInteger(StringView text, int bits, int64_t &out) {
    StringView s = TrimView(text);
    bool negative = false;
    if (!s.empty() && (s[0] == u'-' || s[0] == u'+')) {
        negative = s[0] == u'-';
        s.remove_prefix(1);
    }
    const uint64_t signedMax = bits == 32 ? uint64_t(INT32_MAX) : uint64_t(INT64_MAX);
    const uint64_t unsignedMax = bits == 32 ? uint64_t(UINT32_MAX) : UINT64_MAX;
    uint64_t magnitude = 0;
    bool hex = false;
    if (!s.empty() && s[0] == u'$') {
        s.remove_prefix(1);
        hex = true;
    } else if (s.size() >= 2 && s[0] == u'0' && (s[1] == u'x' || s[1] == u'X')) {
        s.remove_prefix(2);
        hex = true;
    } else if (!s.empty() && (s[0] == u'x' || s[0] == u'X')) {
        s.remove_prefix(1);
        hex = true;
    }
    if (hex) {
        if (!ParseDigits(s, 16, unsignedMax, magnitude))
            return false;
        int64_t v = bits == 32 ? int64_t(int32_t(uint32_t(magnitude))) : int64_t(magnitude);
        // Negating as unsigned is defined even for the smallest int64_t, where a signed negation
        // would overflow.
        out = negative ? int64_t(0 - uint64_t(v)) : v;
        // Wraps back into 32 bits: "-$80000000" negates to 2147483648, which does not fit, and
        // becomes -2147483648 again.
        if (bits == 32)
            out = int32_t(uint32_t(uint64_t(out)));
        return true;
    }
    // The negative range reaches one further than the positive one, so the limit is raised by one
    // to admit "-2147483648".
    if (!ParseDigits(s, 10, signedMax + (negative ? 1 : 0), magnitude))
        return false;
    out = negative ? int64_t(0 - magnitude) : int64_t(magnitude);
    return true;
}

String Quoted(StringView s) {
    return u"'" + String(s) + u"'";
}

} // namespace

String IntToStr(int64_t v) {
    return Widen(std::to_string(v));
}

String UIntToStr(uint64_t v) {
    return Widen(std::to_string(v));
}

// Negative values print as 64-bit two's complement, so -1 gives sixteen F's whatever digits says.
// The digits are collected from the lowest up and reversed at the end: 255 with digits = 4 is
// built as "FF00" and returned as "00FF".
String IntToHex(int64_t v, int digits) {
    static constexpr char16_t hex[] = u"0123456789ABCDEF";
    uint64_t u = uint64_t(v);
    String out;
    // The body runs at least once, so zero yields "0".
    do {
        out.push_back(hex[u & 15]);
        u >>= 4;
    } while (u);
    // The minimum width is capped at 64 characters.
    while (int(out.size()) < digits && out.size() < 64)
        out.push_back(u'0');
    return String(out.rbegin(), out.rend());
}

// Fifteen digits hide binary rounding noise, so 0.1 + 0.2 prints as "0.3". In exchange, the text
// does not always read back as the identical double.
String FloatToStr(double v, const TFormatSettings &fs) {
    return FloatToStrGeneral(v, 15, fs);
}
String FloatToStr(double v) {
    return FloatToStr(v, FormatSettings());
}

String FormatFloat(StringView format, double v, const TFormatSettings &fs) {
    String special;
    if (SpecialFloat(v, special))
        return special;
    if (format.empty())
        return FloatToStr(v, fs);
    StringView sections[3];
    const int count = SplitSections(format, sections);
    int index = 0;
    // An absent or empty second section leaves negative values to the first one, which then gets a
    // minus sign below. A second section that is used gets none and must carry its own sign.
    if (v < 0 && count > 1 && !sections[1].empty())
        index = 1;
    if (v == 0 && count > 2 && !sections[2].empty())
        index = 2;
    SectionInfo info = AnalyseSection(sections[index]);
    Digits digits = MakeDigits(std::fabs(v), info);
    // Moves to the zero section if the value only became zero through rounding: 0.01 in
    // "0.0;-0.0;'none'" prints "none". Section and digits are then worked out afresh, as the new
    // section has its own placeholders.
    if (digits.AllZero() && index != 2 && count > 2 && !sections[2].empty()) {
        index = 2;
        info = AnalyseSection(sections[2]);
        digits = MakeDigits(0.0, info);
    }
    String out = RenderSection(sections[index], info, digits, fs);
    // The first section of a negative value gets the minus sign, unless nothing but zeros show.
    if (index == 0 && std::signbit(v) && !digits.AllZero())
        out.insert(out.begin(), u'-');
    return out;
}

String FormatFloat(StringView format, double v) {
    return FormatFloat(format, v, FormatSettings());
}

// The value is an integer count of ten-thousandths, so the split is exact and no floating point is
// involved: 12005 prints as "1.2005" with a '.' separator.
String CurrToStr(int64_t scaled, const TFormatSettings &fs) {
    // Unsigned negation also covers the smallest int64_t, whose magnitude has no signed
    // counterpart.
    const uint64_t magnitude = scaled < 0 ? 0 - uint64_t(scaled) : uint64_t(scaled);
    String out = scaled < 0 ? u"-" : u"";
    out += Widen(std::to_string(magnitude / 10000));
    std::string frac = std::to_string(magnitude % 10000);
    // Restores the leading zeros lost by to_string: 10050 has the remainder 50, which becomes
    // "0050" and, once trimmed, "1.005".
    frac.insert(0, 4 - frac.size(), '0');
    while (!frac.empty() && frac.back() == '0')
        frac.pop_back();
    if (!frac.empty()) {
        out.push_back(fs.DecimalSeparator);
        out += Widen(frac);
    }
    return out;
}

String CurrToStr(int64_t scaled) {
    return CurrToStr(scaled, FormatSettings());
}

// On failure out is left as it was. The cast is lossless because ParseInteger was asked for 32
// bits.
bool TryStrToInt(StringView s, int32_t &out) {
    int64_t v;
    if (!ParseInteger(s, 32, v))
        return false;
    out = int32_t(v);
    return true;
}

bool TryStrToInt64(StringView s, int64_t &out) {
    return ParseInteger(s, 64, out);
}

bool TryStrToFloat(StringView text, double &out, const TFormatSettings &fs) {
    return TryStrToFloat(text, out, fs.DecimalSeparator);
}

// Rewrites the input as plain ASCII with '.' and lets from_chars convert it, so the C locale has
// no influence. Thousand separators are not accepted, and out is written only on success.
bool TryStrToFloat(StringView text, double &out, Char decimalSeparator) {
    const StringView s = TrimView(text);
    // [sign] digits [sep digits] [e [sign] digits], at least one mantissa digit.
    std::string ascii;
    size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-'))
        negative = s[i++] == u'-';
    // leadingExp places the first non-zero digit, with the mantissa read as 0.ddd * 10^leadingExp:
    // "123.4" gives 3 and "0.005" gives -2. It serves only to tell underflow from overflow further
    // down.
    int mantissaDigits = 0, leadingExp = 0;
    bool seenNonZero = false, afterPoint = false;
    for (; i < s.size(); ++i) {
        const char16_t c = s[i];
        if (c >= u'0' && c <= u'9') {
            ++mantissaDigits;
            if (c != u'0')
                seenNonZero = true;
            if (!seenNonZero && afterPoint)
                --leadingExp;
            else if (seenNonZero && !afterPoint)
                ++leadingExp;
            ascii.push_back(char(c));
        } else if (c == decimalSeparator && !afterPoint) {
            afterPoint = true;
            ascii.push_back('.');
        } else {
            break;
        }
    }
    // Rejects empty text and a lone sign or separator, while ".5" and "5." pass.
    if (mantissaDigits == 0)
        return false;
    int64_t exp = 0;
    if (i < s.size() && (s[i] == u'e' || s[i] == u'E')) {
        ascii.push_back('e');
        ++i;
        if (i < s.size() && (s[i] == u'+' || s[i] == u'-'))
            ascii.push_back(char(s[i++]));
        const size_t start = i;
        for (; i < s.size() && s[i] >= u'0' && s[i] <= u'9'; ++i) {
            ascii.push_back(char(s[i]));
            // Stops growing once it reaches 100000, so a very long exponent can't overflow exp.
            // The full digits still go to ascii.
            if (exp < 100000)
                exp = exp * 10 + (s[i] - u'0');
        }
        if (i == start)
            return false;
        // Looks at the character just before the exponent digits, which is '-', '+' or the 'e'
        // itself.
        if (ascii[ascii.size() - (i - start) - 1] == '-')
            exp = -exp;
    }
    if (i != s.size())
        return false;
    double v = 0;
    const auto r = std::from_chars(ascii.data(), ascii.data() + ascii.size(), v);
    // from_chars reports the same error for too large and too small, so the decimal magnitude
    // decides: "1e-400" gives 1 - 400 < 0 and reads as zero, "1e400" gives 401 and fails.
    if (r.ec == std::errc::result_out_of_range) {
        if (!seenNonZero || leadingExp + exp < 0)
            v = 0; // underflow reads as zero
        else
            return false;
    } else if (r.ec != std::errc() || r.ptr != ascii.data() + ascii.size()) {
        return false;
    }
    // The sign was kept out of ascii because from_chars rejects a leading '+', so it is applied
    // here.
    out = negative ? -v : v;
    return true;
}

bool TryStrToFloat(StringView s, double &out) {
    return TryStrToFloat(s, out, FormatSettings());
}

bool TryStrToCurr(StringView s, int64_t &scaled, const TFormatSettings &fs) {
    double v;
    if (!TryStrToFloat(s, v, fs))
        return false;
    // Scales to ten-thousandths, the unit CurrToStr expects, so "12.34" becomes 123400. nearbyint
    // follows the current rounding mode, by default ties to even.
    const double x = std::nearbyint(v * 10000.0);
    // Keeps the value inside the int64_t range, since converting a larger double is undefined.
    // Written as a negated comparison, it would reject NaN as well as infinity.
    if (!(std::fabs(x) < 9.2e18))
        return false;
    scaled = int64_t(x);
    return true;
}

bool TryStrToCurr(StringView s, int64_t &scaled) {
    return TryStrToCurr(s, scaled, FormatSettings());
}

// The throwing form of TryStrToInt; an out-of-range number gets the same message as malformed
// text.
int32_t StrToInt(StringView s) {
    int32_t v;
    if (!TryStrToInt(s, v))
        throw EConvertError(Quoted(s) + u" is not a valid integer value");
    return v;
}

int64_t StrToInt64(StringView s) {
    int64_t v;
    if (!TryStrToInt64(s, v))
        throw EConvertError(Quoted(s) + u" is not a valid integer value");
    return v;
}

double StrToFloat(StringView s) {
    double v;
    if (!TryStrToFloat(s, v))
        throw EConvertError(Quoted(s) + u" is not a valid floating point value");
    return v;
}

// The default stands in for out-of-range numbers as well as for malformed text.
int32_t StrToIntDef(StringView s, int32_t def) {
    int32_t v;
    return TryStrToInt(s, v) ? v : def;
}

// Overflow returns the default, but underflow counts as success and returns zero.
double StrToFloatDef(StringView s, double def) {
    double v;
    return TryStrToFloat(s, v) ? v : def;
}

String Trim(StringView s) {
    return String(TrimView(s));
}

// Text made up only of blanks moves b to the end, where substr is still valid and gives an empty
// string.
String TrimLeft(StringView s) {
    size_t b = 0;
    while (b < s.size() && IsBlank(s[b]))
        ++b;
    return String(s.substr(b));
}

String TrimRight(StringView s) {
    size_t e = s.size();
    while (e > 0 && IsBlank(s[e - 1]))
        --e;
    return String(s.substr(0, e));
}

} // namespace nv
