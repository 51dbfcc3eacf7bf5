// Loading Pluvex projects from the configuration tree, on SQLite and on MariaDB: project
// properties and their defaults, processors, mappings, schemes, resources, forms, fields,
// inheritance and anchors.
#include "nvPluvexProject_testing.h"

#include "config/nvConsoleTools.h"
#include "foundation/nvTypes_enums.h"

using namespace nv;
using namespace pluvextest;

namespace {

// Writes nodes and values into a configuration tree, loads them as a project and compares the
// filled structure with what the tree holds. Absent or unusable values have to arrive as defaults,
// and a load may write nothing to the tree except ids that are missing, which several tests check
// by comparing the rows before and after. When a load fails, the reason is read from
// tools_.Message. Form and Field find parts by name, so the expectations do not depend on the
// order in which the store returns nodes.
class ProjectLoad : public StoreTest {
protected:
    // A full load unless the test says otherwise. The three switches are plain booleans passed on
    // by position, so their order here has to stay that of LoadProject.
    bool Load(const String &Name, TnvPluvexProject &Project, bool LoadTemplate = true,
              bool BaseConfigOnly = false, bool DesignMode = false) {
        return tools_.LoadProject(Name, Project, LoadTemplate, BaseConfigOnly, DesignMode);
    }
    // The result refers into P, so it must not be used after P is loaded again or gone. An unknown
    // name is recorded as a failure, but the test runs on with an empty form.
    const TnvPluvexFormDefinition &Form(const TnvPluvexProject &P, const String &Name) {
        for (const auto &f : P.Forms)
            if (f.Name == Name)
                return f;
        static const TnvPluvexFormDefinition none;
        ADD_FAILURE() << "no form " << u8(Name);
        return none;
    }
    const TnvPluvexField &Field(const TnvPluvexFormDefinition &F, const String &Name) {
        for (const auto &f : F.Fields)
            if (f.Name == Name)
                return f;
        // Static because the reference is used after this function has returned.
        static const TnvPluvexField none;
        ADD_FAILURE() << "no field " << u8(Name);
        return none;
    }
    // One object serves all loads of a test, so Message and ConsoleTools carry over from one load
    // to the next.
    TnvPluvexTools tools_;
};

} // namespace

TEST_P(ProjectLoad, PropertylessProjectLoadsDefaultsAndKeepsItsNewId) {
    // The node has no properties at all, so what follows is the set of defaults, apart from the
    // id.
    MakeNode(ProjectNode(u"P"));
    TnvPluvexProject p;
    ASSERT_TRUE(Load(u"P", p)) << u8(tools_.Message);
    EXPECT_TRUE(p.Active);
    EXPECT_FALSE(p.ReadOnly);
    EXPECT_TRUE(p.ClassifyActive);
    EXPECT_EQ(p.Id.Length, 32);
    // The load made a 32 character id and stored it at the node, so later loads find the same one.
    EXPECT_EQ(Get(ProjectNode(u"P"), u"Id"), p.Id.Str());
    // The name comes from its property and is not filled in from the node name.
    EXPECT_TRUE(p.Name.empty());
    EXPECT_TRUE(p.LanguageDetection);
    EXPECT_EQ(p.LanguageDefault, u"DE");
    EXPECT_EQ(p.PDF.RenderQuality, 300);
    EXPECT_TRUE(p.PDF.AutoRotate);
    EXPECT_TRUE(p.Recognition.AdvObjectCompiling);
    EXPECT_TRUE(p.Recognition.BlockRecognition);
    EXPECT_TRUE(p.Barcode.Active);
    EXPECT_TRUE(p.Barcode.DeleteSeparatorPage);
    EXPECT_EQ(p.Barcode.Settings.MaxLength, 99);
    EXPECT_EQ(p.Barcode.Settings.ScanDirection, 255);
    EXPECT_TRUE(p.Barcode.Settings.PDF_417);
    EXPECT_FALSE(p.Barcode.Settings.Advanced);
    EXPECT_FALSE(p.VirtualSplitting.Active);
    EXPECT_EQ(p.VirtualSplitting.Separator, u"|");
    EXPECT_EQ(p.ExportSettings.QueueTask, nvQT_Export);
    EXPECT_TRUE(p.Scripting.PreCompiling);
    EXPECT_FALSE(p.Training.Available);
    EXPECT_TRUE(p.Training.Apply);
    EXPECT_EQ(p.FieldOutput, nvXFO_All);
    // Without an engine property there is still one processor, with no languages set.
    ASSERT_EQ(p.Recognition.Processors.size(), 1u);
    EXPECT_EQ(p.Recognition.Processors[0].Engine, nvRE_Orpalis);
    EXPECT_TRUE(p.Recognition.Processors[0].Languages.empty());
    EXPECT_EQ(p.Recognition.MaxAlternativeValues, 20);
    EXPECT_TRUE(p.Forms.empty());

    // A second load uses the stored id.
    TnvPluvexProject again;
    ASSERT_TRUE(Load(u"P", again));
    EXPECT_EQ(again.Id.Str(), p.Id.Str());
}

