// Helpers of the configuration package files shared by export, import and details: the
// header's texts, the hash, and the reading of content sections into node items (no database).
#pragma once

#include "config/nvConfigManager.h"
#include "foundation/nvUnicode.h"

#include <pugixml.hpp>
#include <string>
#include <vector>

namespace nv::package_detail {

// Limits on outside input: the nesting of "Node" elements, one decompressed "BINARY" value,
// one extracted zip entry, all entries of one archive together, and the entries of one archive.
constexpr int kMaxDepth = 1000;
constexpr size_t kMaxBinaryValue = size_t{64} << 20;
constexpr uint64_t kMaxZipEntry = uint64_t{256} << 20;
constexpr uint64_t kMaxZipTotal = uint64_t{1} << 30;
constexpr int64_t kMaxZipEntries = 10000;

// The parse options of package files: whitespace-only values are kept.
constexpr unsigned kParseOptions = pugi::parse_default | pugi::parse_ws_pcdata_single;

// "yyyy-mm-dd hh:nn:ss", always with ":" between the time parts.
String FormatPackageDate(TDateTime Date);
// Reads "yyyy-mm-dd hh:nn:ss" (any one non-digit between the time parts, as older files were
// written with the locale's separator); 0 when it does not parse.
TDateTime ParsePackageDate(const String &Text);
// MD5 of the UTF-8 bytes of the four texts joined, 32 upper-case hexadecimal digits.
AnsiString PackageHash(const String &Name, const String &Version, const String &Id,
                       const String &Date);

// UTF-8 texts for pugixml and back.
inline std::string u8(const String &s) {
    return StringToUtf8(s);
}
inline String w(const char *s) {
    return Utf8ToString(s ? s : "");
}
// An element name trimmed and upper-cased ("NODE", "PROPERTY", "INFO", "CONTENT").
String ElementName(const pugi::xml_node &Node);
// The text of an element (its first text or CDATA child).
inline String ElementText(const pugi::xml_node &Node) {
    return w(Node.child_value());
}
// Format 1.2 texts: the UTF-8 bytes of a text, each byte one character of the 8-bit code page,
// and back (a text that is no such form is returned as it is).
String DoubleEncodeUtf8(const String &Text);
String DecodeDoubleUtf8(const String &Text);
// A text where every LF becomes CR LF, unless it holds a CR LF already.
String WithCrLf(const String &Text);

// Reads the header of a package document into Info. Error is set (and the header partly
// read) for a root other than "r8Document" and for a package whose hash does not match.
void ReadHeader(const pugi::xml_document &Doc, Tr8PackageInformation &Info, String &Error);

// One node of a content section: its key (canonical form) and its properties.
struct TnvPackageItem {
    String Key;
    TProperties Properties;
};
// The nodes of one "Content" element in document order (a node before its children), keys
// below TargetRoot (canonical form). InfoText gets the text of an "Info" child of the
// section or of a node. Throws for an unknown format version at the first property, for a
// tree deeper than kMaxDepth and for a "BINARY" value that decompresses to more than
// kMaxBinaryValue bytes.
std::vector<TnvPackageItem> CollectSection(const pugi::xml_node &Section, const String &TargetRoot,
                                           TnvExportFormatVersion Version, String &InfoText);
// The nodes of every "Content" section of the document, property names read the 1.2 way.
TnvPackageNodes ListNodes(const pugi::xml_document &Doc, bool IncludeProperties);

// Base64 of the zlib-compressed bytes (one line) and back; the reading side refuses values
// that decompress to more than kMaxBinaryValue bytes.
AnsiString CompressBinary(const AnsiString &Bytes);
AnsiString DecompressBinary(const AnsiString &Base64Text);

// The bytes of a stored "BINARY" value: the decoded Base64 text, or the stored bytes when they
// are no Base64 text.
AnsiString BinaryBytes(const AnsiString &Stored);

// Files of a zip archive extracted into a private temporary folder that is removed with the
// object, whatever happens. Entries with absolute names or ".." are refused, and so are
// archives whose entries decompress to more than the limits above.
class TnvPackageArchive {
public:
    TnvPackageArchive() = default;
    ~TnvPackageArchive();
    TnvPackageArchive(const TnvPackageArchive &) = delete;
    TnvPackageArchive &operator=(const TnvPackageArchive &) = delete;
    // Extracts every file entry in archive order; throws with a clear text on any failure
    // (the folder is then removed by the destructor).
    void Extract(const String &ZipFile);
    const std::vector<String> &Files() const { return files_; }

private:
    std::string folder_;
    std::vector<String> files_;
};

} // namespace nv::package_detail
