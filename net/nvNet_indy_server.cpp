// TnvIndy: answering requests of TnvHTTPServer and reading them into TnvHTTPRequest.
#include "config/nvNorvik.h"
#include "foundation/nvDateTime.h"
#include "foundation/nvExceptions.h"
#include "foundation/nvSysUtils.h"
#include "foundation/nvTypes.h"
#include "foundation/nvUnicode.h"
#include "net/nvHTTPServer.h"
#include "net/nvNet.h"
#include "net/nvNet_http.h"
#include "net/nvNet_indy.h"
#include "system/nvFiles.h"

#include <zlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>

namespace nv {

namespace fs = std::filesystem;

namespace {

// Fills the server's response object from a body, a file or a TnvHTTPResponse, and copies an
// incoming request into a TnvHTTPRequest. The overloads that take headers add these first and then
// end in the plain body overload. A response carries either a body or a file, so setting one
// clears the other and a reused object keeps no leftovers. For a file, the path is checked, opened
// and compared with the check, and the open handle is passed on with the name.
int zlibLevel(int32_t Level) {
    switch (Level) {
    case 0:
        return Z_NO_COMPRESSION;
    case 1:
        return Z_BEST_SPEED;
    case 2:
        return Z_DEFAULT_COMPRESSION;
    default:
        return Z_BEST_COMPRESSION;
    }
}

AnsiString gzip(const AnsiString &In, int Level) {
    z_stream z{};
    // 31 is 15 for the largest window plus 16, which makes zlib write a gzip header and trailer
    // instead of its own.
    if (deflateInit2(&z, Level, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw EOutOfMemory(std::string_view("gzip: cannot start the compressor"));
    AnsiString out;
    // deflateBound gives the worst case for this input, so one deflate call with Z_FINISH can
    // complete the stream and no output loop is needed.
    out.resize(deflateBound(&z, uLong(In.size())) + 32);
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(In.data()));
    z.avail_in = uInt(In.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(out.size());
    int rc = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    // Ends the compressor before rc is tested, so its memory is also freed when the next line
    // raises.
    deflateEnd(&z);
    if (rc != Z_STREAM_END)
        throw EStreamError(std::string_view("gzip: compression failed"));
    return out;
}

// Strips blanks and control characters, including a closing CR LF, from both ends; text of nothing
// else becomes empty. The cast to uint8_t keeps UTF-8 bytes above 127 from comparing as negative
// numbers where char is signed.
AnsiString trimmed(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && uint8_t(s[b]) <= 32)
        ++b;
    while (e > b && uint8_t(s[e - 1]) <= 32)
        --e;
    return AnsiString(s.substr(b, e - b));
}

// Resets body, file and type, because an earlier call may have filled them. Custom headers already
// added stay.
void notFound(TnvHTTPServerResponse &Response) {
    Response.ResponseNo = 404;
    Response.ResponseText = TnvIndy::GetHTTPStatusText(404);
    Response.ContentType = "text/plain";
    Response.CharSet.clear();
    Response.ContentEncoding.clear();
    Response.Content.clear();
    Response.ServeFile.clear();
    Response.ServeHandle.reset();
}

// Opens Path (no symbolic link in it: the caller resolved them) for reading when it is a
// regular file and still the file Checked describes: a folder swapped for a link between the
// check and the open gives another device or inode and is refused.
std::shared_ptr<TnvHTTPServeFile> indyOpenChecked(const fs::path &Path, const struct stat &Checked,
                                                  int Flags) {
    // O_NONBLOCK keeps the open from waiting if the path has become a FIFO; the type is tested
    // only afterwards. O_CLOEXEC keeps the descriptor out of programs started by exec.
    int fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | Flags);
    if (fd < 0)
        return nullptr;
    auto file = std::make_shared<TnvHTTPServeFile>(fd);
    struct stat st;
    // fstat asks the open descriptor, not the path, so a later rename can't change which file the
    // answer is about.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != Checked.st_dev ||
        st.st_ino != Checked.st_ino)
        return nullptr;
    return file;
}

// The regular file below Root named by Rest, opened, with every symbolic link of the whole
// path resolved before the comparison with the resolved Root; nothing when a part of the path
// is missing, it leads outside Root or is no regular file.
std::shared_ptr<TnvHTTPServeFile> indyOpenBelow(const fs::path &Root, const String &Rest,
                                                fs::path &Resolved) {
    std::error_code ec;
    // The root is resolved too: if it were reached through a link, the resolved file path would
    // otherwise never begin with it.
    fs::path root = fs::canonical(Root, ec);
    if (ec || root.empty())
        return nullptr;
    // relative_path below drops a leading "/" of this text. Joined as it stands, an absolute path
    // would replace the root instead of extending it.
    std::string rest = StringToUtf8(Rest);
    // System calls end a path at the first NUL, so the name opened would differ from the name
    // checked.
    if (rest.find('\0') != std::string::npos)
        return nullptr;
    // canonical needs every part to exist: "missing/../x" is refused, as the system would.
    fs::path full = fs::canonical(root / fs::path(rest).relative_path(), ec);
    if (ec)
        return nullptr;
    // Compares whole path elements, not characters: with root "/srv/pub", the file "/srv/public/x"
    // stops at "pub" against "public" and is refused, while "/srv/pub/x" uses up the root and
    // passes.
    auto [r, f] = std::mismatch(root.begin(), root.end(), full.begin(), full.end());
    // Everything of the root must match; an empty last element stands for a closing "/".
    for (; r != root.end(); ++r)
        if (!r->empty())
            return nullptr;
    struct stat st;
    if (::stat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return nullptr;
    // Set before the open, so Resolved may be filled even when nothing is returned; the caller
    // must test the handle.
    Resolved = full;
    // The path is already resolved, so a link as its last part can only have appeared since, and
    // O_NOFOLLOW refuses it.
    return indyOpenChecked(full, st, O_NOFOLLOW);
}

} // namespace

bool TnvIndy::SetHTTPResponse(TnvHTTPServerResponse &Response, int32_t HTTPCode,
                              const AnsiString &Content, const String &ContentType,
                              const String &Charset, bool Compress, int32_t CompressionLevel) {
    // Both go into the Content-Type line: no CR or LF may add lines of their own.
    AnsiString contentType = StringToUtf8(ContentType), charset = StringToUtf8(Charset);
    // Both checks stand before the first assignment, so a refused value raises and leaves the
    // response as it was.
    CheckHTTPHeader("Content-Type", contentType);
    CheckHTTPHeader("Content-Type", charset);
    Response.ResponseNo = HTTPCode;
    Response.ResponseText = GetHTTPStatusText(HTTPCode);
    Response.ContentType = std::move(contentType);
    Response.CharSet = std::move(charset);
    Response.ServeFile.clear();
    Response.ServeHandle.reset();
    if (Compress) {
        Response.Content = gzip(Content, zlibLevel(CompressionLevel));
        Response.ContentEncoding = "gzip";
    } else {
        Response.Content = Content;
        Response.ContentEncoding.clear();
    }
    return true;
}

bool TnvIndy::SetHTTPResponse(TnvHTTPServerResponse &Response, int32_t HTTPCode,
                              const AnsiString &Content,
                              const std::vector<AnsiString> &CustomHeaders,
                              const String &ContentType, const String &Charset) {
    for (const AnsiString &line : CustomHeaders) {
        // The first colon splits the line, later ones belong to the value: "X-A: b:c" gives "X-A"
        // and "b:c". Lines are added one by one, so an error leaves the earlier ones in the
        // response.
        size_t colon = line.find(':');
        if (colon == AnsiString::npos)
            throw EArgumentException(
                std::string_view("invalid HTTP header line (no \":\"): " + line.substr(0, 64)));
        AnsiString name = trimmed(std::string_view(line).substr(0, colon));
        AnsiString value = trimmed(std::string_view(line).substr(colon + 1));
        Response.AddCustomHeader(name, value);
    }
    // The level 3 has no effect, as it is read only when Compress is true.
    return SetHTTPResponse(Response, HTTPCode, Content, ContentType, Charset, false, 3);
}

bool TnvIndy::SetHTTPResponse(TnvHTTPServerRequest &Request, TnvHTTPServerResponse &Response,
                              TnvHTTPServerContext &, const String &FileName, int32_t Expires) {
    fs::path file;
    std::shared_ptr<TnvHTTPServeFile> handle;
    if (!FileName.empty()) {
        // A file the script names: links are followed, it must be a regular file.
        file = fs::path(StringToUtf8(FileName));
        struct stat st;
        // stat follows links, and the flags 0 let the open follow them too; device and inode must
        // still agree.
        if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            handle = indyOpenChecked(file, st, 0);
    } else if (Request.Document.size() > 5) {
        // The size test above leaves at least one character here: "/pub/css/a.css" gives
        // "css/a.css".
        String rest = Request.Document.substr(5);
        std::erase(rest, u'?');
        handle = indyOpenBelow(fs::path(StringToUtf8(TnvNorvik::GetPubRootPath())), rest, file);
    }
    if (!handle) {
        notFound(Response);
        // The result is true for a 404 as well; only ResponseNo tells the cases apart.
        return true;
    }
    // Below the public root this is the resolved path, so the MIME type is looked up for a link's
    // target, not for the link's name.
    String name = Utf8ToString(file.string());
    Response.ResponseNo = 200;
    Response.ResponseText = GetHTTPStatusText(200);
    Response.ContentType = StringToUtf8(TnvFiles::GetMIMEType(name, u"text/plain"));
    Response.CharSet.clear();
    Response.ContentEncoding.clear();
    Response.Content.clear();
    // A TDateTime counts days, so 7 means this time in a week and 0 means now.
    Response.Expires = TnvDateTime::GMTNow() + Expires;
    Response.ServeFile = name;
    Response.ServeHandle = std::move(handle);
    return true;
}

bool TnvIndy::SetHTTPResponse(TnvHTTPServerResponse &Response, TnvHTTPResponse &AResponse) {
    // The dictionary key is the upper-cased name, so headers go out in upper case; HTTP ignores
    // case in header names.
    for (const auto &kv : AResponse.Headers())
        Response.AddCustomHeader(StringToUtf8(kv.first), kv.second.Value);
    return SetHTTPResponse(Response, AResponse.Code(), AResponse.ContentText(),
                           AResponse.ContentType(), Utf8ToString(AResponse.CharSet()), false, 3);
}

AnsiString TnvIndy::GetPostStreamString(TnvHTTPServerRequest &Request) {
    // Returns a copy, so the request keeps its body for further calls.
    return Request.PostStream ? *Request.PostStream : AnsiString();
}

TnvHTTPRequest *TnvIndy::GetHTTPRequestObject(TnvHTTPServerRequest &Request) {
    // The unique_ptr frees the object when a header is refused or the query decoding raises; only
    // the release at the end hands it to the caller.
    auto r = std::make_unique<TnvHTTPRequest>();
    AnsiString cmd = Request.Command;
    for (char &c : cmd)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    r->SetCommandStr(cmd);
    r->SetURIPath(Request.URI);
    r->SetURIQueryUnparsed(Request.QueryParams);
    r->SetURIQueryEncoding(nvENC_None);
    r->SetContentType(Utf8ToString(Request.ContentType));
    r->SetContentEncoding(Utf8ToString(Request.ContentEncoding));
    r->SetContentText(AnsiString());
    r->SetHost(Utf8ToString(Request.Host));
    r->SetIP(Request.RemoteIP);
    r->SetURI(Request.QueryParams.empty() ? Request.URI : Request.URI + "?" + Request.QueryParams);
    TStringList &segments = r->URIPathSegments();
    segments.Clear();
    AnsiString path = Request.URI;
    // An empty URI and "/" give no segments at all.
    if (path.size() > 1) {
        if (path.front() == '/')
            path.erase(0, 1);
        if (!path.empty() && path.back() == '/')
            path.pop_back();
        size_t start = 0;
        for (;;) {
            size_t slash = path.find('/', start);
            // Decoding comes after splitting, so an escaped slash stays within its segment:
            // "/a/b%2Fc/" gives "a" and "b/c". A doubled slash inside the path gives an empty
            // segment.
            segments.Add(TnvNet::PercentDecode(path.substr(start, slash - start)));
            if (slash == AnsiString::npos)
                break;
            start = slash + 1;
        }
    }
    if (Request.PostStream)
        r->SetContentText(*Request.PostStream);
    for (const AnsiString &line : Request.RawHeaders) {
        if (line.empty())
            continue;
        size_t colon = line.find(':');
        // Without a colon the count is npos, so the whole line becomes the name and the value is
        // empty.
        AnsiString name = trimmed(std::string_view(line).substr(0, colon));
        AnsiString value = colon == AnsiString::npos
                               ? AnsiString()
                               : trimmed(std::string_view(line).substr(colon + 1));
        if (!name.empty())
            r->SetHeader(Utf8ToString(name), value);
    }
    TnvEncoding enc = nvENC_None;
    TnvUrlParams params = TnvNet::ParseUrlParams(Request.QueryParams, enc);
    // Must follow the parsing, which is given enc; the value set further up is only a start.
    r->SetURIQueryEncoding(enc);
    for (const TnvUrlParam &p : params)
        r->SetURIQueryItem(p.Param, p.Value);
    return r.release();
}

String TnvIndy::GetRequestURI(TnvHTTPServerRequest &Request) {
    AnsiString uri = Request.URI;
    if (!Request.QueryParams.empty())
        uri += "?" + Request.QueryParams;
    return Utf8ToString(uri);
}

} // namespace nv
