// Loading Pluvex projects from the configuration tree: the project node's properties, its
// recognition processors, character and field mappings, field schemes, template and
// resources, each subtree read in one statement.
#include "config/nvBase64.h"
#include "config/nvConsoleTools.h"
#include "extraction/nvPluvexProject_storage.h"
#include "foundation/nvCase.h"
#include "foundation/nvConversion.h"
#include "foundation/nvExceptions.h"
#include "foundation/nvSysUtils.h"
#include "foundation/nvUnicode.h"
#include "queue/nvQueueManager.h"
#include "system/nvToolsEvo2.h"

#include <algorithm>

namespace nv {

namespace pluvex_storage {

// Fills a project object from the configuration tree and reports failure through a message and a
// false result. LoadProject runs one loader per project. Run reads the project subtree, copies the
// plain properties first, and then follows the names found there to the mapping, scheme and
// resource subtrees. TnvNodeValues looks up a node's properties without regard to case, and
// TnvSubtreeIndex finds nodes by key; both point into the trees they were built from, so those
// trees must stay unchanged while in use. Loading can also write: a project node without an id is
// given one.
bool IsValidNodeName(const String &Name) {
    if (Name.empty())
        return false;
    for (char16_t c : Name)
        if (c == u'/' || c < 32 || (c >= 127 && c < 160))
            return false;
    return true;
}

// An nv Exception carries its message as a String and is returned unchanged; for other exceptions
// the bytes of what() are read as UTF-8.
String ErrorText(const std::exception &e) {
    if (auto *ne = dynamic_cast<const Exception *>(&e))
        return ne->Message();
    return Utf8ToString(e.what());
}

namespace {

// Looks for code units from D800 to DFFF. A character stored as such a pair cannot be upper-cased
// one unit at a time, so the constructor and Find send these names to UpperCaseW as a whole.
bool values_has_surrogate(StringView S) {
    for (char16_t c : S)
        if (c >= 0xD800 && c <= 0xDFFF)
            return true;
    return false;
}

// ASCII letters are mapped by arithmetic, for example 'a' (97) to 'A' (65), and other ASCII
// characters stay as they are. From 128 on UpperCaseChar decides. Stored and requested names must
// go through the same mapping, or lookups miss.
char16_t values_upper(char16_t c) {
    if (c < 128)
        return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c;
    return UpperCaseChar(c);
}

} // namespace

// A null pointer leaves the object empty, so each getter then returns its default; callers use
// this for missing nodes. The entries point at the values in Properties, which must therefore
// outlive this object.
TnvNodeValues::TnvNodeValues(const TConfigValues *Properties) {
    if (!Properties)
        return;
    // The upper-case names one after the other in one block (UpperCaseW keeps the length):
    // a name without surrogates character by character as UpperCaseW maps it, one with
    // surrogates as a whole (pairs map together).
    size_t total = 0;
    for (const TConfigValue &p : *Properties)
        total += p.Name.size();
    FKeys.resize(total); // never resized below: the keys view it
    FByName.reserve(Properties->size());
    char16_t *key = FKeys.data();
    for (const TConfigValue &p : *Properties) {
        const size_t n = p.Name.size();
        if (values_has_surrogate(p.Name)) {
            const String upper = UpperCaseW(p.Name);
            std::copy(upper.begin(), upper.end(), key);
        } else {
            for (size_t i = 0; i < n; ++i)
                key[i] = values_upper(p.Name[i]);
        }
        // Each entry views its own slice of the block: "Id" and "Name" give the block "IDNAME",
        // with views at offset 0, length 2, and offset 2, length 4.
        FByName.emplace_back(StringView(key, n), &p);
        key += n;
    }
    // The rows come ordered by name as stored, most often the order of their upper-case forms.
    const auto byKey = [](const auto &a, const auto &b) { return a.first < b.first; };
    // FindUpper searches by halving, so the order must hold for the upper-case forms. The sort is
    // stable: names that differ only in case keep their stored order, and the first one stored is
    // the one found.
    if (!std::is_sorted(FByName.begin(), FByName.end(), byKey))
        std::stable_sort(FByName.begin(), FByName.end(), byKey);
}

// Expects a name already in upper case, since it compares exactly. lower_bound gives the first key
// not less than Upper, which may be a different name, hence the equality test; a missing name
// gives nullptr.
const TConfigValue *TnvNodeValues::FindUpper(StringView Upper) const {
    auto it = std::lower_bound(FByName.begin(), FByName.end(), Upper,
                               [](const auto &e, StringView k) { return e.first < k; });
    return it != FByName.end() && it->first == Upper ? it->second : nullptr;
}

const TConfigValue *TnvNodeValues::Find(StringView Name) const {
    // Short names without surrogates are upper-cased character by character on the stack,
    // as UpperCaseW maps them.
    char16_t upper[64];
    // The buffer holds 64 code units; a longer name takes the allocating path below, with the same
    // result.
    if (Name.size() <= std::size(upper) && !values_has_surrogate(Name)) {
        for (size_t i = 0; i < Name.size(); ++i)
            upper[i] = values_upper(Name[i]);
        return FindUpper(StringView(upper, Name.size()));
    }
    // The temporary string lives until the call returns, and the returned pointer refers to the
    // stored value and not to that string.
    return FindUpper(UpperCaseW(Name));
}

// Default stands in only for a missing property. One stored as empty text comes back empty, so
// callers that cannot use an empty value must test for it, as Run does for the virtual split
// separator.
String TnvNodeValues::Text(StringView Name, const String &Default) const {
    const TConfigValue *p = Find(Name);
    return p ? TnvTypes::VarToStr(p->Value) : Default;
}

// A byte string is handed out as stored, without a detour through text that could alter it; other
// types are converted to text and then to UTF-8. A missing property gives an empty result.
AnsiString TnvNodeValues::Bytes(StringView Name) const {
    const TConfigValue *p = Find(Name);
    if (!p)
        return AnsiString();
    if (p->Value.VType() == varString)
        return p->Value.RawAnsiString();
    return StringToUtf8(TnvTypes::VarToStr(p->Value));
}

// A value stored as a Boolean is taken directly, anything else is parsed from its text. Default
// covers only the missing property and plays no part in the parsing.
bool TnvNodeValues::Bool(StringView Name, bool Default) const {
    const TConfigValue *p = Find(Name);
    if (!p)
        return Default;
    if (TnvTypes::IsBooleanVariant(p->Value))
        return TnvTypes::VarToBoolean(p->Value);
    return TnvConversion::StrToBool(TnvTypes::VarToStr(p->Value));
}

// Numeric values are converted directly; text is trimmed before StrToInt parses it. Default is
// used only when the property is missing.
int32_t TnvNodeValues::Int(StringView Name, int32_t Default) const {
    const TConfigValue *p = Find(Name);
    if (!p)
        return Default;
    if (TnvTypes::IsNumericVariant(p->Value))
        return TnvTypes::VarToInteger(p->Value);
    return StrToInt(Trim(TnvTypes::VarToStr(p->Value)));
}

// Unlike in Int, Default is also handed to the text parser and not just returned for a missing
// property.
double TnvNodeValues::Real(StringView Name, double Default) const {
    const TConfigValue *p = Find(Name);
    if (!p)
        return Default;
    if (TnvTypes::IsMathVariant(p->Value))
        return TnvTypes::VarToFloat(p->Value);
    return TnvConversion::StrToReal(TnvTypes::VarToStr(p->Value), true, Default);
}

// Stores pointers to the elements of Tree.Nodes, so the tree must outlive the index. After a tree
// is read again or copied, the index has to be built anew over the tree that will be used.
void TnvSubtreeIndex::Build(const TConfigValueTree &Tree) {
    FByKey.clear();
    FByKey.reserve(Tree.Nodes.size());
    for (const auto &n : Tree.Nodes)
        FByKey.emplace(n.Node.Key, &n);
}

// The requested key passes through PrepareKey while Build stores Node.Key as it was read, so both
// must have the same form. A missing node gives nullptr, which callers have to handle.
const TConfigValueNode *TnvSubtreeIndex::Find(const String &Key) const {
    auto it = FByKey.find(TnvConfigManager::PrepareKey(Key));
    return it == FByKey.end() ? nullptr : it->second;
}

namespace {

// The pieces of a list between the commas, untrimmed, empty pieces included.
std::vector<String> load_split_commas(const String &Text) {
    // "a,,b" gives "a", "" and "b". An empty text still gives one empty piece, not an empty list,
    // which is why the callers test for empty text before they split.
    std::vector<String> r;
    size_t from = 0;
    for (;;) {
        const size_t comma = Text.find(u',', from);
        r.push_back(Text.substr(from, comma == String::npos ? String::npos : comma - from));
        if (comma == String::npos)
            return r;
        from = comma + 1;
    }
}

// The integer and Boolean barcode settings with their property names.
struct LoadBarcodeInt {
    // Pairs a property name with a pointer to a member, so that one loop in ReadBarcodeOptions can
    // fill the integer options. A new option needs just a row in the table.
    const char16_t *Name;
    int32_t TnvBarcodeOptions::*Member;
};
struct LoadBarcodeBool {
    const char16_t *Name;
    bool TnvBarcodeOptions::*Member;
};
// The strings are the names looked up in the project node. Changing one makes the value stored
// under the old name invisible, and the option silently falls back to its default.
const LoadBarcodeInt kLoadBarcodeInts[] = {
    {u"BC_MinLength", &TnvBarcodeOptions::MinLength},
    {u"BC_MaxLength", &TnvBarcodeOptions::MaxLength},
    {u"BC_NoiseReduction", &TnvBarcodeOptions::NoiseReduction},
    {u"BC_ColorThreshold", &TnvBarcodeOptions::ColorThreshold},
    {u"BC_ColorProcessLevel", &TnvBarcodeOptions::ColorProcessLevel},
    {u"BC_LineJump", &TnvBarcodeOptions::LineJump},
    {u"BC_QuietZoneSize", &TnvBarcodeOptions::QuietZoneSize},
    {u"BC_SkewLineJump", &TnvBarcodeOptions::SkewLineJump},
    {u"BC_SkewTolerance", &TnvBarcodeOptions::SkewTolerance},
    {u"BC_DeskewMode", &TnvBarcodeOptions::DeskewMode},
    {u"BC_ScanDirection", &TnvBarcodeOptions::ScanDirection},
    {u"BC_RangeStart", &TnvBarcodeOptions::RangeStart},
    {u"BC_RangeEnd", &TnvBarcodeOptions::RangeEnd},
};
const LoadBarcodeBool kLoadBarcodeBools[] = {
    {u"BC_ReadMultipleBarcodes", &TnvBarcodeOptions::ReadMultipleBarcodes},
    {u"BC_Oversampling", &TnvBarcodeOptions::Oversampling},
    {u"BC_MedianFilter", &TnvBarcodeOptions::MedianFilter},
    {u"BC_ConvertUPCETtoEAN13", &TnvBarcodeOptions::ConvertUPCETtoEAN13},
    {u"BC_CheckCode25Checksum", &TnvBarcodeOptions::CheckCode25Checksum},
    {u"BC_CheckCode39Checksum", &TnvBarcodeOptions::CheckCode39Checksum},
    {u"BC_CheckCode39StartStopChar", &TnvBarcodeOptions::CheckCode39StartStopChar},
    {u"BC_Code39ErrorCorrection", &TnvBarcodeOptions::Code39ErrorCorrection},
    {u"BC_ReturnCheckDigit", &TnvBarcodeOptions::ReturnCheckDigit},
    {u"BC_OnlyNumeric", &TnvBarcodeOptions::OnlyNumeric},
    {u"BC_Code128", &TnvBarcodeOptions::Code128},
    {u"BC_Code25Interleaved", &TnvBarcodeOptions::Code25Interleaved},
    {u"BC_Code39", &TnvBarcodeOptions::Code39},
    {u"BC_ExtendedCode39", &TnvBarcodeOptions::ExtendedCode39},
    {u"BC_Codabar", &TnvBarcodeOptions::Codabar},
    {u"BC_EAN13", &TnvBarcodeOptions::EAN13},
    {u"BC_EAN8", &TnvBarcodeOptions::EAN8},
    {u"BC_PDF-417", &TnvBarcodeOptions::PDF_417},
    {u"BC_MicroPDF-417", &TnvBarcodeOptions::MicroPDF_417},
    {u"BC_DataMatrix", &TnvBarcodeOptions::DataMatrix},
    {u"BC_GS-1Databar", &TnvBarcodeOptions::GS_1Databar},
    {u"BC_UPC-A", &TnvBarcodeOptions::UPC_A},
    {u"BC_UPC-E", &TnvBarcodeOptions::UPC_E},
    {u"BC_PatchCodes", &TnvBarcodeOptions::PatchCodes},
    {u"BC_QRCodes", &TnvBarcodeOptions::QRCodes},
};

// A subtree read of values (the loaders use no change columns or paths) that raises with the
// tree's message when the read fails.
void load_subtree(TnvConfigManager &Tree, const String &Key, TConfigValueTree &Out) {
    // A successful read does not promise any nodes: Run tests Exists and Nodes itself, and the
    // other readers check for an empty node list before they touch Nodes[0].
    if (!Tree.GetConfigValueTree(Key, Out))
        throw Exception(u"unable to read " + Key + u" (" + Tree.Message.Get() + u")");
}

} // namespace

// Only stores the references and the mode; nothing is read before Run. Tools, Tree and Project
// must outlive the loader.
TnvPluvexProjectLoader::TnvPluvexProjectLoader(TnvPluvexTools &Tools, TnvConfigManager &Tree,
                                               TnvPluvexProject &Project, bool DesignMode)
    : FTools(Tools), FTree(Tree), FProject(Project), FDesignMode(DesignMode) {}

// A stored id that is not blank is returned as it is. Otherwise a fresh id is offered to
// SetConfigValueOnce, and the value it reports as kept is used instead of the one offered, so that
// the project and the tree agree. No result at all means the write failed and raises.
String TnvPluvexProjectLoader::NodeId(const TConfigValueNode &Node, const TnvNodeValues &V) {
    const String stored = V.Text(u"Id");
    if (!TrimView(stored).empty())
        return stored;
    const std::optional<String> kept = FTree.SetConfigValueOnce(
        Utf8ToString(Node.Node.Id.Str()), u"Id", Utf8ToString(TnvTools::CreateId().Str()));
    if (!kept)
        throw Exception(FTree.Message.Get());
    // A node deleted meanwhile keeps no id: the record gets a new one all the same.
    return kept->empty() ? Utf8ToString(TnvTools::CreateId().Str()) : *kept;
}

// The defaults given here apply to absent properties only. This must run before the other readers,
// since they take the names of the character mapping, field mapping, schemes and resource node
// from the project object.
void TnvPluvexProjectLoader::ReadProperties(const TnvNodeValues &V) {
    TnvPluvexProject &p = FProject;
    p.Active = V.Bool(u"Active", true);
    p.ReadOnly = V.Bool(u"ReadOnly", false);
    p.ClassifyActive = V.Bool(u"Classify_Active", true);
    p.Name = V.Text(u"Name");
    p.Description = V.Text(u"Description");
    p.Notes = V.Text(u"Notes");
    p.OptimizeImages = V.Bool(u"OptimizeImage", false);
    p.AutoRotateImages = V.Bool(u"AutoRotateImages", false);
    p.LanguageDetection = V.Bool(u"LanguageDetection", true);
    p.LanguageDefault = V.Text(u"LanguageDefault", u"DE");
    p.CalendarWeekDayDelta = V.Int(u"CalendarWeekDayDelta", 0);
    // Scheme names are trimmed and converted because they are later appended to a key prefix; the
    // table scheme and the resource node are treated the same way.
    p.HeaderFieldScheme = TnvConfigManager::Convert2VisKey(Trim(V.Text(u"FieldScheme")));
    p.PDF.RenderQuality = V.Int(u"PDFRenderQuality", 300);
    p.PDF.AsImages = V.Bool(u"PDFAsImages", false);
    p.PDF.AsImagesAuto = V.Bool(u"PDFAsImagesAuto", false);
    p.PDF.AutoRotate = V.Bool(u"PDFAutoRotate", true);
    p.PDF.HybridRecognition = V.Bool(u"HybridRecognition", false);
    p.ExternalProcessor.ProcessorPath = V.Text(u"ExternalProcessor");
    p.ExternalProcessor.ProjectId = V.Text(u"ExternalProjectId");
    p.ExternalProcessor.FieldMapping = V.Text(u"ExternalFieldMappingScheme");
    p.Recognition.DisableExtraction = V.Bool(u"DisableExtraction", false);
    p.Recognition.AlternativeCompiler = V.Text(u"AlternativeCompiler");
    p.Recognition.AdvObjectCompiling = V.Bool(u"AdvObjectCompiling", true);
    p.Recognition.RemoveStopWords = V.Bool(u"RemoveStopWordObjects", false);
    p.Recognition.BlockRecognition = V.Bool(u"BlockRecognition", true);
    p.Recognition.GenerateBlockText = V.Bool(u"GenerateBlockText", false);
    p.Recognition.CharMapping = V.Text(u"CharMapping");
    p.Recognition.PageLimit = V.Int(u"RecoPageLimit", 0);
    p.Recognition.MaxAlternativeValues = V.Int(u"MaxAlternativeValues", 20);
    p.Recognition.TesseractFastMode = V.Bool(u"TesseractFastMode", false);
    p.Recognition.FreeOcrApiKey = V.Text(u"FreeOcrApiKey");
    p.Recognition.FreeOcrApiEndPoint = V.Text(u"FreeOcrApiEndPoint");
    p.Barcode.Active = V.Bool(u"BarcodeRecognition", true);
    p.Barcode.SeparatorText = V.Text(u"BarcodeSeparator");
    p.Barcode.DeleteSeparatorPage = V.Bool(u"DeleteSeparatorPage", true);
    p.Table.Scheme = TnvConfigManager::Convert2VisKey(Trim(V.Text(u"TableFieldScheme")));
    p.VirtualSplitting.Active = V.Bool(u"VirtualSplitting", false);
    p.VirtualSplitting.Separator = V.Text(u"VirtualSplitSeparator", u"|");
    p.ExportSettings.UseQueueProperties = V.Bool(u"UseQueueProperties", false);
    p.ExportSettings.Priority = V.Int(u"ExportPriority", 0);
    p.ExportSettings.ExportService = V.Text(u"ExportService");
    p.ExportSettings.ExportScheme = V.Text(u"ExportScheme");
    p.ExportSettings.Destination = V.Text(u"ExportDestination");
    p.ExportSettings.Subject = V.Text(u"ExportSubject");
    p.ExportSettings.ConversionScheme = V.Text(u"ConversionScheme");
    p.ExportSettings.PreScriptScheme = V.Text(u"ScriptScheme");
    p.ExportSettings.PostScriptScheme = V.Text(u"PostScriptScheme");
    p.ExportSettings.QueueTask = StrToQueueTask(V.Text(u"QueueTask", u"Export"), nvQT_Export);
    p.ExportSettings.Project = V.Text(u"QueueTaskProject");
    p.Validation.Active = V.Bool(u"ValidationActive", false);
    p.Validation.WenkQueueDefault = V.Text(u"WenkQueue");
    p.Validation.WenkUserDefault = V.Text(u"WenkUser");
    p.Validation.ScriptScheme = V.Text(u"ValidationScriptScheme");
    p.Validation.CheckResults = V.Bool(u"ValidateResults", false);
    p.Scripting.ResourceNode = TnvConfigManager::Convert2VisKey(Trim(V.Text(u"ResourceNode")));
    p.Scripting.PreCompiling = V.Bool(u"PreCompiling", true);
}

// Entry 0 is the PDF engine, followed by up to four OCR engines. Slots without an engine are left
// out, so positions close up: with only OCREngine1 and OCREngine3 set, the latter becomes entry 2.
// An entry's index is thus not its number in the property name.
void TnvPluvexProjectLoader::ReadProcessors(const TnvNodeValues &V) {
    auto &processors = FProject.Recognition.Processors;
    processors.clear();
    TnvRecoProcessor pdf;
    pdf.Engine = TnvTypes::GetRecoEngineTypeFromText(V.Text(u"PDFEngine", u"Orpalis"));
    processors.push_back(std::move(pdf));
    const String firstEngine = V.Text(u"OCREngine"), firstLanguage = V.Text(u"OCRLanguage");
    for (int n = 1; n <= 4; ++n) {
        const String suffix = Utf8ToString(std::to_string(n));
        // The unnumbered OCREngine serves only as a fallback for slot 1, and only if OCREngine1 is
        // missing; a blank OCREngine1 leaves the slot out.
        const String engine = Trim(V.Text(u"OCREngine" + suffix, n == 1 ? firstEngine : String()));
        if (engine.empty())
            continue;
        TnvRecoProcessor p;
        p.Engine = TnvTypes::GetRecoEngineTypeFromText(engine);
        // The unnumbered OCRLanguage, by contrast, is the fallback for each of the four slots.
        p.Languages = Trim(V.Text(u"OCRLanguage" + suffix, firstLanguage));
        processors.push_back(std::move(p));
    }
}

void TnvPluvexProjectLoader::ReadBarcodeOptions(const TnvNodeValues &V) {
    TnvBarcodeOptions &o = FProject.Barcode.Settings;
    const TnvBarcodeOptions defaults = DefaultBarcodeOptions();
    // AdvancedBarcodeOptions wins if present, even when false; EnhancedBarcodeOptions counts only
    // in its absence.
    o.Advanced = V.Bool(u"AdvancedBarcodeOptions", V.Bool(u"EnhancedBarcodeOptions", false));
    // A missing property takes the value from DefaultBarcodeOptions, not the one already in the
    // project, so a second load does not inherit settings from the first.
    for (const auto &b : kLoadBarcodeInts)
        o.*b.Member = V.Int(b.Name, defaults.*b.Member);
    for (const auto &b : kLoadBarcodeBools)
        o.*b.Member = V.Bool(b.Name, defaults.*b.Member);
}

// CharMapping names a property of the node at kCharMappingsKey, and the text of that property
// holds one pair per line. Without a name the list just stays empty and nothing is read.
void TnvPluvexProjectLoader::ReadCharMappings() {
    auto &mappings = FProject.Recognition.CharMappings;
    mappings.clear();
    const String name = FProject.Recognition.CharMapping;
    if (name.empty())
        return;
    TConfigValueTree tree;
    load_subtree(FTree, kCharMappingsKey, tree);
    const TnvNodeValues v(tree.Nodes.empty() ? nullptr : &tree.Nodes[0].Properties);
    const String text = Trim(v.Text(name));
    size_t from = 0;
    while (from <= text.size() && !text.empty()) {
        size_t end = text.find(u'\n', from);
        // Lines may end in LF or CR LF. The first and third characters form the pair, so "O=0"
        // maps O to 0; the second character is not checked and anything after the third is
        // ignored.
        String line = text.substr(from, end == String::npos ? String::npos : end - from);
        if (!line.empty() && line.back() == u'\r')
            line.pop_back();
        // A line of fewer than three characters names no pair: it is skipped.
        if (line.size() >= 3)
            mappings.push_back({line[0], line[2]});
        if (end == String::npos)
            break;
        from = end + 1;
    }
}

void TnvPluvexProjectLoader::ReadFieldMappings() {
    auto &mappings = FProject.ExternalProcessor.FieldMappings;
    mappings.clear();
    if (FProject.ExternalProcessor.FieldMapping.empty())
        return;
    const String schemeKey = kMappingSchemesKey + TnvConfigManager::Convert2VisKey(
                                                      FProject.ExternalProcessor.FieldMapping);
    TConfigValueTree tree;
    load_subtree(FTree, schemeKey, tree);
    TnvSubtreeIndex index;
    index.Build(tree);
    const TnvNodeValues scheme(tree.Nodes.empty() ? nullptr : &tree.Nodes[0].Properties);
    const String fields = scheme.Text(u"Fields");
    if (TrimView(fields).empty())
        return;
    // Each piece adds one pair, even if its node is missing, so the list has as many entries as
    // Fields has pieces: "Date,,Total" gives three.
    for (const String &name : load_split_commas(fields)) {
        // A missing field node reads as empty; the empty piece addresses the scheme node.
        const TConfigValueNode *node = index.Find(schemeKey + u"/" + name);
        const TnvNodeValues v(node ? &node->Properties : nullptr);
        mappings.push_back({v.Text(u"Source"), v.Text(u"Target")});
    }
}

void TnvPluvexProjectLoader::ReadHeaderScheme() {
    FProject.ExportSettings.SubjectFields.clear();
    if (FProject.HeaderFieldScheme.empty())
        return;
    // Key, tree and index are kept in members because ReadTableScheme compares its own key with
    // this one and can reuse the tree.
    FHeaderSchemeKey = kFieldSchemesKey + FProject.HeaderFieldScheme;
    load_subtree(FTree, FHeaderSchemeKey, FHeaderScheme);
    FHeaderIndex.Build(FHeaderScheme);
    const TnvNodeValues v(FHeaderScheme.Nodes.empty() ? nullptr
                                                      : &FHeaderScheme.Nodes[0].Properties);
    const String subject = v.Text(u"SubjectFields");
    if (!subject.empty())
        FProject.ExportSettings.SubjectFields = load_split_commas(subject);
}

// Must run after ReadHeaderScheme, whose key and tree it may reuse. An empty scheme name returns
// before the columns are touched; Run has cleared them by then.
void TnvPluvexProjectLoader::ReadTableScheme() {
    if (FProject.Table.Scheme.empty())
        return;
    FTableSchemeKey = kFieldSchemesKey + FProject.Table.Scheme;
    if (FTableSchemeKey == FHeaderSchemeKey) {
        // Both names lead to the same scheme, so the tree is copied instead of being read a second
        // time. The index is still built over the copy, since its pointers must lead into
        // FTableScheme.
        FTableScheme = FHeaderScheme;
    } else {
        load_subtree(FTree, FTableSchemeKey, FTableScheme);
    }
    FTableIndex.Build(FTableScheme);
    const TnvNodeValues v(FTableScheme.Nodes.empty() ? nullptr : &FTableScheme.Nodes[0].Properties);
    const String fields = v.Text(u"Fields");
    if (fields.empty())
        return; // no fields, as for the subject fields of the header scheme
    const std::vector<String> pieces = load_split_commas(fields);
    // Fields and Header run in parallel: entry i of both comes from piece i. A column whose node
    // is missing keeps its place, with a null node passed to LoadTableSchemeField.
    FProject.Table.Fields.resize(pieces.size());
    FProject.Table.Header.resize(pieces.size());
    for (size_t i = 0; i < pieces.size(); ++i)
        LoadTableSchemeField(FTableIndex.Find(FTableSchemeKey + u"/" + pieces[i]),
                             FProject.Table.Fields[i], FProject.Table.Header[i]);
}

// The template is reset first, so without LoadTemplate or without a Template node the project ends
// up with an empty one and not that of an earlier load. The four data properties are Base64 and
// are fetched with Bytes, which spares stored byte strings a text conversion.
void TnvPluvexProjectLoader::ReadTemplate(bool LoadTemplate) {
    FProject.Template = TnvPluvexTemplate();
    if (!LoadTemplate)
        return;
    const TConfigValueNode *root = FProjectIndex.Find(FProjectKey);
    const TConfigValueNode *node = root ? FProjectTree.Child(*root, u"Template") : nullptr;
    if (!node)
        return;
    const TnvNodeValues v(&node->Properties);
    FProject.Template.RAWData = TnvBase64::Base64ToStr(v.Bytes(u"RAWData"));
    FProject.Template.XMLData = TnvBase64::Base64ToStr(v.Bytes(u"XMLData"));
    FProject.Template.CompilerData = TnvBase64::Base64ToStr(v.Bytes(u"CompilerData"));
    FProject.Template.ViewData = TnvBase64::Base64ToStr(v.Bytes(u"ViewData"));
    FProject.Template.FileName = v.Text(u"FileName");
}

// Reads the subtree on first use and returns the same tree afterwards. ReadProperties must have
// set ResourceNode before that, as a later change would not cause another read.
const TConfigValueTree &TnvPluvexProjectLoader::Resources() {
    if (!FResourcesRead) {
        load_subtree(FTree, kResourcesKey + FProject.Scripting.ResourceNode, FResources);
        // Set only after load_subtree has returned: a failed read raises, leaves the flag false,
        // and the next call tries again.
        FResourcesRead = true;
        FResourceRoot =
            TnvNodeValues(FResources.Nodes.empty() ? nullptr : &FResources.Nodes[0].Properties);
    }
    return FResources;
}

void TnvPluvexProjectLoader::ReadResources() {
    auto &resources = FProject.Scripting.Resources;
    resources.clear();
    const TConfigValueTree &tree = Resources();
    if (tree.Nodes.empty())
        return;
    // Maps a resource name to its position in the list. If a name turns up again, the later value
    // replaces node and content but keeps the position of the first.
    std::unordered_map<String, size_t> byName;
    // The root first, then depth first with parents before their children, by name.
    std::vector<size_t> stack{0};
    while (!stack.empty()) {
        const TConfigValueNode &n = tree.Nodes[stack.back()];
        stack.pop_back();
        // Children are pushed in reverse because the stack hands back the last one first: for
        // children 1 and 4, 4 is pushed before 1, so 1 and everything below it come before 4.
        for (auto it = n.Children.rbegin(); it != n.Children.rend(); ++it)
            stack.push_back(*it);
        const String nodeKey = TnvConfigManager::Convert2VisKey(n.Node.Key);
        for (const TConfigValue &p : n.Properties) {
            const String name =
                TnvConfigManager::Convert2NamedRelKey(n.Node.RelKey + u"/" + p.Name);
            // The size is taken before the push_back below and is therefore the index of the new
            // entry. The reference r is formed only after that push_back, which may move the
            // elements.
            auto [it, added] = byName.emplace(name, resources.size());
            if (added)
                resources.push_back(TnvScriptResource());
            TnvScriptResource &r = resources[it->second];
            r.Name = name;
            r.Node = nodeKey;
            r.Content = p.Value;
        }
    }
}

// Fills the project in place, so an exception midway leaves it partly loaded; LoadProject then
// marks it inactive. The order of the readers matters: ReadProperties supplies the names the later
// ones follow, and the header scheme has to precede the table scheme.
void TnvPluvexProjectLoader::Run(const String &Name, bool LoadTemplate, bool BaseConfigOnly) {
    // Checked before the key is built: a name such as "A/B" would otherwise address a node below
    // A.
    if (!IsValidNodeName(Name))
        throw Exception(u"invalid project name \"" + Name + u"\"");
    FProjectKey = ProjectKey(Name);
    load_subtree(FTree, FProjectKey, FProjectTree);
    // A failed read has already raised in load_subtree, so this case is a readable tree that has
    // no such project.
    if (!FProjectTree.Exists || FProjectTree.Nodes.empty())
        throw Exception(u"project not found");
    FProjectIndex.Build(FProjectTree);
    const TConfigValueNode &root = FProjectTree.Nodes[0];
    const TnvNodeValues v(&root.Properties);

    // Some readers are skipped or return early, for instance ReadResources with BaseConfigOnly or
    // ReadTableScheme without a scheme. Clearing the lists here keeps entries of a previous load
    // from surviving in those cases.
    FProject.ExportSettings.SubjectFields.clear();
    FProject.Scripting.Resources.clear();
    FProject.ExternalProcessor.FieldMappings.clear();
    FProject.Forms.clear();
    FProject.Table.Fields.clear();
    FProject.Table.Header.clear();
    // The columns come from the table scheme below: a second load into the same project
    // object would otherwise meet its own columns again.
    FProject.PageCompilerSettings().TableColumns().Clear();

    ReadProperties(v);
    FProject.PageCompilerSettings().SetDefinition(v.Text(u"PageCompilerDefinition"), FTree);
    ReadProcessors(v);
    FProject.Training.Available = v.Bool(u"TrainingAvailable", false);
    FProject.Training.Apply = v.Bool(u"TrainingApply", true);
    // The default in ReadProperties covers only a missing property; this covers one that is stored
    // empty.
    if (FProject.VirtualSplitting.Separator.empty())
        FProject.VirtualSplitting.Separator = u"|";
    FProject.Id = StringToUtf8(NodeId(root, v));
    ReadBarcodeOptions(v);
    // Compared in upper case, so "mixed" and "Mixed" are equal; a missing or unknown value selects
    // nvXFO_All.
    const String output = UpperCaseW(v.Text(u"FieldOutput"));
    FProject.FieldOutput = output == u"EXTERNAL" ? nvXFO_External
                           : output == u"MIXED"  ? nvXFO_Mixed
                                                 : nvXFO_All;
    ReadCharMappings();
    ReadFieldMappings();
    ReadHeaderScheme();
    ReadTableScheme();
    LoadForms();
    // A base load ends here, so LoadTemplate has no effect in that case and the resources stay
    // empty.
    if (BaseConfigOnly)
        return;
    ReadTemplate(LoadTemplate);
    ReadResources();
}

} // namespace pluvex_storage

using namespace pluvex_storage;

// Each call uses its own configuration manager and loader. Exceptions derived from std::exception
// end here: they become Message, a log entry and a false result.
bool TnvPluvexTools::LoadProject(const String &Name, TnvPluvexProject &Project, bool LoadTemplate,
                                 bool BaseConfigOnly, bool DesignMode) {
    Message.clear();
    TnvConfigManager tree(true, String(), u"nv_configuration");
    tree.CacheEnabled = true;
    tree.RaiseExceptions = true;
    try {
        TnvPluvexProjectLoader loader(*this, tree, Project, DesignMode);
        loader.Run(Name, LoadTemplate, BaseConfigOnly);
        // Success is logged for full loads only, whereas failures below are logged for base loads
        // too.
        if (!BaseConfigOnly && ConsoleTools)
            ConsoleTools->Log(nvLog_Info, u"project " + Project.Name + u" successfully loaded",
                              u"localhost");
        return true;
    } catch (const std::exception &e) {
        // The project may be half filled at this point, and ReadProperties may already have set
        // Active to true.
        Project.Active = false;
        Message = u"loading Pluvex project " + Name + u" failed (" + ErrorText(e) + u" / " +
                  tree.Message.Get() + u")";
        if (ConsoleTools)
            ConsoleTools->Log(nvLog_Error, Message, u"localhost");
        return false;
    }
}

// Loads the active projects one by one. A project that fails to load is skipped and the call still
// returns true; it returns false when the node list or an Active value cannot be read, or when a
// project cannot be added.
bool TnvPluvexTools::LoadProjects(TnvPluvexProjects &Projects, bool LoadTemplate,
                                  bool BaseConfigOnly, bool DesignMode) {
    TnvConfigManager tree(true, String(), u"nv_configuration");
    try {
        TConfigNodes nodes;
        if (!tree.GetChildNodes(kProjectsKey, nodes, false))
            throw Exception(u"loading projects nodes failed (" + tree.Message.Get() + u")");
        for (const TConfigNode &node : nodes) {
            // Active is read on its own first, so that inactive projects cost no full load. A
            // missing property yields the default true, hence an empty variant is taken as a
            // failed read.
            const Variant active = tree.GetConfigValue(node.Key, u"Active", Variant(true), false);
            if (active.IsEmpty())
                throw Exception(tree.Message.Get());
            const bool isActive = TnvTypes::IsBooleanVariant(active)
                                      ? TnvTypes::VarToBoolean(active)
                                      : TnvConversion::StrToBool(TnvTypes::VarToStr(active));
            if (!isActive)
                continue;
            auto project = std::make_unique<TnvPluvexProject>();
            if (!LoadProject(node.Name, *project, LoadTemplate, BaseConfigOnly, DesignMode))
                continue; // logged by LoadProject
            // A taken key fails the whole call; the new project is freed here.
            Projects.Add(TnvConfigManager::Convert2VisKey(node.RelKey), project.get());
            project.release();
        }
        // Removes the message a skipped project may have left, so that success comes with an empty
        // Message.
        Message.clear();
        return true;
    } catch (const std::exception &e) {
        Message =
            u"loading Pluvex projects failed (" + ErrorText(e) + u" / " + tree.Message.Get() + u")";
        if (ConsoleTools)
            ConsoleTools->Log(nvLog_Error, Message, u"localhost");
        return false;
    }
}

} // namespace nv
