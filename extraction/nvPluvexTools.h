// The Pluvex tools object: enumeration texts, zone and point texts and dynamic zones, the
// in-memory editing of a project's forms and fields, document blobs, collected messages and
// the folders of classification learning data.
#pragma once

#include "extraction/nvPluvexClasses.h"
#include "extraction/nvPluvexProject.h"
#include "foundation/nvMath.h"
#include "foundation/nvStringList.h"
#include "foundation/nvTypes.h"

namespace nv {

class TnvConsoleTools;

class TnvPluvexTools {
public:
    TnvPluvexTools();
    TnvPluvexTools(const TnvPluvexTools &) = delete;
    TnvPluvexTools &operator=(const TnvPluvexTools &) = delete;

    String Version = u"3.2.0";
    String Message; // the last error text an operation left
    // Collects log lines; attached and owned by the caller.
    TStringList *Messages = nullptr;
    String TempPath;
    bool BackupChanges = false;
    TnvPluvexProcessOptions ProcessOptions;
    // Formats the collected lines; attached and owned by the caller.
    TnvConsoleTools *ConsoleTools = nullptr;
    // What a document compiler's result read by this object may hold.
    TnvPluvexResultBounds ResultBounds;

    // Appends one log line to Messages (debug lines only with nvXO_DebugMessages); always
    // true, nothing without Messages and ConsoleTools.
    bool AddMessage(TnvLogInfoType Typ, const String &Msg);

    static TStringArray GetStringArrayFromStringList(const TStringList &List);
    // The folder of a form's classification learning data, created; empty (and nothing
    // created) when ProjectId or FormId is empty or no safe single path part.
    static String GetClassifyLearnFolder(const String &ProjectId, const String &FormId,
                                         TnvClassifyLearnFolderType FolderType);

    // ---- enumeration texts (readers give Default for a text that names no value) ----
    static TnvPluvexSplitEvent GetPluvexSplitEventFromStr(const String &EventStr,
                                                          TnvPluvexSplitEvent Default);
    static TnvPluvexZoneType GetPluvexZoneTypeFromStr(const String &ZStr,
                                                      TnvPluvexZoneType Default);
    static TnvPluvexFieldType GetPluvexFieldTypeFromStr(const String &FStr,
                                                        TnvPluvexFieldType Default);
    static TnvPluvexFieldScope GetPluvexFieldScopeFromStr(const String &FStr,
                                                          TnvPluvexFieldScope Default);
    static TnvPluvexZoneAccuracy GetPluvexZoneAccuracyFromStr(const String &ZStr,
                                                              TnvPluvexZoneAccuracy Default);
    static TnvPluvexCoordinatesMode
    GetPluvexCoordinatesModeFromStr(const String &MStr, TnvPluvexCoordinatesMode Default);
    static TnvPluvexVerifierType GetPluvexVerfierTypeFromStr(const String &VStr,
                                                             TnvPluvexVerifierType Default);
    static TnvPluvexPluvexType GetPluvexPluvexTypeFromStr(const String &XStr,
                                                          TnvPluvexPluvexType Default);
    static TnvPluvexSearchAlgorithm
    GetPluvexSearchAlgorithmFromStr(const String &SStr, TnvPluvexSearchAlgorithm Default);
    static TnvPluvexClassifyMethod GetPluvexClassifyMethodFromStr(const String &CStr,
                                                                  TnvPluvexClassifyMethod Default);
    static TnvPluvexUnits GetPluvexUnitsFromStr(const String &UStr, TnvPluvexUnits Default);
    static TnvPluvexBusinessFieldType
    GetPluvexBusinessFieldTypeFromStr(const String &FStr, TnvPluvexBusinessFieldType Default);
    static TnvElementSubDataType GetPluvexDataFieldTypeFromStr(const String &FStr,
                                                               TnvElementSubDataType Default);
    static TnvAlignment GetPluvexAlignmentFromStr(const String &Alignment);

