// Zip archives through the door for files (platform/nvHeldFolder.h): libzip reads an archive
// from a descriptor the door opened and writes a new one into the temporary that replace_file
// made, never by a path of its own (by path it would make its own temporary beside the archive
// and rename it, wherever a link on the way leads). Every zip the program writes is written
// here.
#pragma once

#include "platform/nvHeldFolder.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <zip.h>

namespace nv {

// An entry to add: its name in the archive (UTF-8) and its bytes (kept by the caller until the
// archive is written).
struct ZipEntry {
    std::string Name;
    std::string_view Bytes;
};

// Replaces the archive Name of the held folder In (replace_file: the new archive is written
// into a temporary beside it, then renamed over it; the mode and owner of an archive it
// replaces as replace_file gives them): it holds the entries of the archive there, when Keep
// and there is one (a regular file of one name, read through the door), with Entries added, an
// entry of the same name replaced; the archive's comment is dropped. An archive there that
// libzip cannot read fails it (EINVAL, with a line), as do one that is no regular file and one
// that is holes for the most part (EFBIG: it would be copied whole): nothing is written then.
platform::Replaced ReplaceZip(const platform::HeldFolder &In, const std::string &Name,
                              const std::vector<ZipEntry> &Entries, bool Keep = true);

// An archive opened for reading from the regular file at Path (platform::open_file_in_folder's
// rule: a link another user planted is not followed, a FIFO never waited on; one that is holes
// for the most part, whose entries would unpack to gigabytes of them, is not opened), read
// through its descriptor; discarded with the object.
class ZipReader {
public:
    explicit ZipReader(const std::string &Path);
    ~ZipReader();
    ZipReader(const ZipReader &) = delete;
    ZipReader &operator=(const ZipReader &) = delete;
    // The archive; null when it could not be opened or read.
    zip_t *Archive() const noexcept { return za_; }

private:
    struct Source;
    std::unique_ptr<Source> source_; // the archive reads through it
    zip_t *za_ = nullptr;
};

} // namespace nv
