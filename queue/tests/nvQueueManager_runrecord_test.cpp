// The record a run keeps of its claims: its text read back whatever the names hold, a live
// run's record never taken by another, a dead run's taken once, an ended run's saying why, and
// what is no record removed.
#include "queue/nvQueueManager_runrecord.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

using namespace nv::queue_detail;

namespace {

TEST(RunRecordText, ReadsBackWhatItWroteAndRefusesWhatIsNoRecord) {
    RecordText r;
    r.Owner = "host:1:2:3";
    r.Claims = {{"0123456789abcdef", "D1", "host:1:2:3#1/alone"},
                {"0123456789abcdef", "id with\ttab%\nand line", "t\r2"}};
    r.Ended = true;
    r.Why = "the run ended with exit code 1";
    RecordText back;
    ASSERT_TRUE(parse_run_record(format_run_record(r), back));
    EXPECT_EQ(back.Owner, r.Owner);
    EXPECT_EQ(back.Claims, r.Claims);
    EXPECT_TRUE(back.Ended);
    EXPECT_EQ(back.Why, r.Why);
    const std::string whole = format_run_record(r);
    for (const std::string &bad : {std::string(), std::string("nvqueue-run 2\nowner\tx\n"),
                                   whole.substr(0, whole.size() - 1),              // cut short
                                   std::string("nvqueue-run 1\nclaim\ta\tb\tc\n"), // no owner
                                   std::string("nvqueue-run 1\nowner\tx\nclaim\ta\tb\n"),
                                   std::string("nvqueue-run 1\nowner\tx%4\n"),
                                   std::string("nvqueue-run 1\nowner\tx\nother\t1\n")})
        EXPECT_FALSE(parse_run_record(bad, back)) << bad;
}

class RunRecordFiles : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/nv-runrecord-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = std::string(tmpl) + "/";
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    // The files of the host's folder.
    size_t files() {
        size_t n = 0;
        for (const auto &host : std::filesystem::directory_iterator(dir_))
            for ([[maybe_unused]] const auto &f : std::filesystem::directory_iterator(host))
                ++n;
        return n;
    }
    std::string dir_;
};

TEST_F(RunRecordFiles, ALiveRunIsNeverTakenADeadOneOnceAnEndedOneSaysWhy) {
    const RecordedClaim a{"s", "A", "me#1/alone"}, b{"s", "B", "me#2"};
    const RecordPlace place{dir_, "host"};
    const auto take = [&](const std::string &judge) {
        std::vector<std::string> lines;
        auto r = LeftRecord::Take(place.HostFolder(), judge, lines);
        EXPECT_TRUE(lines.empty()) << lines[0];
        return r;
    };
    auto live = std::make_unique<RunRecord>(place);
    EXPECT_EQ(live->Update("live", {}, {a, b}).Error, "");
    live->Settled({a.Token, b.Token});
    EXPECT_TRUE(take("judge").empty()); // its run lives
    // Claims no longer held leave the record.
    live->Update("live", {a.Token});
    live.reset(); // the run dies
    {
        std::vector<LeftRecord> left = take("judge");
        ASSERT_EQ(left.size(), 1u);
        EXPECT_EQ(left[0].Text().Owner, "live");
        EXPECT_FALSE(left[0].Text().Ended);
        EXPECT_EQ(left[0].Text().Claims, std::vector<RecordedClaim>{b});
        // Taken by one judge at a time.
        EXPECT_TRUE(take("another judge").empty());
        left[0].Judged({b});
    }
    EXPECT_EQ(files(), 0u); // judged whole: gone
    // A run that ends with claims says why; one without claims leaves nothing; a claim being
    // named is not dropped until its transaction ended.
    RunRecord ended(place);
    ended.Update("ended", {}, {a});
    ended.Update("ended", {a.Token});
    ended.End("the run ended with exit code 1");
    RunRecord quiet(place);
    quiet.End("the run ended with exit code 0");
    // The records of the judge's own process are its own matter.
    RunRecord own(place);
    own.Update("judge", {}, {a});
    own.End("the run ended with exit code 0");
    for (int look = 0; look < 2; ++look) { // not judged yet: there again at the next look
        std::vector<LeftRecord> left = take("judge");
        ASSERT_EQ(left.size(), 1u);
        EXPECT_EQ(left[0].Text().Owner, "ended");
        EXPECT_TRUE(left[0].Text().Ended);
        EXPECT_EQ(left[0].Text().Why, "the run ended with exit code 1");
        EXPECT_EQ(left[0].Text().Claims, std::vector<RecordedClaim>{a});
    }
}

TEST_F(RunRecordFiles, WhatIsNoRecordIsRemoved) {
    const std::string host = RecordPlace{dir_, "host"}.HostFolder();
    std::filesystem::create_directories(host);
    std::ofstream(host + "8-cafe.lock") << ""; // a run that died before it named a claim
    std::ofstream(host + "9-deadbeef.lock") << "";
    std::ofstream(host + "9-deadbeef.run") << "not a record";
    std::vector<std::string> lines;
    EXPECT_TRUE(LeftRecord::Take(host, "judge", lines).empty());
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(files(), 0u);
}

} // namespace
