// Helpers shared by the toolbox class libraries: host records as script records.
#pragma once

#include "scripting/engine/Binding.h"

#include <vector>

namespace nv::toolbox_binding {

// A new record of class cls with the given field values.
inline Variant MakeRecord(const engine::ClassDef *cls, std::vector<Variant> fields) {
    auto *r = new engine::RecordObject(cls);
    r->Fields = std::move(fields);
    r->Fields.resize(cls->Fields().size());
    return Variant(static_cast<VarObject *>(r));
}

// Field i of the record in v (Unassigned when v holds no record or too few fields).
inline Variant RecordField(const Variant &v, size_t i) {
    const Variant &d = v.Deref();
    auto *r = d.IsObject() ? dynamic_cast<engine::RecordObject *>(d.RawObject()) : nullptr;
    return r && i < r->Fields.size() ? r->Fields[i] : Variant();
}

} // namespace nv::toolbox_binding
