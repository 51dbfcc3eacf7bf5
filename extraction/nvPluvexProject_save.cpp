// Saving Pluvex projects into the configuration tree: one transaction per project, so that a
// failure leaves the stored project and the change flag as they were.
#include "config/nvBase64.h"
#include "extraction/nvPluvexProject_storage.h"
#include "foundation/nvCase.h"
#include "foundation/nvExceptions.h"
#include "foundation/nvStrings.h"
#include "foundation/nvTypes_enums.h"
#include "foundation/nvUnicode.h"

#include <algorithm>

namespace nv {

using namespace pluvex_storage;

namespace {

// The error that ends a save before anything is written.
struct SaveInvalidName {
    // Not derived from std::exception, so the general handler in SaveProject does not catch it;
    // save_check_names has to run inside the try block that names this type.
    String Text;
};

void save_check_name(const char16_t *What, const String &Name) {
    // Names are joined into keys with "/" between them. A field named "a/b" would address a node
    // one level deeper, and since save_delete removes whole subtrees, a wrong key could take
    // unrelated nodes with it.
    if (!IsValidNodeName(Name))
        throw SaveInvalidName{u"invalid " + String(What) + u" name \"" + Name + u"\""};
}

// Every name a save addresses: the project's, each form's and each field's (and the names
// they had before a rename).
void save_check_names(const TnvPluvexProject &Project) {
    save_check_name(u"project", Project.Name);
    // Inactive forms and fields are checked as well, because their nodes are addressed too when
    // they are deleted.
    for (const auto &form : Project.Forms) {
        save_check_name(u"form", form.Name);
        // An empty BackupName means there is no earlier name to address. It has to be skipped
        // here, since the name check refuses an empty text.
        if (!form.BackupName.empty())
            save_check_name(u"form", form.BackupName);
        for (const auto &field : form.Fields) {
            save_check_name(u"field", field.Name);
            if (!field.BackupName.empty())
                save_check_name(u"field", field.BackupName);
        }
    }
}

// Collects the properties of one node in call order. Each adder returns the object itself, so
// calls can be chained, and List then goes to SetNodeProperties in one call. A name added twice is
// kept twice.
class SaveProps {
public:
    SaveProps &Text(const char16_t *Name, const String &Value) {
        return Add(Name, Variant(Value), TDataTypeStr());
    }
    SaveProps &Bool(const char16_t *Name, bool Value) {
        return Add(Name, Variant(Value), TDataTypeStr());
    }
    SaveProps &Int(const char16_t *Name, int32_t Value) {
        return Add(Name, Variant(Value), TDataTypeStr());
    }
    // Bytes as Base64 in one line, stored as "BINARY".
    SaveProps &Binary(const char16_t *Name, const RawByteString &Value) {
        // Base64 gives plain ASCII, so the bytes survive being stored as text: the three bytes
        // "abc" become "YWJj".
        return Add(Name, Variant::FromAnsiString(TnvBase64::StrToBase64(Value, false)), u"BINARY");
    }
    SaveProps &Add(const String &Name, const Variant &Value, const TDataTypeStr &Type) {
        TProperty p;
        p.Name = Name;
        p.Value = Value;
        p.DataType = Type;
        List.push_back(std::move(p));
        return *this;
    }
    TProperties List;
};

// The four members count as one value. If the caller changes only ImageQuality, the comparison
// fails and save_form_values takes the whole background from the record, the file data included.
bool save_same_background(const TnvPluvexBackgroundForm &a, const TnvPluvexBackgroundForm &b) {
    return a.FileName == b.FileName && a.FormData == b.FormData &&
           a.DeleteEmptyPDFFrames == b.DeleteEmptyPDFFrames && a.ImageQuality == b.ImageQuality;
}

bool save_same_anchors(const TnvPluvexFormAnchors &a, const TnvPluvexFormAnchors &b) {
    // The form of std::equal with both ends gives false for lists of different length instead of
    // reading past the shorter one. Order counts: the same anchors in another sequence are a
    // change.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const TnvPluvexFormAnchor &x, const TnvPluvexFormAnchor &y) {
                          return x.Text == y.Text && x.Zone.Left == y.Zone.Left &&
                                 x.Zone.Top == y.Zone.Top && x.Zone.Right == y.Zone.Right &&
                                 x.Zone.Bottom == y.Zone.Bottom;
                      });
}