TEST_P(ProjectLoad, MissingProjectFailsWithoutCreatingAnything) {
    const auto before = Rows();
    TnvPluvexProject p;
    // Set beforehand so that the check below shows the failed load clearing the flag, not just
    // leaving it at false.
    p.Active = true;
    EXPECT_FALSE(Load(u"Nope", p));
    EXPECT_FALSE(p.Active);
    EXPECT_EQ(u8(tools_.Message), "loading Pluvex project Nope failed (project not found / )");
    EXPECT_TRUE(Rows() == before) << "the load wrote to the tree";
    // A slash separates nodes in the tree, so a name containing one is refused with a reason of
    // its own.
    EXPECT_FALSE(Load(u"a/b", p));
    EXPECT_NE(u8(tools_.Message).find("invalid project name"), std::string::npos);
}

TEST_P(ProjectLoad, PropertyNamesIgnoreLetterCase) {
    SetText(ProjectNode(u"C"), u"notes", u"lower");
    SetText(ProjectNode(u"C"), u"DESCRIPTION", u"upper");
    SetText(ProjectNode(u"C"), u"languageDefault", u"EN");
    // The numbered engine properties are matched without regard to case too; the engine lands
    // behind the default processor.
    SetText(ProjectNode(u"C"), u"ocrengine2", TnvTypes::GetRecoEngineTypeText(nvRE_Tesseract));
    TnvPluvexProject p;
    ASSERT_TRUE(Load(u"C", p)) << u8(tools_.Message);
    EXPECT_EQ(p.Notes, u"lower");
    EXPECT_EQ(p.Description, u"upper");
    EXPECT_EQ(p.LanguageDefault, u"EN");
    ASSERT_EQ(p.Recognition.Processors.size(), 2u);
    EXPECT_EQ(p.Recognition.Processors[1].Engine, nvRE_Tesseract);
}

