// The installation's folder layout and the running program's identity. Every folder derives
// from one system folder; folders end with "/". A class of class methods without state:
// every call reads the registry, the environment, the command line and the file system anew.
#pragma once

#include "foundation/nvBase.h"
#include "foundation/nvTypes.h"

namespace nv {

// The services of the suite with a default port (GetDefaultServicePort).
enum TnvServiceType : uint8_t {
    nvSVC_Unknown,
    nvSVC_EnterpriseDaemon,
    nvSVC_RemoteQuery,
    nvSVC_AutomationBatch,
    nvSVC_Vesk,            // the document-upload server
    nvSVC_PluvexProcessing // the Pluvex processing service
};

struct TnvNorvik {
    TnvNorvik() = delete;

    // All of: HKLM "SOFTWARE\norvik\System\" has "Path", that folder exists, cfg/nvsyscfg.udl
    // and sys/nventerprisesrv exist.
    static bool IsNorvikInstalled();
    // Registry "Development" or the start parameter --Debug holding a yes-word.
    static bool IsDevModeActive();
    // "DocuMode", the user's value over the machine's.
    static bool IsDocuModeActive();
    // "nvStyle.xml" beside the program or in the cfg folder.
    static bool StyleDefinitionExists();
    // Program folder + "nvStyle.xml" when it exists, else cfg folder + "nvStyle.xml".
    static String GetStyleDefinitionPath();
    // The language: the locale's two-letter code (else Default) as default of the machine's
    // "Language", which is the default of the user's; upper case.
    static String GetLanguage(const String &Default);

    // The system folder: registry "Path", else the environment variable "ZUDUVOVEV", else the
    // program's folder; always with a trailing "/". Never fails.
    static String GetSysPath();
    static String GetBinaryPath();     // sys/
    static String GetPubRootPath();    // sys/pub/
    static String GetSupplyPath();     // sys/pub/supply/
    static String GetBackupPath();     // sys/backup/ (created)
    static String GetPluginsPath();    // sys/plugins/
    static String GetConfigPath();     // cfg/
    static String GetLogPath();        // log/
    static String GetBatchLogPath();   // log/batch/
    static String GetDataPath();       // data/
    static String GetBlobPath();       // data/blobs/
    static String GetDataBackupPath(); // backup/
    static String GetDocPath();        // doc/
    static String GetPackagesPath();   // packages/
    // sys/com/, with a Version subfolder unless Version is -1.
    static String GetComponentPath(int32_t Version);
    // The start parameter --DebugPath, else registry "DebugPath", else log/debug/.
    static String GetDebugPath();
    // Data folder of an OCR engine below sys/com/ocr/ (installed) or the program's ocr/.
    static String GetOCRDataPath(TnvOCREngine OCREngine);
    // The FineReader engine library: sys/com/fr10/, the QUILLO path, or the program folder.
    static String GetFineReaderEnginePath();
    // Application data of all users (Common) or of the current user, + "norvik/".
    static String GetAppDataPath(bool Common);
    // User application data + "plugins/work/" + service-instance~~~/ + platform/ (created).
    // Raises "unknown cpu platform for runtime application" when the platform is unknown and
    // the executable's processor is neither x86 nor x64.
    static String GetPluginsWorkPath(TnvOSPlatform OSPlatform, const String &Service,
                                     int32_t InstanceId);
    static String GetPluginsUploadPath(TnvOSPlatform OSPlatform);
    static String GetPluginsUpdatePath(TnvOSPlatform OSPlatform);
    static String GetPluginsSupplyPath(TnvOSPlatform OSPlatform, TEngineType EngineType);
    // sys/temp/ when installed and not run as root, else the user's temporary folder (the
    // user's own folder "norvik-<uid>" in $TMPDIR or /tmp, platform::private_temp_dir);
    // ServiceSpecific appends
    // "<techname>-<instanceid, 3 digits>~~~/"; CheckAndCreatePath creates it.
    static String GetTempPath(bool CheckAndCreatePath, bool ServiceSpecific);
    // Temporary folder + "work-" + new identifier + "~~~/", created.
    static String GetTempWorkPath();

