// TnvRegistry: registry values as Variants over the file-backed registry.
#include "system/nvRegistry.h"

#include "foundation/nvCase.h"
#include "foundation/nvConversion.h"
#include "foundation/nvDateTime.h"
#include "foundation/nvExceptions.h"
#include "foundation/nvSysUtils.h"
#include "foundation/nvUnicode.h"
#include "platform/nvRegistryStore.h"

#include <cstdio>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace nv {

namespace {

namespace reg = platform::registry;

std::optional<reg::Root> root_of(HKEY key) {
    switch (key) {
    case HKEY_CLASSES_ROOT:
        return reg::Root::ClassesRoot;
    case HKEY_CURRENT_USER:
        return reg::Root::CurrentUser;
    case HKEY_LOCAL_MACHINE:
        return reg::Root::LocalMachine;
    case HKEY_USERS:
        return reg::Root::Users;
    case HKEY_CURRENT_CONFIG:
        return reg::Root::CurrentConfig;
    default:
        return std::nullopt;
    }
}

// The registry methods report by their result; a damaged or unwritable registry file would
// then go unnoticed, so its error text goes to stderr once per distinct text.
void report_once(const reg::RegistryError &e) {
    static std::mutex mutex;
    static std::set<std::string> seen;
    std::lock_guard<std::mutex> lock(mutex);
    if (seen.insert(e.what()).second)
        std::fprintf(stderr, "registry: %s\n", e.what());
}

reg::Root require_root(HKEY key) {
    const auto r = root_of(key);
    if (!r)
        throw Exception(std::string_view("invalid root key"));
    return *r;
}

// Runs a registry operation; a registry error is reported once and, like any other failure,
// gives the fallback result.
template <typename T, typename F> T guarded(const T &fallback, F &&operation) {
    try {
        return operation();
    } catch (const reg::RegistryError &e) {
        report_once(e);
        return fallback;
    } catch (const std::exception &) {
        // A value that does not convert gives the fallback, as the caller asked.
        return fallback;
    }
}

uint16_t base_type(const Variant &v) {
    return v.Deref().VType() & varTypeMask;
}

// A registry text converted as the Default's type asks.
Variant text_as(const String &text, uint16_t want) {
    if (want == varSingle || want == varDouble || want == varCurrency)
        return Variant(TnvConversion::StrToReal(AnsiToString(StringToAnsi(text)), true, 0));
    if (want == varDate) {
        const std::vector<AnsiString> formats = {"yyyy-mm-dd", "dd.mm.yyyy",
                                                 GetShortDateFormatStr()};
        return Variant::FromDateTime(
            TnvDateTime::StrToDateExt(AnsiToString(StringToAnsi(text)), formats, 0));
    }
    return Variant(text);
}

Variant read_value(const reg::Value &v, uint16_t want) {
    switch (v.type) {
    case reg::Type::String:
    case reg::Type::ExpandString:
        return text_as(v.as_string(), want);
    case reg::Type::DWord:
        if (want == varBoolean)
            return Variant(v.as_dword() != 0);
        return Variant(static_cast<int32_t>(v.as_dword()));
    case reg::Type::Binary:
        return Variant::FromAnsiString(AnsiString(v.data.begin(), v.data.end()));
    case reg::Type::QWord:
        return Variant(static_cast<long long>(v.as_qword()));
    default: {
        String out;
        for (const auto &s : v.as_multi_string())
            out += s + u"\r\n";
        return Variant(out);
    }
    }
}

// The registry value a Variant is written as.
reg::Value to_registry(const String &name, const Variant &value) {
    const Variant &v = value.Deref();
    switch (v.VType()) {
    case varBoolean:
        return reg::Value::dword(name, v.AsBoolean() ? 1u : 0u);
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
        return reg::Value::dword(name, static_cast<uint32_t>(v.AsInteger())); // overflow raises
    case varSingle:
    case varDouble:
    case varCurrency:
        return reg::Value::string(name, AnsiToString(TnvConversion::RealToStr(v.AsDouble(), -1)));
    case varDate:
        return reg::Value::string(name, FormatDateTime(u"yyyy-mm-dd", v.AsDateTime()));
    default:
        return reg::Value::string(name, VarToStr(v));
    }
}

// Whether path names a key at or below base (ignoring case and empty parts).
bool inside(const String &base, const String &path) {
    auto parts = [](const String &p) {
        std::vector<String> out;
        size_t start = 0;
        while (start <= p.size()) {
            size_t end = p.find(u'\\', start);
            if (end == String::npos)
                end = p.size();
            if (end > start)
                out.push_back(UpperCaseW(p.substr(start, end - start)));
            start = end + 1;
        }
        return out;
    };
    const auto a = parts(base), b = parts(path);
    return b.size() >= a.size() && std::equal(a.begin(), a.end(), b.begin());
}

bool list_names(HKEY MyRootKey, const String &Key, TStrings *List, bool CanCreate, bool values) {
    return guarded(false, [&] {
        const reg::Root root = require_root(MyRootKey);
        const auto tree = reg::read(root);
        if (const reg::Key *k = tree->find_path(Key)) {
            if (!List)
                return false;
            List->Clear();
            if (values) {
                for (const auto &v : k->values())
                    List->Add(v.name);
            } else {
                for (const auto &sub : k->subkeys())
                    List->Add(sub->name());
            }
        } else if (CanCreate) {
            reg::create_key(root, Key);
        }
        return true;
    });
}

} // namespace

