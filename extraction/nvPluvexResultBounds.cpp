// The markup count of a document compiler's result.
#include "extraction/nvPluvexResultBounds.h"

namespace nv {

namespace {

// Blanks between an "=" and its quote; every control character is taken for one, more than
// the parser takes, so that no attribute is missed.
inline bool result_blank(char C) {
    return static_cast<unsigned char>(C) <= ' ';
}

inline bool result_quote(char C) {
    return C == '"' || C == '\'';
}

} // namespace

uint64_t TnvPluvexResultMarkup::Count(const char *From, size_t n) {
    uint64_t markup = 0;
    size_t i = 0;
    if (equals_) {
        while (i < n && result_blank(From[i]))
            ++i;
        if (i == n)
            return 0;
        equals_ = false;
        markup += result_quote(From[i]);
    }
    for (; i < n; ++i) {
        const char c = From[i];
        markup += c == '<';
        if (c != '=')
            continue;
        size_t j = i + 1;
        while (j < n && result_blank(From[j]))
            ++j;
        if (j == n) {
            equals_ = true;
            break;
        }
        markup += result_quote(From[j]);
    }
    return markup;
}

} // namespace nv
