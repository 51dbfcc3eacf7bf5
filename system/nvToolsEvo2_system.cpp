// TnvTools: identifiers, passwords, environment, machine and program information.
#include "foundation/nvExceptions.h"
#include "foundation/nvSysUtils.h"
#include "foundation/nvUnicode.h"
#include "platform/nvPaths.h"
#include "platform/nvProcess.h"
#include "platform/nvRegistryStore.h"
#include "system/nvToolsEvo2.h"

#if __has_include("foundation/nvMath.h")
#include "foundation/nvMath.h"
#endif

#include <array>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <random>
#include <sys/random.h>
#include <sys/statfs.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace nv {

namespace {

#if defined(__i386__)
constexpr bool kBuiltForI386 = true;
#else
constexpr bool kBuiltForI386 = false;
#endif

// Windows language identifiers and abbreviated names of common locales, keyed by the
// locale's language_COUNTRY (or the bare language for its main country).
struct LocaleRow {
    const char *locale;
    const char *lcid;
    const char *abbrev;
};
constexpr std::array<LocaleRow, 40> kLocales = {{
    {"de_DE", "0407", "DEU"}, {"de_AT", "0C07", "DEA"}, {"de_CH", "0807", "DES"},
    {"de_LU", "1007", "DEL"}, {"de_LI", "1407", "DEC"}, {"en_US", "0409", "ENU"},
    {"en_GB", "0809", "ENG"}, {"en_AU", "0C09", "ENA"}, {"en_CA", "1009", "ENC"},
    {"en_NZ", "1409", "ENZ"}, {"en_IE", "1809", "ENI"}, {"fr_FR", "040C", "FRA"},
    {"fr_BE", "080C", "FRB"}, {"fr_CA", "0C0C", "FRC"}, {"fr_CH", "100C", "FRS"},
    {"it_IT", "0410", "ITA"}, {"it_CH", "0810", "ITS"}, {"es_ES", "0C0A", "ESN"},
    {"es_MX", "080A", "ESM"}, {"nl_NL", "0413", "NLD"}, {"nl_BE", "0813", "NLB"},
    {"pt_PT", "0816", "PTG"}, {"pt_BR", "0416", "PTB"}, {"da_DK", "0406", "DAN"},
    {"sv_SE", "041D", "SVE"}, {"nb_NO", "0414", "NOR"}, {"fi_FI", "040B", "FIN"},
    {"pl_PL", "0415", "PLK"}, {"cs_CZ", "0405", "CSY"}, {"sk_SK", "041B", "SKY"},
    {"hu_HU", "040E", "HUN"}, {"ru_RU", "0419", "RUS"}, {"tr_TR", "041F", "TRK"},
    {"el_GR", "0408", "ELL"}, {"ja_JP", "0411", "JPN"}, {"zh_CN", "0804", "CHS"},
    {"ko_KR", "0412", "KOR"}, {"sl_SI", "0424", "SLV"}, {"hr_HR", "041A", "HRV"},
    {"ro_RO", "0418", "ROM"},
}};

// The user's locale name without encoding and modifier ("de_DE"); empty for C / POSIX.
std::string user_locale() {
    std::string loc;
    for (const char *var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        loc = platform::env_var(var);
        if (!loc.empty())
            break;
    }
    loc = loc.substr(0, loc.find_first_of(".@"));
    if (loc == "C" || loc == "POSIX")
        return {};
    return loc;
}

const LocaleRow *locale_row(const std::string &loc) {
    for (const auto &row : kLocales)
        if (loc == row.locale)
            return &row;
    // A bare language ("de") or an unlisted country takes the language's first row.
    const std::string lang = loc.substr(0, loc.find('_'));
    for (const auto &row : kLocales)
        if (std::string(row.locale).substr(0, 2) == lang && lang.size() == 2)
            return &row;
    return nullptr;
}

String hex_text(const uint8_t *bytes, size_t n) {
    static const char *hex = "0123456789ABCDEF";
    String out;
    for (size_t i = 0; i < n; ++i) {
        out.push_back(static_cast<char16_t>(hex[bytes[i] >> 4]));
        out.push_back(static_cast<char16_t>(hex[bytes[i] & 15]));
    }
    return out;
}

const std::array<const char *, 20> kYesWords = {
    "JA",  "YES", "OK",      "1",   "X",  "TRUE", "WAHR", "RICHTIG", "KORREKT", "RIGHT",
    "YAP", "OUI", "CORRECT", "JAU", "YO", "JO",   "YEP",  "YEPP",    "YAPP",    "YUP"};

} // namespace

