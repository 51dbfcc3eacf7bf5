// TnvDataObject and TnvObjectContainer.
#include "net/nvObjectContainer.h"

#include "foundation/nvCase.h"
#include "foundation/nvExceptions.h"
#include "foundation/nvUnicode.h"
#include "system/nvToolsEvo2.h"

namespace nv {

namespace {

// Frees an object: once, however often it is asked (a script may have freed it already).
void freeObject(VarObject *obj) noexcept {
    // A freed object can still be referenced by an entry, so the dead state is tested as well as
    // nullptr.
    if (!obj || obj->IsDead())
        return;
    // The function is noexcept and is reached from destructors, so an exception leaving it would
    // end the program.
    try {
        obj->Free();
    } catch (...) {
        // Freeing never makes a removal fail.
    }
}

} // namespace

// ---- TnvDataObject -----------------------------------------------------------------------

TnvDataObject::~TnvDataObject() {
    Clear();
}

// The entry's own setting comes first; only an undefined one follows FOwnObjects. That flag is
// read at the time of release, so SetOwnObjects also affects entries that SetObject stored
// earlier.
bool TnvDataObject::owns(const TnvDataObjectItem &item) const {
    if (item.ValType != nvDT_Object || !item.ObjValue.get())
        return false;
    return item.Owned == nvOO_True || (item.Owned == nvOO_Undefined && FOwnObjects);
}

// Only frees the object; taking the entry out of FItems is the caller's part, done beforehand.
void TnvDataObject::release(TnvDataObjectItem &item) {
    if (owns(item))
        freeObject(item.ObjValue.get());
}

// SetProperty, AddObject and SetObject all end here, so the upper-casing of names has to match the
// one in the lookups.
void TnvDataObject::store(const String &Item, TnvDataObjectItem item) {
    const String key = UpperCaseW(Item);
    if (TnvDataObjectItem *old = FItems.Find(key)) {
        // The replaced entry's owned object is freed, unless it is stored again.
        TnvDataObjectItem previous = std::move(*old);
        *old = std::move(item);
        // Storing the same object again must not free it; the entry just takes over the new
        // ownership setting. By now the slot already holds the new item, so the old object is
        // freed only after the replacement is complete.
        if (previous.ObjValue.get() != old->ObjValue.get())
            release(previous);
        return;
    }
    FItems.Add(key, std::move(item));
}

void TnvDataObject::SetProperty(const String &Item, const Variant &Value) {
    TnvDataObjectItem item;
    item.VarValue = Value;
    store(Item, std::move(item));
}

Variant TnvDataObject::GetProperty(const String &Item) const {
    return GetValue(Item, Null());
}

// Default covers a missing name only: an object entry gives Null even when a Default is passed.
Variant TnvDataObject::GetValue(const String &Item, const Variant &Default) const {
    const TnvDataObjectItem *item = FItems.Find(UpperCaseW(Item));
    if (!item)
        return Default;
    return item->ValType == nvDT_Object ? Null() : item->VarValue;
}

bool TnvDataObject::PropertyExists(const String &Item) const {
    return FItems.Contains(UpperCaseW(Item));
}

// Sets ownership explicitly either way, so a later change of OwnObjects does not affect this
// entry.
void TnvDataObject::AddObject(const String &Item, VarObject *Value, bool Owned) {
    TnvDataObjectItem item;
    item.VarValue = Null();
    item.ObjValue = TnvObjectRef(Value);
    item.ValType = nvDT_Object;
    item.Owned = Owned ? nvOO_True : nvOO_False;
    store(Item, std::move(item));
}

// Owned is left at nvOO_Undefined, which makes owns consult the container's flag.
void TnvDataObject::SetObject(const String &Item, VarObject *Value) {
    TnvDataObjectItem item;
    item.VarValue = Null();
    item.ObjValue = TnvObjectRef(Value);
    item.ValType = nvDT_Object;
    store(Item, std::move(item));
}

// The pointer may belong to an object that was freed elsewhere; IsObjectAssigned tells the two
// cases apart.
VarObject *TnvDataObject::GetObject(const String &Item) const {
    const TnvDataObjectItem *item = FItems.Find(UpperCaseW(Item));
    return item && item->ValType == nvDT_Object ? item->ObjValue.get() : nullptr;
}

bool TnvDataObject::IsObjectAssigned(const String &Item) const {
    VarObject *obj = GetObject(Item);
    return obj && !obj->IsDead();
}

void TnvDataObject::RemoveProperty(const String &Item) {
    const String key = UpperCaseW(Item);
    if (!FItems.Contains(key))
        return;
    // The local item keeps its reference while the object is freed and drops it on return.
    TnvDataObjectItem item = FItems.Extract(key);
    release(item);
}

void TnvDataObject::Clear() {
    // The entries are taken out first and freed from the extracted list, so FItems is not being
    // walked while objects run their own cleanup.
    for (auto &entry : FItems.ExtractAll())
        release(entry.second);
}

void TnvDataObject::GetPropertyList(TStrings &List) const {
    List.Clear();
    for (auto &entry : FItems.Entries())
        List.Add(entry.first);
}

// ---- TnvObjectContainer ------------------------------------------------------------------

TnvObjectContainer::~TnvObjectContainer() {
    Clear();
}

// Ownership is one flag for the whole container here, with no setting per object.
void TnvObjectContainer::release(TnvObjectRef &obj) const {
    if (FOwnObjects)
        freeObject(obj.get());
}

// Names are used as given, without the upper-casing that TnvDataObject applies. A generated
// identifier goes through the same check for a taken name.
String TnvObjectContainer::nameFor(const String &Item) const {
    String name = Item.empty() ? AnsiToString(TnvTools::CreateId().Str()) : Item;
    if (FItems.Contains(name))
        throw Exception(u"object " + name + u" already exists");
    return name;
}

String TnvObjectContainer::Add(const String &Item, VarObject *AObject) {
    // The name is settled before a reference to AObject is made, so a taken name throws with
    // nothing stored.
    String name = nameFor(Item);
    FItems.Add(name, TnvObjectRef(AObject));
    return name;
}

VarObject *TnvObjectContainer::AddDataObjectHandle(const String &Item) {
    // Comes before the data object is created, so a taken name does not leave a new one to be
    // cleaned up.
    String name = nameFor(Item);
    TnvDataObject *instance = nullptr;
    TnvObjectRef handle(NewDataObjectHandle(instance));
    FItems.Add(name, handle);
    // The raw pointer outlives the local handle because the stored entry holds a reference of its
    // own.
    return handle.get();
}

TnvDataObject *TnvObjectContainer::AddDataObject(const String &Item) {
    VarObject *handle = AddDataObjectHandle(Item);
    return DataObjectOf(handle);
}

bool TnvObjectContainer::Exists(const String &Item) const {
    return FItems.Contains(Item);
}

// An unknown name is ignored here, whereas SetObject throws for it.
void TnvObjectContainer::Remove(const String &Item) {
    if (!FItems.Contains(Item))
        return;
    TnvObjectRef obj = FItems.Extract(Item);
    release(obj);
}

void TnvObjectContainer::Clear() {
    for (auto &entry : FItems.ExtractAll())
        release(entry.second);
}

VarObject *TnvObjectContainer::GetObject(const String &Item) const {
    const TnvObjectRef *obj = FItems.Find(Item);
    return obj ? obj->get() : nullptr;
}

// Replaces but does not add: a new name has to go through Add.
void TnvObjectContainer::SetObject(const String &Item, VarObject *Value) {
    TnvObjectRef *slot = FItems.Find(Item);
    if (!slot)
        throw EListError(u"Item not found");
    // The slot receives the new object before the old one is released; passing the object already
    // stored leaves it alive.
    TnvObjectRef previous = std::exchange(*slot, TnvObjectRef(Value));
    if (previous.get() != Value)
        release(previous);
}

void TnvObjectContainer::GetItemList(TStrings &List) const {
    List.Clear();
    for (auto &entry : FItems.Entries())
        List.Add(entry.first);
}

} // namespace nv
