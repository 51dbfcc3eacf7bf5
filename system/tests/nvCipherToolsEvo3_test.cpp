#include "system/internal/nvCipherToolsEvo3.h"
#include "system/internal/nvCipherToolsEvo3_base64.h"
#include "system/internal/nvCipherToolsEvo3_datetime.h"
#include "system/internal/nvDES.h"

#include <gtest/gtest.h>

#include <random>

using namespace nv;
using namespace nv::internal;

TEST(nvCipher, StringCipherAndPrivateStrings) {
    EXPECT_EQ(TnvCipher::EncodeString("", "key"), "");
    EXPECT_EQ(TnvCipher::EncodeString("text", ""), "");
    EXPECT_EQ(TnvCipher::DecodeString("", "key"), "");
    const AnsiString c = TnvCipher::EncodeString("hello world", "key");
    EXPECT_EQ(c.size(), 22u); // 16 cipher bytes in the text transport
    EXPECT_EQ(TnvCipher::DecodeString(c, "key"), "hello world");
    EXPECT_THROW(TnvCipher::DecodeString("not valid!", "key"), EConvertError);
    EXPECT_THROW(TnvCipher::DecodeString("abc", "key"), EInputError);

    EXPECT_EQ(TnvCipher::EncodePrivateString("secret", ""), "");
    EXPECT_EQ(TnvCipher::DecodePrivateString("whatever", ""), "");
    const AnsiString p = TnvCipher::EncodePrivateString("secret", "pw");
    EXPECT_NE(p, TnvCipher::EncodeString("secret", "pw"));
    EXPECT_EQ(TnvCipher::DecodePrivateString(p, "pw"), "secret");
}

TEST(nvCipher, LogonEncoding) {
    EXPECT_EQ(TnvCipher::EncodeLogon(""), "");
    for (const AnsiString &s :
         std::vector<AnsiString>{"a", "pass word", "p\xE4ss#$$$", AnsiString(40, 'x')}) {
        const AnsiString enc = TnvCipher::EncodeLogon(s);
        EXPECT_NE(enc, s);
        EXPECT_EQ(TnvCipher::DecodeLogon(enc), s);
    }
    EXPECT_EQ(TnvCipher::DecodeLogon("plain password"), ""); // blank: not in the transport
    EXPECT_EQ(TnvCipher::DecodeLogon("Password1234"), "Password1234");
    EXPECT_EQ(TnvCipher::DecodeLogon("short"), "");
}

TEST(nvCipher, KeyBuildersAnswerOnlyToTheGate) {
    EXPECT_EQ(TnvCipher::GenPassKeyMega("x"), "");
    EXPECT_EQ(TnvCipher::GenPassKeyService(""), "");
    EXPECT_EQ(TnvCipher::GenPassKeyInternal("guess"), "");
    EXPECT_EQ(TnvCipher::GenPassKeyLogon("guess"), "");
    EXPECT_EQ(TnvCipher::GenerateCommonEncryptionKey("guess"), "");
    EXPECT_EQ(TnvCipher::GenerateCommonSecurityKey("guess"), "");
    EXPECT_FALSE(GenPassKeyPrivate().empty());
}

TEST(nvCipher, PercentCoding) {
    EXPECT_EQ(UrlEncodeChars("a%b c"), "a%25b%20c");
    EXPECT_EQ(UrlEncodeChars("AZaz09*-._~/+=&\xFF"), "AZaz09*-._%7E%2F%2B%3D%26%FF");
    EXPECT_EQ(UrlDecodeChars("a%2fb"), "a%2fb");
    EXPECT_EQ(UrlDecodeChars("a%2Fb%20c"), "a/b c");
    EXPECT_EQ(UrlDecodeChars("%2520"), " ");
    EXPECT_EQ(UrlDecodeChars("%2541"), "%41");
    std::mt19937 rng(4);
    for (int i = 0; i < 200; ++i) {
        AnsiString s(rng() % 40, '\0');
        for (auto &c : s)
            c = char(rng());
        const AnsiString enc = UrlEncodeChars(s);
        EXPECT_EQ(enc.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                        "0123456789*-._%"),
                  AnsiString::npos);
    }
}