AnsiString TnvTools::CreateGuidStr() {
    // Straight from the kernel's source: std::random_device probes the processor on first
    // use, which a virtual machine traps, and every run makes a session id.
    std::array<uint8_t, 16> b{};
    size_t got = 0;
    while (got < b.size()) {
        const ssize_t n = ::getrandom(b.data() + got, b.size() - got, 0);
        if (n > 0) {
            got += size_t(n);
        } else if (n < 0 && errno != EINTR) {
            std::random_device rd; // no getrandom: the library's own source
            for (; got < b.size(); ++got)
                b[got] = static_cast<uint8_t>(rd());
        }
    }
    b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40); // version 4 (random)
    b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80); // RFC 4122 variant
    const String h = hex_text(b.data(), b.size());
    const String text = u"{" + h.substr(0, 8) + u"-" + h.substr(8, 4) + u"-" + h.substr(12, 4) +
                        u"-" + h.substr(16, 4) + u"-" + h.substr(20) + u"}";
    return StringToAnsi(text);
}

TIdType TnvTools::CreateId() {
    const AnsiString g = CreateGuidStr();
    AnsiString id;
    for (size_t i = 1; i + 1 < g.size(); ++i)
        if (g[i] != '-')
            id.push_back(g[i]);
    return TIdType(id);
}

AnsiString TnvTools::GeneratePassword(int32_t PWLen, const bool HighSec) {
    static const char *kSigns = "!%#$+?*";
    std::random_device rd; // the system's secure source, so passwords cannot be predicted
    AnsiString pw;
    for (int32_t i = 0; i < PWLen; ++i) {
        const unsigned cls = rd() % (HighSec ? 4u : 3u);
        switch (cls) {
        case 0:
            pw.push_back(static_cast<char>('0' + rd() % 10));
            break;
        case 1:
            pw.push_back(static_cast<char>('A' + rd() % 26));
            break;
        case 2:
            pw.push_back(static_cast<char>('a' + rd() % 26));
            break;
        default:
            pw.push_back(kSigns[rd() % 7]);
        }
    }
    return pw;
}

String TnvTools::GetEnvironmentString(const String &EnvironmentStr) {
    const std::string name = StringToUtf8(EnvironmentStr);
    if (name.empty() || name.find('=') != std::string::npos)
        return {};
    return Utf8ToString(platform::env_var(name.c_str()));
}

uint32_t TnvTools::GetTickCount() {
    timespec ts{};
    ::clock_gettime(CLOCK_BOOTTIME, &ts);
    const uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + ts.tv_nsec / 1000000;
    return static_cast<uint32_t>(ms);
}

TnvWindowsVersion TnvTools::GetWindowsVersion() {
    return nvWV_Unknown;
}

String TnvTools::GetWindowsLanguage(uint32_t LocaleType) {
    const std::string loc = user_locale();
    const LocaleRow *row = locale_row(loc);
    switch (LocaleType) {
    case 1:
        return row ? Utf8ToString(row->lcid) : String();
    case 3:
        return row ? Utf8ToString(row->abbrev) : String();
    case 0x59:
        return Utf8ToString(loc.substr(0, loc.find('_')));
    case 0x5A: {
        const auto us = loc.find('_');
        return us == std::string::npos ? String() : Utf8ToString(loc.substr(us + 1));
    }
    default:
        return {};
    }
}

String TnvTools::GetShortWindowsLanguage(const String &Default) {
    const std::string loc = user_locale();
    const std::string lang = loc.substr(0, loc.find('_'));
    const bool letters = lang.size() == 2 && std::isalpha(static_cast<unsigned char>(lang[0])) &&
                         std::isalpha(static_cast<unsigned char>(lang[1]));
    return UpperCaseW(letters ? Utf8ToString(lang) : Default);
}

TnvOSPlatform TnvTools::GetOSPlatform() {
    struct utsname u {};
    if (::uname(&u) != 0)
        return nvOSP_Unknown;
    const std::string m = u.machine;
    const bool is64 = m == "x86_64" || m == "aarch64" || m == "ppc64le" || m == "s390x" ||
                      m == "riscv64" || m == "mips64" || m == "loongarch64";
    return is64 ? nvOSP_Linux64 : nvOSP_Linux32;
}

TnvOSPlatform TnvTools::GetOSPlatformFromApplicationEnvironment() {
    const TnvCPUPlatform e = GetExecutableCPUPlatform(GetModuleFileName());
    if (e == nvCPU_Unknown)
        return nvOSP_Unknown;
    const TnvOSPlatform os = GetOSPlatform();
    if (e == nvCPU_x86)
        return nvOSP_Linux32;
    return os == nvOSP_Linux64 ? nvOSP_Linux64 : nvOSP_Unknown;
}

