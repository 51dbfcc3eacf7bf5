// TnvComTools: message format, parsing, lookups, and exchanges with stand-in TCP servers.
#include "net/nvComTools.h"

#include "config/nvBase64.h"
#include "foundation/nvStrings.h"
#include "foundation/nvUnicode.h"
#include "net/tests/LoopbackSocket.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;

namespace nv {
namespace {

TEST(ComToolsFormat, BuildPlainAndCompressed) {
    TComRes list;
    ASSERT_TRUE(TnvComTools::AddComParam("USER", "abc", list));
    ASSERT_TRUE(TnvComTools::AddComParam("X", "1=2", list));
    // Building with compression replaces the list entries by their packed form, so it works on a
    // copy. The plain list stays usable for the lookups at the end.
    TComRes copy = list;
    EXPECT_EQ(TnvComTools::BuiltComString("GETINFO", false, false, list),
              "<GETINFO><enc=none><comp=false><USER=abc><X=1=2></GETINFO>");
    std::string packed = TnvComTools::BuiltComString("GETINFO", false, true, copy);
    // Searching with rfind from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(packed.rfind("<GETINFO><enc=mime><comp=true><", 0), 0u);
    // Shows the order of packing: the whole "NAME=value" text is compressed first and then turned
    // into base64.
    EXPECT_EQ(copy[0], TnvBase64::StrToBase64(TnvStrings::CompressString("USER=abc"), false));
    // Our own parser reads it back.
    AnsiString type;
    TComResExt res;
    ASSERT_TRUE(TnvComTools::ParseComAnswer(packed, type, res, true));
    EXPECT_EQ(type, "GETINFO");
    EXPECT_EQ(TnvComTools::GetComParam(res, "x"), "1=2");
    // This lookup works on the unparsed "NAME=value" list, ignores case, and returns its last
    // argument when the name is missing.
    EXPECT_EQ(TnvComTools::GetComListParamExt(list, "user", "-"), "abc");
    EXPECT_EQ(TnvComTools::GetComListParamExt(list, "none", "-"), "-");
}

TEST(ComToolsFormat, ObjectParameters) {
    // The process id keeps parallel runs apart. The upper-case extension is deliberate: it must
    // come out as "pdf" in the parameter name.
    fs::path f = fs::temp_directory_path() / ("nv_tag_obj_" + std::to_string(getpid()) + ".PDF");
    // The stream is a temporary, so it is closed at the end of this statement and the content is
    // complete before the file is read.
    std::ofstream(f, std::ios::binary) << "%PDF";
    TComRes list;
    EXPECT_TRUE(TnvComTools::AddObjectComParam(Utf8ToString(f.string()), list));
    // A file that cannot be read adds nothing, which is why the list holds two entries and not
    // three below.
    EXPECT_FALSE(TnvComTools::AddObjectComParam(u"/no/such/file.pdf", list));
    EXPECT_TRUE(TnvComTools::AddObjectContentComParam(u"x.Tif", "II*", list));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0], "obj(pdf)=%PDF");
    EXPECT_EQ(list[1], "obj(tif)=II*");
    fs::remove(f);
}

