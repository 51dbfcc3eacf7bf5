// TnvHTTPRequest and TnvHTTPResponse: headers, commands, standard headers, raw headers and
// gzip bodies.
#include "net/nvNet.h"

#include "config/nvBase64.h"
#include "foundation/nvExceptions.h"
#include "system/nvMD5.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <memory>

using namespace nv;

namespace {

// Checks the request and response objects in memory, without any connection. Requests are filled
// through setters, and RawHeader or PrepareHeaders then derives the standard headers from the
// command, body and credentials. Responses go the other way: raw text is set, ParseRawHeader
// splits it into headers, and DecodeContent unpacks the body if the content encoding asks for it.
// The names and gzip helpers supply comparable lists and packed input.
std::vector<String> names(const TStrings &list) {
    std::vector<String> r;
    for (int i = 0; i < list.GetCount(); ++i)
        r.push_back(list.Get(i));
    return r;
}

AnsiString gzip(const AnsiString &plain) {
    z_stream zs{};
    // Window bits of 31 are 15 for the largest window plus 16, which makes zlib write a gzip
    // header and trailer instead of its own format.
    EXPECT_EQ(deflateInit2(&zs, 9, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound gives room for the worst case, so a single deflate call with Z_FINISH can reach
    // the end of the stream.
    AnsiString out(deflateBound(&zs, uLong(plain.size())) + 32, '\0');
    // zlib declares its input pointer without const but does not write through it.
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(plain.data()));
    zs.avail_in = uInt(plain.size());
    zs.next_out = reinterpret_cast<Bytef *>(out.data());
    zs.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
    // Cuts the buffer to the bytes really written; the unused tail would otherwise follow the gzip
    // trailer.
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

TEST(TnvHTTPRequest, HeadersIgnoreCaseAndTheLastSpellingWins) {
    TnvHTTPRequest r;
    r.SetHeader(u"content-type", "a");
    r.SetHeader(u"Content-Type", "b");
    TStrings *list = nullptr;
    r.GetHeaderList(list);
    // Given a null pointer, GetHeaderList creates the list, and the caller has to free it.
    std::unique_ptr<TStrings> owned(list);
    // One entry is left: the second call replaced the value and the spelling together.
    EXPECT_EQ(names(*list), std::vector<String>{u"Content-Type"});
    EXPECT_EQ(r.GetHeader(u"CONTENT-TYPE"), "b");
    EXPECT_EQ(r.GetHeader(u"absent"), "");

    r.SetURIQueryItem(u"MixedCase", u"v");
    EXPECT_EQ(r.GetURIQueryItem(u"mixedcase"), u"v");
    EXPECT_EQ(r.GetURIQueryItem(u"MIXEDCASE"), u"v");
    // The list still holds header names at this point; afterwards it has only the query name.
    // Unlike headers, query names are kept in lower case.
    r.GetQueryList(list);
    EXPECT_EQ(names(*list), std::vector<String>{u"mixedcase"});
}

TEST(TnvHTTPRequest, RefusesHeaderInjection) {
    TnvHTTPRequest r;
    // Refused as names are the empty text, a space, a colon, a line break and a letter outside
    // ASCII.
    for (auto bad : {u"", u"X Y", u"X:Y", u"X\r\nY", u"Ä"})
        EXPECT_THROW(r.SetHeader(bad, "v"), EArgumentException);
    for (AnsiString bad :
         {AnsiString("a\r\nInjected: 1"), AnsiString("a\nb"), AnsiString("a\0b", 3)})
        EXPECT_THROW(r.SetHeader(u"X-Ok", bad), EArgumentException);
    // Colons, spaces and tabs are allowed in a value; only the name is held to the stricter rule.
    EXPECT_NO_THROW(r.SetHeader(u"X-Ok", "a: b\tc"));
    // The command text gets the same check, since a line break in it would let it run on into
    // further header lines.
    EXPECT_THROW(r.SetCommandStr("GET / HTTP/1.1\r\nX"), EArgumentException);
    TnvHTTPResponse resp;
    EXPECT_THROW(resp.SetHeader(u"Set-Cookie", "a\rb"), EArgumentException);
}

TEST(TnvHTTPRequest, CommandsAndTheirTexts) {
    TnvHTTPRequest r;
    // Unknown and None have no verb of their own, and a request that starts with them reads PUT.
    // Option and Options share one text, but Command() still returns the constant that was set.
    const struct {
        TnvHTTPCommands Command;
        const char *Text;
    } written[] = {{nvHC_Unknown, "PUT"},    {nvHC_None, "PUT"},        {nvHC_Get, "GET"},
                   {nvHC_Option, "OPTIONS"}, {nvHC_Options, "OPTIONS"}, {nvHC_Propfind, "PROPFIND"},
                   {nvHC_View, "VIEW"}};
    for (auto &w : written) {
        r.SetCommand(w.Command);
        EXPECT_EQ(r.CommandStr(), w.Text);
        EXPECT_EQ(r.Command(), w.Command);
    }
    // Text is stored in upper case. A verb without a constant keeps its text and reads as
    // nvHC_Unknown, and options maps to nvHC_Options, not to nvHC_Option.
    const struct {
        const char *Text;
        const char *Stored;
        TnvHTTPCommands Command;
    } read[] = {{"propfind", "PROPFIND", nvHC_Propfind},
                {"options", "OPTIONS", nvHC_Options},
                {"Put", "PUT", nvHC_Put},
                {"frobnicate", "FROBNICATE", nvHC_Unknown},
                {"", "", nvHC_Unknown}};
    for (auto &c : read) {
        r.SetCommandStr(c.Text);
        EXPECT_EQ(r.CommandStr(), c.Stored);
        EXPECT_EQ(r.Command(), c.Command) << c.Text;
    }
}

TEST(TnvHTTPRequest, RawHeaderBuildsTheStandardHeaders) {
    TnvHTTPRequest post;
    post.SetCommand(nvHC_Post);
    post.Authentication().AuthType = nvHAT_Basic;
    post.Authentication().UserName = u"us\u00e9r";
    post.Authentication().Password = u"pw";
    AnsiString raw = post.RawHeader();
    // Nobody set a content type, so a default is chosen by command: this one for Post,
    // application/octet-stream for the Get below.
    EXPECT_EQ(TnvNet::GetHttpRawHeaderValue("Content-Type", raw), "multipart/form-data");
    EXPECT_EQ(TnvNet::GetHttpRawHeaderValue("Content-Length", raw), "0");
    EXPECT_EQ(TnvNet::GetHttpRawHeaderValue("User-Agent", raw), "NORVIK 5.2");
    EXPECT_EQ(TnvNet::GetHttpRawHeaderValue("Accept-Encoding", raw), "gzip");
    // The accented letter goes in as the single byte E9, not as the two bytes of UTF-8.
    EXPECT_EQ(TnvNet::GetHttpRawHeaderValue("Authorization", raw),
              "Basic " + TnvBase64::StrToBase64("us\xe9r:pw", false));
    // What gets encoded is the digest's upper-case hexadecimal text, not its 16 raw bytes. The
    // body is empty here, so the digest is that of no input.
    EXPECT_EQ(TnvNet::GetHttpRawHeaderValue("Content-MD5", raw),
              TnvBase64::StrToBase64("D41D8CD98F00B204E9800998ECF8427E", false));
    const AnsiString date = TnvNet::GetHttpRawHeaderValue("Date", raw);
    // The current time cannot be compared, so only its form is: "Tue, 05 Mar 2024 06:07:08 GMT"
    // also has 29 characters.
    EXPECT_EQ(date.size(), 29u) << date;
    EXPECT_TRUE(date.ends_with(" GMT"));
    EXPECT_TRUE(raw.ends_with("\r\n"));
    // The blank line that ends a header block is not included; whoever sends the text has to add
    // it.
    EXPECT_FALSE(raw.ends_with("\r\n\r\n"));
    EXPECT_EQ(post.GetHeader(u"content-length"), "0"); // the headers stay set

    TnvHTTPRequest get;
    get.SetCommand(nvHC_Get);
    get.SetContentText("abc");
    get.Authentication().AuthType = nvHAT_Bearer;
    get.Authentication().Token = u"tok";
    raw = get.RawHeader();
    EXPECT_EQ(TnvNet::GetHttpRawHeaderValue("Content-Type", raw), "application/octet-stream");
    EXPECT_EQ(TnvNet::GetHttpRawHeaderValue("Content-Length", raw), "3");
    // RawHeader leaves the bearer token out of its text, while PrepareHeaders below does set it.
    // The two also use different User-Agent texts.
    EXPECT_EQ(TnvNet::GetHttpRawHeaderValue("Authorization", raw), "");
    // Clear drops headers and body but keeps the command and the credentials, as the token below
    // shows.
    get.Clear();
    get.PrepareHeaders();
    EXPECT_EQ(get.GetHeader(u"Authorization"), "Bearer tok");
    EXPECT_EQ(get.GetHeader(u"User-Agent"), "NORVIK ENTERPRISE");
    EXPECT_EQ(get.GetHeader(u"Content-MD5"), "");
    EXPECT_EQ(get.Command(), nvHC_Get); // Clear keeps the command
}

// The whole part of the number is the day and the fraction is the time: 6 h, 7 min and 8 s are
// 22028 of 86400 seconds. Days and hours are padded to two digits.
TEST(TnvHTTPRequest, HttpDateForm) {
    // 2024-03-05 06:07:08 UTC was a Tuesday.
    EXPECT_EQ(HTTPDate(45356.0 + (6 * 3600 + 7 * 60 + 8) / 86400.0),
              "Tue, 05 Mar 2024 06:07:08 GMT");
}

TEST(TnvHTTPRequest, LoadsFiles) {
    auto dir = std::filesystem::temp_directory_path() / ("nvnet_http_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "a.html", std::ios::binary) << "<p>";
    TnvHTTPRequest r;
    r.LoadFromFile((dir / "a.html").u16string());
    EXPECT_EQ(r.ContentText(), "<p>");
    EXPECT_EQ(r.ContentType(), u"text/html");
    // Loading a file that does not exist does not raise. The body stays, but the content type is
    // still set from the new extension, here to the fallback.
    r.LoadFromFile((dir / "missing.zzqq").u16string());
    EXPECT_EQ(r.ContentText(), "<p>");
    EXPECT_EQ(r.ContentType(), u"text/plain");
    std::filesystem::remove_all(dir);
}

TEST(TnvHTTPResponse, ClearAndRawHeaderParsing) {
    TnvHTTPResponse r;
    // A new response starts at 200, whereas Clear sets the code to 0.
    EXPECT_EQ(r.Code(), 200);
    r.SetCharSet("utf-8");
    // Mixes CR LF, a lone LF and a lone CR as line ends, and puts spaces around a value, which are
    // trimmed.
    r.SetRawHeader("HTTP/1.1 200 OK\r\nContent-Type:   text/html  \r\nContent-Encoding: gzip\n"
                   "Bad Name: x\rX-A: 1\r\n\r\n");
    r.ParseRawHeader();
    EXPECT_EQ(r.ContentType(), u"text/html");
    EXPECT_EQ(r.ContentEncoding(), u"gzip");
    EXPECT_EQ(r.GetHeader(u"x-a"), "1");
    TStrings *list = nullptr;
    r.GetHeaderList(list);
    std::unique_ptr<TStrings> owned(list);
    // Content-Type, Content-Encoding and X-A. The status line is no header, and the name with a
    // space in it is skipped without an error.
    EXPECT_EQ(list->GetCount(), 3);
    r.Clear();
    EXPECT_EQ(r.Code(), 0);
    EXPECT_EQ(r.ContentType(), u"");
    // Clear empties the parsed headers but leaves the character set and the raw header text alone.
    EXPECT_EQ(r.CharSet(), "utf-8");
    EXPECT_FALSE(r.RawHeader().empty());
    EXPECT_EQ(r.GetHeader(u"x-a"), "");
}

TEST(TnvHTTPResponse, DecodesGzipWithinItsLimit) {
    TnvHTTPResponse r;
    const AnsiString plain(100000, 'z');
    r.SetContentText(gzip(plain));
    // The encoding name is compared without regard to case.
    r.SetContentEncoding(u"GZip");
    r.DecodeContent();
    EXPECT_EQ(r.ContentText(), plain);
    // The encoding still says gzip after unpacking, so a second DecodeContent would try to unpack
    // the plain text.
    EXPECT_EQ(r.ContentEncoding(), u"GZip");

    r.SetContentText("not gzip");
    EXPECT_THROW(r.DecodeContent(), EZDecompressionError);
    AnsiString truncated = gzip(plain);
    // Half a stream raises; the part that could be unpacked is not passed off as the whole body.
    truncated.resize(truncated.size() / 2);
    r.SetContentText(truncated);
    EXPECT_THROW(r.DecodeContent(), EZDecompressionError);

    // A small body that unpacks beyond the limit raises instead of filling memory.
    r.MaxDecodedSize = 50000;
    const AnsiString bomb = gzip(plain);
    r.SetContentText(bomb);
    EXPECT_THROW(r.DecodeContent(), EZDecompressionError);
    // The limit of 50000 is below the 100000 bytes inside, and the failed call leaves the packed
    // body as it was.
    EXPECT_EQ(r.ContentText(), bomb);

    // The encoding decides, not the bytes: the body is still gzip data, yet with identity it is
    // left untouched.
    r.SetContentEncoding(u"identity");
    r.DecodeContent();
    EXPECT_EQ(r.ContentText(), bomb);
}

} // namespace
