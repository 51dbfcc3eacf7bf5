// Path helpers, free names, folders and existence tests of TnvFiles.
#include "system/nvFiles.h"

#include "foundation/nvExceptions.h"
#include "foundation/nvUnicode.h"
#include "system/tests/nvFiles_testing.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace nv;

namespace {
using test::exists;
using test::put;
using test::S;
std::string U8(const String &s) {
    return StringToUtf8(s);
}
} // namespace

TEST(nvFilesPaths, NameFunctionsTable) {
    struct Case {
        const char *fn, *in, *out;
    } cases[] = {
        {"CheckPathExt", "  /in  ", "/in/"},
        {"CheckPathExt", "", ""},
        {"CheckPathExt", "/in/", "/in/"},
        {"CheckPathExt", "C:\\in", "C:\\in/"},
        {"ErasePathExt", "/in//", "/in/"},
        {"ErasePathExt", " /in\\ ", "/in"},
        {"ExtractPureFileName", "/x/a.b.pdf", "a.b"},
        {"ExtractPureFileName", "/x/readme", "readme"},
        {"ExtractPureFileName", "\\x\\.ini", ""},
        {"GetFileExtention", "/my.docs/scan", ".docs/scan"},
        {"GetFileExtention", "scan", "scan"},
        {"GetFileExtention", "/in/scan.TIF", ".TIF"},
        {"ConvertToFileName", "Order: A/B?", "Order AB"},
        {"ConvertToFileName", "a\tb|c<d>\"e*\\f", "abcdef"},
        {"ConvertToFileName", "", ""},
    };
    for (const Case &c : cases) {
        String in = S(c.in), r;
        std::string fn = c.fn;
        if (fn == "CheckPathExt")
            r = TnvFiles::CheckPathExt(in);
        else if (fn == "ErasePathExt")
            r = TnvFiles::ErasePathExt(in);
        else if (fn == "ExtractPureFileName")
            r = TnvFiles::ExtractPureFileName(in);
        else if (fn == "GetFileExtention")
            r = TnvFiles::GetFileExtention(in);
        else
            r = TnvFiles::ConvertToFileName(in);
        EXPECT_EQ(U8(r), c.out) << fn << "(" << c.in << ")";
    }
    EXPECT_EQ(U8(TnvFiles::CheckFileExtension(u" PDF", true)), ".pdf");
    EXPECT_EQ(U8(TnvFiles::CheckFileExtension(u".Tif", false)), ".Tif");
    EXPECT_EQ(U8(TnvFiles::CheckFileExtension(u"", true)), "");
}

TEST(nvFilesPaths, ConvertToFileNameKeepsExtensionWhenCut) {
    String longName(296, u'n');
    String r = TnvFiles::ConvertToFileName(longName + u".pdf");
    ASSERT_EQ(r.size(), 256u);
    EXPECT_EQ(r, String(252, u'n') + u".pdf");
}

TEST(nvFilesPaths, ShortPathAndWildcardNames) {
    EXPECT_EQ(U8(TnvFiles::ShortPath(u"/folder1/folder2/folder3/file.txt", 25)),
              "/folder1/.../file.txt");
    EXPECT_EQ(U8(TnvFiles::ShortPath(u"/a/b.txt", 25)), "/a/b.txt");
    EXPECT_TRUE(TnvFiles::EqualsFileName(u"/in/Scan01.TIF", u"/other/scan*.tif"));
    EXPECT_TRUE(TnvFiles::EqualsFileName(u"/in/a1.pdf", u"a?.PDF"));
    EXPECT_FALSE(TnvFiles::EqualsFileName(u"/in/a12.pdf", u"a?.pdf"));
    EXPECT_TRUE(TnvFiles::EqualsFileName(u"/in/readme", u"*.*"));
    EXPECT_TRUE(TnvFiles::EqualsFileName(u"/in/a.txt.txt", u"*.TXT")); // a later ".txt"
}

