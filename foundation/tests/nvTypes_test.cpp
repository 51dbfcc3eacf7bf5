// Shared types and TnvTypes' Variant side: type names, tests, conversions, text forms, BSON.
#include "foundation/nvExceptions.h"
#include "foundation/nvSysUtils.h"
#include "foundation/nvTypes.h"

#include <gtest/gtest.h>

using namespace nv;

namespace {

class nvTypesTest : public ::testing::Test {
protected:
    const ScopedFormatSettings german_{TFormatSettings::Create(u"de-DE")};
};

Variant DateVariant(int y, int m, int d, int h = 0, int n = 0, int s = 0, int ms = 0) {
    double dt = EncodeDate(y, m, d);
    return Variant::FromDateTime(dt + EncodeTime(h, n, s, ms));
}

} // namespace

TEST(nvTypes, SharedRecords) {
    TIdType id;
    EXPECT_EQ(id.Length, 0);
    id = std::string(40, 'A');
    EXPECT_EQ(id.Str(), std::string(32, 'A'));
    TnvQueueTasks tasks{nvQT_Export, nvQT_Move};
    EXPECT_EQ(tasks.Byte(), 9);
    EXPECT_TRUE(tasks.Contains(nvQT_Move));
    EXPECT_FALSE(tasks.Contains(nvQT_Pluvex));
    EXPECT_EQ(int(nvDBT_Informix), 12);
    EXPECT_EQ(int(nvDBT_SQLite), 13);
    EXPECT_EQ(int(nvLog_Unknown), 23);
    EXPECT_EQ(int(nvPDF_2_0), 19);
    EXPECT_EQ(int(nvHC_View), 21);
    TnvMetaField f;
    EXPECT_TRUE(f.VarValue.IsEmpty());
    EXPECT_EQ(f.Page, 0);
    EXPECT_TRUE(f.Alternatives.empty());
}

TEST(nvTypes, TypeNamesAndTests) {
    EXPECT_EQ(TnvTypes::GetVarTypeStr(21), u"UNKNOWN");
    EXPECT_EQ(TnvTypes::GetVarTypeStr(258), u"UCS4STR");
    EXPECT_EQ(TnvTypes::GetVarTypeStr(varArray | varInteger), u"UNKNOWN");
    EXPECT_EQ(TnvTypes::GetVarTypeStr(8192), u"ARRAY");
    EXPECT_EQ(TnvTypes::GetVarTypeFromStr(u" bool ", 0), 11);
    EXPECT_EQ(TnvTypes::GetVarTypeFromStr(u"real", 0), 5);
    EXPECT_EQ(TnvTypes::GetVarTypeFromStr(u"text", 99), 99);
    EXPECT_EQ(TnvTypes::GetVarTypeFromFieldDataType(nvFDT_Numeric), 8);
    EXPECT_EQ(TnvTypes::GetVarTypeFromFieldDataType(nvFDT_Currency), 6);

    Variant date = Variant::FromDateTime(45000);
    EXPECT_TRUE(TnvTypes::IsMathVariant(date));
    EXPECT_FALSE(TnvTypes::IsMathVarType(7));
    EXPECT_TRUE(TnvTypes::IsNumericVariant(Variant(uint8_t(1))));
    EXPECT_FALSE(TnvTypes::IsNumericVariant(Variant(1.0)));
    EXPECT_TRUE(TnvTypes::IsFloatVariant(Variant::FromCurrency(1)));
    EXPECT_TRUE(TnvTypes::IsStringVariant(Variant::FromAnsiString("a")));
    Variant s = u"x";
    EXPECT_FALSE(TnvTypes::IsStringVariant(Variant::ByRef(&s))); // full type code
    EXPECT_TRUE(TnvTypes::IsArrayVariant(VarArrayOf({1})));
    EXPECT_TRUE(TnvTypes::VarIsInitial(Null()));
    EXPECT_TRUE(TnvTypes::VarIsType(Variant(1), {5, 3}));
    EXPECT_FALSE(TnvTypes::VarIsType(Variant(1), {5, 20}));
}