    static String GetPluvexSplitEventStr(TnvPluvexSplitEvent Event);
    static String GetPluvexZoneTypeStr(TnvPluvexZoneType ZType);
    static String GetPluvexFieldTypeStr(TnvPluvexFieldType FType);
    static String GetPluvexFieldScopeStr(TnvPluvexFieldScope FType);
    static String GetPluvexZoneAccuracyStr(TnvPluvexZoneAccuracy ZType);
    static String GetPluvexCoordinatesModeStr(TnvPluvexCoordinatesMode MType);
    static String GetPluvexPluvexTypeStr(TnvPluvexPluvexType XType);
    static String GetPluvexSearchAlgorithmTypeStr(TnvPluvexSearchAlgorithm SType);
    static String GetPluvexClassifyMethodTypeStr(TnvPluvexClassifyMethod CType);
    static String GetPluvexBusinessFieldTypeStr(TnvPluvexBusinessFieldType FType);
    static String GetPluvexDataFieldTypeStr(TnvElementSubDataType FType);
    static String GetPluvexAlignmentStr(TnvAlignment Alignment);

    // ---- zones, points and pages ----
    // "left,top,width,height"; a text that does not convert gives the zero rectangle.
    static TRelRect ParsePluvexZoneStr(const String &ZStr);
    static TFloatPoint ParsePluvexPointStr(const String &PStr);
    // At most three decimals with a point, ".000" left out.
    static String GetPluvexZoneStr(const TRelRect &Zone);
    static String GetPluvexPointStr(const TFloatPoint &Point);
    // Percentages of the page to twips, rounded half to even; a result that is no finite
    // number gives the zero rectangle (point).
    static TRelRect DynamicToTwips(const TRelRect &Rect, int32_t TwipsWidth, int32_t TwipsHeight);
    static TFloatPoint DynamicToTwips(const TFloatPoint &Point, int32_t TwipsWidth,
                                      int32_t TwipsHeight);
    // The compiled zones of every field for the size of the first page; false without pages.
    static bool CalculateDynamicZones(TnvPluvexProject &Project, TnvPluvexPages &Pages);
    static bool InitPage(TnvPluvexPage &Page);

    // ---- forms and fields of a project in memory ----
    static int32_t GetPluvexFormDefinitionId(const String &FormName,
                                             const TnvPluvexProject &Project);
    static int32_t GetPluvexFieldDefinitionId(const String &FormName, const String &FieldName,
                                              bool ActiveOnly, const TnvPluvexProject &Project);
    bool AddPluvexFormDefinition(const String &FormName, const String &Description,
                                 const String &Parent, const String &Script,
                                 const String &BackgroundForm, bool DeleteEmptyPDFFrames,
                                 int32_t ImageQuality, TnvPluvexProject &Project);
    bool SetPluvexFormOptions(const String &FormName, TnvPluvexFormDefinition Options,
                              TnvPluvexProject &Project);
    bool ChangePluvexFormName(int32_t FormId, const String &NewFormName, TnvPluvexProject &Project);
    bool AddPluvexFieldDefinition(const String &FormName, const String &FieldName,
                                  const String &Description, TnvPluvexProject &Project);
    TnvPluvexField GetPluvexFieldOptions(const String &FormName, const String &FieldName,
                                         TnvPluvexProject &Project);
    bool SetPluvexFieldOptions(const String &FormName, const String &FieldName,
                               TnvPluvexField Options, TnvPluvexProject &Project);
    bool ChangePluvexFieldName(int32_t FormId, int32_t FieldId, const String &NewFieldName,
                               TnvPluvexProject &Project);
    bool DisablePluvexFormDefinition(const String &FormName, TnvPluvexProject &Project);
    bool DisablePluvexFormDefinition(int32_t FormId, TnvPluvexProject &Project);
    bool DisablePluvexFieldDefinition(const String &FormName, const String &FieldName,
                                      TnvPluvexProject &Project);
    bool DisablePluvexFieldDefinition(int32_t FormId, int32_t FieldId, TnvPluvexProject &Project);

