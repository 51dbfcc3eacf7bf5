// TnvHTTPRequest and TnvHTTPResponse: headers, commands, standard headers, raw headers and
// gzip bodies.
#include "net/nvNet_http.h"
#include "net/nvNet_internal.h"

#include "config/nvBase64.h"
#include "foundation/nvCase.h"
#include "foundation/nvDateTime.h"
#include "foundation/nvExceptions.h"
#include "foundation/nvSysUtils.h"
#include "foundation/nvTypes.h"
#include "foundation/nvUnicode.h"
#include "system/nvFiles.h"
#include "system/nvMD5.h"

#include <zlib.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace nv {

using namespace net_detail;

namespace {

// Texts written by Command, in enumeration order.
constexpr std::array<const char *, 22> kCommandTexts = {
    "PUT",      "PUT",       "HEAD",  "GET",    "POST",  "DELETE", "PUT",   "TRACE",
    "OPTIONS",  "OPTIONS",   "PATCH", "COPY",   "LOCK",  "UNLOCK", "MKCOL", "MOVE",
    "PROPFIND", "PROPPATCH", "LINK",  "UNLINK", "PURGE", "VIEW"};

// Blanks, colons, control characters, NUL and bytes from 128 up all fail, so a name that passes
// cannot break the "Name: Value" form of a header line.
bool isTChar(unsigned char c) {
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
        return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(char(c)) != std::string_view::npos;
}

String headerKey(const String &Item) {
    // The upper-case key makes header names equal whatever their case; the spelling last set is
    // kept in the entry's Name for sending and listing.
    return UpperCaseW(Item);
}

String basicCredentials(const TnvHTTPAuthentication &a) {
    AnsiString plain = StringToAnsi(a.UserName + u":" + a.Password);
    return AnsiToString(TnvBase64::StrToBase64(plain, false));
}

void listNames(const TnvHTTPHeaderDictionary &headers, TStrings *&List) {
    // A null List is replaced by a new one that is left to the caller to free; a list passed in
    // loses its former items.
    if (!List)
        List = new TStringList;
    List->Clear();
    for (auto &kv : headers)
        List->Add(AnsiToString(kv.second.Name));
}

AnsiString getHeader(const TnvHTTPHeaderDictionary &headers, const String &Item) {
    TnvHTTPHeader h;
    if (headers.TryGetValue(headerKey(Item), h))
        return h.Value;
    // A missing header and one with an empty value look the same to the caller.
    return {};
}

void setHeader(TnvHTTPHeaderDictionary &headers, const String &Item, const AnsiString &Value) {
    AnsiString name = StringToAnsi(Item);
    // The name must survive the trip to ANSI and back. A character that would be changed on the
    // way is refused, rather than sent under a different name.
    if (AnsiToString(name) != Item)
        throw EArgumentException(u"invalid HTTP header name (" + Item + u")");
    CheckHTTPHeader(name, Value);
    // A name already present, in whatever case, has its value replaced, so a dictionary holds one
    // value per name.
    headers.AddOrSetValue(headerKey(Item), TnvHTTPHeader{std::move(name), Value});
}

} // namespace

bool IsHTTPToken(std::string_view Name) {
    if (Name.empty())
        return false;
    for (char c : Name)
        if (!isTChar(static_cast<unsigned char>(c)))
            return false;
    return true;
}

void CheckHTTPHeader(const AnsiString &Name, const AnsiString &Value) {
    if (!IsHTTPToken(Name))
        throw EArgumentException(u"invalid HTTP header name (" + AnsiToString(Name) + u")");
    // A CR or LF would end the line in RawHeader and let the rest pass as another header. The
    // explicit length 3 is needed because the set contains a NUL, at which a plain literal would
    // stop.
    if (Value.find_first_of(std::string_view("\r\n\0", 3)) != AnsiString::npos)
        throw EArgumentException(u"invalid HTTP header value for " + AnsiToString(Name) +
                                 u" (CR, LF or NUL)");
}

AnsiString HTTPCommandText(TnvHTTPCommands Command) {
    size_t i = size_t(Command);
    // A command value beyond the table is written as PUT.
    return i < kCommandTexts.size() ? kCommandTexts[i] : "PUT";
}

TnvHTTPCommands HTTPCommandFromText(const AnsiString &UpperText) {
    // nvHC_None and nvHC_Option are never recognised; "OPTIONS" gives nvHC_Options and
    // "PUT" gives nvHC_Put.
    for (size_t i = size_t(nvHC_Head); i < kCommandTexts.size(); ++i) {
        if (i == size_t(nvHC_Option))
            continue;
        if (UpperText == kCommandTexts[i])
            return TnvHTTPCommands(i);
    }
    return nvHC_Unknown;
}

