// What the back ends share of the interface to the connection front end (nvDbBackend.h).
#include "platform/db/nvDbBackend.h"

namespace nv::db {

namespace detail {

void Statement::set_columns(std::vector<ColumnInfo> columns) {
    columns_ = std::move(columns);
    index_.clear();
    for (size_t i = 0; i < columns_.size(); ++i)
        index_.emplace(ascii_upper(columns_[i].name), static_cast<int>(i)); // first one wins
}

int Statement::field_index(std::string_view name) const {
    // Most callers spell the name as the database does; try that before upper-casing.
    char buf[64];
    if (name.size() < sizeof buf) {
        for (size_t i = 0; i < name.size(); ++i) {
            char c = name[i];
            buf[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
        }
        auto it = index_.find(std::string(buf, name.size()));
        return it == index_.end() ? -1 : it->second;
    }
    auto it = index_.find(ascii_upper(name));
    return it == index_.end() ? -1 : it->second;
}

} // namespace detail

} // namespace nv::db
