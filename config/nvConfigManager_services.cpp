// Service publication in the configuration tree: instance tokens, ports and URLs, ready
// states, service URL lookups, the change-event registration and permission objects.
#include "config/nvConfigManager.h"
#include "config/nvConfigSeams.h"
#include "config/nvNorvik.h"
#include "foundation/nvExceptions.h"
#include "foundation/nvUnicode.h"
#include "system/nvToolsEvo2.h"

#include <unistd.h>

namespace nv {

namespace {

const char16_t *const kServices = u"/norvik/Software/norvik enterprise daemon/Services";
const char16_t *const kSSLNode = u"/norvik/Software/Basics/HTTP/SSL";

String num(int64_t v) {
    return IntToStr(v);
}

// The program a path names: its file name without folder and extension, in lower case
// (stored paths may be Windows paths with an ".exe").
String programOf(const String &Path) {
    size_t slash = Path.find_last_of(u"/\\");
    String name = slash == String::npos ? Path : Path.substr(slash + 1);
    size_t dot = name.rfind(u'.');
    if (dot != String::npos && dot > 0)
        name.resize(dot);
    return LowerCaseW(name);
}

// The program file of a service; empty for the main service and unknown ones.
String programOfService(TnvServiceType Service) {
    switch (Service) {
    case nvSVC_RemoteQuery:
        return u"nvremotequerysrv";
    case nvSVC_AutomationBatch:
        return u"nvautomationbatch";
    case nvSVC_Vesk:
        return u"nvveskdaemon";
    case nvSVC_PluvexProcessing:
        return u"nvpluvexprocsrv";
    default:
        return String();
    }
}

struct Reader {
    TnvConfigManager &t;
    Variant get(const String &Key, const char16_t *Name, const Variant &Default,
                bool Create = false) {
        Variant v = t.GetConfigValue(Key, Name, Default, Create);
        return VarIsEmptyOrNull(v) ? Default : v;
    }
    bool b(const String &Key, const char16_t *Name, bool Default) {
        return get(Key, Name, Variant(Default)).AsBoolean();
    }
    int32_t i(const String &Key, const char16_t *Name, int32_t Default) {
        return get(Key, Name, Variant(Default)).AsInteger();
    }
    String s(const String &Key, const char16_t *Name, const String &Default) {
        return VarToStr(get(Key, Name, Variant(Default)));
    }
};

String serviceKey(const TConfigNode &Node) {
    return String(kServices) + u"/" + TnvConfigManager::EncodeKeyPart(Node.Name);
}

// The first instance number of a cluster node: 0 on node 0, else 1.
int32_t firstInstance(int32_t NodeId) {
    return NodeId == 0 ? 0 : 1;
}

} // namespace

bool TnvConfigManager::PublishInstanceToken(const TIdType &Token, int32_t InstanceId,
                                            int32_t InstancePort) {
    Reader r{*this};
    const bool https = r.b(kSSLNode, u"Active", false);
    const bool manual = r.b(u"/norvik/Software/Basics/Common", u"ManualServiceUrlConfig", false);
    const int32_t cluster = TnvNorvik::GetClusterNode();
    const String running = programOf(norvik_detail::ExecutablePath());
    TConfigNodes services;
    GetChildNodes(kServices, services, true);
    bool published = false;
    for (const TConfigNode &svc : services) {
        const String key = serviceKey(svc);
        // The port match needs a real port: port 0 would match every service without one.
        const bool match =
            programOf(r.s(key, u"ServicePath", String())) == running ||
            (InstancePort > 0 && InstancePort == r.i(key, u"RootPort", 0) + InstanceId);
        if (!match)
            continue;
        const String path =
            TnvNorvik::GetR8ClusterNodeServicePath(EncodeKeyPart(svc.Name), cluster, InstanceId);
        SetConfigValue(path, u"InstanceToken", Variant(AnsiToString(Token.Str())));
        SetConfigValue(path, u"InstanceHandle", Variant(uint32_t(::getpid())));
        if (InstancePort > 0 && !manual) {
            SetConfigValue(path, u"InstancePort", Variant(InstancePort));
            SetConfigValue(path, u"InstanceUrl",
                           Variant(String(https ? u"https://" : u"http://") +
                                   TnvTools::GetComputerNameEx(3) + u":" + num(InstancePort)));
        }
        published = true;
    }
    return published;
}

bool TnvConfigManager::PublishReadyState(int32_t InstanceId) {
    Reader r{*this};
    const String running = programOf(norvik_detail::ExecutablePath());
    TConfigNodes services;
    GetChildNodes(kServices, services, true);
    for (const TConfigNode &svc : services) {
        if (programOf(r.s(serviceKey(svc), u"ServicePath", String())) != running)
            continue;
        SetConfigValue(TnvNorvik::GetR8ClusterNodeServicePath(
                           EncodeKeyPart(svc.Name), TnvNorvik::GetClusterNode(), InstanceId),
                       u"InstanceReady", Variant(true));
        return true;
    }
    return false;
}

namespace {

// Calls Fn(service, instance path) for every instance of the active services on ClusterNode
// whose cluster node takes part; false when the service list cannot be read.
template <class Fn>
bool forEachInstance(TnvConfigManager &t, int32_t ClusterNode, bool SeedNodeZero, Fn fn) {
    Reader r{t};
    TConfigNodes services;
    if (!t.GetChildNodes(kServices, services, true))
        return false;
    for (const TConfigNode &svc : services) {
        const String key = serviceKey(svc);
        if (!r.b(key, u"Active", false))
            continue;
        if (SeedNodeZero && ClusterNode == 0) {
            t.SetConfigValue(key + u"/Cluster/Node 0", u"NodeId", Variant(int32_t(0)));
            t.SetConfigValue(key + u"/Cluster/Node 0", u"Instances",
                             Variant(r.i(key, u"Instances", 1)));
        }
        const String nodeKey = key + u"/Cluster/Node " + num(ClusterNode) + u"/";
        const int32_t nodeId = r.i(nodeKey, u"NodeId", 0);
        const int32_t instances = r.i(nodeKey, u"Instances", 0);
        if (!r.b(TnvNorvik::GetR8ClusterNodePath(nodeId), u"Active", true))
            continue;
        const String enc = TnvConfigManager::EncodeKeyPart(svc.Name);
        for (int32_t i = firstInstance(nodeId); i < firstInstance(nodeId) + instances; ++i)
            fn(TnvNorvik::GetR8ClusterNodeServicePath(enc, ClusterNode, i));
    }
    return true;
}

} // namespace

bool TnvConfigManager::ResetReadyStates(int32_t ClusterNode) {
    forEachInstance(*this, ClusterNode, true, [this](const String &path) {
        SetConfigValue(path, u"InstanceReady", Variant(false));
    });
    return true;
}

int32_t TnvConfigManager::CheckReadyStates(int32_t ClusterNode) {
    Reader r{*this};
    int32_t count = 0;
    forEachInstance(*this, ClusterNode, false, [&](const String &path) {
        if (!r.b(path, u"InstanceReady", false) && !r.s(path, u"InstanceToken", String()).empty())
            ++count;
    });
    return count;
}

String TnvConfigManager::GetServiceUrl(TnvServiceType Service, int32_t ClusterNode,
                                       int32_t InstanceId) {
    Reader r{*this};
    if (Service == nvSVC_EnterpriseDaemon)
        return r.s(TnvNorvik::GetR8ClusterNodePath(ClusterNode), u"InstanceUrl",
                   u"http://localhost:4040");
    String url;
    const String program = programOfService(Service);
    TConfigNodes services;
    GetChildNodes(kServices, services, true);
    for (const TConfigNode &svc : services) {
        if (program.empty() || programOf(r.s(serviceKey(svc), u"ServicePath", String())) != program)
            continue;
        url = r.s(TnvNorvik::GetR8ClusterNodeServicePath(EncodeKeyPart(svc.Name), ClusterNode,
                                                         InstanceId),
                  u"InstanceUrl", String());
        if (!url.empty() && url.back() != u'/')
            url += u'/';
        break;
    }
    const int32_t port = TnvNorvik::GetDefaultServicePort(Service);
    if (url.empty() && port > 0)
        url =
            String(r.b(kSSLNode, u"Active", false) ? u"https://localhost:" : u"http://localhost:") +
            num(port) + u"/";
    return url;
}

String TnvConfigManager::GetServiceToken(TnvServiceType Service, int32_t ClusterNode,
                                         int32_t InstanceId) {
    Reader r{*this};
    if (Service == nvSVC_EnterpriseDaemon)
        return VarToStr(r.get(TnvNorvik::GetR8ClusterNodePath(ClusterNode), u"InstanceToken",
                              Variant(String()), true));
    const String program = programOfService(Service);
    TConfigNodes services;
    GetChildNodes(kServices, services, true);
    for (const TConfigNode &svc : services)
        if (!program.empty() &&
            programOf(r.s(serviceKey(svc), u"ServicePath", String())) == program)
            return r.s(TnvNorvik::GetR8ClusterNodeServicePath(EncodeKeyPart(svc.Name), ClusterNode,
                                                              InstanceId),
                       u"InstanceToken", String());
    return String();
}

bool TnvConfigManager::RegisterServiceToChangeEvent(const String &ChangeEvent,
                                                    const String &InstanceToken) {
    try {
        const String root = GetServiceUrl(nvSVC_EnterpriseDaemon, 0, 0);
        const auto request = ConfigSeams().Get(&TnvConfigSeams::ServiceRequest);
        if (!request)
            throw Exception(std::string_view("no HTTP client for service requests"));
        return request(root, u"nvRegisterToChangeEvent",
                       {u"InstanceToken=" + InstanceToken, u"EventFlag=" + ChangeEvent}) == 200;
    } catch (const Exception &e) {
        Message = e.Message();
    } catch (const std::exception &e) {
        Message = Utf8ToString(e.what());
    }
    return false;
}

bool TnvConfigManager::PublishPermissionObjects(const String &SourcePath,
                                                const String &PermissionObject, bool SingleInstance,
                                                bool CheckActiveState) {
    Reader r{*this};
    const String target = u"/norvik/Permissions/Objects/" + PermissionObject;
    TConfigNodes source, existing;
    if (!GetRecursiveChildNodes(SourcePath, source, true, true, false) ||
        !GetRecursiveChildNodes(target, existing, true, true, false))
        return false;
    auto active = [&](const TConfigNode &n) {
        return !CheckActiveState || r.b(n.Key, u"Active", true);
    };
    for (const TConfigNode &t : existing) {
        const TConfigNode *src = nullptr;
        for (const TConfigNode &s : source)
            if (s.RelKey == t.RelKey) {
                src = &s;
                break;
            }
        if (src && active(*src))
            continue;
        if (Trim(r.s(t.Key, u"SessionToken", String())).empty())
            DeleteConfigTree(t.Key);
    }
    for (const TConfigNode &s : source) {
        if (!active(s))
            continue;
        const String key = target + u"/" + s.RelKey;
        SetConfigValue(key, u"Roles", Variant(r.s(s.Key, u"Roles", String())));
        SetConfigValue(key, u"SingleInstance",
                       Variant(r.b(s.Key, u"SingleInstance", SingleInstance)));
    }
    return true;
}

} // namespace nv