TEST_P(ProjectLoad, ProcessorsAndTextSettings) {
    // Properties to write, and the processors expected from them in this order, each with its
    // languages.
    struct Case {
        std::vector<std::pair<const char16_t *, const char16_t *>> Props;
        std::vector<std::pair<TnvRecognitionEngine, const char16_t *>> Processors;
    };
    // The cases keep only the pointers from c_str(), so these two strings must live until the loop
    // is done.
    const String tess = TnvTypes::GetRecoEngineTypeText(nvRE_Tesseract);
    const String fine = TnvTypes::GetRecoEngineTypeText(nvRE_FineReader);
    // Orpalis comes first in each case although no property names it. A language without a number
    // goes to the other engine, as deu does to FineReader. In the last case Tesseract is named
    // twice but listed once, with the trimmed language eng, and the blank OCREngine1 adds nothing.
    const Case cases[] = {
        {{{u"OCREngine", tess.c_str()}}, {{nvRE_Orpalis, u""}, {nvRE_Tesseract, u""}}},
        {{{u"OCREngine2", fine.c_str()}}, {{nvRE_Orpalis, u""}, {nvRE_FineReader, u""}}},
        {{{u"OCREngine2", fine.c_str()}, {u"OCRLanguage", u"deu"}},
         {{nvRE_Orpalis, u""}, {nvRE_FineReader, u"deu"}}},
        {{{u"OCREngine", tess.c_str()},
          {u"OCREngine1", u" "},
          {u"OCREngine3", tess.c_str()},
          {u"OCRLanguage3", u" eng "}},
         {{nvRE_Orpalis, u""}, {nvRE_Tesseract, u"eng"}}},
    };
    int n = 0;
    for (const Case &c : cases) {
        // Each case gets a project of its own, P0 to P3, so properties of one case cannot reach
        // the next.
        const String name = u"P" + Utf8ToString(std::to_string(n++));
        MakeNode(ProjectNode(name));
        for (const auto &[k, v] : c.Props)
            SetText(ProjectNode(name), k, v);
        TnvPluvexProject p;
        ASSERT_TRUE(Load(name, p)) << u8(tools_.Message);
        // Stops the test on a different count, since the loop below uses the expected count to
        // index the loaded processors.
        ASSERT_EQ(p.Recognition.Processors.size(), c.Processors.size()) << u8(name);
        for (size_t i = 0; i < c.Processors.size(); ++i) {
            EXPECT_EQ(p.Recognition.Processors[i].Engine, c.Processors[i].first) << u8(name);
            EXPECT_EQ(p.Recognition.Processors[i].Languages, c.Processors[i].second) << u8(name);
        }
    }

    // An empty separator and the unknown output Ext both fall back to their defaults, while the
    // queue name is accepted with blanks around it and in lower case.
    SetText(ProjectNode(u"T"), u"VirtualSplitSeparator", u"");
    SetText(ProjectNode(u"T"), u"FieldOutput", u"Ext");
    SetText(ProjectNode(u"T"), u"QueueTask", u" pluvex ");
    SetText(ProjectNode(u"T"), u"FieldScheme", u" Invoice/ ");
    SetText(ProjectNode(u"T"), u"ExternalFieldMappingScheme", u"Map/");
    TnvPluvexProject p;
    ASSERT_TRUE(Load(u"T", p)) << u8(tools_.Message);
    EXPECT_EQ(p.VirtualSplitting.Separator, u"|");
    EXPECT_EQ(p.FieldOutput, nvXFO_All);
    EXPECT_EQ(p.ExportSettings.QueueTask, nvQT_Pluvex);
    // The field scheme is trimmed, loses its closing slash and gets one in front. The mapping
    // scheme below keeps its text as it was stored.
    EXPECT_EQ(p.HeaderFieldScheme, u"/Invoice");
    EXPECT_EQ(p.ExternalProcessor.FieldMapping, u"Map/");
    SetText(ProjectNode(u"T"), u"FieldOutput", u"eXterNal");
    ASSERT_TRUE(Load(u"T", p));
    EXPECT_EQ(p.FieldOutput, nvXFO_External);
}

TEST_P(ProjectLoad, CharacterAndFieldMappings) {
    SetText(ProjectNode(u"P"), u"CharMapping", u"Ocr");
    // One mapping per line: the first character is the target, the third the source, and the one
    // between can be a dash, a bar or a blank. Blanks around the line do not count, so the first
    // line gives target 0 and source O.
    SetText(u"/norvik/Software/Basics/Data/CharMappings", u"Ocr", u" 0-O\r\n1|l\r\nx\r\n5 S ");
    SetText(ProjectNode(u"P"), u"ExternalFieldMappingScheme", u"Map");
    // The list gives three entries, the empty one included. An empty name takes Source and Target
    // from the scheme node itself, so entry 1 holds rootS and rootT, and entry 2 stays in its
    // place although B has no node.
    SetText(u"/norvik/Schemes/Mappings/Map", u"Fields", u"A,,B");
    SetText(u"/norvik/Schemes/Mappings/Map", u"Source", u"rootS");
    SetText(u"/norvik/Schemes/Mappings/Map", u"Target", u"rootT");
    SetText(u"/norvik/Schemes/Mappings/Map/A", u"Source", u"aS");
    SetText(u"/norvik/Schemes/Mappings/Map/A", u"Target", u"aT");
    // With the id already stored the load has nothing to add, which the comparison of the rows at
    // the end relies on.
    SetText(ProjectNode(u"P"), u"Id", u"PID");
    const auto before = Rows();
    TnvPluvexProject p;
    ASSERT_TRUE(Load(u"P", p)) << u8(tools_.Message);
    ASSERT_EQ(p.Recognition.CharMappings.size(), 3u);
    EXPECT_EQ(p.Recognition.CharMappings[0].TargetChar, u'0');
    EXPECT_EQ(p.Recognition.CharMappings[0].SourceChar, u'O');
    EXPECT_EQ(p.Recognition.CharMappings[1].TargetChar, u'1');
    EXPECT_EQ(p.Recognition.CharMappings[1].SourceChar, u'l');
    EXPECT_EQ(p.Recognition.CharMappings[2].TargetChar, u'5'); // "x" is skipped
    ASSERT_EQ(p.ExternalProcessor.FieldMappings.size(), 3u);
    EXPECT_EQ(p.ExternalProcessor.FieldMappings[0].Source, u"aS");
    EXPECT_EQ(p.ExternalProcessor.FieldMappings[1].Source, u"rootS");
    EXPECT_EQ(p.ExternalProcessor.FieldMappings[1].Target, u"rootT");
    EXPECT_TRUE(p.ExternalProcessor.FieldMappings[2].Source.empty()); // no node B
    EXPECT_TRUE(Rows() == before) << "the load wrote to the tree";
}

