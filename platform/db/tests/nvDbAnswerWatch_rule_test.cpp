// The rule of the watch over server waits, without a server: what it does about one wait, given
// what it knows of the wait, its server's answers and the session's flow.
#include "platform/db/nvDbAnswerWatch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

using namespace nv::db::detail;

namespace watch_rule_test {

// Seconds as the watch counts time (nanoseconds), from a start far from 0 (0 means "never").
constexpr int64_t at(double Seconds) {
    return 1'000'000'000'000 + static_cast<int64_t>(Seconds * 1e9);
}
constexpr int64_t kLogin = 2'000'000'000;
constexpr int64_t kEvery = 1'000'000'000;

struct Case {
    const char *Name;
    WaitFacts Facts;
    double Now; // seconds
    Step Expected;
};

const char *step_name(Step S) {
    switch (S) {
    case Step::Wait:
        return "Wait";
    case Step::Ask:
        return "Ask";
    case Step::CutServer:
        return "CutServer";
    case Step::CutSession:
        return "CutSession";
    }
    return "?";
}

TEST(DbAnswerWatchRule, EachWaitGetsTheStepItsFactsCallFor) {
    const Case cases[] = {
        {"no wait in flight", {.LastAnswer = at(0)}, 10, Step::Wait},
        {"a young wait", {.Began = at(0), .LastAnswer = at(0)}, 0.5, Step::Wait},
        {"a wait older than the time between probes is asked about",
         {.Began = at(0), .LastAnswer = at(0)},
         1.1,
         Step::Ask},
        {"silent server: the probe out unanswered for the login timeout",
         {.Began = at(0), .LastAnswer = at(0), .ProbeSent = at(1), .Probing = true},
         3.1,
         Step::CutServer},
        {"silent server: the probe ended without an answer",
         {.Began = at(0), .LastAnswer = at(0), .ProbeSent = at(1), .ProbeFailed = at(2)},
         2.1,
         Step::CutServer},
        {"slow probe: out for less than the login timeout",
         {.Began = at(0), .LastAnswer = at(0), .ProbeSent = at(1.5), .Probing = true},
         3.1,
         Step::Wait},
        {"late answer: the probe answered after the login timeout, an answer: asked again",
         {.Began = at(0), .LastAnswer = at(3.5), .ProbeSent = at(1)},
         4,
         Step::Ask},
        {"late answer: another session's wait answered meanwhile",
         {.Began = at(0), .LastAnswer = at(2.5), .ProbeSent = at(1), .Probing = true},
         3.1,
         Step::Wait},
        {"held-up watch: the probe's wait before the watch went on is no silence",
         {.Began = at(0),
          .Resumed = at(3),
          .LastAnswer = at(0),
          .ProbeSent = at(1),
          .Probing = true},
         3.5,
         Step::Wait},
        {"held-up watch: silence counts again from the look after it",
         {.Began = at(0),
          .Resumed = at(3),
          .LastAnswer = at(0),
          .ProbeSent = at(3),
          .Probing = true},
         5.1,
         Step::CutServer},
        {"idle session: still for the login timeout and shown idle by its server",
         {.Began = at(0), .LastAnswer = at(2.2), .ProbeSent = at(2.2), .IdleSeen = at(2.3)},
         2.4,
         Step::CutSession},
        {"idle session: still for the login timeout, not asked about since: asked at once",
         {.Began = at(0), .LastAnswer = at(1.5), .ProbeSent = at(1.5), .Moved = at(0.2)},
         2.3,
         Step::Ask},
        {"upload in progress: shown idle, but its socket moved since",
         {.Began = at(0),
          .LastAnswer = at(4),
          .ProbeSent = at(3.9),
          .Moved = at(4.1),
          .IdleSeen = at(4)},
         4.2,
         Step::Wait},
        {"upload in progress: shown idle before the socket last moved, long ago",
         {.Began = at(0),
          .LastAnswer = at(9),
          .ProbeSent = at(9),
          .Moved = at(5),
          .IdleSeen = at(4.5)},
         9.1,
         Step::Wait},
        {"look-up impossible: the server refused the side connection, which is an answer",
         {.Began = at(0), .LastAnswer = at(30), .ProbeSent = at(30)},
         30.5,
         Step::Wait},
        {"look-up impossible: a wait of minutes is never cut",
         {.Began = at(0), .LastAnswer = at(120), .ProbeSent = at(120)},
         121.5,
         Step::Ask},
        {"a session cut already", {.Began = at(0), .IdleSeen = at(3), .Cut = true}, 9, Step::Wait},
        {"held-up watch: an idle look before it does not cut",
         {.Began = at(0),
          .Resumed = at(2.5),
          .LastAnswer = at(2.4),
          .ProbeSent = at(2.4),
          .IdleSeen = at(2.4)},
         2.6,
         Step::Wait},
    };
    for (const Case &c : cases)
        EXPECT_STREQ(step_name(decide(c.Facts, at(c.Now), kLogin, kEvery)), step_name(c.Expected))
            << c.Name;
}

} // namespace watch_rule_test
