// Saving Pluvex projects, on SQLite and on MariaDB: round trips, child forms, renames and
// deletes, anchors, failures that leave the stored project as it was, refused names.
#include "nvPluvexProject_testing.h"

#include "foundation/nvTypes_enums.h"

#include <functional>

using namespace nv;
using namespace pluvextest;

namespace {

// Checks that projects written through TnvPluvexTools come back from the configuration tree as
// they were, and that refused or failing saves leave the stored rows alone. Build makes a project
// in memory, SaveProject stores it, Load reads it into another object and ExpectSame compares the
// two. Where loading could hide what was stored, the tests write nodes with SetText and read them
// with Get and Exists instead. Tests that change a loaded field's values by hand set its Changed
// flag before saving; changes to a form need no such flag.
const String kStatuses = u"/norvik/Classes/Statuses";

// Runs on the fresh table that StoreTest prepares. gtest makes a new fixture for each test, so a
// switch set on tools_, such as BackupChanges, does not reach the next test.
class ProjectSave : public StoreTest {
protected:
    // A project of two forms built in memory as an editor builds it.
    void Build(TnvPluvexProject &P) {
        // A failing ASSERT in this helper ends Build but not the test that called it, which goes
        // on with a half-built project. The first failure reported is then the one to look at.
        P.Name = u"P";
        P.Active = true;
        P.Notes = u"notes";
        P.Template.FileName = u"t.pdf";
        // The length of 3 keeps the zero byte inside the data; without it the string would end
        // after "R" and the round trip would no longer cover binary content.
        P.Template.RAWData = std::string("R\0W", 3);
        P.Template.XMLData = "<x/>";
        ASSERT_TRUE(tools_.AddPluvexFormDefinition(u"F1", u"first", String(), u"s1", String(), true,
                                                   80, P));
        ASSERT_TRUE(tools_.AddPluvexFormDefinition(u"F2", u"second", String(), String(), String(),
                                                   false, 90, P));
        P.Forms[0].BackgroundForm.FormData = "bg";
        // The position in this list becomes the property name in the tree: Sum is second and is
        // stored as 001. Reordering the anchors breaks the tests that read them by that name.
        P.Forms[0].Anchors = {{u"Total", {10, 20, 110, 40}}, {u"Sum", {1, 2, 3, 4}}};
        // One object serves for A, B and C. Only the name changes between them, and the
        // description once, so C is stored with the description "field B". A new stored member
        // needs a distinctive value here and a line in ExpectSame, since a member left at its
        // default would compare equal even if saving dropped it.
        TnvPluvexField f;
        f.Name = u"A";
        f.Description = u"field A";
        f.FixedValue = u"fix";
        f.FieldType = nvXFT_Identifier;
        // Scope and SplitEvent must not be None here, because None is loaded back as another value
        // and ExpectSame would fail.
        f.Scope = nvXFS_Position;
        f.ZoneType = nvXZT_Barcode;
        f.ZoneAccuracy = nvXZA_Loose;
        // The numbers have to agree with one another: 31.5 - 1.5 = 30 and 42 - 2 = 40 are the last
        // two. A zone without size would lose its position and its Twips mode on loading.
        f.ZoneArea = {1.5, 2, 31.5, 42, 30, 40};
        f.ZonePage = 2;
        f.CoordinatesMode = nvXCM_Twips;
        f.Relevance = 3;
        f.Keywords = u"one\ntwo";
        f.KeywordAccuracy = 70;
        f.KeywordExclusions = u"not";
        f.SearchAlgorithm = nvXSA_RegularExpression;
        f.ExtractionType = nvXXT_NextValueToKeyword_Right;
        f.ExtractionZone = {1, 2, 4, 6, 3, 4};
        f.RelZoneAnchorPoint = {5, 6};
        f.ExtractRegEx = u"\\d+";
        f.VerifyRegEx = u"x";
        f.ScriptName = u"scr";
        f.VerifierString = u"ver";
        f.TapSearchString = u"tap";
        f.Charset = u"0-9";
        f.ClassifyMethod = nvXCM_NN_BestOf3;
        f.ClassifyAccuracy = 55;
        f.SplitEvent = nvXSE_OnFind;
        f.TrainingRelevance = nvXTR_Mandatory;
        f.BusinessFieldType = nvXBT_TaxRate;
        f.DataFieldType = nvDT_Number_Integer;
        f.DataUserFieldType = u"user";
        // Nothing before this call gives the form a field A, so SetPluvexFieldOptions has to add
        // the field as well as fill it.
        ASSERT_TRUE(tools_.SetPluvexFieldOptions(u"F1", u"A", f, P));
        f.Name = u"B";
        f.Description = u"field B";
        ASSERT_TRUE(tools_.SetPluvexFieldOptions(u"F1", u"B", f, P));
        f.Name = u"C";
        ASSERT_TRUE(tools_.SetPluvexFieldOptions(u"F2", u"C", f, P));
    }
    // Tests pass a newly made project, so that no value left over from the saved object can make a
    // comparison succeed. The default name is the one Build uses.
    bool Load(TnvPluvexProject &P, const String &Name = u"P") {
        return tools_.LoadProject(Name, P, true, false, false);
    }
    // The result points into P.Forms, so writing through it edits P itself. It is null when no
    // form has exactly this name, and callers use it at once: ask only for forms the test has
    // stored.
    static TnvPluvexFormDefinition *FormOf(TnvPluvexProject &P, const String &Name) {
        for (auto &f : P.Forms)
            if (f.Name == Name)
                return &f;
        return nullptr;
    }
    // Works like FormOf, on the fields of one form. After a rename the field is found under its
    // new name only.
    static TnvPluvexField *FieldOf(TnvPluvexFormDefinition &F, const String &Name) {
        for (auto &f : F.Fields)
            if (f.Name == Name)
                return &f;
        return nullptr;
    }
    // The stored members of two projects agree.
    static void ExpectSame(const TnvPluvexProject &a, const TnvPluvexProject &b) {
        EXPECT_EQ(a.Name, b.Name);
        EXPECT_EQ(a.Active, b.Active);
        EXPECT_EQ(a.Notes, b.Notes);
        EXPECT_EQ(a.Template.FileName, b.Template.FileName);
        EXPECT_EQ(a.Template.RAWData, b.Template.RAWData);
        EXPECT_EQ(a.Template.XMLData, b.Template.XMLData);
        // Both size checks and the loops go by position, so loading must also return forms,
        // anchors and fields in the order of the saved object. The sizes are asserted because the
        // loops index b with the positions of a.
        ASSERT_EQ(a.Forms.size(), b.Forms.size());
        for (size_t i = 0; i < a.Forms.size(); ++i) {
            const auto &x = a.Forms[i], &y = b.Forms[i];
            SCOPED_TRACE(u8(x.Name));
            EXPECT_EQ(x.Name, y.Name);
            // Build sets no id itself, so this holds only if the id in the saved object is the one
            // that reached the tree.
            EXPECT_EQ(x.Id.Str(), y.Id.Str());
            EXPECT_EQ(x.Description, y.Description);
            EXPECT_EQ(x.ParentFormDefinition, y.ParentFormDefinition);
            EXPECT_EQ(x.Script, y.Script);
            EXPECT_EQ(x.BackgroundForm.FormData, y.BackgroundForm.FormData);
            EXPECT_EQ(x.BackgroundForm.DeleteEmptyPDFFrames, y.BackgroundForm.DeleteEmptyPDFFrames);
            EXPECT_EQ(x.BackgroundForm.ImageQuality, y.BackgroundForm.ImageQuality);
            ASSERT_EQ(x.Anchors.size(), y.Anchors.size());
            for (size_t k = 0; k < x.Anchors.size(); ++k) {
                EXPECT_EQ(x.Anchors[k].Text, y.Anchors[k].Text);
                EXPECT_EQ(x.Anchors[k].Zone.Right, y.Anchors[k].Zone.Right);
            }
            ASSERT_EQ(x.Fields.size(), y.Fields.size());
            for (size_t k = 0; k < x.Fields.size(); ++k) {
                const auto &f = x.Fields[k], &g = y.Fields[k];
                SCOPED_TRACE(u8(f.Name));
                EXPECT_EQ(f.Name, g.Name);
                EXPECT_EQ(f.Description, g.Description);
                EXPECT_EQ(f.FixedValue, g.FixedValue);
                EXPECT_EQ(f.FieldType, g.FieldType);
                EXPECT_EQ(f.Scope, g.Scope);
                EXPECT_EQ(f.ZoneType, g.ZoneType);
                EXPECT_EQ(f.ZoneAccuracy, g.ZoneAccuracy);
                // Exact comparison works for these zones because values such as 1.5 and 31.5 have
                // an exact binary form.
                EXPECT_EQ(f.ZoneArea.Left, g.ZoneArea.Left);
                EXPECT_EQ(f.ZoneArea.Height, g.ZoneArea.Height);
                EXPECT_EQ(f.ZonePage, g.ZonePage);
                EXPECT_EQ(f.CoordinatesMode, g.CoordinatesMode);
                EXPECT_EQ(f.Relevance, g.Relevance);
                // KeywordList is left out on purpose of this comparison: loading derives it from
                // Keywords, while Build never fills it.
                EXPECT_EQ(f.Keywords, g.Keywords);
                EXPECT_EQ(f.KeywordAccuracy, g.KeywordAccuracy);
                EXPECT_EQ(f.KeywordExclusions, g.KeywordExclusions);
                EXPECT_EQ(f.SearchAlgorithm, g.SearchAlgorithm);
                EXPECT_EQ(f.ExtractionType, g.ExtractionType);
                EXPECT_EQ(f.ExtractionZone.Width, g.ExtractionZone.Width);
                EXPECT_EQ(f.RelZoneAnchorPoint.Top, g.RelZoneAnchorPoint.Top);
                EXPECT_EQ(f.ExtractRegEx, g.ExtractRegEx);
                EXPECT_EQ(f.VerifyRegEx, g.VerifyRegEx);
                EXPECT_EQ(f.ScriptName, g.ScriptName);
                EXPECT_EQ(f.VerifierString, g.VerifierString);
                EXPECT_EQ(f.TapSearchString, g.TapSearchString);
                EXPECT_EQ(f.Charset, g.Charset);
                EXPECT_EQ(f.ClassifyMethod, g.ClassifyMethod);
                EXPECT_EQ(f.ClassifyAccuracy, g.ClassifyAccuracy);
                EXPECT_EQ(f.SplitEvent, g.SplitEvent);
                EXPECT_EQ(f.TrainingRelevance, g.TrainingRelevance);
                EXPECT_EQ(f.BusinessFieldType, g.BusinessFieldType);
                EXPECT_EQ(f.DataFieldType, g.DataFieldType);
                EXPECT_EQ(f.DataUserFieldType, g.DataUserFieldType);
            }
        }
    }
    // Constructed with the fixture, hence before SetUp redirects the environment and the
    // connection settings. Calls that reach the store belong in the test bodies, after SetUp.
    TnvPluvexTools tools_;
};

} // namespace

