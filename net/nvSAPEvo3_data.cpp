// The data of SAP calls: columns, tables, parameters and requests/responses.
#include "foundation/nvExceptions.h"
#include "foundation/nvTypes.h"
#include "net/nvSAPEvo3.h"
#include "system/nvFiles.h"

#include <algorithm>

namespace nv {

namespace {

[[noreturn]] void invalidColumn() {
    throw Exception(String(u"invalid column id"));
}

// Only negative rows are refused. There is no upper check because cell() grows the table to fit
// the row asked for.
void checkRow(int32_t ARow) {
    if (ARow < 0)
        throw Exception(String(u"invalid row id"));
}

[[noreturn]] void outOfRange() {
    throw EArgumentOutOfRangeException(String(u"Argument out of range"));
}

} // namespace

// ---- TnvSapTableColumn / TnvSapTableColumns -----------------------------------------------

TnvSapTableColumn::TnvSapTableColumn(const String &AName, uint16_t AVarType)
    : Name(AName), VarType(AVarType) {}

// The VarType set here is a starting value. When the column is filled from a response, readCells
// replaces it with one derived from FieldDesc.
TnvSapTableColumn::TnvSapTableColumn(const String &AName, const Rfc_Field_Desc &AFieldDesc)
    : Name(AName), VarType(13), FieldDesc(AFieldDesc) {}

// Copies the column objects and not just the pointers, so changing a column in the copy leaves the
// source table alone.
TnvSapTableColumns::TnvSapTableColumns(const TnvSapTableColumns &other) {
    FColumns.reserve(other.FColumns.size());
    for (const auto &c : other.FColumns)
        FColumns.push_back(std::make_shared<TnvSapTableColumn>(*c));
}

// Compares names exactly, including case, and returns -1 if there is no match. The search is
// linear, so loops over many rows do better with the column number.
int32_t TnvSapTableColumns::IndexOf(StringView AName) const {
    for (size_t i = 0; i < FColumns.size(); ++i)
        if (FColumns[i]->Name == AName)
            return int32_t(i);
    return -1;
}

// A known name gets its RFC description replaced but keeps its position and VarType. The position
// must not move, because cells are matched to columns by index alone.
TnvSapTableColumn *TnvSapTableColumns::Add(const String &AName, const Rfc_Field_Desc &AFieldDesc) {
    const int32_t i = IndexOf(AName);
    if (i >= 0) {
        FColumns[size_t(i)]->FieldDesc = AFieldDesc;
        return FColumns[size_t(i)].get();
    }
    FColumns.push_back(std::make_shared<TnvSapTableColumn>(AName, AFieldDesc));
    return FColumns.back().get();
}

// The counterpart for the variant type: on a known name it replaces VarType and leaves the RFC
// description as it was.
TnvSapTableColumn *TnvSapTableColumns::Add(const String &AName, uint16_t AVarType) {
    const int32_t i = IndexOf(AName);
    if (i >= 0) {
        FColumns[size_t(i)]->VarType = AVarType;
        return FColumns[size_t(i)].get();
    }
    FColumns.push_back(std::make_shared<TnvSapTableColumn>(AName, AVarType));
    return FColumns.back().get();
}

// Turns a column id into an index. A number is taken as a zero-based position, so with two columns
// 0 and 1 pass and 2 throws. Anything else is converted to text and looked up as a name.
size_t TnvSapTableColumns::positionOf(const Variant &AItem) const {
    if (TnvTypes::IsNumericVariant(AItem)) {
        const int64_t i = TnvTypes::VarToInt64(AItem);
        if (i < 0 || i >= int64_t(FColumns.size()))
            outOfRange();
        return size_t(i);
    }
    const String name = TnvTypes::VarToStr(AItem);
    const int32_t i = IndexOf(name);
    if (i < 0)
        throw Exception(u"column " + name + u" not found");
    return size_t(i);
}

void TnvSapTableColumns::Delete(const Variant &AItem) {
    FColumns.erase(FColumns.begin() + std::ptrdiff_t(positionOf(AItem)));
}

// The pointer is borrowed and valid while the column stays in the list. GetColumnShared is the
// choice for a caller that must keep the column longer.
TnvSapTableColumn *TnvSapTableColumns::GetColumn(const Variant &AItem) const {
    return FColumns[positionOf(AItem)].get();
}

std::shared_ptr<TnvSapTableColumn> TnvSapTableColumns::GetColumnShared(const Variant &AItem) const {
    return FColumns[positionOf(AItem)];
}

// Takes ownership of Value and puts it in the place of the column found by AItem, which must
// exist.
void TnvSapTableColumns::SetColumn(const Variant &AItem, TnvSapTableColumn *Value) {
    // Ownership is taken before the lookup, so a new column is freed if positionOf throws.
    std::unique_ptr<TnvSapTableColumn> owned(Value);
    const size_t i = positionOf(AItem);
    if (FColumns[i].get() == Value) {
        owned.release(); // already in its place
        return;
    }
    FColumns[i] = std::shared_ptr<TnvSapTableColumn>(owned.release());
}

// ---- TnvSapTable -------------------------------------------------------------------------

TnvSapTable::TnvSapTable(const TnvSapTable &other)
    : FColumns(other.FColumns), FCells(other.FCells) {}

void TnvSapTable::Clear() {
    FColumns.Clear();
    FCells.clear();
}

// Finds the cell for both reading and writing, and grows the table to fit. An unknown name adds a
// column only when newColumnValue is given, and otherwise throws. The returned reference is valid
// until the rows are next resized.
Variant &TnvSapTable::cell(const Variant &AColumn, int32_t ARow, const Variant *newColumnValue) {
    int64_t pos;
    if (TnvTypes::IsNumericVariant(AColumn)) {
        pos = TnvTypes::VarToInt64(AColumn);
    } else {
        const String name = TnvTypes::VarToStr(AColumn);
        pos = FColumns.IndexOf(name);
        if (pos < 0 && newColumnValue) {
            FColumns.Add(name, TnvTypes::GetVarType(*newColumnValue));
            pos = FColumns.IndexOf(name);
        }
    }
    if (pos < 0 || pos > INT32_MAX)
        invalidColumn();
    checkRow(ARow);
    // Growth applies to reads as well, so asking for row 3 of an empty table leaves it with four
    // rows.
    if (size_t(ARow) >= FCells.size())
        FCells.resize(size_t(ARow) + 1);
    std::vector<Variant> &row = FCells[size_t(ARow)];
    if (size_t(pos) >= row.size())
        row.resize(std::max(size_t(pos) + 1, size_t(FColumns.Count())));
    return row[size_t(pos)];
}

Variant TnvSapTable::GetCell(const Variant &AColumn, int32_t ARow) {
    return cell(AColumn, ARow, nullptr);
}

void TnvSapTable::SetCell(const Variant &AColumn, int32_t ARow, const Variant &Value) {
    cell(AColumn, ARow, &Value) = Value;
}

// A changed count also brings each row to the column count, which cuts cells beyond the last
// column. An equal count returns at once and leaves the row widths as they are.
void TnvSapTable::SetRowCount(uint32_t Value) {
    if (Value == FCells.size())
        return;
    FCells.resize(Value);
    const size_t cols = size_t(FColumns.Count());
    for (auto &row : FCells)
        row.resize(cols);
}

// Splits the raw bytes of a file into a table with a LINE column, one 1024-byte piece per row.
// Line breaks in the file play no part in the split.
void TnvSapTable::LoadFromFile(const String &AFileName) {
    AnsiString data;
    if (!TnvFiles::LoadFileToString(AFileName, data))
        throw Exception(String(u"loading file exception"));
    constexpr size_t kLine = 1024;
    FColumns.Add(u"LINE", uint16_t(256));
    // Rounds up so that a partial last piece gets its own row: 2500 bytes give 3523 / 1024 = 3
    // rows, the last with 452 bytes. An empty file gives no rows.
    const size_t rows = (data.size() + kLine - 1) / kLine;
    SetRowCount(uint32_t(rows));
    for (size_t r = 0; r < rows; ++r)
        cell(Variant(int32_t(0)), int32_t(r), nullptr) =
            Variant::FromAnsiString(data.substr(r * kLine, kLine));
}

// ---- TnvSapParameters -----------------------------------------------------------------------

void TnvSapParameters::Add(const String &AName, const Variant &AValue) {
    TnvNetWeaverParameter p;
    FItems.TryGetValue(AName, p);
    p.Value = AValue;
    FItems.AddOrSetValue(AName, p);
}

void TnvSapParameters::SetDescription(const String &AName, const Rfc_Parameter_Desc &ADescription) {
    TnvNetWeaverParameter p;
    FItems.TryGetValue(AName, p);
    p.Description = ADescription;
    FItems.AddOrSetValue(AName, p);
}

// An unknown name gives an empty Variant, so a caller cannot tell it from a parameter without a
// value.
Variant TnvSapParameters::GetParam(const String &AItem) const {
    TnvNetWeaverParameter p;
    if (!FItems.TryGetValue(AItem, p))
        return Variant();
    return p.Value;
}

// ---- TnvSapFunctionData -------------------------------------------------------------------

namespace {

// Indexing the map inserts a null pointer for a new name, which is filled at once. This is why the
// table and structure getters never return null.
std::shared_ptr<TnvSapTable> getOrCreate(TnvSapFunctionData::TTables &tables, const String &name) {
    auto &slot = tables[name];
    if (!slot)
        slot = std::make_shared<TnvSapTable>();
    return slot;
}

void store(TnvSapFunctionData::TTables &tables, const String &name, TnvSapTable *value) {
    auto &slot = tables[name];
    // Wrapping the same raw pointer in a second shared_ptr would delete the table twice. For the
    // same reason, value must not belong to another owner.
    if (slot.get() == value)
        return; // storing the table where it already is keeps it
    slot = std::shared_ptr<TnvSapTable>(value);
}

} // namespace

void TnvSapFunctionData::Clear() {
    FTables.clear();
    FParameters.Clear();
    FStructures.clear();
}

TnvSapTable *TnvSapFunctionData::GetTable(const String &AItem) {
    return getOrCreate(FTables, AItem).get();
}

TnvSapTable *TnvSapFunctionData::GetStructure(const String &AItem) {
    return getOrCreate(FStructures, AItem).get();
}

std::shared_ptr<TnvSapTable> TnvSapFunctionData::GetTableShared(const String &AItem) {
    return getOrCreate(FTables, AItem);
}

std::shared_ptr<TnvSapTable> TnvSapFunctionData::GetStructureShared(const String &AItem) {
    return getOrCreate(FStructures, AItem);
}

void TnvSapFunctionData::SetTable(const String &AItem, TnvSapTable *AValue) {
    store(FTables, AItem, AValue);
}

void TnvSapFunctionData::SetStructure(const String &AItem, TnvSapTable *AValue) {
    store(FStructures, AItem, AValue);
}

Variant TnvSapFunctionData::GetParameter(const String &AParamName) const {
    return FParameters.GetParam(AParamName);
}

void TnvSapFunctionData::SetParameter(const String &AParamName, const Variant &AValue) {
    FParameters.Add(AParamName, AValue);
}

// Reads a field from the single row of a structure. A missing structure gives an empty Variant and
// is not created, while a missing column throws.
Variant TnvSapFunctionData::GetParameter(const String &AStructName, const String &AColumnName) {
    auto it = FStructures.find(AStructName);
    if (it == FStructures.end() || !it->second)
        return Variant();
    if (!it->second->Columns().ContainsColumn(AColumnName))
        invalidColumn();
    return it->second->GetCell(Variant(AColumnName), 0);
}

// Creates the structure and the column on first use. The new column takes its type from the value.
void TnvSapFunctionData::SetParameter(const String &AStructureName, const String &AColumnName,
                                      const Variant &AValue) {
    GetStructure(AStructureName)->SetCell(Variant(AColumnName), 0, AValue);
}

Variant TnvSapFunctionData::GetParameter(const String &ATableName, const String &AColumnName,
                                         int32_t ARow) {
    // Checked before GetTable, so a negative row does not leave a new empty table behind.
    checkRow(ARow);
    return GetTable(ATableName)->GetCell(Variant(AColumnName), ARow);
}

void TnvSapFunctionData::SetParameter(const String &ATableName, const String &AColumnName,
                                      int32_t ARow, const Variant &AValue) {
    checkRow(ARow);
    TnvSapTable *t = GetTable(ATableName);
    // Adding the column first means SetCell finds it by name and does not derive a type from the
    // value. Repeated calls reuse the same column.
    t->Columns().Add(AColumnName, uint16_t(13));
    // Makes room for the rows before ARow, and SetCell then adds the row itself. For row 2 of an
    // empty table this creates two rows, and the write makes it three.
    if (t->GetRowCount() < uint32_t(ARow))
        t->SetRowCount(uint32_t(ARow));
    t->SetCell(Variant(AColumnName), ARow, AValue);
}

} // namespace nv