TEST(nvCipher, EncodeUrlParams) {
    EXPECT_EQ(TnvCipher::EncodeUrlParams({u"name=a b", u"flag"}, nvCIPHENC_None),
              "name=a%20b&flag");
    EXPECT_EQ(TnvCipher::EncodeUrlParams({u"name=a b", u"flag"}, nvCIPHENC_Base64),
              "encoding=base64&name=YSBi&flag");
    EXPECT_EQ(TnvCipher::EncodeUrlParams({u"q=x=y"}, nvCIPHENC_None), "q=x%3Dy");
    EXPECT_EQ(TnvCipher::EncodeUrlParams({}, nvCIPHENC_None), "");
    EXPECT_EQ(TnvCipher::EncodeUrlParams({}, nvCIPHENC_Base64), "encoding=base64");
    EXPECT_EQ(TnvCipher::EncodeUrlParams({}, nvCIPHENC_DCW), "encoding=dcw");
    try {
        TnvCipher::EncodeUrlParams({u"a=1"}, nvCIPHENC_DCW);
        FAIL();
    } catch (const Exception &e) {
        EXPECT_STREQ(e.what(), "unsupported encoding");
    }
}

TEST(nvCipher, DecodeUrlParamsPlain) {
    TnvCipherEncoding enc = nvCIPHENC_Strong;
    EXPECT_TRUE(TnvCipher::DecodeUrlParams("", enc).empty());
    EXPECT_EQ(enc, nvCIPHENC_Strong);

    auto items = TnvCipher::DecodeUrlParams("a=1&b", enc);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(enc, nvCIPHENC_None);
    EXPECT_EQ(items[0].Param, u"A");
    EXPECT_EQ(items[0].Value, u"1");
    EXPECT_EQ(items[1].Param, u"B");
    EXPECT_EQ(items[1].Value, u"");

    items = TnvCipher::DecodeUrlParams("a=1&", enc);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1].Param, u"");
    items = TnvCipher::DecodeUrlParams("x=a+b", enc);
    EXPECT_EQ(items[0].Value, u"a b");
    items = TnvCipher::DecodeUrlParams("%20na%6de%20=%C3%A4", enc); // %6D is lower-case hex
    EXPECT_EQ(items[0].Param, u"NA%6DE");
    EXPECT_EQ(items[0].Value, u"\u00e4");
}

TEST(nvCipher, UrlParamsRoundTripInEveryMode) {
    const std::vector<String> params = {u"user=J\u00fcrgen", u"pw=a+b/c=d", u"empty=", u"flag"};
    for (TnvCipherEncoding mode : {nvCIPHENC_None, nvCIPHENC_Base64, nvCIPHENC_Strong,
                                   nvCIPHENC_Mega, nvCIPHENC_Service, nvCIPHENC_Internal}) {
        const AnsiString q = TnvCipher::EncodeUrlParams(params, mode);
        TnvCipherEncoding found = nvCIPHENC_None;
        const auto items = TnvCipher::DecodeUrlParams(q, found);
        EXPECT_EQ(found, mode) << q;
        const bool wrapped = mode >= nvCIPHENC_Mega;
        const TnvCipherEncoding itemMode = wrapped ? nvCIPHENC_Base64 : mode;
        const size_t first = mode == nvCIPHENC_None ? 0 : 1;
        ASSERT_EQ(items.size(), first + params.size() + (wrapped ? 1 : 0)) << q;
        if (first) {
            EXPECT_EQ(items[0].Param, u"ENCODING");
        }
        EXPECT_EQ(items[first].Param, u"USER");
        EXPECT_EQ(items[first].Value, u"J\u00fcrgen") << int(mode);
        EXPECT_EQ(items[first].Encoding, itemMode);
        EXPECT_EQ(items[first + 1].Value, u"a+b/c=d") << int(mode);
        EXPECT_EQ(items[first + 2].Value, u"");
        EXPECT_EQ(items[first + 3].Param, u"FLAG");
        if (wrapped) {
            EXPECT_EQ(items.back().Param, u"BUILDTIME");
        }
    }
}

