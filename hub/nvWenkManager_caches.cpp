// The hub's caches: engine packages (with their DLL and zip files in the public supply
// folder), application packages of the active work queues, field schemes, recognition forms
// and the script resources they refer to, each entry with its XML item.
//
// A rebuild reads everything into new lists and swaps them in as one snapshot; rebuilds of
// one manager run one at a time. Engine files are written to a temporary beside their target
// and renamed into place, so a reader of the supply folder always sees a whole file.
#include "hub/nvWenkManager.h"

#include "config/nvBase64.h"
#include "config/nvConfigTools.h"
#include "foundation/nvStrings.h"
#include "hub/nvWenkManager_internal.h"
#include "platform/nvFileIO.h"
#include "platform/nvHeldFolder.h"
#include "system/internal/nvScriptTools.h"
#include "system/nvFiles.h"
#include "system/nvMD5.h"
#include "system/nvToolsEvo2.h"
#include "system/nvZipArchive.h"

#include <algorithm>
#include <cstdio>

namespace nv {

using namespace hub_detail;

namespace {

// LoadClientScript follows a redirect while its depth is below this. A loop of redirects therefore
// ends with the eleventh node read, at depth 10, whose own script is used although it names a
// further redirect.
constexpr int kCacheRedirects = 10;
// LoadScriptResources loads a node only while fewer than 64 others are on the include path above
// it, which also bounds the recursion on the stack.
constexpr int kCacheIncludeDepth = 64;
const char16_t kCacheScripts[] = u"/norvik/Scripts";
// Node keys of the queues begin with this path. Applications cuts its length off each key to get
// the application's name and puts it before a parent's name to get the parent's node.
const char16_t kCacheQueuesRoot[] = u"/norvik/Software/norvik wenk daemon/Queues";

String cache_text(const TProperties &Props, const String &Name, const String &Default = u"") {
    return TnvTypes::VarToStrExt(
        TnvConfigManager::GetPropertyValueByName(Name, Variant(Default), Props, TProperties()));
}

// A value that cannot be read as a boolean gives Default, so one malformed flag does not end the
// rebuild. The lookup stands outside the try, so what it throws still reaches the caller.
bool cache_bool(const TProperties &Props, const String &Name, bool Default) {
    const Variant v =
        TnvConfigManager::GetPropertyValueByName(Name, Variant(Default), Props, TProperties());
    try {
        return TnvTypes::VarToBoolean(v);
    } catch (const std::exception &) {
        return Default;
    }
}

AnsiString cache_bytes(const String &s) {
    return StringToUtf8(s);
}

String cache_vis(const String &Key) {
    return TnvConfigManager::Convert2VisKey(Key);
}

// The comparison is exact in case. A caller has to pass the prefix in the case of the text it
// tests, which is why the SORTL test uses upper case and the tests on Name use mixed case.
bool cache_starts(const String &s, const String &Prefix) {
    return s.size() >= Prefix.size() && s.compare(0, Prefix.size(), Prefix) == 0;
}

// The engine files of one engine, a DLL and its zip, in one folder held from the first write
// on: the zip goes where the DLL went, whatever is swapped for that folder's path meanwhile.
struct CacheEngineFiles {
    platform::PathParts Dll;
    // Only the name of the zip is kept and its folder is dropped, so ZipFile has to lie in the
    // DLL's folder. Engine ensures this by deriving the zip's path from the DLL's.
    std::string Zip;
    platform::HeldFolder In;

    CacheEngineFiles(const String &DllFile, const String &ZipFile)
        : Dll(platform::split_path(StringToUtf8(DllFile))),
          Zip(platform::split_path(StringToUtf8(ZipFile)).name) {}
    // The folder, made when missing, held at the first call.
    const platform::HeldFolder &Held() {
        // Both conditions are needed for an attempt. A folder already held is kept, and one that
        // failed but has a path is not tried again, so its failure is what the write then reports.
        if (In.failed() && In.path().empty())
            In = platform::hold_folder(Dll.folder, {});
        return In;
    }
    // Replaces the DLL by Data through a temporary beside it (platform::replace_file); false
    // with the reason in Why.
    bool WriteDll(const AnsiString &Data, std::string &Why) {
        const platform::Replaced done = platform::replace_file(Held(), Dll.name, Data);
        if (done.failed())
            Why = done.message(Held().path() + Dll.name);
        return done.done();
    }
    // A zip holding the DLL's bytes (Data, or else what the DLL file holds) under its name, in
    // place of the zip (ReplaceZip: written through the descriptor of a temporary made in the
    // folder held, renamed within it); false with the reason in Why.
    bool WriteZip(const AnsiString *Data, std::string &Why) {
        AnsiString read;
        // Without Data the DLL is read through the held folder and not by its full path, so the
        // bytes zipped come from the same folder that the zip is written to.
        if (!Data) {
            if (const platform::FileResult got =
                    platform::read_regular_file(Held(), Dll.name, read);
                got.failed()) {
                Why = got.message(Held().path() + Dll.name);
                return false;
            }
            // From here both cases go through the one pointer. It may point to the local buffer,
            // so it must not be kept beyond this call.
            Data = &read;
        }
        const platform::Replaced done = ReplaceZip(Held(), Zip, {{Dll.name, *Data}}, false);
        if (done.failed())
            Why = done.message(Held().path() + Zip);
        return done.done();
    }
};

// A client script ready for the XML. Text is the node's script with its includes in front, locked
// as a whole, while Java and Includes are carried separately. After a redirect only Text is
// filled.
struct CacheScript {
    AnsiString Text;
    AnsiString Java;
    TnvIncludeScripts Includes;
};

} // namespace

// The state of one rebuild. Each step fills New, and nothing in it is visible to readers until
// UpdateCache publishes it, so a step may throw at any point without harming the current snapshot.
// Applications and FieldSchemes look up engines in New, and FieldSchemes takes its list from
// New.Applications, so the three steps must run in the order UpdateCache gives them.
struct TnvWenkManager::CacheBuild {
    TnvWenkManager &M;
    TnvConfigManager &Cfg;
    // The snapshot before this rebuild, or null when there was none. It is read only to carry over
    // the zip hashes, which are not among the engine's properties.
    std::shared_ptr<const TnvWenkCaches> Old;
    TnvWenkCaches New;
    // Taken once per rebuild, so engines without a usable change date all get the same one.
    TDateTime Now = 0;

