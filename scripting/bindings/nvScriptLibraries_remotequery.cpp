// TnvRQScriptLibrary: the remote query client as a script class.
#include "scripting/bindings/nvScriptLibraries_remotequery.h"

#include "scripting/bindings/nvRemoteQuery.h"
#include "scripting/engine/Binding.h"

namespace nv {

namespace {

// Text as it comes back from the 8-bit code page (characters it lacks are replaced).
String through_code_page(const Variant &v) {
    // The narrowing to AnsiString is the step that can lose characters; the rest only widens the
    // bytes again. Plain ASCII text comes back unchanged.
    return Variant::FromAnsiString(v.Deref().AsAnsiString()).AsString();
}

} // namespace

// Binds the remote query client to scripts as thin forwards: session and query calls, cursor
// moves, field access and settings all act directly on the client object. No state is kept here,
// so what a script reads back is whatever the client holds at that moment. Properties given only a
// getter, such as Message and RecordCount, are read-only for scripts.
void TnvRQScriptLibrary::Init(engine::Library &Lib) {
    using RQ = TnvRemoteQuery;
    engine::ClassDef &c = Lib.AddClass<RQ>(u"TnvRemoteQuery");
    c.AddOwnedConstructor<RQ>(u"Create", [] { return new RQ(); });
    c.AddMethod(u"CreateSession", [](RQ &q) { q.CreateSession(); });
    c.AddMethod(u"CloseSession", [](RQ &q) { q.CloseSession(); });
    c.AddMethod(u"Open", [](RQ &q) { q.Open(); });
    c.AddMethod(u"Close", [](RQ &q) { q.Close(); });
    c.AddMethod(u"GetFieldValueByName",
                [](RQ &q, String Field, int32_t Row) { return q.GetFieldValueByName(Field, Row); });
    // The field stays a variant, and the client interprets it; dereferencing passes the content of
    // a script variable rather than a reference to it.
    c.AddMethod(u"GetFieldValue", [](RQ &q, Variant Field, int32_t Row) {
        return q.GetFieldValue(Field.Deref(), Row);
    });
    c.AddMethod(u"GetFieldId", [](RQ &q, String Field) { return q.GetFieldId(Field); });
    c.AddMethod(u"GetFieldName", [](RQ &q, int32_t Column) { return q.GetFieldName(Column); });
    c.AddMethod(u"Next", [](RQ &q) { q.Next(); });
    c.AddMethod(u"Prior", [](RQ &q) { q.Prior(); });
    c.AddMethod(u"Last", [](RQ &q) { q.Last(); });
    c.AddMethod(u"First", [](RQ &q) { q.First(); });

    c.AddProperty(u"Version", [](RQ &q) { return q.Version; });
    c.AddProperty(u"Message", [](RQ &q) { return q.Message; });
    c.AddProperty(
        u"User", [](RQ &q) { return q.User; }, [](RQ &q, String v) { q.User = std::move(v); });
    c.AddProperty(
        u"Password", [](RQ &q) { return q.Password; },
        [](RQ &q, String v) { q.Password = std::move(v); });
    // The setter takes a variant so that the text can pass through the 8-bit code page before the
    // client sees it. The value read back may therefore differ from the one assigned.
    c.AddProperty(
        u"RootUrl", [](RQ &q) { return q.GetRootUrl(); },
        [](RQ &q, Variant v) { q.SetRootUrl(through_code_page(v)); });
    c.AddProperty(
        u"Connection", [](RQ &q) { return q.Connection; },
        [](RQ &q, String v) { q.Connection = std::move(v); });
    c.AddProperty(
        u"CommandText", [](RQ &q) { return q.CommandText; },
        [](RQ &q, String v) { q.CommandText = std::move(v); });
    c.AddProperty(
        u"MaxRows", [](RQ &q) { return q.MaxRows; }, [](RQ &q, int32_t v) { q.MaxRows = v; });
    c.AddProperty(u"RecordCount", [](RQ &q) { return q.RecordCount; });
    // Both time-outs go through the client's accessors, unlike MaxRows, which is written straight
    // to its field.
    c.AddProperty(
        u"ConnectionTimeout", [](RQ &q) { return q.GetConnectTimeout(); },
        [](RQ &q, int32_t v) { q.SetConnectTimeout(v); });
    c.AddProperty(
        u"ReadTimeout", [](RQ &q) { return q.GetReadTimeout(); },
        [](RQ &q, int32_t v) { q.SetReadTimeout(v); });
    c.AddProperty(
        u"ComClass", [](RQ &q) { return int32_t(q.ComClass); },
        [](RQ &q, int32_t v) {
            // Any other number is ignored without an error, and the old value stays: assigning 2
            // while ComClass is 1 still reads back 1. The test keeps the cast from producing other
            // enum values.
            if (v == 0 || v == 1)
                q.ComClass = TnvComClass(v);
        });
    // The client holds the id as an 8-bit string, so it is wrapped as such, and assigned values
    // are converted to that form.
    c.AddProperty(
        u"SessionId", [](RQ &q) { return Variant::FromAnsiString(q.SessionId); },
        [](RQ &q, Variant v) { q.SessionId = v.Deref().AsAnsiString(); });
    c.AddProperty(u"FieldCount", [](RQ &q) { return q.FieldCount(); });
    c.AddProperty(
        u"AutoCloseSession", [](RQ &q) { return q.FAutoCloseSession; },
        [](RQ &q, bool v) { q.FAutoCloseSession = v; });
}

// One library serves all callers in the process. It is filled through a non-const pointer and
// published as const, so the class definition must be complete when Init returns.
std::shared_ptr<const engine::Library> TnvRQScriptLibrary::Library() {
    static const std::shared_ptr<const engine::Library> lib = [] {
        auto l = std::make_shared<engine::Library>(u"TnvRQScriptLibrary");
        Init(*l);
        return std::shared_ptr<const engine::Library>(std::move(l));
    }();
    return lib;
}

} // namespace nv
