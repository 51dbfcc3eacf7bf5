// Page items with their fonts and links, and the height / font size conversions.
#include "extraction/pagecompiler/nvPluvexPageCompilerEvo3.h"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace nv {

namespace {

// A double rounded half to even into the 32-bit range; 0 for a value that is no number.
int32_t items_round_clamped(double v) {
    // NaN compares false with both limits below and would reach the cast, which is undefined for
    // it.
    if (std::isnan(v))
        return 0;
    // nearbyint follows the current rounding mode, by default half to even: 2.5 gives 2 and 3.5
    // gives 4.
    const double r = std::nearbyint(v);
    // Both limits are tested before the cast, because converting a double outside the 32-bit range
    // is undefined.
    if (r >= static_cast<double>(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    if (r <= static_cast<double>(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(r);
}

int32_t items_abs(int32_t v) {
    // The smallest value has no positive counterpart in 32 bits and negating it would overflow, so
    // it becomes 2147483647.
    if (v == std::numeric_limits<int32_t>::min())
        return std::numeric_limits<int32_t>::max();
    return v < 0 ? -v : v;
}

} // namespace

// ---- fonts and links ----------------------------------------------------------------------

int32_t TnvPageItemFont::Size() const {
    // Only the result is rounded; FSize keeps its fraction. A stored 10.5 reads as 10 and 11.5 as
    // 12.
    return items_round_clamped(FSize);
}

// Copies from this font into the argument, the opposite direction to TnvTableColumn::Assign.
void TnvPageItemFont::Assign(TnvPageItemFont &Font) const {
    if (&Font == this)
        return;
    Font.Name = Name;
    Font.FSize = FSize;
    Font.Style = Style;
    Font.SizeGroup = SizeGroup;
}

TnvPageItemLink::TnvPageItemLink(int32_t ItemId, TnvRelativePosition Position, int32_t Distance)
    : ItemId(ItemId), Position(Position), FDistance(items_abs(Distance)) {}

// Keeps the constructor's rule that a distance is stored without its sign, so AddOrSet can compare
// two distances directly.
void TnvPageItemLink::SetDistance(int32_t Value) {
    FDistance = items_abs(Value);
}

// The link returned still belongs to the list and is freed once it is replaced, so callers must
// not keep it across a change.
TnvPageItemLink *TnvPageItemLinks::FirstAt(TnvRelativePosition Position) const {
    for (const auto &l : FItems)
        if (l->Position == Position)
            return l.get();
    return nullptr;
}

// Drops at most one link at Position and appends the new one at the end, so indexes into the list
// can shift. A null Item only removes. Item must itself carry Position, since later lookups go by
// the link's own field.
void TnvPageItemLinks::ReplaceAt(TnvRelativePosition Position,
                                 std::unique_ptr<TnvPageItemLink> Item) {
    for (auto it = FItems.begin(); it != FItems.end(); ++it)
        if ((*it)->Position == Position) {
            FItems.erase(it);
            // The erase has made the iterator invalid, so the loop must stop here.
            break;
        }
    if (Item)
        FItems.push_back(std::move(Item));
}

TnvPageItemLink *TnvPageItemLinks::LeftItem() const {
    return FirstAt(nvRP_Left);
}

// Passing null removes the left link.
void TnvPageItemLinks::SetLeftItem(std::unique_ptr<TnvPageItemLink> Item) {
    ReplaceAt(nvRP_Left, std::move(Item));
}

TnvPageItemLink *TnvPageItemLinks::RightItem() const {
    return FirstAt(nvRP_Right);
}

void TnvPageItemLinks::SetRightItem(std::unique_ptr<TnvPageItemLink> Item) {
    ReplaceAt(nvRP_Right, std::move(Item));
}

// Returns the index of the first link to this item, whatever its position, or -1. The index holds
// only until the list changes.
int32_t TnvPageItemLinks::GetLinkItemListId(int32_t ItemId) const {
    for (size_t i = 0; i < FItems.size(); ++i)
        if (FItems[i]->ItemId == ItemId)
            return static_cast<int32_t>(i);
    return -1;
}

// Left and right hold one link per side, whichever item it points to; other positions are matched
// by item id. With OnlyWhenItIsCloser a link in place gives way only to a strictly smaller
// distance: against 40, a new 39 replaces it and a new 40 is dropped.
void TnvPageItemLinks::AddOrSet(std::unique_ptr<TnvPageItemLink> Item, bool OnlyWhenItIsCloser) {
    if (!Item)
        return;
    if (Item->Position == nvRP_Left || Item->Position == nvRP_Right) {
        // Copied out first, because the call below moves Item away and the order in which its
        // arguments are evaluated is not fixed.
        const TnvRelativePosition position = Item->Position;
        TnvPageItemLink *current = FirstAt(position);
        if (!OnlyWhenItIsCloser || !current || Item->Distance() < current->Distance())
            ReplaceAt(position, std::move(Item));
        return; // a link not kept is freed here
    }
    const int32_t found = GetLinkItemListId(Item->ItemId);
    if (found < 0) {
        FItems.push_back(std::move(Item));
        return;
    }
    // The replacing link goes to the end of the list instead of taking the old index.
    if (!OnlyWhenItIsCloser || Item->Distance() < FItems[found]->Distance()) {
        FItems.erase(FItems.begin() + found);
        FItems.push_back(std::move(Item));
    }
}

// ---- page items ---------------------------------------------------------------------------

TnvPageItem::TnvPageItem()
    : Value(Variant::MakeNull()), FFont(std::make_unique<TnvPageItemFont>()),
      FLinks(std::make_unique<TnvPageItemLinks>()) {}

// An item cannot redirect to itself: its own id is ignored and the earlier redirect stays.
void TnvPageItem::SetRedirectItemId(int32_t Value) {
    if (Value != FItemId)
        FRedirectItemId = Value;
}

// The stored text is the corrected one, while the attributes come from the uncorrected Value.
// Confidence is read at the moment of the call, so changing it later does not correct the text
// again.
void TnvPageItem::SetText(const String &Value) {
    FText = TnvStringTools::FixTypicalOCRRecognitionFaults(Value, Confidence);
    Attributes = TnvStringTools::GetAttributes(Value, TnvPageArea{nvPA_Undefined}, nvSG_Common);
}

void TnvPageItem::SetFont(std::unique_ptr<TnvPageItemFont> Value) {
    // Null leaves the present font in place, so FFont is never emptied here. If Value already is
    // the item's font, it must be released, or the parameter would delete it on return.
    if (!Value || Value.get() == FFont.get()) {
        (void)Value.release(); // the item's own font stays where it is
        return;
    }
    FFont = std::move(Value);
}

// The common type is derived from the sub type, so both must change together through this method.
void TnvPageItem::SetDataType(TnvElementSubDataType Value) {
    FDataType = Value;
    FCommonDataType = TnvPageCompilerClasses::GetCommonDataTypeFromSubDataType(Value);
}

// The width is taken in 64 bits because Right - Left can overflow 32 bits. Half of it is cut
// towards zero: 100 to 201 gives 100 + 50 = 150.
int32_t TnvPageItem::XCenter() const {
    return static_cast<int32_t>(Rect.Left + (static_cast<int64_t>(Rect.Right) - Rect.Left) / 2);
}

int32_t TnvPageItem::YCenter() const {
    return static_cast<int32_t>(Rect.Top + (static_cast<int64_t>(Rect.Bottom) - Rect.Top) / 2);
}

// Average width per character, cut to a whole number: a width of 100 over 7 characters gives 14.
// An empty text returns 0 before the division.
int32_t TnvPageItem::CharWidth() const {
    if (FText.empty())
        return 0;
    // The text length is cast to a signed type; otherwise a negative width would be converted to a
    // huge unsigned number.
    return static_cast<int32_t>((static_cast<int64_t>(Rect.Right) - Rect.Left) /
                                static_cast<int64_t>(FText.size()));
}

// Top stays and Bottom moves. With Top 1000, a Height of 240 gives Bottom 1240 and font size 13.8.
// The font size comes from Height as passed, even where Bottom is held at the 32-bit limit.
void TnvPageItem::SetHeightAndFontSize(int32_t Height) {
    Rect.Bottom = static_cast<int32_t>(std::clamp<int64_t>(static_cast<int64_t>(Rect.Top) + Height,
                                                           std::numeric_limits<int32_t>::min(),
                                                           std::numeric_limits<int32_t>::max()));
    FFont->SetSizeReal(TnvPageElementsCompilerTools::GetFontSizeFromHeight(Height));
}

// Copies from this item into the argument. Item keeps its own FItemId, and its redirect is reset
// instead of copied.
void TnvPageItem::Assign(TnvPageItem &Item) const {
    if (&Item == this)
        return;
    Item.Rect = Rect;
    Item.SetText(FText);
    Item.Value = Value;
    Item.Confidence = Confidence;
    // Must follow SetText, which works out the attributes anew and would overwrite the copied
    // ones.
    Item.Attributes = Attributes;
    Item.SetRedirectItemId(-1);
    Item.SetDataType(FDataType);
    Item.PageArea = PageArea;
    Item.Validated = Validated;
    Item.SetDataType(FDataType);
    Item.Line = Line;
    Item.FSourceType = FSourceType;
    Item.FRawSubSourceType = FRawSubSourceType;
    // Copies the values into the font Item already owns, so the two items never share a font.
    FFont->Assign(*Item.FFont);
    // The links are merged into those Item already has: each is copied as a new object and
    // replaces its match whatever the distance, while unmatched links of Item remain.
    for (int32_t i = 0; i < FLinks->Count(); ++i) {
        const TnvPageItemLink *l = FLinks->Items(i);
        Item.FLinks->AddOrSet(
            std::make_unique<TnvPageItemLink>(l->ItemId, l->Position, l->Distance()), false);
    }
}

// The 1440.0 makes this a floating division, so small heights are not cut to 0. A height of 240
// gives 12 + 1.8 = 13.8, and a height of 0 still gives 1.8.
double TnvPageElementsCompilerTools::GetFontSizeFromHeight(int32_t Height) {
    return Height / 1440.0 * 72.0 + 1.8;
}

// Inverse of GetFontSizeFromHeight: 13.8 gives 240 again, the rounding absorbing the floating
// point error. Sizes below 1.8 give a negative height; 0 gives -36.
int32_t TnvPageElementsCompilerTools::GetHeightFromFontSize(double FontSize) {
    return items_round_clamped((FontSize - 1.8) / 72.0 * 1440.0);
}

} // namespace nv
