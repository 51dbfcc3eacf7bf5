// Forms and fields of a project, edited in memory by name or index.
#include "extraction/nvPluvexTools.h"

#include "system/nvFiles.h"
#include "system/nvToolsEvo2.h"

namespace nv {

// Keeps a project's forms and their fields as plain lists in memory, where a form or field number
// is its position in the list. Names are turned into positions by the first exact match, and -1
// means not found. The adding and option-setting calls go through FormOnTheWay and FieldOnTheWay,
// which create what is missing, and turn exceptions into a false result. The rename and disable
// calls create nothing and reject a bad position. Disabling only clears the Active flag, so
// positions handed out earlier stay valid.
int32_t TnvPluvexTools::GetPluvexFormDefinitionId(const String &FormName,
                                                  const TnvPluvexProject &Project) {
    for (size_t i = 0; i < Project.Forms.size(); ++i)
        if (Project.Forms[i].Name == FormName)
            return static_cast<int32_t>(i);
    return -1;
}

// ActiveOnly decides whether disabled fields count. With two fields named A, the first disabled
// and the second active, true gives 1 and false gives 0. The Active flag of the form itself is not
// looked at, and an unknown form gives -1 just as an unknown field does.
int32_t TnvPluvexTools::GetPluvexFieldDefinitionId(const String &FormName, const String &FieldName,
                                                   bool ActiveOnly,
                                                   const TnvPluvexProject &Project) {
    const int32_t form = GetPluvexFormDefinitionId(FormName, Project);
    if (form < 0)
        return -1;
    const auto &fields = Project.Forms[static_cast<size_t>(form)].Fields;
    for (size_t i = 0; i < fields.size(); ++i)
        if (fields[i].Name == FieldName && (!ActiveOnly || fields[i].Active))
            return static_cast<int32_t>(i);
    return -1;
}

// Adds a form or overwrites the one with this name. An existing form keeps its Id and its Fields,
// but is made active again and takes all the other values from the arguments, empty ones included.
bool TnvPluvexTools::AddPluvexFormDefinition(const String &FormName, const String &Description,
                                             const String &Parent, const String &Script,
                                             const String &BackgroundForm,
                                             bool DeleteEmptyPDFFrames, int32_t ImageQuality,
                                             TnvPluvexProject &Project) {
    try {
        int32_t index = GetPluvexFormDefinitionId(FormName, Project);
        if (index < 0) {
            TnvPluvexFormDefinition form;
            // The Id is made before the form joins the list, so a failure in CreateId leaves the
            // project as it was.
            form.Id = TnvTools::CreateId();
            Project.Forms.push_back(std::move(form));
            // The new form is the last one: with three forms before, the size is now 4 and the
            // index 3.
            index = static_cast<int32_t>(Project.Forms.size()) - 1;
        }
        TnvPluvexFormDefinition &form = Project.Forms[static_cast<size_t>(index)];
        form.Active = true;
        form.Name = FormName;
        form.Description = Description;
        form.ParentFormDefinition = Parent;
        form.Script = Script;
        form.BackgroundForm.FileName = BackgroundForm;
        form.BackgroundForm.DeleteEmptyPDFFrames = DeleteEmptyPDFFrames;
        form.BackgroundForm.ImageQuality = ImageQuality;
        // The old content goes first, so a form that loses its background file, or whose file is
        // missing, does not keep the data of the earlier one.
        form.BackgroundForm.FormData.clear();
        // A background that is missing or cannot be loaded is no failure: FileName is kept,
        // FormData stays empty and the call still returns true. The clear after a failed load
        // drops whatever was read so far.
        if (!BackgroundForm.empty() && TnvFiles::FileExists(BackgroundForm) &&
            !TnvFiles::LoadFileToString(BackgroundForm, form.BackgroundForm.FormData))
            form.BackgroundForm.FormData.clear();
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

// Returns the form with this name, creating an empty active one if needed. A form that is found is
// returned as it is, even when disabled. The reference points into Project.Forms, so it must not
// be used after another form is added.
TnvPluvexFormDefinition &TnvPluvexTools::FormOnTheWay(const String &FormName,
                                                      TnvPluvexProject &Project) {
    int32_t index = GetPluvexFormDefinitionId(FormName, Project);
    if (index < 0) {
        AddPluvexFormDefinition(FormName, String(), String(), String(), String(), false, 90,
                                Project);
        // AddPluvexFormDefinition reports failure by its result, which is not used here. The
        // second lookup shows whether the form exists, and the throw hands the failure to the try
        // block of the caller.
        index = GetPluvexFormDefinitionId(FormName, Project);
        if (index < 0)
            throw std::runtime_error("form not created");
    }
    return Project.Forms[static_cast<size_t>(index)];
}

// Returns the first field with this name, active or not and unchanged, or appends a new active
// one. The reference is good only until Form.Fields grows again.
TnvPluvexField &TnvPluvexTools::FieldOnTheWay(TnvPluvexFormDefinition &Form,
                                              const String &FieldName) {
    for (auto &field : Form.Fields)
        if (field.Name == FieldName)
            return field;
    TnvPluvexField field;
    field.CoordinatesMode = nvXCM_Twips;
    field.Active = true;
    field.Name = FieldName;
    Form.Fields.push_back(std::move(field));
    return Form.Fields.back();
}

// Options is a copy, so a caller may pass a form of the same project even though FormOnTheWay can
// grow the list. Options.Fields is not taken over: the form keeps its own fields.
bool TnvPluvexTools::SetPluvexFormOptions(const String &FormName, TnvPluvexFormDefinition Options,
                                          TnvPluvexProject &Project) {
    try {
        TnvPluvexFormDefinition &form = FormOnTheWay(FormName, Project);
        form.Active = true;
        form.Id = Options.Id;
        // The name comes from Options, not from FormName. Calling with FormName A and Options.Name
        // B renames form A to B, and an empty Options.Name leaves the form nameless.
        form.Name = Options.Name;
        form.Description = Options.Description;
        form.ParentFormDefinition = Options.ParentFormDefinition;
        form.Script = Options.Script;
        // Copied whole, FormData included. Unlike AddPluvexFormDefinition, nothing is read from
        // disk here.
        form.BackgroundForm = Options.BackgroundForm;
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

bool TnvPluvexTools::ChangePluvexFormName(int32_t FormId, const String &NewFormName,
                                          TnvPluvexProject &Project) {
    if (FormId < 0 || static_cast<size_t>(FormId) >= Project.Forms.size())
        return false;
    Project.Forms[static_cast<size_t>(FormId)].Name = NewFormName;
    return true;
}

bool TnvPluvexTools::AddPluvexFieldDefinition(const String &FormName, const String &FieldName,
                                              const String &Description,
                                              TnvPluvexProject &Project) {
    try {
        TnvPluvexField &field = FieldOnTheWay(FormOnTheWay(FormName, Project), FieldName);
        field.Active = true;
        field.Name = FieldName;
        field.Description = Description;
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

// Returns a copy, so changes must go back through SetPluvexFieldOptions. Asking for an unknown
// form or field creates it in the project, which makes this more than a read.
TnvPluvexField TnvPluvexTools::GetPluvexFieldOptions(const String &FormName,
                                                     const String &FieldName,
                                                     TnvPluvexProject &Project) {
    try {
        TnvPluvexFormDefinition &form = FormOnTheWay(FormName, Project);
        for (const auto &field : form.Fields)
            if (field.Name == FieldName)
                return field;
        TnvPluvexField &field = FieldOnTheWay(form, FieldName);
        field.Description.clear();
        return field;
    } catch (const std::exception &) {
        // A failure cannot be told by the return type; the caller gets a field without the
        // requested name, in twips.
        TnvPluvexField field;
        field.CoordinatesMode = nvXCM_Twips;
        return field;
    }
}

// Copies the options one by one, because some members follow the edit and not Options: the field
// always ends active, marked Changed and no longer inherited. BackupName is not touched, even when
// Options.Name renames the field.
bool TnvPluvexTools::SetPluvexFieldOptions(const String &FormName, const String &FieldName,
                                           TnvPluvexField Options, TnvPluvexProject &Project) {
    try {
        TnvPluvexField &f = FieldOnTheWay(FormOnTheWay(FormName, Project), FieldName);
        f.Active = true;
        f.Changed = true;
        f.IsInherited = false;
        f.Name = Options.Name;
        f.Description = Options.Description;
        f.FixedValue = Options.FixedValue;
        f.FieldType = Options.FieldType;
        f.Scope = Options.Scope;
        f.ZoneType = Options.ZoneType;
        f.ZoneAccuracy = Options.ZoneAccuracy;
        f.ZoneArea = Options.ZoneArea;
        f.ZonePage = Options.ZonePage;
        f.CoordinatesMode = Options.CoordinatesMode;
        f.ClassifyMethod = Options.ClassifyMethod;
        f.ClassifyAccuracy = Options.ClassifyAccuracy;
        f.Relevance = Options.Relevance;
        f.Keywords = Options.Keywords;
        f.KeywordAccuracy = Options.KeywordAccuracy;
        f.KeywordExclusions = Options.KeywordExclusions;
        f.SearchAlgorithm = Options.SearchAlgorithm;
        f.ExtractionType = Options.ExtractionType;
        f.ExtractionZone = Options.ExtractionZone;
        f.RelZoneAnchorPoint = Options.RelZoneAnchorPoint;
        f.ExtractRegEx = Options.ExtractRegEx;
        f.VerifyRegEx = Options.VerifyRegEx;
        f.Charset = Options.Charset;
        f.Verifier = Options.Verifier;
        f.VerifierString = Options.VerifierString;
        f.TapSearchString = Options.TapSearchString;
        f.ScriptName = Options.ScriptName;
        f.SplitEvent = Options.SplitEvent;
        f.TrainingRelevance = Options.TrainingRelevance;
        f.BusinessFieldType = Options.BusinessFieldType;
        f.DataFieldType = Options.DataFieldType;
        f.DataUserFieldType = Options.DataUserFieldType;
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

bool TnvPluvexTools::ChangePluvexFieldName(int32_t FormId, int32_t FieldId,
                                           const String &NewFieldName, TnvPluvexProject &Project) {
    if (FormId < 0 || static_cast<size_t>(FormId) >= Project.Forms.size())
        return false;
    auto &fields = Project.Forms[static_cast<size_t>(FormId)].Fields;
    if (FieldId < 0 || static_cast<size_t>(FieldId) >= fields.size())
        return false;
    TnvPluvexField &field = fields[static_cast<size_t>(FieldId)];
    // Only the last name is kept: renaming A to B and then to C leaves B in BackupName.
    field.BackupName = field.Name;
    field.Name = NewFieldName;
    return true;
}

bool TnvPluvexTools::DisablePluvexFormDefinition(const String &FormName,
                                                 TnvPluvexProject &Project) {
    // An unknown name arrives as -1, which the overload by index rejects with false.
    return DisablePluvexFormDefinition(GetPluvexFormDefinitionId(FormName, Project), Project);
}

bool TnvPluvexTools::DisablePluvexFormDefinition(int32_t FormId, TnvPluvexProject &Project) {
    if (FormId < 0 || static_cast<size_t>(FormId) >= Project.Forms.size())
        return false;
    Project.Forms[static_cast<size_t>(FormId)].Active = false;
    return true;
}

bool TnvPluvexTools::DisablePluvexFieldDefinition(const String &FormName, const String &FieldName,
                                                  TnvPluvexProject &Project) {
    const int32_t form = GetPluvexFormDefinitionId(FormName, Project);
    return DisablePluvexFieldDefinition(
        form, GetPluvexFieldDefinitionId(FormName, FieldName, false, Project), Project);
}

bool TnvPluvexTools::DisablePluvexFieldDefinition(int32_t FormId, int32_t FieldId,
                                                  TnvPluvexProject &Project) {
    if (FormId < 0 || static_cast<size_t>(FormId) >= Project.Forms.size())
        return false;
    auto &fields = Project.Forms[static_cast<size_t>(FormId)].Fields;
    if (FieldId < 0 || static_cast<size_t>(FieldId) >= fields.size())
        return false;
    fields[static_cast<size_t>(FieldId)].Active = false;
    return true;
}

} // namespace nv
