// The manager's alert mail against a real SMTP peer (aiosmtpd on 127.0.0.1).
#include "nvWenkManager_testing.h"

#include "net/tests/peers/mail_peer_process.h"
#include "platform/nvRegistryStore.h"

#include <nlohmann/json.hpp>

using namespace nv;
using namespace hubtest;

namespace {

// Sends alert mails through the manager to a local SMTP peer and reads back what arrived. SetUp
// makes the installation look complete, starts the peer and stores its address in the
// configuration tree, where the mail code finds it. The peer leaves its mails as JSON files in the
// inbox folder, and Inbox parses them for the checks.
class HubAlertMail : public HubTest {
protected:
    void SetUp() override {
        HubTest::SetUp();
        if (HasFatalFailure())
            return;
        // An installed system: the mail tools read their settings only then.
        namespace reg = platform::registry;
        reg::set_value(reg::Root::LocalMachine, u"SOFTWARE\\norvik\\System",
                       reg::Value::string(u"Path", U(dir_ + "/sys")));
        std::filesystem::create_directories(dir_ + "/sys/sys");
        WriteFile(dir_ + "/sys/sys/nventerprisesrv", "");
        std::filesystem::create_directories(dir_ + "/inbox");
        // The peer must run before the settings are written, because its port is known only then.
        peer_ = std::make_unique<testpeer::PeerProcess>(std::vector<std::string>{
            "/usr/bin/python3", std::string(NV_SOURCE_DIR) + "/net/tests/peers/mail_smtp_peer.py",
            "--dir", dir_ + "/inbox"});
        const String smtp = u"/norvik/Software/Basics/SMTP";
        ASSERT_TRUE(tree_->SetConfigValue(smtp, u"Server", Variant(String(u"127.0.0.1"))));
        ASSERT_TRUE(tree_->SetConfigValue(smtp, u"Port", Variant(peer_->port())));
    }
    void TearDown() override {
        // Stops the peer before the base removes the folder it writes to.
        peer_.reset();
        HubTest::TearDown();
    }
    std::vector<nlohmann::json> Inbox() {
        std::vector<std::string> files;
        for (const auto &e : std::filesystem::directory_iterator(dir_ + "/inbox"))
            if (e.path().extension() == ".json")
                files.push_back(e.path().string());
        // A directory is listed in no fixed order; sorting by path makes the result repeatable.
        std::sort(files.begin(), files.end());
        std::vector<nlohmann::json> out;
        for (const auto &f : files)
            out.push_back(nlohmann::json::parse(ReadFile(f)));
        return out;
    }
    void Recipients(const String &to) {
        ASSERT_TRUE(tree_->SetConfigValue(u"/norvik/Software/norvik enterprise daemon/Basics",
                                          u"ReportRecipients", Variant(to)));
    }

    std::unique_ptr<testpeer::PeerProcess> peer_;
};

TEST_P(HubAlertMail, OneMailADayAndNoneWithoutRecipients) {
    // One manager serves all three calls. The first has no recipients, the second is sent, and the
    // third falls on the same day and is dropped.
    auto m = Manager();
    // Without recipients nothing is sent and the day is not used up.
    m->SendAlertMail(u"Disk full", u"first");
    EXPECT_TRUE(Inbox().empty());
    Recipients(u"ops@x.test");
    m->SendAlertMail(u"Disk full", u"second");
    m->SendAlertMail(u"Disk full", u"third");
    const auto mails = Inbox();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0]["rcpt_tos"], nlohmann::json({"ops@x.test"}));
    const auto &p = mails[0]["parsed"];
    EXPECT_EQ(p["subject"], "Disk full");
    EXPECT_EQ(p["x_priority"], "2 (High)");
    // The text is at the top level for a mail without parts, otherwise in the first part.
    const std::string body = p["parts"].empty() ? p["text"].get<std::string>()
                                                : p["parts"][0]["text"].get<std::string>();
    // The body starts with "second", which shows that the unsent first call did not count for the
    // day.
    EXPECT_EQ(body.rfind("second\r\nVisit ", 0), 0u) << body;
    EXPECT_NE(body.find(" for more informations."), std::string::npos) << body;
}

// The database plays no part in the mail: SQLite only.
INSTANTIATE_TEST_SUITE_P(Backends, HubAlertMail, ::testing::Values(Backend::SQLite), BackendName);

} // namespace
