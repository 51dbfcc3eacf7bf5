// TnvObjectHashList: keyed object list with ownership, similarity lookup and fixed sorts.
#include "foundation/nvSortableStringLists.h"

#include "foundation/nvStrings_internal.h"
#include "foundation/nvSysUtils.h"

#include <unordered_set>

namespace nv {

using namespace strings_detail;

namespace {

void freeOnce(std::vector<TObject *> &objects) {
    std::unordered_set<TObject *> seen;
    for (TObject *o : objects)
        if (o && seen.insert(o).second)
            delete o;
}

String treatKey(const String &key, bool trimBefore, bool upperAscii) {
    String k = trimBefore ? trim(key) : key;
    return upperAscii ? AnsiUpperAscii(k) : k;
}

int keyOrdinal(const String &a, const String &b) {
    int r = a.compare(b);
    return r < 0 ? -1 : r > 0 ? 1 : 0;
}

} // namespace

double EditDistanceAccuracy(const String &Source1, const String &Source2) {
    if (Source1.empty())
        return Source2.empty() ? 100.0 : 0.0;
    if (Source2.empty())
        return 0.0;
    // Insertions, deletions and substitutions cost 1; one row of the table.
    const String &a = Source1.size() >= Source2.size() ? Source1 : Source2;
    const String &b = Source1.size() >= Source2.size() ? Source2 : Source1;
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diag = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            size_t up = row[j];
            row[j] = std::min({up + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0u : 1u)});
            diag = up;
        }
    }
    double r = 100.0 - static_cast<double>(row[b.size()]) / static_cast<double>(b.size()) * 100.0;
    return r < 0 ? 0.0 : r;
}

TnvObjectHashList::~TnvObjectHashList() {
    OnChange = nullptr; // no events while the list goes away
    OnChanging = nullptr;
    ClearItems();
}

void TnvObjectHashList::ClearItems() {
    std::vector<TObject *> objects;
    if (ownObjects_)
        for (int i = 0; i < GetCount(); ++i)
            objects.push_back(GetObject(i));
    THashedStringList::ClearItems();
    freeOnce(objects);
}

void TnvObjectHashList::Put(const String &Key, TObject *Value, bool DestroyInstance) {
    if (DestroyInstance) {
        int i = IndexOf(Key);
        if (i >= 0) {
            TObject *old = GetObject(i);
            Delete(i);
            if (ownObjects_ && old && old != Value && IndexOfObject(old) < 0)
                delete old;
        }
    }
    AddObject(Key, Value);
}

TObject *TnvObjectHashList::Get(const String &Key) const {
    int i = IndexOf(Key);
    return i < 0 ? nullptr : GetObject(i);
}

TObject *TnvObjectHashList::GetFirstAboutDistance(const String &Key, bool TrimBefore,
                                                  bool IgnoreCase, double MaxDistance,
                                                  double &RealDistance) const {
    const String key = treatKey(Key, TrimBefore, IgnoreCase);
    for (int i = 0; i < GetCount(); ++i) {
        RealDistance = EditDistanceAccuracy(key, treatKey(Strings(i), TrimBefore, IgnoreCase));
        if (RealDistance >= MaxDistance)
            return GetObject(i);
    }
    return nullptr;
}

TObject *TnvObjectHashList::Remove(const String &Key) {
    int i = IndexOf(Key);
    if (i < 0)
        return nullptr;
    TObject *obj = GetObject(i);
    Delete(i);
    if (ownObjects_ && obj) {
        if (IndexOfObject(obj) < 0)
            delete obj;
        return nullptr; // never hand out a freed object
    }
    return obj;
}

bool TnvObjectHashList::Contains(const String &Key) const {
    return IndexOf(Key) >= 0;
}

bool TnvObjectHashList::IsValueNotNil(const String &Key) const {
    int i = IndexOf(Key);
    return i >= 0 && GetObject(i) != nullptr;
}

int TnvObjectHashList::Clear() {
    int n = GetCount();
    ClearItems();
    return n;
}

bool TnvObjectHashList::SortW(TSORT_TYPE SortType) {
    auto key = [](BasicStringList<WideListTraits> &l, int i) { return l.Strings(i); };
    switch (SortType) {
    case NUMBER:
        CustomSort([&](BasicStringList<WideListTraits> &l, int i, int j) {
            double a = 0, b = 0;
            if (!TryStrToFloat(key(l, i), a) || !TryStrToFloat(key(l, j), b))
                return 0;
            return a < b ? -1 : a > b ? 1 : 0;
        });
        return true;
    case DATE:
        CustomSort([&](BasicStringList<WideListTraits> &l, int i, int j) {
            TDateTime a = StrToDate(key(l, i)), b = StrToDate(key(l, j));
            return a < b ? -1 : a > b ? 1 : 0;
        });
        return true;
    case ALPHA_NUM:
    case ALPHA_NUM_TRIM:
    case ALPHA_NUM_UPPER:
    case ALPHA_NUM_DESC:
    case ALPHA_NUM_TRIM_UPPER_DESC: {
        const bool trimKeys = SortType == ALPHA_NUM_TRIM || SortType == ALPHA_NUM_TRIM_UPPER_DESC;
        const bool upper = SortType == ALPHA_NUM_UPPER || SortType == ALPHA_NUM_TRIM_UPPER_DESC;
        const bool desc = SortType == ALPHA_NUM_DESC || SortType == ALPHA_NUM_TRIM_UPPER_DESC;
        CustomSort([&](BasicStringList<WideListTraits> &l, int i, int j) {
            int r = keyOrdinal(treatKey(key(l, i), trimKeys, upper),
                               treatKey(key(l, j), trimKeys, upper));
            return desc ? -r : r;
        });
        return true;
    }
    }
    return false;
}

} // namespace nv
