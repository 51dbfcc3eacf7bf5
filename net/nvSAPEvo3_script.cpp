// The SAP script classes and the record TnvSAPConnectionParameter.
#include "foundation/nvExceptions.h"
#include "foundation/nvTypes.h"
#include "net/nvSAPEvo3.h"
#include "scripting/engine/Binding.h"

namespace nv {

using engine::CallContext;
using engine::ClassDef;
using engine::ResultKind;

namespace {

const std::vector<String> kParameterFields = {u"AsHost", u"MsHost",   u"Client",    u"SysNr",
                                              u"User",   u"Password", u"Group",     u"Lang",
                                              u"Trace",  u"CodePage", u"SapRouter", u"R3Name"};

// The connection values of a TnvSAPConnectionParameter record a script filled.
TnvSAPConnectionParameter recordArg(CallContext &ctx, int i) {
    auto *rec = dynamic_cast<engine::RecordObject *>(ctx.GetInputArg(i).Deref().AsObject());
    if (!rec || rec->Class()->Name() != u"TnvSAPConnectionParameter")
        throw engine::EInvalidCast(String(u"TnvSAPConnectionParameter expected"));
    auto f = [&](int k) {
        return size_t(k) < rec->Fields.size() ? TnvTypes::VarToStr(rec->Fields[size_t(k)])
                                              : String();
    };
    TnvSAPConnectionParameter p;
    String *targets[] = {&p.AsHost, &p.MsHost, &p.Client, &p.SysNr,    &p.User,      &p.Password,
                         &p.Group,  &p.Lang,   &p.Trace,  &p.CodePage, &p.SapRouter, &p.R3Name};
    for (int k = 0; k < 12; ++k)
        *targets[k] = f(k);
    return p;
}

template <class T> T &need(T *p, const char *what) {
    if (!p)
        throw EArgumentNilException(std::string_view(what));
    return *p;
}

template <class T> T &self(CallContext &ctx) {
    T *p = ctx.CurrentInstance<T>();
    if (!p)
        throw EInvalidPointer(std::string_view("Method called without an object"));
    return *p;
}

// A table passed in by a script stays the script's; the data object keeps a copy of it.
TnvSapTable *copyOf(TnvSapTable *t) {
    return t ? new TnvSapTable(*t) : new TnvSapTable();
}

void addDataClasses(engine::Library &l) {
    ClassDef &column = l.AddClass<TnvSapTableColumn>(u"TnvSapTableColumn");
    column.AddOwnedConstructor<TnvSapTableColumn>(u"Create", [](const String &n, int32_t t) {
        return new TnvSapTableColumn(n, uint16_t(t));
    });
    column.AddProperty(
        u"Name", [](TnvSapTableColumn &c) { return c.Name; },
        [](TnvSapTableColumn &c, const String &v) { c.Name = v; });
    column.AddProperty(
        u"VarType", [](TnvSapTableColumn &c) { return int32_t(c.VarType); },
        [](TnvSapTableColumn &c, int32_t v) { c.VarType = uint16_t(v); });

    ClassDef &columns = l.AddClass<TnvSapTableColumns>(u"TnvSapTableColumns");
    columns.AddMethod(u"Add", [](TnvSapTableColumns &c, const String &n, int32_t t) {
        return c.Add(n, uint16_t(t));
    });
    columns.AddMethod(u"Count", [](TnvSapTableColumns &c) { return c.Count(); });
    columns.AddMethod(u"Delete", [](TnvSapTableColumns &c, const Variant &i) { c.Delete(i); });
    columns.AddMethod(u"Clear", [](TnvSapTableColumns &c) { c.Clear(); });
    columns.AddMethod(u"ContainsColumn",
                      [](TnvSapTableColumns &c, const String &n) { return c.ContainsColumn(n); });
    columns.AddMethod(u"GetColumn",
                      [](TnvSapTableColumns &c, const Variant &i) { return c.GetColumn(i); });
    auto setColumn = [](TnvSapTableColumns &c, const Variant &i, TnvSapTableColumn *v) {
        const TnvSapTableColumn &src = need(v, "column expected");
        if (c.GetColumn(i) == v)
            return;
        c.SetColumn(i, new TnvSapTableColumn(src));
    };
    columns.AddMethod(u"SetColumn", setColumn);
    columns.AddProperty(
        u"Items", 1,
        [](CallContext &ctx) {
            auto &c = self<TnvSapTableColumns>(ctx);
            ctx.ReturnOutputArg(engine::marshal::Conv<TnvSapTableColumn *>::To(
                c.GetColumn(ctx.GetInputArg(0)), ctx));
        },
        [setColumn](CallContext &ctx) {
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
    table.AddProperty(u"Columns", [](TnvSapTable &t) { return &t.Columns(); });
    table.AddProperty(
        u"RowCount", [](TnvSapTable &t) { return int64_t(t.GetRowCount()); },
        [](TnvSapTable &t, int64_t v) {
            if (v < 0 || v > int64_t(UINT32_MAX))
                throw ERangeError(std::string_view("Range check error"));
            t.SetRowCount(uint32_t(v));
        });
    table.AddProperty(u"ColCount", [](TnvSapTable &t) { return t.GetColCount(); });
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
    params.AddMethod(u"Clear", [](TnvSapParameters &p) { p.Clear(); });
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
    data.AddProperty(u"Parameters", [](TnvSapFunctionData &d) { return &d.Parameters(); });
    data.AddMethod(u"GetTable",
                   [](TnvSapFunctionData &d, const String &n) { return d.GetTable(n); });
    data.AddMethod(u"GetStructure",
                   [](TnvSapFunctionData &d, const String &n) { return d.GetStructure(n); });
    auto setTable = [](TnvSapFunctionData &d, const String &n, TnvSapTable *t) {
        if (d.Tables().count(n) && d.Tables().at(n).get() == t)
            return;
        d.SetTable(n, copyOf(t));
    };
    auto setStructure = [](TnvSapFunctionData &d, const String &n, TnvSapTable *t) {
        if (d.Structures().count(n) && d.Structures().at(n).get() == t)
            return;
        d.SetStructure(n, copyOf(t));
    };
    data.AddMethod(u"SetTable", setTable);
    data.AddMethod(u"SetStructure", setStructure);
    auto indexedTable = [](bool structures, auto setter) {
        return std::pair<engine::NativeFn, engine::NativeFn>(
            [structures](CallContext &ctx) {
                auto &d = self<TnvSapFunctionData>(ctx);
                const String n = ctx.GetInputArgAsString(0);
                TnvSapTable *t = structures ? d.GetStructure(n) : d.GetTable(n);
                ctx.ReturnOutputArg(engine::marshal::Conv<TnvSapTable *>::To(t, ctx));
            },
            [setter](CallContext &ctx) {
                setter(self<TnvSapFunctionData>(ctx), ctx.GetInputArgAsString(0),
                       ctx.GetInputArgAsObject<TnvSapTable>(1));
            });
    };
    auto tables = indexedTable(false, setTable);
    data.AddProperty(u"Tables", 1, tables.first, tables.second);
    auto structures = indexedTable(true, setStructure);
    data.AddProperty(u"Structures", 1, structures.first, structures.second);

    // Parameter: one index a parameter, two a structure field, three a table cell.
    auto getParameter = [](CallContext &ctx) {
        auto &d = self<TnvSapFunctionData>(ctx);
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
    for (int n = 1; n <= 3; ++n)
        data.AddProperty(u"Parameter", n, getParameter, setParameter);
    data.SetDefaultProperty(u"Parameter");
    data.AddMethod(u"GetParameter", 1, getParameter, ResultKind::Variant);
    data.AddOverload(u"GetParameter", 2, getParameter, {});
    data.AddOverload(u"GetParameter", 3, getParameter, {});
    data.AddMethod(u"SetParameter", 2, setParameter, ResultKind::None);
    data.AddOverload(u"SetParameter", 3, setParameter, {}, ResultKind::None);
    data.AddOverload(u"SetParameter", 4, setParameter, {}, ResultKind::None);
}

void addConnectionClasses(engine::Library &l) {
    l.AddRecord(u"TnvSAPConnectionParameter", kParameterFields);

    ClassDef &conn = l.AddClass<TnvSapConnection>(u"TnvSapConnection");
    conn.AddConstructor(u"Create", 1, [](CallContext &ctx) {
        ctx.ReturnNewObject(new TnvSapConnection(recordArg(ctx, 0)));
    });
    conn.AddMethod(u"Test", [](TnvSapConnection &c, String &AResponseMessage) {
        return c.Test(AResponseMessage);
    });

    ClassDef &fn = l.AddClass<TnvSapFunction>(u"TnvSapFunction");
    fn.AddOwnedConstructor<TnvSapFunction>(u"Create", [](TnvSapConnection *c) {
        return new TnvSapFunction(&need(c, "connection expected"));
    });
    fn.AddMethod(u"Execute", [](TnvSapFunction &f, const String &name, TnvSapFunctionData *req,
                                TnvSapFunctionData *resp) {
        return f.Execute(name, need(req, "request expected"), need(resp, "response expected"));
    });

    ClassDef &read = l.AddClass<TnvSapReadTable>(u"TnvSapReadTable");
    read.AddMethod(
        u"Query", 6,
        [](CallContext &ctx) {
            auto &r = self<TnvSapReadTable>(ctx);
            const Variant &fieldsArg = ctx.GetInputArg(2).Deref();
            std::vector<String> fields;
            if (TnvTypes::IsArrayVariant(fieldsArg)) {
                for (const String &s : TnvTypes::VarArrayAsStringArray(fieldsArg))
                    fields.push_back(s);
            } else if (!TnvTypes::VarIsInitial(fieldsArg)) {
                fields.push_back(TnvTypes::VarToStr(fieldsArg));
            }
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
    sap.AddConstructor(u"CreateByConnectionParams", 1, [](CallContext &ctx) {
        ctx.ReturnNewObject(new TnvSAP(recordArg(ctx, 0)));
    });
    sap.AddProperty(u"Connection", [](TnvSAP &s) { return s.Connection(); });
    sap.AddProperty(u"Functions", [](TnvSAP &s) { return s.Functions(); });
    sap.AddProperty(u"ReadTables", [](TnvSAP &s) { return s.ReadTables(); });
}

} // namespace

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
