// The running program's identity, and the installation's settings in the registry.
#include "config/nvNorvik.h"

#include "config/nvConsoleTools.h"
#include "foundation/nvCase.h"
#include "foundation/nvConversion.h"
#include "foundation/nvSysUtils.h"
#include "foundation/nvTypes.h"
#include "foundation/nvUnicode.h"
#include "platform/nvVersionInfo.h"
#include "system/nvToolsEvo2.h"

#include <array>

namespace nv {

using namespace norvik_detail;

namespace {

constexpr std::u16string_view kIdentitySystemKey = u"System";
const String kBlanked(28, u'#');
constexpr std::u16string_view kDefaultCopyright = u"Copyright (c) norvik. All rights reserved.";

struct ProgramEntry {
    std::u16string_view file;
    std::u16string_view title;
    TnvServiceType service;
    int32_t port;
};

// The suite's programs: executable name (lower case, without extension), title, service and
// its default port.
constexpr std::array<ProgramEntry, 5> kPrograms = {{
    {u"nvautomationbatch", u"norvik automation batch processor", nvSVC_AutomationBatch, 0},
    {u"nventerprisesrv", u"norvik enterprise daemon", nvSVC_EnterpriseDaemon, 4600},
    {u"nvremotequerysrv", u"norvik remote query service", nvSVC_RemoteQuery, 4610},
    {u"nvveskdaemon", u"norvik vesk daemon", nvSVC_Vesk, 4620},
    {u"nvpluvexprocsrv", u"norvik pluvex processing service", nvSVC_PluvexProcessing, 4630},
}};

String processorText() {
    return TnvTypes::GetCPUPlatformStr(TnvTools::GetExecutableCPUPlatform(ExecutablePath()));
}

bool readFileInfo(TnvFileInfo &info) {
    return TnvTools::GetFileInfo(ExecutablePath(), info);
}

} // namespace

bool TnvNorvik::IsDevModeActive() {
    const bool reg = ReadBool(false, kIdentitySystemKey, u"Development", false);
    const String param =
        TnvConsoleTools::GetStartParam(u"Debug", Variant(u"false"), "--").AsString();
    return reg || TnvConversion::StrToBool(param);
}

bool TnvNorvik::IsDocuModeActive() {
    return ReadBool(true, kIdentitySystemKey, u"DocuMode", ReadBool(false, kIdentitySystemKey, u"DocuMode", false));
}

String TnvNorvik::GetLanguage(const String &Default) {
    const String machine =
        ReadString(false, kIdentitySystemKey, u"Language", TnvTools::GetShortWindowsLanguage(Default));
    return UpperCaseW(ReadString(true, kIdentitySystemKey, u"Language", machine));
}

String TnvNorvik::GetProgramVersionString() {
    TnvFileInfo info;
    if (!readFileInfo(info))
        return u"unknown build (" + processorText() + u")";
    const auto v = platform::program_version();
    const String fileVersion =
        Utf8ToString(std::to_string(v.major) + "." + std::to_string(v.minor) + "." +
                     std::to_string(v.revision) + "." + std::to_string(v.build));
    const String product = info.ProductVersion;
    const bool development = product.rfind(kBlanked, 0) == 0 ||
                             product.rfind(u"9999.9999.", 0) == 0 || Trim(product).empty();
    return fileVersion + u" (" + processorText() + u") " +
           (development ? String(u"development build") : u"release " + product);
}

String TnvNorvik::GetProgramName() {
    TnvFileInfo info;
    if (readFileInfo(info) && !info.FileDescription.empty() &&
        info.FileDescription.find(kBlanked) == String::npos && !Trim(info.LegalCopyright).empty())
        return info.FileDescription;
    const String name = LowerCaseW(ExtractPureFileName(ExecutablePath()));
    for (const auto &p : kPrograms) {
        if (p.file == name)
            return String(p.title);
    }
    return u"Unknown";
}

int32_t TnvNorvik::GetDefaultServicePort(TnvServiceType Service) {
    for (const auto &p : kPrograms) {
        if (p.service == Service)
            return p.port;
    }
    return 0;
}

String TnvNorvik::GetProgramTechName() {
    return LowerCaseW(ExtractPureFileName(ExecutablePath()));
}

String TnvNorvik::GetProductVersion() {
    TnvFileInfo info;
    if (!readFileInfo(info))
        return u"unknown";
    const String &v = info.ProductVersion;
    if (v.find(kBlanked) != String::npos || v.find(u"9999.9999.9999.9999") != String::npos ||
        Trim(v).empty())
        return u"development build";
    return v;
}

TnvVersion TnvNorvik::GetProductTnvVersion() {
    TnvVersion version{};
    const String text = GetProductVersion();
    decltype(&version.Major) parts[] = {&version.Major, &version.Minor, &version.Revision,
                                        &version.Build};
    size_t pos = 0;
    for (auto *part : parts) {
        if (pos > text.size())
            break;
        size_t dot = text.find(u'.', pos);
        if (dot == String::npos)
            dot = text.size();
        const int64_t n = TnvConversion::StrToInt(text.substr(pos, dot - pos), 0);
        *part = static_cast<std::remove_pointer_t<decltype(part)>>(n < 0 ? 0 : n);
        pos = dot + 1;
    }
    return version;
}

String TnvNorvik::GetProductCopyright() {
    TnvFileInfo info;
    if (!readFileInfo(info) || info.LegalCopyright.find(kBlanked) != String::npos ||
        Trim(info.LegalCopyright).empty())
        return String(kDefaultCopyright);
    return info.LegalCopyright;
}

TnvThemeOption TnvNorvik::IsNorvikThemeActive() {
    const bool machine = ReadBool(false, kIdentitySystemKey, u"ThemeActive", false);
    return ReadBool(true, kIdentitySystemKey, u"ThemeActive", machine) ? nvTO_Enabled : nvTO_Disabled;
}

bool TnvNorvik::IsProxy() {
    return ReadBool(false, kIdentitySystemKey, u"Proxy", false);
}

bool TnvNorvik::IsProxy(String &ProxyName) {
    ProxyName = TnvNorvik::ProxyName();
    return IsProxy();
}

String TnvNorvik::ProxyName() {
    return ReadString(false, kIdentitySystemKey, u"ProxyName", u"Default");
}

int32_t TnvNorvik::GetClusterNode() {
    const int64_t node = ReadInt(false, kIdentitySystemKey, u"ClusterNode", 0);
    return node < 1 ? 0 : static_cast<int32_t>(std::min<int64_t>(node, INT32_MAX));
}

String TnvNorvik::GetR8ClusterNodePath(int32_t ClusterNode) {
    return u"/norvik/Software/norvik enterprise daemon/Cluster/Node " +
           Utf8ToString(std::to_string(ClusterNode));
}

String TnvNorvik::GetR8ClusterNodeServicePath(const String &Service, int32_t ClusterNode,
                                              int32_t InstanceId) {
    String path = u"/norvik/Software/norvik enterprise daemon/Services/" + Service +
                  u"/Cluster/Node " + Utf8ToString(std::to_string(ClusterNode));
    if (InstanceId >= 0)
        path += u"/Instance " + Utf8ToString(std::to_string(InstanceId));
    return path;
}

AnsiString TnvNorvik::GetPriorityStr(int32_t Priority) {
    static constexpr const char *kNames[] = {"Idle",   "Lowest",  "Lower",       "Normal",
                                             "Higher", "Highest", "Timecritical"};
    if (Priority >= 0 && Priority <= 6)
        return kNames[Priority];
    if (Priority >= 7 && Priority <= 99999)
        return "Timecritical (" + std::to_string(Priority) + ")";
    return "Unknown (" + std::to_string(Priority) + ")";
}

int32_t TnvNorvik::GetPriorityFromStr(const AnsiString &Priority) {
    const String word = UpperCaseW(AnsiToString(Priority.substr(0, Priority.find(' '))));
    static constexpr std::u16string_view kNames[] = {
        u"IDLE", u"LOWEST", u"LOWER", u"NORMAL", u"HIGHER", u"HIGHEST", u"TIMECRITICAL"};
    for (int32_t i = 0; i < 7; ++i) {
        if (kNames[i] == word)
            return i;
    }
    return 0;
}

TnvDatabaseType TnvNorvik::GetDatabaseType(bool GetCommonType, TnvDatabaseType Default) {
    const String type = UpperCaseW(ReadString(false, kIdentitySystemKey, u"DatabaseType", u"MSSQL"));
    if (GetCommonType) {
        static constexpr std::pair<std::u16string_view, TnvDatabaseType> kFamilies[] = {
            {u"R8", nvDBT_R8},         {u"MSSQL", nvDBT_MSSQL}, {u"MYSQL", nvDBT_MySQL},
            {u"ORACLE", nvDBT_Oracle}, {u"DB2", nvDBT_DB2},     {u"INFORMIX", nvDBT_Informix},
            {u"SQLITE", nvDBT_SQLite}};
        for (const auto &[prefix, value] : kFamilies) {
            if (type.rfind(prefix, 0) == 0)
                return value;
        }
        return Default;
    }
    static constexpr std::pair<std::u16string_view, TnvDatabaseType> kTypes[] = {
        {u"R8", nvDBT_R8},
        {u"MSSQL2000", nvDBT_MSSQL2000},
        {u"MSSQL2005", nvDBT_MSSQL2005},
        {u"MSSQL2008", nvDBT_MSSQL2008},
        {u"MSSQL2012", nvDBT_MSSQL2012},
        {u"MSSQL2014", nvDBT_MSSQL2014},
        {u"MSSQL2016", nvDBT_MSSQL2016},
        {u"MSSQL", nvDBT_MSSQL},
        {u"MYSQL", nvDBT_MySQL},
        {u"ORACLE", nvDBT_Oracle},
        {u"DB2", nvDBT_DB2},
        {u"INFORMIX", nvDBT_Informix},
        {u"SQLITE", nvDBT_SQLite}};
    for (const auto &[text, value] : kTypes) {
        if (type == text)
            return value;
    }
    return Default;
}

} // namespace nv
