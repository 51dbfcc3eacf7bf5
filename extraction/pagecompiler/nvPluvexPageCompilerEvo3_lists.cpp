// The word lists of a compiler definition: built-in defaults, copies and loading from the
// configuration tree; and the reader that reads each stored definition once.
#include "extraction/pagecompiler/nvPluvexPageCompilerEvo3.h"

#include "config/nvConfigManager.h"
#include "foundation/nvCase.h"
#include "foundation/nvExceptions.h"

namespace nv {

namespace {

// A list's default array, stored key and normalisation; lists without a stored key (no
// defaults) are not listed.
struct PageListSource {
    // A pointer to member, so one constant table serves every TnvPageCompilerLists object; it is
    // applied as object.*List.
    std::unique_ptr<TStringList> TnvPageCompilerLists::*List;
    // Used by the default constructor only; loading a stored definition never falls back to it.
    const TnvConstStringArray *Defaults;
    // Two lists may share a key: the property UNITS_AREA fills both UNITS_AREA and
    // UNITS_NORM_AREA, the second with RemoveDots set.
    const char16_t *Key;
    // This flag and the next apply to the built-in defaults and to stored text alike, so a list is
    // normalised the same way from either source.
    bool RemoveDots;
    bool ExpandUmlauts;
};

using PageLists = TnvPageCompilerLists;
// In the order the lists are filled.
const PageListSource kListSources[] = {
    {&PageLists::CURRENCY_CODES, &DEFAULT_CURRENCY_CODES, u"CURRENCY_CODES", false, false},
    {&PageLists::CURRENCY_SYMBOLS, &DEFAULT_CURRENCY_SYMBOLS, u"CURRENCY_SYMBOLS", false, false},
    {&PageLists::KEYWORDS_COMMON, &DEFAULT_KEYWORDS_COMMON, u"KEYWORDS_COMMON", false, false},
    {&PageLists::MERGEWORDS_SPACETYPED, &DEFAULT_DOCUMENTTYPES, u"MERGEWORDS_SPACETYPED", false,
     false},
    {&PageLists::SPLITWORDS_IDENTIFIER, &DEFAULT_SPLITWORDS_IDENTIFIER, u"SPLITWORDS_IDENTIFIER",
     false, false},
    {&PageLists::SPLITWORDS_NUMERIC, &DEFAULT_SPLITWORDS_NUMERIC, u"SPLITWORDS_NUMERIC", false,
     false},
    {&PageLists::ABBREVIATIONS, &DEFAULT_ABBREVIATIONS, u"ABBREVIATIONS", false, false},
    {&PageLists::DOCUMENTTYPES, &DEFAULT_DOCUMENTTYPES, u"DOCUMENTTYPES", false, true},
    {&PageLists::STOPWORDS_WWW, &DEFAULT_STOPWORDS_WWW, u"STOPWORDS_WWW", false, false},
    {&PageLists::UNITS_AREA, &DEFAULT_UNITS_AREA, u"UNITS_AREA", false, false},
    {&PageLists::UNITS_LENGTH, &DEFAULT_UNITS_LENGTH, u"UNITS_LENGTH", false, false},
    {&PageLists::UNITS_PIECE, &DEFAULT_UNITS_PIECE, u"UNITS_PIECE", false, false},
    {&PageLists::UNITS_RATIO, &DEFAULT_UNITS_RATIO, u"UNITS_RATIO", false, false},
    {&PageLists::UNITS_VOLUME, &DEFAULT_UNITS_VOLUME, u"UNITS_VOLUME", false, false},
    {&PageLists::UNITS_WEIGHT, &DEFAULT_UNITS_WEIGHT, u"UNITS_WEIGHT", false, false},
    {&PageLists::UNITS_ELECTRICITY, &DEFAULT_UNITS_ELECTRICITY, u"UNITS_ELECTRICITY", false, false},
    {&PageLists::UNITS_NORM_AREA, &DEFAULT_UNITS_AREA, u"UNITS_AREA", true, false},
    {&PageLists::UNITS_NORM_LENGTH, &DEFAULT_UNITS_LENGTH, u"UNITS_LENGTH", true, false},
    {&PageLists::UNITS_NORM_PIECE, &DEFAULT_UNITS_PIECE, u"UNITS_PIECE", true, false},
    {&PageLists::UNITS_NORM_RATIO, &DEFAULT_UNITS_RATIO, u"UNITS_RATIO", true, false},
    {&PageLists::UNITS_NORM_VOLUME, &DEFAULT_UNITS_VOLUME, u"UNITS_VOLUME", true, false},
    {&PageLists::UNITS_NORM_WEIGHT, &DEFAULT_UNITS_WEIGHT, u"UNITS_WEIGHT", true, false},
    {&PageLists::UNITS_NORM_ELECTRICITY, &DEFAULT_UNITS_ELECTRICITY, u"UNITS_ELECTRICITY", true,
     false},
    {&PageLists::SUFFIXES_KEYWORDS_NUMBERS, &DEFAULT_SUFFIXES_KEYWORDS_NUMBERS,
     u"SUFFIXES_KEYWORDS_NUMBERS", false, false},
    {&PageLists::SUFFIXES_KEYWORDS_DATES, &DEFAULT_SUFFIXES_KEYWORDS_DATES,
     u"SUFFIXES_KEYWORDS_DATES", false, false},
    {&PageLists::PREFIXES_KEYWORDS_NUMBERS, &DEFAULT_PREFIXES_KEYWORDS_NUMBERS,
     u"PREFIXES_KEYWORDS_NUMBERS", false, false},
    {&PageLists::PREFIXES_KEYWORDS_DATES, &DEFAULT_PREFIXES_KEYWORDS_DATES,
     u"PREFIXES_KEYWORDS_DATES", false, false},
};

// Every list in declaration order.
using PageListMember = std::unique_ptr<TStringList> PageLists::*;
// The constructor creates the lists through this table and Swap exchanges them through it. A list
// left out here would remain a null pointer, and a new one must also be added to All().
// MERGEWORDS_IDENTIFIER, UNITS and UNITS_NORM appear here but have no row in kListSources.
const PageListMember kAllLists[] = {&PageLists::CURRENCY_CODES,
                                    &PageLists::CURRENCY_SYMBOLS,
                                    &PageLists::KEYWORDS_COMMON,
                                    &PageLists::MERGEWORDS_IDENTIFIER,
                                    &PageLists::MERGEWORDS_SPACETYPED,
                                    &PageLists::SPLITWORDS_IDENTIFIER,
                                    &PageLists::SPLITWORDS_NUMERIC,
                                    &PageLists::STOPWORDS_WWW,
                                    &PageLists::UNITS_AREA,
                                    &PageLists::UNITS_LENGTH,
                                    &PageLists::UNITS_PIECE,
                                    &PageLists::UNITS_RATIO,
                                    &PageLists::UNITS_VOLUME,
                                    &PageLists::UNITS_WEIGHT,
                                    &PageLists::UNITS_ELECTRICITY,
                                    &PageLists::UNITS,
                                    &PageLists::UNITS_NORM_AREA,
                                    &PageLists::UNITS_NORM_LENGTH,
                                    &PageLists::UNITS_NORM_PIECE,
                                    &PageLists::UNITS_NORM_RATIO,
                                    &PageLists::UNITS_NORM_VOLUME,
                                    &PageLists::UNITS_NORM_WEIGHT,
                                    &PageLists::UNITS_NORM_ELECTRICITY,
                                    &PageLists::UNITS_NORM,
                                    &PageLists::ABBREVIATIONS,
                                    &PageLists::DOCUMENTTYPES,
                                    &PageLists::SUFFIXES_KEYWORDS_NUMBERS,
                                    &PageLists::SUFFIXES_KEYWORDS_DATES,
                                    &PageLists::PREFIXES_KEYWORDS_NUMBERS,
                                    &PageLists::PREFIXES_KEYWORDS_DATES};

// The value of the property Name (case ignored) as text; empty when there is none.
String lists_property_text(const TProperties &Properties, const String &Name) {
    // Only Name is converted; SORTL is compared as stored, so it matches only if it holds the
    // upper-case form. The first match wins.
    const String upper = UpperCaseW(Name);
    for (const auto &p : Properties)
        if (p.SORTL == upper)
            return TnvTypes::VarToStr(p.Value);
    return String();
}

} // namespace

// ---- definition reader --------------------------------------------------------------------

TnvCompilerDefinitionReader::TnvCompilerDefinitionReader(TnvConfigManager &Tree) : FTree(Tree) {}

TnvCompilerDefinitionReader::~TnvCompilerDefinitionReader() = default;

// Each name is read from the tree once and then served from FRead. The reference stays valid while
// the reader lives, even after further reads, because the vector holds pointers and its growth
// does not move the subtrees. Failure is the message of the exception raised if the read fails.
const TConfigSubtree &TnvCompilerDefinitionReader::Read(const String &Name, const String &Failure) {
    for (const auto &r : FRead)
        if (r.first == Name)
            return *r.second;
    auto tree = std::make_unique<TConfigSubtree>();
    // A failed read throws before anything is stored, so a later call with the same name tries the
    // tree again. A read that succeeds is kept even when the subtree's Exists is false; callers
    // test that themselves.
    if (!FTree.GetConfigSubtree(String(kPluvexCompilerRoot) + Name, *tree, true))
        throw Exception(Failure);
    FRead.emplace_back(Name, std::move(tree));
    return *FRead.back().second;
}

// ---- lists --------------------------------------------------------------------------------

TnvPageCompilerLists::TnvPageCompilerLists(EmptyTag) {
    // Every list has to exist from here on, since filling, Assign and loading dereference the
    // members without a null test.
    for (auto member : kAllLists)
        this->*member = TnvStringTools::CreateSortedList();
}

// Delegates first so that the lists exist before they are filled. Lists without a row in
// kListSources stay empty.
TnvPageCompilerLists::TnvPageCompilerLists() : TnvPageCompilerLists(EmptyTag{}) {
    for (const auto &src : kListSources)
        TnvStringTools::ConstArrayToStringList(*src.Defaults, *(this->*src.List), src.RemoveDots,
                                               src.ExpandUmlauts);
}

// Assign pairs the lists of two objects by index, so the order must be the same for every object.
// The pointers are borrowed: after Swap they point to lists of the other object, and after a
// successful LoadFromR8 those of the reloaded lists are dangling.
std::vector<TStringList *> TnvPageCompilerLists::All() const {
    return {CURRENCY_CODES.get(),
            CURRENCY_SYMBOLS.get(),
            KEYWORDS_COMMON.get(),
            MERGEWORDS_IDENTIFIER.get(),
            MERGEWORDS_SPACETYPED.get(),
            SPLITWORDS_IDENTIFIER.get(),
            SPLITWORDS_NUMERIC.get(),
            STOPWORDS_WWW.get(),
            UNITS_AREA.get(),
            UNITS_LENGTH.get(),
            UNITS_PIECE.get(),
            UNITS_RATIO.get(),
            UNITS_VOLUME.get(),
            UNITS_WEIGHT.get(),
            UNITS_ELECTRICITY.get(),
            UNITS.get(),
            UNITS_NORM_AREA.get(),
            UNITS_NORM_LENGTH.get(),
            UNITS_NORM_PIECE.get(),
            UNITS_NORM_RATIO.get(),
            UNITS_NORM_VOLUME.get(),
            UNITS_NORM_WEIGHT.get(),
            UNITS_NORM_ELECTRICITY.get(),
            UNITS_NORM.get(),
            ABBREVIATIONS.get(),
            DOCUMENTTYPES.get(),
            SUFFIXES_KEYWORDS_NUMBERS.get(),
            SUFFIXES_KEYWORDS_DATES.get(),
            PREFIXES_KEYWORDS_NUMBERS.get(),
            PREFIXES_KEYWORDS_DATES.get()};
}

// Copies the contents into the existing list objects, so pointers obtained from All() before the
// call remain valid.
void TnvPageCompilerLists::Assign(const TnvPageCompilerLists &Source) {
    if (&Source == this)
        return;
    const auto mine = All();
    const auto theirs = Source.All();
    for (size_t i = 0; i < mine.size(); ++i)
        mine[i]->Assign(*theirs[i]);
}

// Exchanges only the owning pointers. No strings are copied and nothing is allocated, which is
// what lets it be noexcept.
void TnvPageCompilerLists::Swap(TnvPageCompilerLists &Other) noexcept {
    for (auto member : kAllLists)
        std::swap(this->*member, Other.*member);
}

// An empty Definition leaves the lists as they are, here and in both other overloads.
void TnvPageCompilerLists::LoadFromR8(const String &Definition) {
    if (Definition.empty())
        return;
    // This tree lives for one call only. To load several definitions, pass a tree or reader of
    // your own.
    TnvConfigManager tree(false, String(), u"nv_configuration");
    LoadFromR8(Definition, tree);
}

void TnvPageCompilerLists::LoadFromR8(const String &Definition, TnvConfigManager &Tree) {
    if (Definition.empty())
        return;
    // The reader and what it has read are gone after this call. Share one
    // TnvCompilerDefinitionReader between calls to avoid reading a definition again.
    TnvCompilerDefinitionReader reader(Tree);
    LoadFromR8(Definition, reader);
}

// Does the work for the other overloads. If reading the definition or filling a list throws, this
// object's lists are unchanged, because they are replaced only in the last loop.
void TnvPageCompilerLists::LoadFromR8(const String &Definition,
                                      TnvCompilerDefinitionReader &Reader) {
    if (Definition.empty())
        return;
    // The subtree belongs to Reader, so tree, lists and props below are all references into it and
    // nothing is copied.
    const TConfigSubtree &tree =
        Reader.Read(Definition, u"unable to load list definitions from R8");
    // Read throws only when the reading itself fails; a definition that is not there shows up in
    // Exists. The test must come before Nodes.front(), which is undefined on an empty container.
    if (!tree.Exists)
        throw Exception(u"compiler definition " + Definition + u" does not exists in R8");
    // A definition without a "/Lists" node reads as one whose lists are all empty.
    static const TProperties kNoProperties;
    const TConfigSubtreeNode *lists = tree.Child(tree.Nodes.front(), u"Lists");
    const TProperties &props = lists ? lists->Properties : kNoProperties;
    // Loaded into new lists, taken over only when every list is read.
    TnvPageCompilerLists loaded(EmptyTag{});
    // A property missing from the node arrives here as empty text, the same as one stored empty.
    for (const auto &src : kListSources)
        TnvStringTools::R8ListToStringList(lists_property_text(props, src.Key), *(loaded.*src.List),
                                           src.RemoveDots, src.ExpandUmlauts);
    // Swaps only the lists that were loaded. Calling Swap instead would also replace
    // MERGEWORDS_IDENTIFIER, UNITS and UNITS_NORM with the empty lists in loaded. The previous
    // lists are freed together with loaded on return.
    for (const auto &src : kListSources)
        std::swap(this->*src.List, loaded.*src.List);
}

} // namespace nv
