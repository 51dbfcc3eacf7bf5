// The document job of the examples (capture.nva, export.nva) as root over a hot folder that a
// scanner account's group may write: what another account put there, first in order, fails
// alone with one line each and is left as it is; the invoices after it are captured and
// exported as they are without it.
#include "foundation/nvBase64Codec.h"
#include "platform/tests/test_util.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr uid_t kInboxOther = 65534;

// The output of a shell command and its exit code.
int inboxShell(const std::string &Cmd, std::string &Out) {
    FILE *p = ::popen(Cmd.c_str(), "r");
    if (!p)
        return -1;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
        Out.append(buf, n);
    const int status = ::pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

size_t inboxCount(const std::string &Text, const std::string &Part) {
    size_t n = 0;
    for (size_t at = 0; (at = Text.find(Part, at)) != std::string::npos; at += Part.size())
        ++n;
    return n;
}

class BatchInbox : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to give the inbox to a group and a link to another user";
        // The scanner accounts' group, one of this test's own: a group of a name other test
        // programs share would go with the first of them to end while the others use it.
        ASSERT_EQ(std::system(("groupadd -f --system " + group_).c_str()), 0);
        madeGroup_ = true;
        const struct group *made = ::getgrnam(group_.c_str());
        ASSERT_NE(made, nullptr);
        scanner_ = made->gr_gid;
        ASSERT_FALSE(root_.empty());
        ::chmod(root_.c_str(), 0755);
        fs::create_directories(root_ / "reg");
        std::ofstream(root_ / "reg" / "HKEY_LOCAL_MACHINE.reg")
            << "Windows Registry Editor Version 5.00\r\n\r\n"
            << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\norvik\\System]\r\n"
            << "\"Path\"=\"" << (root_ / "norvik").string() << "\"\r\n"
            << "\"DatabaseType\"=\"SQLITE\"\r\n";
        std::string out;
        ASSERT_EQ(inboxShell("NORVIK_REGISTRY='" + (root_ / "reg").string() +
                                 "' '" NV_SETUP_EXE "' --Demo='" + (root_ / "norvik").string() +
                                 "' --Examples='" NV_SOURCE_DIR "/examples' 2>&1",
                             out),
                  0)
            << out;
    }
    void TearDown() override {
        if (madeGroup_)
            std::system(("groupdel " + group_).c_str());
    }
    // The inbox of the job folder, of root and the scanner accounts' group (02770).
    fs::path makeInbox() {
        const fs::path inbox = root_ / "job" / "inbox";
        fs::create_directories(inbox);
        EXPECT_EQ(::chown(inbox.c_str(), 0, scanner_), 0);
        EXPECT_EQ(::chmod(inbox.c_str(), 02770), 0);
        return inbox;
    }
    // A root run of capture.nva in the job folder; its output.
    std::string capture() {
        std::string out;
        EXPECT_EQ(inboxShell("cd '" + (root_ / "job").string() + "' && NORVIK_REGISTRY='" +
                                 (root_ / "reg").string() +
                                 "' timeout 600 '" NV_BATCH_EXE
                                 "' --Start=true --Script0='" NV_SOURCE_DIR
                                 "/examples/capture.nva' --CreateLog=false </dev/null 2>&1",
                             out),
                  0)
            << out;
        return out;
    }
    const nv::platform::test::TempDir rootFolder_;
    const fs::path root_ = rootFolder_.path();
    const std::string group_ = "nvscan" + std::to_string(::getpid());
    bool madeGroup_ = false;
    gid_t scanner_ = 0;
};

