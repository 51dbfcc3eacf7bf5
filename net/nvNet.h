// TnvNet: URL, IP and URL-parameter functions, percent and URL-part escaping, template
// substitution, the port test, XML text preparation, raw-header lookup, and the web text
// functions (multipart bodies, style-sheet and script minifiers, the XSS filter).
// The HTTP request and response objects are in nvNet_http.h, the server-side texts and the
// TLS option parsers of TnvIndy in nvNet_indy.h; this header includes both.
#pragma once

#include "foundation/nvBase.h"
#include "foundation/nvGenerics.h"
#include "foundation/nvStringList.h"
#include "foundation/nvTypes.h"
#include "foundation/nvVariant.h"
#include "net/nvNet_client.h"
#include "net/nvNet_http.h"
#include "net/nvNet_indy.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace nv {

// One part of a multipart/form-data body.
struct TMultiPart {
    AnsiString Name;        // form field name from the Content-Disposition line
    AnsiString SORTL;       // Name in ASCII upper case: the lookup key
    AnsiString CType;       // the part's Content-Type (lower case when asked)
    AnsiString Data;        // the part's content
    String FileName;        // from the Content-Disposition line, empty when none
    TnvKeyValueList Header; // every header line: Key upper case, Value trimmed
};
using TMultiParts = std::vector<TMultiPart>;

// Progress of a file upload: bytes handed over so far, the file size; setting Abort stops it.
using TnvHTTPProgressProc =
    std::function<void(const String &AFile, uint64_t AmtSent, uint64_t TotalAmt, bool &Abort)>;

struct TnvNet {
    TnvNet() = delete;

    // ---- HTTP transfers with the system proxy settings (http_proxy, https_proxy, no_proxy) ----
    // Agent "NORVIK 5.2", no caching, the connect and read time-outs of the process-wide
    // factory. Each call opens and closes its own connection. HTTP error statuses are only
    // reported; transport and TLS errors raise. Response headers are the status line and the
    // header lines, each ending in CR LF, then an empty line. ARequestHeader holds
    // "Name: Value" lines; invalid lines raise before anything is sent.
    static AnsiString HTTPGet(const String &AUrl, int32_t &AResponseCode,
                              const AnsiString &ARequestHeader, AnsiString &AResponseHeader);
    static AnsiString HTTPGet(const String &AUrl, int32_t &AResponseCode);
    // PUT of the file, streamed in 4096-byte blocks with Progress after each block; true when
    // every byte was sent. With DelFile the file is deleted only after a complete upload
    // answered with 2xx. An abort from Progress returns false (code 0) and keeps the file.
    static bool HTTPPutFile(const String &AUrl, const String &AFile, int32_t &AResponseCode,
                            AnsiString &AResponseHeader, const TnvHTTPProgressProc &Progress,
                            bool DelFile);
    static bool HTTPPutFile(const String &AUrl, const String &AFile, int32_t &AResponseCode,
                            const TnvHTTPProgressProc &Progress, bool DelFile);
    // Sends ABuffer with the verb ACommand; the answer's body.
    static AnsiString HTTPPutBuffer(const String &AUrl, const AnsiString &ABuffer,
                                    int32_t &AResponseCode, const AnsiString &ARequestHeader,
                                    AnsiString &AResponseHeader, const AnsiString &ACommand);
    static AnsiString HTTPPutBuffer(const String &AUrl, const AnsiString &ABuffer,
                                    int32_t &AResponseCode);

    // ---- URL parts ----
    // The URL in lower case starts with "https://".
    static bool IsHTTPSUrl(const String &AUrl);
    // Host of a URL: after "//", before the path, without user information ("user:pw@") and
    // without the port; an IPv6 literal in brackets comes without its brackets.
    static String GetServerFromUrl(const String &AUrl);
    // Port of a URL; 0 when none or not a port number.
    static uint16_t GetPortFromUrl(const String &AUrl);
    // The path with the query from the first "/" after the host; "/" when there is none.
    static String GetPathFromUrl(const String &AUrl);
    // "" stays ""; a URL ending in "/" is kept; any other gets "/" appended.
    static String CheckRootUrlSuffix(const String &Url);
    // Code div 100 = 2.
    static bool CheckHTTPResponseCode(int32_t Code);

    // ---- URL building (8-bit results in the system code page) ----
    // RootUrl + "/" (unless it ends with one; "" stays ""), URI as given, then "?" and the
    // encoded parameters ("name=value" items) when they are not empty.
    static AnsiString BuildUrl(const String &RootUrl, const String &URI,
                               const std::vector<String> &Parameters, TnvEncoding Encoding);
    // RootUrl + "/" as above, then URI without one leading "/".
    static AnsiString BuildUrl(const String &RootUrl, const String &URI);
    // Scheme, host (this machine's fully qualified name when empty), ":" port when > 0; only
    // when URI is not empty: URI with a leading "/" and "?" plus the encoded parameters.
    static AnsiString BuildUrl(bool HTTPS, const String &Host, int32_t Port, const String &URI,
                               const std::vector<String> &Parameters, TnvEncoding Encoding);
    // Scheme, host and port as above, then "/" and URI (always).
    static AnsiString BuildUrl(bool HTTPS, const String &Host, int32_t Port, const AnsiString &URI);

