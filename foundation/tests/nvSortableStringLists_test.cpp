#include "foundation/nvSortableStringLists.h"

#include "foundation/nvExceptions.h"
#include "foundation/nvSysUtils.h"

#include <gtest/gtest.h>

using namespace nv;

namespace {

// Counts live instances, so a test sees exactly which objects were freed.
struct TrackedListItem : TObject {
    static inline int alive = 0;
    int id;
    explicit TrackedListItem(int i) : id(i) { ++alive; }
    ~TrackedListItem() override { --alive; }
};

std::vector<String> keys(const TStrings &l) {
    std::vector<String> v;
    for (int i = 0; i < l.Count(); ++i)
        v.push_back(l[i]);
    return v;
}

} // namespace

TEST(ObjectHashList, PutGetRemoveIgnoringCase) {
    TrackedListItem::alive = 0;
    {
        TnvObjectHashList l;
        l.SetOwnObjects(true);
        auto *a = new TrackedListItem(1);
        l.Put(u"Key", a, false);
        l.Put(u"KEY", new TrackedListItem(2), false); // second item with the same key
        EXPECT_EQ(l.Count(), 2);
        EXPECT_EQ(l.Get(u"key"), a); // the first one wins
        EXPECT_TRUE(l.Contains(u"kEy"));
        l.Put(u"key", new TrackedListItem(3), true); // replaces the first item, freeing its object
        EXPECT_EQ(TrackedListItem::alive, 2);
        EXPECT_EQ(static_cast<TrackedListItem *>(l.Get(u"key"))->id, 2);
        auto *same = static_cast<TrackedListItem *>(l.Get(u"key"));
        l.Put(u"key", same, true); // storing the same object again never frees it
        EXPECT_EQ(TrackedListItem::alive, 2);
        EXPECT_EQ(static_cast<TrackedListItem *>(l.Get(u"key"))->id, 3); // moved behind item 3
        l.Put(u"empty", nullptr, false);
        EXPECT_TRUE(l.Contains(u"EMPTY"));
        EXPECT_FALSE(l.IsValueNotNil(u"EMPTY"));
        EXPECT_TRUE(l.IsValueNotNil(u"key"));
        EXPECT_EQ(l.Remove(u"key"), nullptr); // owned: freed, not handed out
        EXPECT_EQ(l.Remove(u"absent"), nullptr);
        EXPECT_EQ(TrackedListItem::alive, 1);
        EXPECT_EQ(l.Clear(), 2);
        EXPECT_EQ(TrackedListItem::alive, 0);
        l.Put(u"x", new TrackedListItem(4), false);
    }
    EXPECT_EQ(TrackedListItem::alive, 0); // destruction frees owned objects

    TrackedListItem kept(9);
    TnvObjectHashList notOwning;
    notOwning.Put(u"k", &kept, false);
    EXPECT_EQ(notOwning.Remove(u"k"), &kept);
    notOwning.Put(u"k", &kept, false);
    notOwning.Put(u"k2", &kept, false);
    EXPECT_EQ(notOwning.Clear(), 2);
}

TEST(ObjectHashList, HashFollowsEveryChange) {
    TnvObjectHashList l;
    for (int i = 0; i < 1000; ++i) {
        std::string k = "k" + std::to_string(i);
        l.Put(String(k.begin(), k.end()), nullptr, false);
    }
    EXPECT_EQ(l.IndexOf(u"K999"), 999);
    l.Delete(0);
    EXPECT_EQ(l.IndexOf(u"K999"), 998);
    l.Insert(0, u"new");
    EXPECT_EQ(l.IndexOf(u"NEW"), 0);
    l.SetCaseSensitive(true);
    EXPECT_EQ(l.IndexOf(u"NEW"), -1);
    EXPECT_EQ(l.IndexOf(u"new"), 0);
}

TEST(ObjectHashList, FirstAboutDistance) {
    TrackedListItem hh(1), hb(2);
    TnvObjectHashList l;
    l.Put(u" hamburg ", &hh, false);
    l.Put(u"Hamburk", &hb, false);
    double real = -1;
    EXPECT_EQ(l.GetFirstAboutDistance(u"Hamburg", true, true, 100, real), &hh);
    EXPECT_DOUBLE_EQ(real, 100);
    EXPECT_EQ(l.GetFirstAboutDistance(u"Hamburg", false, false, 100, real), nullptr);
    EXPECT_NEAR(real, 100 - 100.0 / 7, 1e-9); // the last item compared
    EXPECT_EQ(l.GetFirstAboutDistance(u"xyz", false, false, 0, real), &hh);
    TnvObjectHashList only;
    only.Put(u"Hamburk", &hb, false);
    EXPECT_EQ(only.GetFirstAboutDistance(u"Hamburg", false, false, 80, real), &hb);
    TnvObjectHashList none;
    real = 42;
    EXPECT_EQ(none.GetFirstAboutDistance(u"a", false, false, 0, real), nullptr);
    EXPECT_EQ(real, 42); // unchanged for an empty list
    EXPECT_DOUBLE_EQ(EditDistanceAccuracy(u"ab", u"abcdef"), 0);
    EXPECT_DOUBLE_EQ(EditDistanceAccuracy(u"", u""), 100);
    EXPECT_DOUBLE_EQ(EditDistanceAccuracy(u"abc", u""), 0);
}

TEST(ObjectHashList, SortOrders) {
    struct Case {
        TSORT_TYPE type;
        std::vector<String> in, out;
    } cases[] = {
        {ALPHA_NUM_DESC, {u"b", u"a", u"c"}, {u"c", u"b", u"a"}},
        {NUMBER, {u"10", u"9", u"100"}, {u"9", u"10", u"100"}},
        {ALPHA_NUM, {u"b", u"B", u"a"}, {u"B", u"a", u"b"}},
        {ALPHA_NUM_UPPER, {u"b", u"A", u"c"}, {u"A", u"b", u"c"}},
        {ALPHA_NUM_TRIM, {u"  b", u"a", u" c"}, {u"a", u"  b", u" c"}},
        {ALPHA_NUM_TRIM_UPPER_DESC, {u" a", u"B", u"c "}, {u"c ", u"B", u" a"}},
    };
    for (const auto &c : cases) {
        TnvObjectHashList l;
        for (const auto &k : c.in)
            l.Put(k, nullptr, false);
        EXPECT_TRUE(l.SortW(c.type));
        EXPECT_EQ(keys(l), c.out) << c.type;
        EXPECT_EQ(l.IndexOf(c.out[0]), 0); // the hash follows the new order
    }
    {
        ScopedFormatSettings german(TFormatSettings::Create(u"de-DE"));
        TnvObjectHashList dates;
        for (const char16_t *d : {u"03.01.2024", u"01.02.2023", u"15.06.2023"})
            dates.Put(d, nullptr, false);
        EXPECT_TRUE(dates.SortW(DATE));
        EXPECT_EQ(keys(dates), (std::vector<String>{u"01.02.2023", u"15.06.2023", u"03.01.2024"}));
        dates.Put(u"no date", nullptr, false);
        EXPECT_THROW(dates.SortW(DATE), EConvertError);
    }

    TnvObjectHashList l;
    l.Put(u"b", nullptr, false);
    l.Put(u"a", nullptr, false);
    EXPECT_FALSE(l.SortW(static_cast<TSORT_TYPE>(7)));
    EXPECT_EQ(keys(l), (std::vector<String>{u"b", u"a"}));
}
