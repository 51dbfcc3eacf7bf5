// The replace rule of the global functions Replace and WideReplace, on 8-bit or wide text.
#pragma once

#include <string>
#include <string_view>

namespace nv::common_functions {

// One pass: every occurrence of Old (scanned left to right, never overlapping) becomes New.
// Nothing changes when Old or Text is empty or when SameNoCase(Old, New). False when nothing
// changed.
template <class S, class SameNoCase>
bool replacePass(S &Text, const S &Old, const S &New, SameNoCase sameNoCase) {
    if (Old.empty() || Text.empty() || sameNoCase(Old, New))
        return false;
    using View = std::basic_string_view<typename S::value_type>;
    const View text(Text);
    size_t p = text.find(Old);
    if (p == View::npos)
        return false;
    S out;
    out.reserve(New.size() <= Old.size() ? Text.size() : Text.size() + Text.size() / 4);
    size_t from = 0;
    do {
        out.append(text.substr(from, p - from));
        out.append(New);
        from = p + Old.size();
        p = text.find(Old, from);
    } while (p != View::npos);
    out.append(text.substr(from));
    Text.swap(out);
    return true;
}

// Replace / WideReplace: unchanged when Old equals New; one pass when New contains Old;
// otherwise passes while the text holds Old. A pass that does not make the text shorter ends
// the loop, so a replacement that rebuilds Old ('aab', 'ab', 'bbaa') cannot grow without end.
template <class S, class SameNoCase>
S replaceAll(S Text, const S &Old, const S &New, SameNoCase sameNoCase) {
    if (Old == New)
        return Text;
    if (!Old.empty() && New.find(Old) != S::npos) {
        replacePass(Text, Old, New, sameNoCase);
        return Text;
    }
    for (;;) {
        const size_t before = Text.size();
        if (!replacePass(Text, Old, New, sameNoCase) || Text.size() >= before)
            return Text;
    }
}

} // namespace nv::common_functions