TEST_P(ProjectLoad, ResourcesTemplateAndBaseConfigOnly) {
    // Values at three depths: a resource is named by its path below the Resources node, so X in
    // Lists/Deep becomes Lists/Deep/X, while Node keeps the full path.
    SetText(u"/norvik/Resources", u"Top", u"t");
    SetText(u"/norvik/Resources/Lists", u"Vendors", u"ACME");
    SetText(u"/norvik/Resources/Lists/Deep", u"X", u"x");
    SetText(ProjectNode(u"P") + u"Template", u"FileName", u"t.pdf");
    // The value is stored as encoded text and reaches the project decoded, as the bytes RAW.
    ASSERT_TRUE(tree_->SetConfigValue(ProjectNode(u"P") + u"Template", u"RAWData",
                                      Variant::FromAnsiString("UkFX"), u"BINARY"));
    MakeNode(FormNode(u"P", u"F"));
    TnvPluvexProject p;
    ASSERT_TRUE(Load(u"P", p)) << u8(tools_.Message);
    EXPECT_EQ(p.Template.FileName, u"t.pdf");
    EXPECT_EQ(p.Template.RAWData, "RAW");
    // Collected by name, so the order in which resources are loaded does not matter.
    std::map<std::string, std::string> found;
    for (const auto &r : p.Scripting.Resources)
        found[u8(r.Name)] = u8(TnvTypes::VarToStr(r.Content)) + "@" + u8(r.Node);
    const std::map<std::string, std::string> expected = {
        {"Top", "t@/norvik/Resources"},
        {"Lists/Vendors", "ACME@/norvik/Resources/Lists"},
        {"Lists/Deep/X", "x@/norvik/Resources/Lists/Deep"}};
    EXPECT_EQ(found, expected);

    TnvPluvexProject base;
    // A marker that a load of the base configuration must leave alone. The template is skipped
    // even though LoadTemplate is true; the forms are still loaded.
    base.Template.FileName = u"kept";
    ASSERT_TRUE(Load(u"P", base, true, true));
    EXPECT_EQ(base.Forms.size(), 1u);
    EXPECT_EQ(base.Template.FileName, u"kept");
    EXPECT_TRUE(base.Scripting.Resources.empty());
}

TEST_P(ProjectLoad, LoadProjectsSkipsInactiveAndKeysByName) {
    // The Projects node does not exist yet. That counts as an empty list, not as an error, and the
    // load must not create the node.
    TnvPluvexProjects none;
    EXPECT_TRUE(tools_.LoadProjects(none, false, true, false));
    EXPECT_EQ(none.Count(), 0);
    EXPECT_FALSE(Exists(u"/norvik/Software/norvik Pluvex/Projects"));

    SetText(ProjectNode(u"Invoices"), u"Name", u"Invoices");
    // Of the three projects only Invoices arrives: Off is inactive, and Broken names a page
    // compiler definition that this test does not create. Neither makes the whole call fail.
    Set(ProjectNode(u"Off"), u"Active", Variant(false));
    SetText(ProjectNode(u"Broken"), u"PageCompilerDefinition", u"NoSuchDefinition");
    TnvPluvexProjects projects;
    ASSERT_TRUE(tools_.LoadProjects(projects, false, true, false)) << u8(tools_.Message);
    EXPECT_EQ(projects.Count(), 1);
    TnvPluvexProject *p = nullptr;
    // The key has a slash in front, the project name does not. The dictionary keeps the project, p
    // only points to it.
    ASSERT_TRUE(projects.TryGetValue(u"/Invoices", p));
    EXPECT_EQ(p->Name, u"Invoices");

    // A key already in the dictionary fails the call; the project is freed.
    EXPECT_FALSE(tools_.LoadProjects(projects, false, true, false));
    // rfind with position 0 tests the beginning only, so the reason inside the brackets is left
    // open.
    EXPECT_EQ(u8(tools_.Message).rfind("loading Pluvex projects failed (", 0), 0u)
        << u8(tools_.Message);
    EXPECT_EQ(projects.Count(), 1);
}

