// The entry list of the XML configuration string and its key index: for each key of the
// active entries, the chain of their slots in ascending order, in an open-addressing table;
// and the lowest slot that may be free. Lookups on a const list build or rebuild the index, so
// a list is used by one thread at a time, like the object that owns it.
#include "config/nvConfigTools.h"

#include <functional>
#include <string_view>

namespace nv {

struct TnvConfigList::KeyIndex {
    struct Bucket {
        size_t hash = 0;
        int32_t head = -1; // -1: the bucket is empty
        int32_t tail = -1;
    };

    bool valid = false;
    size_t firstFree = 0;        // every slot below it is active
    std::vector<Bucket> buckets; // a power of two, at most half used
    size_t used = 0;
    std::vector<int32_t> next; // per slot: the next slot of the same key, -1 at the end

    static size_t hashOf(const String &Key) {
        return std::hash<std::u16string_view>()(std::u16string_view(Key));
    }
    size_t mask() const { return buckets.size() - 1; }

    // Bucket of Key; SIZE_MAX when the key has no active entry.
    size_t find(const Items &items, const String &Key, size_t h) const {
        if (buckets.empty())
            return SIZE_MAX;
        for (size_t i = h & mask();; i = (i + 1) & mask()) {
            const Bucket &b = buckets[i];
            if (b.head < 0)
                return SIZE_MAX;
            if (b.hash == h && items[size_t(b.head)].SORTL == Key)
                return i;
        }
    }

    void place(const Bucket &b) {
        size_t i = b.hash & mask();
        while (buckets[i].head >= 0)
            i = (i + 1) & mask();
        buckets[i] = b;
    }

    void reserveFor(size_t count) {
        if ((count + 1) * 2 <= buckets.size())
            return;
        size_t n = 16;
        while (n < (count + 1) * 2)
            n <<= 1;
        std::vector<Bucket> old(n);
        old.swap(buckets);
        for (const Bucket &b : old)
            if (b.head >= 0)
                place(b);
    }

    // Removes bucket i, moving later entries of its probe run back (no tombstones).
    void eraseBucket(size_t i) {
        size_t j = i;
        for (;;) {
            j = (j + 1) & mask();
            if (buckets[j].head < 0)
                break;
            const size_t home = buckets[j].hash & mask();
            const bool movable = i <= j ? (home <= i || home > j) : (home <= i && home > j);
            if (movable) {
                buckets[i] = buckets[j];
                i = j;
            }
        }
        buckets[i] = Bucket();
        --used;
    }

    void add(const Items &items, int32_t slot) {
        if (next.size() < items.size())
            next.resize(items.size(), -1);
        const String &key = items[size_t(slot)].SORTL;
        const size_t h = hashOf(key);
        const size_t at = find(items, key, h);
        if (at == SIZE_MAX) {
            reserveFor(used + 1);
            place(Bucket{h, slot, slot});
            ++used;
            next[size_t(slot)] = -1;
            return;
        }
        Bucket &b = buckets[at];
        if (slot > b.tail) {
            next[size_t(b.tail)] = slot;
            next[size_t(slot)] = -1;
            b.tail = slot;
        } else if (slot < b.head) {
            next[size_t(slot)] = b.head;
            b.head = slot;
        } else {
            int32_t prev = b.head;
            while (next[size_t(prev)] >= 0 && next[size_t(prev)] < slot)
                prev = next[size_t(prev)];
            next[size_t(slot)] = next[size_t(prev)];
            next[size_t(prev)] = slot;
        }
    }

    // False when the slot was not where the index has it (the index is then stale).
    bool remove(const Items &items, int32_t slot) {
        const String &key = items[size_t(slot)].SORTL;
        const size_t at = find(items, key, hashOf(key));
        if (at == SIZE_MAX)
            return false;
        Bucket &b = buckets[at];
        if (b.head == slot) {
            b.head = next[size_t(slot)];
            if (b.head < 0)
                eraseBucket(at);
        } else {
            int32_t prev = b.head;
            while (prev >= 0 && next[size_t(prev)] != slot)
                prev = next[size_t(prev)];
            if (prev < 0)
                return false;
            next[size_t(prev)] = next[size_t(slot)];
            if (b.tail == slot)
                b.tail = prev;
        }
        next[size_t(slot)] = -1;
        if (size_t(slot) < firstFree)
            firstFree = size_t(slot);
        return true;
    }

