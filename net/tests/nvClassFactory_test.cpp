// TnvClassFactory: registry defaults and values, the clients it hands out, and the settings it
// loads from a configuration tree on SQLite.
#include "config/nvConfigManager.h"
#include "config/nvConfigSeams.h"
#include "config/nvConsoleTools.h"
#include "config/nvNorvik.h"
#include "foundation/nvExceptions.h"
#include "foundation/nvUnicode.h"
#include "net/nvClassFactory.h"
#include "net/tests/HttpTestBase.h"
#include "platform/db/nvDbConnection.h"
#include "platform/db/nvDbSchema.h"
#include "system/internal/nvCipherToolsEvo3.h"

#include <gtest/gtest.h>

#include <optional>

using namespace nv;

namespace {

// Adds nothing to the base fixture; it only gives these tests a suite name of their own.
class Factory : public nvtest::HttpTestBase {};

TEST_F(Factory, DefaultsWithoutRegistryKey) {
    TnvClassFactory f;
    const TnvHttpClientOptions &o = f.HttpClientOptions;
    EXPECT_EQ(o.MaxAuthRetries, 1);
    EXPECT_EQ(o.RedirectMaximum, 2);
    EXPECT_FALSE(o.HandleRedirects);
    EXPECT_FALSE(o.AllowCookies);
    EXPECT_EQ(o.ReadTimeout, 300000);
    EXPECT_EQ(o.ConnectTimeout, 5000);
    EXPECT_TRUE(o.BoundIP.empty());
    // One sum covers three ports: as ports are not negative, a total of 0 means that each of them
    // is 0.
    EXPECT_EQ(o.BoundPort + o.BoundPortMin + o.BoundPortMax, 0);
    EXPECT_FALSE(o.SSL.Active);
    EXPECT_EQ(o.SSL.VerifyDepth, 1);
    EXPECT_EQ(o.SSL.Method, nvTLSv1_2);
    EXPECT_EQ(o.SSL.Mode, nvSSLModeBoth);
    EXPECT_TRUE(o.VerifyPeer);
    EXPECT_EQ(f.Version, "2.0.0");
    EXPECT_EQ(f.HttpServerOptions.TerminateWaitTime, 5000u);
    EXPECT_EQ(f.SysLogClientOptions.Port, 514);
    EXPECT_EQ(f.SysLogClientOptions.Facility, 16);
    EXPECT_EQ(f.SNMPClientOptions.Port, 162);

    // With SSL off in the options the URL scheme decides about the TLS handler, and it is compared
    // without regard to case.
    EXPECT_FALSE(f.CreateHttpClient(u"http://127.0.0.1/")->HasTLSHandler);
    EXPECT_TRUE(f.CreateHttpClient(u"HTTPS://127.0.0.1/")->HasTLSHandler);
    EXPECT_EQ(f.CreateHttpClient(u"http://x/")->Options.ReadTimeout, 300000);
    const auto syslog = f.CreateSysLogClient();
    EXPECT_EQ(syslog->Host, u"localhost");
    EXPECT_EQ(syslog->Port, 514);
    EXPECT_EQ(syslog->ReceiveTimeOut, 2000u);
    // Creating the client opens no connection; host, port and timeout are only stored.
    EXPECT_FALSE(syslog->Client.Connected());
}

TEST_F(Factory, RegistryValuesAreReadWhenBuilt) {
    // The values must be in place before the factory is constructed, because the constructor reads
    // them.
    setHttpValue(u"ReadTimeout", Variant(int32_t(1234)));
    setHttpValue(u"UseSSL", Variant(int32_t(1)));
    setHttpValue(u"AllowCookies", Variant(int32_t(1)));
    setHttpValue(u"Method", Variant(String(u"SSLv3")));
    setHttpValue(u"Mode", Variant(String(u"client")));
    // The registry holds the password in its encoded form. The factory decodes it, so the option
    // below is compared with the plain text.
    setHttpValue(u"Password", Variant(AnsiToString(internal::TnvCipher::EncodeLogon("key pass"))));
    // The flag is turned round on loading: 1 here becomes VerifyPeer false, while a missing value
    // leaves it true.
    setHttpValue(u"IgnoreCertificateErrors", Variant(int32_t(1)));
    TnvClassFactory f;
    EXPECT_EQ(f.HttpClientOptions.ReadTimeout, 1234);
    EXPECT_TRUE(f.HttpClientOptions.AllowCookies);
    EXPECT_EQ(f.HttpClientOptions.SSL.Method, nvSSLv3); // parsed; the transport still uses 1.2+
    EXPECT_EQ(f.HttpClientOptions.SSL.Mode, nvSSLModeClient);
    EXPECT_EQ(f.HttpClientOptions.SSL.Password, u"key pass");
    EXPECT_FALSE(f.HttpClientOptions.VerifyPeer);
    // With UseSSL set, even a plain http URL gets the handler, unlike in the test of the defaults.
    EXPECT_TRUE(f.CreateHttpClient(u"http://127.0.0.1/")->HasTLSHandler);
    // The process-wide instance follows the registry of the environment.
    EXPECT_EQ(TnvClassFactory::Global()->HttpClientOptions.ReadTimeout, 1234);

    // Text that is no number does not fall back to the default of 5000: construction itself
    // throws.
    setHttpValue(u"ConnectTimeout", Variant(String(u"soon")));
    EXPECT_THROW(TnvClassFactory(), Exception);
}

// Gives each test a SQLite configuration database in the test directory and points the settings
// reader at it, so that factories built in the test load their tree from there. Tests fill the
// tree with set() before they call the code that reads it.
class FactoryTree : public nvtest::HttpTestBase {
protected:
    void SetUp() override {
        HttpTestBase::SetUp();
        cs_ = "Provider=SQLite;Data Source=" + (dir / "system.db");
        // The override sits in an optional so that it can begin here and end in TearDown. Its
        // reader captures this and looks up cs_ when called, so it must not outlive the fixture.
        seams_.emplace(ConfigSeams(), [this](TnvConfigSeams &seams) {
            seams.DbSettingsReader = [this] {
                TnvConfigDbSettings s;
                s.ReconnectDelayMs = 0;
                s.ConnectionString = Utf8ToString(cs_);
                return s;
            };
        });
        // The schema has to exist before set() or a factory opens the tree, as both work on its
        // tables.
        db::Connection c(cs_);
        c.open();
        db::create_configuration_schema(c);
    }
    void TearDown() override {
        // Undone in the reverse order of SetUp: the reader is gone before the base fixture cleans
        // up.
        seams_.reset();
        HttpTestBase::TearDown();
    }
    // Each write opens a tree of its own. The ASSERT returns from this helper only, so a failed
    // write is reported as a failure but the calling test runs on.
    void set(const char16_t *Key, const char16_t *Name, const Variant &V) {
        TnvConfigManager tree(false, Utf8ToString(cs_), u"nv_configuration");
        ASSERT_TRUE(tree.SetConfigValue(Key, Name, V));
    }
    std::string cs_;
    std::optional<ScopedSeamOverride<TnvConfigSeams>> seams_;
};

TEST_F(FactoryTree, LoadsBindingsTlsAndSysLog) {
    set(u"/norvik/Software/Basics/HTTP", u"Binding1", Variant(String(u"127.0.0.1")));
    set(u"/norvik/Software/Basics/HTTP", u"BindingV6", Variant(String(u"::1")));
    set(u"/norvik/Software/Basics/HTTP", u"binding3", Variant(String(u"10.0.0.1")));
    set(u"/norvik/Software/Basics/HTTP", u"MaxConnections", Variant(int32_t(7)));
    set(u"/norvik/Software/Basics/HTTP/SSL", u"Active", Variant(true));
    set(u"/norvik/Software/Basics/HTTP/SSL", u"CertFile", Variant(String(u"/c.pem")));
    TnvClassFactory f;
    TnvConsoleTools tools;
    // The tree is loaded by this call, which fills both the factory's server options and the
    // console tools passed in.
    ASSERT_TRUE(f.UpdateEnterpriseServiceConsoleTools(&tools));
    const TnvHttpServerOptions &h = f.HttpServerOptions;
    // Three values were written but two bindings are expected: "binding3" is left out because the
    // "Binding" prefix is case-sensitive. What follows the prefix need not be a number, as
    // BindingV6 shows. The IP version follows from the form of the address.
    ASSERT_EQ(h.Bindings.size(), 2u);
    EXPECT_EQ(h.Bindings[0].IP, "127.0.0.1");
    EXPECT_EQ(h.Bindings[0].IPVersion, nvIPVersion4);
    EXPECT_EQ(h.Bindings[1].IP, "::1");
    EXPECT_EQ(h.Bindings[1].IPVersion, nvIPVersion6);
    EXPECT_EQ(h.MaxConnections, 7);
    EXPECT_TRUE(h.SSL.Active);
    EXPECT_EQ(h.SSL.CertFile, u"/c.pem");
    // No Mode was written to the tree; the server options use the server mode by themselves.
    EXPECT_EQ(h.SSL.Mode, nvSSLModeServer);
    // Without a SysLog node the console tools get the built-in syslog settings.
    EXPECT_EQ(tools.SysLogServer.Get(), u"localhost");
    EXPECT_EQ(tools.SysLogPort.load(), 514);
    EXPECT_EQ(tools.SysLogFacility.load(), 16);
    EXPECT_EQ(tools.SysLogLevel.load(), 2);
    EXPECT_FALSE(tools.SysLogActive.load());

    set(u"/norvik/Software/Basics/SysLog", u"Server", Variant(String(u"loghost")));
    set(u"/norvik/Software/Basics/SysLog", u"Port", Variant(int32_t(1514)));
    // The same factory and tools are used again, so this shows that each call reads the tree anew
    // and overwrites the earlier defaults.
    ASSERT_TRUE(f.UpdateEnterpriseServiceConsoleTools(&tools));
    EXPECT_EQ(tools.SysLogServer.Get(), u"loghost");
    EXPECT_EQ(tools.SysLogPort.load(), 1514);
    // A null target is answered with false instead of an exception.
    EXPECT_FALSE(f.UpdateEnterpriseServiceConsoleTools(nullptr));
}

} // namespace

