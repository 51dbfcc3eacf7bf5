// The log thread: files with rotation, draining at the end, console, syslog and SNMP.
#include "PeerDaemon.h"
#include "config/nvConsoleTools.h"
#include "config/nvConsoleTools_clock.h"
#include "config/nvConsoleTools_syslog.h"
#include "foundation/nvUnicode.h"
#include "platform/tests/other_user.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

using namespace nv;

namespace {

// Runs the log thread against real files, descriptors, sockets and daemons. A test usually makes
// an object, sets its targets, logs, and then calls tools.reset(), whose destructor writes out
// what is still queued and ends the thread; the output is compared after that. Where a test needs
// the thread to have worked in between, it waits for text in the output before it changes
// LogFileDate, the file or the folder. The date formed here has to match the one in the log file's
// name, since the tests build the expected paths from it.
std::string today() {
    const logclock::Civil c = logclock::Decode(logclock::Now());
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", c.Year, c.Month, c.Day);
    return buf;
}

// Splits at CR LF. A final CR LF adds no empty line, and a rest without one still counts as a
// line: "a\r\nb" gives a and b, and "a\r\n" gives just a.
std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t e = text.find("\r\n", pos);
        if (e == std::string::npos)
            e = text.size();
        out.push_back(text.substr(pos, e - pos));
        pos = e + 2;
    }
    return out;
}

// The logs folder isn't created here, so in tests that don't make it themselves the thread has to.
struct LogThreadTest : ::testing::Test {
    nvtest::TempDir dir;
    std::string base = dir / "logs/app";
    // The path and the service mode are set before the first log call. The caller owns the object
    // and decides with reset() when the log is complete.
    std::unique_ptr<TnvConsoleTools> make() {
        auto t = std::make_unique<TnvConsoleTools>();
        t->AsService = true;
        t->LogFile = U(base);
        return t;
    }
    // For 7 March 2026, file() is app-20260307.txt and file(2) is app-20260307-2.txt; the first
    // file of a day carries no number.
    std::string file(int n = 0) {
        return base + "-" + today() + (n > 0 ? "-" + std::to_string(n) : "") + ".txt";
    }
};

} // namespace

TEST_F(LogThreadTest, BurstFromEightThreadsIsWrittenWhole) {
    auto tools = make();
    constexpr int kThreads = 8, kPerThread = 12500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&tools, t] {
            for (int i = 0; i < kPerThread; ++i)
                tools->Log(nvLog_Info,
                           Utf8ToString("t" + std::to_string(t) + " n" + std::to_string(i)),
                           u"worker");
        });
    }
    // The workers use the object by reference, so they must have ended before it is destroyed.
    for (auto &th : threads)
        th.join();
    tools.reset(); // ends right after logging: nothing may be lost
    const auto got = lines(nvtest::readFile(file()));
    ASSERT_EQ(got.size(), static_cast<size_t>(kThreads * kPerThread));
    // Holds the number expected next from each worker. Lines of different workers may mix in any
    // order, but those of one worker must keep theirs.
    std::vector<int> next(kThreads, 0);
    for (const auto &l : got) {
        const size_t p = l.find(": t");
        ASSERT_NE(p, std::string::npos) << l;
        // The match starts at the colon, so 3 characters further the worker's number begins; stoi
        // stops at the blank after it.
        const int t = std::stoi(l.substr(p + 3));
        const int n = std::stoi(l.substr(l.find(" n", p) + 2));
        ASSERT_EQ(n, next[t]) << "thread " << t << " out of order";
        ++next[t];
    }
}

TEST_F(LogThreadTest, ContinuesTheLastFileOfTheDay) {
    std::filesystem::create_directories(dir / "logs");
    for (int n : {0, 1, 2})
        std::ofstream(file(n)) << "";
    auto tools = make();
    tools->Log(nvLog_Info, u"continued", u"h");
    tools.reset();
    // The thread looks for the highest number already there, so a restart goes on in file 2 and
    // neither returns to the first file nor starts file 3.
    EXPECT_NE(nvtest::readFile(file(2)).find("continued"), std::string::npos);
    EXPECT_EQ(nvtest::readFile(file(3)), "");
}

