// TnvFiles called from scripts: each class method against the C++ member, on a folder that is
// laid out anew before every call (the members change files).
#include "scripting/tests/nvScriptLibraries_toolbox_testing.h"
#include "system/nvFiles.h"

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace nv::toolbox_test {
namespace {

namespace fs = std::filesystem;

class ToolboxFiles : public ::testing::Test {
protected:
    fs::path Root = fs::temp_directory_path() / ("nv_toolbox_files_" + std::to_string(getpid()));
    std::string D = (Root / "").string(); // with a trailing "/"

    ~ToolboxFiles() override { fs::remove_all(Root); }
    void Reset() {
        fs::remove_all(Root);
        fs::create_directories(Root / "sub");
        std::ofstream(Root / "f1.txt") << "hello\n";
        std::ofstream(Root / "f2.txt") << "hello\n";
        std::ofstream(Root / "f3.log") << "other text";
        std::ofstream(Root / "sub" / "s1.txt") << "x";
    }
    // A path in the folder as script text and as C++ text.
    std::string q(const std::string &name) const { return "'" + D + name + "'"; }
    String w(const std::string &name) const { return Utf8ToString(D + name); }
    ToolboxCase one(const std::string &expr, std::function<Variant()> cpp) {
        return {expr, "", [cpp](TStringList &, TAnsiStringList &, std::vector<std::string> &) {
                    return cpp();
                }};
    }
};

#define NV_FILES_CALL(expr, call) one(expr, [&] { return toolbox_value(call); })

TEST_F(ToolboxFiles, MembersFromBothDialectsGiveTheCppResult) {
    using F = TnvFiles;
    ExpectToolboxCases(
        {
            NV_FILES_CALL("TnvFiles.CheckPathExt(' " + D + "sub ')",
                          F::CheckPathExt(u" " + w("sub") + u" ")),
            NV_FILES_CALL("TnvFiles.CheckPathExt('')", F::CheckPathExt(u"")),
            NV_FILES_CALL("TnvFiles.ErasePathExt(" + q("sub/") + ")", F::ErasePathExt(w("sub/"))),
            NV_FILES_CALL("TnvFiles.CheckFileExtension('TXT', True)",
                          F::CheckFileExtension(u"TXT", true)),
            NV_FILES_CALL("TnvFiles.ExtractPureFileName('/a/b/näme.tar.gz')",
                          F::ExtractPureFileName(u"/a/b/näme.tar.gz")),
            NV_FILES_CALL("TnvFiles.GetFileExtention('/a/b/name.tar.gz')",
                          F::GetFileExtention(u"/a/b/name.tar.gz")),
            NV_FILES_CALL("TnvFiles.ConvertToFileName('a:b*c?ä<>.txt')",
                          F::ConvertToFileName(u"a:b*c?ä<>.txt")),
            NV_FILES_CALL("TnvFiles.ShortPath(" + q("sub/s1.txt") + ", 12)",
                          F::ShortPath(w("sub/s1.txt"), 12)),
            NV_FILES_CALL("TnvFiles.GetShortDOSPath(" + q("f1.txt") + ")",
                          F::GetShortDOSPath(w("f1.txt"))),
            NV_FILES_CALL("TnvFiles.BuildPathStr('a', True, 'b', 'c')",
                          F::BuildPathStr(u"a", true, u"b", u"c")),
            NV_FILES_CALL("TnvFiles.EqualsFileName('/A/b.txt', '/a/B.TXT')",
                          F::EqualsFileName(u"/A/b.txt", u"/a/B.TXT")),
            NV_FILES_CALL("TnvFiles.GetFreeFileName(" + q("f1.txt") + ", 10, '_', False, True)",
                          F::GetFreeFileName(w("f1.txt"), 10, u"_", false, true)),
            NV_FILES_CALL("TnvFiles.GetTempPath", F::GetTempPath()),
            NV_FILES_CALL("TnvFiles.GetWinPath(False)", F::GetWinPath(false)),
            NV_FILES_CALL("TnvFiles.CreatePath(" + q("new/deeper/") + ", False)",
                          F::CreatePath(w("new/deeper/"), false)),
            NV_FILES_CALL("TnvFiles.PathExists(" + q("sub/") + ")", F::PathExists(w("sub/"))),
            NV_FILES_CALL("TnvFiles.DeletePath(" + q("sub/") + ", True)",
                          F::DeletePath(w("sub/"), true)),
            NV_FILES_CALL("TnvFiles.DirectoryIsEmpty(" + q("sub") + ")",
                          F::DirectoryIsEmpty(w("sub"))),
            NV_FILES_CALL("TnvFiles.FileExists(" + q("*.txt") + ")", F::FileExists(w("*.txt"))),
            NV_FILES_CALL("TnvFiles.FileExists(" + q("none") + ")", F::FileExists(w("none"))),
            NV_FILES_CALL("TnvFiles.FileIsInUse(" + q("f1.txt") + ")", F::FileIsInUse(w("f1.txt"))),
            NV_FILES_CALL("TnvFiles.MergeFiles(" + q("f1.txt") + ", " + q("f2.txt") + ")",
                          F::MergeFiles(w("f1.txt"), w("f2.txt"))),
            NV_FILES_CALL("TnvFiles.CreateBlankFile(" + q("f1.txt") + ")",
                          F::CreateBlankFile(w("f1.txt"))),
            NV_FILES_CALL("TnvFiles.CreateBlankFile(" + q("blank.txt") + ")",
                          F::CreateBlankFile(w("blank.txt"))),
            NV_FILES_CALL("TnvFiles.TouchFile(" + q("f1.txt") + ")", F::TouchFile(w("f1.txt"))),
            NV_FILES_CALL("TnvFiles.GetFileAgeInMinutes(" + q("f1.txt") + ")",
                          F::GetFileAgeInMinutes(w("f1.txt"))),
            NV_FILES_CALL("TnvFiles.SetFileLastWriteDate(" + q("f1.txt") + ", 45000.5)",
                          F::SetFileLastWriteDate(w("f1.txt"), 45000.5)),
            NV_FILES_CALL("TnvFiles.SetFileTimesHelper(" + q("f1.txt") + ", 45000.5, 1)",
                          F::SetFileTimesHelper(w("f1.txt"), 45000.5, ftLastWrite)),
            NV_FILES_CALL("TnvFiles.GetSizeOfFile(" + q("f3.log") + ")",
                          F::GetSizeOfFile(w("f3.log"))),
            NV_FILES_CALL("TnvFiles.GetFileSize(" + q("f3.log") + ")", F::GetFileSize(w("f3.log"))),
            NV_FILES_CALL("TnvFiles.GetFileSizeEx(" + q("none") + ")", F::GetFileSizeEx(w("none"))),
            NV_FILES_CALL("TnvFiles.ByteToKb(5000000000)", F::ByteToKb(5000000000)),
            NV_FILES_CALL("TnvFiles.ByteToMb(5000000000)", F::ByteToMb(5000000000)),
            NV_FILES_CALL("TnvFiles.ByteToGb(5000000000)", F::ByteToGb(5000000000)),
            NV_FILES_CALL("TnvFiles.ByteToStr(5000000000)", F::ByteToStr(5000000000)),
            NV_FILES_CALL("TnvFiles.MoveFile32(" + q("f1.txt") + ", " + q("m.txt") + ")",
                          F::MoveFile32(w("f1.txt"), w("m.txt"))),
            NV_FILES_CALL("TnvFiles.MoveFile32(" + q("*.txt") + ", " + q("sub/") +
                              ", False, False, False)",
                          F::MoveFile32(w("*.txt"), w("sub/"), false, false, false)),
            NV_FILES_CALL("TnvFiles.CopyFile32(" + q("f1.txt") + ", " + q("f2.txt") + ")",
                          F::CopyFile32(w("f1.txt"), w("f2.txt"))),
            NV_FILES_CALL("TnvFiles.CopyFile32(" + q("*.txt") + ", " + q("sub/") + ", True)",
                          F::CopyFile32(w("*.txt"), w("sub/"), true)),
            NV_FILES_CALL("TnvFiles.ForceMoveFile32(" + q("f1.txt") + ", " + q("f2.txt") + ", 1)",
                          F::ForceMoveFile32(w("f1.txt"), w("f2.txt"), TnvEXISTS_MODE(1))),
            NV_FILES_CALL("TnvFiles.DeleteFile32(" + q("*.log") + ", 0, False, False)",
                          F::DeleteFile32(w("*.log"), 0, false, false)),
            NV_FILES_CALL("TnvFiles.ForceDeleteFile(" + q("f3.log") + ")",
                          F::ForceDeleteFile(w("f3.log"))),
            NV_FILES_CALL("TnvFiles.CompareFile(" + q("f1.txt") + ", " + q("f2.txt") + ")",
                          F::CompareFile(w("f1.txt"), w("f2.txt"))),
            NV_FILES_CALL("TnvFiles.GetMIMEType(" + q("f1.txt") + ", 'x/y')",
                          F::GetMIMEType(w("f1.txt"), u"x/y")),
            NV_FILES_CALL("TnvFiles.GetExtensionFromMimeType('application/pdf')",
                          F::GetExtensionFromMimeType(u"application/pdf")),
            NV_FILES_CALL("TnvFiles.AddFileToZip(" + q("f1.txt") + ", " + q("z.zip") + ", '')",
                          F::AddFileToZip(w("f1.txt"), w("z.zip"), "")),
            NV_FILES_CALL("TnvFiles.WipeFile(" + q("f3.log") + ", 1, 0)",
                          F::WipeFile(w("f3.log"), 1, 0)),
        },
        [this] { Reset(); });
}

TEST_F(ToolboxFiles, ListsAndVarParameters) {
    using F = TnvFiles;
    ExpectToolboxCases(
        {
            {"TnvFiles.LoadFileToString(" + q("f3.log") + ", V1)", "V1 := '';",
             [this](TStringList &, TAnsiStringList &, std::vector<std::string> &out) {
                 AnsiString data;
                 const bool ok = F::LoadFileToString(w("f3.log"), data);
                 out.push_back(toolbox_text(data));
                 return Variant(ok);
             }},
            {"TnvFiles.GetFileOwner(" + q("f1.txt") + ", V1, V2)", "V1 := ''; V2 := '';",
             [this](TStringList &, TAnsiStringList &, std::vector<std::string> &out) {
                 String a, b;
                 const bool ok = F::GetFileOwner(w("f1.txt"), a, b);
                 out.push_back(toolbox_text(a));
                 out.push_back(toolbox_text(b));
                 return Variant(ok);
             }},
            {"TnvFiles.GetPathList(" + q("") + ", L, True, True)", "",
             [this](TStringList &L, TAnsiStringList &, std::vector<std::string> &) {
                 return Variant(F::GetPathList(w(""), L, true, true));
             }},
            {"TnvFiles.GetFileListByFileAgeInMinutes(" + q("*.txt") + ", 0, L, 0, 0, 0)", "",
             [this](TStringList &L, TAnsiStringList &, std::vector<std::string> &) {
                 return toolbox_value(
                     F::GetFileListByFileAgeInMinutes(w("*.txt"), 0, L, faYounger, 0, 0));
             }},
            {"TnvFiles.FileTypeExists(L)", "",
             [](TStringList &L, TAnsiStringList &, std::vector<std::string> &) {
                 return Variant(F::FileTypeExists(L));
             }},
            {"TnvFiles.SaveStringToFile(" + q("n.txt") + ", 'dätä', False, False, '')", "",
             [this](TStringList &, TAnsiStringList &, std::vector<std::string> &) {
                 return Variant(
                     F::SaveStringToFile(w("n.txt"), StringToAnsi(u"dätä"), false, false, ""));
             }},
        },
        [this] { Reset(); });
}

#undef NV_FILES_CALL

} // namespace
} // namespace nv::toolbox_test
