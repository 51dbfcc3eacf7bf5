// nvDBXJSONEx: the JSON document model (objects, arrays, strings, numbers, literals and pairs),
// its compact writer and its parser.
//
// Nodes are small heap objects from a chunked pool (see nvDBXJSONEx_pool.cpp): creating and
// freeing them costs a pointer bump and a counter step. Every node carries an ownership flag:
// a container frees only the children whose Owned is true. Free a node you own with Free()
// (or JSONPtr), never while it is still inside a container. Trees of any depth are written,
// copied and freed without recursion; the parser accepts nesting up to MaxDepth.
#pragma once

#include "foundation/nvBase.h"
#include "foundation/nvExceptions.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace nv {

// Raised by the parser for malformed UTF-8.
class TJSONException : public EJSONException {
public:
    using EJSONException::EJSONException;
    const char *ClassName() const noexcept override { return "TJSONException"; }
};

enum class TJSONKind : uint8_t { Pair, True, False, Null, String, Number, Object, Array };

class TJSONAncestor;
class TJSONValue;
class TJSONString;
class TJSONPair;
class TJSONObject;
class TJSONArray;

namespace json_detail {
// The shared block of a checked reference: Node becomes null when the node is destroyed.
struct RefBlock {
    std::atomic<int32_t> Refs{1};
    TJSONAncestor *Node = nullptr;
};
struct ByteWriter;
struct TextWriter;
class NameIndex;
template <class Ch> class Parser;
} // namespace json_detail

// A checked reference to a node: Get() gives the node while it exists and nullptr once it
// has been freed. Cheap to copy; safe to keep beyond the node's life.
class TJSONRef {
public:
    TJSONRef() noexcept = default;
    explicit TJSONRef(TJSONAncestor *node);
    TJSONRef(const TJSONRef &o) noexcept;
    TJSONRef &operator=(const TJSONRef &o) noexcept;
    ~TJSONRef();
    TJSONAncestor *Get() const noexcept { return b_ ? b_->Node : nullptr; }
    bool Alive() const noexcept { return Get() != nullptr; }
    bool Empty() const noexcept { return b_ == nullptr; }

private:
    friend class TJSONAncestor;
    json_detail::RefBlock *b_ = nullptr;
};

class TJSONAncestor {
public:
    TJSONAncestor(const TJSONAncestor &) = delete;
    TJSONAncestor &operator=(const TJSONAncestor &) = delete;

    // The value as text: empty here; strings and numbers override it.
    virtual String Value() const;
    // An upper bound for the length of ToBytes.
    virtual int32_t EstimatedByteSize() const = 0;
    // Writes the byte form into Data from Offset (Data grows when too small) and returns the
    // offset after it.
    int32_t ToBytes(TBytes &Data, int32_t Offset) const;
    // A deep copy whose nodes are all owned.
    virtual TJSONAncestor *Clone() const = 0;
    bool GetOwned() const noexcept { return FOwned; }
    void SetOwned(bool Value) noexcept { FOwned = Value; }
    bool Owned() const noexcept { return FOwned; }
    virtual bool Null() const;
    // Takes a child that a builder has just created (a pair sets its name, then its value;
    // objects and arrays append; strings, numbers and literals ignore it).
    virtual void AttachChild(TJSONAncestor *Child) = 0;
    // Compact JSON text; every character from 128 up is escaped, so the text is ASCII.
    String ToString() const;

    TJSONKind Kind() const noexcept { return FKind; }
    // The container the node was last attached to (nullptr when none).
    TJSONAncestor *Parent() const noexcept { return FParent; }
    // A checked reference to this node.
    TJSONRef Ref();
    // Destroys the node and the owned part of its subtree.
    void Free();

