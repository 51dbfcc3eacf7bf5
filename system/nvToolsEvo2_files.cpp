// TnvTools: data-link files, the services and hosts files, version texts, parameter strings
// and XML-safe text.
#include "foundation/nvExceptions.h"
#include "foundation/nvSysUtils.h"
#include "foundation/nvUnicode.h"
#include "platform/nvFileIO.h"
#include "platform/nvIniFile.h"
#include "platform/nvPaths.h"
#include "platform/nvText.h"
#include "platform/nvVersionInfo.h"
#include "system/nvToolsEvo2.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace nv {

namespace {

constexpr const char *kServicesFile = "/etc/services";
constexpr const char *kHostsFile = "/etc/hosts";

[[noreturn]] void raise_io(const std::string &path, int err) {
    throw EInOutError(Utf8ToString("I/O error reading '" + path + "': " + std::strerror(err)));
}

// The lines of a text file (UTF-8 / BOM-marked UTF-16 / Windows-1252), without line ends.
std::vector<String> read_lines(const std::string &path, platform::TextEncoding *enc, bool *crlf) {
    std::string bytes;
    if (platform::read_whole_file(path, bytes).failed())
        raise_io(path, errno);
    const std::u16string text = platform::decode_text_file(bytes, enc);
    if (crlf)
        *crlf = text.find(u"\r\n") != std::u16string::npos;
    std::vector<String> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find(u'\n', pos);
        if (end == std::u16string::npos)
            end = text.size();
        String line = text.substr(pos, end - pos);
        if (!line.empty() && line.back() == u'\r')
            line.pop_back();
        lines.push_back(std::move(line));
        pos = end + 1;
    }
    return lines;
}

String pad_right(const String &s, size_t width) {
    return s.size() >= width ? s : s + String(width - s.size(), u' ');
}

