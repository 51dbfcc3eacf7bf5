// TnvHTTPRequest, TnvHTTPResponse and TnvHTTPAuthentication: one HTTP exchange as plain
// objects (headers by name without regard to case, command, credentials, body, URI parts).
#pragma once

#include "foundation/nvBase.h"
#include "foundation/nvGenerics.h"
#include "foundation/nvStringList.h"
#include "foundation/nvTypes.h"
#include "foundation/nvVariant.h"

#include <cstdint>
#include <memory>
#include <sstream>

namespace nv {

// One header: the name as given and the value, both 8-bit.
struct TnvHTTPHeader {
    AnsiString Name;
    AnsiString Value;
};

// Headers under their upper-cased names.
using TnvHTTPHeaderDictionary = TnvDictionary<String, TnvHTTPHeader>;

enum TnvHTTPAuthenticationType : uint8_t { nvHAT_None = 0, nvHAT_Basic = 1, nvHAT_Bearer = 2 };

class TnvHTTPAuthentication {
public:
    TnvHTTPAuthenticationType AuthType = nvHAT_None;
    String UserName;
    String Password;
    String Token;
};

// Header names must be HTTP tokens; values may not hold CR, LF or NUL. EArgumentException
// "invalid HTTP header name (...)" / "invalid HTTP header value (...)" otherwise.
void CheckHTTPHeader(const AnsiString &Name, const AnsiString &Value);
bool IsHTTPToken(std::string_view Name);

// The text Command writes into CommandStr, and the command a CommandStr text stands for.
AnsiString HTTPCommandText(TnvHTTPCommands Command);
TnvHTTPCommands HTTPCommandFromText(const AnsiString &UpperText);

class TnvHTTPRequest {
public:
    TnvHTTPRequest();
    ~TnvHTTPRequest();
    TnvHTTPRequest(const TnvHTTPRequest &) = delete;
    TnvHTTPRequest &operator=(const TnvHTTPRequest &) = delete;

    // Empties the headers and the content (type, encoding, text, stream); command, URI parts,
    // query items and authentication stay.
    void Clear();
    // Creates List when nullptr, clears it, adds every header's name as given.
    void GetHeaderList(TStrings *&List) const;
    // As GetHeaderList with the query items' (lower-case) names.
    void GetQueryList(TStrings *&List) const;
    // ContentText := the file's bytes (kept when unreadable); ContentType := its MIME type,
    // "text/plain" when unknown.
    void LoadFromFile(const String &AFile);
    AnsiString GetHeader(const String &Item) const;
    // Stores the header under its upper-cased name; refuses invalid names and values.
    void SetHeader(const String &Item, const AnsiString &Value);
    String GetURIQueryItem(const String &Item) const;
    void SetURIQueryItem(const String &Item, const String &Value);

    // Puts the standard headers of the client engine into the dictionary: Date,
    // Accept-Encoding, User-Agent, Authorization (Basic or Bearer), Content-Type,
    // Content-Length.
    void PrepareHeaders();

    // ---- properties ----
    TnvHTTPCommands Command() const { return FCommand; }
    void SetCommand(TnvHTTPCommands Value);
    const AnsiString &CommandStr() const { return FCommandStr; }
    void SetCommandStr(const AnsiString &Value);
    uint32_t ContentLength() const { return uint32_t(FContentText.size()); }
    // Sets the standard headers of the transfer path, then returns every header as
    // "Name: Value" CR LF lines.
    AnsiString RawHeader();
    TnvHTTPAuthentication &Authentication() { return *FAuthentication; }
    const String &ContentType() const { return FContentType; }
    void SetContentType(const String &V) { FContentType = V; }
    const String &ContentEncoding() const { return FContentEncoding; }
    void SetContentEncoding(const String &V) { FContentEncoding = V; }
    const AnsiString &ContentText() const { return FContentText; }
    void SetContentText(AnsiString V) { FContentText = std::move(V); }
    std::stringstream &ContentStream() { return FContentStream; }
    const AnsiString &URI() const { return FURI; }
    void SetURI(const AnsiString &V) { FURI = V; }
    const AnsiString &URIPath() const { return FURIPath; }
    void SetURIPath(const AnsiString &V) { FURIPath = V; }
    TStringList &URIPathSegments() { return *FURIPathSegments; }
    const AnsiString &URIQueryUnparsed() const { return FURIQueryUnparsed; }
    void SetURIQueryUnparsed(const AnsiString &V) { FURIQueryUnparsed = V; }
    TnvEncoding URIQueryEncoding() const { return FURIQueryEncoding; }
    void SetURIQueryEncoding(TnvEncoding V) { FURIQueryEncoding = V; }
    const String &IP() const { return FIP; }
    const String &Host() const { return FHost; }
    // Server side: where the request came from.
    void SetIP(const String &V) { FIP = V; }
    void SetHost(const String &V) { FHost = V; }

