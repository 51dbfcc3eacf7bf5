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
    if (node)
        *this = node->Ref();
}

TJSONRef::TJSONRef(const TJSONRef &o) noexcept : b_(o.b_) {
    if (b_)
        b_->Refs.fetch_add(1, std::memory_order_relaxed);
}

TJSONRef &TJSONRef::operator=(const TJSONRef &o) noexcept {
    if (o.b_)
        o.b_->Refs.fetch_add(1, std::memory_order_relaxed);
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
    std::unordered_map<const TJSONAncestor *, json_detail::RefBlock *> Map;
};

RefTable &refTable() {
    static RefTable *t = new RefTable; // never destroyed: nodes may go at exit
    return *t;
}

} // namespace

TJSONRef TJSONAncestor::Ref() {
    RefTable &t = refTable();
    std::lock_guard<std::mutex> g(t.Lock);
    json_detail::RefBlock *&b = t.Map[this];
    if (!b) {
        b = new json_detail::RefBlock;
        b->Node = this;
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
                t.Map.erase(it);
            }
        }
        if (b) {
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
        PoolFree(n, n->FKind >= TJSONKind::String ? sizeof(TJSONString) : sizeof(TJSONTrue));
        return;
    }
    delete n;
}

void TJSONAncestor::destroyPair(TJSONPair *p, std::vector<TJSONAncestor *> &work) {
    if (p->FJsonString)
        freeLeaf(p->FJsonString);
    if (TJSONValue *v = p->FJsonValue) {
        if (!v->FOwned)
            p->unparent(v);
        else if (v->FKind == TJSONKind::Object || v->FKind == TJSONKind::Array)
            work.push_back(v);
        else
            freeLeaf(v);
    }
    p->FJsonString = nullptr;
    p->FJsonValue = nullptr;
    freeLeaf(p);
}

void TJSONAncestor::destroyTree(TJSONAncestor *root) {
    // Iterative, so that the depth of a tree never matters. Children are visited last to
    // first, so that the containers they leave on the stack come off it first to last, in
    // the order they lie in memory.
    std::vector<TJSONAncestor *> work;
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
            for (uint32_t i = o->FMembers.Count, k = 0; i-- > 0 && k < 8; ++k)
                __builtin_prefetch(items[i]);
            for (uint32_t i = o->FMembers.Count; i-- > 0;) {
                // Large trees live in memory, not in the cache: fetch ahead.
                if (i >= 8)
                    __builtin_prefetch(items[i - 8]);
                if (i >= 4) {
                    __builtin_prefetch(items[i - 4]->FJsonString);
                    __builtin_prefetch(items[i - 4]->FJsonValue);
                }
                TJSONPair *p = items[i];
                if (p->FOwned)
                    destroyPair(p, work);
                else
                    o->unparent(p);
            }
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
        case TJSONKind::Pair:
            destroyPair(static_cast<TJSONPair *>(n), work);
            break;
        default:
            freeLeaf(n);
        }
    }
}

