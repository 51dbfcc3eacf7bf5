// Projects and their page-compiler settings.
#include "extraction/nvPluvexProject.h"

#include "config/nvConfigManager.h"
#include "foundation/nvExceptions.h"

namespace nv {

// All three parts are created here because Lists(), MergeDefinitions() and TableColumns()
// dereference their pointers without a null check.
TnvPageCompilerSettings::TnvPageCompilerSettings()
    : FLists(std::make_unique<TnvPageCompilerLists>()),
      FMergeDefinitions(std::make_unique<TnvPageCompilerMergeDefinitions>()),
      FTableColumns(std::make_unique<TnvTableColumns>()) {}

// Opens a configuration tree just for this call and passes it to the other overload, so a caller
// that already holds a tree should use that one.
void TnvPageCompilerSettings::SetDefinition(const String &Value) {
    FDefinition = Value;
    // An empty name leaves before a tree is built; lists and merge rules loaded earlier stay in
    // place.
    if (Value.empty())
        return;
    TnvConfigManager tree(false, String(), u"nv_configuration");
    SetDefinition(Value, tree);
}

void TnvPageCompilerSettings::SetDefinition(const String &Value, TnvConfigManager &Tree) {
    FDefinition = Value;
    if (Value.empty())
        return;
    // One read per definition of the chain serves the lists and the merge rules. The rules
    // change only when the whole chain was read, and the lists of a definition already read
    // load without error, so both change together or not at all.
    TnvCompilerDefinitionReader reader(Tree);
    const TConfigSubtree &tree = reader.Read(Value, u"unable to load list definitions from R8");
    // Must stay ahead of both loads: raising here leaves lists and merge rules untouched, though
    // FDefinition already holds the new name.
    if (!tree.Exists)
        throw Exception(u"compiler definition " + Value + u" does not exists in R8");
    FMergeDefinitions->LoadFromR8(Value, reader);
    FLists->LoadFromR8(Value, reader);
}

// Copies into the existing objects instead of replacing the pointers, so references handed out by
// Lists(), MergeDefinitions() or TableColumns() stay valid.
void TnvPageCompilerSettings::Assign(const TnvPageCompilerSettings &Source) {
    if (&Source == this)
        return;
    FLists->Assign(*Source.FLists);
    FMergeDefinitions->Assign(*Source.FMergeDefinitions);
    FTableColumns->Assign(*Source.FTableColumns);
}

TnvPluvexProject::TnvPluvexProject()
    : FPageCompilerSettings(std::make_unique<TnvPageCompilerSettings>()) {}

// Copying by constructor or operator is disabled, so this list is the only way a member reaches
// the copy: a new data member of the class has to be added here by hand.
void TnvPluvexProject::Assign(const TnvPluvexProject &Source) {
    if (&Source == this)
        return;
    Name = Source.Name;
    Id = Source.Id;
    Active = Source.Active;
    Description = Source.Description;
    Notes = Source.Notes;
    ReadOnly = Source.ReadOnly;
    ClassifyActive = Source.ClassifyActive;
    OptimizeImages = Source.OptimizeImages;
    AutoRotateImages = Source.AutoRotateImages;
    HeaderFieldScheme = Source.HeaderFieldScheme;
    LanguageDetection = Source.LanguageDetection;
    LanguageDefault = Source.LanguageDefault;
    CalendarWeekDayDelta = Source.CalendarWeekDayDelta;
    Scripting = Source.Scripting;
    ExportSettings = Source.ExportSettings;
    ExternalProcessor = Source.ExternalProcessor;
    Recognition = Source.Recognition;
    FieldOutput = Source.FieldOutput;
    Barcode = Source.Barcode;
    VirtualSplitting = Source.VirtualSplitting;
    Template = Source.Template;
    Training = Source.Training;
    PDF = Source.PDF;
    Table = Source.Table;
    Forms = Source.Forms;
    Validation = Source.Validation;
    FPageCompilerSettings->Assign(*Source.FPageCompilerSettings);
}

} // namespace nv
