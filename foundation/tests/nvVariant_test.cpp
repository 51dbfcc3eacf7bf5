// Variant conversions and operators as a table of cases, plus arrays and object references.
#include "foundation/nvExceptions.h"
#include "foundation/nvSysUtils.h"
#include "foundation/nvVariant.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

using namespace nv;

namespace {

// Keeps ASCII and turns every other UTF-16 unit into '?', so a surrogate pair gives two marks.
// That is enough for failure output and for comparing with expected texts that are plain ASCII.
std::string utf8(const String &s) {
    std::string r;
    for (char16_t c : s)
        r += c < 128 ? static_cast<char>(c) : '?';
    return r;
}

// Currency is an integer count of ten-thousandths, so 1.5 becomes 15000. Rounding is needed
// because a product such as 1.2345 * 10000 need not come out as a whole number in binary floating
// point.
Variant Cur(double v) {
    return Variant::FromCurrency(std::llround(v * 10000));
}
Variant Dt(double v) {
    return Variant::FromDateTime(v);
}

// One row of the operator table. The expression is a function and not a finished value, because a
// row that raises must do so inside the loop's try block and not while the table is being built.
struct OpCase {
    const char *what;
    std::function<Variant()> expr;
    TVarType type;       // expected type code of the result
    Variant value;       // expected value (compared with VarSameValue)
    // Decides which half of the row counts: when set, type and value are not read; when null,
    // message is not read.
    const char *raises;  // exception class name instead of a result
    const char *message; // exact message when raising (optional)
};

} // namespace

TEST(nvVariant, SizeAndCheapNumbers) {
    // Checked at compile time, so a change that makes Variant larger stops the build.
    static_assert(sizeof(Variant) == 16);
    Variant a = 5, b = 2.5, c = true;
    EXPECT_EQ(a.VType(), varInteger);
    EXPECT_EQ(b.VType(), varDouble);
    EXPECT_EQ(c.VType(), varBoolean);
    // The width given by the caller is kept: 1 would fit an Integer, but an int64_t stays Int64.
    // Narrow and wide literals both end up as native text.
    EXPECT_EQ(Variant(int64_t(1)).VType(), varInt64);
    EXPECT_EQ(Variant(u"x").VType(), varUString);
    EXPECT_EQ(Variant("x").VType(), varUString);
}

