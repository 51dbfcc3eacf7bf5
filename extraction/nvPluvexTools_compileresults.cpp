// Reading the document compiler's result (one XML file or a zip of page documents) into Pluvex
// pages and a font table, and the merge of two rectangles.
#include "extraction/nvPluvexTools.h"

#include "foundation/nvCase.h"
#include "foundation/nvConversion.h"
#include "foundation/nvExceptions.h"
#include "foundation/nvUnicode.h"

#include <pugixml.hpp>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace nv {

namespace {

// The bounds of a result (nvPluvexResultBounds.h): members larger than their bound are refused
// before they are read into memory, page counts above theirs are taken for a damaged result
// (the array would be sized by it), and what parsing may cost is counted in markup while a
// member is inflated.
// Members are inflated and counted in pieces of this size.
constexpr size_t kResultsPieceBytes = size_t(1) << 20;

const char *const kResultsFontMember = "Additional/nvPluvexFontTable.xml";

// The length of the text at Text, and whether it is plain ASCII (no byte above 127).
bool results_ascii(const char *Text, size_t &Length) {
    Length = std::strlen(Text);
    unsigned char bits = 0;
    for (size_t i = 0; i < Length; ++i)
        bits |= static_cast<unsigned char>(Text[i]);
    return bits < 128;
}

// Widens the n ASCII characters at Text into Out, replacing what it held.
void results_widen(const char *Text, size_t n, String &Out) {
    Out.resize(n);
    Char *d = Out.data();
    for (size_t i = 0; i < n; ++i)
        d[i] = static_cast<Char>(Text[i]);
}

// UTF-8 text into Out; plain ASCII (most words) is widened directly.
void results_assign(const char *Text, String &Out) {
    size_t n = 0;
    if (results_ascii(Text, n))
        results_widen(Text, n, Out);
    else
        Out = Utf8ToString(Text);
}

String results_string(const char *Text) {
    String out;
    results_assign(Text, out);
    return out;
}

String results_text(const pugi::xml_node &Node) {
    return results_string(Node.child_value());
}

String results_attr(const pugi::xml_node &Node, const char *Name) {
    return Utf8ToString(Node.attribute(Name).value());
}

// The common forms of the numbers a compiler writes are read here directly; every other
// text goes through the system's conversions, which these shortcuts agree with.

// Plain "[-]digits" of 1 to 9 digits at Text, ending at Stop or the end: its value and the
// position after it; nullptr for anything else.
inline const char *results_scan_int(const char *Text, char Stop, int32_t &Value) {
    const char *p = Text;
    const bool negative = *p == '-';
    p += negative;
    uint32_t v = static_cast<unsigned char>(*p) - unsigned('0');
    if (v > 9)
        return nullptr;
    int k = 1;
    for (unsigned d; k < 10 && (d = static_cast<unsigned char>(p[k]) - unsigned('0')) <= 9; ++k)
        v = v * 10 + d;
    p += k;
    if (k == 10 || (*p != 0 && *p != Stop))
        return nullptr;
    Value = negative ? -static_cast<int32_t>(v) : static_cast<int32_t>(v);
    return p;
}

bool results_plain_int(const char *Text, int32_t &Value) {
    const char *end = results_scan_int(Text, 0, Value);
    return end && *end == 0;
}

// Plain "digits[.digits]" of at most 15 characters.
bool results_plain_real(const char *Text, double &Value) {
    // At most 15 digits: the mantissa is exact in a double, and a fraction is one division
    // by an exact power of ten, which rounds correctly, as from_chars would.
    static constexpr double kPowers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6, 1e7,
                                         1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14};
    const char *p = Text;
    uint64_t mantissa = 0;
    unsigned d;
    // Digits beyond the 15 characters wrap the mantissa around; such a text is refused below.
    for (; (d = static_cast<unsigned char>(*p) - unsigned('0')) <= 9; ++p)
        mantissa = mantissa * 10 + d;
    if (p == Text)
        return false;
    size_t decimals = 0;
    if (*p == '.') {
        const char *frac = ++p;
        for (; (d = static_cast<unsigned char>(*p) - unsigned('0')) <= 9; ++p)
            mantissa = mantissa * 10 + d;
        if (p == frac)
            return false;
        decimals = static_cast<size_t>(p - frac);
    }
    if (*p != 0 || p - Text > 15)
        return false;
    Value = decimals ? double(mantissa) / kPowers[decimals] : double(mantissa);
    return true;
}

// An integer attribute: empty or absent 0, a whole number with a point its value, else -1.
int32_t results_int(const char *raw) {
    int32_t plain = 0;
    if (*raw == 0)
        return 0;
    if (results_plain_int(raw, plain))
        return plain;
    const int64_t v = TnvConversion::StrToInt(Utf8ToString(raw), -1);
    return v < INT32_MIN || v > INT32_MAX ? -1 : static_cast<int32_t>(v);
}

// A real attribute: empty, absent or unreadable Default.
double results_real(const char *raw, double Default) {
    double plain = 0;
    if (*raw == 0)
        return Default;
    if (results_plain_real(raw, plain))
        return plain;
    return TnvConversion::StrToReal(Utf8ToString(raw), false, Default);
}

