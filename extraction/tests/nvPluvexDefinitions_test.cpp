// Compiler definitions loaded from the configuration tree, on SQLite and on a private MariaDB
// server.
#include "extraction/nvPluvexProject.h"

#include "config/nvConfigManager.h"
#include "config/nvConfigSeams.h"
#include "foundation/nvExceptions.h"
#include "foundation/nvUnicode.h"
#include "platform/db/nvDbSchema.h"

#include "nvDbTestServer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <ostream>

using namespace nv;

namespace {

enum class Backend { SQLite, MariaDB };
// GoogleTest appends this to the test name, which allows only letters, digits and underscores
// there.
std::string backend_name(const ::testing::TestParamInfo<Backend> &info) {
    return info.param == Backend::SQLite ? "SQLite" : "MariaDB";
}

// Ends with a slash, so a definition name is appended directly.
const String kRoot = u"/norvik/Software/norvik Pluvex/Compiler/";

// A fresh configuration table; trees created with an empty connection string reach it.
class DefinitionTest : public ::testing::TestWithParam<Backend> {
protected:
    // The order matters: the table is created first, then the settings reader is redirected to it,
    // and only then is the tree built, since its empty connection string is resolved through that
    // reader. A fatal failure in here skips the test body, but TearDown still runs.
    void SetUp() override {
        if (GetParam() == Backend::SQLite) {
            // A writable array, because mkdtemp replaces the X characters in place.
            char tmpl[] = "/tmp/nv-pluvex-def-XXXXXX";
            ASSERT_NE(::mkdtemp(tmpl), nullptr);
            dir_ = tmpl;
            cs_ = "Provider=SQLite;Data Source=" + dir_ + "/system.db";
        } else {
            try {
                cs_ = db::test::MariaDbServer::shared().connection_string();
            } catch (const std::exception &e) {
                FAIL() << e.what();
            }
        }
        db::Connection c(cs_);
        c.open();
        // The MariaDB server is shared between tests, so the table may still hold definitions of
        // an earlier one. The SQLite file is in a new directory each time.
        c.execute("DROP TABLE IF EXISTS nv_configuration");
        db::create_configuration_schema(c);
        settings_.ReconnectDelayMs = 0;
        settings_.ConnectionString = Utf8ToString(cs_);
        seams_.emplace(ConfigSeams(), [this](TnvConfigSeams &s) {
            // Hands out a copy of settings_ at the time of the call and captures the fixture, so
            // the override must end before the fixture does.
            s.DbSettingsReader = [this] { return settings_; };
        });
        tree_ = std::make_unique<TnvConfigManager>(false, String(), u"nv_configuration");
        tree_->CacheEnabled = false;
    }
    // Releases in reverse order of SetUp: the tree goes while the override is still in place, and
    // the database directory goes last. It also copes with a SetUp that stopped early, when some
    // of these are still empty; dir_ stays empty on MariaDB.
    void TearDown() override {
        tree_.reset();
        seams_.reset();
        if (!dir_.empty())
            std::filesystem::remove_all(dir_);
    }
    // A stored property of a definition (Node below the definition, empty for its own node).
    void set(const String &Definition, const String &Node, const String &Name,
             const Variant &Value) {
        // For example Solo with node Merge/Own gives "/norvik/Software/norvik
        // Pluvex/Compiler/Solo/Merge/Own", and with an empty node the path ends at Solo.
        const String key = kRoot + Definition + (Node.empty() ? String() : u"/" + Node);
        // A failed assertion leaves only this helper; the calling test is marked as failed but
        // goes on.
        ASSERT_TRUE(tree_->SetConfigValue(key, Name, Value)) << StringToUtf8(tree_->Message.Get());
    }
    void rule(const String &Definition, const String &Rule, const String &Name,
              const Variant &Value) {
        set(Definition, u"Merge/" + Rule, Name, Value);
    }

    TnvConfigDbSettings settings_;
    std::optional<ScopedSeamOverride<TnvConfigSeams>> seams_;
    std::string dir_, cs_;
    std::unique_ptr<TnvConfigManager> tree_;
};

// Sorted so that comparisons do not depend on the iteration order of the rules.
std::vector<String> sorted_names(const TnvPageCompilerMergeDefinitions &rules) {
    std::vector<String> r;
    for (const auto &kv : rules)
        r.push_back(kv.first);
    std::sort(r.begin(), r.end());
    return r;
}

} // namespace

