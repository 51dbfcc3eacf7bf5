// Helpers shared by the nvFiles_*.cpp files: path splitting, directory search with the
// attribute filters, wildcard matching and time conversions. Not a public header.
#pragma once

#include "foundation/nvBase.h"
#include "foundation/nvSysUtils.h"

#include <cstddef>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace nv::files_detail {

// UTF-8 file-system path with every "\" turned into "/".
std::string native(const String &path);
inline bool is_sep(char16_t c) {
    return c == u'/' || c == u'\\';
}
// Index of the first character of the file-name part (after the last separator).
size_t name_start(const String &path);
// Everything up to and including the last separator; empty when there is none.
String folder_part(const String &path);
// Everything after the last separator.
String name_part(const String &path);
// Characters with codes up to 32 removed at both ends.
String trim(const String &s);

// Which entries a directory search returns.
enum class Filter {
    File,      // visible files (no folders, no hidden entries)
    Folder,    // visible files and folders
    Any,       // every entry (hidden ones too), never "." and ".."
    FileHidden // files, hidden ones too
};

struct Entry {
    std::string name; // UTF-8 name of the entry
    struct stat st;   // stat of the entry (links followed; lstat when dangling)
    bool is_dir() const { return S_ISDIR(st.st_mode); }
};

// Entries of the folder part of pattern whose names match its file-name part (wildcards "*"
// and "?", case ignored; "*.*" matches every name). A name without wildcards is looked up
// directly. Stops after max_count entries.
std::vector<Entry> search(const String &pattern, Filter filter, size_t max_count = SIZE_MAX);
// Calls fn for each matching entry until it returns false (no vector for large folders).
template <class Fn> void search_each(const String &pattern, Filter filter, Fn fn);
// The first match, if any.
bool find_first(const String &pattern, Filter filter, Entry &out);

// Wildcard match of name against mask ("*" any run, "?" one character), ASCII case ignored.
bool wildcard_match(std::string_view name, std::string_view mask);
// The same over UTF-16 texts with UpperCaseW on both sides.
bool wildcard_match_w(const String &name, const String &mask);

// Local TDateTime <-> time points.
TDateTime to_datetime(const struct timespec &ts);
struct timespec from_datetime(TDateTime dt);
// A local date-time rounded down to an even second (the two-second file-date precision).
TDateTime two_second(TDateTime dt);

// The system's message for errno (strerror).
String errno_text(int err);

} // namespace nv::files_detail

// ---- template implementation ----
#include <dirent.h>
#include <fcntl.h>
#include <string_view>

namespace nv::files_detail {

bool entry_passes(const std::string &name, const struct stat &st, Filter filter);
// Whether a folder's entry name can be listed: a name that is no UTF-8 or holds a backslash is
// said on standard error (once a process, escaped) and left out.
bool name_listable(const std::string &folder, std::string_view name);
bool stat_entry(const std::string &full, struct stat &st);
bool has_wildcards(std::string_view s);

template <class Fn> void search_each(const String &pattern, Filter filter, Fn fn) {
    std::string folder = native(folder_part(pattern));
    std::string mask = native(name_part(pattern));
    if (mask.empty())
        return;
    std::string dir = folder.empty() ? std::string("./") : folder;
    if (!has_wildcards(mask)) {
        Entry e;
        if (mask == "." || mask == ".." || !stat_entry(folder + mask, e.st))
            return;
        e.name = mask;
        if (entry_passes(e.name, e.st, filter))
            fn(e);
        return;
    }
    bool all = mask == "*" || mask == "*.*";
    DIR *d = opendir(dir.c_str());
    if (!d)
        return;
    int dfd = dirfd(d);
    while (struct dirent *de = readdir(d)) {
        std::string_view n(de->d_name);
        if (n == "." || n == "..")
            continue;
        if (!all && !wildcard_match(n, mask))
            continue;
        if (!name_listable(dir, n))
            continue;
        Entry e;
        // Relative to the open folder: no path walk per entry.
        if (::fstatat(dfd, de->d_name, &e.st, 0) != 0 &&
            ::fstatat(dfd, de->d_name, &e.st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        e.name = de->d_name;
        if (!entry_passes(e.name, e.st, filter))
            continue;
        if (!fn(e))
            break;
    }
    closedir(d);
}

} // namespace nv::files_detail

namespace nv::files_detail {
// MD5 of a file's bytes as 32 upper-case hex digits. Raises "file <name> not found" when the
// file is missing; returns false when it exists but cannot be read completely.
bool file_md5(const String &path, AnsiString &digest);
// Copies the bytes, mode and times of src to dst through a temporary file in dst's folder
// that replaces dst only when complete (replace) or is linked to dst only when dst does not
// exist (!replace). With sync the data is flushed to disk before. errno is set on failure.
bool copy_file(const std::string &src, const std::string &dst, bool replace, bool sync);
// Renames src to dst; across file systems a file is copied (flushed) and only then is src
// removed. replace=false never replaces an existing dst. errno is set on failure.
bool move_file(const std::string &src, const std::string &dst, bool replace);
// True only when lstat says the path is not there (ENOENT/ENOTDIR), not on other errors.
bool surely_missing(const std::string &path);
} // namespace nv::files_detail

namespace nv::files_detail {
// The overwrite passes of WipeFile over every 64 KiB block of fd (keeps the file's length);
// RewrittenTimes below 1 becomes 7 once a block was read. False on a read or write error.
bool overwrite_passes(int fd, int32_t &RewrittenTimes);
} // namespace nv::files_detail