TEST_P(ProjectSave, RoundTripOfANewAndOfAChangedProject) {
    TnvPluvexProject built;
    Build(built);
    ASSERT_TRUE(tools_.SaveProject(built)) << u8(tools_.Message);
    EXPECT_NE(Get(kStatuses, u"PluvexProjectsChangeTicks"), "<none>");
    TnvPluvexProject loaded;
    ASSERT_TRUE(Load(loaded)) << u8(tools_.Message);
    ExpectSame(built, loaded);
    // Sum is Anchors[1], so its name is the index in three digits, 001, and its text is the zone
    // in brackets followed by the anchor text.
    EXPECT_EQ(Get(FormNode(u"P", u"F1") + u"Anchors", u"001"), "[1,2,3,4]Sum");

    // Load, change, save, load.
    FormOf(loaded, u"F1")->Description = u"changed";
    FormOf(loaded, u"F1")->Anchors.push_back({u"Third", {5, 6, 7, 8}});
    TnvPluvexField *b = FieldOf(*FormOf(loaded, u"F1"), u"B");
    // Only Keywords is edited; the KeywordList of this object still holds the old words. The last
    // check shows that the next load splits the new text into "new" and "words".
    b->Keywords = u"new\nwords";
    b->Changed = true;
    ASSERT_TRUE(tools_.SaveProject(loaded)) << u8(tools_.Message);
    TnvPluvexProject again;
    ASSERT_TRUE(Load(again));
    ExpectSame(loaded, again);
    EXPECT_EQ(FieldOf(*FormOf(again, u"F1"), u"B")->KeywordList,
              (TWideStringArray{u"new", u"words"}));
}

