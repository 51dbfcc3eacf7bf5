// HttpGet, HttpPost, HttpPut, EncodeUrl, BuildUrl and XSSProtection.
#include "net/nvNetScriptFunctions.h"

#include "foundation/nvExceptions.h"
#include "foundation/nvTypes.h"
#include "foundation/nvUnicode.h"
#include "net/nvClassFactory.h"
#include "net/nvNet.h"
#include "net/nvNet_internal.h"
#include "scripting/nvScriptLibraries.h"

namespace nv {

namespace {

using engine::CallContext;
using engine::ResultKind;

// Any argument type is first turned into text and then into 8-bit text, so a number passed as data
// is sent as its digits.
AnsiString ansiArg(const CallContext &ctx, int i) {
    return StringToAnsi(VarToStr(ctx.GetInputArg(i)));
}

// The response text as the client decodes it: UTF-8 when the answer says so, else 8-bit.
String decodedText(const TnvHttpClient &c, const AnsiString &Body) {
    // Lowercasing lets "text/html; Charset=UTF-8" match the search below. An answer without a
    // Content-Type, or with one that names no charset, takes the 8-bit path.
    const AnsiString type =
        net_detail::LowerAscii(TnvNet::GetHttpRawHeaderValue("Content-Type", c.RawHeaders));
    if (type.find("charset=utf-8") != AnsiString::npos)
        return Utf8ToString(Body);
    return AnsiToString(Body);
}

// One HTTP call of a script. HeaderArg is the index of the header argument, AuthArgs the
// argument count from which user and password are sent; DataArg and TypeArg -1 when none.
void httpCall(CallContext &ctx, const char *Verb, int DataArg, int TypeArg, int HeaderArg,
              int AuthArgs) {
    const int argc = ctx.InputArgCount();
    // Converted before the try block, so an error in the URL argument itself reaches the script
    // instead of turning into an empty result.
    const String url = VarToStr(ctx.GetInputArg(0));
    // Declared outside the try block because the header step after it still reads the status line
    // when the request has failed.
    std::unique_ptr<TnvHttpClient> client;
    // Starts as an empty string rather than an unset Variant, so every failure path below returns
    // text.
    Variant result{AnsiToString(AnsiString())};
    try {
        TnvClassFactory factory;
        client = factory.CreateHttpClient(url);
        client->Options.ReadTimeout = TnvCommonScriptFunctions::HTTPTIMEOUT();
        // User and password are the last two of AuthArgs arguments. For HttpGet, AuthArgs is 4 and
        // they sit at 2 and 3; a call with three arguments, a user without a password, sends no
        // credentials at all.
        if (argc >= AuthArgs) {
            client->BasicAuthentication = true;
            client->Username = VarToStr(ctx.GetInputArg(AuthArgs - 2));
            client->Password = VarToStr(ctx.GetInputArg(AuthArgs - 1));
        }
        // Only HttpPut has a type argument, at index 2; when it is omitted the client keeps its
        // own content type.
        if (TypeArg >= 0 && argc > TypeArg)
            client->ContentType = ansiArg(ctx, TypeArg);
        // Both variables are declared outside the if so that they live through Perform, which gets
        // the address of up.
        AnsiString data;
        TnvHttpUpload up;
        if (DataArg >= 0) {
            data = ansiArg(ctx, DataArg);
            up = TnvHttpClient::UploadFrom(data);
        }
        const AnsiString body = client->Perform(Verb, url, DataArg >= 0 ? &up : nullptr);
        // A response code that fails the check leaves the result empty, and the script can tell
        // why only from the header argument. Answers to calls with data are decoded by their
        // charset, while those of HttpGet are always converted as 8-bit text.
        if (TnvNet::CheckHTTPResponseCode(client->ResponseCode))
            result =
                DataArg >= 0 ? Variant(decodedText(*client, body)) : Variant(AnsiToString(body));
    } catch (const std::exception &) {
        // Connection failures, timeouts and TLS errors give the empty text.
    }
    // Runs after success and failure alike, so the caller's variable does not keep the header of
    // an earlier call.
    if (argc > HeaderArg) {
        // The default has the same form as the joined text below with an empty status line and no
        // headers. It stays when no client was created or no status line arrived.
        AnsiString header = "\r\n";
        if (client && !client->StatusLine.empty())
            header = client->StatusLine + "\r\n" + client->RawHeaders;
        ctx.SetInputArg(HeaderArg, Variant(AnsiToString(header)));
    }
    ctx.ReturnOutputArg(std::move(result));
}

} // namespace

std::shared_ptr<const engine::Library> NetScriptFunctions() {
    static const std::shared_ptr<const engine::Library> lib = [] {
        // In the registrations below, the number after the result kind counts the optional
        // arguments, and the bit mask after it marks those passed by reference. HttpGet has 4
        // arguments, 2 of them optional, and 1u << 1 marks index 1, the header. That bit must
        // match the HeaderArg given to httpCall, or the header would not reach the script's
        // variable.
        auto l = std::make_shared<engine::Library>(u"TnvNetScriptFunctions");
        // HttpGet(URL, var Header, [User, Password])
        l->AddFunction(
            u"HttpGet", 4, [](CallContext &ctx) { httpCall(ctx, "GET", -1, -1, 1, 4); },
            ResultKind::String, 2, 1u << 1);
        // HttpPost(URL, Data, [var Header, [User, Password]])
        l->AddFunction(
            u"HttpPost", 5, [](CallContext &ctx) { httpCall(ctx, "POST", 1, -1, 2, 5); },
            ResultKind::String, 3, 1u << 2);
        // HttpPut(URL, Data, [ContentType, [var Header, [User, Password]]])
        l->AddFunction(
            u"HttpPut", 6, [](CallContext &ctx) { httpCall(ctx, "PUT", 1, 2, 3, 6); },
            ResultKind::String, 4, 1u << 3);
        l->AddFunction(
            u"EncodeUrl", 1,
            [](CallContext &ctx) {
                // The text is narrowed to 8-bit and widened again before encoding, so a character
                // the 8-bit conversion cannot hold is already replaced when PercentEncode sees it.
                ctx.ReturnOutputArg(
                    Variant(AnsiToString(TnvNet::PercentEncode(AnsiToString(ansiArg(ctx, 0))))));
            },
            ResultKind::String);
        l->AddFunction(
            u"BuildUrl", 4,
            [](CallContext &ctx) {
                // Applies to calls with three arguments; a fourth argument overrides it.
                int32_t enc = nvENC_Mega;
                if (ctx.InputArgCount() == 4) {
                    enc = ctx.GetInputArgAsInteger(3);
                    // Checked before the cast to TnvEncoding below. A number outside nvENC_None to
                    // nvENC_DCW raises an error, unlike the URIQueryEncoding property, which falls
                    // back to 0.
                    if (enc < nvENC_None || enc > nvENC_DCW)
                        throw Exception(std::string_view("unsupported encoding"));
                } else if (ctx.InputArgCount() != 3) {
                    throw Exception(std::string_view("unsupported arg count"));
                }
                const TWideStringArray params = TnvTypes::VarArrayAsStringArray(ctx.GetInputArg(2));
                ctx.ReturnOutputArg(Variant(AnsiToString(
                    TnvNet::BuildUrl(VarToStr(ctx.GetInputArg(0)), VarToStr(ctx.GetInputArg(1)),
                                     params, TnvEncoding(enc)))));
            },
            ResultKind::String, 1);
        l->AddFunction(
            u"XSSProtection", 6,
            [](CallContext &ctx) {
                // Each optional argument is read only if the count shows it was passed. With a
                // single argument x the call becomes x, false, false, "#%", true and an empty
                // string; note that the fifth defaults to true while the second and third default
                // to false.
                const int n = ctx.InputArgCount();
                ctx.ReturnOutputArg(Variant(TnvNet::XSSProtection(
                    VarToStr(ctx.GetInputArg(0)), n > 1 && ctx.GetInputArgAsBoolean(1),
                    n > 2 && ctx.GetInputArgAsBoolean(2),
                    n > 3 ? VarToStr(ctx.GetInputArg(3)) : String(u"#%"),
                    n > 4 ? ctx.GetInputArgAsBoolean(4) : true,
                    n > 5 ? VarToStr(ctx.GetInputArg(5)) : String())));
            },
            ResultKind::String, 5);
        return std::shared_ptr<const engine::Library>(std::move(l));
    }();
    return lib;
}

} // namespace nv