AnsiString HTTPDate(TDateTime GMT) {
    using namespace std::chrono;
    // Fixed English names, since the HTTP date format does not follow the locale.
    static const char *const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const double whole = std::floor(GMT);
    int64_t ms = int64_t(std::llround((GMT - whole) * 86400000.0));
    // Day 0 is 30 December 1899 and the fraction is the time of day. 2.5 gives 1 January 1900 and
    // 43200000 ms, written as "Mon, 01 Jan 1900 12:00:00 GMT".
    sys_days day = sys_days(year(1899) / December / 30) + std::chrono::days(int64_t(whole));
    // A fraction just below 1 can round up to a full 86400000 ms; without this carry the hour
    // would be printed as 24.
    if (ms >= 86400000) {
        day += std::chrono::days(1);
        ms -= 86400000;
    }
    year_month_day ymd(day);
    weekday wd(day);
    const int64_t secs = ms / 1000;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %02u %s %04d %02d:%02d:%02d GMT", days[wd.c_encoding()],
                  unsigned(ymd.day()), months[unsigned(ymd.month()) - 1], int(ymd.year()),
                  int(secs / 3600), int(secs / 60 % 60), int(secs % 60));
    return buf;
}

// ---- TnvHTTPRequest ----------------------------------------------------------------------

TnvHTTPRequest::TnvHTTPRequest()
    : FAuthentication(std::make_unique<TnvHTTPAuthentication>()),
      FURIPathSegments(std::make_unique<TStringList>()) {}

TnvHTTPRequest::~TnvHTTPRequest() = default;

void TnvHTTPRequest::Clear() {
    FHeader.Clear();
    FContentType.clear();
    FContentEncoding.clear();
    FContentText.clear();
    // str empties the buffer and clear resets the stream's state flags; after a read to the end
    // both are needed before the stream can be used again.
    FContentStream.str({});
    FContentStream.clear();
}

void TnvHTTPRequest::GetHeaderList(TStrings *&List) const {
    listNames(FHeader, List);
}

void TnvHTTPRequest::GetQueryList(TStrings *&List) const {
    if (!List)
        List = new TStringList;
    List->Clear();
    for (auto &kv : FURIQuery)
        List->Add(kv.first);
}

void TnvHTTPRequest::LoadFromFile(const String &AFile) {
    AnsiString data;
    if (TnvFiles::LoadFileToString(AFile, data))
        FContentText = std::move(data);
    FContentType = TnvFiles::GetMIMEType(AFile, u"text/plain");
}

AnsiString TnvHTTPRequest::GetHeader(const String &Item) const {
    return getHeader(FHeader, Item);
}

void TnvHTTPRequest::SetHeader(const String &Item, const AnsiString &Value) {
    setHeader(FHeader, Item, Value);
}

String TnvHTTPRequest::GetURIQueryItem(const String &Item) const {
    // Query names are stored and looked up in lower case, so GetQueryList returns them in lower
    // case too.
    Variant v;
    if (FURIQuery.TryGetValue(LowerCaseW(Item), v))
        return TnvTypes::VarToStr(v);
    return {};
}

void TnvHTTPRequest::SetURIQueryItem(const String &Item, const String &Value) {
    FURIQuery.AddOrSetValue(LowerCaseW(Item), Variant(Value));
}

void TnvHTTPRequest::SetCommand(TnvHTTPCommands Value) {
    // The enumeration value and its text are set together here and in SetCommandStr, because the
    // engines read one or the other.
    FCommand = Value;
    FCommandStr = HTTPCommandText(Value);
}

void TnvHTTPRequest::SetCommandStr(const AnsiString &Value) {
    AnsiString upper = UpperAscii(Value);
    // The verb goes into the request line: only a token may stand there.
    if (!upper.empty() && !IsHTTPToken(upper))
        throw EArgumentException(u"invalid HTTP command (" + AnsiToString(Value) + u")");
    // A valid verb outside the table, such as REPORT, keeps its text while the enumeration becomes
    // nvHC_Unknown. An empty text is accepted, and TnvHTTP::Put then falls back to PUT for the
    // WinInet engine.
    FCommandStr = upper;
    FCommand = HTTPCommandFromText(upper);
}

void TnvHTTPRequest::setStandardHeaders(bool transferPath) {
    // Runs anew for each PrepareHeaders or RawHeader, so date, length and digest fit the body of
    // that moment. Values a caller set under these names are overwritten.
    SetHeader(u"Date", HTTPDate(TnvDateTime::GMTNow()));
    // The one encoding offered is the one DecodeContent can undo.
    SetHeader(u"Accept-Encoding", "gzip");
    SetHeader(u"User-Agent", transferPath ? "NORVIK 5.2" : "NORVIK ENTERPRISE");
    const TnvHTTPAuthentication &auth = *FAuthentication;
    if (auth.AuthType == nvHAT_Basic)
        SetHeader(u"Authorization", "Basic " + StringToAnsi(basicCredentials(auth)));
    else if (auth.AuthType == nvHAT_Bearer && !transferPath)
        SetHeader(u"Authorization", "Bearer " + StringToAnsi(auth.Token));
    String type = FContentType;
    // Applies when the caller named no type: a POST is declared multipart/form-data, other
    // commands application/octet-stream.
    if (type.empty())
        type = FCommand == nvHC_Post ? u"multipart/form-data" : u"application/octet-stream";
    SetHeader(u"Content-Type", StringToAnsi(type));
    SetHeader(u"Content-Length", StringToAnsi(IntToStr(int64_t(FContentText.size()))));
    if (transferPath)
        SetHeader(u"Content-MD5",
                  TnvBase64::StrToBase64(TnvMD5::GetMD5FromString(FContentText), false));
}