// What a form's node gets: a member the caller changed after the load from the record, any
// other from the form's own node (a child form shows its ancestor's values after a load).
TnvPluvexFormOwnValues save_form_values(const TnvPluvexFormDefinition &Form) {
    // Starts with the record's values; the comparisons below put back the node's own value for
    // each member that still equals what the load showed.
    TnvPluvexFormOwnValues r{Form.Id, Form.Description, Form.Script, Form.BackgroundForm,
                             Form.Anchors};
    // Without a load there is nothing to compare with, so a newly added form is written just as
    // the record has it.
    if (!Form.StoredLoaded)
        return r;
    const TnvPluvexFormOwnValues &own = Form.StoredOwn, &loaded = Form.StoredResolved;
    if (Form.Id == loaded.Id)
        r.Id = own.Id;
    // Example: the child's node holds no description and the load showed the ancestor's "Invoice".
    // While the record still says "Invoice", the empty own text is written; otherwise the child
    // would get a copy and no longer follow its ancestor.
    if (Form.Description == loaded.Description)
        r.Description = own.Description;
    if (Form.Script == loaded.Script)
        r.Script = own.Script;
    if (save_same_background(Form.BackgroundForm, loaded.BackgroundForm))
        r.BackgroundForm = own.BackgroundForm;
    if (save_same_anchors(Form.Anchors, loaded.Anchors))
        r.Anchors = own.Anchors;
    return r;
}

// A failed tree operation under RaiseExceptions raises; one that merely reports False with a
// message (a rename onto a taken name) ends the save here.
void save_check(TnvConfigManager &Tree, bool Ok) {
    // A False with an empty Message passes as no failure, so both conditions are needed.
    if (!Ok && !Tree.Message.empty())
        throw Exception(Tree.Message.Get());
}

// Writes the full set of properties, not just the changed ones, because save_form may have deleted
// the field's node right before.
void save_field(TnvConfigManager &Tree, const String &Key, const TnvPluvexField &F) {
    const auto &stored = F.StoredKeywords;
    // An untouched keyword text goes back in its stored form, not the resolved one, so that saving
    // does not replace a resource reference with the text it stood for at load time. An edited
    // text is written as it is.
    const String keywords =
        stored.Loaded && F.Keywords == stored.ResolvedKeywords ? stored.Keywords : F.Keywords;
    const String exclusions =
        stored.Loaded && F.KeywordExclusions == stored.ResolvedKeywordExclusions
            ? stored.KeywordExclusions
            : F.KeywordExclusions;
    SaveProps p;
    p.Text(u"Description", F.Description)
        .Text(u"Value", F.FixedValue)
        .Text(u"FieldType", TnvPluvexTools::GetPluvexFieldTypeStr(F.FieldType))
        .Text(u"DataType", TnvPluvexTools::GetPluvexDataFieldTypeStr(F.DataFieldType))
        .Text(u"UserDataType", F.DataUserFieldType)
        .Text(u"BusinessType", TnvPluvexTools::GetPluvexBusinessFieldTypeStr(F.BusinessFieldType))
        .Text(u"Scope", TnvPluvexTools::GetPluvexFieldScopeStr(F.Scope))
        .Text(u"ZoneType", TnvPluvexTools::GetPluvexZoneTypeStr(F.ZoneType))
        .Text(u"ZoneAccuracy", TnvPluvexTools::GetPluvexZoneAccuracyStr(F.ZoneAccuracy))
        .Text(u"ZoneArea", TnvPluvexTools::GetPluvexZoneStr(F.ZoneArea))
        .Int(u"ZonePage", F.ZonePage)
        .Text(u"CoordinatesMode", TnvPluvexTools::GetPluvexCoordinatesModeStr(F.CoordinatesMode))
        .Int(u"Relevance", F.Relevance)
        .Text(u"Keywords", keywords)
        .Int(u"KeywordAccuracy", F.KeywordAccuracy)
        .Text(u"KeywordExclusions", exclusions)
        .Text(u"SearchAlgorithm",
              TnvPluvexTools::GetPluvexSearchAlgorithmTypeStr(F.SearchAlgorithm))
        .Text(u"ExtractionType", TnvPluvexTools::GetPluvexPluvexTypeStr(F.ExtractionType))
        .Text(u"ExtractionZone", TnvPluvexTools::GetPluvexZoneStr(F.ExtractionZone))
        .Text(u"RelZoneAnchorPoint", TnvPluvexTools::GetPluvexPointStr(F.RelZoneAnchorPoint))
        .Text(u"RegularExpression", F.ExtractRegEx)
        .Text(u"VerifyRegEx", F.VerifyRegEx)
        .Text(u"ScriptName", F.ScriptName)
        .Text(u"VerifierString", F.VerifierString)
        .Text(u"TapSearchString", F.TapSearchString)
        .Text(u"Charset", F.Charset)
        .Text(u"ClassifyMethod", TnvPluvexTools::GetPluvexClassifyMethodTypeStr(F.ClassifyMethod))
        .Int(u"ClassifyAccuracy", F.ClassifyAccuracy)
        .Text(u"SplitEvent", TnvPluvexTools::GetPluvexSplitEventStr(F.SplitEvent))
        .Text(u"TrainingRelevance", TnvTypes::EnumToString(F.TrainingRelevance, false, false));
    save_check(Tree, Tree.SetNodeProperties(Key, p.List));
}

