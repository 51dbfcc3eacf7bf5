// String cipher, logon encoding, URL parameters, DCW scrambler and pass keys.
#include "system/internal/nvCipherToolsEvo3.h"

#include "foundation/nvCase.h"
#include "foundation/nvExceptions.h"
#include "foundation/nvSysUtils.h"
#include "foundation/nvUnicode.h"
#include "system/internal/nvCipherToolsEvo3_base64.h"
#include "system/internal/nvCipherToolsEvo3_datetime.h"
#include "system/internal/nvDES.h"

#include <cmath>
#include <string>

namespace nv::internal {

namespace {

// The gate text: key builders answer only to it.
constexpr char kGate[] = "k7q2m9x4w1p8z3n6v5b0c2h7j4r9t1y6u3e8s5a0d2f7g4l9o1i6k3q8m5x2w7p0z4t";
static_assert(sizeof kGate - 1 == 67);

bool isGate(const AnsiString &s) {
    return s == kGate;
}

AnsiString join5(long long a, long long b, long long c, long long d, long long e) {
    return std::to_string(a) + std::to_string(b) + std::to_string(c) + std::to_string(d) +
           std::to_string(e);
}

AnsiString logonKey() {
    return TnvCipher::GenPassKeyLogon(kGate);
}

AnsiString modeKey(TnvCipherEncoding e) {
    switch (e) {
    case nvCIPHENC_Mega:
        return TnvCipher::GenPassKeyMega(kGate);
    case nvCIPHENC_Service:
        return TnvCipher::GenPassKeyService(kGate);
    case nvCIPHENC_Internal:
        return TnvCipher::GenPassKeyInternal(kGate);
    default:
        return {};
    }
}

// DCW scrambler tables: 71 source characters, 71 target entries (6 of two characters; the
// digits select key rows), 10 key rows of 8 digits.
constexpr char16_t kDcwSource[] =
    u"QwErTyUiOpAsDfGhJkLzXcVbNm0987654321qWeRtYuIoPaSdFgHjKlZxCvBnM-_.!~*()'";
static_assert(sizeof kDcwSource / sizeof(char16_t) - 1 == 71);
const char16_t *const kDcwTarget[71] = {
    u"a", u"b", u"c", u"d", u"e", u"f",  u"g",  u"h",  u"i",  u"j",  u"k", u"l", u"m", u"n", u"o",
    u"p", u"q", u"r", u"s", u"t", u"u",  u"v",  u"w",  u"x",  u"y",  u"z", u"0", u"1", u"2", u"3",
    u"4", u"5", u"6", u"7", u"8", u"9",  u"A",  u"B",  u"C",  u"D",  u"E", u"F", u"G", u"H", u"I",
    u"J", u"K", u"L", u"M", u"N", u"O",  u"P",  u"Q",  u"R",  u"S",  u"T", u"U", u"V", u"W", u"X",
    u"Y", u"Z", u"-", u"_", u".", u"ae", u"oe", u"ue", u"AE", u"OE", u"UE"};
constexpr const char *kDcwRows[10] = {"31415926", "27182818", "14142135", "17320508", "22360679",
                                      "16180339", "57721566", "69314718", "30102999", "47712125"};

int dcwSourceIndex(char16_t c) { // 1-based, 0 when absent
    for (int k = 0; k < 71; ++k)
        if (kDcwSource[k] == c)
            return k + 1;
    return 0;
}

// The string cipher: DES in ECB mode keyed with PassKey, texts carried in the transport form.
void keyStringCipher(TDES &des, const AnsiString &PassKey) {
    des.CipherMode = ECB;
    des.StringMode = smEncode;
    des.InitialiseString(PassKey);
}

String utf8OrAnsi(const AnsiString &bytes) {
    String out;
    if (TryUtf8ToString(bytes, out))
        return out;
    return AnsiToString(bytes);
}

// Replaces every non-overlapping occurrence of `from` (left to right) by `to`.
bool replaceAll(AnsiString &s, const AnsiString &from, const AnsiString &to) {
    size_t pos = s.find(from);
    if (pos == AnsiString::npos)
        return false;
    AnsiString out;
    out.reserve(s.size());
    size_t last = 0;
    while (pos != AnsiString::npos) {
        out.append(s, last, pos - last);
        out += to;
        last = pos + from.size();
        pos = s.find(from, last);
    }
    out.append(s, last, AnsiString::npos);
    s = std::move(out);
    return true;
}

const TnvCipherUrlParam *findItem(const TnvCipherUrlParams &items, const char16_t *upperName) {
    for (const auto &it : items)
        if (it.Param == upperName)
            return &it;
    return nullptr;
}

struct SplitResult {
    TnvCipherUrlParams items;
    std::vector<AnsiString> rawWithPlus; // each item's raw value before "+" became a blank
};

SplitResult splitQuery(const AnsiString &query) {
    SplitResult r;
    AnsiString s = query;
    for (char &c : s)
        if (c == '+')
            c = ' ';
    s += '&';
    const AnsiString orig = query + '&';
    size_t start = 0;
    while (start < s.size()) {
        const size_t amp = s.find('&', start);
        const AnsiString piece = s.substr(start, amp - start);
        const AnsiString origPiece = orig.substr(start, amp - start);
        start = amp + 1;
        TnvCipherUrlParam item;
        const size_t eq = piece.find('=');
        const AnsiString name = piece.substr(0, eq);
        const AnsiString raw = eq == AnsiString::npos ? AnsiString() : piece.substr(eq + 1);
        item.Param = Trim(UpperCaseW(utf8OrAnsi(UrlDecodeChars(name))));
        item.RawValue = UrlDecodeChars(raw);
        item.Value = AnsiToString(item.RawValue);
        item.Encoding = nvCIPHENC_None;
        r.items.push_back(std::move(item));
        r.rawWithPlus.push_back(eq == AnsiString::npos ? AnsiString()
                                                       : UrlDecodeChars(origPiece.substr(eq + 1)));
    }
    return r;
}

} // namespace

AnsiString GenPassKeyPrivate() {
    return join5(70211, 3, 445912, 81, 2706);
}

AnsiString UrlEncodeChars(const AnsiString &S) {
    static const char hex[] = "0123456789ABCDEF";
    AnsiString out;
    out.reserve(S.size() + S.size() / 2);
    for (char ch : S) {
        const uint8_t c = uint8_t(ch);
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '*' || c == '-' || c == '.' || c == '_';
        if (keep) {
            out += ch;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

AnsiString UrlDecodeChars(const AnsiString &S) {
    if (S.find('%') == AnsiString::npos)
        return S;
    static const char hex[] = "0123456789ABCDEF";
    AnsiString s = S;
    for (int c = 255; c >= 0; --c) {
        const char pat[4] = {'%', hex[c >> 4], hex[c & 15], '\0'};
        replaceAll(s, pat, AnsiString(1, char(c)));
    }
    return s;
}

AnsiString TnvCipher::EncodeString(const AnsiString &EncString, const AnsiString &PassKey) {
    if (EncString.empty() || PassKey.empty())
        return {};
    TDES des;
    keyStringCipher(des, PassKey);
    AnsiString out;
    des.EncString(EncString, out);
    return out;
}

AnsiString TnvCipher::DecodeString(const AnsiString &EncString, const AnsiString &PassKey) {
    if (EncString.empty() || PassKey.empty())
        return {};
    TDES des;
    keyStringCipher(des, PassKey);
    AnsiString out;
    des.DecString(EncString, out);
    return out;
}

AnsiString TnvCipher::EncodePrivateString(const AnsiString &EncString, const AnsiString &PassKey) {
    if (PassKey.empty())
        return {};
    return EncodeString(EncString, GenPassKeyPrivate() + PassKey);
}

AnsiString TnvCipher::DecodePrivateString(const AnsiString &EncString, const AnsiString &PassKey) {
    if (PassKey.empty())
        return {};
    return DecodeString(EncString, GenPassKeyPrivate() + PassKey);
}

AnsiString TnvCipher::EncodeLogon(const AnsiString &EncString) {
    if (EncString.empty())
        return {};
    return EncodeString("$$$" + EncString, logonKey());
}

AnsiString TnvCipher::DecodeLogon(const AnsiString &EncString) {
    try {
        const AnsiString s = DecodeString(EncString, logonKey());
        if (s.compare(0, 3, "$$$") == 0)
            return s.substr(3);
        return EncString;
    } catch (const std::exception &) {
        return {};
    }
}

String TnvCipher::DCWEncDecoder(const String &Value) {
    const String v = Trim(Value);
    String result;
    if (v.empty())
        return result;
    int row = 0;
    if (const int k = dcwSourceIndex(v.back()); k > 0) {
        const String t = kDcwTarget[k - 1];
        if (t.size() == 1 && t[0] >= u'0' && t[0] <= u'9')
            row = t[0] - u'0';
    }
    int i = 0;
    for (char16_t c : v) {
        const int k = dcwSourceIndex(c);
        if (k == 0)
            continue;
        if (++i == 9)
            i = 1;
        const int d = kDcwRows[row][i - 1] - '0';
        int m = k - d;
        if (m <= 0)
            m += 71;
        result += kDcwTarget[m - 1];
    }
    return result;
}

AnsiString TnvCipher::EncodeUrlParams(const std::vector<String> &Parameters,
                                      TnvCipherEncoding Encoding) {
    return EncodeUrlParamsAt(Parameters, Encoding, TnvDateTime::NowLocal());
}

AnsiString EncodeUrlParamsAt(const std::vector<String> &Parameters, TnvCipherEncoding Encoding,
                             double BuildTime) {
    AnsiString body;
    if (Encoding == nvCIPHENC_Mega || Encoding == nvCIPHENC_Service ||
        Encoding == nvCIPHENC_Internal) {
        const AnsiString inner = EncodeUrlParamsAt(Parameters, nvCIPHENC_Base64, BuildTime);
        const AnsiString stamp = TnvDateTime::DateTimeToTimeStampStr(BuildTime, false);
        const AnsiString plain = inner + "&buildtime=" + TnvBase64::StrToBase64(stamp, false);
        body = "data=" +
               TnvBase64::StrToBase64(TnvCipher::EncodeString(plain, modeKey(Encoding)), false);
    } else {
        for (size_t i = 0; i < Parameters.size(); ++i) {
            const String &p = Parameters[i];
            const size_t eq = p.find(u'=');
            const AnsiString name = StringToUtf8(p.substr(0, eq));
            AnsiString value = eq == String::npos ? AnsiString() : StringToUtf8(p.substr(eq + 1));
            switch (Encoding) {
            case nvCIPHENC_Base64:
                value = TnvBase64::StrToBase64(value, false);
                break;
            case nvCIPHENC_Strong:
                value = TnvBase64::StrToBase64(TnvCipher::EncodeLogon(value), false);
                break;
            case nvCIPHENC_DCW:
                throw Exception(std::string_view("unsupported encoding"));
            default:
                break;
            }
            if (i > 0)
                body += '&';
            body += UrlEncodeChars(name);
            if (eq != String::npos)
                body += '=';
            if (!value.empty())
                body += UrlEncodeChars(value);
        }
    }
    static const char *const prefixes[] = {"",
                                           "encoding=base64",
                                           "encoding=strong",
                                           "encoding=mega",
                                           "encoding=dcw",
                                           "encoding=service",
                                           "encoding=internal"};
    AnsiString result = Encoding <= nvCIPHENC_Internal ? prefixes[Encoding] : "";
    if (!result.empty() && !body.empty())
        result += '&';
    return result + body;
}

TnvCipherUrlParams TnvCipher::DecodeUrlParams(const AnsiString &UrlParamStr,
                                              TnvCipherEncoding &Encoding) {
    if (UrlParamStr.empty())
        return {};
    SplitResult split = splitQuery(UrlParamStr);
    TnvCipherUrlParams &items = split.items;

    Encoding = nvCIPHENC_None;
    if (const auto *enc = findItem(items, u"ENCODING")) {
        const String v = UpperCaseW(enc->Value);
        if (v == u"MEGA")
            Encoding = nvCIPHENC_Mega;
        else if (v == u"INTERNAL")
            Encoding = nvCIPHENC_Internal;
        else if (v == u"BASE64" || v == u"B64")
            Encoding = nvCIPHENC_Base64;
        else if (v == u"STRONG")
            Encoding = nvCIPHENC_Strong;
        else if (v == u"SERVICE")
            Encoding = nvCIPHENC_Service;
        else if (v == u"DCW")
            Encoding = nvCIPHENC_DCW;
    }

    if (Encoding == nvCIPHENC_Mega || Encoding == nvCIPHENC_Service ||
        Encoding == nvCIPHENC_Internal) {
        if (items.size() < 2)
            return items;
        // The "data" value is Base64 written without percent coding: its "+" signs are kept
        // here instead of being read as blanks.
        AnsiString data;
        for (size_t i = 0; i < items.size(); ++i)
            if (items[i].Param == u"DATA") {
                data = split.rawWithPlus[i];
                break;
            }
        const AnsiString plain = DecodeString(TnvBase64::Base64ToStr(data), modeKey(Encoding));
        TnvCipherEncoding innerEncoding = nvCIPHENC_None;
        TnvCipherUrlParams inner = DecodeUrlParams(plain, innerEncoding);
        if (Encoding == nvCIPHENC_Internal) {
            const auto *bt = findItem(inner, u"BUILDTIME");
            const AnsiString stamp = bt ? StringToUtf8(bt->Value) : AnsiString();
            if (TnvDateTime::NowLocal() - TnvDateTime::TimeStampStrToDateTime(stamp) >= 1.0)
                throw Exception(std::string_view("url expired"));
        }
        return inner;
    }

    for (auto &it : items) {
        if (it.Param == u"ENCODING")
            continue;
        it.Encoding = Encoding;
        switch (Encoding) {
        case nvCIPHENC_Base64:
            it.Value = Trim(utf8OrAnsi(TnvBase64::Base64ToStr(it.RawValue)));
            break;
        case nvCIPHENC_Strong:
            it.Value = Trim(utf8OrAnsi(DecodeLogon(TnvBase64::Base64ToStr(it.RawValue))));
            break;
        case nvCIPHENC_DCW:
            it.Value = Trim(DCWEncDecoder(utf8OrAnsi(it.RawValue)));
            break;
        default:
            it.Value = Trim(utf8OrAnsi(it.RawValue));
            break;
        }
    }
    return items;
}

AnsiString TnvCipher::GenPassKeyMega(const AnsiString &SecuID) {
    if (!isGate(SecuID))
        return {};
    return join5(llround(1733.0 * 3.25), 90412, 7, llround(std::sqrt(2.0) * 100000.0), 5581);
}

AnsiString TnvCipher::GenPassKeyService(const AnsiString &SecuID) {
    if (!isGate(SecuID))
        return {};
    return join5(33017, llround(271.8281 * 11.0), 640, 12, llround(9999.0 / 7.0));
}

AnsiString TnvCipher::GenPassKeyInternal(const AnsiString &SecuID) {
    if (!isGate(SecuID))
        return {};
    return join5(8, llround(314.159265 * 21.0), 57002, 4417, llround(1e6 / 3.0));
}

AnsiString TnvCipher::GenPassKeyLogon(const AnsiString &SecuID) {
    if (!isGate(SecuID))
        return {};
    return AnsiString("418093275610942") + std::to_string(17);
}

AnsiString TnvCipher::GenerateCommonEncryptionKey(const AnsiString &SecuID) {
    if (!isGate(SecuID))
        return {};
    AnsiString k(16, ' ');
    for (int i = 0; i < 16; ++i)
        k[size_t(i)] = char('A' + (i * 7 + 3) % 26);
    return k;
}

AnsiString TnvCipher::GenerateCommonSecurityKey(const AnsiString &SecuID) {
    if (!isGate(SecuID))
        return {};
    static constexpr char kStored[] =
        "pd8Kx2Lm4Qr7Tv1Wz5Bn9Cs3Fh6Jk0Gy8Ue2Ia4Ob7Rd1Sf5Tg9Vh3Wj6Xk0Yl8Zm2Nq";
    static_assert(sizeof kStored - 1 >= 67);
    AnsiString k(67, ' ');
    for (size_t i = 0; i < 67; ++i)
        k[i] = char(kStored[i] + ((i % 2) ? -1 : 1));
    return k;
}

} // namespace nv::internal
