// TnvClassFactory: options from the registry and the configuration tree, and the objects
// configured with them.
#include "net/nvClassFactory.h"

#include "config/nvConfigManager.h"
#include "config/nvConsoleTools.h"
#include "config/nvNorvik.h"
#include "foundation/nvExceptions.h"
#include "foundation/nvUnicode.h"
#include "net/nvNet.h"
#include "system/internal/nvCipherToolsEvo3.h"
#include "system/nvRegistry.h"
#include "system/nvToolsEvo2.h"

#include <mutex>

namespace nv {

namespace {

// Gathers network settings and hands out objects set up with them. Building a factory reads the
// HTTP client options from the registry below this key; LoadR8Configuration fills the server,
// syslog and SNMP options from the configuration tree. The Create methods pass these options on,
// so the source they depend on has to be read first. Global shares one const instance behind
// g_globalLock; loading the tree and making console tools are non-const and need a separate
// factory.
const char16_t *const kHttpKey = u"SOFTWARE\\norvik\\System\\HTTP\\";

int32_t regInt(const char16_t *Name, int32_t Default) {
    return TnvRegistry::GetValue(HKEY_LOCAL_MACHINE, kHttpKey, Name, Variant(Default), false)
        .AsInteger();
}
String regStr(const char16_t *Name, const String &Default) {
    return VarToStr(
        TnvRegistry::GetValue(HKEY_LOCAL_MACHINE, kHttpKey, Name, Variant(Default), false));
}

// A logon-encoded text, or the text itself when it does not decode.
String decodeLogon(const String &Text) {
    // Both callers use an empty string as the default, so an unset password returns here without
    // reaching the decoder.
    if (Text.empty())
        return Text;
    try {
        return AnsiToString(internal::TnvCipher::DecodeLogon(StringToAnsi(Text)));
    } catch (const std::exception &) {
        return Text;
    }
}

std::mutex g_globalLock;
std::shared_ptr<const TnvClassFactory> g_global;

} // namespace

// Each option below is assigned even when its registry value is absent, so the fallbacks given
// here replace the defaults of the structs. A later registry change shows only in a newly built
// factory.
TnvClassFactory::TnvClassFactory() {
    TnvHttpClientOptions &o = HttpClientOptions;
    o.MaxAuthRetries = regInt(u"MaxAuthRetries", 1);
    o.RedirectMaximum = regInt(u"RedirectMaximum", 2);
    o.AllowCookies = regInt(u"AllowCookies", 0) != 0;
    o.ReadTimeout = regInt(u"ReadTimeout", 300000);
    o.ConnectTimeout = regInt(u"ConnectTimeout", 5000);
    o.BoundIP = regStr(u"BoundIP", String());
    o.BoundPort = regInt(u"BoundPort", 0);
    o.BoundPortMin = regInt(u"BoundPortMin", 0);
    o.BoundPortMax = regInt(u"BoundPortMax", 0);
    TnvSSLOptions &s = o.SSL;
    s.Active = regInt(u"UseSSL", 0) != 0;
    s.CertFile = regStr(u"CertFile", String());
    s.CipherList = regStr(u"CipherList", String());
    s.KeyFile = regStr(u"KeyFile", String());
    s.RootCertFile = regStr(u"RootCertFile", String());
    s.VerifyDepth = regInt(u"VerifyDepth", 1);
    s.VerifyDirs = regStr(u"VerifyDirs", String());
    s.Password = decodeLogon(regStr(u"Password", String()));
    // Method, versions and modes are stored as text and translated by TnvIndy, so their fallbacks
    // are texts too.
    s.Method = TnvIndy::GetSSLMethod(regStr(u"Method", u"TLSv1_2"));
    s.SSLVersions = TnvIndy::GetSSLVersions(regStr(u"SSLVersions", u"[TLSv1_2]"));
    s.Mode = TnvIndy::GetSSLMode(regStr(u"Mode", u"Both"));
    s.VerifyMode = TnvIndy::GetSSLVerifyMode(regStr(u"VerifyMode", String()));
    // The one switch that turns off the check of the peer certificate and host name.
    o.VerifyPeer = regInt(u"IgnoreCertificateErrors", 0) == 0;
}

// The lock is held while the factory is built, so callers racing on first use get the same
// instance. If the constructor raises, g_global stays empty and the next call tries again.
std::shared_ptr<const TnvClassFactory> TnvClassFactory::Global() {
    std::lock_guard<std::mutex> lock(g_globalLock);
    if (!g_global)
        g_global = std::make_shared<const TnvClassFactory>();
    return g_global;
}

// Drops only this reference: a caller still holding the shared_ptr keeps the old factory and its
// options.
void TnvClassFactory::ResetGlobal() {
    std::lock_guard<std::mutex> lock(g_globalLock);
    g_global.reset();
}

// The HTTP node and its SSL child are required, SysLog and SNMP are optional. Options are assigned
// as they are read, so a raise at the SSL node leaves the new HTTP values in place.
void TnvClassFactory::LoadR8Configuration() {
    TnvConfigManager tree(false, String(), u"nv_configuration");
    tree.CacheEnabled = true;
    tree.RaiseExceptions = true;
    if (!tree.IsConnected())
        return;
    // Clears Props first because one props object serves all four nodes. Names such as Active
    // occur in several of them, and a leftover would answer for the wrong node.
    auto read = [&tree](const String &Key, TProperties &Props) {
        Props.clear();
        return tree.GetNodeProperties(Key, Props, true, false, false, String(), AnsiString(), false,
                                      true, false);
    };
    auto value = [&tree](TProperties &Props, const char16_t *Name, const Variant &Default) {
        return tree.GetPropertyValueByName(Name, Default, Props, false);
    };

    TProperties props;
    if (!read(u"/norvik/Software/Basics/HTTP", props))
        throw Exception(tree.Message.Get());
    TnvHttpServerOptions &h = HttpServerOptions;
    // The current value is the default, so an absent property leaves the option as it was. The
    // uint32_t travels as int64_t because its upper half does not fit a 32-bit integer.
    h.SessionTimeOut =
        uint32_t(value(props, u"SessionTimeOut", Variant(int64_t(h.SessionTimeOut))).AsInt64());
    h.TerminateWaitTime = uint32_t(
        value(props, u"TerminateWaitTime", Variant(int64_t(h.TerminateWaitTime))).AsInt64());
    h.MaximumHeaderLineCount =
        value(props, u"MaximumHeaderLineCount", Variant(h.MaximumHeaderLineCount)).AsInteger();
    h.MaxConnections = value(props, u"MaxConnections", Variant(h.MaxConnections)).AsInteger();
    h.Bindings.clear();
    // A case-sensitive prefix test: Binding, Binding1 and Binding2 each add an address, in the
    // order of props. The list was cleared above so that a second load replaces the addresses.
    for (const TProperty &p : props)
        if (p.Name.rfind(u"Binding", 0) == 0) {
            String ip = VarToStr(p.Value);
            h.Bindings.push_back({StringToAnsi(ip), TnvIndy::GetIPVersion(ip)});
        }

    if (!read(u"/norvik/Software/Basics/HTTP/SSL", props))
        throw Exception(tree.Message.Get());
    TnvSSLOptions &s = h.SSL;
    auto text = [&](const char16_t *Name, const String &Default) {
        return VarToStr(value(props, Name, Variant(Default)));
    };
    s.Active = value(props, u"Active", Variant(s.Active)).AsBoolean();
    // Unlike Active, these texts fall back to fixed values, so a property removed from the tree is
    // reset by the next load.
    s.CertFile = text(u"CertFile", String());
    s.CipherList = text(u"CipherList", String());
    s.KeyFile = text(u"KeyFile", String());
    s.RootCertFile = text(u"RootCertFile", String());
    s.VerifyDepth = value(props, u"VerifyDepth", Variant(int32_t(1))).AsInteger();
    s.VerifyDirs = text(u"VerifyDirs", String());
    s.Password = decodeLogon(text(u"Password", String()));
    s.Method = TnvIndy::GetSSLMethod(text(u"Method", u"TLSv1_2"));
    s.SSLVersions = TnvIndy::GetSSLVersions(text(u"SSLVersions", u"[TLSv1_2]"));
    s.Mode = TnvIndy::GetSSLMode(text(u"Mode", u"Server"));
    s.VerifyMode = TnvIndy::GetSSLVerifyMode(text(u"VerifyMode", String()));

    // From here on a node that cannot be read or is empty is no error; its options simply keep
    // their values.
    tree.RaiseExceptions = false;
    if (read(u"/norvik/Software/Basics/SysLog", props) && !props.empty()) {
        TnvSysLogClientOptions &l = SysLogClientOptions;
        l.Active = value(props, u"Active", Variant(l.Active)).AsBoolean();
        l.Server = VarToStr(value(props, u"Server", Variant(l.Server)));
        l.Port = value(props, u"Port", Variant(l.Port)).AsInteger();
        l.ReceiveTimeOut =
            uint32_t(value(props, u"ReceiveTimeOut", Variant(int64_t(l.ReceiveTimeOut))).AsInt64());
        l.Facility = value(props, u"Facility", Variant(l.Facility)).AsInteger();
        l.LogLevel = value(props, u"LogLevel", Variant(l.LogLevel)).AsInteger();
    }
    if (read(u"/norvik/Software/Basics/SNMP", props) && !props.empty()) {
        TnvSNMPClientOptions &n = SNMPClientOptions;
        n.Active = value(props, u"Active", Variant(n.Active)).AsBoolean();
        n.Server = VarToStr(value(props, u"Server", Variant(n.Server)));
        n.Port = value(props, u"Port", Variant(n.Port)).AsInteger();
    }
}

std::unique_ptr<TnvHttpClient> TnvClassFactory::CreateHttpClient(const String &ServerUrl) const {
    const bool tls =
        HttpClientOptions.SSL.Active || LowerCaseW(ServerUrl).rfind(u"https://", 0) == 0;
    return std::make_unique<TnvHttpClient>(HttpClientOptions, tls);
}

void TnvSysLogClient::Connect() {
    Client.Connect(StringToUtf8(Host), Port, ReceiveTimeOut);
}

// The settings are copied, so a later configuration load does not reach a client already made.
std::unique_ptr<TnvSysLogClient> TnvClassFactory::CreateSysLogClient() const {
    auto c = std::make_unique<TnvSysLogClient>();
    c->Host = SysLogClientOptions.Server;
    c->Port = SysLogClientOptions.Port;
    c->ReceiveTimeOut = SysLogClientOptions.ReceiveTimeOut;
    return c;
}

// Needs ServerName and TechAppName set beforehand, as the names below are built from them. If the
// configuration load raises, the error goes to the caller and unique_ptr frees the unfinished
// tools.
std::unique_ptr<TnvConsoleTools> TnvClassFactory::CreateEnterpriseServiceConsoleTools() {
    auto tools = std::make_unique<TnvConsoleTools>(false);
    tools->ServerName = AnsiToString(ServerName);
    tools->ServerTechName = AnsiToString(TechAppName);
    tools->AsService = tools->GetStartParameter(u"svcmode", Variant(false), "--", "=").AsBoolean();
    tools->InstanceId =
        tools->GetStartParameter(u"instanceid", Variant(int32_t(0)), "--", "=").AsInteger();
    tools->InstanceToken = StringToAnsi(VarToStr(tools->GetStartParameter(
        u"instancetoken", Variant(AnsiToString(TnvTools::CreateId().Str())), "--", "=")));
    // The id keeps instances of one program apart: TechAppName abc with instance id 3 gives the
    // mutex name abc-3 and the log file name abc-3. No separator is put between GetLogPath and
    // that name.
    const String id = IntToStr(int64_t(tools->InstanceId.load()));
    tools->MutexName = AnsiToString(TechAppName) + u"-" + id;
    tools->LogFile = TnvNorvik::GetLogPath() + AnsiToString(TechAppName) + u"-" + id;
    tools->LogToFile = true;
    // Runs before the console settings are registered, so the syslog and SNMP options are in the
    // tools by then.
    UpdateEnterpriseServiceConsoleTools(tools.get());
    tools->RegisterConsoleSettings();
    tools->SetConsoleTitle();
    TnvConsoleTools::ClsConsole();
    return tools;
}

// Without ConsoleTools it returns before loading, so the factory's own options stay untouched too.
// If the load raises, nothing is copied; with an unconnected tree the present options are copied
// and the result is still true.
bool TnvClassFactory::UpdateEnterpriseServiceConsoleTools(TnvConsoleTools *ConsoleTools) {
    if (!ConsoleTools)
        return false;
    LoadR8Configuration();
    ConsoleTools->SysLogActive = SysLogClientOptions.Active;
    ConsoleTools->SysLogServer = SysLogClientOptions.Server;
    ConsoleTools->SysLogPort = SysLogClientOptions.Port;
    ConsoleTools->SysLogFacility = SysLogClientOptions.Facility;
    ConsoleTools->SysLogLevel = SysLogClientOptions.LogLevel;
    ConsoleTools->SysLogTimeOut = SysLogClientOptions.ReceiveTimeOut;
    ConsoleTools->SNMPActive = SNMPClientOptions.Active;
    ConsoleTools->SNMPServer = SNMPClientOptions.Server;
    ConsoleTools->SNMPPort = SNMPClientOptions.Port;
    return true;
}

// The response body is dropped. code starts at 0, which is the result if HTTPGet leaves it unset.
int32_t HttpServiceRequest(const String &RootUrl, const String &Path,
                           const std::vector<String> &Parameters) {
    int32_t code = 0;
    TnvIndy::HTTPGet(AnsiToString(TnvNet::BuildUrl(RootUrl, Path, Parameters, nvENC_Mega)), code);
    return code;
}

} // namespace nv