TEST(nvCipher, InternalQueriesExpireAfterADay) {
    const double weekAgo = TnvDateTime::NowLocal() - 7.0;
    const double hourAgo = TnvDateTime::NowLocal() - 1.0 / 24.0;
    TnvCipherEncoding enc;
    EXPECT_EQ(
        TnvCipher::DecodeUrlParams(EncodeUrlParamsAt({u"a=1"}, nvCIPHENC_Internal, hourAgo), enc)
            .size(),
        3u);
    try {
        TnvCipher::DecodeUrlParams(EncodeUrlParamsAt({u"a=1"}, nvCIPHENC_Internal, weekAgo), enc);
        FAIL();
    } catch (const Exception &e) {
        EXPECT_STREQ(e.what(), "url expired");
    }
    // Mega and service queries do not expire.
    for (auto mode : {nvCIPHENC_Mega, nvCIPHENC_Service}) {
        const auto items =
            TnvCipher::DecodeUrlParams(EncodeUrlParamsAt({u"a=1"}, mode, weekAgo), enc);
        ASSERT_EQ(items.size(), 3u);
        EXPECT_EQ(items[1].Value, u"1");
    }
    // A wrapped mode with a single item is not decoded.
    EXPECT_EQ(TnvCipher::DecodeUrlParams("encoding=mega", enc).size(), 1u);
}

TEST(nvCipher, TimeStampStrings) {
    // 15 March 2023 10:30:00.000
    const double dt = 45000.0 + 10.5 / 24.0;
    EXPECT_EQ(TnvDateTime::DateTimeToTimeStampStr(dt, false), "000B4522h0240C840h");
    EXPECT_EQ(TnvDateTime::DateTimeToTimeStampStr(dt, true), "#738594#37800000");
    EXPECT_NEAR(TnvDateTime::TimeStampStrToDateTime("000B4522h0240C840h"), dt, 1e-9);
    EXPECT_NEAR(TnvDateTime::TimeStampStrToDateTime("#738594#37800000"), dt, 1e-9);
    EXPECT_EQ(TnvDateTime::DateTimeToTimeStampStr(-693592.0 - 1.0 / 86400.0, false),
              "00000002h000003E8h");
    EXPECT_EQ(TnvDateTime::TimeStampStrToDateTime(""), 0.0);
    EXPECT_THROW(TnvDateTime::TimeStampStrToDateTime("#0#0"), EConvertError);
    EXPECT_THROW(TnvDateTime::TimeStampStrToDateTime("00000000h00000000h"), EConvertError);
}

TEST(nvCipher, DcwScrambler) {
    // Characters outside the source alphabet are dropped; the result is deterministic and
    // uses the target alphabet only.
    EXPECT_EQ(TnvCipher::DCWEncDecoder(u"  "), u"");
    const String a = TnvCipher::DCWEncDecoder(u"Ab c9");
    EXPECT_EQ(a, TnvCipher::DCWEncDecoder(u"Abc9"));
    EXPECT_EQ(a.size() >= 4, true);
    TnvCipherEncoding enc;
    const auto items = TnvCipher::DecodeUrlParams("encoding=dcw&v=Abc9", enc);
    EXPECT_EQ(enc, nvCIPHENC_DCW);
    EXPECT_EQ(items[1].Value, a);
    EXPECT_EQ(items[1].Encoding, nvCIPHENC_DCW);
}

TEST(nvCipher, DamagedQueriesGiveErrorsNotCrashes) {
    std::mt19937 rng(77);
    const char *heads[] = {"encoding=mega&data=", "encoding=internal&data=", "encoding=strong&x=",
                           "encoding=dcw&x=", ""};
    for (int i = 0; i < 2000; ++i) {
        AnsiString tail(rng() % 60, '\0');
        for (auto &c : tail)
            c = char(rng());
        TnvCipherEncoding enc;
        try {
            TnvCipher::DecodeUrlParams(AnsiString(heads[i % 5]) + tail, enc);
        } catch (const Exception &) {
        }
        EXPECT_EQ(TnvCipher::DecodeLogon(tail).size() <= tail.size(), true);
    }
}
