// Tests of the remote-debugging commands and the command server's port.
#include "scripting/nvScripterEvo2_debug.h"

#include "foundation/nvUnicode.h"
#include "scripting/engine/Engine.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace nv {
namespace {

const std::string kSid = "0123456789ABCDEF0123456789ABCDEF";

struct DebugCommandFixture : ::testing::Test {
    engine::Engine e;
    engine::Debugger dbg{e};
    TnvDebugCommandAnswer send(std::string_view path, TnvDebugCommandParams params = {}) {
        params.insert(params.begin(), {"SessionId", kSid});
        return HandleDebugCommand(path, params, kSid, dbg);
    }
};

TEST(SessionIdEqualsTest, ComparesWholeIds) {
    EXPECT_TRUE(SessionIdEquals(kSid, kSid));
    EXPECT_FALSE(SessionIdEquals(kSid, kSid.substr(0, 31)));
    EXPECT_FALSE(SessionIdEquals(kSid, kSid + "0"));
    EXPECT_FALSE(SessionIdEquals("A" + kSid.substr(1), kSid));
    EXPECT_FALSE(SessionIdEquals("", "")); // no session: nothing matches
}

TEST_F(DebugCommandFixture, ForeignSessionsAreIgnored) {
    TnvDebugCommandParams wrong{{"SessionId", "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"}, {"Line", "3"}};
    EXPECT_FALSE(HandleDebugCommand("/NVTOGGLEBREAKPOINT", wrong, kSid, dbg).Handled);
    EXPECT_FALSE(HandleDebugCommand("/NVTOGGLEBREAKPOINT", {{"Line", "3"}}, kSid, dbg).Handled);
    EXPECT_FALSE(dbg.HasBreakpoint(String(), 3));
    // Only the first 32 characters of the parameter count.
    TnvDebugCommandParams longer{{"sessionid", kSid + "trailing"}, {"Line", "3"}};
    EXPECT_TRUE(HandleDebugCommand("/NVTOGGLEBREAKPOINT", longer, kSid, dbg).Handled);
    EXPECT_TRUE(dbg.HasBreakpoint(String(), 3));
}

TEST_F(DebugCommandFixture, BreakpointsWatchesAndUnknownCommands) {
    auto ok = send("/nvtogglebreakpoint", {{"Line", "7"}}); // lower case works
    EXPECT_TRUE(ok.Handled);
    EXPECT_EQ(ok.Status, 200);
    EXPECT_EQ(ok.Body, "");
    EXPECT_TRUE(dbg.HasBreakpoint(String(), 7));
    send("/NVTOGGLEBREAKPOINT", {{"Line", "7"}});
    EXPECT_FALSE(dbg.HasBreakpoint(String(), 7));
    EXPECT_EQ(send("/NVTOGGLEBREAKPOINT", {{"Line", "x"}}).Status, 200); // ignored

    send("/NVADDWATCHER", {{"Expression", "i + 1"}});
    auto watches = dbg.Watches();
    ASSERT_EQ(watches.size(), 1u);
    EXPECT_EQ(StringToUtf8(watches[0].Expression), "i + 1");

    auto bad = send("/nvreboot");
    EXPECT_TRUE(bad.Handled);
    EXPECT_EQ(bad.Status, 500);
    EXPECT_EQ(bad.ContentType, "text/plain");
    EXPECT_EQ(bad.Body, "invalid function (/NVREBOOT)");
}

TEST_F(DebugCommandFixture, PauseStepAndHaltDriveTheRun) {
    e.SetSourceCode(u"var i: Integer;\n"
                    u"begin\n"
                    u"  i := 1;\n"
                    u"  i := 2;\n"
                    u"  while True do i := i + 1;\n"
                    u"end.\n");
    e.Compile();
    send("/NVPAUSE");
    std::string error;
    std::thread t([&] {
        try {
            e.Execute();
        } catch (const engine::ScriptError &err) {
            error = StringToUtf8(err.Message());
        }
    });
    ASSERT_TRUE(dbg.WaitPaused());
    EXPECT_EQ(dbg.Position().Row, 1u); // the initial value of i
    send("/NVSTEPOVERLINE");
    ASSERT_TRUE(dbg.WaitPaused());
    EXPECT_EQ(dbg.Position().Row, 3u);
    send("/NVSTEPOVERLINE");
    ASSERT_TRUE(dbg.WaitPaused());
    EXPECT_EQ(dbg.Position().Row, 4u);
    send("/NVEXECUTE");
    send("/NVPAUSE");
    ASSERT_TRUE(dbg.WaitPaused());
    EXPECT_EQ(dbg.Position().Row, 5u);
    send("/NVHALT");
    t.join();
    EXPECT_EQ(error, "Script halted");
}

TEST(BindDebugCommandPortTest, TakesTheFirstFreePortAndKeepsIt) {
    // A port the system picks (port 0) is free; the tests then use it as the range.
    TnvDebugListenSocket a = BindDebugCommandPort("127.0.0.1", 0, 0);
    ASSERT_GE(a.Fd, 0);
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    ASSERT_EQ(getsockname(a.Fd, reinterpret_cast<sockaddr *>(&sa), &len), 0);
    int port = ntohs(sa.sin_port);
    // The range holds only the taken port: nothing is free.
    TnvDebugListenSocket none = BindDebugCommandPort("127.0.0.1", port, port);
    EXPECT_EQ(none.Fd, -1);
    // The bound socket is a real listener, kept open for the server.
    ::close(a.Fd);
    TnvDebugListenSocket b = BindDebugCommandPort("127.0.0.1", port, port);
    ASSERT_GE(b.Fd, 0);
    EXPECT_EQ(b.Port, port);
    // With the first port taken, the next one of the range is used.
    TnvDebugListenSocket c = BindDebugCommandPort("127.0.0.1", port, port + 1);
    if (c.Fd >= 0) {
        EXPECT_EQ(c.Port, port + 1);
        ::close(c.Fd);
    }
    ::close(b.Fd);
    EXPECT_EQ(BindDebugCommandPort("not an address", 1, 2).Fd, -1);
}

} // namespace
} // namespace nv