// Null wins before the operands are looked at, so Null / 0 is Null and not a division error. An
// Empty operand counts as 0 beside a number and as no text beside a string, whereas a real empty
// string is not a number and raises when 1 is added to it.
TEST(nvVariant, OperatorTable) {
    // Reading and writing numbers as text follows the current format settings. Pinning them for
    // this scope keeps '1.5' readable on a machine whose locale uses a decimal comma.
    const ScopedFormatSettings pin(TFormatSettings::Invariant());
    // Several rows rest on steps that are easy to miss. 7.5 div 2 rounds 7.5 to 8 first and so
    // gives 4. Integer shift counts wrap at 32, so 1 shl 32 is 1, and shr fills with zeros, so -1
    // shr 28 is 15. True is -1 with all bits set, so True and 6 is 6. Currency products are scaled
    // back with ties to even: 1 * 5000 / 10000 = 0.5 becomes 0, while 3 * 5000 / 10000 = 1.5
    // becomes 2, which is 0.0002.
    const OpCase cases[] = {
        // Integers stay Integer while they fit, then widen.
        {"2+3", [] { return Variant(2) + Variant(3); }, varInteger, 5, nullptr, nullptr},
        {"MaxInt+1", [] { return Variant(INT32_MAX) + Variant(1); }, varInt64,
         Variant(int64_t(2147483648LL)), nullptr, nullptr},
        {"MinInt-1", [] { return Variant(INT32_MIN) - Variant(1); }, varInt64,
         Variant(int64_t(-2147483649LL)), nullptr, nullptr},
        {"65536*65536", [] { return Variant(65536) * Variant(65536); }, varInt64,
         Variant(int64_t(4294967296LL)), nullptr, nullptr},
        {"Int64 overflow", [] { return Variant(int64_t(INT64_MAX)) + Variant(1); }, varDouble,
         9223372036854775808.0, nullptr, nullptr},
        {"smallint+byte", [] { return Variant(int16_t(1)) + Variant(uint8_t(2)); }, varInteger, 3,
         nullptr, nullptr},
        {"int+double", [] { return Variant(1) + Variant(0.5); }, varDouble, 1.5, nullptr, nullptr},
        // Text and numbers.
        {"'10'+5", [] { return Variant(u"10") + Variant(5); }, varDouble, 15.0, nullptr, nullptr},
        {"5+'10'", [] { return Variant(5) + Variant(u"10"); }, varDouble, 15.0, nullptr, nullptr},
        {"'1.5'*2", [] { return Variant(u"1.5") * Variant(2); }, varDouble, 3.0, nullptr, nullptr},
        {"' 7 '-2", [] { return Variant(u" 7 ") - Variant(2); }, varDouble, 5.0, nullptr, nullptr},
        {"'a'+'b'", [] { return Variant(u"a") + Variant(u"b"); }, varUString, Variant(u"ab"),
         nullptr, nullptr},
        {"'abc'+1",
         [] { return Variant(u"abc") + Variant(1); },
         0,
         {},
         "EVariantTypeCastError",
         "Could not convert variant of type (UnicodeString) into type (Double)"},
        {"'1x'+1",
         [] { return Variant(u"1x") + Variant(1); },
         0,
         {},
         "EVariantTypeCastError",
         nullptr},
        {"''+1", [] { return Variant(u"") + Variant(1); }, 0, {}, "EVariantTypeCastError", nullptr},
        {"ansi+native", [] { return Variant::FromAnsiString("x") + Variant(u"y"); }, varUString,
         Variant(u"xy"), nullptr, nullptr},
        {"concat 1&2", [] { return VarConcat(1, 2); }, varUString, Variant(u"12"), nullptr,
         nullptr},
        {"Null&'x'", [] { return VarConcat(Null(), u"x"); }, varUString, Variant(u"x"), nullptr,
         nullptr},
        {"Null&Null", [] { return VarConcat(Null(), Null()); }, varNull, Null(), nullptr, nullptr},
        // Null and Empty.
        {"Null+1", [] { return Null() + Variant(1); }, varNull, Null(), nullptr, nullptr},
        {"1+Null", [] { return Variant(1) + Null(); }, varNull, Null(), nullptr, nullptr},
        {"Null+'x'", [] { return Null() + Variant(u"x"); }, varNull, Null(), nullptr, nullptr},
        {"Null/0", [] { return Null() / Variant(0); }, varNull, Null(), nullptr, nullptr},
        {"Null and True", [] { return Null() & Variant(true); }, varNull, Null(), nullptr, nullptr},
        {"not Null", [] { return !Null(); }, varNull, Null(), nullptr, nullptr},
        {"Empty+1", [] { return Variant() + Variant(1); }, varInteger, 1, nullptr, nullptr},
        {"Empty+'x'", [] { return Variant() + Variant(u"x"); }, varUString, Variant(u"x"), nullptr,
         nullptr},
        // Booleans: True is -1.
        {"True+0", [] { return Variant(true) + Variant(0); }, varInteger, -1, nullptr, nullptr},
        {"True*2", [] { return Variant(true) * Variant(2); }, varInteger, -2, nullptr, nullptr},
        {"-True", [] { return -Variant(true); }, varInteger, 1, nullptr, nullptr},
        {"True and False", [] { return Variant(true) & Variant(false); }, varBoolean, false,
         nullptr, nullptr},
        {"True or False", [] { return Variant(true) | Variant(false); }, varBoolean, true, nullptr,
         nullptr},
        {"True xor True", [] { return Variant(true) ^ Variant(true); }, varBoolean, false, nullptr,
         nullptr},
        {"True and 'false'", [] { return Variant(true) & Variant(u"false"); }, varBoolean, false,
         nullptr, nullptr},
        {"not True", [] { return !Variant(true); }, varBoolean, false, nullptr, nullptr},
        {"12 and 10", [] { return Variant(12) & Variant(10); }, varInteger, 8, nullptr, nullptr},
        {"12 or 3", [] { return Variant(12) | Variant(3); }, varInteger, 15, nullptr, nullptr},
        {"True and 6", [] { return Variant(true) & Variant(6); }, varInteger, 6, nullptr, nullptr},
        {"not 0", [] { return !Variant(0); }, varInteger, -1, nullptr, nullptr},
        // Division.
        {"7/2", [] { return Variant(7) / Variant(2); }, varDouble, 3.5, nullptr, nullptr},
        {"6/3", [] { return Variant(6) / Variant(3); }, varDouble, 2.0, nullptr, nullptr},
        {"1/0", [] { return Variant(1) / Variant(0); }, 0, {}, "EZeroDivide", nullptr},
        {"0/0", [] { return Variant(0) / Variant(0); }, 0, {}, "EInvalidOp", nullptr},
        {"7 div 2", [] { return VarIntDivide(7, 2); }, varInteger, 3, nullptr, nullptr},
        {"-7 div 2", [] { return VarIntDivide(-7, 2); }, varInteger, -3, nullptr, nullptr},
        {"-7 mod 2", [] { return Variant(-7) % Variant(2); }, varInteger, -1, nullptr, nullptr},
        {"7.5 div 2", [] { return VarIntDivide(7.5, 2); }, varInteger, 4, nullptr, nullptr},
        {"'9' mod 4", [] { return Variant(u"9") % Variant(4); }, varInteger, 1, nullptr, nullptr},
        {"1 div 0", [] { return VarIntDivide(1, 0); }, 0, {}, "EDivByZero", "Division by zero"},
        {"MinInt64 mod -1", [] { return Variant(int64_t(INT64_MIN)) % Variant(-1); }, varInt64,
         Variant(int64_t(0)), nullptr, nullptr},
        // Shifts.
        {"1 shl 31", [] { return Variant(1) << Variant(31); }, varInteger, INT32_MIN, nullptr,
         nullptr},
        {"1 shl 32", [] { return Variant(1) << Variant(32); }, varInteger, 1, nullptr, nullptr},
        {"-1 shr 28", [] { return Variant(-1) >> Variant(28); }, varInteger, 15, nullptr, nullptr},
        {"int64 shl 40", [] { return Variant(int64_t(1)) << Variant(40); }, varInt64,
         Variant(int64_t(1) << 40), nullptr, nullptr},
        // Currency: scaled integers, half to even.
        {"cur+1", [] { return Cur(1.5) + Variant(1); }, varCurrency, Cur(2.5), nullptr, nullptr},
        {"cur*cur even", [] { return Cur(0.0001) * Cur(0.5); }, varCurrency, Cur(0), nullptr,
         nullptr},
        {"cur*cur up", [] { return Cur(0.0003) * Cur(0.5); }, varCurrency, Cur(0.0002), nullptr,
         nullptr},
        {"cur+double", [] { return Cur(1) + Variant(0.00005); }, varCurrency, Cur(1), nullptr,
         nullptr},
        {"cur overflow",
         [] { return Variant::FromCurrency(INT64_MAX) + Cur(1); },
         0,
         {},
         "EVariantOverflowError",
         nullptr},
        // Dates.
        {"date+1", [] { return Dt(45000.5) + Variant(1); }, varDate, Dt(45001.5), nullptr, nullptr},
        {"1+date", [] { return Variant(1) + Dt(45000); }, varDate, Dt(45001), nullptr, nullptr},
        {"date-0.5", [] { return Dt(45000) - Variant(0.5); }, varDate, Dt(44999.5), nullptr,
         nullptr},
        {"date-date", [] { return Dt(45010) - Dt(45000); }, varDouble, 10.0, nullptr, nullptr},
        {"date+cur", [] { return Dt(1) + Cur(1); }, varDate, Dt(2), nullptr, nullptr},
        // Not numbers at all.
        {"obj+1",
         [] { return Variant::FromUnknown(nullptr) + Variant(1); },
         0,
         {},
         "EVariantTypeCastError",
         "Could not convert variant of type (Unknown) into type (Double)"},
        {"array+1",
         [] { return VarArrayOf({1}) + Variant(1); },
         0,
         {},
         "EVariantTypeCastError",
         "Could not convert variant of type (Array Variant) into type (Double)"},
    };
    for (const OpCase &c : cases) {
        // All rows run through the same few lines, so only this name tells which one failed.
        SCOPED_TRACE(c.what);
        if (c.raises) {
            try {
                Variant r = c.expr();
                // Reached only when nothing was raised. It records the failure without leaving the
                // loop, so the remaining rows still run.
                ADD_FAILURE() << "no exception, got " << utf8(VarToStr(r));
            } catch (const Exception &e) {
                // The handler takes any nv exception, so the name is what tells the expected class
                // from a related one.
                EXPECT_STREQ(e.ClassName(), c.raises);
                if (c.message) {
                    EXPECT_EQ(utf8(e.Message()), c.message);
                }
            }
            continue;
        }
        Variant r = c.expr();
        // The type needs its own check because equal values can differ in type: the comparison
        // table below has 2.0 equal to 2, so a matching value would not prove that the result
        // stayed an Integer or widened.
        EXPECT_EQ(r.VType(), c.type);
        EXPECT_TRUE(VarSameValue(r, c.value)) << utf8(VarToStr(r));
    }
}

