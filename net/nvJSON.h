// nvJSON: TnvJSON, a JSON document that scripts read and write by member paths, and the
// script library that offers it to scripts (nvJSON_script.cpp).
#pragma once

#include "foundation/nvBase.h"
#include "foundation/nvStringList.h"
#include "foundation/nvVariant.h"
#include "net/nvDBXJSONEx.h"

#include <memory>

namespace nv {

namespace engine {
class Library;
}

// Type codes of the tool.
enum JSON_TYPES : uint8_t {
    JSON_NULL = 0,
    JSON_STRING = 1,
    JSON_BOOL = 2,
    JSON_ARRAY = 3,
    JSON_NUMBER = 4,
    JSON_OBJ = 5,
    JSON_ERROR = 6
};

// A JSON document with one root object. Paths name members from the start element (the
// opened node, else the root), separated by JPathSeparator; they never step into arrays.
// Failures give False, the default, nullptr or an empty text; only the loads (for a value that
// is no object, an unreadable file or malformed UTF-8) and GetValueAsBoolean with
// ErrorWhenTypeMismatched raise. One instance is used by one thread at a time.
class TnvJSON {
public:
    TnvJSON();
    ~TnvJSON();
    TnvJSON(const TnvJSON &) = delete;
    TnvJSON &operator=(const TnvJSON &) = delete;

    // ---- loading and saving ----
    // The file's bytes, each one character of the same code (no byte order mark skipped).
    bool LoadFromFile(const String &Path);
    // The file's bytes as UTF-8 (a byte order mark is skipped).
    bool LoadFromUTF8File(const String &Path);
    // The text itself: every UTF-16 code unit is one character.
    bool LoadFromString(const String &JsonString);
    // UTF-8 bytes.
    bool LoadFromUTF8String(const RawByteString &JsonUTF8String);
    // A new empty root; the start node is cleared.
    bool Clear();
    // GetSource written to the file, one byte per character; False when it cannot be written.
    bool SaveToFile(const String &Path);

    // ---- navigation ----
    TJSONObject *GetStartElement() const;
    bool ClearStartElement();
    bool OpenNode(const String &Path);
    bool OpenNodeInArray(const String &StartPath, int32_t Index, const String &PathToObject);
    bool OpenNodeByIndex(int32_t ElementNo);

    // ---- reading ----
    // The value Path designates from StartObj (the root when nullptr); nullptr when none.
    TJSONValue *GetValue(const String &Path, TJSONObject *StartObj) const;
    Variant GetValue(const String &Path, const Variant &Default) const;
    String GetValueAsString(const String &Path, const String &Default) const;
    double GetValueAsNumber(const String &Path, double Default) const;
    // Raises "The type mismatched..." with ErrorWhenTypeMismatched for anything but a Boolean.
    bool GetValueAsBoolean(const String &Path, bool Default, bool ErrorWhenTypeMismatched) const;
    bool IsValueNull(const String &Path) const;
    bool HasValueWithName(const String &Path) const;
    Variant GetNodeValueByName(const String &AttributeName) const;
    Variant GetNodeValueByIndex(int32_t Number) const;
    String GetNodeNameByIndex(int32_t Number) const;
    String GetNodeNameByJsonValue(const TJSONPair *JsValue) const;
    String GetNodeValueByJsonValue(const TJSONPair *JsValue) const;
    TJSONAncestor *GetNodeValueAsJsonElementByJsonValue(const TJSONPair *JsValue) const;

    // ---- arrays ----
    TJSONValue *GetValueFromArray(const String &StartPath, int32_t Index,
                                  const String &EndPathOrAttribute) const;
    String GetValueFromArrayAsString(const String &StartPath, int32_t Index,
                                     const String &EndPathOrAttribute, const String &Default) const;
    bool GetValueFromArrayAsBoolean(const String &StartPath, int32_t Index,
                                    const String &EndPathOrAttribute, bool Default) const;
    double GetValueFromArrayAsFloat(const String &StartPath, int32_t Index,
                                    const String &EndPathOrAttribute, double Default) const;
    bool IsValueFromArrayNull(const String &StartPath, int32_t Index,
                              const String &EndPathOrAttribute) const;
    bool AddSimpleArray(const String &ArrayName, const TStrings *List, JSON_TYPES DataType,
                        const String &StartPath);

