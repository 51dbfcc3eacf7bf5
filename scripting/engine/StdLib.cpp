// StdLib: the standard library every engine instance starts with (runtime functions, TObject,
// the exception classes, Variant and array helpers, output).
#include "scripting/engine/StdLib.h"
#include "scripting/engine/StdLib_internal.h"

#include "foundation/nvCase.h"
#include "foundation/nvRandom.h"
#include "foundation/nvSysUtils.h"
#include "foundation/nvUnicode.h"
#include "scripting/engine/Engine.h"
#include "scripting/engine/Vm.h"

#include <chrono>
#include <cmath>
#include <random>
#include <thread>

namespace nv::engine {

// Builds the System library once per process and shares it, read-only, through StandardLibrary.
// build() adds TObject first, because the exception and string list classes take it as parent,
// then the groups of functions and constants, mostly as small lambdas over the runtime functions.
// The stdlib helpers at the top do the shared array, length and text work. Since script values may
// be references, code that looks at a value's type calls Deref first. Long loops ask the engine
// through CheckHalt or Halted whether the script was stopped.
std::vector<Variant> stdlib::ArrayValues(const Variant &v) {
    const Variant &d = v.Deref();
    std::vector<Variant> out;
    if (!d.IsArray()) {
        // Unassigned gives an empty list; another single value, Null included, gives a list of
        // one.
        if (!d.IsEmpty())
            out.push_back(d);
        return out;
    }
    const std::vector<Variant> dataAll = VarArrayElements(d);
    const size_t n = dataAll.size();
    const Variant *data = dataAll.data();
    out.assign(data, data + n);
    return out;
}

String FormatText(const String &fmt, const std::vector<Variant> &args) {
    return Format(fmt, args);
}

// Only the first dimension of an array counts: bounds 1..5 give 5 - 1 + 1 = 5, and an empty array
// 0..-1 gives 0. A value that is neither string, array nor nil is measured by the text TextOf
// gives for it.
int64_t stdlib::LengthOf(const Variant &v) {
    const Variant &d = v.Deref();
    // Strings are tested first as the common case. The length is in Char units, so a character
    // stored as a surrogate pair counts as 2.
    if (d.VType() == varUString) [[likely]]
        return int64_t(d.RawString().size());
    if (d.IsArray())
        return d.IsArray() && VarArrayDimCount(d) > 0
                   ? int64_t(VarArrayHighBound(d, 1)) - VarArrayLowBound(d, 1) + 1
                   : 0;
    if (d.IsEmpty() || d.IsNull() || (d.IsObject() && !d.RawObject())) // nil: an empty array
        return 0;
    String scratch;
    return int64_t(TextOf(d, scratch).size());
}

// The caller provides room for unit.size() * times characters at out; nothing is checked here.
void stdlib::FillRepeated(const Engine &e, Char *out, StringView unit, size_t times) {
    constexpr size_t kChunk = size_t(1) << 20;
    if (unit.size() == 1) {
        for (size_t k = 0; k < times; k += kChunk) {
            const size_t n = std::min(kChunk, times - k);
            std::fill_n(out + k, n, unit[0]);
            // With 2,500,000 repeats the chunks are 1,048,576, 1,048,576 and 402,848, and the
            // engine is asked after the two full ones. Short fills never pay for the check.
            if (n == kChunk)
                e.CheckHalt();
        }
        return;
    }
    // Counts characters, not copies, so the interval stays about the same for short and long
    // units: a unit of 3 is checked after 349,526 copies.
    size_t sinceCheck = 0;
    for (size_t k = 0; k < times; ++k) {
        std::copy(unit.begin(), unit.end(), out);
        out += unit.size();
        sinceCheck += unit.size();
        if (sinceCheck >= kChunk) {
            sinceCheck = 0;
            e.CheckHalt();
        }
    }
}

// dims holds one length per nesting level and count says how many are left. The result is returned
// and not stored, so the caller has to assign it.
Variant stdlib::ResizeArray(const Engine &e, const Variant &v, const int64_t *dims, size_t count) {
    if (count == 0)
        throw EVariantBadIndexError(std::string_view("SetLength needs a length"));
    int64_t n = dims[0];
    // The cast turns a negative length into a huge one: -1 arrives as 18446744073709551615, so one
    // upper limit catches both cases.
    e.CheckArrayLength(uint64_t(n));
    // Array bounds are 32-bit, so this must precede the int32_t casts below, which would otherwise
    // cut the length short.
    if (n > INT32_MAX)
        throw EOutOfMemory(std::string_view("Out of memory"));
    const Variant &d = v.Deref();
    Variant arr;
    if (d.IsArray() && VarArrayDimCount(d) == 1) {
        arr = d;
        // The lower bound is kept: low 1 with length 5 gives high 1 + 5 - 1 = 5, and low 0 with
        // length 0 gives -1, an empty array.
        VarArrayRedim(arr, VarArrayLowBound(arr, 1) + int32_t(n) - 1);
    } else {
        // A value that is not a one-dimensional array is replaced by a new array, and its old
        // content is not carried over.
        arr = VarArrayCreate({0, int32_t(n) - 1}, varVariant);
    }
    // Further lengths apply to each element in turn: {2, 3} makes an outer array of 2 whose
    // elements are each resized to 3.
    if (count > 1) {
        int32_t lo = VarArrayLowBound(arr, 1);
        for (int32_t k = 0; k < int32_t(n); ++k) {
            Variant inner = VarArrayGet(arr, {lo + k});
            VarArrayPut(arr, Variant(), {lo + k}); // the inner array stays unshared
            inner = ResizeArray(e, inner, dims + 1, count - 1);
            VarArrayPut(arr, inner, {lo + k});
            // True for k = 65535, 131071 and so on, that is once in 65,536 elements.
            if ((k & 0xFFFF) == 0xFFFF)
                e.CheckHalt();
        }
    }
    return arr;
}

// Copies the part CopyView selects into a String of its own, so the result does not depend on the
// storage behind s.
String stdlib::CopyStr(StringView s, int64_t index, int64_t count) {
    return String(CopyView(s, index, count));
}

namespace {

// The classes from the table get no constructors or properties of their own; they rely on those
// added to Exception here.
void addExceptionClasses(Library &lib, ClassDef &object) {
    ClassDef &exc = lib.AddClass(u"Exception", &object);
    auto make = [](CallContext &ctx, String msg) {
        // The class comes from the object being constructed, so the same constructor can serve
        // derived classes. Without a current object the class stays null and the name falls back
        // to Exception.
        const ClassDef *cls = ctx.CurrentObject() ? ctx.CurrentObject()->Class() : nullptr;
        String name = cls ? cls->Name() : String(u"Exception");
        ctx.ReturnOutputArg(
            Variant(static_cast<VarObject *>(new ExceptionObject(cls, std::move(msg), name))));
    };
    exc.AddConstructor(u"Create", 1,
                       [make](CallContext &ctx) { make(ctx, ctx.GetInputArgAsString(0)); });
    exc.AddConstructor(u"CreateFmt", 2, [make](CallContext &ctx) {
        // ArrayValues lets a script pass a single value where an array of arguments is expected;
        // it counts as one argument.
        make(ctx, FormatText(ctx.GetInputArgAsString(0), stdlib::ArrayValues(ctx.GetInputArg(1))));
    });
    exc.AddProperty(
        u"Message", 0,
        [](CallContext &ctx) {
            // When the current object is not an ExceptionObject, reading Message gives Unassigned
            // and writing it does nothing.
            auto *eo = AsExceptionObject(ctx.CurrentObject());
            ctx.ReturnOutputArg(eo ? Variant(eo->Message) : Variant());
        },
        [](CallContext &ctx) {
            if (auto *eo = AsExceptionObject(ctx.CurrentObject()))
                eo->Message = ctx.GetInputArgAsString(0);
        });
    // The runtime's exception classes with their parents, so "on E: EIntError" also catches
    // EDivByZero.
    static const char *const tree[][2] = {
        {"EAbort", "Exception"},
        {"EConvertError", "Exception"},
        {"EArgumentException", "Exception"},
        {"EArgumentOutOfRangeException", "EArgumentException"},
        {"EArgumentNilException", "EArgumentException"},
        {"EEncodingError", "Exception"},
        {"ENotSupportedException", "Exception"},
        {"ENotImplemented", "Exception"},
        {"EInvalidOperation", "Exception"},
        {"EInvalidPointer", "Exception"},
        {"EInvalidCast", "Exception"},
        {"EAccessViolation", "Exception"},
        {"EOutOfMemory", "Exception"},
        {"EStackOverflow", "Exception"},
        {"EListError", "Exception"},
        {"EStringListError", "Exception"},
        {"EStreamError", "Exception"},
        {"EFOpenError", "EStreamError"},
        {"EFCreateError", "EStreamError"},
        {"EReadError", "EStreamError"},
        {"EWriteError", "EStreamError"},
        {"EInOutError", "Exception"},
        {"EOSError", "Exception"},
        {"EExternal", "Exception"},
        {"EIntError", "EExternal"},
        {"EDivByZero", "EIntError"},
        {"ERangeError", "EIntError"},
        {"EIntOverflow", "EIntError"},
        {"EMathError", "EExternal"},
        {"EInvalidOp", "EMathError"},
        {"EZeroDivide", "EMathError"},
        {"EOverflow", "EMathError"},
        {"EUnderflow", "EMathError"},
        {"EVariantError", "Exception"},
        {"EVariantTypeCastError", "EVariantError"},
        {"EVariantOverflowError", "EVariantError"},
        {"EVariantInvalidOpError", "EVariantError"},
        {"EVariantInvalidArgError", "EVariantError"},
        {"EVariantBadVarTypeError", "EVariantError"},
        {"EVariantBadIndexError", "EVariantError"},
        {"EVariantArrayLockedError", "EVariantError"},
        {"EVariantArrayCreateError", "EVariantError"},
        {"EVariantNotAnArrayError", "EVariantError"},
        {"EVariantArgNotOptionalError", "EVariantError"},
        {"EVariantDispatchError", "EVariantError"},
        {"ERegularExpressionError", "Exception"},
        {"EJSONException", "Exception"},
    };
    // Parents are looked up in the library being filled, so a row must stand below its parent's
    // row: EExternal, then EIntError, then EDivByZero.
    for (auto &[name, parent] : tree)
        lib.AddClass(Utf8ToString(name), lib.FindClass(Utf8ToString(parent)));
}

void addNumbers(Library &lib) {
    lib.AddFunction(u"Abs", [](const Variant &v) -> Variant {
        const Variant &d = v.Deref();
        // Integers stay integers and everything else goes through Double: -3 gives 3, -2.5 gives
        // 2.5.
        if (d.IsInteger())
            return d.AsInt64() < 0 ? VarNeg(d) : d;
        return Variant(std::fabs(d.AsDouble()));
    });
    // Round (half to even), Trunc, Ceil and Floor give Integer, or Int64 beyond it; values
    // beyond Int64 (and NaN) raise instead of giving the smallest integer.
    auto integral = [&lib](const char16_t *name, double (*fn)(double)) {
        // The registered function keeps only fn, by value. The reference to lib is used during
        // registration and is not stored.
        lib.AddFunction(name, [fn](double v) -> Variant {
            double r = fn(v);
            // Written as a negated range so that NaN, which fails every comparison, raises too.
            // The upper bound is exclusive because 2^63 itself does not fit Int64. The test must
            // come before the casts, since converting a double that is out of range is undefined
            // in C++.
            if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0))
                throw EInvalidOp(std::string_view("Invalid floating point operation"));
            // 7.0 comes back as Integer, 3000000000.0 as Int64.
            if (r >= INT32_MIN && r <= INT32_MAX)
                return Variant(int32_t(r));
            return Variant(static_cast<long long>(r));
        });
    };
    // nearbyint follows the current rounding mode, which is half to even by default: 2.5 gives 2,
    // 3.5 gives 4.
    integral(u"Round", [](double v) { return std::nearbyint(v); });
    integral(u"Trunc", [](double v) { return std::trunc(v); });
    integral(u"Ceil", [](double v) { return std::ceil(v); });
    // For -2.5, Floor gives -3 while Trunc and Ceil give -2.
    integral(u"Floor", [](double v) { return std::floor(v); });
    // Stays a Double, so unlike Trunc it has no range limit and does not raise for large values.
    lib.AddFunction(u"Int", [](double v) { return std::trunc(v); });
    // Keeps the sign of the value: -2.75 gives -0.75.
    lib.AddFunction(u"Frac", [](double v) { return v - std::trunc(v); });
    lib.AddFunction(u"Sqrt", [](double v) { return std::sqrt(v); });
    lib.AddFunction(u"Sqr", [](const Variant &v) { return VarMul(v, v); });
    lib.AddFunction(u"Power", [](double a, double b) { return std::pow(a, b); });
    lib.AddFunction(u"Exp", [](double a) { return std::exp(a); });
    lib.AddFunction(u"Ln", [](double a) { return std::log(a); });
    lib.AddFunction(u"Pi", []() { return M_PI; });
    // Testing the low bit also works for negative numbers, where a remainder by 2 would be -1.
    lib.AddFunction(u"Odd", [](int64_t v) { return (v & 1) != 0; });
    // Min and Max both return the first argument when the two compare equal, which shows when they
    // differ in type.
    lib.AddFunction(u"Min", [](const Variant &a, const Variant &b) { return b < a ? b : a; });
    lib.AddFunction(u"Max", [](const Variant &a, const Variant &b) { return a < b ? b : a; });
    lib.AddFunction(
        u"Random", 1,
        [](CallContext &ctx) {
            if (ctx.InputArgCount() == 0) {
                ctx.ReturnOutputArg(Variant(TnvRandom::Random()));
                return;
            }
            // Without an argument the result comes from the parameterless Random; with one, zero
            // or a negative limit gives 0 and draws no number.
            int32_t n = ctx.GetInputArgAsInteger(0);
            ctx.ReturnOutputArg(Variant(n <= 0 ? 0 : TnvRandom::Random(n)));
        },
        ResultKind::Variant, 1);
    lib.AddFunction(u"Randomize", []() { TnvRandom::Randomize(); });
    lib.AddConstant(u"MaxInt", Variant(int32_t(INT32_MAX)));
}

