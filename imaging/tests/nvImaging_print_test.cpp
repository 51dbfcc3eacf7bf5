// Printing PDFs: against a private print server (cupsd on 127.0.0.1 and a free port, with a
// queue that writes jobs into a file) started by the test, and the refusals.
#include "imaging/nvImaging.h"

#include "imaging/tests/nvImaging_testing.h"
#include "platform/tests/test_util.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Prints real PDFs through a private cupsd and checks what comes out at the far end. The server
// object writes its own configuration, starts the daemon and offers an address once lpstat sees it
// running; a listening socket on loopback plays the printer and collects the bytes of one job. A
// test links the two with lpadmin and sets CUPS_SERVER before it prints, so both must be up by
// then. The last test covers files that are missing, of the wrong type or damaged.
extern char **environ;

namespace nv {
namespace {

using namespace imaging_test;

// Binds to port 0 so that the kernel picks an unused port, then reads the choice back with
// getsockname. The socket is closed before the return, which leaves the port for cupsd to bind.
// The result is 0 when either call fails.
int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

// A print server of its own in a scratch folder; Server() is empty when it cannot run here.
class PrintServer {
public:
    // Needs root and three CUPS programs; without them it returns with server_ empty and pid_ 0,
    // which the test takes as a reason to skip.
    PrintServer() {
        if (::access("/usr/sbin/cupsd", X_OK) != 0 || ::access("/usr/bin/lpstat", X_OK) != 0 ||
            ::access("/usr/sbin/lpadmin", X_OK) != 0 || ::geteuid() != 0)
            return;
        for (const char *d : {"spool", "tmp", "state", "cache", "log"})
            std::filesystem::create_directories(dir_ / d);
        const int port = freePort();
        server_ = "127.0.0.1:" + std::to_string(port);
        // Access is open and no authentication is asked for, so lpadmin can add queues without a
        // password prompt.
        std::ofstream(dir_ / "cupsd.conf")
            << "Listen " << server_
            << "\nLogLevel warn\nWebInterface No\nBrowsing No\nDefaultAuthType None\n"
               "<Location />\n Order allow,deny\n Allow all\n</Location>\n"
               "<Location /admin>\n Order allow,deny\n Allow all\n</Location>\n"
               "<Policy default>\n <Limit All>\n  Order deny,allow\n </Limit>\n</Policy>\n";
        std::ofstream(dir_ / "cups-files.conf")
            << "ServerRoot " << dir_.Path() << "\nRequestRoot " << dir_ / "spool"
            << "\nTempDir " << dir_ / "tmp"
            << "\nStateDir " << dir_ / "state"
            << "\nCacheDir " << dir_ / "cache"
            << "\nErrorLog " << dir_ / "log/error_log"
            << "\nAccessLog " << dir_ / "log/access_log"
            << "\nPageLog " << dir_ / "log/page_log"
            << "\nFileDevice Yes\n";
        const std::string c = dir_ / "cupsd.conf", s = dir_ / "cups-files.conf";
        // With -f cupsd stays in the foreground, so pid_ is the daemon itself and the destructor's
        // SIGTERM reaches it.
        const char *argv[] = {"/usr/sbin/cupsd", "-f", "-c", c.c_str(), "-s", s.c_str(), nullptr};
        if (posix_spawn(&pid_, argv[0], nullptr, nullptr, const_cast<char **>(argv), environ) !=
            0) {
            // posix_spawn reports failure through its result; pid_ goes back to 0 so that the
            // destructor signals no process.
            pid_ = 0;
            server_.clear();
            return;
        }
        // A spawned daemon is not yet listening, so lpstat is asked until it answers. On timeout
        // only server_ is cleared: pid_ stays set, and the destructor still ends the process.
        if (!platform::test::WaitUntil(
                [&] {
                    std::string out;
                    Shell("lpstat -h " + server_ + " -r", &out);
                    return out.find("is running") != std::string::npos;
                },
                std::chrono::seconds(20)))
            server_.clear();
    }
    // Waits for the daemon before dir_ is destroyed, since members go after this body. CUPS_SERVER
    // is removed so that later tests in the process do not look for a server that has ended.
    ~PrintServer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int st = 0;
            std::string where;
            if (!nv::platform::test::WaitChild(pid_, std::chrono::seconds(60), st, &where))
                ADD_FAILURE() << "the print server did not end on SIGTERM; it was at: " << where;
        }
        ::unsetenv("CUPS_SERVER");
    }
    const std::string &Server() const { return server_; }
    const TempDir &Dir() const { return dir_; }

private:
    TempDir dir_;
    std::string server_;
    pid_t pid_ = 0;
};

