// SAP data classes and the conversions between Variants and SAP texts.
#include "net/nvSAPEvo3.h"
#include "net/tests/nvSAP_testing.h"

#include "foundation/nvDateTime.h"
#include "foundation/nvExceptions.h"
#include "foundation/nvSysUtils.h"
#include "foundation/nvTypes.h"
#include "foundation/nvUnicode.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace nv {
namespace {

using saptest::failure;

// Checks the SAP data classes on their own, with no RFC library and no connection. The helper
// tests run tables of cases through the conversions, from Variant to SAP text and back, and
// through the mapping of RFC types to Variant types. The other tests fill tables, function data,
// parameter lists and split conditions, then read them back to pin down how they grow, what they
// keep and which message a wrong name or row raises. Each test builds its own objects, so their
// order does not matter.
TEST(SapHelper, VariantsToSapText) {
    const struct {
        Variant v;
        const char16_t *want;
    } cases[] = {
        {Variant(int32_t(7)), u"7"},
        {Variant(int64_t(-9000000000)), u"-9000000000"},
        {Variant(uint8_t(200)), u"200"},
        {Variant(2.5), u"2.50"},
        {Variant(1.23456), u"1.2346"},
        {Variant::FromCurrency(123400), u"12.34"},
        {Variant::FromDateTime(EncodeDate(2024, 1, 31) + 0.75), u"20240131"},
        {Variant(true), u"X"},
        {Variant(false), u""},
        {Variant(u"Ünïcode text"), u"Ünïcode text"},
        {Variant(), u""},
        {Null(), u""},
    };
    // No target type is passed, so the Variant's own type picks the form. A double has at least
    // two decimals (2.5 gives 2.50) and is rounded to four (1.23456 gives 1.2346). A currency
    // counts ten-thousandths, so 123400 is 12.34. The date loses its 0.75 of a day.
    for (const auto &c : cases)
        EXPECT_EQ(TnvSapHelper::VarToSapStr(c.v), c.want) << StringToUtf8(c.want);
}

TEST(SapHelper, SapTextToVariants) {
    const double jan31 = EncodeDate(2024, 1, 31);
    // A time is a fraction of a day: 86399 seconds over 86400. The divisor must be floating point,
    // since integer division would give 0.
    const double lastSecond = (23 * 3600 + 59 * 60 + 59) / 86400.0;
    const struct {
        const char16_t *text;
        uint16_t varType;
        RfcType rfc;
        Variant want;
    } cases[] = {
        {u"00000000", varDate, RfcType_Date, Null()},
        {u"20240131", varDate, RfcType_Date, Variant::FromDateTime(jan31)},
        {u"235959", varDate, RfcType_Time, Variant::FromDateTime(lastSecond)},
        {u"x", varBoolean, RfcType_Char, Variant(true)},
        {u" ", varBoolean, RfcType_Char, Variant(false)},
        {u"", varInteger, RfcType_Int, Variant(int32_t(0))},
        {u"abc", varInteger, RfcType_Int, Variant(int32_t(-1))},
        {u"42  ", varInteger, RfcType_Int, Variant(int32_t(42))},
        {u"70000", varSmallint, RfcType_Int2, Variant(int16_t(4464))},
        {u"-5", varShortInt, RfcType_Int1, Variant(int8_t(-5))},
        {u"9000000000", varInt64, RfcType_Int8, Variant(int64_t(9000000000))},
        {u"1.5", varDouble, RfcType_Float, Variant(1.5)},
        {u"12.34567", varCurrency, RfcType_Float, Variant::FromCurrency(123457)},
        {u"-12.50", GetBcdVarType(), RfcType_Bcd, Variant(-12.5)},
        {u"1.2.3", GetBcdVarType(), RfcType_Bcd, Null()},
        {u"text\t \r\n", varUString, RfcType_Char, Variant(u"text")},
    };
    // Numbers that do not fit or parse do not raise here: 70000 as a 16-bit value wraps to 70000 -
    // 65536 = 4464, and "abc" gives -1 while an empty text gives 0. The currency 12.34567 is
    // 123456.7 ten-thousandths and rounds to 123457. Date and time share varDate, so the RFC type
    // must tell them apart.
    for (const auto &c : cases) {
        const Variant got = TnvSapHelper::SapStrToVar(c.text, c.varType, c.rfc);
        // The type is compared as well because the text hides it: 42 prints the same from an
        // integer of any width.
        EXPECT_EQ(got.VType(), c.want.VType()) << StringToUtf8(c.text);
        EXPECT_EQ(VarToStr(got), VarToStr(c.want)) << StringToUtf8(c.text);
    }
    // Bytes come back as an 8-bit string.
    EXPECT_EQ(TnvSapHelper::SapStrToVar(u"ab", varByte, RfcType_Byte).VType(), varString);
}

TEST(SapHelper, CurrencyBeyondItsRangeRaisesTheOverflowError) {
    // The largest currency is about 9.2e14; the text of a fuzz run read as a double is far
    // beyond it (once converted out of range).
    std::ifstream in(std::string(NV_TESTDATA_DIR) +
                         "/fuzz/net_saptext/regress_currency_beyond_int64.txt",
                     std::ios::binary);
    // An iterator made from {} marks the end of the stream, so this reads the whole file byte by
    // byte.
    const std::string probe((std::istreambuf_iterator<char>(in)), {});
    // A file that cannot be opened also gives an empty string; stopping here keeps the test from
    // trying the wrong text.
    ASSERT_FALSE(probe.empty());
    // Currency is an int64 of ten-thousandths: 1e15 would need 1e19, above the int64 limit of
    // about 9.22e18.
    for (const String &text : {AnsiToString(probe), String(u"1e15"), String(u"-1e15")})
        EXPECT_THROW(TnvSapHelper::SapStrToVar(text, varCurrency, RfcType_Float),
                     EVariantOverflowError)
            << StringToUtf8(text);
    // Just inside the range: 9e14 times 10000 is 9e18, which still fits.
    EXPECT_EQ(
        TnvSapHelper::SapStrToVar(u"900000000000000", varCurrency, RfcType_Float).AsCurrency(),
        Currency(9000000000000000000));
}

TEST(SapHelper, RfcTypeToVariantType) {
    const std::pair<RfcType, uint16_t> cases[] = {
        {RfcType_Date, varDate},           {RfcType_Time, varDate},
        {RfcType_Bcd, GetBcdVarType()},    {RfcType_DecF16, GetBcdVarType()},
        {RfcType_DecF34, GetBcdVarType()}, {RfcType_Byte, varByte},
        {RfcType_Float, varDouble},        {RfcType_Int, varInteger},
        {RfcType_Int2, varSmallint},       {RfcType_Int1, varShortInt},
        {RfcType_Int8, varInt64},          {RfcType_Char, varUString},
        {RfcType_Num, varUString},         {RfcType_Structure, varUString},
    };
    // The mapping is not reversible: dates and times both give varDate, and characters, numeric
    // texts and structures all give varUString.
    for (const auto &[rfc, vt] : cases)
        EXPECT_EQ(TnvNwSapHelper::GetVarTypeFromNwSapClientType(rfc), vt) << rfc;
}

TEST(SapTable, CellsGrowTheTableAndColumnsAreFoundByName) {
    TnvSapTable t;
    // Reading a cell grows the table as writing does.
    EXPECT_TRUE(t.GetCell(Variant(int32_t(0)), 10).IsEmpty());
    // Rows count from 0, so touching row 10 makes eleven.
    EXPECT_EQ(t.GetRowCount(), 11u);
    // Writing by an unknown name adds the column with the value's type.
    t.SetCell(Variant(u"QTY"), 2, Variant(int32_t(5)));
    // Only the write by name added a column; the earlier read at position 0 grew the rows alone.
    ASSERT_EQ(t.GetColCount(), 1);
    EXPECT_EQ(t.Columns().GetColumn(Variant(u"QTY"))->VarType, varInteger);
    EXPECT_EQ(t.GetCell(Variant(u"QTY"), 2).AsInteger(), 5);
    EXPECT_EQ(failure([&] { t.GetCell(Variant(u"NOPE"), 0); }), "invalid column id");
    EXPECT_EQ(failure([&] { t.GetCell(Variant(int32_t(-1)), 0); }), "invalid column id");
    EXPECT_EQ(failure([&] { t.SetCell(Variant(u"QTY"), -1, Variant(1)); }), "invalid row id");
    // The column list names the missing column, while cell access reports only an invalid id.
    EXPECT_EQ(failure([&] { t.Columns().GetColumn(Variant(u"NOPE")); }), "column NOPE not found");
    EXPECT_THROW(t.Columns().GetColumn(Variant(int32_t(3))), EArgumentOutOfRangeException);
}

TEST(SapTable, RowCountKeepsOrEvensRows) {
    TnvSapTable t;
    t.Columns().Add(u"A", uint16_t(varUString));
    t.Columns().Add(u"B", uint16_t(varUString));
    // Writing by position needs no matching column: position 4 stretches row 0 to five cells
    // although only two columns exist.
    t.SetCell(Variant(int32_t(4)), 0, Variant(u"far"));
    t.SetCell(Variant(int32_t(0)), 1, Variant(u"near"));
    ASSERT_EQ(t.Row(0).size(), 5u);
    t.SetRowCount(2); // unchanged count: rows keep their lengths
    EXPECT_EQ(t.Row(0).size(), 5u);
    t.SetRowCount(3); // otherwise every row gets exactly the column count
    // Evening out cuts as well as fills: row 0 loses its cells from position 2 on, "far" among
    // them.
    EXPECT_EQ(t.Row(0).size(), 2u);
    EXPECT_EQ(t.Row(2).size(), 2u);
    t.SetRowCount(1);
    EXPECT_EQ(t.GetRowCount(), 1u);
}

TEST(SapTable, DeletingAColumnLeavesTheCells) {
    TnvSapTable t;
    t.SetCell(Variant(u"A"), 0, Variant(u"a"));
    t.SetCell(Variant(u"B"), 0, Variant(u"b"));
    // Cells are found by position, so B moves from position 1 to 0 and now names the cell written
    // under A.
    t.Columns().Delete(Variant(int32_t(0)));
    ASSERT_EQ(t.GetColCount(), 1);
    EXPECT_EQ(t.Columns().GetColumn(Variant(int32_t(0)))->Name, u"B");
    EXPECT_EQ(VarToStr(t.GetCell(Variant(int32_t(0)), 0)), u"a"); // cells stay
    EXPECT_EQ(VarToStr(t.GetCell(Variant(u"B"), 0)), u"a");
    // A column put in its own place stays alive.
    TnvSapTableColumn *b = t.Columns().GetColumn(Variant(u"B"));
    // Old and new column are the same object here; freeing the old one first would leave a dead
    // pointer in the list.
    t.Columns().SetColumn(Variant(int32_t(0)), b);
    EXPECT_EQ(t.Columns().GetColumn(Variant(int32_t(0)))->Name, u"B");
}

TEST(SapTable, LoadFromFileMakesRowsOf1024Bytes) {
    const auto dir = std::filesystem::temp_directory_path() / "nv_sap_load";
    std::filesystem::create_directories(dir);
    // 2049 bytes make two full rows and one of a single byte. An exact multiple adds no empty row
    // at the end, and an empty file gives no rows.
    const struct {
        size_t size;
        std::vector<size_t> rows;
    } cases[] = {{2049, {1024, 1024, 1}}, {1024, {1024}}, {0, {}}};
    for (const auto &c : cases) {
        const auto file = dir / ("f" + std::to_string(c.size));
        std::string bytes(c.size, '\0');
        // Steps of 7 modulo 256 reach every byte value, zero and line ends included, so reading
        // the file as text would show.
        for (size_t i = 0; i < c.size; ++i)
            bytes[i] = char(i * 7);
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before it is loaded.
        std::ofstream(file, std::ios::binary) << bytes;
        TnvSapTable t;
        t.LoadFromFile(Utf8ToString(file.string()));
        // Checked before the loop, because GetCell would grow a table that came out too short.
        ASSERT_EQ(t.GetRowCount(), c.rows.size()) << c.size;
        std::string back;
        for (size_t r = 0; r < c.rows.size(); ++r) {
            const Variant cell = t.GetCell(Variant(u"LINE"), int32_t(r));
            ASSERT_EQ(cell.VType(), varString);
            EXPECT_EQ(cell.RawAnsiString().size(), c.rows[r]);
            back += cell.RawAnsiString();
        }
        EXPECT_EQ(back, bytes);
        // Holds for the empty file too: the column is there even without rows.
        EXPECT_EQ(t.Columns().GetColumn(Variant(u"LINE"))->VarType, varString);
    }
    TnvSapTable t;
    EXPECT_EQ(failure([&] { t.LoadFromFile(Utf8ToString((dir / "missing").string())); }),
              "loading file exception");
    std::filesystem::remove_all(dir);
}

TEST(SapFunctionData, ParameterFormsByIndexCount) {
    TnvSapFunctionData d;
    d.SetParameter(u"P", Variant(int32_t(1)));
    EXPECT_EQ(d.GetParameter(u"P").AsInteger(), 1);
    EXPECT_TRUE(d.GetParameter(u"p").IsEmpty()); // letter case counts
    // Structures: missing gives Empty; a missing field raises.
    EXPECT_TRUE(d.GetParameter(u"S", u"F").IsEmpty());
    d.SetParameter(u"S", u"F", Variant(u"v"));
    EXPECT_EQ(VarToStr(d.GetParameter(u"S", u"F")), u"v");
    EXPECT_EQ(failure([&] { d.GetParameter(u"S", u"G"); }), "invalid column id");
    // Tables: row 5 of a new table gives 6 rows and a column of the unknown type.
    TnvSapTable *t = d.GetTable(u"T");
    t->Columns().Add(u"C", uint16_t(varInteger));
    d.SetParameter(u"T", u"C", 5, Variant(u"x"));
    EXPECT_EQ(t->GetRowCount(), 6u);
    // The write replaces the varInteger the column was added with.
    EXPECT_EQ(t->Columns().GetColumn(Variant(u"C"))->VarType, 13);
    EXPECT_EQ(VarToStr(d.GetParameter(u"T", u"C", 5)), u"x");
    EXPECT_EQ(failure([&] { d.SetParameter(u"T", u"C", -1, Variant(1)); }), "invalid row id");
    EXPECT_EQ(failure([&] { d.GetParameter(u"T", u"C", -2); }), "invalid row id");
    // Storing a table where it already is keeps it; another one replaces it.
    d.SetTable(u"T", t);
    EXPECT_EQ(d.GetTable(u"T"), t);
    EXPECT_EQ(t->GetRowCount(), 6u);
    auto *other = new TnvSapTable();
    // The data object takes the new table over, so the test does not delete it, nor does it touch
    // t again.
    d.SetTable(u"T", other);
    EXPECT_EQ(d.GetTable(u"T"), other);
    d.Clear();
    EXPECT_TRUE(d.Tables().empty());
    EXPECT_TRUE(d.Structures().empty());
    EXPECT_TRUE(d.GetParameter(u"P").IsEmpty());
}

TEST(SapParameters, ValueAndDescriptionAreKeptApart) {
    TnvSapParameters p;
    Rfc_Parameter_Desc desc{};
    desc.direction = Rfc_Import;
    desc.type = RfcType_Int;
    p.Add(u"A", Variant(int32_t(3)));
    p.SetDescription(u"A", desc);
    // Only the value changes, from 3 to 4; the description set before must survive.
    p.SetParam(u"A", Variant(int32_t(4)));
    TnvNetWeaverParameter rec;
    ASSERT_TRUE(p.Items().TryGetValue(u"A", rec));
    EXPECT_EQ(rec.Description.direction, Rfc_Import);
    EXPECT_EQ(rec.Value.AsInteger(), 4);
    p.SetDescription(u"B", desc);
    // Empty comes back both for B, which has only a description, and for C, which was never named,
    // so it does not tell whether a name is known.
    EXPECT_TRUE(p.GetParam(u"B").IsEmpty());
    EXPECT_TRUE(p.GetParam(u"C").IsEmpty());
}

TEST(SapOptions, LongConditionsSplitAtBlanks) {
    const String cond = u"MATNR = 'A0000000000000001' AND WERKS = '1000' AND LGORT = '0001' "
                        u"AND CHARG = 'B00000001'";
    const auto rows = SplitSapOptions(cond);
    ASSERT_GT(rows.size(), 1u);
    String joined;
    // The blank at a split belongs to neither row, so joining with one blank must give the
    // condition back exactly.
    for (const auto &r : rows) {
        EXPECT_LE(r.size(), 72u);
        joined += (joined.empty() ? u"" : u" ") + r;
    }
    EXPECT_EQ(joined, cond);
    // No text gives no rows, rather than one empty row.
    EXPECT_EQ(SplitSapOptions(u"").size(), 0u);
    EXPECT_EQ(SplitSapOptions(u"SHORT = 'X'"), std::vector<String>{u"SHORT = 'X'"});
    // A word longer than a row is cut.
    const auto cut = SplitSapOptions(String(100, u'W'));
    // 100 characters give a row of 72 and one of 28.
    ASSERT_EQ(cut.size(), 2u);
    EXPECT_EQ(cut[0].size(), 72u);
}

} // namespace
} // namespace nv