TEST(nvVariant, ComparisonTable) {
    const ScopedFormatSettings pin(TFormatSettings::Invariant());
    struct Cmp {
        Variant a, b;
        // The relation of a to b, in that order.
        TVariantRelationship rel;
    };
    // The pair of types picks the rule. Two texts compare by code unit, so '10' comes before '9'
    // because '1' is below '9', and 'abc' is above 'ABC' because 0x61 is above 0x41. A text beside
    // a number is read as a number. Empty acts as 0 or as empty text, depending on its partner,
    // yet Null still sorts below it.
    const Cmp cases[] = {
        {1, 2, vrLessThan},
        {u"10", 10, vrEqual},      // text read as number
        {10, u"9", vrGreaterThan}, // numerically, not by text
        {u"10", u"9", vrLessThan}, // two texts ordinally
        {u"abc", u"ABC", vrGreaterThan},
        {true, -1, vrEqual},
        {true, false, vrLessThan}, // -1 < 0
        {Null(), Null(), vrEqual},
        {Null(), 1, vrLessThan}, // Null is less than every other value
        {1, Null(), vrGreaterThan},
        {Null(), -3, vrLessThan},
        {Null(), Variant(), vrLessThan},
        {Variant(), 0, vrEqual},
        {Variant(), u"", vrEqual},
        {Variant(), Variant(), vrEqual},
        {1.5, Cur(1.5), vrEqual},
        {Cur(1), Cur(2), vrLessThan},
        {Dt(45000), 45000, vrEqual},
        {int64_t(INT64_MAX), int64_t(INT64_MAX - 1), vrGreaterThan},
        {2.0, 2, vrEqual},
    };
    for (const Cmp &c : cases) {
        // The row index, found by pointer subtraction. It relies on the loop variable being a
        // reference into the array; with a copy the difference would mean nothing.
        SCOPED_TRACE(&c - cases);
        EXPECT_EQ(VarCompareValue(c.a, c.b), c.rel);
    }
    // Relational operators with Null: Null is the smallest value.
    EXPECT_TRUE(Null() < Variant(-3));
    EXPECT_FALSE(Null() > Variant(-3));
    // Arithmetic passes Null on, but the relational operators answer with a plain bool, so they
    // can be used directly in a condition.
    EXPECT_FALSE(Null() == Variant(1));
    EXPECT_TRUE(Null() != Variant(1));
    EXPECT_TRUE(Null() <= Null());
    EXPECT_TRUE(Null() == Null());
    EXPECT_TRUE(Variant(u"10") == Variant(10));
    EXPECT_THROW((void)(Variant(u"abc") == Variant(1)), EVariantTypeCastError);
    // The same pair that makes == raise is simply not the same value here. That is why the tables
    // can call VarSameValue on any result without guarding it.
    EXPECT_FALSE(VarSameValue(Variant(u"abc"), Variant(1)));
    // Arrays cannot be compared, as in the runtime.
    const Variant arr = VarArrayCreate({0, 1}, varByte);
    // Written out instead of using EXPECT_THROW because the message is checked too; it names the
    // element type of the array.
    try {
        (void)(arr == arr);
        ADD_FAILURE();
    } catch (const EVariantTypeCastError &e) {
        EXPECT_EQ(e.Message(),
                  u"Could not convert variant of type (Array Byte) into type (Integer)");
    }
    // Even an array set against itself gives false: what cannot be compared does not count as the
    // same.
    EXPECT_FALSE(VarSameValue(arr, arr));
}

