// Script lock over the string cipher and the private Base64 class.
#include "system/internal/nvScriptTools.h"

#include "foundation/nvCase.h"
#include "foundation/nvDigits.h"
#include "system/internal/nvCipherToolsEvo3.h"
#include "system/internal/nvCipherToolsEvo3_base64.h"

#include <exception>
#include <string>

namespace nv::internal {

namespace {

void scriptToolsReplaceAll(AnsiString &s, const AnsiString &from, const AnsiString &to) {
    size_t pos = 0;
    while ((pos = s.find(from, pos)) != AnsiString::npos) {
        s.replace(pos, from.size(), to);
        pos += to.size();
    }
}

// Deciphers a locked form into its plain text "password#script"; raises what the layers
// below raise.
AnsiString decodeLocked(const AnsiString &script) {
    return TnvCipher::DecodeString(TnvBase64::Base64ToStr(script), GenPassKeyScript());
}

// Strict integer: optional sign, decimal digits or "$"/"0x" hexadecimal, nothing else.
bool strictInt(const String &s, int &out) {
    size_t i = 0;
    bool neg = false;
    if (i < s.size() && (s[i] == u'-' || s[i] == u'+'))
        neg = s[i++] == u'-';
    int base = 10;
    if (i < s.size() && s[i] == u'$') {
        base = 16;
        ++i;
    } else if (i + 1 < s.size() && s[i] == u'0' && (s[i + 1] == u'x' || s[i + 1] == u'X')) {
        base = 16;
        i += 2;
    }
    uint64_t magnitude = 0;
    if (!ParseDigits(StringView(s).substr(i), base, 0x80000000ull, magnitude))
        return false;
    int64_t v = static_cast<int64_t>(magnitude);
    if (neg)
        v = -v;
    if (v > 0x7FFFFFFF)
        return false;
    out = int(v);
    return true;
}

} // namespace

AnsiString GenPassKeyScript() {
    static constexpr char kTwo[] = "47";
    static constexpr char kNine[] = "210965338";
    return std::to_string(60913) + kTwo + kNine + std::to_string(8821);
}

AnsiString TnvScriptTools::LockScript(const AnsiString &Script, const AnsiString &Password) {
    AnsiString escaped = Password;
    scriptToolsReplaceAll(escaped, "#", "&num;");
    const AnsiString plain = escaped + "#" + Script;
    return TnvBase64::StrToBase64(TnvCipher::EncodeString(plain, GenPassKeyScript()), false);
}

AnsiString TnvScriptTools::UnlockScript(const AnsiString &Script, bool Secured) {
    if (!Secured || Script.empty())
        return Script;
    const AnsiString cipher = TnvBase64::Base64ToStr(Script);
    try {
        const AnsiString plain = TnvCipher::DecodeString(cipher, GenPassKeyScript());
        const size_t hash = plain.find('#');
        return hash == AnsiString::npos ? plain : plain.substr(hash + 1);
    } catch (const std::exception &) {
        return cipher; // the caller fails later when it compiles this text
    }
}

bool TnvScriptTools::VerifySecuredScript(const AnsiString &Script) {
    try {
        decodeLocked(Script);
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

AnsiString TnvScriptTools::GetScriptPassword(const AnsiString &Script) {
    try {
        const AnsiString plain = decodeLocked(Script);
        const size_t hash = plain.find('#');
        if (hash == AnsiString::npos)
            return {};
        AnsiString pw = plain.substr(0, hash);
        scriptToolsReplaceAll(pw, "&num;", "#");
        return pw;
    } catch (const std::exception &) {
        return {};
    }
}

bool TnvScriptTools::IsScriptProtected(const AnsiString &Script) {
    try {
        const AnsiString plain = decodeLocked(Script);
        const size_t hash = plain.find('#');
        return hash != AnsiString::npos && hash > 0;
    } catch (const std::exception &) {
        return false;
    }
}

bool TnvScriptTools::IsR8Script(String &Script) {
    return Script.find(u"\r\n") == String::npos && Script.size() > 2 && Script[0] == u'/' &&
           Script[1] != u'/';
}

int TnvScriptTools::GetSourceLineFromException(const String &Msg) {
    const size_t at = UpperCaseW(Msg).find(u"SOURCE POSITION");
    if (at == String::npos)
        return -1;
    String rest = Msg.substr(at + 1);
    if (const size_t colon = rest.find(u':'); colon != String::npos)
        rest.erase(0, colon + 1);
    size_t b = 0;
    while (b < rest.size() && rest[b] == u' ')
        ++b;
    rest.erase(0, b);
    const size_t comma = rest.find(u',');
    const String number = comma == String::npos ? String() : rest.substr(0, comma);
    int line = -1;
    return strictInt(number, line) ? line : -1;
}

} // namespace nv::internal
