// The two families of one-call HTTP transfers: TnvNet (system proxy settings, errors only
// reported) and TnvIndy (the factory's client, error statuses raise).
#include "foundation/nvExceptions.h"
#include "foundation/nvUnicode.h"
#include "net/nvClassFactory.h"
#include "net/nvHttpClient.h"
#include "net/nvNet.h"
#include "platform/nvHeldFolder.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace nv {

namespace {

// Runs HTTP transfers through clients made by the class factory, one new client per call. The
// TnvNet methods build theirs with systemClient and hand back whatever status arrived, without
// testing it. The TnvIndy methods go through indyTransfer, which fills the code and header outputs
// and then raises unless the status starts with 2. Shorter overloads pass on to the fullest one
// and drop the outputs their caller did not ask for. The file upload is the one transfer with its
// own read callback, which handles progress, abort and the size limit.
constexpr size_t kBlockSize = 4096;

// A client of the system-proxy family: agent text, no caching, the factory's time-outs.
std::unique_ptr<TnvHttpClient> systemClient(const String &Url, const AnsiString &RequestHeader) {
    // The header lines of the caller go in before the two no-cache headers, which are added to
    // every request of this family.
    auto factory = TnvClassFactory::Global();
    auto client = factory->CreateHttpClient(Url);
    client->UseSystemProxy = true;
    client->UserAgent = "NORVIK 5.2";
    client->AddRawHeaders(RequestHeader);
    client->AddHeader("Pragma", "no-cache");
    client->AddHeader("Cache-Control", "no-cache");
    return client;
}

// Status line, header lines and the closing empty line, each ending in CR LF.
AnsiString fullHeader(const TnvHttpClient &c) {
    // Without a status line no reply was read, so the result is empty rather than a lone line
    // break.
    if (c.StatusLine.empty())
        return AnsiString();
    return c.StatusLine + "\r\n" + c.RawHeaders + "\r\n";
}

// Only nvHHT_Custom selects the custom headers; any other type gives the raw ones.
AnsiString rawHeaderText(const TnvHttpClient &c, TnvHTTPHeaderType Type) {
    return Type == nvHHT_Custom ? c.CustomHeaders() : c.RawHeaders;
}

// Runs one transfer of the factory-client family and applies its error rule.
template <class Run>
void indyTransfer(TnvHttpClient &c, int32_t &ResponseCode, AnsiString &RawHeader,
                  TnvHTTPHeaderType HeaderType, Run run) {
    // The outputs are filled on failure too, so a caller that catches the exception can still read
    // the status and headers. The bare throw passes the exception on with its own type.
    try {
        run();
    } catch (...) {
        ResponseCode = c.ResponseCode;
        RawHeader = rawHeaderText(c, HeaderType);
        throw;
    }
    ResponseCode = c.ResponseCode;
    RawHeader = rawHeaderText(c, HeaderType);
    const String code = IntToStr(int64_t(ResponseCode));
    // Tests the first digit of the decimal text: 204 passes, while 0, 304 and 404 raise. This
    // comes after run has returned, so bytes already written to a caller's stream are not taken
    // back.
    if (code.empty() || code[0] != u'2')
        throw Exception(u"HTTP response code " + code + u" - " + AnsiToString(c.ResponseText));
}

// Common path of the stream PUT and POST overloads, which differ only in the verb.
AnsiString indySend(const char *Verb, const String &AUrl, std::istream &ContentStream,
                    const AnsiString &ContentType, int32_t &ResponseCode, AnsiString &RawHeader,
                    TnvHTTPHeaderType HeaderType) {
    auto c = TnvClassFactory::Global()->CreateHttpClient(AUrl);
    c->ContentType = ContentType;
    AnsiString body;
    indyTransfer(*c, ResponseCode, RawHeader, HeaderType, [&] {
        // Built inside the run, so an exception while preparing the upload also passes through
        // indyTransfer and sets the outputs. The upload must live until Perform returns.
        TnvHttpUpload up = TnvHttpClient::UploadFrom(ContentStream);
        body = c->Perform(Verb, AUrl, &up);
    });
    return body;
}

} // namespace

// ---- TnvNet ----------------------------------------------------------------------------------

AnsiString TnvNet::HTTPGet(const String &AUrl, int32_t &AResponseCode,
                           const AnsiString &ARequestHeader, AnsiString &AResponseHeader) {
    // Cleared first: if Perform throws, the caller sees 0 and not the code of an earlier call.
    // AResponseHeader keeps its old value in that case.
    AResponseCode = 0;
    auto c = systemClient(AUrl, ARequestHeader);
    AnsiString body = c->Perform("GET", AUrl);
    AResponseHeader = fullHeader(*c);
    AResponseCode = c->ResponseCode;
    return body;
}

AnsiString TnvNet::HTTPGet(const String &AUrl, int32_t &AResponseCode) {
    AnsiString header;
    return HTTPGet(AUrl, AResponseCode, AnsiString(), header);
}

