// Data set over the database layer and blob parameters, on SQLite and on a private MariaDB.
#include "PeerDaemon.h"
#include "config/nvADO.h"
#include "foundation/nvUnicode.h"

#include "nvDbTestServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace nv;

namespace {

// Bytes that a text path would not keep: zero bytes, invalid UTF-8, a trailing blank.
const std::string kBlob = std::string("A\0B\xff\xfe\x80 ", 7);

// Writes a row with a blob through the data set and reads it back.
void roundTrip(const String &cs, const char *blobType) {
    TnvADODataSet ds(cs);
    ds.SetCommandText(u"DROP TABLE IF EXISTS adotest");
    ds.ExecSQL();
    ds.SetCommandText(Utf8ToString(std::string("CREATE TABLE adotest (ID INTEGER, NAME "
                                               "VARCHAR(40), AMOUNT DOUBLE PRECISION, DATA ") +
                                   blobType + ")"));
    ds.ExecSQL();

    ds.SetCommandText(u"SELECT ID, NAME FROM adotest");
    ds.Open();
    EXPECT_TRUE(ds.Active());
    EXPECT_TRUE(ds.Eof());
    ASSERT_EQ(ds.FieldCount(), 2); // field definitions also without rows
    EXPECT_EQ(ds.FieldDefs()[1].name, "NAME");

    ds.SetCommandText(u"INSERT INTO adotest (ID, NAME, AMOUNT, DATA) VALUES (:ID, :NAME, :AMOUNT, "
                      u":DATA)");
    ds.SetParam(u"id", 7).SetParam(u"Name", "Müller 'x'").SetParam(u"AMOUNT", 2.5);
    TnvADO::SetADOParamValueByStream(ds.Command(), u"DATA", kBlob);
    EXPECT_EQ(ds.ExecSQL(), 1);
    EXPECT_THROW(TnvADO::SetADOParamValueByStream(ds.Command(), u"NOPE", kBlob), db::DbError);

    ds.SetCommandText(u"SELECT ID, NAME, AMOUNT, DATA FROM adotest WHERE ID = :ID");
    ds.SetParam(u"ID", 7);
    ds.Open();
    ASSERT_FALSE(ds.Eof());
    EXPECT_TRUE(ds.FieldExists(u"name"));
    EXPECT_FALSE(ds.FieldExists(u"missing"));
    EXPECT_EQ(ds.FieldByName(u"id").as_int64(), 7);
    EXPECT_EQ(ds.FieldAsString(u"Name"), u"Müller 'x'");
    EXPECT_EQ(ds.FieldByName(u"DATA").bytes(), kBlob);
    const Variant data = ds.FieldValue(u"data");
    EXPECT_EQ(data.VType(), varString);
    EXPECT_DOUBLE_EQ(ds.FieldValue(u"AMOUNT").AsDouble(), 2.5);
    EXPECT_EQ(ds.FieldValue(u"NAME").VType(), varUString);
    EXPECT_THROW(ds.FieldByName(u"missing"), db::DbError);
    ds.Next();
    EXPECT_TRUE(ds.Eof());
    EXPECT_THROW(ds.FieldByName(u"ID"), db::DbError);
    ds.Close();
    EXPECT_FALSE(ds.Active());
    EXPECT_TRUE(ds.Eof());
    EXPECT_EQ(ds.FieldCount(), 0);
}

} // namespace

TEST(ADO, DataSetAndBlobParameterOnSQLite) {
    nvtest::TempDir dir;
    roundTrip(Utf8ToString("Provider=SQLite;Data Source=" + (dir / "system.db")), "BLOB");
}

TEST(ADO, DataSetOnACallersConnectionSeesItsTransaction) {
    db::Connection c("Provider=SQLite;Data Source=:memory:");
    c.open();
    c.execute("CREATE TABLE t (V INTEGER)");
    c.begin_transaction();
    c.execute("INSERT INTO t VALUES (1)");
    TnvADODataSet ds(c);
    ds.SetCommandText(u"SELECT COUNT(*) AS N FROM t");
    ds.Open();
    EXPECT_EQ(ds.FieldByName(u"n").as_int64(), 1);
    ds.Close();
    c.rollback();
}

TEST(ADO, DataSetAndBlobParameterOnMariaDB) {
    std::string cs;
    try {
        cs = db::test::MariaDbServer::shared().connection_string();
    } catch (const std::exception &e) {
        FAIL() << e.what();
    }
    roundTrip(Utf8ToString(cs), "LONGBLOB");
}

// A rebuild that fails says why: a data-link file that cannot work is named at once (no wait),
// with what is wrong with it; a database that does not open gives SQLite's own reason.
TEST(ADO, ReconnectSaysWhyTheConnectionFails) {
    nvtest::TempDir dir;
    const std::string udl = dir / "nvsyscfg.udl";
    std::ofstream(dir / "garbage.udl") << "garbage\n";
    std::ofstream(dir / "empty.udl") << "";
    std::ofstream(dir / "provider.udl") << "[oledb]\nProvider=SQLOLEDB.1;Data Source=srv\n";
    std::ofstream(dir / "notadb.db") << std::string(4096, 'x');
    std::ofstream(dir / "badfile.udl")
        << "[oledb]\nProvider=SQLite;Data Source=" << (dir / "notadb.db") << "\n";
    struct Case {
        std::string file;
        std::string message; // the start of the message
        std::string reason;  // a part of it
    };
    const std::string cannot = "database connection cannot be made: data link file \"";
    const Case cases[] = {
        {"garbage.udl", cannot + (dir / "garbage.udl") + "\" holds no usable connection string",
         "\"garbage\" has no \"=\""},
        {"empty.udl", cannot + (dir / "empty.udl") + "\" holds no connection string", ""},
        {"missing.udl", cannot + (dir / "missing.udl") + "\" cannot be opened",
         "No such file or directory"},
        {"provider.udl", cannot + (dir / "provider.udl") + "\" holds no usable",
         "provider \"SQLOLEDB.1\" is not available on this platform"},
        {"badfile.udl",
         "database connection to SQLite (data link " + (dir / "badfile.udl") +
             ") is still offline - possible network or database problem (",
         "file is not a database"},
    };
    for (const Case &c : cases) {
        db::Connection con("File Name=" + (dir / c.file));
        String message;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(TnvADO::Reconnect(con, c.file == "badfile.udl" ? 0 : 60000, message));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << c.file;
        const std::string m = StringToUtf8(message);
        EXPECT_EQ(m.rfind(c.message, 0), 0u) << m;
        EXPECT_NE(m.find(c.reason), std::string::npos) << m;
    }
}

// A server that accepts connections but never answers is given up after the login timeout.
TEST(ADO, ServerThatDoesNotAnswerIsGivenUpAfterTheLoginTimeout) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len), 0);
    db::ConnectOptions options;
    options.login_timeout_s = 2;
    db::Connection con("Driver=" + db::test::mariadb_odbc_driver() + ";Server=127.0.0.1;Port=" +
                           std::to_string(ntohs(addr.sin_port)) + ";Database=x;Uid=x;Pwd=x",
                       options);
    String message;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(TnvADO::Reconnect(con, 0, message));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_NE(StringToUtf8(message).find("is still offline - possible network or database "
                                         "problem (cannot connect to the database: the server "
                                         "did not answer within 2 s (login timeout))"),
              std::string::npos)
        << StringToUtf8(message);
    ::close(listener);
}