    // ---- projects in the configuration tree (nvPluvexProject_load.cpp, _save.cpp) ----
    // Fills Project from the node of the project Name; LoadTemplate reads the template,
    // BaseConfigOnly stops after the forms, DesignMode keeps resource references in keywords.
    // False with Message (and Project.Active false) on failure; nothing is created in the tree.
    bool LoadProject(const String &Name, TnvPluvexProject &Project, bool LoadTemplate,
                     bool BaseConfigOnly, bool DesignMode);
    // Adds every active project to Projects under "/" + its name; a project that fails to load
    // is left out. False only when the projects cannot be listed or a key is taken.
    bool LoadProjects(TnvPluvexProjects &Projects, bool LoadTemplate, bool BaseConfigOnly,
                      bool DesignMode);
    // Writes the project's name, state, notes, template, forms, fields and anchors in one
    // transaction and marks the projects changed. False for a read-only project, without a
    // database, for an invalid name and on any failure (then nothing is changed).
    bool SaveProject(TnvPluvexProject &Project);
    // SaveProject for every project that is not read-only; false when one of them failed.
    bool SaveProjects(TnvPluvexProjects &Projects);

    // ---- document blobs ----
    // Fills the first inactive entry (or a new one at the end).
    bool AddBlob(const String &FileName, const String &Name, const RawByteString &Data,
                 TnvDataOrigin Origin, TnvDocumentBlobs &BlobList);
    // Clears the entry BlobId; false (nothing written) for an index outside the list.
    bool RemoveBlob(int32_t BlobId, TnvDocumentBlobs &BlobList);

    // ---- text search (nvPluvexTools_search.cpp) ----
    // The lines of myString, each trimmed at its end and followed by one blank; always true.
    static bool StringToList(const String &myString, TStringList &myStringList);
    // Each line as blank + line + blank, followed by CR LF.
    static String PrepareTextForRegularExpression(const String &Source);
    // The matches of the patterns of Expression (one per line), each followed by CR LF, a
    // match left out when the text so far already holds it followed by CR LF. An invalid
    // pattern raises ERegularExpressionError.
    static String GetFromRegularExpression(const String &Source, const String &Expression);
    static bool GetListFromRegularExpression(const String &Source, const String &Expression,
                                             TStringList &List, bool Extend);
    // The distinct words of Source with their 1-based column, row and offset.
    static bool CompileWordList(const String &Source, TnvPluvexWords &Words, int32_t MinLength,
                                int32_t MaxLength);
    // Every TokenLength-character piece of each line (lines end at CR LF).
    static bool CompileTokenList(const String &Source, TnvPluvexWords &Words, int32_t TokenLength);
    // Offset of the best approximate occurrence of Find in Source scoring at least Accuracy,
    // else -1; BestHit, HitAccuracy and HitPosition describe the best candidate.
    static int32_t FuzzyPos(const String &Find, const String &Source,
                            const TWideStringArray &Exclusions, int32_t Accuracy,
                            TnvPluvexSearchAlgorithm Algorithm, String &BestHit,
                            double &HitAccuracy, TPoint &HitPosition, bool WordBased);
    static TRelRect InflateRect(const TRelRect &Rect, int32_t x);
    static TRelRect DeflateRect(const TRelRect &Rect, int32_t x);

    // ---- values from text (nvPluvexTools_values.cpp); Null stands for a missing value ----
    static Variant TryGetNumeralFromText(const String &Text, bool Float);
    static TVariantArray TryGetNumeralsFromText(const String &Text, bool Float);
    static Variant TryGetBooleanFromText(const String &Text);
    static Variant TryGetBooleanFromText(const String &Text, const String &BoolTrue);
    // The Monday of the calendar week written in Text, 0 when none; raises "compiling
    // calendar week exception (...)" for a week or year out of range.
    static TDateTime TryGetCalendarWeekFromText(const String &Text, TDateTime DocumentDate,
                                                TnvElementSubDataType DateType);
    static Variant TryGetDateFromText(const String &Text);
    static TVariantArray TryGetDatesFromText(const String &Text);
    // The date of the last page's first filled date zone; now without one.
    static TDateTime GetDocumentDate(TnvPluvexPages &ProcPages, TnvElementSubDataType &DocDateType);