TEST(ComToolsFormat, ParseCases) {
    AnsiString type = "KEEP";
    TComResExt res;
    ASSERT_TRUE(TnvComTools::ParseComAnswer(
        "<getinfo><enc=none><comp=false><User=abc><X=1=2></getinfo>", type, res, true));
    // The type is turned to upper case. With the last argument true the enc and comp tags are
    // consumed as header, so only two parameters remain. Param is the upper-case name and OrgParam
    // the name as sent; the value starts after the first equals sign, so X=1=2 gives "1=2".
    EXPECT_EQ(type, "GETINFO");
    ASSERT_EQ(res.size(), 2u);
    EXPECT_EQ(res[0].Param, "USER");
    EXPECT_EQ(res[0].OrgParam, "User");
    EXPECT_EQ(res[0].Value, "abc");
    EXPECT_EQ(res[1].Param, "X");
    EXPECT_EQ(res[1].Value, "1=2");
    EXPECT_EQ(TnvComTools::GetComParam(res, "user"), "abc");
    EXPECT_EQ(TnvComTools::GetComParamId(res, "x"), 1);
    EXPECT_EQ(TnvComTools::GetComParamSize(res, "x"), 3u);
    EXPECT_EQ(TnvComTools::GetComParamExt(res, "none", "d"), "d");
    EXPECT_TRUE(TnvComTools::ComParamExists(res, "uSeR"));
    // A free parameter is a tag without an equals sign; -1 means there is none.
    EXPECT_EQ(TnvComTools::GetFreeComParam(res), -1);

    // The liveness message has no enc or comp header, and its empty tag yields no parameter.
    ASSERT_TRUE(TnvComTools::ParseComAnswer("<ALIVE><></ALIVE>", type, res, true));
    EXPECT_EQ(type, "ALIVE");
    EXPECT_TRUE(res.empty());

    // The entry put in here and the type left from the ALIVE message show that a failed parse
    // touches neither output. The inputs cover a closing tag of another name, a missing one, empty
    // text, text without tags and a closing tag that is cut off.
    res = {TComPart{"K", "k", "v"}};
    for (const char *bad : {"<A><x=1></B>", "<A>", "", "no tags", "<A><x=1></A"}) {
        EXPECT_FALSE(TnvComTools::ParseComAnswer(bad, type, res, true)) << bad;
        EXPECT_EQ(type, "ALIVE") << "unchanged after " << bad;
        EXPECT_EQ(res.size(), 1u);
    }

    ASSERT_TRUE(
        TnvComTools::ParseComAnswer("<A><enc=none><comp=false><q=1></A>", type, res, false));
    // With the last argument false nothing is interpreted: the header tags count as parameters,
    // the names are running numbers from "0", and each value is the whole text of its tag.
    ASSERT_EQ(res.size(), 3u);
    EXPECT_EQ(res[0].Param, "0");
    EXPECT_EQ(res[2].Param, "2");
    EXPECT_EQ(res[0].Value, "enc=none");
    EXPECT_EQ(res[2].Value, "q=1");

    ASSERT_TRUE(TnvComTools::ParseComAnswer("<A>junk<flag><k=v>between</A>", type, res, true));
    // Text between the tags is skipped, so the tag without an equals sign is the first entry, at
    // index 0.
    EXPECT_EQ(TnvComTools::GetFreeComParam(res), 0);
    EXPECT_EQ(res[0].Value, "flag");

    // A corrupt compressed parameter raises.
    EXPECT_ANY_THROW(
        TnvComTools::ParseComAnswer("<A><enc=mime><comp=true><QUJD></A>", type, res, true));

    // Only the first tag is needed to get the type. Blanks around and inside it are dropped, and
    // no closing tag is required.
    EXPECT_EQ(TnvComTools::GetComType(" < getinfo ><x>"), "GETINFO");
}

TEST(ComToolsFormat, AddressOrHostName) {
    EXPECT_TRUE(TnvComTools::IsAddress(u"10.0.0.5"));
    EXPECT_FALSE(TnvComTools::IsAddress(u"db1.local"));
    EXPECT_FALSE(TnvComTools::IsAddress(u"localhost"));
    // The form is valid, but the all-zero address does not count as an address.
    EXPECT_FALSE(TnvComTools::IsAddress(u"0.0.0.0"));
}

// ---- Stand-in server ---------------------------------------------------------------------