    TProperties Props(const String &Key, bool Binaries = false, bool Create = false) {
        TProperties p;
        if (!Cfg.GetNodeProperties(Key, p, true, false, Create, String(), AnsiString(), false,
                                   Binaries, false))
            throw Exception(u"properties of " + Key + u" not read");
        return p;
    }
    bool TryProps(const String &Key, TProperties &p, bool Binaries = false, bool Create = false) {
        // Clearing first keeps properties of an earlier node out of the result. This matters
        // because several callers ignore the return value and go on with whatever p holds.
        p.clear();
        return Cfg.GetNodeProperties(Key, p, true, false, Create, String(), AnsiString(), false,
                                     Binaries, false);
    }

    // The properties of an engine node without its "LibraryData" ones (the encoded DLLs,
    // needed only when a DLL file must be written again): their names are read first and
    // the other properties by name, so an unchanged engine does not move its DLL text.
    bool EngineProps(const String &Key, TProperties &p) {
        TProperties names;
        if (!Cfg.GetNodeProperties(Key, names, false, false, false, String(), AnsiString(), false,
                                   false, false))
            return false;
        const auto isData = [](const TProperty &n) {
            return cache_starts(n.SORTL, u"LIBRARYDATA");
        };
        // With no DLL text to avoid, one read of the whole node replaces the reads by name.
        if (std::none_of(names.begin(), names.end(), isData))
            return TryProps(Key, p);
        p.clear();
        std::vector<String> done;
        for (const TProperty &n : names) {
            // A name listed more than once is read once only, since the loop below already takes
            // each returned property of that name. A second read would double them.
            if (isData(n) || std::find(done.begin(), done.end(), n.Name) != done.end())
                continue;
            done.push_back(n.Name);
            TProperties v;
            if (!Cfg.GetNodeProperties(Key, v, true, false, false, n.Name, AnsiString(), false,
                                       false, false))
                return false;
            // A read by name can also return longer names: Engine asks for "LibraryData" and then
            // finds "LibraryData Win32" in the result. Taking exact matches only keeps such a
            // property from being added here and again under its own name.
            for (TProperty &r : v)
                if (r.Name == n.Name)
                    p.push_back(std::move(r));
        }
        return true;
    }

    // ---- engines ----
    void Engines() {
        M.AddLog(nvLog_Debug, u"updating engine supply cache");
        // The folder has to exist before the first engine file is written below it.
        TnvFiles::CreatePath(M.FPubSupplyFolder);
        for (const char16_t *root : {u"/norvik/Engines/Userexits", u"/norvik/Engines/Recognition",
                                     u"/norvik/Engines/Export"}) {
            TConfigNodes nodes;
            if (!Cfg.GetRecursiveChildNodes(root, nodes, true, true, false))
                throw Exception(u"loading engine structure failed (" + String(root) + u")");
            // Keeps the part of the root that tells the kinds of engine apart:
            // "/norvik/Engines/Export" loses its first 15 characters and leaves "/Export".
            // AddEngine's callers build their names with the same prefixes, so both sides must
            // change together.
            const String prefix = String(root).substr(String(u"/norvik/Engines").size());
            for (const TConfigNode &n : nodes) {
                // An engine node that cannot be read is left out of the cache, whereas a root that
                // cannot be listed ends the rebuild.
                TProperties p;
                if (!EngineProps(n.Key, p))
                    continue;
                // The part of the key below the root. The min keeps substr from throwing when a
                // key is shorter than the root; the rest is then empty.
                const String rel = n.Key.substr(std::min(n.Key.size(), String(root).size()));
                const String engine = prefix + cache_vis(rel);
                // Properties without a platform suffix count as Win32 and lead to the same file
                // name as the Win32 variant. The order matters too: all variants of an engine
                // share one name and FindEngine returns the first, so Win32 comes before Win64 for
                // applications and field schemes.
                const std::pair<const char16_t *, TnvOSPlatform> variants[] = {
                    {u"Win32", nvOSP_Win32}, {u"Win64", nvOSP_Win64}, {u"", nvOSP_Win32}};
                for (const auto &[platform, os] : variants)
                    Engine(n.Key, p, engine, platform, os);
            }
        }
    }

