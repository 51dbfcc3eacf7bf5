// Global script functions: text, encodings, hashes and identifiers.
#include "config/nvBase64.h"
#include "config/nvSQL.h"
#include "foundation/nvCase.h"
#include "foundation/nvConversion.h"
#include "foundation/nvExceptions.h"
#include "foundation/nvRegEx.h"
#include "foundation/nvStrings.h"
#include "scripting/nvScriptLibraries_common_internal.h"
#include "scripting/nvScriptLibraries_common_replace.h"
#include "system/internal/nvCipherToolsEvo3.h"
#include "system/nvMD5.h"
#include "system/nvToolsEvo2.h"

namespace nv::common_functions {

namespace {

bool sameAsciiNoCase(const AnsiString &a, const AnsiString &b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z')
            x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z')
            y = static_cast<unsigned char>(y + 32);
        if (x != y)
            return false;
    }
    return true;
}

bool sameWideNoCase(const String &a, const String &b) {
    return a.size() == b.size() && UpperCaseW(a) == UpperCaseW(b);
}

// Argument i as text without copying a string argument (holder keeps any converted value).
StringView strRef(const CallContext &ctx, int i, String &holder) {
    const Variant &v = ctx.GetInputArg(i).Deref();
    if (v.VType() == varUString || v.VType() == varOleStr)
        return v.RawString();
    holder = VarToStr(v);
    return holder;
}

// 1-based position of Part in Text at or after Offset; 0 when none or Offset is out of range.
int32_t posFrom(const String &Part, const String &Text, int64_t Offset) {
    if (Offset < 1 || Offset > int64_t(Text.size()) || Part.empty())
        return 0;
    const size_t p = Text.find(Part, size_t(Offset - 1));
    return p == String::npos ? 0 : int32_t(p + 1);
}

String wideCopy(const String &Text, int64_t First, int64_t Last) {
    const int64_t len = int64_t(Text.size());
    if (First < 1)
        First = 1;
    if (Text.empty() || Last < 1 || Last < First || First > len)
        return {};
    if (Last > len)
        Last = len;
    return Text.substr(size_t(First - 1), size_t(Last - First + 1));
}

String quotedStr(const String &s) {
    String out;
    out.reserve(s.size() + 2);
    out += u'\'';
    for (char16_t c : s) {
        out += c;
        if (c == u'\'')
            out += u'\'';
    }
    out += u'\'';
    return out;
}

// UTF-8 bytes decoded; each character must fit one byte.
AnsiString utf8ToLatin1(const AnsiString &bytes) {
    const String wide = Utf8ToString(bytes);
    AnsiString out;
    out.reserve(wide.size());
    for (char16_t c : wide) {
        if (c > 0xFF)
            throw EConvertError(std::string_view("Long string conversion error"));
        out += static_cast<char>(c);
    }
    return out;
}

// Each byte taken as the character of the same value, encoded as UTF-8.
AnsiString latin1ToUtf8(const AnsiString &bytes) {
    String wide;
    wide.reserve(bytes.size());
    for (unsigned char c : bytes)
        wide += static_cast<char16_t>(c);
    return StringToUtf8(wide);
}

using AnsiFn = AnsiString (*)(const AnsiString &);

// A function of one 8-bit text with an 8-bit result.
void addAnsi1(Library &Lib, const char16_t *name, AnsiFn fn, ResultKind kind = ResultKind::String) {
    Lib.AddFunction(
        name, 1, [fn](CallContext &ctx) { ctx.ReturnOutputArg(ansiResult(fn(ansiArg(ctx, 0)))); },
        kind);
}

} // namespace

