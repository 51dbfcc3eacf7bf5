// TnvNet: local addresses, address parsing and ranges, the local-host and port tests.
#include "net/nvNet.h"
#include "net/nvNet_internal.h"

#include "foundation/nvCase.h"
#include "foundation/nvSysUtils.h"
#include "foundation/nvUnicode.h"

#include <algorithm>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace nv {

namespace {

// Turns address texts into eight numeric positions and tests an address against a list of such
// entries, wildcards included. GetIPListFromStr splits a list and passes each item to
// GetIPFromStr; IsIPInRange parses the tested address the same way and compares position by
// position. IPv4-mapped IPv6 texts are reduced to plain IPv4 on both sides first, so either
// spelling meets the other. The remaining methods compare fixed local-host texts or ask the system
// for its IPv4 interface addresses and for a port that can be listened on.
constexpr int32_t kAny = -1;     // "*" or a missing part
constexpr int32_t kInvalid = -2; // a part that is not a number: matches nothing

// Reads one address part: decimal (IPv4, at most 255) or hexadecimal (IPv6, at most FFFF);
// the empty part is 0.
int32_t readPart(StringView part, TnvIPType type) {
    if (part == u"*")
        return kAny;
    // Without a dot or colon there is no number base to read by, so the part counts as missing.
    if (type == nvIPUnknown)
        return kAny;
    const int base = type == nvIPv4 ? 10 : 16;
    const int32_t limit = type == nvIPv4 ? 255 : 0xFFFF;
    int32_t v = 0;
    for (char16_t c : part) {
        int d = -1;
        if (c >= u'0' && c <= u'9')
            d = c - u'0';
        else if (base == 16 && c >= u'a' && c <= u'f')
            d = c - u'a' + 10;
        else if (base == 16 && c >= u'A' && c <= u'F')
            d = c - u'A' + 10;
        if (d < 0)
            return kInvalid;
        v = v * base + d;
        // Tested after each digit, so v never exceeds 65535 * 16 + 15 and a long run of digits
        // cannot overflow.
        if (v > limit)
            return kInvalid;
    }
    return v;
}

// "a::b" written out with the missing zero groups, so positions line up; texts with more
// than one "::" or without room stay as they are.
String expandIPv6(const String &t) {
    size_t p = t.find(u"::");
    if (p == String::npos || t.find(u"::", p + 1) != String::npos)
        return t;
    String left = t.substr(0, p), right = t.substr(p + 2);
    auto groups = [](const String &s) {
        return s.empty() ? 0 : int(std::count(s.begin(), s.end(), u':')) + 1;
    };
    // "fe80::1" has one group on each side, so six zeros go between them: "fe80:0:0:0:0:0:0:1". An
    // empty side counts as no group, so "::" alone becomes eight zeros.
    int missing = 8 - groups(left) - groups(right);
    if (missing < 1)
        return t;
    String mid;
    for (int i = 0; i < missing; ++i)
        mid += i ? u":0" : u"0";
    String r = left;
    if (!r.empty())
        r += u":";
    r += mid;
    if (!right.empty())
        r += u":" + right;
    return r;
}

// The IPv4 text of an IPv4-mapped IPv6 address ("::ffff:a.b.c.d"), else the text itself.
String unmapIPv4(const String &ip) {
    String t = LowerCaseW(Trim(ip));
    for (StringView prefix : {StringView(u"::ffff:"), StringView(u"0:0:0:0:0:ffff:")}) {
        if (t.starts_with(prefix) && t.find(u'.') != String::npos &&
            t.find(u':', prefix.size()) == String::npos)
            return t.substr(prefix.size());
    }
    return ip;
}

bool matches(const TnvIPAddress &entry, const TnvIPAddress &addr) {
    for (size_t i = 0; i < 8; ++i) {
        int32_t e = i < entry.OctetArray.size() ? entry.OctetArray[i] : kAny;
        int32_t a = i < addr.OctetArray.size() ? addr.OctetArray[i] : kAny;
        if (e == kAny)
            continue;
        if (e < 0 || e != a)
            return false;
    }
    return true;
}

} // namespace