    // ---- writing (the target, StartPath from the start element, must be an object) ----
    bool AddValueAsString(const String &AttributeName, const String &AttributeValue,
                          const String &StartPath);
    bool AddValueAsNull(const String &AttributeName, const String &StartPath);
    bool AddValueAsBool(const String &AttributeName, bool AttributeValue, const String &StartPath);
    // False for NaN and the infinities, which JSON cannot hold.
    bool AddValueAsNumber(const String &AttributeName, double AttributeValue,
                          const String &StartPath);
    bool AddValue(const Variant &AttributeName, const Variant &AttributeValue,
                  const String &StartPath);
    bool AddEmptyJsonObj(const String &ClassArrayName, const String &InstanceName,
                         const String &StartPath);
    bool AddJsonObjValue(const TnvJSON *InstanceValue, const String &ClassArrayName,
                         const String &InstanceName, const String &StartPath);
    bool RemoveValue(const String &AttributeName, const String &StartPath);
    bool ChangeValue(const String &AttributeName, const String &AttributeValue,
                     const String &StartPath);
    bool ChangeValueAsBool(const String &AttributeName, bool AttributeValue,
                           const String &StartPath);
    bool ChangeValueAsNumber(const String &AttributeName, double AttributeValue,
                             const String &StartPath);

    // ---- counts, types and settings ----
    int32_t GetNodeCount() const;
    int32_t GetValueCount(const String &Path) const;
    int32_t GetObjectCount(const String &Path) const;
    JSON_TYPES GetNodeType() const { return JSON_OBJ; }
    JSON_TYPES GetNodeTypeOfChild(int32_t Number) const;
    static JSON_TYPES GetObjectType(const TJSONValue *JsonValue);
    const String &GetJPathSeparator() const noexcept { return JPathSeparator; }
    void SetJPathSeparator(const String &Separator) { JPathSeparator = Separator; }

    // ---- source ----
    String GetSource() const;
    String GetSource(const String &ObjectPath) const;
    RawByteString GetSourceAsUTF8() const;
    RawByteString GetSourceAsUTF8(const String &ObjectPath) const;
    RawByteString SourceToUTF8() const { return GetSourceAsUTF8(); }
    RawByteString ObjectSourceToUTF8(const String &ObjectPath) const {
        return GetSourceAsUTF8(ObjectPath);
    }

    // The root object (nullptr after a failed load).
    TJSONObject *JsonObject() const noexcept { return FJsonObject; }
    // The opened node (nullptr when none, or when its subtree has been removed).
    TJSONObject *StartNode() const;

    String JPathSeparator = u"/";

    // The Variant form of a value (Booleans, a floating-point number, the text of a string,
    // Unassigned for null, JSON text for objects and arrays).
    static Variant ValueToVariant(const TJSONValue *Value);
    // The text of a value (Value): empty for literals, objects and arrays.
    static String ValueText(const TJSONValue *Value);

private:
    void setRoot(TJSONObject *root);
    // Makes a parsed value the root: false for none; raises for a value that is no object.
    bool takeParsedRoot(TJSONValue *v);
    void freeRoot();
    bool load(const uint8_t *data, size_t size, bool utf8);
    bool loadFile(const String &Path, bool utf8);
    TJSONObject *targetObject(const String &StartPath) const;
    // Appends Value (taking it) as member AttributeName of the target.
    bool appendMember(const String &AttributeName, TJSONValue *Value, const String &StartPath);
    static String sourceOf(const TJSONAncestor *v);

    TJSONObject *FJsonObject = nullptr;
    // A checked reference: it clears itself when the node's subtree is freed.
    TJSONRef FStartNode;
};

// The script library of TnvJSON (class TnvJSON, property JPathSeparator, constants nvJS_...).
// Built once; the program registers it with the scripter.
struct TnvJsonScriptLibrary {
    TnvJsonScriptLibrary() = delete;
    static String LibraryName() { return u"TnvJsonScriptLibrary"; }
    static std::shared_ptr<const engine::Library> Library();
};

} // namespace nv