// Deletes a node with everything below it; a node that is not there is no failure.
void save_delete(TnvConfigManager &Tree, const String &Key) {
    save_check(Tree, Tree.DeleteConfigTree(Key));
}

void save_form(TnvConfigManager &Tree, const String &ProjectKey, TnvPluvexFormDefinition &Form) {
    // Built from the new name, so SaveProject must have renamed the node before this runs.
    const String formKey = ProjectKey + u"Forms/" + Form.Name + u"/";
    const TnvPluvexFormOwnValues values = save_form_values(Form);
    SaveProps p;
    p.Text(u"Id", Utf8ToString(values.Id.Str()))
        .Text(u"Description", values.Description)
        .Text(u"Parent", Form.ParentFormDefinition)
        .Text(u"Script", values.Script)
        .Text(u"BgFormFile", values.BackgroundForm.FileName)
        .Binary(u"BgFormData", values.BackgroundForm.FormData)
        .Bool(u"DeleteEmptyPDFFrames", values.BackgroundForm.DeleteEmptyPDFFrames)
        .Int(u"ImageFormQuality", values.BackgroundForm.ImageQuality);
    save_check(Tree, Tree.SetNodeProperties(formKey, p.List));

    // Tells whether another active field now uses Name, ignoring case. Except is compared by
    // address, so the field being handled does not count itself. Example: A was renamed to B and C
    // to A; the node A now belongs to the former C and must not be deleted on behalf of B.
    const auto activeNamed = [&](const String &Name, const TnvPluvexField *Except) {
        const String upper = UpperCaseW(Name);
        return std::any_of(Form.Fields.begin(), Form.Fields.end(), [&](const TnvPluvexField &f) {
            return &f != Except && f.Active && UpperCaseW(f.Name) == upper;
        });
    };
    for (const TnvPluvexField &f : Form.Fields) {
        const String fieldKey = formKey + u"Fields/" + f.Name + u"/";
        const bool renamed = !f.BackupName.empty() && f.BackupName != f.Name;
        if (!f.Active) {
            save_delete(Tree, fieldKey);
            // A renamed field that was then disabled is stored under its old name.
            if (renamed && !activeNamed(f.BackupName, &f))
                save_delete(Tree, formKey + u"Fields/" + f.BackupName + u"/");
            continue;
        }
        // A rename alone makes a field changed: its node must move.
        if (!f.Changed && !renamed)
            continue;
        // The old node goes before the new one is written. If only the case of the name changed,
        // or the name is the same, both keys may mean one node, and the opposite order would
        // delete what was just stored.
        if (!f.BackupName.empty() && !activeNamed(f.BackupName, &f))
            save_delete(Tree, formKey + u"Fields/" + f.BackupName + u"/");
        save_field(Tree, fieldKey, f);
    }

    const String anchorsKey = formKey + u"Anchors/";
    // Anchors are named by their index, so writing alone would not remove surplus ones: going from
    // five to three would leave those of index 3 and 4 behind.
    save_delete(Tree, anchorsKey);
    if (!values.Anchors.empty()) {
        SaveProps a;
        for (size_t i = 0; i < values.Anchors.size(); ++i) {
            const TnvPluvexFormAnchor &anchor = values.Anchors[i];
            a.Text(TnvStrings::FillIntNullW(static_cast<int64_t>(i), 3).c_str(),
                   u"[" + Utf8ToString(TnvTypes::RectToStr(anchor.Zone)) + u"]" + anchor.Text);
        }
        save_check(Tree, Tree.SetNodeProperties(anchorsKey, a.List));
    }
}

} // namespace

