// nvJSON: TnvJSON: loading and saving, path resolution, navigation, reading and source output.
#include "net/nvJSON.h"
#include "net/nvDBXJSONEx_internal.h"
#include "net/nvJSON_internal.h"

#include "foundation/nvConversion.h"
#include "foundation/nvSysUtils.h"
#include "foundation/nvUnicode.h"
#include "scripting/engine/Binding.h"
#include "system/nvFiles.h"

#include <cerrno>
#include <climits>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nv {

namespace json_tool {

// Cuts at most one separator from each end of a path, so GetValue calls it again on every step.
// With "/" as separator, "/a/b/" becomes "a/b". Because the cut is made on the untrimmed text, "
// /a" loses its blank and keeps the slash.
StringView StripSeparator(StringView path, StringView sep) {
    if (sep.empty())
        return path;
    // The start test compares the trimmed texts, then cuts the separator's length from the
    // untrimmed path (the rule of the string helper the paths have always used).
    const StringView t = TrimView(path), f = TrimView(sep);
    // A separator made only of blanks trims to nothing and would match every path, so the start
    // test is skipped for it.
    if (!f.empty() && t.size() >= f.size() && t.substr(0, f.size()) == f)
        path.remove_prefix(std::min(sep.size(), path.size()));
    // The end test is exact and untrimmed, so a blank after the last separator keeps that
    // separator. The size is compared again because the cut above may have emptied the path.
    if (path.size() >= sep.size() && path.substr(path.size() - sep.size()) == sep)
        path.remove_suffix(sep.size());
    return path;
}

bool IsBlank(StringView s) {
    return TrimView(s).empty();
}

} // namespace json_tool

using json_tool::IsBlank;
using json_tool::StripSeparator;

// A new object starts with an empty root object, so paths can be resolved before anything is
// loaded.
TnvJSON::TnvJSON() {
    setRoot(new TJSONObject);
}

TnvJSON::~TnvJSON() {
    freeRoot();
}

// The start node points into the tree, so it is dropped before the tree is freed. Clearing
// FJsonObject makes a second call harmless and leaves "no root" as a state the readers have to
// handle.
void TnvJSON::freeRoot() {
    FStartNode = TJSONRef();
    if (FJsonObject) {
        FJsonObject->Free();
        FJsonObject = nullptr;
    }
}

// Takes ownership of root, which must not be null and must not be the current root, since the old
// tree is freed first. Any open start node is lost with it.
void TnvJSON::setRoot(TJSONObject *root) {
    freeRoot();
    root->SetOwned(true);
    FJsonObject = root;
}

// The unchecked cast relies on the Open methods below, which store a node only after testing that
// its kind is Object.
TJSONObject *TnvJSON::StartNode() const {
    return static_cast<TJSONObject *>(FStartNode.Get());
}

// Base of all relative paths: the opened node if there is one, else the root. It is null after a
// failed load.
TJSONObject *TnvJSON::GetStartElement() const {
    TJSONObject *s = StartNode();
    return s ? s : FJsonObject;
}

// ---- loading and saving ----------------------------------------------------------------

bool TnvJSON::load(const uint8_t *data, size_t size, bool utf8) {
    freeRoot();
    // The parser takes its length as int32_t, so a larger text is refused before the cast could
    // change its value. The old tree is already gone at this point.
    if (size > size_t(INT32_MAX))
        return false;
    return takeParsedRoot(TJSONObject::ParseJSONValue(
        data ? data : reinterpret_cast<const uint8_t *>(""), size, 0, int32_t(size), utf8));
}

// Consumes v on every path: an object becomes the root, while any other kind is freed before the
// exception leaves. In the failing cases FJsonObject stays null, because the loaders freed the old
// root before parsing.
bool TnvJSON::takeParsedRoot(TJSONValue *v) {
    if (!v)
        return false;
    if (v->Kind() != TJSONKind::Object) {
        v->Free();
        throw engine::EInvalidCast(std::string_view("Invalid class typecast"));
    }
    setRoot(static_cast<TJSONObject *>(v));
    return true;
}

namespace {

// Turns the false of the file helper into an exception, so for loadFile an unreadable file raises,
// while text that does not parse returns false.
AnsiString readWholeFile(const String &Path) {
    AnsiString data;
    if (!TnvFiles::LoadFileToString(Path, data))
        throw EFOpenError(u"Cannot open file \"" + Path + u"\"");
    return data;
}

// A large file read into pages of its own, which the parse gives back behind itself, so
// that the text and the tree it turns into are not held in full at the same time.
class JsonFilePages {
public:
    JsonFilePages() = default;
    JsonFilePages(const JsonFilePages &) = delete;
    JsonFilePages &operator=(const JsonFilePages &) = delete;
    ~JsonFilePages() {
        if (data_)
            munmap(data_, mapped_);
    }

