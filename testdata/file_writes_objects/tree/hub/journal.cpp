// Journals made by the hub (their writer is called through the journal's table).
#include "hub/zjournal.h"

namespace nv {

Journal *new_journal() {
    return new Journal;
}

} // namespace nv
