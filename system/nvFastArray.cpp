// TnvFastArray: column store of Variant cells with sorting, search and serialisation.
#include "system/nvFastArray.h"

#include "foundation/nvExceptions.h"
#include "foundation/nvTypes.h"
#include "system/nvVariantStream.h"

#include <algorithm>
#include <cmath>

namespace nv {

namespace {

[[noreturn]] void outOfBounds(const char *what, int64_t index) {
    throw EListError(std::string(what) + " index out of bounds (" + std::to_string(index) + ")");
}

bool isUntyped(const Variant &v) {
    const uint16_t t = v.VType();
    return t == varEmpty || t == varNull || t == varUnknown;
}

bool sameNumber(double a, double b) {
    const double tol = std::max(1e-12 * std::min(std::fabs(a), std::fabs(b)), 1e-12);
    return std::fabs(a - b) <= tol;
}

// The ordering of the sort: numbers with tolerance in a numeric column, else Variant order.
struct Order {
    bool math;
    bool less(const Variant &a, const Variant &b) const {
        if (math) {
            const double x = a.AsDouble(), y = b.AsDouble();
            return x < y && !sameNumber(x, y);
        }
        return VarLess(a, b);
    }
};

// Quicksort with a copied pivot; `get` reads an element's key, `swap` exchanges elements.
template <class Get, class Swap>
void quickSort(int L, int R, const Order &ord, Get get, Swap swap, int &exchanges) {
    if (L >= R)
        return;
    int i, j;
    do {
        i = L;
        j = R;
        const Variant pivot = get((L + R) / 2);
        do {
            while (i < R && ord.less(get(i), pivot))
                ++i;
            while (j > L && ord.less(pivot, get(j)))
                --j;
            if (i <= j) {
                swap(i, j);
                ++exchanges;
                ++i;
                --j;
            }
        } while (i <= j);
        if (L < j)
            quickSort(L, j, ord, get, swap, exchanges);
        L = i;
    } while (i < R);
}

} // namespace

TnvFastArray::~TnvFastArray() {
    Clear();
}

int TnvFastArray::GetColumnId(const Variant &Column) const {
    if (TnvTypes::IsNumericVariant(Column))
        return Column.AsInteger();
    for (size_t c = 0; c < FArray.size(); ++c) {
        if (Column.IsString()) {
            if (Column.AsString() == FArray[c].Name)
                return int(c);
            continue;
        }
        try {
            if (VarEquals(Variant(FArray[c].Name), Column))
                return int(c);
        } catch (const Exception &) {
        }
    }
    return -1;
}

size_t TnvFastArray::columnIndex(const Variant &Column) const {
    const int c = GetColumnId(Column);
    if (c < 0 || size_t(c) >= FArray.size())
        outOfBounds("column", c);
    return size_t(c);
}

const TnvBaseVarArrayCell *TnvFastArray::firstTypedCell(const Variant &Column) const {
    for (const auto &cell : FArray[columnIndex(Column)].Rows)
        if (!isUntyped(cell.Data))
            return &cell;
    return nullptr;
}

uint16_t TnvFastArray::GetColumnVarType(const Variant &Column) const {
    const auto *cell = firstTypedCell(Column);
    return cell ? cell->Data.VType() : uint16_t(varUnknown);
}

bool TnvFastArray::IsColumnMathType(const Variant &Column) const {
    const auto *cell = firstTypedCell(Column);
    return cell && TnvTypes::IsMathVariant(cell->Data);
}

void TnvFastArray::SetColumnName(int Column, const String &Name) {
    if (Column < 0 || size_t(Column) >= FArray.size())
        outOfBounds("column", Column);
    FArray[size_t(Column)].Name = Name;
}

String TnvFastArray::GetColumnName(int Column) const {
    if (Column < 0 || size_t(Column) >= FArray.size())
        outOfBounds("column", Column);
    return FArray[size_t(Column)].Name;
}

void TnvFastArray::Clear() {
    for (auto col = FArray.rbegin(); col != FArray.rend(); ++col) {
        for (auto &cell : col->Rows) {
            if (!cell.IsObject)
                continue;
            try {
                if (VarObject *obj = cell.Data.RawObject(); obj && cell.Data.IsObject())
                    obj->Free();
            } catch (...) { // errors while freeing are ignored
            }
            cell.Data.Clear();
            cell.IsObject = false;
        }
        col->Rows.clear();
    }
    FArray.clear();
}

void TnvFastArray::ReDim(uint32_t Columns) {
    FArray.resize(Columns);
}

void TnvFastArray::ReDim(uint32_t Columns, uint32_t Rows) {
    if (Columns != 0 && Rows == 0)
        Rows = 1;
    FArray.resize(Columns);
    for (auto &col : FArray)
        col.Rows.resize(Rows);
}

void TnvFastArray::AddObject(const Variant &Column, uint32_t Row, VarObject *Obj) {
    auto &rows = FArray[columnIndex(Column)].Rows;
    if (Row >= rows.size())
        outOfBounds("row", Row);
    rows[Row].Data = TnvTypes::ObjectToVar(Obj);
    rows[Row].IsObject = true;
}

void TnvFastArray::CorrectColumnValues(const Variant &Column) {
    const size_t c = columnIndex(Column);
    const Variant fill = IsColumnMathType(Column) ? Variant(uint8_t(0)) : Variant(String());
    for (auto &cell : FArray[c].Rows)
        if (isUntyped(cell.Data))
            cell.Data = fill;
}

int TnvFastArray::Sort(const Variant &Column, bool SingleColumnSort) {
    const size_t k = columnIndex(Column);
    CorrectColumnValues(Column);
    const Order ord{IsColumnMathType(Column)};
    int exchanges = 0;
    TnvRows &keyRows = FArray[k].Rows;
    const int n = int(keyRows.size());
    if (FArray.size() == 1 || SingleColumnSort) {
        quickSort(
            0, n - 1, ord, [&](int i) -> const Variant & { return keyRows[size_t(i)].Data; },
            [&](int i, int j) { std::swap(keyRows[size_t(i)], keyRows[size_t(j)]); }, exchanges);
    } else {
        TnvSortArray sa(static_cast<size_t>(n));
        for (int r = 0; r < n; ++r)
            sa[size_t(r)] = {keyRows[size_t(r)].Data, uint32_t(r)};
        quickSort(
            0, n - 1, ord, [&](int i) -> const Variant & { return sa[size_t(i)].Data; },
            [&](int i, int j) { std::swap(sa[size_t(i)], sa[size_t(j)]); }, exchanges);
        for (auto &col : FArray) {
            TnvRows rebuilt(col.Rows.size());
            for (size_t r = 0; r < rebuilt.size() && r < sa.size(); ++r)
                if (sa[r].OldIndex < col.Rows.size())
                    rebuilt[r] = std::move(col.Rows[sa[r].OldIndex]);
            col.Rows = std::move(rebuilt);
        }
    }
    for (auto &col : FArray)
        col.Sorted = false;
    FArray[k].Sorted = true;
    return exchanges;
}

int TnvFastArray::Search(const Variant &Column, const Variant &Value) const {
    const TnvColumn &col = FArray[columnIndex(Column)];
    if (!col.Sorted)
        throw Exception(std::string_view("column is not sorted"));
    const bool math = TnvTypes::IsMathVariant(Value);
    int lo = 0, hi = int(col.Rows.size()) - 1;
    while (hi >= lo) {
        const int mid = (lo + hi) / 2;
        const Variant &cell = col.Rows[size_t(mid)].Data;
        const bool equal =
            math ? sameNumber(cell.AsDouble(), Value.AsDouble()) : VarEquals(cell, Value);
        if (equal)
            return mid;
        if (VarLess(Value, cell))
            hi = mid - 1;
        else
            lo = mid + 1;
    }
    return -1;
}

Variant TnvFastArray::GetData(const Variant &Column, uint32_t Row) const {
    const auto &rows = FArray[columnIndex(Column)].Rows;
    if (Row >= rows.size())
        outOfBounds("row", Row);
    return rows[Row].Data;
}

void TnvFastArray::SetData(const Variant &Column, uint32_t Row, const Variant &Value) {
    auto &rows = FArray[columnIndex(Column)].Rows;
    if (Row >= rows.size())
        outOfBounds("row", Row);
    rows[Row].Data = Value;
    rows[Row].IsObject = false;
}

Variant TnvFastArray::GetAsOleVarArray() const {
    if (FArray.empty())
        return Variant();
    const int32_t cols = int32_t(FArray.size()), rows = Rows();
    Variant a = VarArrayCreate({0, cols - 1, 0, rows - 1}, varVariant);
    for (int32_t c = 0; c < cols; ++c)
        for (int32_t r = 0; r < rows && size_t(r) < FArray[size_t(c)].Rows.size(); ++r)
            VarArrayPut(a, FArray[size_t(c)].Rows[size_t(r)].Data, {c, r});
    return a;
}

void TnvFastArray::SetAsOleVarArray(const Variant &Value) {
    const int32_t lo1 = VarArrayLowBound(Value, 1), lo2 = VarArrayLowBound(Value, 2);
    if (lo1 != 0 || lo2 != 0)
        throw Exception(std::string_view("dimension lowbound must be 0"));
    const int32_t hi1 = VarArrayHighBound(Value, 1), hi2 = VarArrayHighBound(Value, 2);
    ReDim(uint32_t(hi1 + 1), uint32_t(hi2 + 1));
    for (int32_t c = 0; c <= hi1; ++c)
        for (int32_t r = 0; r <= hi2; ++r) {
            auto &cell = FArray[size_t(c)].Rows[size_t(r)];
            cell.Data = VarArrayGet(Value, {c, r});
            cell.IsObject = false;
        }
}

AnsiString TnvFastArray::GetAsRawByteString() const {
    AnsiString out;
    const uint32_t rows = uint32_t(Rows());
    detail::AppendVariantRecord(Variant(uint32_t(FArray.size())), out);
    detail::AppendVariantRecord(Variant(rows), out);
    for (const auto &col : FArray) {
        detail::AppendVariantRecord(Variant(col.Name), out);
        detail::AppendVariantRecord(Variant(col.Sorted), out);
        for (uint32_t r = 0; r < rows; ++r) {
            const Variant &v = r < col.Rows.size() ? col.Rows[r].Data : Variant();
            if (v.IsObject()) // an owned object is written as its reference value
                detail::AppendVariantRecord(
                    Variant(static_cast<long long>(reinterpret_cast<intptr_t>(v.RawObject()))),
                    out);
            else
                detail::AppendVariantRecord(v, out);
        }
    }
    return out;
}

void TnvFastArray::SetAsRawByteString(const AnsiString &Value) {
    size_t pos = 0;
    const uint32_t cols =
        uint32_t(detail::ReadVariantRecord(Value.data(), Value.size(), pos).AsInt64());
    const uint32_t rows =
        uint32_t(detail::ReadVariantRecord(Value.data(), Value.size(), pos).AsInt64());
    // Every column needs at least 10 bytes (name and mark) and every cell 2: counts that the
    // data cannot hold are damage, refused before anything is allocated. Each count is bounded
    // by the bytes left before it is multiplied, so the check cannot wrap.
    const uint64_t left = Value.size() - pos;
    if (cols > left / 10 || (cols > 0 && rows > (left - uint64_t(cols) * 10) / 2 / cols))
        throw EReadError(std::string_view("Stream read error"));
    ReDim(cols, rows);
    for (auto &col : FArray) {
        col.Name = detail::ReadVariantRecord(Value.data(), Value.size(), pos).AsString();
        col.Sorted = detail::ReadVariantRecord(Value.data(), Value.size(), pos).AsBoolean();
        // The stored row count is read (ReDim makes at least one row per column).
        for (uint32_t r = 0; r < rows; ++r) {
            col.Rows[r].Data = detail::ReadVariantRecord(Value.data(), Value.size(), pos);
            col.Rows[r].IsObject = false;
        }
        col.Rows.resize(rows);
    }
}

} // namespace nv
