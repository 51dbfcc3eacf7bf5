// TnvQueueTools: construction, in-place blobs and the helpers its exchange formats share
// (file buffers, blob references, record normalisation, document files).
#include "queue/nvQueueManager.h"

#include "config/nvNorvik.h"
#include "foundation/nvCase.h"
#include "foundation/nvExceptions.h"
#include "foundation/nvUnicode.h"
#include "net/nvClassFactory.h"
#include "platform/nvFileIO.h"
#include "platform/nvHeldFolder.h"
#include "queue/nvQueueManager_docs.h"
#include "queue/nvQueueManager_internal.h"
#include "system/nvFiles.h"
#include "system/nvPathCheck.h"
#include "system/nvZipArchive.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace nv {

using namespace queue_detail;

namespace queue_docs {

namespace {

// A regular file, links followed: a document file named by a buffer may be a link.
bool docs_regular_file(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A regular file that is no symbolic link: referenced blob files must be inside their folder.
bool docs_plain_file(const std::string &path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A folder of the running user's that no other user may write in (held by the folder rule: a
// planted link on the way is not followed).
bool docs_own_folder(const std::string &path) {
    struct stat st;
    return platform::hold_folder(path).stat_self(st).done() &&
           st.st_uid == platform::files_user() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

String docs_errno_text(int err) {
    return Utf8ToString(std::strerror(err));
}

} // namespace

void check_blob_count(size_t Count) {
    if (Count > MaxDocumentBlobs)
        throw Exception(u"document exceeds " + Utf8ToString(std::to_string(MaxDocumentBlobs)) +
                        u" blobs");
}

namespace {

// Reads what remains of Fd into Data and closes Fd; false with errno set on a read error, and
// with EFBIG for a file that grows past the document bound while it is read (its writer keeps
// it open: its size at the open said less).
bool docs_read_all(int fd, AnsiString &Data) {
    AnsiString data;
    struct stat st;
    if (::fstat(fd, &st) == 0 && st.st_size > 0)
        data.reserve(static_cast<size_t>(st.st_size));
    const uint64_t bound = platform::document_size_bound();
    char buf[65536];
    for (;;) {
        if (data.size() > bound) {
            ::close(fd);
            errno = EFBIG;
            return false;
        }
        const ssize_t r = ::read(fd, buf, sizeof buf);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0) {
            const int err = errno;
            ::close(fd);
            errno = err;
            return false;
        }
        if (r == 0)
            break;
        data.append(buf, static_cast<size_t>(r));
    }
    ::close(fd);
    Data = std::move(data);
    return true;
}

} // namespace

bool load_regular_file(const String &FileName, AnsiString &Data) {
    platform::OpenedFile file = platform::open_dropped_file(u8(FileName), O_RDONLY | O_NOFOLLOW);
    return file.done() && docs_read_all(file.release(), Data);
}

AnsiString load_document_file(const String &FileName) {
    platform::OpenedFile file = platform::open_dropped_file(u8(FileName));
    AnsiString data;
    if (file.failed() || !docs_read_all(file.release(), data))
        throw Exception(u"document file " + FileName + u" not read (" +
                        Utf8ToString(file.failed() ? file.reason() : std::strerror(errno)) + u")");
    return data;
}

bool copy_regular_into(int Fd, const String &Source) {
    const platform::OpenedFile in = platform::open_dropped_file(u8(Source), O_RDONLY | O_NOFOLLOW);
    return in.done() && platform::copy_data(in.fd(), Fd).done();
}

namespace {

// The number to try first for a taken name, per folder + name: a folder that already holds
// page.txt .. page-8000.txt costs the next page.txt one failed open, not 8,000. Bounded: the
// map is emptied when it grows past kNameHints entries.
constexpr size_t kNameHints = 4096;
constexpr uint32_t kMaxNameNumber = 99999999;

struct NameHints {
    std::mutex lock;
    std::unordered_map<std::string, uint32_t> next;
};

NameHints &name_hints() {
    static NameHints hints;
    return hints;
}

uint32_t name_hint(const std::string &Key) {
    NameHints &h = name_hints();
    std::lock_guard<std::mutex> g(h.lock);
    const auto it = h.next.find(Key);
    return it == h.next.end() ? 0 : it->second;
}

void set_name_hint(const std::string &Key, uint32_t Next) {
    NameHints &h = name_hints();
    std::lock_guard<std::mutex> g(h.lock);
    if (h.next.size() >= kNameHints)
        h.next.clear();
    h.next[Key] = Next;
}

} // namespace

String create_new_file(const String &Folder, const String &Base, const String &Ext,
                       const std::function<bool(int)> &Fill, const String &Failure) {
    const String first = Folder + Base + Ext;
    const std::string key = u8(first);
    const auto name = [&](uint32_t n) {
        return n == 1 ? Base + Ext
                      : TnvFiles::FitFileName(Base, u"-" + Utf8ToString(std::to_string(n)) + Ext);
    };
    // The folder held (platform/nvHeldFolder.h): the blob folders are the installation's, and
    // a root run stores there too.
    const platform::HeldFolder in = platform::hold_folder(u8(Folder));
    if (in.failed())
        throw Exception(u"cannot create " + first + u" (" + Utf8ToString(in.reason()) + u")");
    // Whether the name of number n is taken; an error other than "not there" counts as taken
    // (the open that follows reports it).
    const auto taken = [&](uint32_t n) {
        struct stat st;
        return in.stat(u8(name(n)), st).error() != ENOENT;
    };
    // A name this process numbered before starts at its next number: its first name is taken.
    const uint32_t hint = name_hint(key);
    uint32_t n = hint == 0 ? 1 : hint;
    for (int attempt = 0; attempt < 64 && n <= kMaxNameNumber; ++attempt) {
        const String path = Folder + name(n);
        const std::string n8 = u8(name(n));
        platform::OpenedFile made = in.open_file(n8, O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (made.failed()) {
            if (made.error() != EEXIST)
                throw Exception(u"cannot create " + path + u" (" + docs_errno_text(made.error()) +
                                u")");
            if (n == 1) {
                n = 2;
                continue;
            }
            // Taken although the hint said free (names another runner or an earlier process
            // made): the end of the taken numbers is found in steps that double, then by
            // halving between the last taken and the first free number, with look-ups that
            // create nothing; about 2 log2(count) of them, and the numbers stay dense.
            uint32_t lo = n, step = 1, hi = n + 1;
            while (hi <= kMaxNameNumber && taken(hi)) {
                lo = hi;
                step = step < (1u << 24) ? step * 2 : step;
                hi = lo + step;
            }
            while (hi - lo > 1) {
                const uint32_t mid = lo + (hi - lo) / 2;
                (taken(mid) ? lo : hi) = mid;
            }
            n = hi;
            continue;
        }
        if (n > 1)
            set_name_hint(key, n + 1);
        bool ok = false;
        try {
            ok = Fill(made.fd());
        } catch (...) {
            // The half-filled file goes; the failure itself goes on to the caller.
            (void)in.remove_name(n8);
            throw;
        }
        int err = ok ? 0 : errno;
        if (::close(made.release()) != 0 && ok) {
            ok = false;
            err = errno;
        }
        if (!ok) {
            (void)in.remove_name(n8);
            throw Exception(Failure + path + u" (" + docs_errno_text(err ? err : EIO) + u")");
        }
        return path;
    }
    throw Exception(u"no free file name for " + first);
}

ReferenceFolders::ReferenceFolders(String DocFolder, String TempFolder)
    : doc_(std::move(DocFolder)), temp_(std::move(TempFolder)) {}

String ReferenceFolders::find(const String &Name) {
    const String beside = doc_ + Name;
    if (docs_plain_file(StringToUtf8(beside)))
        return beside;
    if (!tempLooked_) {
        tempLooked_ = true;
        if (!temp_.empty() && !docs_own_folder(StringToUtf8(temp_)))
            temp_.clear();
    }
    if (temp_.empty())
        return String();
    const String inTemp = temp_ + Name;
    return docs_plain_file(StringToUtf8(inTemp)) ? inTemp : String();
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
        if (LoadBlobRefData && !load_regular_file(file, Blob.BlobData))
            throw Exception(u"unable to load blob data from " + file + u" (" +
                            docs_errno_text(errno) + u")");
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
    if (!load_regular_file(Blob.BlobLink, Storage))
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

namespace {

// Temporaries of saves older than this belong to a runner that died while saving.
constexpr int64_t kStaleSaveSeconds = 3600;
// A folder is swept of them at most once in this time by one process: a folder of many
// documents costs one listing an hour, not one per save.
constexpr int64_t kSweepEverySeconds = 600;

int64_t docs_now() {
    struct timespec ts;
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec);
}

// Whether Name is a temporary of a save: platform::temporary_name's, or ".nvdoc-" and six
// characters, the name earlier versions gave theirs.
bool save_temporary(const std::string &Name) {
    return !platform::temporary_target(Name).empty() ||
           (Name.size() == 13 && Name.compare(0, 7, ".nvdoc-") == 0);
}

// Removes the temporaries of saves older than an hour from the folder In (Folder: its path, ""
// the current one): only those of this process's user, who made them; another user's file of
// such a name is no temporary of this run's.
void sweep_stale_temporaries(const platform::HeldFolder &In, const std::string &Folder) {
    static std::mutex lock;
    static std::unordered_map<std::string, int64_t> swept;
    const int64_t now = docs_now();
    {
        std::lock_guard<std::mutex> g(lock);
        int64_t &last = swept[Folder];
        if (last != 0 && now - last < kSweepEverySeconds)
            return;
        if (swept.size() > 4096) {
            swept.clear();
            swept[Folder] = now;
        } else {
            last = now;
        }
    }
    std::vector<std::string> names;
    if (In.names(names).failed())
        return;
    for (const std::string &name : names) {
        struct stat st;
        if (save_temporary(name) && In.stat(name, st).done() && S_ISREG(st.st_mode) &&
            st.st_uid == platform::files_user() && now - st.st_mtim.tv_sec > kStaleSaveSeconds)
            (void)In.remove_file(name);
    }
}

} // namespace

void save_document_file(const String &FileName, const AnsiString &Data, bool CreateZip) {
    TnvFiles::CreatePath(FileName, true);
    const std::string target = StringToUtf8(FileName);
    const platform::PathParts place = platform::split_path(target);
    const auto failed = [&](const String &Step, const std::string &File, int Err) {
        return Exception(u"streaming to file " + FileName + u" failed (" + Step +
                         Utf8ToString(File) + u": " + docs_errno_text(Err) + u")");
    };
    // The folder held (platform/nvHeldFolder.h): the temporary file is made new and renamed
    // within the folder it was made in, whoever else may write there.
    const platform::HeldFolder in = platform::hold_folder(place.folder);
    if (in.failed())
        throw Exception(u"streaming to file " + FileName + u" failed (" +
                        Utf8ToString(in.reason()) + u")");
    const platform::Replaced done = platform::replace_file(in, place.name, Data);
    switch (done.step()) {
    case platform::Replaced::Step::None:
        break;
    case platform::Replaced::Step::Making:
        throw failed(u"creating a temporary file in ", in.path(), done.error());
    case platform::Replaced::Step::Writing:
        throw failed(u"writing ", in.path() + done.temporary(), done.error());
    case platform::Replaced::Step::Replacing:
        throw failed(u"renaming to ", target, done.error());
    }
    sweep_stale_temporaries(in, place.folder);
    if (!docs_regular_file(target))
        throw Exception(u"created file " + FileName + u" does not exists");
    if (!CreateZip)
        return;
    // The zip beside the document, in the folder the document was written to (held still: a
    // link swapped in for it meanwhile leads nowhere else), of the bytes written, under the
    // document's own name.
    const std::string ext = StringToUtf8(file_ext_part(FileName));
    const std::string zip = place.name.substr(0, place.name.size() - ext.size()) + ".zip";
    const std::string entry = place.name.substr(place.name.find_last_of('\\') + 1);
    if (const platform::Replaced zipped = ReplaceZip(in, zip, {{entry, Data}}); zipped.failed())
        throw Exception(u"streaming to zip file " + Utf8ToString(in.path() + zip) + u" failed (" +
                        Utf8ToString(zipped.message(in.path() + zip)) + u")");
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
        if (b.BlobLink.empty() || !queue_docs::load_regular_file(b.BlobLink, data))
            throw Exception(u"blob reference " + b.BlobLink + u" not found");
        b.BlobData = std::move(data);
        b.BlobRefId.clear();
        b.BlobLink.clear();
    }
    return true;
}

} // namespace nv