TEST_F(BatchInbox, FilesAnotherAccountPutThereFailAloneAndTheOthersAreCaptured) {
    const fs::path job = root_ / "job", inbox = job / "inbox";
    fs::create_directories(inbox);
    const gid_t scanner = scanner_;
    ASSERT_EQ(::chown(inbox.c_str(), 0, scanner), 0);
    ASSERT_EQ(::chmod(inbox.c_str(), 02770), 0);
    const fs::path docs = fs::path(NV_SOURCE_DIR) / "examples" / "documents";
    for (const char *name : {"invoice-1001.pdf", "invoice-1002.pdf"})
        fs::copy_file(docs / name, inbox / name);
    // A PDF of root's that the scanner accounts cannot read, and a link to it that one of them
    // put in the inbox.
    fs::create_directories(root_ / "rootonly");
    ::chmod((root_ / "rootonly").c_str(), 0700);
    fs::copy_file(docs / "invoice-1003-scanned.pdf", root_ / "rootonly" / "private.pdf");
    ASSERT_EQ(::mkfifo((inbox / "0001-fifo.pdf").c_str(), 0660), 0);
    fs::create_symlink(root_ / "rootonly" / "private.pdf", inbox / "0002-link.pdf");
    ASSERT_EQ(::lchown((inbox / "0002-link.pdf").c_str(), kInboxOther, scanner), 0);
    std::ofstream(inbox / "0003-junk.pdf") << "not a PDF\n";
    // A name that every path takes for one leading out of the inbox: never listed.
    fs::copy_file(docs / "invoice-1001.pdf", inbox / "..\\..\\rootonly\\private.pdf");
    std::ofstream(inbox / "0004-empty.pdf");
    for (const char *name : {"0001-fifo.pdf", "0003-junk.pdf", "0004-empty.pdf"})
        ASSERT_EQ(::chown((inbox / name).c_str(), kInboxOther, scanner), 0);

    // The run ends (a FIFO once held it for ever; the guard only keeps a hang from holding
    // the test).
    std::string out;
    const int code =
        inboxShell("cd '" + job.string() + "' && NORVIK_REGISTRY='" + (root_ / "reg").string() +
                       "' timeout 600 '" NV_BATCH_EXE "' --Start=true --Script0='" NV_SOURCE_DIR
                       "/examples/capture.nva' --Script1='" NV_SOURCE_DIR
                       "/examples/export.nva' --CreateLog=false </dev/null 2>&1",
                   out);
    EXPECT_EQ(code, 0) << out;
    for (const char *name : {"0001-fifo.pdf", "0002-link.pdf", "0003-junk.pdf", "0004-empty.pdf"})
        EXPECT_EQ(inboxCount(out, std::string(name) + ": not captured ("), 1u) << name << "\n"
                                                                               << out;
    // The FIFO and the link are not copied into the queue, which says so in the line before.
    EXPECT_EQ(inboxCount(out, " not stored in the queue: error creating queue record ("), 2u)
        << out;
    for (const char *line :
         {"captured invoice-1001.pdf as document", "captured invoice-1002.pdf as document",
          "capture: 2 of 6 documents stored in the queue",
          "invoice-1001.pdf: number INV-1001, date ", "invoice-1002.pdf: number INV-1002, date ",
          "queue: 0 waiting, 0 in processing, 2 finished, 0 failed; 2 exported now"})
        EXPECT_EQ(inboxCount(out, line), 1u) << line << "\n" << out;
    // The private PDF was not read through the link: its number is nowhere.
    EXPECT_EQ(inboxCount(out, "INV-1003"), 0u) << out;
    size_t exported = 0;
    for (const auto &e : fs::directory_iterator(job / "export")) {
        ++exported;
        std::stringstream xml;
        xml << std::ifstream(e.path()).rdbuf();
        EXPECT_EQ(inboxCount(xml.str(), "INV-1003"), 0u) << e.path();
    }
    EXPECT_EQ(exported, 2u);
    // What was put there is left as it was.
    struct stat st;
    ASSERT_EQ(::lstat((inbox / "0001-fifo.pdf").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    ASSERT_EQ(::lstat((inbox / "0002-link.pdf").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_TRUE(fs::exists(inbox / "0003-junk.pdf"));
    EXPECT_TRUE(fs::exists(inbox / "0004-empty.pdf"));
    EXPECT_TRUE(fs::exists(inbox / "done" / "invoice-1001.pdf"));
    EXPECT_TRUE(fs::exists(inbox / "done" / "invoice-1002.pdf"));
    EXPECT_TRUE(fs::exists(inbox / "..\\..\\rootonly\\private.pdf"));
    EXPECT_TRUE(fs::exists(root_ / "rootonly" / "private.pdf"));
}

// A captured file leaves the inbox for inbox/done/, under a free name when one of its name is
// there (the same name dropped again), so that no later run stores it again; the run reads it
// in a work folder of its own, never in one another account made beside the inbox. When inbox/done/
// takes no file (a link another account put in its place, to a root-only folder), nothing goes
// there: the document is stored once with a line that says so, and the others wait.
TEST_F(BatchInbox, ACapturedFileLeavesTheInboxOrTheOthersWait) {
    const fs::path inbox = makeInbox();
    const fs::path docs = fs::path(NV_SOURCE_DIR) / "examples" / "documents";
    // A work folder another account made beside the inbox, open to all: the run's own work
    // folders are never made in it.
    const fs::path theirs = root_ / "job" / "work";
    fs::create_directories(theirs);
    ASSERT_EQ(::chown(theirs.c_str(), kInboxOther, scanner_), 0);
    ASSERT_EQ(::chmod(theirs.c_str(), 0777), 0);
    for (int run = 0; run < 3; ++run) {
        if (run < 2)
            fs::copy_file(docs / "invoice-1001.pdf", inbox / "scan.pdf");
        const std::string out = capture();
        EXPECT_EQ(inboxCount(out, run < 2 ? "capture: 1 of 1 documents" : "capture: 0 of 0"), 1u)
            << out;
    }
    EXPECT_TRUE(fs::exists(inbox / "done" / "scan.pdf"));
    EXPECT_TRUE(fs::exists(inbox / "done" / "scan-2.pdf"));
    EXPECT_TRUE(fs::is_empty(theirs));

    fs::remove_all(inbox / "done");
    fs::create_directories(root_ / "rootonly");
    ::chmod((root_ / "rootonly").c_str(), 0700);
    fs::create_symlink(root_ / "rootonly", inbox / "done");
    ASSERT_EQ(::lchown((inbox / "done").c_str(), kInboxOther, scanner_), 0);
    for (const char *name : {"a.pdf", "b.pdf"})
        fs::copy_file(docs / "invoice-1002.pdf", inbox / name);
    const std::string out = capture();
    // (The console shows the line's start: the log file holds it whole.)
    EXPECT_EQ(inboxCount(out, ", but it could not be moved to inbox/"), 1u) << out;
    EXPECT_EQ(inboxCount(out, "capture: 1 of 2 documents"), 1u) << out;
    EXPECT_TRUE(fs::is_empty(root_ / "rootonly"));
    EXPECT_TRUE(fs::exists(inbox / "a.pdf"));
    EXPECT_TRUE(fs::exists(inbox / "b.pdf"));
}

// Another account changes what a file of the inbox holds again and again while root's run
// captures: it swaps the file's name for another invoice, or, as the file's owner, keeps it open
// and writes one invoice and then the other into it. Every document stored holds the fields and
// the bytes of one invoice (the run takes each file out of the inbox, stores it, and reads the
// text of the queue's own copy), never one invoice's number with the other's PDF.
TEST_F(BatchInbox, AFileChangedDuringItsCaptureIsStoredWithItsOwnFields) {
    const fs::path inbox = makeInbox();
    const fs::path docs = fs::path(NV_SOURCE_DIR) / "examples" / "documents";
    const fs::path stage = root_ / "stage";
    fs::create_directories(stage);
    const std::string numbers[] = {"INV-1001", "INV-1002"};
    std::string bytes[2];
    for (int k = 0; k < 2; ++k) {
        std::stringstream b;
        b << std::ifstream(docs / ("invoice-100" + std::to_string(k + 1) + ".pdf"),
                           std::ios::binary)
                 .rdbuf();
        bytes[k] = b.str();
    }
    // Of one length (blanks after the end of the shorter): a rewrite leaves no tail of the other.
    const size_t size = std::max(bytes[0].size(), bytes[1].size());
    for (int k = 0; k < 2; ++k) {
        bytes[k].resize(size, '\n');
        std::ofstream(stage / ("invoice-" + std::to_string(k) + ".pdf"), std::ios::binary)
            << bytes[k];
    }
    // Runs export.nva; the number and the PDF of each document it exports (its export folder
    // emptied first).
    const auto exported = [&] {
        fs::remove_all(root_ / "job" / "export");
        std::string out;
        EXPECT_EQ(inboxShell("cd '" + (root_ / "job").string() + "' && NORVIK_REGISTRY='" +
                                 (root_ / "reg").string() +
                                 "' timeout 600 '" NV_BATCH_EXE
                                 "' --Start=true --Script0='" NV_SOURCE_DIR
                                 "/examples/export.nva' --CreateLog=false </dev/null 2>&1",
                             out),
                  0)
            << out;
        std::vector<std::pair<std::string, std::string>> found;
        for (const auto &e : fs::directory_iterator(root_ / "job" / "export")) {
            std::stringstream xml;
            xml << std::ifstream(e.path()).rdbuf();
            const std::string text = xml.str();
            const std::string field = "<Field Name=\"InvoiceNumber\" DataType=\"UCS4STR\">";
            const size_t at = text.find(field), data = text.find("<Data><![CDATA[");
            const size_t from = data + 15;
            found.emplace_back(
                at == std::string::npos ? "" : text.substr(at + field.size(), 8),
                data == std::string::npos
                    ? ""
                    : nv::base64DecodeLenient(text.substr(from, text.find("]]>", from) - from)));
        }
        return found;
    };
    // Every document the export takes holds the number of its PDF.
    const auto sameInvoice = [&](size_t Stored) {
        const auto found = exported();
        EXPECT_EQ(found.size(), Stored);
        for (const auto &[number, blob] : found) {
            if (blob != bytes[0] && blob != bytes[1])
                continue; // read while it was written: a mix of both, whose text is its own
            const int k = blob == bytes[0] ? 0 : 1;
            EXPECT_EQ(number, numbers[k]) << "the number stored with the PDF of " << numbers[k];
        }
    };

    {
        SCOPED_TRACE("the file's name swapped");
        // A hidden name (never listed) linked to one invoice, then renamed over scan.pdf, the
        // other invoice the next time, until the runs are over.
        std::atomic<bool> over{false};
        std::atomic<unsigned> swaps{0};
        std::thread swapper([&] {
            for (unsigned n = 0; !over.load(); ++n) {
                const fs::path from = stage / ("invoice-" + std::to_string(n % 2) + ".pdf");
                const fs::path hidden = inbox / ".swap";
                if (::link(from.c_str(), hidden.c_str()) != 0)
                    continue;
                if (::rename(hidden.c_str(), (inbox / "scan.pdf").c_str()) == 0)
                    ++swaps;
                else
                    ::unlink(hidden.c_str()); // so that the next link finds the name free
            }
        });
        // Runs until three documents are stored (a run may find the name between a take and
        // the next swap, and store none).
        size_t stored = 0;
        for (int run = 0; run < 30 && stored < 3; ++run)
            stored += inboxCount(capture(), "capture: 1 of 1 documents");
        over = true;
        swapper.join();
        EXPECT_GT(swaps.load(), 0u) << "no swap took place";
        fs::remove(inbox / "scan.pdf"); // the last swap's
        EXPECT_EQ(stored, 3u);
        sameInvoice(stored);
    }
    {
        SCOPED_TRACE("the file written again through a descriptor its owner keeps");
        std::vector<int> fds;
        for (int k = 0; k < 8; ++k) {
            fds.push_back(::open((inbox / ("scan-" + std::to_string(k) + ".pdf")).c_str(),
                                 O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
            ASSERT_GE(fds.back(), 0);
            ASSERT_EQ(::pwrite(fds.back(), bytes[0].data(), size, 0), ssize_t(size));
        }
        std::atomic<bool> over{false};
        std::thread writer([&] {
            for (unsigned n = 0; !over.load(); ++n)
                for (size_t k = 0; k < fds.size(); ++k)
                    (void)::pwrite(fds[k], bytes[(n + k) % 2].data(), size, 0);
        });
        const std::string out = capture();
        over = true;
        writer.join();
        for (const int fd : fds)
            ::close(fd);
        EXPECT_EQ(inboxCount(out, "capture: 8 of 8 documents"), 1u) << out;
        sameInvoice(8);
    }
}

} // namespace
