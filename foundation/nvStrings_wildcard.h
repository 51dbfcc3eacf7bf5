// Wildcard matching shared by TnvStrings::EqualsExW and the file-name matchers: a pattern of
// literal characters, "any run" signs and "one character" signs, matched with backtracking to
// the last "any run" (iterative, at most name length x pattern length steps, no recursion).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace nv {

struct WildcardToken {
    enum Kind : uint8_t { Literal, One, Many };
    Kind kind = Literal;
    char32_t ch = 0; // the literal (a code unit)
};

// Core matcher over any random-access token sequence (size(), operator[] giving a
// WildcardToken). eq(literal, nameChar) compares a pattern literal with a character of name.
template <class Name, class Tokens, class Eq>
bool wildcardMatchTokens(const Name &name, const Tokens &t, Eq eq) {
    constexpr size_t npos = static_cast<size_t>(-1);
    size_t n = 0, m = 0, star = npos, mark = 0;
    const size_t tn = t.size();
    while (n < name.size()) {
        if (m < tn && t[m].kind == WildcardToken::Many) {
            star = m++;
            mark = n;
        } else if (m < tn && (t[m].kind == WildcardToken::One ||
                              eq(static_cast<typename Name::value_type>(t[m].ch), name[n]))) {
            ++m;
            ++n;
        } else if (star != npos) {
            m = star + 1;
            n = ++mark;
        } else {
            return false;
        }
    }
    while (m < tn && t[m].kind == WildcardToken::Many)
        ++m;
    return m == tn;
}

// Token view of a pattern with single-character signs (no allocation).
template <class Ch> struct WildcardCharPattern {
    std::basic_string_view<Ch> p;
    Ch many, one;
    size_t size() const { return p.size(); }
    WildcardToken operator[](size_t i) const {
        if (p[i] == many)
            return {WildcardToken::Many, 0};
        if (p[i] == one)
            return {WildcardToken::One, 0};
        return {WildcardToken::Literal, static_cast<char32_t>(p[i])};
    }
};

// name matches mask, in which many stands for any run and one for exactly one character.
template <class Ch, class Eq>
bool wildcardMatch(std::basic_string_view<Ch> name, std::basic_string_view<Ch> mask, Ch many,
                   Ch one, Eq eq) {
    return wildcardMatchTokens(name, WildcardCharPattern<Ch>{mask, many, one}, eq);
}

// Tokens of a pattern whose signs may be longer than one character; an empty sign is not in
// use, and the many-character sign is recognised before the one-character sign.
template <class Ch>
std::vector<WildcardToken> wildcardTokens(std::basic_string_view<Ch> p,
                                          std::basic_string_view<Ch> many,
                                          std::basic_string_view<Ch> one) {
    std::vector<WildcardToken> t;
    t.reserve(p.size());
    for (size_t i = 0; i < p.size();) {
        if (!many.empty() && p.substr(i, many.size()) == many) {
            t.push_back({WildcardToken::Many, 0});
            i += many.size();
        } else if (!one.empty() && p.substr(i, one.size()) == one) {
            t.push_back({WildcardToken::One, 0});
            i += one.size();
        } else {
            t.push_back({WildcardToken::Literal, static_cast<char32_t>(p[i])});
            ++i;
        }
    }
    return t;
}

} // namespace nv
