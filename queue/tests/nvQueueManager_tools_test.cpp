// Tests of the file helpers of the queue tools: new blob files of one name, opening blob files
// without following links, saving document files and the blob count bound.
#include "nvQueueManager_docs_testing.h"

#include "foundation/nvExceptions.h"
#include "platform/nvHeldFolder.h"
#include "queue/nvQueueManager_docs.h"

#include <cstring>
#include <fcntl.h>
#include <functional>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

using namespace nv;
using namespace doctest;

namespace {

class QueueToolsFilesTest : public DocFormatsTest {
protected:
    String Create(const std::string &folder, const std::string &base, const std::string &data) {
        return queue_docs::create_new_file(
            U(folder), U(base), u".txt",
            [&data](int fd) { return ::write(fd, data.data(), data.size()) >= 0; },
            u"error streaming blob to file ");
    }
    std::string ErrorOf(const std::function<void()> &f) {
        try {
            f();
        } catch (const Exception &e) {
            return S(e.Message());
        }
        return std::string();
    }
};

} // namespace

// Same-named blob files are numbered on, never replace a file and skip numbers others took.
TEST_F(QueueToolsFilesTest, NewFilesOfOneName) {
    const std::string f = dir_ + "/blobs/";
    std::filesystem::create_directories(f);
    EXPECT_EQ(S(Create(f, "page", "1")), f + "page.txt");
    EXPECT_EQ(S(Create(f, "page", "2")), f + "page-2.txt");
    // Another runner made the next names meanwhile: they stay as they are.
    for (int n = 3; n <= 40; ++n)
        WriteFile(f + "page-" + std::to_string(n) + ".txt", "other");
    const std::string made = S(Create(f, "page", "new"));
    EXPECT_EQ(made, f + "page-41.txt");
    EXPECT_EQ(ReadFile(made), "new");
    EXPECT_EQ(ReadFile(f + "page-40.txt"), "other");
    EXPECT_EQ(ReadFile(f + "page.txt"), "1");
    // Every call gives a new file, numbered on.
    std::set<std::string> names;
    for (int i = 0; i < 200; ++i)
        names.insert(S(Create(f, "page", std::to_string(i))));
    EXPECT_EQ(names.size(), 200u);
    EXPECT_EQ(names.count(f + "page-241.txt"), 1u);
    // A name of 255 bytes (a hot folder's file dropped twice): the next ones are shortened to
    // fit, and made.
    const std::string longBase(251, 'n');
    EXPECT_EQ(S(Create(f, longBase, "1")), f + longBase + ".txt");
    EXPECT_EQ(S(Create(f, longBase, "2")), f + longBase.substr(0, 249) + "-2.txt");
    EXPECT_EQ(ReadFile(f + longBase.substr(0, 249) + "-2.txt"), "2");
    // Names this process never made (an earlier run's, with gaps): the first free number
    // after them, and no file is made on the way.
    const std::string g = dir_ + "/other/";
    std::filesystem::create_directories(g);
    WriteFile(g + "page.txt", "");
    for (int n = 2; n <= 3000; ++n)
        if (n != 7)
            WriteFile(g + "page-" + std::to_string(n) + ".txt", "");
    const std::string next = S(Create(g, "page", "x"));
    EXPECT_TRUE(next == g + "page-7.txt" || next == g + "page-3001.txt") << next;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(g), {}), 3000);

    // A failed fill names the file it tried and the system's reason; the file goes again.
    const std::string full = dir_ + "/full/";
    std::filesystem::create_directories(full);
    const std::string err = ErrorOf([&] {
        queue_docs::create_new_file(
            U(full), u"page", u".txt",
            [](int) {
                errno = ENOSPC;
                return false;
            },
            u"error streaming blob to file ");
    });
    EXPECT_EQ(err,
              "error streaming blob to file " + full + "page.txt (" + std::strerror(ENOSPC) + ")");
    EXPECT_TRUE(std::filesystem::is_empty(full));
    EXPECT_EQ(ErrorOf([&] { Create(dir_ + "/missing/", "page", "x"); }),
              "cannot create " + dir_ + "/missing/page.txt (" + std::strerror(ENOENT) + ")");
}

