// The XML configuration string: a typed parameter list addressed by "/"-separated paths,
// and its XML text form (building, parsing, files, change-protection hash).
#pragma once

#include "foundation/nvBase.h"
#include "foundation/nvStringList.h"
#include "foundation/nvVariant.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

namespace pugi {
class xml_node;
}

namespace nv {

// Format versions of the XML text; every string written carries "2.0".
enum TnvCfgFormatVersion {
    nvFV_10,
    nvFV_11,
    nvFV_12,
    nvFV_13,
    nvFV_14,
    nvFV_15,
    nvFV_16,
    nvFV_17,
    nvFV_18,
    nvFV_20,
    nvFV_21,
    nvFV_Unknown
};

// A named attribute of an entry; names compare exactly (with case).
struct TnvAttribute {
    String Name;
    Variant Value;
};
using TnvAttributes = std::vector<TnvAttribute>;

// One slot of the list; an inactive slot is free.
struct TnvConfigPart {
    bool Active = false;
    String Param;  // the path as given, cleaned
    String SORTL;  // lookup key: normalised path in upper case
    Variant Value; // raw bytes of a binary entry as an 8-bit string
    bool Binary = false;
    TnvAttributes Attributes;
};

// The entries of a parameter list in slot order: a vector of entries that also keeps an index
// of the active entries' keys and of the first free slot, so that lookups and adds of
// TnvConfigTools do not walk the list. Callers may change entries directly: every accessor
// that hands out a changeable entry (the non-const ones) marks the index stale, and the next
// lookup rebuilds it. A reference taken before a lookup and written to after it is not seen;
// take the entry again after calling into TnvConfigTools.
class TnvConfigList {
public:
    using Items = std::vector<TnvConfigPart>;
    using value_type = TnvConfigPart;
    using size_type = size_t;
    using difference_type = std::ptrdiff_t;
    using reference = TnvConfigPart &;
    using const_reference = const TnvConfigPart &;
    using iterator = Items::iterator;
    using const_iterator = Items::const_iterator;

    TnvConfigList();
    TnvConfigList(std::initializer_list<TnvConfigPart> Parts);
    TnvConfigList(const TnvConfigList &Other);
    TnvConfigList(TnvConfigList &&Other) noexcept;
    TnvConfigList &operator=(const TnvConfigList &Other);
    TnvConfigList &operator=(TnvConfigList &&Other) noexcept;
    ~TnvConfigList();

    size_t size() const noexcept { return items_.size(); }
    bool empty() const noexcept { return items_.empty(); }
    size_t capacity() const noexcept { return items_.capacity(); }
    void reserve(size_t n) { items_.reserve(n); }
    void shrink_to_fit() { items_.shrink_to_fit(); }
    // Growing adds free slots; shrinking drops slots.
    void resize(size_t n);
    void clear() noexcept;
    void swap(TnvConfigList &Other) noexcept;

    const TnvConfigPart &operator[](size_t i) const { return items_[i]; }
    TnvConfigPart &operator[](size_t i) { return touch()[i]; }
    const TnvConfigPart &at(size_t i) const { return items_.at(i); }
    TnvConfigPart &at(size_t i) { return touch().at(i); }
    const TnvConfigPart &front() const { return items_.front(); }
    TnvConfigPart &front() { return touch().front(); }
    const TnvConfigPart &back() const { return items_.back(); }
    TnvConfigPart &back() { return touch().back(); }
    const TnvConfigPart *data() const noexcept { return items_.data(); }
    TnvConfigPart *data() { return touch().data(); }

    const_iterator begin() const noexcept { return items_.begin(); }
    const_iterator end() const noexcept { return items_.end(); }
    const_iterator cbegin() const noexcept { return items_.cbegin(); }
    const_iterator cend() const noexcept { return items_.cend(); }
    iterator begin() { return touch().begin(); }
    iterator end() { return touch().end(); }

    void push_back(const TnvConfigPart &Part) { touch().push_back(Part); }
    void push_back(TnvConfigPart &&Part) { touch().push_back(std::move(Part)); }
    template <class... Args> TnvConfigPart &emplace_back(Args &&...args) {
        return touch().emplace_back(std::forward<Args>(args)...);
    }
    void pop_back() { touch().pop_back(); }
    iterator insert(const_iterator Pos, const TnvConfigPart &Part) {
        return touch().insert(Pos, Part);
    }
    iterator insert(const_iterator Pos, TnvConfigPart &&Part) {
        return touch().insert(Pos, std::move(Part));
    }
    iterator erase(const_iterator Pos) { return touch().erase(Pos); }
    iterator erase(const_iterator First, const_iterator Last) { return touch().erase(First, Last); }

private:
    friend class TnvConfigTools;
    struct KeyIndex;