    // Extra bytes behind the node (the slot of strings and pairs).
    struct Extra {
        size_t Bytes;
    };
    static void *operator new(size_t size);
    static void *operator new(size_t size, Extra extra);
    static void operator delete(void *p, size_t size);
    static void operator delete(void *p, Extra extra);

protected:
    explicit TJSONAncestor(TJSONKind kind) noexcept : FKind(kind) {}
    virtual ~TJSONAncestor();
    // Writers behind ToString and ToBytes (ToBytes writes a null string as null).
    virtual void writeText(json_detail::TextWriter &w) const = 0;
    virtual void writeBytes(json_detail::ByteWriter &w) const = 0;
    // Frees a tree without recursion; containers free their owned children only.
    static void destroyTree(TJSONAncestor *root);
    static void freeLeaf(TJSONAncestor *n);
    static void destroyPair(TJSONPair *p, std::vector<TJSONAncestor *> &work);
    static constexpr uint8_t kFlagHeapText = 2;
    // Writing, copying and sizing of trees of any depth (explicit stacks, no recursion).
    template <class W> static void writeTree(const TJSONAncestor *root, W &w);
    static TJSONAncestor *cloneTree(const TJSONAncestor *root);
    static int32_t estimateTree(const TJSONAncestor *root);
    void setParentOf(TJSONAncestor *child) noexcept {
        if (child)
            child->FParent = this;
    }
    void unparent(TJSONAncestor *child) noexcept {
        if (child && child->FParent == this)
            child->FParent = nullptr;
    }

    friend class TJSONObject;
    friend class TJSONArray;
    friend class TJSONPair;
    friend class TJSONString;
    friend struct json_detail::TextWriter;
    friend struct json_detail::ByteWriter;
    template <class Ch> friend class json_detail::Parser;

    TJSONAncestor *FParent = nullptr;
    TJSONKind FKind;
    bool FOwned = true;
    // Subclass flags (strings: null, separate text, wide text; pairs: where the name is).
    uint8_t FFlags = 0;
    // A checked reference exists (its block is in a side table, so nodes stay small).
    bool FHasRef = false;
    uint32_t FAux = 0; // subclass use (strings: the text length; pairs: an inline name's)
};

// Frees a node when it goes out of scope (for nodes the caller owns).
struct JSONDeleter {
    void operator()(TJSONAncestor *p) const noexcept {
        if (p)
            p->Free();
    }
};
template <class T> using JSONPtr = std::unique_ptr<T, JSONDeleter>;

class TJSONValue : public TJSONAncestor {
protected:
    using TJSONAncestor::TJSONAncestor;
};

class TJSONTrue : public TJSONValue {
public:
    TJSONTrue() noexcept : TJSONValue(TJSONKind::True) {}
    int32_t EstimatedByteSize() const override { return 4; }
    TJSONAncestor *Clone() const override { return new TJSONTrue; }
    void AttachChild(TJSONAncestor *) override {}

protected:
    void writeText(json_detail::TextWriter &w) const override;
    void writeBytes(json_detail::ByteWriter &w) const override;
};

class TJSONFalse : public TJSONValue {
public:
    TJSONFalse() noexcept : TJSONValue(TJSONKind::False) {}
    int32_t EstimatedByteSize() const override { return 5; }
    TJSONAncestor *Clone() const override { return new TJSONFalse; }
    void AttachChild(TJSONAncestor *) override {}

protected:
    void writeText(json_detail::TextWriter &w) const override;
    void writeBytes(json_detail::ByteWriter &w) const override;
};

class TJSONNull : public TJSONValue {
public:
    TJSONNull() noexcept : TJSONValue(TJSONKind::Null) {}
    int32_t EstimatedByteSize() const override { return 4; }
    TJSONAncestor *Clone() const override { return new TJSONNull; }
    bool Null() const override { return true; }
    void AttachChild(TJSONAncestor *) override {}

protected:
    void writeText(json_detail::TextWriter &w) const override;
    void writeBytes(json_detail::ByteWriter &w) const override;
};

// A string value. Its text is held unescaped; a string without text is a null string.
// The text lives in the node's slot, the 8 or more bytes behind it: inline (parsed nodes, and
// short texts), or as the pointer to a separate block (texts that grow). Texts of characters
// below 256 only take one byte a character; others take two.
class TJSONString : public TJSONValue {
public:
    // A null string.
    TJSONString() noexcept : TJSONValue(TJSONKind::String) { FFlags = kNull; }
    // A string with the text (an empty text gives an empty, non-null string).
    explicit TJSONString(StringView Value);
    explicit TJSONString(const String &Value) : TJSONString(StringView(Value)) {}
    explicit TJSONString(const char16_t *Value) : TJSONString(StringView(Value)) {}

    String Value() const override;
    int32_t EstimatedByteSize() const override;
    TJSONAncestor *Clone() const override;
    bool Null() const override { return (FFlags & kNull) != 0; }
    void AttachChild(TJSONAncestor *) override {}
    // Appends one character to the text.
    void AddChar(Char Ch);