// Pins the values that storing and loading turn into others. The cases run one after another on
// the same stored field A, so each starts from what the one before left: the second already finds
// the scope as Header.
TEST_P(ProjectSave, DocumentedNonRoundTrips) {
    struct Case {
        const char *What;
        std::function<void(TnvPluvexField &)> Change;
        std::function<void(const TnvPluvexField &)> Check;
    };
    const Case cases[] = {
        {"scope none loads as header", [](TnvPluvexField &f) { f.Scope = nvXFS_None; },
         [](const TnvPluvexField &f) { EXPECT_EQ(f.Scope, nvXFS_Header); }},
        {"split event none loads as on change",
         [](TnvPluvexField &f) { f.SplitEvent = nvXSE_None; },
         [](const TnvPluvexField &f) { EXPECT_EQ(f.SplitEvent, nvXSE_OnChange); }},
        {"a zone without size becomes dynamic",
         [](TnvPluvexField &f) {
             f.ZoneArea = {7, 8, 0, 0};
             // The mode is set together with the empty zone, so that the Dynamic found after
             // loading comes from the missing size. The left edge of 7 is dropped too and loads as
             // 0.
             f.CoordinatesMode = nvXCM_Twips;
         },
         [](const TnvPluvexField &f) {
             EXPECT_EQ(f.CoordinatesMode, nvXCM_Dynamic);
             EXPECT_EQ(f.ZoneArea.Left, 0);
         }},
        {"the keyword list is derived",
         [](TnvPluvexField &f) {
             // The text has the lines " x ", "" and "y". Trimming gives x, the empty line is
             // skipped and y stays, so the list is x, y.
             f.Keywords = u" x \n\ny";
             // An entry that does not occur in Keywords; it must not come back, since the list is
             // not a source for saving.
             f.KeywordList = {u"stale"};
         },
         [](const TnvPluvexField &f) {
             EXPECT_EQ(f.KeywordList, (TWideStringArray{u"x", u"y"}));
         }},
    };
    TnvPluvexProject p;
    Build(p);
    ASSERT_TRUE(tools_.SaveProject(p));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.What);
        TnvPluvexProject loaded;
        ASSERT_TRUE(Load(loaded));
        TnvPluvexField *a = FieldOf(*FormOf(loaded, u"F1"), u"A");
        c.Change(*a);
        a->Changed = true;
        ASSERT_TRUE(tools_.SaveProject(loaded)) << u8(tools_.Message);
        TnvPluvexProject again;
        ASSERT_TRUE(Load(again));
        c.Check(*FieldOf(*FormOf(again, u"F1"), u"A"));
    }
}

