// Loading the forms of a project with their anchors, fields, field schemes and parent forms,
// and the fields of the project's table scheme.
#include "config/nvBase64.h"
#include "config/nvConsoleTools.h"
#include "extraction/nvPluvexProject_storage.h"
#include "foundation/nvCase.h"
#include "foundation/nvExceptions.h"
#include "foundation/nvSysUtils.h"
#include "foundation/nvTypes_enums.h"
#include "foundation/nvUnicode.h"

#include <algorithm>

namespace nv::pluvex_storage {

namespace {

// The non-empty lines of a text (split at LF), each trimmed of blanks and control characters.
TWideStringArray forms_lines(const String &Text) {
    // Splits at LF only; Trim then takes off the CR of a CR LF pair. "a", CR, LF, LF, " b" gives
    // the two entries "a" and "b", since the blank line in between is dropped. An empty text gives
    // an empty array.
    TWideStringArray r;
    size_t from = 0;
    for (;;) {
        const size_t end = Text.find(u'\n', from);
        String line = Trim(Text.substr(from, end == String::npos ? String::npos : end - from));
        if (!line.empty())
            r.push_back(std::move(line));
        // The piece after the last LF has been handled at this point, so a text without a final
        // line break keeps its last line.
        if (end == String::npos)
            return r;
        from = end + 1;
    }
}

// The scheme's "FieldType": the position of a scheme field type; other numbers read as an
// edit box.
TnvSchemeFieldType forms_scheme_type(int32_t Position) {
    // The range check comes before the cast, so a stored number outside the enumeration never
    // becomes an enum value that the switches on the scheme type don't know.
    return Position >= nvSFT_Editbox && Position <= nvSFT_Separator
               ? static_cast<TnvSchemeFieldType>(Position)
               : nvSFT_Editbox;
}

// The comparison is exact and in capitals, so callers pass the stored name through UpperCaseW
// first. A name not listed, the empty one included, gives text.
TnvFieldDataType forms_enhanced_type(const String &Enhanced) {
    if (Enhanced == u"CURRENCY")
        return nvFDT_Currency;
    if (Enhanced == u"FLOAT")
        return nvFDT_Float;
    if (Enhanced == u"DATE")
        return nvFDT_Date;
    if (Enhanced == u"BOOLEAN")
        return nvFDT_Boolean;
    return nvFDT_Text;
}

// The anchor of a stored value "[left,top,right,bottom]text".
TnvPluvexFormAnchor forms_anchor(const String &Value) {
    // For "[10,20,110,40]Invoice" the first "]" is at position 13: the text is "Invoice", and the
    // 12 characters between the brackets, "10,20,110,40", go to StrToRect.
    TnvPluvexFormAnchor a;
    const size_t close = Value.find(u']');
    // Without a "]" the whole value is the anchor's text, and the zone is what StrToRect makes of
    // an empty string.
    if (close == String::npos) {
        a.Text = Value;
        a.Zone = TnvTypes::StrToRect(String());
        return a;
    }
    a.Text = Value.substr(close + 1);
    // The "[" is searched only up to the first "]", so brackets inside the anchor's text are never
    // taken for the zone.
    const String head = Value.substr(0, close + 1);
    const size_t open = head.find(u'[');
    a.Zone = TnvTypes::StrToRect(open == String::npos ? String()
                                                      : head.substr(open + 1, close - open - 1));
    return a;
}

// The braces fill the result by position, so the order here has to match the member order of
// TnvPluvexFormOwnValues.
TnvPluvexFormOwnValues forms_values_of(const TnvPluvexFormDefinition &Form) {
    return {Form.Id, Form.Description, Form.Script, Form.BackgroundForm, Form.Anchors};
}

} // namespace

// Loads each child of the project's "Forms" node into the form at the same position. Table columns
// and the table header have to be in place before: LoadForm copies the header into each form, and
// LoadField adds keywords to columns that already exist.
void TnvPluvexProjectLoader::LoadForms() {
    const TConfigValueNode &root = FProjectTree.Nodes[0];
    const TConfigValueNode *forms = FProjectTree.Child(root, u"Forms");
    if (!forms)
        return;
    // Sized once before the loop, so the reference to a form stays valid while its parents and
    // fields load.
    FProject.Forms.resize(forms->Children.size());
    for (size_t i = 0; i < forms->Children.size(); ++i) {
        TnvPluvexFormDefinition &form = FProject.Forms[i];
        const String &name = FProjectTree.Nodes[forms->Children[i]].Node.Name;
        // A fresh chain for each form: two forms may share a parent without this counting as a
        // loop.
        std::vector<String> chain;
        // Set before LoadForm, which copies it into BackupName and doesn't set it itself.
        form.Name = name;
        LoadForm(name, form, false, chain);
        // Taken after the whole parent chain was applied, unlike StoredOwn, which LoadForm takes
        // before going to the parent.
        form.StoredResolved = forms_values_of(form);
        form.StoredLoaded = true;
    }
}

// Loads one node into Form, then calls itself for the parent with the same Form and Inherited set.
// With A, parent B and grandparent C, the description, script, background form, id and anchors end
// up as those of C, because each level overwrites them. Fields work the other way round: those of
// A stay, and B and C only add names not there yet.
void TnvPluvexProjectLoader::LoadForm(const String &NodeName, TnvPluvexFormDefinition &Form,
                                      bool Inherited, std::vector<String> &Chain) {
    // Chain holds the names visited so far, so a form that reaches itself again raises instead of
    // recursing without end. A with parent B, whose parent is A, gives "parent form loop (A > B >
    // A)".
    if (std::find(Chain.begin(), Chain.end(), NodeName) != Chain.end()) {
        String loop;
        for (const String &n : Chain)
            loop += n + u" > ";
        throw Exception(u"parent form loop (" + loop + NodeName + u")");
    }
    Chain.push_back(NodeName);
    const String formKey = FProjectKey + u"Forms/" + NodeName + u"/";
    const TConfigValueNode *node = FProjectIndex.Find(formKey);
    if (!node) {
        // Only a parent can be missing: the form keeps what it has.
        const String message =
            u"parent form " + NodeName + u" of form " + Chain.front() + u" not found";
        // The console is optional; without it the missing parent is passed over silently and
        // loading goes on.
        if (FTools.ConsoleTools)
            FTools.ConsoleTools->Log(nvLog_Warning, message, u"localhost");
        return;
    }
    const TnvNodeValues v(&node->Properties);
    Form.Active = true;
    // Form.Name is still the name of the form being loaded, also when the node read is that of a
    // parent.
    Form.BackupName = Form.Name;
    Form.Description = v.Text(u"Description");
    Form.Script = v.Text(u"Script");
    Form.BackgroundForm.FileName = v.Text(u"BgFormFile");
    Form.BackgroundForm.FormData = TnvBase64::Base64ToStr(v.Bytes(u"BgFormData"));
    Form.BackgroundForm.DeleteEmptyPDFFrames = v.Bool(u"DeleteEmptyPDFFrames", false);
    Form.BackgroundForm.ImageQuality = v.Int(u"ImageFormQuality", 90);
    const String parent = v.Text(u"Parent");
    Form.Training.KeyFields.clear();
    // Only the form's own level sets the parent name and empties the fields. Doing so at a parent
    // level would lose the fields collected so far and name the grandparent as parent.
    if (!Inherited) {
        Form.ParentFormDefinition = parent;
        Form.Fields.clear();
    }
    Form.Table.Header = FProject.Table.Header;
    Form.Table.Rows.clear();
    Form.Id = StringToUtf8(NodeId(*node, v));

    // Cleared at each level, so the anchors of a parent replace those of the form instead of
    // joining them, even when the parent has no "Anchors" node.
    Form.Anchors.clear();
    if (const TConfigValueNode *anchors = FProjectTree.Child(*node, u"Anchors"))
        for (const TConfigValue &p : anchors->Properties)
            Form.Anchors.push_back(forms_anchor(TnvTypes::VarToStr(p.Value)));
    // Has to run after the anchors are read and before the recursion below, as the parent's values
    // then overwrite the form's own.
    if (!Inherited)
        Form.StoredOwn = forms_values_of(Form);

    if (const TConfigValueNode *fields = FProjectTree.Child(*node, u"Fields")) {
        Form.Fields.reserve(Form.Fields.size() + fields->Children.size());
        for (size_t c : fields->Children) {
            const TConfigValueNode &child = FProjectTree.Nodes[c];
            // The first field of a name wins. Since the form's own node is read before its
            // parents, an own field hides the inherited one of the same name.
            const bool present =
                std::any_of(Form.Fields.begin(), Form.Fields.end(),
                            [&](const TnvPluvexField &f) { return f.Name == child.Node.Name; });
            if (present)
                continue;
            Form.Fields.emplace_back();
            LoadField(child, Form.Fields.back(), Inherited);
        }
    }
    // Rebuilt from all fields at each level, inherited ones included, so the last level read
    // leaves the full list. If a parent is missing, LoadForm returns before clearing, and the list
    // of the level below stays.
    Form.Training.KeyFields.clear();
    for (const auto &f : Form.Fields)
        if (f.TrainingKeyField)
            Form.Training.KeyFields.push_back(f.Name);

    // The name is trimmed for the lookup only, so a parent of mere blanks counts as none;
    // ParentFormDefinition keeps the text as stored.
    const String parentName = Trim(parent);
    if (!parentName.empty())
        LoadForm(parentName, Form, true, Chain);
}

// Replaces the whole text by the resource named between the first pair of tags: "<Resource> Terms
// </Resource>" becomes the text stored under "Terms". Text without an opening tag stays as it is.
// It reads FResourceRoot, so LoadField calls Resources() first.
void TnvPluvexProjectLoader::ResolveResource(String &Text) const {
    static const String open = u"<Resource>", close = u"</Resource>";
    const size_t at = Text.find(open);
    if (at == String::npos)
        return;
    const size_t from = at + open.size();
    const size_t end = Text.find(close, from);
    const String name = end == String::npos ? String() : Trim(Text.substr(from, end - from));
    Text = FResourceRoot.Text(name);
}

// Works in a fixed order: the field's own properties, then defaults for what only a field scheme
// can supply, a provisional data type, the keywords, and last the scheme, which may override the
// data type. Inherited only marks the field as coming from a parent form.
void TnvPluvexProjectLoader::LoadField(const TConfigValueNode &Node, TnvPluvexField &Field,
                                       bool Inherited) {
    const TnvNodeValues v(&Node.Properties);
    Field.Active = true;
    Field.Changed = false;
    Field.Name = Node.Node.Name;
    Field.BackupName.clear();
    Field.IsInherited = Inherited;
    Field.Description = v.Text(u"Description");
    Field.FixedValue = v.Text(u"Value");
    Field.FieldType =
        TnvPluvexTools::GetPluvexFieldTypeFromStr(v.Text(u"FieldType"), nvXFT_Extraction);
    Field.Scope = TnvPluvexTools::GetPluvexFieldScopeFromStr(v.Text(u"Scope"), nvXFS_Header);
    Field.ZoneType = TnvPluvexTools::GetPluvexZoneTypeFromStr(v.Text(u"ZoneType"), nvXZT_Object);
    Field.ZoneAccuracy =
        TnvPluvexTools::GetPluvexZoneAccuracyFromStr(v.Text(u"ZoneAccuracy"), nvXZA_Strict);
    Field.DataFieldType =
        TnvPluvexTools::GetPluvexDataFieldTypeFromStr(v.Text(u"DataType"), nvDT_Undefined);
    Field.DataUserFieldType = v.Text(u"UserDataType");
    Field.BusinessFieldType =
        TnvPluvexTools::GetPluvexBusinessFieldTypeFromStr(v.Text(u"BusinessType"), nvXBT_Undefined);
    Field.VerifierString = v.Text(u"VerifierString");
    Field.Verifier = TnvPluvexTools::GetPluvexVerfierTypeFromStr(Field.VerifierString, nvXVT_None);
    Field.TapSearchString = v.Text(u"TapSearchString");
    Field.Charset = v.Text(u"Charset");
    Field.CoordinatesMode =
        TnvPluvexTools::GetPluvexCoordinatesModeFromStr(v.Text(u"CoordinatesMode"), nvXCM_Twips);
    Field.ZoneArea = TnvPluvexTools::ParsePluvexZoneStr(v.Text(u"ZoneArea"));
    Field.ExtractionType =
        TnvPluvexTools::GetPluvexPluvexTypeFromStr(v.Text(u"ExtractionType"), nvXXT_None);
    Field.ExtractionZone = TnvPluvexTools::ParsePluvexZoneStr(v.Text(u"ExtractionZone"));
    Field.RelZoneAnchorPoint = TnvPluvexTools::ParsePluvexPointStr(v.Text(u"RelZoneAnchorPoint"));
    Field.ZonePage = v.Int(u"ZonePage", 0);
    Field.OrgZonePage = Field.ZonePage;
    Field.Keywords = v.Text(u"Keywords");
    Field.KeywordAccuracy = v.Int(u"KeywordAccuracy", 90);
    Field.KeywordExclusions = v.Text(u"KeywordExclusions");
    Field.SearchAlgorithm = TnvPluvexTools::GetPluvexSearchAlgorithmFromStr(
        v.Text(u"SearchAlgorithm"), nvXSA_norvikPatternMatching);
    Field.ExtractRegEx = v.Text(u"RegularExpression");
    Field.VerifyRegEx = v.Text(u"VerifyRegEx");
    Field.ScriptName = v.Text(u"ScriptName");
    Field.Relevance = v.Int(u"Relevance", 0);
    Field.ClassifyMethod =
        TnvPluvexTools::GetPluvexClassifyMethodFromStr(v.Text(u"ClassifyMethod"), nvXCM_Bayes);
    Field.ClassifyAccuracy = v.Int(u"ClassifyAccuracy", 90);
    Field.SplitEvent =
        TnvPluvexTools::GetPluvexSplitEventFromStr(v.Text(u"SplitEvent"), nvXSE_OnChange);
    // A text that names no value (an empty one included) reads as optional.
    Field.TrainingRelevance =
        TnvTypes::StringToEnumDef(v.Text(u"TrainingRelevance"), nvXTR_Optional, StringView());

    // These values come from the field scheme. They are reset here because ApplyFieldScheme
    // returns without touching them when no scheme or no entry for the field is found.
    Field.SchemeReference = Field.Mandatory = Field.Numeric = false;
    Field.SendToExtCompiler = Field.TrainingKeyField = Field.Trainable = false;
    Field.ExternalField.clear();
    Field.SimpleFormat.clear();
    Field.ExtCharset.clear();
    Field.BoolTrue.clear();
    Field.BoolFalse.clear();
    Field.DefaultValue.clear();
    Field.MinLength = Field.MaxLength = 0;
    Field.QuoteWarn = 0;
    Field.SchemeFieldType = nvSFT_Editbox;
    Field.Decimals = 4;

    // A first choice from the field's own data type, which stands if no scheme entry applies.
    // nvDT_Number_Integer gives nvFDT_Numeric, for example, while a number type other than integer
    // and float gives text.
    switch (TnvPageCompilerClasses::GetCommonDataTypeFromSubDataType(Field.DataFieldType)) {
    case nvMT_Number:
        Field.DataType = Field.DataFieldType == nvDT_Number_Float     ? nvFDT_Float
                         : Field.DataFieldType == nvDT_Number_Integer ? nvFDT_Numeric
                                                                      : nvFDT_Text;
        break;
    case nvMT_Boolean:
        Field.DataType = nvFDT_Boolean;
        break;
    case nvMT_DateTime:
        Field.DataType = nvFDT_Date;
        break;
    default:
        Field.DataType = nvFDT_Text;
    }
    // An OMR zone makes the field boolean whatever its data type says; only a scheme entry can
    // still change this.
    if (Field.ZoneType == nvXZT_OMR_Rectangle || Field.ZoneType == nvXZT_OMR_Oval)
        Field.DataType = nvFDT_Boolean;

    // The keywords are kept as stored, tags included, before the tags are replaced, so both the
    // stored and the resolved form remain at hand.
    Field.StoredKeywords.Loaded = true;
    Field.StoredKeywords.Keywords = Field.Keywords;
    Field.StoredKeywords.KeywordExclusions = Field.KeywordExclusions;
    // In design mode the tags stay in the keywords, and the resolved copies below then equal the
    // stored ones.
    if (!FDesignMode) {
        const bool refers = Field.Keywords.find(u"<Resource>") != String::npos ||
                            Field.KeywordExclusions.find(u"<Resource>") != String::npos;
        // Resources() is called only when one of the two texts holds a tag, so a project without
        // such references doesn't ask for them here.
        if (refers) {
            Resources();
            ResolveResource(Field.Keywords);
            ResolveResource(Field.KeywordExclusions);
        }
    }
    Field.StoredKeywords.ResolvedKeywords = Field.Keywords;
    Field.StoredKeywords.ResolvedKeywordExclusions = Field.KeywordExclusions;

    // Split after the tags are replaced, so a resource of several lines gives one keyword for each
    // non-empty line.
    Field.KeywordList = forms_lines(Field.Keywords);
    if (Field.Scope == nvXFS_Position) {
        TnvTableColumn *column = nullptr;
        // The column is found by field name and must have been added earlier, as
        // LoadTableSchemeField does. A position field without a column keeps its keywords in its
        // own list only.
        if (FProject.PageCompilerSettings().TableColumns().TryGetValue(Field.Name, column) &&
            column)
            for (const String &k : Field.KeywordList)
                column->MasterKeyWords().Add(k);
    }
    Field.KeywordExcList = forms_lines(Field.KeywordExclusions);

    // Both sides must be 0: a zone of width 0 and height 30 keeps its position and its coordinates
    // mode, while one of 0 by 0 loses its position and becomes dynamic.
    if (Field.ZoneArea.Width == 0 && Field.ZoneArea.Height == 0) {
        Field.ZoneArea.Left = Field.ZoneArea.Top = 0;
        Field.ZoneArea.Width = Field.ZoneArea.Height = 0;
        Field.CoordinatesMode = nvXCM_Dynamic;
    }
    // Has to come last: it overwrites the defaults and the data type set above.
    ApplyFieldScheme(Field);
}

// The scope picks the scheme: header fields use the project's header scheme, position fields its
// table scheme, other scopes none. The matching index and scheme key must be filled before fields
// load.
void TnvPluvexProjectLoader::ApplyFieldScheme(TnvPluvexField &Field) {
    const TnvSubtreeIndex *index = nullptr;
    String key;
    if (Field.Scope == nvXFS_Header) {
        if (!FProject.HeaderFieldScheme.empty()) {
            index = &FHeaderIndex;
            key = FHeaderSchemeKey;
        }
    } else if (Field.Scope == nvXFS_Position && !FProject.Table.Scheme.empty()) {
        index = &FTableIndex;
        key = FTableSchemeKey;
    }
    if (!index)
        return;
    // The entry is looked up by the field's name below the scheme key. Without one the field keeps
    // LoadField's values, and SchemeReference stays false.
    const TConfigValueNode *node = index->Find(key + u"/" + Field.Name);
    if (!node)
        return;
    const TnvNodeValues v(&node->Properties);
    Field.SchemeReference = true;
    Field.ExternalField = v.Text(u"ExternalField");
    Field.Mandatory = v.Bool(u"Mandatory", false);
    Field.MinLength = v.Int(u"MinLength", 0);
    Field.MaxLength = v.Int(u"MaxLength", 0);
    Field.Numeric = v.Bool(u"Numeric", false);
    Field.SimpleFormat = v.Text(u"SimpleFormat");
    // The scheme's charset is kept apart from Field.Charset, which holds the one from the form.
    // The same goes for "Value" below: here it is the default value, in the form's node the fixed
    // value.
    Field.ExtCharset = v.Text(u"Charset");
    Field.SchemeFieldType = forms_scheme_type(v.Int(u"FieldType", 0));
    Field.QuoteWarn = v.Real(u"QuoteWarn", 0);
    // Trimmed, so a text of mere blanks counts as empty when the checkbox type is chosen below.
    Field.BoolTrue = Trim(v.Text(u"CheckBoxTrue"));
    Field.BoolFalse = Trim(v.Text(u"CheckBoxFalse"));
    Field.SendToExtCompiler = v.Bool(u"SendToExtPluvexCompiler", false);
    Field.TrainingKeyField = v.Bool(u"TrainingKeyField", false);
    Field.DefaultValue = v.Text(u"Value");
    // Between 0 and 6 decimals: a negative number counts as none.
    Field.Decimals = std::clamp(v.Int(u"Decimals", 4), 0, 6);
    Field.Trainable = v.Bool(u"Trainable", false);
    const String enhanced = UpperCaseW(v.Text(u"EnhancedFieldType"));
    // Replaces the data type LoadField derived. The enhanced type counts only for edit and memo
    // boxes: "currency" on an edit box gives nvFDT_Currency, on a date box it is ignored.
    switch (Field.SchemeFieldType) {
    case nvSFT_Editbox:
    case nvSFT_Memobox:
        Field.DataType = forms_enhanced_type(enhanced);
        break;
    case nvSFT_Checkbox:
        // A checkbox is boolean only if neither text is set; with BoolTrue "X" and BoolFalse empty
        // it is a text field.
        Field.DataType =
            Field.BoolTrue.empty() && Field.BoolFalse.empty() ? nvFDT_Boolean : nvFDT_Text;
        break;
    case nvSFT_Datebox:
        Field.DataType = nvFDT_Date;
        break;
    default:
        Field.DataType = nvFDT_Text;
    }
}

// Fills a field and its header entry from one node of the table scheme and registers the matching
// table column. The field is named by "TechnicalName", not by the node's name.
void TnvPluvexProjectLoader::LoadTableSchemeField(const TConfigValueNode *Node,
                                                  TnvPluvexField &Field,
                                                  TnvMetaTableDataHeaderField &Header) {
    if (!Node)
        return; // an inactive field and an empty header entry
    const TnvNodeValues v(&Node->Properties);
    Field.Active = true;
    Field.Scope = nvXFS_Position;
    Field.SchemeReference = true;
    Field.Name = v.Text(u"TechnicalName");
    Field.ExternalField = v.Text(u"ExternalField");
    Field.Mandatory = v.Bool(u"Mandatory", false);
    Field.MinLength = v.Int(u"MinLength", 0);
    Field.MaxLength = v.Int(u"MaxLength", 0);
    Field.Numeric = v.Bool(u"Numeric", false);
    Field.SimpleFormat = v.Text(u"SimpleFormat");
    Field.ExtCharset = v.Text(u"Charset");
    Field.SchemeFieldType = forms_scheme_type(v.Int(u"FieldType", 0));
    Field.QuoteWarn = v.Real(u"QuoteWarn", 0);
    Field.BoolTrue = v.Text(u"CheckBoxTrue");
    Field.BoolFalse = v.Text(u"CheckBoxFalse");
    Field.Trainable = v.Bool(u"Trainable", false);
    Field.Decimals = 0;
    const String enhanced = UpperCaseW(v.Text(u"EnhancedFieldType"));
    // Not the same choice as in ApplyFieldScheme: here a memo box gives text whatever its enhanced
    // type, and a checkbox is boolean even with texts for true and false.
    switch (Field.SchemeFieldType) {
    case nvSFT_Editbox:
        Field.DataType = forms_enhanced_type(enhanced);
        break;
    case nvSFT_Checkbox:
        Field.DataType = nvFDT_Boolean;
        break;
    case nvSFT_Datebox:
        Field.DataType = nvFDT_Date;
        break;
    default:
        Field.DataType = nvFDT_Text;
    }
    // Filled after the switch because VarType is derived from the data type chosen there.
    Header.Name = Field.Name;
    Header.ExtName = Field.ExternalField;
    Header.VarType = TnvTypes::GetVarTypeFromFieldDataType(Field.DataType);
    // The column goes in under the header name, the key by which LoadField later looks it up to
    // add keywords.
    FProject.PageCompilerSettings().TableColumns().AddColumn(
        Header.Name, TnvPageCompilerClasses::GetCommonDataTypeFromVarType(Header.VarType), true);
}

} // namespace nv::pluvex_storage
