// Configuration package files: the header texts and hash, the format and description type
// texts, the reading of content sections into node items, compressed binary values and the
// extraction of zip archives of package files.
#include "config/nvConfigManager.h"

#include "config/nvConfigManager_internal.h"
#include "config/nvConfigManager_package_internal.h"
#include "foundation/nvBase64Codec.h"
#include "foundation/nvCase.h"
#include "foundation/nvStrings.h"
#include "foundation/nvSysUtils.h"
#include "platform/nvHeldFolder.h"
#include "platform/nvPaths.h"
#include "system/nvFiles.h"
#include "system/nvMD5.h"
#include "system/nvVersionTools.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>
#include <zip.h>
#include <zlib.h>

namespace nv {

using namespace config_detail;

// ---- format and description type texts -------------------------------------------------------

TnvExportFormatVersion TnvConfigManager::GetExportFormatVersion(const String &Version) {
    if (Version == u"1.2")
        return nvEFV_V1_2;
    if (Version == u"1.3")
        return nvEFV_V1_3;
    if (Version == u"1.4")
        return nvEFV_V1_4;
    if (Version == u"1.5")
        return nvEFV_V1_5;
    return nvEFV_Unknown;
}

String TnvConfigManager::GetExportFormatVersionStr(TnvExportFormatVersion Version) {
    switch (Version) {
    case nvEFV_V1_2:
        return u"1.2";
    case nvEFV_V1_3:
        return u"1.3";
    case nvEFV_V1_4:
        return u"1.4";
    case nvEFV_V1_5:
        return u"1.5";
    default:
        return u"Unknown";
    }
}

TnvPackageDescriptionType TnvConfigManager::GetPackageDescriptionType(const String &DType) {
    const String t = UpperCaseW(DType);
    // The writer stores the type as its number; both forms read.
    if (t == u"PLAINTEXT" || t == u"1")
        return nvPDT_PlainText;
    if (t == u"MARKDOWN" || t == u"2")
        return nvPDT_MarkDown;
    if (t == u"RICHTEXT" || t == u"3")
        return nvPDT_RichText;
    return nvPDT_Unknown;
}

String TnvConfigManager::GetPackageDescriptionTypeStr(TnvPackageDescriptionType DType) {
    switch (DType) {
    case nvPDT_PlainText:
        return u"PlainText";
    case nvPDT_MarkDown:
        return u"MarkDown";
    case nvPDT_RichText:
        return u"RichText";
    default:
        return String();
    }
}

namespace package_detail {

String FormatPackageDate(TDateTime Date) {
    int y, mo, d, h, mi, s, ms;
    DecodeDate(Date, y, mo, d);
    DecodeTime(Date, h, mi, s, ms);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", y, mo, d, h, mi, s);
    return Utf8ToString(buf);
}

TDateTime ParsePackageDate(const String &Text) {
    const std::string t = StringToUtf8(Text);
    int y, mo, d, h, mi, s;
    char c1, c2;
    int used = 0;
    if (std::sscanf(t.c_str(), "%4d-%2d-%2d %2d%c%2d%c%2d%n", &y, &mo, &d, &h, &c1, &mi, &c2, &s,
                    &used) != 8 ||
        used != static_cast<int>(t.size()) || (c1 >= '0' && c1 <= '9') ||
        (c2 >= '0' && c2 <= '9') || h > 23 || mi > 59 || s > 59 || h < 0 || mi < 0 || s < 0)
        return 0;
    TDateTime date;
    if (!TryEncodeDate(y, mo, d, date))
        return 0;
    return date + (h * 3600.0 + mi * 60.0 + s) / 86400.0;
}

AnsiString PackageHash(const String &Name, const String &Version, const String &Id,
                       const String &Date) {
    return TnvMD5::GetMD5FromString(StringToUtf8(Name + Version + Id + Date));
}

String ElementName(const pugi::xml_node &Node) {
    return UpperCaseW(Trim(w(Node.name())));
}

String DoubleEncodeUtf8(const String &Text) {
    return AnsiToString(StringToUtf8(Text));
}

String DecodeDoubleUtf8(const String &Text) {
    const AnsiString bytes = StringToAnsi(Text);
    String decoded;
    if (AnsiToString(bytes) != Text || !TryUtf8ToString(bytes, decoded))
        return Text; // not the 8-bit form of UTF-8 bytes
    return decoded;
}

String WithCrLf(const String &Text) {
    if (Text.find(u"\r\n") != String::npos || Text.find(u'\n') == String::npos)
        return Text;
    String r;
    r.reserve(Text.size() + 16);
    for (char16_t c : Text) {
        if (c == u'\n')
            r += u'\r';
        r += c;
    }
    return r;
}

namespace {

String attr(const pugi::xml_node &Node, const char *Name) {
    return w(Node.attribute(Name).value());
}

bool is_text_type(const String &DataType) {
    return DataType == u"UCS2STR" || DataType == u"STRING" || DataType == u"UCS4STR" ||
           DataType == u"USTRARG";
}

// One "Property" element as an entry of a node item.
TProperty read_property(const pugi::xml_node &E, TnvExportFormatVersion Version) {
    TProperty p;
    p.SORTLN = 0;
    switch (Version) {
    case nvEFV_Unknown:
        throw Exception(u"unknown r8 import format version");
    case nvEFV_V1_2: {
        p.Name = DecodeDoubleUtf8(attr(E, "Name"));
        p.DataType = Trim(attr(E, "DataType")).substr(0, 8);
        const String text = WithCrLf(DecodeDoubleUtf8(ElementText(E)));
        p.Value = TnvTypes::StrToVarExt(text, p.DataType);
        break;
    }
    default: {
        p.Name = attr(E, "Name");
        p.DataType = UpperCaseW(Trim(attr(E, "DataType"))).substr(0, 8);
        p.User = attr(E, "User");
        p.Changed = ParsePackageDate(attr(E, "Date"));
        const String text = ElementText(E);
        if (p.DataType == u"BINARY") {
            AnsiString bytes = StringToAnsi(text);
            if (LowerCaseW(attr(E, "Compressed")) == u"true")
                bytes = base64Encode(DecompressBinary(bytes), false);
            p.Value = Variant::FromAnsiString(bytes);
        } else {
            p.Value =
                TnvTypes::StrToVarExt(is_text_type(p.DataType) ? WithCrLf(text) : text, p.DataType);
        }
        break;
    }
    }
    return p;
}

// Walks the "Node" elements below Section in document order (a node before its children),
// calling Visit(element, key, is the section itself).
template <class F> void walk_section(const pugi::xml_node &Section, const String &Root, F &&Visit) {
    struct Frame {
        pugi::xml_node Node;
        String Key;
        int Depth;
    };
    std::vector<Frame> stack{{Section, Root, 0}};
    while (!stack.empty()) {
        Frame f = std::move(stack.back());
        stack.pop_back();
        if (f.Depth > kMaxDepth)
            throw Exception(u"the package nests nodes too deeply");
        Visit(f.Node, f.Key, f.Depth == 0);
        std::vector<Frame> children;
        for (pugi::xml_node c = f.Node.first_child(); c; c = c.next_sibling())
            if (c.type() == pugi::node_element && ElementName(c) == u"NODE")
                children.push_back({c, f.Key + attr(c, "Name") + u"/", f.Depth + 1});
        for (auto it = children.rbegin(); it != children.rend(); ++it)
            stack.push_back(std::move(*it));
    }
}

} // namespace

void ReadHeader(const pugi::xml_document &Doc, Tr8PackageInformation &Info, String &Error) {
    Error.clear();
    const pugi::xml_node root = Doc.document_element();
    if (w(root.name()) != u"r8Document") {
        Error = u"Unknown XML filetype!";
        return;
    }
    Info.FormatVersion = TnvConfigManager::GetExportFormatVersion(attr(root, "FormatVersion"));
    Info.IsPackage = UpperCaseW(attr(root, "Type")) == u"PACKAGE";
    Info.NodeList.clear();
    Info.Name = attr(root, "PackageName");
    Info.Id = id_from_key(attr(root, "PackageId"));
    Info.Hash = id_from_key(attr(root, "Hash"));
    const String dateText = attr(root, "PackageDate");
    Info.Date = ParsePackageDate(dateText);
    Info.Description.clear();
    Info.DescriptionType = nvPDT_MarkDown;
    if (const pugi::xml_node info = root.child("Info")) {
        Info.Description = ElementText(info);
        if (const pugi::xml_attribute c = info.attribute("Contains"))
            Info.DescriptionType = TnvConfigManager::GetPackageDescriptionType(w(c.value()));
    }
    const String version = attr(root, "PackageVersion");
    Info.Version = TnvVersionTools::GetVersionFromStr(version);
    Info.ReleaseRequired = TnvVersionTools::GetVersionFromStr(attr(root, "ReleaseRequired"));
    if (Info.IsPackage && Info.Hash.Length > 0) {
        const std::string expected = Info.Hash.Str();
        const String id = id_text(Info.Id);
        // The date is compared in the form the writer uses; a file written with another time
        // separator still matches by its own text.
        if (PackageHash(Info.Name, version, id, FormatPackageDate(Info.Date)) != expected &&
            PackageHash(Info.Name, version, id, dateText) != expected) {
            Error = u"Package hash mismatch (" + id_text(Info.Hash) + u")!";
            return;
        }
    }
    Info.Description = WithCrLf(Info.Description);
}

std::vector<TnvPackageItem> CollectSection(const pugi::xml_node &Section, const String &TargetRoot,
                                           TnvExportFormatVersion Version, String &InfoText) {
    std::vector<TnvPackageItem> items;
    walk_section(Section, TargetRoot, [&](const pugi::xml_node &E, const String &Key, bool) {
        TnvPackageItem item;
        item.Key = Key;
        for (pugi::xml_node c = E.first_child(); c; c = c.next_sibling()) {
            if (c.type() != pugi::node_element)
                continue;
            const String name = ElementName(c);
            if (name == u"PROPERTY")
                item.Properties.push_back(read_property(c, Version));
            else if (name == u"INFO")
                InfoText = ElementText(c);
        }
        items.push_back(std::move(item));
    });
    return items;
}

TnvPackageNodes ListNodes(const pugi::xml_document &Doc, bool IncludeProperties) {
    TnvPackageNodes nodes;
    for (pugi::xml_node s = Doc.document_element().first_child(); s; s = s.next_sibling()) {
        if (s.type() != pugi::node_element || ElementName(s) != u"CONTENT")
            continue;
        const String root = TnvConfigManager::PrepareKey(attr(s, "RootNode"));
        walk_section(s, root, [&](const pugi::xml_node &E, const String &Key, bool IsRoot) {
            TnvPackageNode n;
            n.NodeName = Key;
            n.RootNode = IsRoot;
            const pugi::xml_attribute complete = E.attribute("Complete");
            n.Complete = !complete || LowerCaseW(w(complete.value())) == u"true";
            for (pugi::xml_node c = E.first_child(); c; c = c.next_sibling()) {
                if (c.type() != pugi::node_element)
                    continue;
                const String name = ElementName(c);
                if (name == u"NODE")
                    n.HasSubNodes = true;
                else if (name == u"PROPERTY" && IncludeProperties)
                    n.Properties.push_back(DecodeDoubleUtf8(attr(c, "Name")));
            }
            nodes.push_back(std::move(n));
        });
    }
    return nodes;
}

AnsiString CompressBinary(const AnsiString &Bytes) {
    return base64Encode(TnvStrings::CompressString(Bytes), false);
}

AnsiString DecompressBinary(const AnsiString &Base64Text) {
    const AnsiString packed = base64DecodeLenient(Base64Text);
    // The stream starts with the length of the value: refuse a value above the limit before
    // anything is inflated.
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK)
        throw Exception(u"Error while decompressing data");
    unsigned char prefix[4];
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(packed.data()));
    zs.avail_in = static_cast<uInt>(packed.size());
    zs.next_out = prefix;
    zs.avail_out = 4;
    while (zs.avail_out > 0) {
        const int rc = inflate(&zs, Z_NO_FLUSH);
        if (rc != Z_OK)
            break;
    }
    const bool complete = zs.avail_out == 0;
    inflateEnd(&zs);
    if (!complete)
        throw Exception(u"Error while decompressing data");
    const uint32_t n = uint32_t(prefix[0]) | uint32_t(prefix[1]) << 8 | uint32_t(prefix[2]) << 16 |
                       uint32_t(prefix[3]) << 24;
    if (n > kMaxBinaryValue)
        throw Exception(u"a compressed binary value exceeds " +
                        Utf8ToString(std::to_string(kMaxBinaryValue)) + u" bytes");
    return TnvStrings::DecompressString(packed);
}