// A loaded child form shows values of its parent, while StoredOwn keeps what its own node holds.
// Saving may write to the child only what the caller changed; writing all visible values would
// replace CHILDID by BASEID and the child's description by "base".
TEST_P(ProjectSave, ChildFormKeepsItsOwnValuesAndId) {
    SetText(ProjectNode(u"P"), u"Name", u"P");
    SetText(FormNode(u"P", u"Base"), u"Id", u"BASEID");
    SetText(FormNode(u"P", u"Base"), u"Description", u"base");
    SetText(FormNode(u"P", u"Base"), u"Script", u"base script");
    SetText(FormNode(u"P", u"Base") + u"Anchors", u"000", u"[1,1,2,2]Base");
    SetText(FieldNode(u"P", u"Base", u"A"), u"Description", u"a");
    SetText(FormNode(u"P", u"Child"), u"Id", u"CHILDID");
    SetText(FormNode(u"P", u"Child"), u"Parent", u"Base");
    SetText(FormNode(u"P", u"Child"), u"Description", u"child");
    TnvPluvexProject p;
    ASSERT_TRUE(Load(p));
    TnvPluvexFormDefinition *child = FormOf(p, u"Child");
    // Makes sure the inherited id is the visible one before the save. If loading showed CHILDID
    // here, the check of the stored id below would prove nothing.
    ASSERT_EQ(child->Id.Str(), "BASEID");
    child->Script = u"own script"; // the only member the caller changes
    ASSERT_TRUE(tools_.SaveProject(p)) << u8(tools_.Message);
    EXPECT_EQ(Get(FormNode(u"P", u"Child"), u"Id"), "CHILDID");
    EXPECT_EQ(Get(FormNode(u"P", u"Child"), u"Description"), "child");
    EXPECT_EQ(Get(FormNode(u"P", u"Child"), u"Script"), "own script");
    EXPECT_EQ(Get(FormNode(u"P", u"Child") + u"Anchors", u"000"), "<none>");
    EXPECT_FALSE(Exists(FieldNode(u"P", u"Child", u"A"))); // the inherited field is untouched
    EXPECT_EQ(Get(FormNode(u"P", u"Base"), u"Id"), "BASEID");

    TnvPluvexProject again;
    ASSERT_TRUE(Load(again));
    EXPECT_EQ(FormOf(again, u"Child")->StoredOwn.Id.Str(), "CHILDID");
    EXPECT_EQ(FormOf(again, u"Child")->StoredOwn.Script, u"own script");
    // The child's node still says "child", yet the visible description is the parent's: the save
    // changed neither the stored value nor the rule for showing it.
    EXPECT_EQ(FormOf(again, u"Child")->Description, u"base");
}

