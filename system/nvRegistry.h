// TnvRegistry: registry access as Variants. The conversion is chosen by the Variant type of the
// caller's default (reading) or value (writing). Every call works on the registry files of
// platform/nvRegistryStore.h and never raises: failures give the default or false.
#pragma once

#include "foundation/nvBase.h"
#include "foundation/nvStringList.h"
#include "foundation/nvTypes.h"
#include "foundation/nvVariant.h"

#include <cstdint>

namespace nv {

// The predefined root keys, with the values Windows gives them.
using HKEY = uint32_t;
constexpr HKEY HKEY_CLASSES_ROOT = 0x80000000u;
constexpr HKEY HKEY_CURRENT_USER = 0x80000001u;
constexpr HKEY HKEY_LOCAL_MACHINE = 0x80000002u;
constexpr HKEY HKEY_USERS = 0x80000003u;
constexpr HKEY HKEY_CURRENT_CONFIG = 0x80000005u;

// A class id (GUID) in its binary layout.
struct TGUID {
    uint32_t D1 = 0;
    uint16_t D2 = 0;
    uint16_t D3 = 0;
    uint8_t D4[8] = {};
};

struct TnvRegistry {
    TnvRegistry() = delete;

    // The value typed after Default: strings as text (as a double for a single, double or
    // currency Default, as a date for a date Default), 32-bit numbers as Integer (Boolean for a
    // Boolean Default), binary data as a byte string, multi-strings as their texts each
    // followed by CR LF, 64-bit numbers as Int64. A missing value gives Default and, with
    // CanCreate and an existing key, is written with Default. A missing key gives Default and
    // creates nothing. Any error gives Default.
    static Variant GetValue(HKEY MyRootKey, const String &Key, const String &Attribute,
                            const Variant &Default, const bool CanCreate = false);
    // Writes Value typed after its Variant type (Boolean and integers as 32-bit numbers, floats
    // as float text, dates as "yyyy-mm-dd", everything else as text), creating the key; with
    // Verify reads it back and compares. False on any failure (also an integer outside 32 bits).
    static bool SetValue(HKEY MyRootKey, const String &Key, const String &Attribute,
                         const Variant &Value, const bool Verify = false);
    static bool ValueExists(HKEY MyRootKey, const String &Key, const String &Attribute);
    static bool KeyExists(HKEY MyRootKey, const String &Key);
    // True when the key does not exist; else whether the value was deleted (with Verify:
    // whether it is gone afterwards).
    static bool DeleteValue(HKEY MyRootKey, const String &Key, const String &Attribute,
                            const bool Verify = false);
    // Deletes a key with all its subkeys and values; false when it did not exist.
    static bool DeleteKey(HKEY MyRootKey, const String &Key);
    // Moves OldKey with its values and subkeys to NewKey when OldKey exists and NewKey does
    // not; does nothing otherwise. True unless an error occurs (a NewKey inside OldKey is one).
    static bool RenameKey(HKEY MyRootKey, const String &OldKey, const String &NewKey);
    // Replaces List's content with the names of the key's values / direct subkeys; for a
    // missing key creates it when CanCreate and leaves List unchanged. False on an error (a
    // null List for an existing key).
    static bool GetAttributes(HKEY MyRootKey, const String &Key, TStrings *List,
                              const bool CanCreate = false);
    static bool GetSubKeys(HKEY MyRootKey, const String &Key, TStrings *List,
                           const bool CanCreate = false);
    // Whether HKEY_CLASSES_ROOT holds "CLSID\" + the class id text (with braces).
    static bool ClassIDAvailable(const AnsiString &CLSID);
    static bool ClassIDAvailable(const TGUID &CLSID);
};

} // namespace nv