// Accepts connections on 127.0.0.1 and answers each with Behaviour (given the socket and the
// request read so far up to its closing tag).
class StandIn {
public:
    using Behaviour = std::function<void(int fd, const std::string &request)>;
    explicit StandIn(Behaviour b) : behaviour_(std::move(b)) {
        // The port is stored before the thread starts and does not change afterwards, so port()
        // can read it without the lock.
        fd_ = nvtest::listenLoopback(16, port_);
        thread_ = std::thread([this] { run(); });
    }
    ~StandIn() {
        // The order matters: the flag is set first, shutdown then wakes the poll, and the
        // descriptor is closed only after the join, so the thread cannot touch a closed one. The
        // join waits for a behaviour that is still running.
        stop_ = true;
        shutdown(fd_, SHUT_RDWR);
        thread_.join();
        close(fd_);
    }
    int port() const { return port_; }
    int requests() const { return requests_; }
    std::string last() {
        // The server thread writes this text, so a copy is taken under the lock.
        std::lock_guard<std::mutex> l(m_);
        return last_;
    }

private:
    void run() {
        // Serves one connection at a time: the next is accepted only after the behaviour has
        // returned and the socket is closed.
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            // The limit of 100 ms makes the loop look at stop_ regularly even when nobody
            // connects.
            if (poll(&p, 1, 100) != 1)
                continue;
            int c = accept(fd_, nullptr, nullptr);
            if (c < 0)
                continue;
            std::string req;
            char buf[4096];
            // The request ends with its closing tag; the liveness request with </ALIVE>.
            while (req.size() < 2 || req.back() != '>' || req.find("</") == std::string::npos) {
                pollfd q{c, POLLIN, 0};
                // After 2 seconds without data, or when the client closes, the behaviour still
                // runs with whatever has arrived.
                if (poll(&q, 1, 2000) != 1)
                    break;
                ssize_t n = recv(c, buf, sizeof buf, 0);
                if (n <= 0)
                    break;
                req.append(buf, static_cast<size_t>(n));
            }
            {
                // The request and the counter are stored before the behaviour answers, so a client
                // that has its answer already sees both up to date.
                std::lock_guard<std::mutex> l(m_);
                last_ = req;
            }
            ++requests_;
            behaviour_(c, req);
            close(c);
        }
    }
    Behaviour behaviour_;
    int fd_ = -1, port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::mutex m_;
    std::string last_;
    std::thread thread_;
};

void send_all(int fd, std::string_view s) {
    while (!s.empty()) {
        // send may take only part of the text, hence the loop. MSG_NOSIGNAL makes a closed peer an
        // error return; otherwise SIGPIPE could end the test program.
        ssize_t n = send(fd, s.data(), s.size(), MSG_NOSIGNAL);
        if (n <= 0)
            return;
        s.remove_prefix(static_cast<size_t>(n));
    }
}

// Waits until the client closes its end (so a silent peer stays silent, with no sleep).
void wait_for_close(int fd) {
    char b;
    // Bytes that still arrive are dropped. The wait ends when recv reports the close or an error,
    // or after 5 seconds without any event, so the server thread cannot hang here.
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, 5000) == 1 && recv(fd, &b, 1, 0) > 0) {
    }
}

int refused_port() {
    // The port number is taken from a real listener, and the destructor closes that listener
    // before the caller can use the number, so a connection to it finds nobody listening.
    StandIn tmp([](int, const std::string &) {});
    return tmp.port(); // closed when tmp goes
}

// The value of DATA holds an equals sign of its own, so each exchange also checks the split at the
// first one. At namespace scope the lambdas can use the text without capturing it.
const std::string kAnswer = "<RESULT><enc=none><comp=false><STATE=ok><DATA=x=y></RESULT>";

TEST(ComToolsSocket, AnswersInBlocksDripFedAndEchoedRequests) {
    struct Case {
        const char *name;
        StandIn::Behaviour b;
    } cases[] = {
        {"one block", [](int fd, const std::string &) { send_all(fd, kAnswer); }},
        {"several blocks",
         [](int fd, const std::string &) {
             // The 59 characters go out as eight pieces of 7 and one of 3; substr shortens the
             // last piece. Most cuts fall inside a tag.
             for (size_t i = 0; i < kAnswer.size(); i += 7)
                 send_all(fd, std::string_view(kAnswer).substr(i, 7));
         }},
        {"drip-fed",
         [](int fd, const std::string &) {
             for (char c : kAnswer)
                 send_all(fd, std::string_view(&c, 1));
         }},
        {"answer then stays open",
         [](int fd, const std::string &) {
             // The connection stays open after the answer, so the client has to see the end by the
             // closing tag and not by the close.
             send_all(fd, kAnswer);
             wait_for_close(fd);
         }},
    };
    for (const Case &c : cases) {
        StandIn srv(c.b);
        AnsiString quest = "<GETINFO><enc=none><comp=false><USER=abc></GETINFO>";
        AnsiString type;
        TComResExt res;
        ASSERT_TRUE(TnvComTools::AskServer(u"127.0.0.1", srv.port(), 2000, 2000, quest, type, res))
            << c.name;
        EXPECT_EQ(type, "RESULT");
        EXPECT_EQ(TnvComTools::GetComParam(res, "data"), "x=y");
        EXPECT_EQ(srv.last(), quest);
    }
}

