// Files the SDK layer reads because a caller named them (a hot folder that other accounts may
// write): a FIFO, a folder, a symbolic link another user planted, a file that is no document
// and an empty one fail alone with one line that names them, without waiting; a loaded file is
// read through its descriptor, whatever its name leads to afterwards.
#include "imaging/sdk/nvImagingSdk.h"
#include "imaging/sdk/nvImagingSdk_internal.h"

#include "imaging/nvImaging.h"
#include "imaging/tests/nvImaging_testing.h"

#include <gtest/gtest.h>

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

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
    // 100 MiB that hold a header: the PDF library would search all of it for objects.
    WriteBytes(dir / "sparse.pdf", {'%', 'P', 'D', 'F', '-', '1', '.', '4', '\n'});
    std::filesystem::resize_file(dir / "sparse.pdf", 100u << 20);
    struct stat sparse {};
    ASSERT_EQ(::stat((dir / "sparse.pdf").c_str(), &sparse), 0);
    const bool holes = sparse.st_blocks * 512 < sparse.st_size / 8;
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
        {"sparse.pdf", GdPictureStatus::AccessDenied, GdPictureStatus::AccessDenied,
         "sparse.pdf' is a sparse file (104857600 bytes, "},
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
        if (!holes && std::string(c.name) == "sparse.pdf")
            continue; // the file system holds no sparse files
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

// A file whose writer keeps it open and lets it grow after its open (a gigabyte of holes added
// to a small document that passed the bound there): the bytes read through it, its stdio
// stream (the codecs'), its reader (the TIFF library's) and its stream of the PDF library all
// end where the file ended at its open, whatever is read or sought.
TEST(ImagingSdkInput, AFileThatGrowsAfterItsOpenIsReadAsItWasOpened) {
    TempDir dir;
    const std::string path = dir / "doc.pdf";
    WritePdf(path, {"first", "second"});
    const sdk::detail::InputFile file(path);
    ASSERT_TRUE(file.IsOpen());
    const off_t size = file.Size();
    ASSERT_GT(size, 100);
    std::ofstream(path, std::ios::binary | std::ios::app) << "%appended after the open";
    std::filesystem::resize_file(path, uintmax_t(1) << 30);

    char buf[4096];
    EXPECT_EQ(file.ReadAt(buf, sizeof buf, size), 0u);
    EXPECT_EQ(file.ReadAt(buf, sizeof buf, size - 10), 10u);
    std::vector<uint8_t> all;
    EXPECT_FALSE(file.ReadAll(all, 100)); // the size at its open against the limit
    ASSERT_TRUE(file.ReadAll(all, size_t(1) << 30));
    EXPECT_EQ(all.size(), size_t(size));

    const sdk::detail::FilePtr stream = file.OpenStream();
    ASSERT_TRUE(stream);
    size_t streamed = 0;
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, stream.get())) > 0;)
        streamed += n;
    EXPECT_EQ(streamed, size_t(size));
    ASSERT_EQ(::fseeko(stream.get(), 0, SEEK_END), 0);
    EXPECT_EQ(::ftello(stream.get()), size);
    ASSERT_EQ(::fseeko(stream.get(), size - 4, SEEK_SET), 0);
    EXPECT_EQ(std::fread(buf, 1, sizeof buf, stream.get()), 4u);

    const std::unique_ptr<sdk::detail::BoundedReader> reader = file.OpenReader();
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->Seek(0, SEEK_END), size);
    EXPECT_EQ(reader->Read(buf, sizeof buf), 0u);
    EXPECT_EQ(reader->Seek(-1, SEEK_SET), -1);

    fz_context *ctx = fz_new_context(nullptr, nullptr, FZ_STORE_UNLIMITED);
    ASSERT_NE(ctx, nullptr);
    size_t read = 0;
    int64_t end = -1;
    fz_stream *volatile stm = nullptr;
    fz_try(ctx) {
        stm = sdk::detail::OpenInputStream(ctx, file);
        for (size_t n;
             (n = fz_read(ctx, stm, reinterpret_cast<unsigned char *>(buf), sizeof buf)) > 0;)
            read += n;
        fz_seek(ctx, stm, 0, SEEK_END);
        end = fz_tell(ctx, stm);
    }
    fz_always(ctx) {
        fz_drop_stream(ctx, stm);
    }
    fz_catch(ctx) {}
    fz_drop_context(ctx);
    EXPECT_EQ(read, size_t(size));
    EXPECT_EQ(end, size);
}