void addText(Library &Lib) {
    Lib.AddFunction(
        u"Replace", 3,
        [](CallContext &ctx) {
            String holder[3];
            const StringView text = strRef(ctx, 0, holder[0]), from = strRef(ctx, 1, holder[1]),
                             to = strRef(ctx, 2, holder[2]);
            if (allAscii(text) && allAscii(from) && allAscii(to)) {
                ctx.ReturnOutputArg(Variant(widenAscii(replaceAll(
                    narrowAscii(text), narrowAscii(from), narrowAscii(to), sameAsciiNoCase))));
                return;
            }
            ctx.ReturnOutputArg(ansiResult(replaceAll(StringToAnsi(text), StringToAnsi(from),
                                                      StringToAnsi(to), sameAsciiNoCase)));
        },
        ResultKind::String);
    Lib.AddFunction(
        u"WideReplace", 3,
        [](CallContext &ctx) {
            String holder[3];
            const StringView text = strRef(ctx, 0, holder[0]), from = strRef(ctx, 1, holder[1]),
                             to = strRef(ctx, 2, holder[2]);
            // On 7-bit text the wide rule is the byte rule (ASCII case rules included).
            if (allAscii(text) && allAscii(from) && allAscii(to)) {
                ctx.ReturnOutputArg(Variant(widenAscii(replaceAll(
                    narrowAscii(text), narrowAscii(from), narrowAscii(to), sameAsciiNoCase))));
                return;
            }
            ctx.ReturnOutputArg(
                Variant(replaceAll(String(text), String(from), String(to), sameWideNoCase)));
        },
        ResultKind::WideString);
    Lib.AddFunction(
        u"PosEx", 3,
        [](CallContext &ctx) {
            ctx.ReturnOutputArg(
                Variant(posFrom(strArg(ctx, 0), strArg(ctx, 1), ctx.GetInputArg(2).AsInt64())));
        },
        ResultKind::Integer);
    Lib.AddFunction(
        u"WidePos", 2,
        [](CallContext &ctx) {
            ctx.ReturnOutputArg(Variant(posFrom(strArg(ctx, 0), strArg(ctx, 1), 1)));
        },
        ResultKind::Integer);
    Lib.AddFunction(
        u"WidePosEx", 3,
        [](CallContext &ctx) {
            ctx.ReturnOutputArg(
                Variant(posFrom(strArg(ctx, 0), strArg(ctx, 1), ctx.GetInputArg(2).AsInt64())));
        },
        ResultKind::Integer);
    Lib.AddFunction(
        u"WideCopy", 3,
        [](CallContext &ctx) {
            ctx.ReturnOutputArg(Variant(wideCopy(strArg(ctx, 0), ctx.GetInputArg(1).AsInt64(),
                                                 ctx.GetInputArg(2).AsInt64())));
        },
        ResultKind::WideString);
    Lib.AddFunction(
        u"WideUppercase", 1,
        [](CallContext &ctx) { ctx.ReturnOutputArg(Variant(UpperCaseW(strArg(ctx, 0)))); },
        ResultKind::WideString);
    Lib.AddFunction(
        u"WideLowercase", 1,
        [](CallContext &ctx) { ctx.ReturnOutputArg(Variant(LowerCaseW(strArg(ctx, 0)))); },
        ResultKind::WideString);
    // Returns its argument as it is: scripts rely on it keeping the blanks.
    Lib.AddFunction(
        u"WideTrim", 1, [](CallContext &ctx) { ctx.ReturnOutputArg(Variant(strArg(ctx, 0))); },
        ResultKind::WideString);
    Lib.AddFunction(
        u"QuotedStr", 1,
        [](CallContext &ctx) { ctx.ReturnOutputArg(Variant(quotedStr(strArg(ctx, 0)))); },
        ResultKind::String);

    addAnsi1(Lib, u"ClearLeadingZeros", &TnvStrings::ClearLeadingZeros);
    Lib.AddFunction(
        u"FillIntNull", 2,
        [](CallContext &ctx) {
            ctx.ReturnOutputArg(ansiResult(
                TnvStrings::FillIntNull(ctx.GetInputArgAsInteger(0), ctx.GetInputArgAsInteger(1))));
        },
        ResultKind::String);
    Lib.AddFunction(
        u"FillStrNull", 2,
        [](CallContext &ctx) {
            ctx.ReturnOutputArg(
                ansiResult(TnvStrings::FillStrNull(ansiArg(ctx, 0), ctx.GetInputArgAsInteger(1))));
        },
        ResultKind::String);
    Lib.AddFunction(
        u"IsNumeric", 1,
        [](CallContext &ctx) {
            ctx.ReturnOutputArg(Variant(TnvStrings::IsNumeric(strArg(ctx, 0), false, false)));
        },
        ResultKind::Boolean);
    Lib.AddFunction(
        u"CheckRegularExpressionOnStr", 2,
        [](CallContext &ctx) {
            const RegEx re(strArg(ctx, 0));
            ctx.ReturnOutputArg(Variant(re.isMatch(strArg(ctx, 1))));
        },
        ResultKind::Boolean);
    Lib.AddFunction(
        u"GetFromRegularExpression", 3,
        [](CallContext &ctx) {
            const RegEx re(strArg(ctx, 0));
            const String text = strArg(ctx, 1), separator = strArg(ctx, 2);
            String out;
            for (const RegExMatch &m : re.matchAll(text)) {
                out += m.group(0);
                out += separator;
            }
            ctx.ReturnOutputArg(Variant(std::move(out)));
        },
        ResultKind::String);

    addAnsi1(Lib, u"AsciiToAnsi", &TnvConversion::AsciiToAnsi);
    addAnsi1(Lib, u"AnsiToAscii", &TnvConversion::AnsiToAscii);
    addAnsi1(Lib, u"UTF8ToAnsiString", &utf8ToLatin1);
    Lib.AddFunction(
        u"UTF8StringToWideString", 1,
        [](CallContext &ctx) { ctx.ReturnOutputArg(Variant(Utf8ToString(ansiArg(ctx, 0)))); },
        ResultKind::WideString);
    // AnsiStringToUTF8 / AnsiStringToUTF8String and WideStringToUTF8 / WideStringToUTF8String
    // are one routine each.
    const engine::NativeFn ansiToUtf8 = [](CallContext &ctx) {
        ctx.ReturnOutputArg(ansiResult(latin1ToUtf8(ansiArg(ctx, 0))));
    };
    Lib.AddFunction(u"AnsiStringToUTF8", 1, ansiToUtf8, ResultKind::String);
    Lib.AddFunction(u"AnsiStringToUTF8String", 1, ansiToUtf8, ResultKind::String);
    const engine::NativeFn wideToUtf8 = [](CallContext &ctx) {
        ctx.ReturnOutputArg(ansiResult(StringToUtf8(strArg(ctx, 0))));
    };
    Lib.AddFunction(u"WideStringToUTF8", 1, wideToUtf8, ResultKind::WideString);
    Lib.AddFunction(u"WideStringToUTF8String", 1, wideToUtf8, ResultKind::WideString);
    addAnsi1(Lib, u"EncodeBase64",
             [](const AnsiString &s) { return TnvBase64::StrToBase64(s, false); });
    addAnsi1(Lib, u"DecodeBase64", &TnvBase64::Base64ToStr);
    addAnsi1(Lib, u"GetMD5FromString", &TnvMD5::GetMD5FromString);

    Lib.AddFunction(
        u"CreateGuidStr", 0,
        [](CallContext &ctx) { ctx.ReturnOutputArg(ansiResult(TnvTools::CreateGuidStr())); },
        ResultKind::String);
    Lib.AddFunction(
        u"CreateId", 0,
        [](CallContext &ctx) { ctx.ReturnOutputArg(ansiResult(TnvTools::CreateId().Str())); },
        ResultKind::String);
    Lib.AddFunction(
        u"SecureSQL", 1,
        [](CallContext &ctx) {
            ctx.ReturnOutputArg(Variant(TnvSQL::SecureSQL(strArg(ctx, 0), true, nvSQT_SELECT)));
        },
        ResultKind::WideString);
}

void addPrivateStrings(Library &Lib) {
    using internal::TnvCipher;
    addAnsi1(Lib, u"IntDefaultDecodeLogon", &TnvCipher::DecodeLogon);
    addAnsi1(Lib, u"IntDefaultEncodeLogon", &TnvCipher::EncodeLogon);
    Lib.AddFunction(
        u"DecodeString", 2,
        [](CallContext &ctx) {
            ctx.ReturnOutputArg(
                ansiResult(TnvCipher::DecodePrivateString(ansiArg(ctx, 0), ansiArg(ctx, 1))));
        },
        ResultKind::String);
    Lib.AddFunction(
        u"EncodeString", 2,
        [](CallContext &ctx) {
            ctx.ReturnOutputArg(
                ansiResult(TnvCipher::EncodePrivateString(ansiArg(ctx, 0), ansiArg(ctx, 1))));
        },
        ResultKind::String);
}

} // namespace nv::common_functions
