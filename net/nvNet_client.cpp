// TnvHTTP over the three engines.
#include "foundation/nvExceptions.h"
#include "foundation/nvUnicode.h"
#include "net/nvClassFactory.h"
#include "net/nvHttpClient.h"
#include "net/nvNet.h"
#include "net/nvNet_internal.h"
#include "system/nvToolsEvo2.h"

namespace nv {

using net_detail::ForEachHeaderLine;
using net_detail::LowerAscii;
using net_detail::TrimBytes;

namespace {

// Header lines of a raw header text into Response (lines that are no valid header are left
// out, as the parser of raw headers does).
void storeHeaders(TnvHTTPResponse &R, const AnsiString &Raw) {
    // Name and value are cut at the first colon found and trimmed before the token test. SetHeader
    // raises for a name that is no token, so that test keeps one odd line from failing the whole
    // answer.
    ForEachHeaderLine(Raw, [&](std::string_view line, size_t colon) {
        AnsiString name(TrimBytes(line.substr(0, colon)));
        AnsiString value(TrimBytes(line.substr(colon + 1)));
        if (IsHTTPToken(name))
            R.SetHeader(AnsiToString(name), value);
    });
}

// "type/subtype; charset=x" -> the type and the charset.
void splitContentType(std::string_view v, AnsiString &Type, AnsiString &CharSet) {
    // With no semicolon, semi is npos: the type takes the whole text and the loop is skipped. For
    // text/html; charset="utf-8" the type is text/html and the charset utf-8.
    size_t semi = v.find(';');
    Type = AnsiString(TrimBytes(v.substr(0, semi)));
    CharSet.clear();
    while (semi != std::string_view::npos) {
        size_t next = v.find(';', semi + 1);
        // For the last parameter next is npos, so the count comes out far larger than the text;
        // substr cuts it at the end of the string.
        std::string_view param = TrimBytes(v.substr(semi + 1, next - semi - 1));
        size_t eq = param.find('=');
        if (eq != std::string_view::npos &&
            LowerAscii(TrimBytes(param.substr(0, eq))) == "charset") {
            std::string_view cs = TrimBytes(param.substr(eq + 1));
            if (cs.size() >= 2 && cs.front() == '"' && cs.back() == '"')
                cs = cs.substr(1, cs.size() - 2);
            // The loop runs on after a hit, so with two charset parameters the later one stays.
            CharSet = AnsiString(cs);
        }
        semi = next;
    }
}

// Status and raw header of an answer into Response; its header lines parsed, its content decoded.
void takeAnswer(TnvHTTPResponse &R, int32_t Code, const AnsiString &Raw) {
    // The order matters: ParseRawHeader reads the raw header just stored and sets the content
    // encoding, which DecodeContent then tests. The caller must have stored the body before, as
    // DecodeContent replaces it in place.
    R.SetCode(Code);
    R.SetRawHeader(Raw);
    R.ParseRawHeader();
    R.DecodeContent();
}

// Runs an Indy call that fills in the status and raw header (starting from what Response holds)
// and returns the content. When it throws, Response keeps the status and header it got so far.
template <class Call> void indyAnswer(TnvHTTPResponse &R, Call &&Fetch) {
    // Both locals go to Fetch by reference, so what the transfer wrote before it threw can still
    // be read in the handler.
    int32_t code = R.Code();
    AnsiString raw = R.RawHeader();
    try {
        R.SetContentText(Fetch(code, raw));
    } catch (...) {
        // TnvHTTP::Perform reads this code after an exception to tell an error status from a
        // transfer that got no status. The header is stored here but not parsed.
        R.SetCode(code);
        R.SetRawHeader(raw);
        throw;
    }
    takeAnswer(R, code, raw);
}

} // namespace

TnvHTTP::TnvHTTP()
    : FResponse(std::make_unique<TnvHTTPResponse>()), FRequest(std::make_unique<TnvHTTPRequest>()) {
    Clear();
}

TnvHTTP::~TnvHTTP() = default;

// The engine choice stays as it was, and so do the request's command, authentication and query
// items, which the request's own Clear does not touch.
void TnvHTTP::Clear() {
    FDuration = 0;
    FResponse->Clear();
    FRequest->Clear();
}

bool TnvHTTP::Execute(const String &AUrl, TnvHTTPCommands ACommandType) {
    FTicks = TnvTools::GetTickCount();
    // The destructor runs on return and on exceptions alike, so a failed request has a Duration
    // too. The unsigned 32-bit difference stays right when the tick counter wraps once in between.
    struct Finally {
        TnvHTTP *self;
        ~Finally() { self->FDuration = TnvTools::GetTickCount() - self->FTicks; }
    } finally{this};

    const char *verb = nullptr;
    // Set for POST, PUT and PATCH. For the other verbs Perform gets a null upload, even if the
    // request holds content text.
    bool withBody = false;
    switch (ACommandType) {
    case nvHC_Head:
        verb = "HEAD";
        break;
    case nvHC_Get:
        verb = "GET";
        break;
    case nvHC_Delete:
        verb = "DELETE";
        break;
    case nvHC_Trace:
        verb = "TRACE";
        break;
    case nvHC_Options:
        verb = "OPTIONS";
        break;
    case nvHC_Post:
        verb = "POST";
        withBody = true;
        break;
    case nvHC_Put:
        verb = "PUT";
        withBody = true;
        break;
    case nvHC_Patch:
        verb = "PATCH";
        withBody = true;
        break;
    default:
        throw Exception(std::string_view("unknown http command"));
    }

    // Fixed settings of the direct client; the TLS trust settings are the factory's.
    TnvHttpClientOptions o;
    const auto factory = TnvClassFactory::Global();
    o.SSL = factory->HttpClientOptions.SSL;
    o.VerifyPeer = factory->HttpClientOptions.VerifyPeer;
    o.RedirectMaximum = 2;
    // A 302 therefore comes back as the answer itself, and Execute returns False for it.
    o.HandleRedirects = false;
    o.AllowCookies = false;
    o.ReadTimeout = 300000;
    o.ConnectTimeout = 5000;
    TnvHttpClient client(o, true);
    client.UserAgent.clear();

    // Must run before the headers are copied to the client. It writes the standard headers anew,
    // so a Content-Type set through SetHeader gives way to the request's ContentType or its
    // default.
    FRequest->PrepareHeaders();
    for (const auto &kv : FRequest->Headers())
        client.AddHeader(kv.second.Name, kv.second.Value);

    TnvHttpUpload up = TnvHttpClient::UploadFrom(FRequest->ContentText());
    AnsiString body = client.Perform(verb, AUrl, withBody ? &up : nullptr);

    TnvHTTPResponse &R = *FResponse;
    R.SetContentText(std::move(body));
    R.SetCode(client.ResponseCode);
    storeHeaders(R, client.RawHeaders);
    AnsiString type, charset;
    // Type and charset are stored apart here, while ParseRawHeader, used by the other two engines,
    // keeps the whole header text as the content type.
    splitContentType(R.GetHeader(u"Content-Type"), type, charset);
    R.SetContentType(AnsiToString(type));
    R.SetContentEncoding(AnsiToString(R.GetHeader(u"Content-Encoding")));
    R.SetCharSet(charset);
    R.DecodeContent();
    // Integer division keeps the hundreds: 204 gives 2 and True, 304 gives 3 and False.
    return R.Code() / 100 == 2;
}

bool TnvHTTP::Get(const String &AUrl) {
    FTicks = TnvTools::GetTickCount();
    // Stays True for the Indy and WinInet engines, whose callers learn of a bad status by
    // exception or from Response.Code. Execute alone turns the status into the result.
    bool result = true;
    TnvHTTPResponse &R = *FResponse;
    switch (FEngine) {
    case nvHTTPEngine_Indy: {
        indyAnswer(R, [&](int32_t &code, AnsiString &raw) {
            return TnvIndy::HTTPGet(AUrl, code, raw, nvHHT_Raw);
        });
        break;
    }
    case nvHTTPEngine_WinInet: {
        int32_t code = 0;
        AnsiString raw;
        R.SetContentText(TnvNet::HTTPGet(AUrl, code, FRequest->RawHeader(), raw));
        takeAnswer(R, code, raw);
        break;
    }
    default:
        result = Execute(AUrl, nvHC_Get);
    }
    FDuration = TnvTools::GetTickCount() - FTicks;
    return result;
}

bool TnvHTTP::Put(const String &AUrl) {
    FTicks = TnvTools::GetTickCount();
    bool result = true;
    TnvHTTPResponse &R = *FResponse;
    switch (FEngine) {
    case nvHTTPEngine_Indy: {
        // Under this engine the request's command picks POST or PUT, which is how the static
        // Perform posts through Put. Another command raises before anything is sent.
        const TnvHTTPCommands cmd = FRequest->Command();
        if (cmd != nvHC_Post && cmd != nvHC_Put)
            throw Exception(std::string_view("unsupported http command"));
        const AnsiString type = StringToAnsi(FRequest->ContentType());
        indyAnswer(R, [&](int32_t &code, AnsiString &raw) {
            return cmd == nvHC_Post ? TnvIndy::HTTPPost(AUrl, FRequest->ContentText(), type, code,
                                                        raw, nvHHT_Raw)
                                    : TnvIndy::HTTPPut(AUrl, FRequest->ContentText(), type, code,
                                                       raw, nvHHT_Raw);
        });
        break;
    }
    case nvHTTPEngine_WinInet: {
        int32_t code = 0;
        AnsiString raw;
        // The verb text of the request is used as it stands, so a command of PATCH goes out as
        // PATCH; PUT is the fallback for a request whose command was left empty.
        const AnsiString verb =
            FRequest->CommandStr().empty() ? AnsiString("PUT") : FRequest->CommandStr();
        R.SetContentText(TnvNet::HTTPPutBuffer(AUrl, FRequest->ContentText(), code,
                                               FRequest->RawHeader(), raw, verb));
        takeAnswer(R, code, raw);
        break;
    }
    default:
        // The request's own command does not choose the verb here: Execute is told to send PUT.
        result = Execute(AUrl, nvHC_Put);
    }
    FDuration = TnvTools::GetTickCount() - FTicks;
    return result;
}

AnsiString TnvHTTP::Perform(const String &AUrl, const std::vector<AnsiString> &Header,
                            TnvHTTPCommands CommandType, const AnsiString &ContentText,
                            const AnsiString &ContentType, TnvHTTPResponse *Response) {
    TnvHTTP http;
    for (const AnsiString &line : Header) {
        std::string_view l = line;
        size_t colon = l.find(':');
        if (colon == std::string_view::npos)
            continue; // no name: nothing that could be sent
        AnsiString name(TrimBytes(l.substr(0, colon)));
        if (name.empty())
            continue;
        // The split is at the first colon, so "X-Host: a:80" gives the value "a:80". A repeated
        // name replaces the earlier value, and a name that is no token raises.
        http.Request().SetHeader(AnsiToString(name), AnsiString(TrimBytes(l.substr(colon + 1))));
    }
    http.Request().SetContentText(ContentText);
    http.Request().SetContentType(AnsiToString(ContentType));
    http.Request().SetCommand(CommandType);
    // Needed because a new client starts with the WinInet engine, which does not raise for error
    // statuses.
    http.SetEngine(nvHTTPEngine_Indy);
    // An error status raises in the transfer already; it is reported as the server's error.
    http.Response().SetCode(0);
    // Code 0 after an exception means no status arrived, and a good code means the failure came
    // later, as in decoding; both are rethrown. A 404 is swallowed here and raised below as
    // "server returned an error (404)".
    try {
        if (CommandType == nvHC_Get)
            http.Get(AUrl);
        else
            http.Put(AUrl);
    } catch (const Exception &) {
        if (http.Response().Code() == 0 || TnvNet::CheckHTTPResponseCode(http.Response().Code()))
            throw;
    }
    TnvHTTPResponse &R = http.Response();
    // Filled before the status check, so the caller can read the code and raw header of a failed
    // answer although the function raises.
    if (Response) {
        Response->Clear();
        Response->SetCode(R.Code());
        for (const auto &kv : R.Headers())
            Response->SetHeader(AnsiToString(kv.second.Name), kv.second.Value);
        Response->SetContentType(R.ContentType());
        Response->SetContentEncoding(R.ContentEncoding());
        Response->SetContentText(R.ContentText());
        Response->SetCharSet(R.CharSet());
        Response->SetRawHeader(R.RawHeader());
    }
    if (!TnvNet::CheckHTTPResponseCode(R.Code()))
        throw Exception(u"server returned an error (" + IntToStr(int64_t(R.Code())) + u")");
    return R.ContentText();
}

} // namespace nv