    // The text as written (empty for a null string) and its length in characters.
    String Text() const;
    uint32_t Length() const noexcept { return FAux; }
    // The text equals S.
    bool TextEquals(StringView S) const noexcept;

    // Every string node has room for the slot behind it.
    static void *operator new(size_t size);
    static void *operator new(size_t size, Extra extra);
    static void operator delete(void *p, size_t size);
    static void operator delete(void *p, Extra extra);

protected:
    ~TJSONString() override;
    // A node created by the parser with its text in the slot (Extra bytes of at least 8).
    struct InlineTag {};
    explicit TJSONString(InlineTag, TJSONKind kind = TJSONKind::String) noexcept
        : TJSONValue(kind) {}
    TJSONString(TJSONKind kind, StringView text);
    // A node of class T with the narrow (one byte a character) or wide text inline.
    template <class T> static T *makeNarrow(const uint8_t *text, uint32_t len);
    template <class T> static T *makeWide(const char16_t *text, uint32_t len);
    template <class T> static T *cloneOf(const TJSONString *src);
    void writeText(json_detail::TextWriter &w) const override;
    void writeBytes(json_detail::ByteWriter &w) const override;
    void assign(StringView text);
    // Turns the text into two bytes a character (names of pairs are read as views).
    void widen();

    char *slot() const noexcept {
        return reinterpret_cast<char *>(const_cast<TJSONString *>(this)) + sizeof(TJSONString);
    }
    const void *data() const noexcept {
        return (FFlags & kHeap) ? *reinterpret_cast<void *const *>(slot()) : slot();
    }
    bool wide() const noexcept { return (FFlags & kWide) != 0; }
    const uint8_t *narrowData() const noexcept { return static_cast<const uint8_t *>(data()); }
    const char16_t *wideData() const noexcept { return static_cast<const char16_t *>(data()); }
    // The text of a wide node as a view.
    StringView wideView() const noexcept { return StringView(wideData(), FAux); }

    static constexpr uint8_t kNull = 1, kHeap = kFlagHeapText, kWide = 4;
    // Separate blocks keep their capacity (in characters) in the 8 bytes before the text.
    static char *allocText(uint32_t capacity, bool wide);
    static void freeText(void *data, bool wide) noexcept;
    static uint32_t textCapacity(const void *data) noexcept;
    void setHeap(char *text, bool wide) noexcept;

    template <class Ch> friend class json_detail::Parser;
    friend class TJSONPair;
    friend class TJSONAncestor;
};

// A number, held as the text it was made from.
class TJSONNumber : public TJSONString {
public:
    // The empty text.
    TJSONNumber() noexcept : TJSONString(TJSONKind::Number, StringView()) {}
    // General floating-point format, "." as decimal separator.
    explicit TJSONNumber(double Value);
    explicit TJSONNumber(int32_t Value);
    explicit TJSONNumber(int64_t Value);
    // The text unchanged.
    explicit TJSONNumber(StringView Text) : TJSONString(TJSONKind::Number, Text) {}
    explicit TJSONNumber(const String &Text) : TJSONNumber(StringView(Text)) {}

    // The number re-written in the process's locale format (EConvertError when the text does
    // not convert).
    String Value() const override;
    int32_t EstimatedByteSize() const override { return int32_t(FAux); }
    TJSONAncestor *Clone() const override;
    bool Null() const override { return false; }
    double AsDouble() const;
    int32_t AsInt() const;
    int64_t AsInt64() const;

protected:
    TJSONNumber(InlineTag t) noexcept : TJSONString(t, TJSONKind::Number) {}
    void writeText(json_detail::TextWriter &w) const override;
    void writeBytes(json_detail::ByteWriter &w) const override;
    template <class Ch> friend class json_detail::Parser;
    friend class TJSONString;
};

// A member of an object. The name is held in the pair's slot (8 or more bytes behind it):
// parsed and copied pairs keep its text there (two bytes a character); pairs given a string
// node keep the pointer to it. JsonString() turns an inline name into a node on first use.
class TJSONPair : public TJSONAncestor {
public:
    TJSONPair() noexcept : TJSONAncestor(TJSONKind::Pair) {}
    TJSONPair(TJSONString *Str, TJSONValue *Value);
    TJSONPair(StringView Str, TJSONValue *Value);
    TJSONPair(StringView Str, StringView Value);

