// Properties by name in an in-memory property list: lookups, reads with defaults, writes and
// removal. Names compare in upper case (SORTL); the first entry of a name wins.
#include "config/nvConfigManager.h"

#include "config/nvConfigManager_internal.h"
#include "foundation/nvCase.h"
#include "foundation/nvConversion.h"
#include "system/nvToolsEvo2.h"

namespace nv {

using config_detail::type_name_of;

namespace {

int index_of(const String &Upper, const TProperties &Properties) {
    for (size_t i = 0; i < Properties.size(); ++i)
        if (Properties[i].SORTL == Upper)
            return static_cast<int>(i);
    return -1;
}

} // namespace

int TnvConfigManager::GetPropertyIdByName(const String &Name, const TProperties &Properties) {
    return index_of(UpperCaseW(Name), Properties);
}

Variant TnvConfigManager::GetPropertyValueByName(const String &Name, const Variant &Default,
                                                 TProperties &Properties, bool Extend) {
    const String upper = UpperCaseW(Name);
    const int i = index_of(upper, Properties);
    if (i >= 0)
        return Properties[static_cast<size_t>(i)].Value;
    if (Extend) {
        TProperty p;
        p.Id = TnvTools::CreateId();
        p.Name = Name;
        p.SORTL = upper;
        p.SORTLN = static_cast<uint32_t>(TnvConversion::StrToInt(upper, 0));
        p.Value = Default;
        p.DataType = type_name_of(Default);
        p.User = Username;
        p.Changed = Now();
        Properties.push_back(std::move(p));
    }
    return Default;
}

Variant TnvConfigManager::GetPropertyValueByName(const String &Name, const Variant &Default,
                                                 const TProperties &Properties,
                                                 const TProperties &DefaultProperties) {
    const String upper = UpperCaseW(Name);
    int i = index_of(upper, Properties);
    if (i >= 0)
        return Properties[static_cast<size_t>(i)].Value;
    i = index_of(upper, DefaultProperties);
    if (i >= 0)
        return DefaultProperties[static_cast<size_t>(i)].Value;
    return Default;
}

bool TnvConfigManager::SetPropertyValueByName(const String &Name, const String &SubName,
                                              const Variant &Value, TProperties &Properties) {
    const String upper = UpperCaseW(Name);
    const int i = index_of(upper, Properties);
    const bool found = i >= 0;
    if (!found)
        Properties.emplace_back(); // empty Id and Dimension, SORTLN 0
    TProperty &p = found ? Properties[static_cast<size_t>(i)] : Properties.back();
    p.Name = Name;
    p.SubName = SubName;
    p.SORTL = upper;
    p.Value = Value;
    p.DataType = type_name_of(Value);
    p.User = Username;
    p.Changed = Now();
    return found;
}

bool TnvConfigManager::SetPropertyValueByName(const String &Name, const Variant &Value,
                                              TProperties &Properties) {
    return SetPropertyValueByName(Name, String(), Value, Properties);
}

bool TnvConfigManager::DeletePropertyValueByName(const String &Name, TProperties &Properties) {
    const int i = index_of(UpperCaseW(Name), Properties);
    if (i < 0)
        return false;
    Properties.erase(Properties.begin() + i);
    return true;
}

} // namespace nv
