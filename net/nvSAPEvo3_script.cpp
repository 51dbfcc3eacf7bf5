// The SAP script classes and the record TnvSAPConnectionParameter.
#include "foundation/nvExceptions.h"
#include "foundation/nvTypes.h"
#include "net/nvNet_internal.h"
#include "net/nvSAPEvo3.h"
#include "scripting/engine/Binding.h"

namespace nv {

using engine::CallContext;
using engine::ClassDef;
using engine::ResultKind;
using net_detail::self;

namespace {

// The order matters: recordArg reads the record by position, so a name added or moved here needs
// the same change in its targets array and in its count of 12.
const std::vector<String> kParameterFields = {u"AsHost", u"MsHost",   u"Client",    u"SysNr",
                                              u"User",   u"Password", u"Group",     u"Lang",
                                              u"Trace",  u"CodePage", u"SapRouter", u"R3Name"};

// The connection values of a TnvSAPConnectionParameter record a script filled.
TnvSAPConnectionParameter recordArg(CallContext &ctx, int i) {
    // Two tests are needed: the cast refuses objects that are not records, and the class name
    // refuses records of another type, whose fields would be read into the wrong members.
    auto *rec = dynamic_cast<engine::RecordObject *>(ctx.GetInputArg(i).Deref().AsObject());
    if (!rec || rec->Class()->Name() != u"TnvSAPConnectionParameter")
        throw engine::EInvalidCast(String(u"TnvSAPConnectionParameter expected"));
    // A field beyond the end of the record reads as empty text, so a short record leaves the
    // remaining values empty.
    auto f = [&](int k) {
        return size_t(k) < rec->Fields.size() ? TnvTypes::VarToStr(rec->Fields[size_t(k)])
                                              : String();
    };
    TnvSAPConnectionParameter p;
    // Matches kParameterFields position by position: index 3 is SysNr and index 11 is R3Name in
    // both.
    String *targets[] = {&p.AsHost, &p.MsHost, &p.Client, &p.SysNr,    &p.User,      &p.Password,
                         &p.Group,  &p.Lang,   &p.Trace,  &p.CodePage, &p.SapRouter, &p.R3Name};
    for (int k = 0; k < 12; ++k)
        *targets[k] = f(k);
    return p;
}

// Turns a null pointer into an exception carrying the given text, so the bindings below can go on
// with a reference.
template <class T> T &need(T *p, const char *what) {
    if (!p)
        throw EArgumentNilException(std::string_view(what));
    return *p;
}

// A script's reference to an object that lives inside another one. It shares ownership where
// the object is shared (tables, columns), so dropping it from its owner leaves the script's
// reference valid, and it reaches nothing once the owning script object has been freed.
class SapMemberObject : public engine::HostObject {
public:
    // keep holds a share of the host object and owner is the script object it was reached through.
    // Either may be empty: wrapShared passes no owner, and wrapPart passes an empty keep for a
    // part of an ordinary script object.
    SapMemberObject(const ClassDef *cls, void *instance, std::shared_ptr<void> keep,
                    VarObject *owner)
        : HostObject(cls, instance, false), keep_(std::move(keep)), owner_(owner) {}
    // Tested at each access, not once at creation, because the owner can be freed while the script
    // still holds this reference. Without an owner the test is skipped and the lifetime rests on
    // keep_ alone.
    void *Instance() const noexcept override {
        return owner_.get() && owner_->IsDead() ? nullptr : HostObject::Instance();
    }
    // Lets wrapPart extend the same share to a part of this object.
    const std::shared_ptr<void> &Keep() const noexcept { return keep_; }

private:
    std::shared_ptr<void> keep_;
    VarObjectRef<VarObject> owner_;
};

// Common end of wrapShared and wrapPart. The script class is looked up by the C++ type, so T must
// have been bound through AddClass before a script gets here. A null p gives a null object
// reference, not an error.
template <class T>
Variant wrapMember(CallContext &ctx, T *p, std::shared_ptr<void> keep, VarObject *owner) {
    if (!p)
        return Variant(static_cast<VarObject *>(nullptr));
    const ClassDef *cls = engine::FindClassForType(ctx.GetEngine(), typeid(T));
    if (!cls)
        throw EInvalidOperation(std::string_view("No script class is bound to this host type"));
    return Variant(static_cast<VarObject *>(new SapMemberObject(cls, p, std::move(keep), owner)));
}

// A shared object: the reference keeps it alive.
template <class T> Variant wrapShared(CallContext &ctx, const std::shared_ptr<T> &p) {
    // No owner is passed, so the reference stays usable after the script object it was fetched
    // from has been freed.
    return wrapMember(ctx, p.get(), p, nullptr);
}

// A part of the current object: kept alive with it and unreachable once it is freed.
template <class T> Variant wrapPart(CallContext &ctx, T *part) {
    // Covers a part of something that is itself a shared reference, such as the Columns of a table
    // fetched from a TnvSapFunctionData. The aliasing constructor shares the table's count while
    // pointing at the part, so the table cannot go away under its columns. For an ordinary script
    // object keep stays empty and the owner test guards the access.
    std::shared_ptr<void> keep;
    if (auto *m = dynamic_cast<SapMemberObject *>(ctx.CurrentObject()))
        keep = std::shared_ptr<void>(m->Keep(), part);
    return wrapMember(ctx, part, std::move(keep), ctx.CurrentObject());
}

// A table passed in by a script stays the script's; the data object keeps a copy of it.
TnvSapTable *copyOf(TnvSapTable *t) {
    // A null argument gives a new empty table, so an assignment of nothing stores an empty entry
    // and not a null one.
    return t ? new TnvSapTable(*t) : new TnvSapTable();
}

// The library's texts of a description (up to the first zero) and back (cut to fit, zero
// filled).
template <size_t N> String sap_desc_text(const SAP_UC (&a)[N]) {
    // The bound is tested before the element, so a text that fills the array without a closing
    // zero stops at N characters.
    size_t n = 0;
    while (n < N && a[n])
        ++n;
    return String(a, n);
}
template <size_t N> void sap_desc_put(SAP_UC (&a)[N], const String &s) {
    // N - 1 leaves room for the closing zero: with N = 4, "ABCDE" is stored as "ABC" and a zero.
    // The fill comes first so that nothing of a longer earlier text remains behind a shorter new
    // one.
    const size_t n = std::min(s.size(), N - 1);
    std::fill(std::begin(a), std::end(a), SAP_UC(0));
    std::copy_n(s.data(), n, a);
}

// Field i of the record in v (Unassigned when there is no such field).
Variant sap_record_field(const Variant &v, size_t i) {
    // Tolerates a value that is not an object, an object that is not a record, and a record with
    // too few fields; each gives Unassigned.
    const Variant &d = v.Deref();
    auto *r = d.IsObject() ? dynamic_cast<engine::RecordObject *>(d.RawObject()) : nullptr;
    return r && i < r->Fields.size() ? r->Fields[i] : Variant();
}

// Values are matched to names by position alone, so they must come in the order the class was
// registered with in AddRecord.
Variant sap_new_record(const ClassDef *cls, std::vector<Variant> fields) {
    auto *r = new engine::RecordObject(cls);
    r->Fields = std::move(fields);
    return Variant(static_cast<VarObject *>(r));
}

// Field and parameter descriptions as script records of their texts and numbers; the type
// handles stay with the host object.
Variant sap_field_desc_record(const ClassDef *cls, const Rfc_Field_Desc &d) {
    // The same positions 0 to 6 are read back by sap_field_desc_from and named in addDataClasses;
    // the three lists have to change together.
    return sap_new_record(cls, {Variant(sap_desc_text(d.name)), Variant(int64_t(d.type)),
                                Variant(int64_t(d.nucLength)), Variant(int64_t(d.nucOffset)),
                                Variant(int64_t(d.ucLength)), Variant(int64_t(d.ucOffset)),
                                Variant(int64_t(d.decimals))});
}
// Writes into the existing description instead of building a new one, so members the record does
// not carry, such as the type handles, keep their values.
void sap_field_desc_from(Rfc_Field_Desc &d, const Variant &rec) {
    // Numbers are read as 64-bit and cut to unsigned without a range check, so -1 becomes the
    // largest unsigned value.
    auto num = [&](size_t i) { return unsigned(sap_record_field(rec, i).AsInt64()); };
    sap_desc_put(d.name, VarToStr(sap_record_field(rec, 0)));
    d.type = num(1);
    d.nucLength = num(2);
    d.nucOffset = num(3);
    d.ucLength = num(4);
    d.ucOffset = num(5);
    d.decimals = num(6);
}
// Unlike sap_field_desc_from this starts from a zeroed description, so members the record does not
// carry are zero or null. The positions differ too: direction sits at 2, which moves nucLength to
// 3, and there are no offsets.
Rfc_Parameter_Desc sap_parameter_desc_of(const Variant &rec) {
    Rfc_Parameter_Desc d{};
    auto num = [&](size_t i) { return unsigned(sap_record_field(rec, i).AsInt64()); };
    sap_desc_put(d.name, VarToStr(sap_record_field(rec, 0)));
    d.type = num(1);
    d.direction = num(2);
    d.nucLength = num(3);
    d.ucLength = num(4);
    d.decimals = num(5);
    sap_desc_put(d.defaultValue, VarToStr(sap_record_field(rec, 6)));
    sap_desc_put(d.parameterText, VarToStr(sap_record_field(rec, 7)));
    d.optional = sap_record_field(rec, 8).AsBoolean() ? 1 : 0;
    return d;
}

void addDataClasses(engine::Library &l) {
    // The FieldDesc getter below captures this pointer, so the record definition has to live as
    // long as the column class that uses it.
    const ClassDef *fieldDesc =
        &l.AddRecord(u"Rfc_Field_Desc", {u"name", u"type", u"nucLength", u"nucOffset", u"ucLength",
                                         u"ucOffset", u"decimals"});
    l.AddRecord(u"Rfc_Parameter_Desc",
                {u"name", u"type", u"direction", u"nucLength", u"ucLength", u"decimals",
                 u"defaultValue", u"parameterText", u"optional"});
    ClassDef &column = l.AddClass<TnvSapTableColumn>(u"TnvSapTableColumn");
    // The type code arrives as a 32-bit script integer and is cut to the 16 bits of a Variant
    // type.
    column.AddOwnedConstructor<TnvSapTableColumn>(u"Create", [](const String &n, int32_t t) {
        return new TnvSapTableColumn(n, uint16_t(t));
    });
    column.AddProperty(
        u"Name", [](TnvSapTableColumn &c) { return c.Name; },
        [](TnvSapTableColumn &c, const String &v) { c.Name = v; });
    // The getter hands out a fresh record, not a view of the column. A script that changes a field
    // of it must assign the whole record back before the column sees the change.
    column.AddProperty(
        u"FieldDesc", 0,
        [fieldDesc](CallContext &ctx) {
            ctx.ReturnOutputArg(
                sap_field_desc_record(fieldDesc, self<TnvSapTableColumn>(ctx).FieldDesc));
        },
        [](CallContext &ctx) {
            sap_field_desc_from(self<TnvSapTableColumn>(ctx).FieldDesc, ctx.GetInputArg(0));
        });
    column.AddProperty(
        u"VarType", [](TnvSapTableColumn &c) { return int32_t(c.VarType); },
        [](TnvSapTableColumn &c, int32_t v) { c.VarType = uint16_t(v); });

    ClassDef &columns = l.AddClass<TnvSapTableColumns>(u"TnvSapTableColumns");
    columns.AddMethod(
        u"Add", 2,
        [](CallContext &ctx) {
            auto &c = self<TnvSapTableColumns>(ctx);
            const String name = ctx.GetInputArgAsString(0);
            c.Add(name, uint16_t(ctx.GetInputArgAsInteger(1)));
            // Looks the new column up again by its name to get a shared reference, so the script's
            // result stays valid even if the column is deleted later.
            ctx.ReturnOutputArg(wrapShared(ctx, c.GetColumnShared(Variant(name))));
        },
        ResultKind::Variant);
    columns.AddMethod(u"Count", [](TnvSapTableColumns &c) { return c.Count(); });
    columns.AddMethod(u"Delete", [](TnvSapTableColumns &c, const Variant &i) { c.Delete(i); });
    columns.AddMethod(u"Clear", [](TnvSapTableColumns &c) { c.Clear(); });
    columns.AddMethod(u"ContainsColumn",
                      [](TnvSapTableColumns &c, const String &n) { return c.ContainsColumn(n); });
    // Serves both the GetColumn method and the reading side of Items, so the two cannot drift
    // apart.
    auto getColumn = [](CallContext &ctx) {
        ctx.ReturnOutputArg(
            wrapShared(ctx, self<TnvSapTableColumns>(ctx).GetColumnShared(ctx.GetInputArg(0))));
    };
    columns.AddMethod(u"GetColumn", 1, getColumn, ResultKind::Variant);
    auto setColumn = [](TnvSapTableColumns &c, const Variant &i, TnvSapTableColumn *v) {
        // Checked before the comparison below, so a null column raises an error and does not
        // replace an existing one.
        const TnvSapTableColumn &src = need(v, "column expected");
        // Assigning a column to the place it already holds does nothing. Replacing it by a copy
        // would detach the script's reference from the column in the table.
        if (c.GetColumn(i) == v)
            return;
        // The collection gets a copy of its own, and the script keeps the column it passed in;
        // later changes to that one do not reach the table.
        c.SetColumn(i, new TnvSapTableColumn(src));
    };
    columns.AddMethod(u"SetColumn", setColumn);
    // In an indexed property the value follows the index: argument 0 is the column's key and
    // argument 1 the new column.
    columns.AddProperty(u"Items", 1, getColumn, [setColumn](CallContext &ctx) {
        setColumn(self<TnvSapTableColumns>(ctx), ctx.GetInputArg(0),
                  ctx.GetInputArgAsObject<TnvSapTableColumn>(1));
    });
    columns.SetDefaultProperty(u"Items");

    ClassDef &table = l.AddClass<TnvSapTable>(u"TnvSapTable");
    table.AddOwnedConstructor<TnvSapTable>(u"Create");
    table.AddMethod(u"Clear", [](TnvSapTable &t) { t.Clear(); });
    table.AddMethod(u"LoadFromFile", [](TnvSapTable &t, const String &f) { t.LoadFromFile(f); });
    table.AddMethod(u"GetCell",
                    [](TnvSapTable &t, const Variant &c, int32_t r) { return t.GetCell(c, r); });
    table.AddMethod(u"SetCell", [](TnvSapTable &t, const Variant &c, int32_t r, const Variant &v) {
        t.SetCell(c, r, v);
    });
    // The collection lives inside the table, so it is wrapped as a part and becomes unreachable
    // once the script's table is freed. The null setter makes the property read-only; its columns
    // can still be changed.
    table.AddProperty(
        u"Columns", 0,
        [](CallContext &ctx) {
            ctx.ReturnOutputArg(wrapPart(ctx, &self<TnvSapTable>(ctx).Columns()));
        },
        nullptr);
    // The count travels as a 64-bit number so that bad values reach the range check intact. Cast
    // directly to uint32_t, -1 would ask for 4294967295 rows.
    table.AddProperty(
        u"RowCount", [](TnvSapTable &t) { return int64_t(t.GetRowCount()); },
        [](TnvSapTable &t, int64_t v) {
            if (v < 0 || v > int64_t(UINT32_MAX))
                throw ERangeError(std::string_view("Range check error"));
            t.SetRowCount(uint32_t(v));
        });
    table.AddProperty(u"ColCount", [](TnvSapTable &t) { return t.GetColCount(); });
    // The column comes first and the row second, as in GetCell and SetCell; on writing, the value
    // is argument 2.
    table.AddProperty(
        u"Cells", 2,
        [](CallContext &ctx) {
            ctx.ReturnOutputArg(
                self<TnvSapTable>(ctx).GetCell(ctx.GetInputArg(0), ctx.GetInputArgAsIndex(1)));
        },
        [](CallContext &ctx) {
            self<TnvSapTable>(ctx).SetCell(ctx.GetInputArg(0), ctx.GetInputArgAsIndex(1),
                                           ctx.GetInputArg(2));
        });
    table.SetDefaultProperty(u"Cells");

    ClassDef &params = l.AddClass<TnvSapParameters>(u"TnvSapParameters");
    params.AddOwnedConstructor<TnvSapParameters>(u"Create");
    params.AddMethod(u"Clear", [](TnvSapParameters &p) { p.Clear(); });
    params.AddMethod(u"SetDescription",
                     [](TnvSapParameters &p, const String &AName, const Variant &ADescription) {
                         // The script's record is turned into a complete description first, so
                         // fields it leaves out overwrite earlier values and are not merged with
                         // them.
                         p.SetDescription(AName, sap_parameter_desc_of(ADescription));
                     });
    params.AddMethod(u"Add",
                     [](TnvSapParameters &p, const String &n, const Variant &v) { p.Add(n, v); });
    params.AddMethod(u"GetParam",
                     [](TnvSapParameters &p, const String &n) { return p.GetParam(n); });
    params.AddMethod(u"SetParam", [](TnvSapParameters &p, const String &n, const Variant &v) {
        p.SetParam(n, v);
    });
    params.AddProperty(
        u"Items", 1,
        [](CallContext &ctx) {
            ctx.ReturnOutputArg(self<TnvSapParameters>(ctx).GetParam(ctx.GetInputArgAsString(0)));
        },
        [](CallContext &ctx) {
            self<TnvSapParameters>(ctx).SetParam(ctx.GetInputArgAsString(0), ctx.GetInputArg(1));
        });
    params.SetDefaultProperty(u"Items");

    ClassDef &data = l.AddClass<TnvSapFunctionData>(u"TnvSapFunctionData");
    data.AddOwnedConstructor<TnvSapFunctionData>(u"Create");
    data.AddMethod(u"Clear", [](TnvSapFunctionData &d) { d.Clear(); });
    // The parameters are a part of the data object: a script can change them through this
    // reference but cannot put another object in their place.
    data.AddProperty(
        u"Parameters", 0,
        [](CallContext &ctx) {
            ctx.ReturnOutputArg(wrapPart(ctx, &self<TnvSapFunctionData>(ctx).Parameters()));
        },
        nullptr);
    // Hands out a shared reference, so a table the script holds stays valid after Clear or
    // SetTable has dropped it from the data object.
    auto getTable = [](CallContext &ctx) {
        ctx.ReturnOutputArg(wrapShared(
            ctx, self<TnvSapFunctionData>(ctx).GetTableShared(ctx.GetInputArgAsString(0))));
    };
    auto getStructure = [](CallContext &ctx) {
        ctx.ReturnOutputArg(wrapShared(
            ctx, self<TnvSapFunctionData>(ctx).GetStructureShared(ctx.GetInputArgAsString(0))));
    };
    data.AddMethod(u"GetTable", 1, getTable, ResultKind::Variant);
    data.AddMethod(u"GetStructure", 1, getStructure, ResultKind::Variant);
    // Writing a table back under the name it was read from must not copy it, or the script's
    // reference would no longer be the stored table and later changes through it would be lost.
    // The count test comes first because at() throws for an unknown name.
    auto setTable = [](TnvSapFunctionData &d, const String &n, TnvSapTable *t) {
        if (d.Tables().count(n) && d.Tables().at(n).get() == t)
            return;
        // SetTable is given a new object, never the script's own pointer, so the script's table
        // and the stored one have separate lifetimes.
        d.SetTable(n, copyOf(t));
    };
    // Structures are held as TnvSapTable objects as well, so the same rules on self-assignment and
    // copying apply.
    auto setStructure = [](TnvSapFunctionData &d, const String &n, TnvSapTable *t) {
        if (d.Structures().count(n) && d.Structures().at(n).get() == t)
            return;
        d.SetStructure(n, copyOf(t));
    };
    data.AddMethod(u"SetTable", setTable);
    data.AddMethod(u"SetStructure", setStructure);
    // Adapts a typed setter to the raw form an indexed property takes: argument 0 is the name,
    // argument 1 the table. The setter is captured by value because the returned function outlives
    // this scope.
    auto setterOf = [](auto setter) -> engine::NativeFn {
        return [setter](CallContext &ctx) {
            setter(self<TnvSapFunctionData>(ctx), ctx.GetInputArgAsString(0),
                   ctx.GetInputArgAsObject<TnvSapTable>(1));
        };
    };
    data.AddProperty(u"Tables", 1, getTable, setterOf(setTable));
    data.AddProperty(u"Structures", 1, getStructure, setterOf(setStructure));

    // Parameter: one index a parameter, two a structure field, three a table cell.
    auto getParameter = [](CallContext &ctx) {
        auto &d = self<TnvSapFunctionData>(ctx);
        // The number of arguments picks the target: one is a parameter name, two a name and a
        // field, and the default branch handles three, with the row last.
        switch (ctx.InputArgCount()) {
        case 1:
            ctx.ReturnOutputArg(d.GetParameter(ctx.GetInputArgAsString(0)));
            break;
        case 2:
            ctx.ReturnOutputArg(
                d.GetParameter(ctx.GetInputArgAsString(0), ctx.GetInputArgAsString(1)));
            break;
        default:
            ctx.ReturnOutputArg(d.GetParameter(
                ctx.GetInputArgAsString(0), ctx.GetInputArgAsString(1), ctx.GetInputArgAsIndex(2)));
            break;
        }
    };
    // The value comes last, so each count is one higher than in getParameter: two arguments are a
    // name and its value, four a name, a column, a row and a value.
    auto setParameter = [](CallContext &ctx) {
        auto &d = self<TnvSapFunctionData>(ctx);
        switch (ctx.InputArgCount()) {
        case 2:
            d.SetParameter(ctx.GetInputArgAsString(0), ctx.GetInputArg(1));
            break;
        case 3:
            d.SetParameter(ctx.GetInputArgAsString(0), ctx.GetInputArgAsString(1),
                           ctx.GetInputArg(2));
            break;
        default:
            d.SetParameter(ctx.GetInputArgAsString(0), ctx.GetInputArgAsString(1),
                           ctx.GetInputArgAsIndex(2), ctx.GetInputArg(3));
            break;
        }
    };
    // The property is registered once for each number of indexes. The same two functions serve all
    // three, since they look at the argument count themselves.
    for (int n = 1; n <= 3; ++n)
        data.AddProperty(u"Parameter", n, getParameter, setParameter);
    data.SetDefaultProperty(u"Parameter");
    // The method forms reuse the property's functions: 1 to 3 arguments for reading, 2 to 4 for
    // writing. Another count registered here would end in a default branch that reads a fixed
    // number of arguments.
    data.AddMethod(u"GetParameter", 1, getParameter, ResultKind::Variant);
    data.AddOverload(u"GetParameter", 2, getParameter, {});
    data.AddOverload(u"GetParameter", 3, getParameter, {});
    data.AddMethod(u"SetParameter", 2, setParameter, ResultKind::None);
    data.AddOverload(u"SetParameter", 3, setParameter, {}, ResultKind::None);
    data.AddOverload(u"SetParameter", 4, setParameter, {}, ResultKind::None);
}

void addConnectionClasses(engine::Library &l) {
    // recordArg recognises the record by exactly this class name, so a new name here must be
    // changed there too, or the constructors taking the record will refuse it.
    l.AddRecord(u"TnvSAPConnectionParameter", kParameterFields);

    ClassDef &conn = l.AddClass<TnvSapConnection>(u"TnvSapConnection");
    // Written in the raw form because its argument is a script record, which recordArg checks and
    // copies. A wrong record raises the error before a connection is created.
    conn.AddConstructor(u"Create", 1, [](CallContext &ctx) {
        ctx.ReturnNewObject(new TnvSapConnection(recordArg(ctx, 0)));
    });
    // The message is a non-const reference, so Test can hand a text back through it beside its
    // result.
    conn.AddMethod(u"Test", [](TnvSapConnection &c, String &AResponseMessage) {
        return c.Test(AResponseMessage);
    });

    ClassDef &fn = l.AddClass<TnvSapFunction>(u"TnvSapFunction");
    // The connection is checked before its address is taken, so creating a function without one
    // raises an error at once and not at the first Execute.
    fn.AddOwnedConstructor<TnvSapFunction>(u"Create", [](TnvSapConnection *c) {
        return new TnvSapFunction(&need(c, "connection expected"));
    });
    fn.AddMethod(u"Execute", [](TnvSapFunction &f, const String &name, TnvSapFunctionData *req,
                                TnvSapFunctionData *resp) {
        // Request and response must both exist before the call; a missing one raises an error that
        // names it, and Execute is not entered.
        return f.Execute(name, need(req, "request expected"), need(resp, "response expected"));
    });

    ClassDef &read = l.AddClass<TnvSapReadTable>(u"TnvSapReadTable");
    read.AddMethod(
        u"Query", 6,
        [](CallContext &ctx) {
            auto &r = self<TnvSapReadTable>(ctx);
            // The field list may be an array, a single value or nothing. An array gives one entry
            // an element, a single value a list of one, and an initial value leaves the list
            // empty.
            const Variant &fieldsArg = ctx.GetInputArg(2).Deref();
            std::vector<String> fields;
            if (TnvTypes::IsArrayVariant(fieldsArg)) {
                for (const String &s : TnvTypes::VarArrayAsStringArray(fieldsArg))
                    fields.push_back(s);
            } else if (!TnvTypes::VarIsInitial(fieldsArg)) {
                fields.push_back(TnvTypes::VarToStr(fieldsArg));
            }
            // The script creates the result table and passes it in; Query works on that object
            // directly and no copy is made. A missing table is refused before the query runs.
            TnvSapTable &result =
                need(ctx.GetInputArgAsObject<TnvSapTable>(3), "result table expected");
            ctx.ReturnOutputArg(
                Variant(r.Query(ctx.GetInputArgAsString(0), ctx.GetInputArgAsString(1), fields,
                                result, ctx.GetInputArgAsInteger(4), ctx.GetInputArgAsString(5))));
        },
        ResultKind::Boolean);

    ClassDef &sap = l.AddClass<TnvSAP>(u"TnvSAP");
    sap.AddOwnedConstructor<TnvSAP>(u"Create", [](const String &client, const String &host,
                                                  const String &user, const String &password,
                                                  int32_t sysNr, const String &lang) {
        return new TnvSAP(client, host, user, password, sysNr, lang);
    });
    sap.AddOwnedConstructor<TnvSAP>(u"CreateExt", [](const String &r3, const String &client,
                                                     const String &sysNr, const String &host,
                                                     const String &msg, const String &group,
                                                     const String &router, const String &user,
                                                     const String &password, const String &lang) {
        return TnvSAP::CreateExt(r3, client, sysNr, host, msg, group, router, user, password, lang);
    });
    // Takes the same record as the constructor of TnvSapConnection and reads it through the same
    // recordArg, so both accept the same fields.
    sap.AddConstructor(u"CreateByConnectionParams", 1, [](CallContext &ctx) {
        ctx.ReturnNewObject(new TnvSAP(recordArg(ctx, 0)));
    });
    // Connection, Functions and ReadTables are parts of the TnvSAP object. Their script references
    // stop working when that object is freed, so a script has to keep it for as long as it uses
    // them.
    sap.AddProperty(
        u"Connection", 0,
        [](CallContext &ctx) {
            ctx.ReturnOutputArg(wrapPart(ctx, self<TnvSAP>(ctx).Connection()));
        },
        nullptr);
    sap.AddProperty(
        u"Functions", 0,
        [](CallContext &ctx) { ctx.ReturnOutputArg(wrapPart(ctx, self<TnvSAP>(ctx).Functions())); },
        nullptr);
    sap.AddProperty(
        u"ReadTables", 0,
        [](CallContext &ctx) {
            ctx.ReturnOutputArg(wrapPart(ctx, self<TnvSAP>(ctx).ReadTables()));
        },
        nullptr);
}

} // namespace

// The library is built on the first call and shared by later ones. A local static is initialised
// once even when several threads arrive together, and the const pointer keeps callers from adding
// to it.
std::shared_ptr<const engine::Library> TnvSAPScriptLibrary::Library() {
    static const std::shared_ptr<const engine::Library> lib = [] {
        auto l = std::make_shared<engine::Library>(u"nvSAP");
        // In the scripter's order: TnvSAP, TnvSapConnection, TnvSapFunction, then the data
        // classes and the connection record.
        addConnectionClasses(*l);
        addDataClasses(*l);
        return l;
    }();
    return lib;
}

} // namespace nv