    // Builds the package of one engine for one platform: it takes the expected DLL hash from the
    // properties, brings the DLL and then the zip in the supply folder up to date, and only then
    // makes the XML and adds the package. A file that cannot be written throws, so no package is
    // added without its files.
    void Engine(const String &Node, const TProperties &p, const String &Name,
                const String &Platform, TnvOSPlatform OS) {
        // Without a platform the names end in a blank, which the tree may have trimmed.
        const auto named = [&](const String &Base) {
            String v = cache_text(p, Base + u" " + Platform);
            if (v.empty() && Platform.empty())
                v = cache_text(p, Base);
            return v;
        };
        String hash = PlainTrim(named(u"LibraryHash"));
        // An MD5 written in hex has 32 characters. Anything after them is cut off, as it would
        // make the comparison with the file's hash fail on every rebuild.
        if (hash.size() > 32)
            hash.resize(32);
        // The hash decides whether a variant exists. An engine supplied for Win64 only passes here
        // for that one call and returns early for the other two.
        if (hash.empty())
            return;
        TnvEnginePackage e;
        e.Engine = Name;
        e.DllHash = TIdType(StringToUtf8(hash));
        // The zip's hash is known only from the rebuild that wrote it, so it is carried over from
        // the package with the same DLL hash. With no match it stays empty, and the zip is written
        // anew below.
        if (Old)
            for (const TnvEnginePackage &o : Old->Engines)
                if (o.DllHash == e.DllHash) {
                    e.ZipHash = o.ZipHash;
                    break;
                }
        e.OSPlatform = OS;
        e.Config = cache_text(p, u"LibraryConfig");
        e.Script.Delphi = cache_bytes(cache_text(p, u"Script"));
        e.Script.Java = cache_bytes(cache_text(p, u"JavaScript"));
        e.UnicodeSupport = cache_bool(p, u"UnicodeSupport", true);
        const String changed = PlainTrim(cache_text(p, u"ChangeDate"));
        // Set first, so that an empty date and one that cannot be converted both leave the time of
        // the rebuild.
        e.ChangeDate = Now;
        if (!changed.empty())
            try {
                e.ChangeDate = TnvTypes::VarToDateTime(Variant(changed));
            } catch (const std::exception &) {
            }
        // The platform is a folder of its own, so the Win32 and Win64 files of one engine do not
        // overwrite each other. The engine's name contains slashes and has to be turned into a
        // plain file name first.
        e.Filename = M.FPubSupplyFolder + TnvTypes::GetOSPlatformStr(OS) + u"/" +
                     TnvStrings::BlanksToUnderScore(TnvFiles::ConvertToFileName(Name)) + u".dll";
        // Drops the four characters of ".dll", so DLL and zip share folder and base name as
        // CacheEngineFiles requires.
        e.Zip = e.Filename.substr(0, e.Filename.size() - 4) + u".zip";
        // The DLL: kept while its MD5 matches, else decoded and renamed into place.
        // A new DLL makes the zip stale; it is replaced below, never deleted first, so a
        // reader always finds a whole zip.
        bool rezip = false;
        AnsiString data; // the DLL's bytes, when written here
        CacheEngineFiles files(e.Filename, e.Zip);
        // The existence test comes first, so no hash is taken of a missing file. The hash is
        // computed from the file on each rebuild, so a DLL changed in the supply folder is
        // replaced as well as one changed in the configuration.
        if (!TnvFiles::FileExists(e.Filename) ||
            TnvMD5::GetMD5FromFile(e.Filename) != e.DllHash.Str()) {
            TProperties dataProps;
            // The encoded DLLs are fetched only here, because EngineProps left them out of p. An
            // unchanged DLL never gets this far.
            if (!Cfg.GetNodeProperties(Node, dataProps, true, false, false, u"LibraryData",
                                       AnsiString(), false, false, false))
                throw Exception(u"properties of " + Node + u" not read");
            String encoded = cache_text(dataProps, u"LibraryData " + Platform);
            if (encoded.empty() && Platform.empty())
                encoded = cache_text(dataProps, u"LibraryData");
            data = TnvBase64::Base64ToStr(cache_bytes(encoded));
            if (std::string why; !files.WriteDll(data, why))
                throw Exception(u"streaming engine to " + e.Filename + u" failed (" +
                                Utf8ToString(why) + u")");
            rezip = true;
        }
        // The zip is written again when the DLL was just replaced, when it is missing, when no
        // earlier hash is known, as on the first rebuild, or when the file no longer matches that
        // hash. The tests before the last one make sure there is a file and a hash to compare.
        if (rezip || !TnvFiles::FileExists(e.Zip) || e.ZipHash.Str().empty() ||
            TnvMD5::GetMD5FromFile(e.Zip) != e.ZipHash.Str()) {
            std::string why;
            // The bytes just written are passed on to save reading them back. Otherwise the DLL on
            // disk has matched its hash above, and the null makes WriteZip read it from there.
            if (!files.WriteZip(rezip ? &data : nullptr, why))
                throw Exception(u"streaming engine to zip " + e.Zip + u" failed (" +
                                Utf8ToString(why) + u")");
            // Hashed from the finished file, since this value is compared with the file on the
            // next rebuild.
            e.ZipHash = TIdType(TnvMD5::GetMD5FromFile(e.Zip));
        }
        TnvConfigTools x;
        x.AllowMultiParams = true;
        // The empty base selects the standalone layout in EngineParams.
        EngineParams(x, {}, e);
        e.XML = x.BuiltConfigString(u"nvEngine", false, true, false);
        New.Engines.push_back(std::move(e));
    }