    void rebuild(const Items &items) {
        buckets.clear();
        used = 0;
        next.assign(items.size(), -1);
        firstFree = items.size();
        size_t active = 0;
        for (const TnvConfigPart &p : items)
            active += p.Active ? 1 : 0;
        reserveFor(active);
        for (size_t i = 0; i < items.size(); ++i) {
            if (items[i].Active)
                add(items, int32_t(i));
            else if (firstFree == items.size())
                firstFree = i;
        }
        valid = true;
    }
};

TnvConfigList::TnvConfigList() = default;
TnvConfigList::TnvConfigList(std::initializer_list<TnvConfigPart> Parts) : items_(Parts) {}
TnvConfigList::TnvConfigList(const TnvConfigList &Other) : items_(Other.items_) {}
TnvConfigList::TnvConfigList(TnvConfigList &&Other) noexcept
    : items_(std::move(Other.items_)), index_(std::move(Other.index_)) {
    Other.items_.clear();
}
TnvConfigList &TnvConfigList::operator=(const TnvConfigList &Other) {
    if (this != &Other) {
        items_ = Other.items_;
        markStale();
    }
    return *this;
}
TnvConfigList &TnvConfigList::operator=(TnvConfigList &&Other) noexcept {
    if (this != &Other) {
        items_ = std::move(Other.items_);
        index_ = std::move(Other.index_);
        Other.items_.clear();
    }
    return *this;
}
TnvConfigList::~TnvConfigList() = default;

void TnvConfigList::resize(size_t n) {
    if (index_ && index_->valid && n < items_.size()) {
        for (size_t i = n; i < items_.size(); ++i)
            if (items_[i].Active) {
                index_->valid = false;
                break;
            }
        if (index_->firstFree > n)
            index_->firstFree = n;
    }
    items_.resize(n);
    if (index_ && index_->valid)
        index_->next.resize(n, -1);
}

void TnvConfigList::clear() noexcept {
    items_.clear();
    index_.reset();
}

void TnvConfigList::swap(TnvConfigList &Other) noexcept {
    items_.swap(Other.items_);
    index_.swap(Other.index_);
}

void TnvConfigList::markStale() noexcept {
    if (index_)
        index_->valid = false;
}

TnvConfigList::KeyIndex &TnvConfigList::index() const {
    if (!index_)
        index_ = std::make_unique<KeyIndex>();
    if (!index_->valid)
        index_->rebuild(items_);
    return *index_;
}

int32_t TnvConfigList::findActive(const String &Key) const {
    for (int round = 0; round < 2; ++round) {
        const KeyIndex &ix = index();
        const size_t at = ix.find(items_, Key, KeyIndex::hashOf(Key));
        if (at == SIZE_MAX)
            return -1;
        const int32_t slot = ix.buckets[at].head;
        if (items_[size_t(slot)].Active)
            return slot;
        index_->valid = false; // changed behind the index's back: rebuild and look again
    }
    return -1;
}

int32_t TnvConfigList::takeFreeSlot() {
    KeyIndex &ix = index();
    for (size_t i = ix.firstFree; i < items_.size(); ++i)
        if (!items_[i].Active) {
            ix.firstFree = i;
            return int32_t(i);
        }
    const size_t old = items_.size();
    items_.resize(old == 0 ? 100 : old * 2);
    ix.next.resize(items_.size(), -1);
    ix.firstFree = old;
    return int32_t(old);
}

void TnvConfigList::slotTaken(int32_t Slot) {
    if (index_ && index_->valid)
        index_->add(items_, Slot);
}

void TnvConfigList::slotFreeing(int32_t Slot) {
    if (index_ && index_->valid && !index_->remove(items_, Slot))
        index_->valid = false;
}

} // namespace nv