TEST_F(LogThreadTest, NewDayStartsWithTheUnnumberedFile) {
    auto tools = make();
    tools->Log(nvLog_Info, u"first", u"h");
    // The first line has to be on disk before the number and date are changed, so that the
    // thread's own start can't overwrite them.
    ASSERT_TRUE(nvtest::waitFor([&] { return !nvtest::readFile(file()).empty(); },
                                std::chrono::seconds(5)));
    // The last pass ran "yesterday" on file -3.
    tools->LogFileNumber = 3;
    tools->LogFileDate = tools->LogFileDate.load() - 1;
    // The stored date is no longer today, so the number 3 is dropped and the line goes to the file
    // without a number.
    tools->Log(nvLog_Info, u"after midnight", u"h");
    tools.reset();
    EXPECT_NE(nvtest::readFile(file()).find("after midnight"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(file(3)));
}

TEST_F(LogThreadTest, FullFileRollsOverToTheNextNumber) {
    std::filesystem::create_directories(dir / "logs");
    {
        std::ofstream(file()) << "";
        // The limit is 100 * 1024 * 1024 = 104857600 bytes. Resizing reaches it without writing
        // the data.
        std::filesystem::resize_file(file(), 104857600); // sparse
    }
    auto tools = make();
    tools->Log(nvLog_Info, u"rolled", u"h");
    tools.reset();
    EXPECT_NE(nvtest::readFile(file(1)).find("rolled"), std::string::npos);
    // An unchanged size shows that the full file wasn't touched, not even by the one line.
    EXPECT_EQ(std::filesystem::file_size(file()), 104857600u);
}

TEST_F(LogThreadTest, FileRollsOverWithinABurstAtAThousandthRecord) {
    auto tools = make();
    tools->Log(nvLog_Info, u"start", u"h");
    // Makes sure the thread has already started this file, so that it meets the limit while
    // running and not at its start.
    ASSERT_TRUE(nvtest::waitFor([&] { return !nvtest::readFile(file()).empty(); },
                                std::chrono::seconds(5)));
    std::filesystem::resize_file(file(), 104857600);
    for (int i = 0; i < 2500; ++i)
        tools->Log(nvLog_Info, u"burst", u"h");
    tools.reset();
    // The size test runs before the thousandth record: 999 burst lines stay in the full file.
    std::ifstream full(file(), std::ios::binary);
    // Skips the filler and the "start" line before it, leaving the lines appended after the
    // resize.
    full.seekg(104857600);
    std::stringstream tail;
    tail << full.rdbuf();
    EXPECT_EQ(lines(tail.str()).size(), 999u);
    // The rest of the 2500: 2500 - 999 = 1501. The numbers add up, so the change of file neither
    // loses nor doubles a line.
    EXPECT_EQ(lines(nvtest::readFile(file(1))).size(), 1501u);
}

TEST_F(LogThreadTest, FileHoldsWholeLinesConsoleShortensThem) {
    nvtest::TempDir out;
    const int fd = ::open((out / "console").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    auto tools = make();
    // Turns the console output on, which make() switches off; it goes to a plain file that can be
    // read afterwards.
    tools->AsService = false;
    tools->StdOutputHandle = fd;
    const String longMsg(200, u'x');
    const String v6 = u"2001:0db8:85a3:0000:0000:8a2e:0370:7334";
    tools->Log(nvLog_Info, longMsg, v6);
    tools->Log(nvLog_Debug, u"hidden at level 3", u"h");
    // Both lines were accepted before this, so the lower level takes neither of them out of the
    // file.
    tools->LogLevel = 3;
    tools.reset();
    ::close(fd);
    const auto fileLines = lines(nvtest::readFile(file()));
    ASSERT_EQ(fileLines.size(), 2u);
    // The address column starts after 21 characters of time and a blank. Log() shortens the IPv6
    // address to 15 characters in the file as well; it is the message that stays whole there.
    EXPECT_EQ(fileLines[0].substr(22, 16), "2001:0db8:85... ");
    EXPECT_EQ(fileLines[0].size(), 22u + 15 + 1 + 10 + 2 + 200);
    const std::string console = nvtest::readFile(out / "console");
    EXPECT_EQ(console.find("hidden"), std::string::npos);
    const std::string first = console.substr(0, console.find('\n'));
    // The file line has 250 characters. The console keeps the first 146 and adds three dots, 149
    // in all.
    EXPECT_EQ(first.size(), 149u);
    EXPECT_EQ(first.substr(0, 146), fileLines[0].substr(0, 146));
    EXPECT_EQ(first.substr(146), "...");
}

TEST_F(LogThreadTest, ServiceWritesNoConsole) {
    nvtest::TempDir out;
    const int fd = ::open((out / "console").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    auto tools = make();
    // A usable handle is given on purpose, so that the empty output comes from the service mode
    // and not from a missing target.
    tools->StdOutputHandle = fd;
    tools->Log(nvLog_Error, u"to file only", u"h");
    tools.reset();
    ::close(fd);
    EXPECT_EQ(nvtest::readFile(out / "console"), "");
    EXPECT_NE(nvtest::readFile(file()).find("to file only"), std::string::npos);
}

// A log file that cannot be written is said once on standard error, with the system's
// reason; the console output goes on.
TEST_F(LogThreadTest, UnwritableLogFileIsReportedOnceOnStandardError) {
    nvtest::TempDir out;
    // A regular file stands where the path needs a folder, which makes the system answer "Not a
    // directory", for root too.
    std::ofstream(dir / "plainfile") << "x";
    const int fd = ::open((out / "console").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open((out / "errors").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    auto tools = make();
    tools->AsService = false;
    tools->StdOutputHandle = fd;
    tools->StdErrorHandle = err;
    tools->LogFile = U(dir / "plainfile/sub/app");
    tools->Log(nvLog_Info, u"nowhere", u"h");
    // Waits until the first line has been handled, so that the second comes in a later pass and
    // could bring up the message again.
    ASSERT_TRUE(nvtest::waitFor([&] { return !nvtest::readFile(out / "console").empty(); },
                                std::chrono::seconds(5)));
    tools->Log(nvLog_Info, u"nowhere again", u"h");
    tools.reset();
    ::close(fd);
    ::close(err);
    const std::string errors = nvtest::readFile(out / "errors");
    // Comparing the whole text, and not searching in it, proves that the message came once.
    EXPECT_EQ(errors, "log file " + (dir / "plainfile/sub/app") + "-" + today() +
                          ".txt cannot be written (Not a directory); the run goes on without it\n");
    const std::string console = nvtest::readFile(out / "console");
    EXPECT_NE(console.find("nowhere again"), std::string::npos) << console;
    EXPECT_EQ(console.find("exception"), std::string::npos) << console;
}

// The log folder is the service user's (as setup-server.sh makes /var/log/norvik/batch), who
// puts a link to a root file, a FIFO or a hard link in the place of the day's log file: a run as
// root writes nothing through it and waits on nothing; standard error says once what was left.
TEST_F(LogThreadTest, WhatTheServiceUserPutsInPlaceOfTheLogFileIsNeverWrittenThrough) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to stand for the service user and an administrator";
    namespace ptest = nv::platform::test;
    // The other user has to get through the temporary folder to reach logs.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::string logs = dir / "logs", victim = dir / "secret", log = file();
    // plant puts the object in the log file's place and tells whether that worked; said is the
    // reason expected within the message on standard error.
    struct Case {
        const char *what;
        std::function<bool()> plant;
        bool byRoot; // the hard link: protected_hardlinks keeps nobody from it
        std::string said;
    } cases[] = {
        {"a link to a root file", [&] { return ::symlink(victim.c_str(), log.c_str()) == 0; },
         false,
         "'" + log +
             "' is a symbolic link of nobody in a folder of nobody: not followed (only a link "
             "that belongs, with its folder, to root is); put the file or folder it names in its "
             "place, or give the link and its folder to root"},
        {"a FIFO", [&] { return ::mkfifo(log.c_str(), 0666) == 0; }, false,
         "'" + log + "' is a FIFO, not a regular file: left as it is"},
        {"a hard link to a root file", [&] { return ::link(victim.c_str(), log.c_str()) == 0; },
         true, "'" + log + "' has 2 names (a hard link to a file elsewhere): left as it is"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts with an empty folder, as the object planted by the one before would
        // block the next.
        std::filesystem::remove_all(logs);
        ::mkdir(logs.c_str(), 0755);
        // Giving the folder to the other user lets that user create names in it, which the first
        // two cases need.
        ASSERT_EQ(::chown(logs.c_str(), ptest::kOtherUser, ptest::kOtherUser), 0);
        std::ofstream(victim) << "root secret\n";
        ASSERT_EQ(::chmod(victim.c_str(), 0600), 0);
        // RunAsOtherUser passes on the text of its callable, and an empty one means success; the
        // branch for root is brought to the same form.
        ASSERT_EQ(c.byRoot ? (c.plant() ? "" : "not planted")
                           : ptest::RunAsOtherUser([&] { return c.plant() ? "" : "not planted"; }),
                  "");
        // Taken after planting, because a hard link already changes the link count of the file it
        // names.
        const auto before = ptest::TreeState(victim);
        nvtest::TempDir out;
        const int err = ::open((out / "errors").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        auto tools = make();
        tools->StdErrorHandle = err;
        tools->Log(nvLog_Info, u"root's line", u"h");
        // Two lines are logged, but the message is expected once.
        tools->Log(nvLog_Info, u"root's next line", u"h");
        tools.reset(); // drains: no wait on the FIFO
        ::close(err);
        EXPECT_EQ(nvtest::readFile(out / "errors"), "log file " + log + " cannot be written (" +
                                                        c.said + "); the run goes on without it\n");
        // The target is unchanged, so nothing was written through the link.
        EXPECT_EQ(ptest::TreeState(victim), before);
    }
}

TEST_F(LogThreadTest, DeletedFolderIsCreatedAgainOnANewDay) {
    auto tools = make();
    tools->Log(nvLog_Info, u"one", u"h");
    ASSERT_TRUE(nvtest::waitFor([&] { return !nvtest::readFile(file()).empty(); },
                                std::chrono::seconds(5)));
    std::filesystem::remove_all(dir / "logs");
    // Makes the next line the first of a new day, and with it the thread creates the folder again.
    tools->LogFileDate = tools->LogFileDate.load() - 1;
    tools->Log(nvLog_Info, u"two", u"h");
    tools.reset();
    EXPECT_NE(nvtest::readFile(file()).find("two"), std::string::npos);
}

TEST(SysLog, MessageLayout) {
    // 2026-03-07 09:05:04 local time (TZ pinned by ctest; compute the epoch for this zone).
    struct tm tmv {};
    // tm counts years from 1900 and months from 0, so 126 is 2026 and 2 is March.
    tmv.tm_year = 126;
    tmv.tm_mon = 2;
    tmv.tm_mday = 7;
    tmv.tm_hour = 9;
    tmv.tm_min = 5;
    tmv.tm_sec = 4;
    // With -1 mktime itself finds out whether summer time applies, so the test holds in other
    // zones.
    tmv.tm_isdst = -1;
    const int64_t t = ::mktime(&tmv);
    // The number in front is facility * 8 + severity: 16 * 8 + 3 = 131. A day below 10 is padded
    // with a blank, hence two blanks after "Mar".
    EXPECT_EQ(SysLogClient::BuildMessage("myhost", "NVAUTOMATIONBATCH", "disk full", 16, 3, t),
              "<131>Mar  7 09:05:04 myhost NVAUTOMATIONBATCH: disk full");
}

TEST(SysLog, SentBytesOverUdp) {
    // A plain UDP socket as the receiver, for the exact bytes.
    const int rx = ::socket(AF_INET, SOCK_DGRAM, 0);
    // The port stays 0, so the system picks a free one; getsockname fetches it after the bind for
    // the client.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(rx, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ::getsockname(rx, reinterpret_cast<sockaddr *>(&a), &len);
    // Gives up after 5 seconds, so that a lost datagram fails the test and doesn't hang it.
    timeval tv{5, 0};
    ::setsockopt(rx, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);

    SysLogClient client;
    client.Connect("127.0.0.1", ntohs(a.sin_port), 2000);
    client.Send("TAG", "caf\xC3\xA9", 16, 6);
    char buf[2048];
    const ssize_t n = ::recv(rx, buf, sizeof buf, 0);
    ::close(rx);
    ASSERT_GT(n, 0);
    const std::string got(buf, static_cast<size_t>(n));
    // 16 * 8 + 6 = 134. Time and host name lie between this and the end and change with the
    // machine, so only both ends are compared.
    EXPECT_EQ(got.substr(0, 5), "<134>");
    // The last 11 bytes are a blank, the tag, a colon, a blank and the message, whose last letter
    // takes two bytes in UTF-8.
    EXPECT_EQ(got.substr(got.size() - 11), " TAG: caf\xC3\xA9");
}

namespace {

// rsyslogd on 127.0.0.1 and a free port, writing what it receives to a file.
struct RSyslog {
    nvtest::TempDir dir;
    int port = nvtest::freeUdpPort();
    std::string out = dir / "received.log";
    // Declared last and so destroyed first, before the folder that holds the daemon's files.
    std::unique_ptr<nvtest::Daemon> daemon;

    ::testing::AssertionResult start() {
        std::ofstream(dir / "rsyslog.conf")
            << "global(workDirectory=\"" << dir.path() << "\")\n"
            << "module(load=\"imudp\")\n"
            << "input(type=\"imudp\" address=\"127.0.0.1\" port=\"" << port << "\")\n"
            << "template(name=\"t\" type=\"string\" "
               "string=\"%PRI%|%HOSTNAME%|%syslogtag%|%msg%\\n\")\n"
            << "*.* action(type=\"omfile\" file=\"" << out << "\" template=\"t\")\n";
        // With -n rsyslogd stays in the foreground, so the test keeps hold of the process it
        // started.
        daemon = std::make_unique<nvtest::Daemon>(
            std::vector<std::string>{"/usr/sbin/rsyslogd", "-n", "-f", dir / "rsyslog.conf", "-i",
                                     dir / "rsyslog.pid"},
            dir / "daemon.out");
        if (!daemon->started())
            return ::testing::AssertionFailure() << "rsyslogd could not be started";
        // Ready when a probe arrives.
        const bool ok = nvtest::waitFor(
            [&] {
                if (!daemon->running())
                    return false;
                // UDP gives no answer, so the probe is repeated until one shows up in the output
                // file. Several may arrive, which is why received() leaves them out.
                nvtest::sendUdp(port, "<134>Jan  1 00:00:00 probe PROBE: ready");
                return nvtest::readFile(out).find("PROBE") != std::string::npos;
            },
            std::chrono::seconds(10));
        if (!ok)
            return ::testing::AssertionFailure() << "rsyslogd did not come up; its output:\n"
                                                 << daemon->output();
        return ::testing::AssertionSuccess();
    }
    // The received lines without the probes.
    std::vector<std::string> received() {
        std::vector<std::string> r;
        std::stringstream ss(nvtest::readFile(out));
        for (std::string l; std::getline(ss, l);)
            if (l.find("PROBE") == std::string::npos)
                r.push_back(l);
        return r;
    }
};

} // namespace

TEST_F(LogThreadTest, SysLogForwardsByItsOwnLevel) {
    RSyslog rs;
    ASSERT_TRUE(rs.start());
    auto tools = make();
    tools->LogToFile = false;
    // Level 5 lets every type through the log call, so what is missing at the receiver was held
    // back by SysLogLevel alone.
    tools->LogLevel = 5;
    tools->ServerTechName = u"nvtest";
    tools->SysLogServer = u"127.0.0.1";
    tools->SysLogPort = rs.port;
    // At 2, errors, criticals, warnings and notes are forwarded; info, debug and trace aren't. Of
    // the eight lines below five arrive.
    tools->SysLogLevel = 2;
    tools->SysLogActive = true;
    tools->Log(nvLog_Error, u"e1", u"h");
    tools->Log(nvLog_Info, u"i1", u"h");
    tools->Log(nvLog_Critical, u"c1", u"h");
    tools->Log(nvLog_Trace, u"t1", u"h");
    tools->Log(nvLog_Warning, u"w1", u"h");
    tools->Log(nvLog_Debug, u"d1", u"h");
    tools->Log(nvLog_Note, u"n1 gr\u00FC\u00DFe", u"h");
    tools->Log(nvLog_Error, u"end", u"h");
    tools.reset();
    // reset() has sent everything by now, but the daemon writes its file in its own time.
    ASSERT_TRUE(
        nvtest::waitFor([&] { return rs.received().size() >= 5; }, std::chrono::seconds(10)))
        << nvtest::readFile(rs.out);
    const auto got = rs.received();
    ASSERT_EQ(got.size(), 5u);
    // All are 128 plus the severity: error 3, critical 2, warning 4, note 5.
    const char *want[] = {"131|", "130|", "132|", "133|", "131|"};
    const char *text[] = {"e1", "c1", "w1",
                          ("n1 gr\xC3\xBC\xC3\x9F"
                           "e"),
                          "end"};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(got[i].substr(0, 4), want[i]) << got[i];
        // The tag is ServerTechName in upper case.
        EXPECT_NE(got[i].find("|NVTEST:|"), std::string::npos) << got[i];
        // The blank is the one after the tag's colon, which rsyslogd counts as part of the
        // message.
        EXPECT_EQ(got[i].substr(got[i].rfind('|') + 1), std::string(" ") + text[i]) << got[i];
    }
}

TEST_F(LogThreadTest, UnreachableSysLogIsReportedNotFatal) {
    nvtest::TempDir out;
    const int fd = ::open((out / "console").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    auto tools = make();
    tools->StdOutputHandle = fd;
    // The ending .invalid is reserved and never resolves, so the failure doesn't depend on the
    // network.
    tools->SysLogServer = u"no-such-host.invalid";
    tools->SysLogActive = true;
    tools->Log(nvLog_Error, u"still in file", u"h");
    tools.reset();
    ::close(fd);
    // The report reaches the output handle even in service mode, which otherwise keeps the console
    // empty. Only its beginning is compared, as the reason in brackets comes from the system.
    EXPECT_NE(
        nvtest::readFile(out / "console").find("EXCEPTION: could not contact syslog server ("),
        std::string::npos);
    EXPECT_NE(nvtest::readFile(file()).find("still in file"), std::string::npos);
}

TEST(Snmp, TrapEncoding) {
    const uint8_t agent[4] = {127, 0, 0, 1};
    const std::string trap =
        SnmpTrapSender::BuildTrap("public", {1, 3, 6, 1, 4, 1, 99999}, agent, 6, 1, 300,
                                  {{{1, 3, 6, 1, 4, 1, 99999, 0}, "ab"}});
    // A version 1 trap in BER. The outer length 3A is 58, which with its two header bytes makes
    // 60; that size is given because the text contains zero bytes. In the object identifier 1.3
    // becomes 40 * 1 + 3 = 2B, and 99999 is written in base 128 as 6, 13, 31, giving 86 8D 1F,
    // with the high bit set on all but the last byte. The time 300 is 01 2C.
    const std::string want =
        std::string("\x30\x3A\x02\x01\x00\x04\x06public\xA4\x2D"
                    "\x06\x08\x2B\x06\x01\x04\x01\x86\x8D\x1F"
                    "\x40\x04\x7F\x00\x00\x01"
                    "\x02\x01\x06\x02\x01\x01\x43\x02\x01\x2C"
                    "\x30\x11\x30\x0F\x06\x09\x2B\x06\x01\x04\x01\x86\x8D\x1F\x00\x04\x02"
                    "ab",
                    60);
    EXPECT_EQ(trap, want);
}

namespace {

// snmptrapd on 127.0.0.1 and a free port, logging every trap to a file with numeric OIDs.
struct TrapDaemon {
    nvtest::TempDir dir;
    int port = nvtest::freeUdpPort();
    std::string out = dir / "traps.log";
    std::unique_ptr<nvtest::Daemon> daemon;

    ::testing::AssertionResult start() {
        // Without this line snmptrapd would drop traps from a community it has no rule for.
        std::ofstream(dir / "snmptrapd.conf") << "disableAuthorization yes\n";
        // -On prints numeric identifiers and the empty -m loads no MIB files, so the output
        // doesn't depend on what the machine has installed.
        daemon = std::make_unique<nvtest::Daemon>(
            std::vector<std::string>{"/usr/sbin/snmptrapd", "-f", "-n", "-On", "-Lf", out, "-C",
                                     "-c", dir / "snmptrapd.conf", "-m", "", "-M", "",
                                     "--persistentDir=" + dir.path(), "-p", dir / "snmptrapd.pid",
                                     "udp:127.0.0.1:" + std::to_string(port)},
            dir / "daemon.out");
        if (!daemon->started())
            return ::testing::AssertionFailure() << "snmptrapd could not be started";
        SnmpTrapSender probe;
        const bool ok = nvtest::waitFor(
            [&] {
                if (!daemon->running())
                    return false;
                // A probe sent before the daemon listens may fail. That is expected here, and the
                // next round tries again.
                try {
                    probe.Send("127.0.0.1", port, {1, 3, 6, 1, 4, 1, 1}, 1, 0,
                               {{{1, 3, 6, 1, 4, 1, 1, 0}, "PROBE"}});
                } catch (...) {
                }
                return nvtest::readFile(out).find("PROBE") != std::string::npos;
            },
            std::chrono::seconds(10));
        if (!ok)
            return ::testing::AssertionFailure() << "snmptrapd did not come up; its output:\n"
                                                 << daemon->output() << nvtest::readFile(out);
        return ::testing::AssertionSuccess();
    }
    // The traps after the probes, one text per trap.
    std::vector<std::string> traps() {
        // Cuts the output at the header words of each trap, so one text runs from its header to
        // the next and the last one to the end of the file.
        std::vector<std::string> r;
        const std::string all = nvtest::readFile(out);
        size_t pos = 0;
        while ((pos = all.find("TRAP, SNMP v1", pos)) != std::string::npos) {
            const size_t next = all.find("TRAP, SNMP v1", pos + 1);
            std::string one =
                all.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
            if (one.find("PROBE") == std::string::npos)
                r.push_back(one);
            // One character further is enough for the next search to pass the header just handled.
            pos = pos + 1;
        }
        return r;
    }
};

} // namespace

TEST_F(LogThreadTest, SnmpTrapsForErrorsWarningsAndCriticals) {
    TrapDaemon td;
    ASSERT_TRUE(td.start());
    auto tools = make();
    tools->LogToFile = false;
    // The two names differ, so that a mix-up of variables 0 and 1 in the trap would show.
    tools->ServerName = u"Test Server";
    tools->ServerTechName = u"nvtest";
    tools->SNMPServer = u"127.0.0.1";
    tools->SNMPPort = td.port;
    tools->SNMPActive = true;
    tools->Log(nvLog_Error, u"first error", u"h");
    // Info lines bring no trap, so four calls give three traps.
    tools->Log(nvLog_Info, u"not sent", u"h");
    tools->Log(nvLog_Warning, u"a warning", u"h");
    tools->Log(nvLog_Critical, u"the end", u"h");
    tools.reset();
    ASSERT_TRUE(nvtest::waitFor([&] { return td.traps().size() >= 3; }, std::chrono::seconds(10)))
        << nvtest::readFile(td.out);
    // Read anew after the wait, so that a trap too many would show in the count.
    const auto traps = td.traps();
    ASSERT_EQ(traps.size(), 3u);
    const char *types[] = {"error", "warning", "critical"};
    const char *texts[] = {"first error", "a warning", "the end"};
    for (size_t i = 0; i < 3; ++i) {
        const std::string &t = traps[i];
        EXPECT_NE(t.find("community public"), std::string::npos) << t;
        // The sender's own trap has the specific number 1 for every log type; the type itself
        // travels as variable 4.
        EXPECT_NE(t.find(".1.3.6.1.4.1.99999 Enterprise Specific Trap (1)"), std::string::npos)
            << t;
        EXPECT_NE(t.find(".1.3.6.1.4.1.99999.0 = STRING: \"Test Server\""), std::string::npos);
        // The name is sent as it was set, while syslog turns it into upper case for its tag.
        EXPECT_NE(t.find(".1.3.6.1.4.1.99999.1 = STRING: \"nvtest\""), std::string::npos);
        // Only the first two digits of the year are compared, as the time changes with each run.
        EXPECT_NE(t.find(".1.3.6.1.4.1.99999.2 = STRING: \"20"), std::string::npos);
        EXPECT_NE(t.find(".1.3.6.1.4.1.99999.3 = STRING: \"0\""), std::string::npos);
        EXPECT_NE(t.find(std::string(".1.3.6.1.4.1.99999.4 = STRING: \"") + types[i] + "\""),
                  std::string::npos)
            << t;
        EXPECT_NE(t.find(std::string(".1.3.6.1.4.1.99999.5 = STRING: \"") + texts[i] + "\""),
                  std::string::npos)
            << t;
    }
}