// A zone text: four plain integers ("[-]digits" of 1 to 9 digits, separated by commas)
// directly, anything else by the zone text reader.
TRelRect results_area(const char *raw) {
    int32_t v[4];
    const char *p = raw;
    for (int i = 0;; ++i) {
        const bool negative = *p == '-';
        p += negative;
        const char *digits = p;
        // More than 9 digits wrap the value around; such a text is refused below.
        uint32_t x = 0;
        for (unsigned d; (d = static_cast<unsigned char>(*p) - unsigned('0')) <= 9; ++p)
            x = x * 10 + d;
        if (p == digits || p - digits > 9)
            break;
        v[i] = negative ? -static_cast<int32_t>(x) : static_cast<int32_t>(x);
        if (i == 3) {
            if (*p != 0)
                break;
            return TRelRect{double(v[0]),        double(v[1]), double(v[0]) + v[2],
                            double(v[1]) + v[3], double(v[2]), double(v[3])};
        }
        if (*p++ != ',')
            break;
    }
    return TnvPluvexTools::ParsePluvexZoneStr(Utf8ToString(raw));
}

// The position in the caller's font table of each font number of a file, looked up once: the
// table does not change while the zones are read.
struct ResultsFontPositions {
    std::vector<int32_t> Known; // -2: not looked up yet
    template <class Fn> int32_t Of(int32_t Number, Fn Lookup) {
        if (static_cast<size_t>(Number) >= Known.size())
            Known.resize(static_cast<size_t>(Number) + 1, -2);
        int32_t &k = Known[static_cast<size_t>(Number)];
        if (k == -2)
            k = Lookup();
        return k;
    }
};

// The last text read and its value: zones repeat their types and sub-types.
template <class T> struct ResultsMemo {
    std::string Raw;
    T Value{};
    bool Valid = false;
    template <class Fn> const T &Get(const char *Text, Fn Convert) {
        if (!Valid || std::strcmp(Raw.c_str(), Text) != 0) {
            Raw = Text;
            Value = Convert(Utf8ToString(Text));
            Valid = true;
        }
        return Value;
    }
};

// A strict decimal integer (optional sign, nothing else); false for anything else.
bool results_strict_int(const char *Text, int64_t &Value) {
    const char *end = Text + std::strlen(Text);
    const char *p = Text;
    if (p != end && *p == '+')
        ++p;
    if (p == end)
        return false;
    const auto r = std::from_chars(p, end, Value);
    return r.ec == std::errc() && r.ptr == end;
}

// Text with CR LF line breaks: lone LFs become CR LF unless the text holds a CR LF already.
String results_crlf(String Text) {
    if (Text.find(u"\r\n") != String::npos || Text.find(u'\n') == String::npos)
        return Text;
    String out;
    out.reserve(Text.size() + Text.size() / 16);
    for (char16_t c : Text) {
        if (c == u'\n')
            out += u'\r';
        out += c;
    }
    return out;
}

// A page text into Out with CR LF line breaks (as results_crlf), plain ASCII in one pass.
void results_page_text(const char *Text, String &Out) {
    size_t n = 0;
    if (!results_ascii(Text, n)) {
        Out = results_crlf(Utf8ToString(Text));
        return;
    }
    const char *lf = static_cast<const char *>(std::memchr(Text, '\n', n));
    if (!lf || std::strstr(Text, "\r\n")) {
        results_widen(Text, n, Out);
        return;
    }
    const char *end = Text + n;
    const auto nextLf = [end](const char *p) {
        return static_cast<const char *>(std::memchr(p + 1, '\n', size_t(end - p - 1)));
    };
    size_t lfs = 0;
    for (const char *p = lf; p; p = nextLf(p))
        ++lfs;
    Out.resize(n + lfs);
    Char *d = Out.data();
    const char *from = Text;
    for (const char *p = lf; p; p = nextLf(p)) {
        for (; from < p; ++from)
            *d++ = static_cast<Char>(*from);
        *d++ = u'\r';
    }
    for (; from < end; ++from)
        *d++ = static_cast<Char>(*from);
}

// Units, size and text of a page element.
void results_read_page_head(const pugi::xml_node &PageNode, TnvPluvexPage &Page) {
    Page.Units = TnvPluvexTools::GetPluvexUnitsFromStr(results_attr(PageNode, "Unit"), nvXU_Twips);
    Page.PageWidth = results_int(PageNode.attribute("Width").value());
    Page.PageHeight = results_int(PageNode.attribute("Height").value());
    results_page_text(PageNode.child("Text").child_value(), Page.PageContent);
}

// Whether an attribute name equals Literal, its first character known to be equal: compared
// inline, one character after the other (names are short and compared once per attribute of
// every zone).
template <size_t N, size_t... I>
bool results_name_rest(const char *Name, const char (&Literal)[N], std::index_sequence<I...>) {
    return ((Name[I + 1] == Literal[I + 1]) && ...);
}
template <size_t N> bool results_name_is(const char *Name, const char (&Literal)[N]) {
    return results_name_rest(Name, Literal, std::make_index_sequence<N - 1>());
}

// The attribute values of a zone element that the reader uses; "" for those absent.
struct ResultsZoneAttributes {
    const char *Area = "", *Type = "", *SubType = "", *Size = "", *Confidence = "", *Font = "";
};