// Blob files are opened only as regular files under their own name: a symbolic link (to a file
// outside) or a FIFO is refused, without blocking.
TEST_F(QueueToolsFilesTest, BlobFilesAreOpenedWithoutFollowingLinks) {
    WriteFile(dir_ + "/outside.txt", "SECRET");
    WriteFile(dir_ + "/plain.txt", "plain");
    std::filesystem::create_symlink(dir_ + "/outside.txt", dir_ + "/link.txt");
    ASSERT_EQ(::mkfifo((dir_ + "/fifo.txt").c_str(), 0600), 0);
    AnsiString data;
    EXPECT_TRUE(queue_docs::load_regular_file(U(dir_ + "/plain.txt"), data));
    EXPECT_EQ(data, "plain");
    const struct {
        const char *name;
        int err;
    } refused[] = {{"/link.txt", ELOOP}, {"/fifo.txt", EINVAL}, {"/none.txt", ENOENT}};
    for (const auto &c : refused) {
        SCOPED_TRACE(c.name);
        AnsiString d = "kept";
        errno = 0;
        EXPECT_FALSE(queue_docs::load_regular_file(U(dir_ + c.name), d));
        EXPECT_EQ(errno, c.err);
        EXPECT_EQ(d, "kept");
        const int out = ::open((dir_ + "/copy").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        EXPECT_FALSE(queue_docs::copy_regular_into(out, U(dir_ + c.name)));
        ::close(out);
        EXPECT_EQ(ReadFile(dir_ + "/copy"), "");
    }
}

// A save's failure names its step, the file and the reason; temporaries of saves that were
// killed (this version's, or an earlier one's ".nvdoc-" names) are removed once they are an hour
// old; younger ones (a save running), other names and another user's file stay.
TEST_F(QueueToolsFilesTest, DocumentFileSaves) {
    const std::string f = dir_ + "/out/";
    std::filesystem::create_directories(f + "dir.xml/inner");
    EXPECT_EQ(ErrorOf([&] { queue_docs::save_document_file(U(f + "dir.xml"), "<x/>"); }),
              "streaming to file " + f + "dir.xml failed (renaming to " + f +
                  "dir.xml: " + std::strerror(EISDIR) + ")");
    const std::string stale = platform::temporary_name("b.xml"),
                      running = platform::temporary_name("b.xml"), other = ".b.xml.tmp-kept!x",
                      earlier = ".nvdoc-OLD123", planted = platform::temporary_name("c.xml");
    const bool root = ::geteuid() == 0;
    for (const std::string &name : {stale, running, other, earlier, planted})
        WriteFile(f + name, "");
    // Another user's file of a temporary's name (only root can give it away).
    if (root) {
        ASSERT_EQ(::chown((f + planted).c_str(), 65534, 65534), 0);
    }
    const struct timespec old[2] = {{::time(nullptr) - 7200, 0}, {::time(nullptr) - 7200, 0}};
    for (const std::string &name : {stale, other, earlier, planted})
        ASSERT_EQ(::utimensat(AT_FDCWD, (f + name).c_str(), old, 0), 0);
    queue_docs::save_document_file(U(f + "a.xml"), "<a/>");
    EXPECT_EQ(ReadFile(f + "a.xml"), "<a/>");
    EXPECT_FALSE(std::filesystem::exists(f + stale));
    EXPECT_FALSE(std::filesystem::exists(f + earlier));
    EXPECT_TRUE(std::filesystem::exists(f + running));
    EXPECT_TRUE(std::filesystem::exists(f + other));
    EXPECT_EQ(std::filesystem::exists(f + planted), root);

    // A folder that cannot take the temporary: its name and the reason.
    std::filesystem::create_directories(f + "ro");
    std::filesystem::permissions(f + "ro", std::filesystem::perms::owner_read |
                                               std::filesystem::perms::owner_exec);
    if (::access((f + "ro").c_str(), W_OK) != 0) { // root may write anyway
        EXPECT_EQ(ErrorOf([&] { queue_docs::save_document_file(U(f + "ro/b.xml"), "<b/>"); }),
                  "streaming to file " + f + "ro/b.xml failed (creating a temporary file in " + f +
                      "ro/: " + std::strerror(EACCES) + ")");
    }
    std::filesystem::permissions(f + "ro", std::filesystem::perms::owner_all);
}

// A document of more blobs than the bound is refused by both readers before the blobs are
// made.
TEST_F(QueueToolsFilesTest, BlobCountIsBounded) {
    const size_t over = queue_docs::MaxDocumentBlobs + 1;
    std::string xml = "<nvDocument Id=\"A\"><Content><Blobs>";
    std::string json = "{\"Id\":\"A\",\"Blobs\":[";
    for (size_t i = 0; i < over; ++i) {
        xml += "<Blob/>";
        json += i ? ",{}" : "{}";
    }
    xml += "</Blobs></Content></nvDocument>";
    json += "]}";
    TDocumentQueueRecord r;
    AnsiString buf = xml;
    EXPECT_FALSE(tools_->LoadDocumentXML(r, buf, false, false, false));
    EXPECT_EQ(S(tools_->Message), "error loading document xml (error parsing xml blob data "
                                  "(document exceeds 100000 blobs))");
    buf = json;
    EXPECT_THROW(tools_->LoadDocumentJson(r, buf, false, false, false), Exception);
    EXPECT_NE(S(tools_->Message).find("document exceeds 100000 blobs"), std::string::npos)
        << S(tools_->Message);
    // Below the bound a document loads.
    buf = "<nvDocument Id=\"A\"><Content><Blobs><Blob/><Blob/></Blobs></Content></nvDocument>";
    ASSERT_TRUE(tools_->LoadDocumentXML(r, buf, false, false, false)) << S(tools_->Message);
    EXPECT_EQ(r.Blobs.size(), 2u);
}