    static void EngineParams(TnvConfigTools &x, const TnvPathElements &Base,
                             const TnvEnginePackage &e) {
        // Base decides between two layouts. Empty, it gives the engine's own XML, with the scripts
        // marked binary; with a path such as "Engines" and the engine's name it gives the part
        // inside an application or field scheme, with the scripts as plain text.
        const auto add = [&](const char16_t *Name, const Variant &V, bool Binary) {
            TnvPathElements p = Base;
            p.push_back(Name);
            x.AddConfigParam(p, V, Binary, false);
        };
        const bool inApp = !Base.empty();
        // The two layouts differ in order and spelling: standalone begins with "Filename" and ends
        // with "ChangeDate", while the embedded one begins with "ChangeDate" and then has
        // "FileName". Readers of the XML may depend on either, so the spellings should not be
        // merged.
        add(inApp ? u"ChangeDate" : u"Filename",
            inApp ? Variant(e.ChangeDate) : Variant(e.Filename), false);
        if (inApp)
            add(u"FileName", Variant(e.Filename), false);
        add(u"Hash", Variant(AnsiToString(e.DllHash.Str())), false);
        add(u"UnicodeSupport", Variant(e.UnicodeSupport), false);
        add(u"Config", Variant::FromAnsiString(cache_bytes(e.Config)), true);
        add(u"Script", Variant::FromAnsiString(e.Script.Delphi), !inApp);
        add(u"JavaScript", Variant::FromAnsiString(e.Script.Java), !inApp);
        if (!inApp)
            add(u"ChangeDate", Variant(e.ChangeDate), false);
    }

    // The pointer goes into New.Engines and would dangle once that vector grows. Its use in
    // AddEngine is sound because Engines has added all packages by then. The name must match
    // exactly, prefix included; null means there is no such engine.
    const TnvEnginePackage *FindEngine(const String &Name) const {
        for (const TnvEnginePackage &e : New.Engines)
            if (e.Engine == Name)
                return &e;
        return nullptr;
    }

    // ---- scripts and resources ----
    CacheScript LoadClientScript(const String &Node, int Depth) {
        CacheScript r;
        TProperties p;
        TryProps(Node, p);
        const String redirect = PlainTrim(cache_text(p, u"Redirect"));
        if (!redirect.empty() && Depth < kCacheRedirects) {
            // The target's Text comes back already joined with its includes and locked, so it is
            // taken as it is and must not be locked again.
            r.Text = LoadClientScript(redirect, Depth + 1).Text;
            return r;
        }
        const bool secured = cache_bool(p, u"Secured", false);
        // A secured script is stored locked. It has to be unlocked before it is joined to the
        // includes, because the joined text is locked once as a whole at the end.
        AnsiString body = cache_bytes(cache_text(p, u"Script"));
        if (secured)
            body = internal::TnvScriptTools::UnlockScript(body, true);
        r.Java = cache_bytes(cache_text(p, u"Resource JavaScript"));
        AnsiString text;
        // Includes are numbered from 0 without gaps, and the first empty one ends the list: with
        // Include0 and Include2 set, only Include0 is used.
        for (int n = 0;; ++n) {
            const String name =
                PlainTrim(cache_text(p, u"Include" + Utf8ToString(std::to_string(n))));
            if (name.empty())
                break;
            TProperties ip;
            TryProps(String(kCacheScripts) + cache_vis(name), ip);
            TnvIncludeScript inc;
            inc.Node = name;
            inc.Delphi = cache_bytes(cache_text(ip, u"Script"));
            inc.Java = cache_bytes(cache_text(ip, u"Resource JavaScript"));
            // The include keeps its script as stored, while the joined text gets the unlocked
            // form. Each include has its own "Secured" flag, independent of the including
            // script's.
            text += cache_bool(ip, u"Secured", false)
                        ? internal::TnvScriptTools::UnlockScript(inc.Delphi, true)
                        : inc.Delphi;
            // The line break keeps the last line of one include from running into the first line
            // of the next or of the body.
            text += "\r\n";
            r.Includes.push_back(std::move(inc));
        }
        // The includes stand before the body, so what they declare is already known where the body
        // uses it.
        r.Text = internal::TnvScriptTools::LockScript(text + body, TnvTools::CreateId().Str());
        return r;
    }

    static void AddResource(TnvScriptResources &List, const String &Name, const String &Content) {
        // "Resource JavaScript" has the form of a resource property but holds the script that
        // LoadClientScript puts into Java, so it is dropped here in any case of letters.
        if (UpperCaseW(Name) == u"JAVASCRIPT")
            return;
        // A name already present gets the new content in its old place, so the last one added
        // wins. This gives the load order in LoadScriptResources its meaning.
        for (auto &r : List)
            if (r.Name == Name) {
                r.Content = Content;
                return;
            }
        TnvScriptResource r;
        r.Name = Name;
        r.Content = Content;
        List.push_back(std::move(r));
    }

