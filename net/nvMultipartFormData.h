// TnvMultipartFormDataPart and TnvMultipartFormData: the body of a multipart form upload
// (named value and file parts, a random boundary) and its content-type header value.
#pragma once

#include "foundation/nvBase.h"
#include "foundation/nvVariant.h"
#include "net/nvObjectContainer.h"
#include "net/ordered_dictionary.h"

#include <cstdint>
#include <memory>

namespace nv {

class TnvMultipartFormDataPart {
public:
    // How LoadFromFile stores a file's content (this unit's own encoding type).
    enum TnvEncoding : uint8_t { nvEM_None = 0, nvEM_Base64 = 1, nvEM_Percent = 2 };

    // Fills the part from a file: Value its bytes (kept when unreadable; Base64 in one line
    // with nvEM_Base64), Name AName, FileName the name without folder, ContentType its MIME
    // type ("text/plain" when unknown). "not implemented" for nvEM_Percent and other values.
    void LoadFromFile(const String &AFileName, const String &AName, TnvEncoding AEncoding);

    // The part's text: its Content-Disposition line (attachment with the file name when both
    // the file name and the content type are set, else form-data), a Content-Type line when
    // set, an empty line, the value and CR LF. Quotes and backslashes in names are escaped;
    // EArgumentException for a name, file name or type with CR, LF or NUL.
    AnsiString AsString() const;

    const String &Name() const { return FName; }
    void SetName(const String &V) { FName = V; }
    const String &FileName() const { return FFileName; }
    void SetFileName(const String &V) { FFileName = V; }
    const String &ContentType() const { return FContentType; }
    void SetContentType(const String &V) { FContentType = V; }
    const AnsiString &Value() const { return FValue; }
    void SetValue(AnsiString V) { FValue = std::move(V); }

private:
    String FName;
    String FFileName;
    String FContentType;
    AnsiString FValue;
};

// The form's parts are the script engine's object handles, like data objects: a part a
// script frees is never freed again by the form, and a part the form frees is dead for
// every script that still holds it.
class TnvMultipartFormData {
public:
    // An empty form with a new boundary.
    TnvMultipartFormData();
    // Frees every part.
    ~TnvMultipartFormData();
    TnvMultipartFormData(const TnvMultipartFormData &) = delete;
    TnvMultipartFormData &operator=(const TnvMultipartFormData &) = delete;

    // Frees every part, then makes a new boundary.
    void Clear();
    // A value part (Value as text: dates yyyy-mm-dd, times hh:nn:ss) stored under AName;
    // EListError "Duplicates not allowed" for a name the form holds (nothing is stored).
    TnvMultipartFormDataPart *Add(const String &AName, const Variant &AValue);
    // A part filled by LoadFromFile (AFileName, AName, nvEM_None), stored under AName.
    TnvMultipartFormDataPart *AddFile(const String &AName, const String &AFileName);

    // The base dictionary's operations: names compared exactly.
    int32_t Count() const { return int32_t(FParts.Count()); }
    bool ContainsKey(const String &AName) const { return FParts.Contains(AName); }
    // The part stored under AName; nullptr when none.
    TnvMultipartFormDataPart *Items(const String &AName) const;
    // The engine handle of the part stored under AName; nullptr when none.
    VarObject *Handle(const String &AName) const;
    // Frees and removes the part of AName (nothing when absent).
    void Remove(const String &AName);

    // The whole body: each part (in the order of adding) after "--" boundary CR LF, then
    // "--" boundary "--". EInvalidPointer when a script freed a part the form holds.
    AnsiString ContentText() const;
    // "multipart/form-data; boundary=" + the boundary.
    String ContentType() const;
    const String &Boundary() const { return FBoundary; }

private:
    TnvMultipartFormDataPart *store(const String &AName, TnvObjectRef handle);

    net_detail::OrderedDictionary<TnvObjectRef> FParts;
    String FBoundary;
};

// The engine handle of a new part (owned by the handle), and the part behind a handle
// (nullptr when it holds none or was freed).
VarObject *NewMultipartFormDataPartHandle(TnvMultipartFormDataPart *&Instance);
TnvMultipartFormDataPart *MultipartFormDataPartOf(VarObject *Handle);

} // namespace nv