    // The member name and value (nullptr when missing).
    TJSONString *JsonString() const;
    TJSONValue *JsonValue() const noexcept { return FJsonValue; }
    // The setters ignore nullptr and keep the old object. The old name is freed; the old
    // value is freed when owned.
    void SetJsonString(TJSONString *Str);
    void SetJsonValue(TJSONValue *Value);
    // Takes the value out of the pair without freeing it.
    TJSONValue *DetachValue() noexcept;
    // The name's text (empty without name).
    StringView Name() const noexcept {
        if (FFlags & kNameInline)
            return StringView(reinterpret_cast<const char16_t *>(slot()), FAux);
        if (FFlags & kNameNode)
            return nameNode()->wideView();
        return StringView();
    }
    bool HasName() const noexcept { return (FFlags & (kNameInline | kNameNode)) != 0; }

    int32_t EstimatedByteSize() const override;
    TJSONAncestor *Clone() const override;
    void AttachChild(TJSONAncestor *Child) override;

    static void *operator new(size_t size);
    static void *operator new(size_t size, Extra extra);
    static void operator delete(void *p, size_t size);
    static void operator delete(void *p, Extra extra);

protected:
    ~TJSONPair() override = default;
    void writeText(json_detail::TextWriter &w) const override;
    void writeBytes(json_detail::ByteWriter &w) const override;
    // A pair with the name inline (its value still to be set).
    static TJSONPair *makeNamed(StringView name);
    struct InlineTag {};
    explicit TJSONPair(InlineTag) noexcept : TJSONAncestor(TJSONKind::Pair) {}
    char *slot() const noexcept {
        return reinterpret_cast<char *>(const_cast<TJSONPair *>(this)) + sizeof(TJSONPair);
    }
    TJSONString *nameNode() const noexcept {
        return *reinterpret_cast<TJSONString *const *>(slot());
    }
    void setNameNode(TJSONString *Str) noexcept;

    static constexpr uint8_t kNameInline = 8, kNameNode = 16;
    TJSONValue *FJsonValue = nullptr;
    template <class Ch> friend class json_detail::Parser;
    friend class TJSONObject;
    friend class TJSONString;
    friend class TJSONAncestor;
};

// Walks the members of an object or the elements of an array.
class TJSONPairEnumerator {
public:
    explicit TJSONPairEnumerator(const TJSONObject *Obj) noexcept : FObj(Obj) {}
    bool MoveNext();
    TJSONPair *Current() const;

private:
    int32_t FIndex = -1;
    const TJSONObject *FObj;
};

class TJSONArrayEnumerator {
public:
    explicit TJSONArrayEnumerator(const TJSONArray *Arr) noexcept : FArray(Arr) {}
    bool MoveNext();
    TJSONValue *Current() const;

private:
    int32_t FIndex = -1;
    const TJSONArray *FArray;
};

// The growable child list of objects and arrays (pooled storage).
template <class T> struct JSONChildList {
    T **Items = nullptr;
    uint32_t Count = 0;
    uint32_t Cap = 0;
    void push(T *v);
    T *take(uint32_t i);
    void release() noexcept;
    void reserveExact(uint32_t n);
};

class TJSONObject : public TJSONValue {
public:
    TJSONObject() noexcept : TJSONValue(TJSONKind::Object) {}
    explicit TJSONObject(TJSONPair *Pair);

    int32_t Size() const noexcept { return int32_t(FMembers.Count); }
    // Member I (from 0); nullptr out of range.
    TJSONPair *Get(int32_t I) const noexcept;
    // The first member whose name equals PairName exactly; nullptr when none. Large
    // objects answer from a name index, so the cost does not grow with the member count.
    TJSONPair *Get(StringView PairName) const;
    TJSONValue *GetValue(StringView PairName) const;
    TJSONObject *AddPair(TJSONPair *Pair);
    TJSONObject *AddPair(TJSONString *Str, TJSONValue *Val);
    TJSONObject *AddPair(StringView Str, TJSONValue *Val);
    TJSONObject *AddPair(StringView Str, StringView Val);
    // Takes the first member named PairName out and returns it unfreed; nullptr when none.
    TJSONPair *RemovePair(StringView PairName);
    // Replaces the member list (the old list only, not its pairs, is dropped).
    void SetMemberList(std::vector<TJSONPair *> AList);
    TJSONPairEnumerator GetEnumerator() const { return TJSONPairEnumerator(this); }

    int32_t EstimatedByteSize() const override;
    TJSONAncestor *Clone() const override;
    void AttachChild(TJSONAncestor *Child) override;