// One pass over the attributes; of a repeated name the first that is not empty counts
// (compilers write each once). A parsed attribute's name is never empty: the empty name of
// the null attribute ends the list.
void results_zone_attributes(const pugi::xml_node &Zone, ResultsZoneAttributes &Out) {
    for (pugi::xml_attribute a = Zone.first_attribute();; a = a.next_attribute()) {
        const char *name = a.name();
        // Tested in the order compilers write the names: predicted branches.
        const char **slot = nullptr;
        const char first = name[0];
        if (first == 'A')
            slot = results_name_is(name, "Area") ? &Out.Area : nullptr;
        else if (first == 'T')
            slot = results_name_is(name, "Type") ? &Out.Type : nullptr;
        else if (first == 'S')
            slot = results_name_is(name, "SubType") ? &Out.SubType
                   : results_name_is(name, "Size")  ? &Out.Size
                                                    : nullptr;
        else if (first == 'C')
            slot = results_name_is(name, "Confidence") ? &Out.Confidence : nullptr;
        else if (first == 'F')
            slot = results_name_is(name, "Font") ? &Out.Font : nullptr;
        else if (first == 0)
            break;
        if (slot && !**slot)
            *slot = a.value();
    }
}

// The zones of a page element; FontOf maps the "Font" number to the zone's font. Elements
// holds the zone elements while they are read (kept by the caller for the next page); Read
// counts the zones of the whole result read so far. False with the cause in Error for a page
// of more zones than a page holds, or one that takes the result beyond its zones.
template <class FontFn>
bool results_read_zones(const pugi::xml_node &PageNode, TnvPluvexPage &Page,
                        double DefaultConfidence, std::vector<pugi::xml_node> &Elements,
                        uint64_t &Read, const TnvPluvexResultBounds &Bounds, FontFn FontOf,
                        String &Error) {
    // The elements first (all children are zones but for the odd comment or text): the zones
    // are made in room sized for them.
    Elements.clear();
    for (pugi::xml_node z = PageNode.child("Zones").first_child(); z; z = z.next_sibling())
        if (z.type() == pugi::node_element)
            Elements.push_back(z);
    if (Elements.size() > Bounds.PageZones) {
        Error = u"compiler result page " + results_attr(PageNode, "Id") + u" holds more than " +
                Utf8ToString(std::to_string(Bounds.PageZones)) + u" zones";
        return false;
    }
    if (Read > Bounds.Zones || Elements.size() > Bounds.Zones - Read) {
        Error = u"compiler result page " + results_attr(PageNode, "Id") +
                u" goes beyond the zones of a compiler result (more than " +
                Utf8ToString(std::to_string(Bounds.Zones)) + u")";
        return false;
    }
    Read += Elements.size();
    Page.Zones.clear();
    Page.Zones.reserve(Elements.size());
    ResultsMemo<TnvPluvexZoneType> types;
    ResultsMemo<TnvShortString<10>> subTypes;
    for (const pugi::xml_node &z : Elements) {
        TnvPluvexZone &zone = Page.Zones.emplace_back();
        ResultsZoneAttributes at;
        results_zone_attributes(z, at);
        zone.Rect = results_area(at.Area);
        zone.ZoneType = types.Get(at.Type, [](const String &t) {
            return TnvPluvexTools::GetPluvexZoneTypeFromStr(t, nvXZT_Object);
        });
        // The sub-type is an 8-bit text: characters outside the code page do not survive.
        // The zones are new: an absent or empty sub-type leaves the empty default.
        if (*at.SubType)
            zone.SubType = subTypes.Get(at.SubType, [](const String &t) {
                return TnvShortString<10>(AnsiToString(StringToAnsi(t)));
            });
        zone.Size = results_real(at.Size, 0);
        zone.Confidence = results_real(at.Confidence, DefaultConfidence);
        FontOf(results_int(at.Font), zone);
        results_assign(z.child_value(), zone.Text);
        zone.ValueIsText();
    }
    return true;
}

String results_parse_error(const String &What, const pugi::xml_parse_result &R) {
    return What + u" (" + Utf8ToString(R.description()) + u" at offset " +
           Utf8ToString(std::to_string(R.offset)) + u")";
}

// The whole of a file into Bytes when it holds 1 to Max bytes; false otherwise or when it
// cannot be read.
bool results_read_file(const std::string &Path, size_t Max, std::string &Bytes) {
    const int fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
              static_cast<uint64_t>(st.st_size) <= Max;
    if (ok) {
        Bytes.resize(static_cast<size_t>(st.st_size));
        size_t got = 0;
        while (ok && got < Bytes.size()) {
            const ssize_t n = ::read(fd, Bytes.data() + got, Bytes.size() - got);
            if (n < 0 && errno == EINTR)
                continue;
            ok = n > 0;
            got += ok ? static_cast<size_t>(n) : 0;
        }
    }
    ::close(fd);
    return ok;
}

