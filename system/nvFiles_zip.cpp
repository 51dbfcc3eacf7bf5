// TnvFiles: zip archives over libzip (adding files or bytes, extracting one or all entries).
#include "system/nvFiles.h"

#include "foundation/nvStrings.h"
#include "foundation/nvUnicode.h"
#include "platform/nvFileIO.h"
#include "platform/nvHeldFolder.h"
#include "system/nvFiles_internal.h"
#include "system/nvZipArchive.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <utility>
#include <vector>
#include <zip.h>

namespace nv {

using namespace files_detail;

namespace {

using platform::write_all;

// Writes entry index to path through a temporary beside it (platform::replace_file, in the
// folder held) that replaces path only when the entry was read completely (its CRC checked by
// libzip when it is closed).
bool extract(zip_t *za, zip_uint64_t index, const std::string &path) {
    zip_file_t *zf = zip_fopen_index(za, index, 0);
    if (!zf)
        return false;
    const auto fill = [&](int Fd) {
        std::vector<char> buf(1 << 16);
        for (zip_int64_t r; (r = zip_fread(zf, buf.data(), buf.size())) != 0;)
            if (r < 0 || !write_all(Fd, buf.data(), static_cast<size_t>(r))) {
                errno = r < 0 ? EIO : errno;
                return false;
            }
        const bool whole = zip_fclose(std::exchange(zf, nullptr)) == 0;
        errno = whole ? errno : EIO;
        return whole;
    };
    const platform::PathParts place = platform::split_path(path);
    const bool done = platform::replace_file(platform::hold_folder(place.folder), place.name, fill,
                                             {.take_replaced = false})
                          .done();
    if (zf)
        zip_fclose(zf);
    return done;
}

// An entry name that stays below the target folder: relative, no ".." step, no drive.
// Returns the name with "/" separators, or false for a name that would leave the folder.
bool safe_entry_name(const std::string &stored, std::string &out) {
    out = stored;
    for (char &c : out)
        if (c == '\\')
            c = '/';
    if (out.empty() || out[0] == '/')
        return false;
    if (out.size() >= 2 && out[1] == ':')
        return false;
    size_t start = 0;
    while (start <= out.size()) {
        size_t end = out.find('/', start);
        if (end == std::string::npos)
            end = out.size();
        if (out.compare(start, end - start, "..") == 0 && end - start == 2)
            return false;
        start = end + 1;
    }
    return true;
}

// The archive ZipFile replaced through the door (system/nvZipArchive.h) with Entries added.
bool add_to_zip(const String &ZipFile, const std::vector<ZipEntry> &Entries) {
    const platform::PathParts place = platform::split_path(native(ZipFile));
    return ReplaceZip(platform::hold_folder(place.folder), place.name, Entries).done();
}

} // namespace

bool TnvFiles::AddFileToZip(const String &InFile, const String &ZipFile, const AnsiString &Data) {
    if (!FileExists(InFile) && TnvStrings::IsEmptyA(Data, true))
        return false;
    try {
        AnsiString bytes;
        if (!Data.empty())
            bytes = Data;
        else if (!LoadFileToString(InFile, bytes))
            return false;
        return add_to_zip(ZipFile, {{StringToUtf8(name_part(InFile)), bytes}});
    } catch (const std::exception &) {
        return false;
    }
}

bool TnvFiles::AddFilesToZip(TStrings &InFiles, const String &ZipFile) {
    try {
        std::vector<AnsiString> bytes(static_cast<size_t>(std::max(InFiles.GetCount(), 0)));
        std::vector<ZipEntry> entries;
        for (int i = 0; i < InFiles.GetCount(); ++i) {
            const String f = InFiles.Get(i);
            if (!LoadFileToString(f, bytes[size_t(i)]))
                return false; // nothing saved
            entries.push_back({StringToUtf8(name_part(f)), bytes[size_t(i)]});
        }
        return add_to_zip(ZipFile, entries);
    } catch (const std::exception &) {
        return false;
    }
}

bool TnvFiles::GetFileFromZip(const String &Outfile, const String &ZipFile) {
    try {
        const ZipReader a(native(ZipFile));
        if (!a.Archive() || zip_get_num_entries(a.Archive(), 0) < 1)
            return false;
        return extract(a.Archive(), 0, native(Outfile));
    } catch (const std::exception &) {
        return false;
    }
}

bool TnvFiles::GetFilesFromZip(const String &ZipFile, const String &TargetPath,
                               TStrings &ContentFiles) {
    ContentFiles.Clear();
    try {
        String target = CheckPathExt(TargetPath);
        if (target.empty())
            target = u"./";
        CreatePath(target, true);
        const ZipReader a(native(ZipFile));
        if (!a.Archive())
            return false;
        zip_int64_t n = zip_get_num_entries(a.Archive(), 0);
        for (zip_int64_t i = 0; i < n; ++i) {
            const char *stored =
                zip_get_name(a.Archive(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
            std::string name;
            // Names that climb out of the target folder are refused, nothing is written.
            if (!stored || !safe_entry_name(stored, name))
                return false;
            String full = target + Utf8ToString(name);
            if (name.back() == '/') { // a folder entry
                CreatePath(full, true);
                continue;
            }
            String p = GetFreeFileName(full);
            CreatePath(p, true);
            if (!extract(a.Archive(), static_cast<zip_uint64_t>(i), native(p)))
                return false;
            ContentFiles.Add(p);
        }
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

} // namespace nv