TEST(ComToolsSocket, FailedExchanges) {
    // Each peer breaks the exchange in another way. The partial answer stops after 30 characters,
    // which is just behind the comp tag, so the header is whole but parameters and closing tag are
    // missing.
    struct Case {
        const char *name;
        StandIn::Behaviour b;
    } cases[] = {
        {"partial then closed",
         [](int fd, const std::string &) { send_all(fd, kAnswer.substr(0, 30)); }},
        {"malformed", [](int fd, const std::string &) { send_all(fd, "<A><x=1></B>"); }},
        {"silent", [](int fd, const std::string &) { wait_for_close(fd); }},
        {"closed at once", [](int, const std::string &) {}},
    };
    for (const Case &c : cases) {
        StandIn srv(c.b);
        AnsiString quest = "<Q><enc=none><comp=false></Q>";
        AnsiString type;
        // The old entry shows that a failed exchange empties the result, whereas a failed
        // ParseComAnswer leaves it alone.
        TComResExt res = {TComPart{"OLD", "old", "1"}};
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_FALSE(TnvComTools::AskServer(u"127.0.0.1", srv.port(), 500, 300, quest, type, res))
            << c.name;
        EXPECT_TRUE(res.empty()) << c.name;
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3)) << c.name;
    }
    // Raw form: after an incomplete answer the text holds what came.
    StandIn partial([](int fd, const std::string &) { send_all(fd, "<R><a=1"); });
    AnsiString quest = "<Q></Q>", text;
    EXPECT_FALSE(TnvComTools::AskServer(u"127.0.0.1", partial.port(), 500, 300, quest, text));
    EXPECT_EQ(text, "<R><a=1");
    // Refused port, unknown host.
    AnsiString type;
    TComResExt res;
    EXPECT_FALSE(TnvComTools::AskServer(u"127.0.0.1", refused_port(), 500, 300, quest, type, res));
    // The top-level name "invalid" is reserved and does not resolve, so this fails at the name
    // lookup.
    EXPECT_FALSE(TnvComTools::AskServer(u"no-such-host.invalid", 1, 500, 300, quest, type, res));
}

TEST(ComToolsSocket, DripForeverEndsAtTheOverallDeadline) {
    // The drip sends a byte every 20 ms until the test says it is done (or the client closes):
    // each wait of the client sees data, only the overall deadline ends the read.
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    // The behaviour refers to m, cv and done. They are declared before srv, so its destructor
    // joins the thread while they still exist.
    StandIn srv([&](int fd, const std::string &) {
        send_all(fd, "<R><a=");
        std::unique_lock<std::mutex> lock(m);
        // The lock is held except during wait_for, which is when the test can set done. A failing
        // send, after the client has closed, ends the loop as well.
        while (send(fd, "x", 1, MSG_NOSIGNAL) == 1)
            if (cv.wait_for(lock, std::chrono::milliseconds(20), [&] { return done; }))
                break;
    });
    AnsiString quest = "<Q></Q>", text;
    auto t0 = std::chrono::steady_clock::now();
    // A 250 ms inactivity wait (the overall deadline is ten of them) leaves the drip room on a
    // loaded machine; a late byte would end the read early and too little would arrive.
    EXPECT_FALSE(TnvComTools::AskServer(u"127.0.0.1", srv.port(), 500, 250, quest, text));
    auto took = std::chrono::steady_clock::now() - t0;
    {
        // Setting the flag under the lock prevents a lost wake-up between the check of the
        // condition and the wait. It must happen before the end of the test, as the server's
        // destructor waits for the behaviour.
        std::lock_guard<std::mutex> lock(m);
        done = true;
    }
    cv.notify_all();
    // Ten waits of 250 ms make 2.5 seconds; the wide limit leaves room for a loaded machine.
    EXPECT_LT(took, std::chrono::seconds(8));
    // The opening "<R><a=" is 6 bytes long, so more than 10 means that at least 5 dripped bytes
    // were read and kept.
    EXPECT_GT(text.size(), 10u);
}