    // The entries for a change that may alter keys or Active flags: the index goes stale.
    Items &touch() noexcept {
        if (index_)
            markStale();
        return items_;
    }
    // The entries for the owner's changes, which keep the index right themselves.
    Items &items() noexcept { return items_; }
    void markStale() noexcept;
    // The index, complete and up to date (rebuilt when stale).
    KeyIndex &index() const;
    // Slot of the first active entry whose SORTL is Key; -1 when none.
    int32_t findActive(const String &Key) const;
    // The first free slot; the list doubles (to 100 slots when empty) when none is free.
    int32_t takeFreeSlot();
    // Slot has just become active with its SORTL set.
    void slotTaken(int32_t Slot);
    // Slot, active with its current SORTL, is about to be freed.
    void slotFreeing(int32_t Slot);

    Items items_;
    mutable std::unique_ptr<KeyIndex> index_; // made by the first lookup
};

// A path given as its elements.
using TnvPathElements = std::vector<String>;

// The parameter list. Owned by one user, not shared between threads. Operations on the
// list report failures by their results and never raise; building raises on failure.
class TnvConfigTools {
public:
    TnvConfigList ConfigList;
    String Message;                    // error text of the last failed (de)serialisation
    bool AllowMultiParams = true;      // several active entries may share one key
    String RootNodeName;               // root element of the last parsed string
    String DefaultNodeName = u"Field"; // element name in node-name-by-attribute mode
    bool AllowNameAttribute = false;   // whether an attribute NAME may be added
    bool ChangeProtection = false;     // write and check the hash

    TnvConfigTools();
    virtual ~TnvConfigTools();
    TnvConfigTools(const TnvConfigTools &) = delete;
    TnvConfigTools &operator=(const TnvConfigTools &) = delete;

    // ---- The list ----

    // Marks every entry inactive and empties the list; True.
    bool ClearConfig();
    // Sets the list's length to ItemCount (new slots free, slots beyond it dropped); True.
    static bool InitList(TnvConfigList &CfgList, int32_t ItemCount);
    bool InitList(int32_t ItemCount);
    // "/" + each non-empty element cleaned; with Prepare the whole result is cleaned (which
    // removes the leading "/").
    static String GetPathString(const TnvPathElements &Param, bool Prepare);
    // An active entry has the key of Param.
    bool ConfigParamExists(const String &Param) const;
    bool ConfigParamExists(const TnvPathElements &Param) const;
    // Slot of the first active entry with the key; -1 when none.
    int32_t GetConfigParamListId(const String &Param) const;
    // First slot that is free and has an empty Param; -1 when none (the list does not grow).
    int32_t GetEmptyConfigParam() const;
    // Value of the first active entry with the key; an empty wide text when none.
    Variant GetConfigParam(const String &Param) const;
    // Value of the first active entry with the key, else Default; a stored value that reads
    // as an empty text gives Default when Default is a number, date or Boolean.
    Variant GetConfigParam(const String &Param, const Variant &Default) const;
    Variant GetConfigParam(TnvConfigList &CfgList, const String &Param,
                           const Variant &Default) const;
    Variant GetConfigParam(TnvConfigList &CfgList, const TnvPathElements &Param,
                           const Variant &Default) const;
    Variant GetConfigParam(const TnvPathElements &Param, const Variant &Default) const;
    // Adds an entry, or overwrites the first one with the key when AllowMultiParams is
    // False or Replace is True (its attributes stay). Slot index; -1 for an empty key.
    int32_t AddConfigParam(const String &Param, const Variant &Value, bool Binary, bool Replace);
    int32_t AddConfigParam(const TnvPathElements &Param, const Variant &Value, bool Binary,
                           bool Replace);
    // Always adds a new entry to the caller's list. Slot index; -1 for an empty path.
    int32_t AddConfigParam(TnvConfigList &CfgList, const String &Param, const Variant &Value,
                           bool Binary);
    // Adds a new binary entry holding the bytes of FileName; False for an empty path or a
    // file that cannot be read.
    bool AddBlobConfigParam(const String &Param, const AnsiString &FileName);
    // Removes the first entry with the key (every one when AllowMultiParams); True when at
    // least one was removed.
    bool DeleteConfigParam(const String &Param);
    bool DeleteConfigParam(const TnvPathElements &Param);
    // Appends an attribute to the entry in slot ConfigId. TYPE is refused, NAME unless
    // AllowNameAttribute; an existing attribute of that exact name stays and gives True.
    // False for a refused name or a slot outside the list.
    bool AddAttribute(TnvConfigList &CfgList, int32_t ConfigId, String &Attribute, Variant &Value);
    bool AddAttribute(int32_t ConfigId, String &Attribute, Variant &Value);
    // Value of the first attribute of that exact name whose value is acceptable (not empty
    // as text, unless AcceptEmptyAttributeValue); Default otherwise.
    Variant GetAttribute(int32_t ConfigId, const String &Attribute, const Variant &Default,
                         bool AcceptEmptyAttributeValue) const;
    Variant GetAttribute(const String &Param, const String &Attribute, const Variant &Default,
                         bool AcceptEmptyAttributeValue) const;
    // Number of active entries.
    int32_t GetListSize() const;
    // Copies every active entry whose key begins with the key of Path (a text prefix test;
    // every entry for an empty path) into CfgList; without KeepOrgPath the copies lose the
    // path and the "/" after it. True.
    bool GetConfigList(const String &Path, TnvConfigList &CfgList, bool KeepOrgPath) const;
    bool GetConfigList(const TnvPathElements &Path, TnvConfigList &CfgList, bool KeepOrgPath) const;
    // Adds to List (switched to sorted, duplicates ignored, not emptied) the element names
    // one level below Path (with GetFullPath: cleaned path + "/" + name). True.
    bool GetNodeElements(const String &Path, TStringList &List, bool GetFullPath) const;
    bool GetNodeElements(const TnvPathElements &Path, TStringList &List) const;
    // A new list filled as above; the caller owns it.
    std::unique_ptr<TStringList> GetNodeElements(const TnvPathElements &Path) const;