    // The resources of a node after those of its includes. A node already on the include
    // path is skipped with a warning, and the depth is capped, so cycles end.
    void LoadScriptResources(TnvScriptResources &List, const String &Node,
                             std::vector<String> &Path) {
        // Path holds only the nodes between the start and this one, not all nodes seen. A node
        // included from two branches is therefore loaded twice, which is no cycle.
        if (std::find(Path.begin(), Path.end(), Node) != Path.end()) {
            M.AddLog(nvLog_Warning, u"include cycle at " + Node + u" skipped");
            return;
        }
        if (Path.size() >= static_cast<size_t>(kCacheIncludeDepth)) {
            M.AddLog(nvLog_Warning, u"include depth exceeded at " + Node + u" skipped");
            return;
        }
        Path.push_back(Node);
        TProperties subs;
        // The includes are loaded first so that the node's own resources, added later under the
        // same names, replace theirs.
        if (Cfg.GetNodeSubProperties(Node, subs, u"Include", true, false))
            for (const TProperty &s : subs) {
                const String inc = PlainTrim(TnvTypes::VarToStrExt(s.Value));
                if (!inc.empty())
                    LoadScriptResources(List, String(kCacheScripts) + cache_vis(inc), Path);
            }
        TProperties p;
        // Unlike in LoadClientScript, a node that cannot be read ends the rebuild here.
        if (!TryProps(Node, p))
            throw Exception(u"loading resource data from " + Node + u" failed (" +
                            Cfg.Message.Get() + u")!");
        const String res = PlainTrim(cache_text(p, u"Resources"));
        // The shared resource node comes between the includes and the node's own properties: it
        // overrides the former and is overridden by the latter.
        if (!res.empty()) {
            const String rnode = u"/norvik/Resources" + cache_vis(res);
            TProperties rp;
            if (!TryProps(rnode, rp))
                throw Exception(u"loading resource data from " + rnode + u" failed (" +
                                Cfg.Message.Get() + u")!");
            for (const TProperty &r : rp)
                AddResource(List, r.Name, TnvTypes::VarToStrExt(r.Value));
        }
        // Cuts the 9 characters of "Resource ", so "Resource Logo" becomes "Logo". The blank in
        // the prefix keeps the property "Resources", which names the shared node, out of this
        // loop.
        for (const TProperty &r : p)
            if (cache_starts(r.Name, u"Resource "))
                AddResource(List, PlainTrim(r.Name.substr(9)), TnvTypes::VarToStrExt(r.Value));
        // Takes the node off the path so that a sibling branch may include it again. When
        // something throws, this is skipped, but then the path is given up with the whole rebuild.
        Path.pop_back();
    }

    // Returns the resources of a script node, loading them at the first request and finding them
    // in New.Resources afterwards. The reference points into that vector, which a later call may
    // resize, so it must be used up before the next call.
    const TnvScriptResourceItem &PrepareScriptResource(const String &Node) {
        TnvScriptResourceList &l = New.Resources;
        for (TnvScriptResourceItem &e : l)
            if (e.Active && !e.Init && e.ScriptNode == Node)
                return e;
        // A slot is sought in three steps: an unfinished entry of the same node, then the first
        // inactive entry, then a new one at the end of the list.
        TnvScriptResourceItem *slot = nullptr;
        for (TnvScriptResourceItem &e : l)
            if (e.Active && e.ScriptNode == Node) {
                slot = &e;
                break;
            }
        if (!slot)
            for (TnvScriptResourceItem &e : l)
                if (!e.Active) {
                    slot = &e;
                    break;
                }
        if (!slot) {
            const size_t first = l.size();
            // Grows in large steps, as entries are handed out one at a time: an empty list gets
            // 1000 entries, a full one of 1000 gets 1500. The first of the new entries sits at the
            // old size.
            l.resize(first < 1000 ? 1000 : static_cast<size_t>(first * 1.5 + 0.5));
            slot = &l[first];
        }
        slot->Resources.clear();
        std::vector<String> path;
        // Loading does not touch New.Resources, so slot stays valid across this call although it
        // is recursive.
        LoadScriptResources(slot->Resources, Node, path);
        TnvConfigTools x;
        x.AllowMultiParams = true;
        for (const auto &r : slot->Resources)
            x.AddConfigParam(r.Name, Variant(r.Content), false, false);
        slot->XML = x.BuiltConfigString(u"nvResources", false, true, false);
        // Marked active only after loading and the XML have succeeded, so a lookup by node does
        // not find a half-filled entry.
        slot->Active = true;
        slot->Init = false;
        slot->ScriptNode = Node;
        return *slot;
    }

    // Script parameters of a client script below Base ("Scripts" / ... / key).
    void AddScriptParams(TnvConfigTools &x, const TnvPathElements &Base, const CacheScript &s,
                         const String &Node, bool Replace) {
        const auto at = [&](std::initializer_list<String> more) {
            TnvPathElements p = Base;
            p.insert(p.end(), more);
            return p;
        };
        // Field schemes pass Replace as false and applications as true, in line with the
        // AllowMultiParams each has set on x.
        x.AddConfigParam(at({u"Script"}), Variant::FromAnsiString(s.Text), false, Replace);
        x.AddConfigParam(at({u"JavaScript"}), Variant::FromAnsiString(s.Java), false, Replace);
        for (size_t m = 0; m < s.Includes.size(); ++m) {
            x.AddConfigParam(at({u"Includes", u"Include" + Utf8ToString(std::to_string(m))}),
                             Variant(s.Includes[m].Node), false, true);
            // The include's JavaScript goes below "Scripts" under the include's own name and not
            // below Base. Scripts sharing an include write to the same place, so this one replaces
            // whatever Replace says.
            x.AddConfigParam(TnvPathElements{u"Scripts", s.Includes[m].Node, u"JavaScript"},
                             Variant::FromAnsiString(s.Includes[m].Java), false, true);
        }
        const TnvScriptResourceItem &res = PrepareScriptResource(Node);
        for (const auto &r : res.Resources)
            x.AddConfigParam(at({u"Resources", r.Name}), Variant(r.Content), false, Replace);
    }