AnsiString BinaryBytes(const AnsiString &Stored) {
    size_t n = 0, pad = 0;
    for (char c : Stored) {
        if (c == '\r' || c == '\n')
            continue;
        const bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || c == '+' || c == '/';
        if (c == '=') {
            ++pad;
        } else if (!alpha || pad > 0) {
            return Stored;
        }
        ++n;
    }
    if (n % 4 != 0 || pad > 2)
        return Stored;
    return base64DecodeLenient(Stored);
}

// ---- zip archives ------------------------------------------------------------------------------

namespace {

// An entry name without absolute paths, drive letters or ".." steps; its last part.
bool entry_base_name(const std::string &Stored, std::string &Base) {
    std::string n = Stored;
    for (char &c : n)
        if (c == '\\')
            c = '/';
    if (n.empty() || n[0] == '/' || (n.size() >= 2 && n[1] == ':'))
        return false;
    size_t start = 0;
    for (;;) {
        const size_t end = n.find('/', start);
        const std::string part = n.substr(start, end == std::string::npos ? end : end - start);
        if (part == "..")
            return false;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    Base = platform::split_path(n).name;
    return true;
}

// Free names in the archive's private folder, as TnvFiles::GetFreeFileName gives them (the
// name, else name-2, name-3, ... before the extension). Only this object writes into the
// folder, so the names it gave out are all that is there: each base name keeps the next
// number to try, and no name is tried twice (many entries of one base name stay linear).
class PackageFreeNames {
public:
    std::string Take(const std::string &Base) {
        if (used_.insert(Base).second)
            return Base;
        const size_t dot = Base.rfind('.');
        const std::string stem = dot == std::string::npos ? Base : Base.substr(0, dot);
        const std::string ext = dot == std::string::npos ? std::string() : Base.substr(dot);
        uint32_t &next = next_.try_emplace(Base, 2).first->second;
        for (;; ++next) {
            std::string name = stem + "-" + std::to_string(next) + ext;
            if (used_.insert(name).second) {
                ++next;
                return name;
            }
        }
    }

private:
    std::unordered_set<std::string> used_;
    std::unordered_map<std::string, uint32_t> next_;
};

} // namespace

TnvPackageArchive::~TnvPackageArchive() {
    if (!folder_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }
}

void TnvPackageArchive::Extract(const String &ZipFile) {
    const std::string zipPath = StringToUtf8(ZipFile);
    int err = 0;
    zip_t *za = zip_open(zipPath.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
    if (!za)
        throw Exception(u"cannot open zip archive " + ZipFile);
    struct Closer {
        zip_t *za;
        ~Closer() { zip_discard(za); }
    } closer{za};
    // In the run's own scratch folder: never one another user may change.
    std::string tmpl;
    try {
        tmpl = platform::private_temp_dir("norvik") + "/nvpackage-XXXXXX";
    } catch (const std::exception &e) {
        throw Exception(u"cannot create a temporary folder for " + ZipFile + u" (" +
                        Utf8ToString(e.what()) + u")");
    }
    if (!::mkdtemp(tmpl.data()))
        throw Exception(u"cannot create a temporary folder for " + ZipFile);
    folder_ = tmpl;
    const zip_int64_t count = zip_get_num_entries(za, 0);
    if (count < 0 || count > kMaxZipEntries)
        throw Exception(u"zip archive " + ZipFile + u" holds too many entries");
    uint64_t total = 0;
    std::vector<char> buf(1 << 16);
    PackageFreeNames freeNames;
    for (zip_int64_t i = 0; i < count; ++i) {
        const char *stored = zip_get_name(za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
        std::string base;
        if (!stored || !entry_base_name(stored, base))
            throw Exception(u"zip archive " + ZipFile + u" holds an entry outside its folder");
        if (base.empty() || base == ".")
            continue; // a folder entry
        // A size the archive declares above the limits is refused before anything is written;
        // the bytes read are counted below as well, for archives that declare less.
        zip_stat_t st;
        if (zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st) == 0 &&
            (st.valid & ZIP_STAT_SIZE) &&
            (st.size > kMaxZipEntry || total + st.size > kMaxZipTotal))
            throw Exception(u"zip archive " + ZipFile + u" decompresses beyond the size limit");
        // The entry goes into the private folder under a free name; nothing else is written.
        // (Names as they read back as text, so that the file is found again by its name.)
        const std::string path = folder_ + "/" + freeNames.Take(StringToUtf8(Utf8ToString(base)));
        const String target = Utf8ToString(path);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0)
            throw Exception(u"cannot extract " + Utf8ToString(stored));
        zip_file_t *zf = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
        bool ok = zf != nullptr;
        uint64_t size = 0;
        String failure = u"cannot extract " + Utf8ToString(stored);
        while (ok) {
            const zip_int64_t r = zip_fread(zf, buf.data(), buf.size());
            if (r < 0) {
                ok = false;
                break;
            }
            if (r == 0)
                break;
            size += static_cast<uint64_t>(r);
            total += static_cast<uint64_t>(r);
            if (size > kMaxZipEntry || total > kMaxZipTotal) {
                failure = u"zip archive " + ZipFile + u" decompresses beyond the size limit";
                ok = false;
                break;
            }
            const char *p = buf.data();
            size_t left = static_cast<size_t>(r);
            while (left > 0) {
                const ssize_t wr = ::write(fd, p, left);
                if (wr < 0 && errno == EINTR)
                    continue;
                if (wr <= 0) {
                    ok = false;
                    break;
                }
                p += wr;
                left -= static_cast<size_t>(wr);
            }
        }
        if (zf && zip_fclose(zf) != 0) // a bad checksum shows here
            ok = false;
        if (::close(fd) != 0)
            ok = false;
        if (!ok)
            throw Exception(failure);
        files_.push_back(target);
    }
}

} // namespace package_detail
} // namespace nv
