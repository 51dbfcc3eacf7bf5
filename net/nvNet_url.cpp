// TnvNet: URL parts, URL building and URL parameters.
#include "net/nvNet.h"
#include "net/nvNet_internal.h"

#include "foundation/nvCase.h"
#include "foundation/nvConversion.h"
#include "foundation/nvExceptions.h"
#include "foundation/nvSysUtils.h"
#include "foundation/nvUnicode.h"
#include "system/internal/nvCipherToolsEvo3.h"
#include "system/nvToolsEvo2.h"

#include <algorithm>

namespace nv {

namespace net_detail {

// An empty needle matches at pos itself, provided pos lies within hay. Otherwise the result is the
// index counted from the start of hay, not from pos: "boundary" in "a=Boundary" from 0 gives 2.
// Only letter case is folded, through UpperAscii.
size_t FindNoCase(std::string_view hay, std::string_view needle, size_t pos) {
    if (needle.empty())
        return pos <= hay.size() ? pos : std::string_view::npos;
    if (hay.size() < needle.size())
        return std::string_view::npos;
    const char first = UpperAscii(needle[0]);
    for (size_t i = pos; i + needle.size() <= hay.size(); ++i) {
        if (UpperAscii(hay[i]) != first)
            continue;
        // The first character has already matched, so the comparison goes on from the second.
        size_t k = 1;
        while (k < needle.size() && UpperAscii(hay[i + k]) == UpperAscii(needle[k]))
            ++k;
        if (k == needle.size())
            return i;
    }
    return std::string_view::npos;
}

// Copies the stretches between matches and puts to in place of each match. Inserted text is not
// searched again: "aaa" with "aa" replaced by "b" gives "ba". The caller must pass a non-empty
// from, since an empty one would match without moving pos and the loop would not end.
template <class S, class V> S replaceAllImpl(V s, V from, V to) {
    S out;
    out.reserve(s.size());
    size_t pos = 0;
    for (;;) {
        size_t hit = s.find(from, pos);
        if (hit == V::npos)
            break;
        out.append(s.substr(pos, hit - pos));
        out.append(to);
        pos = hit + from.size();
    }
    // The tail after the last match, or the whole text when nothing matched.
    out.append(s.substr(pos));
    return out;
}

AnsiString ReplaceAll(std::string_view s, std::string_view from, std::string_view to) {
    return replaceAllImpl<AnsiString>(s, from, to);
}

String ReplaceAll(StringView s, StringView from, StringView to) {
    return replaceAllImpl<String>(s, from, to);
}

} // namespace net_detail

namespace {

// The URL after its first "//" (the whole text when it has none).
StringView afterScheme(StringView url) {
    size_t p = url.find(u"//");
    return p == StringView::npos ? url : url.substr(p + 2);
}

// Host and Port are views into the URL text handed in, so they may be used only while that text
// lives.
struct UrlAuthority {
    StringView Host;
    StringView Port;
    // Counted before user information is cut off, so it can index rest directly:
    // "user@host:8080/a" gives 14, the position of the "/".
    size_t End = 0; // end of the authority within the rest
};

// Host and port of the authority: it ends at the first "/", "?" or "#"; user information
// up to the last "@" is dropped; "[...]" holds an IPv6 literal.
UrlAuthority authorityOf(StringView rest) {
    UrlAuthority a;
    a.End = rest.find_first_of(u"/?#");
    if (a.End == StringView::npos)
        a.End = rest.size();
    StringView auth = rest.substr(0, a.End);
    size_t at = auth.rfind(u'@');
    if (at != StringView::npos)
        auth = auth.substr(at + 1);
    // A literal has colons of its own, so it must be handled before the split at ":". "[::1]:8080"
    // gives host "::1" without brackets and port "8080"; without a closing "]" the plain split
    // below applies.
    if (!auth.empty() && auth[0] == u'[') {
        size_t close = auth.find(u']');
        if (close != StringView::npos) {
            a.Host = auth.substr(1, close - 1);
            StringView after = auth.substr(close + 1);
            if (!after.empty() && after[0] == u':')
                a.Port = after.substr(1);
            return a;
        }
    }
    size_t colon = auth.find(u':');
    // With no colon the count is npos, which takes all of auth as the host.
    a.Host = auth.substr(0, colon);
    if (colon != StringView::npos)
        a.Port = auth.substr(colon + 1);
    return a;
}

// An empty root stays empty, so a relative URI joined to it does not turn into one starting with
// "/".
String withSlash(const String &root) {
    if (root.empty() || root.back() == u'/')
        return root;
    return root + u"/";
}

// Converts by number, which relies on both enumerations numbering their encodings alike; a value
// above the last one throws instead of being passed on.
internal::TnvCipherEncoding cipherEncoding(TnvEncoding e) {
    if (uint8_t(e) > uint8_t(nvENC_Internal))
        throw Exception(std::string_view("invalid encoding"));
    return internal::TnvCipherEncoding(uint8_t(e));
}

// The way back from cipherEncoding, with the same reliance on equal numbering.
TnvEncoding sharedEncoding(internal::TnvCipherEncoding e) {
    if (uint8_t(e) > uint8_t(internal::nvCIPHENC_Internal))
        throw Exception(std::string_view("invalid encoding"));
    return TnvEncoding(uint8_t(e));
}

// An empty host stands for this computer's own name. The port is written whenever it is positive,
// even if it is the scheme's usual one; zero or less leaves it out.
AnsiString schemeHostPort(bool https, const String &host, int32_t port) {
    String h = host.empty() ? TnvTools::GetComputerNameEx(3) : host;
    String r = (https ? u"https://" : u"http://") + h;
    if (port > 0)
        r += u":" + IntToStr(port);
    return StringToAnsi(r);
}

} // namespace

// The scheme may be in any letter case, but the text must begin with it: a leading blank gives
// false.
bool TnvNet::IsHTTPSUrl(const String &AUrl) {
    return LowerCaseW(AUrl).starts_with(u"https://");
}

String TnvNet::GetServerFromUrl(const String &AUrl) {
    return String(authorityOf(afterScheme(AUrl)).Host);
}

uint16_t TnvNet::GetPortFromUrl(const String &AUrl) {
    UrlAuthority a = authorityOf(afterScheme(AUrl));
    if (a.Port.empty())
        return 0;
    int64_t port = TnvConversion::StrToInt(String(a.Port), 0);
    // The range is checked on the wide integer, before narrowing: 70000 cast directly to 16 bits
    // would pass as port 4464.
    return (port > 0 && port <= 65535) ? uint16_t(port) : 0;
}

String TnvNet::GetPathFromUrl(const String &AUrl) {
    StringView rest = afterScheme(AUrl);
    UrlAuthority a = authorityOf(rest);
    if (a.End >= rest.size())
        return u"/";
    if (rest[a.End] == u'/')
        return String(rest.substr(a.End));
    return u"/" + String(rest.substr(a.End));
}

String TnvNet::CheckRootUrlSuffix(const String &Url) {
    return withSlash(Url);
}

// Integer division makes this true for 200 to 299.
bool TnvNet::CheckHTTPResponseCode(int32_t Code) {
    return Code / 100 == 2;
}

// URI is joined as it stands after the root's slash, so it is expected without a leading "/".
// Encoding is checked even when Parameters is empty, and an invalid one throws.
AnsiString TnvNet::BuildUrl(const String &RootUrl, const String &URI,
                            const std::vector<String> &Parameters, TnvEncoding Encoding) {
    AnsiString url = StringToAnsi(withSlash(RootUrl) + URI);
    AnsiString query = internal::TnvCipher::EncodeUrlParams(Parameters, cipherEncoding(Encoding));
    if (!query.empty())
        url += "?" + query;
    return url;
}

AnsiString TnvNet::BuildUrl(const String &RootUrl, const String &URI) {
    StringView uri = URI;
    if (!uri.empty() && uri[0] == u'/')
        uri.remove_prefix(1);
    return StringToAnsi(withSlash(RootUrl) + String(uri));
}

AnsiString TnvNet::BuildUrl(bool HTTPS, const String &Host, int32_t Port, const String &URI,
                            const std::vector<String> &Parameters, TnvEncoding Encoding) {
    AnsiString url = schemeHostPort(HTTPS, Host, Port);
    // Without a URI the result ends after the host or port, with no slash, and neither Parameters
    // nor Encoding is looked at.
    if (URI.empty())
        return url;
    url += StringToAnsi(URI[0] == u'/' ? URI : u"/" + URI);
    AnsiString query = internal::TnvCipher::EncodeUrlParams(Parameters, cipherEncoding(Encoding));
    if (!query.empty())
        url += "?" + query;
    return url;
}

// The "/" is always added here, so URI comes without one; its bytes are appended without
// conversion.
AnsiString TnvNet::BuildUrl(bool HTTPS, const String &Host, int32_t Port, const AnsiString &URI) {
    return schemeHostPort(HTTPS, Host, Port) + "/" + URI;
}

// Encoding goes both ways: it is the decoder's starting value and receives what the decoder leaves
// in found. Each parameter also carries an encoding of its own.
TnvUrlParams TnvNet::ParseUrlParams(const AnsiString &UrlParamStr, TnvEncoding &Encoding) {
    internal::TnvCipherEncoding found = cipherEncoding(Encoding);
    internal::TnvCipherUrlParams decoded = internal::TnvCipher::DecodeUrlParams(UrlParamStr, found);
    TnvUrlParams result;
    result.reserve(decoded.size());
    for (auto &d : decoded)
        result.push_back({d.Param, d.Value, d.RawValue, sharedEncoding(d.Encoding)});
    // Assigned last, so an exception above leaves the caller's value untouched.
    Encoding = sharedEncoding(found);
    return result;
}

namespace {
// Only the searched name is upper-cased, so the entries must already hold upper-case names, or
// they are not found. Of duplicates the first wins. The pointer refers into UrlParams and lasts
// only until that list changes.
const TnvUrlParam *findParam(const String &Param, const TnvUrlParams &UrlParams) {
    String key = UpperCaseW(Param);
    for (auto &p : UrlParams)
        if (p.Param == key)
            return &p;
    return nullptr;
}
} // namespace

// Default is for a missing parameter only; one that is present but empty returns its empty value.
String TnvNet::GetUrlParamValue(const String &Param, TnvUrlParams &UrlParams, const String &Default,
                                bool RawValue) {
    const TnvUrlParam *p = findParam(Param, UrlParams);
    if (!p)
        return Default;
    return RawValue ? AnsiToString(p->RawValue) : p->Value;
}

AnsiString TnvNet::GetRawUrlParamValue(const String &Param, TnvUrlParams &UrlParams,
                                       const AnsiString &Default) {
    const TnvUrlParam *p = findParam(Param, UrlParams);
    return p ? p->RawValue : Default;
}

bool TnvNet::UrlParamExists(const String &Param, TnvUrlParams &UrlParams) {
    return findParam(Param, UrlParams) != nullptr;
}

} // namespace nv
