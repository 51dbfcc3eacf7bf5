// Installation layout: the system folder and the folders below it.
#include "config/nvNorvik.h"

#include "platform/nvHeldFolder.h"

#include "config/nvConsoleTools.h"
#include "foundation/nvCase.h"
#include "foundation/nvConversion.h"
#include "foundation/nvExceptions.h"
#include "foundation/nvSysUtils.h"
#include "foundation/nvUnicode.h"
#include "platform/nvFileIO.h"
#include "platform/nvPaths.h"
#include "platform/nvRegistryStore.h"
#include "system/nvToolsEvo2.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>

namespace nv {

namespace {

// Resolves where an installation and its folders lie, and reads the registry values that decide
// this. The path getters build on GetSysPath, which takes the machine's registry value first, then
// an environment variable, then the program's own folder. Folder results end with a slash, so
// callers append names directly. The typed readers go through readValue, which turns a failed read
// into a missing value, so a damaged registry yields defaults; RegistryFileProblem is the one that
// reports such damage and has to run before the readers are relied on. Some getters also create
// the folder they return, while the plain ones only join text.
constexpr std::u16string_view kSystemKey = u"System";
namespace reg = platform::registry;

// The key is appended as given, so "System" becomes SOFTWARE\norvik\System; the same key path
// serves both the machine's and the user's root.
String keyPath(StringView key) {
    return u"SOFTWARE\\norvik\\" + String(key);
}

std::optional<reg::Value> readValue(bool user, StringView key, StringView name) {
    try {
        return reg::get_value(user ? reg::Root::CurrentUser : reg::Root::LocalMachine, keyPath(key),
                              name);
    } catch (const std::exception &) {
        // A program checks its registry files before it starts (RegistryFileProblem); a file
        // damaged after that is a missing value here, and the caller takes its default.
        return std::nullopt;
    }
}

// Pads with zeros to at least three digits and puts the sign in front of the padding: 7 gives
// "007", -5 gives "-005", and 1234 stays "1234". The results become part of folder names, so a
// change here moves existing work folders.
String threeDigits(int64_t v) {
    String s = Utf8ToString(std::to_string(v < 0 ? -v : v));
    while (s.size() < 3)
        s.insert(s.begin(), u'0');
    return v < 0 ? u"-" + s : s;
}

String osPlatformText(TnvOSPlatform p) {
    switch (p) {
    case nvOSP_Win32:
        return u"Win32";
    case nvOSP_Win64:
        return u"Win64";
    case nvOSP_Common:
        return u"Common";
    case nvOSP_Linux32:
        return u"Linux32";
    case nvOSP_Linux64:
        return u"Linux64";
    default:
        return u"Unknown";
    }
}

} // namespace

namespace norvik_detail {

String ExecutablePath() {
    return Utf8ToString(platform::executable_path());
}

// Keeps the trailing slash, so "/opt/x/prog" gives "/opt/x/". A path without a slash gives "./",
// which still allows a file name to be appended.
String ExecutableFolder() {
    const String exe = ExecutablePath();
    const size_t slash = exe.find_last_of(u'/');
    return slash == String::npos ? String(u"./") : exe.substr(0, slash + 1);
}

// Accepts both slash styles and cuts at the first dot, not the last: "/a/b.tar.gz" gives "b". A
// name that begins with a dot gives an empty string.
String ExtractPureFileName(StringView Path) {
    const size_t slash = Path.find_last_of(u"/\\");
    StringView name = slash == StringView::npos ? Path : Path.substr(slash + 1);
    const size_t dot = name.find(u'.');
    return String(dot == StringView::npos ? name : name.substr(0, dot));
}

// Trims the path and ends it with a slash. A blank path stays empty and does not become "/",
// because callers test for empty to move on to their next source. A trailing backslash already
// counts as an ending and is kept.
String CheckPathExt(StringView Path) {
    String p = Trim(Path);
    if (p.empty())
        return p;
    if (p.back() != u'/' && p.back() != u'\\')
        p += u'/';
    return p;
}

bool CreatePath(const String &Path) {
    // Held (platform/nvHeldFolder.h): the installation's folders are its service user's.
    return platform::make_folder_path(StringToUtf8(Path), platform::HeldFolder::Making{0777, false})
        .done();
}

// Follows symbolic links and accepts only regular files: a folder, a device or a path that stat
// cannot reach gives false, with no reason reported.
bool FileExists(const String &Path) {
    struct stat st {};
    return ::stat(StringToUtf8(Path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(const String &Path) {
    struct stat st {};
    return ::stat(StringToUtf8(Path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Returns an empty string when both registry files are usable or absent, otherwise the first
// problem as text, with the machine's file looked at before the user's. The file type is tested
// before the read, since opening the wrong kind could block.
String RegistryFileProblem() {
    for (const reg::Root root : {reg::Root::LocalMachine, reg::Root::CurrentUser}) {
        const std::string path = reg::root_file(root);
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            if (errno == ENOENT)
                continue; // no values yet
            return Utf8ToString("registry file " + path + ": " + std::strerror(errno));
        }
        // A FIFO or a device would be waited on or read without end.
        if (!S_ISREG(st.st_mode))
            return Utf8ToString("registry file " + path + " is " + platform::file_kind(st.st_mode) +
                                ", not a registry file");
        try {
            // The values are discarded here; the read is done only so that a parse or access
            // failure throws and its message can be returned.
            reg::read(root);
        } catch (const std::exception &e) {
            return Utf8ToString(e.what());
        }
    }
    return {};
}

// Also false when the registry cannot be read, because readValue hides that failure. A value of
// any type counts, even an empty string.
bool HasMachineValue(StringView Key, StringView Name) {
    return readValue(false, Key, Name).has_value();
}

// Turns numbers into text and joins a list with line breaks; a missing value or an unlisted type
// gives Default. An empty string that is present is returned as it is, not replaced by Default.
String ReadString(bool user, StringView Key, StringView Name, const String &Default) {
    const auto v = readValue(user, Key, Name);
    if (!v)
        return Default;
    switch (v->type) {
    case reg::Type::String:
    case reg::Type::ExpandString:
        return v->as_string();
    case reg::Type::DWord:
        // The stored bits are read as signed, so 0xFFFFFFFF gives "-1" and not "4294967295".
        // ReadInt converts the same way, which keeps both readers in agreement.
        return Utf8ToString(std::to_string(static_cast<int32_t>(v->as_dword())));
    case reg::Type::QWord:
        return Utf8ToString(std::to_string(static_cast<int64_t>(v->as_qword())));
    case reg::Type::MultiString: {
        String joined;
        for (const auto &item : v->as_multi_string()) {
            if (!joined.empty())
                joined += u"\r\n";
            joined += item;
        }
        return joined;
    }
    default:
        return Default;
    }
}

bool ReadBool(bool user, StringView Key, StringView Name, bool Default) {
    const auto v = readValue(user, Key, Name);
    if (!v)
        return Default;
    switch (v->type) {
    case reg::Type::DWord:
        return v->as_dword() != 0;
    case reg::Type::QWord:
        return v->as_qword() != 0;
    case reg::Type::String:
    case reg::Type::ExpandString:
        return TnvConversion::StrToBool(v->as_string());
    default:
        return Default;
    }
}

int64_t ReadInt(bool user, StringView Key, StringView Name, int64_t Default) {
    const auto v = readValue(user, Key, Name);
    if (!v)
        return Default;
    switch (v->type) {
    case reg::Type::DWord:
        return static_cast<int32_t>(v->as_dword());
    case reg::Type::QWord:
        return static_cast<int64_t>(v->as_qword());
    case reg::Type::String:
    case reg::Type::ExpandString: {
        // -1 doubles as the mark for text that is no number, so the text itself decides: "abc"
        // gives -1 and then Default, while " -1 " is a real -1 and is returned.
        const int64_t r = TnvConversion::StrToInt(v->as_string(), -1);
        return r == -1 && Trim(v->as_string()) != u"-1" ? Default : r;
    }
    default:
        return Default;
    }
}

} // namespace norvik_detail

using namespace norvik_detail;

// Tries each source only while the result is still blank, so a registry value of spaces falls
// through to the environment variable. Nothing is cached here: the getters below resolve the
// folder anew on every call. Whether the folder exists is not tested; IsNorvikInstalled does that.
String TnvNorvik::GetSysPath() {
    try {
        String result;
        if (HasMachineValue(kSystemKey, u"Path"))
            result = CheckPathExt(ReadString(false, kSystemKey, u"Path", {}));
        if (Trim(result).empty())
            result = CheckPathExt(Utf8ToString(platform::env_var("ZUDUVOVEV")));
        if (Trim(result).empty())
            result = ExecutableFolder();
        return result;
    } catch (const std::exception &) {
        // The system folder never fails: the program folder serves.
        return ExecutableFolder();
    }
}

// This getter and the plain ones after it only join text to the system folder. They neither check
// nor create the folder, so a caller that writes there has to make sure it exists.
String TnvNorvik::GetBinaryPath() {
    return GetSysPath() + u"sys/";
}
String TnvNorvik::GetPubRootPath() {
    return GetSysPath() + u"sys/pub/";
}
String TnvNorvik::GetSupplyPath() {
    return GetSysPath() + u"sys/pub/supply/";
}
String TnvNorvik::GetPluginsPath() {
    return GetSysPath() + u"sys/plugins/";
}
String TnvNorvik::GetConfigPath() {
    return GetSysPath() + u"cfg/";
}
String TnvNorvik::GetLogPath() {
    return GetSysPath() + u"log/";
}
String TnvNorvik::GetBatchLogPath() {
    return GetSysPath() + u"log/batch/";
}
String TnvNorvik::GetDataPath() {
    return GetSysPath() + u"data/";
}
String TnvNorvik::GetBlobPath() {
    return GetSysPath() + u"data/blobs/";
}
String TnvNorvik::GetDataBackupPath() {
    return GetSysPath() + u"backup/";
}
String TnvNorvik::GetDocPath() {
    return GetSysPath() + u"doc/";
}
String TnvNorvik::GetPackagesPath() {
    return GetSysPath() + u"packages/";
}

// Unlike the plain getters this one creates the folder on each call. The outcome of CreatePath is
// dropped, so a returned path does not prove that the folder is there.
String TnvNorvik::GetBackupPath() {
    const String path = GetSysPath() + u"sys/backup/";
    CreatePath(path);
    return path;
}

String TnvNorvik::GetComponentPath(int32_t Version) {
    String path = GetSysPath() + u"sys/com/";
    // -1 means no version and gives the common sys/com/ folder; version 10 gives sys/com/10/.
    if (Version != -1)
        path += Utf8ToString(std::to_string(Version)) + u"/";
    return path;
}

// The start parameter wins over the registry value, and that over log/debug/ in the system folder.
// A blank value at either step counts as not set.
String TnvNorvik::GetDebugPath() {
    String path =
        CheckPathExt(TnvConsoleTools::GetStartParam(u"DebugPath", Variant(u""), "--").AsString());
    if (!path.empty())
        return path;
    const String fallback = GetSysPath() + u"log/debug/";
    if (HasMachineValue(kSystemKey, u"DebugPath")) {
        path = CheckPathExt(ReadString(false, kSystemKey, u"DebugPath", fallback));
        if (!path.empty())
            return path;
    }
    return fallback;
}

String TnvNorvik::GetOCRDataPath(TnvOCREngine OCREngine) {
    String engine;
    switch (OCREngine) {
    case nvOCR_FineReader:
        engine = u"finereader/data/";
        break;
    case nvOCR_Transym:
        engine = u"transym/";
        break;
    case nvOCR_Tesseract:
        engine = u"tesseract/";
        break;
    case nvOCR_Nicomsoft:
        engine = u"nicomsoft/";
        break;
    // An engine not listed leaves the name empty, so the result is the ocr/ folder itself.
    default:
        break;
    }
    if (IsNorvikInstalled())
        return GetSysPath() + u"sys/com/ocr/" + engine;
    return ExecutableFolder() + u"ocr/" + engine;
}

// Looks in the installation first, then in the folder named under the QUILLO key, and returns the
// first file that exists. The last candidate, beside the program, is returned without a test, so
// the caller must be ready for a missing file.
String TnvNorvik::GetFineReaderEnginePath() {
    const String installed = GetSysPath() + u"sys/com/fr10/FREngine.dll";
    if (FileExists(installed))
        return installed;
    const String quillo = CheckPathExt(ReadString(false, u"QUILLO", u"Path", {}));
    if (!quillo.empty() && FileExists(quillo + u"ocr/finereader/10/FREngine.dll"))
        return quillo + u"ocr/finereader/10/FREngine.dll";
    return ExecutableFolder() + u"FREngine.dll";
}

String TnvNorvik::GetAppDataPath(bool Common) {
    // "norvik/" is appended without a separator, so the result relies on GetSpecialFolderPath
    // ending its folder with one.
    return TnvTools::GetSpecialFolderPath(Common ? 0x23 : 0x1C) + u"norvik/";
}

// An empty Service takes the program's own file name, and nvOSP_Unknown takes the platform from
// the executable. Service "NvSrv" with instance 3 on nvOSP_Linux64 gives
// plugins/work/nvsrv-003~~~/Linux64/ below the user's data folder. The name is lowercased so that
// spellings differing only in case share one folder on a case-sensitive file system.
String TnvNorvik::GetPluginsWorkPath(TnvOSPlatform OSPlatform, const String &Service,
                                     int32_t InstanceId) {
    const String service = Service.empty() ? ExtractPureFileName(ExecutablePath()) : Service;
    TnvOSPlatform platform = OSPlatform;
    if (platform == nvOSP_Unknown) {
        // This build runs on Linux: the executable's processor picks the Linux platform.
        switch (TnvTools::GetExecutableCPUPlatform(ExecutablePath())) {
        case nvCPU_x86:
            platform = nvOSP_Linux32;
            break;
        case nvCPU_x64:
            platform = nvOSP_Linux64;
            break;
        default:
            // Thrown before any folder is created, so an unsupported processor leaves nothing
            // behind.
            throw Exception(u"unknown cpu platform for runtime application");
        }
    }
    const String path = GetAppDataPath(false) + u"plugins/work/" + LowerCaseW(service) + u"-" +
                        threeDigits(InstanceId) + u"~~~/" + osPlatformText(platform) + u"/";
    CreatePath(path);
    return path;
}

String TnvNorvik::GetPluginsUploadPath(TnvOSPlatform OSPlatform) {
    return GetPluginsPath() + u"upload/" + osPlatformText(OSPlatform) + u"/";
}

String TnvNorvik::GetPluginsUpdatePath(TnvOSPlatform OSPlatform) {
    return GetPluginsPath() + u"updates/" + osPlatformText(OSPlatform) + u"/";
}

String TnvNorvik::GetPluginsSupplyPath(TnvOSPlatform OSPlatform, TEngineType EngineType) {
    String engine;
    switch (EngineType) {
    case nvET_ExportService:
        engine = u"export";
        break;
    case nvET_ConversionEngine:
        engine = u"conversion";
        break;
    case nvET_UserExit:
        engine = u"userexit";
        break;
    case nvET_RecognitionEngine:
        engine = u"recognition";
        break;
    default:
        break;
    }
    return GetPluginsPath() + u"supply/" + engine + u"/" + osPlatformText(OSPlatform) + u"/";
}

// Picks the base folder, then adds a part per program and instance if ServiceSpecific is set, so
// that instances do not share scratch files: instance 7 adds the program's name and "-007~~~/".
// With CheckAndCreatePath false, that part may not exist yet.
String TnvNorvik::GetTempPath(bool CheckAndCreatePath, bool ServiceSpecific) {
    String path;
    try {
        // A run as root keeps its scratch files in its own folder even in a full
        // installation: sys/temp/ may be the service user's, who could swap what root writes
        // and reads there again by name.
        path = platform::files_user() != 0 && IsNorvikInstalled() ? GetSysPath() + u"sys/temp/"
                                                                  : String();
    } catch (const std::exception &) {
        // Without an installation the system temporary folder serves below.
        path.clear();
    }
    // Without an installation (and for root), the user's own folder in the system's temporary
    // folder: other users may write in that one, and scratch files made and read again by
    // their names must not be theirs to swap or plant.
    if (path.empty())
        path = CheckPathExt(Utf8ToString(platform::private_temp_dir("norvik")));
    if (ServiceSpecific) {
        const int64_t instance =
            TnvConsoleTools::GetStartParamEx(u"instanceid", Variant(int32_t(0)), "--", varInteger)
                .AsInt64();
        path += GetProgramTechName() + u"-" + threeDigits(instance) + u"~~~/";
    }
    if (CheckAndCreatePath)
        CreatePath(path);
    return path;
}

// Each call makes a new folder, named with a fresh id, so parallel jobs do not meet in one.
// Nothing here removes it; that is left to the caller.
String TnvNorvik::GetTempWorkPath() {
    const String path =
        GetTempPath(false, false) + u"work-" + AnsiToString(TnvTools::CreateId().Str()) + u"~~~/";
    CreatePath(path);
    return path;
}

// Needs the registry path, an existing folder, the data link file and one of the two server
// binaries; the first miss ends the check. The environment variable and the program's folder do
// not count as an installation.
bool TnvNorvik::IsNorvikInstalled() {
    if (!HasMachineValue(kSystemKey, u"Path"))
        return false;
    const String path = CheckPathExt(ReadString(false, kSystemKey, u"Path", {}));
    if (path.empty() || !DirectoryExists(path))
        return false;
    // From here GetConfigPath and GetBinaryPath may be used: the registry path is known to be
    // non-blank, so GetSysPath resolves to that same folder.
    if (!FileExists(GetConfigPath() + u"nvsyscfg.udl"))
        return false;
    return FileExists(GetBinaryPath() + u"nventerprisesrv") ||
           FileExists(GetBinaryPath() + u"nventerprisesrv.exe");
}

bool TnvNorvik::StyleDefinitionExists() {
    return FileExists(ExecutableFolder() + u"nvStyle.xml") ||
           FileExists(GetConfigPath() + u"nvStyle.xml");
}

// The file beside the program overrides the one in cfg/. The cfg/ path is returned even when no
// file is there, so StyleDefinitionExists has to be asked first if that matters.
String TnvNorvik::GetStyleDefinitionPath() {
    const String beside = ExecutableFolder() + u"nvStyle.xml";
    return FileExists(beside) ? beside : GetConfigPath() + u"nvStyle.xml";
}

// With FileLink the result only points to the data link file, which whoever opens the connection
// must then read; without it the connection string is taken out of the file here.
String TnvNorvik::GetConnectionString(bool FileLink) {
    const String udl = GetConfigPath() + u"nvsyscfg.udl";
    if (FileLink)
        return u"FILE NAME=" + udl;
    return TnvTools::GetConnectionstringFromUdlFile(udl);
}

} // namespace nv