// Three saves build on one another: the second works on what the first stored, and the third on
// the result of the second. Inserting a step changes the starting point of those after it.
TEST_P(ProjectSave, RenamesDeletesAndAnchors) {
    TnvPluvexProject built;
    Build(built);
    built.Forms[0].Anchors.push_back({u"Four", {0, 0, 1, 1}});
    ASSERT_TRUE(tools_.SaveProject(built));
    EXPECT_EQ(Get(FormNode(u"P", u"F1") + u"Anchors", u"002"), "[0,0,1,1]Four");
    // A mark on the node of B. Overwriting the known properties would leave it in place, so its
    // absence later proves that the node was removed and created again.
    SetText(FieldNode(u"P", u"F1", u"B"), u"Extra", u"not written by saving");

    TnvPluvexProject p;
    ASSERT_TRUE(Load(p));
    TnvPluvexFormDefinition *f1 = FormOf(p, u"F1");
    // A rename alone saves the field under its new name.
    ASSERT_TRUE(tools_.ChangePluvexFieldName(0, 0, u"A2", p));
    ASSERT_EQ(f1->Fields[0].Name, u"A2");
    // A changed field carrying its own name as BackupName is written anew.
    TnvPluvexField *b = FieldOf(*f1, u"B");
    // BackupName is the name a field was stored under, and saving removes that node. Here it
    // equals the current name, so removal must come before writing; the other way round the
    // description checked below would be gone.
    b->BackupName = u"B";
    b->Changed = true;
    // Going from three anchors to two must remove the stored 002 and leave 001, so saving cannot
    // stop at writing the anchors that remain.
    f1->Anchors.resize(2);
    ASSERT_TRUE(tools_.DisablePluvexFormDefinition(u"F2", p));
    ASSERT_TRUE(tools_.SaveProject(p)) << u8(tools_.Message);
    EXPECT_FALSE(Exists(FieldNode(u"P", u"F1", u"A")));
    EXPECT_EQ(Get(FieldNode(u"P", u"F1", u"A2"), u"Description"), "field A");
    EXPECT_EQ(Get(FieldNode(u"P", u"F1", u"B"), u"Extra"), "<none>");
    EXPECT_EQ(Get(FieldNode(u"P", u"F1", u"B"), u"Description"), "field B");
    EXPECT_FALSE(Exists(FormNode(u"P", u"F2")));
    EXPECT_EQ(Get(FormNode(u"P", u"F1") + u"Anchors", u"001"), "[1,2,3,4]Sum");
    EXPECT_EQ(Get(FormNode(u"P", u"F1") + u"Anchors", u"002"), "<none>");

    // A field renamed to a name another active field holds (in another case) keeps that node.
    TnvPluvexProject q;
    ASSERT_TRUE(Load(q));
    // The pointer still leads into p; it has to be taken again from q, or the edits below would
    // miss the project being saved.
    f1 = FormOf(q, u"F1");
    TnvPluvexField *a2 = FieldOf(*f1, u"A2");
    // Saving now sees a field that was once "b", while B is an active field of the same form.
    // Removing the old name without comparing regardless of case could delete the node of B.
    a2->BackupName = u"b";
    a2->Changed = true;
    ASSERT_TRUE(tools_.SaveProject(q));
    EXPECT_TRUE(Exists(FieldNode(u"P", u"F1", u"B")));
    // An inactive field and a renamed form.
    ASSERT_TRUE(tools_.DisablePluvexFieldDefinition(u"F1", u"B", q));
    ASSERT_TRUE(tools_.ChangePluvexFormName(0, u"Renamed", q));
    ASSERT_TRUE(tools_.SaveProject(q)) << u8(tools_.Message);
    // A successful save moves BackupName on to the new name; otherwise the next save would take
    // the form for renamed again.
    EXPECT_EQ(q.Forms[0].BackupName, u"Renamed");
    EXPECT_FALSE(Exists(FormNode(u"P", u"F1")));
    EXPECT_FALSE(Exists(FieldNode(u"P", u"Renamed", u"B")));
    EXPECT_TRUE(Exists(FieldNode(u"P", u"Renamed", u"A2")));
}

