// Merge rules: one rule, the collection of a compiler definition and its loading from the
// configuration tree along the chain of parent definitions.
#include "extraction/pagecompiler/nvPluvexPageCompilerEvo3.h"

#include "config/nvConfigManager.h"
#include "foundation/nvCase.h"
#include "foundation/nvConversion.h"
#include "foundation/nvExceptions.h"
#include "foundation/nvSysUtils.h"
#include "foundation/nvUnicode.h"

#include <algorithm>

namespace nv {

namespace {

// Builds a collection of named merge rules, from built-in defaults and from compiler definitions
// stored in the configuration tree. Loading runs in two phases: CollectDefinition walks the parent
// chain and turns stored nodes into a list of steps, then LoadFromR8 applies that list to the
// collection. Parents come before children, so a child's rule replaces a parent's or built-in rule
// of the same name. MakeDefinition builds a rule outside the collection, and both loading and
// AddDefinition rely on it. The small helpers at the top read one typed property each and supply a
// default when it is absent.
const TProperty *merge_property(const TProperties &Properties, const char16_t *Name) {
    // SORTL is compared with the uppercased name, so the lookup ignores the case of Name but finds
    // a property only if its SORTL is held in upper case. The result points into Properties and
    // lives no longer than it does.
    const String upper = UpperCaseW(Name);
    for (const auto &p : Properties)
        if (p.SORTL == upper)
            return &p;
    return nullptr;
}

// An absent property and one with empty text both give an empty string, so callers cannot tell
// them apart.
String merge_text(const TProperties &Properties, const char16_t *Name) {
    const TProperty *p = merge_property(Properties, Name);
    return p ? TnvTypes::VarToStr(p->Value) : String();
}

// Default stands in only for an absent property. A stored value that is not boolean is converted
// from its text.
bool merge_bool(const TProperties &Properties, const char16_t *Name, bool Default) {
    const TProperty *p = merge_property(Properties, Name);
    if (!p)
        return Default;
    if (TnvTypes::IsBooleanVariant(p->Value))
        return TnvTypes::VarToBoolean(p->Value);
    return TnvConversion::StrToBool(TnvTypes::VarToStr(p->Value));
}

// A number; a text that is no number raises EConvertError.
double merge_real(const TProperties &Properties, const char16_t *Name, double Default) {
    const TProperty *p = merge_property(Properties, Name);
    if (!p)
        return Default;
    if (TnvTypes::IsMathVariant(p->Value))
        return TnvTypes::VarToFloat(p->Value);
    return TnvConversion::StrToReal(TnvTypes::VarToStr(p->Value), true, Default);
}

// A whole number; a text that is none raises EConvertError.
int32_t merge_int(const TProperties &Properties, const char16_t *Name, int32_t Default) {
    const TProperty *p = merge_property(Properties, Name);
    if (!p)
        return Default;
    if (TnvTypes::IsNumericVariant(p->Value))
        return TnvTypes::VarToInteger(p->Value);
    // Default is not used here: a property that is present but holds unusable text raises instead
    // of falling back.
    return StrToInt(TnvTypes::VarToStr(p->Value));
}

// Reads a set stored as text. The bits are gathered in 32 bits and then narrowed to the storage
// type of the set, whose size is also passed to the type information, so a set with members beyond
// bit 31 cannot be read this way.
template <class Set, class E> Set merge_set(const TProperties &Properties, const char16_t *Name) {
    uint32_t bits = 0;
    TnvTypes::StringToSet(EnumSetTypeInfo<E, sizeof(typename Set::Storage)>(), bits,
                          StringToUtf8(merge_text(Properties, Name)));
    return Set::FromBits(static_cast<typename Set::Storage>(bits));
}

// The views refer to the strings in Lines and copy nothing, so Lines must outlive the result and
// stay unchanged.
std::vector<StringView> merge_views(const TStringArray &Lines) {
    return std::vector<StringView>(Lines.begin(), Lines.end());
}

// Both sides are uppercased, so "Base" and "BASE" count as the same definition when loops are
// detected.
bool merge_visited(const std::vector<String> &Visited, const String &Name) {
    const String upper = UpperCaseW(Name);
    return std::any_of(Visited.begin(), Visited.end(),
                       [&](const String &v) { return UpperCaseW(v) == upper; });
}

} // namespace

// ---- one rule -----------------------------------------------------------------------------

TnvPageCompilerMergeDefinition::TnvPageCompilerMergeDefinition()
    : FValidationRegEx(TnvStringTools::CreateSortedList()),
      FExclusionRegEx(TnvStringTools::CreateSortedList()),
      FMasterKeyWords(TnvStringTools::CreateSortedList()),
      FKeyWords(TnvStringTools::CreateSortedList()) {}

// Makes this rule a full copy of Source. Each field is listed by hand, so a new field has to be
// added here too, or collections copied through Assign would lose it.
void TnvPageCompilerMergeDefinition::Assign(const TnvPageCompilerMergeDefinition &Source) {
    if (&Source == this)
        return;
    Name = Source.Name;
    Description = Source.Description;
    AttributeRequirements = Source.AttributeRequirements;
    FinalAttributeRequirements = Source.FinalAttributeRequirements;
    MergeConditions = Source.MergeConditions;
    MergeModifiers = Source.MergeModifiers;
    KeyWordPositions = Source.KeyWordPositions;
    KeyWordAccurracy = Source.KeyWordAccurracy;
    AutoKeyWords = Source.AutoKeyWords;
    MaxCharDistanceFactor = Source.MaxCharDistanceFactor;
    Script = Source.Script;
    DataType = Source.DataType;
    UserDataType = Source.UserDataType;
    MinLength = Source.MinLength;
    MaxLength = Source.MaxLength;
    PageArea = Source.PageArea;
    ProcessPriority = Source.ProcessPriority;
    // The contents go into the list objects that this rule created in its constructor, so the two
    // rules share no list and can be changed independently.
    FValidationRegEx->Assign(*Source.FValidationRegEx);
    FExclusionRegEx->Assign(*Source.FExclusionRegEx);
    FMasterKeyWords->Assign(*Source.FMasterKeyWords);
    FKeyWords->Assign(*Source.FKeyWords);
}

// ---- the collection -----------------------------------------------------------------------

TnvPageCompilerMergeDefinitions::TnvPageCompilerMergeDefinitions(EmptyTag)
    : TnvObjectDictionary<TnvPageCompilerMergeDefinition>(100, true) {}

// The tagged constructor yields a collection without rules; this one adds the built-in ones.
// Because the delegated constructor has already finished, the destructor runs if adding a default
// raises.
TnvPageCompilerMergeDefinitions::TnvPageCompilerMergeDefinitions()
    : TnvPageCompilerMergeDefinitions(EmptyTag{}) {
    InitDefaultMergeDefinitions();
}

// Builds a rule without touching the collection, which lets CollectDefinition prepare rules before
// any existing one is replaced. The caller owns the result.
std::unique_ptr<TnvPageCompilerMergeDefinition> TnvPageCompilerMergeDefinitions::MakeDefinition(
    const String &Name, TnvProcessPriority ProcessPriority,
    TnvElementAttributes AttributeRequirements, TnvElementAttributes FinalAttributeRequirements,
    TnvMergeConditions MergeConditions, TnvMergeModifiers MergeModifiers,
    TnvElementSubDataType DataType, TnvConstStringArray ValidationRegEx,
    TnvConstStringArray ExclusionRegEx, TnvConstStringArray KeyWords,
    TnvRelativePositions KeyWordPositions, double KeyWordAccurracy, bool AutoKeyWords,
    double MaxDistanceFactor, int32_t MinLength, int32_t MaxLength, TnvPageArea PageArea,
    const String &UserDataType, const String &Script, const String &Description) {
    auto d = std::make_unique<TnvPageCompilerMergeDefinition>();
    d->Name = Name;
    d->ProcessPriority = ProcessPriority;
    d->AttributeRequirements = AttributeRequirements;
    d->FinalAttributeRequirements = FinalAttributeRequirements;
    d->MergeConditions = MergeConditions;
    d->MergeModifiers = MergeModifiers;
    d->DataType = DataType;
    TnvStringTools::ConstArrayToStringList(ValidationRegEx, d->ValidationRegEx(), false, false);
    TnvStringTools::ConstArrayToStringList(ExclusionRegEx, d->ExclusionRegEx(), false, false);
    // The KeyWords argument fills the master keyword list. The separate FKeyWords list stays as
    // the constructor created it.
    TnvStringTools::ConstArrayToStringList(KeyWords, d->MasterKeyWords(), false, false);
    d->KeyWordPositions = KeyWordPositions;
    d->KeyWordAccurracy = KeyWordAccurracy;
    d->AutoKeyWords = AutoKeyWords;
    d->MaxCharDistanceFactor = MaxDistanceFactor;
    d->MinLength = MinLength;
    d->MaxLength = MaxLength;
    d->PageArea = PageArea;
    d->UserDataType = UserDataType;
    d->Script = Script;
    d->Description = Description;
    return d;
}

// Builds a rule and stores it under its name. The returned pointer does not pass ownership: the
// rule belongs to the collection and the pointer is valid only while the rule stays in it.
TnvPageCompilerMergeDefinition *TnvPageCompilerMergeDefinitions::AddDefinition(
    const String &Name, TnvProcessPriority ProcessPriority,
    TnvElementAttributes AttributeRequirements, TnvElementAttributes FinalAttributeRequirements,
    TnvMergeConditions MergeConditions, TnvMergeModifiers MergeModifiers,
    TnvElementSubDataType DataType, TnvConstStringArray ValidationRegEx,
    TnvConstStringArray ExclusionRegEx, TnvConstStringArray KeyWords,
    TnvRelativePositions KeyWordPositions, double KeyWordAccurracy, bool AutoKeyWords,
    double MaxDistanceFactor, int32_t MinLength, int32_t MaxLength, TnvPageArea PageArea,
    const String &UserDataType, const String &Script, const String &Description) {
    auto d = MakeDefinition(Name, ProcessPriority, AttributeRequirements,
                            FinalAttributeRequirements, MergeConditions, MergeModifiers, DataType,
                            ValidationRegEx, ExclusionRegEx, KeyWords, KeyWordPositions,
                            KeyWordAccurracy, AutoKeyWords, MaxDistanceFactor, MinLength, MaxLength,
                            PageArea, UserDataType, Script, Description);
    Add(Name, d.get()); // raises on a present name; the new rule is then freed here
    // Ownership is given up only after Add has succeeded; releasing earlier would leak the rule
    // when Add raises.
    return d.release();
}

void TnvPageCompilerMergeDefinitions::Assign(const TnvPageCompilerMergeDefinitions &Source) {
    // Without this check Clear would empty Source before the loop could read it.
    if (&Source == this)
        return;
    Clear();
    for (const auto &kv : Source) {
        auto copy = std::make_unique<TnvPageCompilerMergeDefinition>();
        copy->Assign(*kv.second);
        // The key is taken from the copied Name, not from the key in Source, so a rule whose Name
        // was changed after it was added is stored under the new one.
        Add(copy->Name, copy.get());
        copy.release();
    }
}

// Exchanges only the maps. No rule is copied, so pointers to rules stay valid but now refer to
// rules held by the other collection.
void TnvPageCompilerMergeDefinitions::Swap(TnvPageCompilerMergeDefinitions &Other) noexcept {
    map_.swap(Other.map_);
}

// Opens a configuration manager just for this call. An empty definition name leaves the current
// rules as they are, in this and the other overloads.
void TnvPageCompilerMergeDefinitions::LoadFromR8(const String &Definition) {
    if (Definition.empty())
        return;
    TnvConfigManager tree(false, String(), u"nv_configuration");
    LoadFromR8(Definition, tree);
}

void TnvPageCompilerMergeDefinitions::LoadFromR8(const String &Definition, TnvConfigManager &Tree) {
    if (Definition.empty())
        return;
    TnvCompilerDefinitionReader reader(Tree);
    LoadFromR8(Definition, reader);
}

// Collects everything first and changes the collection afterwards. A missing definition, an
// unreadable number or a loop of parents raises during collection, while the existing rules are
// still untouched. Example: if parent A stores X, and B stores X and Y, the steps are X of A, X of
// B, Y of B, and the collection ends with X and Y of B.
void TnvPageCompilerMergeDefinitions::LoadFromR8(const String &Definition,
                                                 TnvCompilerDefinitionReader &Reader) {
    if (Definition.empty())
        return;
    std::vector<LoadStep> steps;
    std::vector<String> visited;
    CollectDefinition(Definition, Reader, visited, steps);
    for (auto &step : steps) {
        // Drops all rules, the built-in ones included. Such a step can only be the first in the
        // list, because only the topmost definition of a chain can add it.
        if (step.ClearAll) {
            Clear();
            continue;
        }
        const String name = step.Rule->Name;
        // Add raises on a present name, so the old rule has to go first. The rule is replaced as a
        // whole and no field is inherited: a stored DateMerge that sets only MinLength gets the
        // default MaxLength of 99, not the built-in 25.
        Remove(name);
        Add(name, step.Rule.get());
        step.Rule.release();
    }
}

// Appends the steps of Definition to Steps, those of its ancestors first. Visited holds the
// definitions with a parent that were already entered on this chain.
void TnvPageCompilerMergeDefinitions::CollectDefinition(const String &Definition,
                                                        TnvCompilerDefinitionReader &Reader,
                                                        std::vector<String> &Visited,
                                                        std::vector<LoadStep> &Steps) {
    if (Definition.empty())
        return;
    // The reference is used again after the recursive call has read the parent through the same
    // Reader, so Reader must keep earlier subtrees in place.
    const TConfigSubtree &tree =
        Reader.Read(Definition, u"unable to load merge definitions from R8");
    if (!tree.Exists)
        throw Exception(u"compiler definition " + Definition + u" does not exists in R8");
    const TConfigSubtreeNode &root = tree.Nodes.front();
    TnvDefinitionMode mode =
        TnvTypes::StringToEnumDef(merge_text(root.Properties, u"Mode"), nvDM_Extend, u"");
    const String parent = merge_text(root.Properties, u"Parent");
    if (!parent.empty()) {
        // A definition with a parent extends it whatever its Mode says; a clearing step here would
        // throw away the parent's steps just collected.
        mode = nvDM_Extend;
        if (merge_visited(Visited, Definition))
            throw Exception(u"merge definition exception - infinite loop in nesting");
        // The name is recorded before descending so that a loop is noticed. With A having parent B
        // and B having parent A, the second entry into A finds it in the list and raises.
        Visited.push_back(Definition);
        CollectDefinition(parent, Reader, Visited, Steps);
    }
    // This comes before the check for stored rules, so a definition in New mode clears the
    // collection even if it has no rules of its own.
    if (mode == nvDM_New)
        Steps.push_back(LoadStep{true, nullptr});
    // A definition without a "/Merge" node has no stored rules.
    const TConfigSubtreeNode *merge = tree.Child(root, u"Merge");
    if (!merge)
        return;
    for (size_t index : merge->Children) {
        const TConfigSubtreeNode &child = tree.Nodes[index];
        const TProperties &p = child.Properties;
        // An inactive rule adds no step at all. It therefore does not remove a rule of the same
        // name that comes from a parent or from the defaults.
        if (!merge_bool(p, u"Active", true))
            continue;
        const String &name = child.Node.Name;
        const auto attributes =
            merge_set<TnvElementAttributes, TnvElementAttribute>(p, u"AttributeRequirements");
        const auto finalAttributes =
            merge_set<TnvElementAttributes, TnvElementAttribute>(p, u"FinalAttributeRequirements");
        const auto conditions =
            merge_set<TnvMergeConditions, TnvMergeCondition>(p, u"MergeConditions");
        const auto modifiers = merge_set<TnvMergeModifiers, TnvMergeModifier>(p, u"MergeModifiers");
        const auto positions =
            merge_set<TnvRelativePositions, TnvRelativePosition>(p, u"KeyWordPositions");
        const auto area = merge_set<TnvPageArea, TnvPageAreaElement>(p, u"PageArea");
        // A priority or data type that names nothing keeps the value of a new rule.
        const auto priority =
            TnvTypes::StringToEnum<TnvProcessPriority>(merge_text(p, u"ProcessPriority"), u"")
                .value_or(nvPP_Highest);
        const auto dataType =
            TnvTypes::StringToEnum<TnvElementSubDataType>(merge_text(p, u"DataType"), u"")
                .value_or(nvDT_Undefined);
        const TStringArray validation =
            TnvStringTools::R8ListToConstArray(merge_text(p, u"ValidationRegEx"));
        const TStringArray exclusion =
            TnvStringTools::R8ListToConstArray(merge_text(p, u"ExclusionRegEx"));
        const TStringArray keywords =
            TnvStringTools::R8ListToConstArray(merge_text(p, u"KeyWords"));
        // The property name is looked up exactly as spelled here, double r included; correcting
        // the spelling would make stored values fall back to 0.
        const double accuracy = merge_real(p, u"KeyWordAccurracy", 0);
        const bool autoKeyWords = merge_bool(p, u"AutoKeyWords", false);
        const double factor = merge_real(p, u"MaxDistanceFactor", 1);
        const int32_t minLength = merge_int(p, u"MinLength", 0);
        const int32_t maxLength = merge_int(p, u"MaxLength", 99);
        // These views point into the three arrays above, which is why the arrays are named locals
        // that last until MakeDefinition has copied the lines.
        const auto v = merge_views(validation), x = merge_views(exclusion),
                   k = merge_views(keywords);
        // The step owns the rule until LoadFromR8 hands it to the collection, so rules collected
        // before an exception are freed with the list.
        Steps.push_back(
            LoadStep{false, MakeDefinition(name, priority, attributes, finalAttributes, conditions,
                                           modifiers, dataType, v, x, k, positions, accuracy,
                                           autoKeyWords, factor, minLength, maxLength, area,
                                           merge_text(p, u"UserDataType"), merge_text(p, u"Script"),
                                           merge_text(p, u"Description"))});
    }
}

} // namespace nv
