// Hot folders: document files (document XML or JSON with their blob files beside them) dropped
// into a work queue's hot folder become tacks of that queue.
//
// Several runners may watch one folder. A runner claims a file by renaming it to a hidden name
// of its own ("." + name + "." + owner id + ".claim" + extension) before reading it: of several
// runners only one rename succeeds, the others skip the file. The claim is deleted after the
// import, or renamed back when the import fails. A claim's time is set at claiming, so a claim
// older than the claim time-out belongs to a runner that died: any runner renames it back.
#include "hub/nvWenkManager.h"

#include "config/nvNorvik.h"
#include "foundation/nvCase.h"
#include "foundation/nvStrings.h"
#include "foundation/nvSysUtils.h"
#include "hub/nvWenkManager_internal.h"
#include "platform/nvFileIO.h"
#include "platform/nvHeldFolder.h"
#include "system/nvFiles.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace nv {

using namespace hub_detail;

namespace {

constexpr char16_t kHotUploader[] = u"NORVIK WENK DAEMON";

int64_t hot_now_ms() {
    struct timespec ts;
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int64_t hot_mtime_ms(const struct stat &st) {
    return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

// Reads the file Name of the held folder In into Text through its descriptor, when it is a
// regular file of one name that a document may be (platform::open_dropped_file: neither
// larger than the document bound nor holes for the most part, and it does not grow past the
// bound while read); failed otherwise (what it is, with its line, or the system's reason).
platform::FileResult hot_read_claim(const platform::HeldFolder &In, const std::string &Name,
                                    AnsiString &Text) {
    platform::OpenedFile claim = platform::open_dropped_file(In, Name);
    if (claim.failed())
        return claim;
    const int fd = claim.fd();
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return platform::FileResult::from_errno();
    if (!S_ISREG(st.st_mode) || st.st_nlink > 1)
        return platform::FileResult::failure(S_ISREG(st.st_mode) ? EMLINK : EINVAL,
                                             platform::refusal_text(In.path() + Name, st));
    Text.reserve(static_cast<size_t>(st.st_size));
    const uint64_t bound = platform::document_size_bound();
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0 && Text.size() + uint64_t(n) > bound)
            return platform::FileResult::failure(
                EFBIG, "'" + In.path() + Name + "' grew past the " + std::to_string(bound) +
                           " bytes a document may have (MaxDocumentMB) while read");
        if (n > 0)
            Text.append(buf, static_cast<size_t>(n));
        else if (n == 0)
            return {};
        else if (errno != EINTR)
            return platform::FileResult::from_errno();
    }
}

// Renames From to To (names of the held folder In), never replacing To (failed with ENOENT:
// From is gone, another runner took it; EEXIST: To exists).
platform::FileResult hot_rename(const platform::HeldFolder &In, const std::string &From,
                                const std::string &To) {
    return In.rename(From, To, true);
}

// The folder part of a hot-folder pattern, with "/" separators ("" for the current folder).
std::string hot_folder(const String &Pattern) {
    std::string p = U8(Pattern);
    for (char &c : p)
        if (c == '\\')
            c = '/';
    return platform::split_path(p).folder;
}

// A relative pattern names a folder of the installation (the system folder), not of whatever
// folder the runner was started in; the document reader takes only absolute file names.
String hot_absolute_pattern(const String &Pattern) {
    if (!Pattern.empty() && (Pattern[0] == u'/' || Pattern[0] == u'\\'))
        return Pattern;
    String p = TnvNorvik::GetSysPath() + Pattern;
    if (p.empty() || p[0] != u'/') {
        char cwd[4096];
        if (::getcwd(cwd, sizeof cwd))
            p = Utf8ToString(std::string(cwd) + "/") + p;
    }
    return p;
}

// The extension of a file name (from its last "."), "" when it has none.
std::string hot_extension(const std::string &Name) {
    const size_t dot = Name.rfind('.');
    return dot == std::string::npos || dot == 0 ? std::string() : Name.substr(dot);
}

// The original name of the claim Name whose claim marker ends at Marker (the index just past
// ".claim"): "." + stem + "." + owner + ".claim" + extension gives stem + extension; "" when
// that is no claim.
std::string hot_claim_at(const std::string &Name, size_t Marker) {
    const std::string ext = Name.substr(Marker);
    if (!ext.empty() && (ext[0] != '.' || ext.find('.', 1) != std::string::npos))
        return std::string();
    const size_t c = Marker - 6;
    if (c < 1)
        return std::string();
    const std::string head = Name.substr(1, c - 1); // stem + "." + owner
    const size_t dot = head.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return std::string();
    const std::string owner = head.substr(dot + 1);
    if (owner.empty() || owner.size() > TIdType::MaxLength)
        return std::string();
    for (const char ch : owner)
        if (!((ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z')))
            return std::string();
    return head.substr(0, dot) + ext;
}

// The name a claim was made from ("." + stem + "." + owner + ".claim" + extension gives stem +
// extension); "" when Name is no claim. The marker stands just before the extension; only a
// name without an extension ends with it. So "x.claim" claimed is ".x.<owner>.claim.claim",
// whose last ".claim" is the extension.
std::string hot_claimed_name(const std::string &Name) {
    if (Name.size() < 2 || Name[0] != '.')
        return std::string();
    const auto ends_marker = [&Name](size_t End) {
        return End >= 6 && Name.compare(End - 6, 6, ".claim") == 0;
    };
    const size_t dot = Name.rfind('.');
    if (dot != std::string::npos && dot > 0 && ends_marker(dot))
        if (std::string original = hot_claim_at(Name, dot); !original.empty())
            return original;
    return ends_marker(Name.size()) ? hot_claim_at(Name, Name.size()) : std::string();
}

} // namespace

void TnvWenkManager::ImportHotFolders() {
    // The list the call started with stays, whatever a refresh swaps in meanwhile.
    const TnvWenkWorkQueueSnapshot queues = WorkQueues();
    std::unique_ptr<TnvQueueTools> tools;
    for (const TnvWenkWorkQueue &q : *queues)
        if (q.Active && !PlainTrim(q.HotFolderPath).empty())
            ImportHotFolder(q, tools);
}

void TnvWenkManager::ImportHotFolder(const TnvWenkWorkQueue &Queue,
                                     std::unique_ptr<TnvQueueTools> &Tools) {
    const String pattern = hot_absolute_pattern(PlainTrim(Queue.HotFolderPath));
    const std::string folder = hot_folder(pattern);
    const int64_t now = hot_now_ms();
    // The hot folder is held (platform/nvHeldFolder.h): others drop files there, and every
    // claim, rename and removal is made in the folder listed, never through a link on the way.
    const platform::HeldFolder in = platform::hold_folder(folder);
    if (in.failed()) {
        if (!in.refusal().empty())
            SayOnce(nvLog_Warning, u"hot folder of queue " + Queue.Name + u": " + W(in.refusal()));
        return;
    }

    // Claims of runners that died go back to their names first.
    std::vector<std::pair<std::string, std::string>> abandoned; // claim, original name
    std::vector<std::string> names;
    (void)in.names(names);
    {
        const int64_t timeout = HotFolderClaimTimeoutMs.load();
        for (const std::string &name : names) {
            if (name[0] != '.')
                continue;
            const std::string original = hot_claimed_name(name);
            struct stat st;
            if (original.empty() || in.stat(name, st).failed() || !S_ISREG(st.st_mode) ||
                now - hot_mtime_ms(st) < timeout)
                continue;
            abandoned.emplace_back(name, original);
        }
    }
    for (const auto &[claim, original] : abandoned) {
        const platform::FileResult back = hot_rename(in, claim, original);
        if (back.done())
            AddLog(nvLog_Warning, u"abandoned hot folder claim " + W(folder + claim) +
                                      u" renamed back to " + W(original));
        else if (back.error() != ENOENT)
            AddLog(nvLog_Warning, u"abandoned hot folder claim " + W(folder + claim) +
                                      u" not renamed back (" + W(back.reason()) + u")");
    }

    // The files to import: visible regular files (never what a link names: a link could lead
    // to any file, a FIFO would wait for a writer) that have not changed for the settle time
    // (a file still being written waits for a later call).
    TStringList list;
    TnvFiles::GetFileListByFileAgeInMinutes(pattern, 0, list, faOlder, 0x1FF, 0);
    const int64_t settle = HotFolderSettleMs.load();
    std::vector<std::pair<std::string, struct timespec>> files; // name, modification time
    for (int i = 0; i < list.Count(); ++i) {
        std::string path = U8(list[i]);
        for (char &c : path)
            if (c == '\\')
                c = '/';
        const std::string name = platform::split_path(path).name;
        struct stat st;
        if (name.empty() || name[0] == '.' || in.stat(name, st).failed())
            continue;
        if (!S_ISREG(st.st_mode) || st.st_nlink > 1) {
            struct stat dir {};
            SayOnce(nvLog_Warning,
                    u"hot folder file " +
                        W(platform::refusal_text(folder + name, st,
                                                 in.stat_self(dir).done() ? &dir : nullptr)) +
                        u": not imported");
            continue;
        }
        if (now - hot_mtime_ms(st) < settle)
            continue;
        files.emplace_back(name, st.st_mtim);
    }
    if (files.empty())
        return;
    const int32_t count = static_cast<int32_t>(files.size());
    AddLog(nvLog_Process, u"importing " + IntToStr(count) + u" file" +
                              AnsiToString(TnvStrings::Sps(count)) + u" to queue " + Queue.Name);

    const std::string owner = FOwnerId.Str();
    for (const auto &[name, changed] : files) {
        const std::string path = folder + name;
        AddLog(nvLog_Process, u"importing " + W(path));
        const std::string ext = hot_extension(name);
        const std::string claimName =
            "." + name.substr(0, name.size() - ext.size()) + "." + owner + ".claim" + ext;
        const std::string claim = folder + claimName;
        // The claim's time is the time of claiming, set before the rename, so that no runner
        // ever sees the claim with the file's older time and takes it for abandoned.
        if (in.set_times(name, nullptr).error() == ENOENT)
            continue; // another runner has it
        if (const platform::FileResult claimed = hot_rename(in, name, claimName);
            claimed.failed()) {
            if (claimed.error() != ENOENT)
                AddLog(nvLog_Warning, u"hot folder file " + W(path) + u" not claimed (" +
                                          W(claimed.reason()) + u")");
            continue;
        }
        // Read through the descriptor of the claim, still the regular file of one name that was
        // looked at, never by its name again: who drops files here may swap the name for a
        // link or a FIFO at any time.
        AnsiString text;
        if (const platform::FileResult read = hot_read_claim(in, claimName, text); read.failed()) {
            // Given its name back; when that cannot be (a file of that name was dropped
            // meanwhile), the same line says that it stays under its claim's name, which the
            // abandoned claims' time-out gives back later.
            const platform::FileResult back = hot_rename(in, claimName, name);
            AddLog(nvLog_Warning,
                   u"hot folder file " + W(claim) + u" not imported (" + W(read.reason()) + u")" +
                       (back.failed() && back.error() != ENOENT
                            ? u", not renamed back to " + W(path) + u" (" + W(back.reason()) +
                                  u"): it stays under its claim's name"
                            : String()));
            continue;
        }
        TIdType docId;
        try {
            if (!Tools) {
                Tools = std::make_unique<TnvQueueTools>();
                // References of a hot-folder document are found in the hot folder only.
                Tools->BlobTempPath.clear();
            }
            TDocumentQueueRecord rec;
            const String references = W(folder);
            if (LowerCaseW(W(ext)) == u".json")
                Tools->LoadDocumentJson(rec, text, false, true, false, &references);
            else if (!Tools->LoadDocumentXML(rec, text, false, true, false, &references))
                throw Exception(Tools->Message);
            rec.UserName = kHotUploader;
            CreateQueueRecord(rec, WId(Queue.Id), false, nvTM_Move, kHotUploader);
            docId = rec.Id;
        } catch (const std::exception &e) {
            AddLog(nvLog_Error, u"import exception (" + ErrorText(e) + u")");
            if (const platform::FileResult back = hot_rename(in, claimName, name); back.failed()) {
                AddLog(nvLog_Warning, u"hot folder file " + W(claim) + u" not renamed back to " +
                                          W(path) + u" (" + W(back.reason()) + u")");
                continue;
            }
            // Back with its own time: the next call takes it again.
            const struct timespec times[2] = {{0, UTIME_OMIT}, changed};
            (void)in.set_times(name, times);
            continue;
        }
        AddLog(nvLog_Success, u"successfully imported with docid " + WId(docId));
        if (const platform::FileResult removed = in.remove_name(claimName);
            removed.failed() && removed.error() != ENOENT && !TnvFiles::ForceDeleteFile(W(claim)))
            AddLog(nvLog_Warning, u"imported hot folder file " + W(claim) + u" not deleted");
    }
}

} // namespace nv
