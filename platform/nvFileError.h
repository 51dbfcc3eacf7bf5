// The words for a file's kind, for the lines the file pieces say. The ground floor of platform/'s
// file work (nvHeldFolder.h and nvFileIO.h build on it; their answers are FileResult).
#pragma once

namespace nv::platform {

// What a stat mode names, for messages: "a folder", "a FIFO", "a character device", "a block
// device", "a socket"; "a file" for a regular file.
const char *file_kind(unsigned mode);

} // namespace nv::platform