void addDates(Library &lib) {
    lib.AddFunction(u"Now", []() { return Variant::FromDateTime(Now()); });
    lib.AddFunction(u"Date", []() { return Variant::FromDateTime(Date()); });
    lib.AddFunction(u"Time", []() { return Variant::FromDateTime(Time()); });
    lib.AddFunction(u"FormatDateTime", [](const String &f, const Variant &dt) {
        return FormatDateTime(f, dt.AsDateTime());
    });
    lib.AddFunction(u"DateToStr", [](const Variant &dt) { return DateToStr(dt.AsDateTime()); });
    lib.AddFunction(u"TimeToStr", [](const Variant &dt) { return TimeToStr(dt.AsDateTime()); });
    lib.AddFunction(u"DateTimeToStr",
                    [](const Variant &dt) { return DateTimeToStr(dt.AsDateTime()); });
    lib.AddFunction(u"StrToDate",
                    [](const String &s) { return Variant::FromDateTime(StrToDate(s)); });
    lib.AddFunction(u"StrToDateTime",
                    [](const String &s) { return Variant::FromDateTime(StrToDateTime(s)); });
    lib.AddFunction(u"EncodeDate", [](int32_t y, int32_t m, int32_t d) {
        return Variant::FromDateTime(EncodeDate(y, m, d));
    });
    lib.AddFunction(u"EncodeTime", [](int32_t h, int32_t n, int32_t s, int32_t z) {
        return Variant::FromDateTime(EncodeTime(h, n, s, z));
    });
    lib.AddFunction(u"DecodeDate", [](const Variant &dt, int32_t &y, int32_t &m, int32_t &d) {
        // Decoding into locals means that y, m and d keep their old values if the conversion or
        // the decoding raises. DecodeTime follows the same pattern.
        int yy, mm, dd;
        DecodeDate(dt.AsDateTime(), yy, mm, dd);
        y = yy;
        m = mm;
        d = dd;
    });
    lib.AddFunction(u"DecodeTime",
                    [](const Variant &dt, int32_t &h, int32_t &n, int32_t &s, int32_t &z) {
                        int hh, nn, ss, zz;
                        DecodeTime(dt.AsDateTime(), hh, nn, ss, zz);
                        h = hh;
                        n = nn;
                        s = ss;
                        z = zz;
                    });
    lib.AddFunction(u"DayOfWeek",
                    [](const Variant &dt) { return int32_t(DayOfWeek(dt.AsDateTime())); });
    lib.AddFunction(u"IncDay", [](const Variant &dt, int32_t n) {
        // A date-time counts in days, so adding 2 to 45000.75 gives 45002.75, the same time two
        // days later. A negative n goes back.
        return Variant::FromDateTime(dt.AsDateTime() + n);
    });
    lib.AddFunction(u"GetTickCount", []() {
        using namespace std::chrono;
        // The mask keeps the low 32 bits, so the count starts again at 0 after 4,294,967,296 ms,
        // about 49.7 days. The clock has no fixed origin, so only differences between two calls
        // mean something.
        return int64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count() &
                       0xFFFFFFFF);
    });
    // Sleeps in slices so that a halted script does not wait out a long delay.
    lib.AddFunction(
        u"Sleep", 1,
        [](CallContext &ctx) {
            using namespace std::chrono;
            const int64_t ms = ctx.GetInputArg(0).AsInt64();
            // The deadline is fixed once, so slices that oversleep do not add up. A negative delay
            // counts as 0 and ends at the first test.
            const auto end = steady_clock::now() + milliseconds(std::max<int64_t>(ms, 0));
            // A halt ends the wait quietly, after at most about one slice; nothing is raised here.
            while (!ctx.GetEngine().Halted()) {
                const auto now = steady_clock::now();
                if (now >= end)
                    break;
                // Sleep(120) waits roughly 50, 50 and 20 ms. The template argument is needed
                // because the two durations may differ in type.
                std::this_thread::sleep_for(
                    std::min<steady_clock::duration>(end - now, milliseconds(50)));
            }
        },
        ResultKind::None);
}

