// Identifier texts of enumerations: one name table per enumeration (a specialisation of
// TnvEnumNames next to the enumeration) and the generic conversions of TnvTypes over it.
#pragma once

#include "foundation/nvTypes.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace nv {

// The identifiers of E in declaration order, value n at index n:
//   template <> struct TnvEnumNames<TMyEnum> {
//       static constexpr std::array<std::string_view, 2> Names{"myA", "myB"};
//   };
template <class E> struct TnvEnumNames;

namespace enum_detail {

inline bool ascii_equal_ignoring_case(StringView a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i];
        char16_t y = static_cast<unsigned char>(b[i]);
        if (x >= u'a' && x <= u'z')
            x = static_cast<char16_t>(x - 32);
        if (y >= u'a' && y <= u'z')
            y = static_cast<char16_t>(y - 32);
        if (x != y)
            return false;
    }
    return true;
}

} // namespace enum_detail

template <class E> String TnvTypes::EnumToString(E Value, bool Brackets, bool CutPrefix) {
    const auto &names = TnvEnumNames<E>::Names;
    const auto index = static_cast<size_t>(Value);
    std::string_view id = index < names.size() ? names[index] : std::string_view();
    if (CutPrefix) {
        const size_t p = id.find('_');
        if (p != std::string_view::npos)
            id.remove_prefix(p + 1);
    }
    String r(id.begin(), id.end());
    if (Brackets)
        r = u"[" + r + u"]";
    return r;
}

template <class E> std::optional<E> TnvTypes::StringToEnum(StringView Text, StringView Prefix) {
    String text;
    text.reserve(Text.size() + Prefix.size());
    for (char16_t c : Text)
        if (c != u'[' && c != u']')
            text.push_back(c);
    if (!Prefix.empty() && StringView(text).substr(0, Prefix.size()) != Prefix)
        text.insert(0, Prefix);
    const auto &names = TnvEnumNames<E>::Names;
    for (size_t i = 0; i < names.size(); ++i)
        if (enum_detail::ascii_equal_ignoring_case(text, names[i]))
            return static_cast<E>(i);
    return std::nullopt;
}

template <class E> E TnvTypes::StringToEnumDef(StringView Text, E Default, StringView Prefix) {
    if (Text.empty())
        return Default;
    return StringToEnum<E>(Text, Prefix).value_or(Default);
}

// The set description of TnvTypes::StringToSet / SetToString for a set over E stored in Size
// bytes; made once per enumeration and width.
template <class E, int Size> const TSetTypeInfo &EnumSetTypeInfo() {
    static const TSetTypeInfo info = [] {
        TSetTypeInfo i;
        for (std::string_view n : TnvEnumNames<E>::Names)
            i.Names.emplace_back(n);
        i.Size = Size;
        return i;
    }();
    return info;
}

} // namespace nv
