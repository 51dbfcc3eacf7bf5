// Service publication: instance tokens and URLs, ready states, service URL lookups and
// permission objects, on a SQLite tree.
#include "nvConfigManager_files_testing.h"

#include "config/nvNorvik.h"
#include "system/nvToolsEvo2.h"

#include <unistd.h>

using namespace nv;
using cfgtest::Backend;

namespace {

const String kSvc = u"/norvik/Software/norvik enterprise daemon/Services/";

class Services : public cfgtest::FilesTest {
protected:
    void SetUp() override {
        FilesTest::SetUp();
        tree = std::make_unique<TnvConfigManager>(false, cs(), u"nv_configuration");
    }
    void TearDown() override {
        tree.reset();
        FilesTest::TearDown();
    }
    void set(const String &Key, const char16_t *Name, const Variant &V) {
        ASSERT_TRUE(tree->SetConfigValue(Key, Name, V));
    }
    String get(const String &Key, const char16_t *Name) {
        return VarToStr(tree->GetConfigValue(Key, Name, Variant(String(u"-")), false));
    }
    std::unique_ptr<TnvConfigManager> tree;
};

TEST_P(Services, PublishInstanceTokenByProgramOrPort) {
    const TIdType token("0123456789abcdef0123456789abcdef");
    // Nothing registered: nothing published, also for port 0 with instance 0.
    EXPECT_FALSE(tree->PublishInstanceToken(token, 0, 0));

    set(kSvc + u"Mine", u"ServicePath", Variant(String(u"/opt/nv/nv_config_tests")));
    set(kSvc + u"ByPort", u"RootPort", Variant(int32_t(5000)));
    set(kSvc + u"Unrelated", u"RootPort", Variant(int32_t(6000)));
    ASSERT_TRUE(tree->PublishInstanceToken(token, 1, 5001));
    const String url = u"http://" + TnvTools::GetComputerNameEx(3) + u":5001";
    for (const char16_t *svc : {u"Mine", u"ByPort"}) {
        const String inst = kSvc + svc + u"/Cluster/Node 0/Instance 1";
        EXPECT_EQ(get(inst, u"InstanceToken"), u"0123456789abcdef0123456789abcdef");
        EXPECT_EQ(get(inst, u"InstanceHandle"), IntToStr(int64_t(::getpid())));
        EXPECT_EQ(get(inst, u"InstancePort"), u"5001");
        EXPECT_EQ(get(inst, u"InstanceUrl"), url);
    }
    EXPECT_EQ(get(kSvc + u"Unrelated/Cluster/Node 0/Instance 1", u"InstanceToken"), u"-");

    // Configured by hand, or without a port: token and handle only.
    set(u"/norvik/Software/Basics/Common", u"ManualServiceUrlConfig", Variant(true));
    ASSERT_TRUE(tree->PublishInstanceToken(token, 2, 5002));
    EXPECT_EQ(get(kSvc + u"Mine/Cluster/Node 0/Instance 2", u"InstanceToken"),
              u"0123456789abcdef0123456789abcdef");
    EXPECT_EQ(get(kSvc + u"Mine/Cluster/Node 0/Instance 2", u"InstanceUrl"), u"-");

    EXPECT_TRUE(tree->PublishReadyState(2));
    EXPECT_EQ(get(kSvc + u"Mine/Cluster/Node 0/Instance 2", u"InstanceReady"), u"True");
}

TEST_P(Services, ServiceUrlsAndTokens) {
    EXPECT_EQ(tree->GetServiceUrl(nvSVC_EnterpriseDaemon, 0, 0), u"http://localhost:4040");
    set(u"/norvik/Software/norvik enterprise daemon/Cluster/Node 1", u"InstanceUrl",
        Variant(String(u"http://main:9")));
    EXPECT_EQ(tree->GetServiceUrl(nvSVC_EnterpriseDaemon, 1, 0), u"http://main:9");
    EXPECT_EQ(tree->GetServiceToken(nvSVC_EnterpriseDaemon, 1, 0), u"");

    // A stored Windows path names the same program.
    set(kSvc + u"Batch", u"ServicePath", Variant(String(u"C:\\nv\\NVAutomationBatch.exe")));
    EXPECT_EQ(tree->GetServiceUrl(nvSVC_AutomationBatch, 0, 0), u""); // no default port
    set(kSvc + u"Batch/Cluster/Node 0/Instance 0", u"InstanceUrl", Variant(String(u"http://h:1")));
    set(kSvc + u"Batch/Cluster/Node 0/Instance 0", u"InstanceToken", Variant(String(u"tok")));
    EXPECT_EQ(tree->GetServiceUrl(nvSVC_AutomationBatch, 0, 0), u"http://h:1/");
    EXPECT_EQ(tree->GetServiceToken(nvSVC_AutomationBatch, 0, 0), u"tok");

    const String port = IntToStr(int64_t(TnvNorvik::GetDefaultServicePort(nvSVC_RemoteQuery)));
    EXPECT_EQ(tree->GetServiceUrl(nvSVC_RemoteQuery, 0, 0), u"http://localhost:" + port + u"/");
    set(u"/norvik/Software/Basics/HTTP/SSL", u"Active", Variant(true));
    EXPECT_EQ(tree->GetServiceUrl(nvSVC_RemoteQuery, 0, 0), u"https://localhost:" + port + u"/");
}

TEST_P(Services, ReadyStatesPerClusterNode) {
    set(kSvc + u"S", u"Active", Variant(true));
    set(kSvc + u"S", u"Instances", Variant(int32_t(2)));
    set(kSvc + u"S/Cluster/Node 1", u"NodeId", Variant(int32_t(1)));
    set(kSvc + u"S/Cluster/Node 1", u"Instances", Variant(int32_t(2)));
    set(kSvc + u"Off/Cluster/Node 0/Instance 0", u"InstanceToken", Variant(String(u"t")));
    ASSERT_TRUE(tree->ResetReadyStates(0));
    EXPECT_EQ(get(kSvc + u"S/Cluster/Node 0", u"Instances"), u"2");
    EXPECT_EQ(get(kSvc + u"S/Cluster/Node 0/Instance 0", u"InstanceReady"), u"False");
    EXPECT_EQ(get(kSvc + u"S/Cluster/Node 0/Instance 1", u"InstanceReady"), u"False");
    EXPECT_EQ(get(kSvc + u"S/Cluster/Node 0/Instance 2", u"InstanceReady"), u"-");
    ASSERT_TRUE(tree->ResetReadyStates(1));
    EXPECT_EQ(get(kSvc + u"S/Cluster/Node 1/Instance 0", u"InstanceReady"), u"-");
    EXPECT_EQ(get(kSvc + u"S/Cluster/Node 1/Instance 2", u"InstanceReady"), u"False");

    // Started (token) but not ready counts; without a token or ready does not; inactive
    // services are not looked at.
    EXPECT_EQ(tree->CheckReadyStates(0), 0);
    set(kSvc + u"S/Cluster/Node 0/Instance 0", u"InstanceToken", Variant(String(u"a")));
    set(kSvc + u"S/Cluster/Node 0/Instance 1", u"InstanceToken", Variant(String(u"b")));
    set(kSvc + u"S/Cluster/Node 0/Instance 1", u"InstanceReady", Variant(true));
    EXPECT_EQ(tree->CheckReadyStates(0), 1);
    // A cluster node that does not take part is skipped.
    set(u"/norvik/Software/norvik enterprise daemon/Cluster/Node 0", u"Active", Variant(false));
    EXPECT_EQ(tree->CheckReadyStates(0), 0);
}

TEST_P(Services, PermissionObjectsFollowTheirSource) {
    set(u"/src/A", u"Roles", Variant(String(u"admin")));
    set(u"/src/B", u"Active", Variant(false));
    const String target = u"/norvik/Permissions/Objects/Obj";
    set(target + u"/C", u"Roles", Variant(String(u"stale")));
    set(target + u"/D", u"SessionToken", Variant(String(u"s")));
    ASSERT_TRUE(tree->PublishPermissionObjects(u"/src", u"Obj", true, true));
    EXPECT_EQ(get(target + u"/A", u"Roles"), u"admin");
    EXPECT_EQ(get(target + u"/A", u"SingleInstance"), u"True");
    EXPECT_EQ(get(target + u"/B", u"Roles"), u"-");
    EXPECT_EQ(get(target + u"/C", u"Roles"), u"-");
    EXPECT_EQ(get(target + u"/D", u"SessionToken"), u"s");
}

TEST_P(Services, ChangeEventRegistrationWithoutTransportFails) {
    ScopedSeamOverride<TnvConfigSeams> none(ConfigSeams(),
                                            [](TnvConfigSeams &s) { s.ServiceRequest = nullptr; });
    EXPECT_FALSE(tree->RegisterServiceToChangeEvent(u"7", u"tok"));
    EXPECT_FALSE(tree->Message.Get().empty());
}

INSTANTIATE_TEST_SUITE_P(Backends, Services, ::testing::Values(Backend::SQLite),
                         cfgtest::BackendName);

} // namespace
