// The configuration tree as a script class, on a SQLite tree of its own.
#include "config/nvConfigManager.h"
#include "config/nvConfigSeams.h"
#include "foundation/nvUnicode.h"
#include "nvRemoteQuery_fake.h"
#include "platform/db/nvDbSchema.h"
#include "scripting/bindings/nvScriptLibraries_config.h"
#include "scripting/bindings/nvScriptLibraries_fastarray.h"
#include "scripting/bindings/nvScriptLibraries_fastxml.h"
#include "scripting/bindings/nvScriptLibraries_remotequery.h"
#include "scripting/engine/Engine.h"
#include "scripting/engine/ScriptError.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

using namespace nv;

namespace {

// Runs scripts against a configuration tree in a SQLite file that is made anew for each test.
// SetUp creates the schema, redirects the settings reader to that file and then builds tree_, a
// manager on the C++ side. The manager a script creates finds the same database through the
// redirected reader. Tests can therefore prepare data with tree_ and examine it from a script, or
// let a script change it and check the result with tree_.
class TreeScript : public ::testing::Test {
protected:
    // The order matters: the schema has to exist and the settings override has to be in place
    // before the manager is constructed.
    void SetUp() override {
        char tmpl[] = "/tmp/nv-trs-XXXXXX";
        // A fatal failure here ends SetUp, and GoogleTest then skips the test body, so no script
        // runs without its folder.
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        cs_ = "Provider=SQLite;Data Source=" + dir_ + "/system.db";
        db::Connection c(cs_);
        c.open();
        db::create_configuration_schema(c);
        TnvConfigDbSettings s;
        s.ReconnectDelayMs = 0;
        s.ConnectionString = Utf8ToString(cs_);
        // The settings are captured by value because the reader is called long after the local s
        // is gone. Holding the override in an optional lets it start here and last until TearDown.
        seams_.emplace(ConfigSeams(),
                       [s](TnvConfigSeams &seams) { seams.DbSettingsReader = [s] { return s; }; });
        tree_ = std::make_unique<TnvConfigManager>(false, String(), u"nv_configuration");
        // Scripts change the database through managers of their own, so tree_ must read the stored
        // state each time and not an earlier copy.
        tree_->CacheEnabled = false;
        tree_->BackupChanges = false;
    }
    // Undoes SetUp in reverse: the manager goes first, while its settings and database file still
    // exist, then the override, then the folder.
    void TearDown() override {
        tree_.reset();
        seams_.reset();
        std::filesystem::remove_all(dir_);
    }
    // Runs Body with T: a new tree object (backups off); returns WriteLn output.
    std::string run(const std::string &body, const std::string &vars = "") {
        engine::Engine e;
        e.AddLibrary(Tr8ScriptLibrary::Library());
        std::string out;
        e.Output = [&out](const String &s) { out += StringToUtf8(s) + "\n"; };
        e.SetSourceCode(Utf8ToString("var T: TnvConfigManager; A: Variant; I: Integer;" + vars +
                                     "\nbegin\n T := TnvConfigManager.Create;\n"
                                     " T.BackupChanges := False;\n" +
                                     body + "\n T.Free;\nend."));
        e.Execute();
        return out;
    }
    std::string dir_, cs_;
    std::optional<ScopedSeamOverride<TnvConfigSeams>> seams_;
    // Used to prepare and verify data independently of the script's own manager.
    std::unique_ptr<TnvConfigManager> tree_;
};

TEST_F(TreeScript, DeleteNodeRefusesTheRootAndTheSystemNodesInEverySpelling) {
    // One node to delete, a sibling that must survive, and a direct child of /norvik that is not
    // on the protected list.
    for (const char *key : {"/norvik/Scripts/old", "/norvik/Scripts/keep", "/norvik/x"})
        ASSERT_TRUE(tree_->SetConfigValue(Utf8ToString(key), u"V", Variant(int32_t(1))));
    // The spellings vary the slashes, the blanks around the path and the letter case, and some
    // drop the leading slash. The refusal must therefore be decided on a normalised path, not on
    // the text as passed.
    for (const char *key :
         {"", "/", "//", " / ", "norvik", "/NORVIK/", "norvik/scripts/", "/Norvik/Scripts",
          " /norvik/scripts// ", "/norvik/Software", "/norvik/classes", "/norvik/engines",
          "/norvik/expressions", "/norvik/permissions", "/norvik/resources", "/norvik/schemes",
          "/norvik/storage"}) {
        EXPECT_EQ(run("WriteLn(T.DeleteNode('" + std::string(key) + "'));"), "False\n") << key;
    }
    // The second argument false only asks; with true the call creates the node, as the array test
    // below uses it.
    EXPECT_TRUE(tree_->NodeExists(u"/norvik/Scripts/old", false));
    // Case is ignored when protecting nodes but not when finding them: this spelling matches no
    // stored node, so nothing is deleted.
    EXPECT_EQ(run("WriteLn(T.DeleteNode('/norvik/scripts/old'));"), "False\n"); // other case
    EXPECT_EQ(run("WriteLn(T.DeleteNode('/norvik/Scripts/old'));"), "True\n");
    EXPECT_FALSE(tree_->NodeExists(u"/norvik/Scripts/old", false));
    EXPECT_TRUE(tree_->NodeExists(u"/norvik/Scripts/keep", false));
    // Being directly below /norvik does not protect a node; its name has to be one of the listed
    // ones.
    EXPECT_FALSE(Tr8ScriptLibrary::IsProtectedNode(u"/norvik/x"));
}

TEST_F(TreeScript, RenameNodeOfAMissingKeyRenamesNothing) {
    ASSERT_TRUE(tree_->SetConfigValue(u"/a/b", u"V", Variant(int32_t(1))));
    // The second argument is the new last part of the path and not a whole path, so /a/b becomes
    // /a/c.
    EXPECT_EQ(run("WriteLn(T.RenameNode('/a/missing', 'c'));"
                  "WriteLn(T.RenameNode('/a/b', 'c'));"),
              "False\nTrue\n");
    EXPECT_TRUE(tree_->NodeExists(u"/a/c", false));
    // The failed rename must not have created the node it was asked for.
    EXPECT_FALSE(tree_->NodeExists(u"/a/missing", false));
    EXPECT_TRUE(tree_->NodeExists(u"/a", false));
}

TEST_F(TreeScript, ValuesDefaultsAndProperties) {
    // The last argument of GetPropertyValue decides whether a missing property is stored with the
    // default. Both calls return 5, but PropertyExists reports False after the first and True
    // after the second. Values written without a blank between them run together, so TrueGrüße is
    // the result of the set call followed by the text read back.
    EXPECT_EQ(
        run("WriteLn(T.Connected, ' ', T.ConvertToDisplayName(' a/b/ '));"
            "WriteLn(T.GetPropertyValue('/n', 'Missing', 5, False));"
            "WriteLn(T.PropertyExists('/n', 'Missing'));"
            "WriteLn(T.GetPropertyValue('/n', 'Missing', 5, True));"
            "WriteLn(T.PropertyExists('/n', 'Missing'));"
            "WriteLn(T.SetPropertyValue('/n', 'S', 'Grüße'), T.GetPropertyValue('/n', 'S', '', "
            "False));"
            "WriteLn(T.SetPropertyValue3('/n', 'I', 42, 'INTEGERXYZ', False));"
            "WriteLn(T.SetPropertyValue2('/n', 'S', 'x', False), T.DeleteProperty('/n', 'S'));"
            "WriteLn(T.Version, ' ', T.CacheEnabled, ' ', T.RaiseExceptions);"
            "T.RaiseExceptions := True; WriteLn(T.RaiseExceptions);"),
        "True /a/b\n5\nFalse\n5\nTrue\nTrueGrüße\nTrue\nTrueTrue\n5.4.0 True False\nTrue\n");
    // Reading through tree_ shows that the value reached the database, and as an integer.
    EXPECT_EQ(tree_->GetConfigValue(u"/n", u"I", Variant(), false).AsInteger(), 42);
}

TEST_F(TreeScript, ChildNodeAndPropertyArrays) {
    // The leaf gets three properties and no children, so the two kinds of array can be told apart.
    for (const char *p : {"A", "B", "C"})
        ASSERT_TRUE(tree_->SetConfigValue(u"/r/leaf", Utf8ToString(p), Variant(Utf8ToString(p))));
    // Creates the missing parent /r/other along with the node.
    ASSERT_TRUE(tree_->NodeExists(u"/r/other/deep", true));
    // GetChildNodes returns True for a leaf too and hands back an empty array, whose bounds give a
    // count of 0. With the third argument True it descends: leaf, other and other/deep make 3.
    // Property arrays have a row for each property and the columns name, value and type, so both
    // upper bounds are 2 here.
    EXPECT_EQ(run("WriteLn(T.GetChildNodes('/r/leaf', False, False, A), ' ', "
                  "VarArrayHighBound(A, 1) - VarArrayLowBound(A, 1) + 1);"
                  "WriteLn(T.ChildNodesExists('/r'), T.ChildNodesExists('/r/leaf'));"
                  "T.GetChildNodes('/r', False, False, A);"
                  "for I := 0 to VarArrayHighBound(A, 1) do WriteLn(A[I]);"
                  "T.GetChildNodes('/r', False, True, A);"
                  "WriteLn(VarArrayHighBound(A, 1) + 1);"
                  "WriteLn(T.GetNodeProperties('/r/leaf', True, A));"
                  "WriteLn(VarArrayHighBound(A, 1), ' ', VarArrayHighBound(A, 2));"
                  "for I := 0 to 2 do WriteLn(A[I, 0], '=', A[I, 1], ':', A[I, 2]);"),
              "True 0\nTrueFalse\n/r/leaf\n/r/other\n3\nTrue\n2 2\nA=A:UCS4STR\nB=B:UCS4STR\n"
              "C=C:UCS4STR\n");
}

TEST_F(TreeScript, ExportAndImportReportProgress) {
    ASSERT_TRUE(tree_->SetConfigValue(u"/x/y", u"P", Variant(u"v")));
    const std::string file = dir_ + "/x.xml";
    // Deleting /x between export and import means that the 'v' read afterwards can only come from
    // the file. Import2 then runs over nodes that already exist.
    EXPECT_EQ(run("WriteLn(T.Export('/x', '" + file +
                  "', True));"
                  "WriteLn(T.DeleteNode('/x'));"
                  "WriteLn(T.Import('/', '" +
                  file +
                  "', False));"
                  "WriteLn(T.GetPropertyValue('/x/y', 'P', '', False));"
                  "WriteLn(T.Import2('/', '" +
                  file + "', True, True));"),
              "True\nTrue\nTrue\nv\nTrue\n");

    std::vector<std::string> seen;
    // A library object of its own is needed to hook the status callback. It is declared before the
    // engine and so outlives it, as does the list the callback fills.
    Tr8ScriptLibrary lib;
    lib.FOnStatus = [&seen](const String &s) { seen.push_back(StringToUtf8(s)); };
    auto l = std::make_shared<engine::Library>(u"tree");
    lib.Init(*l);
    engine::Engine e;
    e.AddLibrary(l);
    e.SetSourceCode(Utf8ToString("var T: TnvConfigManager; begin T := TnvConfigManager.Create; "
                                 "T.Export('/x', '" +
                                 file + "', True); T.Free; end."));
    e.Execute();
    // Has to be fatal, since the next check reads the first element.
    ASSERT_FALSE(seen.empty());
    // Searching backwards from position 0 can only match at the start, so this is a prefix test;
    // the rest of the message is left open.
    EXPECT_EQ(seen[0].rfind("Exporting ", 0), 0u) << seen[0];
}

TEST_F(TreeScript, MissingArgumentsAreCompileOrRunTimeErrors) {
    // Three arguments where the other tests pass four. Either error time is accepted, because only
    // the throw is checked.
    EXPECT_ANY_THROW(run("T.GetPropertyValue('/n', 'x', 1);"));
    EXPECT_ANY_THROW(run("T.NodeExists('/n');"));
}

// Binary mode keeps the bytes as stored for an exact comparison; an unreadable file gives an empty
// string.
std::string read_text(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST_F(TreeScript, CorpusScriptUsesEveryClass) {
    const std::string base = std::string(NV_SOURCE_DIR) + "/scripting/tests/scripts/script_classes";
    engine::Engine e;
    // All four libraries share one engine, so their class names must not clash. The remote query
    // class is bound to a fake, and the configuration class works on the fixture's database.
    for (const auto &lib :
         {Tr8ScriptLibrary::Library(), TnvRQScriptLibrary::Library<rqtest::FakeRemoteQuery>(),
          TnvFastXMLScriptLibrary::Library(), TnvFastArrayScriptLibrary::Library()})
        e.AddLibrary(lib);
    std::string out;
    e.Output = [&out](const String &s) { out += StringToUtf8(s) + "\n"; };
    e.SetSourceCode(Utf8ToString(read_text(base + ".pas")));
    e.Execute();
    EXPECT_EQ(out, read_text(base + ".expected"));
}

} // namespace
