// The queue record's routines: subject, zones, document links, state and task texts, origin
// paths, initialisation, blobs, fields and the key hash.
#include "queue/nvQueueManager.h"

#include "foundation/nvCase.h"
#include "foundation/nvConversion.h"
#include "foundation/nvExceptions.h"
#include "foundation/nvSysUtils.h"
#include "foundation/nvUnicode.h"
#include "queue/nvQueueManager_internal.h"
#include "system/nvFiles.h"
#include "system/nvMD5.h"
#include "system/nvPathCheck.h"
#include "system/nvToolsEvo2.h"

#include <pugixml.hpp>

#include <array>
#include <cmath>

namespace nv {

using namespace queue_detail;

namespace {

// The text of a field: Value when VarValue is Empty or Null, else VarValue's text form.
String field_text(const TnvMetaField &f) {
    return TnvTypes::VarIsInitial(f.VarValue) ? f.Value : TnvTypes::VarToStrExt(f.VarValue);
}

// text_to_enum casts a position in this table straight to the enum, and QueueStateToStr indexes it
// by the enum's number, so the order of the texts must follow the order of TnvQueueState.
const std::array<const char *, 10> kStateTexts = {"IMPORT",    "IDLE",       "EXPORT", "ERROR",
                                                  "WARNING",   "PROCESSING", "ONHOLD", "POSTSCRIPT",
                                                  "PRESCRIPT", "UNKNOWN"};
// The same positional rule holds for TnvQueueTask. UNKNOWN sits at position 2, before MOVE at 3,
// so moving it to the end would change what both conversions give.
const std::array<const char *, 4> kTaskTexts = {"EXPORT", "PLUVEX", "UNKNOWN", "MOVE"};

String normalized(const String &Text) {
    return plain_trim(UpperCaseW(Text));
}

// The value whose text in Texts (by position) Text names, without regard to case and blanks
// around it; Default when none does.
template <class Enum, size_t N>
Enum text_to_enum(const String &Text, const std::array<const char *, N> &Texts, Enum Default) {
    // Text is folded once and the table entries are compared as they stand, so an entry must be in
    // upper case without outer blanks to be found.
    const String t = normalized(Text);
    for (size_t i = 0; i < N; ++i)
        if (t == Utf8ToString(Texts[i]))
            return static_cast<Enum>(i);
    return Default;
}

} // namespace

String BuildQueueSubject(const TDocumentQueueRecord &Rec) {
    String subject;
    for (const TnvMetaField &f : Rec.MetaData) {
        // Trimming the whole text on each round keeps an empty field from adding a blank: "A "
        // plus nothing becomes "A" and then "A " again.
        subject = wide_trim(subject + field_text(f));
        subject.push_back(u' ');
    }
    // The name of the first blob stands in only when the fields give no text and there are at
    // least two blobs. With a single blob the subject stays empty.
    if (plain_trim(subject).empty() && Rec.Blobs.size() >= 2)
        subject = Rec.Blobs[0].BlobName;
    String halved;
    halved.reserve(subject.size());
    // Each pair of blanks becomes one in a single pass, so two blanks shrink to one, while three
    // or four shrink to two.
    for (size_t i = 0; i < subject.size(); ++i) {
        halved.push_back(subject[i]);
        if (subject[i] == u' ' && i + 1 < subject.size() && subject[i + 1] == u' ')
            ++i;
    }
    // The length counts the text without the blank that ends the last value.
    while (!halved.empty() && halved.back() == u' ')
        halved.pop_back();
    // A text of exactly 100 characters stays whole. One of 101 is cut to 100 and gets the dots,
    // which makes 103.
    if (halved.size() > 100)
        halved = halved.substr(0, 100) + u"...";
    return plain_trim(halved);
}

// Writes left, top, width and height as whole numbers. Right and Bottom are left out because
// StrToRelRect works them out again from the other four.
AnsiString RelRectToStr(const TRelRect &Rect) {
    const double parts[4] = {Rect.Left, Rect.Top, Rect.Width, Rect.Height};
    AnsiString r;
    for (int i = 0; i < 4; ++i) {
        const double v = std::nearbyint(parts[i]);
        // The limit lies just below the largest int64_t, as casting a larger value, an infinity or
        // a NaN is undefined. One such part turns the whole text into zeros.
        if (!std::isfinite(v) || std::fabs(v) > 9.2e18)
            return "0,0,0,0";
        if (i)
            r.push_back(',');
        r += std::to_string(static_cast<int64_t>(v));
    }
    return r;
}

TRelRect StrToRelRect(const AnsiString &Text) {
    // The added comma ends the last part like the others. "10,20" thus gives Left 10 and Top 20
    // with no size, and anything after a fourth part is ignored.
    const String s = AnsiToString(Text) + u",";
    double v[4] = {0, 0, 0, 0};
    try {
        size_t pos = 0;
        for (int i = 0; i < 4; ++i) {
            const size_t comma = s.find(u',', pos);
            if (comma == String::npos)
                break;
            const String part = s.substr(pos, comma - pos);
            v[i] = part.empty() ? 0 : TnvConversion::StrToReal(part, true, 0);
            pos = comma + 1;
        }
    } catch (const std::exception &) {
        // A part that makes the conversion throw discards the parts already read too, so the
        // caller gets a default rectangle and no exception.
        return TRelRect{};
    }
    TRelRect r;
    r.Left = v[0];
    r.Top = v[1];
    r.Width = v[2];
    r.Height = v[3];
    // The edges are derived, not read: "10,20,30,40" gives Right 40 and Bottom 60.
    r.Right = r.Left + r.Width;
    r.Bottom = r.Top + r.Height;
    return r;
}

String BuildDocLink(const String &Repository, const TIdType &Id, uint32_t Version) {
    return u"doc://" + Repository + u"/" + AnsiToString(Id.Str()) + u"/" +
           Utf8ToString(std::to_string(Version));
}

bool ParseDocLink(const String &Link, String &Repository, TIdType &Id, uint32_t &Version) {
    String rest = Link + u"/";
    const size_t scheme = rest.find(u"://");
    // Without "://" the first two characters are dropped unseen, so "//R/7/3" reads like the full
    // link. A text too short for that leaves nothing to split.
    rest = scheme == String::npos ? (rest.size() > 2 ? rest.substr(2) : String())
                                  : rest.substr(scheme + 3);
    // Cuts the next part off the front of rest, so the calls must run in the order repository, id,
    // version. Once rest is used up, each further call gives an empty part.
    const auto take = [&rest]() {
        const size_t slash = rest.find(u'/');
        if (slash == String::npos) {
            String part = rest;
            rest.clear();
            return part;
        }
        String part = rest.substr(0, slash);
        rest = rest.substr(slash + 1);
        return part;
    };
    Repository = take();
    Id = TIdType(StringToAnsi(take()));
    Version = static_cast<uint32_t>(TnvConversion::StrToInt(take(), 1));
    return true;
}

AnsiString QueueStateToStr(TnvQueueState State) {
    return State <= nvQS_PreScript ? kStateTexts[State] : "UNKNOWN";
}

// Default applies only to a text that is not in the table. "UNKNOWN" is in it and gives its own
// position, 9, whatever Default is.
TnvQueueState StrToQueueState(const String &Text, TnvQueueState Default) {
    return text_to_enum(Text, kStateTexts, Default);
}

// The task is checked against the named values before the lookup, so a number outside the four
// entries never indexes the table.
AnsiString QueueTaskToStr(TnvQueueTask Task) {
    return Task == nvQT_Export || Task == nvQT_Pluvex || Task == nvQT_Move ? kTaskTexts[Task]
                                                                           : "UNKNOWN";
}

TnvQueueTask StrToQueueTask(const String &Text, TnvQueueTask Default) {
    return text_to_enum(Text, kTaskTexts, Default);
}

// Gives one leading slash and no closing one: "inbox/" and "Sub/" become "/INBOX/Sub". Only First
// is put in upper case. An empty First gives an empty path even when Second has text.
String JoinOriginPath(const String &First, const String &Second) {
    if (First.empty())
        return String();
    String first = UpperCaseW(First);
    if (first.front() != u'/')
        first.insert(first.begin(), u'/');
    // A First of just "/" becomes empty here, so joining it with "a" gives "/a" and not "//a".
    if (!first.empty() && first.back() == u'/')
        first.pop_back();
    String second = Second;
    if (!second.empty()) {
        if (second.front() != u'/')
            second.insert(second.begin(), u'/');
        if (second.back() == u'/')
            second.pop_back();
    }
    return first + second;
}

bool InitQueueRecord(TDocumentQueueRecord &Rec) {
    // BlobCount is the one value that survives the reset, so it has to be saved before the record
    // is overwritten.
    const int32_t blobCount = Rec.BlobCount;
    Rec = TDocumentQueueRecord{};
    Rec.BlobCount = blobCount;
    Rec.Id = TnvTools::CreateId();
    Rec.Version = 1;
    Rec.State = nvQS_Unknown;
    Rec.Task = nvQT_Unknown;
    const TDateTime now = Now();
    Rec.CreationDate = now;
    Rec.ChangeDate = now;
    // The retry date starts in the past, so a new record does not have to wait for it.
    Rec.RetryDate = now - 1;
    // The process's user and computer, looked up once: every read of a document starts here.
    static const String user = [] {
        // If the extended lookup throws, the plain user name is used. Should that throw as well,
        // the static stays unset and the next call tries again.
        try {
            return TnvTools::GetUserNameEx(8);
        } catch (const std::exception &) {
            return TnvTools::GetUserName();
        }
    }();
    static const String computer = TnvTools::GetComputerName();
    Rec.UserName = user;
    Rec.Client = computer;
    return true;
}

// Fills one blob from BlobData or, when that is empty, from the file FileName. A negative Index
// appends a blob, any other must name an existing one, which is overwritten. Rec.BlobCount is not
// touched here.
bool AddQueueRecordBlob(TDocumentQueueRecord &Rec, const String &FileName, const String &BlobName,
                        const AnsiString &BlobData, const String &MimeType, const String &Extension,
                        bool ByRef, const String &RefPath, const String &DocType,
                        const AnsiString &BlobId, int32_t Index, int64_t DataSize,
                        TnvCryptingMethod Encryption) {
    if (FileName.empty() && BlobData.empty())
        throw Exception(u"invalid file information - empty data and filename");
    if (Index < 0) {
        Rec.Blobs.emplace_back();
        Index = static_cast<int32_t>(Rec.Blobs.size()) - 1;
    } else if (static_cast<size_t>(Index) >= Rec.Blobs.size()) {
        throw Exception(u"invalid blob index " + Utf8ToString(std::to_string(Index)));
    }
    String name = BlobName.empty() ? file_name_part(FileName) : BlobName;
    String mime = MimeType.empty() ? TnvFiles::GetMIMEType(FileName, String()) : MimeType;
    String ext = Extension;
    // The extension comes from the argument, then the file name, then the MIME type, which is why
    // mime is settled first.
    if (ext.empty())
        ext = file_ext_part(FileName);
    if (ext.empty())
        ext = u"." + TnvFiles::GetExtensionFromMimeType(mime);
    AnsiString data = BlobData;
    String fileName = FileName;
    // The size is taken before the ByRef branch empties data, so a blob stored by reference still
    // records the size of its content.
    const int64_t size =
        !data.empty() ? static_cast<int64_t>(data.size()) : TnvFiles::GetSizeOfFile(FileName);
    AnsiString refName;
    if (ByRef) {
        // The reference name is the record's id plus BlobId or the position counted from 1: id
        // "AB" with Index 0 and no BlobId gives "AB-1". A record without an id gets a fresh one
        // for the name.
        const AnsiString id = Rec.Id.Str();
        if (plain_trim(AnsiToString(id)).empty())
            refName = TnvTools::CreateId().Str();
        else
            refName = id + "-" + (!BlobId.empty() ? BlobId : std::to_string(Index + 1));
        // The reference file stays inside RefPath whatever the ids and extension hold.
        CheckPathPart(AnsiToString(refName), u"blob reference");
        CheckPathPart(ext, u"blob extension");
        const String refFile = TnvFiles::CheckPathExt(RefPath) + AnsiToString(refName) + ext;
        TnvFiles::CreatePath(file_folder_part(refFile));
        if (!data.empty()) {
            if (!TnvFiles::SaveStringToFile(refFile, data, false, false))
                throw Exception(u"unable to stream blob data to " + refFile);
        } else if (!TnvFiles::CopyFile32(FileName, refFile, 0)) {
            throw Exception(u"unable to copy " + FileName + u" to blob " + refFile);
        }
        // From here the blob points to the reference file and carries no data of its own. Both
        // links below take this path, not the source file's.
        fileName = refFile;
        data.clear();
    }
    TnvBlob &b = Rec.Blobs[static_cast<size_t>(Index)];
    b.Id = BlobId;
    b.BlobName = name;
    b.BlobData = data;
    b.BlobLink = fileName;
    b.OrgLink = fileName;
    b.BlobPartId = 0;
    b.BlobRefId = refName;
    b.Extension = LowerCaseW(ext);
    b.MimeType = mime;
    b.DocType = DocType;
    b.Compressed = false;
    b.Partitioned = false;
    b.BlobSize = size;
    b.Encryption = Encryption;
    b.PageCount = -1;
    // A negative DataSize means that the caller gave none, so the stored size is used. Zero is
    // kept as given.
    b.DataSize = DataSize >= 0 ? DataSize : size;
    return true;
}

// Returns the field's position, or -1 when IntField is empty. With Replace the first field of
// exactly that name is reused. Without it a field is always appended, so names may repeat.
int32_t SetMetaField(TDocumentQueueRecord &Rec, const String &IntField, const String &Value,
                     double Confidence, bool Replace) {
    if (IntField.empty())
        return -1;
    size_t index = Rec.MetaData.size();
    if (Replace)
        for (size_t i = 0; i < Rec.MetaData.size(); ++i)
            if (Rec.MetaData[i].IntField == IntField) {
                index = i;
                break;
            }
    // An index equal to the size means that no field was found. Only a new field gets an empty
    // zone, while a replaced one keeps its Zone and Page.
    if (index == Rec.MetaData.size()) {
        Rec.MetaData.emplace_back();
        Rec.MetaData.back().Zone = TnvTypes::FloatRect(0, 0, 0, 0);
    }
    TnvMetaField &f = Rec.MetaData[index];
    f.IntField = IntField;
    f.ExtField = IntField;
    f.Value = Value;
    f.VarValue = Variant::FromOleStr(Value);
    f.VarType = 8;
    f.Confidence = Confidence;
    return static_cast<int32_t>(index);
}

int32_t SetMetaFieldEx(TDocumentQueueRecord &Rec, const String &IntField, const String &ExtField,
                       const Variant &Value, uint16_t VarType, bool Replace, double Confidence,
                       const TRelRect &Zone, int32_t Page) {
    const int32_t index =
        SetMetaField(Rec, IntField, TnvTypes::VarToStrExt(Value), Confidence, Replace);
    if (index >= 0) {
        // SetMetaField has just set ExtField to IntField and VarValue to the text form, so the
        // caller's values must be written after it. Value keeps the text form.
        TnvMetaField &f = Rec.MetaData[static_cast<size_t>(index)];
        f.ExtField = ExtField;
        f.VarValue = Value;
        f.VarType = VarType;
        f.Zone = Zone;
        f.Page = Page;
    }
    return index;
}

// Default also sets the type into which the attribute's text is converted, so pass one of the
// wanted type. It is returned only when the attribute is missing; an empty attribute is still
// converted.
Variant GetNodeValueAs(const pugi::xml_node &Node, const AnsiString &Attribute,
                       const Variant &Default) {
    const pugi::xml_attribute a = Node.attribute(Attribute.c_str());
    if (!a)
        return Default;
    return TnvTypes::StrToVarExt(Utf8ToString(a.value()), TnvTypes::GetVarType(Default));
}

// Joins Value, not VarValue, of the fields that have an ExtField, in list order, so reordering the
// fields can change the key. Records without such fields all get the hash of the empty text.
TIdType CreateMetaKeyHash(const TnvMetaData &MetaData) {
    String joined;
    for (const TnvMetaField &f : MetaData)
        if (!f.ExtField.empty())
            joined += f.Value;
    return TIdType(TnvMD5::GetMD5FromString(StringToAnsi(joined)));
}

} // namespace nv
