// TnvFastArrayScriptLibrary: variant tables as a script class. Columns are designated by an
// integer value (the column number) or any other value (the column's name); the table
// refuses columns and rows that do not exist.
#include "scripting/bindings/nvScriptLibraries_fastarray.h"

#include "foundation/nvExceptions.h"
#include "scripting/engine/Binding.h"
#include "system/nvFastArray.h"

#include <string>

namespace nv {

namespace {

using engine::CallContext;
using A = TnvFastArray;

// Exposes the variant table to scripts by registering a constructor, methods and properties whose
// lambdas convert the script's arguments and forward to the table object. Members with plain
// parameters use typed lambdas, while those with indexes, optional arguments or checks of their
// own read a CallContext and fetch the table through self_of, which throws when there is no
// object. Row numbers and sizes are range-checked here before they are narrowed to uint32_t;
// whether a column exists is left to the table. Library builds the definition on first use and
// shares it afterwards.
A &self_of(CallContext &ctx) {
    A *a = ctx.CurrentInstance<A>();
    if (!a)
        throw EInvalidPointer(std::string_view("TnvFastArray method called without an object"));
    return *a;
}

// A row index: the engine's integer conversion; negative rows do not exist.
uint32_t row_of(const CallContext &ctx, int i) {
    // The sign must be tested before the cast: -1 would otherwise turn into row 4294967295.
    const int32_t r = ctx.GetInputArgAsIndex(i);
    if (r < 0)
        throw EArgumentOutOfRangeException("row index out of range (" + std::to_string(r) + ")");
    return uint32_t(r);
}

uint32_t size_of(int64_t n, const char *what) {
    // The comparison is made on the 64-bit value, since 4294967297 narrowed first would pass as 1.
    // Zero and MaxCells itself are accepted.
    if (n < 0 || n > TnvFastArrayScriptLibrary::MaxCells)
        throw EArgumentOutOfRangeException(std::string("invalid number of ") + what + " (" +
                                           std::to_string(n) + ")");
    return uint32_t(n);
}

} // namespace

void TnvFastArrayScriptLibrary::Init(engine::Library &Lib) {
    using engine::ResultKind;
    engine::ClassDef &c = Lib.AddClass<A>(u"TnvFastArray");
    // The lambda hands a raw pointer to the engine; nothing in this binding deletes the table.
    c.AddOwnedConstructor<A>(u"Create", [] { return new A(); });
    c.AddMethod(u"ReDim", [](A &a, int64_t Columns, int64_t Rows) {
        const uint32_t cols = size_of(Columns, "columns"), rows = size_of(Rows, "rows");
        // size_of has limited each factor to 2^26, so the 64-bit product cannot overflow. 8192 x
        // 8192 is exactly MaxCells and passes, 8193 x 8192 raises. Zero rows count as one, which
        // leaves the column count as the product.
        if (int64_t(cols) * std::max<int64_t>(rows, 1) > MaxCells)
            throw EArgumentOutOfRangeException("table too large (" + std::to_string(cols) + " x " +
                                               std::to_string(rows) + ")");
        a.ReDim(cols, rows);
        return true;
    });
    c.AddMethod(
        u"AddObject", 3,
        [](CallContext &ctx) {
            A &a = self_of(ctx);
            const Variant column = ctx.GetInputArg(0).Deref();
            // Read as 64 bits rather than through row_of, so rows above 2147483647 can be told
            // from negative ones and the full uint32_t range is accepted.
            const int64_t row = ctx.GetInputArgAsInt64(1);
            const Variant &obj = ctx.GetInputArg(2).Deref();
            // An object variant may still hold a null pointer, so both conditions are tested
            // before the table is touched.
            if (!obj.IsObject() || !obj.RawObject())
                throw engine::EInvalidCast(std::string_view("AddObject needs an object"));
            if (row < 0 || row > int64_t(UINT32_MAX))
                throw EArgumentOutOfRangeException("row index out of range (" +
                                                   std::to_string(row) + ")");
            a.AddObject(column, uint32_t(row), obj.RawObject());
            // The result is always true; a refused argument reaches the script as an exception,
            // not as false.
            ctx.ReturnOutputArg(Variant(true));
        },
        ResultKind::Boolean);
    c.AddMethod(u"GetColumnId",
                [](A &a, Variant Column) { return int32_t(a.GetColumnId(Column)); });
    c.AddMethod(
        u"Sort", 2,
        [](CallContext &ctx) {
            A &a = self_of(ctx);
            // The second argument is optional (one is required), so the count is tested before it
            // is read. When omitted, single is false.
            const bool single = ctx.InputArgCount() >= 2 && ctx.GetInputArgAsBoolean(1);
            ctx.ReturnOutputArg(Variant(int32_t(a.Sort(ctx.GetInputArg(0).Deref(), single))));
        },
        ResultKind::Integer, 1);
    c.AddMethod(u"Search", [](A &a, Variant Column, Variant Value) {
        return int32_t(a.Search(Column, Value));
    });
    c.AddMethod(u"Clear", [](A &a) { a.Clear(); });

    c.AddProperty(
        u"Data", 2,
        [](CallContext &ctx) {
            // The column comes first and the row second; the setter receives the new value after
            // them, as argument 2.
            ctx.ReturnOutputArg(self_of(ctx).GetData(ctx.GetInputArg(0).Deref(), row_of(ctx, 1)));
        },
        [](CallContext &ctx) {
            self_of(ctx).SetData(ctx.GetInputArg(0).Deref(), row_of(ctx, 1), ctx.GetInputArg(2));
        });
    // Lets a script index the object directly, without naming Data.
    c.SetDefaultProperty(u"Data");
    c.AddProperty(
        u"ColumnName", 1,
        [](CallContext &ctx) {
            ctx.ReturnOutputArg(Variant(self_of(ctx).GetColumnName(ctx.GetInputArgAsIndex(0))));
        },
        [](CallContext &ctx) {
            self_of(ctx).SetColumnName(ctx.GetInputArgAsIndex(0), ctx.GetInputArgAsString(1));
        });
    // Going through uint32_t before widening keeps a count above 2147483647 positive.
    c.AddProperty(u"Columns", [](A &a) { return int64_t(uint32_t(a.Columns())); });
    c.AddProperty(u"Rows", [](A &a) { return int64_t(uint32_t(a.Rows())); });
    c.AddProperty(
        u"AsOleVarArray", [](A &a) { return a.GetAsOleVarArray(); },
        [](A &a, Variant v) { a.SetAsOleVarArray(v); });
    c.AddProperty(
        u"AsRawByteString", [](A &a) { return Variant::FromAnsiString(a.GetAsRawByteString()); },
        [](A &a, Variant v) { a.SetAsRawByteString(v.Deref().AsAnsiString()); });
}

// The static is initialised once, even with concurrent first callers. If Init throws, it stays
// unset and the next call builds again. Members are added before the pointer becomes const, so
// callers share a finished library.
std::shared_ptr<const engine::Library> TnvFastArrayScriptLibrary::Library() {
    static const std::shared_ptr<const engine::Library> lib = [] {
        auto l = std::make_shared<engine::Library>(u"TnvFastArrayScriptLibrary");
        Init(*l);
        return std::shared_ptr<const engine::Library>(std::move(l));
    }();
    return lib;
}

} // namespace nv
