// TnvFiles: path and name functions, free and unique names, folders, existence and locks;
// plus the shared search and time helpers of nvFiles_internal.h.
#include "system/nvFiles.h"

#include "foundation/nvCase.h"
#include "foundation/nvExceptions.h"
#include "foundation/nvStrings.h"
#include "foundation/nvStrings_wildcard.h"
#include "foundation/nvUnicode.h"
#include "platform/nvHeldFolder.h"
#include "platform/nvPaths.h"
#include "platform/nvText.h"
#include "system/nvFiles_internal.h"
#include "system/nvToolsEvo2.h"
#include "system/nvWin32.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/file.h>
#include <unistd.h>

namespace nv {
namespace files_detail {

std::string native(const String &path) {
    std::string s = StringToUtf8(path);
    for (char &c : s)
        if (c == '\\')
            c = '/';
    return s;
}

size_t name_start(const String &path) {
    for (size_t i = path.size(); i > 0; --i)
        if (is_sep(path[i - 1]))
            return i;
    return 0;
}

String folder_part(const String &path) {
    return path.substr(0, name_start(path));
}
String name_part(const String &path) {
    return path.substr(name_start(path));
}

String trim(const String &s) {
    size_t b = 0, e = s.size();
    while (b < e && s[b] <= 32)
        ++b;
    while (e > b && s[e - 1] <= 32)
        --e;
    return s.substr(b, e - b);
}

bool has_wildcards(std::string_view s) {
    return s.find_first_of("*?") != std::string_view::npos;
}

bool stat_entry(const std::string &full, struct stat &st) {
    if (::stat(full.c_str(), &st) == 0)
        return true;
    return ::lstat(full.c_str(), &st) == 0;
}

bool name_listable(const std::string &folder, std::string_view name) {
    // A name that holds a backslash is never listed: every path of this system takes the
    // backslash for a separator, so such a name could not be named again, and one that another
    // account put in a shared folder (..\..\x) would lead a move, a copy or a delete of what
    // was listed out of the folder. A name that is no UTF-8 could not be named again either:
    // its text would name its twin with U+FFFD in its place.
    const bool backslash = name.find('\\') != std::string_view::npos;
    const bool utf8 = IsValidUtf8(name);
    if (!backslash && utf8)
        return true;
    // Said once a process per name, for a bounded number of names.
    constexpr size_t kSaidNames = 4096;
    static std::mutex lock;
    static std::set<std::string> said;
    const std::string path = folder + std::string(name);
    std::lock_guard<std::mutex> guard(lock);
    if (said.size() < kSaidNames && said.insert(path).second) {
        const std::string line =
            "file '" + platform::shown_name(path) + "' not listed: its name " +
            (utf8 ? "holds a backslash, which a path takes for a separator"
                  : "is not UTF-8, and a path could name another file in its place") +
            "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    }
    return false;
}

bool entry_passes(const std::string &name, const struct stat &st, Filter filter) {
    bool hidden = !name.empty() && name[0] == '.';
    bool dir = S_ISDIR(st.st_mode);
    switch (filter) {
    case Filter::File:
        return !hidden && !dir;
    case Filter::FileHidden:
        return !dir;
    case Filter::Folder:
        return !hidden;
    case Filter::Any:
        return true;
    }
    return false;
}

std::vector<Entry> search(const String &pattern, Filter filter, size_t max_count) {
    std::vector<Entry> out;
    if (max_count == 0)
        return out;
    search_each(pattern, filter, [&](const Entry &e) {
        out.push_back(e);
        return out.size() < max_count;
    });
    return out;
}

bool find_first(const String &pattern, Filter filter, Entry &out) {
    bool found = false;
    search_each(pattern, filter, [&](const Entry &e) {
        out = e;
        found = true;
        return false;
    });
    return found;
}

namespace {
inline char ascii_upper(char c) {
    return (c >= 'a' && c <= 'z') ? char(c - 32) : c;
}

} // namespace

bool wildcard_match(std::string_view name, std::string_view mask) {
    if (mask == "*.*")
        mask = "*";
    return wildcardMatch(name, mask, '*', '?',
                         [](char a, char b) { return ascii_upper(a) == ascii_upper(b); });
}

bool wildcard_match_w(const String &name, const String &mask) {
    String n = UpperCaseW(name), m = UpperCaseW(mask);
    if (m == u"*.*")
        m = u"*";
    return wildcardMatch(StringView(n), StringView(m), u'*', u'?',
                         [](char16_t a, char16_t b) { return a == b; });
}

TDateTime to_datetime(const struct timespec &ts) {
    // The local offset is looked up once per 15 minutes of file time (offsets change only at
    // such boundaries), which keeps listings of large folders from calling localtime per file.
    thread_local time_t cached_bucket = -1;
    thread_local long cached_offset = 0;
    time_t t = ts.tv_sec;
    if (t < 0)
        return 0;
    time_t bucket = t / 900;
    if (bucket != cached_bucket) {
        struct tm tm {};
        if (!localtime_r(&t, &tm))
            return 0;
        cached_offset = tm.tm_gmtoff;
        cached_bucket = bucket;
    }
    int64_t local = static_cast<int64_t>(t) + cached_offset;
    int64_t days = local / 86400, secs = local % 86400;
    if (secs < 0) {
        secs += 86400;
        --days;
    }
    return static_cast<double>(days + 25569) +
           (static_cast<double>(secs) + static_cast<double>(ts.tv_nsec / 1000000) / 1000.0) /
               86400.0;
}

struct timespec from_datetime(TDateTime dt) {
    int y, mo, d, h, mi, s, ms;
    DecodeDate(dt, y, mo, d);
    DecodeTime(dt, h, mi, s, ms);
    struct tm tm {};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    tm.tm_isdst = -1;
    struct timespec ts {};
    ts.tv_sec = mktime(&tm);
    ts.tv_nsec = static_cast<long>(ms) * 1000000L;
    return ts;
}

TDateTime two_second(TDateTime dt) {
    struct timespec ts = from_datetime(dt);
    ts.tv_sec -= ts.tv_sec & 1;
    ts.tv_nsec = 0;
    return to_datetime(ts);
}

String errno_text(int err) {
    return Utf8ToString(std::strerror(err));
}

} // namespace files_detail

using namespace files_detail;

// ---- Paths and names ----------------------------------------------------------------------

String TnvFiles::CheckPathExt(const String &Path) {
    String p = trim(Path);
    if (p.empty() || is_sep(p.back()))
        return p;
    return p + u"/";
}

String TnvFiles::ErasePathExt(const String &Path) {
    String p = trim(Path);
    if (!p.empty() && is_sep(p.back()))
        p.pop_back();
    return p;
}

String TnvFiles::CheckFileExtension(const String &Extension, const bool ToLowercase) {
    String e = trim(Extension);
    if (e.empty())
        return e;
    if (e[0] != u'.')
        e.insert(e.begin(), u'.');
    return ToLowercase ? LowerCaseW(e) : e;
}

String TnvFiles::ExtractPureFileName(const String &Path) {
    String n = name_part(Path);
    size_t dot = n.rfind(u'.');
    return dot == String::npos ? n : n.substr(0, dot);
}

String TnvFiles::GetFileExtention(const String &FilePath) {
    size_t dot = FilePath.rfind(u'.');
    return dot == String::npos ? FilePath : FilePath.substr(dot);
}

String TnvFiles::ConvertToFileName(const String &Str) {
    static const String forbidden = u"\"*/:<>?\\|";
    String r;
    r.reserve(Str.size());
    for (char16_t c : Str) {
        if (c < 32 || c == 127 || forbidden.find(c) != String::npos)
            continue;
        r.push_back(c);
    }
    if (r.size() <= 256)
        return r;
    size_t dot = r.rfind(u'.');
    String ext = dot == String::npos ? String() : r.substr(dot);
    String pure = ExtractPureFileName(r);
    if (pure.empty())
        pure = u"_";
    size_t keep = ext.size() < 255 ? 256 - ext.size() : 1;
    r = pure.substr(0, keep) + ext;
    return r.substr(0, 256);
}

String TnvFiles::ShortPath(const String &Path, int32_t Maxlen) {
    if (static_cast<int64_t>(Path.size()) <= Maxlen)
        return Path;
    String n = name_part(Path);
    String rest = Path, head;
    for (;;) {
        size_t p = String::npos;
        for (size_t i = 0; i < rest.size(); ++i)
            if (is_sep(rest[i])) {
                p = i;
                break;
            }
        if (p == String::npos)
            break;
        // position is 1-based in the rule: (p + 1) + |head| < Maxlen - |n| - 4
        if (static_cast<int64_t>(p + 1 + head.size()) >=
            static_cast<int64_t>(Maxlen) - static_cast<int64_t>(n.size()) - 4)
            break;
        head += rest.substr(0, p + 1);
        rest.erase(0, p + 1);
    }
    return head + u".../" + n;
}

String TnvFiles::GetShortDOSPath(const String &SLongName) {
    struct stat st;
    if (SLongName.empty() || ::stat(native(SLongName).c_str(), &st) != 0)
        throw Exception(u"unable to determine short path name from " + SLongName);
    return SLongName;
}

String TnvFiles::BuildPathStr(const String &InPath, bool CheckPathSuffix, const String &UserName,
                              const String &HostName) {
    String r = TnvStrings::CheckDefaultPlaceHolders(InPath, UserName, HostName);
    return CheckPathSuffix ? CheckPathExt(r) : r;
}

bool TnvFiles::EqualsFileName(const String &PathWithoutMask, const String &PathPossibleWithMask) {
    return wildcard_match_w(trim(name_part(PathWithoutMask)),
                            trim(name_part(PathPossibleWithMask)));
}

namespace {
// Splits Destination into base and extension (from the last dot of the file-name part).
void split_ext(const String &d, String &base, String &ext) {
    size_t ns = name_start(d);
    size_t dot = d.rfind(u'.');
    if (dot == String::npos || dot < ns) {
        base = d;
        ext.clear();
    } else {
        base = d.substr(0, dot);
        ext = d.substr(dot);
    }
}
} // namespace

String TnvFiles::FitFileName(const String &Stem, const String &Tail) {
    const size_t slash = Stem.find_last_of(u"/\\");
    const size_t start = slash == String::npos ? 0 : slash + 1;
    // UTF-8 bytes of a code unit: 1 to 3, 2 for each half of a surrogate pair (4 for both).
    const auto bytes = [](char16_t c) -> size_t {
        return c < 0x80 ? 1 : c < 0x800 || (c >= 0xD800 && c < 0xE000) ? 2 : 3;
    };
    size_t length = 0;
    for (size_t i = start; i < Stem.size(); ++i)
        length += bytes(Stem[i]);
    for (const char16_t c : Tail)
        length += bytes(c);
    size_t end = Stem.size();
    while (length > NAME_MAX && end > start) {
        --end;
        length -= bytes(Stem[end]);
        // The two halves of a pair go together.
        if (Stem[end] >= 0xDC00 && Stem[end] < 0xE000 && end > start && Stem[end - 1] >= 0xD800 &&
            Stem[end - 1] < 0xDC00)
            length -= bytes(Stem[--end]);
    }
    return Stem.substr(0, end) + Tail;
}

String TnvFiles::GetFreeFileName(const String &Destination, const uint32_t MaxRetry,
                                 const String &Separator, const bool AlwaysAddId,
                                 const bool WithLeadingZero) {
    String base, ext;
    split_ext(Destination, base, ext);
    auto numbered = [&](uint32_t n) {
        String num = UIntToStr(n);
        if (WithLeadingZero && num.size() < 6)
            num.insert(0, 6 - num.size(), u'0');
        return FitFileName(base, Separator + num + ext);
    };
    String cand = AlwaysAddId ? numbered(1) : Destination;
    // A path that names a folder also counts as taken: a file cannot be created there.
    auto taken = [](const String &p) {
        struct stat st;
        return ::stat(native(p).c_str(), &st) == 0 || FileExists(p);
    };
    if (taken(cand)) {
        for (uint32_t n = AlwaysAddId ? 2 : 2;; ++n) {
            if (n >= MaxRetry || n == 0)
                break;
            cand = numbered(n);
            if (!taken(cand))
                return cand;
        }
        while (taken(cand))
            cand = FitFileName(base, Separator + FormatDateTime(u"yyyymmddhhnnsszzz", Now()) + ext);
    }
    return cand;
}

String TnvFiles::CreateUniqueFilename(const String &TempDirectory, const String &Ext) {
    std::string dir = native(CheckPathExt(TempDirectory.empty() ? String(u".") : TempDirectory));
    // "~" + four hex digits, created exclusively like the system's temporary-file call.
    unsigned seed = static_cast<unsigned>(getpid()) ^ static_cast<unsigned>(time(nullptr));
    int last_err = EEXIST;
    for (unsigned i = 0; i < 65536; ++i) {
        unsigned num = ((seed + i) & 0xFFFF);
        if (num == 0)
            continue;
        char name[16];
        std::snprintf(name, sizeof name, "~%X", num);
        std::string full = dir + name + ".tmp";
        int fd = ::open(full.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
            last_err = errno;
            if (errno == EEXIST)
                continue;
            break;
        }
        ::close(fd);
        std::string stem = name;
        while (stem.size() < 8)
            stem.push_back('0');
        return Utf8ToString(dir + stem) + u"." + Ext;
    }
    throw EOSError(errno_text(last_err));
}

String TnvFiles::DetermineNewFilename(const String &Destination, TStringList &FileList,
                                      const String &ValidExtensions, String NewExtension,
                                      int32_t MaxFilenameLength, int32_t MaxFinalLength) {
    String folder = folder_part(Destination);
    NewExtension = CheckFileExtension(NewExtension, true);
    String v;
    for (char16_t c : UpperCaseW(ValidExtensions) + u",")
        if (c != u' ' && c != u'.')
            v.push_back(c);
    auto collapse = [](String s) {
        String r;
        for (size_t i = 0; i < s.size(); ++i) {
            if (s[i] == u' ' && i + 1 < s.size() && s[i + 1] == u' ') {
                r.push_back(u' ');
                ++i;
            } else {
                r.push_back(s[i]);
            }
        }
        return r;
    };
    std::vector<String> kept;
    for (int i = 0; i < FileList.GetCount(); ++i) {
        String entry = FileList.Get(i);
        String n = name_part(entry);
        size_t dot = n.rfind(u'.');
        String key = UpperCaseW(dot == String::npos ? String() : n.substr(dot + 1)) + u",";
        if (v == u"*," || v.find(key) != String::npos)
            kept.push_back(entry);
    }
    if (kept.empty())
        return GetFreeFileName(folder + u"Document" + NewExtension);
    String t;
    if (kept.size() == 1) {
        t = collapse(ExtractPureFileName(kept[0]));
    } else {
        for (size_t i = 0; i < kept.size(); ++i) {
            String n = collapse(ExtractPureFileName(kept[i]));
            if (MaxFilenameLength >= 0 && static_cast<int64_t>(n.size()) > MaxFilenameLength)
                n = n.substr(0, static_cast<size_t>(MaxFilenameLength)) + u"...";
            if (i)
                t += u", ";
            t += n;
        }
    }
    if (MaxFinalLength >= 0 && static_cast<int64_t>(t.size()) > MaxFinalLength)
        t = t.substr(0, static_cast<size_t>(MaxFinalLength)) + u"...";
    String r;
    for (size_t i = 0; i < t.size();) {
        if (t.compare(i, 4, u"....") == 0) {
            r += u"...";
            i += 4;
        } else {
            r.push_back(t[i++]);
        }
    }
    return GetFreeFileName(folder + r + NewExtension);
}

// ---- Folders ------------------------------------------------------------------------------

String TnvFiles::GetTempPath() {
    return CheckPathExt(Utf8ToString(platform::temp_dir()));
}

String TnvFiles::GetUserTempPath() {
    return TnvTools::GetSpecialFolderPath(28) + u"Temp/"; // local application data
}

String TnvFiles::GetWinPath(const bool) {
    // There is no per-user Windows folder: both forms give the folder that stands for it.
    return CheckPathExt(TnvWin32::GetWindowsDirectory());
}

String TnvFiles::GetSpecialFolder(int32_t Folder) {
    String p = TnvTools::GetSpecialFolderPath(Folder);
    if (!p.empty() && p.size() > 1 && is_sep(p.back()))
        p.pop_back();
    return p;
}

bool TnvFiles::CreatePath(const String &Path, const bool CheckExistence) {
    String p = folder_part(Path);
    if (p.empty())
        return false;
    const bool existed = PathExists(p);
    if (CheckExistence && existed)
        return true;
    // Held (platform/nvHeldFolder.h): a folder on the way that is a symbolic link another user
    // could have planted is not followed.
    return platform::make_folder_path(native(p), platform::HeldFolder::Making{0777, false})
               .done() &&
           !existed;
}

bool TnvFiles::PathExists(const String &Path) {
    String p = CheckPathExt(folder_part(Path));
    if (p.empty())
        return false;
    struct stat st;
    return ::stat(native(p).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool TnvFiles::DeletePath(const String &Path, const bool Recursive) {
    String p = folder_part(Path);
    if (p.empty())
        return false;
    if (!Recursive)
        return ::rmdir(native(p).c_str()) == 0;
    TStringList list;
    list.Add(p);
    GetPathList(p, list, false, true);
    bool ok = true;
    for (int i = list.GetCount() - 1; i >= 0; --i)
        if (::rmdir(native(list.Get(i)).c_str()) != 0)
            ok = false;
    return ok;
}

bool TnvFiles::DirectoryIsEmpty(const String &Path) {
    DIR *d = opendir(native(CheckPathExt(Path)).c_str());
    if (!d)
        return false;
    bool empty = true;
    while (struct dirent *de = readdir(d)) {
        if (std::strcmp(de->d_name, ".") != 0 && std::strcmp(de->d_name, "..") != 0) {
            empty = false;
            break;
        }
    }
    closedir(d);
    return empty;
}

bool TnvFiles::DeleteDirectoryIsEmpty(const String &Path) {
    struct stat st;
    std::string n = native(Path);
    if (::stat(n.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !DirectoryIsEmpty(Path))
        return false;
    if (::rmdir(n.c_str()) != 0)
        throw EInOutError(errno_text(errno));
    return true;
}

bool TnvFiles::GetPathList(const String &Root, TStrings &PathList, const bool AddRoot,
                           const bool Recursive) {
    String r = folder_part(Root);
    if (AddRoot)
        PathList.Add(r);
    if (r.empty())
        return true;
    std::vector<Entry> entries = search(r + u"*", Filter::Folder);
    for (const Entry &e : entries) {
        if (!e.is_dir())
            continue;
        String s = r + Utf8ToString(e.name) + u"/";
        if (PathList.IndexOf(s) >= 0)
            continue;
        PathList.Add(s);
        if (Recursive)
            GetPathList(s, PathList, false, true);
    }
    return true;
}

bool TnvFiles::GetFlatPathList(const String &Root, TStrings &PathList) {
    String r = CheckPathExt(Root);
    if (r.empty())
        return true;
    search_each(r + u"*", Filter::Folder, [&](const Entry &e) {
        if (e.is_dir())
            PathList.Add(Utf8ToString(e.name));
        return true;
    });
    return true;
}

namespace {
bool ignored(const String &path, const TStrings *ignore) {
    if (!ignore)
        return false;
    for (int i = 0; i < ignore->GetCount(); ++i) {
        String e = ignore->Get(i);
        if (!e.empty() && TnvStrings::Contains(path, e, true))
            return true;
    }
    return false;
}

void sub_dirs(const String &path, TStrings &result, const TStrings *ignore, bool recursive,
              bool add_root) {
    if (ignored(path, ignore))
        return;
    if (add_root)
        result.Add(path);
    std::vector<String> found;
    search_each(path + u"*", Filter::Folder, [&](const Entry &e) {
        if (!e.is_dir())
            return true;
        String s = path + Utf8ToString(e.name) + u"/";
        if (!ignored(s, ignore)) {
            result.Add(s);
            found.push_back(s);
        }
        return true;
    });
    if (recursive)
        for (const String &s : found)
            sub_dirs(s, result, ignore, true, false);
}
} // namespace

bool TnvFiles::GetSubDirs(const String &SSearchPath, TStrings &ResultList,
                          const TStrings *IgnorePathes, bool Recusive, bool AddRoot) {
    ResultList.BeginUpdate();
    try {
        if (ignored(SSearchPath, IgnorePathes)) {
            ResultList.EndUpdate();
            return false;
        }
        sub_dirs(SSearchPath, ResultList, IgnorePathes, Recusive, AddRoot);
    } catch (...) {
        ResultList.EndUpdate();
        throw;
    }
    ResultList.EndUpdate();
    return ResultList.GetCount() > 0;
}

// ---- Existence and locks ------------------------------------------------------------------

bool TnvFiles::FileExists(const String &Path) {
    Entry e;
    return find_first(Path, Filter::File, e);
}

bool TnvFiles::FileIsInUse(const String &FileName) {
    if (!FileExists(FileName))
        return false;
    struct stat st;
    std::string n = native(FileName);
    if (::stat(n.c_str(), &st) == 0 && !(st.st_mode & S_IWUSR))
        return true; // read-only counts as in use
    int fd = ::open(n.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return true;
    bool busy = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return busy;
}

uintptr_t TnvFiles::CreateFileLock(const String &FileName) {
    int fd = ::open(native(FileName).c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return UINTPTR_MAX;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return UINTPTR_MAX;
    }
    return static_cast<uintptr_t>(fd);
}

bool TnvFiles::ReleaseFileLock(uintptr_t Handle) {
    if (Handle == UINTPTR_MAX || Handle > static_cast<uintptr_t>(INT_MAX))
        return false;
    return ::close(static_cast<int>(Handle)) == 0;
}

} // namespace nv