bool TnvTools::IsExecutablex64(const String &ModuleFileName) {
    const std::string path = StringToUtf8(ModuleFileName);
    // The running program was built for this processor: its file need not be read.
    if (path == platform::executable_path())
        return !kBuiltForI386;
    std::ifstream f(path, std::ios::binary);
    if (!f)
        throw EFOpenError(u"Cannot open file \"" + ModuleFileName + u"\"");
    uint8_t head[64] = {};
    if (!f.read(reinterpret_cast<char *>(head), sizeof head))
        throw EReadError(std::string_view("Stream read error"));
    auto le16 = [](const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); };
    auto le32 = [](const uint8_t *p) {
        return static_cast<uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24));
    };
    if (head[0] == 0x7F && head[1] == 'E' && head[2] == 'L' && head[3] == 'F') {
        // ELF: e_machine at offset 18 in the file's byte order; 3 is Intel 386.
        const bool big = head[5] == 2;
        const uint16_t machine =
            big ? static_cast<uint16_t>((head[18] << 8) | head[19]) : le16(head + 18);
        return machine != 3;
    }
    const uint32_t pe = le32(head + 60);
    if (le16(head) != 0x5A4D || pe == 0)
        throw Exception(std::string_view("Invalid executable"));
    uint8_t nt[264] = {};
    f.seekg(pe);
    if (!f.read(reinterpret_cast<char *>(nt), sizeof nt))
        throw EReadError(std::string_view("Stream read error"));
    if (nt[0] != 'P' || nt[1] != 'E' || nt[2] != 0 || nt[3] != 0)
        throw Exception(std::string_view("Invalid executable"));
    return le16(nt + 4) != 0x014C;
}

TnvCPUPlatform TnvTools::GetExecutableCPUPlatform(const String &ModuleFileName) {
    try {
        return IsExecutablex64(ModuleFileName) ? nvCPU_x64 : nvCPU_x86;
    } catch (const std::exception &) {
        // An unreadable or foreign file is of unknown platform.
        return nvCPU_Unknown;
    }
}

String TnvTools::GetNativeWindowsSystem32Folder() {
    return u"/usr/bin/";
}

int32_t TnvTools::GetMemoryUsage() {
    return static_cast<int32_t>(
        static_cast<uint32_t>(platform::process_resident_bytes(::getpid())));
}

int32_t TnvTools::GetNumberOfProcessors() {
    const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<int32_t>(n) : 1;
}

bool TnvTools::IsRDPSession() {
    return !platform::env_var("SSH_CONNECTION").empty() || !platform::env_var("SSH_CLIENT").empty();
}

bool TnvTools::IsRemoteSession() {
    return IsRDPSession();
}

bool TnvTools::IsWindowsThemeActive() {
    try {
        const auto v = platform::registry::get_value(
            platform::registry::Root::CurrentUser,
            u"\\Software\\Microsoft\\Windows\\CurrentVersion\\ThemeManager", u"ThemeActive");
        if (!v)
            return false;
        String text;
        if (v->type == platform::registry::Type::DWord)
            text = IntToStr(static_cast<int32_t>(v->as_dword()));
        else
            text = v->as_string();
        const String up = AnsiUpperAscii(text);
        for (const char *w : kYesWords)
            if (up == Utf8ToString(w))
                return true;
        return false;
    } catch (const std::exception &) {
        // An unreadable theme setting means no theme.
        return false;
    }
}

AnsiString TnvTools::GetDriveTypeStr(const AnsiString &Drive) {
    try {
        struct statfs fs {};
        const std::string path = StringToUtf8(AnsiToString(Drive));
        if (path.empty() || ::statfs(path.c_str(), &fs) != 0)
            return "Unknown";
        switch (static_cast<unsigned long>(fs.f_type)) {
        case 0x6969:     // NFS
        case 0xFF534D42: // CIFS
        case 0xFE534D42: // SMB2
        case 0x517B:     // SMB
        case 0x65735546: // FUSE (sshfs and the like)
            return "Network";
        case 0x01021994: // tmpfs
        case 0x858458F6: // ramfs
            return "RAM Disk";
        case 0x9660:     // ISO 9660
        case 0x15013346: // UDF
            return "CD-ROM";
        default:
            return "Fixed";
        }
    } catch (const std::exception &) {
        // "Error" is the answer for a drive that cannot be asked.
        return "Error";
    }
}

String TnvTools::GetVolumeLabel(char16_t /*DriveChar*/) {
    return {};
}

AnsiString TnvTools::GetModulePath() {
    const String full = GetModuleFileName();
    return StringToAnsi(full.substr(0, full.find_last_of(u"/\\") + 1));
}

String TnvTools::GetModuleFileName() {
    return Utf8ToString(platform::executable_path());
}

String TnvTools::GetModuleFileNameInfo() {
    return GetModuleFileName();
}

#if __has_include("foundation/nvMath.h")
double RoundToDigit(double X, int32_t Digit) {
    return TnvMath::RoundTo(X, Digit);
}
#endif

} // namespace nv
