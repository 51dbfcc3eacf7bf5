// Address parsing and ranges, local addresses and the port test of TnvNet; the status texts
// and option parsers of TnvIndy.
#include "net/nvNet.h"

#include "foundation/nvUnicode.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace nv;

namespace {

TEST(TnvNetIP, ParsesAddresses) {
    TnvIPAddress a = TnvNet::GetIPFromStr(u" 192.168.*.7 ");
    EXPECT_EQ(a.Address, u"192.168.*.7");
    EXPECT_EQ(a.IPType, nvIPv4);
    EXPECT_EQ(a.OctetArray, (std::vector<int32_t>{192, 168, -1, 7, -1, -1, -1, -1}));
    TnvIPAddress b = TnvNet::GetIPFromStr(u"fe80::1");
    EXPECT_EQ(b.IPType, nvIPv6);
    EXPECT_EQ(b.OctetArray, (std::vector<int32_t>{0xfe80, 0, 0, 0, 0, 0, 0, 1}));
    EXPECT_EQ(TnvNet::GetIPFromStr(u"host").IPType, nvIPUnknown);
    EXPECT_EQ(TnvNet::GetIPFromStr(u"1.x.300.").OctetArray[1], -2);
    EXPECT_EQ(TnvNet::GetIPFromStr(u"1.x.300.").OctetArray[2], -2);
}

TEST(TnvNetIP, TestsRanges) {
    TnvIPRanges list;
    EXPECT_TRUE(TnvNet::GetIPListFromStr(u"10.0.0.1; 192.168.*.*\r\n172.16,fe80:*,", list));
    ASSERT_EQ(list.size(), 5u); // the trailing comma gives an empty (unknown) entry
    EXPECT_EQ(list[4].IPType, nvIPUnknown);
    const struct {
        const char16_t *IP;
        bool In;
    } cases[] = {
        {u"10.0.0.1", true},         {u"10.0.0.2", false},       {u"192.168.1.7", true},
        {u"172.16.5.5", true},       {u"172.17.5.5", false},     {u"fe80:0:0:0:0:0:0:9", true},
        {u"fe81::9", false},         {u"::ffff:10.0.0.1", true}, {u"::FFFF:192.168.3.3", true},
        {u"::ffff:11.0.0.1", false}, {u"host", false},           {u"", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TnvNet::IsIPInRange(c.IP, list), c.In) << StringToUtf8(c.IP);

    // A part that is not a number matches nothing; only "*" is a wildcard.
    TnvIPRanges bad;
    TnvNet::GetIPListFromStr(u"10.0.x.1,10.-1.0.1", bad);
    EXPECT_FALSE(TnvNet::IsIPInRange(u"10.0.0.1", bad));
    EXPECT_FALSE(TnvNet::IsIPInRange(u"10.0.x.1", bad));
    // IPv6 against IPv4 entries, and "::1" against an address with the same leading groups.
    TnvIPRanges v6;
    TnvNet::GetIPListFromStr(u"::1", v6);
    EXPECT_TRUE(TnvNet::IsIPInRange(u"0:0:0:0:0:0:0:1", v6));
    EXPECT_FALSE(TnvNet::IsIPInRange(u"0:0:1:5:0:0:0:0", v6));
    EXPECT_FALSE(TnvNet::IsIPInRange(u"::1", list));
    // A mapped entry matches the plain IPv4 address.
    TnvIPRanges mapped;
    TnvNet::GetIPListFromStr(u"::ffff:10.1.2.3", mapped);
    EXPECT_TRUE(TnvNet::IsIPInRange(u"10.1.2.3", mapped));
}

TEST(TnvNetIP, KnowsLocalHost) {
    for (auto ip : {u"127.0.0.1", u"::1", u"0:0:0:0:0:0:0:1",
                    u"0000:0000:0000:0000:0000:0000:0000:0001", u"LocalHost"})
        EXPECT_TRUE(TnvNet::IsLocalHost(ip)) << StringToUtf8(ip);
    for (auto ip : {u"127.0.0.2", u" 127.0.0.1", u"10.0.0.1"})
        EXPECT_FALSE(TnvNet::IsLocalHost(ip)) << StringToUtf8(ip);
}

TEST(TnvNetIP, ListsLocalAddresses) {
    TStringList list;
    EXPECT_TRUE(TnvNet::GetLocalIP(&list));
    for (int i = 0; i < list.GetCount(); ++i)
        EXPECT_EQ(TnvNet::GetIPFromStr(list.Get(i)).IPType, nvIPv4);
    String single = TnvNet::GetSingleLocalIP();
    EXPECT_EQ(single, list.GetCount() ? list.Get(0) : String(u"127.0.0.1"));
    EXPECT_FALSE(TnvNet::GetLocalIP(nullptr));
}

int listenOn(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1; // as servers do, so their closed connections do not block a restart
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 || ::listen(fd, 1) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

uint16_t portOf(int fd) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len);
    return ntohs(sa.sin_port);
}

TEST(TnvNetIP, PortTestSeesListenersButNotClosedConnections) {
    int listener = listenOn(0);
    ASSERT_GE(listener, 0);
    const uint16_t port = portOf(listener);
    EXPECT_FALSE(TnvNet::PortIsFree(port));

    // A connection that the server side closes first leaves the port in TIME_WAIT (or
    // FIN_WAIT) on the server side; the port is still free for a new listener.
    int client = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
    int accepted = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    ::close(listener);
    ::close(accepted);
    char buf[1];
    EXPECT_EQ(::recv(client, buf, 1, 0), 0); // the server's close has arrived
    ::close(client);
    EXPECT_TRUE(TnvNet::PortIsFree(port));
    EXPECT_FALSE(TnvNet::PortIsFree(-1));
    EXPECT_FALSE(TnvNet::PortIsFree(70000));
}

TEST(TnvIndy, StatusTextsAndOptionParsers) {
    EXPECT_EQ(TnvIndy::GetHTTPStatusText(200), "OK");
    EXPECT_EQ(TnvIndy::GetHTTPStatusText(203), "Non-authoritative Information ");
    EXPECT_EQ(TnvIndy::GetHTTPStatusText(205), "Reset Content ");
    EXPECT_EQ(TnvIndy::GetHTTPStatusText(414), "Request-URI Too Long. 256 Chars max");
    EXPECT_EQ(TnvIndy::GetHTTPStatusText(299), "Unknown");

    EXPECT_EQ(TnvIndy::GetSSLMethod(u"tlsv1_2"), nvTLSv1_2);
    EXPECT_EQ(TnvIndy::GetSSLMethod(u"SSLV23"), nvSSLv23);
    EXPECT_EQ(TnvIndy::GetSSLMethod(u"TLSV1"), nvTLSv1);
    EXPECT_EQ(TnvIndy::GetSSLMethod(u"bogus"), nvTLSv1_1);
    EXPECT_EQ(TnvIndy::GetSSLVersions(u"[TLSV1_1,TLSV1_2]"),
              TnvSSLVersions((1 << nvTLSv1_1) | (1 << nvTLSv1_2)));
    EXPECT_EQ(TnvIndy::GetSSLVersions(u""), TnvSSLVersions(1 << nvTLSv1_1));
    EXPECT_EQ(TnvIndy::GetSSLVersions(u"[SSLV3, TLSV1_2]"), // blanks are not trimmed
              TnvSSLVersions((1 << nvSSLv3) | (1 << nvTLSv1_1)));
    EXPECT_EQ(TnvIndy::GetSSLMode(u"client"), nvSSLModeClient);
    EXPECT_EQ(TnvIndy::GetSSLMode(u"Both"), nvSSLModeBoth);
    EXPECT_EQ(TnvIndy::GetSSLMode(u"UNASSIGNED"), nvSSLModeUnassigned);
    EXPECT_EQ(TnvIndy::GetSSLMode(u"what"), nvSSLModeServer);
    EXPECT_EQ(TnvIndy::GetSSLVerifyMode(u"[sslvrfPeer,sslVrfClientOnce]"),
              TnvSSLVerifyMode(nvSSLVerifyPeer | nvSSLVerifyClientOnce));
    EXPECT_EQ(TnvIndy::GetSSLVerifyMode(u"VRFFAILIFNOPEERCERT"), nvSSLVerifyFailIfNoPeerCert);
    EXPECT_EQ(TnvIndy::GetSSLVerifyMode(u""), 0);
    EXPECT_EQ(TnvIndy::GetIPVersion(u"::1"), nvIPVersion6);
    EXPECT_EQ(TnvIndy::GetIPVersion(u"0.0.0.0"), nvIPVersion4);
}

} // namespace