    // False when the file is no regular file of at least kMin bytes (or cannot be read so):
    // the caller then reads it the ordinary way, which also reports the errors.
    bool read(const String &Path) {
        std::string name = StringToUtf8(Path);
        // Backslashes in the path are turned into slashes, since open would take them as ordinary
        // characters of a file name.
        for (char &c : name)
            if (c == '\\')
                c = '/';
        const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        struct stat st {};
        // The upper bound keeps the int32_t cast in size() exact. The S_ISREG test matters because
        // st_size gives no usable length for pipes or devices.
        bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= kMin &&
                  st.st_size <= INT32_MAX;
        if (ok) {
            size_ = size_t(st.st_size);
            mapped_ = size_;
            // Anonymous private memory is filled by copying rather than by mapping the file, so a
            // file that is truncated during the parse cannot cause a bus error on access.
            void *m =
                mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            ok = m != MAP_FAILED;
            if (ok) {
                // Set only after the mapping succeeded: MAP_FAILED is not null, and the destructor
                // unmaps whatever is not null here. From now on the destructor also cleans up when
                // reading fails.
                data_ = static_cast<uint8_t *>(m);
                size_t got = 0;
                // One read may deliver fewer bytes than asked for, so the loop goes on until size_
                // bytes have arrived. An interrupted call is repeated. A result of 0 before that
                // means the file has shrunk, and the whole attempt fails.
                while (ok && got < size_) {
                    const ssize_t n = ::read(fd, data_ + got, size_ - got);
                    if (n < 0 && errno == EINTR)
                        continue;
                    ok = n > 0;
                    if (ok)
                        got += size_t(n);
                }
            }
        }
        ::close(fd);
        return ok;
    }
    const uint8_t *data() const noexcept { return data_; }
    int32_t size() const noexcept { return int32_t(size_); }

    // The parse is at pos: the pages before it (less a margin) go back to the system.
    static void release(void *self, int32_t pos) {
        auto *f = static_cast<JsonFilePages *>(self);
        const size_t page = size_t(sysconf(_SC_PAGESIZE));
        if (pos <= json_detail::kReleaseMargin)
            return;
        // Rounds down to a page boundary, as madvise needs an aligned start and the page holding
        // the limit is still in use. With 4096-byte pages, a limit of 10000 gives 8192.
        const size_t upto = (size_t(pos - json_detail::kReleaseMargin)) & ~(page - 1);
        // released_ only grows, so each range is given back once. After 8192, a limit of 12000
        // again rounds to 8192 and nothing is done.
        if (upto > f->released_) {
            madvise(f->data_ + f->released_, upto - f->released_, MADV_DONTNEED);
            f->released_ = upto;
        }
    }

    // 4 MiB, or 4194304 bytes; smaller files take the ordinary way through readWholeFile.
    static constexpr off_t kMin = 4 << 20;

private:
    uint8_t *data_ = nullptr;
    size_t size_ = 0, mapped_ = 0, released_ = 0;
};

} // namespace

// The old tree is freed before the file is opened, so a missing file also leaves the object
// without a root. The pages object outlives the parse that reads from it and is unmapped on return
// or exception.
bool TnvJSON::loadFile(const String &Path, bool utf8) {
    freeRoot();
    JsonFilePages pages;
    if (pages.read(Path)) {
        return takeParsedRoot(json_detail::ParseReleasing(pages.data(), pages.size(), utf8,
                                                          &JsonFilePages::release, &pages));
    }
    const AnsiString data = readWholeFile(Path);
    return load(reinterpret_cast<const uint8_t *>(data.data()), data.size(), utf8);
}

bool TnvJSON::LoadFromFile(const String &Path) {
    return loadFile(Path, false);
}

bool TnvJSON::LoadFromUTF8File(const String &Path) {
    return loadFile(Path, true);
}

// Same outcome as the byte loaders: false for text that does not parse, an exception for valid
// JSON whose top value is not an object, and no root in either case.
bool TnvJSON::LoadFromString(const String &JsonString) {
    freeRoot();
    TJSONValue *v = TJSONObject::ParseJSONValue(StringView(JsonString));
    if (!v)
        return false;
    if (v->Kind() != TJSONKind::Object) {
        v->Free();
        throw engine::EInvalidCast(std::string_view("Invalid class typecast"));
    }
    setRoot(static_cast<TJSONObject *>(v));
    return true;
}