TEST(ComToolsSocket, ConnectUsesTheTimeout) {
    // An address that drops packets (or is unreachable here): either way no hang.
    AnsiString quest = "<Q></Q>", text;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(TnvComTools::AskServer(u"10.255.255.1", 9, 300, 300, quest, text));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
}

TEST(ComToolsSocket, ServerListRotationFailoverAndProbe) {
    StandIn a([](int fd, const std::string &) { send_all(fd, "<R><who=a></R>"); });
    StandIn b([](int fd, const std::string &) { send_all(fd, "<R><who=b></R>"); });
    TServerList list;
    list.Rotate = true;
    list.Server = {{true, u"127.0.0.1", a.port()}, {true, u"127.0.0.1", b.port()}};
    // Rotation moves on before it asks: from index 0 the first request goes to index 1, which is
    // b, and the next wraps round to a. Four requests therefore give "baba".
    list.ActId = 0;
    AnsiString quest = "<Q></Q>", type;
    TComResExt res;
    int32_t id = -1;
    std::string seq;
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(TnvComTools::AskServer(list, 500, 1000, quest, type, res, id));
        seq += TnvComTools::GetComParam(res, "who");
    }
    EXPECT_EQ(seq, "baba");

    // A dead first server is marked inactive and the next one answers.
    int dead = refused_port();
    TServerList fail;
    fail.Server = {{true, u"127.0.0.1", dead}, {true, u"127.0.0.1", a.port()}};
    ASSERT_TRUE(TnvComTools::AskServer(fail, 500, 1000, quest, type, res, id));
    // id receives the index of the server that answered. The call also clears Active in the
    // caller's own list.
    EXPECT_EQ(id, 1);
    EXPECT_FALSE(fail.Server[0].Active);

    // All inactive: no request, False, and the probe results are kept.
    int before = a.requests();
    TServerList none;
    none.Server = {{false, u"127.0.0.1", dead}, {false, u"127.0.0.1", a.port()}};
    // With no active entry the call only probes. Server a becomes active again although its reply
    // is not an ALIVE message, the dead port stays inactive, and the question itself is not sent,
    // so the result is still false.
    EXPECT_FALSE(TnvComTools::AskServer(none, 500, 1000, quest, type, res, id));
    EXPECT_EQ(id, 0);
    EXPECT_FALSE(none.Server[0].Active);
    EXPECT_TRUE(none.Server[1].Active);
    EXPECT_EQ(a.requests(), before + 1); // the liveness request only
    EXPECT_EQ(a.last(), "<ALIVE><></ALIVE>");

    // A server that answers garbage without failing: the attempts are bounded.
    StandIn junk([](int fd, const std::string &) { send_all(fd, "<A></B>"); });
    TServerList bad;
    bad.Server = {{true, u"127.0.0.1", junk.port()}};
    EXPECT_FALSE(TnvComTools::AskServer(bad, 500, 500, quest, type, res, id));
    // Each reply arrives but does not parse. The limit on attempts keeps a single such server from
    // being asked without end.
    EXPECT_LE(junk.requests(), 2);
    TServerList empty;
    // A list without servers fails at once instead of indexing into it.
    EXPECT_FALSE(TnvComTools::AskServer(empty, 500, 500, quest, type, res, id));
}

} // namespace
} // namespace nv
