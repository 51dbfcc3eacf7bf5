// The script store against an SQLite configuration tree: loading, redirects, includes in
// dependency order, secured texts, resources, reloads, schemes.
#include "scripting/nvScriptManagerEvo2.h"
#include "scripting/nvScriptManagerEvo2_internal.h"
#include "scripting/nvScripterEvo2.h"

#include "foundation/nvExceptions.h"
#include "foundation/nvUnicode.h"
#include "platform/db/nvDbConnection.h"
#include "platform/db/nvDbSchema.h"
#include "system/internal/nvScriptTools.h"
#include "system/nvMD5.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace nv {
namespace {

namespace fs = std::filesystem;

// Gives each test a fresh configuration tree in an SQLite file under its own temporary directory.
// A test writes nodes through cfg_ with set and script, then opens a store on the same connection
// string and checks the records it loads. Writer and store meet only in the database, so a later
// write shows up in a store only when that store reads the node again. Several tests rely on this
// to tell a cached record from a reread one.
class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X characters in place, so the template has to be a writable
        // array and not a pointer to a literal.
        char tmpl[] = "/tmp/nvstore_test_XXXXXX";
        dir_ = mkdtemp(tmpl);
        setenv("NORVIK_REGISTRY", dir_.c_str(), 1);
        conStr_ = "Provider=SQLite;Data Source=" + dir_ + "/system.db";
        db::Connection con(conStr_);
        con.open();
        // The schema has to exist before the tree opens on the same file, because the tree and
        // every store read and write this table.
        db::create_configuration_schema(con, "nv_configuration");
        cfg_ = std::make_unique<script_store::ScriptTree>(Utf8ToString(conStr_));
    }
    void TearDown() override {
        // Lets go of the tree before its directory is deleted. Stores made by a test are locals of
        // the test body and are already gone by now.
        cfg_.reset();
        unsetenv("NORVIK_REGISTRY");
        fs::remove_all(dir_);
    }
    void set(const String &node, const String &name, const Variant &value) {
        // A fatal assertion in a helper returns from the helper alone. The test goes on after a
        // failed write, is marked as failed, and may then show follow-up errors.
        ASSERT_TRUE(script_store::WriteValue(*cfg_, node, name, value))
            << StringToUtf8(cfg_->Message());
    }
    void script(const String &name, const String &text, const String &includes = {}) {
        set(u"/norvik/Scripts/" + name, u"Script", Variant(text));
        // Without includes the value is not written at all, so the node has no Includes entry
        // rather than an empty one.
        if (!includes.empty())
            set(u"/norvik/Scripts/" + name, u"Includes", Variant(includes));
    }
    // Each call makes an independent store with nothing loaded, which is how a test gets a clean
    // start on the same tree.
    std::unique_ptr<TnvScriptManager> store() {
        return std::make_unique<TnvScriptManager>(Utf8ToString(conStr_));
    }
    static std::vector<String> includeNames(const TnvScript &s) {
        std::vector<String> v;
        for (const auto &i : s.Includes)
            v.push_back(i.Name);
        return v;
    }

    std::string dir_, conStr_;
    std::unique_ptr<script_store::ScriptTree> cfg_;
};

// A needs B and C, and B needs C as well. C must come before B and appear once, although it is
// reached by two paths.
TEST_F(StoreTest, IncludesComeInDependencyOrderAndInFrontOfOldScripts) {
    script(u"A", u"main", u"B, C");
    script(u"B", u"bee", u"C");
    script(u"C", u"sea");
    auto s = store();
    String name = u"A";
    ASSERT_TRUE(s->LoadScript(name, false, {}, 0)) << StringToUtf8(s->Message);
    const TnvScript &rec = s->Scripts[0];
    EXPECT_EQ(includeNames(rec), (std::vector<String>{u"C/", u"B/"}));
    EXPECT_EQ(rec.Includes[0].UnitName, u"C");
    EXPECT_EQ(rec.Includes[0].Key, u"/norvik/Scripts/C/");
    // With no ImpVersion set, the include texts are put in front of the script in the same
    // dependency order, with two CRLF pairs between the parts.
    EXPECT_EQ(rec.Script, "sea\r\n\r\nbee\r\n\r\nmain");
    EXPECT_EQ(rec.Key, u"/norvik/Scripts/A/");
    EXPECT_TRUE(rec.Active);

    set(u"/norvik/Scripts/A", u"ImpVersion", Variant(int32_t(2)));
    // Passing true makes the store read the node again although A is already loaded. With false
    // the record would keep the joined text from the first load.
    ASSERT_TRUE(s->LoadScript(name, true, {}, 0));
    EXPECT_EQ(s->Scripts[0].Script, "main") << "units stay separate from version 2 on";
}

