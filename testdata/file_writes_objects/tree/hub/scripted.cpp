// The hub calls the script's own writers by path: a merge of a queue's files, a wipe.
#include "system/files.h"

namespace nv {

bool merge_queue_files(const std::string &Folder) {
    return TnvFiles::MergeFiles(Folder + "all.txt", Folder + "one.txt") &&
           TnvFiles::WipeFile(Folder + "one.txt");
}

} // namespace nv
