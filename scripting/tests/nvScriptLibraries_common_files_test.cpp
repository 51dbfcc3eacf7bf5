// Global script functions on files and folders, in a temporary folder.
#include "scripting/nvScriptingSeams.h"
#include "scripting/tests/nvScriptLibraries_common_testing.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace nv::common_test {
namespace {

namespace fs = std::filesystem;

// Runs the file and folder functions of the scripts on real files, in a temporary folder made anew
// for each test. Scripts reach the folder through the variable Dir, while write and read work on
// it from C++, so what a script did can be checked without trusting another script function. Many
// tables are sequences in which a row relies on the files left by earlier rows. The last test
// leaves the disk alone and swaps the picture maker in the scripting seams instead.
class FileFunctions : public CommonScript {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so the template has to be a writable array,
        // not a pointer to a literal.
        char tmpl[] = "/tmp/nvcommon_files_XXXXXX";
        dir_ = mkdtemp(tmpl);
        // Names are simply appended to dir_ and Dir, so both need the closing slash.
        dir_ += "/";
        Vars.push_back({u"Dir", Variant(Utf8ToString(dir_))});
    }
    void TearDown() override {
        std::error_code ec;
        // Gives back access rights that a test may have taken from the folder, since remove_all
        // could otherwise fail. The error code is ignored on purpose; this call changes the folder
        // itself, not its contents.
        fs::permissions(dir_, fs::perms::all, fs::perm_options::add, ec);
        fs::remove_all(dir_);
    }
    void write(const std::string &name, const std::string &data) {
        // An ofstream does not create folders, so the parents come first. The stream below is a
        // temporary that closes at the end of its statement, so the data is in the file before a
        // script looks at it.
        fs::create_directories(fs::path(dir_ + name).parent_path());
        std::ofstream(dir_ + name, std::ios::binary) << data;
    }
    // A missing file gives an empty string, just as an empty file does; use fs::exists where the
    // difference matters.
    std::string read(const std::string &name) {
        std::ifstream in(dir_ + name, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    std::string dir_;
};

TEST_F(FileFunctions, ReadWriteAndAppend) {
    // The third argument of SaveStringToFile2 appends: "one" followed by "two" reads back as
    // "onetwo". The fourth asks for the digest check.
    expectAll({
        {"WriteStringToFile(Dir + 'a.txt', 'Grüße' + CRLF)", "True"},
        {"ReadFileToString(Dir + 'a.txt') = LoadFileToString(Dir + 'a.txt')", "True"},
        {"SaveStringToFile(Dir + 'b.txt', 'one')", "True"},
        {"SaveStringToFile2(Dir + 'b.txt', 'two', True, False)", "True"},
        {"ReadFileToString(Dir + 'b.txt')", "onetwo"},
        {"SaveStringToFile2(Dir + 'c.txt', 'data', False, True)", "True"},
        // The digest is that of the new data: appending to a file that held data fails it.
        {"SaveStringToFile2(Dir + 'c.txt', 'more', True, True)", "False"},
        {"ReadFileToString(Dir + 'missing.txt')", ""},
    });
    // \xFC and \xDF are ü and ß as single bytes. The literal is split before the e because a hex
    // escape takes in every hex digit that follows, and e is one.
    EXPECT_EQ(read("a.txt"), "Gr\xFC\xDF"
                             "e\r\n")
        << "8-bit text in the system code page";
}

TEST_F(FileFunctions, IniFiles) {
    // Sections and keys are found whatever their case: 'main' and 'KEY' reach the value written
    // under 'Main' and 'Key'. A missing file or key gives the default, and WriteIni does not
    // create missing folders.
    expectAll({
        {"ReadIni(Dir + 'none.ini', 'S', 'K', 'dflt')", "dflt"},
        {"WriteIni(Dir + 'x.ini', 'Main', 'Key', 'v1')", "True"},
        {"ReadIni(Dir + 'x.ini', 'main', 'KEY', 'dflt')", "v1"},
        {"ReadIni(Dir + 'x.ini', 'Main', 'Other', 'dflt')", "dflt"},
        {"WriteIni(Dir + 'no/such/folder/x.ini', 'S', 'K', 'v')", "False"},
    });
}

TEST_F(FileFunctions, ExistenceFoldersAndNames) {
    write("in/a.txt", "A");
    // DeletePath removes out/ although empty folders are nested in it, but refuses in/ because of
    // the file. PathExists accepts a plain file as well. ExtractFileExt takes the last dot of the
    // name only, so the dot in the folder in.d does not count. CheckPathExt leaves empty text
    // empty; adding a slash would turn it into the root folder.
    expectAll({
        {"FileExists(Dir + 'in/a.txt')", "True"},
        {"FileExists(Dir + 'in/b.txt')", "False"},
        {"PathExists(Dir + 'in/')", "True"},
        {"PathExists(Dir + 'in/a.txt')", "True"},
        {"PathExists(Dir + 'out/')", "False"},
        {"CreatePath(Dir + 'out/deep/er/')", "True"},
        {"PathExists(Dir + 'out/deep/er/')", "True"},
        {"DeletePath(Dir + 'out/')", "True"},
        {"PathExists(Dir + 'out/')", "False"},
        {"DeletePath(Dir + 'in/')", "False"}, // holds a file
        {"CreateFile(Dir + 'new.txt')", "True"},
        {"CreateFile(Dir + 'in/a.txt')", "False"},
        {"ExtractFilePath('/data/in/a.pdf')", "/data/in/"},
        {"ExtractFileName('/data/in/a.pdf')", "a.pdf"},
        {"ExtractFileExt('/data/in.d/a.tar.gz')", ".gz"},
        {"ExtractFileExt('/data/in.d/README')", ""},
        {"ExtractFileName('C:\\in\\a.txt')", "a.txt"},
        {"CheckPathExt(' /data ')", "/data/"},
        {"CheckPathExt('/data/')", "/data/"},
        {"CheckPathExt('')", ""},
    });
    EXPECT_EQ(read("in/a.txt"), "A") << "CreateFile leaves an existing file alone";
}

TEST_F(FileFunctions, RenameNeverOverwrites) {
    write("a.txt", "A");
    write("b.txt", "B");
    // The refused first rename must leave a.txt in place, or the second row would have nothing to
    // rename.
    expectAll({
        {"RenameFile(Dir + 'a.txt', Dir + 'b.txt')", "False"},
        {"RenameFile(Dir + 'a.txt', Dir + 'c.txt')", "True"},
        {"RenameFile(Dir + 'missing', Dir + 'd.txt')", "False"},
    });
    EXPECT_EQ(read("b.txt"), "B");
    EXPECT_EQ(read("c.txt"), "A");
    EXPECT_FALSE(fs::exists(dir_ + "a.txt"));
}

TEST_F(FileFunctions, CopyMoveAndDelete) {
    write("in/a.txt", "A");
    write("in/b.txt", "B");
    write("in/c.pdf", "C");
    write("in/sub/d.txt", "D");
    fs::create_directories(dir_ + "out");
    fs::create_directories(dir_ + "all");
    expectAll({
        {"CopyFile(Dir + 'in/a.txt', Dir + 'out/', False)", "1"},
        {"CopyFile(Dir + 'in/a.txt', Dir + 'all/   ', False)", "1"},
        {"CopyFile(Dir + 'in/a.txt', Dir + 'out/a.txt', False)", "0"}, // exists
        {"CopyFile(Dir + 'in/a.txt', Dir + 'out/x.txt', False)", "1"},
        {"CopyFile(Dir + 'in/*.txt', Dir + 'all/', False)", "2"}, // overwrites all/a.txt
        {"CopyFile(Dir + 'in/*.txt', Dir + 'all/', True)", "3"},
        {"MoveFile(Dir + 'in/c.pdf', Dir + 'out/', False)", "1"},
        {"MoveFile(Dir + 'in/c.pdf', Dir + 'out/', False)", "0"},
        {"DeleteFile(Dir + 'all/*.txt', 0, True)", "3"},
        {"DeleteFile(Dir + 'none/*.txt', 0, False)", "0"},
    });
    EXPECT_EQ(read("out/a.txt"), "A");
    EXPECT_EQ(read("out/c.pdf"), "C");
    EXPECT_FALSE(fs::exists(dir_ + "in/c.pdf"));
}

TEST_F(FileFunctions, ListsComeBackAsSortedArrays) {
    // b.txt is written before a.txt so that sorted order differs from creation order. c.pdf and
    // the file in the subfolder must stay out of the *.txt list.
    write("in/b.txt", "B");
    write("in/a.txt", "A");
    write("in/c.pdf", "C");
    write("in/sub/deep/d.txt", "D");
    const std::string in = dir_ + "in/";
    EXPECT_EQ(StringToUtf8(VarToStr(
                  run("var L; n := GetFileList(Dir + 'in/*.txt', 0, FAOLDER, L);\n"
                      "Result := IntToStr(n) + ' ' + IntToStr(VarArrayLowBound(L, 1)) + '..' + "
                      "IntToStr(VarArrayHighBound(L, 1)) + ' ' + L[0] + ' ' + L[1];"))),
              "2 0..1 " + in + "a.txt " + in + "b.txt");
    // Minutes 0 lists every matching file in either age mode; files just written are young.
    expectAll({
        {"GetFileList(Dir + 'in/*.txt', 0, FAYOUNGER, L)", "2"},
        {"GetFileList(Dir + 'in/*.txt', 60, FAYOUNGER, L)", "2"},
        {"GetFileList(Dir + 'in/*.txt', 60, FAOLDER, L)", "0"},
    });
    // L starts as 5 to show that a search without matches resets the by-reference argument to
    // Empty instead of leaving the old value.
    EXPECT_EQ(run("var L; L := 5; n := GetFileList(Dir + 'in/*.none', 0, 0, L); "
                  "Result := VarIsEmpty(L) and (n = 0);")
                  .AsBoolean(),
              true);
    // The folder itself comes first and counts, so in/, sub/ and sub/deep/ make 3, each with a
    // closing slash.
    EXPECT_EQ(StringToUtf8(
                  VarToStr(run("var L; n := GetPathList(Dir + 'in/', True, True, L);\n"
                               "Result := IntToStr(n) + ' ' + L[0] + ' ' + L[1] + ' ' + L[2];"))),
              "3 " + in + " " + in + "sub/ " + in + "sub/deep/");
    EXPECT_EQ(eval("GetPathList(Dir + 'in/', False, False, L)"), "1");
}

TEST_F(FileFunctions, HashesSizesAttributesAndZip) {
    // c.txt has the same length as the others and differs in its last byte, so CompareFile cannot
    // succeed by comparing sizes alone.
    write("a.txt", "abc");
    write("b.txt", "abc");
    write("c.txt", "abd");
    // The hash is the MD5 of "abc", the other checksum its CRC-32. Attributes are sums: 32 for
    // archive plus 1 for read-only gives 33, and a folder gives 16. Hidden and system cannot be
    // set here and return an error code, and the read-only flag is taken off again before the
    // later rows. The picture row is False because this test installs no maker.
    expectAll({
        {"GenerateFileHash(Dir + 'a.txt')", "900150983CD24FB0D6963F7D28E17F72"},
        {"GenerateFileCRC(Dir + 'a.txt')", "891568578"},
        {"GetFileSize(Dir + 'a.txt')", "3"},
        {"VarType(GetFileSize(Dir + 'a.txt'))", "20"},
        {"CompareFile(Dir + 'a.txt', Dir + 'b.txt')", "True"},
        {"CompareFile(Dir + 'a.txt', Dir + 'c.txt')", "False"},
        {"CompareFile(Dir + 'a.txt', Dir + 'missing')", "False"},
        {"GetFileAgeInMinutes(Dir + 'a.txt')", "0"},
        {"GetFileAgeInMinutes(Dir + 'missing')", "-1"},
        {"FileInUse(Dir + 'missing')", "False"},
        {"FileInUse(Dir + 'a.txt')", "False"},
        // The service numbers a taken name from 2.
        {"GetFreeFileName(Dir + 'a.txt', '_') = Dir + 'a_2.txt'", "True"},
        {"GetFreeFileName(Dir + 'z.txt', '_') = Dir + 'z.txt'", "True"},
        {"GetFileAttribute(Dir + 'missing')", "-1"},
        {"SetFileAttribute(Dir + 'missing', FAREADONLY)", "2"},
        {"GetFileAttribute(Dir + 'a.txt')", "32"},
        {"GetFileAttribute(Dir)", "16"},
        {"SetFileAttribute(Dir + 'a.txt', FAREADONLY + FAARCHIVE)", "0"},
        {"GetFileAttribute(Dir + 'a.txt')", "33"},
        {"SetFileAttribute(Dir + 'a.txt', FAARCHIVE)", "0"},
        {"GetFileAttribute(Dir + 'a.txt')", "32"},
        {"SetFileAttribute(Dir + 'a.txt', FAHIDDEN) <> 0", "True"},
        {"SetFileAttribute(Dir + 'a.txt', FASYSFILE) <> 0", "True"},
        {"AddFileToZip(Dir + 'a.txt', Dir + 'x.zip')", "True"},
        {"AddFileToZip(Dir + 'missing', Dir + 'x.zip')", "False"},
        {"GetJpegIconFromFile(Dir + 'a.txt', Dir + 'a.jpg', 32, True)", "False"},
    });
    EXPECT_EQ(messageOf("x := GenerateFileHash(Dir + 'missing');"),
              "file " + dir_ + "missing not found");
    // The pattern wants a space before a.txt at the end of the line, so the entry must be stored
    // without its folder. The unzip program has to be installed, or the check fails.
    EXPECT_EQ(system(("unzip -l " + dir_ + "x.zip | grep -q ' a.txt$'").c_str()), 0);
}

} // namespace
} // namespace nv::common_test

