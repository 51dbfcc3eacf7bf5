// Approximate string search: column step with cut-off, counting filter, backward scan.
#include "foundation/nvApproxStrUtils.h"

#include "foundation/nvCase.h"

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

namespace nv {

namespace {

// The column D[0..m] of the edit-distance table for the pattern P against the text read so
// far; D[0] stays 0 so a match may begin anywhere. K is the last row that can still be within
// maxError (rows above K hold values above maxError).
struct Column {
    StringView P;
    std::vector<int> D;
    int K = 0;
    int maxError = 0;

    Column(StringView pattern, int maxErr) : P(pattern), D(pattern.size() + 1), maxError(maxErr) {
        reset();
    }
    int m() const { return int(P.size()); }
    void reset() {
        for (size_t i = 0; i < D.size(); ++i)
            D[i] = int(i);
        K = std::min(m(), maxError + 1);
    }
    // One text character over rows 1..rows.
    void stepRows(char16_t c, int rows) {
        int diag = 0, prev = 0;
        for (int i = 1; i <= rows; ++i) {
            const int v = P[size_t(i - 1)] == c ? diag : std::min({prev, diag, D[size_t(i)]}) + 1;
            diag = D[size_t(i)];
            D[size_t(i)] = v;
            prev = v;
        }
    }
    // The step with the cut-off.
    void step(char16_t c) {
        stepRows(c, K);
        while (K > 0 && D[size_t(K)] > maxError)
            --K;
    }
};

// Length of the occurrence that ends at E (1-based) with B edits: a fresh column of the
// reversed pattern over the text from E backwards; -1 when no start gives exactly B.
int backwardLength(StringView text, StringView pattern, int E, int B) {
    const String reversed(pattern.rbegin(), pattern.rend());
    Column col(reversed, int(pattern.size()));
    const int m = int(pattern.size());
    const int stop = std::max(1, E - m - B);
    for (int s = E; s >= stop; --s) {
        col.stepRows(text[size_t(s - 1)], m);
        if (col.D[size_t(m)] == B)
            return E - s + 1;
    }
    return -1;
}

// Start and length reported for a match ending at E with B edits.
int reportMatch(StringView text, StringView pattern, int E, int B, int &Count) {
    Count = backwardLength(text, pattern, E, B);
    if (Count < 0) // no start with exactly B edits: report the pattern's length before E
        Count = std::min(int(pattern.size()), E);
    return E - Count + 1;
}

} // namespace

int TnvApproxStr::GetMaxError(const String &AText, double /*Quality*/, int MinError) {
    const size_t n = AText.size();
    if (n <= 4)
        return MinError;
    if (n <= 8)
        return 1;
    if (n <= 12)
        return 2;
    return 3;
}

int TnvApproxStr::Distance(const String &AText, const String &AOther) {
    const size_t n = AText.size(), m = AOther.size();
    if (n == 0)
        return int(m);
    if (m == 0)
        return int(n);
    std::vector<int> row(m + 1);
    for (size_t j = 0; j <= m; ++j)
        row[j] = int(j);
    for (size_t i = 1; i <= n; ++i) {
        int diag = row[0];
        row[0] = int(i);
        for (size_t j = 1; j <= m; ++j) {
            const int up = row[j];
            row[j] =
                std::min({up + 1, row[j - 1] + 1, diag + (AText[i - 1] == AOther[j - 1] ? 0 : 1)});
            diag = up;
        }
    }
    return row[m];
}

bool TnvApproxStr::ResemblesText(const String &AText, const String &AOther, int MaxError) {
    return Distance(AText, AOther) <= MaxError;
}

bool TnvApproxStr::ContainsStr(const String &AText, const String &ASubText, int MaxError) {
    const int n = int(AText.size()), m = int(ASubText.size()), k = std::max(MaxError, 0);
    if (m == 0)
        return true;
    if (n < m)
        return ResemblesText(AText, ASubText, k);

    // Counting filter: a window of m characters can only match when at least m - k of its
    // characters also occur in the pattern (with multiplicity).
    // On the heap, made on first use: as a thread-local array it would be cleared at the start
    // of every thread (and of the program) whether or not the thread ever searches.
    thread_local std::unique_ptr<std::array<int, 65536>> counterBlock;
    if (!counterBlock)
        counterBlock = std::make_unique<std::array<int, 65536>>();
    std::array<int, 65536> &counter = *counterBlock;
    for (char16_t c : ASubText)
        ++counter[c];
    int matches = 0;
    for (int j = 0; j < m; ++j)
        if (counter[AText[size_t(j)]]-- > 0)
            ++matches;

    Column col(ASubText, k);
    int lastEnd = -2;
    auto verify = [&](int s, int e) { // 1-based window s..e
        if (lastEnd < s) {
            col.reset();
        } else {
            s = lastEnd + 1;
        }
        for (int p = s; p <= e; ++p) {
            col.step(AText[size_t(p - 1)]);
            if (col.K == m) {
                lastEnd = e;
                return true;
            }
            ++col.K;
        }
        lastEnd = e;
        return false;
    };

    bool found = matches >= m - k && verify(1, m);
    for (int j = m + 1; j <= n && !found; ++j) {
        const char16_t out = AText[size_t(j - m - 1)], in = AText[size_t(j - 1)];
        if (counter[out]++ >= 0)
            --matches;
        if (counter[in]-- > 0)
            ++matches;
        if (matches >= m - k)
            found = verify(j - m + 1, j);
    }
    // Restore the shared counters for the next call (only the entries touched).
    for (char16_t c : ASubText)
        counter[c] = 0;
    for (char16_t c : AText)
        counter[c] = 0;
    return found;
}

bool TnvApproxStr::ContainsText(const String &AText, const String &ASubText, int MaxError) {
    return ContainsStr(UpperCaseW(AText), UpperCaseW(ASubText), MaxError);
}

int TnvApproxStr::PosEx(const String &AText, const String &ASubText, int Offset, int &Count,
                        int MaxError) {
    Count = 0;
    const int n = int(AText.size()), m = int(ASubText.size()), k = std::max(MaxError, 0);
    if (m == 0 || n == 0)
        return 0;
    Column col(ASubText, k);
    int best = k + 1, lastEnd = -1;
    bool ended = false;
    for (int j = std::max(Offset, 1); j <= n && !ended; ++j) {
        col.step(AText[size_t(j - 1)]);
        if (col.K == m) {
            const int dm = col.D[size_t(m)];
            if (lastEnd == j - 1) {
                if (dm <= best) {
                    lastEnd = j;
                    best = dm;
                    ended = j == n;
                } else {
                    ended = true;
                }
            } else {
                lastEnd = j;
                best = dm;
                ended = j == n;
            }
        } else if (lastEnd == j - 1) {
            ended = true;
        } else {
            ++col.K;
        }
    }
    if (!ended)
        return 0;
    return reportMatch(AText, ASubText, lastEnd, best, Count);
}

int TnvApproxStr::Pos(const String &AText, const String &ASubText, int &Count, int MaxError) {
    return PosEx(AText, ASubText, 1, Count, MaxError);
}

int TnvApproxStr::BestAppearance(const String &AText, const String &ASubText, int &Count,
                                 int &BestError) {
    const int n = int(AText.size()), m = int(ASubText.size());
    if (m == 0) {
        Count = BestError = n > 0 ? 1 : 0;
        return n > 0 ? 1 : 0;
    }
    if (n < m) {
        Count = n;
        BestError = Distance(AText, ASubText);
        return n >= 1 ? 1 : 0;
    }
    Column col(ASubText, m);
    BestError = m + 1;
    int end = 0;
    for (int j = 1; j <= n; ++j) {
        col.stepRows(AText[size_t(j - 1)], m);
        if (col.D[size_t(m)] < BestError) {
            BestError = col.D[size_t(m)];
            end = j;
        }
    }
    return reportMatch(AText, ASubText, end, BestError, Count);
}

} // namespace nv
