// Compressed strings over zlib, GUID texts and the default placeholder table.
#include "foundation/nvStrings_compress.h"

#include "foundation/nvDateTime.h"
#include "foundation/nvExceptions.h"
#include "foundation/nvSysUtils.h"
#include "foundation/nvUnicode.h"

#include <cstring>
#include <mutex>
#include <netdb.h>
#include <pwd.h>
#include <random>
#include <unistd.h>
#include <utility>
#include <zlib.h>

namespace nv {

namespace {

// ---- names ------------------------------------------------------------------------------

String posixUserName() {
    // getpwuid_r puts the strings that pw points to into buf, so the name has to be converted
    // before this function returns. The lookup uses the effective user id, not the real one.
    char buf[4096];
    passwd pw;
    passwd *res = nullptr;
    if (getpwuid_r(geteuid(), &pw, buf, sizeof buf, &res) == 0 && res && res->pw_name)
        return Utf8ToString(res->pw_name);
    // Reached when the account has no passwd entry or the lookup fails, for instance because the
    // entry does not fit into buf. With no USER variable either, the result is empty.
    if (const char *u = getenv("USER"))
        return Utf8ToString(u);
    return {};
}

std::string hostName() {
    // gethostname need not terminate a name it cuts short. The zeroed buffer and the size of one
    // less keep the last byte zero, so the conversion to std::string always finds an end.
    char buf[256] = {};
    if (gethostname(buf, sizeof buf - 1) != 0)
        return {};
    return buf;
}

std::string fqdn() {
    const std::string host = hostName();
    if (host.empty())
        return {};
    // Asks the resolver for the canonical name of this host. When the lookup fails or brings no
    // canonical name, the plain host name is returned, so callers must expect a result without a
    // dot.
    addrinfo hints{};
    hints.ai_flags = AI_CANONNAME;
    addrinfo *res = nullptr;
    std::string name = host;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &res) == 0 && res) {
        // The canonical name belongs to the result list, so it is copied into name before
        // freeaddrinfo releases it.
        if (res->ai_canonname)
            name = res->ai_canonname;
        freeaddrinfo(res);
    }
    return name;
}

String posixComputerName() {
    std::string h = hostName();
    // Keeps the part before the first dot: "pc7.lan" gives "pc7". Without a dot, find returns npos
    // and substr takes the whole name.
    return Utf8ToString(h.substr(0, h.find('.')));
}

String posixDnsName() {
    return Utf8ToString(fqdn());
}

String posixPrincipal() {
    const std::string f = fqdn();
    // Everything after the first dot counts as the domain: user "kim" on "pc7.lan" gives
    // "kim@lan". A host name without a dot has no domain, and the result is then empty.
    const size_t dot = f.find('.');
    if (dot == std::string::npos)
        return {};
    return posixUserName() + u"@" + Utf8ToString(f.substr(dot + 1));
}

// Guards gNames, which SetPlaceholderNameSource may swap while another thread is replacing
// placeholders.
std::mutex gNamesLock;
PlaceholderNameSource gNames;

// Returns a copy with the gaps filled by the POSIX lookups. The caller runs the functions from its
// copy after the lock is gone, so a slow lookup blocks nobody and a name function may itself
// install a new source without a deadlock. gNames keeps its empty members.
PlaceholderNameSource currentNames() {
    std::lock_guard<std::mutex> lock(gNamesLock);
    PlaceholderNameSource s = gNames;
    if (!s.UserName)
        s.UserName = posixUserName;
    if (!s.ComputerName)
        s.ComputerName = posixComputerName;
    if (!s.UserPrincipalName)
        s.UserPrincipalName = posixPrincipal;
    if (!s.ComputerDnsName)
        s.ComputerDnsName = posixDnsName;
    return s;
}

// ---- placeholders -----------------------------------------------------------------------

// Replaces every non-overlapping occurrence of `from`, left to right; inserted text is not
// searched again by this pass.
void replacePass(String &text, StringView from, StringView to) {
    // `from` must not be empty: the search would then find the same position again and never
    // advance. A text without a match returns before anything is allocated.
    size_t pos = text.find(from);
    if (pos == String::npos)
        return;
    String out;
    out.reserve(text.size());
    size_t last = 0;
    while (pos != String::npos) {
        out.append(text, last, pos - last);
        out.append(to);
        last = pos + from.size();
        pos = text.find(from, last);
    }
    out.append(text, last, String::npos);
    text = std::move(out);
}

enum class Rule { Format, Quarter, Id, Guid, User, Principal, Host, DnsHost };

// One table row. Both spellings must be the same word, because the lower-case form is first
// rewritten to the upper-case one and only that is replaced by the value.
struct Placeholder {
    const char16_t *word;  // lower-case form
    const char16_t *upper; // upper-case form
    Rule rule;
    const char16_t *format; // date-time pattern for Rule::Format
};