    // Parsing (nvDBXJSONEx_parser.cpp). One value from Data[Offset, Count); nullptr on any
    // syntax error; TJSONException for malformed UTF-8 in UTF-8 mode. A byte order mark is
    // skipped in UTF-8 mode only.
    static TJSONValue *ParseJSONValue(const uint8_t *Data, size_t Length, int32_t Offset,
                                      int32_t Count, bool IsUTF8);
    static TJSONValue *ParseJSONValue(const TBytes &Data, int32_t Offset, int32_t Count,
                                      bool IsUTF8);
    static TJSONValue *ParseJSONValue(const TBytes &Data, int32_t Offset, bool IsUTF8);
    // UTF-16 text parsed directly, each code unit one character.
    static TJSONValue *ParseJSONValue(StringView Data);
    // UTF-8 bytes, parsed in UTF-8 mode.
    static TJSONValue *ParseJSONValueUTF8(std::string_view Data);
    static TJSONValue *ParseJSONValueUTF8(const TBytes &Data, int32_t Offset, int32_t Count);
    static TJSONValue *ParseJSONValueUTF8(const TBytes &Data, int32_t Offset);
    // Appends the members of the object text at Pos to this object (a byte order mark
    // switches UTF-8 mode on). The offset after it, or the negated offset of the failure;
    // -1 for bad arguments.
    int32_t Parse(const TBytes &Data, int32_t Pos, int32_t Count);
    // As above to the end of Data; a positive result below the length comes back negated.
    int32_t Parse(const TBytes &Data, int32_t Pos);
    // The value of one hexadecimal digit byte; -1 for any other byte.
    static int32_t HexToDecimal(uint8_t Value) noexcept;

    // Deepest nesting the parser accepts; the bracket that goes deeper fails.
    static constexpr int32_t MaxDepth = 512;

protected:
    ~TJSONObject() override;
    void writeText(json_detail::TextWriter &w) const override;
    void writeBytes(json_detail::ByteWriter &w) const override;
    void appendMember(TJSONPair *pair);
    void dropIndex() const noexcept;
    void nameChanged() const noexcept { dropIndex(); }

    JSONChildList<TJSONPair> FMembers;
    mutable json_detail::NameIndex *FIndex = nullptr;
    template <class Ch> friend class json_detail::Parser;
    friend class TJSONPair;
    friend class TJSONString;
    friend class TJSONPairEnumerator;
    friend class TJSONAncestor;
};

class TJSONArray : public TJSONValue {
public:
    TJSONArray() noexcept : TJSONValue(TJSONKind::Array) {}
    explicit TJSONArray(TJSONValue *FirstElem);
    TJSONArray(TJSONValue *FirstElem, TJSONValue *SecondElem);
    TJSONArray(StringView FirstElem, StringView SecondElem);

    int32_t Size() const noexcept { return int32_t(FElements.Count); }
    TJSONValue *Get(int32_t Index) const noexcept;
    // Takes element Index out unfreed; nullptr and no change out of range.
    TJSONValue *Remove(int32_t Index);
    void AddElement(TJSONValue *Element);
    TJSONArray *Add(StringView Element);
    TJSONArray *Add(const char16_t *Element) { return Add(StringView(Element)); }
    TJSONArray *Add(int32_t Element);
    TJSONArray *Add(double Element);
    TJSONArray *Add(bool Element);
    // The object itself, or a new null for nullptr.
    TJSONArray *Add(TJSONObject *Element);
    // The array itself; nullptr is ignored.
    TJSONArray *Add(TJSONArray *Element);
    void SetElements(std::vector<TJSONValue *> AList);
    TJSONArrayEnumerator GetEnumerator() const { return TJSONArrayEnumerator(this); }

    int32_t EstimatedByteSize() const override;
    TJSONAncestor *Clone() const override;
    void AttachChild(TJSONAncestor *Child) override;

protected:
    ~TJSONArray() override;
    void writeText(json_detail::TextWriter &w) const override;
    void writeBytes(json_detail::ByteWriter &w) const override;

    JSONChildList<TJSONValue> FElements;
    template <class Ch> friend class json_detail::Parser;
    friend class TJSONArrayEnumerator;
    friend class TJSONAncestor;
};

// The type tests of the model.
inline bool IsJSONString(const TJSONAncestor *v) {
    return v && (v->Kind() == TJSONKind::String || v->Kind() == TJSONKind::Number);
}

} // namespace nv