// The save has to fail late to test the rollback: forms 0 and 1 carry valid changes, and the third
// form carries the rename that cannot be done.
TEST_P(ProjectSave, FailedSaveLeavesProjectAndChangeFlagAsTheyWere) {
    TnvPluvexProject built;
    Build(built);
    ASSERT_TRUE(tools_.AddPluvexFormDefinition(u"F3", u"third", String(), String(), String(), false,
                                               90, built));
    ASSERT_TRUE(tools_.SaveProject(built));
    tools_.BackupChanges = true;

    TnvPluvexProject p;
    ASSERT_TRUE(Load(p));
    ASSERT_EQ(p.Forms.size(), 3u);
    p.Forms[0].Description = u"written first";
    FieldOf(p.Forms[0], u"B")->Active = false; // its delete writes a backup file
    p.Forms[1].Description = u"written second";
    p.Forms[2].Name = u"F1"; // a rename onto an existing form
    // Taken after Load, because a first load itself stores the project's id and would make the
    // pictures differ.
    const auto before = Rows();
    EXPECT_FALSE(tools_.SaveProject(p));
    EXPECT_EQ(u8(tools_.Message),
              "unable to save Pluvex project (configuration node with name F1 already exists! / "
              "configuration node with name F1 already exists!)");
    EXPECT_TRUE(Rows() == before) << "the failed save changed the tree";
    // The form keeps F3 as the name it is stored under, so a later save can still recognise the
    // rename.
    EXPECT_EQ(p.Forms[2].BackupName, u"F3");
    std::error_code ec;
    // With an error code, is_empty returns false for a folder that does not exist instead of
    // throwing; the second test accepts that case, in which no backup was ever begun.
    EXPECT_TRUE(std::filesystem::is_empty(Backups(), ec) || !std::filesystem::exists(Backups()))
        << "a backup of a rolled-back delete was left";
}

