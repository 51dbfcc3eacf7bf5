// TnvMath: rounding, units, edit distance, the phonetic code and the start-up self test.
#include "foundation/nvMath.h"

#include "foundation/nvCase.h"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace nv {

namespace {

int toFenv(TFPURoundingMode m) {
    switch (m) {
    case rmDown:
        return FE_DOWNWARD;
    case rmUp:
        return FE_UPWARD;
    case rmTruncate:
        return FE_TOWARDZERO;
    default:
        return FE_TONEAREST;
    }
}

// Restores the thread's rounding mode when it leaves scope.
struct RoundingScope {
    int saved;
    explicit RoundingScope(TFPURoundingMode m) : saved(std::fegetround()) {
        std::fesetround(toFenv(m));
    }
    ~RoundingScope() { std::fesetround(saved); }
};

inline int cp(char16_t c) {
    return c & 0xFF;
} // codes compared modulo 256

bool isOneOf(int c, const char *set) {
    for (; *set; ++set)
        if (c == *set)
            return true;
    return false;
}

// Start-up check: the program does not start with broken helpers.
struct MathStartupCheck {
    MathStartupCheck() {
        if (!TnvMath::Selftest()) {
            std::fputs("TnvMath.Selftest failed!\n", stderr);
            std::abort();
        }
    }
} mathStartupCheck;

} // namespace

int64_t TnvMath::RoundExt(double X, TFPURoundingMode RoundMode) {
    RoundingScope scope(RoundMode);
    volatile double x = X; // keep the conversion inside the scope
    return std::llrint(x);
}

double TnvMath::RoundToExt(double X, TFPURoundingMode RoundMode, int Digit) {
    RoundingScope scope(RoundMode);
    volatile double r = RoundTo(X, Digit);
    return r;
}

double TnvMath::RoundTo(double X, int Digit) {
    const int d = std::min(std::abs(Digit), 37);
    float ff = 1.0f; // single precision, exact up to 10^10
    for (int i = 0; i < d; ++i)
        ff *= 10.0f;
    const double f = double(ff);
    const double scaled = X >= 0 ? X * f + 0.5 : X * f - 0.5;
    if (!(std::fabs(scaled) < 9.2e18)) // outside the 64-bit range (or NaN)
        return X;
    return double(int64_t(scaled)) / f;
}

int32_t TnvMath::MmToTwips(double mm) {
    return int32_t(std::nearbyint(mm / 10.0 * 1440.0 / 2.54));
}

double TnvMath::TwipsToMm(uint32_t Twips) {
    return double(Twips) * 25.4 / 1440.0;
}

uint16_t TnvMath::GetNumLength(int64_t Number) {
    if (Number == 0)
        return 1;
    return uint16_t(std::ceil(std::log10(std::fabs(double(Number)) + 1.0)));
}

double TnvMath::GetDamerauLevenshteinDistance(const String &Source1, const String &Source2) {
    const size_t n = Source1.size(), m = Source2.size();
    if (n == 0)
        return double(m);
    if (m == 0)
        return double(n);
    std::vector<size_t> row(m + 1);
    for (size_t j = 0; j <= m; ++j)
        row[j] = j;
    for (size_t i = 1; i <= n; ++i) {
        size_t diag = row[0];
        row[0] = i;
        for (size_t j = 1; j <= m; ++j) {
            const size_t up = row[j];
            const size_t cost = Source1[i - 1] == Source2[j - 1] ? 0 : 1;
            row[j] = std::min({up + 1, row[j - 1] + 1, diag + cost});
            diag = up;
        }
    }
    return double(row[m]);
}

double TnvMath::GetDamerauLevenshteinAccuracy(const String &Source1, const String &Source2) {
    if (Source1.empty())
        return Source2.empty() ? 100.0 : 0.0;
    if (Source2.empty())
        return 0.0;
    const double dist = GetDamerauLevenshteinDistance(Source1, Source2);
    const double shorter = double(std::min(Source1.size(), Source2.size()));
    const double r = 100.0 - dist / shorter * 100.0;
    return r < 0 ? 0.0 : r;
}

bool TnvMath::DamerauLevenshteinSelftest() {
    return GetDamerauLevenshteinDistance(u"ABCDEXX", u"EDCBAY") == 6.0;
}