// A PDF of one page and a stream of Filler, with a table of 5 objects (/Size 6).
std::string beyondPdf(const std::string &Filler) {
    std::string out = "%PDF-1.4\n";
    std::vector<size_t> at;
    const auto add = [&](const std::string &Body) {
        at.push_back(out.size());
        out += std::to_string(at.size()) + " 0 obj\n" + Body + "\nendobj\n";
    };
    add("<< /Type /Catalog /Pages 2 0 R >>");
    add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots [9999 0 R] >>");
    add("<< /Length " + std::to_string(Filler.size()) + " >>\nstream\n" + Filler + "\nendstream");
    add("<< /Producer (test) >>");
    const size_t xref = out.size();
    out += "xref\n0 6\n0000000000 65535 f \n";
    for (const size_t a : at) {
        char line[32];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", a);
        out += line;
    }
    return out + "trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) +
           "\n%%EOF\n";
}

// The objects a PDF writes beyond its table are looked for in the bytes of its file, which the
// file's owner may cut short meanwhile: the file is read, never mapped (a mapped page past the
// new end would stop the whole run with SIGBUS). Read whole, every object is found, also one
// whose number and keyword straddle the 4 MB windows it is read in.
TEST(ImagingSdkInput, AFileCutShortWhileItsObjectsAreLookedForStopsNothing) {
    TempDir dir;
    const std::string path = dir / "cut.pdf";
    // Objects 12 to 14 in the stream's bytes: "obj" across the 4 MB mark, its number before
    // the 8 MB mark and "obj" after it, one in between.
    constexpr size_t kMiB = size_t(1) << 20;
    std::string filler(9 * kMiB, 'x');
    const std::string plain = beyondPdf(filler);
    const size_t head = plain.find("stream\n") + 7; // the filler's place in the file
    const auto place = [&](size_t ObjAt, const std::string &Number) {
        const std::string text = "\n" + Number + " 0 obj\n";
        filler.replace(ObjAt - head - text.find("obj"), text.size(), text);
    };
    place(4 * kMiB - 1, "12");
    place(8 * kMiB + 2, "13");
    place(6 * kMiB, "14");
    const std::string bytes = beyondPdf(filler);
    ASSERT_EQ(bytes.find("12 0 obj"), 4 * kMiB - 1 - 5);
    std::ofstream(path, std::ios::binary) << bytes;

    fz_context *ctx = fz_new_context(nullptr, nullptr, FZ_STORE_UNLIMITED);
    ASSERT_NE(ctx, nullptr);
    pdf_document *volatile doc = nullptr;
    fz_try(ctx) {
        doc = pdf_open_document(ctx, path.c_str());
    }
    fz_catch(ctx) {}
    ASSERT_NE(doc, nullptr);
    {
        const sdk::detail::InputFile whole(path);
        const sdk::detail::PdfObjectsBeyondTable found =
            sdk::detail::FindObjectsBeyondTable(ctx, doc, whole);
        EXPECT_FALSE(found.Unknown);
        EXPECT_EQ(found.Numbers, (std::vector<int>{12, 13, 14}));
    }
    // Its owner cuts it to nothing and lets it grow again, over and over, while it is read.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::atomic<bool> reading{true};
    std::thread owner([&] {
        while (reading.load())
            if (::ftruncate(fd, 0) != 0 || ::ftruncate(fd, off_t(bytes.size())) != 0)
                break;
    });
    for (int i = 0; i < 200; ++i) {
        const sdk::detail::InputFile cut(path);
        ASSERT_TRUE(cut.IsOpen());
        // What was cut may have held numbers: unknown, or what was read whole.
        const sdk::detail::PdfObjectsBeyondTable found =
            sdk::detail::FindObjectsBeyondTable(ctx, doc, cut);
        EXPECT_TRUE(found.Unknown || found.Numbers.size() <= 3u);
    }
    reading = false;
    owner.join();
    ::close(fd);
    pdf_drop_document(ctx, doc);
    fz_drop_context(ctx);
}

} // namespace
} // namespace nv