TEST(nvVariant, ConversionTable) {
    const ScopedFormatSettings pin(TFormatSettings::Invariant());
    struct Conv {
        Variant v;
        const char *text; // AsString, nullptr when it raises
        // Not read when intRaises is set, so those rows just hold 0.
        int64_t asInt;    // AsInt64
        bool intRaises;
    };
    // Going to an integer, numbers and Currency round ties to even (2.5 gives 2, 3.5 gives 4), but
    // a text is cut toward zero, so '2.7' gives 2 and '-2.7' gives -2. A text starting with $ is
    // read as hexadecimal, $FF being 255. AsString hands a text back as it is, blanks included,
    // even when it is no number.
    const Conv cases[] = {
        {42, "42", 42, false},
        {-7, "-7", -7, false},
        {2.5, "2.5", 2, false}, // half to even
        {3.5, "3.5", 4, false},
        {-2.5, "-2.5", -2, false},
        {0.1, "0.1", 0, false},
        {1e15, "1E15", 1000000000000000, false},
        {123456789012345.0, "123456789012345", 123456789012345, false},
        {1.5e-5, "1.5E-5", 0, false},
        {0.1f, "0.1", 0, false},
        {Cur(1.2345), "1.2345", 1, false},
        {Cur(-2.5), "-2.5", -2, false},
        {Cur(3.5), "3.5", 4, false},
        {true, "True", -1, false},
        {false, "False", 0, false},
        {Variant(), "", 0, false},
        {u" 12 ", " 12 ", 12, false},
        {u"$FF", "$FF", 255, false},
        {u"2.5", "2.5", 2, false},
        {u"2.7", "2.7", 2, false}, // texts truncate
        {u"-2.7", "-2.7", -2, false},
        {u"abc", "abc", 0, true},
        {u"1e999", "1e999", 0, true},
        {int64_t(INT64_MIN), "-9223372036854775808", INT64_MIN, false},
        {1e300, "1E300", 0, true},
    };
    for (const Conv &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(utf8(c.v.AsString()), c.text);
        if (c.intRaises) {
            // The causes differ, a text that is no number or a value out of range, so the check
            // asks only for EVariantError.
            EXPECT_THROW((void)c.v.AsInt64(), EVariantError);
        } else {
            EXPECT_EQ(c.v.AsInt64(), c.asInt);
        }
    }
    // 2^40 does not fit 32 bits. Keeping the low half would give 0 without a word, so the
    // conversion has to raise.
    EXPECT_THROW((void)Variant(int64_t(1) << 40).AsInteger(), EVariantOverflowError);
    EXPECT_THROW((void)Null().AsInteger(), EVariantTypeCastError);
    EXPECT_THROW((void)Null().AsString(), EVariantTypeCastError);
    // Null has no text of its own: AsString raises on it, VarToStr gives an empty string, and
    // VarToStrDef gives the caller's default.
    EXPECT_EQ(VarToStr(Null()), u"");
    EXPECT_EQ(VarToStrDef(Null(), u"d"), u"d");
    EXPECT_TRUE(Variant(u"TRUE").AsBoolean());
    EXPECT_FALSE(Variant(u"0").AsBoolean());
    EXPECT_THROW((void)Variant(u"yes").AsBoolean(), EVariantTypeCastError);
    // The result is the scaled integer: 1.23456 * 10000 = 12345.6, rounded to 12346.
    EXPECT_EQ(Variant(1.23456).AsCurrency(), 12346);
    EXPECT_EQ(Variant(2.5).AsCurrency(), 25000);
    EXPECT_EQ(VarAsType(Variant(u"200"), varByte).VType(), varByte);
    try {
        // A Byte ends at 255, so 300 is refused where the '200' above was accepted.
        VarAsType(Variant(300), varByte);
        ADD_FAILURE();
    } catch (const EVariantOverflowError &e) {
        EXPECT_EQ(e.Message(),
                  u"Overflow while converting variant of type (Integer) into type (Byte)");
    }
    EXPECT_EQ(VarAsType(Variant(7), varUString).RawString(), u"7");
}

TEST(nvVariant, StringsShareAndAppendInPlace) {
    Variant a = u"ab";
    Variant b = a; // shares the text
    // b still holds the same text, so this append must give a a string of its own; writing into
    // the shared one would change b as well.
    a += Variant(u"cd");
    EXPECT_EQ(a.RawString(), u"abcd");
    EXPECT_EQ(b.RawString(), u"ab");
    Variant s = u"";
    for (int i = 0; i < 1000; ++i)
        s += Variant(u"x");
    EXPECT_EQ(s.RawString().size(), 1000u);
    Variant r = u"text";
    // The target still owns a string when the integer result arrives, so that text has to be
    // released before the new value takes its place.
    VarAddInto(r, Variant(2), Variant(3)); // replaces a string in place
    EXPECT_EQ(r.VType(), varInteger);
    EXPECT_EQ(r.AsInteger(), 5);
    // r is both target and operand, so it must be read before it is overwritten. 5 * 2147483647 =
    // 10737418235 does not fit an Integer, which makes the result Int64.
    VarMulInto(r, r, Variant(INT32_MAX)); // overflow: the general path
    EXPECT_EQ(r.VType(), varInt64);
    VarSubInto(r, Variant(1.5), Variant(0.5));
    EXPECT_EQ(r.VType(), varDouble);
    VarAddInto(r, Variant(u"a"), Variant(u"b"));
    EXPECT_EQ(r.RawString(), u"ab");
    Variant n = 1;
    n += Variant(2);
    EXPECT_EQ(n.VType(), varInteger);
    EXPECT_EQ(n.AsInteger(), 3);
}