    const TnvHTTPHeaderDictionary &Headers() const { return FHeader; }

private:
    void setStandardHeaders(bool transferPath);

    TnvHTTPHeaderDictionary FHeader{100};
    AnsiString FCommandStr;
    TnvHTTPCommands FCommand = nvHC_Unknown;
    std::unique_ptr<TnvHTTPAuthentication> FAuthentication;
    String FContentType;
    String FContentEncoding;
    AnsiString FContentText;
    std::stringstream FContentStream;
    AnsiString FURI;
    AnsiString FURIPath;
    std::unique_ptr<TStringList> FURIPathSegments;
    AnsiString FURIQueryUnparsed;
    TnvDictionary<String, Variant> FURIQuery{100};
    TnvEncoding FURIQueryEncoding = nvENC_None;
    String FHost;
    String FIP;
};

class TnvHTTPResponse {
public:
    TnvHTTPResponse() = default;
    TnvHTTPResponse(const TnvHTTPResponse &) = delete;
    TnvHTTPResponse &operator=(const TnvHTTPResponse &) = delete;

    // Empties the headers, Code := 0, empties content type, encoding, text and stream;
    // CharSet and RawHeader stay.
    void Clear();
    void GetHeaderList(TStrings *&List) const;
    AnsiString GetHeader(const String &Item) const;
    void SetHeader(const String &Item, const AnsiString &Value);

    // Fills the headers, ContentType and ContentEncoding from RawHeader (lines with ":";
    // lines whose name is no valid header name are skipped).
    void ParseRawHeader();
    // Unpacks a body marked "gzip" in place. EZDecompressionError for data that is not
    // gzip or that would unpack to more than MaxDecodedSize bytes.
    void DecodeContent();

    // Upper bound of a body unpacked by DecodeContent.
    static constexpr uint64_t DefaultMaxDecodedSize = uint64_t(512) << 20;
    uint64_t MaxDecodedSize = DefaultMaxDecodedSize;

    // ---- properties ----
    int32_t Code() const { return FCode; }
    void SetCode(int32_t V) { FCode = V; }
    const String &ContentType() const { return FContentType; }
    void SetContentType(const String &V) { FContentType = V; }
    uint32_t ContentLength() const { return uint32_t(FContentText.size()); }
    const String &ContentEncoding() const { return FContentEncoding; }
    // Used by the client and the server side, which read it from the wire.
    void SetContentEncoding(const String &V) { FContentEncoding = V; }
    const AnsiString &ContentText() const { return FContentText; }
    void SetContentText(AnsiString V) { FContentText = std::move(V); }
    const AnsiString &CharSet() const { return FCharSet; }
    void SetCharSet(const AnsiString &V) { FCharSet = V; }
    const AnsiString &RawHeader() const { return FRawHeader; }
    void SetRawHeader(const AnsiString &V) { FRawHeader = V; }
    std::stringstream &ContentStream() { return FContentStream; }

    const TnvHTTPHeaderDictionary &Headers() const { return FHeader; }

private:
    TnvHTTPHeaderDictionary FHeader{100};
    int32_t FCode = 200;
    String FContentType;
    String FContentEncoding;
    AnsiString FContentText;
    AnsiString FCharSet;
    AnsiString FRawHeader;
    std::stringstream FContentStream;
};

// The HTTP date of RFC 7231 for a UTC time: "ddd, dd mmm yyyy hh:nn:ss GMT".
AnsiString HTTPDate(TDateTime GMT);

} // namespace nv