TEST_F(nvTypesTest, NumberConversions) {
    EXPECT_EQ(TnvTypes::VarToInteger(Variant(u"2,5")), 2); // 2.5 to even
    EXPECT_EQ(TnvTypes::VarToInteger(Variant(3.5)), 4);
    EXPECT_EQ(TnvTypes::VarToInteger(Variant(u"12,5 EUR")), 12);
    EXPECT_DOUBLE_EQ(TnvTypes::VarToFloat(Variant(u"12,5 EUR")), 12.5);
    EXPECT_DOUBLE_EQ(TnvTypes::VarToFloat(Variant(u"1.234,56")), 1.234);
    EXPECT_DOUBLE_EQ(TnvTypes::VarToFloat(Variant(u"  -3e2x")), -300);
    EXPECT_DOUBLE_EQ(TnvTypes::VarToFloat(Variant(u"7e")), 7);
    EXPECT_DOUBLE_EQ(TnvTypes::VarToFloat(Variant(u"abc")), 0);
    EXPECT_FALSE(TnvTypes::VarToBoolean(Variant(u"True"))); // reads as 0
    EXPECT_TRUE(TnvTypes::VarToBoolean(Variant(u"1")));
    EXPECT_EQ(TnvTypes::VarToInteger(Variant(true)), 1);
    EXPECT_EQ(TnvTypes::VarToInteger(Null()), 0);
    EXPECT_EQ(TnvTypes::VarToInteger(Variant()), 0);
    EXPECT_EQ(TnvTypes::VarToInt64(Variant(uint32_t(3000000000u))), 3000000000LL);
    EXPECT_THROW(TnvTypes::VarToInteger(Variant(int64_t(1) << 40)), EVariantOverflowError);
    EXPECT_THROW(TnvTypes::VarToInteger(Variant(u"1e30")), EVariantOverflowError);
    EXPECT_THROW(TnvTypes::VarToInteger(VarArrayOf({1})), EVariantTypeCastError);
    EXPECT_EQ(TnvTypes::VarToInteger(Variant::FromCurrency(25000)), 2);
}

TEST_F(nvTypesTest, ArraysAndObjects) {
    Variant a = VarArrayCreate({1, 3}, varVariant);
    VarArrayPut(a, 5, {1});
    VarArrayPut(a, u"x", {3});
    TWideStringArray s = TnvTypes::VarArrayAsStringArray(a);
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[0], u"5");
    EXPECT_EQ(s[1], u"");
    EXPECT_EQ(s[2], u"x");
    try {
        TnvTypes::VarArrayAsStringArray(Variant(1));
        ADD_FAILURE();
    } catch (const Exception &e) {
        EXPECT_EQ(e.Message(), u"invalid array dimension");
    }
    EXPECT_THROW(TnvTypes::VarArrayAsStringArray(VarArrayCreate({0, 1, 0, 1}, varVariant)),
                 Exception);

    VarObject *obj = new VarObject;
    Variant ov = TnvTypes::ObjectToVar(obj);
    EXPECT_EQ(TnvTypes::VarToObject(ov), obj);
    EXPECT_EQ(TnvTypes::VarToIntObject(ov), reinterpret_cast<intptr_t>(obj));
    EXPECT_EQ(TnvTypes::VarToObject(Variant(int64_t(12345))), nullptr); // no wild address
}

TEST_F(nvTypesTest, TextForms) {
    const Variant dt = DateVariant(2023, 3, 15, 10, 30, 0, 250);
    EXPECT_EQ(TnvTypes::VarToStrExt(dt), u"2023-03-15 10:30:00");
    EXPECT_EQ(TnvTypes::VarToJSONStrExt(dt), u"2023-03-15T10:30:00.250Z");
    EXPECT_EQ(TnvTypes::VarToStrExt(DateVariant(2023, 3, 15)), u"2023-03-15");
    EXPECT_EQ(TnvTypes::VarToJSONStrExt(DateVariant(2023, 3, 15)), u"2023-03-15");
    EXPECT_EQ(TnvTypes::VarToStrExt(Variant::FromDateTime(0.5)), u"12:00:00");
    EXPECT_EQ(TnvTypes::VarToStrExt(Variant(2.5)), u"2.50");
    EXPECT_EQ(TnvTypes::VarToStrExt(Variant(1.0 / 3)), u"0.3333333");
    EXPECT_EQ(TnvTypes::VarToStrExt(Variant::FromCurrency(12346)), u"1.2346");
    EXPECT_EQ(TnvTypes::VarToStrExt(Variant(true)), u"True");
    EXPECT_EQ(TnvTypes::VarToStrExt(Null()), u"");
    EXPECT_EQ(TnvTypes::VarToStrExt(Variant(int64_t(-42))), u"-42");
    EXPECT_EQ(TnvTypes::VarToStrExt(Variant(u"a\"b")), u"a\"b");
    EXPECT_EQ(TnvTypes::VarToStrExt(VarArrayOf({1})), u""); // failure gives ""
    // The platform text of a double follows the process settings (comma in German).
    EXPECT_EQ(TnvTypes::VarToStr(Variant(2.5)), u"2,5");
    EXPECT_EQ(TnvTypes::VarToStr(Null()), u"");
}