// Order matters: a word must stand before any shorter word that it starts with. "%dayname"
// precedes "%day", which precedes "%d"; with "%d" first, "%dayname" would become the day number
// followed by "ayname". Put new rows in accordingly.
const Placeholder kPlaceholders[] = {
    {u"%timestamp", u"%TIMESTAMP", Rule::Format, u"yyyymmddhhnnsszzz"},
    {u"%date", u"%DATE", Rule::Format, u"ddddd"},
    {u"%longdate", u"%LONGDATE", Rule::Format, u"dddddd"},
    {u"%shortdate", u"%SHORTDATE", Rule::Format, u"ddddd"},
    {u"%time", u"%TIME", Rule::Format, u"tt"},
    {u"%shorttime", u"%SHORTTIME", Rule::Format, u"t"},
    {u"%longtime", u"%LONGTIME", Rule::Format, u"tt"},
    {u"%dayname", u"%DAYNAME", Rule::Format, u"dddd"},
    {u"%day", u"%DAY", Rule::Format, u"dddd"},
    {u"%month", u"%MONTH", Rule::Format, u"mmmm"},
    {u"%year", u"%YEAR", Rule::Format, u"yyyy"},
    {u"%hour", u"%HOUR", Rule::Format, u"hh"},
    {u"%minute", u"%MINUTE", Rule::Format, u"nn"},
    {u"%dddddd", u"%DDDDDD", Rule::Format, u"dddddd"},
    {u"%ddddd", u"%DDDDD", Rule::Format, u"ddddd"},
    {u"%dddd", u"%DDDD", Rule::Format, u"dddd"},
    {u"%ddd", u"%DDD", Rule::Format, u"ddd"},
    {u"%dd", u"%DD", Rule::Format, u"dd"},
    {u"%d", u"%D", Rule::Format, u"d"},
    {u"%mmmm", u"%MMMM", Rule::Format, u"mmmm"},
    {u"%mmm", u"%MMM", Rule::Format, u"mmm"},
    {u"%mm", u"%MM", Rule::Format, u"mm"},
    {u"%m", u"%M", Rule::Format, u"m"},
    {u"%yyyy", u"%YYYY", Rule::Format, u"yyyy"},
    {u"%yy", u"%YY", Rule::Format, u"yy"},
    {u"%hh", u"%HH", Rule::Format, u"hh"},
    {u"%nn", u"%NN", Rule::Format, u"nn"},
    {u"%ss", u"%SS", Rule::Format, u"ss"},
    {u"%zzz", u"%ZZZ", Rule::Format, u"zzz"},
    {u"%quarter", u"%QUARTER", Rule::Quarter, nullptr},
    {u"%id", u"%ID", Rule::Id, nullptr},
    {u"%guid", u"%GUID", Rule::Guid, nullptr},
    {u"%username", u"%USERNAME", Rule::User, nullptr},
    {u"%userprincipal", u"%USERPRINCIPAL", Rule::Principal, nullptr},
    {u"%user", u"%USER", Rule::User, nullptr},
    {u"%computername", u"%COMPUTERNAME", Rule::Host, nullptr},
    {u"%computer", u"%COMPUTER", Rule::Host, nullptr},
    {u"%hostdnsfullqualified", u"%HOSTDNSFULLQUALIFIED", Rule::DnsHost, nullptr},
    {u"%host", u"%HOST", Rule::Host, nullptr},
};

// ---- zlib ---------------------------------------------------------------------------------

[[noreturn]] void decompressError(const char *what) {
    throw EZDecompressionError(std::string_view(what));
}

} // namespace

PlaceholderNameSource SetPlaceholderNameSource(PlaceholderNameSource source) {
    std::lock_guard<std::mutex> lock(gNamesLock);
    // Hands back the previous source exactly as it was stored, empty members included, so that
    // installing it again restores the earlier state.
    return std::exchange(gNames, std::move(source));
}

AnsiString TnvStringsCompress::CreateGuidStr() {
    // One generator for each thread, seeded at its first use, so no lock is needed here.
    thread_local std::mt19937_64 rng{std::random_device{}()};
    uint8_t b[16];
    const uint64_t a = rng(), c = rng();
    std::memcpy(b, &a, 8);
    std::memcpy(b + 8, &c, 8);
    // Only the upper four bits are replaced, the rest stays random: 0xAB becomes 0x4B. In the next
    // line just the top two bits are fixed, so 0xFF becomes 0xBF.
    b[6] = uint8_t((b[6] & 0x0F) | 0x40); // version 4
    b[8] = uint8_t((b[8] & 0x3F) | 0x80); // RFC 4122 variant
    static const char hex[] = "0123456789ABCDEF";
    AnsiString s = "{";
    for (int i = 0; i < 16; ++i) {
        // Hyphens before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 digits.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            s += '-';
        s += hex[b[i] >> 4];
        s += hex[b[i] & 15];
    }
    s += '}';
    return s;
}

TIdType TnvStringsCompress::CreateId() {
    const AnsiString g = CreateGuidStr();
    AnsiString id;
    id.reserve(32);
    // Starts at 1 and stops before the last character, which leaves out the two braces.
    for (size_t i = 1; i + 1 < g.size(); ++i)
        if (g[i] != '-')
            id += g[i];
    return TIdType(id);
}