bool is_own_executable(const String &FileName) {
    struct stat a {
    }, b{};
    const std::string self = platform::executable_path();
    return !self.empty() && ::stat(StringToUtf8(FileName).c_str(), &a) == 0 &&
           ::stat(self.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

String four_part_version() {
    const auto v = platform::program_version();
    return IntToStr(v.major) + u"." + IntToStr(v.minor) + u"." + IntToStr(v.revision) + u"." +
           IntToStr(v.build);
}

String own_field(String TnvFileInfo::*field) {
    TnvFileInfo info;
    if (!TnvTools::GetFileInfo(TnvTools::GetModuleFileName(), info))
        return u"Unknown";
    return info.*field;
}

String normalise_version(String v) {
    String cleaned;
    for (char16_t c : v) {
        if (c == u' ')
            continue;
        cleaned.push_back(c == u',' ? u'.' : c);
    }
    cleaned += u'.';
    String out;
    size_t start = 0;
    while (start < cleaned.size()) {
        const size_t dot = cleaned.find(u'.', start);
        const String part = cleaned.substr(start, dot - start);
        if (part.size() < 10)
            out += String(10 - part.size(), u'0');
        out += part;
        start = dot + 1;
    }
    return out;
}

// Calls f(name, value) for every item of a parameter string, in order, until f returns true.
template <typename F> void for_each_item(const String &ConfigString, F &&f) {
    String s = ConfigString;
    if (s.empty())
        return;
    if (s.back() != u';')
        s += u';';
    size_t start = 0;
    while (start < s.size()) {
        const size_t semi = s.find(u';', start);
        const String item = Trim(StringView(s).substr(start, semi - start));
        start = semi + 1;
        const size_t eq = item.find(u'=');
        const String name = eq == String::npos ? String() : item.substr(0, eq);
        const String value = eq == String::npos ? item : item.substr(eq + 1);
        if (f(name, value))
            return;
    }
}

} // namespace

bool TnvTools::CreateUDLFile(const String &FileName, const String &ConStr) {
    const String text =
        u"[oledb]\r\n; Everything after this line is an OLE DB initstring\r\n" + ConStr + u"\r\n";
    if (const platform::Replaced written = platform::write_file_atomic(
            StringToUtf8(FileName),
            platform::encode_text_file(text, platform::TextEncoding::Utf16LE));
        written.failed())
        throw EFCreateError(Utf8ToString(std::string("Cannot create file \"") +
                                         StringToUtf8(FileName) + "\". " +
                                         std::strerror(written.error())));
    return true;
}

String TnvTools::GetConnectionstringFromUdlFile(const String &FileName) {
    try {
        String v = platform::read_profile_string(StringToUtf8(FileName), u"oledb", u"Provider");
        if (v.size() > 2047)
            v.resize(2047);
        return u"Provider=" + v;
    } catch (const std::exception &) {
        // An unreadable data-link file has no connection string: the answer is empty.
        return {};
    }
}

String TnvTools::EditUDLFile(const String &FileName, bool Temp) {
    const std::string path = StringToUtf8(FileName);
    if (::access(path.c_str(), F_OK) != 0)
        (void)platform::write_file_atomic(path, std::string()); // read back below either way
    // No data-link dialog exists here: the connection string stays as it is.
    const String result = GetConnectionstringFromUdlFile(FileName);
    if (Temp) {
        for (int i = 0; i < 10 && ::access(path.c_str(), F_OK) == 0; ++i) {
            if (platform::remove_name_in_folder(path).failed())
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    return result;
}

String TnvTools::EditConnectionString(const String &ConnectionString) {
    const String file = Utf8ToString(platform::temp_dir()) + u"/nvconstr-" +
                        AnsiToString(CreateId().Str()) + u"~~~.udl";
    CreateUDLFile(file, ConnectionString);
    return EditUDLFile(file, true);
}

int32_t TnvTools::GetServicesPort(const String &Typ) {
    return system_files::ServicesPort(kServicesFile, Typ);
}

bool TnvTools::SetServiceSettings(const String &Name, const String &Port,
                                  const String &ConnectionType, const String &Comment) {
    return system_files::SetServiceSettings(kServicesFile, Name, Port, ConnectionType, Comment);
}

bool TnvTools::SetHostSettings(const String &Address, const String &Host) {
    return system_files::SetHostSettings(kHostsFile, Address, Host);
}

bool TnvTools::GetHostSettings(const String &Host, String &Address) {
    return system_files::GetHostSettings(kHostsFile, Host, Address);
}

int32_t system_files::ServicesPort(const std::string &path, const String &Typ) {
    const String wanted = AnsiUpperAscii(Typ);
    for (String line : read_lines(path, nullptr, nullptr)) {
        for (char16_t &c : line)
            if (c == u'\t')
                c = u' ';
        line = Trim(line);
        const size_t blank = line.find(u' ');
        const String name =
            blank == String::npos ? String() : AnsiUpperAscii(line.substr(0, blank));
        if (name != wanted)
            continue;
        String rest = Trim(StringView(line).substr(std::min(wanted.size(), line.size())));
        const size_t slash = rest.find(u'/');
        String port = Trim(StringView(rest).substr(0, slash));
        String digits;
        for (char16_t c : port)
            if (c != u'%')
                digits.push_back(c);
        if (digits.empty())
            return 0;
        int64_t n = 0;
        if (!TryStrToInt64(digits, n))
            return -1;
        return static_cast<int32_t>(n);
    }
    return -1;
}

bool system_files::SetServiceSettings(const std::string &path, const String &Name,
                                      const String &Port, const String &ConnectionType,
                                      const String &Comment) {
    try {
        platform::TextEncoding enc{};
        bool crlf = false;
        auto lines = read_lines(path, &enc, &crlf);
        const String newline =
            pad_right(Name, 18) + Port + u"/" + pad_right(ConnectionType, 27) + u"#" + Comment;
        const String wanted = UpperCaseW(Name);
        bool replaced = false;
        for (auto &line : lines) {
            if (line.empty())
                continue;
            // Tabs separate like blanks (the services file on Linux is tab-separated).
            const size_t blank = line.find_first_of(u" \t");
            const String name =
                Trim(UpperCaseW(blank == String::npos ? String() : line.substr(0, blank)));
            if (name == wanted) {
                line = newline;
                replaced = true;
                break;
            }
        }
        if (!replaced)
            lines.push_back(newline);
        String text;
        for (const auto &l : lines)
            text += l + (crlf ? u"\r\n" : u"\n");
        // A failure leaves errno set: GetLastErrorMessage tells why.
        return platform::write_file_atomic(path, platform::encode_text_file(text, enc)).done();
    } catch (const std::exception &) {
        // Text that does not convert, no memory: False is the whole answer.
        return false;
    }
}

bool system_files::SetHostSettings(const std::string &path, const String &Address,
                                   const String &Host) {
    try {
        std::string bytes;
        if (platform::read_whole_file(path, bytes).failed())
            return false;
        // Start on a new line even when the file's last line has no line end.
        if (!bytes.empty() && bytes.back() != '\n')
            bytes += '\n';
        bytes += StringToUtf8(Address + u"  " + Host) + "\n";
        // A failure leaves errno set: GetLastErrorMessage tells why.
        return platform::write_file_atomic(path, bytes).done();
    } catch (const std::exception &) {
        // Text that does not convert, no memory: False is the whole answer.
        return false;
    }
}

bool system_files::GetHostSettings(const std::string &path, const String &Host, String &Address) {
    const String wanted = UpperCaseW(Host);
    for (String line : read_lines(path, nullptr, nullptr)) {
        if (line.empty() || line[0] == u'#')
            continue;
        if (UpperCaseW(line).find(wanted) == String::npos)
            continue;
        for (char16_t &c : line)
            if (c == u'\t')
                c = u' ';
        const size_t blank = line.find(u' ');
        Address = blank == String::npos ? String() : Trim(StringView(line).substr(0, blank));
        return true;
    }
    return false;
}

bool TnvTools::GetFileInfo(const String &FileName, TnvFileInfo &FileInfo) {
    if (!is_own_executable(FileName)) {
        for (String *f : {&FileInfo.CompanyName, &FileInfo.FileDescription, &FileInfo.FileVersion,
                          &FileInfo.InternalName, &FileInfo.LegalCopyright,
                          &FileInfo.LegalTrademarks, &FileInfo.OriginalFilename,
                          &FileInfo.ProductName, &FileInfo.ProductVersion, &FileInfo.Comment})
            *f = u"Unknown";
        return false;
    }
    const String name = Utf8ToString(platform::program_product_name());
    FileInfo.CompanyName = u"norvik";
    FileInfo.FileDescription = Utf8ToString(platform::program_description());
    FileInfo.FileVersion = four_part_version();
    FileInfo.InternalName = name;
    FileInfo.LegalCopyright = Utf8ToString(platform::program_copyright());
    FileInfo.LegalTrademarks.clear();
    FileInfo.OriginalFilename = name;
    FileInfo.ProductName = name;
    FileInfo.ProductVersion = Utf8ToString(platform::program_version_text());
    FileInfo.Comment.clear();
    return true;
}

String TnvTools::GetProgramVersion() {
    return GetProgramVersion(GetModuleFileName());
}

String TnvTools::GetProgramVersion(const String &FileName) {
    TnvFileInfo info;
    if (!GetFileInfo(FileName, info))
        return u"Unknown";
    return info.ProductVersion + u" (build " + GetFileBuild(FileName) + u")";
}

bool TnvTools::GetProgramVersion(const String &FileName, uint16_t &Major, uint16_t &Minor,
                                 uint16_t &Revision, uint16_t &Build) {
    Major = Minor = Revision = Build = 0;
    if (!is_own_executable(FileName))
        return false;
    const auto v = platform::program_version();
    Major = static_cast<uint16_t>(v.major);
    Minor = static_cast<uint16_t>(v.minor);
    Revision = static_cast<uint16_t>(v.revision);
    Build = static_cast<uint16_t>(v.build);
    return true;
}

String TnvTools::GetFileBuild(const String &FileName) {
    return is_own_executable(FileName) ? four_part_version() : String(u"Unknown");
}

String TnvTools::GetProgramCopyrightString() {
    return own_field(&TnvFileInfo::LegalCopyright);
}
String TnvTools::GetProgramCopyright() {
    return GetProgramCopyrightString();
}
String TnvTools::GetProgramProductString() {
    return own_field(&TnvFileInfo::ProductName);
}
String TnvTools::GetProgramDescription() {
    return own_field(&TnvFileInfo::FileDescription);
}

int32_t TnvTools::CompareVersions(const String &Ver1, const String &Ver2) {
    const String a = normalise_version(Ver1), b = normalise_version(Ver2);
    if (a == b)
        return 0;
    return a > b ? 1 : 2;
}

String TnvTools::GetResource(const String &Name, const String & /*DType*/) {
    throw EResNotFound(u"Resource " + Name + u" not found");
}

String TnvTools::GetConfigStringParameter(const String &ConfigString, const String &Parameter,
                                          const String &Default) {
    String result = Default;
    const String wanted = AnsiUpperAscii(Parameter);
    for_each_item(ConfigString, [&](const String &name, const String &value) {
        if (AnsiUpperAscii(name) != wanted)
            return false;
        result = value;
        return true;
    });
    return result;
}

bool TnvTools::GetConfigStringParameters(const String &ConfigString, const String &Parameter,
                                         TStrings &Values) {
    const String wanted = AnsiUpperAscii(Parameter);
    for_each_item(ConfigString, [&](const String &name, const String &value) {
        if (Parameter.empty() || AnsiUpperAscii(name) == wanted)
            Values.Add(value);
        return false;
    });
    return true;
}

String TnvTools::PrepareXMLStringW(const String &Data, const bool ApplyNotationReplacements) {
    String out;
    out.reserve(Data.size());
    for (size_t i = 0; i < Data.size(); ++i) {
        const char16_t c = Data[i];
        // A well-formed surrogate pair is a character from 0x10000 to 0x10FFFF: XML allows it.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < Data.size() && Data[i + 1] >= 0xDC00 &&
            Data[i + 1] <= 0xDFFF) {
            out.push_back(c);
            out.push_back(Data[++i]);
            continue;
        }
        const bool ok = (c >= 0x20 && c <= 0xD7FF) || c == 0x0A || c == 0x0D || c == 0x09 ||
                        (c >= 0xE000 && c <= 0xFFFD);
        const char16_t ch = ok ? c : u' ';
        if (!ApplyNotationReplacements) {
            out.push_back(ch);
            continue;
        }
        switch (ch) {
        case u'&':
            out += u"&amp;";
            break;
        case u'<':
            out += u"&lt;";
            break;
        case u'>':
            out += u"&gt;";
            break;
        case u'"':
            out += u"&quot;";
            break;
        case u'\'':
            out += u"&apos;";
            break;
        default:
            out.push_back(ch);
        }
    }
    return out;
}

} // namespace nv