// Sends the buffer with the verb in ACommand, so it also serves requests other than PUT. An error
// status does not raise; its body is returned like that of a success.
AnsiString TnvNet::HTTPPutBuffer(const String &AUrl, const AnsiString &ABuffer,
                                 int32_t &AResponseCode, const AnsiString &ARequestHeader,
                                 AnsiString &AResponseHeader, const AnsiString &ACommand) {
    AResponseCode = 0;
    auto c = systemClient(AUrl, ARequestHeader);
    TnvHttpUpload up = TnvHttpClient::UploadFrom(ABuffer);
    AnsiString body = c->Perform(ACommand, AUrl, &up);
    AResponseCode = c->ResponseCode;
    AResponseHeader = fullHeader(*c);
    return body;
}

AnsiString TnvNet::HTTPPutBuffer(const String &AUrl, const AnsiString &ABuffer,
                                 int32_t &AResponseCode) {
    AnsiString header;
    return HTTPPutBuffer(AUrl, ABuffer, AResponseCode, AnsiString(), header, "PUT");
}

// True means that the whole file was sent, not that the server accepted it: a complete upload
// answered with 500 still returns True, so callers must look at AResponseCode as well.
bool TnvNet::HTTPPutFile(const String &AUrl, const String &AFile, int32_t &AResponseCode,
                         AnsiString &AResponseHeader, const TnvHTTPProgressProc &Progress,
                         bool DelFile) {
    AResponseCode = 0;
    const std::filesystem::path path(StringToUtf8(AFile));
    // Closes the descriptor on every way out, including the exceptions thrown below and those from
    // the transfer.
    struct File {
        int fd;
        ~File() {
            if (fd >= 0)
                ::close(fd);
        }
    } file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    struct stat st {};
    if (file.fd < 0 || ::fstat(file.fd, &st) != 0)
        throw Exception(u"file handle exception code " + IntToStr(int64_t(errno)));
    // The size is fixed here and announced to the peer; the callback below neither exceeds it nor
    // accepts less.
    const uint64_t size = uint64_t(st.st_size);

    auto c = systemClient(AUrl, AnsiString());
    uint64_t total = 0;
    bool abort = false, done = false;
    TnvHttpUpload up;
    up.Size = int64_t(size);
    // Called repeatedly by the client for the next piece of the body. It captures locals by
    // reference, so it must not outlive this call. After the last byte it returns 0; an empty file
    // gives 0 at once and never calls Progress.
    up.Read = [&](char *buf, size_t max) -> size_t {
        // An abort requested through Progress takes effect in two steps: the call in progress
        // returns the blocks reported so far, and the next one throws here.
        if (abort)
            throw EAbort(std::string_view("upload aborted"));
        // As many whole blocks as fit, read at once; progress and the abort test follow
        // each block, and an abort hands over only the blocks before it.
        const size_t fit = max < kBlockSize ? max : max - max % kBlockSize;
        // Never beyond the size announced: a file that grows meanwhile is cut there.
        const size_t want = size_t(std::min<uint64_t>(fit, size - std::min(total, size)));
        size_t filled = 0;
        // A read may deliver less than asked, so it repeats until want is reached; an interrupted
        // call is simply tried again.
        while (!done && filled < want) {
            const ssize_t got = ::read(file.fd, buf + filled, want - filled);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                throw EReadError(u"file read error code " + IntToStr(int64_t(errno)));
            // The file got shorter than announced: stop instead of leaving the peer waiting.
            if (got == 0)
                throw EReadError(std::string_view("file shorter than its size at the start"));
            filled += size_t(got);
        }
        // With nobody to report to, the whole piece is counted in one step.
        if (!Progress) {
            total += filled;
            done = done || total >= size;
            return filled;
        }
        for (size_t off = 0; off < filled; off += kBlockSize) {
            // The last block may be short: 10000 bytes are reported as 4096, 4096 and 1808.
            const size_t n = std::min(kBlockSize, filled - off);
            total += n;
            Progress(AFile, total, size, abort);
            if (abort)
                return off + n;
        }
        done = done || total >= size;
        return filled;
    };
    // The reply's body is discarded; only its header and status reach the caller.
    c->Perform("PUT", AUrl, &up, [](const char *, size_t) { return true; });
    AResponseHeader = fullHeader(*c);
    AResponseCode = c->ResponseCode;
    // Tested after the outputs are set, so an aborted upload still reports any status received.
    if (c->Aborted)
        return false;
    // Two counts must agree with the size: the bytes handed out by the callback and the bytes the
    // client reports as sent.
    const bool complete = total == size && c->BytesSent == size;
    // The file is removed only after a complete upload with a 2xx answer. A failed removal is
    // ignored and does not change the result.
    if (DelFile && complete && AResponseCode >= 200 && AResponseCode <= 299)
        (void)platform::remove_name_in_folder(path.string());
    return complete;
}

