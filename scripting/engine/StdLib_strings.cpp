// StdLib: text functions of the standard library (the runtime's string routines and the
// StrUtils-style helpers scripts use).
#include "scripting/engine/Engine.h"
#include "scripting/engine/StdLib.h"
#include "scripting/engine/StdLib_internal.h"
#include "scripting/engine/Vm.h"

#include "foundation/nvCase.h"
#include "foundation/nvSysUtils.h"
#include "foundation/nvUnicode.h"

#include <cstring>
namespace nv::engine {

using namespace stdlib;

namespace {

// Copies n characters, switching the case of the 26 letters from `from` on. Vectorised
// under GCC (its default optimisation level would leave the loop scalar; clang vectorises
// it anyway).
#if defined(__clang__)
#define NV_VECTORISED
#else
#define NV_VECTORISED [[gnu::optimize("tree-vectorize", "vect-cost-model=dynamic")]]
#endif
// src and dst must not overlap, as __restrict promises the compiler. `from` is u'a' to raise
// letters and u'A' to lower them.
NV_VECTORISED void flipAsciiCase(const Char *__restrict src, Char *__restrict dst, size_t n,
                                 Char from) {
    for (size_t k = 0; k < n; ++k) {
        const Char c = src[k];
        // Subtracting in 16 bits lets one comparison test both ends of the alphabet, since codes
        // below `from` wrap to large values. With from = u'a', 'd' (100) gives 3, below 26, so bit
        // 32 is switched and 68, 'D', comes out. '!' (33) wraps to 65472 and stays. Having no
        // branch is what lets the loop be vectorised.
        dst[k] = Char(c ^ (int(Char(c - from) < 26) << 5));
    }
}

// The same in place, eight characters at a time where the text is long enough.
[[gnu::always_inline]] inline void flipAsciiCaseInPlace(Char *p, size_t n, Char from) {
    using V8 = uint16_t __attribute__((vector_size(16)));
    // The same test on eight lanes: a vector comparison yields all ones in a lane where it holds
    // and zero elsewhere, so the mask with 0x20 leaves the case bit just for the letters to
    // change.
    auto flip8 = [from](V8 v) {
        const V8 shifted = v - V8{} - uint16_t(from);
        return v ^ (V8(shifted < 26) & uint16_t(0x20));
    };
    // Below eight characters the tail load at p + n - 8 would start before the text, so short
    // texts go one character at a time.
    if (n < 8) {
        for (size_t k = 0; k < n; ++k) {
            const Char c = p[k];
            p[k] = Char(c ^ (int(Char(c - from) < 26) << 5));
        }
        return;
    }
    // The last eight read before any is written: the blocks may overlap, and each result
    // depends on its own original character only.
    V8 tail;
    std::memcpy(&tail, p + n - 8, sizeof tail);
    // Whole blocks only; the tail covers what is left. With n = 11 the loop handles characters 0
    // to 7 and stops, because a block at 8 would end at 16.
    for (size_t k = 0; k + 8 <= n; k += 8) {
        V8 v;
        std::memcpy(&v, p + k, sizeof v);
        v = flip8(v);
        std::memcpy(p + k, &v, sizeof v);
    }
    // For n = 11 this writes characters 3 to 10. Characters 3 to 7 were already written by the
    // loop and get the same values again, as both come from the original text.
    tail = flip8(tail);
    std::memcpy(p + n - 8, &tail, sizeof tail);
}

// UpperCase / LowerCase (ASCII letters only), reading the argument in place: a text without
// letters to change comes back shared, a text the call owns is changed in place, any other
// is written straight into a new string.
// The text the call does not own (kept out of line: the owned text is the common case).
template <bool Upper>
[[gnu::noinline]] void mapAsciiCaseShared(Variant *args, int argc, Variant &result) {
    const Char from = Upper ? u'a' : u'A';
    const Variant &arg = ArgAt(args, argc, 0);
    String scratch;
    StringView s = TextOf(arg, scratch);
    // Finds the first letter to change. UpperCase of "12ab" stops at k = 2: two characters are
    // copied as they are and only the rest goes through the flip.
    size_t k = 0;
    while (k < s.size() && Char(s[k] - from) >= 26)
        ++k;
    // The type test matters: a value of another type, such as a number, may have a text with
    // nothing to change, but handing back the argument itself would return the number and not a
    // string.
    if (k == s.size() && arg.VType() == varUString) {
        SetResult(result, TakeArg(args, argc, 0));
        return;
    }
    // The new string's characters are filled in two steps, the first k and then the remaining
    // s.size() - k, so none is left unset.
    Char *out;
    Variant r = Variant::NewString(s.size(), out);
    std::copy(s.begin(), s.begin() + ptrdiff_t(k), out);
    flipAsciiCase(s.data() + k, out + k, s.size() - k, from);
    SetResult(result, std::move(r));
}

template <bool Upper> void mapAsciiCase(Variant *args, int argc, Variant &result) {
    // Changing case keeps the length, so the argument's own buffer can serve as the result without
    // an allocation. The owned buffer is changed first and then moved out of args[0].
    if (Char *own = OwnedArgChars(args, argc, 0)) [[likely]] {
        flipAsciiCaseInPlace(own, args[0].RawString().size(), Upper ? u'a' : u'A');
        SetResult(result, std::move(args[0]));
        return;
    }
    mapAsciiCaseShared<Upper>(args, argc, result);
}

// The part `part` of the text of argument 0 as the result: the argument itself when it is
// the whole of a native string, the argument cut in place when the call owns it, else a new
// string (one allocation).
[[gnu::always_inline]] inline void returnPart(Variant *args, int argc, const Variant &arg,
                                              StringView text, StringView part, Variant &result) {
    // `part` must be a view into `text` or empty. Being one unbroken range of it, a part of equal
    // size can only be the whole, so comparing the sizes is enough.
    if (part.size() == text.size() && arg.VType() == varUString) {
        SetResult(result, TakeArg(args, argc, 0));
    } else if (OwnedArgChars(args, argc, 0)) {
        // The offset comes from subtracting pointers, which is only meaningful while both views
        // share a buffer. CopyView returns a default view with no data pointer when nothing is
        // selected, hence the separate 0 for an empty part.
        args[0].KeepChars(part.empty() ? 0 : size_t(part.data() - text.data()), part.size());
        SetResult(result, TakeArg(args, argc, 0));
    } else {
        SetResult(result, Variant(part));
    }
}

// The trim of text s of argument arg as the result.
template <bool Left, bool Right>
[[gnu::always_inline]] inline void trimText(Variant *args, int argc, const Variant &arg,
                                            StringView s, Variant &result) {
    // The second loop stops at b, so a text of blanks alone ends with b == e and an empty part.
    // For " ab " with both sides on, b = 1 and e = 3, which selects the two characters "ab".
    size_t b = 0, e = s.size();
    if (Left)
        while (b < e && s[b] <= u' ')
            ++b;
    if (Right)
        while (e > b && s[e - 1] <= u' ')
            --e;
    returnPart(args, argc, arg, s, s.substr(b, e - b), result);
}

// A trim that changes the text or reads another kind of value (kept out of line).
template <bool Left, bool Right>
[[gnu::noinline]] void trimChanged(Variant *args, int argc, Variant &result) {
    // scratch has to outlive the view that TextOf returns, because that view may point into it
    // until trimText has built the result.
    const Variant &arg = ArgAt(args, argc, 0);
    String scratch;
    trimText<Left, Right>(args, argc, arg, TextOf(arg, scratch), result);
}

// Trim, TrimLeft and TrimRight: characters with codes up to 32 at the given ends. A native
// string with nothing to trim comes back as it is.
template <bool Left, bool Right> void trimArg(Variant *args, int argc, Variant &result) {
    const Variant &arg = ArgAt(args, argc, 0);
    if (arg.VType() == varUString) [[likely]] {
        const StringView s = arg.RawString();
        // Looking at the end characters is enough to know that nothing will be cut. The empty test
        // comes first because front() and back() need at least one character. For TrimLeft, "ab "
        // passes here, as its right end is not asked about.
        if (s.empty() || ((!Left || s.front() > u' ') && (!Right || s.back() > u' '))) {
            SetResult(result, TakeArg(args, argc, 0));
            return;
        }
    }
    trimChanged<Left, Right>(args, argc, result);
}

// Copy(s, index[, count]) of any values (kept out of line).
[[gnu::noinline]] void copyGeneral(Variant *args, int argc, Variant &result) {
    const Variant &arg = ArgAt(args, argc, 0);
    String scratch;
    StringView s = TextOf(arg, scratch);
    int64_t idx = ArgAt(args, argc, 1).AsInt64();
    // Without a count the whole length stands in, and CopyView cuts it to what is left:
    // Copy("hello", 3) takes up to 5 characters from offset 2 and gives "llo".
    int64_t cnt = argc > 2 ? args[2].Deref().AsInt64() : int64_t(s.size());
    returnPart(args, argc, arg, s, CopyView(s, idx, cnt), result);
}

// Copy(s, index[, count]): O(result), never a copy of the whole text.
void copyArg(Variant *args, int argc, Variant &result) {
    // The quick path looks at the types of args[1] and args[2] without Deref, so references and
    // other number types go to copyGeneral, which dereferences and converts them. Testing argc
    // first keeps args[2] from being read when the count is omitted.
    const Variant &arg = ArgAt(args, argc, 0);
    // The common call: a native string and two Integer values.
    if (argc == 3 && arg.VType() == varUString && args[1].VType() == varInteger &&
        args[2].VType() == varInteger) [[likely]] {
        const StringView s = arg.RawString();
        // An index below 1 is raised to 1 without shortening the count, so Copy("hello", 0, 2)
        // gives "he". A count of 0 or less, or an index past the end, gives an empty text.
        returnPart(args, argc, arg, s, CopyView(s, args[1].AsInt64(), args[2].AsInt64()), result);
        return;
    }
    copyGeneral(args, argc, result);
}

// Pos(sub, s[, from]) of any values, reading both texts in place (kept out of line).
[[gnu::noinline]] void posGeneral(Variant *args, int argc, Variant &result) {
    String scratch1, scratch2;
    StringView sub = TextOf(ArgAt(args, argc, 0), scratch1);
    StringView s = TextOf(ArgAt(args, argc, 1), scratch2);
    int64_t from = argc > 2 ? args[2].Deref().AsInt64() : 1;
    int32_t r = 0;
    // FindText would report an empty sub as found at its start, so that case is kept out and gives
    // 0. A miss returns size_t(-1), which wraps to 0 when 1 is added. The result counts from the
    // start of s, not from `from`: Pos("l", "hello", 4) searches from offset 3 and returns 4.
    if (!sub.empty() && from >= 1 && size_t(from) <= s.size())
        r = int32_t(FindText(s, sub, size_t(from - 1)) + 1);
    result.SetInteger(r);
}

// Pos(sub, s[, from]).
void posArg(Variant *args, int argc, Variant &result) {
    // The form with a start position always takes posGeneral, since PosValue searches from the
    // first character only.
    if (argc == 2) [[likely]] {
        result.SetInteger(PosValue(args[0].Deref(), args[1].Deref()));
        return;
    }
    posGeneral(args, argc, result);
}

// Length of a text or an array; a native string's length is read at hand.
void lengthArg(Variant *args, int argc, Variant &result) {
    result.SetInteger(LengthValue(ArgAt(args, argc, 0)));
}

// IntToStr writes the digits once, into the result.
void intToStrArg(Variant *args, int argc, Variant &result) {
    const int64_t v = ArgAt(args, argc, 0).AsInt64();
    // The longest text, "-9223372036854775808", has 20 characters, so 24 are enough.
    Char buf[24];
    Char *const end = buf + 24;
    Char *p = end;
    // Negating in unsigned arithmetic gives the right magnitude even for the lowest int64_t, whose
    // negation does not fit the signed type.
    uint64_t u = v < 0 ? 0 - uint64_t(v) : uint64_t(v);
    // Digits come out lowest first, so the buffer is filled from its end: -45 writes '5', '4' and
    // then '-'. Testing after the first round makes 0 print as "0" and not as an empty text.
    do {
        *--p = Char(u'0' + u % 10);
        u /= 10;
    } while (u);
    if (v < 0)
        *--p = u'-';
    SetResult(result, Variant(StringView(p, size_t(end - p))));
}

} // namespace

// The path PosValue takes when either value is not a native string. Two scratch strings are needed
// because both views are in use during the search.
int32_t stdlib::PosOf(const Variant &sub, const Variant &s) {
    String scratch1, scratch2;
    return PosIn(TextOf(sub.Deref(), scratch1), TextOf(s.Deref(), scratch2));
}

// Functions added with AddDirectFunction work on the raw argument array and write the result
// themselves, which lets them reuse an argument's string. The others are lambdas with typed
// parameters, or take a CallContext where the number of arguments varies or the engine's limits
// are needed.
void stdlib::AddStrings(Library &lib) {
    lib.AddDirectFunction(u"IntToStr", 1, intToStrArg, ResultKind::String);
    lib.AddFunction(u"StrToInt", [](StringView s) { return StrToInt(s); });
    lib.AddFunction(u"StrToInt64", [](StringView s) { return StrToInt64(s); });
    lib.AddFunction(u"StrToIntDef", [](StringView s, int32_t d) { return StrToIntDef(s, d); });
    lib.AddFunction(u"FloatToStr", [](double v) { return FloatToStr(v); });
    lib.AddFunction(u"StrToFloat", [](StringView s) { return StrToFloat(s); });
    lib.AddFunction(u"StrToFloatDef", [](StringView s, double d) { return StrToFloatDef(s, d); });
    lib.AddFunction(u"FormatFloat", [](StringView f, double v) { return FormatFloat(f, v); });
    lib.AddFunction(u"IntToHex", [](int64_t v, int32_t d) { return IntToHex(v, d); });
    // ArrayValues also accepts a value that is not an array, so a single argument can be passed to
    // Format without putting it in an array.
    lib.AddFunction(u"Format", [](const String &f, const Variant &args) {
        return FormatText(f, ArrayValues(args));
    });
    // The trims read their argument in place; a text they leave as it is comes back shared.
    lib.AddDirectFunction(u"Trim", 1, trimArg<true, true>, ResultKind::String);
    lib.AddDirectFunction(u"TrimLeft", 1, trimArg<true, false>, ResultKind::String);
    lib.AddDirectFunction(u"TrimRight", 1, trimArg<false, true>, ResultKind::String);
    lib.AddDirectFunction(u"UpperCase", 1, mapAsciiCase<true>, ResultKind::String);
    lib.AddDirectFunction(u"LowerCase", 1, mapAsciiCase<false>, ResultKind::String);
    lib.AddFunction(u"AnsiUpperCase", [](StringView s) { return UpperCaseW(s); });
    lib.AddFunction(u"AnsiLowerCase", [](StringView s) { return LowerCaseW(s); });
    // Copy, Pos and Length read the script's string in place: O(result), never a copy of
    // the whole text.
    lib.AddDirectFunction(u"Copy", 3, copyArg, ResultKind::String, 1);
    lib.AddDirectFunction(u"Pos", 3, posArg, ResultKind::Integer, 1);
    lib.AddDirectFunction(u"Length", 1, lengthArg, ResultKind::Integer);
    // SetLength(s, n) and SetLength(a, n1, n2, ...): arrays of several dimensions are arrays
    // of arrays (a[i][j] and a[i, j] both reach an element).
    lib.AddFunction(
        u"SetLength", 9,
        [](CallContext &ctx) {
            Engine &e = ctx.GetEngine();
            Variant v = ctx.GetInputArg(0);
            std::vector<int64_t> dims;
            // Negative sizes count as 0, so the later casts to unsigned types cannot turn them
            // into huge lengths.
            for (int k = 1; k < ctx.InputArgCount(); ++k)
                dims.push_back(std::max<int64_t>(0, ctx.GetInputArg(k).AsInt64()));
            // Only a string with a single size is resized as text; a string given several sizes
            // goes to ResizeArray like any other value.
            if (v.IsString() && dims.size() == 1) {
                // The length is checked before NewString, so a length over the limit is caught
                // before memory is asked for.
                e.CheckStringLength(uint64_t(dims[0]));
                String scratch;
                StringView s = TextOf(v, scratch);
                // A longer length pads with spaces and a shorter one cuts: "abc" set to 5 keeps 3
                // characters and adds 2 spaces, set to 2 it keeps 2 and fills none. s may view v's
                // own text, so v is replaced only after the copy.
                const size_t n = size_t(dims[0]), keep = std::min(n, s.size());
                Char *out;
                Variant r = Variant::NewString(n, out);
                std::copy(s.begin(), s.begin() + ptrdiff_t(keep), out);
                FillRepeated(e, out + keep, u" ", n - keep);
                v = std::move(r);
            } else {
                // All the elements one call makes count against the limit.
                uint64_t total = 1;
                // The product stops at UINT64_MAX instead of wrapping. Two sizes of 2^40 would
                // wrap to 0 and pass the check below; here the second one sees that the product
                // does not fit. Testing d first keeps the division away from zero.
                for (int64_t d : dims)
                    total =
                        d && total > UINT64_MAX / uint64_t(d) ? UINT64_MAX : total * uint64_t(d);
                e.CheckArrayLength(total);
                v = ResizeArray(e, v, dims.data(), dims.size());
            }
            // v is a separate Variant, so the script's variable changes only through this write
            // back.
            ctx.SetInputArg(0, std::move(v));
        },
        ResultKind::None, 7, 1u);
    // For a text this is its length, which is also its last index as texts count from 1.
    // Unassigned and Null give 0.
    lib.AddFunction(u"High", [](const Variant &v) -> Variant {
        const Variant &d = v.Deref();
        if (d.IsArray())
            return Variant(VarArrayHighBound(d, 1));
        return Variant(int32_t(LengthOf(d)));
    });
    // A text starts at 1 even when it is empty. Since High is then 0, a loop from Low to High does
    // not run.
    lib.AddFunction(u"Low", [](const Variant &v) -> Variant {
        const Variant &d = v.Deref();
        if (d.IsArray())
            return Variant(VarArrayLowBound(d, 1));
        return Variant(int32_t(d.IsString() ? 1 : 0));
    });
    lib.AddFunction(u"Delete", [](String &s, int32_t index, int32_t count) {
        // The range test must come first, as erase throws when its start lies past the end. A
        // count that reaches too far is cut by erase itself: deleting 10 characters from index 4
        // of "hello" leaves "hel".
        if (index >= 1 && size_t(index) <= s.size() && count > 0)
            s.erase(size_t(index - 1), size_t(count));
    });
    lib.AddFunction(u"Insert", [](const String &sub, String &s, int32_t index) {
        // The position is clamped, never refused: an index below 1 inserts at the front and one
        // past the end appends, so index 10 in "abc" becomes offset 3.
        size_t at = index < 1 ? 0 : std::min(size_t(index - 1), s.size());
        s.insert(at, sub);
    });
    lib.AddFunction(u"Chr", [](int32_t c) { return String(1, Char(c)); });
    // A text gives the code of its first character, or 0 when empty. Booleans are answered as 1 or
    // 0 before the general integer conversion is reached.
    lib.AddFunction(u"Ord", [](const Variant &v) -> int32_t {
        const Variant &d = v.Deref();
        if (d.IsString()) {
            const String s = VarToStr(d);
            return s.empty() ? 0 : int32_t(s[0]);
        }
        if (d.VType() == varBoolean)
            return d.AsBoolean() ? 1 : 0;
        return d.AsInteger();
    });
    lib.AddFunction(u"QuotedStr", [](const String &s) {
        String out = u"'";
        for (Char c : s) {
            out.push_back(c);
            // An inner quote is written twice, so it's becomes 'it''s'.
            if (c == '\'')
                out.push_back(c);
        }
        return out + u"'";
    });
    lib.AddFunction(u"StringOfChar", 2, [](CallContext &ctx) {
        String scratch;
        StringView c = ctx.GetInputArgAsStringView(0, scratch);
        int64_t n = ctx.GetInputArgAsInt64(1);
        // Handled before the cast to uint64_t, which would turn a negative count into a huge
        // length.
        if (n <= 0 || c.empty()) {
            ctx.ReturnOutputArg(Variant(StringView()));
            return;
        }
        ctx.GetEngine().CheckStringLength(uint64_t(n));
        Char *out;
        Variant r = Variant::NewString(size_t(n), out);
        // Only the first character of the argument is repeated: StringOfChar("ab", 3) gives "aaa".
        FillRepeated(ctx.GetEngine(), out, c.substr(0, 1), size_t(n));
        ctx.ReturnOutputArg(std::move(r));
    });
    // compare promises only the sign of its result, so it is reduced to exactly -1, 0 or 1.
    lib.AddFunction(u"CompareStr", [](StringView a, StringView b) {
        return int32_t(a.compare(b) < 0 ? -1 : a == b ? 0 : 1);
    });
    // Case is folded with AnsiUpperAscii here and in SameText, while AnsiCompareText and
    // AnsiSameText use UpperCaseW. The two pairs can therefore differ on letters the two functions
    // treat differently.
    lib.AddFunction(u"CompareText", [](const String &a, const String &b) {
        String x = AnsiUpperAscii(a), y = AnsiUpperAscii(b);
        return int32_t(x.compare(y) < 0 ? -1 : x == y ? 0 : 1);
    });
    lib.AddFunction(u"SameText", [](const String &a, const String &b) {
        return AnsiUpperAscii(a) == AnsiUpperAscii(b);
    });
    // StringReplace compares with the plain numbers 1 and 2, so these values and its tests must
    // change together. The flags are elements of an array and not bits: a single value of 3 sets
    // neither.
    lib.AddConstant(u"rfReplaceAll", Variant(int32_t(1)));
    lib.AddConstant(u"rfIgnoreCase", Variant(int32_t(2)));
    lib.AddFunction(u"StringReplace", [](const String &s, const String &from, const String &to,
                                         const Variant &flags) {
        bool all = false, icase = false;
        for (const Variant &f : ArrayValues(flags)) {
            all |= f.AsInteger() == 1;
            icase |= f.AsInteger() == 2;
        }
        // An empty search text would match at every position without moving pos forward, so
        // replacing all would never end.
        if (from.empty())
            return s;
        // The search runs on an upper-cased copy while the output is cut from s, so the text that
        // stays keeps its case. This relies on UpperCaseW keeping the length, as offsets in hay
        // are used in s. With both flags, replacing "x" by "-" in "aXbx" hits 1 and 3 and gives
        // "a-b-".
        String hay = icase ? UpperCaseW(s) : s;
        String needle = icase ? UpperCaseW(from) : from;
        String out;
        size_t pos = 0;
        for (;;) {
            size_t hit = hay.find(needle, pos);
            if (hit == String::npos)
                break;
            out.append(s, pos, hit - pos);
            out += to;
            // The search goes on after the match in the source, so inserted text is not searched
            // again and replacing "a" by "aa" comes to an end.
            pos = hit + from.size();
            if (!all)
                break;
        }
        // Adds what follows the last match, or the whole of s when there was none.
        out.append(s, pos, String::npos);
        return out;
    });
    lib.AddFunction(
        u"BoolToStr", 2,
        [](CallContext &ctx) {
            bool b = ctx.GetInputArgAsBoolean(0);
            // The second argument is optional, and the count is tested before it is read. Without
            // it the result is "-1" or "0".
            bool useText = ctx.InputArgCount() > 1 && ctx.GetInputArgAsBoolean(1);
            ctx.ReturnOutputArg(
                Variant(useText ? String(b ? u"True" : u"False") : String(b ? u"-1" : u"0")));
        },
        ResultKind::String, 1);
}

void stdlib::AddMoreStrings(Library &lib) {
    lib.AddFunction(u"AnsiPos", [](StringView sub, StringView s) {
        // find reports an empty sub at 0, which would come out as position 1, so it is excluded to
        // match Pos.
        size_t p = sub.empty() ? String::npos : s.find(sub);
        return int32_t(p == String::npos ? 0 : p + 1);
    });
    lib.AddFunction(u"AnsiCompareText", [](const String &a, const String &b) {
        String x = UpperCaseW(a), y = UpperCaseW(b);
        return int32_t(x < y ? -1 : x == y ? 0 : 1);
    });
    lib.AddFunction(u"AnsiSameText", [](const String &a, const String &b) {
        return UpperCaseW(a) == UpperCaseW(b);
    });
    lib.AddFunction(u"UpCase", [](const String &c) {
        return c.empty() ? String() : AnsiUpperAscii(c.substr(0, 1));
    });
    // delims is a set of single characters, not a text to look for: ".:" in "a.b:c" finds the
    // colon at offset 3 and returns 4.
    lib.AddFunction(u"LastDelimiter", [](StringView delims, StringView s) {
        size_t p = s.find_last_of(delims);
        return int32_t(p == String::npos ? 0 : p + 1);
    });
    // File name parts: both "/" and "\" separate folders.
    auto lastSep = [](const String &s) { return s.find_last_of(u"/\\"); };
    // lastSep is captured by value because the registered function is called after AddMoreStrings
    // has returned. Without a separator the whole text is the name; after a trailing one the name
    // is empty.
    lib.AddFunction(u"ExtractFileName", [lastSep](const String &s) {
        size_t p = lastSep(s);
        return p == String::npos ? s : s.substr(p + 1);
    });
    // The separator stays in the result, so ExtractFilePath followed by ExtractFileName gives the
    // original text again.
    lib.AddFunction(u"ExtractFilePath", [lastSep](const String &s) {
        size_t p = lastSep(s);
        return p == String::npos ? String() : s.substr(0, p + 1);
    });
    lib.AddFunction(u"ExtractFileExt", [lastSep](const String &s) {
        size_t dot = s.find_last_of(u'.');
        size_t sep = lastSep(s);
        // A dot before the last separator belongs to a folder name: in "my.dir/file" the dot is at
        // 2 and the separator at 6, so there is no extension.
        if (dot == String::npos || (sep != String::npos && dot < sep))
            return String();
        return s.substr(dot);
    });
    lib.AddFunction(u"ChangeFileExt", [lastSep](const String &s, const String &ext) {
        size_t dot = s.find_last_of(u'.');
        size_t sep = lastSep(s);
        // The same rule as in ExtractFileExt decides between replacing and appending. No dot is
        // added, so ext has to bring its own: "a/b.txt" with ".bak" becomes "a/b.bak".
        if (dot == String::npos || (sep != String::npos && dot < sep))
            return s + ext;
        return s.substr(0, dot) + ext;
    });
    // Either separator counts as already present, but the one added is "/". An empty text becomes
    // "/".
    lib.AddFunction(u"IncludeTrailingPathDelimiter", [](const String &s) {
        return !s.empty() && (s.back() == '/' || s.back() == '\\') ? s : s + u"/";
    });
    lib.AddFunction(u"ExcludeTrailingPathDelimiter", [](const String &s) {
        // One separator is removed at most, so "a//" becomes "a/".
        return !s.empty() && (s.back() == '/' || s.back() == '\\') ? s.substr(0, s.size() - 1) : s;
    });
    lib.AddFunction(u"StrToBool", [](const String &s) {
        String u = AnsiUpperAscii(Trim(s));
        // Both forms BoolToStr can produce for true, "True" and "-1", are accepted here, so its
        // results can be read back.
        if (u == u"TRUE" || u == u"YES" || u == u"-1" || u == u"1")
            return true;
        if (u == u"FALSE" || u == u"NO" || u == u"0")
            return false;
        int32_t n;
        // Any other integer counts as true unless it is zero, so "25" is true and "00" is false.
        // The error below quotes s as it was passed, before trimming and upper-casing.
        if (TryStrToInt(u, n))
            return n != 0;
        throw EConvertError(u"'" + s + u"' is not a valid boolean value");
    });
    lib.AddFunction(u"CurrToStr", [](const Variant &v) { return CurrToStr(v.AsCurrency()); });
    lib.AddFunction(u"StrToCurr", [](const String &s) {
        int64_t c;
        // c is read only after the conversion has succeeded, and it goes on to the Variant as an
        // integer without passing through a double.
        if (!TryStrToCurr(s, c))
            throw EConvertError(u"'" + s + u"' is not a valid floating point value");
        return Variant::FromCurrency(c);
    });
    lib.AddFunction(u"Succ", [](const Variant &v) { return StepOrdinal(v, Variant(int32_t(1))); });
    lib.AddFunction(u"Pred", [](const Variant &v) { return StepOrdinal(v, Variant(int32_t(-1))); });
    // Include and Exclude of a set held in an array.
    lib.AddFunction(u"Include", [](Variant &set, const Variant &x) {
        // A variable that does not hold an array yet counts as the empty set, so Include can be
        // its first use. x is wrapped in an array of one because SetOperation is given two sets.
        set = SetOperation(OP_ADD, set.IsArray() ? set : VarArrayOf({}), VarArrayOf({x}));
    });
    lib.AddFunction(u"Exclude", [](Variant &set, const Variant &x) {
        set = SetOperation(OP_SUB, set.IsArray() ? set : VarArrayOf({}), VarArrayOf({x}));
    });
    lib.AddFunction(u"Abort", []() { throw EAbort(std::string_view("Operation aborted")); });
    // StrUtils-style helpers.
    lib.AddFunction(u"LeftStr", [](const String &s, int32_t n) {
        // Counts of 0 or less are caught first, as the cast to size_t would turn a negative one
        // into a huge count and return the whole text.
        return n <= 0 ? String() : s.substr(0, size_t(n));
    });
    lib.AddFunction(u"RightStr", [](const String &s, int32_t n) {
        // The size comparison keeps s.size() - n from wrapping when more characters are asked for
        // than there are.
        return n <= 0 ? String() : size_t(n) >= s.size() ? s : s.substr(s.size() - size_t(n));
    });
    lib.AddFunction(u"MidStr",
                    [](StringView s, int32_t from, int32_t n) { return CopyStr(s, from, n); });
    lib.AddFunction(
        u"PosEx", 3,
        [](CallContext &ctx) {
            String scratch1, scratch2;
            StringView sub = ctx.GetInputArgAsStringView(0, scratch1);
            StringView s = ctx.GetInputArgAsStringView(1, scratch2);
            int64_t from = ctx.InputArgCount() > 2 ? ctx.GetInputArg(2).AsInt64() : 1;
            size_t p = String::npos;
            // The same limits as in posGeneral: an empty sub or a start outside s gives 0.
            // PosEx("a", "banana", 3) searches from offset 2, finds 3 and returns 4.
            if (!sub.empty() && from >= 1 && size_t(from) <= s.size())
                p = s.find(sub, size_t(from - 1));
            ctx.ReturnOutputArg(Variant(int32_t(p == String::npos ? 0 : p + 1)));
        },
        ResultKind::Integer, 1);
    // substr cuts at the end of s, so a text shorter than p yields a shorter piece that cannot be
    // equal. An empty p matches any text.
    auto starts = [](StringView s, StringView p) { return s.substr(0, p.size()) == p; };
    // The size test must come first, or s.size() - p.size() would wrap for a text shorter than p.
    auto ends = [](StringView s, StringView p) {
        return s.size() >= p.size() && s.compare(s.size() - p.size(), p.size(), p) == 0;
    };
    // Scripts pass the part first and the text second, while the helpers take the text first, so
    // the arguments are swapped here. ContainsStr and ContainsText take the text first.
    lib.AddFunction(u"StartsStr", [starts](StringView p, StringView s) { return starts(s, p); });
    lib.AddFunction(u"EndsStr", [ends](StringView p, StringView s) { return ends(s, p); });
    lib.AddFunction(u"ContainsStr",
                    [](StringView s, StringView p) { return s.find(p) != String::npos; });
    // The views passed to starts point into the temporary upper-cased strings, which live until
    // the end of the return expression.
    lib.AddFunction(u"StartsText", [starts](const String &p, const String &s) {
        return starts(UpperCaseW(s), UpperCaseW(p));
    });
    lib.AddFunction(u"EndsText", [ends](const String &p, const String &s) {
        return ends(UpperCaseW(s), UpperCaseW(p));
    });
    lib.AddFunction(u"ContainsText", [](const String &s, const String &p) {
        return UpperCaseW(s).find(UpperCaseW(p)) != String::npos;
    });
    lib.AddFunction(u"DupeString", 2, [](CallContext &ctx) {
        String scratch;
        StringView s = ctx.GetInputArgAsStringView(0, scratch);
        int64_t n = ctx.GetInputArgAsInt64(1);
        // Leaving on an empty text also protects the division by s.size() in the next test.
        if (n <= 0 || s.empty()) {
            ctx.ReturnOutputArg(Variant(StringView()));
            return;
        }
        // Tests by division whether n * s.size() fits 64 bits; a wrapped product could look small
        // enough to pass CheckStringLength.
        if (uint64_t(n) > UINT64_MAX / s.size())
            throw EOutOfMemory(std::string_view("Out of memory"));
        ctx.GetEngine().CheckStringLength(uint64_t(n) * s.size());
        Char *out;
        Variant r = Variant::NewString(size_t(n) * s.size(), out);
        FillRepeated(ctx.GetEngine(), out, s, size_t(n));
        ctx.ReturnOutputArg(std::move(r));
    });
    lib.AddFunction(u"ReverseString", [](const String &s) { return String(s.rbegin(), s.rend()); });
    lib.AddFunction(
        u"IfThen", 3,
        [](CallContext &ctx) {
            ctx.ReturnOutputArg(ctx.GetInputArgAsBoolean(0) ? ctx.GetInputArg(1)
                                                            : ctx.GetInputArg(2));
        },
        ResultKind::Variant, 1);
    // Frees the object and sets the variable to nil.
    lib.AddFunction(
        u"FreeAndNil", 1,
        [](CallContext &ctx) {
            const Variant &v = ctx.GetInputArg(0);
            // A nil object is not freed, so calling this twice on the same variable is harmless.
            if (v.IsObject() && v.RawObject())
                v.RawObject()->Free();
            // Runs after Free, because v refers to the argument and the object pointer is lost
            // once it is overwritten. The cast selects an object pointer, so the variable holds a
            // nil object. A value that was not an object is replaced as well.
            ctx.SetInputArg(0, Variant(static_cast<VarObject *>(nullptr)));
        },
        ResultKind::None, 0, 1u);
}

} // namespace nv::engine