// Mode New without a parent drops the 30 built-in rules. Own remains as the only active stored
// rule, and Off is not added because its Active is false.
TEST_P(DefinitionTest, ModeNewWithoutParentKeepsOnlyStoredRules) {
    set(u"Solo", String(), u"Mode", String(u"nvDM_New"));
    rule(u"Solo", u"Own", u"DataType", String(u"nvDT_WWW_URL"));
    rule(u"Solo", u"Own", u"ProcessPriority", String(u"[nvPP_Low]"));
    rule(u"Solo", u"Own", u"MergeConditions",
         String(u"[nvMC_CompileElementsByRegEx, nvMC_RemoveBlanks]"));
    rule(u"Solo", u"Own", u"AttributeRequirements", String(u"[nvEA_Text, nvEA_Nonsense]"));
    rule(u"Solo", u"Own", u"KeyWords", String(u"\r\nB\r\nA\r\n"));
    rule(u"Solo", u"Off", u"Active", false);
    set(u"Solo", u"Lists", u"CURRENCY_CODES", String(u"XXX\r\nYYY"));
    TnvPageCompilerSettings settings;
    // UNITS has no built-in entries, so the count of 1 after loading can only be this word.
    settings.Lists().UNITS->Add(u"kept");
    settings.SetDefinition(u"Solo");
    EXPECT_EQ(settings.Definition(), u"Solo");
    EXPECT_EQ(sorted_names(settings.MergeDefinitions()), std::vector<String>{u"Own"});
    const TnvPageCompilerMergeDefinition *own = settings.MergeDefinitions().Items(u"Own");
    EXPECT_EQ(own->DataType, nvDT_WWW_URL);
    EXPECT_EQ(own->ProcessPriority, nvPP_Low);
    EXPECT_EQ(own->MergeConditions,
              (TnvMergeConditions{nvMC_CompileElementsByRegEx, nvMC_RemoveBlanks}));
    EXPECT_TRUE(own->AttributeRequirements.Empty()); // one misspelt identifier empties the set
    // The next three values were not stored. They are the defaults of loading, which differ from
    // those of a bare definition object: 99 instead of 0 for the length, 0 instead of 80 for the
    // accuracy.
    EXPECT_EQ(own->MaxLength, 99);
    EXPECT_DOUBLE_EQ(own->MaxCharDistanceFactor, 1.0);
    EXPECT_DOUBLE_EQ(own->KeyWordAccurracy, 0.0);
    // The stored KeyWords property arrives in MasterKeyWords. Its text has an empty first line, B
    // and A; the empty line does not count, which leaves 2.
    EXPECT_EQ(own->MasterKeyWords().Count(), 2);
    const TnvPageCompilerLists &lists = settings.Lists();
    EXPECT_EQ(lists.CURRENCY_CODES->Count(), 2);
    // Nothing was stored for this list, and its 253 built-in words do not come back as a fallback,
    // even though another list of the definition was stored.
    EXPECT_EQ(lists.DOCUMENTTYPES->Count(), 0);
    EXPECT_EQ(lists.UNITS_NORM_AREA->Count(), 0);
    EXPECT_EQ(lists.UNITS->Count(), 1); // lists without a stored key stay
    // Loading wrote nothing: a definition without "/Lists" reads as empty lists.
    set(u"Bare", String(), u"Mode", String(u"nvDM_Extend"));
    TnvPageCompilerSettings bare;
    bare.SetDefinition(u"Bare");
    // Extend keeps the built-in rules, and with no stored rule to add there are still 30. The
    // lists do not follow the mode: they end up empty here as well.
    EXPECT_EQ(bare.MergeDefinitions().Count(), 30);
    EXPECT_EQ(bare.Lists().CURRENCY_CODES->Count(), 0);
    EXPECT_FALSE(tree_->NodeExists(kRoot + u"Bare/Lists", false));
    EXPECT_FALSE(tree_->NodeExists(kRoot + u"Bare/Merge", false));
}

// The parent is applied before the child, so the child wins: BaseRule gets 4 from Base and then 5
// from Child. The count is the 30 built-in rules plus BaseRule and datemerge; DateMerge replaces a
// rule and TimeMerge changes nothing.
TEST_P(DefinitionTest, ParentChainAppliesRootFirst) {
    set(u"Base", String(), u"Mode", String(u"nvDM_Extend"));
    rule(u"Base", u"BaseRule", u"MinLength", 4);
    rule(u"Base", u"DateMerge", u"MinLength", 1);
    set(u"Child", String(), u"Mode", String(u"nvDM_New")); // with a parent: extends
    set(u"Child", String(), u"Parent", String(u"Base"));
    rule(u"Child", u"datemerge", u"MinLength", 2);
    rule(u"Child", u"TimeMerge", u"Active", false);
    rule(u"Child", u"BaseRule", u"MinLength", 5);
    TnvPageCompilerMergeDefinitions rules;
    rules.LoadFromR8(u"Child");
    EXPECT_EQ(rules.Count(), 32);
    EXPECT_EQ(rules.Items(u"BaseRule")->MinLength, 5);
    EXPECT_EQ(rules.Items(u"DateMerge")->MinLength, 1); // replaced by the stored rule
    // Only MinLength was stored for this rule; the length of 99 is the same loading default that a
    // wholly new rule gets.
    EXPECT_EQ(rules.Items(u"DateMerge")->MaxLength, 99);
    EXPECT_EQ(rules.Items(u"datemerge")->MinLength, 2); // names are case-sensitive keys
    EXPECT_EQ(rules.Items(u"TimeMerge")->MinLength, 3); // the inactive rule keeps the built-in
}