TEST_P(ProjectSave, InvalidNamesAreRefusedBeforeAnythingIsWritten) {
    struct Case {
        std::function<void(TnvPluvexProject &)> Break;
        const char *Message;
    };
    // Nodes are addressed by paths joined with slashes, so "a/b" would name two levels. An empty
    // name and one with a tab are refused as well, for project, form or field alike with its own
    // message.
    const Case cases[] = {
        {[](TnvPluvexProject &p) { p.Forms[1].Fields[0].Name = u"a/b"; },
         "unable to save Pluvex project (invalid field name \"a/b\")"},
        {[](TnvPluvexProject &p) { p.Forms[1].Name.clear(); },
         "unable to save Pluvex project (invalid form name \"\")"},
        {[](TnvPluvexProject &p) { p.Forms[0].Fields[1].Name = u"x\ty"; },
         "unable to save Pluvex project (invalid field name \"x\ty\")"},
        {[](TnvPluvexProject &p) { p.Name.clear(); },
         "unable to save Pluvex project (invalid project name \"\")"},
    };
    TnvPluvexProject built;
    Build(built);
    ASSERT_TRUE(tools_.SaveProject(built));
    TnvPluvexProject first; // the first load stores the project's id
    ASSERT_TRUE(Load(first));
    const auto before = Rows();
    for (const Case &c : cases) {
        // Loaded anew for each case, since Break leaves the object unusable for the next one. The
        // picture in before serves for all cases because none may change the tree.
        TnvPluvexProject p;
        ASSERT_TRUE(Load(p));
        // A valid change in the first form. If names were checked only while writing, this text
        // could reach the tree before the bad name is met.
        p.Forms[0].Description = u"would be written";
        c.Break(p);
        EXPECT_FALSE(tools_.SaveProject(p));
        EXPECT_EQ(u8(tools_.Message), c.Message);
        EXPECT_TRUE(Rows() == before) << c.Message;
    }
}

// A single read-only project makes SaveProject return false, whereas SaveProjects passes over it,
// stores the others and still returns true. An empty collection counts as success too.
TEST_P(ProjectSave, ReadOnlyProjectsAreNotSaved) {
    TnvPluvexProject ro;
    Build(ro);
    ro.ReadOnly = true;
    EXPECT_FALSE(tools_.SaveProject(ro));
    EXPECT_FALSE(Exists(ProjectNode(u"P")));
    TnvPluvexProjects projects;
    auto *w = new TnvPluvexProject;
    Build(*w);
    // Build names every project P, so the writable one needs another name to get its own node. P
    // itself is never stored in this test, which is why its absence at the end is meaningful.
    w->Name = u"W";
    projects.Add(u"/W", w);
    auto *r = new TnvPluvexProject;
    Build(*r);
    r->ReadOnly = true;
    projects.Add(u"/P", r);
    EXPECT_TRUE(tools_.SaveProjects(projects));
    EXPECT_TRUE(Exists(ProjectNode(u"W")));
    EXPECT_FALSE(Exists(ProjectNode(u"P")));
    TnvPluvexProjects empty;
    EXPECT_TRUE(tools_.SaveProjects(empty));
}

// A keyword text stored as a resource reference is loaded as the resource's content, "ACME".
// Saving must put the reference back where the visible text is unchanged, or the field would be
// cut off from later changes to the resource.
TEST_P(ProjectSave, ResolvedKeywordsKeepTheirResourceReference) {
    SetText(ProjectNode(u"P"), u"Name", u"P");
    SetText(ProjectNode(u"P"), u"ResourceNode", u"Res");
    SetText(u"/norvik/Resources/Res", u"Vendors", u"ACME");
    const String ref = u"<Resource>Vendors</Resource>";
    SetText(FieldNode(u"P", u"F", u"K"), u"Keywords", ref);
    SetText(FieldNode(u"P", u"F", u"K"), u"KeywordExclusions", ref);
    TnvPluvexProject p;
    ASSERT_TRUE(Load(p));
    TnvPluvexField *k = FieldOf(p.Forms[0], u"K");
    ASSERT_EQ(k->Keywords, u"ACME");
    k->Description = u"changed";
    // This member held the same reference; because its text was edited, the typed words replace
    // the reference. Keywords, left at "ACME", shows the opposite case in the same save.
    k->KeywordExclusions = u"typed by the user";
    k->Changed = true;
    ASSERT_TRUE(tools_.SaveProject(p)) << u8(tools_.Message);
    EXPECT_EQ(Get(FieldNode(u"P", u"F", u"K"), u"Keywords"), u8(ref));
    EXPECT_EQ(Get(FieldNode(u"P", u"F", u"K"), u"KeywordExclusions"), "typed by the user");
    EXPECT_EQ(Get(FieldNode(u"P", u"F", u"K"), u"Description"), "changed");
}

// Each test runs once on SQLite and once on MariaDB, so both stores must give the same results,
// down to the error texts.
INSTANTIATE_TEST_SUITE_P(Backends, ProjectSave,
                         ::testing::Values(StoreBackend::SQLite, StoreBackend::MariaDB),
                         StoreBackendName);
