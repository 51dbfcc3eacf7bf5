// nvDBXJSONEx: the nodes of the JSON document model: construction, ownership, lookups and
// changes of objects and arrays, number texts and deep copies.
#include "net/nvDBXJSONEx.h"
#include "net/nvDBXJSONEx_internal.h"

#include "foundation/nvSysUtils.h"

#include <cmath>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace nv {

using json_detail::PoolAlloc;
using json_detail::PoolFree;

// ---- checked references ----------------------------------------------------------------

TJSONRef::TJSONRef(TJSONAncestor *node) {
    // Ref() returns a temporary that holds one count; the assignment adds a second and the
    // temporary's destructor drops its own, so one count remains for this reference.
    if (node)
        *this = node->Ref();
}

// A relaxed increment is enough, because the source already holds a count and the block cannot go
// away meanwhile.
TJSONRef::TJSONRef(const TJSONRef &o) noexcept : b_(o.b_) {
    if (b_)
        b_->Refs.fetch_add(1, std::memory_order_relaxed);
}

TJSONRef &TJSONRef::operator=(const TJSONRef &o) noexcept {
    // The new block is counted before the old one is dropped. On self-assignment with a count of
    // 1, the other order would delete the block and then keep a pointer to it.
    if (o.b_)
        o.b_->Refs.fetch_add(1, std::memory_order_relaxed);
    // The holder that brings the count from 1 to 0 deletes the block; acq_rel makes the writes of
    // the other holders visible to it first.
    if (b_ && b_->Refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete b_;
    b_ = o.b_;
    return *this;
}

TJSONRef::~TJSONRef() {
    if (b_ && b_->Refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete b_;
}

namespace {

// The reference blocks of the nodes that have one (few: script handles, start nodes).
struct RefTable {
    std::mutex Lock;
    // Keyed by node address. An entry has to leave with its node, or a later node at the same
    // address would inherit the old block.
    std::unordered_map<const TJSONAncestor *, json_detail::RefBlock *> Map;
};

RefTable &refTable() {
    static RefTable *t = new RefTable; // never destroyed: nodes may go at exit
    return *t;
}

} // namespace

// Finds or creates the node's block under the table lock, so that two threads asking for the same
// node end up with the same block.
TJSONRef TJSONAncestor::Ref() {
    RefTable &t = refTable();
    std::lock_guard<std::mutex> g(t.Lock);
    // The lookup inserts a null pointer for an unknown node, and b refers to that map slot, so the
    // assignment below fills the table.
    json_detail::RefBlock *&b = t.Map[this];
    if (!b) {
        b = new json_detail::RefBlock;
        b->Node = this;
        // Tells the destructor to look in the table; nodes without the flag are destroyed without
        // taking the lock. It also keeps freeLeaf off its short path, which would skip the
        // destructor.
        FHasRef = true;
    }
    // The node keeps one reference of its own; the caller gets another.
    TJSONRef r;
    b->Refs.fetch_add(1, std::memory_order_relaxed);
    r.b_ = b;
    return r;
}

// ---- base ----------------------------------------------------------------------------

void *TJSONAncestor::operator new(size_t size) {
    return PoolAlloc(size);
}

void *TJSONAncestor::operator new(size_t size, Extra extra) {
    return PoolAlloc(size + extra.Bytes);
}

void TJSONAncestor::operator delete(void *p, size_t size) {
    PoolFree(p, size);
}

// Placement form, which the language calls when the constructor of a node made with Extra throws.
void TJSONAncestor::operator delete(void *p, Extra extra) {
    PoolFree(p, sizeof(TJSONString) + extra.Bytes);
}

TJSONAncestor::~TJSONAncestor() {
    if (FHasRef) {
        json_detail::RefBlock *b = nullptr;
        {
            RefTable &t = refTable();
            std::lock_guard<std::mutex> g(t.Lock);
            auto it = t.Map.find(this);
            if (it != t.Map.end()) {
                b = it->second;
                // After the erase, Ref() can no longer hand out this block. The rest runs outside
                // the lock.
                t.Map.erase(it);
            }
        }
        if (b) {
            // Cleared before the node gives up its own count: surviving references then find a
            // null Node, and whichever holder is last deletes the block.
            b->Node = nullptr;
            if (b->Refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
                delete b;
        }
    }
}

String TJSONAncestor::Value() const {
    return String();
}

bool TJSONAncestor::Null() const {
    return false;
}

void TJSONAncestor::freeLeaf(TJSONAncestor *n) {
    // A leaf without checked reference and separate text has nothing to release but itself.
    if (!n->FHasRef && !(n->FFlags & kFlagHeapText)) {
        // Skips the destructor, which for such a leaf would find nothing to do. The kind decides
        // the size handed to the pool: from String on a node has the size of TJSONString, below
        // that of TJSONTrue.
        PoolFree(n, n->FKind >= TJSONKind::String ? sizeof(TJSONString) : sizeof(TJSONTrue));
        return;
    }
    delete n;
}

// Ends a pair and its name at once but queues a container value on work instead of descending into
// it, which keeps destroyTree free of recursion. An inline name needs no step, as it lies in the
// pair's own memory.
void TJSONAncestor::destroyPair(TJSONPair *p, std::vector<TJSONAncestor *> &work) {
    if (p->FFlags & TJSONPair::kNameNode)
        freeLeaf(p->nameNode());
    if (TJSONValue *v = p->FJsonValue) {
        // A value that is not owned outlives the pair; just its link to the parent is taken back.
        if (!v->FOwned)
            p->unparent(v);
        else if (v->FKind == TJSONKind::Object || v->FKind == TJSONKind::Array)
            work.push_back(v);
        else
            freeLeaf(v);
    }
    // Name and value are dealt with, so both fields are emptied before freeLeaf, which tests
    // FFlags and may run the destructor.
    p->FFlags = 0;
    p->FJsonValue = nullptr;
    freeLeaf(p);
}

void TJSONAncestor::destroyTree(TJSONAncestor *root) {
    // Iterative, so that the depth of a tree never matters. Children are visited last to
    // first, so that the containers they leave on the stack come off it first to last, in
    // the order they lie in memory.
    std::vector<TJSONAncestor *> work;
    // The root goes whatever its own FOwned says; the flag is tested on children.
    work.push_back(root);
    while (!work.empty()) {
        TJSONAncestor *n = work.back();
        work.pop_back();
        // Two steps ahead: the container after the next one, and the child list of the next
        // one (whose node was fetched in the step before).
        if (work.size() >= 2)
            __builtin_prefetch(work[work.size() - 2]);
        if (!work.empty()) {
            const TJSONAncestor *next = work.back();
            if (next->FKind == TJSONKind::Object)
                __builtin_prefetch(static_cast<const TJSONObject *>(next)->FMembers.Items);
            else if (next->FKind == TJSONKind::Array)
                __builtin_prefetch(static_cast<const TJSONArray *>(next)->FElements.Items);
        }
        switch (n->FKind) {
        case TJSONKind::Object: {
            auto *o = static_cast<TJSONObject *>(n);
            TJSONPair **items = o->FMembers.Items;
            // Warms up the last eight members, which the loop below visits first. With 20 members
            // this fetches items 19 to 12, and the loop then starts at 19 by fetching item 11.
            for (uint32_t i = o->FMembers.Count, k = 0; i-- > 0 && k < 8; ++k)
                __builtin_prefetch(items[i]);
            for (uint32_t i = o->FMembers.Count; i-- > 0;) {
                // Large trees live in memory, not in the cache: fetch ahead.
                if (i >= 8)
                    __builtin_prefetch(items[i - 8]);
                // Reads the pair four steps ahead, which was itself fetched four steps earlier, to
                // fetch its value in turn.
                if (i >= 4)
                    __builtin_prefetch(items[i - 4]->FJsonValue);
                TJSONPair *p = items[i];
                if (p->FOwned)
                    destroyPair(p, work);
                else
                    o->unparent(p);
            }
            // The children are freed, queued or unlinked by now. The destructor run by delete
            // drops the name index and returns the pointer list, without looking at members.
            o->FMembers.Count = 0;
            delete o;
            break;
        }
        case TJSONKind::Array: {
            auto *a = static_cast<TJSONArray *>(n);
            TJSONValue **items = a->FElements.Items;
            for (uint32_t i = a->FElements.Count, k = 0; i-- > 0 && k < 8; ++k)
                __builtin_prefetch(items[i]);
            for (uint32_t i = a->FElements.Count; i-- > 0;) {
                if (i >= 8)
                    __builtin_prefetch(items[i - 8]);
                TJSONValue *v = items[i];
                // Same three cases as for a pair's value: unlink what is not owned, queue
                // containers, free leaves at once.
                if (!v->FOwned)
                    a->unparent(v);
                else if (v->FKind == TJSONKind::Object || v->FKind == TJSONKind::Array)
                    work.push_back(v);
                else
                    freeLeaf(v);
            }
            a->FElements.Count = 0;
            delete a;
            break;
        }
        // Reached when the root itself is a pair: pairs inside objects are handled by destroyPair
        // and are not put on the stack. The default case below likewise serves a leaf as root.
        case TJSONKind::Pair:
            destroyPair(static_cast<TJSONPair *>(n), work);
            break;
        default:
            freeLeaf(n);
        }
    }
}

// Copies without recursion: each container is linked into its new parent while still empty, and a
// job remembers to fill it. Members and elements are appended in source order, so the order of the
// stack does not show in the result.
TJSONAncestor *TJSONAncestor::cloneTree(const TJSONAncestor *root) {
    // Containers are created empty and filled when their turn on the stack comes.
    struct Job {
        const TJSONAncestor *src;
        TJSONAncestor *dst;
    };
    std::vector<Job> work;
    // Containers are made here and not through their Clone(), which would call cloneTree again and
    // bring the recursion back.
    auto shallow = [&work](const TJSONAncestor *src) -> TJSONAncestor * {
        switch (src->FKind) {
        case TJSONKind::Object: {
            auto *o = new TJSONObject;
            work.push_back({src, o});
            return o;
        }
        case TJSONKind::Array: {
            auto *a = new TJSONArray;
            work.push_back({src, a});
            return a;
        }
        case TJSONKind::Pair:
            return nullptr; // pairs are copied by their object
        default:
            return src->Clone();
        }
    };
    // Keeps the three states of a name apart: a node of its own, inline text, or no name.
    auto clonePair = [&shallow](const TJSONPair *p) {
        TJSONPair *c;
        if (p->FFlags & TJSONPair::kNameNode)
            c = new TJSONPair(static_cast<TJSONString *>(p->nameNode()->Clone()), nullptr);
        else if (p->FFlags & TJSONPair::kNameInline)
            c = TJSONPair::makeNamed(p->Name());
        else
            c = new TJSONPair;
        if (p->FJsonValue) {
            // A container value is still empty here but already has its final address, so it can
            // be linked now and filled later.
            c->FJsonValue = static_cast<TJSONValue *>(shallow(p->FJsonValue));
            c->setParentOf(c->FJsonValue);
        }
        return c;
    };
    // A pair as root is copied directly, since shallow answers null for pairs.
    TJSONAncestor *result = root->FKind == TJSONKind::Pair
                                ? clonePair(static_cast<const TJSONPair *>(root))
                                : shallow(root);
    while (!work.empty()) {
        // Taken as a copy: the entry is popped at once, and shallow pushes to the same vector
        // while the job is being worked on.
        const Job job = work.back();
        work.pop_back();
        if (job.src->FKind == TJSONKind::Object) {
            auto *src = static_cast<const TJSONObject *>(job.src);
            auto *dst = static_cast<TJSONObject *>(job.dst);
            dst->FMembers.reserveExact(src->FMembers.Count);
            for (uint32_t i = 0; i < src->FMembers.Count; ++i)
                dst->appendMember(clonePair(src->FMembers.Items[i]));
        } else {
            auto *src = static_cast<const TJSONArray *>(job.src);
            auto *dst = static_cast<TJSONArray *>(job.dst);
            dst->FElements.reserveExact(src->FElements.Count);
            for (uint32_t i = 0; i < src->FElements.Count; ++i)
                dst->AddElement(static_cast<TJSONValue *>(shallow(src->FElements.Items[i])));
        }
    }
    return result;
}

// Adds up an estimate of the JSON text's size. For an object with the inline name "ab" and the
// string "x": 2 for the object, 1 for the pair, 2 * 6 + 2 = 14 for the name and 1 * 6 + 2 = 8 for
// the value, 25 in all.
int32_t TJSONAncestor::estimateTree(const TJSONAncestor *root) {
    int64_t total = 0;
    std::vector<const TJSONAncestor *> work{root};
    while (!work.empty()) {
        const TJSONAncestor *n = work.back();
        work.pop_back();
        switch (n->FKind) {
        case TJSONKind::Object: {
            auto *o = static_cast<const TJSONObject *>(n);
            // Two brackets plus Count - 1 commas make Count + 1; an empty container is just its
            // two brackets.
            total += o->FMembers.Count ? 1 + int64_t(o->FMembers.Count) : 2;
            for (uint32_t i = 0; i < o->FMembers.Count; ++i)
                work.push_back(o->FMembers.Items[i]);
            break;
        }
        case TJSONKind::Array: {
            auto *a = static_cast<const TJSONArray *>(n);
            total += a->FElements.Count ? 1 + int64_t(a->FElements.Count) : 2;
            for (uint32_t i = 0; i < a->FElements.Count; ++i)
                work.push_back(a->FElements.Items[i]);
            break;
        }
        case TJSONKind::Pair: {
            auto *p = static_cast<const TJSONPair *>(n);
            total += 1;
            if (p->FFlags & TJSONPair::kNameNode)
                work.push_back(p->nameNode());
            else if (p->FFlags & TJSONPair::kNameInline)
                total += int64_t(p->FAux) * 6 + 2;
            if (p->FJsonValue)
                work.push_back(p->FJsonValue);
            break;
        }
        default:
            total += n->EstimatedByteSize();
        }
    }
    // Summed in 64 bits and capped, so a huge tree yields INT32_MAX instead of a wrapped negative
    // number.
    return total > INT32_MAX ? INT32_MAX : int32_t(total);
}

// Destroys the node with its owned descendants. The parent is not told, so a node still listed in
// one has to be removed or detached first.
void TJSONAncestor::Free() {
    destroyTree(this);
}

// ---- strings ---------------------------------------------------------------------------

namespace {

// A text of characters below 256 only is kept at one byte a character.
bool fitsNarrow(StringView t) noexcept {
    for (char16_t c : t)
        if (c >= 256)
            return false;
    return true;
}

} // namespace

void *TJSONString::operator new(size_t size) {
    // The 8 bytes behind the node are the slot: they hold either a short text or the pointer to a
    // separate text block.
    return PoolAlloc(size + 8);
}

void *TJSONString::operator new(size_t size, Extra extra) {
    // At least 8 bytes even for an empty text, because a later AddChar or widen stores a block
    // pointer there.
    return PoolAlloc(size + (extra.Bytes < 8 ? 8 : extra.Bytes));
}

void TJSONString::operator delete(void *p, size_t size) {
    PoolFree(p, size + 8);
}

void TJSONString::operator delete(void *p, Extra extra) {
    PoolFree(p, sizeof(TJSONString) + extra.Bytes);
}

TJSONString::TJSONString(StringView Value) : TJSONValue(TJSONKind::String) {
    assign(Value);
}

TJSONString::TJSONString(TJSONKind kind, StringView text) : TJSONValue(kind) {
    assign(text);
}

template <class T> T *TJSONString::makeNarrow(const uint8_t *text, uint32_t len) {
    static_assert(sizeof(T) == sizeof(TJSONString));
    // Rounded up to a multiple of 8: 5 characters take 8 bytes, 9 take 16.
    const size_t extra = (size_t(len) + 7) & ~size_t(7);
    // Node and text share one allocation while they fit the pool's small sizes; a longer text gets
    // its own block and the node keeps the pointer.
    if (sizeof(TJSONString) + extra > json_detail::kPoolSmallMax) {
        T *n = new T(InlineTag{});
        char *p = allocText(len, false);
        std::memcpy(p, text, len);
        n->setHeap(p, false);
        n->FAux = len;
        return n;
    }
    T *n = new (Extra{extra}) T(InlineTag{});
    if (len)
        std::memcpy(n->slot(), text, len);
    n->FAux = len;
    return n;
}

template <class T> T *TJSONString::makeWide(const char16_t *text, uint32_t len) {
    static_assert(sizeof(T) == sizeof(TJSONString));
    // The same rounding on two bytes a character: 5 characters are 10 bytes and take 16.
    const size_t extra = (size_t(len) * sizeof(char16_t) + 7) & ~size_t(7);
    T *n;
    if (sizeof(TJSONString) + extra > json_detail::kPoolSmallMax) {
        n = new T(InlineTag{});
        char *p = allocText(len, true);
        std::memcpy(p, text, size_t(len) * sizeof(char16_t));
        n->setHeap(p, true);
    } else {
        n = new (Extra{extra}) T(InlineTag{});
        if (len)
            std::memcpy(n->slot(), text, size_t(len) * sizeof(char16_t));
    }
    // Set for the inline case and for an empty text too, so that the result counts as wide
    // whatever its length.
    n->FFlags |= kWide;
    n->FAux = len;
    return n;
}

// Keeps the source's width without testing whether a wide text would fit narrow. Spare capacity is
// not copied, and a short text from a separate block comes to lie inline in the copy. The null
// mark is not carried over.
template <class T> T *TJSONString::cloneOf(const TJSONString *src) {
    return src->wide() ? makeWide<T>(src->wideData(), src->FAux)
                       : makeNarrow<T>(src->narrowData(), src->FAux);
}

// The block starts with 8 bytes that hold the capacity, counted in characters and not bytes. The
// returned pointer lies behind them, so it has to go back through freeText and not straight to the
// pool.
char *TJSONString::allocText(uint32_t capacity, bool wide) {
    auto *block =
        static_cast<char *>(PoolAlloc(8 + size_t(capacity) * (wide ? sizeof(char16_t) : 1)));
    std::memcpy(block, &capacity, sizeof capacity);
    return block + 8;
}

uint32_t TJSONString::textCapacity(const void *data) noexcept {
    uint32_t capacity;
    std::memcpy(&capacity, static_cast<const char *>(data) - 8, sizeof capacity);
    return capacity;
}

void TJSONString::freeText(void *data, bool wide) noexcept {
    // The byte size is rebuilt from the stored capacity, so wide must be the width the block was
    // allocated with.
    PoolFree(static_cast<char *>(data) - 8,
             8 + size_t(textCapacity(data)) * (wide ? sizeof(char16_t) : 1));
}

void TJSONString::setHeap(char *text, bool wide) noexcept {
    // The old block is freed with the width still recorded in FFlags, hence before the flags
    // change. Callers must have copied what they need from the old text by now. FAux is left to
    // them.
    if (FFlags & kHeap)
        freeText(*reinterpret_cast<void **>(slot()), this->wide());
    std::memcpy(slot(), &text, sizeof text);
    FFlags = uint8_t((FFlags & ~(kNull | kWide)) | kHeap | (wide ? kWide : 0));
}

void TJSONString::assign(StringView text) {
    // Forgets any former text without freeing it, so this is for nodes under construction that
    // hold no block yet.
    FFlags = 0;
    FAux = 0;
    if (text.empty())
        return;
    const bool w = !fitsNarrow(text);
    const size_t bytes = text.size() * (w ? sizeof(char16_t) : 1);
    char *dst;
    // Eight narrow characters or four wide ones fit in the slot; a ninth narrow or a fifth wide
    // one (10 bytes) needs a block.
    if (bytes <= 8) {
        dst = slot(); // every string node has 8 bytes behind it
        FFlags = w ? kWide : 0;
    } else {
        dst = allocText(uint32_t(text.size()), w);
        setHeap(dst, w);
    }
    if (w)
        std::memcpy(dst, text.data(), bytes);
    else
        for (size_t i = 0; i < text.size(); ++i)
            dst[i] = char(uint8_t(text[i]));
    FAux = uint32_t(text.size());
}

void TJSONString::widen() {
    if (wide())
        return;
    // setHeap clears the null mark, so it is remembered here and put back at the end.
    const bool null = (FFlags & kNull) != 0;
    // Without characters there is nothing to convert, and the flag alone makes the text wide.
    if (FAux == 0) {
        FFlags |= kWide;
        return;
    }
    char *p = allocText(FAux, true);
    const uint8_t *src = narrowData();
    auto *d = reinterpret_cast<char16_t *>(p);
    for (uint32_t i = 0; i < FAux; ++i)
        d[i] = char16_t(src[i]);
    // Comes after the copy: the source is either in the slot, which this overwrites, or in the old
    // block, which this frees.
    setHeap(p, true);
    if (null)
        FFlags |= kNull;
}

TJSONString::~TJSONString() {
    if (FFlags & kHeap)
        freeText(*reinterpret_cast<void **>(slot()), wide());
}

void TJSONString::AddChar(Char Ch) {
    // One character of 256 or more turns the whole text wide; a wide text stays wide whatever is
    // appended.
    const bool w = wide() || Ch >= 256;
    // Inline and null texts have no room to spare.
    const uint32_t capacity = (FFlags & kHeap) ? textCapacity(data()) : FAux;
    if (FAux == capacity || w != wide()) {
        // Doubles from a minimum of 16, so repeated appends seldom copy: 5 characters move to room
        // for 16, 16 to 32, 20 to 40. A change of width also comes through here, even when there
        // was room left.
        const uint32_t nc = FAux * 2 > 16 ? FAux * 2 : 16;
        char *p = allocText(nc, w);
        if (w && !wide()) {
            const uint8_t *src = narrowData();
            auto *d = reinterpret_cast<char16_t *>(p);
            for (uint32_t i = 0; i < FAux; ++i)
                d[i] = char16_t(src[i]);
        } else if (FAux) {
            std::memcpy(p, data(), size_t(FAux) * (w ? sizeof(char16_t) : 1));
        }
        // After the copy for the same reason as in widen: the old text may be in the slot or in
        // the block freed here.
        setHeap(p, w);
    }
    // Appending to a null string makes it an ordinary one.
    FFlags &= uint8_t(~kNull);
    char *d = *reinterpret_cast<char **>(slot());
    if (w)
        reinterpret_cast<char16_t *>(d)[FAux++] = Ch;
    else
        d[FAux++] = char(uint8_t(Ch));
    // A changed member name invalidates its object's name index.
    if (FParent && FParent->FKind == TJSONKind::Pair) {
        auto *pair = static_cast<TJSONPair *>(FParent);
        // The pair is the parent of its value as well, so the node is compared with the name: a
        // changed value does not concern the index.
        if ((pair->FFlags & TJSONPair::kNameNode) && pair->nameNode() == this && pair->FParent &&
            pair->FParent->FKind == TJSONKind::Object)
            static_cast<TJSONObject *>(pair->FParent)->nameChanged();
    }
}

String TJSONString::Text() const {
    if (wide())
        return String(wideData(), FAux);
    String r(FAux, u'\0');
    // The bytes are read unsigned, so 0xE9 becomes the character 0x00E9 and is not sign-extended.
    const uint8_t *src = narrowData();
    for (uint32_t i = 0; i < FAux; ++i)
        r[i] = char16_t(src[i]);
    return r;
}

bool TJSONString::TextEquals(StringView S) const noexcept {
    // FAux counts characters in both widths, so the lengths compare directly; the text is then
    // checked without building a String.
    if (S.size() != FAux)
        return false;
    if (wide())
        return wideView() == S;
    const uint8_t *src = narrowData();
    for (uint32_t i = 0; i < FAux; ++i)
        if (S[i] != char16_t(src[i]))
            return false;
    return true;
}

String TJSONString::Value() const {
    return Text();
}

int32_t TJSONString::EstimatedByteSize() const {
    // The length of the word null.
    if (Null())
        return 4;
    // Six bytes a character, the length of a four-digit hexadecimal escape, plus the two quotes.
    const int64_t n = int64_t(FAux) * 6 + 2;
    return n > INT32_MAX ? INT32_MAX : int32_t(n);
}

TJSONAncestor *TJSONString::Clone() const {
    // Handled apart because cloneOf would return an empty string that is not null.
    if (Null())
        return new TJSONString;
    return cloneOf<TJSONString>(this);
}

// ---- numbers ---------------------------------------------------------------------------

namespace {

const TFormatSettings &pointSettings() {
    // Built once, on first use. Number nodes store their text with a point, independent of the
    // user's settings.
    static const TFormatSettings fs = [] {
        TFormatSettings s = TFormatSettings::Invariant();
        s.DecimalSeparator = u'.';
        s.ThousandSeparator = u',';
        return s;
    }();
    return fs;
}

[[noreturn]] void notFloat(StringView s) {
    throw EConvertError(u"'" + String(s) + u"' is not a valid floating point value");
}

[[noreturn]] void notInteger(StringView s) {
    throw EConvertError(u"'" + String(s) + u"' is not a valid integer value");
}

double readPointFloat(StringView s) {
    double v = 0;
    if (!TryStrToFloat(s, v, u'.'))
        notFloat(s);
    return v;
}

} // namespace

TJSONNumber::TJSONNumber(double Value)
    : TJSONString(TJSONKind::Number, FloatToStr(Value, pointSettings())) {}

TJSONNumber::TJSONNumber(int32_t Value) : TJSONString(TJSONKind::Number, IntToStr(Value)) {}

TJSONNumber::TJSONNumber(int64_t Value) : TJSONString(TJSONKind::Number, IntToStr(Value)) {}

// "1.50" is read as a number and written again with FormatSettings(), so the result can differ
// from Text(). Eleven digits also go this way and are still exact in a double; "123456789012" has
// 12 characters and takes the integer way. Text that cannot be read raises EConvertError.
String TJSONNumber::Value() const {
    const String text = Text();
    const StringView t = text;
    // Short texts, fractions and exponent forms are floating-point numbers; long digit
    // strings are 64-bit integers (so that they keep every digit).
    if (t.size() < 12 || t.find_first_of(u".eE") != StringView::npos)
        return FloatToStr(readPointFloat(t), FormatSettings());
    int64_t v = 0;
    if (!TryStrToInt64(t, v))
        notInteger(t);
    return IntToStr(v);
}

TJSONAncestor *TJSONNumber::Clone() const {
    // Copies the stored text, so the digits survive as they were instead of passing through a
    // double.
    return cloneOf<TJSONNumber>(this);
}

double TJSONNumber::AsDouble() const {
    return readPointFloat(Text());
}

// Reads the text directly as an integer, with no detour through a double: what TryStrToInt refuses
// raises EConvertError and is not rounded.
int32_t TJSONNumber::AsInt() const {
    const String t = Text();
    int32_t v = 0;
    if (!TryStrToInt(t, v))
        notInteger(t);
    return v;
}

int64_t TJSONNumber::AsInt64() const {
    const String t = Text();
    int64_t v = 0;
    if (!TryStrToInt64(t, v))
        notInteger(t);
    return v;
}

// ---- pairs -----------------------------------------------------------------------------

void *TJSONPair::operator new(size_t size) {
    // The 8 bytes behind the pair hold a short inline name or the pointer to a name node.
    return PoolAlloc(size + 8);
}

void *TJSONPair::operator new(size_t size, Extra extra) {
    // Even an empty inline name gets 8 bytes, since JsonString() may later put a node pointer in
    // its place.
    return PoolAlloc(size + (extra.Bytes < 8 ? 8 : extra.Bytes));
}

void TJSONPair::operator delete(void *p, size_t size) {
    PoolFree(p, size + 8);
}

void TJSONPair::operator delete(void *p, Extra extra) {
    PoolFree(p, sizeof(TJSONPair) + extra.Bytes);
}

TJSONPair *TJSONPair::makeNamed(StringView name) {
    // Names are stored at two bytes a character, rounded up to 8: "name" takes 8 bytes, "value"
    // takes 16.
    const size_t bytes = (name.size() * sizeof(char16_t) + 7) & ~size_t(7);
    // A name too long for the pool's small sizes goes into a string node instead.
    if (sizeof(TJSONPair) + bytes > json_detail::kPoolSmallMax) {
        auto *p = new TJSONPair(InlineTag{});
        p->setNameNode(new TJSONString(name));
        return p;
    }
    auto *p = new (Extra{bytes}) TJSONPair(InlineTag{});
    if (!name.empty())
        std::memcpy(p->slot(), name.data(), name.size() * sizeof(char16_t));
    p->FAux = uint32_t(name.size());
    // Set for an empty name too, which tells it apart from a pair without a name.
    p->FFlags = kNameInline;
    return p;
}

void TJSONPair::setNameNode(TJSONString *Str) noexcept {
    Str->widen(); // names are read as views of two bytes a character
    // Overwrites the slot: an inline name must have been copied out before, and a former name node
    // freed by the caller, as JsonString() and SetJsonString() do.
    std::memcpy(slot(), &Str, sizeof Str);
    FFlags = uint8_t((FFlags & ~kNameInline) | kNameNode);
    // FAux was the length of the inline name; the node keeps its own length.
    FAux = 0;
    setParentOf(Str);
}

TJSONPair::TJSONPair(TJSONString *Str, TJSONValue *Value) : TJSONAncestor(TJSONKind::Pair) {
    if (Str)
        setNameNode(Str);
    FJsonValue = Value;
    setParentOf(Value);
}

TJSONPair::TJSONPair(StringView Str, TJSONValue *Value) : TJSONPair(new TJSONString(Str), Value) {}

TJSONPair::TJSONPair(StringView Str, StringView Value)
    : TJSONPair(new TJSONString(Str), new TJSONString(Value)) {}

TJSONString *TJSONPair::JsonString() const {
    if (FFlags & kNameNode)
        return nameNode();
    if (!(FFlags & kNameInline))
        return nullptr;
    // The inline name becomes a node of its own, which from now on holds the name.
    auto *self = const_cast<TJSONPair *>(this);
    // makeWide copies the characters out of the slot before setNameNode writes the pointer over
    // them.
    TJSONString *n =
        TJSONString::makeWide<TJSONString>(reinterpret_cast<const char16_t *>(slot()), FAux);
    self->setNameNode(n);
    // The name reads the same but now lies elsewhere, so the object is told. Note that this const
    // method changes the pair: concurrent readers need a lock around it.
    if (FParent && FParent->FKind == TJSONKind::Object)
        static_cast<TJSONObject *>(FParent)->nameChanged();
    return n;
}

void TJSONPair::SetJsonString(TJSONString *Str) {
    // A null is ignored and does not clear the name. The node already in place is ignored as well,
    // since it would be freed below and then used.
    if (!Str || ((FFlags & kNameNode) && Str == nameNode()))
        return;
    if (FFlags & kNameNode)
        nameNode()->Free();
    setNameNode(Str);
    if (FParent && FParent->FKind == TJSONKind::Object)
        static_cast<TJSONObject *>(FParent)->nameChanged();
}

void TJSONPair::SetJsonValue(TJSONValue *Value) {
    if (!Value || Value == FJsonValue)
        return;
    // An owned value is destroyed with its whole tree, so the new value must not still be part of
    // it. One that is not owned is just unlinked.
    if (FJsonValue && FJsonValue->Owned())
        FJsonValue->Free();
    else
        unparent(FJsonValue);
    FJsonValue = Value;
    setParentOf(Value);
}

// The pair is left without a value and the caller takes over the returned node, which is null if
// there was none. SetJsonValue ignores null, so this is the way to empty a pair.
TJSONValue *TJSONPair::DetachValue() noexcept {
    TJSONValue *v = FJsonValue;
    unparent(v);
    FJsonValue = nullptr;
    return v;
}

int32_t TJSONPair::EstimatedByteSize() const {
    return estimateTree(this);
}

TJSONAncestor *TJSONPair::Clone() const {
    return cloneTree(this);
}

void TJSONPair::AttachChild(TJSONAncestor *Child) {
    if (!Child)
        return;
    // The first string child becomes the name and later ones the value: "a" then "b" gives name a,
    // value b. A pair as child is ignored and stays with the caller.
    if (!HasName() && IsJSONString(Child)) {
        setNameNode(static_cast<TJSONString *>(Child));
    } else if (Child->Kind() != TJSONKind::Pair) {
        SetJsonValue(static_cast<TJSONValue *>(Child));
    }
}

// ---- child lists -----------------------------------------------------------------------

template <class T> void JSONChildList<T>::reserveExact(uint32_t n) {
    if (n <= Cap)
        return;
    auto **p = static_cast<T **>(PoolAlloc(size_t(n) * sizeof(T *)));
    // A list that has not been filled yet may have no block to copy from.
    if (Count)
        std::memcpy(p, Items, Count * sizeof(T *));
    PoolFree(Items, size_t(Cap) * sizeof(T *));
    Items = p;
    Cap = n;
}

template <class T> void JSONChildList<T>::push(T *v) {
    // Grows 4, 8, 16 and so on; after an exact reservation of 5 the next push makes it 10.
    if (Count == Cap)
        reserveExact(Cap < 4 ? 4 : Cap * 2);
    Items[Count++] = v;
}

// Closes the gap so that the order is kept; the capacity stays. The index is not checked here: it
// has to be below Count, or the length of the move would wrap around.
template <class T> T *JSONChildList<T>::take(uint32_t i) {
    T *v = Items[i];
    std::memmove(Items + i, Items + i + 1, (Count - i - 1) * sizeof(T *));
    --Count;
    return v;
}

// Returns the array of pointers and leaves the children alone. The zeroed fields allow the list to
// be filled again.
template <class T> void JSONChildList<T>::release() noexcept {
    PoolFree(Items, size_t(Cap) * sizeof(T *));
    Items = nullptr;
    Count = Cap = 0;
}

// The member bodies are in this source file, so the two element types in use are instantiated here
// for other files to link with.
template struct JSONChildList<TJSONPair>;
template struct JSONChildList<TJSONValue>;

// ---- objects ---------------------------------------------------------------------------

TJSONObject::TJSONObject(TJSONPair *Pair) : TJSONObject() {
    AddPair(Pair);
}

// Does not free the members; destroyTree has done that before it deletes the object. A filled
// object is therefore ended with Free() and not with a plain delete.
TJSONObject::~TJSONObject() {
    dropIndex();
    FMembers.release();
}

void TJSONObject::dropIndex() const noexcept {
    delete FIndex;
    FIndex = nullptr;
}

TJSONPair *TJSONObject::Get(int32_t I) const noexcept {
    if (I < 0 || uint32_t(I) >= FMembers.Count)
        return nullptr;
    return FMembers.Items[I];
}

TJSONPair *TJSONObject::Get(StringView PairName) const {
    // Few members are searched in order, which saves building an index. Either way the first of
    // several equal names is found.
    if (FMembers.Count < json_detail::kIndexMinMembers) {
        for (uint32_t i = 0; i < FMembers.Count; ++i) {
            TJSONPair *p = FMembers.Items[i];
            if (p->HasName() && p->Name() == PairName)
                return p;
        }
        return nullptr;
    }
    // Built on the first lookup and kept until a change drops it. The emplace below ignores a name
    // it already has, so the earliest member wins. A const lookup thus writes to the object, and
    // threads sharing it need a lock.
    if (!FIndex) {
        FIndex = new json_detail::NameIndex;
        FIndex->Map.reserve(FMembers.Count);
        for (uint32_t i = 0; i < FMembers.Count; ++i) {
            TJSONPair *p = FMembers.Items[i];
            if (p->HasName())
                FIndex->Map.emplace(p->Name(), p);
        }
    }
    auto it = FIndex->Map.find(PairName);
    return it == FIndex->Map.end() ? nullptr : it->second;
}

TJSONValue *TJSONObject::GetValue(StringView PairName) const {
    TJSONPair *p = Get(PairName);
    // Null means either no such member or a member without a value.
    return p ? p->FJsonValue : nullptr;
}

// Keeps an existing index up to date instead of dropping it, so alternating appends and lookups do
// not rebuild it each time.
void TJSONObject::appendMember(TJSONPair *pair) {
    FMembers.push(pair);
    setParentOf(pair);
    if (FIndex && pair->HasName())
        FIndex->Map.emplace(pair->Name(), pair); // keeps an earlier same name
}

TJSONObject *TJSONObject::AddPair(TJSONPair *Pair) {
    if (Pair)
        appendMember(Pair);
    return this;
}

TJSONObject *TJSONObject::AddPair(TJSONString *Str, TJSONValue *Val) {
    // With one of the two null nothing is added, and the other stays with the caller. The text
    // overload below does the same for an empty name.
    if (Str && Val)
        appendMember(new TJSONPair(Str, Val));
    return this;
}

TJSONObject *TJSONObject::AddPair(StringView Str, TJSONValue *Val) {
    if (!Str.empty() && Val) {
        TJSONPair *p = TJSONPair::makeNamed(Str);
        p->FJsonValue = Val;
        p->setParentOf(Val);
        appendMember(p);
    }
    return this;
}

TJSONObject *TJSONObject::AddPair(StringView Str, StringView Val) {
    // An empty text is not added as a member; to store one, pass a string node to the overload
    // that takes a value.
    if (!Str.empty() && !Val.empty())
        AddPair(Str, new TJSONString(Val));
    return this;
}

TJSONPair *TJSONObject::RemovePair(StringView PairName) {
    for (uint32_t i = 0; i < FMembers.Count; ++i) {
        TJSONPair *p = FMembers.Items[i];
        if (p->HasName() && p->Name() == PairName) {
            // The index may name this pair and hide a later one of the same name. With two members
            // "a", Get must find the second once the first is removed.
            dropIndex();
            FMembers.take(i);
            // From here on the pair belongs to the caller.
            unparent(p);
            return p;
        }
    }
    return nullptr;
}

void TJSONObject::SetMemberList(std::vector<TJSONPair *> AList) {
    dropIndex();
    // Returns the pointer list and not the former members: they remain the caller's concern, who
    // may pass them in again through AList. Null entries are skipped below.
    FMembers.release();
    FMembers.reserveExact(uint32_t(AList.size()));
    for (TJSONPair *p : AList)
        if (p)
            appendMember(p);
}

int32_t TJSONObject::EstimatedByteSize() const {
    return estimateTree(this);
}

TJSONAncestor *TJSONObject::Clone() const {
    return cloneTree(this);
}

void TJSONObject::AttachChild(TJSONAncestor *Child) {
    // Anything but a pair is ignored and stays with the caller.
    if (Child && Child->Kind() == TJSONKind::Pair)
        appendMember(static_cast<TJSONPair *>(Child));
}

bool TJSONPairEnumerator::MoveNext() {
    // The size is asked anew at each step, so members appended during the walk are visited too. At
    // the end the position stays on the last member.
    if (FIndex < FObj->Size() - 1) {
        ++FIndex;
        return true;
    }
    return false;
}

TJSONPair *TJSONPairEnumerator::Current() const {
    return FObj->Get(FIndex);
}

// ---- arrays ----------------------------------------------------------------------------

TJSONArray::TJSONArray(TJSONValue *FirstElem) : TJSONArray() {
    AddElement(FirstElem);
}

TJSONArray::TJSONArray(TJSONValue *FirstElem, TJSONValue *SecondElem) : TJSONArray() {
    AddElement(FirstElem);
    AddElement(SecondElem);
}

TJSONArray::TJSONArray(StringView FirstElem, StringView SecondElem) : TJSONArray() {
    AddElement(new TJSONString(FirstElem));
    AddElement(new TJSONString(SecondElem));
}

TJSONArray::~TJSONArray() {
    // As with objects, the elements themselves are freed by destroyTree and not here.
    FElements.release();
}

TJSONValue *TJSONArray::Get(int32_t Index) const noexcept {
    if (Index < 0 || uint32_t(Index) >= FElements.Count)
        return nullptr;
    return FElements.Items[Index];
}

TJSONValue *TJSONArray::Remove(int32_t Index) {
    if (Index < 0 || uint32_t(Index) >= FElements.Count)
        return nullptr;
    TJSONValue *v = FElements.take(uint32_t(Index));
    // The caller takes over the removed element; the ones behind it have moved down by one.
    unparent(v);
    return v;
}

void TJSONArray::AddElement(TJSONValue *Element) {
    // Null is skipped, which the two constructors and SetElements rely on for missing elements.
    if (!Element)
        return;
    FElements.push(Element);
    setParentOf(Element);
}

TJSONArray *TJSONArray::Add(StringView Element) {
    AddElement(new TJSONString(Element));
    return this;
}

TJSONArray *TJSONArray::Add(int32_t Element) {
    AddElement(new TJSONNumber(Element));
    return this;
}

TJSONArray *TJSONArray::Add(double Element) {
    AddElement(new TJSONNumber(Element));
    return this;
}

TJSONArray *TJSONArray::Add(bool Element) {
    if (Element)
        AddElement(new TJSONTrue);
    else
        AddElement(new TJSONFalse);
    return this;
}

TJSONArray *TJSONArray::Add(TJSONObject *Element) {
    // A missing object is recorded as a JSON null and keeps its place in the array, whereas the
    // overload for arrays adds nothing for a null pointer.
    if (Element)
        AddElement(Element);
    else
        AddElement(new TJSONNull);
    return this;
}

TJSONArray *TJSONArray::Add(TJSONArray *Element) {
    AddElement(Element);
    return this;
}

void TJSONArray::SetElements(std::vector<TJSONValue *> AList) {
    // The former elements are not freed, just the list that points to them.
    FElements.release();
    FElements.reserveExact(uint32_t(AList.size()));
    for (TJSONValue *v : AList)
        AddElement(v);
}

int32_t TJSONArray::EstimatedByteSize() const {
    return estimateTree(this);
}

TJSONAncestor *TJSONArray::Clone() const {
    return cloneTree(this);
}

void TJSONArray::AttachChild(TJSONAncestor *Child) {
    // A pair can stand in an object but not in an array, so it is ignored and stays with the
    // caller.
    if (Child && Child->Kind() != TJSONKind::Pair)
        AddElement(static_cast<TJSONValue *>(Child));
}

bool TJSONArrayEnumerator::MoveNext() {
    if (FIndex < FArray->Size() - 1) {
        ++FIndex;
        return true;
    }
    return false;
}

TJSONValue *TJSONArrayEnumerator::Current() const {
    // Goes through Get, so a position outside the array gives null.
    return FArray->Get(FIndex);
}

} // namespace nv
