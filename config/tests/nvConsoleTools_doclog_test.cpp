// The document log on SQLite and MariaDB: rows of "nv_log" with their fixed and "META_"
// columns, the level filter, "nv_meta" by log type, retention and the switches from the tree.
#include "config/nvConfigManager.h"
#include "config/nvConfigSeams.h"
#include "config/nvConsoleTools.h"

#include "foundation/nvSysUtils.h"
#include "foundation/nvUnicode.h"
#include "platform/db/nvDbDataLink.h"
#include "platform/db/nvDbSchema.h"

#include "nvConfigManager_testing.h"
#include "nvDbTestServer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

using namespace nv;
using cfgtest::Backend;

namespace {

// Lets configuration tree objects created without a connection string use ConnectionString
// (the installation's database of the test) while the returned scope lives.
std::unique_ptr<ScopedSeamOverride<TnvConfigSeams>>
SetTreeConnection(const std::string &ConnectionString) {
    // Both lambdas below capture the settings by value, so the reader stays valid after this
    // function has returned.
    TnvConfigDbSettings settings;
    settings.ReconnectDelayMs = 0;
    settings.ConnectionString = Utf8ToString(ConnectionString);
    return std::make_unique<ScopedSeamOverride<TnvConfigSeams>>(
        ConfigSeams(),
        [settings](TnvConfigSeams &s) { s.DbSettingsReader = [settings] { return settings; }; });
}

// The tests change the document log's switches by writing to this node.
constexpr const char16_t *kCommonNode = u"/norvik/Software/Basics/Common";

// Writes one setting of the common node (value text and data type); false with the tree's
// message in Error.
bool WriteCommonSetting(const std::string &ConnectionString, const String &Name,
                        const String &Value, const String &DataType, String &Error) {
    TnvConfigManager cm(false, Utf8ToString(ConnectionString), u"nv_configuration");
    const bool ok = cm.write_property_text(kCommonNode, Name, TnvConfigText{Value, DataType});
    // The message belongs to the manager, which ends with this function, so it is copied out on
    // success as well as on failure.
    Error = cm.Message;
    return ok;
}

// The stored text of a setting of the common node; Missing when it does not exist.
String ReadCommonSetting(const std::string &ConnectionString, const String &Name,
                         const String &Missing) {
    TnvConfigManager cm(false, Utf8ToString(ConnectionString), u"nv_configuration");
    const auto v =
        cm.read_property_text(kCommonNode, Name, TnvConfigText{Missing, u"UCS2STR"}, false);
    // Missing serves as the default of the read and also as the answer when the read gives
    // nothing. Pass a text that cannot be a real value, or the two cases look alike.
    return v ? v->Value : Missing;
}

// Gives each test a temporary installation and empty tables on the backend given as the parameter.
// The tests write through TnvConsoleTools and check the rows through the separate connection c_,
// so they see what really reached the database.
class DocLogTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/nv-doclog-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        // The SQLite file lies in the temporary folder and goes away with it, whereas the MariaDB
        // server is shared and keeps its tables from one test to the next.
        if (GetParam() == Backend::SQLite) {
            cs_ = "Provider=SQLite;Data Source=" + dir_ + "/system.db";
        } else {
            try {
                cs_ = db::test::MariaDbServer::shared().connection_string();
            } catch (const std::exception &e) {
                // Turns the exception into a test failure with its text and leaves SetUp, so the
                // test body is not run.
                FAIL() << e.what();
            }
        }
        // An installation whose data link names the test database.
        std::filesystem::create_directories(dir_ + "/sys/cfg");
        std::filesystem::create_directories(dir_ + "/registry");
        // The data link and the override below name the same database, so the log and the settings
        // tree both work on the one that c_ checks.
        db::DataLink::write(dir_ + "/sys/cfg/nvsyscfg.udl", cs_);
        ::setenv("NORVIK_REGISTRY", (dir_ + "/registry").c_str(), 1);
        ::setenv("ZUDUVOVEV", (dir_ + "/sys").c_str(), 1);
        tree_ = SetTreeConnection(cs_);