TEST(nvVariant, StringsWrittenInPlaceAndGrownByAppends) {
    Char *p = nullptr;
    // The Variant already has its length of 3, and p points to its characters for the caller to
    // fill in.
    Variant made = Variant::NewString(3, p);
    std::copy_n(u"a\0c", 3, p); // any character, NUL included
    EXPECT_EQ(made.VType(), varUString);
    // The explicit length matters: a view made from the bare literal would stop at the NUL and
    // hold one character.
    EXPECT_EQ(made.RawString(), StringView(u"a\0c", 3));
    EXPECT_EQ(Variant(String(u"x\0y", 3)).RawString().size(), 3u);

    // Empty strings are shared: appending to one leaves every other empty.
    Variant e1 = Variant::NewString(0, p), e2 = u"", e3 = String();
    e1 += Variant(u"x");
    EXPECT_EQ(e1.RawString(), u"x");
    EXPECT_EQ(e2.RawString(), u"");
    EXPECT_EQ(e3.RawString(), u"");

    // A string appended to itself, across several regrowths, and to a shared copy.
    Variant s = u"ab";
    // Each round doubles the text, so 2 characters become 2 * 2^10 = 2048. Source and target are
    // one string here, and a regrowth that released the old characters before copying them would
    // read freed memory.
    for (int k = 0; k < 10; ++k)
        s += s;
    String want;
    for (int k = 0; k < 1024; ++k)
        want += u"ab";
    EXPECT_EQ(s.RawString(), want);
    // Shares the 2048 characters with s, so the next append must read from them while leaving them
    // unchanged for kept.
    Variant kept = s;
    s += kept;
    EXPECT_EQ(s.RawString().size(), 4096u);
    EXPECT_EQ(kept.RawString(), want);

    // Concatenation with an empty side gives the other text; numbers become text.
    EXPECT_EQ(VarAdd(Variant(u""), kept).RawString(), want);
    EXPECT_EQ(VarAdd(kept, Variant()).RawString(), want);
    EXPECT_EQ(VarAdd(Variant(u"n="), Variant(u"12")).RawString(), u"n=12");
    EXPECT_EQ(VarConcat(Variant(u"a"), Variant(7)).RawString(), u"a7");

    // Casts to native text: integers of every width, wide strings.
    struct Cast {
        Variant v;
        const char16_t *want;
    };
    // Mostly the limits of the integer types. INT64_MIN has no positive counterpart, so its sign
    // cannot be dropped by plain negation, and UINT64_MAX and 4000000000 would print as negative
    // numbers if they were read as signed values of the same width.
    const Cast casts[] = {
        {Variant(int16_t(-32768)), u"-32768"},
        {Variant(uint8_t(255)), u"255"},
        {Variant(INT64_MIN), u"-9223372036854775808"},
        {Variant(UINT64_MAX), u"18446744073709551615"},
        {Variant(uint32_t(4000000000u)), u"4000000000"},
        {Variant::FromOleStr(u"wide"), u"wide"},
        {Variant(1.5), u"1.5"},
    };
    const ScopedFormatSettings pin(TFormatSettings::Invariant());
    for (const Cast &c : casts) {
        // Even a wide string comes out as varUString, so code after the cast has one kind of text
        // to deal with.
        Variant t = VarAsType(c.v, varUString);
        EXPECT_EQ(t.VType(), varUString);
        EXPECT_EQ(t.RawString(), c.want);
    }
}

TEST(nvVariant, OnlyAnUnsharedStringIsChangedInPlace) {
    Variant own = Variant(u"  text  "), shared = own, wide = Variant::FromOleStr(u"wide");
    Variant empty = u"", one = VarCharString(u'x');
    // Shared, wide, the shared empty string and the process-wide one-character strings
    // stay as they are.
    for (Variant *v : {&own, &shared, &wide, &empty, &one})
        EXPECT_EQ(v->UniqueChars(), nullptr);
    // Leaves own as the sole holder, and from here on the pointer is granted. A pointer handed out
    // earlier would have let a write through own show up in shared.
    shared.Clear();
    Char *p = own.UniqueChars();
    ASSERT_NE(p, nullptr);
    p[2] = u'T';
    // Keeps 4 characters starting at index 2. The 8 characters are two blanks, Text and two blanks
    // at this point, so both margins go.
    own.KeepChars(2, 4);
    EXPECT_EQ(own.RawString(), u"Text");
    own += Variant(u"s"); // still a string of its own
    EXPECT_EQ(own.RawString(), u"Texts");
    own.KeepChars(0, 0);
    EXPECT_EQ(own.RawString(), u"");
    // With no characters left there is nothing to change in place, so this is null again, as for
    // the other empty string above. The append that follows must still work from this state.
    EXPECT_EQ(own.UniqueChars(), nullptr);
    own += Variant(u"again");
    EXPECT_EQ(own.RawString(), u"again");
}