TEST_F(nvTypesTest, StrToVarExt) {
    Variant v = TnvTypes::StrToVarExt(u"abc", 3);
    EXPECT_EQ(v.VType(), varInt64);
    EXPECT_EQ(v.AsInt64(), -1);
    EXPECT_TRUE(TnvTypes::StrToVarExt(u"", 1).IsNull());
    EXPECT_EQ(TnvTypes::StrToVarExt(u"x", 0).VType(), varUString);
    Variant b = TnvTypes::StrToVarExt(u"1", u"CDT_BOOLEAN");
    EXPECT_EQ(b.VType(), varBoolean);
    EXPECT_TRUE(b.AsBoolean());
    Variant f = TnvTypes::StrToVarExt(u"12,5", 5);
    EXPECT_EQ(f.VType(), varDouble);
    EXPECT_DOUBLE_EQ(f.AsDouble(), 12.5);
    EXPECT_DOUBLE_EQ(TnvTypes::StrToVarExt(u"zz", 6).AsDouble(), 0);
    Variant d = TnvTypes::StrToVarExt(u"15.03.2023", 7);
    EXPECT_EQ(d.VType(), varDate);
    EXPECT_DOUBLE_EQ(d.RawDouble(), EncodeDate(2023, 3, 15));
    EXPECT_DOUBLE_EQ(TnvTypes::StrToVarExt(u"2023-03-15 10:30:00", 7).RawDouble(),
                     DateVariant(2023, 3, 15, 10, 30).RawDouble());
    // A time-stamp string, and its round trip through the text form.
    EXPECT_DOUBLE_EQ(TnvTypes::StrToVarExt(u"000B4522h0240C840h", 7).RawDouble(),
                     DateVariant(2023, 3, 15, 10, 30).RawDouble());
    EXPECT_TRUE(TnvTypes::StrToVarExt(u"#0#0", 7).IsNull()); // invalid stamp: Null
    EXPECT_DOUBLE_EQ(TnvTypes::StrToVarExt(u"xyz", 7).RawDouble(), 0);
    const Variant dt = DateVariant(2023, 3, 15, 10, 30, 5);
    EXPECT_DOUBLE_EQ(TnvTypes::StrToVarExt(TnvTypes::VarToStrExt(dt), u"DATE").RawDouble(),
                     dt.RawDouble());
    EXPECT_EQ(TnvTypes::StrToVarExt(u"7", u"nonsense").VType(), varUString);
    EXPECT_EQ(TnvTypes::StrToVarExt(u"7", u"cdt_int").VType(), varUString); // exact "CDT_"
}