namespace nv::common_test {
namespace {

// What the installed picture maker was asked for.
std::string jpegIconCall;

// Stands in for the imaging side: it writes no JPEG, but joins all arguments into one string so
// that a single comparison checks their values and order. TnvJpegIconMaker is a plain function
// pointer and cannot carry captured state, which is why the record is a variable outside the
// function.
bool recordJpegIcon(const String &File, const String &Jpeg, bool Frame, int32_t FrameColor,
                    int32_t BGColor, int32_t Width, int32_t Height, bool Centered) {
    jpegIconCall = StringToUtf8(File) + "|" + StringToUtf8(Jpeg) + "|" + (Frame ? "T" : "F") + "|" +
                   std::to_string(FrameColor) + "|" + std::to_string(BGColor) + "|" +
                   std::to_string(Width) + "x" + std::to_string(Height) + "|" +
                   (Centered ? "T" : "F");
    return true;
}

TEST_F(FileFunctions, JpegIconGoesToTheInstalledMaker) {
    {
        // The maker is in force only until the inner block ends, so the script call has to be
        // inside it.
        ScopedSeamOverride<TnvScriptingSeams> maker(
            ScriptingSeams(), [](TnvScriptingSeams &s) { s.JpegIconMaker = &recordJpegIcon; });
        expectAll({{"GetJpegIconFromFile('a.txt', 'a.jpg', 32, True)", "True"}});
    }
    // No frame, black frame colour, white background, a square of the size given.
    EXPECT_EQ(jpegIconCall, "a.txt|a.jpg|F|0|16777215|32x32|T");
    // With the override gone there is no maker again, and the same function returns False.
    expectAll({{"GetJpegIconFromFile('a.txt', 'b.jpg', 16, False)", "False"}});
}

} // namespace
} // namespace nv::common_test
