// TnvFiles: copying, moving and deleting files and trees, the exists modes, content
// comparison, the tree mirror and the trash folder.
#include "system/nvFiles.h"

#include "foundation/nvCase.h"
#include "foundation/nvExceptions.h"
#include "foundation/nvStrings.h"
#include "foundation/nvUnicode.h"
#include "platform/nvFileIO.h"
#include "platform/nvHeldFolder.h"
#include "platform/nvPaths.h"
#include "system/nvFiles_internal.h"
#include "system/nvMD5.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <thread>
#include <unistd.h>

namespace nv {
namespace files_detail {

namespace {
using platform::write_all;
} // namespace

bool file_md5(const String &path, AnsiString &digest) {
    std::string n = native(path);
    struct stat st;
    if (::stat(n.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
        throw Exception(u"file " + path + u" not found");
    if (!S_ISREG(st.st_mode))
        return false; // a pipe or device is not read as file data
    int fd = ::open(n.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    Md5Context ctx;
    std::vector<char> buf(1 << 16);
    for (;;) {
        ssize_t r = ::read(fd, buf.data(), buf.size());
        if (r < 0) {
            if (errno == EINTR)
                continue;
            ::close(fd);
            return false;
        }
        if (r == 0)
            break;
        ctx.Update(buf.data(), static_cast<size_t>(r));
    }
    ::close(fd);
    uint8_t d[16];
    ctx.Final(d);
    static const char hex[] = "0123456789ABCDEF";
    digest.clear();
    for (uint8_t b : d) {
        digest.push_back(hex[b >> 4]);
        digest.push_back(hex[b & 15]);
    }
    return true;
}

namespace {

// Path split into its folder and its last part (a folder's path may end with "/"); an empty name
// for "" and "/".
platform::PathParts split_file_path(std::string Path) {
    while (Path.size() > 1 && Path.back() == '/')
        Path.pop_back();
    return platform::split_path(Path);
}

// Whether nothing stands at Name in In (a dangling link counts as something).
bool missing_in(const platform::HeldFolder &In, const std::string &Name) {
    struct stat st;
    const int err = In.stat(Name, st).error();
    return err == ENOENT || err == ENOTDIR;
}

// Copies the open regular file In to Dst as copy_file says (platform::replace_file: the copy
// takes the source's mode, never a set-user or set-group bit, and its times); 0 or the errno of
// what failed.
int copy_into(int In, const std::string &Dst, bool Replace, bool Sync) {
    const platform::PathParts to = split_file_path(Dst);
    struct stat st;
    if (to.name.empty())
        return EISDIR;
    if (::fstat(In, &st) != 0)
        return errno;
    const platform::HeldFolder in = platform::hold_folder(to.folder);
    if (in.failed())
        return in.error();
    if (!Replace && !missing_in(in, to.name))
        return EEXIST;
    const auto fill = [&](int Out) {
        if (platform::copy_data(In, Out).failed())
            return false;
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        ::futimens(Out, times);
        return true;
    };
    // The new file is this process's (root's, in an administrator's run), the source may be
    // another user's.
    return platform::replace_file(in, to.name, fill,
                                  {.mode = unsigned(st.st_mode & 0777),
                                   .take_replaced = false,
                                   .sync = Sync,
                                   .keep_existing = !Replace})
        .error();
}

} // namespace

// Both ends by the held-folder rule (platform/nvHeldFolder.h): the folders are held by their
// descriptors and a link on the way, or at the source's name, is followed only where no other
// user could have planted it, so a folder or file of a hot folder that another account swapped
// for a link never leads a copy to read or write outside; a FIFO or a device is refused
// unopened.
bool copy_file(const std::string &src, const std::string &dst, bool replace, bool sync) {
    const platform::OpenedFile in = platform::open_file_in_folder(src, O_RDONLY);
    if (in.failed())
        return false;
    const int err = copy_into(in.fd(), dst, replace, sync);
    errno = err;
    return err == 0;
}

// Both folders held as copy_file's are: a folder swapped for a link another user planted is
// not followed, so nothing is moved out of or into a place outside.
bool move_file(const std::string &src, const std::string &dst, bool replace) {
    const platform::PathParts source = split_file_path(src), target = split_file_path(dst);
    if (source.name.empty() || target.name.empty()) {
        errno = EISDIR;
        return false;
    }
    struct stat st;
    const platform::HeldFolder from = platform::hold_folder(source.folder);
    const platform::HeldFolder to = platform::hold_folder(target.folder);
    platform::FileResult ready = from.stat(source.name, st);
    if (ready.done() && to.failed())
        ready = to;
    if (ready.failed()) {
        errno = ready.error();
        return false;
    }
    if (!replace && !missing_in(to, target.name)) {
        errno = EEXIST;
        return false;
    }
    // Without replace, the name is taken only when nothing is there (atomically, where the file
    // system can; else by a second name, the first one removed).
    const platform::FileResult moved = from.rename(source.name, to, target.name, !replace);
    if (moved.done())
        return true;
    if (moved.error() != EXDEV || !S_ISREG(st.st_mode))
        return false;
    // Another file system: copy with the data on disk, then remove the source.
    if (!copy_file(src, dst, replace, true))
        return false;
    if (const platform::FileResult removed = from.remove_name(source.name); removed.failed()) {
        (void)to.remove_name(target.name);
        errno = removed.error();
        return false;
    }
    return true;
}

bool surely_missing(const std::string &path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0)
        return false;
    return errno == ENOENT || errno == ENOTDIR;
}

} // namespace files_detail

using namespace files_detail;

namespace {
// The folder list of a tree operation: the folder part of Source, then (optionally) all its
// subfolders depth first.
void tree_folders(const String &Source, bool SubFolders, TStringList &L) {
    L.Add(folder_part(Source));
    if (SubFolders)
        TnvFiles::GetPathList(L.Get(0), L, false, true);
}

// Calls fn(source file, target file) for the files matching mask in each folder of L (L[0]
// the top of the tree), after creating the folder's counterpart below target.
template <class Fn>
void mirror_files(const TStringList &L, const String &mask, const String &target, Filter filter,
                  Fn fn) {
    if (L.GetCount() == 0)
        return;
    const String root = L.Get(0);
    for (int i = 0; i < L.GetCount(); ++i) {
        const String f = L.Get(i);
        const String g = target + f.substr(std::min(root.size(), f.size()));
        TnvFiles::CreatePath(g, true);
        for (const Entry &e : search(f + mask, filter)) {
            const String n = Utf8ToString(e.name);
            fn(f + n, g + n);
        }
    }
}

// Sets the mode of the name p, never of what a link there names: a name another user may
// swap for a link between a look and the change leads it nowhere else.
void set_mode(const std::string &p, mode_t mode) {
    ::fchmodat(AT_FDCWD, p.c_str(), mode, AT_SYMLINK_NOFOLLOW);
}

// Sets the owner's write bit (the "archive attribute alone": not read-only).
mode_t make_writable(const std::string &p) {
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0)
        return 0;
    if (!S_ISLNK(st.st_mode))
        set_mode(p, (st.st_mode & 07777) | S_IWUSR);
    return st.st_mode & 07777;
}

bool exists_any(const String &p) {
    return !surely_missing(native(p));
}
} // namespace

bool TnvFiles::MoveFile32(const String &Source, const String &Destination) {
    return move_file(native(Source), native(Destination), false);
}

int32_t TnvFiles::MoveFile32(const String &Source, const String &Destination, bool SubFolders,
                             const bool IgnoreFileAttributes, const bool DeleteSourcePaths) {
    TStringList L;
    tree_folders(Source, SubFolders, L);
    int32_t count = 0;
    mirror_files(L, name_part(Source), folder_part(Destination),
                 IgnoreFileAttributes ? Filter::FileHidden : Filter::File,
                 [&](const String &from, const String &to) {
                     std::string src = native(from), dst = native(to);
                     mode_t mode = IgnoreFileAttributes ? make_writable(src) : 0;
                     if (move_file(src, dst, false)) {
                         ++count;
                         if (IgnoreFileAttributes)
                             set_mode(dst, mode);
                     } else if (IgnoreFileAttributes) {
                         set_mode(src, mode);
                     }
                 });
    if (DeleteSourcePaths)
        for (int i = L.GetCount() - 1; i >= 0; --i) {
            std::string p = native(L.Get(i));
            struct stat st;
            if (::stat(p.c_str(), &st) == 0)
                ::chmod(p.c_str(), (st.st_mode & 07777) | S_IRWXU);
            DeletePath(L.Get(i), false);
        }
    return count;
}

bool TnvFiles::ForceMoveFile32(const String &Source, const String &Destination) {
    String d = GetFreeFileName(Destination);
    make_writable(native(Source));
    return MoveFile32(Source, d);
}

String TnvFiles::ForceMoveFile32(const String &Source, const String &Destination,
                                 TnvEXISTS_MODE ExistMode) {
    if (ExistMode > IF_NOT_SAME_USE_UNIQUE_FILE_NAME)
        return {};
    TDateTime created = GetCreationTimeOfFile(Source);
    TDateTime changed = GetFileChangeDate(Source);
    (void)created; // a creation time cannot be set here; the move keeps the source's times
    bool exists = FileExists(Destination);
    String target = Destination;
    bool replace = false;
    switch (ExistMode) {
    case IF_SAME_DO_NOTHING:
        if (exists && CompareFile(Source, Destination))
            return {};
        target = GetFreeFileName(Destination);
        break;
    case OVERWRITE:
        replace = true;
        break;
    case UNIQE_FILENAME:
        target = GetFreeFileName(Destination);
        break;
    case IF_NOT_SAME_USE_UNIQUE_FILE_NAME:
        if (exists && CompareFile(Source, Destination))
            return ForceDeleteFile(Source) ? Destination : String();
        target = GetFreeFileName(Destination);
        break;
    }
    // A failed move is never reported with a destination.
    if (!move_file(native(Source), native(target), replace))
        return {};
    SetFileLastWriteDate(target, changed);
    return target;
}

bool TnvFiles::CopyFile32(const String &Source, const String &Destination) {
    return CopyFile32(Source, Destination, uint32_t{1});
}

bool TnvFiles::CopyFile32(const String &Source, const String &Destination, uint32_t CopyFlags) {
    return copy_file(native(Source), native(Destination), (CopyFlags & 1) == 0, false);
}

bool TnvFiles::CopyFile32(const String &Source, const String &Destination,
                          TnvEXISTS_MODE ExistMode) {
    switch (ExistMode) {
    case IF_SAME_DO_NOTHING:
        return FileExists(Destination) && CompareFile(Source, Destination);
    case OVERWRITE:
        return CopyFile32(Source, Destination, uint32_t{0});
    case UNIQE_FILENAME:
        return CopyFileWithUniqueFileName(Source, Destination);
    case IF_NOT_SAME_USE_UNIQUE_FILE_NAME:
        if (FileExists(Destination) && CompareFile(Source, Destination))
            return true;
        return CopyFileWithUniqueFileName(Source, Destination);
    }
    return false;
}

int32_t TnvFiles::CopyFile32(const String &Source, const String &Destination, bool SubFolders) {
    TStringList L;
    tree_folders(Source, SubFolders, L);
    int32_t count = 0;
    mirror_files(L, name_part(Source), folder_part(Destination), Filter::File,
                 [&](const String &from, const String &to) {
                     if (CopyFile32(from, to, uint32_t{0}))
                         ++count;
                 });
    return count;
}

namespace {
void stream_copy(const String &Source, const String &Destination) {
    if (!copy_file(native(Source), native(Destination), true, false))
        throw EInOutError(u"copy of " + Source + u" to " + Destination + u" failed (" +
                          errno_text(errno) + u")");
}
} // namespace

bool TnvFiles::StreamCopyFile(const String &Source, const String &Destination,
                              TnvEXISTS_MODE ExistMode) {
    String target = Destination;
    try {
        bool same = CompareFile(Source, Destination, true, false, true);
        switch (ExistMode) {
        case IF_SAME_DO_NOTHING:
            if (same)
                return true;
            break;
        case OVERWRITE:
            if (same)
                ::unlink(native(Destination).c_str());
            break;
        case UNIQE_FILENAME:
            if (same)
                target = GetFreeFileName(Destination);
            break;
        case IF_NOT_SAME_USE_UNIQUE_FILE_NAME:
            if (TnvStrings::EqualsW(name_part(Source), name_part(Destination), false, true))
                target = GetFreeFileName(Destination);
            break;
        default:
            return false;
        }
    } catch (const std::exception &) {
        return false;
    }
    stream_copy(Source, target);
    return true;
}

namespace {
String keeping_path_target(const String &Source, const String &Start) {
    size_t first = String::npos;
    for (size_t i = 0; i < Source.size(); ++i)
        if (is_sep(Source[i])) {
            first = i;
            break;
        }
    String t = trim(Start + (first == String::npos ? Source : Source.substr(first)));
    String r;
    for (size_t i = 0; i < t.size(); ++i) {
        char16_t c = t[i] == u'\\' ? u'/' : t[i];
        if (i >= 1 && c == u'/' && !r.empty() && r.back() == u'/' && r.size() > 1)
            continue;
        r.push_back(c);
    }
    return r;
}

// The frame of the copies that keep the source's path: the target below Start, created
// before copy(target, TooLong) runs. A target of 255 characters or more raises "destination
// path to long" with ErrorWhenPathToLong, else any exception of its copy gives false.
template <class Copy>
bool copy_keeping_path(const String &Source, const String &Start, bool ErrorWhenPathToLong,
                       Copy copy) {
    const String t = keeping_path_target(Source, Start);
    if (t.size() < 255) {
        TnvFiles::CreatePath(t, true);
        return copy(t, false);
    }
    if (ErrorWhenPathToLong)
        throw Exception(u"destination path to long");
    try {
        TnvFiles::CreatePath(t, true);
        return copy(t, true);
    } catch (const std::exception &) {
        return false;
    }
}
} // namespace

bool TnvFiles::StreamCopyFileKeepingPath(const String &Source, const String &DestinationStartPath,
                                         bool ErrorWhenPathToLong, TnvEXISTS_MODE ExistMode) {
    return copy_keeping_path(
        Source, DestinationStartPath, ErrorWhenPathToLong,
        [&](const String &t, bool) { return StreamCopyFile(Source, t, ExistMode); });
}

bool TnvFiles::CopyFileKeepingPath32(const String &Source, const String &DestinationStartPath,
                                     bool ErrorWhenPathToLong, TnvEXISTS_MODE ExistMode) {
    return copy_keeping_path(
        Source, DestinationStartPath, ErrorWhenPathToLong, [&](const String &t, bool TooLong) {
            // Beyond the length limit the exists mode is not used: the
            // copy fails when the target exists.
            return TooLong ? CopyFile32(Source, t) : CopyFile32(Source, t, ExistMode);
        });
}

int32_t TnvFiles::SyncCopyFile32(const String &Source, String Destination, bool SubFolders,
                                 bool OverWrite, bool RaiseExceptions, TStrings *ExclusionPaths) {
    Destination = CheckPathExt(Destination);
    String srcRoot = folder_part(Source);
    String mask = name_part(Source);
    TStringList L;
    tree_folders(Source, SubFolders, L);
    if (ExclusionPaths) {
        for (int i = 0; i < ExclusionPaths->GetCount(); ++i)
            ExclusionPaths->Put(i, UpperCaseW(ExclusionPaths->Get(i)));
        for (int i = L.GetCount() - 1; i >= 0; --i)
            if (ExclusionPaths->IndexOf(UpperCaseW(L.Get(i))) >= 0)
                L.Delete(i);
    }
    int32_t count = 0;
    mirror_files(L, mask, Destination, Filter::File, [&](const String &from, const String &to) {
        if (!OverWrite && FileExists(to) && GetFileDateTime(from) == GetFileDateTime(to))
            return;
        if (CopyFile32(from, to, uint32_t{0})) {
            ++count;
        } else if (RaiseExceptions) {
            throw Exception(u"copy file " + from + u" to " + to + u" failed (" + errno_text(errno) +
                            u")");
        }
    });
    // Clean pass: only what is certainly gone from the source is deleted from the mirror
    // (a source that cannot be read, or a folder we may not list, deletes nothing).
    // A source root that is not there (a typing error, a share that is not mounted) is no
    // reason to empty the mirror.
    if (!PathExists(srcRoot))
        return count;
    TStringList K;
    K.Add(Destination);
    if (SubFolders)
        GetPathList(Destination, K, false, true);
    for (int i = K.GetCount() - 1; i >= 0; --i) {
        String k = K.Get(i);
        String s = srcRoot + k.substr(Destination.size());
        for (const Entry &e : search(k + mask, Filter::File)) {
            String n = Utf8ToString(e.name);
            if (surely_missing(native(s + n)))
                ::unlink(native(k + n).c_str());
        }
        if (i > 0 && surely_missing(native(s)))
            ::rmdir(native(k).c_str());
    }
    return count;
}

bool TnvFiles::CopyFileWithUniqueFileName(const String &SourceFilepath,
                                          const String &DestinationPath) {
    String d = DestinationPath;
    if (exists_any(d))
        d = GetFreeFileName(d);
    return CopyFile32(SourceFilepath, d);
}

bool TnvFiles::MoveFileWithUniqueFileName(const String &SourceFilepath,
                                          const String &DestinationPath) {
    return !MoveAndGetFileWithUniqueFileName(SourceFilepath, DestinationPath).empty();
}

String TnvFiles::MoveAndGetFileWithUniqueFileName(const String &SourceFilepath,
                                                  const String &DestinationPath) {
    String d = DestinationPath;
    if (exists_any(d))
        d = GetFreeFileName(d);
    return MoveFile32(SourceFilepath, d) ? d : String();
}

int32_t TnvFiles::DeleteFile32(const String &Source, const uint32_t AgeInMin, const bool Subfolder,
                               const bool RetainExecutables) {
    String mask = name_part(Source);
    TStringList L;
    tree_folders(Source, Subfolder, L);
    int32_t count = 0;
    for (int i = 0; i < L.GetCount(); ++i) {
        String f = L.Get(i);
        for (const Entry &e : search(f + mask, Filter::File)) {
            String n = Utf8ToString(e.name);
            if (AgeInMin != 0 && GetFileAgeInMinutes(f + n) < static_cast<int64_t>(AgeInMin))
                continue;
            if (RetainExecutables) {
                size_t dot = n.rfind(u'.');
                String ext = dot == String::npos ? String() : LowerCaseW(n.substr(dot));
                if (ext == u".dll" || ext == u".exe" || ext == u".com" || ext == u".sys")
                    continue;
            }
            if (ForceDeleteFile(f + n))
                ++count;
        }
    }
    return count;
}

bool TnvFiles::ForceDeleteFile(const String &Filename) {
    std::string p = native(Filename);
    for (int attempt = 0; attempt < 10; ++attempt) {
        // A name goes whatever the mode of its file: nothing is changed by path first (the
        // program's own files in the installation's folders go this way too, where another
        // user may swap the name for a link to any file). Its folder is held by the rule of
        // platform/nvHeldFolder.h: a folder on the way that another user swapped for a link
        // (in a hot folder) is not followed, and the name is left.
        if (platform::remove_name_in_folder(p).error() == ELOOP)
            return false;
        // Hidden files count too: success only when nothing is left under the name. A file
        // that is missing already is deleted at once; only a file still there is retried.
        if (surely_missing(p))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return surely_missing(p);
}

bool TnvFiles::MoveFileToRecycleBin(const String &SFileName) {
    std::string src = native(SFileName);
    if (surely_missing(src) || SFileName.empty())
        return false;
    String trash = CheckPathExt(Utf8ToString(platform::xdg_data_home())) + u"Trash/";
    if (!CreatePath(trash + u"files/", true) || !CreatePath(trash + u"info/", true))
        return false;
    String target = GetFreeFileName(trash + u"files/" + name_part(SFileName));
    String info = trash + u"info/" + name_part(target) + u".trashinfo";
    char abs[4096];
    std::string full = src;
    if (src[0] != '/' && ::getcwd(abs, sizeof abs))
        full = std::string(abs) + "/" + src;
    String stamp = FormatDateTime(u"yyyy-mm-dd\"T\"hh:nn:ss", Now());
    AnsiString text = "[Trash Info]\nPath=" + full + "\nDeletionDate=" + StringToUtf8(stamp) + "\n";
    if (!SaveStringToFile(info, text))
        return false;
    if (!move_file(src, native(target), false)) {
        ::unlink(native(info).c_str());
        return false;
    }
    return true;
}

bool TnvFiles::CompareFile(const String &FileOne, const String &FileTwo) {
    AnsiString a, b;
    bool ra = file_md5(FileOne, a);
    bool rb = file_md5(FileTwo, b);
    // A file that cannot be read is never the same as another.
    return ra && rb && a == b;
}

bool TnvFiles::CompareFile(const String &FileOne, const String &FileTwo, bool CheckFileExistsOne,
                           bool CheckFileExistsTwo, bool) {
    if (CheckFileExistsOne && !FileExists(FileOne))
        throw Exception(u"File 1 not exists");
    if (CheckFileExistsTwo && !FileExists(FileTwo))
        throw Exception(u"File 2 not exists");
    if (!TnvStrings::EqualsW(name_part(FileOne), name_part(FileTwo), false, true))
        return false;
    if (!FileExists(FileOne) || !FileExists(FileTwo))
        return false;
    return CompareFile(FileOne, FileTwo);
}

} // namespace nv