namespace {

TEST_F(FactoryTree, ServiceConsoleTools) {
    TnvClassFactory f;
    // The technical name must be set before the tools are created, because the mutex name and the
    // log file derive from it: "svc" becomes "svc-0".
    f.TechAppName = "svc";
    f.ServerName = "Service";
    set(u"/norvik/Software/Basics/SNMP", u"Active", Variant(true));
    const auto tools = f.CreateEnterpriseServiceConsoleTools();
    EXPECT_EQ(tools->MutexName.Get(), u"svc-0");
    EXPECT_EQ(tools->LogFile.Get(), TnvNorvik::GetLogPath() + u"svc-0");
    EXPECT_TRUE(tools->LogToFile.load());
    EXPECT_EQ(tools->ServerTechName.Get(), u"svc");
    // Only the length of the token is checked, not its content.
    EXPECT_EQ(tools->InstanceToken.Get().size(), 32u);
    EXPECT_TRUE(tools->SNMPActive.load());
    // The tree sets only Active for SNMP, so the port keeps its default of 162.
    EXPECT_EQ(tools->SNMPPort.load(), 162);
}

TEST_F(FactoryTree, ChangeEventRegistrationOverHttp) {
    // Both are static, so the peer process is started once and serves until the program ends. The
    // directory is declared first and is therefore destroyed after the peer that uses it.
    static nvtest::TempDir peerDir;
    static nvtest::PythonPeer peer(peerDir);
    ASSERT_TRUE(peer.ready());
    // Stacked on the fixture's override and changes only ServiceRequest. As a local it ends before
    // TearDown removes the outer one.
    ScopedSeamOverride<TnvConfigSeams> http(
        ConfigSeams(), [](TnvConfigSeams &s) { s.ServiceRequest = &HttpServiceRequest; });
    TnvConfigManager tree(false, Utf8ToString(cs_), u"nv_configuration");
    const String node = u"/norvik/Software/norvik enterprise daemon/Cluster/Node 0";
    // The three outcomes of a registration: the peer accepts, the peer answers with status 500,
    // and a port where no server was started.
    const struct {
        std::string root;
        bool result;
    } cases[] = {
        {peer.url(""), true},
        {peer.url("/status/500"), false},
        {"http://127.0.0.1:" + std::to_string(nvtest::freeTcpPort()), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.root);
        // Each round overwrites the same value, and the registration below must pick up the new
        // address from the tree.
        ASSERT_TRUE(tree.SetConfigValue(node, u"InstanceUrl", Variant(Utf8ToString(c.root))));
        EXPECT_EQ(tree.RegisterServiceToChangeEvent(u"5", u"secret-token"), c.result);
        if (!c.result) {
            // A failure has to leave a message, but the token handed in must not appear in it.
            EXPECT_FALSE(tree.Message.Get().empty());
            EXPECT_EQ(tree.Message.Get().find(u"secret-token"), String::npos);
        }
    }
}

} // namespace