    // File version, processor and "release <product version>" or "development build".
    static String GetProgramVersionString();
    // The program's title: the version description, else the table of the suite's programs,
    // else "Unknown".
    static String GetProgramName();
    // Default TCP port of a service of the suite; 0 when none.
    static int32_t GetDefaultServicePort(TnvServiceType Service);
    // The executable's file name without folder and extension (cut at the first dot), lower
    // case.
    static String GetProgramTechName();
    // The product version, "development build" for placeholder versions, "unknown" without
    // version information.
    static String GetProductVersion();
    static TnvVersion GetProductTnvVersion();
    // The copyright text, or a built-in one when it is missing or blanked.
    static String GetProductCopyright();
    // FileLink true: "FILE NAME=" + cfg folder + "nvsyscfg.udl"; false: the connection string
    // stored in that data-link file.
    static String GetConnectionString(bool FileLink);
    // True when the installation is present and a connection to the system database (the
    // connection string of its data-link file) opens within 15 seconds; false on any failure.
    static bool IsDatabaseAvailable();
    // The installation's database family (GetDatabaseType(true, nvDBT_MSSQL)) as text + " (" +
    // the server's version fields joined by blanks + ")". Never raises: a failure gives
    // "Unable to get database version for <type> (<reason>)"; a family without a version
    // statement gives the reason "invalid database type (<type>)!".
    static String GetDatabaseVersion();
    // "ThemeActive", the user's value over the machine's: nvTO_Enabled or nvTO_Disabled.
    static TnvThemeOption IsNorvikThemeActive();
    // Registry "Proxy" (and "ProxyName", default "Default").
    static bool IsProxy();
    static bool IsProxy(String &ProxyName);
    static String ProxyName();
    // Registry "ClusterNode", never below 0.
    static int32_t GetClusterNode();
    static String GetR8ClusterNodePath(int32_t ClusterNode);
    static String GetR8ClusterNodeServicePath(const String &Service, int32_t ClusterNode,
                                              int32_t InstanceId);
    // Thread priority names: 0 "Idle" .. 6 "Timecritical", 7..99999 "Timecritical (n)",
    // otherwise "Unknown (n)"; and back (the text up to its first blank; unknown gives 0).
    static AnsiString GetPriorityStr(int32_t Priority);
    static int32_t GetPriorityFromStr(const AnsiString &Priority);
    // The registry "DatabaseType" (default "MSSQL"), by family prefix with GetCommonType, else
    // by whole text; Default for any other text.
    static TnvDatabaseType GetDatabaseType(bool GetCommonType, TnvDatabaseType Default);
};

namespace norvik_detail {
// Full path of the running executable.
String ExecutablePath();
// Folder of the running executable with a trailing "/".
String ExecutableFolder();
// File name without folder, cut at its first dot.
String ExtractPureFileName(StringView Path);
// Trimmed path with a trailing "/" unless it ends with a separator; blank gives empty.
String CheckPathExt(StringView Path);
// Creates the folder with its missing parents; true when it exists afterwards.
bool CreatePath(const String &Path);
bool FileExists(const String &Path);
bool DirectoryExists(const String &Path);
// What is wrong with the registry files the program reads (HKEY_LOCAL_MACHINE and
// HKEY_CURRENT_USER): empty when each is a readable, sound registry file or missing; else one
// line naming the file and what is wrong. Checked before a run starts, so that a damaged file
// is not taken for an installation without values.
String RegistryFileProblem();
// Registry reads below HKLM (or HKCU) "SOFTWARE\norvik\<key>" with a default.
bool HasMachineValue(StringView Key, StringView Name);
String ReadString(bool user, StringView Key, StringView Name, const String &Default);
bool ReadBool(bool user, StringView Key, StringView Name, bool Default);
int64_t ReadInt(bool user, StringView Key, StringView Name, int64_t Default);
} // namespace norvik_detail

} // namespace nv
