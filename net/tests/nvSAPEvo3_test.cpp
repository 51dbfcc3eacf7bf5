// SAP connections, function calls and table reads against the stand-in RFC library.
#include "net/nvSAPEvo3.h"
#include "net/tests/nvSAP_testing.h"

#include "foundation/nvExceptions.h"
#include "foundation/nvSysUtils.h"
#include "foundation/nvTypes.h"
#include "foundation/nvUnicode.h"

#include <gtest/gtest.h>

namespace nv {
namespace {

using saptest::CountJournal;
using saptest::Fake;

// Drives logons, function calls and table queries end to end, and checks both the values that come
// back and the library calls behind them. logon() supplies the connection settings, and the
// fixtures install the fake library, clear its journal and, for queries, fill a small table. A
// call takes its input from one function data object and fills another, while the journal shows
// what was really sent. The fake's counts of open connections and live containers show whether
// everything was released, so the lifetime of the objects in a test matters.
TnvSAPConnectionParameter logon(const String &password = u"secret") {
    TnvSAPConnectionParameter p;
    p.AsHost = u"sap.example";
    p.SysNr = u"00";
    p.Client = u"100";
    p.User = u"TESTER";
    p.Password = password;
    p.Lang = u"EN";
    return p;
}

// GoogleTest builds a new fixture for each test, so the journal starts empty each time. Counts
// such as "one RfcOpenConnection" depend on that, as the fake itself is shared by all tests.
struct SapFixture : ::testing::Test {
    SapFixture() {
        saptest::UseFakeLibrary();
        Fake().SetJournal(1);
        Fake().ClearJournal();
    }
    std::string journal() const { return Fake().Journal(); }
};

using saptest::failure;

TEST_F(SapFixture, CreateSetsTheSystemNumberWithoutLeadingZeros) {
    // The first element spells out std::pair because the list takes its type from it; plain braces
    // alone could not give one.
    for (const auto &[nr, want] : {std::pair{0, "0"}, {12, "12"}, {7, "7"}}) {
        TnvSAP sap(u"100", u"host", u"TESTER", u"secret", nr, u"EN");
        String msg;
        ASSERT_TRUE(sap.Connection()->Test(msg)) << StringToUtf8(msg);
        // The blank after the number matters: " sysnr=0 " does not match "sysnr=00 ", so a leading
        // zero would fail the test.
        EXPECT_NE(journal().find(std::string(" sysnr=") + want + " "), std::string::npos);
    }
    // The caller owns the object from CreateExt. Here the system number is a text and keeps its
    // leading zero, unlike the number passed to the constructor.
    std::unique_ptr<TnvSAP> ext(TnvSAP::CreateExt(u"R3X", u"100", u"01", u"app", u"msg", u"GRP",
                                                  u"/H/router", u"TESTER", u"secret", u"DE"));
    String msg;
    ASSERT_TRUE(ext->Connection()->Test(msg));
    // All twelve settings are passed, even those left unset, such as trace and codepage, which
    // arrive empty.
    EXPECT_NE(journal().find("RfcOpenConnection 12 ashost=app sysnr=01 client=100 user=TESTER "
                             "passwd=secret lang=DE group=GRP mshost=msg trace= codepage= "
                             "saprouter=/H/router r3name=R3X"),
              std::string::npos);
}

TEST_F(SapFixture, TestReportsLogonFailuresWithoutThePassword) {
    TnvSapConnection good(logon());
    // Starts with a text in it to show that a successful test empties the message.
    String msg = u"stale";
    EXPECT_TRUE(good.Test(msg));
    EXPECT_EQ(msg, u"");
    EXPECT_EQ(Fake().OpenConnections(), 0); // the test connection is closed again

    TnvSapConnection bad(logon(u"wrong-pw-123"));
    // Test returns False and fills the message where Execute raises for the same failure.
    EXPECT_FALSE(bad.Test(msg));
    EXPECT_EQ(StringToUtf8(msg),
              "Rfc_Logon_Failure - Name or password is incorrect (repeat logon)");
    EXPECT_EQ(StringToUtf8(msg).find("wrong-pw-123"), std::string::npos);
    EXPECT_EQ(Fake().OpenConnections(), 0);
}

TEST_F(SapFixture, ExecuteSendsAndReadsEveryType) {
    {
        // The inner block ends the life of sap before the last check, which expects its connection
        // to be closed.
        TnvSAP sap(logon());
        TnvSapFunctionData req, resp;
        req.SetParameter(u"I_CHAR", Variant(u"Grüße"));
        // Noon is added on purpose: a date parameter must be sent as 20240131 without the time.
        req.SetParameter(u"I_DATE", Variant::FromDateTime(EncodeDate(2024, 1, 31) + 0.5));
        req.SetParameter(u"I_TIME", Variant(u"235959"));
        req.SetParameter(u"I_NUM", Variant(u"0000000042"));
        req.SetParameter(u"I_FLOAT", Variant(2.25));
        req.SetParameter(u"I_INT", Variant(int32_t(7)));
        req.SetParameter(u"I_INT2", Variant(int32_t(-300)));
        req.SetParameter(u"I_INT1", Variant(int32_t(12)));
        req.SetParameter(u"I_BCD", Variant(u"-12.50"));
        req.SetParameter(u"I_INT8", Variant(int64_t(9000000000)));
        req.SetParameter(u"I_BOOL", Variant(true));
        // Names are compared with their letter case, so this is stored beside I_CHAR instead of
        // replacing it.
        req.SetParameter(u"i_char", Variant(u"other case is not sent"));
        // A name the function does not have is skipped without an error, unlike an unknown field
        // of a structure, which raises.
        req.SetParameter(u"I_UNKNOWN", Variant(u"not a parameter"));
        req.SetParameter(u"IS_PERSON", u"NAME", Variant(u"Ada"));
        req.SetParameter(u"IS_PERSON", u"BIRTH", Variant::FromDateTime(EncodeDate(1815, 12, 10)));
        // Five characters, two of them control codes: the x after \x02 is no hex digit and ends
        // the escape. The journal must show 5 bytes.
        req.SetParameter(u"IS_PERSON", u"RAW", Variant(u"\x01\x02xyz"));
        req.SetParameter(u"IT_ITEMS", u"POS", 0, Variant(int32_t(10)));
        req.SetParameter(u"IT_ITEMS", u"TEXT", 0, Variant(u"first"));
        // The rows are filled unevenly: row 0 has no PRICE and row 1 no TEXT, so unset cells have
        // to pass through the call as well.
        req.SetParameter(u"IT_ITEMS", u"POS", 1, Variant(int32_t(20)));
        req.SetParameter(u"IT_ITEMS", u"PRICE", 1, Variant(3.5));
        ASSERT_TRUE(sap.Functions()->Execute(u"Z_NV_ECHO", req, resp));

        const std::string j = journal();
        // Values go out as SAP text whatever their type, integers and floats included; only the
        // byte field uses RfcSetBytes.
        EXPECT_NE(j.find("RfcSetString I_DATE=20240131\n"), std::string::npos);
        EXPECT_NE(j.find("RfcSetString I_BOOL=X\n"), std::string::npos);
        EXPECT_NE(j.find("RfcSetString I_INT=7\n"), std::string::npos);
        EXPECT_NE(j.find("RfcSetString I_FLOAT=2.25\n"), std::string::npos);
        EXPECT_NE(j.find("RfcSetBytes RAW 5\n"), std::string::npos);
        EXPECT_EQ(j.find("other case"), std::string::npos);
        EXPECT_EQ(j.find("I_UNKNOWN"), std::string::npos);
        EXPECT_EQ(j.find("RfcGetString E_OBJ"), std::string::npos); // objects are not read
        EXPECT_EQ(j.find("C_COUNT"), std::string::npos); // changing: neither sent nor read

        struct Want {
            const char16_t *name;
            uint16_t vt;
            const char *text;
        };
        // The expected text is made by VarToStr so that it follows the same date format. It needs
        // a named string because the table below keeps only a pointer to its characters.
        const std::string jan31 =
            StringToUtf8(VarToStr(Variant::FromDateTime(EncodeDate(2024, 1, 31))));
        const Want wants[] = {
            {u"E_CHAR", varUString, "Grüße"},
            {u"E_DATE", varDate, jan31.c_str()},
            {u"E_NUM", varUString, "0000000042"},
            {u"E_FLOAT", varDouble, "2.25"},
            {u"E_INT", varInteger, "7"},
            {u"E_INT2", varSmallint, "-300"},
            {u"E_INT1", varShortInt, "12"},
            {u"E_BCD", varDouble, "-12.5"}, // packed decimals are kept as doubles
            {u"E_INT8", varInt64, "9000000000"},
            {u"E_BOOL", varUString, "X"},
        };
        // Type and text are both checked, as the text alone would not tell a varInteger from a
        // varInt64.
        for (const Want &w : wants) {
            const Variant v = resp.GetParameter(w.name);
            EXPECT_EQ(v.VType(), w.vt) << StringToUtf8(w.name);
            EXPECT_EQ(StringToUtf8(VarToStr(v)), w.text) << StringToUtf8(w.name);
        }
        // The time of day on day 0.
        EXPECT_DOUBLE_EQ(resp.GetParameter(u"E_TIME").AsDouble(), 86399.0 / 86400.0);
        EXPECT_EQ(VarToStr(resp.GetParameter(u"ES_PERSON", u"NAME")), u"Ada");
        EXPECT_DOUBLE_EQ(resp.GetParameter(u"ES_PERSON", u"BIRTH").AsDouble(),
                         EncodeDate(1815, 12, 10));
        // The table still belongs to resp, so the pointer is good only while resp keeps it.
        TnvSapTable *items = resp.GetTable(u"ET_ITEMS");
        ASSERT_EQ(items->GetRowCount(), 2u);
        EXPECT_EQ(items->Columns().GetColumn(Variant(u"POS"))->VarType, varInteger);
        EXPECT_EQ(resp.GetParameter(u"ET_ITEMS", u"POS", 1).AsInteger(), 20);
        EXPECT_EQ(VarToStr(resp.GetParameter(u"ET_ITEMS", u"TEXT", 0)), u"first");
        EXPECT_DOUBLE_EQ(resp.GetParameter(u"ET_ITEMS", u"PRICE", 1).AsDouble(), 3.5);
        EXPECT_EQ(VarToStr(resp.GetParameter(u"T_LOG", u"LINE", 0)), u"echo done");
        EXPECT_EQ(Fake().LiveContainers(), 0);  // probe and call containers destroyed
        EXPECT_EQ(Fake().OpenConnections(), 1); // the function keeps its connection
    }
    EXPECT_EQ(Fake().OpenConnections(), 0);
}

TEST_F(SapFixture, UnsentValuesAndInitialDates) {
    TnvSAP sap(logon());
    TnvSapFunctionData req, resp;
    for (const Variant &v : {Variant(false), Variant(), Null(), Variant(u"")})
        req.SetParameter(u"I_BOOL", v), req.SetParameter(u"I_CHAR", v);
    ASSERT_TRUE(sap.Functions()->Execute(u"Z_NV_ECHO", req, resp));
    // Nothing is sent for a value whose text is empty; the function then works with the
    // parameter's initial value.
    EXPECT_EQ(journal().find("RfcSetString I_"), std::string::npos);
    // An initial export date is Null; an unsent Boolean is False.
    EXPECT_TRUE(resp.GetParameter(u"E_DATE").IsNull());
    EXPECT_EQ(VarToStr(resp.GetParameter(u"E_BOOL")), u"");
    // The response holds only the last call's values.
    resp.SetParameter(u"LEFTOVER", Variant(1));
    // Execute has to clear the response first, or the value just added would outlive the call.
    ASSERT_TRUE(sap.Functions()->Execute(u"Z_NV_ECHO", req, resp));
    EXPECT_TRUE(resp.GetParameter(u"LEFTOVER").IsEmpty());
    EXPECT_EQ(CountJournal("RfcOpenConnection"), 1); // one connection for both calls
}

TEST_F(SapFixture, LibraryErrorsRaiseWithTheirCodeName) {
    TnvSAP sap(logon());
    TnvSapFunctionData req, resp;
    EXPECT_EQ(failure([&] { sap.Functions()->Execute(u"Z_MISSING", req, resp); }),
              "Rfc_Abap_Runtime_Failure - Function module \"Z_MISSING\" not found");
    // The text is passed on unchecked and it is the library that refuses it, so the error carries
    // the library's code and message.
    req.SetParameter(u"I_INT", Variant(u"seven"));
    EXPECT_EQ(failure([&] { sap.Functions()->Execute(u"Z_NV_ECHO", req, resp); }),
              "Rfc_Conversion_Failure - Cannot convert 'seven' to an integer");
    // The failure came while the parameters were being set, after the function container was made;
    // it must be destroyed on that path too.
    EXPECT_EQ(Fake().LiveContainers(), 0);
    // Without this the bad I_INT would still be in the request for the next call.
    req.Clear();
    req.SetParameter(u"IS_PERSON", u"NOFIELD", Variant(u"x"));
    EXPECT_EQ(failure([&] { sap.Functions()->Execute(u"Z_NV_ECHO", req, resp); }),
              "Rfc_Invalid_Parameter - field 'NOFIELD' not found");
    // Creating the object does not log on yet. The request still holds the unknown field, but the
    // logon comes first and its error is the one raised.
    TnvSAP badLogon(logon(u"nope-secret"));
    const std::string text =
        failure([&] { badLogon.Functions()->Execute(u"Z_NV_ECHO", req, resp); });
    EXPECT_EQ(text, "Rfc_Logon_Failure - Name or password is incorrect (repeat logon)");
}

// The base fixture is built first, so the fake library is in place before the table is defined.
// The members are also made before this constructor's body runs, which works because sap connects
// only when it is used.
struct QueryFixture : SapFixture {
    QueryFixture() {
        Fake().ClearTables();
        // Each field is given as name, type letter and length; the rows below list their values in
        // this order, parted by tabs.
        Fake().DefineTable("ZMAT", "MATNR:C:10,ERSDA:D:8,MENGE:P:8,ANZ:I:4,ZEIT:T:6,RAW:g:4,"
                                   "NOTE:C:20");
        Fake().AddRow("ZMAT", "M1\t20240131\t12.5\t3\t235959\tzz\tfirst note");
        // The row of edge values: an initial date, negative numbers, midnight and an empty last
        // field.
        Fake().AddRow("ZMAT", "M2\t00000000\t-1.25\t-4\t000000\tzz\t");
        Fake().AddRow("ZMAT", "M3\t20000101\t0\t0\t120000\tzz\tthird");
    }
    TnvSAP sap{logon()};
    TnvSapTable result;
    // An empty field list asks for all fields, and a max of 0 sets no limit. The same result table
    // serves every query of a test.
    bool query(const String &cond, std::vector<String> fields, int32_t max = 0) {
        return sap.ReadTables()->Query(u"ZMAT", cond, fields, result, max, u"Z_NV_READ_TABLE");
    }
};

TEST_F(QueryFixture, ReadsTypedColumns) {
    ASSERT_TRUE(query(u"", {}));
    ASSERT_EQ(result.GetRowCount(), 3u);
    // "RAW" (type g) adds no column; later fields keep their positions.
    ASSERT_EQ(result.GetColCount(), 6);
    // NOTE is the seventh field but the sixth column, so its column index is 5 while its cells lie
    // at position 6. From RAW on, column index and cell position differ by one.
    EXPECT_EQ(result.Columns().GetColumn(Variant(int32_t(5)))->Name, u"NOTE");
    const struct {
        int col;
        uint16_t vt;
    } types[] = {{0, varString}, {1, varDate}, {2, varDouble}, {3, varInteger}, {4, varDate}};
    for (const auto &t : types)
        EXPECT_EQ(result.Columns().GetColumn(Variant(int32_t(t.col)))->VarType, t.vt) << t.col;
    EXPECT_EQ(VarToStr(result.GetCell(Variant(int32_t(0)), 0)), u"M1");
    EXPECT_DOUBLE_EQ(result.GetCell(Variant(int32_t(1)), 0).AsDouble(), EncodeDate(2024, 1, 31));
    // An initial date is the date 0 here, not Null.
    const Variant initial = result.GetCell(Variant(int32_t(1)), 1);
    // A function's export parameter gives Null for the same initial date, so code reading query
    // results has to look for 0 instead.
    EXPECT_EQ(initial.VType(), varDate);
    EXPECT_EQ(initial.AsDouble(), 0.0);
    EXPECT_DOUBLE_EQ(result.GetCell(Variant(int32_t(2)), 1).AsDouble(), -1.25);
    EXPECT_EQ(result.GetCell(Variant(int32_t(3)), 1).AsInt64(), -4);
    // The cell is wider than its column says: the column is varInteger, the value varInt64.
    EXPECT_EQ(result.GetCell(Variant(int32_t(3)), 1).VType(), varInt64);
    EXPECT_DOUBLE_EQ(result.GetCell(Variant(int32_t(4)), 0).AsDouble(), 86399.0 / 86400.0);
    // The cells of fields after the skipped one lie at their field positions.
    EXPECT_EQ(VarToStr(result.GetCell(Variant(int32_t(6)), 0)), u"first note");
    EXPECT_EQ(VarToStr(result.GetCell(Variant(int32_t(6)), 1)), u"");
}

TEST_F(QueryFixture, FieldsConditionsAndLimits) {
    ASSERT_TRUE(query(u"MATNR = 'M3'", {u"NOTE", u"MATNR"}));
    ASSERT_EQ(result.GetRowCount(), 1u);
    // Columns follow the order of the request, not that of the table, where MATNR comes first.
    EXPECT_EQ(result.Columns().GetColumn(Variant(int32_t(0)))->Name, u"NOTE");
    EXPECT_EQ(VarToStr(result.GetCell(Variant(int32_t(0)), 0)), u"third");
    EXPECT_EQ(VarToStr(result.GetCell(Variant(int32_t(1)), 0)), u"M3");
    // A query cleared the table before; a limit caps the rows.
    ASSERT_TRUE(query(u"", {u"MATNR"}, 2));
    // Three rows match, and the limit of 2 cuts off the last.
    EXPECT_EQ(result.GetRowCount(), 2u);
    EXPECT_EQ(result.GetColCount(), 1);
    // No rows: no columns either.
    ASSERT_TRUE(query(u"MATNR = 'NONE'", {u"MATNR"}));
    EXPECT_EQ(result.GetRowCount(), 0u);
    EXPECT_EQ(result.GetColCount(), 0);
    // An exception raised by the function module itself arrives with its key as the message.
    EXPECT_EQ(failure([&] { query(u"", {u"NOFIELD"}); }), "Rfc_Abap_Exception - FIELD_NOT_VALID");
    // The read-table object keeps its own connection; each call's function closes its own.
    EXPECT_EQ(Fake().OpenConnections(), 1);
}

TEST_F(QueryFixture, LongConditionsAreSentInRowsOf72) {
    const String cond = u"MATNR = 'M1' AND NOTE = 'first note' AND MENGE = '12.5' AND "
                        u"ANZ = '3' AND ZEIT = '235959' AND ERSDA = '20240131'";
    // Guards the test itself: a condition of up to 72 characters would fit one row and prove
    // nothing about splitting.
    ASSERT_GT(cond.size(), 100u);
    ASSERT_TRUE(query(cond, {u"MATNR"}));
    // The module sees the whole condition and finds the row.
    EXPECT_NE(journal().find("condition " + StringToUtf8(cond) + "\n"), std::string::npos);
    // Every part of the condition must hold for M1, so a piece damaged at a row boundary could
    // lose the match.
    ASSERT_EQ(result.GetRowCount(), 1u);
    EXPECT_EQ(VarToStr(result.GetCell(Variant(int32_t(0)), 0)), u"M1");
}

} // namespace
} // namespace nv