// A network printer on 127.0.0.1: takes one connection and keeps what it receives.
class SocketPrinter {
public:
    SocketPrinter() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && ::listen(fd_, 1) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len) == 0)
            port_ = ntohs(a.sin_port);
        // The job arrives while the test's own thread is busy printing, so a second thread takes
        // it. The poll limit lets the thread end, and the join return, even when nobody connects.
        thread_ = std::thread([this] {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20000) != 1)
                return;
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0)
                return;
            char buf[65536];
            ssize_t n;
            // A job has no length in front: it ends when the sender closes the connection and read
            // gives 0.
            while ((n = ::read(c, buf, sizeof buf)) > 0)
                data_.append(buf, size_t(n));
            ::close(c);
        });
    }
    // Joins before closing, as the thread still uses fd_ until it ends.
    ~SocketPrinter() {
        if (thread_.joinable())
            thread_.join();
        ::close(fd_);
    }
    int Port() const { return port_; }
    // What the printer received (waits for the job to end, 20 s at most).
    const std::string &Received() {
        // The join also makes data_ readable without a lock, because its only writer has finished.
        // A second call finds nothing to join and returns the same data.
        if (thread_.joinable())
            thread_.join();
        return data_;
    }

private:
    int fd_ = -1, port_ = 0;
    std::thread thread_;
    std::string data_;
};

TEST(TnvImagingPrint, JobsReachThePrinterAndUnknownPrintersGiveFalse) {
    PrintServer cups;
    if (cups.Server().empty())
        GTEST_SKIP() << "no print server can run here";
    SocketPrinter printer;
    ASSERT_GT(printer.Port(), 0);
    // The queue gets no driver, so the document should arrive byte for byte.
    ASSERT_EQ(Shell("lpadmin -h " + cups.Server() +
                    " -p NvNet -E -v socket://127.0.0.1:" + std::to_string(printer.Port())),
              0);
    ::setenv("CUPS_SERVER", cups.Server().c_str(), 1);

    TempDir dir;
    ASSERT_EQ(Shell("convert -size 100x100 xc:white " + (dir / "p.png")), 0);
    TStringList list;
    list.Add(W(dir / "p.png"));
    ASSERT_TRUE(
        TnvImaging::CreatePDF(list, W(dir / "doc.pdf"), TnvFileMetaData{}, false, false, 80, 0));

    // No default printer yet: the "dialog" has nowhere to print.
    EXPECT_FALSE(TnvImaging::PrintPDF(W(dir / "doc.pdf"), u"", true));
    EXPECT_FALSE(TnvImaging::PrintPDF(W(dir / "doc.pdf"), u"NoSuchPrinter", false));
    ASSERT_TRUE(TnvImaging::PrintPDF(W(dir / "doc.pdf"), u"NvNet", false));
    const std::string got = printer.Received();
    EXPECT_EQ(got.substr(0, 5), "%PDF-");
    EXPECT_EQ(got.size(), std::filesystem::file_size(dir / "doc.pdf"));

    // From here the server has a default queue, so the same "dialog" call that gave false above
    // succeeds, whatever printer name is passed.
    ASSERT_EQ(Shell("lpadmin -h " + cups.Server() + " -d NvNet"), 0);
    EXPECT_TRUE(TnvImaging::PrintPDF(W(dir / "doc.pdf"), u"ignored", true));

    // A loaded document prints the file it was loaded from, through its descriptor: a file
    // renamed over its name meanwhile is not sent.
    SocketPrinter second;
    ASSERT_GT(second.Port(), 0);
    ASSERT_EQ(Shell("lpadmin -h " + cups.Server() +
                    " -p NvSwap -E -v socket://127.0.0.1:" + std::to_string(second.Port())),
              0);
    // The expected bytes are read before the swap, because afterwards the name doc.pdf leads to
    // the six bytes of other.pdf.
    const std::vector<uint8_t> loaded = ReadBytes(dir / "doc.pdf");
    auto pdf = sdk::CreateRealGdPictureSdk()->CreatePDF();
    ASSERT_EQ(pdf->LoadFromFile(W(dir / "doc.pdf"), false), sdk::GdPictureStatus::OK);
    WriteBytes(dir / "other.pdf", {'%', 'P', 'D', 'F', '-', 'x'});
    ASSERT_EQ(std::rename((dir / "other.pdf").c_str(), (dir / "doc.pdf").c_str()), 0);
    ASSERT_EQ(pdf->PrintSetActivePrinter(u"NvSwap"), sdk::GdPictureStatus::OK);
    ASSERT_EQ(pdf->PrintFit(), sdk::GdPictureStatus::OK);
    EXPECT_EQ(second.Received(), std::string(loaded.begin(), loaded.end()));
    pdf->CloseDocument();
}

// Three outcomes to keep apart: a missing file gives false, while a wrong type and a PDF with
// nothing after its first four bytes raise.
TEST(TnvImagingPrint, MissingWrongAndDamagedFiles) {
    TempDir dir;
    EXPECT_FALSE(TnvImaging::PrintPDF(W(dir / "gone.pdf"), u"P", false));
    WriteBytes(dir / "a.txt", {'x'});
    // Caught by hand rather than with EXPECT_THROW because the message, with the full path in it,
    // is compared too.
    try {
        TnvImaging::PrintPDF(W(dir / "a.txt"), u"P", false);
        ADD_FAILURE() << "no error";
    } catch (const EImagingError &e) {
        EXPECT_EQ(StringToUtf8(e.Message()), "invalid source file type (" + (dir / "a.txt") + ")");
    }
    WriteBytes(dir / "bad.pdf", {'%', 'P', 'D', 'F'});
    EXPECT_THROW(TnvImaging::PrintPDF(W(dir / "bad.pdf"), u"P", false), EImagingError);
}

} // namespace
} // namespace nv
