// URL parts, URL building, URL parameters and the escaping functions of TnvNet.
#include "net/nvNet.h"

#include "foundation/nvUnicode.h"

#include <gtest/gtest.h>

#include <random>

using namespace nv;

namespace {

struct UrlCase {
    const char16_t *Url;
    const char16_t *Server;
    uint16_t Port;
    const char16_t *Path;
};

TEST(TnvNetUrl, SplitsServerPortAndPath) {
    const UrlCase cases[] = {
        {u"https://host.example:8443/a/b?x=1&y=2", u"host.example", 8443, u"/a/b?x=1&y=2"},
        {u"http://host.example/a", u"host.example", 0, u"/a"},
        {u"http://host.example", u"host.example", 0, u"/"},
        {u"http://host.example:80", u"host.example", 80, u"/"},
        {u"http://[::1]:8080/x", u"::1", 8080, u"/x"},
        {u"http://[fe80::2]/", u"fe80::2", 0, u"/"},
        {u"http://user:pw@host:81/p", u"host", 81, u"/p"},
        {u"ftp://us@er@host/p", u"host", 0, u"/p"},
        {u"http://host?q=/x", u"host", 0, u"/?q=/x"},
        {u"http://host:99999/", u"host", 0, u"/"},
        {u"http://host:abc/", u"host", 0, u"/"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(StringToUtf8(c.Url));
        EXPECT_EQ(TnvNet::GetServerFromUrl(c.Url), c.Server);
        EXPECT_EQ(TnvNet::GetPortFromUrl(c.Url), c.Port);
        EXPECT_EQ(TnvNet::GetPathFromUrl(c.Url), c.Path);
    }
    EXPECT_TRUE(TnvNet::IsHTTPSUrl(u"HTTPS://x"));
    EXPECT_FALSE(TnvNet::IsHTTPSUrl(u"http://x"));
    EXPECT_EQ(TnvNet::CheckRootUrlSuffix(u""), u"");
    EXPECT_EQ(TnvNet::CheckRootUrlSuffix(u"http://a/"), u"http://a/");
    EXPECT_EQ(TnvNet::CheckRootUrlSuffix(u"http://a"), u"http://a/");
    EXPECT_TRUE(TnvNet::CheckHTTPResponseCode(204));
    EXPECT_FALSE(TnvNet::CheckHTTPResponseCode(302));
    EXPECT_FALSE(TnvNet::CheckHTTPResponseCode(199));
}

TEST(TnvNetUrl, BuildsUrlsWithEveryOverload) {
    EXPECT_EQ(TnvNet::BuildUrl(u"http://h", u"/a", {}, nvENC_None), "http://h//a");
    EXPECT_EQ(TnvNet::BuildUrl(u"http://h/", u"a", {u"x=1"}, nvENC_None), "http://h/a?x=1");
    EXPECT_EQ(TnvNet::BuildUrl(u"", u"a", {}, nvENC_None), "a");
    EXPECT_EQ(TnvNet::BuildUrl(u"http://h", u"/a"), "http://h/a");
    EXPECT_EQ(TnvNet::BuildUrl(u"http://h/", u"a"), "http://h/a");
    EXPECT_EQ(TnvNet::BuildUrl(true, u"h", 8443, u"a", {u"x=1"}, nvENC_None),
              "https://h:8443/a?x=1");
    EXPECT_EQ(TnvNet::BuildUrl(false, u"h", 0, u"", {u"x=1"}, nvENC_None), "http://h");
    EXPECT_EQ(TnvNet::BuildUrl(false, u"h", 0, u"/a", {}, nvENC_None), "http://h/a");
    EXPECT_EQ(TnvNet::BuildUrl(false, u"h", 81, AnsiString("")), "http://h:81/");
    EXPECT_EQ(TnvNet::BuildUrl(false, u"h", 0, AnsiString("/a")), "http://h//a");
    EXPECT_FALSE(TnvNet::BuildUrl(false, u"", 0, AnsiString("x")).starts_with("http:///"));
    EXPECT_THROW(TnvNet::BuildUrl(u"r", u"u", {}, TnvEncoding(7)), Exception);
}

TEST(TnvNetUrl, ParsesAndLooksUpUrlParameters) {
    TnvEncoding enc = nvENC_None;
    AnsiString query = TnvNet::BuildUrl(u"", u"", {u"Name=J%C3%BCrgen", u"id=7"}, nvENC_Base64);
    ASSERT_EQ(query.substr(0, 1), "?");
    TnvUrlParams params = TnvNet::ParseUrlParams(query.substr(1), enc);
    EXPECT_EQ(enc, nvENC_Base64);
    EXPECT_TRUE(TnvNet::UrlParamExists(u"id", params));
    EXPECT_FALSE(TnvNet::UrlParamExists(u"nope", params));
    EXPECT_EQ(TnvNet::GetUrlParamValue(u"ID", params, u"-", false), u"7");
    EXPECT_EQ(TnvNet::GetUrlParamValue(u"none", params, u"-", false), u"-");
    EXPECT_EQ(TnvNet::GetRawUrlParamValue(u"id", params, "-"), "Nw=="); // the value as sent
    TnvUrlParams plain = TnvNet::ParseUrlParams("a=x%20y&B=2", enc);
    EXPECT_EQ(enc, nvENC_None);
    EXPECT_EQ(TnvNet::GetUrlParamValue(u"a", plain, u"", false), u"x y");
    EXPECT_EQ(TnvNet::GetRawUrlParamValue(u"b", plain, "-"), "2");
}

TEST(TnvNetEscape, UrlPartRoundTripsEveryByte) {
    AnsiString all;
    for (int b = 0; b < 256; ++b) {
        AnsiString one(1, char(b));
        EXPECT_EQ(TnvNet::DecodeUrlPart(TnvNet::EncodeUrlPart(one)), one) << b;
        all += char(b);
    }
    EXPECT_EQ(TnvNet::DecodeUrlPart(TnvNet::EncodeUrlPart(all)), all);
    EXPECT_EQ(TnvNet::EncodeUrlPart("a-b.c_d e"), "a-b.c_d%20e");
    EXPECT_EQ(TnvNet::DecodeUrlPart("%41%4a%4A"), "A%4aJ"); // lower-case hex stays
}

TEST(TnvNetEscape, TablePassRoundTripsEveryCharacter) {
    String all;
    for (int c = 0; c < 256; ++c) {
        String one(1, char16_t(c));
        EXPECT_EQ(TnvNet::DecodeUrlPart(TnvNet::EncodeUrlPartW(one)), StringToUtf8(one)) << c;
        all += char16_t(c);
    }
    EXPECT_EQ(TnvNet::DecodeUrlPart(TnvNet::EncodeUrlPartW(all)), StringToUtf8(all));
    EXPECT_EQ(TnvNet::EncodeUrlPartW(u" "), "%2520");
    EXPECT_EQ(TnvNet::EncodeUrlPartW(u"%"), "%25");
    EXPECT_EQ(TnvNet::EncodeUrlPartW(u"a&b"), "a%26b");
}

TEST(TnvNetEscape, PercentEncodingRoundTripsAndDecodesEscapes) {
    String all;
    for (int c = 0; c < 256; ++c) {
        String one(1, char16_t(c));
        EXPECT_EQ(TnvNet::PercentDecode(TnvNet::PercentEncode(one)), one) << c;
        all += char16_t(c);
    }
    all += u"\u20AC\U0001F600";
    EXPECT_EQ(TnvNet::PercentDecode(TnvNet::PercentEncode(all)), all);
    EXPECT_EQ(TnvNet::PercentEncode(U("a b\u00e4/c")), "a%20b%C3%A4/c");
    const struct {
        const char *In;
        const char16_t *Out;
    } cases[] = {
        {"%41", u"A"},         {"%u00e4", u"\u00e4"},
        {"%U20AC", u"\u20AC"}, {"%zz", u"%zz"},
        {"%", u"%"},           {"%4", u"\x04"},
        {"%2541", u"%41"},     {"a%u00", u"a%u00"},
        {"%uZZZZ", u"%uZZZZ"}, {"x%C3%A4y", u"x\u00e4y"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TnvNet::PercentDecode(c.In), c.Out) << c.In;
}

TEST(TnvNetEscape, ApplyStyleReplacesTokensOnce) {
    TnvDictionary<String, Variant> style;
    style.AddOrSetValue(u"COLOR", Variant(String(u"red")));
    style.AddOrSetValue(u"SELF", Variant(String(u"[@SELF(x)]")));
    style.AddOrSetValue(u"N", Variant(int32_t(5)));
    EXPECT_EQ(TnvNet::ApplyStyle(style, "a{color:[@color(blue)]}"), "a{color:red}");
    EXPECT_EQ(TnvNet::ApplyStyle(style, "b:[@size(12px)];c:[@n()]"), "b:12px;c:5");
    EXPECT_EQ(TnvNet::ApplyStyle(style, "[@nodefault]"), "");
    // A replacement that holds its own token is written once, not expanded again.
    EXPECT_EQ(TnvNet::ApplyStyle(style, "[@self()][@self()]"), "[@SELF(x)][@SELF(x)]");
    EXPECT_EQ(TnvNet::ApplyStyle(style, "x [@color(blue) and no close"),
              "x [@color(blue) and no close");
}

TEST(TnvNetEscape, PreparesXmlText) {
    String s = u"a<b>&\"c'\x01\r\n";
    EXPECT_TRUE(TnvNet::PrepareXMLString(s, false));
    EXPECT_EQ(s, u"a&lt;b&gt;&amp;&quot;c&apos; \r\n");
    String c = u"<x>\x1f";
    EXPECT_TRUE(TnvNet::PrepareXMLString(c, true));
    EXPECT_EQ(c, u"<x> ");
}

TEST(TnvNetEscape, RawHeaderValueMatchesNamesAtLineStarts) {
    const AnsiString raw = "HTTP/1.1 200 OK\r\nContent-Length: 12\r\nX-Note: Length: 3\r\n"
                           "content-type :  text/plain \r\nLast: end";
    EXPECT_EQ(TnvNet::GetHttpRawHeaderValue("Content-Length", raw), "12");
    EXPECT_EQ(TnvNet::GetHttpRawHeaderValue("Length", raw), "");
    EXPECT_EQ(TnvNet::GetHttpRawHeaderValue("CONTENT-TYPE", raw), "text/plain");
    EXPECT_EQ(TnvNet::GetHttpRawHeaderValue("last", raw), "end");
    EXPECT_EQ(TnvNet::GetHttpRawHeaderValue("Content", raw), "");
    EXPECT_EQ(TnvNet::GetHttpRawHeaderValue("", raw), "");
}

} // namespace

namespace {

// Random bytes through every URL, escape, address and header reader: no crash, no read out
// of bounds (the sanitizer build checks), and the escape round trips hold.
TEST(TnvNetRandom, ReadersTakeRandomInput) {
    std::mt19937 rng(5);
    const char alphabet[] = "%uU0123456789abcdefABCDEF:/@[]?#.*;,\r\n \"=[@()]";
    for (int round = 0; round < 3000; ++round) {
        AnsiString bytes;
        const size_t len = rng() % 40;
        for (size_t i = 0; i < len; ++i)
            bytes += round % 3 == 0 ? char(rng() % 256) : alphabet[rng() % (sizeof alphabet - 1)];
        const String text = AnsiToString(bytes);
        TnvNet::GetServerFromUrl(text);
        TnvNet::GetPortFromUrl(text);
        TnvNet::GetPathFromUrl(text);
        TnvNet::PercentDecode(bytes);
        EXPECT_EQ(TnvNet::PercentDecode(TnvNet::PercentEncode(text)), text);
        TnvHTTPResponse response;
        response.SetRawHeader(bytes);
        response.ParseRawHeader();
        TnvIPRanges ranges;
        TnvNet::GetIPListFromStr(text, ranges);
        TnvNet::IsIPInRange(text, ranges);
        TnvNet::GetHttpRawHeaderValue(bytes.substr(0, 4), bytes);
        TnvDictionary<String, Variant> style;
        TnvNet::ApplyStyle(style, bytes);
    }
}

} // namespace