    // ---- recognition forms ----
    int32_t PrepareRecognitionForm(const String &Scheme) {
        M.AddLog(nvLog_Debug, u"updating recognition scheme cache (" + Scheme + u")");
        // Several queues may use one scheme, so a form already loaded is returned by its index. An
        // index stays right while Forms grows, where a pointer would not.
        for (size_t i = 0; i < New.Forms.size(); ++i)
            if (New.Forms[i].Scheme == Scheme)
                return static_cast<int32_t>(i);
        const String node = u"/norvik/Schemes/Recognition" + cache_vis(Scheme);
        TProperties p;
        // A scheme that cannot be read gives -1, and the application is then built without its
        // recognition part.
        if (!TryProps(node, p))
            return -1;
        TnvRecognitionForm f;
        const String script = cache_text(p, u"ProcessScript");
        if (!PlainTrim(script).empty()) {
            const String snode = u"/norvik/Scripts/Recognition" + cache_vis(script);
            const CacheScript s = LoadClientScript(snode, 0);
            f.Script.Delphi = s.Text;
            f.Script.Java = s.Java;
            // Called for its effect alone: it enters the script's resources in New.Resources,
            // where Applications finds them again under the same node.
            PrepareScriptResource(snode);
        }
        // Only the exact text "Twips" selects that unit; any other value, an empty one included,
        // counts as pixels.
        f.ScaleUnit = cache_text(p, u"Unit") == u"Twips" ? "Twips" : "Pixel";
        f.Scheme = Scheme;
        f.ScriptNode = script;
        TConfigNodes children;
        if (!Cfg.GetChildNodes(node, children, true))
            throw Exception(u"error loading recognition scheme field nodes for " + node);
        for (const TConfigNode &c : children) {
            TnvRecognitionFormZone z;
            z.Name = c.Name;
            TProperties zp;
            // A zone whose properties cannot be read is still added with its name, so the zones
            // keep the number and order of the child nodes.
            if (TryProps(c.Key, zp)) {
                z.Engine = cache_text(zp, u"RecognitionEngine");
                z.CompletePage = cache_bool(zp, u"CompletePage", false);
                const TRect r = TnvTypes::StrToRect(cache_text(zp, u"Zone"));
                z.Zone[0] = r.Left;
                z.Zone[1] = r.Top;
                z.Zone[2] = r.Right;
                z.Zone[3] = r.Bottom;
                z.TargetField = cache_text(zp, u"TargetField");
            }
            f.Zones.push_back(std::move(z));
        }
        New.Forms.push_back(std::move(f));
        return static_cast<int32_t>(New.Forms.size() - 1);
    }

    void AddEngine(TnvConfigTools &x, const String &Name) {
        // An engine that is not in the cache is passed over without a message, and the XML then
        // has no entry for it.
        if (const TnvEnginePackage *e = FindEngine(Name))
            EngineParams(x, {u"Engines", e->Engine}, *e);
    }