AnsiString TnvStringsCompress::CompressString(const AnsiString &S) {
    if (S.size() > 0x7FFFFFFFu) // the length field is a signed 32-bit number
        throw EOutOfMemory(std::string_view("Out of memory"));
    z_stream zs{};
    if (deflateInit2(&zs, 9, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw EOutOfMemory(std::string_view("Out of memory"));
    const uint32_t n = uint32_t(S.size());
    const uint8_t prefix[4] = {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
    // deflateBound covers prefix and text together, so the single Z_FINISH call below has room to
    // complete the stream without a loop.
    AnsiString out(deflateBound(&zs, uLong(S.size() + 4)), '\0');
    zs.next_out = reinterpret_cast<Bytef *>(out.data());
    zs.avail_out = uInt(out.size());
    // The length goes in as a first piece of input with Z_NO_FLUSH, which leaves the stream open
    // for the text. For "abc" the stream holds 03 00 00 00 and then the three letters. zlib only
    // reads its input, hence the const_cast.
    zs.next_in = const_cast<Bytef *>(prefix);
    zs.avail_in = 4;
    deflate(&zs, Z_NO_FLUSH);
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(S.data()));
    zs.avail_in = uInt(S.size());
    const int rc = deflate(&zs, Z_FINISH);
    const size_t produced = out.size() - zs.avail_out;
    // The state is released before rc is checked, so the throwing path does not leak it.
    deflateEnd(&zs);
    if (rc != Z_STREAM_END)
        throw EOutOfMemory(std::string_view("Out of memory"));
    out.resize(produced);
    return out;
}

AnsiString TnvStringsCompress::DecompressString(const AnsiString &S) {
    z_stream zs{};
    if (inflateInit2(&zs, 15) != Z_OK)
        decompressError("Error while decompressing data");
    // The errors below leave by exception, and this destructor frees the inflate state on each of
    // those paths as well as on success.
    struct Guard {
        z_stream *z;
        ~Guard() { inflateEnd(z); }
    } guard{&zs};
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(S.data()));
    zs.avail_in = uInt(S.size());

    // Inflates into [dst, dst+len); true when all len bytes arrived.
    auto inflateInto = [&](uint8_t *dst, size_t len) {
        zs.next_out = dst;
        zs.avail_out = uInt(len);
        while (zs.avail_out > 0) {
            const int rc = inflate(&zs, Z_NO_FLUSH);
            if (rc == Z_STREAM_END)
                break;
            if (rc != Z_OK)
                return false; // damaged data, or input used up (Z_BUF_ERROR)
        }
        return zs.avail_out == 0;
    };

    uint8_t prefix[4];
    if (!inflateInto(prefix, 4))
        decompressError("Error while decompressing data");
    // Little-endian: 2C 01 00 00 gives 0x12C, which is 300. The bytes are widened to unsigned
    // first, because shifting a promoted int by 24 could run into its sign bit.
    const int32_t n = int32_t(uint32_t(prefix[0]) | uint32_t(prefix[1]) << 8 |
                              uint32_t(prefix[2]) << 16 | uint32_t(prefix[3]) << 24);
    // Deflate expands at most about 1032:1, so a larger length cannot be in the data.
    if (n < 0 || uint64_t(n) > uint64_t(S.size()) * 1040 + 64)
        decompressError("Error while decompressing data");
    AnsiString out(size_t(n), '\0');
    if (n > 0 && !inflateInto(reinterpret_cast<uint8_t *>(out.data()), size_t(n)))
        decompressError("Error while decompressing data");
    return out;
}

String TnvStringsCompress::CheckDefaultPlaceHolders(const String &Text, const String &UserName,
                                                    const String &HostName) {
    // One snapshot serves the whole call, even if another source is installed meanwhile.
    const PlaceholderNameSource names = currentNames();
    const String user = !UserName.empty() ? UserName : names.UserName();
    const String host = !HostName.empty() ? HostName : names.ComputerName();
    String text = Text;
    // Each row computes its value once, whether or not the text contains the word, and the value
    // then goes to all places. Two "%guid" in one text therefore get the same GUID, and the
    // principal and DNS name functions run on every call.
    for (const Placeholder &p : kPlaceholders) {
        String value;
        switch (p.rule) {
        case Rule::Format:
            value = FormatDateTime(p.format, Now());
            break;
        case Rule::Quarter:
            value = IntToStr(TnvDateTime::GetQuarter());
            break;
        case Rule::Id:
            value = Utf8ToString(CreateId().Str());
            break;
        case Rule::Guid:
            value = Utf8ToString(CreateGuidStr());
            break;
        case Rule::User:
            value = user;
            break;
        case Rule::Principal:
            value = names.UserPrincipalName();
            break;
        case Rule::Host:
            value = host;
            break;
        case Rule::DnsHost:
            value = names.ComputerDnsName();
            break;
        }
        // Bringing the lower-case form to upper case first lets one replacement insert the value
        // for both: "%year" becomes "%YEAR", then the year.
        replacePass(text, p.word, p.upper);
        replacePass(text, p.upper, value);
    }
    return text;
}

} // namespace nv
