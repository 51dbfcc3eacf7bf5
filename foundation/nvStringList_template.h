// Member definitions of the string-list template; included only by the .cpp files that
// instantiate it (nvStringList.cpp, nvAnsiStringList.cpp).
#pragma once

#include "foundation/nvExceptions.h"
#include "foundation/nvStringList.h"
#include "foundation/nvUnicode.h"
#include "platform/nvHeldFolder.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <utility>

namespace nv {

// ----------------------------------------------------------------------------------------
// BasicStrings

template <class T> void BasicStrings<T>::raiseIndexError(int Index) {
    // Always throws; callers rely on this, because they index items_ straight after their range
    // check without a return of their own.
    throw EStringListError(T::indexErrorText(Index));
}

// A list that stores no objects answers null for each index, without a range check.
template <class T> TObject *BasicStrings<T>::GetObject(int) const {
    return nullptr;
}

// Replaces by delete and insert, so a list needs no in-place write of its own. The update bracket
// joins the two steps into one change.
template <class T> void BasicStrings<T>::Put(int Index, const S &Value) {
    // Read before Delete, since afterwards the index belongs to the next item.
    TObject *obj = GetObject(Index);
    BeginUpdate();
    try {
        Delete(Index);
        InsertObject(Index, Value, obj);
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

// Does nothing by default, matching the null of GetObject: an object passed to such a list is
// dropped silently.
template <class T> void BasicStrings<T>::PutObject(int, TObject *) {}
template <class T> void BasicStrings<T>::SetCapacity(int) {}

template <class T> void BasicStrings<T>::InsertObject(int Index, const S &Value, TObject *AObject) {
    Insert(Index, Value);
    PutObject(Index, AObject);
}

template <class T> int BasicStrings<T>::Add(const S &Value) {
    int i = GetCount();
    Insert(i, Value);
    return i;
}

// The object goes to the index that Add reports, not to the last one, so it stays with its item
// when Add places the text elsewhere.
template <class T> int BasicStrings<T>::AddObject(const S &Value, TObject *AObject) {
    int i = Add(Value);
    PutObject(i, AObject);
    return i;
}

template <class T> void BasicStrings<T>::AddStrings(const BasicStrings &Strings) {
    BeginUpdate();
    try {
        int n = Strings.GetCount(); // fixed, so adding a list to itself ends
        for (int i = 0; i < n; ++i)
            AddObject(Strings.Get(i), Strings.GetObject(i));
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

// Copies the items, their objects and the delimiter, quote and separator settings. The sorting,
// case and duplicate settings of BasicStringList are not touched here.
template <class T> void BasicStrings<T>::Assign(const BasicStrings &Source) {
    // Without this test Clear would empty the source before it is read.
    if (&Source == this)
        return;
    BeginUpdate();
    try {
        Clear();
        delimiter_ = Source.delimiter_;
        quoteChar_ = Source.quoteChar_;
        nameValueSeparator_ = Source.nameValueSeparator_;
        strictDelimiter_ = Source.strictDelimiter_;
        AddStrings(Source);
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

// Brackets nest; only the outermost one reports. Callers place this call before their try block:
// if the notification throws, the count has not yet risen and no EndUpdate is due.
template <class T> void BasicStrings<T>::BeginUpdate() {
    if (updateCount_ == 0)
        SetUpdateState(true);
    ++updateCount_;
}

// A call without a matching BeginUpdate is ignored. The count falls before the notification, so a
// handler that edits the list at that moment triggers ordinary notifications again. The catch
// blocks call this too, since the list may have changed in part.
template <class T> void BasicStrings<T>::EndUpdate() {
    if (updateCount_ <= 0)
        return;
    --updateCount_;
    if (updateCount_ == 0)
        SetUpdateState(false);
}

// The base comparison ignores case; BasicStringList passes its own setting instead.
template <class T> int BasicStrings<T>::CompareStrings(const S &S1, const S &S2) const {
    return T::compare(S1, S2, false);
}

template <class T> int BasicStrings<T>::IndexOf(const S &Value) const {
    int n = GetCount();
    for (int i = 0; i < n; ++i)
        if (CompareStrings(Get(i), Value) == 0)
            return i;
    return -1;
}

// Compares pointers only, so searching for null finds the first item without an object.
template <class T> int BasicStrings<T>::IndexOfObject(const TObject *AObject) const {
    int n = GetCount();
    for (int i = 0; i < n; ++i)
        if (GetObject(i) == AObject)
            return i;
    return -1;
}

// Cuts at the first separator: with '=' as the separator, "a=b=c" gives 1, hence name "a" and
// value "b=c". "=x" gives 0, an empty name, which is different from -1 for no separator at all.
template <class T> int BasicStrings<T>::separatorPos(const S &item) const {
    auto p = item.find(nameValueSeparator_);
    return p == S::npos ? -1 : static_cast<int>(p);
}

// Items without a separator are skipped, so an empty Name matches "=x" but not "x".
template <class T> int BasicStrings<T>::IndexOfName(const S &Name) const {
    int n = GetCount();
    for (int i = 0; i < n; ++i) {
        S item = Get(i);
        int p = separatorPos(item);
        if (p >= 0 && CompareStrings(item.substr(0, static_cast<size_t>(p)), Name) == 0)
            return i;
    }
    return -1;
}

// Works through Put and PutObject alone. The first text and object are saved up front because the
// first Put overwrites them, and the objects are set explicitly because Put leaves each object at
// its index.
template <class T> void BasicStrings<T>::Exchange(int Index1, int Index2) {
    BeginUpdate();
    try {
        S tmp = Get(Index1);
        TObject *obj = GetObject(Index1);
        Put(Index1, Get(Index2));
        PutObject(Index1, GetObject(Index2));
        Put(Index2, tmp);
        PutObject(Index2, obj);
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

// NewIndex counts in the list after the removal, so the item ends up exactly there: Move(0, 2) on
// a, b, c, d gives b, c, a, d.
template <class T> void BasicStrings<T>::Move(int CurIndex, int NewIndex) {
    if (CurIndex == NewIndex)
        return;
    BeginUpdate();
    try {
        S tmp = Get(CurIndex);
        TObject *obj = GetObject(CurIndex);
        Delete(CurIndex);
        InsertObject(NewIndex, tmp, obj);
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

// Compares the texts exactly, unlike IndexOf, so items that differ only in case make the lists
// unequal. Objects are not compared.
template <class T> bool BasicStrings<T>::Equals(const BasicStrings &Strings) const {
    int n = GetCount();
    if (n != Strings.GetCount())
        return false;
    for (int i = 0; i < n; ++i)
        if (Get(i) != Strings.Get(i))
            return false;
    return true;
}

// Appends to destination without clearing it and returns its total count, not the number added:
// three items added to a list of two give 5.
template <class T>
int BasicStrings<T>::toTStrings(BasicStrings<WideListTraits> &destination) const {
    int n = GetCount();
    for (int i = 0; i < n; ++i)
        destination.Add(T::toWide(Get(i)));
    return destination.GetCount();
}

// Each item, including the last, is followed by CR LF, so an empty list gives an empty text while
// one empty item gives a lone CR LF. The first pass only sums the lengths: "a" and "bc" reserve 3
// + 4 = 7 characters.
template <class T> typename BasicStrings<T>::S BasicStrings<T>::GetTextStr() const {
    int n = GetCount();
    size_t len = 0;
    for (int i = 0; i < n; ++i)
        len += Get(i).size() + 2;
    S out;
    out.reserve(len);
    for (int i = 0; i < n; ++i) {
        out += Get(i);
        out.push_back(C('\r'));
        out.push_back(C('\n'));
    }
    return out;
}

// CR LF, a lone CR and a lone LF each end one line. A break at the very end adds no empty item:
// "a" CR LF gives one item, while "a" LF LF "b" gives three, the middle one empty.
template <class T> void BasicStrings<T>::SetTextStr(const S &Text) {
    BeginUpdate();
    try {
        Clear();
        size_t p = 0, n = Text.size();
        while (p < n) {
            size_t start = p;
            while (p < n && Text[p] != C('\r') && Text[p] != C('\n'))
                ++p;
            Add(Text.substr(start, p - start));
            // CR is tested before LF so that the pair is consumed as one break; LF followed by CR
            // counts as two.
            if (p < n && Text[p] == C('\r'))
                ++p;
            if (p < n && Text[p] == C('\n'))
                ++p;
        }
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

// The items joined by delimiter, each quoted when it holds the quote character, the delimiter,
// #0 or (unless strict) any character up to the blank.
template <class L, class S, class C>
S string_list_delimited_text(const L &list, C delimiter, C quote, bool strict) {
    int n = list.Count();
    // A single empty item would otherwise give an empty text, which reads back as no items. Two
    // empty items need no such care: they give the bare delimiter, which SetDelimitedText reads as
    // two.
    if (n == 1 && list[0].empty())
        return S(2, quote);
    S out;
    for (int i = 0; i < n; ++i) {
        S item = list[i];
        bool needQuote = false;
        for (C c : item) {
            if (c == quote || c == delimiter || c == C(0) ||
                (!strict &&
                 static_cast<uint32_t>(static_cast<std::make_unsigned_t<C>>(c)) <= 32u)) {
                needQuote = true;
                break;
            }
        }
        if (i > 0)
            out.push_back(delimiter);
        if (!needQuote) {
            out += item;
            continue;
        }
        // Quote characters inside the item are doubled, so a"b becomes "a""b"; SetDelimitedText
        // turns each pair back into one.
        out.push_back(quote);
        for (C c : item) {
            out.push_back(c);
            if (c == quote)
                out.push_back(quote);
        }
        out.push_back(quote);
    }
    return out;
}

template <class T>
typename BasicStrings<T>::S BasicStrings<T>::delimitedText(C delimiter, C quote) const {
    return string_list_delimited_text<BasicStrings<T>, S, C>(*this, delimiter, quote,
                                                             strictDelimiter_);
}

template <class T> typename BasicStrings<T>::S BasicStrings<T>::DelimitedText() const {
    return delimitedText(delimiter_, quoteChar_);
}

template <class T> typename BasicStrings<T>::S BasicStrings<T>::CommaText() const {
    // CommaText quotes blanks and control characters whatever StrictDelimiter says: its text
    // must read back as the same items.
    return string_list_delimited_text<BasicStrings<T>, S, C>(*this, C(','), C('"'), false);
}

template <class T> void BasicStrings<T>::SetDelimitedText(const S &Text) {
    // A NUL ends the text, as it always has for this parser.
    size_t end = Text.find(C(0));
    if (end == S::npos)
        end = Text.size();
    // Blanks are the codes 1 to 32, and only when not strict. They then separate items just as the
    // delimiter does: with a comma as delimiter, "a b,c" gives a, b and c. In strict mode they are
    // ordinary characters.
    auto isBlank = [&](size_t i) {
        auto u = static_cast<uint32_t>(static_cast<std::make_unsigned_t<C>>(Text[i]));
        return !strictDelimiter_ && u >= 1 && u <= 32;
    };
    const C delim = delimiter_, quote = quoteChar_;
    BeginUpdate();
    try {
        Clear();
        size_t p = 0;
        while (p < end && isBlank(p))
            ++p;
        while (p < end) {
            S item;
            // A quote opens a quoted item only at its start; in the middle of an unquoted item it
            // is kept as a plain character. Blanks and delimiters inside the quotes belong to the
            // item, and without a closing quote the item runs to the end.
            if (Text[p] == quote) {
                ++p;
                while (p < end) {
                    if (Text[p] == quote) {
                        if (p + 1 < end && Text[p + 1] == quote) {
                            item.push_back(quote);
                            p += 2;
                            continue;
                        }
                        ++p;
                        break;
                    }
                    item.push_back(Text[p++]);
                }
            } else {
                size_t start = p;
                while (p < end && Text[p] != delim && !isBlank(p) &&
                       (strictDelimiter_ ||
                        static_cast<uint32_t>(static_cast<std::make_unsigned_t<C>>(Text[p])) > 32))
                    ++p;
                item = Text.substr(start, p - start);
            }
            // Runs even when nothing was collected, so two adjacent delimiters give an empty item
            // between them.
            Add(item);
            while (p < end && isBlank(p))
                ++p;
            if (p < end && Text[p] == delim) {
                // A delimiter as the last character stands before one more, empty item: "a," gives
                // "a" and "". The outer loop ends here and would not add it.
                if (p + 1 == end)
                    Add(S());
                ++p;
                while (p < end && isBlank(p))
                    ++p;
            }
        }
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

// The comma and the double quote stay set afterwards and so also govern later DelimitedText calls.
// strictDelimiter_ is left alone: when it is set, blanks around commas become part of the items.
template <class T> void BasicStrings<T>::SetCommaText(const S &Text) {
    delimiter_ = C(',');
    quoteChar_ = C('"');
    SetDelimitedText(Text);
}

// The result is empty both for an item without a separator and for one that starts with it.
template <class T> typename BasicStrings<T>::S BasicStrings<T>::GetName(int Index) const {
    S item = Get(Index);
    int p = separatorPos(item);
    return p < 0 ? S() : item.substr(0, static_cast<size_t>(p));
}

// An unknown name and an empty value both give the empty text; IndexOfName tells them apart.
template <class T> typename BasicStrings<T>::S BasicStrings<T>::GetValue(const S &Name) const {
    int i = IndexOfName(Name);
    if (i < 0)
        return S();
    S item = Get(i);
    // The position cannot be -1, because IndexOfName returns only items with a separator. For "a="
    // the cut starts at the end of the text, which substr allows.
    return item.substr(static_cast<size_t>(separatorPos(item)) + 1);
}

// An empty Value deletes the entry instead of storing "name=". An existing entry is rewritten with
// Name as passed, so setting "NAME" to 1 turns "name=0" into "NAME=1" when the comparison ignores
// case.
template <class T> void BasicStrings<T>::SetValue(const S &Name, const S &Value) {
    int i = IndexOfName(Name);
    if (!Value.empty()) {
        S item = Name;
        item.push_back(nameValueSeparator_);
        item += Value;
        if (i < 0)
            i = Add(S());
        Put(i, item);
    } else if (i >= 0) {
        Delete(i);
    }
}

// A negative index gives the empty text, so a -1 from a failed search can be passed straight in.
template <class T> typename BasicStrings<T>::S BasicStrings<T>::GetValueFromIndex(int Index) const {
    if (Index < 0)
        return S();
    S item = Get(Index);
    int p = separatorPos(item);
    return p < 0 ? S() : item.substr(static_cast<size_t>(p) + 1);
}

// Keeps the item's name and replaces its value; an empty Value deletes the item. A negative Index
// with a value appends an item whose name is empty, so its text is the separator followed by
// Value.
template <class T> void BasicStrings<T>::SetValueFromIndex(int Index, const S &Value) {
    if (!Value.empty()) {
        if (Index < 0)
            Index = Add(S());
        S item = GetName(Index);
        item.push_back(nameValueSeparator_);
        item += Value;
        Put(Index, item);
    } else if (Index >= 0) {
        Delete(Index);
    }
}

// Lists with one-byte characters are written byte for byte, wide ones as UTF-8; decodeText makes
// the same choice, so the two must change together.
template <class T> std::string BasicStrings<T>::encodeText() const {
    S text = GetTextStr();
    if constexpr (sizeof(C) == 1)
        return std::string(text.begin(), text.end());
    else
        return StringToUtf8(text);
}

template <class T> void BasicStrings<T>::decodeText(std::string_view bytes) {
    if constexpr (sizeof(C) == 1)
        SetTextStr(S(bytes.begin(), bytes.end()));
    else
        SetTextStr(Utf8ToString(bytes));
}

template <class T> void BasicStrings<T>::LoadFromStream(std::istream &Stream) {
    std::string bytes((std::istreambuf_iterator<char>(Stream)), std::istreambuf_iterator<char>());
    // The throw comes before decodeText, whose SetTextStr clears the list, so it leaves the items
    // as they were.
    if (Stream.bad())
        throw EReadError(std::string_view("Stream read error"));
    decodeText(bytes);
}

template <class T> void BasicStrings<T>::SaveToStream(std::ostream &Stream) const {
    std::string bytes = encodeText();
    Stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!Stream)
        throw EWriteError(std::string_view("Stream write error"));
}

template <class T> void BasicStrings<T>::LoadFromFile(const String &FileName) {
    // Binary mode hands the line breaks to SetTextStr unchanged on each platform.
    std::ifstream in(StringToUtf8(FileName), std::ios::binary);
    if (!in) {
        // Saved first, since building the message may itself change errno.
        int err = errno;
        throw EFOpenError(u"Cannot open file \"" + FileName + u"\". " +
                          Utf8ToString(std::strerror(err)));
    }
    LoadFromStream(in);
}

template <class T> void BasicStrings<T>::SaveToFile(const String &FileName) const {
    // The whole text is built in memory first, so an exception while encoding it comes before the
    // file is touched.
    std::ostringstream out;
    SaveToStream(out);
    const platform::FileResult saved =
        platform::write_file_in_folder(StringToUtf8(FileName), std::move(out).str());
    if (saved.failed())
        throw EFCreateError(u"Cannot create file \"" + FileName + u"\". " +
                            Utf8ToString(saved.reason()));
}

// ----------------------------------------------------------------------------------------
// BasicStringList

template <class T> BasicStringList<T>::~BasicStringList() {
    // The handlers are dropped first, so none is called on a list that is being destroyed.
    this->OnChange = nullptr;
    this->OnChanging = nullptr;
}

// Silent inside an update bracket; the outermost EndUpdate then reports once through
// SetUpdateState. Changing follows the same rule and is called before an edit, so its handler
// still sees the old content.
template <class T> void BasicStringList<T>::Changed() {
    if (this->UpdateCount() == 0 && this->OnChange)
        this->OnChange(*this);
}

template <class T> void BasicStringList<T>::Changing() {
    if (this->UpdateCount() == 0 && this->OnChanging)
        this->OnChanging(*this);
}

// Needs no look at the update count: BeginUpdate calls it while the count is still 0, EndUpdate
// once it is 0 again.
template <class T> void BasicStringList<T>::SetUpdateState(bool Updating) {
    if (Updating) {
        if (this->OnChanging)
            this->OnChanging(*this);
    } else if (this->OnChange) {
        this->OnChange(*this);
    }
}

template <class T> typename BasicStringList<T>::S BasicStringList<T>::Get(int Index) const {
    if (Index < 0 || Index >= GetCount())
        Base::raiseIndexError(Index);
    return items_[static_cast<size_t>(Index)].str;
}

template <class T> TObject *BasicStringList<T>::GetObject(int Index) const {
    if (Index < 0 || Index >= GetCount())
        Base::raiseIndexError(Index);
    return items_[static_cast<size_t>(Index)].obj;
}

// Refused on a sorted list, since a new text in place could break the order that Find searches by.
// Both checks come before Changing, so a refused call notifies nobody.
template <class T> void BasicStringList<T>::Put(int Index, const S &Value) {
    if (sorted_)
        throw EStringListError(T::sortedErrorText());
    if (Index < 0 || Index >= GetCount())
        Base::raiseIndexError(Index);
    Changing();
    items_[static_cast<size_t>(Index)].str = Value;
    Changed();
}

// Allowed on a sorted list, because the order depends on the texts alone.
template <class T> void BasicStringList<T>::PutObject(int Index, TObject *AObject) {
    if (Index < 0 || Index >= GetCount())
        Base::raiseIndexError(Index);
    Changing();
    items_[static_cast<size_t>(Index)].obj = AObject;
    Changed();
}

template <class T> void BasicStringList<T>::SetCapacity(int NewCapacity) {
    // Never below Count: items are not dropped by shrinking the capacity.
    if (NewCapacity < GetCount())
        NewCapacity = GetCount();
    // reserve never gives memory back, so a smaller NewCapacity lowers only capacity_, the figure
    // that InsertItem compares with the count.
    items_.reserve(static_cast<size_t>(NewCapacity));
    capacity_ = NewCapacity;
}

// Starting from 0 the capacity runs 4, 8, 12, 28, 44, 60, 76, 95, 118: small fixed steps first,
// then a quarter more each time.
template <class T> void BasicStringList<T>::grow() {
    int delta = capacity_ > 64 ? capacity_ / 4 : capacity_ > 8 ? 16 : 4;
    SetCapacity(capacity_ + delta);
}

// An empty list returns without notifying. Setting capacity_ to 0 makes growth start again from
// the smallest step.
template <class T> void BasicStringList<T>::ClearItems() {
    if (items_.empty())
        return;
    Changing();
    items_.clear();
    items_.shrink_to_fit();
    capacity_ = 0;
    Changed();
}

// The attached object is only forgotten, not deleted; it belongs to the caller. Later items move
// down by one.
template <class T> void BasicStringList<T>::Delete(int Index) {
    if (Index < 0 || Index >= GetCount())
        Base::raiseIndexError(Index);
    Changing();
    items_.erase(items_.begin() + Index);
    Changed();
}

template <class T> void BasicStringList<T>::Insert(int Index, const S &Value) {
    InsertObject(Index, Value, nullptr);
}

// Index may equal the count, which appends. A sorted list refuses, since the position there must
// come from Find; AddObject is the way in.
template <class T>
void BasicStringList<T>::InsertObject(int Index, const S &Value, TObject *AObject) {
    if (sorted_)
        throw EStringListError(T::sortedErrorText());
    if (Index < 0 || Index > GetCount())
        Base::raiseIndexError(Index);
    InsertItem(Index, Value, AObject);
}

// Checks neither the index nor sorted_; InsertObject and AddObject have settled both before
// calling.
template <class T>
void BasicStringList<T>::InsertItem(int Index, const S &Value, TObject *AObject) {
    Changing();
    if (GetCount() == capacity_)
        grow();
    items_.insert(items_.begin() + Index, Item{Value, AObject});
    Changed();
}

template <class T> int BasicStringList<T>::Add(const S &Value) {
    return AddObject(Value, nullptr);
}

// An unsorted list appends and never looks at duplicates_. A sorted one inserts where Find points.
// With dupIgnore the index of the existing item comes back and AObject is not stored; with
// dupAccept the new item goes in front of its equals.
template <class T> int BasicStringList<T>::AddObject(const S &Value, TObject *AObject) {
    int index = GetCount();
    if (sorted_ && Find(Value, index)) {
        if (duplicates_ == dupIgnore)
            return index;
        if (duplicates_ == dupError)
            throw EStringListError(T::duplicatesErrorText());
    }
    InsertItem(index, Value, AObject);
    return index;
}

// Swaps text and object together, with no check and no notification, so that a sort making many
// swaps reports only once.
template <class T> void BasicStringList<T>::exchangeItems(int Index1, int Index2) {
    std::swap(items_[static_cast<size_t>(Index1)], items_[static_cast<size_t>(Index2)]);
}

template <class T> void BasicStringList<T>::Exchange(int Index1, int Index2) {
    if (Index1 < 0 || Index1 >= GetCount())
        Base::raiseIndexError(Index1);
    if (Index2 < 0 || Index2 >= GetCount())
        Base::raiseIndexError(Index2);
    Changing();
    exchangeItems(Index1, Index2);
    Changed();
}

// Sort and Find both compare through this method; the binary search works only while they agree.
template <class T> int BasicStringList<T>::CompareStrings(const S &S1, const S &S2) const {
    return T::compare(S1, S2, caseSensitive_);
}

// Binary search for the first item not smaller than Value; the items must already be in
// CompareStrings order. Index is set on failure too, as the place to insert: "bb" in a, b, c gives
// false and 2, and an empty list gives false and 0.
template <class T> bool BasicStringList<T>::Find(const S &Value, int &Index) const {
    bool result = false;
    int low = 0, high = GetCount() - 1;
    while (low <= high) {
        int mid = low + (high - low) / 2;
        int c = CompareStrings(items_[static_cast<size_t>(mid)].str, Value);
        if (c < 0) {
            low = mid + 1;
        } else {
            high = mid - 1;
            if (c == 0) {
                result = true;
                // Without accepted duplicates one hit is enough: low = mid with high = mid - 1
                // ends the loop. With dupAccept the search goes on to the left, so "b" in a, b, b,
                // c gives 1, the first of the equals.
                if (duplicates_ != dupAccept)
                    low = mid;
            }
        }
    }
    Index = low;
    return result;
}

template <class T> int BasicStringList<T>::IndexOf(const S &Value) const {
    if (!sorted_)
        return Base::IndexOf(Value);
    int index = 0;
    return Find(Value, index) ? index : -1;
}

template <class T>
void BasicStringList<T>::quickSort(int L, int R, const TStringListSortCompare &Compare) {
    // Hoare partition around the middle item; the pivot is followed by index as items move.
    // The smaller side is sorted by recursion and the larger one by the loop, so the depth
    // stays logarithmic; the two sides are independent, so the result is the same.
    while (L < R) {
        int I = L, J = R, P = L + (R - L) / 2;
        do {
            // The bounds never bind for a consistent comparison; they keep an inconsistent
            // one (a custom sort's) inside the list.
            while (I < R && Compare(*this, I, P) < 0)
                ++I;
            while (J > L && Compare(*this, J, P) > 0)
                --J;
            if (I <= J) {
                if (I != J)
                    exchangeItems(I, J);
                // Compare takes indexes, not texts, so P must follow the pivot when a swap moves
                // it. In c, a, b the pivot a is at 1; swapping 0 and 1 gives a, c, b and P becomes
                // 0.
                if (P == I)
                    P = J;
                else if (P == J)
                    P = I;
                ++I;
                --J;
            }
        } while (I <= J);
        if (J - L < R - I) {
            if (L < J)
                quickSort(L, J, Compare);
            L = I;
        } else {
            if (I < R)
                quickSort(I, R, Compare);
            R = J;
        }
    }
}

// Does nothing on a sorted list, because another order would break Find. Compare gets two indexes
// and returns a negative number when the first item comes earlier. Equal items may change places:
// a list of two equal items comes out swapped.
template <class T> void BasicStringList<T>::CustomSort(const TStringListSortCompare &Compare) {
    if (sorted_ || GetCount() < 2)
        return;
    Changing();
    quickSort(0, GetCount() - 1, Compare);
    Changed();
}

template <class T> void BasicStringList<T>::Sort() {
    CustomSort([](BasicStringList &list, int i, int j) {
        // Reads items_ directly, which spares the range check and string copy of Get in each
        // comparison.
        return list.CompareStrings(list.items_[static_cast<size_t>(i)].str,
                                   list.items_[static_cast<size_t>(j)].str);
    });
}

template <class T> void BasicStringList<T>::SetSorted(bool Value) {
    if (sorted_ == Value)
        return;
    // Must come before sorted_ is set, since CustomSort returns at once on a sorted list.
    // Duplicates already present stay, and switching sorting off keeps the current order.
    if (Value)
        Sort();
    sorted_ = Value;
}

template <class T> void BasicStringList<T>::SetCaseSensitive(bool Value) {
    if (caseSensitive_ == Value)
        return;
    // Set before sorting, because CompareStrings reads it. An unsorted list needs nothing more.
    caseSensitive_ = Value;
    if (sorted_) {
        // Lowered for the moment so that CustomSort does not turn the call away; the items must be
        // reordered, as Find would otherwise search by a rule they do not follow.
        sorted_ = false;
        Sort();
        sorted_ = true;
    }
}

} // namespace nv