// An open archive, discarded (never written) when it goes. A result of up to 64 MiB is read
// into memory first: the library reads members from a file with a position change and a read
// for each piece, and those calls took a good part of reading a result.
struct ResultsArchive {
    static constexpr size_t kInMemoryBytes = size_t(64) << 20;
    zip_t *Zip = nullptr;
    std::string Bytes;
    // The archive's size: no member's data can be larger.
    uint64_t Size = UINT64_MAX;
    ~ResultsArchive() {
        if (Zip)
            zip_discard(Zip);
    }
    bool Open(const std::string &Path) {
        if (!results_read_file(Path, kInMemoryBytes, Bytes)) {
            // Larger, empty or unreadable: from the file, as the library reads it.
            int err = 0;
            Zip = zip_open(Path.c_str(), ZIP_RDONLY, &err);
            struct stat st {};
            if (Zip && ::stat(Path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
                Size = static_cast<uint64_t>(st.st_size);
            return Zip != nullptr;
        }
        Size = Bytes.size();
        zip_error_t error{};
        zip_source_t *source = zip_source_buffer_create(Bytes.data(), Bytes.size(), 0, &error);
        if (!source)
            return false;
        Zip = zip_open_from_source(source, ZIP_RDONLY, &error);
        if (!Zip)
            zip_source_free(source);
        return Zip != nullptr;
    }
};

// A member's bytes: read whole, parsed in place (the document points into them).
struct ResultsBuffer {
    std::unique_ptr<char[]> Bytes;
    size_t Capacity = 0;
    size_t Size = 0;
    char *data() { return Bytes.get(); }
    size_t size() const { return Size; }
    // Room for n bytes; the contents are not kept.
    void resize(size_t n) {
        if (n > Capacity || !Bytes) {
            Capacity = n ? n : 1;
            Bytes.reset(new char[Capacity]);
        }
        Size = n;
    }
};

// What the members read so far will cost to parse; a member beyond a limit is refused while
// it is inflated, before its tree is built. Zones are counted by their start tags.
struct ResultsCost {
    explicit ResultsCost(const TnvPluvexResultBounds &Bounds)
        : B(Bounds), MemberLimit(Bounds.MemberMarkup), MemberZoneLimit(Bounds.Zones) {}
    const TnvPluvexResultBounds &B;
    uint64_t MemberLimit;
    uint64_t MemberZoneLimit;
    uint64_t Member = 0, Total = 0, Bytes = 0;
    uint64_t MemberZones = 0, Zones = 0;
    TnvPluvexResultMarkup Markup;
    std::string Carry; // the start of a tag at the end of the last piece
    String Exceeded;   // the limit passed, for the message

    void Start(uint64_t Limit, uint64_t ZoneLimit) {
        MemberLimit = Limit;
        MemberZoneLimit = ZoneLimit;
        Member = 0;
        MemberZones = 0;
        Markup.Reset();
        Carry.clear();
        InZones = false;
    }
    // Counts n more bytes of the member; false once a limit is passed.
    bool Count(const char *From, size_t n) {
        const uint64_t markup = Markup.Count(From, n);
        Member += markup;
        Total += markup;
        Bytes += n;
        const uint64_t zones = CountZones(From, n);
        MemberZones += zones;
        Zones += zones;
        if (Member > MemberLimit)
            Exceeded = u"holds too many elements (more than " +
                       Utf8ToString(std::to_string(MemberLimit)) + u" tags and attributes)";
        else if (MemberZones > MemberZoneLimit)
            Exceeded =
                u"holds more than " + Utf8ToString(std::to_string(MemberZoneLimit)) + u" zones";
        else if (Total > B.Markup)
            Exceeded = u"goes beyond the elements of a compiler result (more than " +
                       Utf8ToString(std::to_string(B.Markup)) + u" tags and attributes)";
        else if (Zones > B.Zones)
            Exceeded = u"goes beyond the zones of a compiler result (more than " +
                       Utf8ToString(std::to_string(B.Zones)) + u")";
        else if (Bytes > B.Bytes)
            Exceeded = u"goes beyond the size of a compiler result (more than " +
                       Utf8ToString(std::to_string(B.Bytes)) + u" bytes)";
        return Exceeded.empty();
    }

private:
    // The reader takes every element child of <Zones> as a zone: what is counted is every
    // element start tag ("<" and a name's first character) between "<Zones>" and "</Zones>".
    // Markup the parser skips (comments, sections of character data) may hide tags from this
    // count or add to it; the reader counts the zones it takes again.
    bool InZones = false;
    // "</Zones" and the character after it.
    static constexpr size_t kTagBytes = 8;
    static bool NameEnd(char C) {
        return C == ' ' || C == '>' || C == '/' || C == '\t' || C == '\r' || C == '\n';
    }
    static bool NameStart(char C) {
        const unsigned char c = static_cast<unsigned char>(C);
        return ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || c == '_' || c == ':' || c >= 0x80;
    }
    // The tag at T (kTagBytes bytes readable): 1 for a zone, 0 for anything else, which may
    // open or close the zones of a page.
    uint64_t Tag(const char *T) {
        if (InZones) {
            if (T[1] != '/')
                return NameStart(T[1]);
            if (std::memcmp(T, "</Zones", 7) == 0 && NameEnd(T[7]))
                InZones = false;
            return 0;
        }
        // "<Zones/>" holds none.
        if (std::memcmp(T, "<Zones", 6) == 0 && NameEnd(T[6]) && T[6] != '/')
            InZones = true;
        return 0;
    }
    // The zone tags of n more bytes; a tag split between two pieces is put together from the
    // bytes of its start kept.
    uint64_t CountZones(const char *From, size_t n) {
        uint64_t zones = 0;
        if (!Carry.empty()) {
            const size_t had = Carry.size();
            std::string joined = std::move(Carry);
            joined.append(From, std::min(n, kTagBytes - 1));
            Carry.clear();
            for (size_t i = 0; i < had; ++i) {
                if (joined[i] != '<')
                    continue;
                if (joined.size() - i >= kTagBytes) {
                    zones += Tag(joined.data() + i);
                } else {
                    // A piece too short to end the tag: all of it waits for the next.
                    Carry = joined.substr(i);
                    return zones;
                }
            }
        }
        const char *end = From + n;
        for (const char *p = static_cast<const char *>(std::memchr(From, '<', n)); p;
             p = static_cast<const char *>(std::memchr(p + 1, '<', size_t(end - p - 1)))) {
            if (size_t(end - p) < kTagBytes) {
                Carry.assign(p, end);
                break;
            }
            zones += Tag(p);
        }
        return zones;
    }
};

// Reads n bytes of an open member into To, counted piece by piece (the member's own bytes; no
// count for its compressed ones), and checks that the member holds no more.
bool results_fread_exact(zip_file_t *File, char *To, size_t n, ResultsCost *Cost) {
    size_t got = 0;
    while (got < n) {
        const zip_int64_t r = zip_fread(File, To + got, std::min(n - got, kResultsPieceBytes));
        if (r <= 0 || (Cost && !Cost->Count(To + got, static_cast<size_t>(r))))
            return false;
        got += static_cast<size_t>(r);
    }
    // One byte more tells a member longer than its directory entry says (and, read through
    // the library's layers, checks the CRC).
    char extra;
    return zip_fread(File, &extra, 1) == 0;
}

// Inflates the raw deflate stream of n bytes at From into exactly Data.size() bytes, counted
// piece by piece: a member past a limit is left after the piece that passed it.
bool results_inflate(const char *From, size_t n, ResultsBuffer &Data, ResultsCost &Cost) {
    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK)
        return false;
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(From));
    z.avail_in = static_cast<uInt>(n);
    size_t done = 0;
    int r = Z_OK;
    while (r == Z_OK && done < Data.size()) {
        const size_t piece = std::min(kResultsPieceBytes, Data.size() - done);
        z.next_out = reinterpret_cast<Bytef *>(Data.data() + done);
        z.avail_out = static_cast<uInt>(piece);
        r = inflate(&z, Z_NO_FLUSH);
        const size_t got = piece - z.avail_out;
        if (!Cost.Count(Data.data() + done, got) || got == 0)
            break;
        done += got;
    }
    const bool ok = r == Z_STREAM_END && done == Data.size() && z.total_out == Data.size();
    inflateEnd(&z);
    return ok;
}