// A script that includes itself fails the load. A ring further down (Top to B to C and back to B)
// does not: Top loads, but its include list ends up empty, without even B.
TEST_F(StoreTest, IncludeCycles) {
    script(u"Self", u"x", u"Self");
    script(u"Top", u"t", u"B");
    script(u"B", u"b", u"C");
    script(u"C", u"c", u"B");
    auto s = store();
    String name = u"Self";
    EXPECT_FALSE(s->LoadScript(name, false, {}, 0));
    EXPECT_EQ(s->Message, u"error loading script Self (circular reference in Self/)");
    name = u"Top";
    ASSERT_TRUE(s->LoadScript(name, false, {}, 0));
    // The index is looked up because Self was tried first and may hold an earlier slot. The lookup
    // finds Top under the spelling "top", and the id it returns is the position in Scripts.
    EXPECT_TRUE(s->Scripts[static_cast<size_t>(s->GetScriptIntId(u"top"))].Includes.empty());
}

TEST_F(StoreTest, RedirectsMissingNodesAndReloads) {
    script(u"Main", u"one");
    set(u"/norvik/Scripts/Moved", u"Redirect", Variant(u"Main"));
    set(u"/norvik/Scripts/Loop", u"Redirect", Variant(u"Loop"));
    auto s = store();
    Variant v(u"Moved");
    // The call follows the redirect and writes the name it ended at back into v. The record is
    // kept under Main, so Moved has no id of its own.
    EXPECT_EQ(s->GetScriptSource(v, true), "one");
    EXPECT_EQ(VarToStr(v), u"Main");
    EXPECT_EQ(s->GetScriptIntId(u"Moved"), -1);

    String loop = u"Loop";
    // A redirect that leads back to itself must end rather than hang. The node has no Script
    // value, so the loaded text is empty.
    EXPECT_TRUE(s->LoadScript(loop, false, {}, 0)) << "loaded itself after ten redirects";
    EXPECT_EQ(s->Scripts[static_cast<size_t>(s->GetScriptIntId(u"Loop"))].Script, "");

    Variant missing(u"nope");
    try {
        s->GetScriptSource(missing, true);
        // FAIL returns from the test and throws nothing, so the handler below cannot swallow it.
        FAIL();
    } catch (const Exception &e) {
        // The messages nest: the outer part comes from GetScriptSource, the inner one from the
        // load that failed beneath it.
        EXPECT_EQ(e.Message(), u"error get script source (error loading script nope (script "
                               u"/norvik/Scripts/nope/ not found!))");
    }

    // Changes the node behind the back of a store that already holds Main at index 0, loaded there
    // through the redirect from Moved.
    script(u"Main", u"two");
    String main = u"Main";
    ASSERT_TRUE(s->LoadScript(main, false, {}, 0));
    EXPECT_EQ(s->Scripts[0].Script, "one") << "loaded once, not read again";
    // Nothing is checked until the next load: ForceUpdate makes that load read the node again even
    // though its second argument is false.
    s->ForceUpdate();
    ASSERT_TRUE(s->LoadScript(main, false, {}, 0));
    EXPECT_EQ(s->Scripts[0].Script, "two");

    String blank = u" ";
    EXPECT_FALSE(s->LoadScript(blank, false, {}, 0)) << "never the folder of all scripts";
    // The three blanks are the one after "script", the blank name itself and the one before the
    // bracket.
    EXPECT_EQ(s->Message, u"error loading script   (script name is empty)");

    auto empty = store();
    // A number is taken as an internal id and not as a name. In a store that has loaded nothing,
    // even id 0 is out of range.
    Variant zero(int32_t(0));
    try {
        empty->GetScriptSource(zero, false);
        FAIL();
    } catch (const Exception &e) {
        EXPECT_EQ(e.Message(), u"error get script source (internal script id 0 not found)");
    }
}

