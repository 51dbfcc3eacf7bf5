// Page items, fonts, links, height conversions and table columns.
#include "extraction/pagecompiler/nvPluvexPageCompilerEvo3.h"

#include <gtest/gtest.h>

#include <limits>

using namespace nv;

// Works on page items, links, fonts and table columns in memory, without a page or a store:
// objects are built on the stack, changed through their setters and read back. The steps of a test
// build on each other, so an expectation depends on the calls before it. Much of what is pinned is
// about limits: rounding, ties between links, copies onto the same object, and numbers too large
// for 32 bits. Assign copies from the object it is called on into its argument.
TEST(PageItem, NewItemAndTextRepair) {
    TnvPageItem item;
    EXPECT_EQ(item.ItemId(), -1);
    EXPECT_EQ(item.Line, -1);
    EXPECT_EQ(item.SourceType(), nvST_OCR);
    EXPECT_EQ(item.XCenter(), 0);
    EXPECT_EQ(item.YCenter(), 0);
    EXPECT_EQ(item.CharWidth(), 0);
    EXPECT_TRUE(item.Value.IsNull());
    item.Confidence = 90;
    item.SetText(u"1O5");
    EXPECT_EQ(item.Text(), u"1O5");
    // The same text is kept at confidence 90 and repaired at 50, where the letter O between digits
    // becomes a zero. The confidence is set before the text both times.
    item.Confidence = 50;
    item.SetText(u"1O5");
    EXPECT_EQ(item.Text(), u"105");
    EXPECT_FALSE(item.IsNumeric()); // the attributes describe the text as given
    item.SetText(u"abc");
    item.Rect = TRect{0, 0, 100, 10};
    // Width 100 over three characters is 33.3, given as the whole number 33.
    EXPECT_EQ(item.CharWidth(), 33);
    item.SetRedirectItemId(5);
    item.SetRedirectItemId(-1); // the item's own id: ignored
    EXPECT_EQ(item.RedirectItemId(), 5);
    item.SetDataType(nvDT_Number_Float);
    EXPECT_EQ(item.CommonDataType(), nvMT_Number);
}

TEST(PageItem, LinksAtEqualDistance) {
    TnvPageItemLinks links;
    links.AddOrSet(std::make_unique<TnvPageItemLink>(1, nvRP_Left, 10), false);
    links.AddOrSet(std::make_unique<TnvPageItemLink>(7, nvRP_Above, 3), false);
    // The flag settles ties. With true the left link to item 1 stays at equal distance 10; with
    // false, further down, the newcomer item 3 replaces it.
    links.AddOrSet(std::make_unique<TnvPageItemLink>(2, nvRP_Left, 10), true);
    EXPECT_EQ(links.LeftItem()->ItemId, 1);
    EXPECT_EQ(links.Count(), 2);
    links.AddOrSet(std::make_unique<TnvPageItemLink>(3, nvRP_Left, 10), false);
    EXPECT_EQ(links.LeftItem()->ItemId, 3);
    EXPECT_EQ(links.Items(1)->ItemId, 3); // moved to the end
    // Item 7 is already linked at distance 3, and the tie keeps that link although the side
    // differs. At distance 2 the nearer link wins and goes to the end, so the list is 3, 7 and
    // item 7 has index 1.
    links.AddOrSet(std::make_unique<TnvPageItemLink>(7, nvRP_Below, 3), true);
    EXPECT_EQ(links.Items(0)->Position, nvRP_Above);
    links.AddOrSet(std::make_unique<TnvPageItemLink>(7, nvRP_Below, 2), true);
    EXPECT_EQ(links.Count(), 2);
    EXPECT_EQ(links.GetLinkItemListId(7), 1);
    EXPECT_EQ(TnvPageItemLink(1, nvRP_Left, -7).Distance(), 7);
    // The smallest 32-bit number has no positive counterpart, so the distance stops at the largest
    // one.
    EXPECT_EQ(TnvPageItemLink(1, nvRP_Left, std::numeric_limits<int32_t>::min()).Distance(),
              std::numeric_limits<int32_t>::max());
    links.SetRightItem(std::make_unique<TnvPageItemLink>(9, nvRP_Right, 1));
    links.SetRightItem(nullptr);
    EXPECT_EQ(links.RightItem(), nullptr);
}