        c_ = std::make_unique<db::Connection>(cs_);
        c_->open();
        // Needed for the shared server, where rows and added "META_" columns of an earlier test
        // would otherwise remain.
        for (const char *t : {"nv_log", "nv_meta", "nv_configuration"})
            c_->execute(std::string("DROP TABLE IF EXISTS ") + t);
        db::create_configuration_schema(*c_);
        db::create_document_log_schema(*c_);
    }
    void TearDown() override {
        // The connection goes before the folder is deleted, since the SQLite file is inside it.
        // Dropping tree_ ends the override, so it does not reach into later tests.
        c_.reset();
        tree_.reset();
        ::unsetenv("NORVIK_REGISTRY");
        ::unsetenv("ZUDUVOVEV");
        std::filesystem::remove_all(dir_);
    }

    void setting(const String &name, const String &value, const String &type) {
        String error;
        // A failed assertion here leaves just this helper; the calling test goes on, already
        // marked as failed.
        ASSERT_TRUE(WriteCommonSetting(cs_, name, value, type, error)) << StringToUtf8(error);
    }
    // Returns a new object with file logging off. Tests take a second one where settings must be
    // read afresh.
    std::unique_ptr<TnvConsoleTools> tools() {
        auto t = std::make_unique<TnvConsoleTools>();
        t->AsService = true;
        t->LogToFile = false;
        return t;
    }
    // Reads the first column of the result, so the query should select a single value. The same
    // holds for text() below.
    int64_t count(const std::string &sql) { return c_->query(sql).value(size_t{0}).as_int64(); }
    std::string text(const std::string &sql) { return c_->query(sql).value(size_t{0}).as_text(); }
    // Builds fields whose internal and external names are equal. The values are text in both
    // forms, even where they look like numbers.
    static TnvMetaData
    meta(std::initializer_list<std::pair<const char16_t *, const char16_t *>> f) {
        TnvMetaData m;
        for (const auto &[name, value] : f) {
            TnvMetaField field;
            field.IntField = name;
            field.ExtField = name;
            field.Value = value;
            field.VarValue = Variant(String(value));
            m.push_back(field);
        }
        return m;
    }

    std::string dir_, cs_;
    std::unique_ptr<db::Connection> c_;
    std::unique_ptr<ScopedSeamOverride<TnvConfigSeams>> tree_;
    // The meta row count below repeats this id as a literal in its SQL, so the two must be changed
    // together.
    const TIdType doc_{"0123456789ABCDEF0123456789ABCDEF"};
    const TIdType stack_{"STACK1"};
};

