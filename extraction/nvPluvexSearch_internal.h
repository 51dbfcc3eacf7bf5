// Shared by the text search of the tools and the month-name step of the date finder: fuzzy
// position over a word list that the caller built once.
#pragma once

#include "extraction/nvPluvexClasses.h"
#include "foundation/nvMath.h"
#include "foundation/nvTypes.h"

namespace nv::pluvex_search {

// White space of the text search: U+0009 to U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000
// to U+200A, U+2028, U+2029, U+202F and U+3000.
bool is_search_white_space(char16_t c);
// Characters below U+0020 and U+007F to U+009F.
bool is_trim_control(char16_t c);
// Trimmed of white space and, when WithControls, of control characters too.
String trim_search(StringView s, bool WithControls);

// Whether an exclusion (exact, or a pattern with "*" or "_" that Candidate matches above
// Accuracy) rules Candidate out.
bool search_excluded(const String &Candidate, const TWideStringArray &Exclusions, int32_t Accuracy);
// Best edit-distance score a candidate of CandidateLength can reach against a search text of
// FindLength.
double search_length_bound(size_t FindLength, size_t CandidateLength);
// Whether c ends a word of the word list (a control character or a separator).
bool search_ends_word(char16_t c);

// FuzzyPos over prepared candidates. With LengthFilter a candidate whose length difference
// alone keeps its edit-distance score below Accuracy is skipped: the outcome (offset, and the
// best hit when the offset is not -1) stays that of the full scan.
int32_t fuzzy_pos_in_candidates(const String &Find, const TnvPluvexWords &Candidates,
                                const TWideStringArray &Exclusions, int32_t Accuracy,
                                TnvPluvexSearchAlgorithm Algorithm, String &BestHit,
                                double &HitAccuracy, TPoint &HitPosition, bool LengthFilter);

} // namespace nv::pluvex_search