    // ---- document compiler results (nvPluvexTools_compileresults.cpp) ----
    // By the file's extension: ".xml" or ".zip" (any case); any other raises "unsupported
    // filetype (.ext)". False with the cause in Message when the file cannot be read.
    bool LoadPluvexDocCompilerResults(const String &Filename, TnvPluvexPages &Pages,
                                      TStringList &FontTable, const bool Append);
    // One XML document; FontTable gains the names it does not hold yet.
    bool LoadPluvexDocCompilerXML(const String &Filename, TnvPluvexPages &Pages,
                                  TStringList &FontTable, const bool Append);
    // A zip of page documents in "Data/" and the font table member; FontTable is refilled.
    bool LoadPluvexDocCompilerZIP(const String &Filename, TnvPluvexPages &Pages,
                                  TStringList &FontTable, const bool Append);
    // The rectangle around both (Width and Height of the inputs are not used).
    static TRelRect MergeRects(const TRelRect &Rect1, const TRelRect &Rect2);

    // ---- document compiler call (nvPluvexTools_compile*.cpp) ----
    // Seconds a compiler run may take before its process group is ended; 0: no limit.
    int32_t CompilerTimeout = 900;
    // Milliseconds between the SIGTERM that ends such a group and the SIGKILL after it.
    int32_t CompilerKillGraceMs = 5000;
    // Runs the document compiler on SourceFile and returns the result file's name (in
    // TempPath); every failure raises "compiler exception (...)".
    String CompileDocument(const String &DocCompilerCmd, const String &SourceFile,
                           const String &OrgSourceFile, const AnsiString &ProcessId,
                           bool AdvObjectCompiling, bool BarcodeRecogntion, bool BarcodeOnly,
                           const TnvBarcodeOptions &BarcodeOptions, const String &RecoEngine,
                           const String &Languages, int32_t PageLimit, bool TesseractFastMode,
                           const String &FreeOcrApiKey, const String &FreeOcrApiEndPoint);
    // The same after preparing the source: a PDF rendered into a TIFF in TempPath (removed
    // after the run), an image cleaned up in place.
    String CompileDocument(const String &DocCompilerCmd, const String &SourceFile,
                           const AnsiString &myId, bool CompileTextLayout, bool AdvObjectCompiling,
                           bool OptimizePDF, bool OptimizeImage, bool BarcodeRecogntion,
                           bool BarcodeOnly, const TnvBarcodeOptions &BarcodeOptions,
                           bool PDFAsImages, int32_t PDFRenderQuality, const String &PDFEngine,
                           const String &OCREngine, const String &OCRLanguage,
                           double MaxAcceptCharSpace, double MaxAcceptVertSkew, int32_t PageLimit,
                           const bool AutoRotate, const String &CharMapping,
                           const bool PDFAsImagesAuto);
    // A bitonal multipage TIFF beside a PDF (a free name, created exclusively); any other
    // file is returned unchanged.
    String PDFtoMultiPageTIFF(const String &SourceFile, int32_t RenderDPI, int32_t PageLimit);
    // One bitonal image per page of a PDF beside it (their names in OutFiles), or the file
    // itself when it is no PDF.
    bool PDFtoTIFF(const String &SourceFile, int32_t RenderDPI, TStringList &OutFiles,
                   int32_t PageLimit);
    // Cleans an image up for recognition and replaces it; the source stays when that fails.
    bool ExecuteImageOptimization(const String &SourceFile, const bool AutoRotate);

    // ---- page XML cache (nvPluvexTools_pagecache.cpp) ----
    // Path + the id's first two characters + "/" + DocId + ".xml", its folder created; empty
    // (nothing created) for an id that is no safe path part.
    String GetXMLCachePath(const String &Path, const String &DocId);
    bool SavePluvexPagesToXML(const String &Filename, TnvPluvexPages &Pages, TStringArray &Fonts);
    bool LoadPluvexPagesToXML(const String &Filename, TnvPluvexPages &Pages, TStringArray &Fonts);

private:
    // The form FormName, created as AddPluvexFormDefinition does when missing.
    TnvPluvexFormDefinition &FormOnTheWay(const String &FormName, TnvPluvexProject &Project);
    // The field FieldName of Form, created with an empty description when missing.
    static TnvPluvexField &FieldOnTheWay(TnvPluvexFormDefinition &Form, const String &FieldName);
};

} // namespace nv
