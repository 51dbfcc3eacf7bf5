// The parameter list of the XML configuration string: path forms, slots, lookups,
// attributes and sub-lists.
#include "config/nvConfigTools.h"

#include "foundation/nvCase.h"
#include "foundation/nvTypes.h"
#include "platform/nvFileIO.h"

#include <iterator>
#include <utility>

namespace nv {

namespace {

bool isWhiteSpace(char16_t c) {
    // The test compares single UTF-16 units and does not depend on the locale, so the same path is
    // trimmed alike on each machine.
    return (c >= 9 && c <= 13) || c == 32 || c == 133 || c == 160 || c == 5760 ||
           (c >= 8192 && c <= 8202) || c == 8232 || c == 8233 || c == 8239 || c == 12288;
}

bool isControl(char16_t c) {
    return c < 32 || (c >= 127 && c <= 159);
}

bool isBlankOrControl(char16_t c) {
    return isWhiteSpace(c) || isControl(c);
}

// Only the ends are trimmed; inner blanks stay. The result is a view into s and is valid only as
// long as the caller's text is. Input made of blanks alone gives an empty view.
StringView trimBlankOrControl(StringView s) {
    size_t b = 0, e = s.size();
    while (b < e && isBlankOrControl(s[b]))
        ++b;
    while (e > b && isBlankOrControl(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

// Digit rule, then XML rule, on one element, appended to out. ("XML" is compared by its
// letters: no other character upper-cases to X, M or L.)
void appendNormalizedElement(String &out, StringView e) {
    // Adding 32 turns an ASCII capital into its small letter, so 'X' (88) also matches 'x' (120).
    const auto is = [&](size_t i, char16_t upper) {
        return e[i] == upper || e[i] == char16_t(upper + 32);
    };
    // "1st" becomes "_1st" and "xmlData" becomes "_xmlData". At most one underscore is added, and
    // an element that already starts with one matches neither rule, so normalizing twice changes
    // nothing more. The size test must precede the three letter tests, which index without a
    // check.
    if (!e.empty() && e[0] >= u'0' && e[0] <= u'9')
        out += u'_';
    else if (e.size() >= 3 && is(0, u'X') && is(1, u'M') && is(2, u'L'))
        out += u'_';
    out += e;
}

// A value that cannot be turned into text counts as having none, so the lookups fall back to their
// default instead of throwing.
bool hasTextValue(const Variant &v) {
    try {
        return !TnvTypes::VarToStr(v).empty();
    } catch (const std::exception &) {
        return false;
    }
}

} // namespace

TnvConfigTools::TnvConfigTools() = default;
TnvConfigTools::~TnvConfigTools() = default;

// ---- Path forms ----------------------------------------------------------------------------

String TnvConfigTools::CleanParamPath(StringView Path) {
    // Exactly one leading slash is dropped, with a trim before and after it: " / a " becomes "/
    // a", then " a", then "a". "//a" keeps its second slash, and a trailing slash stays as well.
    // The case of the letters is kept.
    StringView s = trimBlankOrControl(Path);
    if (!s.empty() && s[0] == u'/')
        s = trimBlankOrControl(s.substr(1));
    return String(s);
}

void TnvConfigTools::SplitParamPath(StringView Path, std::vector<String> &Elements) {
    Elements.clear();
    const String clean = CleanParamPath(Path);
    size_t start = 0;
    // The bound includes the size, so that the last element, which has no slash after it, is
    // handled too; start then becomes size + 1 and ends the loop. "a//b/" gives "a" and "b".
    while (start <= clean.size()) {
        size_t slash = clean.find(u'/', start);
        if (slash == String::npos)
            slash = clean.size();
        if (slash > start)
            Elements.emplace_back(clean, start, slash - start);
        start = slash + 1;
    }
}

// Turns a path into names fit for XML elements: "/my list/1st" becomes "my_list/_1st". The letters
// keep their case; ParamKey adds the upper-casing for lookups.
String TnvConfigTools::NormalizeParamPath(StringView Path) {
    String s = CleanParamPath(Path);
    // This runs after the cleaning, so blanks at the ends are removed and only inner ones become
    // underscores.
    for (char16_t &c : s)
        if (c == u' ' || c == u':')
            c = u'_';
    if (s.empty())
        return s;
    String out;
    out.reserve(s.size() + 4);
    // A path of one element needs no splitting, so the loop below is skipped.
    if (s.find(u'/') == String::npos) {
        appendNormalizedElement(out, s);
        return out;
    }
    // The elements of SplitParamPath (empty ones dropped), joined by "/".
    const StringView all(s);
    size_t start = 0;
    while (start <= all.size()) {
        size_t slash = all.find(u'/', start);
        if (slash == StringView::npos)
            slash = all.size();
        if (slash > start) {
            if (!out.empty())
                out += u'/';
            appendNormalizedElement(out, all.substr(start, slash - start));
        }
        start = slash + 1;
    }
    return out;
}

String TnvConfigTools::NormalizeElementName(StringView Name, bool &Changed) {
    const String clean = CleanParamPath(Name);
    String norm = NormalizeParamPath(clean);
    // Compared with the cleaned name, not with Name itself: " abc" gives "abc" with Changed false,
    // while "a b" gives "a_b" with Changed true.
    Changed = norm != clean;
    return norm;
}

// The form in which the lists store and find their entries (SORTL). Paths that differ only in
// case, or in blank, colon and underscore, share one key: "my list/a" and "My_List/A" both give
// "MY_LIST/A". Every search must pass its path through here first.
String TnvConfigTools::ParamKey(StringView Path) {
    return UpperCaseW(NormalizeParamPath(Path));
}

// Joins the elements with a slash before each one: "a", "" and "b" give "/a/b", or "a/b" with
// Prepare. Both forms lead to the same ParamKey, so callers that only look up or add may use
// either.
String TnvConfigTools::GetPathString(const TnvPathElements &Param, bool Prepare) {
    String out;
    for (const String &e : Param) {
        if (e.empty())
            continue;
        out += u'/';
        out += CleanParamPath(e);
    }
    return Prepare ? CleanParamPath(out) : out;
}

// ---- Slots ---------------------------------------------------------------------------------

int32_t TnvConfigTools::GetFreeConfigSlot(TnvConfigList &List) {
    return List.takeFreeSlot();
}

// Removes free slots at the end only. A gap between active entries stays, because callers hold
// slot numbers and closing it would shift them: active, free, active, free, free shrinks from 5
// slots to 3.
void TnvConfigTools::TrimConfigList(TnvConfigList &List) {
    const TnvConfigList::Items &items = List.items();
    size_t n = items.size();
    while (n > 0 && !items[n - 1].Active)
        --n;
    List.resize(n);
}

bool TnvConfigTools::HasNodePaths(const TnvConfigList &List) {
    // The adding methods store cleaned paths, so an entry added as "/a" is kept as "a" and does
    // not count; "a/b" does.
    for (const TnvConfigPart &p : List)
        if (p.Active && p.Param.find(u'/') != String::npos)
            return true;
    return false;
}

bool TnvConfigTools::ClearConfig() {
    ConfigList.clear();
    return true;
}

bool TnvConfigTools::InitList(TnvConfigList &CfgList, int32_t ItemCount) {
    // A zero or negative count empties the list; without the test a negative one would become a
    // huge size in the cast.
    CfgList.resize(ItemCount > 0 ? static_cast<size_t>(ItemCount) : 0);
    return true;
}

bool TnvConfigTools::InitList(int32_t ItemCount) {
    return InitList(ConfigList, ItemCount);
}

// ---- Lookups -------------------------------------------------------------------------------

int32_t TnvConfigTools::findKey(const TnvConfigList &List, const String &Key) const {
    // Key must already be in the form ParamKey gives. The result is a slot number, negative when
    // no active entry matches.
    return List.findActive(Key);
}

bool TnvConfigTools::ConfigParamExists(const String &Param) const {
    return findKey(ConfigList, ParamKey(Param)) >= 0;
}

bool TnvConfigTools::ConfigParamExists(const TnvPathElements &Param) const {
    return ConfigParamExists(GetPathString(Param, true));
}

int32_t TnvConfigTools::GetConfigParamListId(const String &Param) const {
    return findKey(ConfigList, ParamKey(Param));
}

// Only reports a free slot, or -1 when there is none; it neither reserves the slot nor enlarges
// the list.
int32_t TnvConfigTools::GetEmptyConfigParam() const {
    for (size_t i = 0; i < ConfigList.size(); ++i)
        if (!ConfigList[i].Active && ConfigList[i].Param.empty())
            return static_cast<int32_t>(i);
    return -1;
}

// A missing parameter gives an empty string, not an empty Variant.
Variant TnvConfigTools::GetConfigParam(const String &Param) const {
    const int32_t id = findKey(ConfigList, ParamKey(Param));
    if (id < 0)
        return Variant(String());
    return ConfigList[id].Value;
}

Variant TnvConfigTools::GetConfigParam(TnvConfigList &CfgList, const String &Param,
                                       const Variant &Default) const {
    const int32_t id = findKey(CfgList, ParamKey(Param));
    if (id < 0)
        return Default;
    const Variant &v = std::as_const(CfgList)[id].Value;
    if (!v.IsEmpty() && hasTextValue(v))
        return v;
    // The parameter exists but has no text. For a number, date or boolean the default is more use
    // than an empty text, so it wins; for other kinds the empty value itself is the answer. An
    // empty entry read with default 5 gives 5, but with default "x" it gives the empty value.
    switch (Default.VType()) {
    case varSmallint:
    case varInteger:
    case varSingle:
    case varDouble:
    case varCurrency:
    case varDate:
    case varBoolean:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
        return Default;
    default:
        return v;
    }
}

Variant TnvConfigTools::GetConfigParam(const String &Param, const Variant &Default) const {
    // The cast is only there to reach the shared overload, which takes a list that is not const.
    // It relies on that overload reading the list and never changing it.
    return GetConfigParam(const_cast<TnvConfigList &>(ConfigList), Param, Default);
}

Variant TnvConfigTools::GetConfigParam(TnvConfigList &CfgList, const TnvPathElements &Param,
                                       const Variant &Default) const {
    return GetConfigParam(CfgList, GetPathString(Param, false), Default);
}

Variant TnvConfigTools::GetConfigParam(const TnvPathElements &Param, const Variant &Default) const {
    return GetConfigParam(GetPathString(Param, false), Default);
}

// ---- Adding and deleting -------------------------------------------------------------------

void TnvConfigTools::fillSlot(TnvConfigList &List, int32_t Slot, String &&Param, String &&Key,
                              const Variant &Value, bool Binary) {
    TnvConfigPart &p = List.items()[size_t(Slot)];
    p.Param = std::move(Param);
    p.SORTL = std::move(Key);
    p.Value = Value;
    p.Binary = Binary;
    p.Active = true;
    // Comes last, when the key and the Active flag are already in place. The attributes of the
    // slot are not touched here.
    List.slotTaken(Slot);
}

int32_t TnvConfigTools::AddConfigParam(const String &Param, const Variant &Value, bool Binary,
                                       bool Replace) {
    try {
        String key = ParamKey(Param);
        if (key.empty())
            return -1;
        // The search is skipped only when AllowMultiParams is set and Replace is not; the entry is
        // then added beside others with the same key. Without AllowMultiParams an existing entry
        // is overwritten even if Replace is false, and it keeps its slot number and its
        // attributes.
        int32_t id = -1;
        if (!AllowMultiParams || Replace)
            id = findKey(ConfigList, key);
        if (id >= 0) { // the key stays: the index is not touched
            TnvConfigPart &p = ConfigList.items()[size_t(id)];
            p.Param = CleanParamPath(Param);
            p.Value = Value;
            p.Binary = Binary;
            return id;
        }
        id = GetFreeConfigSlot(ConfigList);
        fillSlot(ConfigList, id, CleanParamPath(Param), std::move(key), Value, Binary);
        return id;
    } catch (const std::exception &) {
        // The exception may have struck between taking the slot and finishing it, so the index can
        // no longer be relied on to match the entries.
        ConfigList.markStale();
        return -1;
    }
}

int32_t TnvConfigTools::AddConfigParam(const TnvPathElements &Param, const Variant &Value,
                                       bool Binary, bool Replace) {
    return AddConfigParam(GetPathString(Param, false), Value, Binary, Replace);
}

// Unlike the method for the object's own list, this one never looks for an existing entry: adding
// the same path twice makes two entries, whatever AllowMultiParams says.
int32_t TnvConfigTools::AddConfigParam(TnvConfigList &CfgList, const String &Param,
                                       const Variant &Value, bool Binary) {
    try {
        String clean = CleanParamPath(Param);
        if (clean.empty())
            return -1;
        String key = ParamKey(clean);
        const int32_t id = GetFreeConfigSlot(CfgList);
        fillSlot(CfgList, id, std::move(clean), std::move(key), Value, Binary);
        return id;
    } catch (const std::exception &) {
        CfgList.markStale();
        return -1;
    }
}

bool TnvConfigTools::AddBlobConfigParam(const String &Param, const AnsiString &FileName) {
    try {
        String clean = CleanParamPath(Param);
        if (clean.empty())
            return false;
        // A regular file only (a FIFO would wait for a writer, a device never end), and no
        // larger than a configuration string may be.
        AnsiString bytes;
        // The file is read before a slot is taken, so a failed read leaves the list as it was.
        if (platform::read_regular_file(FileName, bytes, size_t(MaxDocumentBytes)).failed())
            return false;
        String key = ParamKey(clean);
        const int32_t id = GetFreeConfigSlot(ConfigList);
        // The content is kept as an 8-bit string with Binary set, so its bytes pass through no
        // text conversion.
        fillSlot(ConfigList, id, std::move(clean), std::move(key),
                 Variant::FromAnsiString(std::move(bytes)), true);
        return true;
    } catch (const std::exception &) {
        ConfigList.markStale();
        return false;
    }
}

bool TnvConfigTools::DeleteConfigParam(const String &Param) {
    const String key = ParamKey(Param);
    bool removed = false;
    // With AllowMultiParams several entries can share the key, and each pass removes one until
    // none is found. Otherwise the first hit ends the loop. The result is false if there was
    // nothing to remove.
    for (;;) {
        const int32_t id = findKey(ConfigList, key);
        if (id < 0)
            break;
        // Must come before the slot is cleared, while the entry still holds its key. The slot
        // itself stays in the list, so the numbers of the other entries do not change.
        ConfigList.slotFreeing(id);
        ConfigList.items()[size_t(id)] = TnvConfigPart();
        removed = true;
        if (!AllowMultiParams)
            break;
    }
    return removed;
}

bool TnvConfigTools::DeleteConfigParam(const TnvPathElements &Param) {
    return DeleteConfigParam(GetPathString(Param, true));
}

// ---- Attributes ----------------------------------------------------------------------------

bool TnvConfigTools::AddAttribute(TnvConfigList &CfgList, int32_t ConfigId, String &Attribute,
                                  Variant &Value) {
    // "TYPE" is refused in any case, and "NAME" too unless AllowNameAttribute is set.
    const String upper = UpperCaseW(Attribute);
    if (upper == u"TYPE" || (upper == u"NAME" && !AllowNameAttribute))
        return false;
    if (ConfigId < 0 || static_cast<size_t>(ConfigId) >= CfgList.size())
        return false;
    TnvAttributes &attrs = CfgList.items()[size_t(ConfigId)].Attributes;
    // An attribute already present keeps its first value and the call still returns true. Names
    // are compared exactly here, so "Color" and "color" are two attributes.
    for (const TnvAttribute &a : attrs)
        if (a.Name == Attribute)
            return true;
    attrs.push_back(TnvAttribute{Attribute, Value});
    return true;
}

bool TnvConfigTools::AddAttribute(int32_t ConfigId, String &Attribute, Variant &Value) {
    return AddAttribute(ConfigList, ConfigId, Attribute, Value);
}

Variant TnvConfigTools::GetAttribute(int32_t ConfigId, const String &Attribute,
                                     const Variant &Default, bool AcceptEmptyAttributeValue) const {
    if (ConfigId < 0 || static_cast<size_t>(ConfigId) >= ConfigList.size())
        return Default;
    // An attribute without text is passed over, and Default returned, unless
    // AcceptEmptyAttributeValue is set.
    for (const TnvAttribute &a : ConfigList[ConfigId].Attributes)
        if (a.Name == Attribute && (AcceptEmptyAttributeValue || hasTextValue(a.Value)))
            return a.Value;
    return Default;
}

Variant TnvConfigTools::GetAttribute(const String &Param, const String &Attribute,
                                     const Variant &Default, bool AcceptEmptyAttributeValue) const {
    const int32_t id = findKey(ConfigList, ParamKey(Param));
    if (id < 0)
        return Default;
    return GetAttribute(id, Attribute, Default, AcceptEmptyAttributeValue);
}

// Counts active entries, not slots: with slots 0 and 2 active and 1 free the result is 2, so it is
// no upper bound for slot numbers.
int32_t TnvConfigTools::GetListSize() const {
    int32_t n = 0;
    for (const TnvConfigPart &p : ConfigList)
        n += p.Active ? 1 : 0;
    return n;
}

// ---- Sub-lists -----------------------------------------------------------------------------

bool TnvConfigTools::GetConfigList(const String &Path, TnvConfigList &CfgList,
                                   bool KeepOrgPath) const {
    // The target is emptied before the source is read, so CfgList must not be this object's own
    // ConfigList.
    CfgList.clear();
    const String key = ParamKey(Path);
    const String clean = CleanParamPath(Path);
    size_t next = 0; // the copies fill the new list from its start
    for (const TnvConfigPart &p : ConfigList) {
        if (!p.Active)
            continue;
        if (!clean.empty() && p.SORTL.compare(0, key.size(), key) != 0)
            continue;
        // The new list grows in steps of 100, 200, 400 and so on, which keeps resizing rare;
        // TrimConfigList removes the unused rest at the end.
        if (next >= CfgList.size())
            CfgList.resize(CfgList.empty() ? 100 : CfgList.size() * 2);
        TnvConfigPart &copy = CfgList[next++];
        copy = p;
        if (!clean.empty() && !KeepOrgPath) {
            // Measured on the cleaned path and not on the key, which can be longer: path "1a" has
            // 2 characters but its key "_1A" has 3. For path "a" the cut is 2, so "a/b" becomes
            // "b", and the entry "a" itself gets an empty Param.
            const size_t cut = clean.size() + 1;
            copy.Param = cut < copy.Param.size() ? copy.Param.substr(cut) : String();
            // The key has to follow the shortened path, or lookups in the new list would miss the
            // entry.
            copy.SORTL = ParamKey(copy.Param);
        }
    }
    TrimConfigList(CfgList);
    return true;
}

bool TnvConfigTools::GetConfigList(const TnvPathElements &Path, TnvConfigList &CfgList,
                                   bool KeepOrgPath) const {
    return GetConfigList(GetPathString(Path, false), CfgList, KeepOrgPath);
}

bool TnvConfigTools::GetNodeElements(const String &Path, TStringList &List,
                                     bool GetFullPath) const {
    // Sorting and dupIgnore work together to make each child appear once, however many entries lie
    // below it. Names already in List are not removed.
    List.SetSorted(true);
    List.SetDuplicates(dupIgnore);
    const String key = ParamKey(Path);
    const String clean = CleanParamPath(Path);
    for (const TnvConfigPart &p : ConfigList) {
        if (!p.Active)
            continue;
        if (!clean.empty() && p.SORTL.compare(0, key.size(), key) != 0)
            continue;
        String rest;
        if (clean.empty())
            rest = p.Param;
        else if (clean.size() + 1 < p.Param.size())
            rest = p.Param.substr(clean.size() + 1);
        // Only the first element below the path is kept: for path "a" the entries "a/b/x", "a/b/y"
        // and "a/c" give "b" and "c", or "a/b" and "a/c" with GetFullPath.
        const size_t slash = rest.find(u'/');
        if (slash != String::npos)
            rest.resize(slash);
        List.Add(GetFullPath ? clean + u"/" + rest : rest);
    }
    return true;
}

bool TnvConfigTools::GetNodeElements(const TnvPathElements &Path, TStringList &List) const {
    return GetNodeElements(GetPathString(Path, true), List, false);
}

// The caller owns the list. It is never null, and it is empty when nothing lies below the path.
std::unique_ptr<TStringList> TnvConfigTools::GetNodeElements(const TnvPathElements &Path) const {
    auto list = std::make_unique<TStringList>();
    GetNodeElements(Path, *list);
    return list;
}

} // namespace nv