TJSONAncestor *TJSONAncestor::cloneTree(const TJSONAncestor *root) {
    // Containers are created empty and filled when their turn on the stack comes.
    struct Job {
        const TJSONAncestor *src;
        TJSONAncestor *dst;
    };
    std::vector<Job> work;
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
    auto clonePair = [&shallow](const TJSONPair *p) {
        auto *c = new TJSONPair;
        if (p->FJsonString) {
            c->FJsonString = static_cast<TJSONString *>(p->FJsonString->Clone());
            c->setParentOf(c->FJsonString);
        }
        if (p->FJsonValue) {
            c->FJsonValue = static_cast<TJSONValue *>(shallow(p->FJsonValue));
            c->setParentOf(c->FJsonValue);
        }
        return c;
    };
    TJSONAncestor *result = root->FKind == TJSONKind::Pair
                                ? clonePair(static_cast<const TJSONPair *>(root))
                                : shallow(root);
    while (!work.empty()) {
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

int32_t TJSONAncestor::estimateTree(const TJSONAncestor *root) {
    int64_t total = 0;
    std::vector<const TJSONAncestor *> work{root};
    while (!work.empty()) {
        const TJSONAncestor *n = work.back();
        work.pop_back();
        switch (n->FKind) {
        case TJSONKind::Object: {
            auto *o = static_cast<const TJSONObject *>(n);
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
            if (p->FJsonString)
                work.push_back(p->FJsonString);
            if (p->FJsonValue)
                work.push_back(p->FJsonValue);
            break;
        }
        default:
            total += n->EstimatedByteSize();
        }
    }
    return total > INT32_MAX ? INT32_MAX : int32_t(total);
}

void TJSONAncestor::Free() {
    destroyTree(this);
}

// ---- strings ---------------------------------------------------------------------------

TJSONString::TJSONString(StringView Value) : TJSONValue(TJSONKind::String) {
    assign(Value);
}

TJSONString::TJSONString(TJSONKind kind, StringView text) : TJSONValue(kind) {
    assign(text);
}

template <class T> T *TJSONString::makeInline(const char16_t *text, uint32_t len) {
    static_assert(sizeof(T) == sizeof(TJSONString));
    const size_t extra = size_t(len) * sizeof(char16_t);
    if (sizeof(TJSONString) + extra <= json_detail::kPoolSmallMax)
        return new (Extra{extra}) T(InlineTag{}, text, len);
    return new T(StringView(text, len));
}

template TJSONString *TJSONString::makeInline<TJSONString>(const char16_t *, uint32_t);
template TJSONNumber *TJSONString::makeInline<TJSONNumber>(const char16_t *, uint32_t);

char16_t *TJSONString::allocText(uint32_t capacity) {
    auto *block = static_cast<char *>(PoolAlloc(8 + size_t(capacity) * sizeof(char16_t)));
    std::memcpy(block, &capacity, sizeof capacity);
    return reinterpret_cast<char16_t *>(block + 8);
}

uint32_t TJSONString::textCapacity(const char16_t *data) noexcept {
    uint32_t capacity;
    std::memcpy(&capacity, reinterpret_cast<const char *>(data) - 8, sizeof capacity);
    return capacity;
}

void TJSONString::freeText(char16_t *data) noexcept {
    PoolFree(reinterpret_cast<char *>(data) - 8, 8 + size_t(textCapacity(data)) * sizeof(char16_t));
}

void TJSONString::assign(StringView text) {
    FFlags = 0;
    if (text.empty()) {
        FData = nullptr;
        FAux = 0;
        return;
    }
    FData = allocText(uint32_t(text.size()));
    std::memcpy(FData, text.data(), text.size() * sizeof(char16_t));
    FAux = uint32_t(text.size());
    FFlags = kHeap;
}

TJSONString::~TJSONString() {
    if (FFlags & kHeap)
        freeText(FData);
}

void TJSONString::AddChar(Char Ch) {
    // Inline and null texts have no room to spare.
    const uint32_t capacity = (FFlags & kHeap) ? textCapacity(FData) : FAux;
    if (FAux == capacity) {
        const uint32_t nc = capacity ? capacity * 2 : 16;
        char16_t *p = allocText(nc);
        if (FAux)
            std::memcpy(p, FData, FAux * sizeof(char16_t));
        if (FFlags & kHeap)
            freeText(FData);
        FData = p;
        FFlags = kHeap;
    }
    FFlags &= uint8_t(~kNull);
    FData[FAux++] = Ch;
    // A changed member name invalidates its object's name index.
    if (FParent && FParent->FKind == TJSONKind::Pair &&
        static_cast<TJSONPair *>(FParent)->FJsonString == this && FParent->FParent &&
        FParent->FParent->FKind == TJSONKind::Object)
        static_cast<TJSONObject *>(FParent->FParent)->nameChanged();
}

String TJSONString::Value() const {
    return String(View());
}

int32_t TJSONString::EstimatedByteSize() const {
    if (Null())
        return 4;
    const int64_t n = int64_t(FAux) * 6 + 2;
    return n > INT32_MAX ? INT32_MAX : int32_t(n);
}

TJSONAncestor *TJSONString::Clone() const {
    if (Null())
        return new TJSONString;
    return makeInline<TJSONString>(FData, FAux);
}

// ---- numbers ---------------------------------------------------------------------------

namespace {

const TFormatSettings &pointSettings() {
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

String TJSONNumber::Value() const {
    const StringView t = View();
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
    return makeInline<TJSONNumber>(FData, FAux);
}

double TJSONNumber::AsDouble() const {
    return readPointFloat(View());
}

int32_t TJSONNumber::AsInt() const {
    int32_t v = 0;
    if (!TryStrToInt(View(), v))
        notInteger(View());
    return v;
}

int64_t TJSONNumber::AsInt64() const {
    int64_t v = 0;
    if (!TryStrToInt64(View(), v))
        notInteger(View());
    return v;
}

// ---- pairs -----------------------------------------------------------------------------

TJSONPair::TJSONPair(TJSONString *Str, TJSONValue *Value) : TJSONAncestor(TJSONKind::Pair) {
    FJsonString = Str;
    FJsonValue = Value;
    setParentOf(Str);
    setParentOf(Value);
}

TJSONPair::TJSONPair(StringView Str, TJSONValue *Value) : TJSONPair(new TJSONString(Str), Value) {}

TJSONPair::TJSONPair(StringView Str, StringView Value)
    : TJSONPair(new TJSONString(Str), new TJSONString(Value)) {}

void TJSONPair::SetJsonString(TJSONString *Str) {
    if (!Str || Str == FJsonString)
        return;
    if (FJsonString)
        FJsonString->Free();
    FJsonString = Str;
    setParentOf(Str);
    if (FParent && FParent->FKind == TJSONKind::Object)
        static_cast<TJSONObject *>(FParent)->nameChanged();
}

void TJSONPair::SetJsonValue(TJSONValue *Value) {
    if (!Value || Value == FJsonValue)
        return;
    if (FJsonValue && FJsonValue->Owned())
        FJsonValue->Free();
    else
        unparent(FJsonValue);
    FJsonValue = Value;
    setParentOf(Value);
}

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
    if (!FJsonString && IsJSONString(Child)) {
        FJsonString = static_cast<TJSONString *>(Child);
        setParentOf(Child);
    } else if (Child->Kind() != TJSONKind::Pair) {
        SetJsonValue(static_cast<TJSONValue *>(Child));
    }
}

// ---- child lists -----------------------------------------------------------------------

template <class T> void JSONChildList<T>::reserveExact(uint32_t n) {
    if (n <= Cap)
        return;
    auto **p = static_cast<T **>(PoolAlloc(size_t(n) * sizeof(T *)));
    if (Count)
        std::memcpy(p, Items, Count * sizeof(T *));
    PoolFree(Items, size_t(Cap) * sizeof(T *));
    Items = p;
    Cap = n;
}

template <class T> void JSONChildList<T>::push(T *v) {
    if (Count == Cap)
        reserveExact(Cap < 4 ? 4 : Cap * 2);
    Items[Count++] = v;
}

template <class T> T *JSONChildList<T>::take(uint32_t i) {
    T *v = Items[i];
    std::memmove(Items + i, Items + i + 1, (Count - i - 1) * sizeof(T *));
    --Count;
    return v;
}

template <class T> void JSONChildList<T>::release() noexcept {
    PoolFree(Items, size_t(Cap) * sizeof(T *));
    Items = nullptr;
    Count = Cap = 0;
}

template struct JSONChildList<TJSONPair>;
template struct JSONChildList<TJSONValue>;

// ---- objects ---------------------------------------------------------------------------

TJSONObject::TJSONObject(TJSONPair *Pair) : TJSONObject() {
    AddPair(Pair);
}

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
    if (FMembers.Count < json_detail::kIndexMinMembers) {
        for (uint32_t i = 0; i < FMembers.Count; ++i) {
            TJSONPair *p = FMembers.Items[i];
            if (p->FJsonString && p->FJsonString->View() == PairName)
                return p;
        }
        return nullptr;
    }
    if (!FIndex) {
        FIndex = new json_detail::NameIndex;
        FIndex->Map.reserve(FMembers.Count);
        for (uint32_t i = 0; i < FMembers.Count; ++i) {
            TJSONPair *p = FMembers.Items[i];
            if (p->FJsonString)
                FIndex->Map.emplace(p->FJsonString->View(), p);
        }
    }
    auto it = FIndex->Map.find(PairName);
    return it == FIndex->Map.end() ? nullptr : it->second;
}

TJSONValue *TJSONObject::GetValue(StringView PairName) const {
    TJSONPair *p = Get(PairName);
    return p ? p->FJsonValue : nullptr;
}

void TJSONObject::appendMember(TJSONPair *pair) {
    FMembers.push(pair);
    setParentOf(pair);
    if (FIndex && pair->FJsonString)
        FIndex->Map.emplace(pair->FJsonString->View(), pair); // keeps an earlier same name
}

TJSONObject *TJSONObject::AddPair(TJSONPair *Pair) {
    if (Pair)
        appendMember(Pair);
    return this;
}

TJSONObject *TJSONObject::AddPair(TJSONString *Str, TJSONValue *Val) {
    if (Str && Val)
        appendMember(new TJSONPair(Str, Val));
    return this;
}

TJSONObject *TJSONObject::AddPair(StringView Str, TJSONValue *Val) {
    if (!Str.empty() && Val)
        appendMember(new TJSONPair(Str, Val));
    return this;
}

TJSONObject *TJSONObject::AddPair(StringView Str, StringView Val) {
    if (!Str.empty() && !Val.empty())
        appendMember(new TJSONPair(Str, Val));
    return this;
}

TJSONPair *TJSONObject::RemovePair(StringView PairName) {
    for (uint32_t i = 0; i < FMembers.Count; ++i) {
        TJSONPair *p = FMembers.Items[i];
        if (p->FJsonString && p->FJsonString->View() == PairName) {
            dropIndex();
            FMembers.take(i);
            unparent(p);
            return p;
        }
    }
    return nullptr;
}

void TJSONObject::SetMemberList(std::vector<TJSONPair *> AList) {
    dropIndex();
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
    if (Child && Child->Kind() == TJSONKind::Pair)
        appendMember(static_cast<TJSONPair *>(Child));
}

bool TJSONPairEnumerator::MoveNext() {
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
    unparent(v);
    return v;
}

void TJSONArray::AddElement(TJSONValue *Element) {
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
    return FArray->Get(FIndex);
}

} // namespace nv