TEST(nvVariant, ArraysWithLowerBounds) {
    // Bounds come as pairs of low and high for each dimension, so this is one dimension with the
    // indexes 1, 2 and 3.
    Variant a = VarArrayCreate({1, 3}, varVariant);
    EXPECT_EQ(a.VType(), varArray | varVariant);
    EXPECT_EQ(VarArrayDimCount(a), 1);
    EXPECT_EQ(VarArrayLowBound(a, 1), 1);
    EXPECT_EQ(VarArrayHighBound(a, 1), 3);
    VarArrayPut(a, u"x", {3});
    Variant copy = a; // copy on write
    VarArrayPut(a, 5, {1});
    EXPECT_TRUE(VarArrayGet(a, {1}) == Variant(5));
    // The put went to a alone. The copy still has the untouched element, which is Empty in an
    // array of Variants.
    EXPECT_TRUE(VarArrayGet(copy, {1}).IsEmpty());
    EXPECT_EQ(VarArrayGet(copy, {3}).RawString(), u"x");
    EXPECT_THROW(VarArrayGet(a, {0}), EVariantBadIndexError);
    EXPECT_THROW(VarArrayGet(a, {4}), EVariantBadIndexError);
    // A wrong number of indexes raises the same error as an index out of range.
    EXPECT_THROW(VarArrayGet(a, {1, 1}), EVariantBadIndexError);
    // Dimensions are counted from 1, and this array has just one.
    EXPECT_THROW(VarArrayLowBound(a, 2), EVariantBadIndexError);
    EXPECT_THROW(VarArrayLowBound(Variant(1), 1), EVariantNotAnArrayError);

    // Two pairs make two dimensions: -1 to 1 and 5 to 6, so 3 * 2 = 6 elements.
    Variant m = VarArrayCreate({-1, 1, 5, 6}, varInteger);
    EXPECT_EQ(VarArrayDimCount(m), 2);
    EXPECT_EQ(VarArrayLowBound(m, 2), 5);
    VarArrayPut(m, u"7", {-1, 6}); // typed: stored as Integer
    EXPECT_EQ(VarArrayGet(m, {-1, 6}).VType(), varInteger);
    // Elements of a typed array start as the zero of their type and not as Empty.
    EXPECT_EQ(VarArrayGet(m, {0, 5}).AsInteger(), 0);
    EXPECT_THROW(VarArrayPut(m, u"x", {0, 5}), EVariantTypeCastError);
    // Moves the upper bound of the last dimension only, from 6 to 7. Elements already stored must
    // still be found under their old indexes, which the check on {-1, 6} shows.
    VarArrayRedim(m, 7);
    EXPECT_EQ(VarArrayHighBound(m, 2), 7);
    EXPECT_EQ(VarArrayGet(m, {-1, 6}).AsInteger(), 7);

    Variant o = VarArrayOf({1, u"two", 3.0});
    EXPECT_EQ(VarArrayLowBound(o, 1), 0);
    EXPECT_EQ(VarArrayHighBound(o, 1), 2);
    VarArrayRedim(o, 0);
    EXPECT_EQ(VarArrayHighBound(o, 1), 0);
    // A high bound one below the low bound means an empty array, as {1, 0} shows further down;
    // anything lower is an error.
    EXPECT_THROW(VarArrayCreate({1, -5}, varVariant), EVariantArrayCreateError);
    // Two billion Variants of 16 bytes each would need about 32 GB, so the request has to end in
    // the array error.
    EXPECT_THROW(VarArrayCreate({0, 2000000000}, varVariant), EVariantArrayCreateError);
    EXPECT_EQ(VarArrayHighBound(VarArrayCreate({1, 0}, varVariant), 1), 0); // empty
}

namespace {
// Counts how often Destroying runs. The counter belongs to the test and not to the object, so it
// can be read after the object is gone, but it must outlive every reference to it.
struct Probe : VarObject {
    int *destroyed;
    explicit Probe(int *d) : destroyed(d) {}
    String ClassName() const override { return u"TProbe"; }
    void Destroying() override { ++*destroyed; }
};
} // namespace

TEST(nvVariant, ObjectReferencesAndDeadObjects) {
    int destroyed = 0;
    // The Variant takes the first reference to the new object, and the copy below adds the second,
    // hence a count of 2. Nothing else deletes the object.
    Variant v = new Probe(&destroyed);
    Variant w = v;
    EXPECT_EQ(v.VType(), varDispatch);
    EXPECT_EQ(v.AsObject()->RefCount(), 2);
    EXPECT_TRUE(v == w);
    // Ends the object's life for both holders: Destroying runs now, but v and w still point to it,
    // so its memory has to stay until the last reference goes.
    v.AsObject()->Free();
    EXPECT_EQ(destroyed, 1);
    try {
        (void)w.AsObject();
        ADD_FAILURE() << "a freed object was handed out";
    } catch (const EInvalidPointer &e) {
        // The class name in the message comes from the dead object, which works only because w
        // still keeps its memory.
        EXPECT_EQ(e.Message(), u"Access to a freed object of class TProbe");
    }
    // RawObject hands out the pointer without the check for a freed object that makes AsObject
    // raise.
    w.RawObject()->Free(); // a second Free does nothing
    EXPECT_EQ(destroyed, 1);
    v.Clear();
    w.Clear(); // the last reference deletes the dead object without a second Destroying
    EXPECT_EQ(destroyed, 1);
    {
        Variant never = new Probe(&destroyed); // never freed by a script
    }
    // Dropping the last reference to an object that was never freed runs Destroying as well, so
    // the count goes from 1 to 2.
    EXPECT_EQ(destroyed, 2);
    // A null object pointer is a valid value: it counts as clear and is returned as null, while a
    // number is no object at all and raises.
    EXPECT_TRUE(VarIsClear(Variant(static_cast<VarObject *>(nullptr))));
    EXPECT_EQ(Variant(static_cast<VarObject *>(nullptr)).AsObject(), nullptr);
    EXPECT_THROW(Variant(1).AsObject(), EVariantTypeCastError);
}