// A member's compressed size that its archive cannot hold: the directory is damaged.
bool results_lying_size(const zip_stat_t &St, uint64_t ArchiveBytes) {
    return (St.valid & ZIP_STAT_COMP_SIZE) && St.comp_size > ArchiveBytes;
}

String results_lying_error(const String &Name, const zip_stat_t &St, uint64_t ArchiveBytes) {
    return u"compiler result member " + Name + u" damaged (its directory entry gives " +
           Utf8ToString(std::to_string(St.comp_size)) + u" compressed bytes, the archive holds " +
           Utf8ToString(std::to_string(ArchiveBytes)) + u")";
}

// Reads member Index of an archive of ArchiveBytes whole into Data; false with the cause in
// Error. Raw is a buffer for the compressed bytes.
bool results_read_member(zip_t *Zip, uint64_t ArchiveBytes, zip_uint64_t Index, const String &Name,
                         ResultsBuffer &Data, ResultsBuffer &Raw, ResultsCost &Cost,
                         String &Error) {
    zip_stat_t st{};
    if (zip_stat_index(Zip, Index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) {
        Error = u"cannot read compiler result member " + Name;
        return false;
    }
    if (st.size > Cost.B.MemberBytes) {
        Error = u"compiler result member " + Name + u" too large";
        return false;
    }
    if (results_lying_size(st, ArchiveBytes)) {
        Error = results_lying_error(Name, st, ArchiveBytes);
        return false;
    }
    // A deflated member without encryption is read raw and inflated here, its CRC checked as
    // the library checks it, instead of through the library's layers in pieces.
    constexpr zip_uint64_t direct = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD |
                                    ZIP_STAT_CRC | ZIP_STAT_ENCRYPTION_METHOD;
    const bool raw = (st.valid & direct) == direct && st.comp_method == ZIP_CM_DEFLATE &&
                     st.encryption_method == ZIP_EM_NONE && st.size > 0 &&
                     st.comp_size <= Cost.B.MemberBytes;
    zip_file_t *f = zip_fopen_index(Zip, Index, raw ? ZIP_FL_COMPRESSED : 0);
    if (!f) {
        Error = u"cannot open compiler result member " + Name;
        return false;
    }
    // The room is reserved, not touched: only what is inflated costs memory.
    Data.resize(static_cast<size_t>(st.size));
    bool ok;
    if (raw) {
        Raw.resize(static_cast<size_t>(st.comp_size));
        ok = results_fread_exact(f, Raw.data(), Raw.size(), nullptr) &&
             results_inflate(Raw.data(), Raw.size(), Data, Cost) &&
             crc32_z(0, reinterpret_cast<const Bytef *>(Data.data()), Data.size()) == st.crc;
    } else
        ok = results_fread_exact(f, Data.data(), Data.size(), &Cost);
    zip_fclose(f);
    if (!Cost.Exceeded.empty())
        Error = u"compiler result member " + Name + u" " + Cost.Exceeded;
    else if (!ok)
        Error = u"cannot read compiler result member " + Name;
    return ok && Cost.Exceeded.empty();
}

// The first character that XML 1.0 cannot carry, as a byte (a control character but tab, line
// feed and carriage return) or as a character reference ("&#1;", "&#x0;", a surrogate, U+FFFE,
// U+FFFF or beyond U+10FFFF): its code and offset; false when there is none. The parser would
// take them, and a NUL would end the text it is in without notice.
bool results_bad_character(const char *Text, size_t n, uint32_t &Code, size_t &Offset) {
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(Text[i]);
        if (c >= 32 && c != '&')
            continue;
        if (c < 32 && c != '\t' && c != '\n' && c != '\r') {
            Code = c;
            Offset = i;
            return true;
        }
        if (c != '&' || i + 2 >= n || Text[i + 1] != '#')
            continue;
        const bool hex = Text[i + 2] == 'x';
        size_t p = i + 2 + hex;
        uint64_t v = 0;
        size_t digits = 0;
        for (; p < n && digits < 12; ++p, ++digits) {
            const unsigned char d = static_cast<unsigned char>(Text[p]);
            unsigned value;
            if (d >= '0' && d <= '9')
                value = d - '0';
            else if (hex && (d | 0x20) >= 'a' && (d | 0x20) <= 'f')
                value = (d | 0x20) - 'a' + 10;
            else
                break;
            v = v * (hex ? 16 : 10) + value;
        }
        // A reference the parser would not read stays text; one it reads must be allowed.
        if (digits == 0 || p >= n || Text[p] != ';')
            continue;
        const bool allowed = v == '\t' || v == '\n' || v == '\r' || (v >= 32 && v < 0xD800) ||
                             (v >= 0xE000 && v < 0xFFFE) || (v >= 0x10000 && v <= 0x10FFFF);
        if (!allowed) {
            Code = static_cast<uint32_t>(std::min<uint64_t>(v, UINT32_MAX));
            Offset = i;
            return true;
        }
    }
    return false;
}

