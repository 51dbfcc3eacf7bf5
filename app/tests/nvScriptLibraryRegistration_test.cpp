// The program's script interface: global functions served by areas above scripting.
#include "app/nvScriptLibraryIndex.h"
#include "app/tests/nvAutomationBatch_testing.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace nv {
namespace {

class RegisteredFunctions : public batch_testing::BatchNodeRun {
protected:
    RegisteredFunctions() : BatchNodeRun("nvbatch_registered") {}
};

TEST_F(RegisteredFunctions, JpegIconOfAFileType) {
    const std::string jpg = (root_ / "icon.jpg").string();
    std::ofstream(root_ / "job.nva")
        << "WriteLog('icon ' + BoolToStr(GetJpegIconFromFile('missing.pdf', '" << jpg
        << "', 64, True)));\n";
    const Result r = run("--Script0=job.nva");
    EXPECT_EQ(r.code, 0) << r.log;
    EXPECT_TRUE(has(r.log, "userlog...: icon True")) << r.log;
    std::ifstream in(jpg, std::ios::binary);
    unsigned char magic[2] = {0, 0};
    in.read(reinterpret_cast<char *>(magic), 2);
    EXPECT_EQ(magic[0], 0xFF);
    EXPECT_EQ(magic[1], 0xD8);
}

// The runner loads the imaging libraries on the first imaging call: the SDK objects work
// through the loaded module. Neither they nor libcurl, the ODBC driver manager, OpenSSL,
// libzip and ICU are bound at the runner's start.
TEST_F(RegisteredFunctions, ImagingLoadsOnFirstUse) {
    const std::string tif = std::string(NV_TESTDATA_DIR) + "/fuzz/imaging_tiffpages/rgb.tif";
    std::ofstream(root_ / "job.nva")
        << "var x, y: Integer;\nbegin\n"
        << "WriteLog('available ' + BoolToStr(TnvImaging.IsGdPictureAvailable));\n"
        << "WriteLog('read ' + BoolToStr(TnvImaging.GetResolution('" << tif << "', x, y)));\n"
        << "WriteLog('dpi ' + IntToStr(x) + ' ' + IntToStr(y));\nend.\n";
    const Result r = run("--Script0=job.nva");
    EXPECT_EQ(r.code, 0) << r.log;
    EXPECT_TRUE(has(r.log, "userlog...: available True")) << r.log;
    EXPECT_TRUE(has(r.log, "userlog...: read True")) << r.log;
    EXPECT_TRUE(has(r.log, "userlog...: dpi 96 96")) << r.log;

    const std::string ldd = "ldd '" + std::string(NV_BATCH_EXE) + "' 2>&1";
    std::string libs;
    if (FILE *p = ::popen(ldd.c_str(), "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, p))
            libs += buf;
        ::pclose(p);
    }
    ASSERT_FALSE(libs.empty());
    for (const char *lib : {"liblept", "libtesseract", "libcairo", "libpango", "libcups", "libcurl",
                            "libodbc", "libssl", "libcrypto", "libzip", "libicu"})
        EXPECT_FALSE(has(libs, lib)) << lib << " is bound at start:\n" << libs;
}

// The TIFF codecs for rarer compressions are opened by the loaded module on first use: pages
// coded with them split into page files with the same pixels.
TEST_F(RegisteredFunctions, TiffCodecsOpenedOnFirstUseDecodePages) {
    const std::string src = (root_ / "src.tif").string();
    ASSERT_EQ(std::system(("convert -size 120x80 xc:white -fill red -draw 'rectangle 5,5 60,40' "
                           "\\( -size 120x80 xc:white -fill blue -draw 'circle 60,40 60,10' \\) "
                           "-alpha off -type TrueColor -depth 8 " +
                           src)
                              .c_str()),
              0);
    for (const char *codec : {"zstd", "lzma", "webp:p100", "lerc"}) {
        SCOPED_TRACE(codec);
        const std::string coded = (root_ / "coded.tif").string();
        const std::string out = (root_ / "pages").string() + "/";
        std::filesystem::remove_all(out);
        ASSERT_EQ(
            std::system(("tiffcp -c " + std::string(codec) + " " + src + " " + coded).c_str()), 0);
        std::ofstream(root_ / "job.nva")
            << "var L: TStringList;\nbegin\n  L := TStringList.Create;\n"
            << "  TnvImaging.SplitTIFF('" << coded << "', '" << out << "', L, 0, False, '', 0);\n"
            << "  WriteLog('pages ' + IntToStr(L.Count));\n  L.Free;\nend.\n";
        const Result r = run("--Script0=job.nva");
        EXPECT_EQ(r.code, 0) << r.log;
        ASSERT_TRUE(has(r.log, "userlog...: pages 2")) << r.log;
        for (int page = 0; page < 2; ++page) {
            const std::string cmd = "compare -metric AE '" + src + "[" + std::to_string(page) +
                                    "]' '" + out + "coded-00" + std::to_string(page + 1) +
                                    ".tif' null: 2>&1";
            std::string diff;
            if (FILE *p = ::popen(cmd.c_str(), "r")) {
                char buf[256];
                while (std::fgets(buf, sizeof buf, p))
                    diff += buf;
                ::pclose(p);
            }
            EXPECT_EQ(diff, "0") << "page " << page + 1;
        }
    }
}

// The index the program is built with names every library in registration order, with every
// name each library defines: a name missing from it would be unknown to scripts.
TEST(ScriptLibraryIndex, ListsEveryNameOfEveryLibrary) {
    const auto sources = ScriptLibrarySources();
    const auto index = ScriptLibraryIndex();
    ASSERT_EQ(index.size(), sources.size());
    for (size_t i = 0; i < sources.size(); ++i) {
        const auto lib = sources[i].Build();
        EXPECT_EQ(StringView(index[i].Library), lib->Name());
        const std::vector<String> listed(index[i].Names, index[i].Names + index[i].Count);
        EXPECT_EQ(listed, lib->Names()) << StringToUtf8(lib->Name());
    }
}

// The five class libraries in their order (the last registered wins for equal names).
TEST(ScriptLibraryIndex, ClassesSlotOrder) {
    std::vector<std::string> classes;
    for (const ScriptLibrarySource &src : ScriptLibrarySources())
        if (src.Slot == TnvScripterLibrarySlot::Classes)
            classes.push_back(StringToUtf8(src.Build()->Name()));
    EXPECT_EQ(classes, (std::vector<std::string>{
                           "Tr8ScriptLibrary", "TnvRQScriptLibrary", "TnvFastXMLScriptLibrary",
                           "TnvDocumentScriptLibrary", "TnvFastArrayScriptLibrary"}));
}

// The document class reaches the program's scripts.
TEST_F(RegisteredFunctions, DocumentClassServesScripts) {
    std::ofstream(root_ / "job.nva")
        << "var d: TnvDocument;\nbegin\nd := TnvDocument.Create;\n"
        << "d.SetFieldValue('Amount', 12); d.SetCellValue('Total', 1, 5);\n"
        << "WriteLog('doc ' + IntToStr(d.FieldCount) + ' ' + IntToStr(d.RowCount));\n"
        << "d.Free;\nend.\n";
    const Result r = run("--Script0=job.nva");
    EXPECT_EQ(r.code, 0) << r.log;
    EXPECT_TRUE(has(r.log, "userlog...: doc 1 2")) << r.log;
}

// The program runs scripts that use names of several libraries, each built on first use.
TEST_F(RegisteredFunctions, LibrariesBuiltOnFirstUseServeScripts) {
    std::ofstream(root_ / "job.nva") << "var j: TnvJson; a: TnvFastArray;\nbegin\n"
                                     << "WriteLog('id ' + IntToStr(Length(CreateGuidStr)));\n"
                                     << "WriteLog('timeout ' + IntToStr(HTTPTIMEOUT));\nend.\n";
    const Result r = run("--Script0=job.nva");
    EXPECT_EQ(r.code, 0) << r.log;
    EXPECT_TRUE(has(r.log, "userlog...: id 38")) << r.log;
    EXPECT_TRUE(has(r.log, "userlog...: timeout ")) << r.log;
}

// The toolbox classes and TnvHTTP reach the program's scripts through the index.
TEST_F(RegisteredFunctions, ToolboxClassesServeScripts) {
    std::ofstream(root_ / "job.nva")
        << "var h: TnvHTTP;\nbegin\n"
        << "WriteLog('strings ' + TnvStrings.ReplaceW('a-b', '-', '+'));\n"
        << "WriteLog('files ' + TnvFiles.ExtractPureFileName('/x/name.txt'));\n"
        << "WriteLog('id ' + IntToStr(Length(TnvTools.CreateId)));\n"
        << "WriteLog('conv ' + TnvConversion.BoolToStr(True));\n"
        << "WriteLog('approx ' + IntToStr(TnvApproxStr.Distance('abc', 'abd')));\n"
        << "h := TnvHTTP.Create; WriteLog('http ' + IntToStr(h.Engine)); h.Free;\nend.\n";
    const Result r = run("--Script0=job.nva");
    EXPECT_EQ(r.code, 0) << r.log;
    for (const char *line :
         {"userlog...: strings a+b", "userlog...: files name", "userlog...: id 32",
          "userlog...: conv True", "userlog...: approx 1", "userlog...: http 1"})
        EXPECT_TRUE(has(r.log, line)) << line << "\n" << r.log;
}

} // namespace
} // namespace nv