bool TnvNet::HTTPPutFile(const String &AUrl, const String &AFile, int32_t &AResponseCode,
                         const TnvHTTPProgressProc &Progress, bool DelFile) {
    AnsiString header;
    return HTTPPutFile(AUrl, AFile, AResponseCode, header, Progress, DelFile);
}

// ---- TnvIndy ---------------------------------------------------------------------------------

bool TnvIndy::ReInitializeSSL() {
    return true;
}

// The body is returned only for a 2xx status; otherwise the exception replaces it, and code and
// header remain as the outputs.
AnsiString TnvIndy::HTTPGet(const String &AUrl, int32_t &ResponseCode, AnsiString &RawHeader,
                            TnvHTTPHeaderType HeaderType) {
    auto c = TnvClassFactory::Global()->CreateHttpClient(AUrl);
    AnsiString body;
    indyTransfer(*c, ResponseCode, RawHeader, HeaderType, [&] { body = c->Perform("GET", AUrl); });
    return body;
}

// Writes the body to the caller's stream instead of returning it. Failure is signalled by an
// exception, never by False.
bool TnvIndy::HTTPGet(const String &AUrl, std::ostream &FileStream, int32_t &ResponseCode,
                      AnsiString &RawHeader, TnvHTTPHeaderType HeaderType) {
    auto c = TnvClassFactory::Global()->CreateHttpClient(AUrl);
    indyTransfer(*c, ResponseCode, RawHeader, HeaderType,
                 [&] { c->Perform("GET", AUrl, nullptr, FileStream); });
    return true;
}

AnsiString TnvIndy::HTTPGet(const String &AUrl, int32_t &ResponseCode) {
    AnsiString header;
    return HTTPGet(AUrl, ResponseCode, header, nvHHT_Raw);
}

// The status output is dropped, but an error status still raises, with the code in the message.
AnsiString TnvIndy::HTTPGet(const String &AUrl) {
    int32_t code = 0;
    return HTTPGet(AUrl, code);
}

AnsiString TnvIndy::HTTPPut(const String &AUrl, std::istream &ContentStream,
                            const AnsiString &ContentType, int32_t &ResponseCode,
                            AnsiString &RawHeader, TnvHTTPHeaderType HeaderType) {
    return indySend("PUT", AUrl, ContentStream, ContentType, ResponseCode, RawHeader, HeaderType);
}

AnsiString TnvIndy::HTTPPut(const String &AUrl, std::istream &ContentStream,
                            const AnsiString &ContentType, int32_t &ResponseCode) {
    AnsiString header;
    return HTTPPut(AUrl, ContentStream, ContentType, ResponseCode, header, nvHHT_Raw);
}

AnsiString TnvIndy::HTTPPut(const String &AUrl, const AnsiString &ContentStr,
                            const AnsiString &ContentType, int32_t &ResponseCode,
                            AnsiString &RawHeader, TnvHTTPHeaderType HeaderType) {
    // Wraps the text in a stream so that both kinds of content share one path; the stream lives
    // until the transfer has returned.
    std::istringstream s(ContentStr);
    return HTTPPut(AUrl, s, ContentType, ResponseCode, RawHeader, HeaderType);
}

AnsiString TnvIndy::HTTPPut(const String &AUrl, const AnsiString &ContentStr,
                            const AnsiString &ContentType, int32_t &ResponseCode) {
    AnsiString header;
    return HTTPPut(AUrl, ContentStr, ContentType, ResponseCode, header, nvHHT_Raw);
}

// Follows the same outputs and error rule as HTTPPut; only the verb differs.
AnsiString TnvIndy::HTTPPost(const String &AUrl, std::istream &ContentStream,
                             const AnsiString &ContentType, int32_t &ResponseCode,
                             AnsiString &RawHeader, TnvHTTPHeaderType HeaderType) {
    return indySend("POST", AUrl, ContentStream, ContentType, ResponseCode, RawHeader, HeaderType);
}

AnsiString TnvIndy::HTTPPost(const String &AUrl, std::istream &ContentStream,
                             const AnsiString &ContentType, int32_t &ResponseCode) {
    AnsiString header;
    return HTTPPost(AUrl, ContentStream, ContentType, ResponseCode, header, nvHHT_Raw);
}

AnsiString TnvIndy::HTTPPost(const String &AUrl, const AnsiString &ContentStr,
                             const AnsiString &ContentType, int32_t &ResponseCode,
                             AnsiString &RawHeader, TnvHTTPHeaderType HeaderType) {
    std::istringstream s(ContentStr);
    return HTTPPost(AUrl, s, ContentType, ResponseCode, RawHeader, HeaderType);
}

// Passes through the full text overload, which makes the stream and calls the stream overload.
AnsiString TnvIndy::HTTPPost(const String &AUrl, const AnsiString &ContentStr,
                             const AnsiString &ContentType, int32_t &ResponseCode) {
    AnsiString header;
    return HTTPPost(AUrl, ContentStr, ContentType, ResponseCode, header, nvHHT_Raw);
}

} // namespace nv
