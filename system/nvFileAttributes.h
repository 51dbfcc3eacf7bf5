// TnvFileAttributes: the Windows file attributes of a path, mapped to and from mode bits.
// Read-only is "no write bit"; hidden is a name starting with "."; folders are directory;
// every other entry carries archive. Symbolic links are followed.
#pragma once

#include "foundation/nvBase.h"

#include <cstdint>

namespace nv {

struct TnvFileAttributes {
    TnvFileAttributes() = delete;

    static constexpr int32_t faReadOnly = 1, faHidden = 2, faSysFile = 4, faVolumeID = 8,
                             faDirectory = 16, faArchive = 32;

    // The attributes of FileName; -1 when it does not exist or cannot be read.
    static int32_t Get(const String &FileName);
    // Sets the attributes of FileName: read-only clears every write bit, its absence gives
    // the owner the write bit back; directory and archive are taken as they are. 0 on
    // success, else the system's error number (ENOENT 2 for a missing file; EOPNOTSUPP for
    // system or volume bits and for a hidden bit the name does not carry, which cannot be set
    // here).
    static int32_t Set(const String &FileName, int32_t Attributes);
};

} // namespace nv