void addVariants(Library &lib) {
    lib.AddConstant(u"Null", Variant::MakeNull());
    lib.AddConstant(u"Unassigned", Variant());
    static const std::pair<const char16_t *, int32_t> codes[] = {
        {u"varEmpty", varEmpty},       {u"varNull", varNull},       {u"varSmallint", varSmallint},
        {u"varInteger", varInteger},   {u"varSingle", varSingle},   {u"varDouble", varDouble},
        {u"varCurrency", varCurrency}, {u"varDate", varDate},       {u"varOleStr", varOleStr},
        {u"varDispatch", varDispatch}, {u"varError", varError},     {u"varBoolean", varBoolean},
        {u"varVariant", varVariant},   {u"varUnknown", varUnknown}, {u"varShortInt", varShortInt},
        {u"varByte", varByte},         {u"varWord", varWord},       {u"varLongWord", varLongWord},
        {u"varInt64", varInt64},       {u"varString", varString},   {u"varUString", varUString},
        {u"varTypeMask", varTypeMask}, {u"varArray", varArray},     {u"varByRef", varByRef},
    };
    // The codes are registered as Integer constants, the type VarType returns, so scripts can
    // compare them directly.
    for (auto &[n, c] : codes)
        lib.AddConstant(n, Variant(c));
    // These tests look through references first; without Deref they would describe the reference
    // and not the value it leads to.
    lib.AddFunction(u"VarType", [](const Variant &v) { return int32_t(VarType(v.Deref())); });
    lib.AddFunction(u"VarIsNull", [](const Variant &v) { return VarIsNull(v.Deref()); });
    lib.AddFunction(u"VarIsEmpty", [](const Variant &v) { return VarIsEmpty(v.Deref()); });
    lib.AddFunction(u"VarIsArray", [](const Variant &v) { return VarIsArray(v.Deref()); });
    lib.AddFunction(u"VarIsStr", [](const Variant &v) { return VarIsStr(v.Deref()); });
    lib.AddFunction(u"VarIsNumeric", [](const Variant &v) { return VarIsNumeric(v.Deref()); });
    lib.AddFunction(u"VarToStr", [](const Variant &v) { return VarToStr(v.Deref()); });
    lib.AddFunction(u"VarAsType",
                    [](const Variant &v, int32_t t) { return VarAsType(v.Deref(), TVarType(t)); });
    // A single value becomes an array of one element, and Unassigned an empty list of elements.
    lib.AddFunction(u"VarArrayOf",
                    [](const Variant &v) { return VarArrayOf(stdlib::ArrayValues(v)); });
    lib.AddFunction(u"VarArrayCreate", 2, [](CallContext &ctx) {
        std::vector<Variant> b = stdlib::ArrayValues(ctx.GetInputArg(0));
        int32_t vt = ctx.GetInputArgAsInteger(1);
        // Must come before the loop, which reads the bounds in pairs and would run past the end on
        // an odd count.
        if (b.size() % 2)
            throw EVariantArrayCreateError(std::string_view("Odd count of bounds"));
        std::vector<VarArrayBound> bb;
        for (size_t i = 0; i < b.size(); i += 2)
            bb.push_back(VarArrayBound{b[i].AsInteger(), b[i + 1].AsInteger()});
        // Checks the total over all dimensions before anything is allocated: the bounds 0, 2, 1, 4
        // mean 3 * 4 = 12 elements.
        ctx.GetEngine().CheckArrayLength(ElementCount(bb));
        ctx.ReturnOutputArg(VarArrayCreate(bb, TVarType(vt)));
    });
    // The compiler's helper for SetLength of an array of records: Unassigned elements (at
    // any depth) become copies of the prototype record.
    lib.AddFunction(u"$FillRecords", [](const Variant &arr, const Variant &proto) {
        Variant out = arr.Deref();
        // A value that is not an array is returned as it is.
        if (out.IsArray())
            FillEmptyWithCopies(out, proto);
        return out;
    });
    lib.AddFunction(u"VarArrayHighBound",
                    [](const Variant &v, int32_t d) { return VarArrayHighBound(v.Deref(), d); });
    lib.AddFunction(u"VarArrayLowBound",
                    [](const Variant &v, int32_t d) { return VarArrayLowBound(v.Deref(), d); });
    lib.AddFunction(u"VarArrayDimCount",
                    [](const Variant &v) { return VarArrayDimCount(v.Deref()); });
    lib.AddFunction(u"Assigned", [](const Variant &v) {
        const Variant &d = v.Deref();
        // An object reference counts as assigned only while its object is alive, so a variable
        // still holding a dead object gives False. For other values only Unassigned and Null give
        // False; 0 and an empty string give True.
        if (d.IsObject())
            return d.RawObject() != nullptr && !d.RawObject()->IsDead();
        return !d.IsEmpty() && !d.IsNull();
    });
}