TEST_P(DocLogTest, DefaultsWriteOneLogRowWithLowerCasedColumns) {
    auto t = tools();
    t->ServerTechName = String(u"NvBatch");
    // No setting exists yet, so this call runs on the defaults: the log row is written, while the
    // field "InvoiceNo" produces no row in "nv_meta".
    EXPECT_TRUE(t->DocLog(nvLog_Create, u"Document Created <ok>", doc_, stack_, u"", u"", u"MyApp",
                          meta({{u"InvoiceNo", u"4711"}})));
    EXPECT_EQ(count("SELECT COUNT(*) FROM nv_log"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM nv_meta"), 0);
    // The empty host and user arguments are filled in as "localhost" and "system".
    EXPECT_EQ(text("SELECT HOST FROM nv_log"), "localhost");
    EXPECT_EQ(text("SELECT USERNAME FROM nv_log"), "system");
    // The service name comes from ServerTechName. It is lower-cased like the application, but the
    // log text keeps its case and its angle brackets.
    EXPECT_EQ(text("SELECT SERVICE FROM nv_log"), "nvbatch");
    EXPECT_EQ(text("SELECT APPLICATION FROM nv_log"), "myapp");
    EXPECT_EQ(text("SELECT LOGTYPE FROM nv_log"), "create");
    EXPECT_EQ(text("SELECT LOGTEXT FROM nv_log"), "Document Created <ok>");
    EXPECT_EQ(text("SELECT DOCID FROM nv_log"), "0123456789ABCDEF0123456789ABCDEF");
    EXPECT_EQ(text("SELECT STACKID FROM nv_log"), "STACK1");
    EXPECT_EQ(t->DocLogCount, 1u);
    // The defaults were written to the tree.
    EXPECT_EQ(ReadCommonSetting(cs_, u"DocLogRetention", u"missing"), u"30");
}

TEST_P(DocLogTest, LevelFilterAndMetaColumns) {
    // The level and the extra columns are set up before the object exists, so they are in place
    // when it first logs.
    setting(u"DocLogLevel", u"1", u"INT");
    c_->execute("ALTER TABLE nv_log ADD META_INVOICENO VARCHAR(64)");
    c_->execute("ALTER TABLE nv_log ADD META_AMOUNT INT");
    auto t = tools();
    // A message dropped by the level filter still counts as success: the result is true although
    // no row is written.
    EXPECT_TRUE(t->DocLog(nvLog_Info, u"filtered", doc_, stack_, u"h", u"u", u"a", {}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM nv_log"), 0);
    // The three fields cover three cases: "InvoiceNo" has a matching column, "Other" has none and
    // is skipped, and "Amount" holds text for an integer column.
    TnvMetaData m = meta({{u"InvoiceNo", u"4711"}, {u"Other", u"x"}, {u"Amount", u"abc"}});
    EXPECT_TRUE(t->DocLog(nvLog_Error, u"kept", doc_, stack_, u"Host1", u"Bob", u"a", m));
    EXPECT_EQ(count("SELECT COUNT(*) FROM nv_log"), 1);
    EXPECT_EQ(text("SELECT META_INVOICENO FROM nv_log"), "4711");
    // "abc" is stored as NULL and the row is kept. SQLite would accept the text in an INT column,
    // so the value has to be checked before the insert.
    EXPECT_TRUE(c_->query("SELECT META_AMOUNT FROM nv_log").value(size_t{0}).is_null());
    EXPECT_EQ(text("SELECT USERNAME FROM nv_log"), "bob");
    EXPECT_EQ(text("SELECT HOST FROM nv_log"), "host1");
    // Just the added columns are listed, with their prefix and in table order; fixed columns such
    // as HOST are not.
    const std::vector<String> fields = t->DocLogMetaFields.Get();
    EXPECT_EQ(fields, (std::vector<String>{u"META_INVOICENO", u"META_AMOUNT"}));
}

TEST_P(DocLogTest, MetaRowsFollowCreateModifyDelete) {
    setting(u"DocMetaCreate", u"True", u"BOOLEAN");
    auto t = tools();
    const auto metaRows = [&] {
        return count(
            "SELECT COUNT(*) FROM nv_meta WHERE DOCID = '0123456789ABCDEF0123456789ABCDEF'");
    };
    ASSERT_TRUE(t->DocLog(nvLog_Create, u"c", doc_, stack_, u"", u"", u"",
                          meta({{u"A", u"1"}, {u"B", u"2"}, {u"C", u"3"}})));
    EXPECT_EQ(metaRows(), 3);
    // Modify replaces the whole set instead of merging: A, B and C give way to A and D, so 2 rows
    // remain and not 4.
    ASSERT_TRUE(t->DocLog(nvLog_Modify, u"m", doc_, stack_, u"", u"", u"",
                          meta({{u"A", u"9"}, {u"D", u"\u00E4\u65E5"}})));
    EXPECT_EQ(metaRows(), 2);
    // The expected bytes are the UTF-8 form of the two characters: C3 A4 and E6 97 A5.
    EXPECT_EQ(text("SELECT FIELDVALUE FROM nv_meta WHERE FIELDNAME = 'D'"), "\xC3\xA4\xE6\x97\xA5");
    // Export writes a log row but leaves the meta rows alone, so "Z" is not stored.
    ASSERT_TRUE(t->DocLog(nvLog_Export, u"e", doc_, stack_, u"", u"", u"", meta({{u"Z", u"0"}})));
    EXPECT_EQ(metaRows(), 2);
    ASSERT_TRUE(t->DocLog(nvLog_Delete, u"d", doc_, stack_, u"", u"", u"", {}));
    EXPECT_EQ(metaRows(), 0);
    // One log row for each of the four calls, including the delete that emptied "nv_meta".
    EXPECT_EQ(count("SELECT COUNT(*) FROM nv_log"), 4);

    // Without the log table's switch the meta rows are still written, but the result is false.
    setting(u"DocLogCreate", u"False", u"BOOLEAN");
    // The object already in use picks up the changed switch on this call. The create also replaces
    // the meta rows, leaving one, while the log stays at 4 rows.
    EXPECT_FALSE(t->DocLog(nvLog_Create, u"c", doc_, stack_, u"", u"", u"", meta({{u"A", u"1"}})));
    EXPECT_EQ(metaRows(), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM nv_log"), 4);
}

TEST_P(DocLogTest, RetentionOnTheFirstRowAndSwitchesOff) {
    // One row far older than the default retention of 30 and one dated now, so a cleanup that
    // removes too much shows up as well as one that removes nothing.
    c_->execute("INSERT INTO nv_log (DOCID, CREATIONDATE, LOGTEXT) VALUES ('old', :D, 'x')",
                {{"D", db::Value(db::encode_date({2001, 1, 1}))}});
    c_->execute("INSERT INTO nv_log (DOCID, CREATIONDATE, LOGTEXT) VALUES ('recent', :D, 'x')",
                {{"D", db::Value(db::Date{nv::Now()})}});
    {
        auto t = tools();
        // The first row this object writes also triggers the cleanup, with no separate call for
        // it.
        EXPECT_TRUE(t->DocLog(nvLog_Info, u"m", doc_, stack_, u"", u"", u"", {}));
        EXPECT_EQ(count("SELECT COUNT(*) FROM nv_log WHERE DOCID = 'old'"), 0);
        EXPECT_EQ(count("SELECT COUNT(*) FROM nv_log WHERE DOCID = 'recent'"), 1);
    }
    setting(u"DocLogCreate", u"False", u"BOOLEAN");
    setting(u"DocLogRetention", u"0", u"INT");
    auto off = tools();
    EXPECT_FALSE(off->DocLog(nvLog_Info, u"m", doc_, stack_, u"", u"", u"", {}));
    // The two rows are "recent" and the one logged by the first object; the switched-off object
    // has added none.
    EXPECT_EQ(count("SELECT COUNT(*) FROM nv_log"), 2);
    // Once off, the object does not read the settings again.
    setting(u"DocLogCreate", u"True", u"BOOLEAN");
    // Switching the log on again therefore takes a new object. This differs from switching it off,
    // which an object in use does notice.
    EXPECT_FALSE(off->DocLog(nvLog_Info, u"m", doc_, stack_, u"", u"", u"", {}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM nv_log"), 2);
}

TEST_P(DocLogTest, MissingTableGivesFalse) {
    // The table is dropped after SetUp created it. The failed insert must come back as false and
    // not as an exception, and the row counter must stay at 0.
    c_->execute("DROP TABLE nv_log");
    auto t = tools();
    EXPECT_FALSE(t->DocLog(nvLog_Info, u"m", doc_, stack_, u"", u"", u"", {}));
    EXPECT_EQ(t->DocLogCount, 0u);
}

// Runs the five tests once per backend, ten runs in all, with the backend's name in the test name.
INSTANTIATE_TEST_SUITE_P(Backends, DocLogTest, ::testing::Values(Backend::SQLite, Backend::MariaDB),
                         cfgtest::BackendName);

} // namespace
