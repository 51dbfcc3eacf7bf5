// A dictionary that keeps its entries in the order they were added: the lists of data
// objects, object containers and multipart forms enumerate in that order.
#pragma once

#include "foundation/nvBase.h"
#include "foundation/nvExceptions.h"

#include <unordered_map>
#include <utility>
#include <vector>

namespace nv::net_detail {

template <class V> class OrderedDictionary {
public:
    using Entry = std::pair<String, V>;

    size_t Count() const noexcept { return entries_.size(); }
    bool Contains(const String &key) const { return index_.count(key) != 0; }
    V *Find(const String &key) {
        auto it = index_.find(key);
        return it == index_.end() ? nullptr : &entries_[it->second].second;
    }
    const V *Find(const String &key) const {
        auto it = index_.find(key);
        return it == index_.end() ? nullptr : &entries_[it->second].second;
    }
    // Adds a new entry; EListError "Duplicates not allowed" when key is present.
    V &Add(const String &key, V value) {
        if (Contains(key))
            throw EListError(u"Duplicates not allowed");
        index_.emplace(key, entries_.size());
        entries_.emplace_back(key, std::move(value));
        return entries_.back().second;
    }
    // Takes the entry of key out (the empty value when absent).
    V Extract(const String &key) {
        auto it = index_.find(key);
        if (it == index_.end())
            return V{};
        const size_t at = it->second;
        V value = std::move(entries_[at].second);
        index_.erase(it);
        entries_.erase(entries_.begin() + std::ptrdiff_t(at));
        for (size_t i = at; i < entries_.size(); ++i)
            index_[entries_[i].first] = i;
        return value;
    }
    // Takes every entry out, in order.
    std::vector<Entry> ExtractAll() {
        index_.clear();
        return std::exchange(entries_, {});
    }
    const std::vector<Entry> &Entries() const noexcept { return entries_; }
    std::vector<Entry> &Entries() noexcept { return entries_; }

private:
    std::vector<Entry> entries_;
    std::unordered_map<String, size_t> index_;
};

} // namespace nv::net_detail