TEST(nvFilesPaths, FreeFileNames) {
    test::TempDir dir;
    String d = S(dir.path() + "/");
    EXPECT_EQ(TnvFiles::GetFreeFileName(d + u"a.pdf"), d + u"a.pdf");
    put(dir.file("a.pdf"));
    put(dir.file("a-2.pdf"));
    EXPECT_EQ(TnvFiles::GetFreeFileName(d + u"a.pdf"), d + u"a-3.pdf");
    EXPECT_EQ(TnvFiles::GetFreeFileName(d + u"b.pdf", 99999999, u"-", true, true),
              d + u"b-000001.pdf");
    // A hidden file or a folder under the candidate name is never handed out.
    put(dir.file(".h"));
    EXPECT_EQ(TnvFiles::GetFreeFileName(d + u".h"), d + u"-2.h");
    ::mkdir(dir.file("sub.d").c_str(), 0755);
    EXPECT_EQ(TnvFiles::GetFreeFileName(d + u"sub.d"), d + u"sub-2.d");
    // MaxRetry 1: only the wanted name, then the time-stamp fallback (17 digits).
    String f = TnvFiles::GetFreeFileName(d + u"a.pdf", 1);
    EXPECT_EQ(f.size(), (d + u"a-.pdf").size() + 17);

    // A name of 254 or 255 bytes taken (a hot folder's file dropped twice): the free name
    // beside it is shortened by whole characters to the 255 bytes a name may have, and is made.
    const struct {
        String name;
        String free;
    } longNames[] = {
        {String(251, u'n') + u".pdf", String(249, u'n') + u"-2.pdf"},
        {u"x" + String(83, u'\u20AC') + u".pdf", u"x" + String(82, u'\u20AC') + u"-2.pdf"},
    };
    for (const auto &c : longNames) {
        if (c.free.empty())
            continue;
        SCOPED_TRACE(U8(c.name));
        put(U8(d + c.name));
        const String got = TnvFiles::GetFreeFileName(d + c.name);
        EXPECT_EQ(got, d + c.free);
        put(U8(got));
        EXPECT_TRUE(std::filesystem::exists(U8(got)));
    }
    // A pair of surrogates goes whole: 62 faces (248 bytes) and ".txt", numbered "-100".
    String faces;
    for (int i = 0; i < 62; ++i)
        faces += u"\U0001F600";
    EXPECT_EQ(TnvFiles::FitFileName(d + faces, u"-100.txt"),
              d + faces.substr(0, 2 * 61) + u"-100.txt");
    EXPECT_EQ(TnvFiles::FitFileName(u"a/b", u".c"), u"a/b.c");
}

TEST(nvFilesPaths, DetermineNewFilename) {
    test::TempDir dir;
    String d = S(dir.path() + "/");
    TStringList list;
    list.Add(u"/in/Scan  01.tif");
    list.Add(u"/in/note.txt");
    EXPECT_EQ(TnvFiles::DetermineNewFilename(d + u"x", list, u"tif", u"PDF", 20, 100),
              d + u"Scan 01.pdf");
    EXPECT_EQ(TnvFiles::DetermineNewFilename(d + u"x", list, u"jpg", u"pdf", 20, 100),
              d + u"Document.pdf");
    list.Add(u"/in/second page.TIF");
    EXPECT_EQ(TnvFiles::DetermineNewFilename(d + u"x", list, u"pdf, .Tif", u"pdf", 4, 100),
              d + u"Scan..., seco....pdf");
}

TEST(nvFilesPaths, CreatePathAndDeletePath) {
    test::TempDir dir;
    String d = S(dir.path() + "/");
    EXPECT_TRUE(TnvFiles::CreatePath(d + u"new/deep/file.txt", true));
    EXPECT_TRUE(exists(dir.file("new/deep")));
    EXPECT_TRUE(TnvFiles::CreatePath(d + u"two/deep", true));
    EXPECT_TRUE(exists(dir.file("two")));
    EXPECT_FALSE(exists(dir.file("two/deep")));
    EXPECT_TRUE(TnvFiles::CreatePath(d + u"new/", true));
    EXPECT_FALSE(TnvFiles::CreatePath(d + u"new/", false));
    EXPECT_FALSE(TnvFiles::CreatePath(u"nofolder", true));
    EXPECT_TRUE(TnvFiles::PathExists(d + u"new/deep/x.txt"));
    EXPECT_FALSE(TnvFiles::PathExists(d + u"missing/x.txt"));

    // A tree of empty folders goes; a file anywhere keeps its branch.
    TnvFiles::CreatePath(d + u"tree/a/b/", true);
    TnvFiles::CreatePath(d + u"tree/c/", true);
    put(dir.file("tree/c/keep.txt"));
    EXPECT_FALSE(TnvFiles::DeletePath(d + u"tree/", true));
    EXPECT_FALSE(exists(dir.file("tree/a")));
    EXPECT_TRUE(exists(dir.file("tree/c/keep.txt")));
    ::unlink(dir.file("tree/c/keep.txt").c_str());
    EXPECT_TRUE(TnvFiles::DeletePath(d + u"tree/", true));
    EXPECT_FALSE(exists(dir.file("tree")));
}