// Parses the member in its buffer, which must outlive the document's use.
// Whether the bytes begin as UTF-16 or UTF-32 text does (a byte order mark or a zero byte):
// their zero bytes are no characters.
bool results_wide_encoding(const char *Data, size_t Size) {
    const auto b = [&](size_t i) { return i < Size ? static_cast<unsigned char>(Data[i]) : 1u; };
    return (b(0) == 0xFE && b(1) == 0xFF) || (b(0) == 0xFF && b(1) == 0xFE) || b(0) == 0 ||
           b(1) == 0;
}

bool results_parse(pugi::xml_document &Doc, char *Data, size_t Size, const String &What,
                   String &Error) {
    uint32_t code = 0;
    size_t offset = 0;
    if (!results_wide_encoding(Data, Size) && results_bad_character(Data, Size, code, offset)) {
        Error = What + u" (character " + Utf8ToString(std::to_string(code)) +
                u" not allowed in XML at offset " + Utf8ToString(std::to_string(offset)) + u")";
        return false;
    }
    const pugi::xml_parse_result r =
        Doc.load_buffer_inplace(Data, Size, pugi::parse_default, pugi::encoding_auto);
    if (!r)
        Error = results_parse_error(What, r);
    return bool(r);
}

bool results_parse(pugi::xml_document &Doc, ResultsBuffer &Data, const String &Name,
                   String &Error) {
    return results_parse(Doc, Data.data(), Data.size(), u"invalid compiler result member " + Name,
                         Error);
}

// Whether a member is a page document: directly in "Data/" (case counts), no folder entry.
bool results_page_member(const char *Name) {
    if (!Name || std::strncmp(Name, "Data/", 5) != 0 || !Name[5])
        return false;
    return std::strpbrk(Name + 5, "/\\") == nullptr;
}

// Page documents that inflate to more than this many times their packed size (results pack
// about ten times at most) and whose inflated sizes leave room for more zones than a result
// holds are counted in full before any page is read: a small zip of repeated elements would
// otherwise have pages of zones up to the bound read before the member beyond it is refused.
constexpr uint64_t kResultsPrecountRatio = 64;
// The fewest bytes an element takes ("<Z/>").
constexpr uint64_t kResultsMinElementBytes = 4;