// Root is applied first and its mode New empties the rules, then R is added, then L from Leaf.
// Leaf stores no mode and keeps what its parent left, so exactly two rules remain.
TEST_P(DefinitionTest, ModeNewOfAParentClearsTheBuiltInRules) {
    set(u"Root", String(), u"Mode", String(u"nvDM_New"));
    rule(u"Root", u"R", u"MinLength", 1);
    set(u"Leaf", String(), u"Parent", String(u"Root"));
    rule(u"Leaf", u"L", u"MinLength", 1);
    TnvPageCompilerMergeDefinitions rules;
    rules.LoadFromR8(u"Leaf");
    EXPECT_EQ(sorted_names(rules), (std::vector<String>{u"L", u"R"}));
}

TEST_P(DefinitionTest, FailuresLeaveListsAndRulesWhole) {
    TnvPageCompilerSettings settings;
    settings.Lists().CURRENCY_CODES->Add(u"ZZZ");
    // Together with the extra currency code this makes the state differ from the defaults. A
    // failed load that fell back to the built-in rules would show 30 instead of 29.
    settings.MergeDefinitions().Remove(u"DateMerge");
    const int codes = settings.Lists().CURRENCY_CODES->Count();
    // A self-parent.
    set(u"Loop", String(), u"Parent", String(u"Loop"));
    try {
        settings.SetDefinition(u"Loop");
        FAIL() << "no exception";
    } catch (const Exception &e) {
        EXPECT_EQ(e.Message(), u"merge definition exception - infinite loop in nesting");
    }
    // The name changes even though loading failed, so after an exception Definition no longer
    // tells which rules and lists are in effect.
    EXPECT_EQ(settings.Definition(), u"Loop"); // stored first
    EXPECT_EQ(settings.MergeDefinitions().Count(), 29);
    // A mode-New chain that fails at its second rule.
    set(u"Broken", String(), u"Mode", String(u"nvDM_New"));
    rule(u"Broken", u"A_First", u"MinLength", 3);
    // Text that is no number makes the conversion raise EConvertError, after A_First has already
    // been read.
    rule(u"Broken", u"B_Second", u"MinLength", String(u"abc"));
    set(u"Broken", u"Lists", u"CURRENCY_CODES", String(u"QQQ"));
    EXPECT_THROW(settings.SetDefinition(u"Broken"), EConvertError);
    // Clearing the live rules before reading would leave 0 or 1 here. The new content may take
    // effect only once the whole chain has loaded.
    EXPECT_EQ(settings.MergeDefinitions().Count(), 29);
    EXPECT_FALSE(settings.MergeDefinitions().ContainsKey(u"A_First"));
    // The lists belong to the same all-or-nothing step: had they been replaced before the rules
    // failed, only QQQ would be left.
    EXPECT_EQ(settings.Lists().CURRENCY_CODES->Count(), codes);
    EXPECT_GE(settings.Lists().CURRENCY_CODES->IndexOf(u"ZZZ"), 0);
    EXPECT_EQ(settings.Lists().DOCUMENTTYPES->Count(), 253);
    // A definition that does not exist.
    try {
        settings.SetDefinition(u"Nowhere");
        FAIL() << "no exception";
    } catch (const Exception &e) {
        EXPECT_EQ(e.Message(), u"compiler definition Nowhere does not exists in R8");
    }
    EXPECT_EQ(settings.MergeDefinitions().Count(), 29);
    TnvPageCompilerLists lists;
    // An unknown name is an error for the lists alone, too, unlike an empty name, which keeps the
    // defaults, or an existing definition without a Lists node, which empties them.
    EXPECT_THROW(lists.LoadFromR8(u"Nowhere"), Exception);
    EXPECT_EQ(lists.DOCUMENTTYPES->Count(), 253);
}

// Runs every test of the fixture once per backend, under names such as
// Backends/DefinitionTest.ParentChainAppliesRootFirst/SQLite.
INSTANTIATE_TEST_SUITE_P(Backends, DefinitionTest,
                         ::testing::Values(Backend::SQLite, Backend::MariaDB), backend_name);