// The node holds the locked text plus the Secured flag, and loading gives back the plain text. The
// store is not handed the password here; the record ends up with the MD5 of password and salt.
TEST_F(StoreTest, SecuredScriptsAreUnlockedWithTheirPasswordHash) {
    const AnsiString locked = internal::TnvScriptTools::LockScript("secret text", "pw");
    set(u"/norvik/Scripts/Locked", u"Script", Variant(AnsiToString(locked)));
    set(u"/norvik/Scripts/Locked", u"Secured", Variant(true));
    auto s = store();
    Variant v(u"Locked");
    EXPECT_EQ(s->GetScriptSource(v, true), "secret text");
    const TnvScript &rec = s->Scripts[0];
    EXPECT_TRUE(rec.Secured);
    EXPECT_EQ(rec.PWHash.Str(), TnvMD5::GetMD5FromString(AnsiString("pw") + ScriptPasswordSalt));
}

// Three sources feed one list: the script's own "Resource ..." values, the pool named in
// Resources, and the included script. The prefix "Resource " is cut from the names, so "Resource
// Mode" becomes Mode.
TEST_F(StoreTest, ResourcesFromPoolsIncludesAndTheScript) {
    script(u"R", u"r", u"Inc");
    script(u"Inc", u"i");
    set(u"/norvik/Scripts/R", u"Resources", Variant(u"/Pool"));
    set(u"/norvik/Resources/Pool", u"Mode", Variant(u"pool"));
    set(u"/norvik/Resources/Pool/Defaults", u"Country", Variant(u"DE"));
    set(u"/norvik/Scripts/Inc", u"Resource Level", Variant(u"include"));
    set(u"/norvik/Scripts/R", u"Resource Mode", Variant(u"own"));
    auto s = store();
    String name = u"R";
    ASSERT_TRUE(s->LoadScript(name, false, {}, 0)) << StringToUtf8(s->Message);
    const TnvScriptResources &res = s->GetResources(Variant(u"R"));
    std::vector<std::string> seen;
    for (const auto &r : res)
        seen.push_back(StringToUtf8(r.Name + u"=" + VarToStr(r.Content) + u"@" + r.Node));
    // The script's own Mode hides the pool's Mode, which is why "pool" is missing. A value from a
    // node below the pool carries its relative path, as in Defaults/Country. The order is script,
    // pool, include.
    EXPECT_EQ(seen, (std::vector<std::string>{"Mode=own@/norvik/Scripts/R/",
                                              "Defaults/Country=DE@/norvik/Resources/Pool/Defaults",
                                              "Level=include@/norvik/Scripts/Inc/"}));
}

// With automatic management off, the numbered values Include1 and Include2 count and Includes is
// not used. The name Ignored has no node, so the load would fail if it were followed. Include2 is
// written first to show that the number sets the order.
TEST_F(StoreTest, ManualIncludeMode) {
    set(u"/norvik/Software/Basics/Common", u"AutoScriptIncludeManagement", Variant(false));
    script(u"M", u"m", u"Ignored");
    set(u"/norvik/Scripts/M", u"Include2", Variant(u"Second"));
    set(u"/norvik/Scripts/M", u"Include1", Variant(u"First"));
    script(u"First", u"f");
    script(u"Second", u"s");
    auto s = store();
    EXPECT_FALSE(s->AutoIncludeManagement());
    String name = u"M";
    ASSERT_TRUE(s->LoadScript(name, false, {}, 0)) << StringToUtf8(s->Message);
    EXPECT_EQ(includeNames(s->Scripts[0]), (std::vector<String>{u"First/", u"Second/"}));
}