    // ---- URL parameters ----
    // Decodes a query text; Encoding receives the URL-parameter encoding found. Errors of the
    // decoding (an expired internal-mode URL) pass to the caller.
    static TnvUrlParams ParseUrlParams(const AnsiString &UrlParamStr, TnvEncoding &Encoding);
    // Value (or RawValue widened) of the first entry named Param (upper-cased); else Default.
    static String GetUrlParamValue(const String &Param, TnvUrlParams &UrlParams,
                                   const String &Default, bool RawValue);
    static AnsiString GetRawUrlParamValue(const String &Param, TnvUrlParams &UrlParams,
                                          const AnsiString &Default);
    static bool UrlParamExists(const String &Param, TnvUrlParams &UrlParams);

    // ---- Escaping ----
    // Keeps "-", ".", "_", digits and ASCII letters; every other byte becomes "%XX".
    static AnsiString EncodeUrlPart(const AnsiString &Url);
    // The UTF-8 bytes of Url escaped by the table pass (a blank becomes "%2520"); the
    // matching decoder is DecodeUrlPart.
    static AnsiString EncodeUrlPartW(const String &Url);
    // Replaces "%XX" (upper-case hex) by its byte, codes 255 down to 0 in turn.
    static AnsiString DecodeUrlPart(const AnsiString &Text);
    // UTF-8 bytes; keeps "-", ".", "/", ":", "_", "~", digits and ASCII letters.
    static AnsiString PercentEncode(const String &Text);
    // Decodes "%XX" and "%uXXXX" escapes once each (invalid escapes stay), then reads UTF-8.
    static String PercentDecode(const AnsiString &Text);

    // ---- Other members ----
    // Replaces every "[@NAME(default)]" by StyleDefinition[NAME] as text, else the default.
    static AnsiString ApplyStyle(const TnvDictionary<String, Variant> &StyleDefinition,
                                 const AnsiString &CSSorJavaScript);
    // Adds the IPv4 addresses of this host's interfaces that are up (not loopback); False on
    // failure.
    static bool GetLocalIP(TStrings *IPList);
    // The first address of GetLocalIP, else "127.0.0.1".
    static String GetSingleLocalIP();
    // Address parts in OctetArray (8 entries): -1 for "*" or a missing part, -2 for a part that
    // is not a number of its kind (decimal up to 255, hexadecimal up to FFFF); "::" of an
    // IPv6 text is written out with its zero groups.
    static TnvIPAddress GetIPFromStr(const String &IP);
    // Parses a list separated by ",", ";" or line breaks; always True.
    static bool GetIPListFromStr(const String &List, TnvIPRanges &IPList);
    // True when IP matches an entry of its type ("*" or a missing part is a wildcard; a part
    // that is not a number matches nothing; IPv4-mapped IPv6 addresses count as IPv4).
    static bool IsIPInRange(const String &IP, TnvIPRanges &IPList);
    static bool IsLocalHost(const String &IP);
    // True when a listening socket can be opened on Port (with SO_REUSEADDR, so a port in
    // TIME_WAIT is free) and closed again.
    static bool PortIsFree(int32_t Port);
    // Control characters (but CR and LF) become blanks; unless IsCData the five XML
    // characters become entities. False only on an exception.
    static bool PrepareXMLString(String &Data, bool IsCData);
    // Value of the header Param in a raw header text: the line that starts with the name
    // (any case) followed by ":"; the rest of that line, trimmed; empty when absent.
    static AnsiString GetHttpRawHeaderValue(const AnsiString &Param, const AnsiString &Header);

    // ---- Web text ----
    // Splits a multipart body into its parts; False on malformed input (parts read so far
    // stay in MultiParts).
    static bool ParseMultiPartData(AnsiString &Data, TMultiParts &MultiParts,
                                   bool LowerCaseContentType);
    // Index of the first part whose SORTL equals Param upper-cased; -1 when none.
    static int32_t GetMultiPartId(TMultiParts &MultiParts, const AnsiString &Param);
    static AnsiString GetMultiPartData(TMultiParts &MultiParts, const AnsiString &Param,
                                       const AnsiString &Default);
    static String GetMultiPartHeaderValue(TMultiPart &MultiPart, const String &HeaderKey,
                                          const String &Default);
    // Drops comments (keeping "/*!" comments on lines of their own) and line breaks.
    static String CompressCSS(const String &CSS);
    static String CompressJavaScript(const String &JavaScript);
    // Raises "found possible XSS attack!" on a pattern hit; returns TestString, entity-escaped
    // when QuoteString (characters in AllowedChars are kept).
    static String XSSProtection(const String &TestString, bool QuoteString, bool ErrorWhenQuote,
                                const String &AllowedChars, bool FullTest,
                                const String &AttackFlags);
};

} // namespace nv
