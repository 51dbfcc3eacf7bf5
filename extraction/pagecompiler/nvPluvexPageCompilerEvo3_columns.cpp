// Table columns of a compiler definition.
#include "extraction/pagecompiler/nvPluvexPageCompilerEvo3.h"

namespace nv {

TnvTableColumn::TnvTableColumn(const String &Name)
    : FName(Name), FKeyWords(std::make_unique<TStringList>()),
      FMasterKeyWords(std::make_unique<TStringList>()) {}

// The copy runs from Source into this column. The master key words go into this column's own list,
// so the two columns never share one list object.
void TnvTableColumn::Assign(const TnvTableColumn &Source) {
    if (&Source == this)
        return;
    FName = Source.FName;
    FDataType = Source.FDataType;
    AutoKeyWords = Source.AutoKeyWords;
    FPageItem = Source.FPageItem;
    FMasterKeyWords->Assign(*Source.FMasterKeyWords);
}

TnvTableColumns::TnvTableColumns() : TnvObjectDictionary<TnvTableColumn>(100, true) {}

TnvTableColumn *TnvTableColumns::AddColumn(const String &Name, TnvElementMainDataType DataType,
                                           bool AutoKeyWords) {
    auto column = std::make_unique<TnvTableColumn>(Name);
    column->SetDataType(DataType);
    column->AutoKeyWords = AutoKeyWords;
    Add(Name, column.get()); // raises on a present name; the new column is then freed here
    // Ownership is given up only after Add has returned. The dictionary holds the column from then
    // on, and the caller gets a pointer it must not delete.
    return column.release();
}

void TnvTableColumns::Assign(const TnvTableColumns &Source) {
    if (&Source == this)
        return;
    // Add raises on a name already present, so the old columns must go first.
    Clear();
    for (const auto &kv : Source) {
        auto column = std::make_unique<TnvTableColumn>(kv.first);
        column->Assign(*kv.second);
        Add(kv.first, column.get());
        column.release();
    }
}

// Entries without a column or without a page item are passed over, so five columns of which two
// have an item give 2.
int32_t TnvTableColumns::ColumnsFound() const {
    int32_t n = 0;
    for (const auto &kv : *this)
        if (kv.second && kv.second->PageItem())
            ++n;
    return n;
}

} // namespace nv
