// The hub's caches and their look-ups: engines with their DLL and zip files, application
// packages with add-ins, recognition forms and resources (an include cycle ends), field
// schemes, the queue description, and a rebuild beside a reader of engine zips.
#include "nvWenkManager_testing.h"

#include "config/nvBase64.h"
#include "config/nvNorvik.h"
#include "foundation/nvExceptions.h"
#include "system/nvMD5.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include <atomic>
#include <thread>

using namespace nv;
using namespace hubtest;

namespace {

// Fixture for the cache tests. Its helpers write nodes into the configuration tree; a test then
// asks Manager() for a manager and calls UpdateCache(true), because changes in the tree reach the
// look-ups only through a rebuild.
class HubCaches : public HubTest {
protected:
    // A fatal assertion in the base SetUp returns from that function alone, so the flag is asked
    // before the tree is used here. The queue /Inbox with the id QIN then exists in each test of
    // this fixture.
    void SetUp() override {
        HubTest::SetUp();
        if (HasFatalFailure())
            return;
        ActiveQueue(u"/Inbox", "QIN");
    }
    // ASSERT_TRUE leaves only Set: after a failed write the calling test is marked as failed but
    // runs on.
    void Set(const String &Node, const String &Name, const Variant &Value) {
        ASSERT_TRUE(tree_->SetConfigValue(Node, Name, Value)) << S(tree_->Message.Get());
    }
    // An engine node with the DLL bytes for the platform texts given.
    void Engine(const String &Node, const std::string &Dll,
                std::initializer_list<const char16_t *> Platforms) {
        // The hash is taken from the raw DLL bytes, the data is the same bytes in Base64. An empty
        // platform text gives the names "LibraryHash " and "LibraryData " with their trailing
        // space; the tests expect such an engine under Win32 and not under Win64.
        for (const char16_t *p : Platforms) {
            Set(Node, u"LibraryHash " + String(p), Variant(U(TnvMD5::GetMD5FromString(Dll))));
            Set(Node, u"LibraryData " + String(p), Variant(U(TnvBase64::StrToBase64(Dll, false))));
        }
        // One configuration per node, shared by its platforms: a second call for the same node
        // with another platform writes the same value again.
        Set(Node, u"LibraryConfig", Variant(String(u"<cfg/>")));
    }
    // Catches the library's own Exception alone; an exception of another type goes on to the test
    // framework and fails the test there.
    template <class F> std::string Raises(F f) {
        try {
            f();
        } catch (const Exception &e) {
            return S(e.Message());
        }
        return "<no error>";
    }
    // The zip bytes pass "unzip -t" and hold exactly Dll.
    void CheckZip(const std::string &Zip, const std::string &Dll) {
        const std::string f = dir_ + "/engine.zip";
        WriteFile(f, Zip);
        std::string out;
        EXPECT_EQ(RunProgram({"unzip", "-t", f}, &out, dir_ + "/unzip.out"), 0) << out;
        // With -p the contents of the entries come one after another without their names, so a
        // second entry with bytes in it would make the output differ from Dll. The name of the
        // entry is not checked.
        EXPECT_EQ(RunProgram({"unzip", "-p", f}, &out, dir_ + "/unzip.out"), 0);
        EXPECT_EQ(out, Dll);
    }
    void Lint(const std::string &xml) {
        std::string err;
        EXPECT_TRUE(XmlLintAccepts(xml, &err)) << err << xml;
    }
};

// UpdateCache(false) does not fill the caches. The look-ups then differ in how they say "not
// found": the id functions give -1, GetResourceXML gives an empty text, and the others raise an
// exception that names the path asked for.
TEST_P(HubCaches, BeforeTheFirstRebuildNothingIsFound) {
    auto m = Manager();
    m->UpdateCache(false);
    EXPECT_EQ(m->GetEngineIntId(u"/Recognition/OCR", nvOSP_Win32), -1);
    EXPECT_EQ(m->GetApplicationIntId(u"/Inbox"), -1);
    EXPECT_EQ(m->GetFieldSchemeIntId(u"/F"), -1);
    EXPECT_EQ(m->GetRecognitionFormIntId(u"/R"), -1);
    EXPECT_EQ(m->GetResourceIntId(u"/x"), -1);
    EXPECT_EQ(m->GetResourceXML(u"/x"), "");
    EXPECT_EQ(Raises([&] { m->GetEngine(u"/E", nvOSP_Win32); }),
              "engine /E not found - please check your configuration!");
    EXPECT_EQ(Raises([&] { m->GetFieldSchemeXML(u"/F"); }),
              "field scheme /F not found - please check your configuration!");
    EXPECT_EQ(Raises([&] { m->GetApplicationPropertiesXML(u"/Inbox"); }),
              "application /Inbox not found - please check your configuration!");
    EXPECT_EQ(Raises([&] { m->GetApplicationInfoXML(u"/Nowhere"); }),
              "application /Nowhere not found - please check your configuration!");
    // The info of /Inbox is served although GetApplicationIntId has just given -1 for it: this
    // call needs the queue in the tree, not the cached application.
    Lint(m->GetApplicationInfoXML(u"/Inbox"));
}

TEST_P(HubCaches, EnginesAreWrittenOnceAndServedAsZips) {
    // 300000 equal bytes make 400000 characters of Base64 in the tree but a small zip; the second
    // DLL is short, so both ends of the size range pass through the same steps.
    const std::string dll32(300000, 'a'), dll64 = "sixty-four bytes";
    Engine(u"/norvik/Engines/Recognition/OCR", dll32, {u"Win32"});
    Engine(u"/norvik/Engines/Recognition/OCR", dll64, {u"Win64"});
    Engine(u"/norvik/Engines/Export/Bare", "bare", {u""});
    auto m = Manager();
    m->UpdateCache(true);
    // Only "not negative" is asked of the ids: three engines are cached, and the test does not
    // depend on their order.
    ASSERT_GE(m->GetEngineIntId(u"/Recognition/OCR", nvOSP_Win32), 0);
    ASSERT_GE(m->GetEngineIntId(u"/Recognition/OCR", nvOSP_Win64), 0);
    ASSERT_GE(m->GetEngineIntId(u"/Export/Bare", nvOSP_Win32), 0);
    EXPECT_EQ(m->GetEngineIntId(u"/Export/Bare", nvOSP_Win64), -1);
    // Paths are compared with their case: /recognition/OCR is not /Recognition/OCR.
    EXPECT_EQ(m->GetEngineIntId(u"/recognition/OCR", nvOSP_Win32), -1);
    EXPECT_EQ(m->GetEngineHash(u"/Recognition/OCR", nvOSP_Win64), TnvMD5::GetMD5FromString(dll64));
    CheckZip(m->GetEngine(u"/Recognition/OCR", nvOSP_Win32), dll32);
    CheckZip(m->GetEngine(u"/Recognition/OCR", nvOSP_Win64), dll64);
    CheckZip(m->GetEngine(u"/Export/Bare", nvOSP_Win32), "bare");
    Lint(m->GetEngineConfigXML(u"/Recognition/OCR", nvOSP_Win32));
    // A second rebuild keeps the unchanged files (same inode: nothing renamed over them).
    const std::string supply = S(TnvNorvik::GetSupplyPath());
    // A file written anew under another name and renamed over the old one brings a new inode,
    // which a comparison of contents would not show. The lists hold folders as well as files and
    // are compared position by position.
    std::vector<ino_t> before;
    for (const auto &e : std::filesystem::recursive_directory_iterator(supply)) {
        struct stat st {};
        ::stat(e.path().c_str(), &st);
        before.push_back(st.st_ino);
    }
    m->UpdateCache(true);
    std::vector<ino_t> after;
    for (const auto &e : std::filesystem::recursive_directory_iterator(supply)) {
        struct stat st {};
        ::stat(e.path().c_str(), &st);
        after.push_back(st.st_ino);
    }
    EXPECT_EQ(before, after);
}

// The encoded DLLs are read only when a file is written: a DLL changed in the tree and a
// damaged file on disk are both written again from the tree's data, and the other
// properties of the node still reach the cache.
TEST_P(HubCaches, ChangedOrDamagedDllsAreWrittenAgainFromTheTree) {
    Engine(u"/norvik/Engines/Recognition/OCR", "first bytes", {u"Win32"});
    Engine(u"/norvik/Engines/Export/Bare", "bare", {u""});
    Set(u"/norvik/Engines/Recognition/OCR", u"Script", Variant(String(u"engine script")));
    auto m = Manager();
    m->UpdateCache(true);
    // Hash and data of the node change together, so the rebuild finds a file on disk that no
    // longer has the hash in the tree.
    Engine(u"/norvik/Engines/Recognition/OCR", "second bytes", {u"Win32"});
    const std::string supply = S(TnvNorvik::GetSupplyPath());
    std::string bare;
    for (const auto &e : std::filesystem::recursive_directory_iterator(supply))
        if (e.path().extension() == ".dll" && e.path().string().find("Bare") != std::string::npos)
            bare = e.path().string();
    ASSERT_FALSE(bare.empty());
    // The tree still holds the hash of "bare". A rebuild that compared the tree only with its own
    // cache would see no change here; the damage shows only when the file itself is looked at.
    WriteFile(bare, "damaged");
    m->UpdateCache(true);
    CheckZip(m->GetEngine(u"/Recognition/OCR", nvOSP_Win32), "second bytes");
    CheckZip(m->GetEngine(u"/Export/Bare", nvOSP_Win32), "bare");
    // The file on disk is checked besides the zip: a zip built straight from the tree's data would
    // pass the check above with the damaged file still in place.
    EXPECT_EQ(ReadFile(bare), "bare");
    EXPECT_EQ(m->GetEngineHash(u"/Recognition/OCR", nvOSP_Win32),
              TnvMD5::GetMD5FromString("second bytes"));
    const AnsiString xml = m->GetEngineConfigXML(u"/Recognition/OCR", nvOSP_Win32);
    Lint(xml);
    // Configuration and script stand in the XML as Base64, so their angle brackets need no
    // escaping: "<cfg/>" is looked for as "PGNmZy8+".
    EXPECT_NE(xml.find(TnvBase64::StrToBase64("<cfg/>", false)), std::string::npos) << xml;
    EXPECT_NE(xml.find(TnvBase64::StrToBase64("engine script", false)), std::string::npos) << xml;
}

// A DLL that cannot be written (a folder holds its name): the rebuild fails with the reason.
TEST_P(HubCaches, ADllThatCannotBeWrittenSaysWhy) {
    if (GetParam() != Backend::SQLite)
        GTEST_SKIP() << "the files alone: one database serves";
    Engine(u"/norvik/Engines/Export/Bare", "bare", {u""});
    auto m = Manager();
    m->UpdateCache(true);
    const std::string supply = S(TnvNorvik::GetSupplyPath());
    std::string dll;
    for (const auto &e : std::filesystem::recursive_directory_iterator(supply))
        if (e.path().extension() == ".dll")
            dll = e.path().string();
    ASSERT_FALSE(dll.empty());
    std::filesystem::remove(dll);
    // The file must go first, as a folder cannot be created over it. A file cannot be renamed over
    // a folder, which gives EISDIR, and the folder inside keeps this one from being removed as an
    // empty one.
    std::filesystem::create_directories(dll + "/in the way");
    // The missing DLL forces a write although the tree has not changed. The message must carry
    // both the target path and the system's reason.
    EXPECT_EQ(Raises([&] { m->UpdateCache(true); }),
              "streaming engine to " + dll + " failed (cannot replace '" + dll + "': " +
                  std::strerror(EISDIR) + ")");
}

TEST_P(HubCaches, ApplicationsFormsResourcesAndFieldSchemes) {
    const String scripts = u"/norvik/Scripts";
    // The names given here are short ones, each resolved below its own branch of the tree: /Go
    // below Scripts/Addins, /Invoice below Schemes/Recognition, /Head below Schemes/Fields.
    Queue(u"/Inbox", {{u"Description", Variant(String(u"the inbox"))},
                      {u"Addin0 Caption", Variant(String(u"Go"))},
                      {u"Addin0 Script", Variant(String(u"/Go"))},
                      {u"RecognitionScheme", Variant(String(u"/Invoice"))},
                      {u"HeaderFieldScheme", Variant(String(u"/Head"))},
                      {u"SCOEngine", Variant(String(u"/OCR"))}});
    // /Off is set up as an active queue first and then switched off by the second call, so Active
    // is what keeps it out of the cache.
    ActiveQueue(u"/Off", "QOFF");
    Queue(u"/Off",
          {{u"Active", Variant(false)}, {u"HeaderFieldScheme", Variant(String(u"/Other"))}});
    Set(scripts + u"/Addins/Go", u"Script", Variant(String(u"go();")));
    Set(scripts + u"/Addins/Go", u"Include0", Variant(String(u"/Lib")));
    // "Resource Text" exists in the add-in and in the library it includes, "Resource Other" in the
    // library alone. The checks on the resource XML below rest on this: the add-in's own value
    // wins, the other one is taken over from the library.
    Set(scripts + u"/Addins/Go", u"Resource Text", Variant(String(u"mine")));
    Set(scripts + u"/Addins/Go", u"Resource JavaScript", Variant(String(u"js")));
    Set(scripts + u"/Lib", u"Script", Variant(String(u"lib();")));
    Set(scripts + u"/Lib", u"Resource Text", Variant(String(u"lib")));
    Set(scripts + u"/Lib", u"Resource Other", Variant(String(u"o")));
    // The library includes the add-in again: a cycle that ends with a warning.
    Set(scripts + u"/Lib", u"Include0", Variant(String(u"/Addins/Go")));
    Set(u"/norvik/Schemes/Recognition/Invoice", u"Unit", Variant(String(u"twips")));
    Set(u"/norvik/Schemes/Recognition/Invoice/Total", u"RecognitionEngine",
        Variant(String(u"/OCR")));
    Set(u"/norvik/Schemes/Recognition/Invoice/Total", u"Zone", Variant(String(u"1,2,3,4")));
    Set(u"/norvik/Schemes/Fields/Head/Amount", u"DataType", Variant(String(u"Float")));
    Set(u"/norvik/Schemes/Fields/Head/Amount", u"Userexit1", Variant(String(u"/Check,x")));
    Engine(u"/norvik/Engines/Recognition/OCR", "ocr", {u"Win32"});
    Engine(u"/norvik/Engines/Userexits/Check", "check", {u"Win32"});
    auto m = Manager();
    m->UpdateCache(true);
    // The path and the queue id lead to the same entry. The id is 0 because /Inbox is the only
    // application cached.
    EXPECT_EQ(m->GetApplicationIntId(u"/Inbox"), 0);
    EXPECT_EQ(m->GetApplicationIntId(u"QIN"), 0);
    EXPECT_EQ(m->GetApplicationIntId(u"/Off"), -1);
    EXPECT_EQ(m->GetFieldSchemeIntId(u"/Head"), 0);
    EXPECT_EQ(m->GetFieldSchemeIntId(u"/Other"), -1);
    EXPECT_EQ(m->GetRecognitionFormIntId(u"/Invoice"), 0);
    const std::string app = m->GetApplicationPropertiesXML(u"QIN");
    Lint(app);
    EXPECT_NE(app.find("Go"), std::string::npos);
    // Resources are asked for by the full path of their node, unlike engines, forms and field
    // schemes, whose paths leave out the branch.
    const std::string res = m->GetResourceXML(u"/norvik/Scripts/Addins/Go");
    Lint(res);
    EXPECT_NE(res.find("mine"), std::string::npos) << res;
    // The search is for "lib" as the whole text of an element, so the same letters elsewhere in
    // the XML do not count.
    EXPECT_EQ(res.find(">lib<"), std::string::npos) << res;
    EXPECT_NE(res.find("Other"), std::string::npos) << res;
    EXPECT_EQ(res.find("JavaScript"), std::string::npos) << res;
    Lint(m->GetFieldSchemeXML(u"/Head"));
    // The property is called Userexit1, which does not contain "Userexits": finding that word
    // shows that the value "/Check,x" was followed to the engine branch.
    EXPECT_NE(m->GetFieldSchemeXML(u"/Head").find("Userexits"), std::string::npos);
    const std::string info = m->GetApplicationInfoXML(u"/Inbox");
    Lint(info);
    EXPECT_NE(info.find("the inbox"), std::string::npos) << info;
}

// Two managers share one supply folder. The reader rebuilds its cache once and then only serves,
// while the writer replaces the DLL and its zip under it; each zip the reader returns must still
// be complete.
TEST_P(HubCaches, EngineZipsStayWholeWhileAnotherManagerRewritesThem) {
    const String node = u"/norvik/Engines/Recognition/OCR";
    Engine(node, std::string(200000, 'a'), {u"Win32"});
    auto reader = Manager();
    reader->UpdateCache(true);
    auto writer = Manager();
    std::atomic<bool> done{false};
    std::string failure;
    std::thread rebuild([&] {
        try {
            for (int i = 0; i < 15; ++i) {
                // Each round has another size and letter: round 0 is 200000 times 'b', round 14 is
                // 214000 times 'p'. None equals the first DLL of 'a', so each rebuild has
                // something to write.
                const std::string dll(200000 + i * 1000, static_cast<char>('b' + i));
                tree_->SetConfigValue(node, u"LibraryHash Win32",
                                      Variant(U(TnvMD5::GetMD5FromString(dll))));
                tree_->SetConfigValue(node, u"LibraryData Win32",
                                      Variant(U(TnvBase64::StrToBase64(dll, false))));
                // The rebuild comes after both properties are set, so the writer never works with
                // the hash of one round and the data of another.
                writer->UpdateCache(true);
            }
        } catch (const std::exception &e) {
            // An exception that left the thread function would end the whole program. Its text is
            // kept instead and compared after the join, when the thread can no longer write to it.
            failure = e.what();
        }
        done = true;
    });
    int reads = 0;
    const std::string f = dir_ + "/read.zip";
    // At least five reads are made even if the thread has finished before the first one.
    while (!done || reads < 5) {
        WriteFile(f, reader->GetEngine(u"/Recognition/OCR", nvOSP_Win32));
        std::string out;
        // Only the integrity of the zip is tested, not its DLL: which of the rounds a read meets
        // depends on timing.
        ASSERT_EQ(RunProgram({"unzip", "-tq", f}, &out, dir_ + "/unzip.out"), 0) << out;
        ++reads;
    }
    rebuild.join();
    EXPECT_EQ(failure, "");
}

} // namespace

// Each test of the fixture runs once per backend, and GetParam() tells it which one it has.
INSTANTIATE_TEST_SUITE_P(Backends, HubCaches, ::testing::Values(Backend::SQLite, Backend::MariaDB),
                         BackendName);
