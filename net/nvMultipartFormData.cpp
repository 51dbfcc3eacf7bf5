// TnvMultipartFormDataPart and TnvMultipartFormData.
#include "net/nvMultipartFormData.h"

#include "config/nvBase64.h"
#include "foundation/nvExceptions.h"
#include "foundation/nvTypes.h"
#include "foundation/nvUnicode.h"
#include "system/nvFiles.h"
#include "system/nvToolsEvo2.h"

namespace nv {

namespace {

// The 23 hyphens belong to the boundary itself; ContentText puts two more in front, so a delimiter
// line in the body starts with at least 25.
String newBoundary() {
    return String(23, u'-') + AnsiToString(TnvTools::CreateId().Str());
}

// Accepts both slash kinds. A path ending in a separator gives an empty name, which makes AsString
// write the part as form-data.
String baseName(const String &path) {
    size_t slash = path.find_last_of(u"/\\");
    return slash == String::npos ? path : path.substr(slash + 1);
}

// A header text in the system code page; refuses line breaks and NUL, which would end the
// header line and let the text add headers of its own.
AnsiString headerText(const String &text, const char16_t *what) {
    // The explicit length 3 is needed because a view built from the bare literal would stop before
    // the NUL.
    if (text.find_first_of(StringView(u"\r\n\0", 3)) != String::npos)
        throw EArgumentException(String(u"invalid multipart ") + what + u" (CR, LF or NUL): " +
                                 text);
    return StringToAnsi(text);
}

// A quoted parameter value: quotes and backslashes escaped.
AnsiString quoted(const String &text, const char16_t *what) {
    // The line break check runs first, then the escaping: a"b becomes "a\"b" with the outer quotes
    // included.
    AnsiString raw = headerText(text, what);
    AnsiString out = "\"";
    for (char c : raw) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

// Skips empty handles and parts a script has already freed, so no part is freed twice. It must not
// throw because the destructor relies on it.
void freePart(TnvObjectRef &handle) noexcept {
    if (!handle.get() || handle->IsDead())
        return;
    try {
        handle->Free();
    } catch (...) {
        // Freeing never makes a removal fail.
    }
}

// The returned handle owns the part; the pointer set through the argument is valid only until that
// part is freed.
TnvObjectRef newPart(TnvMultipartFormDataPart *&part) {
    return TnvObjectRef(NewMultipartFormDataPartHandle(part));
}

} // namespace

void TnvMultipartFormDataPart::LoadFromFile(const String &AFileName, const String &AName,
                                            TnvEncoding AEncoding) {
    // Checked before any field changes, so an unsupported encoding leaves the part as it was.
    if (AEncoding != nvEM_None && AEncoding != nvEM_Base64)
        throw Exception(std::string_view("not implemented"));
    // Reading into a local keeps a failed load from touching FValue.
    AnsiString data;
    if (TnvFiles::LoadFileToString(AFileName, data))
        FValue = std::move(data);
    if (AEncoding == nvEM_Base64)
        FValue = TnvBase64::StrToBase64(FValue, false);
    FName = AName;
    FFileName = baseName(AFileName);
    FContentType = TnvFiles::GetMIMEType(AFileName, u"text/plain");
}

AnsiString TnvMultipartFormDataPart::AsString() const {
    AnsiString out;
    out.reserve(FValue.size() + 128);
    if (FFileName.empty() || FContentType.empty()) {
        out += "Content-Disposition: form-data; name=" + quoted(FName, u"name") + "\r\n";
    } else {
        out += "Content-Disposition: attachment; name=" + quoted(FName, u"name") +
               "; filename=" + quoted(FFileName, u"file name") + "\r\n";
    }
    // Independent of the branch above: a part with a content type but no file name is form-data
    // and still gets this line.
    if (!FContentType.empty())
        out += "Content-Type: " + headerText(FContentType, u"content type") + "\r\n";
    out += "\r\n";
    out += FValue;
    out += "\r\n";
    return out;
}

TnvMultipartFormData::TnvMultipartFormData() : FBoundary(newBoundary()) {}

// ExtractAll takes the entries out of the dictionary before they are freed, so the form never
// lists a part that is being freed here.
TnvMultipartFormData::~TnvMultipartFormData() {
    for (auto &entry : FParts.ExtractAll())
        freePart(entry.second);
}

// The new boundary makes a ContentType text fetched earlier unusable for the body built
// afterwards.
void TnvMultipartFormData::Clear() {
    for (auto &entry : FParts.ExtractAll())
        freePart(entry.second);
    FBoundary = newBoundary();
}

// Takes over the handle. For a duplicate name it frees the new part and throws, leaving the stored
// one untouched; otherwise the returned pointer belongs to the form.
TnvMultipartFormDataPart *TnvMultipartFormData::store(const String &AName, TnvObjectRef handle) {
    if (FParts.Contains(AName)) {
        freePart(handle);
        throw EListError(u"Duplicates not allowed");
    }
    return MultipartFormDataPartOf(FParts.Add(AName, std::move(handle)).get());
}

TnvMultipartFormDataPart *TnvMultipartFormData::Add(const String &AName, const Variant &AValue) {
    // Called just for its check; the result is dropped. A bad name fails here, before a part
    // exists, and not later in ContentText.
    headerText(AName, u"name");
    TnvMultipartFormDataPart *part = nullptr;
    TnvObjectRef handle = newPart(part);
    part->SetName(AName);
    part->SetValue(StringToAnsi(TnvTypes::VarToStrExt(AValue)));
    return store(AName, std::move(handle));
}

TnvMultipartFormDataPart *TnvMultipartFormData::AddFile(const String &AName,
                                                        const String &AFileName) {
    headerText(AName, u"name");
    TnvMultipartFormDataPart *part = nullptr;
    TnvObjectRef handle = newPart(part);
    // A file that cannot be read raises no error at this point: LoadFromFile keeps the part's
    // value and the part is still stored.
    part->LoadFromFile(AFileName, AName, TnvMultipartFormDataPart::nvEM_None);
    return store(AName, std::move(handle));
}

TnvMultipartFormDataPart *TnvMultipartFormData::Items(const String &AName) const {
    return MultipartFormDataPartOf(Handle(AName));
}

// The returned handle is borrowed; the form keeps its own reference.
VarObject *TnvMultipartFormData::Handle(const String &AName) const {
    const TnvObjectRef *handle = FParts.Find(AName);
    return handle ? handle->get() : nullptr;
}

void TnvMultipartFormData::Remove(const String &AName) {
    if (!FParts.Contains(AName))
        return;
    // Taken out of the dictionary first, so the form no longer holds the part when it is freed.
    TnvObjectRef handle = FParts.Extract(AName);
    freePart(handle);
}

AnsiString TnvMultipartFormData::ContentText() const {
    const AnsiString delimiter = "--" + StringToAnsi(FBoundary);
    std::vector<AnsiString> texts;
    texts.reserve(FParts.Count());
    // Starts with the closing delimiter and its "--". With a 10-byte delimiter and part texts of
    // 50 and 70 bytes the total is 12 + 62 + 82 = 156, so the output needs a single allocation.
    size_t total = delimiter.size() + 2;
    for (auto &entry : FParts.Entries()) {
        // Must come before the part is used, because a script may have freed it while the form
        // still holds the handle.
        entry.second->CheckAlive();
        texts.push_back(MultipartFormDataPartOf(entry.second.get())->AsString());
        total += delimiter.size() + 2 + texts.back().size();
    }
    AnsiString out;
    out.reserve(total);
    for (auto &text : texts) {
        out += delimiter;
        out += "\r\n";
        out += text;
    }
    // No line break is added before the delimiter, since every part text already ends in CR LF.
    out += delimiter;
    out += "--";
    return out;
}

// Gives the boundary without the leading "--" that ContentText adds. Use both results with no
// Clear in between, or they will not match.
String TnvMultipartFormData::ContentType() const {
    return u"multipart/form-data; boundary=" + FBoundary;
}

} // namespace nv