TEST_F(nvTypesTest, Bson) {
    auto toBson = [](const Variant &v) { return TnvTypes::VarToBsonValueByRef(v, false); };
    EXPECT_EQ(toBson(Null()).Type(), BsonType::Null);
    EXPECT_EQ(toBson(Variant(int16_t(5))).AsInt64(), 5);
    EXPECT_DOUBLE_EQ(toBson(Variant::FromCurrency(15000)).AsDouble(), 1.5);
    EXPECT_EQ(toBson(Variant(true)).AsBoolean(), true);
    EXPECT_EQ(toBson(Variant(u"x")).AsString(), u"x");
    // 1970-01-02 12:00 local value, no zone shift.
    EXPECT_EQ(toBson(Variant::FromDateTime(25570.5)).AsDateTime(), 86400000 + 43200000);
    EXPECT_EQ(toBson(VarArrayOf({1})).Type(), BsonType::Null); // failure
    const Variant dt = DateVariant(2023, 3, 15, 10, 30, 0, 250);
    const BsonValue iso = TnvTypes::VarToBsonValueByRef(dt, true);
    EXPECT_EQ(iso.AsString(), u"2023-03-15T10:30:00.250Z");
    Variant back = TnvTypes::BsonValueToVariantByRef(iso, varDate);
    EXPECT_EQ(back.VType(), varDate);
    EXPECT_NEAR(back.RawDouble(), dt.RawDouble(), 1e-9);
    EXPECT_DOUBLE_EQ(
        TnvTypes::BsonValueToVariant(BsonValue::FromString(u"abc"), varDate).RawDouble(), 0);

    auto toVar = [](const BsonValue &b, uint16_t vt = 0) {
        return TnvTypes::BsonValueToVariant(b, vt);
    };
    EXPECT_TRUE(toVar(BsonValue()).IsNull());
    EXPECT_TRUE(toVar(BsonValue::MakeDocument({{"a", BsonValue::FromInt32(1)}})).IsNull());
    EXPECT_TRUE(toVar(BsonValue::MakeArray({BsonValue::FromInt32(1)})).IsNull());
    Variant ts = toVar(BsonValue::FromTimestamp((uint64_t(1700000000) << 32) | 7));
    EXPECT_EQ(ts.VType(), varInteger);
    EXPECT_EQ(ts.AsInteger(), 1700000000);
    EXPECT_EQ(toVar(BsonValue::FromInt32(-3)).VType(), varInteger);
    EXPECT_EQ(toVar(BsonValue::FromInt64(1)).VType(), varInt64);
    Variant d = toVar(BsonValue::FromDateTime(86400000 + 43200000));
    EXPECT_EQ(d.VType(), varDate);
    EXPECT_DOUBLE_EQ(d.RawDouble(), 25570.5);
    EXPECT_TRUE(toVar(BsonValue::FromDateTime(INT64_MAX)).IsNull()); // beyond year 9999
    Variant bin = toVar(BsonValue::FromBinary({1, 2, 255}));
    EXPECT_EQ(bin.VType(), varArray | varByte);
    EXPECT_EQ(VarArrayHighBound(bin, 1), 2);
    EXPECT_EQ(VarArrayGet(bin, {2}).AsInteger(), 255);
    std::array<uint8_t, 12> oid{0x65, 0x0a, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0x01};
    EXPECT_EQ(toVar(BsonValue::FromObjectId(oid)).AsString(), u"650a0000000000000000ff01");
    EXPECT_EQ(toVar(BsonValue::FromString(std::string("caf\xC3\xA9"))).AsString(), u"café");
    EXPECT_TRUE(toVar(BsonValue::OfType(BsonType::MinKey)).IsNull());
}

// Row cells come from kept blocks once a table was freed: a table built again in the same
// shape starts with default cells, and rows copy, move and swap between tables as before.
TEST(TnvTypesTable, CellsOfARebuiltTableStartEmpty) {
    const auto build = [](int rows, int cols) {
        TnvMetaTableData t;
        t.Rows.resize(size_t(rows));
        for (TnvMetaTableDataRow &r : t.Rows)
            r.Columns.resize(size_t(cols));
        return t;
    };
    {
        TnvMetaTableData t = build(200, 10);
        for (TnvMetaTableDataRow &r : t.Rows)
            for (TnvMetaTableDataColumnField &c : r.Columns) {
                c.Value = Variant(String(u"a long text that needs a block of its own"));
                c.Confidence = 55;
                c.Page = 3;
                c.Zone.Left = 1;
                c.Zone.Height = 2;
            }
    }
    TnvMetaTableData again = build(200, 10);
    for (const TnvMetaTableDataRow &r : again.Rows) {
        ASSERT_EQ(r.Columns.size(), 10u);
        for (const TnvMetaTableDataColumnField &c : r.Columns) {
            EXPECT_TRUE(c.Value.IsEmpty());
            EXPECT_EQ(c.Confidence, 0);
            EXPECT_EQ(c.Page, 0);
            EXPECT_EQ(c.Zone.Left, 0);
            EXPECT_EQ(c.Zone.Height, 0);
        }
    }
    again.Rows[0].Columns[1].Value = Variant(int32_t(7));
    TnvMetaTableData other = build(2, 3);
    other.Rows[1] = again.Rows[0];
    EXPECT_EQ(other.Rows[1].Columns.size(), 10u);
    EXPECT_EQ(other.Rows[1].Columns[1].Value.AsInteger(), 7);
    std::swap(other.Rows[0].Columns, again.Rows[0].Columns);
    EXPECT_EQ(other.Rows[0].Columns[1].Value.AsInteger(), 7);
    EXPECT_EQ(again.Rows[0].Columns.size(), 3u);
    TnvMetaTableDataColumn moved = std::move(other.Rows[0].Columns);
    EXPECT_EQ(moved.size(), 10u);
    // Rows longer than the kept sizes take their blocks from the system.
    TnvMetaTableData wide = build(2, 500);
    EXPECT_TRUE(wide.Rows[1].Columns[499].Value.IsEmpty());
}