// Boolean and Integer arrays keep their elements packed: every path reads and writes the
// same values as for Variant elements, copies stay apart, growing fills with False / 0.
TEST(nvVariant, PackedArrays) {
    for (TVarType et : {TVarType(varBoolean), TVarType(varInteger)}) {
        SCOPED_TRACE(et);
        Variant a = VarArrayCreate({-1, 2}, et);
        const Variant zero = et == varBoolean ? Variant(false) : Variant(int32_t(0));
        for (int32_t k = -1; k <= 2; ++k)
            EXPECT_TRUE(VarSameValue(VarArrayGet(a, {k}), zero));
        // The integer is negative and needs more than 16 bits, so a lost sign or a store that is
        // too narrow shows up.
        const Variant x = et == varBoolean ? Variant(true) : Variant(int32_t(-123456789));
        // A put may move the value out of its argument, so a copy is passed and x stays available
        // for the later comparisons.
        Variant moved = x;
        ASSERT_TRUE(VarArrayPutFast(a, 2, moved));
        EXPECT_FALSE(moved.IsManaged());
        VarArrayPut(a, String(u"1"), {-1}); // converted to the element type
        EXPECT_EQ(VarArrayGet(a, {-1}).VType(), et);
        // The text '1' becomes True in the Boolean array, which reads back as -1, and plain 1 in
        // the Integer array.
        EXPECT_EQ(VarArrayGet(a, {-1}).AsInteger(), et == varBoolean ? -1 : 1);
        Variant shared = a;
        VarArrayPut(a, zero, {2});
        EXPECT_TRUE(VarSameValue(VarArrayGet(shared, {2}), x)); // copy on write
        Variant got;
        ASSERT_TRUE(VarArrayGetFast(shared, 2, got));
        EXPECT_TRUE(VarSameValue(got, x));
        EXPECT_FALSE(VarArrayGetFast(shared, 3, got));
        EXPECT_THROW(VarArrayGet(a, {3}), EVariantBadIndexError);
        // The bounds are now -1 to 5, which is 7 elements. Index 2 sits at position 2 - (-1) = 3
        // of the element list, and position 6 is the new index 5, which must hold the zero value.
        VarArrayRedim(shared, 5);
        EXPECT_EQ(VarArrayHighBound(shared, 1), 5);
        std::vector<Variant> all = VarArrayElements(shared);
        ASSERT_EQ(all.size(), 7u);
        EXPECT_TRUE(VarSameValue(all[3], x));
        EXPECT_TRUE(VarSameValue(all[6], zero));
        VarArrayRedim(shared, 0);
        // Shrinking to -1 to 0 leaves two elements.
        EXPECT_EQ(VarArrayElements(shared).size(), 2u);
        // Two dimensions of unequal size, so mixing up rows and columns would reach the wrong
        // element.
        Variant grid = VarArrayCreate({0, 1, 0, 2}, et);
        VarArrayPut(grid, x, {1, 2});
        EXPECT_TRUE(VarSameValue(VarArrayGet(grid, {1, 2}), x));
        EXPECT_TRUE(VarSameValue(VarArrayGet(grid, {0, 2}), zero));
    }
}

// The in-place element paths: they refuse what needs the checked path and never leave an
// old string or object behind (ASan's leak check watches the overwritten elements).
TEST(nvVariant, ElementsWrittenInPlace) {
    int destroyed = 0;
    Variant a = VarArrayCreate({1, 3}, varVariant);
    Variant v = 5;
    ASSERT_TRUE(VarArrayPutFast(a, 1, v));
    Variant s = String(u"text");
    ASSERT_TRUE(VarArrayPutFast(a, 2, s));
    Variant obj(static_cast<VarObject *>(new Probe(&destroyed)));
    ASSERT_TRUE(VarArrayPutFast(a, 3, obj));
    EXPECT_TRUE(obj.IsEmpty()); // moved in
    Variant n = 9, m = 10;
    // The array held the only reference to the object, since obj was moved in, so overwriting the
    // element has to destroy it at once.
    ASSERT_TRUE(VarArrayPutFast(a, 3, n)); // drops the object: its last reference
    EXPECT_EQ(destroyed, 1);
    ASSERT_TRUE(VarArrayPutFast(a, 2, m)); // drops the string
    Variant got;
    ASSERT_TRUE(VarArrayGetFast(a, 2, got));
    EXPECT_EQ(got.AsInteger(), 10);
    ASSERT_TRUE(VarArrayGetFast(a, 1, got));
    EXPECT_EQ(got.AsInteger(), 5);
    EXPECT_FALSE(VarArrayGetFast(a, 0, got)); // out of bounds: the checked path raises
    EXPECT_FALSE(VarArrayGetFast(a, 4, got));
    EXPECT_FALSE(VarArrayGetFast(Variant(1), 1, got));
    // Source and result are the same Variant. The element must be copied out before the array
    // reference is dropped, or it could be read from an array that is already gone.
    Variant self = a; // the array read into the Variant that held it
    ASSERT_TRUE(VarArrayGetFast(self, 2, self));
    EXPECT_EQ(self.AsInteger(), 10);

    Variant shared = a; // copy on write is due: refused, the copy keeps its element
    Variant w = 7;
    // A refusal must also leave w as it was, because the checked put on the next line stores that
    // same value.
    EXPECT_FALSE(VarArrayPutFast(a, 1, w));
    VarArrayPut(a, w, {1});
    EXPECT_EQ(VarArrayGet(shared, {1}).AsInteger(), 5);
    EXPECT_EQ(VarArrayGet(a, {1}).AsInteger(), 7);

    Variant typed = VarArrayCreate({0, 1}, varBoolean); // a conversion is due: refused
    Variant one = 1, yes = true;
    // The integer 1 would first have to become a Boolean; the true below already has the element
    // type and is accepted.
    EXPECT_FALSE(VarArrayPutFast(typed, 0, one));
    EXPECT_TRUE(VarArrayPutFast(typed, 0, yes));
    EXPECT_TRUE(VarArrayGet(typed, {0}).AsBoolean());
    Variant grid = VarArrayCreate({0, 1, 0, 1}, varVariant);
    // One index cannot address an element of a two-dimensional array, so the fast paths refuse it
    // in both directions.
    EXPECT_FALSE(VarArrayPutFast(grid, 0, one));
    EXPECT_FALSE(VarArrayGetFast(grid, 0, got));

    // Shared one-character strings: equal to a new one, and copies never free them.
    {
        Variant c = VarCharString(u'a');
        EXPECT_FALSE(c.IsManaged()); // copies and drops count nothing
        Variant d = c;
        d += Variant(u"b"); // changed in place only when not shared: a new string here
        EXPECT_EQ(d.RawString(), u"ab");
    }
    EXPECT_EQ(VarCharString(u'a').RawString(), u"a");
    EXPECT_EQ(VarCharString(0xFF).RawString(), String(1, Char(0xFF)));
}

