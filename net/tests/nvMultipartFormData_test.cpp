// TnvMultipartFormData: part texts, body and boundary; Python's email parser and our own
// multipart parser read the bodies we build.
#include "net/nvMultipartFormData.h"
#include "net/nvNet.h"

#include "foundation/nvExceptions.h"
#include "foundation/nvUnicode.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>

using namespace nv;
namespace fs = std::filesystem;

namespace {

// Builds multipart forms in memory and compares their text byte by byte, then feeds a whole body
// to two readers. The fixture gives a test its own directory, named from the process id and the
// test name, so parallel runs do not touch each other's files. file() writes input there and
// returns the path that AddFile and LoadFromFile take. The last test joins the pieces:
// readWithPython writes the form as a message beside those inputs, and ParseMultiPartData reads
// the same body in process.
class MultipartFormTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("nvnet_mp_" + std::to_string(getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    // Also removes message.eml and read.py, which readWithPython leaves behind.
    void TearDown() override { fs::remove_all(dir_); }
    String file(const std::string &name, const std::string &bytes) {
        // Binary mode keeps CR, LF and NUL bytes as given. The unnamed stream closes at the end of
        // the statement, so the bytes are on disk before the path is returned.
        std::ofstream(dir_ / name, std::ios::binary) << bytes;
        return (dir_ / name).u16string();
    }
    fs::path dir_;
};

TEST_F(MultipartFormTest, BoundaryAndContentType) {
    TnvMultipartFormData form;
    // regex_match needs the whole text to fit: 23 hyphens, then exactly 32 upper-case hexadecimal
    // digits.
    const std::regex pattern("multipart/form-data; boundary=-{23}[0-9A-F]{32}");
    const std::string first = StringToUtf8(form.ContentType());
    EXPECT_TRUE(std::regex_match(first, pattern)) << first;
    // A form without parts is just the closing delimiter, with no line break after it.
    EXPECT_EQ(form.ContentText(), "--" + StringToAnsi(form.Boundary()) + "--");
    form.Clear();
    EXPECT_TRUE(std::regex_match(StringToUtf8(form.ContentType()), pattern));
    // Clear changes the boundary, so a content type read before Clear does not fit a body built
    // after it.
    EXPECT_NE(StringToUtf8(form.ContentType()), first);
}

TEST_F(MultipartFormTest, PartTexts) {
    TnvMultipartFormData form;
    // A part's text is its header lines, a blank line, the value and a closing line break; the
    // boundary line is not in it.
    EXPECT_EQ(form.Add(u"N", Variant(int32_t(5)))->AsString(),
              "Content-Disposition: form-data; name=\"N\"\r\n\r\n5\r\n");
    // Day 45356 with no fraction is written as a date alone, without a time.
    EXPECT_EQ(form.Add(u"D", Variant::FromDateTime(45356.0))->Value(), "2024-03-05");
    TnvMultipartFormDataPart *p = form.Add(u"F", Variant(String(u"v")));
    // A file name shows up only together with a content type. Alone it changes nothing, a content
    // type alone adds just its own header line, and both together turn form-data into attachment
    // with a filename.
    p->SetFileName(u"a.txt");
    EXPECT_EQ(p->AsString(), "Content-Disposition: form-data; name=\"F\"\r\n\r\nv\r\n");
    p->SetFileName(u"");
    p->SetContentType(u"text/csv");
    EXPECT_EQ(p->AsString(),
              "Content-Disposition: form-data; name=\"F\"\r\nContent-Type: text/csv\r\n\r\nv\r\n");
    // Quotes and backslashes get a backslash in front, so q"uo\te.csv is written as q\"uo\\te.csv.
    p->SetFileName(u"q\"uo\\te.csv");
    p->SetName(u"we\"ird");
    EXPECT_EQ(p->AsString(),
              "Content-Disposition: attachment; name=\"we\\\"ird\"; "
              "filename=\"q\\\"uo\\\\te.csv\"\r\nContent-Type: text/csv\r\n\r\nv\r\n");
    // Names that would end the header line are refused.
    p->SetName(u"x\r\nContent-Type: evil");
    // SetName takes the bad name without complaint; the check runs when the text is built. Add and
    // AddFile below raise at once.
    EXPECT_THROW(p->AsString(), EArgumentException);
    EXPECT_THROW(form.Add(u"a\nb", Variant(int32_t(1))), EArgumentException);
    EXPECT_THROW(form.AddFile(u"c\rd", file("x.txt", "x")), EArgumentException);
    // Duplicates are refused and the form keeps its parts.
    EXPECT_THROW(form.Add(u"N", Variant(int32_t(6))), EListError);
    // N, D and the part added as F. The two names with line breaks and the second N left nothing
    // behind.
    EXPECT_EQ(form.Count(), 3);
    EXPECT_EQ(form.Items(u"N")->Value(), "5");
    // Part names are case-sensitive, and an unknown name gives a null pointer instead of raising.
    EXPECT_EQ(form.Items(u"n"), nullptr);
    form.Remove(u"D");
    EXPECT_FALSE(form.ContainsKey(u"D"));
}

TEST_F(MultipartFormTest, FileParts) {
    TnvMultipartFormData form;
    // The length is passed because the literal starts with a NUL, which would otherwise end it at
    // once. The line break followed by two hyphens resembles the start of a delimiter line.
    const std::string binary("\x00\xff\x80\r\n--\x81", 8);
    TnvMultipartFormDataPart *p = form.AddFile(u"bin", file("data.zzqq", binary));
    EXPECT_EQ(p->FileName(), u"data.zzqq");
    // An extension without a known type falls back to text/plain.
    EXPECT_EQ(p->ContentType(), u"text/plain");
    EXPECT_EQ(p->Value(), binary);
    EXPECT_NE(form.ContentText().find(binary), AnsiString::npos);

    TnvMultipartFormDataPart part;
    // Base64 is applied while loading, so Value holds the encoded text: the three bytes of abc
    // become the four characters YWJj.
    part.LoadFromFile(file("three.pdf", "abc"), u"p", TnvMultipartFormDataPart::nvEM_Base64);
    EXPECT_EQ(part.Value(), "YWJj");
    EXPECT_EQ(part.ContentType(), u"application/pdf");
    EXPECT_EQ(part.Name(), u"p");
    try {
        // The encoding is refused before the part is touched, which is why the name is still p
        // afterwards.
        part.LoadFromFile(file("x.txt", "x"), u"q", TnvMultipartFormDataPart::nvEM_Percent);
        FAIL();
    } catch (const Exception &e) {
        EXPECT_EQ(e.Message(), u"not implemented");
    }
    EXPECT_EQ(part.Name(), u"p");
    // A file that cannot be read does not raise: the file name is replaced, without its directory,
    // while the old value remains.
    part.LoadFromFile((dir_ / "missing.txt").u16string(), u"m",
                      TnvMultipartFormDataPart::nvEM_None);
    EXPECT_EQ(part.Value(), "YWJj"); // unreadable: the value stays
    EXPECT_EQ(part.FileName(), u"missing.txt");
}

// Writes the body as a MIME message and reads it back with Python's email parser: one
// line per part with the name, the file name and the content as hexadecimal text.
std::string readWithPython(const fs::path &dir, const TnvMultipartFormData &form) {
    const fs::path msg = dir / "message.eml";
    // The content type carries the boundary, so it and the body must come from the same form with
    // no Clear in between. The stream closes with the statement, before Python opens the file.
    std::ofstream(msg, std::ios::binary)
        << "MIME-Version: 1.0\r\nContent-Type: " << StringToUtf8(form.ContentType()) << "\r\n\r\n"
        << form.ContentText();
    const fs::path script = dir / "read.py";
    // get_param gives None for a part without a file name, and the payload is printed in
    // hexadecimal so that line breaks in it cannot split an output line.
    std::ofstream(script) << "import email, email.policy, sys\n"
                             "m = email.message_from_bytes(open(sys.argv[1], 'rb').read(),\n"
                             "                             policy=email.policy.HTTP)\n"
                             "assert m.is_multipart(), 'not multipart'\n"
                             "for p in m.iter_parts():\n"
                             "    print(p.get_param('name', header='content-disposition'),\n"
                             "          p.get_param('filename', header='content-disposition'),\n"
                             "          p.get_payload(decode=True).hex())\n";
    const std::string cmd = "/usr/bin/python3 '" + script.string() + "' '" + msg.string() + "'";
    FILE *pipe = ::popen(cmd.c_str(), "r");
    if (!pipe)
        return "popen failed";
    std::string out;
    char buf[4096];
    size_t n;
    // Reads until the pipe is at its end. Only standard output arrives here, so a script that
    // stops early shows up as absent lines in the comparison.
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0)
        out.append(buf, n);
    ::pclose(pipe);
    return out;
}

// Two lower-case digits per byte, the form Python's bytes.hex() prints. The unsigned loop variable
// matters: 0xff has to give the indexes 15 and 15, not a negative one.
std::string hex(const std::string &s) {
    static const char d[] = "0123456789abcdef";
    std::string r;
    for (unsigned char c : s) {
        r += d[c >> 4];
        r += d[c & 15];
    }
    return r;
}

TEST_F(MultipartFormTest, PythonAndOurParserReadTheBody) {
    TnvMultipartFormData form;
    // Holds a blank line and a line starting with two hyphens, so a reader that looks for less
    // than the full boundary would cut this part short.
    const std::string binary("\x00\xff\r\n\r\n--x", 9);
    form.Add(u"zeta", Variant(String(u"first")));
    form.AddFile(u"upload", file("pic.png", binary));
    form.Add(u"alpha", Variant(String(u"line1\r\nline2")));
    TnvMultipartFormDataPart *q = form.AddFile(u"quoted", file("q.txt", "q"));
    // Replaces the name taken from the file on disk, to show that quotes in a file name survive
    // both readers.
    q->SetFileName(u"say \"hi\".txt");

    EXPECT_EQ(readWithPython(dir_, form), "zeta None " + hex("first") + "\n" + "upload pic.png " +
                                              hex(binary) + "\n" + "alpha None " +
                                              hex("line1\r\nline2") + "\n" +
                                              "quoted say \"hi\".txt " + hex("q") + "\n");

    AnsiString body = form.ContentText();
    TMultiParts parts;
    ASSERT_TRUE(TnvNet::ParseMultiPartData(body, parts, true));
    // Stops the test on a wrong count, because the lines below index up to parts[3].
    ASSERT_EQ(parts.size(), 4u); // in the order of adding
    EXPECT_EQ(parts[0].Name, "zeta");
    EXPECT_EQ(parts[1].Name, "upload");
    EXPECT_EQ(parts[1].FileName, u"pic.png");
    // AddFile derived this type from the .png extension; the bytes are no real image.
    EXPECT_EQ(parts[1].CType, "image/png");
    EXPECT_EQ(parts[1].Data, binary);
    EXPECT_EQ(parts[2].Data, "line1\r\nline2");
    EXPECT_EQ(parts[3].FileName, u"say \"hi\".txt");
}

} // namespace
