// Files the SDK layer reads because a caller named them (a hot folder that other accounts may
// write): a FIFO, a folder, a symbolic link another user planted, a file that is no document
// and an empty one fail alone with one line that names them, without waiting; a loaded file is
// read through its descriptor, whatever its name leads to afterwards.
#include "imaging/sdk/nvImagingSdk.h"

#include "imaging/nvImaging.h"
#include "imaging/tests/nvImaging_testing.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace nv {
namespace {

using namespace imaging_test;
using sdk::GdPictureStatus;

constexpr uid_t kNobody = 65534;

// Ghostscript's PDF of pages that each show one word.
void WritePdf(const std::string &Path, std::initializer_list<const char *> Words) {
    std::string ps = "%!PS\n/Helvetica findfont 24 scalefont setfont\n";
    for (const char *w : Words)
        ps += std::string("72 700 moveto (") + w + ") show showpage\n";
    ASSERT_EQ(PdfFromPostScript(Path, ps), 0);
}

TEST(ImagingSdkInput, RefusedFilesFailAloneWithOneLineNamingThem) {
    TempDir dir;
    WritePdf(dir / "victim.pdf", {"secret"});
    WriteBytes(dir / "junk.pdf", {'n', 'o', 't', ' ', 'a', ' ', 'P', 'D', 'F', '\n'});
    WriteBytes(dir / "empty.pdf", {});
    ASSERT_EQ(::mkfifo((dir / "fifo.pdf").c_str(), 0666), 0);
    std::filesystem::create_directory(dir / "folder.pdf");
    // A link to a file of root's: root's own link in root's folder is followed, one another
    // user owns is not.
    std::filesystem::create_symlink(dir / "victim.pdf", dir / "own.pdf");
    std::filesystem::create_symlink(dir / "victim.pdf", dir / "planted.pdf");
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::lchown((dir / "planted.pdf").c_str(), kNobody, kNobody), 0);
    }
    const struct {
        const char *name;
        GdPictureStatus pdf;   // the PDF object's load
        GdPictureStatus image; // the imaging object's load
        std::string why;       // a part of LastFileError; empty: none
    } cases[] = {
        {"fifo.pdf", GdPictureStatus::AccessDenied, GdPictureStatus::AccessDenied,
         "fifo.pdf' is a FIFO, not a regular file"},
        {"folder.pdf", GdPictureStatus::AccessDenied, GdPictureStatus::AccessDenied,
         "folder.pdf' is a folder, not a regular file"},
        {"planted.pdf", GdPictureStatus::AccessDenied, GdPictureStatus::AccessDenied,
         "planted.pdf' is a symbolic link of nobody in a folder of root: not followed"},
        {"junk.pdf", GdPictureStatus::PdfCannotOpenFile, GdPictureStatus::UnknownImageFormat,
         "junk.pdf' cannot be read as a PDF document ("},
        {"empty.pdf", GdPictureStatus::PdfCannotOpenFile, GdPictureStatus::UnknownImageFormat,
         "empty.pdf' is empty"},
        {"missing.pdf", GdPictureStatus::FileNotFound, GdPictureStatus::FileNotFound, ""},
        {"own.pdf", GdPictureStatus::OK, GdPictureStatus::UnknownImageFormat, ""},
    };
    auto factory = sdk::CreateRealGdPictureSdk();
    auto pdf = factory->CreatePDF();
    auto img = factory->CreateImaging();
    for (const auto &c : cases) {
        if (!root && std::string(c.name) == "planted.pdf")
            continue; // only root can give a link to another user
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pdf->LoadFromFile(W(dir / c.name), false), c.pdf);
        const std::string why = pdf->LastFileError();
        if (c.why.empty()) {
            EXPECT_EQ(why, "");
        } else {
            EXPECT_NE(why.find(c.why), std::string::npos) << why;
            EXPECT_EQ(why.find('\n'), std::string::npos) << why;
        }
        pdf->CloseDocument();
        EXPECT_EQ(img->CreateGdPictureImageFromFile(W(dir / c.name)), 0);
        EXPECT_EQ(img->GetStat(), c.image);
        // Only the refusals of what the file is are said by the imaging object; what it holds
        // is told by its status.
        const bool refused = c.image == GdPictureStatus::AccessDenied;
        EXPECT_EQ(img->LastFileError().empty(), !refused) << img->LastFileError();
    }
    // The toolbox says the status text and the line: one error of that document.
    EXPECT_EQ(errorOf([&] {
                  String text;
                  TnvImaging::GetFullText(W(dir / "fifo.pdf"), text);
              }),
              "access denied exception ('" + (dir / "fifo.pdf") +
                  "' is a FIFO, not a regular file: left as it is)");
    const std::string junk = errorOf([&] {
        String text;
        TnvImaging::GetFullText(W(dir / "junk.pdf"), text);
    });
    EXPECT_EQ(junk.rfind("pdf cannot open file exception ('" + (dir / "junk.pdf") +
                             "' cannot be read as a PDF document (",
                         0),
              0u)
        << junk;
}

// The file a document or a multipage image was loaded from is read through its descriptor
// afterwards: a file renamed over its name meanwhile is not read.
TEST(ImagingSdkInput, LoadedFilesAreReadThroughTheirDescriptor) {
    TempDir dir;
    WritePdf(dir / "doc.pdf", {"first", "second"});
    WritePdf(dir / "other.pdf", {"swapped", "swapped"});
    ASSERT_EQ(Shell("convert -size 100x100 xc:white -size 200x50 xc:black " + (dir / "p.tif")), 0);
    ASSERT_EQ(Shell("convert -size 300x300 xc:white -size 300x300 xc:white " + (dir / "q.tif")), 0);
    auto factory = sdk::CreateRealGdPictureSdk();
    auto pdf = factory->CreatePDF();
    auto img = factory->CreateImaging();
    ASSERT_EQ(pdf->LoadFromFile(W(dir / "doc.pdf"), false), GdPictureStatus::OK);
    const int32_t tiff = img->TiffCreateMultiPageFromFile(W(dir / "p.tif"));
    ASSERT_NE(tiff, 0);
    ASSERT_EQ(std::rename((dir / "other.pdf").c_str(), (dir / "doc.pdf").c_str()), 0);
    ASSERT_EQ(std::rename((dir / "q.tif").c_str(), (dir / "p.tif").c_str()), 0);

    ASSERT_EQ(pdf->SelectPage(2), GdPictureStatus::OK);
    const std::string text = StringToUtf8(pdf->GetPageText());
    EXPECT_NE(text.find("second"), std::string::npos) << text;
    ASSERT_EQ(img->TiffSelectPage(tiff, 2), GdPictureStatus::OK);
    EXPECT_EQ(img->GetWidth(tiff), 200);
    EXPECT_EQ(img->GetHeight(tiff), 50);
    img->ReleaseGdPictureImage(tiff);
    pdf->CloseDocument();
}

} // namespace
} // namespace nv
