// Pluvex projects: one project with its forms and processing settings, the projects of an
// installation by name, and a project's page-compiler settings (word lists, merge rules and
// table columns of its compiler definition).
#pragma once

#include "extraction/nvPluvexClasses.h"
#include "extraction/pagecompiler/nvPluvexPageCompilerEvo3.h"
#include "foundation/nvGenerics.h"
#include "foundation/nvTypes.h"

#include <memory>

namespace nv {

struct TnvPDFSettings {
    int32_t RenderQuality = 0; // dots per inch of rendered PDF pages
    bool AsImages = false;
    bool AsImagesAuto = false;
    bool AutoRotate = false;
    bool HybridRecognition = false;
};

struct TnvBarcodeSettings {
    bool Active = false;
    TnvBarcodeOptions Settings;
    String SeparatorText; // the barcode text that marks a separator page
    bool DeleteSeparatorPage = false;
};

struct TnvExternalProcessor {
    String ProcessorPath;
    String ProjectId;
    String FieldMapping; // name of the field mapping scheme
    TnvFieldMappings FieldMappings;
};

// How a processed document goes to the processing queue.
struct TnvExportSettings {
    bool UseQueueProperties = false;
    int32_t Priority = 0;
    String ExportService;
    String ExportScheme;
    String Destination;
    String Subject;
    TStringArray SubjectFields;
    String ConversionScheme;
    String PreScriptScheme;
    String PostScriptScheme;
    TnvQueueTask QueueTask = nvQT_Export;
    String Project;
};

struct TnvVirtualSplitting {
    bool Active = false;
    String Separator;
};

struct TnvRecognitionSettings {
    TnvRecoProcessors Processors; // the first one is the PDF engine
    int32_t PageLimit = 0;        // 0: no limit
    String AlternativeCompiler;
    bool DisableExtraction = false;
    bool AdvObjectCompiling = false;
    bool RemoveStopWords = false;
    bool BlockRecognition = false;
    bool GenerateBlockText = false;
    String CharMapping;
    TnvCharMappings CharMappings;
    int32_t MaxAlternativeValues = 0;
    bool TesseractFastMode = false;
    String FreeOcrApiKey;
    String FreeOcrApiEndPoint;
};

// Validation of the results in the document hub.
struct TnvValidation {
    bool Active = false;
    String WenkQueueDefault;
    String WenkQueueOut;
    String WenkUserDefault;
    String WenkUserOut;
    String ScriptScheme;
    bool CheckResults = false;
};

struct TnvScripting {
    String ResourceNode;
    TnvScriptResources Resources;
    TnvVariantFields SessionResources;
    bool PreCompiling = false;
};

struct TnvTable {
    String Scheme;
    TnvPluvexFields Fields;
    TnvMetaTableDataHeader Header;
};

// The page-compiler definition of a project. Writing Definition loads the word lists and the
// merge rules of that compiler definition together: on an error both stay as they were.
class TnvPageCompilerSettings {
public:
    TnvPageCompilerSettings();
    TnvPageCompilerSettings(const TnvPageCompilerSettings &) = delete;
    TnvPageCompilerSettings &operator=(const TnvPageCompilerSettings &) = delete;

    const String &Definition() const { return FDefinition; }
    // Stores the name, then loads the lists and merge rules of the definition (an empty name
    // loads nothing); a failure raises after the name was stored.
    void SetDefinition(const String &Value);
    // The same over a configuration-tree object the caller holds.
    void SetDefinition(const String &Value, TnvConfigManager &Tree);
    // Copies lists, merge rules and table columns (not the definition name).
    void Assign(const TnvPageCompilerSettings &Source);

    TnvPageCompilerLists &Lists() const { return *FLists; }
    TnvPageCompilerMergeDefinitions &MergeDefinitions() const { return *FMergeDefinitions; }
    TnvTableColumns &TableColumns() const { return *FTableColumns; }

private:
    String FDefinition;
    std::unique_ptr<TnvPageCompilerLists> FLists;
    std::unique_ptr<TnvPageCompilerMergeDefinitions> FMergeDefinitions;
    std::unique_ptr<TnvTableColumns> FTableColumns;
};

// One Pluvex project.
class TnvPluvexProject {
public:
    TnvPluvexProject();
    TnvPluvexProject(const TnvPluvexProject &) = delete;
    TnvPluvexProject &operator=(const TnvPluvexProject &) = delete;
    // Makes this project a copy of Source; the compiler settings object stays and takes a
    // copy of Source's settings.
    void Assign(const TnvPluvexProject &Source);

    String Name;
    TIdType Id;
    bool Active = false;
    String Description;
    String Notes;
    bool ReadOnly = false;
    bool ClassifyActive = false;
    bool OptimizeImages = false;
    bool AutoRotateImages = false;
    String HeaderFieldScheme;
    TnvPageCompilerSettings &PageCompilerSettings() const { return *FPageCompilerSettings; }
    bool LanguageDetection = false;
    String LanguageDefault;
    int32_t CalendarWeekDayDelta = 0;
    TnvPluvexFormDefinitions Forms;
    TnvScripting Scripting;
    TnvExportSettings ExportSettings;
    TnvExternalProcessor ExternalProcessor;
    TnvRecognitionSettings Recognition;
    TnvValidation Validation;
    TnvPluvexFldOutputOptions FieldOutput = nvXFO_All;
    TnvBarcodeSettings Barcode;
    TnvVirtualSplitting VirtualSplitting;
    TnvPluvexTemplate Template;
    TnvPluvexTraining Training;
    TnvPDFSettings PDF;
    TnvTable Table;

private:
    std::unique_ptr<TnvPageCompilerSettings> FPageCompilerSettings;
};

// The projects of an installation by key ("/" + project name); owns them.
class TnvPluvexProjects : public TnvObjectDictionary<TnvPluvexProject> {
public:
    TnvPluvexProjects() : TnvObjectDictionary<TnvPluvexProject>(50, true) {}
};

} // namespace nv