TEST(nvFilesPaths, FolderListsAndEmptiness) {
    test::TempDir dir;
    String d = S(dir.path() + "/");
    TnvFiles::CreatePath(d + u"r/a/a1/", true);
    TnvFiles::CreatePath(d + u"r/b/", true);
    TnvFiles::CreatePath(d + u"r/.hidden/", true);
    TStringList list;
    TnvFiles::GetPathList(d + u"r/", list, true, true);
    list.Sort();
    ASSERT_EQ(list.GetCount(), 4);
    EXPECT_EQ(list.Get(0), d + u"r/");
    EXPECT_EQ(list.Get(1), d + u"r/a/");
    EXPECT_EQ(list.Get(2), d + u"r/a/a1/");
    EXPECT_EQ(list.Get(3), d + u"r/b/");

    TStringList flat;
    TnvFiles::GetFlatPathList(d + u"r", flat);
    flat.Sort();
    ASSERT_EQ(flat.GetCount(), 2);
    EXPECT_EQ(flat.Get(0), u"a");

    TStringList subs, ignore;
    ignore.Add(u"/A1");
    EXPECT_TRUE(TnvFiles::GetSubDirs(d + u"r/", subs, &ignore, true, false));
    EXPECT_EQ(subs.GetCount(), 2); // a and b; a/a1 ignored (case ignored)

    EXPECT_TRUE(TnvFiles::DirectoryIsEmpty(d + u"r/b"));
    put(dir.file("r/b/.hidden"));
    EXPECT_FALSE(TnvFiles::DirectoryIsEmpty(d + u"r/b"));
    EXPECT_FALSE(TnvFiles::DirectoryIsEmpty(d + u"missing"));
    EXPECT_FALSE(TnvFiles::DeleteDirectoryIsEmpty(d + u"r/b"));
    EXPECT_TRUE(TnvFiles::DeleteDirectoryIsEmpty(d + u"r/a/a1"));
    EXPECT_FALSE(exists(dir.file("r/a/a1")));
}

TEST(nvFilesPaths, FileExistsMasksAndLocks) {
    test::TempDir dir;
    String d = S(dir.path() + "/");
    put(dir.file("scan.TIF"));
    put(dir.file(".secret.pdf"));
    EXPECT_TRUE(TnvFiles::FileExists(d + u"*.tif"));
    EXPECT_TRUE(TnvFiles::FileExists(d + u"scan.TIF"));
    EXPECT_FALSE(TnvFiles::FileExists(d + u"*.pdf")); // hidden files are never found
    EXPECT_FALSE(TnvFiles::FileExists(d));
    EXPECT_FALSE(TnvFiles::FileExists(S(dir.path())));

    String f = d + u"scan.TIF";
    EXPECT_FALSE(TnvFiles::FileIsInUse(f));
    uintptr_t h = TnvFiles::CreateFileLock(f);
    ASSERT_NE(h, UINTPTR_MAX);
    EXPECT_TRUE(TnvFiles::FileIsInUse(f));
    EXPECT_EQ(TnvFiles::CreateFileLock(f), UINTPTR_MAX);
    EXPECT_TRUE(TnvFiles::ReleaseFileLock(h));
    EXPECT_FALSE(TnvFiles::FileIsInUse(f));
    EXPECT_EQ(TnvFiles::CreateFileLock(d + u"missing"), UINTPTR_MAX);
    ::chmod(dir.file("scan.TIF").c_str(), 0444);
    EXPECT_TRUE(TnvFiles::FileIsInUse(f));
}

TEST(nvFilesPaths, UniqueNameAndFolders) {
    test::TempDir dir;
    String d = S(dir.path() + "/");
    String n = TnvFiles::CreateUniqueFilename(d, u"pdf");
    String name = n.substr(d.size());
    EXPECT_EQ(name.size(), 12u);
    EXPECT_EQ(name[0], u'~');
    EXPECT_EQ(name.substr(8), u".pdf");
    EXPECT_THROW(TnvFiles::CreateUniqueFilename(d + u"missing/", u"pdf"), Exception);
    {
        test::ScopedEnv env("TMPDIR", dir.path().c_str());
        EXPECT_EQ(TnvFiles::GetTempPath(), d);
    }
    EXPECT_EQ(TnvFiles::GetShortDOSPath(d), d);
    EXPECT_THROW(TnvFiles::GetShortDOSPath(d + u"missing"), Exception);
    EXPECT_EQ(TnvFiles::GetWinPath(true), u"/");
    {
        test::ScopedEnv env("XDG_DATA_HOME", dir.path().c_str());
        EXPECT_EQ(TnvFiles::GetUserTempPath(), d + u"Temp/");
    }
}
