#include "system/nvFastArray.h"

#include "foundation/nvExceptions.h"

#include <gtest/gtest.h>

#include <random>

using namespace nv;

namespace {

struct Tracked : VarObject {
    explicit Tracked(int *freed) : freed_(freed) {}
    void Destroying() override { ++*freed_; }
    int *freed_;
};

} // namespace

TEST(nvFastArray, ShapeAndNames) {
    TnvFastArray t;
    EXPECT_EQ(t.Columns(), 0);
    EXPECT_EQ(t.Rows(), 0);
    t.ReDim(3, 0);
    EXPECT_EQ(t.Columns(), 3);
    EXPECT_EQ(t.Rows(), 1);
    t.ReDim(0, 5);
    EXPECT_EQ(t.Columns(), 0);
    t.ReDim(2, 4);
    t.SetColumnName(1, u"Amount");
    EXPECT_EQ(t.GetColumnId(Variant(String(u"Amount"))), 1);
    EXPECT_EQ(t.GetColumnId(Variant(String(u"amount"))), -1);
    EXPECT_EQ(t.GetColumnId(Variant(int32_t(7))), 7); // no range check on numbers
    t.SetData(Variant(String(u"Amount")), 2, Variant(int32_t(5)));
    EXPECT_EQ(t.GetData(Variant(int32_t(1)), 2).AsInteger(), 5);
    EXPECT_THROW(t.GetData(Variant(int32_t(7)), 0), EListError);
    EXPECT_THROW(t.GetData(Variant(int32_t(0)), 4), EListError);
    EXPECT_THROW(t.SetData(Variant(String(u"none")), 0, Variant()), EListError);
    EXPECT_EQ(t.GetColumnVarType(Variant(int32_t(0))), 13);
    EXPECT_EQ(t.GetColumnVarType(Variant(int32_t(1))), varInteger);
    EXPECT_TRUE(t.IsColumnMathType(Variant(int32_t(1))));
    t.CorrectColumnValues(Variant(int32_t(1)));
    EXPECT_EQ(t.GetData(Variant(int32_t(1)), 0).AsInteger(), 0);
    EXPECT_EQ(t.GetData(Variant(int32_t(1)), 0).VType(), varByte);
    t.CorrectColumnValues(Variant(int32_t(0)));
    EXPECT_EQ(t.GetData(Variant(int32_t(0)), 0).AsString(), u"");
}

TEST(nvFastArray, SortAndSearch) {
    TnvFastArray t;
    t.ReDim(2, 3);
    const int keys[] = {3, 1, 2};
    const char16_t *names[] = {u"c", u"a", u"b"};
    for (uint32_t r = 0; r < 3; ++r) {
        t.SetData(Variant(int32_t(0)), r, Variant(int32_t(keys[r])));
        t.SetData(Variant(int32_t(1)), r, Variant(String(names[r])));
    }
    EXPECT_EQ(t.Sort(Variant(int32_t(0)), false), 2);
    for (uint32_t r = 0; r < 3; ++r) {
        EXPECT_EQ(t.GetData(Variant(int32_t(0)), r).AsInteger(), int(r + 1));
        EXPECT_EQ(t.GetData(Variant(int32_t(1)), r).AsString(), String(1, char16_t(u'a' + r)));
    }
    EXPECT_EQ(t.Search(Variant(int32_t(0)), Variant(int32_t(2))), 1);
    EXPECT_EQ(t.Search(Variant(int32_t(0)), Variant(2.0)), 1); // numeric with tolerance
    EXPECT_EQ(t.Search(Variant(int32_t(0)), Variant(int32_t(9))), -1);
    try {
        t.Search(Variant(int32_t(1)), Variant(String(u"a")));
        FAIL();
    } catch (const Exception &e) {
        EXPECT_STREQ(e.what(), "column is not sorted");
    }
    // A single-column sort leaves the other columns where they are.
    t.Sort(Variant(int32_t(1)), true);
    EXPECT_EQ(t.GetData(Variant(int32_t(1)), 0).AsString(), u"a");
    EXPECT_EQ(t.Search(Variant(int32_t(1)), Variant(String(u"c"))), 2);
    EXPECT_THROW(t.Search(Variant(int32_t(0)), Variant(int32_t(1))), Exception);
}

TEST(nvFastArray, SortMatchesStdSortOnRandomData) {
    std::mt19937 rng(3);
    for (int round = 0; round < 50; ++round) {
        TnvFastArray t;
        const uint32_t n = 1 + rng() % 200;
        t.ReDim(2, n);
        std::vector<double> ref;
        for (uint32_t r = 0; r < n; ++r) {
            const double v = double(rng() % 50) / 4;
            ref.push_back(v);
            t.SetData(Variant(int32_t(0)), r, Variant(v));
            t.SetData(Variant(int32_t(1)), r, Variant(int32_t(r)));
        }
        t.Sort(Variant(int32_t(0)), false);
        std::sort(ref.begin(), ref.end());
        for (uint32_t r = 0; r < n; ++r)
            ASSERT_EQ(t.GetData(Variant(int32_t(0)), r).AsDouble(), ref[r]);
        for (double v : ref)
            EXPECT_NE(t.Search(Variant(int32_t(0)), Variant(v)), -1);
    }
}

