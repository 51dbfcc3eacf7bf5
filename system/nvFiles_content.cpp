// TnvFiles: whole-file contents, file times, lists by age, sizes, free space and owners.
#include "system/nvFiles.h"

#include "foundation/nvExceptions.h"
#include "foundation/nvUnicode.h"
#include "platform/nvFileIO.h"
#include "platform/nvHeldFolder.h"
#include "system/nvFiles_internal.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <pwd.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace nv {

using namespace files_detail;

namespace {
using platform::write_all;

// Loops because read may hand over fewer bytes than asked for. True means that all n bytes
// arrived, and n = 0 succeeds without a read.
bool read_exact(int fd, char *p, size_t n) {
    while (n > 0) {
        ssize_t r = ::read(fd, p, n);
        if (r < 0 && errno == EINTR)
            continue;
        // Zero is the end of the file with bytes still owed, as when the file shrank after load
        // took its size. It fails, so the zero padding in the buffer is not passed off as content.
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// Reads at most limit bytes (all when limit < 0) of a regular file below 2 GiB.
bool load(const String &FileName, AnsiString &Data, int64_t limit) {
    // O_NONBLOCK keeps the open from waiting for a writer when the name is a FIFO. The type is
    // checked afterwards, on the descriptor.
    int fd = ::open(native(FileName).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st;
    // Looks at the open descriptor rather than the path, so the file checked is the file read. The
    // size bound is for the whole file: a 3 GiB file is refused even with a limit of 100 bytes.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= INT32_MAX;
    if (ok) {
        int64_t n = st.st_size;
        if (limit >= 0 && n > limit)
            n = limit;
        // From here on the old content of Data is gone, even if the read then fails. A failed open
        // or a refused type leaves Data as it was.
        Data.assign(static_cast<size_t>(n), '\0');
        ok = read_exact(fd, Data.data(), static_cast<size_t>(n));
    }
    ::close(fd);
    return ok;
}

TDateTime mtime_of(const Entry &e) {
    return two_second(to_datetime(e.st.st_mtim));
}

// A TDateTime counts days, so the difference times 1440 gives minutes, rounded to the nearest: 80
// seconds give 1, 100 seconds give 2. A file dated after now has a negative age.
int64_t age_minutes(TDateTime written, TDateTime now) {
    return static_cast<int64_t>(std::nearbyint((now - written) * 1440.0));
}

// The creation time where the file system keeps one, else the last-write time.
struct timespec birth_time(const std::string &path, const struct stat &st) {
    struct statx sx;
    // statx can succeed without knowing the creation time, so the returned mask must be checked
    // before stx_btime is used.
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME)) {
        struct timespec ts;
        ts.tv_sec = sx.stx_btime.tv_sec;
        ts.tv_nsec = sx.stx_btime.tv_nsec;
        return ts;
    }
    return st.st_mtim;
}

// Counts calendar days, not spans of 24 hours: today's minutes since midnight plus Days - 1 full
// days. At 10:30, 1 day gives 630 (back to midnight) and 2 days give 2070. 0 stays 0, which the
// list methods take as no age limit.
int32_t minutes_from_days(uint32_t Days) {
    if (Days == 0)
        return 0;
    int y, mo, d, h, mi, s, ms;
    TDateTime now = Now();
    DecodeDate(now, y, mo, d);
    DecodeTime(now, h, mi, s, ms);
    return static_cast<int32_t>(static_cast<int64_t>(Days) * 1440 + h * 60 + mi - 1440);
}

// Adds the collected names to FileList (made sorted, duplicates ignored); with max_files the
// search order decides which names and the addition stops once the list holds max_files.
int32_t add_found(TStringList &FileList, std::vector<String> &found, int32_t max_files) {
    // The result is the growth of the list, so a name ignored as a duplicate is not counted.
    int before = FileList.GetCount();
    if (max_files <= 0 && before == 0) {
        // An empty list: append everything, sort once, drop the equal neighbours that the
        // sorted insertion would have ignored (one sort instead of a search per insertion).
        FileList.BeginUpdate();
        FileList.SetSorted(false);
        for (const String &s : found)
            FileList.Add(s);
        FileList.SetSorted(true);
        // Sorting has made equal names neighbours. Going backwards, a deletion does not shift the
        // pairs still to be compared: a, a, b loses its second a at i = 1.
        for (int i = FileList.GetCount() - 1; i > 0; --i)
            if (FileList.CompareStrings(FileList.Get(i - 1), FileList.Get(i)) == 0)
                FileList.Delete(i);
        FileList.EndUpdate();
    } else if (max_files <= 0) {
        FileList.BeginUpdate();
        for (const String &s : found)
            FileList.Add(s);
        FileList.EndUpdate();
    } else {
        for (const String &s : found) {
            // The limit is for the whole list, names from earlier calls included: with 8 names in
            // it and max_files 10, at most two are added. A duplicate does not use up room.
            if (FileList.GetCount() >= max_files)
                break;
            FileList.Add(s);
        }
    }
    return FileList.GetCount() - before;
}

// Must run before add_found, whose count relies on duplicates being ignored. The caller's list
// keeps these settings afterwards.
void prepare(TStringList &FileList) {
    FileList.SetDuplicates(dupIgnore);
    FileList.SetSorted(true);
}

int32_t attribute_bits(const Entry &e) {
    int32_t a = 32; // archive
    if (!(e.st.st_mode & S_IWUSR))
        a |= 1; // read-only
    if (!e.name.empty() && e.name[0] == '.')
        a |= 2; // hidden
    return a;
}
} // namespace

// ---- Contents -----------------------------------------------------------------------------

bool TnvFiles::LoadFileToString(const String &FileName, AnsiString &Data) {
    return load(FileName, Data, -1);
}

// The unnamed last parameter has no effect on the result; it just selects this overload.
bool TnvFiles::LoadFileToString(const String &FileName, AnsiString &Data, const uint16_t) {
    return load(FileName, Data, -1);
}

bool TnvFiles::LoadFileToString(const String &FileName, AnsiString &Data, int32_t MaxSize) {
    // A negative limit means the whole file to load, so a negative MaxSize is raised to 0 and
    // yields an empty string.
    return load(FileName, Data, std::max<int64_t>(MaxSize, 0));
}

bool TnvFiles::SaveStringToFile(const String &FileName, const AnsiString &Data, const bool Append,
                                const bool MD5Check, const AnsiString &MD5) {
    std::string n = native(FileName);
    // Appending never empties an existing file, hidden or not. The folder is held
    // (platform/nvHeldFolder.h): a link another user could have planted, a FIFO or a file with
    // other names (a hard link) in the file's place is refused, never written through.
    if (platform::write_file_in_folder(n, Data, Append).failed())
        return false;
    // Reads the file back after writing. With Append the digest covers the whole file, not just
    // Data. file_md5 yields uppercase hex digits and the comparison is exact, so MD5 must be
    // uppercase too. A mismatch returns false but leaves the written data in place.
    if (MD5Check) {
        try {
            AnsiString digest;
            if (!file_md5(FileName, digest) || digest != MD5)
                return false;
        } catch (const std::exception &) {
            return false;
        }
    }
    return true;
}

// Appends the first file to the end of the second. A missing file gives false, while a failure to
// open, read or write throws; bytes already appended by then stay in the second file.
bool TnvFiles::MergeFiles(const String &FirstFileName, const String &SecondFileName) {
    if (!FileExists(FirstFileName) || !FileExists(SecondFileName))
        return false;
    int in = ::open(native(FirstFileName).c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        throw EFOpenError(u"Cannot open file \"" + FirstFileName + u"\". " + errno_text(errno));
    int out = ::open(native(SecondFileName).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (out < 0) {
        // Saved before close, which may overwrite errno.
        int e = errno;
        ::close(in);
        throw EFOpenError(u"Cannot open file \"" + SecondFileName + u"\". " + errno_text(e));
    }
    // Only the first file's size at the start is copied, so merging a file into itself ends.
    struct stat st;
    ::fstat(in, &st);
    int64_t left = st.st_size;
    std::vector<char> buf(1 << 16);
    bool ok = true;
    while (left > 0 && ok) {
        size_t want = static_cast<size_t>(std::min<int64_t>(left, int64_t(buf.size())));
        ssize_t r = ::read(in, buf.data(), want);
        if (r < 0 && errno == EINTR)
            continue;
        // A read of 0 while bytes are still due means that the first file became shorter during
        // the merge, which counts as a failure.
        if (r <= 0) {
            ok = false;
            break;
        }
        ok = write_all(out, buf.data(), static_cast<size_t>(r));
        left -= r;
    }
    int e = errno;
    ::close(in);
    // Some file systems report a failed write as late as close, so its result counts as well.
    if (::close(out) != 0)
        ok = false;
    if (!ok)
        throw EWriteError(u"merge of " + FirstFileName + u" into " + SecondFileName + u" failed: " +
                          errno_text(e));
    return true;
}

bool TnvFiles::CreateBlankFile(const String &Filename) {
    if (FileExists(Filename))
        return false;
    // O_EXCL makes the creation atomic: if another process creates the name after the check above,
    // the open fails instead of taking over that file. The umask reduces the mode 0666.
    int fd = ::open(native(Filename).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    return ::close(fd) == 0;
}

bool TnvFiles::TouchFile(const String &FileName) {
    return SetFileDate(FileName, Now());
}

// ---- Times --------------------------------------------------------------------------------

TDateTime TnvFiles::GetFileDateTime(const String &FileName) {
    Entry e;
    if (!find_first(FileName, Filter::Any, e))
        return 0;
    return mtime_of(e);
}

// 0 stands for a file not found as well as for one just written. DeleteFile32 skips files younger
// than its limit, so one that vanishes after its search is skipped there.
int64_t TnvFiles::GetFileAgeInMinutes(const String &FileName) {
    Entry e;
    if (!find_first(FileName, Filter::Any, e))
        return 0;
    return age_minutes(mtime_of(e), Now());
}

TDateTime TnvFiles::GetFileCreationDate(const String &Fname) {
    Entry e;
    if (!find_first(Fname, Filter::Any, e))
        throw EConvertError(u"FileTime Convert Error");
    // e.name is the bare name, so the folder is put back in front for statx.
    return to_datetime(birth_time(native(folder_part(Fname)) + e.name, e.st));
}

TDateTime TnvFiles::GetFileChangeDate(const String &Fname) {
    Entry e;
    if (!find_first(Fname, Filter::Any, e))
        throw EConvertError(u"FileTime Convert Error");
    return to_datetime(e.st.st_mtim);
}

// Unlike GetFileCreationDate, gives 0 instead of an exception when nothing is found.
TDateTime TnvFiles::GetCreationTimeOfFile(const String &AFileName) {
    Entry e;
    if (!find_first(AFileName, Filter::Any, e))
        return 0;
    return to_datetime(birth_time(native(folder_part(AFileName)) + e.name, e.st));
}

bool TnvFiles::SetFileTimesHelper(const String &FileName, const TDateTime DateTime,
                                  TFileTimes Times) {
    if (Times == ftCreation)
        return false; // Linux file systems keep the creation time themselves
    struct timespec ts[2];
    // UTIME_OMIT makes utimensat leave that time alone. Slot 0 is the last access and slot 1 the
    // last write; one of them is filled in below.
    ts[0].tv_nsec = UTIME_OMIT;
    ts[1].tv_nsec = UTIME_OMIT;
    ts[Times == ftLastAccess ? 0 : 1] = from_datetime(DateTime);
    return ::utimensat(AT_FDCWD, native(FileName).c_str(), ts, 0) == 0;
}

bool TnvFiles::SetFileLastWriteDate(const String &FileName, const TDateTime DateTime) {
    return SetFileTimesHelper(FileName, DateTime, ftLastWrite);
}

bool TnvFiles::SetFileLastAccessDate(const String &FileName, const TDateTime DateTime) {
    return SetFileTimesHelper(FileName, DateTime, ftLastAccess);
}

bool TnvFiles::SetFileCreationDate(const String &FileName, const TDateTime DateTime) {
    return SetFileTimesHelper(FileName, DateTime, ftCreation);
}

bool TnvFiles::SetFileDate(const String &FileName, TDateTime NewDate) {
    struct timespec ts[2];
    ts[0].tv_nsec = UTIME_OMIT;
    ts[1] = from_datetime(NewDate);
    // Rounds down to an even second by clearing the lowest bit: 1001 becomes 1000. With the
    // nanoseconds cleared as well, the stored time is a whole, even second.
    ts[1].tv_sec -= ts[1].tv_sec & 1;
    ts[1].tv_nsec = 0;
    return ::utimensat(AT_FDCWD, native(FileName).c_str(), ts, 0) == 0;
}

bool TnvFiles::CopyFileDateAttribute(const String &SourceFilePath,
                                     const String &DestinationFilePath) {
    try {
        // What arrives is the source's creation time, or its last-write time where no creation
        // time is kept, and it is stored as the destination's last-write time.
        SetFileDate(DestinationFilePath, GetCreationTimeOfFile(SourceFilePath));
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

bool TnvFiles::CopyFileAllDateAttribute(const String &SourceFilePath,
                                        const String &DestinationFilePath) {
    try {
        TDateTime created = GetCreationTimeOfFile(SourceFilePath);
        // Throws when the source is missing, so the method returns false before the destination is
        // touched.
        TDateTime changed = GetFileChangeDate(SourceFilePath);
        SetFileCreationDate(DestinationFilePath, created);
        SetFileLastWriteDate(DestinationFilePath, changed);
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

// ---- Lists by age -------------------------------------------------------------------------

int32_t TnvFiles::GetFileListByFileAgeInMinutes(const String &Path, uint32_t Minutes,
                                                TStringList &FileList, const TFileAge FileAge,
                                                const int32_t Attributes, const int32_t MaxFiles) {
    try {
        prepare(FileList);
        String folder = folder_part(Path);
        // Taken once, so that all files of a search are measured against the same moment.
        TDateTime now = Now();
        std::vector<String> found;
        size_t room = MaxFiles > 0 ? static_cast<size_t>(MaxFiles) : SIZE_MAX;
        search_each(Path, Filter::FileHidden, [&](const Entry &e) {
            // One shared bit is enough, not all of them. With Attributes 0 no file is listed.
            if ((attribute_bits(e) & Attributes) == 0)
                return true;
            // 0 minutes switches the age test off, whatever FileAge says.
            if (Minutes != 0) {
                int64_t age = age_minutes(mtime_of(e), now);
                // Both directions include the limit itself: a file aged exactly 60 minutes is
                // found by faYounger and by faOlder with 60.
                bool keep = (FileAge == faYounger && age <= static_cast<int64_t>(Minutes)) ||
                            (FileAge == faOlder && age >= static_cast<int64_t>(Minutes));
                if (!keep)
                    return true;
            }
            found.push_back(folder + Utf8ToString(e.name));
            // Returning false ends the search once MaxFiles names are collected; the skipped
            // entries above return true to go on.
            return found.size() < room;
        });
        return add_found(FileList, found, MaxFiles);
    } catch (const std::exception &) {
        return 0;
    }
}

int32_t TnvFiles::GetFileListByFileAgeInDays(const String &Path, uint32_t Days,
                                             TStringList &FileList, const TFileAge FileAge,
                                             const int32_t Attributes, const int32_t MaxFiles) {
    // Days become minutes back to a midnight: at 10:30, faYounger with 1 day asks for files up to
    // 630 minutes old, those written today.
    int32_t minutes = minutes_from_days(Days);
    return GetFileListByFileAgeInMinutes(Path, static_cast<uint32_t>(std::max(minutes, 0)),
                                         FileList, FileAge, Attributes, MaxFiles);
}

int32_t TnvFiles::GetFileListByFileAgeBetweenInMinutes(const String &Path, uint32_t FromMinutes,
                                                       uint32_t ToMinutes, TStringList &FileList) {
    try {
        prepare(FileList);
        String folder = folder_part(Path);
        TDateTime now = Now();
        std::vector<String> found;
        search_each(Path, Filter::FileHidden, [&](const Entry &e) {
            int64_t age = age_minutes(mtime_of(e), now);
            // A bound of 0 is open, so 0 and 0 list every file that the search yields. FromMinutes
            // is the younger end: 10 and 60 keep ages from 10 to 60 minutes, both included.
            if ((FromMinutes == 0 || age >= static_cast<int64_t>(FromMinutes)) &&
                (ToMinutes == 0 || age <= static_cast<int64_t>(ToMinutes)))
                found.push_back(folder + Utf8ToString(e.name));
            return true;
        });
        return add_found(FileList, found, 0);
    } catch (const std::exception &) {
        return 0;
    }
}

int32_t TnvFiles::GetFileListBetweenFileAgeInDays(const String &Path, uint32_t FromDays,
                                                  uint32_t ToDays, TStringList &FileList) {
    // At 10:30, 1 and 3 days become 630 and 3510 minutes.
    int32_t from = minutes_from_days(FromDays), to = minutes_from_days(ToDays);
    return GetFileListByFileAgeBetweenInMinutes(Path, static_cast<uint32_t>(std::max(from, 0)),
                                                static_cast<uint32_t>(std::max(to, 0)), FileList);
}

int32_t TnvFiles::GetFileListByFileAgeBetweenDate(const String &Path, TDateTime FromDate,
                                                  TDateTime ToDate, TStringList &FileList) {
    try {
        prepare(FileList);
        String folder = folder_part(Path);
        std::vector<String> found;
        search_each(Path, Filter::FileHidden, [&](const Entry &e) {
            TDateTime t = mtime_of(e);
            // Both ends are included. A FromDate later than ToDate matches nothing.
            if (t >= FromDate && t <= ToDate)
                found.push_back(folder + Utf8ToString(e.name));
            return true;
        });
        return add_found(FileList, found, 0);
    } catch (const std::exception &) {
        return 0;
    }
}

// ---- Sizes, space, owner ------------------------------------------------------------------

int64_t TnvFiles::GetSizeOfFile(const String &Name) {
    Entry e;
    // 0 means not found as well as an empty file; GetFileSizeEx returns -1 for the first case and
    // so tells them apart.
    if (Name.empty() || !find_first(Name, Filter::Any, e))
        return 0;
    return e.st.st_size;
}

int64_t TnvFiles::GetFileSize(const String &SzFile) {
    Entry e;
    if (!find_first(SzFile, Filter::File, e))
        return 0;
    return e.st.st_size;
}

int64_t TnvFiles::GetFileSizeEx(const String &SzFile) {
    Entry e;
    if (!find_first(SzFile, Filter::Any, e))
        return -1;
    return e.st.st_size;
}

namespace {
// Rounds to two decimals and adds no unit, so ByteToKb(1536) gives "1.50".
AnsiString two_decimals(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    return buf;
}
} // namespace

AnsiString TnvFiles::ByteToKb(int64_t B) {
    return two_decimals(double(B) / 1024.0);
}
AnsiString TnvFiles::ByteToMb(int64_t B) {
    return two_decimals(double(B) / 1048576.0);
}
AnsiString TnvFiles::ByteToGb(int64_t B) {
    return two_decimals(double(B) / 1073741824.0);
}

// Takes out the largest unit first and passes the remainder down: 1049700 is 1 MB with 1124 left,
// then 1 KB with 100 left, giving "1MB 1KB 100Byte". Units below the first non-zero one are
// written even when they are 0.
String TnvFiles::ByteToStr(int64_t B) {
    double rest = double(B);
    int64_t g = static_cast<int64_t>(std::trunc(rest / 1073741824.0));
    rest -= double(g) * 1073741824.0;
    int64_t m = static_cast<int64_t>(std::trunc(rest / 1048576.0));
    rest -= double(m) * 1048576.0;
    int64_t k = static_cast<int64_t>(std::trunc(rest / 1024.0));
    int64_t y = static_cast<int64_t>(rest - double(k) * 1024.0);
    if (g > 0)
        return IntToStr(g) + u"GB " + IntToStr(m) + u"MB " + IntToStr(k) + u"KB " + IntToStr(y) +
               u"Bytes";
    if (m > 0)
        return IntToStr(m) + u"MB " + IntToStr(k) + u"KB " + IntToStr(y) + u"Byte";
    if (k > 0)
        return IntToStr(k) + u"KB " + IntToStr(y) + u"Byte";
    return IntToStr(y) + u"Byte";
}

int64_t TnvFiles::GetFreeDiskSpace(const String &Path, const bool InMB) {
    String p = trim(Path);
    if (p.empty())
        return -1;
    struct statvfs sv;
    if (::statvfs(native(p).c_str(), &sv) != 0)
        return -1;
    // f_bavail counts the blocks open to ordinary users, without those reserved for root, in units
    // of f_frsize. In MB the fraction is dropped, so less than 1 MB gives 0; -1 is kept for
    // failure.
    int64_t free_bytes = static_cast<int64_t>(sv.f_bavail) * static_cast<int64_t>(sv.f_frsize);
    return InMB ? free_bytes / 1048576 : free_bytes;
}

bool TnvFiles::GetFileOwner(const String &FileName, String &Domain, String &Username) {
    struct stat st;
    if (::stat(native(FileName).c_str(), &st) != 0)
        return false;
    struct passwd pw, *res = nullptr;
    std::vector<char> buf(16384);
    // getpwuid_r returns 0 with res null when the user id has no entry, so both are checked. The
    // strings in pw point into buf, which must live until the name is copied out.
    if (getpwuid_r(st.st_uid, &pw, buf.data(), buf.size(), &res) != 0 || !res)
        return false;
    char host[256] = {};
    // The last byte is held back and the array starts zeroed, so the host name ends in a null even
    // if it is cut short.
    if (gethostname(host, sizeof host - 1) != 0)
        return false;
    // Both results are set after the last call that can fail, so a false return leaves the
    // caller's strings unchanged. Domain receives the name of this host.
    Username = Utf8ToString(pw.pw_name);
    Domain = Utf8ToString(host);
    return true;
}

} // namespace nv
