// nvJSON: TnvJSON: adding, changing and removing members, simple arrays and copies of other
// documents.
#include "net/nvJSON.h"
#include "net/nvJSON_internal.h"

#include "foundation/nvSysUtils.h"
#include "foundation/nvTypes.h"

#include <cmath>

namespace nv {

using json_tool::IsBlank;

// Owns Value from the first line, so callers can pass a freshly created node and every path that
// does not attach it frees it. Release happens only when the pair is added. A member that already
// exists is never overwritten: the result is False.
bool TnvJSON::appendMember(const String &AttributeName, TJSONValue *Value,
                           const String &StartPath) {
    JSONPtr<TJSONValue> v(Value);
    TJSONObject *target = targetObject(StartPath);
    if (!target || target->Get(AttributeName))
        return false;
    // Nothing is appended without a name; still True.
    if (!AttributeName.empty())
        target->AddPair(AttributeName, v.release());
    return true;
}

// Does not use appendMember, because an empty text adds no member and still gives True. Adding "a"
// with an empty value succeeds, yet "a" does not exist afterwards. The node is created only once
// it is certain to be attached.
bool TnvJSON::AddValueAsString(const String &AttributeName, const String &AttributeValue,
                               const String &StartPath) {
    TJSONObject *target = targetObject(StartPath);
    if (!target || target->Get(AttributeName))
        return false;
    if (!AttributeName.empty() && !AttributeValue.empty())
        target->AddPair(AttributeName, new TJSONString(AttributeValue));
    return true;
}

bool TnvJSON::AddValueAsNull(const String &AttributeName, const String &StartPath) {
    return appendMember(AttributeName, new TJSONNull, StartPath);
}

bool TnvJSON::AddValueAsBool(const String &AttributeName, bool AttributeValue,
                             const String &StartPath) {
    // The casts give both branches the common base type that the conditional operator needs.
    TJSONValue *v = AttributeValue ? static_cast<TJSONValue *>(new TJSONTrue)
                                   : static_cast<TJSONValue *>(new TJSONFalse);
    return appendMember(AttributeName, v, StartPath);
}

bool TnvJSON::AddValueAsNumber(const String &AttributeName, double AttributeValue,
                               const String &StartPath) {
    // NaN and the infinities have no JSON form.
    if (!std::isfinite(AttributeValue))
        return false;
    return appendMember(AttributeName, new TJSONNumber(AttributeValue), StartPath);
}

bool TnvJSON::AddValue(const Variant &AttributeName, const Variant &AttributeValue,
                       const String &StartPath) {
    const String name = VarToStr(AttributeName);
    const Variant &v = AttributeValue.Deref();
    // The type of the Variant picks the JSON type. All numeric types share one path and are stored
    // as a double.
    switch (v.VType()) {
    case varBoolean:
        return AddValueAsBool(name, v.AsBoolean(), StartPath);
    case varSmallint:
    case varInteger:
    case varSingle:
    case varDouble:
    case varCurrency:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
    case varUInt64:
        return AddValueAsNumber(name, v.AsDouble(), StartPath);
    default:
        break;
    }
    // Unassigned and Null become a JSON null. What remains is stored as text, and a conversion
    // that yields an empty text adds nothing, as in AddValueAsString.
    if (v.IsEmpty() || v.IsNull() || VarSameValue(v, Variant()))
        return AddValueAsNull(name, StartPath);
    return AddValueAsString(name, TnvTypes::VarToJSONStrExt(v), StartPath);
}

namespace {

// The runtime's Boolean reading: a number (0 is False), or True/False in any case.
bool tryTextToBool(const String &s, bool &out) {
    // Numbers are tried first: "0" gives False and "2.5" gives True. Then " TRUE " matches after
    // trimming. For any other text the result is false and out keeps its value.
    double d = 0;
    if (TryStrToFloat(s, d)) {
        out = d != 0;
        return true;
    }
    const String t = Trim(s);
    // The word must be given in lower case, as only the text is folded, and only A to Z: 'T' is
    // 84, plus 32 is 116, 't'. Comparing lengths first rejects "trues" and keeps the index within
    // the word.
    auto same = [&](const char16_t *w) {
        const StringView word(w);
        if (t.size() != word.size())
            return false;
        for (size_t i = 0; i < t.size(); ++i) {
            char16_t c = t[i];
            if (c >= u'A' && c <= u'Z')
                c = char16_t(c + 32);
            if (c != word[i])
                return false;
        }
        return true;
    };
    if (same(u"true")) {
        out = true;
        return true;
    }
    if (same(u"false")) {
        out = false;
        return true;
    }
    return false;
}

} // namespace

// Works all or nothing: the array is filled on its own and attached only at the end. With
// JSON_NUMBER and the lines "1" and "x", the second line returns False, the partial array is freed
// and the target is unchanged.
bool TnvJSON::AddSimpleArray(const String &ArrayName, const TStrings *List, JSON_TYPES DataType,
                             const String &StartPath) {
    if (!List)
        return false;
    TJSONObject *target = targetObject(StartPath);
    if (!target || target->Get(ArrayName))
        return false;
    JSONPtr<TJSONArray> arr(new TJSONArray);
    for (int i = 0; i < List->Count(); ++i) {
        const String line = List->Get(i);
        switch (DataType) {
        case JSON_STRING:
            arr->AddElement(new TJSONString(line));
            break;
        case JSON_BOOL: {
            bool b = false;
            if (!tryTextToBool(line, b))
                return false;
            arr->Add(b);
            break;
        }
        case JSON_NUMBER: {
            double d = 0;
            if (!TryStrToFloat(line, d) || !std::isfinite(d))
                return false;
            arr->AddElement(new TJSONNumber(d));
            break;
        }
        // Reached only while handling a line, so an empty list adds an empty array whatever
        // DataType is.
        default:
            return false;
        }
    }
    if (!ArrayName.empty())
        target->AddPair(ArrayName, arr.release());
    return true;
}

bool TnvJSON::AddJsonObjValue(const TnvJSON *InstanceValue, const String &ClassArrayName,
                              const String &InstanceName, const String &StartPath) {
    if (!InstanceValue)
        return false;
    TJSONObject *target = targetObject(StartPath);
    if (!target)
        return false;
    // An existing member of that name counts as success and is left alone, unlike in appendMember.
    // The check looks at the target itself, also when the copy is meant for an array.
    if (target->Get(InstanceName))
        return true;
    // The copy is taken first, so a document may add a copy of itself.
    JSONPtr<TJSONObject> copy(InstanceValue->JsonObject()
                                  ? static_cast<TJSONObject *>(InstanceValue->JsonObject()->Clone())
                                  : new TJSONObject);
    if (IsBlank(ClassArrayName)) {
        if (!InstanceName.empty())
            target->AddPair(InstanceName, copy.release());
        return true;
    }
    // The array is looked up by path from the start element: StartPath "a" and the name "items"
    // give "a/items".
    String arrayPath = StartPath;
    arrayPath += JPathSeparator;
    arrayPath += ClassArrayName;
    TJSONValue *found = GetValue(arrayPath, GetStartElement());
    TJSONArray *arr = nullptr;
    // An array that exists is extended, so repeated calls collect their objects in it. A new one
    // is attached before it is filled, so the document already owns it when the element is added.
    if (found && found->Kind() == TJSONKind::Array) {
        arr = static_cast<TJSONArray *>(found);
    } else {
        arr = new TJSONArray;
        target->AddPair(new TJSONPair(ClassArrayName, arr));
    }
    // A named copy is wrapped in an object of its own: "items" and "x" give "items":[{"x":{...}}].
    // Without a name the copy itself is the element.
    if (!IsBlank(InstanceName))
        arr->AddElement(new TJSONObject(new TJSONPair(InstanceName, copy.release())));
    else
        arr->AddElement(copy.release());
    return true;
}

// AddJsonObjValue clones the root, so the local document may end on return.
bool TnvJSON::AddEmptyJsonObj(const String &ClassArrayName, const String &InstanceName,
                              const String &StartPath) {
    TnvJSON empty;
    return AddJsonObjValue(&empty, ClassArrayName, InstanceName, StartPath);
}

bool TnvJSON::RemoveValue(const String &AttributeName, const String &StartPath) {
    String test = StartPath;
    const String &sep = JPathSeparator;
    // Drops one trailing separator, so "a/" and "b" give "a/b" and not "a//b". The size is
    // compared first because the unsigned subtraction would otherwise wrap around.
    if (!sep.empty() && test.size() >= sep.size() &&
        test.compare(test.size() - sep.size(), sep.size(), sep) == 0)
        test.resize(test.size() - sep.size());
    test += sep;
    test += AttributeName;
    if (!HasValueWithName(test))
        return false;
    TJSONObject *target = targetObject(StartPath);
    if (!target)
        return false;
    // Freeing the pair also ends the start node when it lies in the removed subtree.
    if (TJSONPair *p = target->RemovePair(AttributeName))
        p->Free();
    return true;
}

// Replaces by removing and adding again, so only an existing member can be changed. An empty
// AttributeValue leaves the member removed and still gives True.
bool TnvJSON::ChangeValue(const String &AttributeName, const String &AttributeValue,
                          const String &StartPath) {
    if (!RemoveValue(AttributeName, StartPath))
        return false;
    // Looked up after the removal, since that may free nodes and end the opened one.
    TJSONObject *target = targetObject(StartPath);
    if (!target)
        return false;
    if (!AttributeName.empty() && !AttributeValue.empty())
        target->AddPair(AttributeName, new TJSONString(AttributeValue));
    return true;
}

bool TnvJSON::ChangeValueAsBool(const String &AttributeName, bool AttributeValue,
                                const String &StartPath) {
    if (!RemoveValue(AttributeName, StartPath))
        return false;
    TJSONObject *target = targetObject(StartPath);
    if (!target)
        return false;
    if (!AttributeName.empty())
        target->AddPair(AttributeName, AttributeValue ? static_cast<TJSONValue *>(new TJSONTrue)
                                                      : static_cast<TJSONValue *>(new TJSONFalse));
    return true;
}

// The number is checked before RemoveValue because the removal frees the old value and cannot be
// undone.
bool TnvJSON::ChangeValueAsNumber(const String &AttributeName, double AttributeValue,
                                  const String &StartPath) {
    if (!std::isfinite(AttributeValue))
        return false; // leaves the member as it was
    if (!RemoveValue(AttributeName, StartPath))
        return false;
    TJSONObject *target = targetObject(StartPath);
    if (!target)
        return false;
    if (!AttributeName.empty())
        target->AddPair(AttributeName, new TJSONNumber(AttributeValue));
    return true;
}

} // namespace nv