TEST(nvFastArray, OwnedObjectsAreFreed) {
    int freed = 0;
    {
        TnvFastArray t;
        t.ReDim(1, 2);
        t.AddObject(Variant(int32_t(0)), 0, new Tracked(&freed));
        t.AddObject(Variant(int32_t(0)), 1, new Tracked(&freed));
        // The overwritten cell held the last reference: that object goes at once, never leaks.
        t.SetData(Variant(int32_t(0)), 1, Variant(int32_t(1)));
        EXPECT_EQ(freed, 1);
    }
    EXPECT_EQ(freed, 2);
}

TEST(nvFastArray, OleVarArray) {
    TnvFastArray t;
    EXPECT_TRUE(t.GetAsOleVarArray().IsEmpty());
    Variant a = VarArrayCreate({0, 1, 0, 2}, varVariant);
    VarArrayPut(a, Variant(int32_t(42)), {1, 2});
    t.SetAsOleVarArray(a);
    EXPECT_EQ(t.Columns(), 2);
    EXPECT_EQ(t.Rows(), 3);
    EXPECT_EQ(t.GetData(Variant(int32_t(1)), 2).AsInteger(), 42);
    const Variant back = t.GetAsOleVarArray();
    EXPECT_EQ(VarArrayHighBound(back, 1), 1);
    EXPECT_EQ(VarArrayHighBound(back, 2), 2);
    EXPECT_EQ(VarArrayGet(back, {1, 2}).AsInteger(), 42);
    try {
        t.SetAsOleVarArray(VarArrayCreate({1, 2, 0, 2}, varVariant));
        FAIL();
    } catch (const Exception &e) {
        EXPECT_STREQ(e.what(), "dimension lowbound must be 0");
    }
    EXPECT_THROW(t.SetAsOleVarArray(VarArrayOf({Variant(1)})), Exception);
}

TEST(nvFastArray, RawByteStringRoundTrip) {
    TnvFastArray t;
    t.ReDim(2, 3);
    t.SetColumnName(0, u"Id");
    t.SetColumnName(1, u"Name");
    for (uint32_t r = 0; r < 3; ++r) {
        t.SetData(Variant(int32_t(0)), r, Variant(int32_t(3 - r)));
        t.SetData(Variant(int32_t(1)), r, Variant(String(u"n") + String(1, char16_t(u'0' + r))));
    }
    t.Sort(Variant(int32_t(0)), false);
    const AnsiString raw = t.GetAsRawByteString();
    TnvFastArray u;
    u.SetAsRawByteString(raw);
    EXPECT_EQ(u.Columns(), 2);
    EXPECT_EQ(u.Rows(), 3);
    EXPECT_EQ(u.GetColumnName(1), u"Name");
    EXPECT_EQ(u.GetData(Variant(String(u"Name")), 0).AsString(), u"n2");
    EXPECT_EQ(u.Search(Variant(int32_t(0)), Variant(int32_t(3))), 2); // Sorted mark kept
    // Text cells come back as OLE strings (type 8); from then on the form is stable.
    const AnsiString again = u.GetAsRawByteString();
    EXPECT_EQ(again.size(), raw.size());
    TnvFastArray w;
    w.SetAsRawByteString(again);
    EXPECT_EQ(w.GetAsRawByteString(), again);

    // Columns without rows survive the round trip.
    TnvFastArray empty;
    empty.ReDim(2);
    u.SetAsRawByteString(empty.GetAsRawByteString());
    EXPECT_EQ(u.Columns(), 2);
    EXPECT_EQ(u.Rows(), 0);

    // Damaged forms give read errors.
    EXPECT_THROW(u.SetAsRawByteString(raw.substr(0, raw.size() - 3)), EReadError);
    AnsiString huge = raw;
    huge[2] = '\xFF';
    huge[3] = '\xFF';
    huge[4] = '\xFF';
    EXPECT_THROW(u.SetAsRawByteString(huge), EReadError);
    // 2^31 columns of 2^32-5 rows: a size check that multiplies first wraps to zero.
    EXPECT_THROW(u.SetAsRawByteString(AnsiString("\x13\x00\x00\x00\x00\x80"
                                                 "\x13\x00\xfb\xff\xff\xff",
                                                 12)),
                 EReadError);
    std::mt19937 rng(12);
    for (int i = 0; i < 5000; ++i) {
        AnsiString junk = raw;
        for (int k = 0; k < 2; ++k)
            junk[rng() % junk.size()] = char(rng());
        try {
            u.SetAsRawByteString(junk);
        } catch (const Exception &) {
        }
    }
}
