// TnvQueueTools: construction, in-place blobs and the helpers its exchange formats share
// (file buffers, blob references, record normalisation, document files).
#include "queue/nvQueueManager.h"

#include "config/nvNorvik.h"
#include "foundation/nvCase.h"
#include "foundation/nvExceptions.h"
#include "foundation/nvUnicode.h"
#include "net/nvClassFactory.h"
#include "queue/nvQueueManager_docs.h"
#include "queue/nvQueueManager_internal.h"
#include "system/nvFiles.h"
#include "system/nvPathCheck.h"

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nv {

using namespace queue_detail;

namespace queue_docs {

namespace {

bool docs_regular_file(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

ReferenceFolders::ReferenceFolders(String DocFolder, String TempFolder)
    : doc_(std::move(DocFolder)), temp_(std::move(TempFolder)) {}

String ReferenceFolders::find(const String &Name) {
    String f = findIn(doc_, docList_, Name);
    if (f.empty() && !temp_.empty())
        f = findIn(temp_, tempList_, Name);
    return f;
}

String ReferenceFolders::findIn(const String &folder, Listing &listing, const String &name) {
    const String exact = folder + name;
    if (docs_regular_file(StringToUtf8(exact)))
        return exact;
    if (!listing.read) {
        listing.read = true;
        const std::string dir = folder.empty() ? std::string(".") : StringToUtf8(folder);
        if (DIR *d = ::opendir(dir.c_str())) {
            while (dirent *e = ::readdir(d)) {
                const std::string entry = e->d_name;
                if (!docs_regular_file((folder.empty() ? std::string() : dir) + entry))
                    continue;
                const String n = Utf8ToString(entry);
                listing.byLower[LowerCaseW(n)].push_back(n);
            }
            ::closedir(d);
        }
    }
    const auto it = listing.byLower.find(LowerCaseW(name));
    if (it == listing.byLower.end() || it->second.size() != 1)
        return String();
    return folder + it->second.front();
}

String ansi_text(const AnsiString &s) {
    return AnsiToString(s);
}
AnsiString text_ansi(const String &s) {
    return StringToAnsi(s);
}

bool buffer_names_file(const AnsiString &Buffer, std::u16string_view Extension, String &Path) {
    if (Buffer.empty() || Buffer[0] != '/' || Buffer.size() > 4096 ||
        Buffer.find('\0') != AnsiString::npos)
        return false;
    const String path = Utf8ToString(Buffer);
    if (LowerCaseW(file_ext_part(path)) != Extension)
        return false;
    if (!docs_regular_file(Buffer))
        return false;
    Path = path;
    return true;
}

void complete_read_blob(TnvBlob &Blob, ReferenceFolders &Folders, bool LoadBlobRefs,
                        bool LoadBlobRefData) {
    if (Blob.Extension.empty())
        Blob.Extension = u"." + TnvFiles::GetExtensionFromMimeType(Blob.MimeType);
    if (Blob.MimeType.empty())
        Blob.MimeType = TnvFiles::GetMIMEType(u"~~~" + Blob.Extension, String());
    if (LoadBlobRefs && Blob.BlobData.empty() && !plain_trim(Blob.BlobRefId).empty()) {
        const String name = ansi_text(Blob.BlobRefId) + Blob.Extension;
        // The reference comes from the document: it must name a file inside the folders.
        CheckPathPart(name, u"blob reference");
        const String file = Folders.find(name);
        if (file.empty())
            throw Exception(u"referenced blob with id " + ansi_text(Blob.BlobRefId) +
                            u" not found (" + name + u")");
        Blob.BlobLink = file;
        Blob.OrgLink = file;
        if (LoadBlobRefData && !TnvFiles::LoadFileToString(file, Blob.BlobData))
            throw Exception(u"unable to load blob data from " + file);
        if (Blob.BlobSize == 0)
            Blob.BlobSize = TnvFiles::GetSizeOfFile(file);
    } else if (Blob.BlobSize == 0) {
        Blob.BlobSize = static_cast<int64_t>(Blob.BlobData.size());
    }
}

void blob_bytes(const TnvBlob &Blob, AnsiString &Storage, std::string_view &Bytes) {
    if (!Blob.BlobData.empty()) {
        Bytes = Blob.BlobData;
        return;
    }
    if (!TnvFiles::LoadFileToString(Blob.BlobLink, Storage))
        throw Exception(u"blob stream exception of file " + Blob.BlobLink);
    Bytes = Storage;
}

void normalise_fields(TDocumentQueueRecord &Rec) {
    if (Rec.MetaData.empty())
        Rec.MetaData = XMLToMetaData(Rec.MetaDataBuffer);
    if (Rec.Subject.empty())
        Rec.Subject = BuildQueueSubject(Rec);
    Rec.KeyHash = CreateMetaKeyHash(Rec.MetaData);
}

void complete_table(TDocumentQueueRecord &Rec) {
    if (Rec.MetaTableData.Rows.empty())
        Rec.MetaTableData = XMLToMetaTableData(Rec.MetaTableDataBuffer);
}

void save_document_file(const String &FileName, const AnsiString &Data) {
    TnvFiles::CreatePath(FileName, true);
    const std::string target = StringToUtf8(FileName);
    const size_t slash = target.rfind('/');
    std::string tmp = (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) +
                      ".nvdoc-XXXXXX";
    const int fd = ::mkstemp(tmp.data());
    bool ok = fd >= 0;
    if (ok) {
        size_t done = 0;
        while (ok && done < Data.size()) {
            const ssize_t w = ::write(fd, Data.data() + done, Data.size() - done);
            if (w < 0 && errno == EINTR)
                continue;
            ok = w > 0;
            if (ok)
                done += static_cast<size_t>(w);
        }
        // A new file gets the usual mode (mkstemp makes it private).
        struct stat st;
        const mode_t mode = ::stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
        ok = ::fchmod(fd, mode) == 0 && ok;
        ok = ::close(fd) == 0 && ok;
        ok = ok && ::rename(tmp.c_str(), target.c_str()) == 0;
        if (!ok)
            ::unlink(tmp.c_str());
    }
    if (!ok)
        throw Exception(u"streaming to file " + FileName + u" failed");
    if (!docs_regular_file(target))
        throw Exception(u"created file " + FileName + u" does not exists");
}

void save_document_zip(const String &FileName) {
    const String ext = file_ext_part(FileName);
    const String zip = FileName.substr(0, FileName.size() - ext.size()) + u".zip";
    if (!TnvFiles::AddFileToZip(FileName, zip, AnsiString()))
        throw Exception(u"streaming to zip file " + zip + u" failed");
    if (!docs_regular_file(StringToUtf8(zip)))
        throw Exception(u"created zip file " + zip + u" does not exists");
}

} // namespace queue_docs

TnvQueueTools::TnvQueueTools() {
    BlobPath = TnvNorvik::GetBlobPath();
    BlobTempPath = TnvNorvik::GetTempPath(true, false);
    TnvFiles::CreatePath(BlobPath, true);
    TnvFiles::CreatePath(BlobTempPath, true);
    ClassFactory = std::make_unique<TnvClassFactory>();
}

TnvQueueTools::~TnvQueueTools() = default;

bool TnvQueueTools::ConvertToInplaceBlobs(TDocumentQueueRecord &QueueItem) {
    for (TnvBlob &b : QueueItem.Blobs) {
        if (!b.BlobData.empty())
            continue;
        AnsiString data;
        if (b.BlobLink.empty() || !TnvFiles::LoadFileToString(b.BlobLink, data))
            throw Exception(u"blob reference " + b.BlobLink + u" not found");
        b.BlobData = std::move(data);
        b.BlobRefId.clear();
        b.BlobLink.clear();
    }
    return true;
}

} // namespace nv