TEST_P(ProjectLoad, FieldsSchemesAndKeywords) {
    const String P = u"P";
    SetText(ProjectNode(P), u"FieldScheme", u"Head");
    SetText(ProjectNode(P), u"TableFieldScheme", u"Tab");
    SetText(ProjectNode(P), u"ResourceNode", u"Res");
    SetText(u"/norvik/Resources/Res", u"Vendors", u"ACME\nBeta");
    // The empty entry between the commas is kept, so SubjectFields has three elements.
    SetText(u"/norvik/Schemes/Fields/Head", u"SubjectFields", u"A,,Check");
    // Check and Bool have the same field type. The one with a text for the checked state loads as
    // text, the one without as Boolean.
    Set(u"/norvik/Schemes/Fields/Head/Check", u"FieldType", Variant(int32_t(1)));
    SetText(u"/norvik/Schemes/Fields/Head/Check", u"CheckBoxTrue", u" yes ");
    // Decimals are held between 0 and 6, so 9 becomes 6 here and -3 becomes 0 for Bool.
    Set(u"/norvik/Schemes/Fields/Head/Check", u"Decimals", Variant(int32_t(9)));
    Set(u"/norvik/Schemes/Fields/Head/Bool", u"FieldType", Variant(int32_t(1)));
    Set(u"/norvik/Schemes/Fields/Head/Bool", u"Decimals", Variant(int32_t(-3)));
    // Missing has no node but keeps its place as an inactive field without a name, so Fields and
    // Header stay in step with this list.
    SetText(u"/norvik/Schemes/Fields/Tab", u"Fields", u"Qty,Missing,Flag");
    SetText(u"/norvik/Schemes/Fields/Tab/Qty", u"TechnicalName", u"Qty");
    SetText(u"/norvik/Schemes/Fields/Tab/Qty", u"EnhancedFieldType", u"float");
    SetText(u"/norvik/Schemes/Fields/Tab/Flag", u"TechnicalName", u"Flag");
    Set(u"/norvik/Schemes/Fields/Tab/Flag", u"FieldType", Variant(int32_t(1)));
    SetText(u"/norvik/Schemes/Fields/Tab/Flag", u"CheckBoxTrue", u"yes");

    const String F = u"F";
    MakeNode(FieldNode(P, F, u"Plain"));
    SetText(FieldNode(P, F, u"Int"), u"DataType", u"Number_Integer");
    // The zone type outweighs the data type: an oval mark loads as Boolean although the field says
    // Number_Integer.
    SetText(FieldNode(P, F, u"Oval"), u"ZoneType",
            TnvPluvexTools::GetPluvexZoneTypeStr(nvXZT_OMR_Oval));
    SetText(FieldNode(P, F, u"Oval"), u"DataType", u"Number_Integer");
    // A field with a zone area gets its coordinates in twips; Plain has none and stays dynamic.
    SetText(FieldNode(P, F, u"Check"), u"ZoneArea", u"1,2,3,4");
    MakeNode(FieldNode(P, F, u"Bool"));
    // The tag names a value below the project's ResourceNode. Its content replaces the whole
    // keyword text, so the words before and after are dropped.
    SetText(FieldNode(P, F, u"Kw"), u"Keywords", u"before <Resource> Vendors </Resource> after");
    // The keyword list has one entry per line, trimmed and without the blank lines.
    SetText(FieldNode(P, F, u"Lines"), u"Keywords", u"  one \n\n\ttwo  \n");
    SetText(FieldNode(P, F, u"Lines"), u"TrainingRelevance", u"[NVXTR_MANDATORY]");
    // An unknown text falls back to the default, Bayes, while the bracketed upper case text above
    // is understood.
    SetText(FieldNode(P, F, u"Lines"), u"ClassifyMethod", u"nonsense");

    TnvPluvexProject p;
    ASSERT_TRUE(Load(P, p)) << u8(tools_.Message);
    EXPECT_EQ(p.ExportSettings.SubjectFields, (TStringArray{u"A", u"", u"Check"}));
    ASSERT_EQ(p.Table.Fields.size(), 3u);
    EXPECT_TRUE(p.Table.Fields[0].Active);
    EXPECT_EQ(p.Table.Fields[0].DataType, nvFDT_Float);
    EXPECT_FALSE(p.Table.Fields[1].Active);
    EXPECT_TRUE(p.Table.Header[1].Name.empty());
    EXPECT_EQ(p.Table.Fields[2].DataType, nvFDT_Boolean); // check box texts do not matter here
    EXPECT_EQ(p.Table.Fields[2].Decimals, 0);
    EXPECT_EQ(p.Table.Header[2].Name, u"Flag");
    // A table field also becomes a column in the page compiler settings, under its name.
    EXPECT_TRUE(p.PageCompilerSettings().TableColumns().ContainsKey(u"Qty"));

    const auto &form = Form(p, F);
    // Neither its own node nor a scheme says anything about this field, so these are the plain
    // defaults.
    const auto &plain = Field(form, u"Plain");
    EXPECT_TRUE(plain.Active);
    EXPECT_FALSE(plain.Changed);
    EXPECT_EQ(plain.FieldType, nvXFT_Extraction);
    EXPECT_EQ(plain.Scope, nvXFS_Header);
    EXPECT_EQ(plain.ZoneType, nvXZT_Object);
    EXPECT_EQ(plain.ZoneAccuracy, nvXZA_Strict);
    EXPECT_EQ(plain.ExtractionType, nvXXT_None);
    EXPECT_EQ(plain.KeywordAccuracy, 90);
    EXPECT_EQ(plain.ClassifyAccuracy, 90);
    EXPECT_EQ(plain.SearchAlgorithm, nvXSA_norvikPatternMatching);
    EXPECT_EQ(plain.ClassifyMethod, nvXCM_Bayes);
    EXPECT_EQ(plain.SplitEvent, nvXSE_OnChange);
    EXPECT_EQ(plain.TrainingRelevance, nvXTR_Optional);
    EXPECT_EQ(plain.Decimals, 4);
    EXPECT_FALSE(plain.SchemeReference);
    EXPECT_EQ(plain.DataType, nvFDT_Text);
    EXPECT_EQ(plain.CoordinatesMode, nvXCM_Dynamic);
    EXPECT_EQ(Field(form, u"Int").DataType, nvFDT_Numeric);
    EXPECT_EQ(Field(form, u"Oval").DataType, nvFDT_Boolean);
    const auto &check = Field(form, u"Check");
    // The form field and the scheme node have the same name, which is what links them; text, type
    // and decimals come from the scheme.
    EXPECT_TRUE(check.SchemeReference);
    EXPECT_EQ(check.BoolTrue, u"yes");
    EXPECT_EQ(check.DataType, nvFDT_Text);
    EXPECT_EQ(check.Decimals, 6);
    EXPECT_EQ(check.CoordinatesMode, nvXCM_Twips);
    EXPECT_EQ(Field(form, u"Bool").DataType, nvFDT_Boolean);
    EXPECT_EQ(Field(form, u"Bool").Decimals, 0);
    EXPECT_EQ(Field(form, u"Kw").Keywords, u"ACME\nBeta");
    EXPECT_EQ(Field(form, u"Kw").KeywordList, (TWideStringArray{u"ACME", u"Beta"}));
    const auto &lines = Field(form, u"Lines");
    EXPECT_EQ(lines.KeywordList, (TWideStringArray{u"one", u"two"}));
    EXPECT_EQ(lines.TrainingRelevance, nvXTR_Mandatory);
    EXPECT_EQ(lines.ClassifyMethod, nvXCM_Bayes);

    // The last switch is the design mode, in which the keyword text stays as stored, with its tag.
    TnvPluvexProject design;
    ASSERT_TRUE(Load(P, design, false, false, true));
    EXPECT_EQ(Field(Form(design, F), u"Kw").Keywords,
              u"before <Resource> Vendors </Resource> after");
}