    // ---- applications ----
    void Applications() {
        M.AddLog(nvLog_Debug, u"updating application cache");
        const String root = String(kCacheQueuesRoot);
        TConfigNodes nodes;
        if (!Cfg.GetRecursiveChildNodes(root, nodes, true, true, false))
            throw Exception(u"loading application structure failed (" + Cfg.Message.Get() + u")!");
        for (const TConfigNode &n : nodes) {
            TProperties own;
            // The result is not checked here: without an "Active" property the queue counts as
            // inactive and is skipped.
            TryProps(n.Key, own, true);
            const String parent = PlainTrim(cache_text(own, u"Parent"));
            if (!cache_bool(own, u"Active", false))
                continue;
            // A queue with a parent takes its settings, add-ins and schemes from the parent's
            // node. "Active", "Parent", "Id" and "Roles" are read from the queue itself.
            const String settingsNode = parent.empty() ? n.Key : root + cache_vis(parent);
            TProperties set;
            TryProps(settingsNode, set, true);
            // An active queue without any settings ends the rebuild, so the earlier snapshot stays
            // in use.
            if (set.empty())
                throw Exception(u"loading application data failed for " + settingsNode);
            TnvConfigTools x;
            x.AllowMultiParams = false;
            x.AddConfigParam(u"Name", Variant(n.Key), false, true);
            // Add-in properties are left out because they are written in their own structure below
            // "Addins".
            for (const TProperty &s : set)
                if (!cache_starts(s.Name, u"Addin"))
                    x.AddConfigParam(TnvPathElements{u"Application", s.Name}, s.Value, false, true);
            // Must follow the loop above, which has copied the parent's "Id" and "Roles"; these
            // calls replace them with the queue's own.
            if (!parent.empty()) {
                x.AddConfigParam(TnvPathElements{u"Application", u"Id"},
                                 Variant(cache_text(own, u"Id")), false, true);
                x.AddConfigParam(TnvPathElements{u"Application", u"Roles"},
                                 Variant(cache_text(own, u"Roles")), false, true);
            }
            // The add-ins end at the first number without a caption, so one with an empty caption
            // also hides those after it.
            for (int n2 = 0;; ++n2) {
                const String pre = u"Addin" + Utf8ToString(std::to_string(n2));
                if (cache_text(set, pre + u" Caption").empty())
                    break;
                const String key = cache_vis(cache_text(set, pre + u" Script"));
                const String snode = u"/norvik/Scripts/Addins" + key;
                const CacheScript s = LoadClientScript(snode, 0);
                const String num = Utf8ToString(std::to_string(n2));
                x.AddConfigParam(
                    TnvPathElements{u"Addins", num, u"ScriptNode"},
                    Variant(TnvConfigTools::GetPathString({u"Scripts", u"Addins", key}, false)),
                    false, true);
                for (const char16_t *f :
                     {u"Caption", u"Shortcut", u"Position", u"Icon", u"WebIcon"})
                    x.AddConfigParam(TnvPathElements{u"Addins", num, f},
                                     Variant(cache_text(set, pre + u" " + f)), false, true);
                AddScriptParams(x, {u"Scripts", u"Addins", key}, s, snode, true);
            }
            const String recog = cache_text(set, u"RecognitionScheme");
            if (!PlainTrim(recog).empty()) {
                const int32_t fi = PrepareRecognitionForm(recog);
                if (fi >= 0) {
                    const TnvRecognitionForm f = New.Forms[static_cast<size_t>(fi)];
                    x.AddConfigParam(TnvPathElements{u"Schemes", u"Recognition", u"Name"},
                                     Variant(f.Scheme), false, true);
                    x.AddConfigParam(TnvPathElements{u"Schemes", u"Recognition", u"Unit"},
                                     Variant(AnsiToString(f.ScaleUnit)), false, true);
                    x.AddConfigParam(TnvPathElements{u"Schemes", u"Recognition", u"ScriptNode"},
                                     Variant(TnvConfigTools::GetPathString(
                                         {u"Scripts", u"Recognition", f.ScriptNode}, false)),
                                     false, true);
                    x.AddConfigParam(
                        TnvPathElements{u"Scripts", u"Recognition", f.ScriptNode, u"Script"},
                        Variant::FromAnsiString(f.Script.Delphi), false, true);
                    x.AddConfigParam(
                        TnvPathElements{u"Scripts", u"Recognition", f.ScriptNode, u"JavaScript"},
                        Variant::FromAnsiString(f.Script.Java), false, true);
                    // The same condition under which PrepareRecognitionForm loaded the script;
                    // without a script there is no node to take resources from.
                    if (!PlainTrim(f.ScriptNode).empty()) {
                        const TnvScriptResourceItem &res = PrepareScriptResource(
                            u"/norvik/Scripts/Recognition" + cache_vis(f.ScriptNode));
                        for (const auto &r : res.Resources)
                            x.AddConfigParam(TnvPathElements{u"Scripts", u"Recognition",
                                                             f.ScriptNode, u"Resources", r.Name},
                                             Variant(r.Content), false, true);
                    }
                    // Zones are written under their index, "0", "1" and so on, and keep their name
                    // as a value, so two zones of one name do not collide.
                    for (size_t j = 0; j < f.Zones.size(); ++j) {
                        const TnvRecognitionFormZone &z = f.Zones[j];
                        const TnvPathElements b = {u"Schemes", u"Recognition", u"Zones",
                                                   Utf8ToString(std::to_string(j))};
                        const auto zp = [&](const char16_t *k, const Variant &v) {
                            TnvPathElements p = b;
                            p.push_back(k);
                            x.AddConfigParam(p, v, false, true);
                        };
                        TRect r;
                        r.Left = z.Zone[0];
                        r.Top = z.Zone[1];
                        r.Right = z.Zone[2];
                        r.Bottom = z.Zone[3];
                        zp(u"Name", Variant(z.Name));
                        zp(u"RecognitionEngine", Variant(z.Engine));
                        zp(u"CompletePage", Variant(z.CompletePage));
                        zp(u"Zone", Variant(AnsiToString(TnvTypes::RectToStr(r))));
                        zp(u"TargetField", Variant(z.TargetField));
                    }
                    for (const TnvRecognitionFormZone &z : f.Zones)
                        AddEngine(x, u"/Recognition" + cache_vis(z.Engine));
                }
            }
            const String sco = cache_text(set, u"SCOEngine");
            if (!sco.empty())
                AddEngine(x, u"/Recognition" + cache_vis(sco));
            const String sap = cache_text(set, u"SAPExportservice");
            if (!sap.empty())
                AddEngine(x, u"/Export" + cache_vis(sap));
            TnvApplicationPackage a;
            a.Id = TIdType(StringToUtf8(cache_text(own, u"Id")));
            // The application's name is the key without the queues' root, again with min as a
            // guard against a shorter key.
            a.Application = cache_vis(n.Key.substr(std::min(n.Key.size(), root.size())));
            a.HeaderFieldScheme = cache_vis(cache_text(set, u"HeaderFieldScheme"));
            a.TableFieldScheme = cache_vis(cache_text(set, u"TableFieldScheme"));
            a.RecognitionScheme = cache_vis(recog);
            a.XML = x.BuiltConfigString(u"nvApplication", false, true, false);
            New.Applications.push_back(std::move(a));
        }
    }