// A missing include node fails the load in both include modes; it is never taken as an empty
// script.
TEST_F(StoreTest, MissingIncludeFailsTheLoad) {
    // One row per load: the include mode, the script to load and the exact message expected.
    struct Case {
        bool automatic;
        const char16_t *name;
        const char16_t *message;
    };
    script(u"Direct", u"d", u"Gone");
    // Here the gap is one level down: Nested exists and so does Mid, but Mid asks for Lib/Gone.
    // The message names the node that is missing, not the one that asked for it.
    script(u"Nested", u"n", u"Mid");
    script(u"Mid", u"m", u"Lib/Gone");
    script(u"Manual", u"x");
    set(u"/norvik/Scripts/Manual", u"Include1", Variant(u"Present"));
    set(u"/norvik/Scripts/Manual", u"Include2", Variant(u"Gone"));
    script(u"Present", u"p");
    const Case cases[] = {
        {true, u"Direct", u"error loading script Direct (unable to load includes from Gone/)"},
        {true, u"Nested", u"error loading script Nested (unable to load includes from Lib/Gone/)"},
        {false, u"Manual",
         u"error loading script Manual (loading include resources /norvik/Scripts/Gone/ "
         u"exception (script /norvik/Scripts/Gone/ not found!))"},
    };
    for (const Case &c : cases) {
        set(u"/norvik/Software/Basics/Common", u"AutoScriptIncludeManagement",
            Variant(c.automatic));
        // A new store for each case keeps records loaded under the other mode out of the result.
        auto s = store();
        String name = c.name;
        EXPECT_FALSE(s->LoadScript(name, true, {}, 0)) << StringToUtf8(c.name);
        EXPECT_EQ(StringToUtf8(s->Message), StringToUtf8(c.message));
        // Holds only if a record exists and is inactive: a failed load leaves its entry in the
        // list, so being listed does not mean being usable.
        EXPECT_FALSE(s->Scripts.empty() || s->Scripts[0].Active);
    }
    // Once the include exists the same script loads.
    script(u"Gone", u"g");
    // The last case left automatic management off in the tree, so this load still goes by Include1
    // and Include2. Adding a case at the end of the table would change that.
    auto s = store();
    String name = u"Manual";
    ASSERT_TRUE(s->LoadScript(name, true, {}, 0)) << StringToUtf8(s->Message);
    EXPECT_EQ(includeNames(s->Scripts[0]), (std::vector<String>{u"Present/", u"Gone/"}));
}

// A scheme names its steps in Steps, and each step has a child node that holds its ScriptName.
// Loading the scheme also loads those scripts, so every step carries the id of a loaded record.
TEST_F(StoreTest, SchemesLoadTheirStepsAndResources) {
    script(u"Collect", u"c");
    script(u"Export", u"e");
    const String key = u"/norvik/Schemes/Scripting/Daily";
    set(key, u"Steps", Variant(u"Collect,Export,"));
    set(key, u"Resources", Variant(u"/Sch"));
    set(key + u"/Collect", u"ScriptName", Variant(u"Collect"));
    set(key + u"/Export", u"ScriptName", Variant(u"Export"));
    set(u"/norvik/Resources/Sch", u"Target", Variant(u"out"));
    auto s = store();
    ASSERT_TRUE(s->LoadScheme(u"Daily")) << StringToUtf8(s->Message);
    const TnvScriptScheme &sch = s->Schemes[0];
    // The trailing comma in "Collect,Export," does not count as a third, empty step.
    ASSERT_EQ(sch.Steps.size(), 2u);
    EXPECT_EQ(sch.Steps[1].ScriptName, u"Export");
    EXPECT_EQ(sch.Steps[1].ScriptIntId, s->GetScriptIntId(u"Export"));
    ASSERT_EQ(sch.Resources.size(), 1u);
    EXPECT_EQ(sch.Resources[0].Name, u"Target");
    EXPECT_TRUE(s->LoadScheme(u"DAILY"));

    set(u"/norvik/Schemes/Scripting/Empty", u"Info", Variant(u"x"));
    // The node exists, as Info was written to it, so the failure is about the missing steps and
    // not about a missing scheme.
    EXPECT_FALSE(s->LoadScheme(u"Empty"));
    EXPECT_TRUE(s->Message.starts_with(
        u"error loading scriptscheme definition Empty (empty scriptscheme steps not allowed ("));
    set(u"/norvik/Schemes/Scripting/Bad", u"Steps", Variant(u"Gone"));
    set(u"/norvik/Schemes/Scripting/Bad/Gone", u"ScriptName", Variant(u"Gone"));
    // One script that cannot be loaded fails the whole scheme, and the message nests the script's
    // own load error.
    EXPECT_FALSE(s->LoadScheme(u"Bad"));
    EXPECT_EQ(s->Message,
              u"error loading scriptscheme definition Bad (loading script Gone failed "
              u"(error loading script Gone (script /norvik/Scripts/Gone/ not found!)))");
}

} // namespace
} // namespace nv

