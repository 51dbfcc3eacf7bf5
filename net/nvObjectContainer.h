// TnvDataObject, a bag of named values and objects whose names ignore letter case, and
// TnvObjectContainer, a registry of named objects that names them when no name is given.
// Objects are the script engine's object handles (VarObject): the containers hold a
// reference, and "freeing" an owned object is VarObject::Free, which runs once however many
// holders (a script included) free it.
#pragma once

#include "foundation/nvBase.h"
#include "foundation/nvStringList.h"
#include "foundation/nvVariant.h"
#include "net/ordered_dictionary.h"

#include <cstdint>

namespace nv {

enum TnvDataType : uint8_t { nvDT_Variant = 0, nvDT_Object = 1 };
enum TnvObjectOwned : uint8_t { nvOO_Undefined = 0, nvOO_True = 1, nvOO_False = 2 };

using TnvObjectRef = VarObjectRef<VarObject>;

class TnvDataObject {
public:
    struct TnvDataObjectItem {
        Variant VarValue;      // the value of a value entry; Null in an object entry
        TnvObjectRef ObjValue; // the object of an object entry
        TnvDataType ValType = nvDT_Variant;
        TnvObjectOwned Owned = nvOO_Undefined;
    };

    TnvDataObject() = default;
    // Clear, so owned objects are freed.
    ~TnvDataObject();
    TnvDataObject(const TnvDataObject &) = delete;
    TnvDataObject &operator=(const TnvDataObject &) = delete;

    // A value entry; an entry of that name is replaced (an owned object it held is freed).
    void SetProperty(const String &Item, const Variant &Value);
    // The entry's value (Null for an object entry or a missing name).
    Variant GetProperty(const String &Item) const;
    // As GetProperty, but Default for a missing name.
    Variant GetValue(const String &Item, const Variant &Default) const;
    bool PropertyExists(const String &Item) const;
    // An object entry owned (Owned) or never freed (not Owned).
    void AddObject(const String &Item, VarObject *Value, bool Owned);
    // An object entry whose ownership follows OwnObjects when it is removed.
    void SetObject(const String &Item, VarObject *Value);
    // The entry's object (nullptr for a value entry or a missing name).
    VarObject *GetObject(const String &Item) const;
    // An object entry of that name holds an object that is not freed.
    bool IsObjectAssigned(const String &Item) const;
    // Frees the entry's object when owned, then removes the entry.
    void RemoveProperty(const String &Item);
    // Frees every owned object, then removes every entry.
    void Clear();
    // Clears List, then adds every entry's (upper-case) name, in the order of adding.
    void GetPropertyList(TStrings &List) const;

    int32_t Count() const { return int32_t(FItems.Count()); }
    bool OwnObjects() const { return FOwnObjects; }
    void SetOwnObjects(bool Value) { FOwnObjects = Value; }

private:
    void store(const String &Item, TnvDataObjectItem item);
    bool owns(const TnvDataObjectItem &item) const;
    void release(TnvDataObjectItem &item);

    net_detail::OrderedDictionary<TnvDataObjectItem> FItems;
    bool FOwnObjects = true;
};

class TnvObjectContainer {
public:
    TnvObjectContainer() = default;
    // Frees the objects when owning.
    ~TnvObjectContainer();
    TnvObjectContainer(const TnvObjectContainer &) = delete;
    TnvObjectContainer &operator=(const TnvObjectContainer &) = delete;

    // Stores AObject under Item (a new 32-character identifier when Item is empty) and
    // returns the name; "object <name> already exists" when the name is taken.
    String Add(const String &Item, VarObject *AObject);
    // A new data object stored as Add does; returns it. Its handle is GetObject(name).
    TnvDataObject *AddDataObject(const String &Item);
    // As AddDataObject, returning the stored handle of the new data object.
    VarObject *AddDataObjectHandle(const String &Item);
    bool Exists(const String &Item) const;
    // Frees the object when owning (an error while freeing is ignored), then removes it.
    void Remove(const String &Item);
    void Clear();
    VarObject *GetObject(const String &Item) const;
    // Replaces the object of an existing name (freeing an owned one that differs);
    // EListError "Item not found" for an unknown name.
    void SetObject(const String &Item, VarObject *Value);
    void GetItemList(TStrings &List) const;

    int32_t Count() const { return int32_t(FItems.Count()); }
    bool OwnObjects() const { return FOwnObjects; }
    void SetOwnObjects(bool Value) { FOwnObjects = Value; }

private:
    String nameFor(const String &Item) const;
    void release(TnvObjectRef &obj) const;

    net_detail::OrderedDictionary<TnvObjectRef> FItems;
    bool FOwnObjects = true;
};

// The engine handle of a new TnvDataObject (owned by the handle: the last reference or Free
// deletes it).
VarObject *NewDataObjectHandle(TnvDataObject *&Instance);
// The data object behind an engine handle; nullptr when the handle holds none (or is freed).
TnvDataObject *DataObjectOf(VarObject *Handle);

} // namespace nv
