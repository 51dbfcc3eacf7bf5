// Look-ups in the hub's caches: entry numbers, XML items, engine hashes and zip files, and the
// short description of a work queue. Each call reads one cache snapshot, so the number it
// finds and the entry it reads belong to the same rebuild.
#include "hub/nvWenkManager.h"

#include "config/nvConfigTools.h"
#include "hub/nvWenkManager_internal.h"
#include "system/nvFiles.h"

namespace nv {

using namespace hub_detail;

namespace {

// Tail of the exceptions below. It begins with a space because it directly follows the name, as in
// "engine X not found - ...".
const String kLookupNotFound = u" not found - please check your configuration!";

// Linear search in list order. The first match wins, so an earlier duplicate hides a later one.
// The result is an index into the list that was searched and means nothing for a list from another
// rebuild; -1 means no entry matched.
template <class List, class Match> int32_t lookup_index(const List &L, Match m) {
    for (size_t i = 0; i < L.size(); ++i)
        if (m(L[i]))
            return static_cast<int32_t>(i);
    return -1;
}

// Name and platform must both match, so the same engine name can stand in the list once per
// platform, each entry with its own number.
int32_t lookup_engine(const TnvWenkCaches *C, const String &Engine, TnvOSPlatform OS) {
    // A null snapshot reads as "not found". Callers that test for a negative index therefore need
    // no null check of their own before they use the snapshot.
    if (!C)
        return -1;
    return lookup_index(C->Engines, [&](const TnvEnginePackage &e) {
        return e.Engine == Engine && e.OSPlatform == OS;
    });
}
int32_t lookup_scheme(const TnvWenkCaches *C, const String &Name) {
    if (!C)
        return -1;
    return lookup_index(C->FieldSchemes,
                        [&](const TnvFieldSchemePackage &f) { return f.Scheme == Name; });
}
// Name may be the application's name or its id as text. Both are tested on each entry before
// moving on, so list order decides, not the kind of match.
int32_t lookup_app(const TnvWenkCaches *C, const String &Name) {
    if (!C)
        return -1;
    return lookup_index(C->Applications, [&](const TnvApplicationPackage &a) {
        return a.Application == Name || AnsiToString(a.Id.Str()) == Name;
    });
}

} // namespace

int32_t TnvWenkManager::GetEngineIntId(const String &Engine, TnvOSPlatform OSPlatform) {
    // The pointer from get() is used only within this expression, while the snapshot returned by
    // Caches() is still held. Storing it for later use would need the snapshot kept as well, as
    // the XML getters do with c.
    return lookup_engine(Caches().get(), Engine, OSPlatform);
}

int32_t TnvWenkManager::GetFieldSchemeIntId(const String &FieldScheme) {
    return lookup_scheme(Caches().get(), FieldScheme);
}

int32_t TnvWenkManager::GetApplicationIntId(const String &AppName) {
    return lookup_app(Caches().get(), AppName);
}

int32_t TnvWenkManager::GetRecognitionFormIntId(const String &Form) {
    const auto c = Caches();
    return c ? lookup_index(c->Forms, [&](const TnvRecognitionForm &f) { return f.Scheme == Form; })
             : -1;
}

int32_t TnvWenkManager::GetResourceIntId(const String &ScriptNode) {
    const auto c = Caches();
    return c ? lookup_index(c->Resources,
                            [&](const TnvScriptResourceItem &r) {
                                // Inactive entries are passed over, so one of them does not hide a
                                // later active entry with the same script node.
                                return r.Active && r.ScriptNode == ScriptNode;
                            })
             : -1;
}

AnsiString TnvWenkManager::GetFieldSchemeXML(const String &FieldScheme) {
    // Held in a local so that the index and the entry read below come from one list, even if the
    // caches are rebuilt in between.
    const auto c = Caches();
    const int32_t i = lookup_scheme(c.get(), FieldScheme);
    if (i < 0)
        throw Exception(u"field scheme " + FieldScheme + kLookupNotFound);
    return c->FieldSchemes[static_cast<size_t>(i)].XML;
}

AnsiString TnvWenkManager::GetApplicationPropertiesXML(const String &AppName) {
    const auto c = Caches();
    const int32_t i = lookup_app(c.get(), AppName);
    if (i < 0)
        throw Exception(u"application " + AppName + kLookupNotFound);
    return c->Applications[static_cast<size_t>(i)].XML;
}

AnsiString TnvWenkManager::GetApplicationInfoXML(const String &AppName) {
    TnvWenkWorkQueueSnapshot queues;
    // Searches the work-queue list instead of the caches. A miss can trigger a refresh of that
    // list, and queues receives the list that the index belongs to. An inactive queue also gives
    // -1 and so ends in the exception.
    const int32_t i = GetWorkQueueListId(AppName, queues);
    if (i < 0)
        throw Exception(u"application " + AppName + kLookupNotFound);
    const TnvWenkWorkQueue &q = (*queues)[static_cast<size_t>(i)];
    TnvConfigTools x;
    x.AllowMultiParams = true;
    x.AddConfigParam(u"Id", Variant(WId(q.Id)), false, false);
    x.AddConfigParam(u"Name", Variant(q.Name), false, false);
    x.AddConfigParam(u"Description", Variant(q.Description), false, false);
    x.AddConfigParam(u"DocumentCount", Variant(q.Status.DocumentCount), false, false);
    x.AddConfigParam(u"StackBlobCount", Variant(q.Status.StackBlobCount), false, false);
    x.AddConfigParam(u"ReserveBlobCount", Variant(q.Status.ReserveBlobCount), false, false);
    return x.BuiltConfigString(u"nvQueueInfo", false, false, false);
}

// Finds its entry by the same rule as GetEngine, but each call takes its own snapshot. Hash and
// zip belong together only if no rebuild came between the two calls.
AnsiString TnvWenkManager::GetEngineHash(const String &Engine, TnvOSPlatform OSPlatform) {
    const auto c = Caches();
    const int32_t i = lookup_engine(c.get(), Engine, OSPlatform);
    if (i < 0)
        throw Exception(u"engine " + Engine + kLookupNotFound);
    return c->Engines[static_cast<size_t>(i)].DllHash.Str();
}

AnsiString TnvWenkManager::GetEngineConfigXML(const String &Engine, TnvOSPlatform OSPlatform) {
    const auto c = Caches();
    const int32_t i = lookup_engine(c.get(), Engine, OSPlatform);
    if (i < 0)
        throw Exception(u"engine " + Engine + kLookupNotFound);
    return c->Engines[static_cast<size_t>(i)].XML;
}

// An unknown engine throws, while a zip file that cannot be loaded gives an empty string. Callers
// have to handle the two cases separately.
AnsiString TnvWenkManager::GetEngine(const String &Engine, TnvOSPlatform OSPlatform) {
    const auto c = Caches();
    const int32_t i = lookup_engine(c.get(), Engine, OSPlatform);
    if (i < 0)
        throw Exception(u"engine " + Engine + kLookupNotFound);
    // Zip files are replaced by rename: the open file is one whole version.
    AnsiString data;
    if (!TnvFiles::LoadFileToString(c->Engines[static_cast<size_t>(i)].Zip, data))
        data.clear();
    return data;
}

// Unlike the getters above, a missing or inactive resource is no error here: the result is empty,
// just as for a resource whose XML is empty.
AnsiString TnvWenkManager::GetResourceXML(const String &ScriptNode) {
    const auto c = Caches();
    if (!c)
        return AnsiString();
    for (const TnvScriptResourceItem &r : c->Resources)
        if (r.Active && r.ScriptNode == ScriptNode)
            return r.XML;
    return AnsiString();
}

} // namespace nv
