// Multipart bodies, the minifiers and the XSS filter of TnvNet.
#include "net/nvNet.h"

#include "foundation/nvExceptions.h"
#include "foundation/nvUnicode.h"

#include <gtest/gtest.h>

#include <random>

using namespace nv;

namespace {

const AnsiString kBody =
    "--XyZ\r\n"
    "Content-Disposition: form-data; name=\"averyveryverylongfieldname\"\r\n"
    "junk line without colon\r\n"
    "\r\n"
    "value one\r\n"
    "--XyZ\r\n"
    "Content-Disposition: form-data; filename=\"f\\\"1.txt\"; name=\"File\"\r\n"
    "Content-Type: Text/Plain\r\n"
    "\r\n"
    "line1\r\nline2\r\n"
    "--XyZ--\r\n";

TEST(TnvNetMultipart, SplitsABodyIntoItsParts) {
    AnsiString body = kBody;
    TMultiParts parts;
    ASSERT_TRUE(TnvNet::ParseMultiPartData(body, parts, true));
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].Name, "averyveryverylongfieldname");
    EXPECT_EQ(parts[0].FileName, u"");
    EXPECT_EQ(parts[0].Data, "value one");
    EXPECT_EQ(parts[0].Header.size(), 1u);
    EXPECT_EQ(parts[0].Header.size(), 1u);
    EXPECT_EQ(parts[1].Name, "File");
    EXPECT_EQ(parts[1].SORTL, "FILE");
    EXPECT_EQ(parts[1].FileName, u"f\"1.txt");
    EXPECT_EQ(parts[1].CType, "text/plain");
    EXPECT_EQ(parts[1].Data, "line1\r\nline2");
    ASSERT_EQ(parts[1].Header.size(), 2u);
    EXPECT_EQ(parts[1].Header[1].Key, u"CONTENT-TYPE");
    EXPECT_EQ(parts[1].Header[1].Value, u"Text/Plain");

    EXPECT_EQ(TnvNet::GetMultiPartId(parts, "file"), 1);
    EXPECT_EQ(TnvNet::GetMultiPartData(parts, "AVERYVERYVERYLONGFIELDNAME", "-"), "value one");
    EXPECT_EQ(TnvNet::GetMultiPartData(parts, "absent", "-"), "-");
    EXPECT_EQ(TnvNet::GetMultiPartHeaderValue(parts[1], u"content-type", u"-"), u"Text/Plain");
    EXPECT_EQ(TnvNet::GetMultiPartHeaderValue(parts[1], u"x", u"-"), u"-");

    TMultiParts keepCase;
    ASSERT_TRUE(TnvNet::ParseMultiPartData(body, keepCase, false));
    EXPECT_EQ(keepCase[1].CType, "Text/Plain");
}

TEST(TnvNetMultipart, HandlesEdgeBodies) {
    const struct {
        const char *Body;
        bool Ok;
        size_t Parts;
    } cases[] = {
        {"", false, 0},
        {"\r\n\r\n", false, 0},
        {"--b", true, 0},
        {"--b\r\n\r\nx\r\n--b--", true, 1},            // empty header block
        {"--b\r\nA: 1\r\n\r\n\r\n--b--\r\n", true, 1}, // empty content
        {"--b\r\nA: 1\r\nno blank line\r\n--b--", false, 0},
        {"--b\r\nA: 1\r\n\r\nunclosed", true, 0},
        {"--b\r\n\r\n--b\r\n\r\n--b", true, 2},
    };
    for (const auto &c : cases) {
        AnsiString body = c.Body;
        TMultiParts parts;
        EXPECT_EQ(TnvNet::ParseMultiPartData(body, parts, false), c.Ok) << c.Body;
        EXPECT_EQ(parts.size(), c.Parts) << c.Body;
    }
}

TEST(TnvNetMultipart, LargePartsAcrossReadBlocks) {
    // Contents around the parser's 256 KiB read block, so the boundary and the CR LF before
    // it fall on both sides of a block edge.
    const size_t block = size_t(256) << 10;
    for (size_t size :
         {block - 4, block - 3, block - 2, block - 1, block, block + 1, 2 * block + 3}) {
        const AnsiString content(size, 'x');
        AnsiString body = "--b\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n" + content +
                          "\r\n--b\r\nX: 1\r\n\r\nz\r\n--b--";
        TMultiParts parts;
        ASSERT_TRUE(TnvNet::ParseMultiPartData(body, parts, false)) << size;
        ASSERT_EQ(parts.size(), 2u) << size;
        EXPECT_EQ(parts[0].Data.size(), size);
        EXPECT_EQ(parts[0].Data, content) << size;
        EXPECT_EQ(parts[1].Data, "z");
    }
}

