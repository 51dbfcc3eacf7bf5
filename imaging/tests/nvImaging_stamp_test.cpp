// Text stamps on PDF, TIFF and image files: the stamp's place and size, the file replaced only
// when complete (a PDF keeps its original bytes as the start of the stamped file), bitonal
// pages kept bitonal, and the angles and positions handed to the SDK.
#include "imaging/nvImaging.h"

#include "imaging/tests/nvImaging_testing.h"
#include "platform/tests/other_user.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <regex>

namespace nv {
namespace {

using namespace imaging_test;

// The bounding box of the first word of pdftotext -bbox output that equals word.
bool wordBox(const std::string &pdf, const std::string &word, double box[4]) {
    std::string out;
    Shell("pdftotext -bbox " + pdf + " -", &out);
    static const std::regex re(
        "xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" xMax=\"([0-9.]+)\" yMax=\"([0-9.]+)\">([^<]*)<");
    for (std::sregex_iterator it(out.begin(), out.end(), re), end; it != end; ++it)
        if ((*it)[5] == word) {
            for (int i = 0; i < 4; ++i)
                box[i] = std::stod((*it)[i + 1]);
            return true;
        }
    ADD_FAILURE() << out;
    return false;
}

TEST(TnvImagingStamp, PdfStampIsAnIncrementalUpdateAtTheDefaultPlace) {
    TempDir dir;
    const std::string pdf = dir / "a.pdf";
    const std::string text = "%!PS\n/Helvetica findfont 20 scalefont setfont\n"
                             "72 700 moveto (Original) show showpage\n"
                             "72 700 moveto (Second) show showpage\n";
    ASSERT_EQ(PdfFromPostScript(pdf, text), 0);
    const auto original = ReadBytes(pdf);
    ASSERT_TRUE(
        TnvImaging::Stamp(W(pdf), u"STAMPED", -1, -1, 0, u"DejaVu Sans", -1, 200, 0, 0, 255));
    const auto stamped = ReadBytes(pdf);
    ASSERT_GT(stamped.size(), original.size());
    EXPECT_TRUE(std::equal(original.begin(), original.end(), stamped.begin()));
    EXPECT_EQ(Shell("qpdf --check " + pdf), 0);
    EXPECT_EQ(dir.Names().size(), 2u); // no work file left

    // x at 5 % of 595 pt; y at half the page (421 pt); 1.3 times as long as y.
    double box[4];
    ASSERT_TRUE(wordBox(pdf, "STAMPED", box));
    EXPECT_NEAR(box[0], 595 * 0.05, 3);
    EXPECT_NEAR(box[3], 421, 30);
    EXPECT_NEAR(box[2] - box[0], 421 * 1.3, 421 * 1.3 * 0.06);
    std::string all;
    Shell("pdftotext " + pdf + " -", &all);
    EXPECT_EQ(std::count(all.begin(), all.end(), 'S') >= 2, true);
    EXPECT_NE(all.find("Original"), std::string::npos);

    // Twips place the stamp: 1440 twips = 1 inch = 72 pt.
    ASSERT_TRUE(
        TnvImaging::StampPDF(W(pdf), u"AGAIN", 1440, 2880, 0, u"DejaVu Sans", 12, 0, 0, 0, 255));
    ASSERT_TRUE(wordBox(pdf, "AGAIN", box));
    EXPECT_NEAR(box[0], 72, 2);
    EXPECT_NEAR(box[3], 144, 14);
}

TEST(TnvImagingStamp, FailuresLeaveTheFileAsItWas) {
    TempDir dir;
    const std::vector<uint8_t> bad{'%', 'P', 'D', 'F', '-', '1', '.', '4', '\n', 'x'};
    WriteBytes(dir / "bad.pdf", bad);
    ::testing::internal::CaptureStderr();
    EXPECT_NE(errorOf([&] {
                  TnvImaging::StampPDF(W(dir / "bad.pdf"), u"X", -1, -1, 0, u"Arial", -1, 0, 0, 0,
                                       255);
              }),
              "(no error)");
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(ReadBytes(dir / "bad.pdf"), bad);
    EXPECT_EQ(dir.Names().size(), 1u);

    WriteBytes(dir / "a.docx", {'P', 'K'});
    WriteBytes(dir / "a.pcx", {'P', 'K'});
    EXPECT_FALSE(TnvImaging::Stamp(W(dir / "a.docx"), u"X", -1, -1, 0, u"Arial", -1, 0, 0, 0, 255));
    EXPECT_FALSE(
        TnvImaging::Stamp(W(dir / "gone.pdf"), u"X", -1, -1, 0, u"Arial", -1, 0, 0, 0, 255));
    EXPECT_FALSE(
        TnvImaging::StampImage(W(dir / "gone.png"), u"X", -1, -1, 0, u"Arial", -1, 0, 0, 0, 255));
    EXPECT_EQ(errorOf([&] {
                  TnvImaging::StampPDF(W(dir / "a.docx"), u"X", -1, -1, 0, u"Arial", -1, 0, 0, 0,
                                       255);
              }),
              "invalid file type (" + (dir / "a.docx") + ")");
    // An image that cannot be read raises its status text and stays.
    WriteBytes(dir / "bad.png", {0x89, 'P', 'N', 'G'});
    EXPECT_NE(errorOf([&] {
                  TnvImaging::StampImage(W(dir / "bad.png"), u"X", -1, -1, 0, u"Arial", -1, 0, 0, 0,
                                         255);
              }),
              "(no error)");
    EXPECT_EQ(ReadBytes(dir / "bad.png"), (std::vector<uint8_t>{0x89, 'P', 'N', 'G'}));
}

// A PDF of a hot folder that another account made a link to a PDF of root's: the stamp reads
// nothing through it (the link is not followed), raises and leaves both as they were.
TEST(TnvImagingStamp, ALinkAnotherUserPlantedIsNotStamped) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a hot folder and a link to another user";
    TempDir dir;
    const std::string secret = dir / "secret.pdf", inbox = dir / "inbox";
    ASSERT_EQ(PdfFromPostScript(secret, "%!PS\n/Helvetica findfont 20 scalefont setfont\n"
                                        "72 700 moveto (Secret) show showpage\n"),
              0);
    const auto before = ReadBytes(secret);
    ASSERT_EQ(::mkdir(inbox.c_str(), 0770), 0);
    ASSERT_EQ(::symlink(secret.c_str(), (inbox + "/scan.pdf").c_str()), 0);
    for (const std::string &p : {inbox, inbox + "/scan.pdf"})
        ASSERT_EQ(::lchown(p.c_str(), 65534, 65534), 0);
    const std::string error = errorOf([&] {
        TnvImaging::StampPDF(W(inbox + "/scan.pdf"), u"X", -1, -1, 0, u"DejaVu Sans", -1, 0, 0, 0,
                             255);
    });
    EXPECT_NE(error, "(no error)");
    struct stat st {};
    ASSERT_EQ(::lstat((inbox + "/scan.pdf").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(ReadBytes(secret), before);
}

// The account that owns the folder swaps each work file a run as root makes there, once it
// shows, for a link to a file of root's, over and over: nothing of root's is written through it
// (the update is appended through a descriptor the door opened, a work file is committed only
// while it is the run's own regular file of one name).
TEST(TnvImagingStamp, AWorkFileSwappedForALinkIsNeverWrittenThrough) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a folder to another user";
    namespace ptest = nv::platform::test;
    TempDir dir;
    const std::string secret = dir / "secret.pdf", inbox = dir / "inbox/",
                      scan = inbox + "scan.pdf";
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
    ASSERT_EQ(PdfFromPostScript(secret, "%!PS\n/Helvetica findfont 20 scalefont setfont\n"
                                        "72 700 moveto (Secret) show showpage\n"),
              0);
    const auto before = ReadBytes(secret);
    ASSERT_EQ(::mkdir(inbox.c_str(), 0755), 0);
    ASSERT_EQ(PdfFromPostScript(scan, "%!PS\n/Helvetica findfont 20 scalefont setfont\n"
                                      "72 700 moveto (Scan) show showpage\n"),
              0);
    for (const std::string &p : {inbox, scan})
        ASSERT_EQ(::chown(p.c_str(), ptest::kOtherUser, ptest::kOtherUser), 0);
    const int folder = ::open(inbox.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    const ptest::OtherUserLoop swapper([&] {
        alignas(8) char entries[4096];
        ::lseek(folder, 0, SEEK_SET);
        for (long got; (got = ::syscall(SYS_getdents64, folder, entries, sizeof entries)) > 0;)
            for (long at = 0; at < got;) {
                const auto *e = reinterpret_cast<const struct dirent64 *>(entries + at);
                at += e->d_reclen;
                if (e->d_name[0] == '.' && std::strstr(e->d_name, ".tmp-") &&
                    ::renameat(folder, e->d_name, folder, "aside") == 0)
                    ::symlinkat(secret.c_str(), folder, e->d_name);
            }
    });
    ASSERT_TRUE(swapper.Started());
    for (int i = 0; i < 30; ++i)
        (void)errorOf([&] {
            TnvImaging::StampPDF(W(scan), u"X", -1, -1, 0, u"DejaVu Sans", -1, 0, 0, 0, 255);
        });
    ::close(folder);
    EXPECT_EQ(ReadBytes(secret), before);
    // What the name holds now is the run's stamped file, or what the folder's owner put there
    // (a rename moves what the name holds at that moment: that account's own doing, in its own
    // folder).
    struct stat st {};
    ASSERT_EQ(::lstat(scan.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode) || st.st_uid == ptest::kOtherUser);
}

TEST(TnvImagingStamp, TiffPagesStayBitonalG4AndImagesKeepTheirType) {
    TempDir dir;
    const std::string tif = dir / "three.tif", png = dir / "a.png";
    ASSERT_EQ(Shell("convert -size 400x300 xc:white -size 400x300 xc:white -size 400x300 "
                    "xc:white -monochrome -density 200 -compress Group4 " +
                    tif),
              0);
    ASSERT_EQ(Shell("convert -size 400x300 xc:white -density 200 " + png), 0);
    const auto before = ReadBytes(tif);
    ASSERT_TRUE(TnvImaging::Stamp(W(tif), u"STAMP", -1, -1, 0, u"DejaVu Sans", -1, 0, 0, 0, 255));
    ASSERT_TRUE(
        TnvImaging::Stamp(W(png), u"STAMP", -1, -1, 30, u"DejaVu Sans", 20, 255, 0, 0, 255));
    EXPECT_NE(ReadBytes(tif), before);
    std::string info;
    Shell("tiffinfo " + tif, &info);
    size_t dirs = 0, g4 = 0, onebit = 0;
    for (size_t p = 0; (p = info.find("TIFF Directory", p)) != std::string::npos; ++p)
        ++dirs;
    for (size_t p = 0; (p = info.find("CCITT Group 4", p)) != std::string::npos; ++p)
        ++g4;
    for (size_t p = 0; (p = info.find("Bits/Sample: 1", p)) != std::string::npos; ++p)
        ++onebit;
    EXPECT_EQ(dirs, 3u) << info;
    EXPECT_EQ(g4, 3u) << info;
    EXPECT_EQ(onebit, 3u) << info;
    // Every page carries black pixels now, the PNG red ones.
    std::string mean;
    Shell("convert " + tif + " -format '%[fx:mean<1]' info:", &mean);
    EXPECT_EQ(mean, "111");
    Shell("identify -format '%m %[fx:maxima.g<1 || minima.g<1]' " + png, &mean);
    EXPECT_EQ(mean, "PNG 1");
    EXPECT_EQ(dir.Names().size(), 2u);
}

TEST(TnvImagingStamp, ImageAnglesAndPlacesHandedToTheSdk) {
    TempDir dir;
    WriteBytes(dir / "a.png", {0});
    struct Case {
        int32_t left, top, angle, size;
        const char *expected; // the start of the logged call
    };
    // Height 300, resolutions 200 dpi: 1440 twips are 200 pixels.
    const Case cases[] = {
        {-1, -1, 45, 12, "DrawRotatedText(1,320,\"S\",0,150,12,1,"},
        {-1, -1, 0, 12, "DrawRotatedText(1,365,\"S\",0,150,12,1,"},
        {1440, 720, 90, 12, "DrawRotatedText(1,275,\"S\",200,100,12,1,"},
        // Automatic size: y / (width at size 100, measured in Arial) x 130 = 150 / 50 x 130.
        {-1, -1, 0, -1, "DrawRotatedText(1,365,\"S\",0,150,390,1,4278190080,\"Courier\""},
    };
    for (const Case &c : cases) {
        FakeSdkScope fake;
        fake->SetAnswer("GetHeight", 300);
        fake->SetAnswer("GetHorizontalResolution", 200);
        fake->SetAnswer("GetVerticalResolution", 200);
        fake->SetAnswer("GetTextWidth", 50);
        ASSERT_TRUE(TnvImaging::StampImage(W(dir / "a.png"), u"S", c.left, c.top, c.angle,
                                           u"Courier", c.size, 0, 0, 0, 255));
        const auto calls = fake->Calls();
        if (c.size == -1) {
            EXPECT_NE(
                std::find(calls.begin(), calls.end(), "GetTextWidth(1,\"S\",\"Arial\",100,1)"),
                calls.end());
        }
        auto it = std::find_if(calls.begin(), calls.end(), [](const std::string &s) {
            return s.rfind("DrawRotatedText(", 0) == 0;
        });
        ASSERT_NE(it, calls.end());
        EXPECT_EQ(it->rfind(c.expected, 0), 0u) << *it;
        EXPECT_TRUE(fake->LiveImages().empty());
        EXPECT_EQ(fake->LiveObjects(), 0);
    }
}

} // namespace
} // namespace nv