Variant TnvRegistry::GetValue(HKEY MyRootKey, const String &Key, const String &Attribute,
                              const Variant &Default, const bool CanCreate) {
    return guarded(Default, [&]() -> Variant {
        const reg::Root root = require_root(MyRootKey);
        const auto tree = reg::read(root);
        const reg::Key *k = tree->find_path(Key);
        if (!k)
            return Default;
        if (const reg::Value *v = k->find_value(Attribute))
            return read_value(*v, base_type(Default));
        if (CanCreate)
            SetValue(MyRootKey, Key, Attribute, Default, false);
        return Default;
    });
}

bool TnvRegistry::SetValue(HKEY MyRootKey, const String &Key, const String &Attribute,
                           const Variant &Value, const bool Verify) {
    return guarded(false, [&] {
        const reg::Root root = require_root(MyRootKey);
        const reg::Value written = to_registry(Attribute, Value);
        reg::update(root, [&](reg::Key &top) {
            top.create_path(Key).set_value(written);
            return true;
        });
        if (!Verify)
            return true;
        const auto back = reg::get_value(root, Key, Attribute);
        if (!back || back->type != written.type)
            return false;
        const Variant expected = written.type == reg::Type::DWord
                                     ? Variant(static_cast<int32_t>(written.as_dword()))
                                     : Variant(written.as_string());
        const Variant actual = back->type == reg::Type::DWord
                                   ? Variant(static_cast<int32_t>(back->as_dword()))
                                   : Variant(back->as_string());
        return VarSameValue(expected, actual);
    });
}

bool TnvRegistry::ValueExists(HKEY MyRootKey, const String &Key, const String &Attribute) {
    return guarded(
        false, [&] { return reg::get_value(require_root(MyRootKey), Key, Attribute).has_value(); });
}

bool TnvRegistry::KeyExists(HKEY MyRootKey, const String &Key) {
    return guarded(false, [&] { return reg::key_exists(require_root(MyRootKey), Key); });
}

bool TnvRegistry::DeleteValue(HKEY MyRootKey, const String &Key, const String &Attribute,
                              const bool Verify) {
    return guarded(false, [&] {
        const reg::Root root = require_root(MyRootKey);
        if (!reg::key_exists(root, Key))
            return true;
        const bool deleted = reg::delete_value(root, Key, Attribute);
        if (Verify)
            return !ValueExists(MyRootKey, Key, Attribute);
        return deleted;
    });
}

bool TnvRegistry::DeleteKey(HKEY MyRootKey, const String &Key) {
    return guarded(false, [&] { return reg::delete_key(require_root(MyRootKey), Key); });
}

bool TnvRegistry::RenameKey(HKEY MyRootKey, const String &OldKey, const String &NewKey) {
    return guarded(false, [&] {
        const reg::Root root = require_root(MyRootKey);
        reg::update(root, [&](reg::Key &top) {
            const reg::Key *old_key = top.find_path(OldKey);
            if (!old_key || top.find_path(NewKey))
                return false;
            // Moving a key into its own subtree would delete the copy with the original.
            if (inside(OldKey, NewKey))
                throw Exception(std::string_view("cannot move a key below itself"));
            top.create_path(NewKey).merge_from(*old_key);
            top.remove_path(OldKey);
            return true;
        });
        return true;
    });
}

bool TnvRegistry::GetAttributes(HKEY MyRootKey, const String &Key, TStrings *List,
                                const bool CanCreate) {
    return list_names(MyRootKey, Key, List, CanCreate, true);
}

bool TnvRegistry::GetSubKeys(HKEY MyRootKey, const String &Key, TStrings *List,
                             const bool CanCreate) {
    return list_names(MyRootKey, Key, List, CanCreate, false);
}

bool TnvRegistry::ClassIDAvailable(const AnsiString &CLSID) {
    return KeyExists(HKEY_CLASSES_ROOT, u"CLSID\\" + AnsiToString(CLSID));
}

bool TnvRegistry::ClassIDAvailable(const TGUID &CLSID) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", CLSID.D1,
                  CLSID.D2, CLSID.D3, CLSID.D4[0], CLSID.D4[1], CLSID.D4[2], CLSID.D4[3],
                  CLSID.D4[4], CLSID.D4[5], CLSID.D4[6], CLSID.D4[7]);
    return ClassIDAvailable(AnsiString(buf));
}

} // namespace nv
