// String lists: the abstract list of texts with objects (TStrings) and its sortable
// implementation (TStringList), written once as a template over the text type. The wide list
// (String items) is declared here; the byte-string list (AnsiString items) in
// nvAnsiStringList.h is built from the same template.
#pragma once

#include "foundation/nvBase.h"
#include "foundation/nvObject.h"

#include <functional>
#include <iosfwd>
#include <unordered_map>
#include <vector>

namespace nv {

enum TDuplicates { dupIgnore, dupAccept, dupError };

// Text encodings of list files.
enum class TEncoding {
    Default,          // the system code page (Windows-1252)
    UTF8,             // UTF-8
    Unicode,          // UTF-16 little endian
    BigEndianUnicode, // UTF-16 big endian
};

// Locale-aware comparison of two texts (ICU root collation), ignoring case unless
// caseSensitive; -1, 0 or 1. This is the comparison of the lists' CompareStrings.
int LocaleCompare(StringView a, StringView b, bool caseSensitive);

// Behaviour that differs between the wide and the byte-string list.
struct WideListTraits {
    using StringType = String;
    using CharType = char16_t;
    static int compare(const String &a, const String &b, bool caseSensitive);
    static String toWide(const String &s) { return s; }
    static String indexErrorText(int index);
    static String sortedErrorText();
    static String duplicatesErrorText();
};

template <class Traits> class BasicStringList;

// The abstract list: items with objects, text forms and name=value access on top of a few
// abstract operations. Objects are never owned.
template <class Traits> class BasicStrings {
public:
    using S = typename Traits::StringType;
    using C = typename Traits::CharType;

    BasicStrings() = default;
    BasicStrings(const BasicStrings &) = delete;
    BasicStrings &operator=(const BasicStrings &) = delete;
    virtual ~BasicStrings() = default;

    // --- abstract and overridable operations ---
    // Item Index (0-based); EStringListError when Index is out of range.
    virtual S Get(int Index) const = 0;
    virtual int GetCount() const = 0;
    virtual TObject *GetObject(int Index) const;
    virtual void Put(int Index, const S &Value);
    virtual void PutObject(int Index, TObject *AObject);
    virtual int GetCapacity() const { return GetCount(); }
    virtual void SetCapacity(int NewCapacity);
    // Removes every item (through ClearItems, which lists override).
    void Clear() { ClearItems(); }
    virtual void Delete(int Index) = 0;
    // Inserts at Index (0..Count).
    virtual void Insert(int Index, const S &Value) = 0;
    virtual void InsertObject(int Index, const S &Value, TObject *AObject);
    // Adds at the end (or at the sorted position); returns the index.
    virtual int Add(const S &Value);
    virtual int AddObject(const S &Value, TObject *AObject);
    virtual void AddStrings(const BasicStrings &Strings);
    virtual void Exchange(int Index1, int Index2);
    // First index whose item compares equal by CompareStrings, else -1.
    virtual int IndexOf(const S &Value) const;
    // First item that has a name-value separator and whose name equals Name, else -1.
    virtual int IndexOfName(const S &Name) const;
    virtual int IndexOfObject(const TObject *AObject) const;
    virtual void Move(int CurIndex, int NewIndex);
    // Comparison of two items: locale-aware, ignoring case (the list may differ).
    virtual int CompareStrings(const S &S1, const S &S2) const;
    // Items followed by CR LF each.
    virtual S GetTextStr() const;
    // Replaces the items by the lines of Text (ends CR, LF or CR LF; a final line end adds
    // no empty item).
    virtual void SetTextStr(const S &Text);
    // Replaces the contents by those of Source (items, objects and the three characters).
    virtual void Assign(const BasicStrings &Source);

    // --- non-virtual helpers ---
    int Count() const { return GetCount(); }
    S Strings(int Index) const { return Get(Index); }
    S operator[](int Index) const { return Get(Index); }
    TObject *Objects(int Index) const { return GetObject(Index); }
    void Append(const S &Value) { Add(Value); }
    void BeginUpdate();
    void EndUpdate();
    int UpdateCount() const { return updateCount_; }
    // Same count and every item equal code unit by code unit (case counts).
    bool Equals(const BasicStrings &Strings) const;
    // Adds every item, converted to text, to the wide list destination; returns its count.
    int toTStrings(BasicStrings<WideListTraits> &destination) const;

    S Text() const { return GetTextStr(); }
    // A copy of Text (the runtime hands out a zero-terminated buffer; c_str() of this).
    S GetText() const { return GetTextStr(); }
    void SetText(const S &Text) { SetTextStr(Text); }
    // Items joined by Delimiter; items holding control characters, blanks, the quote
    // character or the delimiter are quoted (the quote character doubled inside). A list of
    // one empty item gives two quote characters.
    S DelimitedText() const;
    // Clears the list and reads the items of Text: quoted items, or runs of characters above
    // the blank up to the delimiter; blanks separate like the delimiter unless
    // StrictDelimiter; a delimiter at the very end adds an empty item.
    void SetDelimitedText(const S &Text);
    // DelimitedText with "," and the double quote, whatever the list's own settings.
    S CommaText() const;
    // Sets Delimiter to "," and QuoteChar to the double quote (permanently), then
    // SetDelimitedText.
    void SetCommaText(const S &Text);

    C Delimiter() const { return delimiter_; }
    void SetDelimiter(C Value) { delimiter_ = Value; }
    C QuoteChar() const { return quoteChar_; }
    void SetQuoteChar(C Value) { quoteChar_ = Value; }
    C NameValueSeparator() const { return nameValueSeparator_; }
    void SetNameValueSeparator(C Value) { nameValueSeparator_ = Value; }
    // When true only the delimiter separates items (blanks are kept) and only items holding
    // the quote character or the delimiter are quoted.
    bool StrictDelimiter() const { return strictDelimiter_; }
    void SetStrictDelimiter(bool Value) { strictDelimiter_ = Value; }

    // Name part of item Index (before the first separator), empty when it has none.
    S GetName(int Index) const;
    S Names(int Index) const { return GetName(Index); }
    // Value of the first item named Name; empty when absent.
    S GetValue(const S &Name) const;
    S Values(const S &Name) const { return GetValue(Name); }
    // Writes Name=Value (adding the item when missing); an empty Value deletes the item.
    void SetValue(const S &Name, const S &Value);
    // Text after the first separator of item Index; empty without one or for Index < 0.
    S GetValueFromIndex(int Index) const;
    S ValueFromIndex(int Index) const { return GetValueFromIndex(Index); }
    // Writes name=Value into item Index (adds an item when Index < 0); an empty Value deletes.
    void SetValueFromIndex(int Index, const S &Value);

    // Reading and writing the text form: the byte list moves raw bytes; the wide list reads
    // a byte-order mark (UTF-8, UTF-16 LE/BE) and otherwise takes UTF-8 when the bytes are
    // valid UTF-8, else the system code page. Failures raise EFOpenError / EFCreateError /
    // EReadError / EWriteError.
    virtual void LoadFromStream(std::istream &Stream);
    virtual void SaveToStream(std::ostream &Stream) const;
    void LoadFromFile(const String &FileName);
    void SaveToFile(const String &FileName) const;

    std::function<void(BasicStrings &)> OnChange;
    std::function<void(BasicStrings &)> OnChanging;

protected:
    virtual void ClearItems() = 0;
    virtual void SetUpdateState(bool /*Updating*/) {}
    [[noreturn]] static void raiseIndexError(int Index);
    // Text form of the list's items as bytes and back (encoding chosen by the traits).
    virtual std::string encodeText() const;
    virtual void decodeText(std::string_view bytes);

private:
    S delimitedText(C delimiter, C quote) const;
    int separatorPos(const S &item) const; // 0-based, -1 without a separator

    int updateCount_ = 0;
    C delimiter_ = C(',');
    C quoteChar_ = C('"');
    C nameValueSeparator_ = C('=');
    bool strictDelimiter_ = false;
};

// The concrete list: an item array, optionally kept sorted, with change events.
template <class Traits> class BasicStringList : public BasicStrings<Traits> {
public:
    using Base = BasicStrings<Traits>;
    using S = typename Base::S;
    using C = typename Base::C;
    // Comparison for CustomSort: negative when Index1 sorts first.
    using TStringListSortCompare = std::function<int(BasicStringList &, int Index1, int Index2)>;

    BasicStringList() = default;
    ~BasicStringList() override;

    S Get(int Index) const override;
    int GetCount() const override { return static_cast<int>(items_.size()); }
    TObject *GetObject(int Index) const override;
    void Put(int Index, const S &Value) override;
    void PutObject(int Index, TObject *AObject) override;
    int GetCapacity() const override { return capacity_; }
    void SetCapacity(int NewCapacity) override;
    void Delete(int Index) override;
    void Insert(int Index, const S &Value) override;
    void InsertObject(int Index, const S &Value, TObject *AObject) override;
    int Add(const S &Value) override;
    // Sorted: the position from Find; an existing item returns its index (dupIgnore),
    // raises (dupError) or is inserted before (dupAccept).
    int AddObject(const S &Value, TObject *AObject) override;
    void Exchange(int Index1, int Index2) override;
    int IndexOf(const S &Value) const override;
    int CompareStrings(const S &S1, const S &S2) const override;

    // Binary search in a sorted list; Index receives the position of the match (the first
    // of equal items with dupAccept) or where Value would be inserted.
    virtual bool Find(const S &Value, int &Index) const;
    // Quicksort by CompareStrings / by Compare; no effect on a sorted list or below two items.
    virtual void Sort();
    virtual void CustomSort(const TStringListSortCompare &Compare);

    bool Sorted() const { return sorted_; }
    // True sorts first, then keeps the list sorted; False only clears the flag.
    void SetSorted(bool Value);
    TDuplicates Duplicates() const { return duplicates_; }
    void SetDuplicates(TDuplicates Value) { duplicates_ = Value; }
    bool CaseSensitive() const { return caseSensitive_; }
    // A new value re-sorts a sorted list.
    void SetCaseSensitive(bool Value);

protected:
    void ClearItems() override;
    virtual void Changed();
    virtual void Changing();
    virtual void InsertItem(int Index, const S &Value, TObject *AObject);
    void SetUpdateState(bool Updating) override;
    // Swaps two items without events (used by the sort).
    void exchangeItems(int Index1, int Index2);

private:
    struct Item {
        S str;
        TObject *obj = nullptr;
    };
    void grow();
    void quickSort(int L, int R, const TStringListSortCompare &Compare);

    std::vector<Item> items_;
    int capacity_ = 0;
    bool sorted_ = false;
    TDuplicates duplicates_ = dupIgnore;
    bool caseSensitive_ = false;
};

extern template class BasicStrings<WideListTraits>;
extern template class BasicStringList<WideListTraits>;

// The runtime's wide-string list.
using TStrings = BasicStrings<WideListTraits>;

class TStringList : public BasicStringList<WideListTraits> {
public:
    TStringList() = default;
    // Encoding found by the last LoadFromFile / LoadFromStream, used by SaveToFile and
    // SaveToStream; UTF-8 without byte-order mark for a list never loaded.
    TEncoding Encoding() const { return encoding_; }
    bool WriteBOM() const { return writeBOM_; }
    void SetWriteBOM(bool Value) { writeBOM_ = Value; }
    // Writes in the given encoding with its byte-order mark (none for Default).
    void SaveToFile(const String &FileName, TEncoding Enc);
    using BasicStrings<WideListTraits>::SaveToFile;

protected:
    std::string encodeText() const override;
    void decodeText(std::string_view bytes) override;

private:
    TEncoding encoding_ = TEncoding::UTF8;
    bool writeBOM_ = false;
};

// A wide list whose IndexOf works through a hash of its items: keys are upper-cased
// (UpperCaseW) unless CaseSensitive, and among equal items the lowest index is found. The
// hash is dropped at every change and rebuilt at the next lookup; items appended at the end
// are added to a valid hash directly.
class THashedStringList : public TStringList {
public:
    THashedStringList() = default;
    int IndexOf(const String &Value) const override;

protected:
    void Changed() override;
    void InsertItem(int Index, const String &Value, TObject *AObject) override;

private:
    String hashKey(const String &s) const;
    void rebuild() const;

    mutable std::unordered_map<String, int> hash_;
    mutable bool hashValid_ = false;
    mutable bool hashCaseSensitive_ = false;
    bool appending_ = false;
};

} // namespace nv