// Counts the page documents of an archive as they would be read, when the sizes its directory
// gives call for it; false with the cause in Error when one goes beyond a limit or cannot be
// read, or when a member's directory entry gives more compressed bytes than the archive holds.
// The inflated sizes need no such check: a member is read to exactly its size or refused.
bool results_precount(const ResultsArchive &Archive, zip_int64_t Members,
                      const TnvPluvexResultBounds &Bounds, ResultsBuffer &Data, ResultsBuffer &Raw,
                      String &Error) {
    uint64_t packed = 0, inflated = 0;
    for (zip_int64_t i = 0; i < Members; ++i) {
        zip_stat_t st{};
        const char *raw = zip_get_name(Archive.Zip, zip_uint64_t(i), 0);
        if (!results_page_member(raw) ||
            zip_stat_index(Archive.Zip, zip_uint64_t(i), 0, &st) != 0 ||
            (st.valid & (ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE)) !=
                (ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE))
            continue;
        if (results_lying_size(st, Archive.Size)) {
            Error = results_lying_error(Utf8ToString(raw), st, Archive.Size);
            return false;
        }
        packed += st.comp_size;
        inflated += st.size;
    }
    // Members that overlap, or sizes each within the archive, still hold no more than it.
    packed = std::min(packed, Archive.Size);
    if (inflated / kResultsMinElementBytes <= Bounds.Zones ||
        inflated / kResultsPrecountRatio <= packed)
        return true;
    ResultsCost cost(Bounds);
    int64_t documents = 0;
    for (zip_int64_t i = 0; i < Members && documents < Bounds.Pages; ++i) {
        const char *raw = zip_get_name(Archive.Zip, zip_uint64_t(i), 0);
        if (!results_page_member(raw))
            continue;
        ++documents;
        cost.Start(Bounds.MemberMarkup, Bounds.PageZones);
        if (!results_read_member(Archive.Zip, Archive.Size, zip_uint64_t(i), Utf8ToString(raw),
                                 Data, Raw, cost, Error))
            return false;
    }
    return true;
}

} // namespace

bool TnvPluvexTools::LoadPluvexDocCompilerResults(const String &Filename, TnvPluvexPages &Pages,
                                                  TStringList &FontTable, const bool Append) {
    // The extension of the file name part, from its last point on.
    const size_t slash = Filename.find_last_of(u"/\\");
    const size_t dot = Filename.rfind(u'.');
    const String ext = dot == String::npos || (slash != String::npos && dot < slash)
                           ? String()
                           : LowerCaseW(Filename.substr(dot));
    if (ext == u".xml")
        return LoadPluvexDocCompilerXML(Filename, Pages, FontTable, Append);
    if (ext == u".zip")
        return LoadPluvexDocCompilerZIP(Filename, Pages, FontTable, Append);
    throw Exception(u"unsupported filetype (" + ext + u")");
}

bool TnvPluvexTools::LoadPluvexDocCompilerXML(const String &Filename, TnvPluvexPages &Pages,
                                              TStringList &FontTable, const bool Append) {
    if (!Append)
        Pages.clear();
    // The whole document is held in memory: one beyond the member limit is refused unread.
    struct stat st {};
    if (::stat(StringToUtf8(Filename).c_str(), &st) == 0 &&
        static_cast<uint64_t>(st.st_size) > ResultBounds.MemberBytes) {
        Message = u"compiler result " + Filename + u" too large";
        return false;
    }
    // Read whole, counted as a zip member is, and checked before it is parsed.
    std::string bytes;
    const std::string path = StringToUtf8(Filename);
    if (!results_read_file(path, ResultBounds.MemberBytes, bytes) &&
        (::stat(path.c_str(), &st) != 0 || st.st_size != 0)) {
        Message = u"cannot read compiler result " + Filename;
        return false;
    }
    ResultsCost cost(ResultBounds);
    if (!cost.Count(bytes.data(), bytes.size())) {
        Message = u"compiler result " + Filename + u" " + cost.Exceeded;
        return false;
    }
    pugi::xml_document doc;
    if (!results_parse(doc, bytes.data(), bytes.size(), u"invalid compiler result " + Filename,
                       Message))
        return false;
    const pugi::xml_node root = doc.document_element();
    // The file's own table: its zones number into it; the caller's table only grows.
    std::vector<TnvSharedText> local;
    for (pugi::xml_node f = root.child("FontTable").first_child(); f; f = f.next_sibling()) {
        if (f.type() != pugi::node_element)
            continue;
        local.push_back(TnvSharedText::Lasting(results_text(f)));
        if (FontTable.IndexOf(local.back().Str()) < 0)
            FontTable.Add(local.back().Str());
    }
    ResultsFontPositions positions;
    std::vector<pugi::xml_node> elements;
    uint64_t zonesRead = 0;
    for (pugi::xml_node p = root.child("Page"); p; p = p.next_sibling("Page")) {
        Pages.emplace_back();
        TnvPluvexPage &page = Pages.back();
        InitPage(page);
        page.DocumentId = 1;
        results_read_page_head(p, page);
        const auto fontOf = [&](int32_t f, TnvPluvexZone &zone) {
            if (f >= 0 && static_cast<size_t>(f) < local.size()) {
                zone.FontName = local[static_cast<size_t>(f)];
                zone.Font = positions.Of(f, [&] { return FontTable.IndexOf(zone.FontName.Str()); });
            } else {
                zone.Font = -1;
                zone.FontName.clear();
            }
        };
        if (!results_read_zones(p, page, 100, elements, zonesRead, ResultBounds, fontOf, Message))
            return false;
    }
    return true;
}

