// StdLib: TStrings and TStringList for scripts, bound to the foundation's string list, so
// that host functions taking or returning a TStringList share lists with scripts.
#include "scripting/engine/StdLib.h"
#include "scripting/engine/StdLib_internal.h"

#include "foundation/nvStringList.h"
#include "foundation/nvSysUtils.h"

namespace nv::engine {

namespace {

// A script object kept in a list's Objects: the list holds a reference to it.
struct ScriptObjectHolder : TObject {
    explicit ScriptObjectHolder(Variant ref) : Ref(std::move(ref)) {}
    Variant Ref;
};

// The list scripts create: it releases the script objects its Objects hold when entries go.
class ScriptStringList : public TStringList {
public:
    ~ScriptStringList() override { dropAll(); }
    void Delete(int Index) override {
        TObject *old = GetObject(Index); // raises for a bad index
        TStringList::Delete(Index);
        drop(old);
    }
    void PutObject(int Index, TObject *AObject) override {
        TObject *old = GetObject(Index);
        TStringList::PutObject(Index, AObject);
        if (old != AObject)
            drop(old);
    }

protected:
    void ClearItems() override {
        std::vector<TObject *> held;
        for (int i = 0; i < GetCount(); ++i)
            held.push_back(GetObject(i));
        TStringList::ClearItems();
        for (TObject *o : held)
            drop(o);
    }

private:
    static void drop(TObject *o) { delete dynamic_cast<ScriptObjectHolder *>(o); }
    void dropAll() {
        for (int i = 0; i < GetCount(); ++i) {
            drop(GetObject(i));
            TStringList::PutObject(i, nullptr);
        }
    }
};

TStringList &self(CallContext &ctx) {
    auto *l = ctx.CurrentInstance<TStringList>();
    if (!l)
        throw EInvalidPointer(std::string_view("Method called without an object"));
    return *l;
}

// A character property (Delimiter, QuoteChar): the first character of the text, #0 for "".
Char charOf(const String &s) {
    return s.empty() ? Char(0) : s[0];
}

Variant objectAt(TStringList &l, int32_t i) {
    TObject *o = l.GetObject(i);
    if (auto *h = dynamic_cast<ScriptObjectHolder *>(o))
        return h->Ref;
    return Variant(static_cast<VarObject *>(nullptr));
}

// The holder of a script object for a list's Objects (nullptr for nil). Only the lists
// scripts create release holders, so a host's list takes no script objects.
TObject *holderFor(TStringList &l, const Variant &v) {
    const Variant &d = v.Deref();
    if (d.IsEmpty() || (d.IsObject() && !d.RawObject()))
        return nullptr;
    if (!d.IsObject())
        throw EInvalidCast(std::string_view("Objects of a string list must be objects"));
    if (!dynamic_cast<ScriptStringList *>(&l))
        throw EInvalidOperation(
            std::string_view("This string list belongs to the host and keeps no script objects"));
    return new ScriptObjectHolder(d);
}

} // namespace

void AddStringListClass(Library &lib, const ClassDef *parent) {
    lib.AddConstant(u"dupIgnore", Variant(int32_t(dupIgnore)));
    lib.AddConstant(u"dupAccept", Variant(int32_t(dupAccept)));
    lib.AddConstant(u"dupError", Variant(int32_t(dupError)));

    ClassDef &strings = lib.AddClass(u"TStrings", parent);
    ClassDef &c = lib.AddClass<TStringList>(u"TStringList", &strings);
    c.AddOwnedConstructor<TStringList>(u"Create",
                                       []() -> TStringList * { return new ScriptStringList; });

    // Entries.
    c.AddMethod(u"Add", [](TStringList &l, const String &s) { return int32_t(l.Add(s)); });
    c.AddMethod(u"Append", [](TStringList &l, const String &s) { l.Append(s); });
    c.AddMethod(u"AddObject", 2, [](CallContext &ctx) {
        TStringList &l = self(ctx);
        TObject *h = holderFor(l, ctx.GetInputArg(1));
        try {
            ctx.ReturnOutputArg(Variant(int32_t(l.AddObject(ctx.GetInputArgAsString(0), h))));
        } catch (...) {
            delete h; // the list did not take the holder; the failure goes on to the script
            throw;
        }
    });
    c.AddMethod(u"Insert", [](TStringList &l, int32_t i, const String &s) { l.Insert(i, s); });
    c.AddMethod(u"InsertObject", 3, [](CallContext &ctx) {
        TStringList &l = self(ctx);
        TObject *h = holderFor(l, ctx.GetInputArg(2));
        try {
            l.InsertObject(ctx.GetInputArgAsInteger(0), ctx.GetInputArgAsString(1), h);
        } catch (...) {
            delete h; // the list did not take the holder; the failure goes on to the script
            throw;
        }
    });
    c.AddMethod(u"Delete", [](TStringList &l, int32_t i) { l.Delete(i); });
    c.AddMethod(u"Clear", [](TStringList &l) { l.Clear(); });
    c.AddMethod(u"Exchange", [](TStringList &l, int32_t a, int32_t b) { l.Exchange(a, b); });
    c.AddMethod(u"Move", [](TStringList &l, int32_t from, int32_t to) { l.Move(from, to); });
    c.AddMethod(u"AddStrings", [](TStringList &l, TStringList *other) {
        if (other)
            l.AddStrings(*other);
    });
    c.AddMethod(u"Assign", [](TStringList &l, TStringList *other) {
        if (other)
            l.Assign(*other);
        else
            l.Clear();
    });
    c.AddMethod(u"Equals",
                [](TStringList &l, TStringList *other) { return other && l.Equals(*other); });
    c.AddMethod(u"BeginUpdate", [](TStringList &l) { l.BeginUpdate(); });
    c.AddMethod(u"EndUpdate", [](TStringList &l) { l.EndUpdate(); });

    // Searching and sorting.
    c.AddMethod(u"IndexOf", [](TStringList &l, const String &s) { return int32_t(l.IndexOf(s)); });
    c.AddMethod(u"IndexOfName",
                [](TStringList &l, const String &s) { return int32_t(l.IndexOfName(s)); });
    c.AddMethod(u"IndexOfObject", 1, [](CallContext &ctx) {
        TStringList &l = self(ctx);
        const Variant &v = ctx.GetInputArg(0).Deref();
        int32_t found = -1;
        for (int i = 0; i < l.GetCount() && found < 0; ++i)
            if (auto *h = dynamic_cast<ScriptObjectHolder *>(l.GetObject(i)))
                if (v.IsObject() && h->Ref.RawObject() == v.RawObject())
                    found = i;
        ctx.ReturnOutputArg(Variant(found));
    });
    c.AddMethod(u"Find", [](TStringList &l, const String &s, int32_t &index) {
        int i = 0;
        bool found = l.Find(s, i);
        index = i;
        return found;
    });
    c.AddMethod(u"Sort", [](TStringList &l) { l.Sort(); });

    // Files and text.
    c.AddMethod(u"LoadFromFile", [](TStringList &l, const String &f) { l.LoadFromFile(f); });
    c.AddMethod(u"SaveToFile", [](TStringList &l, const String &f) { l.SaveToFile(f); });
    c.AddMethod(u"GetText", [](TStringList &l) { return l.GetText(); });
    c.AddMethod(u"SetText", [](TStringList &l, const String &t) { l.SetText(t); });

    // Properties.
    c.AddProperty(u"Count", [](TStringList &l) { return int32_t(l.GetCount()); });
    c.AddProperty(u"UpdateCount", [](TStringList &l) { return int32_t(l.UpdateCount()); });
    c.AddProperty(
        u"Capacity", [](TStringList &l) { return int32_t(l.GetCapacity()); },
        [](TStringList &l, int32_t n) { l.SetCapacity(n); });
    c.AddProperty(
        u"Text", [](TStringList &l) { return l.GetText(); },
        [](TStringList &l, const String &t) { l.SetText(t); });
    c.AddProperty(
        u"CommaText", [](TStringList &l) { return l.CommaText(); },
        [](TStringList &l, const String &t) { l.SetCommaText(t); });
    c.AddProperty(
        u"DelimitedText", [](TStringList &l) { return l.DelimitedText(); },
        [](TStringList &l, const String &t) { l.SetDelimitedText(t); });
    c.AddProperty(
        u"Delimiter", [](TStringList &l) { return String(1, l.Delimiter()); },
        [](TStringList &l, const String &s) { l.SetDelimiter(charOf(s)); });
    c.AddProperty(
        u"QuoteChar", [](TStringList &l) { return String(1, l.QuoteChar()); },
        [](TStringList &l, const String &s) { l.SetQuoteChar(charOf(s)); });
    c.AddProperty(
        u"NameValueSeparator", [](TStringList &l) { return String(1, l.NameValueSeparator()); },
        [](TStringList &l, const String &s) { l.SetNameValueSeparator(charOf(s)); });
    c.AddProperty(
        u"StrictDelimiter", [](TStringList &l) { return l.StrictDelimiter(); },
        [](TStringList &l, bool b) { l.SetStrictDelimiter(b); });
    c.AddProperty(
        u"Sorted", [](TStringList &l) { return l.Sorted(); },
        [](TStringList &l, bool b) { l.SetSorted(b); });
    c.AddProperty(
        u"CaseSensitive", [](TStringList &l) { return l.CaseSensitive(); },
        [](TStringList &l, bool b) { l.SetCaseSensitive(b); });
    c.AddProperty(
        u"Duplicates", [](TStringList &l) { return int32_t(l.Duplicates()); },
        [](TStringList &l, int32_t d) {
            if (d < dupIgnore || d > dupError)
                throw ERangeError(std::string_view("Range check error"));
            l.SetDuplicates(TDuplicates(d));
        });

    c.AddProperty(
        u"Strings", 1,
        [](CallContext &ctx) {
            ctx.ReturnOutputArg(Variant(self(ctx).Get(ctx.GetInputArgAsIndex(0))));
        },
        [](CallContext &ctx) {
            self(ctx).Put(ctx.GetInputArgAsIndex(0), ctx.GetInputArgAsString(1));
        });
    c.SetDefaultProperty(u"Strings");
    c.AddProperty(
        u"Objects", 1,
        [](CallContext &ctx) {
            ctx.ReturnOutputArg(objectAt(self(ctx), ctx.GetInputArgAsIndex(0)));
        },
        [](CallContext &ctx) {
            TStringList &l = self(ctx);
            int32_t i = ctx.GetInputArgAsIndex(0);
            l.GetObject(i); // a bad index raises before a holder is made
            TObject *h = holderFor(l, ctx.GetInputArg(1));
            l.PutObject(i, h);
        });
    c.AddProperty(
        u"Names", 1,
        [](CallContext &ctx) {
            ctx.ReturnOutputArg(Variant(self(ctx).GetName(ctx.GetInputArgAsIndex(0))));
        },
        nullptr);
    c.AddProperty(
        u"Values", 1,
        [](CallContext &ctx) {
            ctx.ReturnOutputArg(Variant(self(ctx).GetValue(ctx.GetInputArgAsString(0))));
        },
        [](CallContext &ctx) {
            self(ctx).SetValue(ctx.GetInputArgAsString(0), ctx.GetInputArgAsString(1));
        });
    c.AddProperty(
        u"ValueFromIndex", 1,
        [](CallContext &ctx) {
            ctx.ReturnOutputArg(Variant(self(ctx).GetValueFromIndex(ctx.GetInputArgAsIndex(0))));
        },
        [](CallContext &ctx) {
            self(ctx).SetValueFromIndex(ctx.GetInputArgAsIndex(0), ctx.GetInputArgAsString(1));
        });
}

} // namespace nv::engine