TnvIPAddress TnvNet::GetIPFromStr(const String &IP) {
    TnvIPAddress r;
    r.Address = Trim(IP);
    // The colon is looked for first, since a mapped IPv6 text contains dots as well.
    r.IPType = IP.find(u':') != String::npos   ? nvIPv6
               : IP.find(u'.') != String::npos ? nvIPv4
                                               : nvIPUnknown;
    String t = r.IPType == nvIPv6 ? expandIPv6(r.Address) : r.Address;
    for (char16_t &c : t)
        if (c == u':')
            c = u'.';
    // The closing dot ends the last part like the others, so the loop needs no special case.
    // Positions without a part keep kAny; parts after the eighth are ignored.
    t += u'.';
    r.OctetArray.assign(8, kAny);
    size_t start = 0, index = 0;
    while (index < 8) {
        size_t dot = t.find(u'.', start);
        if (dot == String::npos)
            break;
        r.OctetArray[index++] = readPart(StringView(t).substr(start, dot - start), r.IPType);
        start = dot + 1;
    }
    return r;
}

bool TnvNet::GetIPListFromStr(const String &List, TnvIPRanges &IPList) {
    IPList.clear();
    // CR LF is replaced as a pair first; otherwise it would become two commas with an empty entry
    // between them.
    String t = net_detail::ReplaceAll(Trim(List), u"\r\n", u",");
    for (char16_t &c : t)
        if (c == u';' || c == u'\r' || c == u'\n')
            c = u',';
    if (t.empty())
        return true;
    t += u',';
    size_t start = 0;
    for (;;) {
        size_t comma = t.find(u',', start);
        if (comma == String::npos)
            break;
        IPList.push_back(GetIPFromStr(t.substr(start, comma - start)));
        start = comma + 1;
    }
    return true;
}

// An empty list matches nothing, and an entry matches only addresses of its own type: "*.*.*.*"
// covers IPv4 but no IPv6 address.
bool TnvNet::IsIPInRange(const String &IP, TnvIPRanges &IPList) {
    TnvIPAddress addr = GetIPFromStr(unmapIPv4(IP));
    if (addr.IPType == nvIPUnknown)
        return false;
    for (const TnvIPAddress &listed : IPList) {
        const TnvIPAddress *entry = &listed;
        TnvIPAddress unmapped;
        if (listed.IPType == nvIPv6) {
            String v4 = unmapIPv4(listed.Address);
            // A different text means a mapped address was found. It is parsed into a local copy,
            // so the caller's list stays unchanged.
            if (v4 != listed.Address) {
                unmapped = GetIPFromStr(v4);
                entry = &unmapped;
            }
        }
        if (entry->IPType == addr.IPType && matches(*entry, addr))
            return true;
    }
    return false;
}

bool TnvNet::IsLocalHost(const String &IP) {
    return IP == u"127.0.0.1" || IP == u"::1" || IP == u"0:0:0:0:0:0:0:1" ||
           IP == u"0000:0000:0000:0000:0000:0000:0000:0001" || LowerCaseW(IP) == u"localhost";
}

bool TnvNet::PortIsFree(int32_t Port) {
    // Must come before the cast to uint16_t, which would turn 65536 into 0.
    if (Port < 0 || Port > 65535)
        return false;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    int one = 1;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(uint16_t(Port));
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    // The port counts as free only if it can be bound on all IPv4 addresses and listened on. The
    // answer holds for this moment; another process may take the port once the socket is closed.
    bool ok = ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0 &&
              ::bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0 && ::listen(fd, 1) == 0;
    ok = ::close(fd) == 0 && ok;
    return ok;
}

// Appends to IPList without clearing it. True means the interfaces could be read, even if none had
// a suitable address.
bool TnvNet::GetLocalIP(TStrings *IPList) {
    if (!IPList)
        return false;
    ifaddrs *list = nullptr;
    if (::getifaddrs(&list) != 0)
        return false;
    try {
        for (ifaddrs *i = list; i; i = i->ifa_next) {
            // An interface may have no address at all, so the pointer is tested before its family
            // is read.
            if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET)
                continue;
            if (!(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK))
                continue;
            char text[INET_ADDRSTRLEN] = {};
            auto *sin = reinterpret_cast<sockaddr_in *>(i->ifa_addr);
            if (::inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text))
                IPList->Add(Utf8ToString(text));
        }
    } catch (const std::exception &) {
        // A list that refuses an address answers False; the addresses added so far stay.
        ::freeifaddrs(list);
        return false;
    }
    ::freeifaddrs(list);
    return true;
}

// Takes the first address in the system's interface order; loopback stands in when the query fails
// or finds none.
String TnvNet::GetSingleLocalIP() {
    TStringList list;
    if (GetLocalIP(&list) && list.GetCount() > 0)
        return list.Get(0);
    return u"127.0.0.1";
}

} // namespace nv