TEST_P(ProjectLoad, InheritanceAnchorsAndParentFaults) {
    const String P = u"P";
    SetText(FormNode(P, u"Base"), u"Id", u"BASEID");
    SetText(FormNode(P, u"Base"), u"Description", u"base form");
    // An anchor may begin with a zone in brackets, given as left, top, right and bottom. Without
    // brackets the whole value is its text.
    SetText(FormNode(P, u"Base") + u"Anchors", u"000", u"[10,20,110,40]Total");
    SetText(FormNode(P, u"Base") + u"Anchors", u"001", u"no bracket");
    SetText(FieldNode(P, u"Base", u"A"), u"Description", u"base A");
    SetText(FieldNode(P, u"Base", u"B"), u"Description", u"base B");
    // Child takes over Base, and both have a field B, which shows whose values win.
    SetText(FormNode(P, u"Child"), u"Parent", u"Base");
    SetText(FormNode(P, u"Child"), u"Description", u"child form");
    SetText(FieldNode(P, u"Child", u"B"), u"Description", u"child B");
    SetText(FormNode(P, u"Orphan"), u"Parent", u"Gone");
    SetText(FormNode(P, u"Orphan"), u"Description", u"orphan");
    // Project and Base have their ids, so only Child and Orphan lack one. The row count at the end
    // may therefore grow by two.
    SetText(ProjectNode(P), u"Id", u"PID");
    const auto before = Rows();

    TnvConsoleTools console;
    tools_.ConsoleTools = &console;
    TnvPluvexProject p;
    ASSERT_TRUE(Load(P, p)) << u8(tools_.Message);
    const auto &child = Form(p, u"Child");
    // The loaded form shows the id and description of its parent, even though Child has a
    // description of its own. For fields it is the other way round: the child's own B wins, and A
    // is added as inherited.
    EXPECT_EQ(child.Id.Str(), "BASEID");
    EXPECT_EQ(child.Description, u"base form");
    EXPECT_EQ(child.ParentFormDefinition, u"Base");
    EXPECT_EQ(child.BackupName, u"Child");
    EXPECT_EQ(Field(child, u"B").Description, u"child B");
    EXPECT_FALSE(Field(child, u"B").IsInherited);
    EXPECT_EQ(Field(child, u"A").Description, u"base A");
    EXPECT_TRUE(Field(child, u"A").IsInherited);
    ASSERT_EQ(child.Anchors.size(), 2u);
    EXPECT_EQ(child.Anchors[0].Text, u"Total");
    EXPECT_EQ(child.Anchors[0].Zone.Left, 10);
    EXPECT_EQ(child.Anchors[0].Zone.Top, 20);
    EXPECT_EQ(child.Anchors[0].Zone.Right, 110);
    EXPECT_EQ(child.Anchors[0].Zone.Bottom, 40);
    EXPECT_EQ(child.Anchors[1].Text, u"no bracket");
    // The child's own node got its own id, not the parent's.
    const std::string childId = Get(FormNode(P, u"Child"), u"Id");
    EXPECT_EQ(childId.size(), 32u);
    // The id of the child's own node is kept apart from the inherited one.
    EXPECT_EQ(child.StoredOwn.Id.Str(), childId);

    const auto &orphan = Form(p, u"Orphan");
    // A parent that does not exist costs only a warning: the form loads with its own values, and
    // no node is made for the parent.
    EXPECT_EQ(orphan.Description, u"orphan");
    EXPECT_TRUE(orphan.Fields.empty());
    EXPECT_FALSE(Exists(FormNode(P, u"Gone")));
    bool warned = false;
    for (const String &line : console.GetIntLog())
        warned |= line.find(u"parent form Gone of form Orphan not found") != String::npos;
    EXPECT_TRUE(warned);
    // tools_ belongs to the fixture and outlives the local console, so the pointer must not stay
    // behind.
    tools_.ConsoleTools = nullptr;
    // Nothing but the missing ids was written.
    EXPECT_EQ(Rows().size(), before.size() + 2);

    // Closes a circle, as Child already has Base for its parent. The load must stop with the chain
    // in its message instead of following the parents forever.
    SetText(FormNode(P, u"Base"), u"Parent", u"Child");
    EXPECT_FALSE(Load(P, p));
    EXPECT_NE(u8(tools_.Message).find("parent form loop (Base > Child > Base)"), std::string::npos)
        << u8(tools_.Message);
    // p was active after the first load, so the failed one has reset it.
    EXPECT_FALSE(p.Active);
}

// Runs the tests above once per backend, so an expectation has to hold on both stores.
INSTANTIATE_TEST_SUITE_P(Backends, ProjectLoad,
                         ::testing::Values(StoreBackend::SQLite, StoreBackend::MariaDB),
                         StoreBackendName);