bool TnvPluvexTools::LoadPluvexDocCompilerZIP(const String &Filename, TnvPluvexPages &Pages,
                                              TStringList &FontTable, const bool Append) {
    FontTable.Clear();
    ResultsArchive archive;
    if (!archive.Open(StringToUtf8(Filename))) {
        Message = u"cannot open compiler result " + Filename;
        return false;
    }
    ResultsBuffer data, packed;
    String error;
    pugi::xml_document doc;
    const zip_int64_t members = zip_get_num_entries(archive.Zip, 0);
    zip_int64_t fontIndex = -1;
    for (zip_int64_t i = 0; i < members && fontIndex < 0; ++i) {
        const char *raw = zip_get_name(archive.Zip, zip_uint64_t(i), 0);
        if (raw && std::strcmp(raw, kResultsFontMember) == 0)
            fontIndex = i;
    }
    if (fontIndex < 0) {
        Message = u"compiler result member " + Utf8ToString(kResultsFontMember) + u" not found";
        return false;
    }
    ResultsCost cost(ResultBounds);
    cost.Start(ResultBounds.FontMarkup, ResultBounds.Zones);
    if (!results_read_member(archive.Zip, archive.Size, zip_uint64_t(fontIndex),
                             Utf8ToString(kResultsFontMember), data, packed, cost, error) ||
        !results_parse(doc, data, Utf8ToString(kResultsFontMember), error)) {
        Message = error;
        return false;
    }
    for (pugi::xml_node f = doc.document_element().child("Fonts").first_child(); f;
         f = f.next_sibling())
        if (f.type() == pugi::node_element)
            FontTable.Add(results_text(f));

    size_t start = 0;
    if (Append)
        start = Pages.size();
    else
        Pages.clear();
    ResultsFontPositions positions;
    std::vector<pugi::xml_node> elements;
    uint64_t zonesRead = 0;
    std::vector<TnvSharedText> fontNames;
    fontNames.reserve(static_cast<size_t>(FontTable.Count()));
    for (int f = 0; f < FontTable.Count(); ++f)
        fontNames.push_back(TnvSharedText::Lasting(FontTable[f]));
    const auto fontOf = [&](int32_t f, TnvPluvexZone &zone) {
        if (f >= 0 && static_cast<size_t>(f) < fontNames.size()) {
            zone.FontName = fontNames[static_cast<size_t>(f)];
            zone.Font = positions.Of(f, [&] { return FontTable.IndexOf(zone.FontName.Str()); });
        } else {
            zone.Font = -1;
            zone.FontName.clear();
        }
    };

    if (!results_precount(archive, members, ResultBounds, data, packed, Message))
        return false;

    // Pages no element names stay zero records.
    TnvPluvexPage zero;
    zero.DocumentId = 0;
    zero.SourceBlobId = 0;
    bool sized = false;
    int64_t documents = 0;
    for (zip_int64_t i = 0; i < members; ++i) {
        const char *raw = zip_get_name(archive.Zip, zip_uint64_t(i), 0);
        if (!results_page_member(raw))
            continue;
        const std::string name = raw;
        const String memberName = Utf8ToString(name);
        if (++documents > ResultBounds.Pages) {
            Message = u"compiler result holds more than " +
                      Utf8ToString(std::to_string(ResultBounds.Pages)) + u" page documents";
            return false;
        }
        cost.Start(ResultBounds.MemberMarkup, ResultBounds.PageZones);
        if (!results_read_member(archive.Zip, archive.Size, zip_uint64_t(i), memberName, data,
                                 packed, cost, error) ||
            !results_parse(doc, data, memberName, error)) {
            Message = error;
            return false;
        }
        const pugi::xml_node root = doc.document_element();
        for (pugi::xml_node p = root.child("Page"); p; p = p.next_sibling("Page")) {
            if (!sized) {
                int64_t count = 0;
                if (!results_strict_int(root.attribute("Pages").value(), count)) {
                    Message = u"invalid page count \"" + results_attr(root, "Pages") +
                              u"\" in compiler result";
                    return false;
                }
                if (count < 0 || count > ResultBounds.Pages) {
                    Message = u"invalid page count (" + Utf8ToString(std::to_string(count)) +
                              u") in compiler result";
                    return false;
                }
                Pages.resize(start + static_cast<size_t>(count), zero);
                sized = true;
            }
            int64_t id = 0;
            if (!results_strict_int(p.attribute("Id").value(), id) || id < INT32_MIN ||
                id > INT32_MAX) {
                Message = u"invalid page id \"" + results_attr(p, "Id") + u"\" in compiler result";
                return false;
            }
            const int64_t index = id + static_cast<int64_t>(start) - 1;
            if (index < 0 || index > static_cast<int64_t>(Pages.size()) - 1) {
                Message = u"invalid page id (" + Utf8ToString(std::to_string(index)) +
                          u") found in compiler result xml";
                return false;
            }
            TnvPluvexPage &page = Pages[static_cast<size_t>(index)];
            page.DocumentId = 1;
            results_read_page_head(p, page);
            if (!results_read_zones(p, page, 0, elements, zonesRead, ResultBounds, fontOf, Message))
                return false;
        }
    }
    return !Pages.empty() && Pages.front().PageHeight >= 1 && Pages.front().PageWidth >= 1;
}

TRelRect TnvPluvexTools::MergeRects(const TRelRect &Rect1, const TRelRect &Rect2) {
    TRelRect r = Rect1;
    if (Rect1.Left > Rect2.Left)
        r.Left = Rect2.Left;
    if (Rect1.Top > Rect2.Top)
        r.Top = Rect2.Top;
    if (Rect2.Right > Rect1.Right)
        r.Right = Rect2.Right;
    if (Rect2.Bottom > Rect1.Bottom)
        r.Bottom = Rect2.Bottom;
    r.Height = r.Bottom - r.Top;
    r.Width = r.Right - r.Left;
    return r;
}

} // namespace nv