void addOutput(Library &lib) {
    // One handler serves all three names. The arguments are joined without separators, so 1 and 2
    // come out as "12", and no line end is added.
    auto write = [](CallContext &ctx) {
        String line;
        for (int i = 0; i < ctx.InputArgCount(); ++i)
            line += VarToStr(ctx.GetInputArg(i));
        // A host that sets no Output gets no error; the text is dropped.
        if (ctx.GetEngine().Output)
            ctx.GetEngine().Output(line);
    };
    // The count of -1 stands for any number of arguments, which the loop above handles;
    // ShowMessage takes one.
    lib.AddFunction(u"WriteLn", -1, write, ResultKind::None);
    lib.AddFunction(u"Print", -1, write, ResultKind::None);
    lib.AddFunction(u"ShowMessage", 1, write, ResultKind::None);
}

// Runs once, from StandardLibrary. The library is changed only here and becomes const on return,
// which is what lets engines share it.
std::shared_ptr<const Library> build() {
    auto lib = std::make_shared<Library>(u"System");
    ClassDef &object = lib->AddClass(u"TObject");
    object.AddConstructor(u"Create", 0, [](CallContext &ctx) {
        // As with exceptions, the class is taken from the object being constructed, so a class
        // that inherits this constructor gets instances of itself.
        const ClassDef *cls = ctx.CurrentObject() ? ctx.CurrentObject()->Class() : nullptr;
        ctx.ReturnOutputArg(Variant(static_cast<VarObject *>(new HostObject(cls, nullptr, false))));
    });
    addExceptionClasses(*lib, object);
    AddStringListClass(*lib, &object);
    stdlib::AddStrings(*lib);
    addNumbers(*lib);
    addDates(*lib);
    addVariants(*lib);
    stdlib::AddMoreStrings(*lib);
    stdlib::AddDates(*lib);
    addOutput(*lib);
    // None of these call back into a script.
    lib->MarkRunsNoScript();
    return lib;
}

} // namespace

// The static is initialised on the first call, and C++ makes concurrent first calls wait for it.
// Callers get their own shared_ptr to the same library.
std::shared_ptr<const Library> StandardLibrary() {
    // Kept to the end of the process: tearing its tables down at exit cost every short run.
    static const auto *const lib = new std::shared_ptr<const Library>(build());
    return *lib;
}

} // namespace nv::engine