TEST(nvVariant, ByReferenceVariants) {
    Variant target = 41;
    // Holds the address of target and no copy of its value, so target must stay alive as long as
    // ref is used. Reading text, adding and the numeric test all go through to the 41 behind it.
    Variant ref = Variant::ByRef(&target);
    EXPECT_EQ(ref.VType(), varByRef | varVariant);
    EXPECT_EQ(VarToStr(ref), u"41");
    EXPECT_TRUE(ref + Variant(1) == Variant(42));
    EXPECT_TRUE(VarIsNumeric(ref));
    EXPECT_EQ(VarTypeAsText(ref.VType()), u"Ref to Variant");
}

TEST(nvVariant, BadInputRaisesCleanly) {
    const ScopedFormatSettings pin(TFormatSettings::Invariant());
    // Malformed numbers: the runtime's cast error, never a crash or a partial value.
    for (const char16_t *text : {u"", u" ", u"-", u"+", u"1e", u"--1", u"1.2.3", u"0x", u"$",
                                 u"1e99999", u"\u0661", u"12\u00A0", u"nan", u"inf"}) {
        SCOPED_TRACE(utf8(text));
        // Being read directly and being used in a sum must refuse the same texts. The list
        // includes a digit from another script and a trailing no-break space, so only ASCII digits
        // count and not every kind of blank is trimmed.
        EXPECT_THROW((void)Variant(text).AsDouble(), EVariantTypeCastError);
        EXPECT_THROW((void)(Variant(text) + Variant(1)), EVariantTypeCastError);
    }
    // This text is a well-formed number that is merely too large for Int64, so it raises the
    // overflow error and not the cast error.
    EXPECT_THROW((void)Variant(u"99999999999999999999999").AsInt64(), EVariantOverflowError);
    // Invalid UTF-8 becomes U+FFFD; unpaired surrogates survive as text and become '?' in
    // the byte-string code page.
    Variant bad("\xFF\xC3(");
    // The byte C3 asks for a continuation byte, and '(' is none. Only C3 is replaced, and '(' is
    // kept as a character of its own.
    EXPECT_EQ(bad.RawString(), u"\uFFFD\uFFFD(");
    String lone(1, char16_t(0xD800));
    Variant sur(lone + u"x");
    EXPECT_EQ(sur.AsAnsiString(), "?x");
    // Texts compare by code unit, and 0xD800 is above 'x' at 0x78.
    EXPECT_TRUE(VarCompareValue(sur, Variant(u"x")) == vrGreaterThan);
    EXPECT_THROW((void)sur.AsDouble(), EVariantTypeCastError);
    // A by-reference cycle ends instead of looping.
    Variant a, b;
    a = Variant::ByRef(&b);
    b = Variant::ByRef(&a);
    // The answer is not looked at; the point is that the call returns.
    EXPECT_NO_FATAL_FAILURE((void)VarIsNull(a));
}

TEST(nvVariant, TextsFollowFormatSettings) {
    const ScopedFormatSettings pin(TFormatSettings::Create(u"de-DE"));
    EXPECT_EQ(Variant(2.5).AsString(), u"2,5");
    EXPECT_EQ(Variant::FromCurrency(12345).AsString(), u"1,2345");
    EXPECT_TRUE(VarSameValue(Variant(u"1,5") + Variant(1), Variant(2.5)));
    // With a decimal comma in force, the point is no longer a decimal sign, so this text is not a
    // number.
    EXPECT_THROW((void)Variant(u"1.5").AsDouble(), EVariantTypeCastError);
    Variant d = VarAsType(Variant(u"15.03.2023"), varDate);
    // A date is held as a double, so it can be compared directly with the value EncodeDate
    // returns.
    EXPECT_DOUBLE_EQ(d.RawDouble(), EncodeDate(2023, 3, 15));
    EXPECT_EQ(VarToStr(d), u"15.03.2023");
    // Half a day added gives noon. The time is written only when there is one: the plain date
    // above has no time part in its text.
    EXPECT_EQ(VarToStr(Variant::FromDateTime(EncodeDate(2023, 3, 15) + 0.5)),
              u"15.03.2023 12:00:00");
}