TEST(TnvNetMultipart, RandomBodiesNeverBreakTheParser) {
    std::mt19937 rng(7);
    const char alphabet[] = "-b\r\n:\"=; nameNAMEfilename";
    for (int round = 0; round < 3000; ++round) {
        AnsiString body = "--b\r\n";
        size_t len = rng() % 80;
        for (size_t i = 0; i < len; ++i)
            body += alphabet[rng() % (sizeof alphabet - 1)];
        TMultiParts parts;
        TnvNet::ParseMultiPartData(body, parts, round % 2 == 0);
        for (auto &p : parts)
            EXPECT_LE(p.Data.size(), body.size());
    }
}

TEST(TnvNetMinify, CompressesStyleSheets) {
    EXPECT_EQ(TnvNet::CompressCSS(u"/*! keep */\r\na {\r\n  color: red; /* drop */\n}\n"),
              u"\r\n/*! keep */\r\n a { color: red;  }  ");
    // "/*/" is closed by its own "*" and "/".
    EXPECT_EQ(TnvNet::CompressCSS(u"a/**/b /*/ c */d"), u"ab  c */d ");
    // A removal that joins "/" and "*" opens a new comment.
    EXPECT_EQ(TnvNet::CompressCSS(u"x//**/*y*/z"), u"xz ");
    // An unclosed comment is kept as text.
    EXPECT_EQ(TnvNet::CompressCSS(u"a /* open"), u"a /* open ");
    EXPECT_EQ(TnvNet::CompressCSS(u"/*! open"), u"/*! open ");
    EXPECT_EQ(TnvNet::CompressCSS(u""), u" ");
    String many, expected;
    for (int i = 0; i < 12; ++i) {
        many += u"/*!" + String(1, char16_t(u'a' + i)) + u"*/.";
        expected += u"\r\n/*!" + String(1, char16_t(u'a' + i)) + u"*/\r\n.";
    }
    EXPECT_EQ(TnvNet::CompressCSS(many), expected + u" ");
}

TEST(TnvNetMinify, CompressesScripts) {
    const struct {
        const char16_t *In;
        const char16_t *Out;
    } cases[] = {
        {u"var a = \"http://x\"; // note\nvar b = 1;", u"var a = \"http://x\"; var b = 1;"},
        {u"x = (a + b) / 2; // half", u"x = (a + b) / 2;"},
        {u"r = /ab\\/c/g; // re", u"r = /ab\\/c/g;"},
        {u"s = \"a \\\" // b\";", u"s = \"a \\\" // b\";"},
        {u"a; /* block\n still */ b;", u"a; b;"},
        {u"/*! keep */\nfoo();", u"/*! keep */ foo();"},
        {u"a(); /*! k */ b();", u"a(); \r\n/*! k */\r\n  b();"},
        {u"return /x/.test(s);", u"return /x/.test(s);"},
        {u"a = 1; /* never closed\nb = 2;", u"a = 1;"},
        {u"", u""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TnvNet::CompressJavaScript(c.In), c.Out) << StringToUtf8(c.In);
}

TEST(TnvNetMinify, RandomTextNeverBreaksTheMinifiers) {
    std::mt19937 rng(11);
    const char16_t alphabet[] = u"/*!'\"\\\r\n ab=(r";
    for (int round = 0; round < 3000; ++round) {
        String s;
        size_t len = rng() % 60;
        for (size_t i = 0; i < len; ++i)
            s += alphabet[rng() % (sizeof alphabet / sizeof alphabet[0] - 1)];
        TnvNet::CompressCSS(s);
        TnvNet::CompressJavaScript(s);
    }
}

TEST(TnvNetXSS, RejectsPatternsAndEscapes) {
    auto check = [](const String &s, bool full = false, const String &flags = u"") {
        return TnvNet::XSSProtection(s, false, false, u"", full, flags);
    };
    EXPECT_THROW(check(u"&#60;script>alert(1)"), Exception);
    EXPECT_THROW(check(u"<SCRIPT src=x>"), Exception);
    EXPECT_THROW(check(u"java script:"), Exception); // blanks are removed
    EXPECT_THROW(check(u"&#x3c;scr&#105;pt"), Exception);
    EXPECT_THROW(check(u"<iframe>", true), Exception);
    EXPECT_NO_THROW(check(u"<iframe>"));
    EXPECT_THROW(check(u"hello", false, u"\"ell\""), Exception);
    EXPECT_EQ(check(u"plain text 100"), u"plain text 100");
    EXPECT_EQ(check(u"   "), u"   ");
    try {
        check(u"<script>");
        FAIL();
    } catch (const Exception &e) {
        EXPECT_EQ(e.Message(), u"found possible XSS attack!");
    }

    EXPECT_EQ(TnvNet::XSSProtection(u"a<b>&;#\"'()/", true, false, u"", false, u""),
              u"a&lt;b&gt;&amp;&#59;&#35;&quot;&#39;&#40;&#41;&#47;");
    EXPECT_EQ(TnvNet::XSSProtection(u"1<2 (x)", true, false, u"<", false, u""), u"1<2 &#40;x&#41;");
    EXPECT_THROW(TnvNet::XSSProtection(u"1<2", true, true, u"", false, u""), Exception);
    EXPECT_EQ(TnvNet::XSSProtection(u"12", true, true, u"", false, u""), u"12");
}

} // namespace