bool TnvJSON::LoadFromUTF8String(const RawByteString &JsonUTF8String) {
    return load(reinterpret_cast<const uint8_t *>(JsonUTF8String.data()), JsonUTF8String.size(),
                true);
}

bool TnvJSON::Clear() {
    try {
        // The new object is created before setRoot frees the old tree, so a failed allocation
        // leaves the old content in place.
        setRoot(new TJSONObject);
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

// Writes the source of the start element, so with a node opened only that subtree is saved. Call
// ClearStartElement first to save the whole document. Exceptions are reported as false.
bool TnvJSON::SaveToFile(const String &Path) {
    try {
        // The text is ASCII, so its UTF-8 form has one byte per character.
        return TnvFiles::SaveStringToFile(Path, StringToUtf8(GetSource()), false, false);
    } catch (const std::exception &) {
        return false;
    }
}

// ---- paths -------------------------------------------------------------------------------

TJSONValue *TnvJSON::GetValue(const String &Path, TJSONObject *StartObj) const {
    // A null StartObj means the root, so callers passing GetStartElement() get null here only when
    // nothing is loaded.
    TJSONObject *obj = StartObj ? StartObj : FJsonObject;
    if (!obj)
        return nullptr;
    const StringView sep = JPathSeparator;
    StringView rest = Path;
    // Each round resolves one name and moves obj one level down. With "." as separator, "a.b.c"
    // steps through a and b, which must both be objects, and returns c whatever its kind. As the
    // separator is stripped again each round, "a..b" finds the same value as "a.b".
    for (;;) {
        rest = StripSeparator(rest, sep);
        if (IsBlank(rest)) {
            // A blank path names the base itself, but only for the root or the start node. With
            // another object, such as an array element, the blank text goes on to be looked up as
            // a member name.
            if (obj == FJsonObject || obj == StartNode())
                return obj;
        }
        // An empty separator turns path splitting off, and the whole text is one member name.
        const size_t at = sep.empty() ? StringView::npos : rest.find(sep);
        if (at == StringView::npos)
            return obj->GetValue(rest);
        if (obj->Size() == 0)
            return nullptr;
        TJSONValue *next = obj->GetValue(rest.substr(0, at));
        if (!next || next->Kind() != TJSONKind::Object)
            return nullptr;
        obj = static_cast<TJSONObject *>(next);
        rest = rest.substr(at + sep.size());
    }
}

TJSONObject *TnvJSON::targetObject(const String &StartPath) const {
    TJSONValue *v = GetValue(StartPath, GetStartElement());
    return v && v->Kind() == TJSONKind::Object ? static_cast<TJSONObject *>(v) : nullptr;
}

// ---- navigation --------------------------------------------------------------------------

bool TnvJSON::ClearStartElement() {
    FStartNode = TJSONRef();
    return true;
}

// The path is relative to the current start node, so opening "a" and then "b" ends at b inside a.
// A failed call keeps the previous start node; ClearStartElement leads back to the root.
bool TnvJSON::OpenNode(const String &Path) {
    TJSONValue *v = GetValue(Path, GetStartElement());
    if (!v || v->Kind() != TJSONKind::Object)
        return false;
    FStartNode = v->Ref();
    return true;
}

// A blank PathToObject opens the array element itself, provided it is an object.
bool TnvJSON::OpenNodeInArray(const String &StartPath, int32_t Index, const String &PathToObject) {
    TJSONValue *v = GetValueFromArray(StartPath, Index, PathToObject);
    if (!v || v->Kind() != TJSONKind::Object)
        return false;
    FStartNode = v->Ref();
    return true;
}

bool TnvJSON::OpenNodeByIndex(int32_t ElementNo) {
    TJSONObject *s = GetStartElement();
    if (!s)
        return false;
    TJSONPair *p = s->Get(ElementNo);
    TJSONValue *v = p ? p->JsonValue() : nullptr;
    if (!v || v->Kind() != TJSONKind::Object)
        return false;
    FStartNode = v->Ref();
    return true;
}

// ---- reading -----------------------------------------------------------------------------

Variant TnvJSON::ValueToVariant(const TJSONValue *Value) {
    if (!Value)
        return Variant();
    switch (Value->Kind()) {
    case TJSONKind::True:
        return Variant(true);
    case TJSONKind::False:
        return Variant(false);
    case TJSONKind::Number:
        // The locale text read back with the locale settings.
        return Variant(StrToFloat(Value->Value()));
    case TJSONKind::String:
        return Variant(Value->Value());
    case TJSONKind::Object:
    case TJSONKind::Array:
        return Variant(Value->ToString());
    default:
        return Variant();
    }
}

String TnvJSON::ValueText(const TJSONValue *Value) {
    return Value ? Value->Value() : String();
}

// Default stands in only for a path that leads nowhere. A JSON null that is present gives an empty
// Variant, not Default.
Variant TnvJSON::GetValue(const String &Path, const Variant &Default) const {
    const TJSONValue *v = GetValue(Path, GetStartElement());
    return v ? ValueToVariant(v) : Default;
}

String TnvJSON::GetValueAsString(const String &Path, const String &Default) const {
    const TJSONValue *v = GetValue(Path, GetStartElement());
    return v ? ValueText(v) : Default;
}

namespace {

// Only a JSON number is converted: the string "12" gives Default, as does a number whose text
// cannot be converted.
double numberOr(const TJSONValue *v, double Default) {
    if (!v || v->Kind() != TJSONKind::Number)
        return Default;
    try {
        return TnvConversion::StrToReal(v->Value(), false, 0);
    } catch (const std::exception &) {
        return Default;
    }
}

} // namespace

double TnvJSON::GetValueAsNumber(const String &Path, double Default) const {
    return numberOr(GetValue(Path, GetStartElement()), Default);
}

bool TnvJSON::GetValueAsBoolean(const String &Path, bool Default,
                                bool ErrorWhenTypeMismatched) const {
    const TJSONValue *v = GetValue(Path, GetStartElement());
    if (v && v->Kind() == TJSONKind::True)
        return true;
    if (v && v->Kind() == TJSONKind::False)
        return false;
    // This point is reached for a missing value as well as for one of another kind, so the flag
    // makes both raise. The string "true" is not taken as a boolean.
    if (ErrorWhenTypeMismatched)
        throw Exception(std::string_view("The type mismatched..."));
    return Default;
}

// A missing value gives false here, so this tells a present null from an absent one.
// HasValueWithName returns true for a present null.
bool TnvJSON::IsValueNull(const String &Path) const {
    const TJSONValue *v = GetValue(Path, GetStartElement());
    return v && v->Kind() == TJSONKind::Null;
}

bool TnvJSON::HasValueWithName(const String &Path) const {
    return GetValue(Path, GetStartElement()) != nullptr;
}

// The name goes to the start element as it is, without splitting at JPathSeparator, so it reaches
// direct members only.
Variant TnvJSON::GetNodeValueByName(const String &AttributeName) const {
    const TJSONObject *s = GetStartElement();
    return s ? ValueToVariant(s->GetValue(AttributeName)) : Variant();
}

Variant TnvJSON::GetNodeValueByIndex(int32_t Number) const {
    const TJSONObject *s = GetStartElement();
    const TJSONPair *p = s ? s->Get(Number) : nullptr;
    return p ? ValueToVariant(p->JsonValue()) : Variant();
}

String TnvJSON::GetNodeNameByIndex(int32_t Number) const {
    const TJSONObject *s = GetStartElement();
    const TJSONPair *p = s ? s->Get(Number) : nullptr;
    return p ? String(p->Name()) : String();
}

String TnvJSON::GetNodeNameByJsonValue(const TJSONPair *JsValue) const {
    return JsValue ? String(JsValue->Name()) : String();
}

String TnvJSON::GetNodeValueByJsonValue(const TJSONPair *JsValue) const {
    return JsValue ? ValueText(JsValue->JsonValue()) : String();
}

// Hands out the pointer held by the pair, not a copy, so it must not be used after the tree has
// been reloaded or cleared.
TJSONAncestor *TnvJSON::GetNodeValueAsJsonElementByJsonValue(const TJSONPair *JsValue) const {
    return JsValue ? JsValue->JsonValue() : nullptr;
}

// ---- arrays ------------------------------------------------------------------------------

TJSONValue *TnvJSON::GetValueFromArray(const String &StartPath, int32_t Index,
                                       const String &EndPathOrAttribute) const {
    const TJSONValue *a = GetValue(StartPath, GetStartElement());
    if (!a || a->Kind() != TJSONKind::Array)
        return nullptr;
    TJSONValue *e = static_cast<const TJSONArray *>(a)->Get(Index);
    // An element that is not an object is returned even when an end path is given. For [5,
    // {"x":7}] and the path "x", index 0 gives 5 and index 1 gives 7.
    if (!e || e->Kind() != TJSONKind::Object || IsBlank(EndPathOrAttribute))
        return e;
    return GetValue(EndPathOrAttribute, static_cast<TJSONObject *>(e));
}

String TnvJSON::GetValueFromArrayAsString(const String &StartPath, int32_t Index,
                                          const String &EndPathOrAttribute,
                                          const String &Default) const {
    const TJSONValue *v = GetValueFromArray(StartPath, Index, EndPathOrAttribute);
    return v ? ValueText(v) : Default;
}

bool TnvJSON::GetValueFromArrayAsBoolean(const String &StartPath, int32_t Index,
                                         const String &EndPathOrAttribute, bool Default) const {
    const TJSONValue *v = GetValueFromArray(StartPath, Index, EndPathOrAttribute);
    if (v && v->Kind() == TJSONKind::True)
        return true;
    if (v && v->Kind() == TJSONKind::False)
        return false;
    return Default;
}

double TnvJSON::GetValueFromArrayAsFloat(const String &StartPath, int32_t Index,
                                         const String &EndPathOrAttribute, double Default) const {
    return numberOr(GetValueFromArray(StartPath, Index, EndPathOrAttribute), Default);
}

bool TnvJSON::IsValueFromArrayNull(const String &StartPath, int32_t Index,
                                   const String &EndPathOrAttribute) const {
    const TJSONValue *v = GetValueFromArray(StartPath, Index, EndPathOrAttribute);
    return v && v->Kind() == TJSONKind::Null;
}

// ---- counts and types --------------------------------------------------------------------

int32_t TnvJSON::GetNodeCount() const {
    const TJSONObject *s = GetStartElement();
    return s ? s->Size() : 0;
}

// Counts members for an object only. Any other present value counts as 1, so [1,2,3] gives 1, and
// a missing one gives 0.
int32_t TnvJSON::GetValueCount(const String &Path) const {
    const TJSONValue *v = GetValue(Path, GetStartElement());
    if (!v)
        return 0;
    return v->Kind() == TJSONKind::Object ? static_cast<const TJSONObject *>(v)->Size() : 1;
}

int32_t TnvJSON::GetObjectCount(const String &Path) const {
    const TJSONValue *v = GetValue(Path, GetStartElement());
    if (!v)
        return 0;
    if (v->Kind() == TJSONKind::Object)
        return 1;
    if (v->Kind() != TJSONKind::Array)
        return 0;
    const auto *a = static_cast<const TJSONArray *>(v);
    int32_t n = 0;
    // Adds the comparison result as 0 or 1 and looks at direct elements only: [{}, 5, {}] gives 2.
    for (int32_t i = 0; i < a->Size(); ++i)
        n += a->Get(i)->Kind() == TJSONKind::Object;
    return n;
}

// A null pointer is reported as JSON_STRING, so callers that must notice a missing value have to
// test for it first, as GetNodeTypeOfChild does with its pair.
JSON_TYPES TnvJSON::GetObjectType(const TJSONValue *JsonValue) {
    if (!JsonValue)
        return JSON_STRING;
    switch (JsonValue->Kind()) {
    case TJSONKind::True:
    case TJSONKind::False:
        return JSON_BOOL;
    case TJSONKind::Number:
        return JSON_NUMBER;
    case TJSONKind::String:
        return JSON_STRING;
    case TJSONKind::Object:
        return JSON_OBJ;
    case TJSONKind::Array:
        return JSON_ARRAY;
    case TJSONKind::Null:
        return JSON_NULL;
    default:
        return JSON_ERROR;
    }
}

JSON_TYPES TnvJSON::GetNodeTypeOfChild(int32_t Number) const {
    const TJSONObject *s = GetStartElement();
    const TJSONPair *p = s ? s->Get(Number) : nullptr;
    return p ? GetObjectType(p->JsonValue()) : JSON_ERROR;
}

// ---- source ------------------------------------------------------------------------------

String TnvJSON::sourceOf(const TJSONAncestor *v) {
    return v ? v->ToString() : String();
}

String TnvJSON::GetSource() const {
    return sourceOf(GetStartElement());
}

// Gives text only for objects and arrays. A scalar yields an empty string just like a missing
// path, so the result does not tell the two apart.
String TnvJSON::GetSource(const String &ObjectPath) const {
    const TJSONValue *v = GetValue(ObjectPath, GetStartElement());
    if (v && (v->Kind() == TJSONKind::Object || v->Kind() == TJSONKind::Array))
        return v->ToString();
    return String();
}

RawByteString TnvJSON::GetSourceAsUTF8() const {
    return StringToUtf8(GetSource());
}

RawByteString TnvJSON::GetSourceAsUTF8(const String &ObjectPath) const {
    return StringToUtf8(GetSource(ObjectPath));
}

} // namespace nv
