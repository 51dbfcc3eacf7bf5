// TnvRQScriptLibrary: the script class TnvRemoteQuery (remote query client). The client lives
// in an area above scripting, so the library is a template over the client class; the
// program's registration point instantiates it with the real client.
#pragma once

#include "foundation/nvBase.h"
#include "foundation/nvVariant.h"
#include "scripting/engine/Binding.h"

#include <memory>

namespace nv {

class TnvRQScriptLibrary {
public:
    // Defines the class TnvRemoteQuery bound to the client class RQ on Lib.
    template <class RQ> static void Init(engine::Library &Lib);
    // The library with the client class RQ, built once per process.
    template <class RQ> static std::shared_ptr<const engine::Library> Library() {
        static const std::shared_ptr<const engine::Library> lib = [] {
            auto l = std::make_shared<engine::Library>(u"TnvRQScriptLibrary");
            Init<RQ>(*l);
            return std::shared_ptr<const engine::Library>(std::move(l));
        }();
        return lib;
    }
};

template <class RQ> void TnvRQScriptLibrary::Init(engine::Library &Lib) {
    engine::ClassDef &c = Lib.AddClass<RQ>(u"TnvRemoteQuery");
    c.template AddOwnedConstructor<RQ>(u"Create", [] { return new RQ(); });
    c.AddMethod(u"CreateSession", [](RQ &q) { q.CreateSession(); });
    c.AddMethod(u"CloseSession", [](RQ &q) { q.CloseSession(); });
    c.AddMethod(u"Open", [](RQ &q) { q.Open(); });
    c.AddMethod(u"Close", [](RQ &q) { q.Close(); });
    c.AddMethod(u"GetFieldValueByName",
                [](RQ &q, String Field, int32_t Row) { return q.GetFieldValueByName(Field, Row); });
    c.AddMethod(u"GetFieldValue", [](RQ &q, Variant Field, int32_t Row) {
        return q.GetFieldValue(Field.Deref(), Row);
    });
    c.AddMethod(u"GetFieldId", [](RQ &q, String Field) { return q.GetFieldId(Field); });
    c.AddMethod(u"GetFieldName", [](RQ &q, int32_t Column) { return q.GetFieldName(Column); });
    c.AddMethod(u"Next", [](RQ &q) { q.Next(); });
    c.AddMethod(u"Prior", [](RQ &q) { q.Prior(); });
    c.AddMethod(u"Last", [](RQ &q) { q.Last(); });
    c.AddMethod(u"First", [](RQ &q) { q.First(); });

    c.AddProperty(u"Version", [](RQ &q) { return String(q.Version); });
    c.AddProperty(u"Message", [](RQ &q) { return String(q.Message); });
    c.AddProperty(
        u"User", [](RQ &q) { return q.User; }, [](RQ &q, String v) { q.User = std::move(v); });
    c.AddProperty(
        u"Password", [](RQ &q) { return q.Password; },
        [](RQ &q, String v) { q.Password = std::move(v); });
    // The client keeps only what survives the 8-bit code page.
    c.AddProperty(
        u"RootUrl", [](RQ &q) { return q.GetRootUrl(); }, [](RQ &q, String v) { q.SetRootUrl(v); });
    c.AddProperty(
        u"Connection", [](RQ &q) { return q.Connection; },
        [](RQ &q, String v) { q.Connection = std::move(v); });
    c.AddProperty(
        u"CommandText", [](RQ &q) { return q.CommandText; },
        [](RQ &q, String v) { q.CommandText = std::move(v); });
    c.AddProperty(
        u"MaxRows", [](RQ &q) { return int32_t(q.MaxRows); },
        [](RQ &q, int32_t v) { q.MaxRows = v; });
    c.AddProperty(u"RecordCount", [](RQ &q) { return int32_t(q.RecordCount); });
    // The client's time-outs are its own (finite) ones: these accessors keep no value.
    c.AddProperty(
        u"ConnectionTimeout", [](RQ &q) { return int32_t(q.GetConnectTimeout()); },
        [](RQ &q, int32_t v) { q.SetConnectTimeout(v); });
    c.AddProperty(
        u"ReadTimeout", [](RQ &q) { return int32_t(q.GetReadTimeout()); },
        [](RQ &q, int32_t v) { q.SetReadTimeout(v); });
    c.AddProperty(
        u"ComClass", [](RQ &q) { return int32_t(q.ComClass); },
        [](RQ &q, int32_t v) {
            if (v == 0 || v == 1)
                q.ComClass = decltype(q.ComClass)(v);
        });
    c.AddProperty(
        u"SessionId", [](RQ &q) { return Variant::FromAnsiString(q.SessionId); },
        [](RQ &q, Variant v) { q.SessionId = v.Deref().AsAnsiString(); });
    c.AddProperty(u"FieldCount", [](RQ &q) { return int32_t(q.FieldCount()); });
    c.AddProperty(
        u"AutoCloseSession", [](RQ &q) { return q.GetAutoCloseSession(); },
        [](RQ &q, bool v) { q.SetAutoCloseSession(v); });
}

} // namespace nv