TEST(PageItem, AssignCopiesIntoTheArgumentAndNotItself) {
    TnvPageItem a;
    a.Confidence = 95;
    a.Rect = TRect{10, 20, 30, 40};
    a.SetText(u"AB12");
    a.Font().Name = u"Arial";
    a.Font().SetSizeReal(10.5);
    a.Links().AddOrSet(std::make_unique<TnvPageItemLink>(4, nvRP_Right, 6), false);
    a.UserDataType = u"mine";
    TnvPageItem b;
    a.Assign(b);
    EXPECT_EQ(b.Text(), u"AB12");
    EXPECT_EQ(b.Rect.Right, 30);
    EXPECT_EQ(b.Font().Name, u"Arial");
    EXPECT_EQ(b.Font().Size(), 10); // 10.5 rounds to even
    EXPECT_EQ(b.Links().RightItem()->ItemId, 4);
    // UserDataType is not part of the copy.
    EXPECT_TRUE(b.UserDataType.empty());
    // Source and target are one object here; clearing the target before copying would lose the
    // link and the font.
    a.Assign(a);
    a.Font().Assign(a.Font());
    EXPECT_EQ(a.Links().Count(), 1);
    EXPECT_EQ(a.Font().Name, u"Arial");
    // Giving the item its own font back changes nothing.
    std::unique_ptr<TnvPageItemFont> own(&a.Font());
    // Until this call both own and the item claim the same font. Freeing the old font before
    // taking the new one would leave the item with a dangling pointer.
    a.SetFont(std::move(own));
    EXPECT_EQ(a.Font().Name, u"Arial");
    auto font = std::make_unique<TnvPageItemFont>();
    font->Name = u"Courier";
    a.SetFont(std::move(font));
    EXPECT_EQ(a.Font().Name, u"Courier");
}

TEST(PageItem, HeightsAndFontSizes) {
    // The values fit size = height / 20 + 1.8: 1440 / 20 is 72, which gives 73.8, and size 1.8
    // leads back to height 0.
    EXPECT_DOUBLE_EQ(TnvPageElementsCompilerTools::GetFontSizeFromHeight(1440), 73.8);
    EXPECT_EQ(TnvPageElementsCompilerTools::GetHeightFromFontSize(73.8), 1440);
    EXPECT_EQ(TnvPageElementsCompilerTools::GetHeightFromFontSize(1.8), 0);
    EXPECT_EQ(TnvPageElementsCompilerTools::GetHeightFromFontSize(1e30),
              std::numeric_limits<int32_t>::max());
    EXPECT_EQ(TnvPageElementsCompilerTools::GetHeightFromFontSize(-1e30),
              std::numeric_limits<int32_t>::min());
    TnvPageItemFont font;
    font.SetSizeReal(1e300);
    EXPECT_EQ(font.Size(), std::numeric_limits<int32_t>::max());
    TnvPageItem item;
    item.Rect.Top = 100;
    // The top stays and the bottom moves: 100 + 1440 = 1540.
    item.SetHeightAndFontSize(1440);
    EXPECT_EQ(item.Rect.Bottom, 1540);
    EXPECT_DOUBLE_EQ(item.Font().SizeReal(), 73.8);
}

TEST(TableColumns, AddAssignAndFound) {
    TnvTableColumns columns;
    EXPECT_EQ(columns.Count(), 0);
    EXPECT_EQ(columns.ColumnsFound(), 0);
    EXPECT_EQ(columns.HeaderZone().Right, 0);
    TnvTableColumn *c = columns.AddColumn(u"Amount", nvMT_Number, true);
    EXPECT_THROW(columns.AddColumn(u"Amount", nvMT_Text, false), EListError);
    columns.AddColumn(u"amount", nvMT_Text, false);
    EXPECT_EQ(columns.Count(), 2);
    // c comes from before the second AddColumn, so adding a column must not move the ones already
    // there.
    c->KeyWords().Add(u"Betrag");
    c->MasterKeyWords().Add(u"AMOUNT");
    TnvTableColumns copy;
    copy.Assign(columns);
    const TnvTableColumn *d = copy.Items(u"Amount");
    // Key words stay behind in a copy, while master key words, data type and the automatic flag go
    // along.
    EXPECT_EQ(d->KeyWords().Count(), 0);
    EXPECT_EQ(d->MasterKeyWords()[0], u"AMOUNT");
    EXPECT_EQ(d->DataType(), nvMT_Number);
    EXPECT_TRUE(d->AutoKeyWords);
    copy.Assign(copy);
    EXPECT_EQ(copy.Count(), 2);
}
