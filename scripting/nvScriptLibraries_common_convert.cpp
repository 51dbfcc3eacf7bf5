// Global script functions: conversions, Variants, numbers and dates.
#include "foundation/nvConversion.h"
#include "foundation/nvDateTime.h"
#include "foundation/nvExceptions.h"
#include "foundation/nvMath.h"
#include "foundation/nvRandom.h"
#include "foundation/nvSysUtils.h"
#include "foundation/nvTypes.h"
#include "scripting/nvScriptLibraries_common_internal.h"

#include <vector>

namespace nv::common_functions {

namespace {

// Binds the conversion, Variant, number and date functions of the script language to the
// foundation routines behind them. addConversions registers a name with a callback that reads its
// arguments from the CallContext, calls one routine and hands the answer back through
// ReturnOutputArg. addVar1 shortens this for functions of a single Variant. The two helpers above
// it do work of their own: roundMode turns a script's mode number into the rounding enum for
// RoundExt and RoundToExt, and startOfAWeek does the calendar arithmetic for StartOfAWeek. The
// callbacks keep nothing between calls.
TFPURoundingMode roundMode(int32_t mode) {
    switch (mode) {
    case 1:
        return rmDown;
    case 2:
        return rmUp;
    case 3:
        return rmTruncate;
    // Mode 0 and every number not listed, negative ones included, round to nearest, so an unknown
    // mode does not raise.
    default:
        return rmNearest;
    }
}

// Midnight of day Day (1 Monday .. 7 Sunday) of ISO 8601 week Week of Year.
TDateTime startOfAWeek(int32_t Year, int32_t Week, int32_t Day) {
    // Checked before any arithmetic, since day 8 would otherwise slide silently into the next
    // week. Week 53 passes here for every year and is tested again below.
    if (Week < 1 || Week > 53 || Day < 1 || Day > 7)
        throw EConvertError(u"invalid week " + IntToStr(Week) + u" or day " + IntToStr(Day));
    // 4 January lies in ISO week 1 of its year by definition, so the Monday of its week starts
    // week 1, even when that Monday falls in the old year.
    const TDateTime jan4 = EncodeDate(Year, 1, 4);
    // DayOfWeek counts from 1 for Sunday to 7 for Saturday. Sunday gives (1 + 5) % 7 + 1 = 7,
    // Monday (2 + 5) % 7 + 1 = 1.
    const int isoDay = (DayOfWeek(jan4) + 5) % 7 + 1; // 1 Monday .. 7 Sunday
    const TDateTime monday = jan4 - (isoDay - 1);
    // For 2020, 4 January is a Saturday (isoDay 6), so week 1 starts on 30 December 2019 and the
    // result for week 1, day 1 lies outside the year asked for.
    const TDateTime result = monday + (Week - 1) * 7 + (Day - 1);
    if (Week == 53) {
        // Only years whose 28 December lies in week 53 have one.
        const TDateTime dec28 = EncodeDate(Year, 12, 28);
        // Day - 1 is taken off again so that the Monday of the week is compared, whatever day was
        // asked for. 2020 gives Monday 28 December and passes; 2021 gives 3 January 2022 and
        // raises.
        if (result - (Day - 1) > dec28)
            throw EConvertError(IntToStr(Year) + u" has no week 53");
    }
    return result;
}

using VarFn = Variant (*)(const Variant &);

// Dereferences the argument first, so fn sees the value and not a reference to a script variable.
// VarFn is a plain function pointer, so the lambdas passed in cannot capture anything.
void addVar1(Library &Lib, const char16_t *name, ResultKind kind, VarFn fn) {
    Lib.AddFunction(
        name, 1, [fn](CallContext &ctx) { ctx.ReturnOutputArg(fn(ctx.GetInputArg(0).Deref())); },
        kind);
}

} // namespace

// Functions that write to an argument pass a bit mask as the last value of their registration,
// with the bit of that argument set, as VarArrayReDim does for argument 0.
void addConversions(Library &Lib) {
    // The value goes through text first, so StrToBool judges words whatever type the script
    // passed.
    addVar1(Lib, u"StrToBool", ResultKind::Boolean,
            [](const Variant &v) { return Variant(TnvConversion::StrToBool(VarToStr(v))); });
    addVar1(Lib, u"BoolToStr", ResultKind::String,
            [](const Variant &v) { return Variant(TnvConversion::BoolToStr(v.AsBoolean())); });
    addVar1(Lib, u"StrToReal", ResultKind::Float, [](const Variant &v) {
        return Variant(TnvConversion::StrToReal(VarToStr(v), true, 0));
    });
    Lib.AddFunction(
        u"RealToStr", 2,
        [](CallContext &ctx) {
            ctx.ReturnOutputArg(ansiResult(
                TnvConversion::RealToStr(ctx.GetInputArgAsFloat(0), ctx.GetInputArgAsInteger(1))));
        },
        ResultKind::String);
    // Min and Max: on equal values the second argument wins.
    Lib.AddFunction(
        u"Min", 2,
        [](CallContext &ctx) {
            const double a = ctx.GetInputArgAsFloat(0), b = ctx.GetInputArgAsFloat(1);
            // Both values are compared as doubles, so two integers also give a float. A comparison
            // with NaN is false, so Min(NaN, 1) gives 1 but Min(1, NaN) gives NaN.
            ctx.ReturnOutputArg(Variant(a < b ? a : b));
        },
        ResultKind::Variant);
    Lib.AddFunction(
        u"Max", 2,
        [](CallContext &ctx) {
            const double a = ctx.GetInputArgAsFloat(0), b = ctx.GetInputArgAsFloat(1);
            // NaN behaves as in Min: the comparison is false and the second argument is returned.
            ctx.ReturnOutputArg(Variant(a > b ? a : b));
        },
        ResultKind::Variant);
    Lib.AddFunction(
        u"RoundExt", 2,
        [](CallContext &ctx) {
            const TFPURoundingMode mode = roundMode(ctx.GetInputArgAsInteger(1));
            ctx.ReturnOutputArg(Variant(
                static_cast<long long>(TnvMath::RoundExt(ctx.GetInputArgAsFloat(0), mode))));
        },
        ResultKind::Int64);
    Lib.AddFunction(
        u"RoundToExt", 3,
        [](CallContext &ctx) {
            const TFPURoundingMode mode = roundMode(ctx.GetInputArgAsInteger(1));
            ctx.ReturnOutputArg(Variant(
                TnvMath::RoundToExt(ctx.GetInputArgAsFloat(0), mode, ctx.GetInputArgAsInteger(2))));
        },
        ResultKind::Float);
    Lib.AddFunction(
        u"RandomEx", 1,
        [](CallContext &ctx) {
            // Zero and negative ranges raise here and never reach Random.
            const int32_t range = ctx.GetInputArgAsInteger(0);
            if (range < 1)
                throw EArgumentOutOfRangeException(u"RandomEx needs a range of at least 1, not " +
                                                   IntToStr(range));
            ctx.ReturnOutputArg(Variant(TnvRandom::Random(range)));
        },
        ResultKind::Variant);
    Lib.AddFunction(
        u"GetDamerauLevenshteinDistance", 2,
        [](CallContext &ctx) {
            ctx.ReturnOutputArg(
                Variant(TnvMath::GetDamerauLevenshteinDistance(strArg(ctx, 0), strArg(ctx, 1))));
        },
        ResultKind::Float);
    Lib.AddFunction(
        u"GetDamerauLevenshteinAccuracy", 2,
        [](CallContext &ctx) {
            ctx.ReturnOutputArg(
                Variant(TnvMath::GetDamerauLevenshteinAccuracy(strArg(ctx, 0), strArg(ctx, 1))));
        },
        ResultKind::Float);

    // Variants.
    addVar1(Lib, u"VarToStr", ResultKind::String,
            [](const Variant &v) { return Variant(TnvTypes::VarToStr(v)); });
    // Calls the same routine as VarToStr; just the declared result kind differs.
    addVar1(Lib, u"VarToWideStr", ResultKind::WideString,
            [](const Variant &v) { return Variant(TnvTypes::VarToStr(v)); });
    addVar1(Lib, u"VarToBoolean", ResultKind::Boolean,
            [](const Variant &v) { return Variant(TnvTypes::VarToBoolean(v)); });
    addVar1(Lib, u"VarToFloat", ResultKind::Float,
            [](const Variant &v) { return Variant(TnvTypes::VarToFloat(v)); });
    addVar1(Lib, u"VarToInt64", ResultKind::Int64, [](const Variant &v) {
        return Variant(static_cast<long long>(TnvTypes::VarToInt64(v)));
    });
    addVar1(Lib, u"VarToInteger", ResultKind::Integer,
            [](const Variant &v) { return Variant(TnvTypes::VarToInteger(v)); });
    // VarAsType already yields a Variant of type varDate, so it is returned without being wrapped
    // again.
    addVar1(Lib, u"VarToDateTime", ResultKind::Variant,
            [](const Variant &v) { return VarAsType(v, varDate); });
    addVar1(Lib, u"VarIsNull", ResultKind::Boolean,
            [](const Variant &v) { return Variant(v.IsNull()); });
    addVar1(Lib, u"VarIsEmpty", ResultKind::Boolean,
            [](const Variant &v) { return Variant(v.IsEmpty()); });
    addVar1(Lib, u"VarIsArray", ResultKind::Boolean,
            [](const Variant &v) { return Variant(v.IsArray()); });
    addVar1(Lib, u"VarIsInitial", ResultKind::Boolean,
            [](const Variant &v) { return Variant(TnvTypes::VarIsInitial(v)); });
    // As addVar1 has dereferenced the argument, this is the type code of the value itself, not
    // that of a reference.
    addVar1(Lib, u"VarType", ResultKind::Integer,
            [](const Variant &v) { return Variant(int32_t(v.VType())); });
    addVar1(Lib, u"VarToStrExt", ResultKind::String,
            [](const Variant &v) { return Variant(TnvTypes::VarToStrExt(v)); });
    Lib.AddFunction(
        u"StrToVarExt", 2,
        [](CallContext &ctx) {
            // The type code is cut to 16 bits without a range check: 65544 arrives as 8.
            ctx.ReturnOutputArg(TnvTypes::StrToVarExt(
                strArg(ctx, 0), static_cast<uint16_t>(ctx.GetInputArgAsInteger(1))));
        },
        ResultKind::Variant);
    Lib.AddFunction(
        u"VarArrayReDim", 2,
        [](CallContext &ctx) {
            Variant arr = ctx.GetInputArg(0).Deref();
            const int32_t high = ctx.GetInputArgAsInteger(1);
            if (!arr.IsArray())
                throw EVariantInvalidArgError(
                    std::string_view("VarArrayReDim needs a Variant array"));
            // A resize affects the last dimension alone, so the low bound checked below must be
            // read from that dimension.
            const int32_t dims = VarArrayDimCount(arr);
            const int32_t low = VarArrayLowBound(arr, dims);
            // A negative bound (or one below the low bound minus 1) is never a size.
            if (int64_t(high) < int64_t(low) - 1 || (high < 0 && low >= 0))
                throw EVariantBadIndexError(u"VarArrayReDim: invalid high bound " + IntToStr(high) +
                                            u" (low bound " + IntToStr(low) + u")");
            VarArrayRedim(arr, high);
            // The function has no result of its own; the resized array reaches the script through
            // argument 0, and only after the checks and the resize went through.
            ctx.SetInputArg(0, std::move(arr));
        },
        ResultKind::None, 0, 1u << 0);

    // Dates and times.
    Lib.AddFunction(
        u"StrToDateExt", 2,
        [](CallContext &ctx) {
            const AnsiString format = ansiArg(ctx, 1);
            const TDateTime d = TnvDateTime::StrToDateExt(
                strArg(ctx, 0), std::vector<AnsiString>{format}, TDateTime(0));
            // A result of 0 counts as failure. Day 0 of TDateTime is 30 December 1899, so that
            // date raises as well.
            if (d == 0)
                throw Exception(u"invalid date AnsiString (" + AnsiToString(format) + u")");
            ctx.ReturnOutputArg(Variant::FromDateTime(d));
        },
        ResultKind::Variant);
    Lib.AddFunction(
        u"ReformatDateTime", 2,
        [](CallContext &ctx) {
            const String format = strArg(ctx, 0), text = strArg(ctx, 1);
            // Starts as the input, so text that is no date comes back unchanged, and so does a
            // date whose formatting raises.
            String out = text;
            try {
                TDateTime dt = 0;
                if (TryStrToDateTime(text, dt))
                    out = FormatDateTime(format, dt);
            } catch (const std::exception &) {
                out = text;
            }
            ctx.ReturnOutputArg(Variant(std::move(out)));
        },
        ResultKind::String);
    Lib.AddFunction(
        u"TimeStampStrToDateTime", 1,
        [](CallContext &ctx) {
            // The argument passes through the system code page and back, so the parser sees only
            // characters that page can hold.
            ctx.ReturnOutputArg(Variant::FromDateTime(
                TnvDateTime::TimeStampStrToDateTime(AnsiToString(ansiArg(ctx, 0)))));
        },
        ResultKind::Variant);
    Lib.AddFunction(
        u"DateTimeToTimeStampStr", 1,
        [](CallContext &ctx) {
            // The date is read as a float: whole days before the point, the time of day as a
            // fraction after it.
            ctx.ReturnOutputArg(
                ansiResult(TnvDateTime::DateTimeToTimeStampStr(ctx.GetInputArgAsFloat(0), false)));
        },
        ResultKind::String);
    Lib.AddFunction(
        u"StartOfAWeek", 3,
        [](CallContext &ctx) {
            ctx.ReturnOutputArg(Variant::FromDateTime(startOfAWeek(ctx.GetInputArgAsInteger(0),
                                                                   ctx.GetInputArgAsInteger(1),
                                                                   ctx.GetInputArgAsInteger(2))));
        },
        ResultKind::Variant);
}

} // namespace nv::common_functions