    // ---- The XML text ----

    // The UTF-8 document of CfgList (not changed) with root element ConfigType. Raises on
    // failure (with Message set and nothing returned); empties Message on success.
    AnsiString BuiltConfigString(const TnvConfigList &CfgList, const String &ConfigType,
                                 bool Compress, bool Enhanced, bool NodeNameByAttrib);
    AnsiString BuiltConfigString(const String &ConfigType, bool Compress, bool Enhanced,
                                 bool NodeNameByAttrib);
    // Replaces CfgList by the entries of Config; Root receives the root element's name. On
    // failure False with Message set, or the error raised when RaiseExceptions. An empty or
    // blank Config gives True and an empty list.
    bool ParseConfigString(TnvConfigList &CfgList, const AnsiString &Config, String &Root,
                           bool RaiseExceptions);
    // The same into ConfigList; RootNodeName is set to Root afterwards.
    bool ParseConfigString(const AnsiString &Config, String &Root, bool RaiseExceptions);
    // The same into ConfigList and RootNodeName; never raises.
    bool ParseConfigString(const AnsiString &Config);
    // Writes the document of ConfigList to FileName; False when the write fails, raises when
    // building fails.
    bool SaveConfig(const String &FileName, const String &ConfigType, bool Compress, bool Enhanced);
    // Reads FileName and parses it into ConfigList; False when the file cannot be read or
    // does not parse. Never raises.
    bool LoadConfig(const String &FileName);
    // The version of its exact text ("1.0" .. "2.1"); nvFV_Unknown otherwise.
    static TnvCfgFormatVersion GetConfigFormatVersion(const String &FStr);

    // Limits of documents this class reads and writes: nesting of elements (and elements of a
    // path), elements in one document, bytes of one document.
    static constexpr int32_t MaxNestingDepth = 256;
    static constexpr int64_t MaxElementCount = 1000000;
    static constexpr int64_t MaxDocumentBytes = int64_t(256) << 20;

protected:
    // Text without leading/trailing white space and control characters and without one
    // leading "/" (a trailing "/" stays).
    static String CleanParamPath(StringView Path);
    // The element-name form of a path: cleaned, blanks and ":" made "_", each element with
    // "_" in front when it starts with a digit or with "XML" (any case).
    static String NormalizeParamPath(StringView Path);
    // The elements of the cleaned path, empty elements dropped, not trimmed.
    static void SplitParamPath(StringView Path, std::vector<String> &Elements);
    // NormalizeParamPath of the cleaned name; Changed when it differs from the cleaned name.
    static String NormalizeElementName(StringView Name, bool &Changed);
    // The lookup key of a path: UpperCaseW of its normalised form.
    static String ParamKey(StringView Path);
    // First free slot; the list doubles (to 100 slots when empty) when none is free.
    static int32_t GetFreeConfigSlot(TnvConfigList &List);
    // Cuts the trailing run of free slots.
    static void TrimConfigList(TnvConfigList &List);
    // Some active entry has a "/" in its Param.
    static bool HasNodePaths(const TnvConfigList &List);
    // The change-protection hash of a list: 32 upper-case hex digits.
    static AnsiString ComputeChangeProtectionHash(const TnvConfigList &List);
    // 0: Hash matches List; 1: it differs; 2: Hash is empty.
    static int32_t CheckChangeProtectionHash(const TnvConfigList &List, const String &Hash);

public:
    // The state of one parse (internal to the parser, nvConfigTools_parse.h).
    struct ParseState;

private:
    // Reads a document straight from its text into st; False when the text needs the reader
    // over the XML model (which decides what the direct reader does not read).
    static bool scanDocument(ParseState &st, const AnsiString &Config, String &Root, String &Hash);
    // Entries of the element children of parent; prefix is the path in front of their
    // names, prefixKey (when known) its key form.
    static void parseElements(ParseState &st, const pugi::xml_node &parent, const String &prefix,
                              const String *prefixKey, int32_t depth);
    int32_t findKey(const TnvConfigList &List, const String &Key) const;
    // Makes the free slot Slot an active entry.
    static void fillSlot(TnvConfigList &List, int32_t Slot, String &&Param, String &&Key,
                         const Variant &Value, bool Binary);
    bool parseInto(TnvConfigList &CfgList, const AnsiString &Config, String &Root, bool CheckHash);
};

// The script-visible class of XML configuration documents.
class TnvFastXML : public TnvConfigTools {
public:
    bool Enhanced = false;
};

} // namespace nv