namespace nv {
namespace {

// ImpVersion 2 keeps Lib/Calc as a separate unit instead of text in front of Job. The include list
// names it by path, while the script's uses clause names it by the last part, Calc.
TEST_F(StoreTest, ScripterRunsAStoredScriptWithItsUnits) {
    script(u"Lib/Calc", u"unit Calc;\ninterface\nfunction Twice(x: Integer): Integer;\n"
                        u"implementation\nfunction Twice(x: Integer): Integer;\nbegin\n"
                        u"  Result := 2 * x;\nend;\nend.");
    script(u"Job", u"uses Calc;\nfunction Run: Integer;\nbegin\n  Result := Twice(21);\nend;\n",
           u"Lib/Calc");
    set(u"/norvik/Scripts/Job", u"ImpVersion", Variant(int32_t(2)));
    script(u"Other", u"x");
    script(u"Third", u"y");
    auto s = store();
    for (String name : {u"Job", u"Other", u"Third"})
        ASSERT_TRUE(s->LoadScript(name, false, {}, 0)) << StringToUtf8(s->Message);
    TnvScripter scripter(true);
    // The scripter gets a plain pointer to the store. It is declared after s and therefore
    // destroyed first, while the store is still alive.
    scripter.ScriptManager = s.get();
    try {
        // Three scripts are loaded, so 5 is no valid id, and it is refused here rather than when a
        // routine runs.
        scripter.SetScriptId(5);
        FAIL();
    } catch (const Exception &e) {
        EXPECT_EQ(e.Message(), u"invalid internal script id 5");
    }
    scripter.SetScriptId(s->GetScriptIntId(u"job"));
    EXPECT_EQ(scripter.ExecuteSubroutine(u"Run").AsInteger(), 42);
}

} // namespace
} // namespace nv

namespace nv {
namespace {

// Joining depends on the language: the Basic include goes in front of the Basic text, while the
// Pascal one stays out of it and is reached through Uses PCalc. Engine is accepted as both "Basic"
// and "BASIC", and without it a script counts as Pascal.
TEST_F(StoreTest, BasicScriptTakesOnlyBasicIncludesInFrontAndRunsWithPascalUnits) {
    script(u"Lib/PCalc", u"unit PCalc;\nfunction Twice(x: Integer): Integer;\nbegin\n"
                         u"  Result := 2 * x;\nend;\nend.");
    script(u"Lib/BHelp", u"Function AddOne(x)\n  Return x + 1\nEnd Function");
    set(u"/norvik/Scripts/Lib/BHelp", u"Engine", Variant(u"Basic"));
    script(u"BJob", u"Uses PCalc\nFunction Run()\n  Run = AddOne(Twice(20))\nEnd Function",
           u"Lib/PCalc, Lib/BHelp");
    set(u"/norvik/Scripts/BJob", u"Engine", Variant(u"BASIC"));
    auto s = store();
    String name = u"BJob";
    ASSERT_TRUE(s->LoadScript(name, false, {}, 0)) << StringToUtf8(s->Message);
    const TnvScript &rec = s->Scripts[0];
    EXPECT_EQ(rec.Language, TnvScriptLanguage::Basic);
    EXPECT_EQ(rec.Includes[0].Language, TnvScriptLanguage::Pascal);
    EXPECT_EQ(rec.Script, "Function AddOne(x)\n  Return x + 1\nEnd Function\r\n\r\n"
                          "Uses PCalc\nFunction Run()\n  Run = AddOne(Twice(20))\nEnd Function");
    TnvScripter scripter(true);
    scripter.ScriptManager = s.get();
    scripter.SetScriptId(s->GetScriptIntId(u"bjob"));
    // Crosses the languages once: the Pascal Twice(20) gives 40, then the Basic AddOne makes it
    // 41.
    EXPECT_EQ(scripter.ExecuteSubroutine(u"Run").AsInteger(), 41);
}

} // namespace
} // namespace nv