bool TnvPluvexTools::SaveProject(TnvPluvexProject &Project) {
    if (Project.ReadOnly)
        return false;
    try {
        // Checked before the tree is opened, so a bad name costs no connection and no transaction.
        save_check_names(Project);
    } catch (const SaveInvalidName &e) {
        Message = u"unable to save Pluvex project (" + e.Text + u")";
        return false;
    }
    TnvConfigManager tree(true, String(), u"nv_configuration");
    tree.CacheEnabled = true;
    tree.BackupChanges = BackupChanges;
    tree.RaiseExceptions = true;
    if (!tree.IsConnected())
        return false;
    const String projectKey = ProjectKey(Project.Name);
    // Points into Project.Forms, so no form may be added or removed until the loop after the
    // commit has run.
    std::vector<TnvPluvexFormDefinition *> renamed;
    try {
        // Lives inside the try block, so an exception destroys the uncommitted transaction before
        // the handler builds Message.
        TnvConfigManager::Transaction tx(tree);
        SaveProps p;
        p.Bool(u"Active", Project.Active).Text(u"Name", Project.Name).Text(u"Notes", Project.Notes);
        save_check(tree, tree.SetNodeProperties(projectKey, p.List));
        SaveProps t;
        t.Text(u"FileName", Project.Template.FileName)
            .Binary(u"RAWData", Project.Template.RAWData)
            .Binary(u"XMLData", Project.Template.XMLData)
            .Binary(u"CompilerData", Project.Template.CompilerData)
            .Binary(u"ViewData", Project.Template.ViewData);
        save_check(tree, tree.SetNodeProperties(projectKey + u"Template", t.List));
        tx.Check();

        for (TnvPluvexFormDefinition &form : Project.Forms) {
            // The rename moves the form's node with everything below it. This has to come first,
            // since save_form skips unchanged fields and relies on their nodes already being under
            // the new name. A new form has an empty BackupName and nothing to move.
            if (form.Name != form.BackupName && !form.BackupName.empty()) {
                save_check(tree, tree.RenameKey(projectKey + u"Forms/" + form.BackupName + u"/",
                                                form.Name));
                renamed.push_back(&form);
            }
            if (!form.Active) {
                // A form both renamed and disabled was moved just above, so its stored node is
                // found under the new name.
                save_delete(tree, projectKey + u"Forms/" + form.Name + u"/");
                continue;
            }
            save_form(tree, projectKey, form);
            tx.Check();
        }
        // Set within the transaction, so the change mark becomes visible only together with the
        // data it announces.
        save_check(tree, tree.SetSpecificDatabaseChangeState(kChangeFlag));
        tx.Commit();
    } catch (const std::exception &e) {
        Message =
            u"unable to save Pluvex project (" + ErrorText(e) + u" / " + tree.Message.Get() + u")";
        return false;
    }
    // Only a committed save moves the forms' names.
    for (TnvPluvexFormDefinition *form : renamed)
        form->BackupName = form->Name;
    return true;
}

bool TnvPluvexTools::SaveProjects(TnvPluvexProjects &Projects) {
    bool ok = true;
    for (const auto &entry : Projects) {
        TnvPluvexProject *project = entry.second;
        // Read-only projects are skipped here because SaveProject returns false for them, which
        // would count as a failure.
        if (!project || project->ReadOnly)
            continue;
        // Each project has its own transaction and a failure does not stop the loop: if the second
        // of three fails, the first and third are stored and the result is false. Message then
        // holds the last error text set, without telling how many projects failed.
        if (!SaveProject(*project))
            ok = false;
    }
    return ok;
}

} // namespace nv