String TnvMath::GetColognePhoneticsEquivalent(const String &Source) {
    String s;
    s.reserve(Source.size() + 4);
    for (char16_t c : Source) {
        if (c >= u'a' && c <= u'z')
            c = char16_t(c - 32);
        switch (c) {
        case u'\u00C4':
            s += u"AE";
            break;
        case u'\u00D6':
            s += u"OE";
            break;
        case u'\u00DC':
            s += u"UE";
            break;
        case u'\u00DF':
            s += u'S';
            break;
        default:
            s += c;
        }
    }
    String kept;
    kept.reserve(s.size());
    for (char16_t c : s)
        if (cp(c) >= 'A' && cp(c) <= 'Z')
            kept += c;

    String digits;
    digits.reserve(kept.size());
    for (size_t i = 0; i < kept.size(); ++i) {
        const char16_t ch = kept[i];
        const int prev = i > 0 ? cp(kept[i - 1]) : 0;
        const int next = i + 1 < kept.size() ? cp(kept[i + 1]) : 0;
        char16_t d = u'0';
        if (ch <= 0xFF) {
            switch (ch) {
            case u'B':
                d = u'1';
                break;
            case u'P':
                d = next == 'H' ? u'3' : u'1';
                break;
            case u'D':
            case u'T':
                d = isOneOf(next, "CSZ") ? u'8' : u'2';
                break;
            case u'F':
            case u'V':
            case u'W':
                d = u'3';
                break;
            case u'G':
            case u'K':
            case u'Q':
                d = u'4';
                break;
            case u'C':
                if (isOneOf(prev, "SZ"))
                    d = u'8';
                else if (i == 0 && isOneOf(next, "AHKLOQRUX"))
                    d = u'4';
                else if (isOneOf(next, "AHKOQUX"))
                    d = u'4';
                else
                    d = u'8';
                break;
            case u'X':
                d = isOneOf(prev, "CKQ") ? u'8' : u'4';
                break;
            case u'L':
                d = u'5';
                break;
            case u'M':
            case u'N':
                d = u'6';
                break;
            case u'R':
                d = u'7';
                break;
            case u'S':
            case u'Z':
                d = u'8';
                break;
            default:
                d = u'0';
            }
        }
        if (d != u'0')
            digits += d;
    }
    // Collapse runs of the same digit.
    String code;
    code.reserve(digits.size());
    for (char16_t d : digits)
        if (code.empty() || code.back() != d)
            code += d;
    return code;
}

double TnvMath::GetColognePhoneticsCompareAccuracy(const String &Source1, const String &Source2,
                                                   const String &PES1) {
    const String c1 = PES1.empty() ? GetColognePhoneticsEquivalent(Source1) : PES1;
    return GetDamerauLevenshteinAccuracy(c1, GetColognePhoneticsEquivalent(Source2));
}

bool TnvMath::ColognePhoneticsSelftest() {
    return GetColognePhoneticsEquivalent(u"CABCDEFGHIJKLMNOPQRSTUVWXYZSCSZCAACPHDCDSDZCXCKCQ") ==
           u"4182345614782348384";
}

double TnvMath::GetPatternMatchingAccuracy(const String &Find, const String &Source) {
    if (Find.empty())
        return Source.empty() ? 100.0 : 0.0;
    // Separators count as blanks; only the places both texts have are compared, so only they
    // are looked at (a long Source costs no more than a short one).
    static constexpr StringView kSeparators = u"-_.,;:/\\&+*";
    auto sep = [](char16_t c) { return kSeparators.find(c) != StringView::npos ? u' ' : c; };
    const String up = UpperCaseW(Find), low = LowerCaseW(Find);
    const double step = 100.0 / double(Find.size());
    double sum = 0;
    const size_t n = std::min(Find.size(), Source.size());
    for (size_t p = 0; p < n; ++p) {
        if (Source[p] == Find[p])
            sum += step;
        else if (Source[p] == up[p] || Source[p] == low[p] || sep(Source[p]) == sep(Find[p]))
            sum += step / 2;
    }
    return sum;
}

bool TnvMath::PointInRect(const TRect &Rect, const TPoint &P) {
    return P.X >= Rect.Left && P.X <= Rect.Right && P.Y >= Rect.Top && P.Y <= Rect.Bottom;
}

bool TnvMath::Selftest() {
    return DamerauLevenshteinSelftest() && ColognePhoneticsSelftest() && MmToTwips(10) == 567 &&
           std::nearbyint(TwipsToMm(567)) == 10.0;
}

} // namespace nv