void TnvHTTPRequest::PrepareHeaders() {
    setStandardHeaders(false);
}

AnsiString TnvHTTPRequest::RawHeader() {
    // Reading the raw header changes the request, as the standard headers are stored in it first.
    // The text ends after the last header's CRLF, with no blank line added.
    setStandardHeaders(true);
    AnsiString out;
    for (auto &kv : FHeader)
        out += kv.second.Name + ": " + kv.second.Value + "\r\n";
    return out;
}

// ---- TnvHTTPResponse ---------------------------------------------------------------------

void TnvHTTPResponse::Clear() {
    FHeader.Clear();
    FCode = 0;
    FContentType.clear();
    FContentEncoding.clear();
    FContentText.clear();
    FContentStream.str({});
    FContentStream.clear();
}

void TnvHTTPResponse::GetHeaderList(TStrings *&List) const {
    listNames(FHeader, List);
}

AnsiString TnvHTTPResponse::GetHeader(const String &Item) const {
    return getHeader(FHeader, Item);
}

void TnvHTTPResponse::SetHeader(const String &Item, const AnsiString &Value) {
    setHeader(FHeader, Item, Value);
}

void TnvHTTPResponse::ParseRawHeader() {
    const std::string_view raw = FRawHeader;
    size_t start = 0;
    while (start <= raw.size()) {
        // A line may end in CR, LF or CRLF. A status line such as "HTTP/1.1 200 OK" has no colon
        // and is passed over below.
        size_t end = raw.find_first_of("\r\n", start);
        if (end == std::string_view::npos)
            end = raw.size();
        std::string_view line = raw.substr(start, end - start);
        size_t colon = line.find(':');
        if (colon != std::string_view::npos) {
            std::string_view name = TrimBytes(line.substr(0, colon));
            std::string_view value = TrimBytes(line.substr(colon + 1));
            // A received line that is no valid header is skipped, never stored.
            if (IsHTTPToken(name) && value.find('\0') == std::string_view::npos)
                setHeader(FHeader, AnsiToString(name), AnsiString(value));
        }
        if (end >= raw.size())
            break;
        // CRLF counts as one line end and is skipped by 2, a lone CR or LF by 1.
        start = end + ((raw[end] == '\r' && end + 1 < raw.size() && raw[end + 1] == '\n') ? 2 : 1);
    }
    // Taken after the loop, so with repeated lines the last value counts. DecodeContent depends on
    // the encoding set here.
    FContentType = AnsiToString(GetHeader(u"Content-Type"));
    FContentEncoding = AnsiToString(GetHeader(u"Content-Encoding"));
}

void TnvHTTPResponse::DecodeContent() {
    // Other encodings leave the body as received. The encoding field is not reset after decoding,
    // so call this once per stored body: a second call would try to inflate plain text.
    if (LowerCaseW(FContentEncoding) != u"gzip")
        return;
    z_stream zs{};
    // For zlib, 31 means the largest window, 15, plus 16 to expect a gzip header and trailer.
    if (inflateInit2(&zs, 31) != Z_OK)
        throw EZDecompressionError(std::string_view("cannot start the gzip decoder"));
    AnsiString out;
    zs.next_in = reinterpret_cast<Bytef *>(FContentText.data());
    zs.avail_in = uInt(std::min<size_t>(FContentText.size(), UINT32_MAX));
    char buf[65536];
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        zs.next_out = reinterpret_cast<Bytef *>(buf);
        zs.avail_out = sizeof buf;
        rc = inflate(&zs, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) {
            // The stream has no destructor, so its state must be released before each throw. When
            // the input runs out before the end of the stream, inflate can make no progress and
            // reports Z_BUF_ERROR, hence the truncated message.
            inflateEnd(&zs);
            throw EZDecompressionError(rc == Z_BUF_ERROR
                                           ? std::string_view("gzip data is truncated")
                                           : std::string_view("gzip data error"));
        }
        // The part of the buffer that inflate filled: with 60000 of 65536 bytes left, 5536 were
        // written. The limit is tested before appending, so a small body that expands enormously
        // stops there.
        size_t got = sizeof buf - zs.avail_out;
        if (out.size() + got > MaxDecodedSize) {
            inflateEnd(&zs);
            throw EZDecompressionError(u"gzip content exceeds the limit of " +
                                       UIntToStr(MaxDecodedSize) + u" bytes");
        }
        out.append(buf, got);
    }
    inflateEnd(&zs);
    // Replaced after the whole stream was decoded; when an error is raised, the content is still
    // the compressed bytes.
    FContentText = std::move(out);
}

} // namespace nv
