// Helpers of the text-mining tests: literal lists, list contents, a fixed clock.
#pragma once

#include "foundation/nvStrings.h"

#include <vector>

namespace nv::test {

struct listOf : TStringList {
    listOf(std::initializer_list<const char16_t *> items) {
        for (auto s : items)
            Add(s);
    }
};

inline std::vector<String> itemsOf(const TStrings &l) {
    std::vector<String> v;
    for (int i = 0; i < l.Count(); ++i)
        v.push_back(l[i]);
    return v;
}

// Pins "now" of the text-mining methods to 2024-06-15 12:00 for the life of the object.
struct FixedClock {
    static TDateTime now() { return EncodeDate(2024, 6, 15) + 0.5; }
    ScopedTextMiningClock clock{&now};
};

} // namespace nv::test