    // ---- field schemes ----
    void FieldSchemes() {
        M.AddLog(nvLog_Debug, u"updating field scheme cache");
        const TnvApplicationPackages apps = New.Applications;
        // Only schemes used by an active application are loaded, each one once, even when it
        // serves as header scheme in one application and table scheme in another.
        for (const TnvApplicationPackage &a : apps)
            for (const String *name : {&a.HeaderFieldScheme, &a.TableFieldScheme}) {
                const String scheme = PlainTrim(*name);
                if (scheme.empty() ||
                    std::any_of(New.FieldSchemes.begin(), New.FieldSchemes.end(),
                                [&](const TnvFieldSchemePackage &f) { return f.Scheme == scheme; }))
                    continue;
                FieldScheme(scheme);
            }
    }

    void FieldScheme(const String &Scheme) {
        const String node = u"/norvik/Schemes/Fields" + cache_vis(Scheme);
        TProperties p;
        TryProps(node, p, true, true);
        TnvConfigTools x;
        x.AllowMultiParams = true;
        x.AddConfigParam(u"Name", Variant(Scheme), false, false);
        x.AddConfigParam(u"SubjectFields", Variant(cache_text(p, u"SubjectFields")), false, false);
        x.AddConfigParam(u"RQUser", Variant(cache_text(p, u"RQUser")), false, false);
        x.AddConfigParam(u"RQPassword", Variant(cache_text(p, u"RQPassword")), false, false);
        x.AddConfigParam(u"FieldSequence", Variant(cache_text(p, u"Fields")), false, false);
        x.AddConfigParam(u"Description", Variant(cache_text(p, u"Description")), false, false);
        TConfigNodes fields;
        if (!Cfg.GetChildNodes(node, fields, true))
            throw Exception(u"error loading field scheme nodes for " + node);
        for (const TConfigNode &f : fields) {
            TProperties fp;
            if (!TryProps(f.Key, fp, true, true))
                throw Exception(u"error loading field scheme field node for " + f.Key);
            if (cache_bool(fp, u"ScriptActive", false)) {
                const String key = cache_vis(cache_text(fp, u"ScriptName"));
                // Without a script name the field's own "Script" is used, locked before it goes
                // into the XML. With a name, the shared script is written below "Scripts" and the
                // field only refers to it. Both branches change fp, so they must come before the
                // loop that copies fp into the XML.
                if (PlainTrim(key).empty() || key == u"/") {
                    const AnsiString script = cache_bytes(cache_text(fp, u"Script"));
                    if (!script.empty()) {
                        Cfg.SetPropertyValueByName(
                            u"Script",
                            Variant::FromAnsiString(internal::TnvScriptTools::LockScript(
                                script, TnvTools::CreateId().Str())),
                            fp);
                        Cfg.SetPropertyValueByName(u"JavaScript", Variant(String()), fp);
                    }
                } else {
                    const String snode = String(kCacheScripts) + key;
                    const CacheScript s = LoadClientScript(snode, 0);
                    Cfg.SetPropertyValueByName(
                        u"ScriptNode",
                        Variant(TnvConfigTools::GetPathString({u"Scripts", key}, false)), fp);
                    AddScriptParams(x, {u"Scripts", key}, s, snode, false);
                }
            }
            for (const TProperty &q : fp) {
                x.AddConfigParam(TnvPathElements{u"Fields", f.Name, q.Name}, q.Value, false, false);
                if (cache_starts(q.Name, u"Userexit")) {
                    const String v = TnvTypes::VarToStrExt(q.Value);
                    // The engine's name is what stands before the first comma: "Check,Run" gives
                    // "Check", looked up below "/Userexits". Without a comma the lookup is for
                    // "/Userexits" itself.
                    const size_t comma = v.find(u',');
                    const String e = comma == String::npos ? String() : v.substr(0, comma);
                    AddEngine(x, u"/Userexits" + (e.empty() ? String() : cache_vis(e)));
                }
            }
        }
        TnvFieldSchemePackage s;
        s.Scheme = Scheme;
        s.XML = x.BuiltConfigString(u"nvFieldScheme", false, true, false);
        New.FieldSchemes.push_back(std::move(s));
    }
};

std::shared_ptr<const TnvWenkCaches> TnvWenkManager::Caches() const {
    // The lock covers only the copying of the pointer. The copy keeps its snapshot alive, so a
    // caller can go on reading it without a lock while a newer one is put in place.
    std::lock_guard<std::mutex> lock(FCacheLock);
    return FCaches;
}

// Without ForceUpdate nothing happens. An exception from any step leaves the current snapshot in
// place, though engine files already written stay in the supply folder.
void TnvWenkManager::UpdateCache(bool ForceUpdate) {
    if (!ForceUpdate)
        return;
    std::lock_guard<std::mutex> rebuild(FRebuildLock);
    FConfigManager->ResetCache();
    // The values go to the members of CacheBuild in the order they are declared, so reordering
    // those means changing this line too. Caches() takes and releases FCacheLock itself, so the
    // lock must not be held here.
    CacheBuild b{*this, *FConfigManager, Caches(), {}, nv::Now()};
    b.Engines();
    b.Applications();
    b.FieldSchemes();
    // The new snapshot is complete before FCacheLock is taken, so readers wait for the exchange of
    // a pointer and not for the rebuild. FRebuildLock is always the outer of the two locks.
    auto next = std::make_shared<const TnvWenkCaches>(std::move(b.New));
    std::lock_guard<std::mutex> lock(FCacheLock);
    FCaches = std::move(next);
}

} // namespace nv
