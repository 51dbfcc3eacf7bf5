// Shared enumerations, records and array types of the whole system, and TnvTypes, the class
// of Variant and type conversion class methods.
#pragma once

#include "foundation/nvBase.h"
#include "foundation/nvBson.h"
#include "foundation/nvSysUtils.h"
#include "foundation/nvVariant.h"
#include "platform/nvSanitizers.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <vector>

namespace nv {

// ---- Sets ------------------------------------------------------------------------------

// A set of a small enumeration stored in one byte (bit n for value n).
template <class E> class TnvSet {
public:
    constexpr TnvSet() noexcept = default;
    constexpr TnvSet(std::initializer_list<E> items) noexcept {
        for (E e : items)
            Include(e);
    }
    static constexpr TnvSet FromByte(uint8_t bits) noexcept {
        TnvSet s;
        s.bits_ = bits;
        return s;
    }
    constexpr uint8_t Byte() const noexcept { return bits_; }
    constexpr bool Contains(E e) const noexcept { return (bits_ >> static_cast<unsigned>(e)) & 1u; }
    constexpr void Include(E e) noexcept {
        bits_ = static_cast<uint8_t>(bits_ | (1u << static_cast<unsigned>(e)));
    }
    constexpr void Exclude(E e) noexcept {
        bits_ = static_cast<uint8_t>(bits_ & ~(1u << static_cast<unsigned>(e)));
    }
    constexpr bool Empty() const noexcept { return bits_ == 0; }
    friend constexpr bool operator==(TnvSet a, TnvSet b) noexcept { return a.bits_ == b.bits_; }

private:
    uint8_t bits_ = 0;
};

// ---- Fixed-size and array types --------------------------------------------------------

// Identifier of at most 32 single-byte characters in a 33-byte field with a length byte.
// Assigning a longer text keeps its first 32 characters.
struct TIdType {
    static constexpr size_t MaxLength = 32;
    uint8_t Length = 0;
    char Chars[MaxLength] = {};

    TIdType() = default;
    TIdType(std::string_view s) noexcept { Assign(s); }
    void Assign(std::string_view s) noexcept {
        Length = static_cast<uint8_t>(s.size() < MaxLength ? s.size() : MaxLength);
        std::memcpy(Chars, s.data(), Length);
    }
    TIdType &operator=(std::string_view s) noexcept {
        Assign(s);
        return *this;
    }
    AnsiString Str() const { return AnsiString(Chars, Length); }
    friend bool operator==(const TIdType &a, const TIdType &b) noexcept {
        return a.Str() == b.Str();
    }
};
static_assert(sizeof(TIdType) == 33);

using TStringArray = std::vector<String>;
using TWideStringArray = std::vector<String>;
using TVariantArray = std::vector<Variant>;

// ---- Enumerations ----------------------------------------------------------------------

enum TnvLogInfoType : uint8_t {
    nvLog_Info,
    nvLog_Error,
    nvLog_Warning,
    nvLog_Success,
    nvLog_Debug,
    nvLog_Trace,
    nvLog_Process,
    nvLog_Startup,
    nvLog_Shutdown,
    nvLog_Critical,
    nvLog_Note,
    nvLog_User,
    nvLog_Verify,
    nvLog_Create,
    nvLog_Modify,
    nvLog_Delete,
    nvLog_Input,
    nvLog_Blob,
    nvLog_Meta,
    nvLog_Subject,
    nvLog_Register,
    nvLog_Import,
    nvLog_Export,
    nvLog_Unknown
};

// Who wrote a log entry: the system itself or a script.
enum TnvLogOriginType : uint8_t { nvLOT_System, nvLOT_User };

enum TnvQueueState : uint8_t {
    nvQS_Import,
    nvQS_Idle,
    nvQS_Export,
    nvQS_Error,
    nvQS_Warning,
    nvQS_Processing,
    nvQS_OnHold,
    nvQS_PostScript,
    nvQS_PreScript,
    nvQS_Unknown
};

// nvQT_Pluvex: data extraction.
enum TnvQueueTask : uint8_t { nvQT_Export, nvQT_Pluvex, nvQT_Unknown, nvQT_Move };
using TnvQueueTasks = TnvSet<TnvQueueTask>;

enum TnvBlobDestination : uint8_t { nvBD_FileSystem, nvBD_Database };

enum TnvTransferMode : uint8_t { nvTM_Copy, nvTM_Move };

// The system database kind; selects the SQL dialect. nvDBT_SQLite is this port's embedded
// database, appended at the end so the other numbers stay.
enum TnvDatabaseType : uint8_t {
    nvDBT_Unknown,
    nvDBT_R8,
    nvDBT_MSSQL,
    nvDBT_MSSQL2000,
    nvDBT_MSSQL2005,
    nvDBT_MSSQL2008,
    nvDBT_MSSQL2012,
    nvDBT_MSSQL2014,
    nvDBT_MSSQL2016,
    nvDBT_MySQL,
    nvDBT_Oracle,
    nvDBT_DB2,
    nvDBT_Informix,
    nvDBT_SQLite
};

enum TnvTransactionType : uint8_t { nvTT_Begin, nvTT_Commit, nvTT_RollBack };

enum TnvSQLQueryType : uint8_t { nvSQT_SELECT, nvSQT_INSERT, nvSQT_UPDATE, nvSQT_DELETE };

enum TnvThemeOption : uint8_t { nvTO_Unknown, nvTO_Enabled, nvTO_Disabled };

enum TnvFieldDataType : uint8_t {
    nvFDT_Text,
    nvFDT_VarChar,
    nvFDT_Date,
    nvFDT_Numeric,
    nvFDT_Float,
    nvFDT_Currency,
    nvFDT_Boolean
};

enum TnvSchemeFieldType : uint8_t {
    nvSFT_Editbox,
    nvSFT_Checkbox,
    nvSFT_Combobox,
    nvSFT_Memobox,
    nvSFT_Datebox,
    nvSFT_Separator
};

enum TnvDataOrigin : uint8_t {
    nvDO_Database,
    nvDO_FileSystem,
    nvDO_Conversion,
    nvDO_Unknown,
    nvDO_TempData
};

enum TnvAlignment : uint8_t { nvAL_Left, nvAL_Right, nvAL_Center, nvAL_Unknown };

enum TnvEncoding : uint8_t {
    nvENC_None,
    nvENC_Base64,
    nvENC_Strong,
    nvENC_Mega,
    nvENC_DCW,
    nvENC_Service,
    nvENC_Internal
};

enum TnvCryptingMethod : uint8_t { nvCM_None, nvCM_3DES, nvCM_AES256 };

enum TnvOCREngine : uint8_t {
    nvOCR_Unknown,
    nvOCR_FineReader,
    nvOCR_Transym,
    nvOCR_Tesseract,
    nvOCR_MSO,
    nvOCR_Nicomsoft
};

enum TnvRecognitionEngine : uint8_t {
    nvRE_Unknown,
    nvRE_Amyuni,
    nvRE_Orpalis,
    nvRE_FineReader,
    nvRE_Transym,
    nvRE_Tesseract,
    nvRE_Nicomsoft,
    nvRE_FreeOCR
};

enum TEngineType : uint8_t {
    nvET_Unknown,
    nvET_ExportService,
    nvET_ConversionEngine,
    nvET_UserExit,
    nvET_RecognitionEngine,
    nvET_ImportEngine,
    nvET_WorkerEngine
};

enum TnvCPUPlatform : uint8_t { nvCPU_x86, nvCPU_x64, nvCPU_Unknown };

// nvOSP_Common: any platform.
enum TnvOSPlatform : uint8_t {
    nvOSP_Unknown,
    nvOSP_Common,
    nvOSP_Win32,
    nvOSP_Win64,
    nvOSP_None,
    nvOSP_Linux32,
    nvOSP_Linux64
};

enum TnvWindowsVersion : uint8_t {
    nvWV_Unknown,
    nvWV_WinNT,
    nvWV_Win2000,
    nvWV_WinXP,
    nvWV_WinVista,
    nvWV_Win7,
    nvWV_Win8,
    nvWV_Win8_1,
    nvWV_Win10,
    nvWV_WinServer2003,
    nvWV_WinServer2003R2,
    nvWV_WinServer2008,
    nvWV_WinServer2008R2,
    nvWV_WinServer2012,
    nvWV_WinServer2012R2,
    nvWV_WinServer2016
};

enum TnvPDFConformance : uint8_t {
    nvPDF_Unknown,
    nvPDF_Common,
    nvPDF_A_1a,
    nvPDF_A_1b,
    nvPDF_A_2a,
    nvPDF_A_2b,
    nvPDF_A_2u,
    nvPDF_A_3a,
    nvPDF_A_3b,
    nvPDF_A_3u,
    nvPDF_UA_1,
    nvPDF_1_0,
    nvPDF_1_1,
    nvPDF_1_2,
    nvPDF_1_3,
    nvPDF_1_4,
    nvPDF_1_5,
    nvPDF_1_6,
    nvPDF_1_7,
    nvPDF_2_0
};

enum TnvVersionComparison : uint8_t { nvVC_Unknown, nvVC_Identical, nvVC_Older, nvVC_Newer };

enum TnvHTTPCommands : uint8_t {
    nvHC_Unknown,
    nvHC_None,
    nvHC_Head,
    nvHC_Get,
    nvHC_Post,
    nvHC_Delete,
    nvHC_Put,
    nvHC_Trace,
    nvHC_Option,
    nvHC_Options,
    nvHC_Patch,
    nvHC_Copy,
    nvHC_Lock,
    nvHC_Unlock,
    nvHC_Mkcol,
    nvHC_Move,
    nvHC_Propfind,
    nvHC_Proppatch,
    nvHC_Link,
    nvHC_Unlink,
    nvHC_Purge,
    nvHC_View
};

enum TnvHTTPHeaderType : uint8_t { nvHHT_Custom, nvHHT_Raw };

enum TnvIPType : uint8_t { nvIPv4, nvIPv6, nvIPUnknown };

enum TCharEncodeType : uint8_t { nvCE_UTF8, nvCE_UTF16 };

enum TFileTimes : uint8_t { ftLastAccess, ftLastWrite, ftCreation };

enum TFileAge : uint8_t { faYounger, faOlder };

enum TFontStyle : uint8_t { fsBold, fsItalic, fsUnderline, fsStrikeOut };
using TFontStyles = TnvSet<TFontStyle>;

// ---- Records ---------------------------------------------------------------------------

// Rectangle in floating-point coordinates (zones of fields, cells and results).
struct TRelRect {
    double Left = 0;
    double Top = 0;
    double Right = 0;
    double Bottom = 0;
    double Width = 0;
    double Height = 0;
};

struct TAdvRect {
    int32_t Left = 0;
    int32_t Top = 0;
    int32_t Right = 0;
    int32_t Bottom = 0;
    int32_t Width = 0;
    int32_t Height = 0;
};

// The platform's integer rectangle and thread priorities, and the description of a set type
// (value names by ordinal, storage width in bytes) for the set conversions of TnvTypes.
struct TRect {
    int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
};
enum TThreadPriority : uint8_t {
    tpIdle,
    tpLowest,
    tpLower,
    tpNormal,
    tpHigher,
    tpHighest,
    tpTimeCritical
};
struct TSetTypeInfo {
    std::vector<AnsiString> Names;
    int Size = 1;
};

struct TFloatPoint {
    double Left = 0;
    double Top = 0;
};

struct TnvVersion {
    uint32_t Major = 0;
    uint32_t Minor = 0;
    uint32_t Revision = 0;
    uint32_t Build = 0;
};

// Text fields of a file's version resource.
struct TnvFileInfo {
    String CompanyName;
    String FileDescription;
    String FileVersion;
    String InternalName;
    String LegalCopyright;
    String LegalTrademarks;
    String OriginalFilename;
    String ProductName;
    String ProductVersion;
    String Comment;
};

// One alternative reading of a recognised field.
struct TnvAlternativeValue {
    String Value;
    Variant VarValue;
    uint16_t VarType = 0;
    double Confidence = 0;
    TRelRect Zone;
    int32_t Page = 0;
};
using TnvAlternativeValues = std::vector<TnvAlternativeValue>;

// One named field of a document's meta data.
struct TnvMetaField {
    String IntField;
    String ExtField;
    String Value;
    Variant VarValue;
    uint16_t VarType = 0;
    double Confidence = 0;
    TRelRect Zone;
    int32_t Page = 0;
    TnvAlternativeValues Alternatives;
};
using TnvMetaData = std::vector<TnvMetaField>;

// Document tables.
struct TnvMetaTableDataHeaderField {
    String Name;
    String ExtName;
    uint16_t VarType = 0;
};
using TnvMetaTableDataHeader = std::vector<TnvMetaTableDataHeaderField>;

struct TnvMetaTableDataColumnField {
    Variant Value;
    double Confidence = 0;
    TRelRect Zone;
    int32_t Page = 0;
};

namespace types_detail {

// The cell blocks of freed table rows, kept for the rows of the next table. A table of many
// rows holds one block per row; freed all at once, they return to the system, and the next
// table of that size (the next document) pays for every page of them afresh. Blocks of up to
// kPooledItems items are kept, up to kPoolBytes in all; any other block goes back at once.
// Off under the sanitizers, so that they see the life of every block.
template <class T> class TnvTableBlockPool {
public:
    static constexpr size_t kPooledItems = 64;
    static constexpr size_t kPoolBytes = size_t(16) << 20;

    static TnvTableBlockPool &Get() {
        static TnvTableBlockPool *pool = new TnvTableBlockPool; // lives as long as the process
        return *pool;
    }
    T *Take(size_t n) {
#if !defined(NV_ADDRESS_SANITIZER) && !defined(NV_THREAD_SANITIZER)
        if (n > 0 && n <= kPooledItems) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (Block *b = heads_[n]) {
                heads_[n] = b->next;
                held_ -= n * sizeof(T);
                return reinterpret_cast<T *>(b);
            }
        }
#endif
        return static_cast<T *>(::operator new(n * sizeof(T)));
    }
    void Give(T *p, size_t n) noexcept {
#if !defined(NV_ADDRESS_SANITIZER) && !defined(NV_THREAD_SANITIZER)
        if (n > 0 && n <= kPooledItems) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (held_ + n * sizeof(T) <= kPoolBytes) {
                Block *b = reinterpret_cast<Block *>(p);
                b->next = heads_[n];
                heads_[n] = b;
                held_ += n * sizeof(T);
                return;
            }
        }
#endif
        ::operator delete(p, n * sizeof(T));
    }

private:
    struct Block {
        Block *next;
    };
    static_assert(sizeof(T) >= sizeof(Block) && alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
    std::mutex mutex_;
    Block *heads_[kPooledItems + 1] = {};
    size_t held_ = 0;
};

} // namespace types_detail

// The allocator of a table row's cells: blocks come from and go back to the pool above.
template <class T> struct TnvTableCellAllocator {
    using value_type = T;
    TnvTableCellAllocator() noexcept = default;
    template <class U> TnvTableCellAllocator(const TnvTableCellAllocator<U> &) noexcept {}
    T *allocate(size_t n) { return types_detail::TnvTableBlockPool<T>::Get().Take(n); }
    void deallocate(T *p, size_t n) noexcept {
        types_detail::TnvTableBlockPool<T>::Get().Give(p, n);
    }
    template <class U> bool operator==(const TnvTableCellAllocator<U> &) const noexcept {
        return true;
    }
    template <class U> bool operator!=(const TnvTableCellAllocator<U> &) const noexcept {
        return false;
    }
};

using TnvMetaTableDataColumn =
    std::vector<TnvMetaTableDataColumnField, TnvTableCellAllocator<TnvMetaTableDataColumnField>>;

struct TnvMetaTableDataRow {
    TnvMetaTableDataColumn Columns;
    double Confidence = 0;
    TRelRect Zone;
    int32_t Page = 0;
};
using TnvMetaTableDataRows = std::vector<TnvMetaTableDataRow>;

struct TnvMetaTableData {
    TnvMetaTableDataHeader Header;
    TnvMetaTableDataRows Rows;
};

// One file of a document. BlobData holds raw bytes when the blob is in memory; otherwise
// BlobLink names the file holding them.
struct TnvBlob {
    AnsiString Id;
    String Extension;
    String MimeType;
    String DocType;
    String BlobName;
    RawByteString BlobData;
    String BlobLink;
    String OrgLink;
    int64_t BlobSize = 0;
    int64_t DataSize = 0;
    int32_t BlobPartId = 0;
    AnsiString BlobRefId;
    bool Partitioned = false;
    bool Compressed = false;
    TDateTime BlobDate = 0;
    AnsiString TackId;
    int32_t SortId = 0;
    TnvQueueState State = nvQS_Import;
    TnvCryptingMethod Encryption = nvCM_None;
    int32_t PageCount = 0;
};
using TnvBlobs = std::vector<TnvBlob>;

// A file handed to the extraction tools.
struct TnvDocumentBlob {
    bool Active = false;
    String Name;
    String FileName;
    RawByteString Data;
    uint32_t Size = 0;
    TnvDataOrigin Origin = nvDO_Database;
    String Extension;
    String MimeType;
    String DocType;
    uint16_t Attributes = 0;
};
using TnvDocumentBlobs = std::vector<TnvDocumentBlob>;

struct TnvUrlParam {
    String Param;
    String Value;        // decoded
    AnsiString RawValue; // as received
    TnvEncoding Encoding = nvENC_None;
};
using TnvUrlParams = std::vector<TnvUrlParam>;

struct TnvKeyValue {
    String Key;
    String Value;
};
using TnvKeyValueList = std::vector<TnvKeyValue>;

struct TnvVariantField {
    String Name;
    Variant Value;
};
using TnvVariantFields = std::vector<TnvVariantField>;

struct TnvScriptResource {
    String Name;
    Variant Content;
    String Node; // configuration-tree node the resource was read from
};
using TnvScriptResources = std::vector<TnvScriptResource>;

struct TnvSimpleMapping {
    String Source;
    String Target;
};
using TnvSimpleMappings = std::vector<TnvSimpleMapping>;

struct TnvIPAddress {
    String Address;
    TnvIPType IPType = nvIPv4;
    std::vector<int32_t> OctetArray;
};
using TnvIPRanges = std::vector<TnvIPAddress>;

// One recognised text object on a page image.
struct TnvTextObjectW {
    bool Active = false;
    int32_t Left = 0;
    int32_t Top = 0;
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t Right = 0;
    int32_t Bottom = 0;
    double XCenter = 0;
    double YCenter = 0;
    String Text;
    int32_t CWidth = 0;
    double FontSize = 0;
    AnsiString Font;
    String FormatedText;
    TFontStyles Style;
    double CharSpacing = 0;
    double WordSpacing = 0;
    double FontScaling = 0;
    bool Numeric = false;
    double Confidence = 0;
};
using TnvTextObjectsW = std::vector<TnvTextObjectW>;

struct TnvTextObjectsPage {
    TnvTextObjectsW Zones;
    int32_t Width = 0;
    int32_t Height = 0;
    float XRes = 0;
    float YRes = 0;
};
using TnvTextObjectsPages = std::vector<TnvTextObjectsPage>;

// ---- TnvTypes: Variant types, conversions and text forms -------------------------------

struct TnvTypes {
    TnvTypes() = delete;

    // Full type code of Value, flags included.
    static uint16_t GetVarType(const Variant &Value);
    // Name of a type code ("INT", "UCS4STR", ...); "UNKNOWN" for codes without a name,
    // including codes with the array or by-reference bit next to a base type.
    static String GetVarTypeStr(uint16_t VarType);
    // Type code of a name (trimmed, upper-cased; also "FLOAT", "REAL", "TIME", "BOOL");
    // Default for other texts.
    static uint16_t GetVarTypeFromStr(const String &VarType, uint16_t Default);
    // Variant type code of an extraction field type.
    static uint16_t GetVarTypeFromFieldDataType(TnvFieldDataType DataType);

    // Type tests on the full type code (a by-reference or array string is no string).
    static bool IsStringVariant(const Variant &myVar);  // 8, 72, 74, 256, 258
    static bool IsNumericVariant(const Variant &myVar); // 2, 3, 16 to 21
    static bool IsMathVariant(const Variant &myVar);    // 2 to 7, 16 to 21
    static bool IsFloatVariant(const Variant &myVar);   // 4, 5, 6
    static bool IsDateVariant(const Variant &myVar);    // 7
    static bool IsBooleanVariant(const Variant &myVar); // 11
    static bool IsArrayVariant(const Variant &V);       // array of at least one dimension
    static bool IsMathVarType(uint16_t VarType);        // 2 to 6, 16 to 21
    static bool VarIsInitial(const Variant &myVar);     // Empty or Null
    static bool VarIsType(const Variant &V, std::initializer_list<int32_t> AVarTypes);
    static bool VarIsType(const Variant &V, const std::vector<int32_t> &AVarTypes);

    // Text of a Variant (by-reference Variants followed); Empty and Null give "".
    static String VarToStr(const Variant &V);
    // Numbers of a Variant: floats, dates and currency rounded half to even, texts read by
    // their longest leading number ("12,5 EUR" is 12.5), Booleans 1/0, Null and interfaces
    // 0. Conversion errors of the runtime pass through (EVariantTypeCastError,
    // EVariantOverflowError).
    static int32_t VarToInteger(const Variant &V);
    static int64_t VarToInt64(const Variant &V);
    static double VarToFloat(const Variant &V);
    // VarToInteger(V) <> 0.
    static bool VarToBoolean(const Variant &V);
    // The runtime's Variant-to-date conversion.
    static TDateTime VarToDateTime(const Variant &V);
    // Object of an object-reference Variant (nullptr for anything else); ObjectToVar makes one.
    static intptr_t VarToIntObject(const Variant &V);
    static VarObject *VarToObject(const Variant &V);
    static Variant ObjectToVar(VarObject *Obj);
    // Texts of a one-dimensional Variant array; Exception "invalid array dimension" else.
    static TWideStringArray VarArrayAsStringArray(const Variant &V);

    // The system's text forms (never raise: "" on failure) and their reader (never raises:
    // Null on failure).
    static String VarToStrExt(const Variant &Value);
    static String VarToJSONStrExt(const Variant &Value);
    static Variant StrToVarExt(const String &Value, uint16_t VarType);
    static Variant StrToVarExt(const String &Value, const String &VarType);

    // Variants to and from BSON values (never raise: BSON null or Null on failure).
    static BsonValue VarToBsonValueByRef(const Variant &AValue, bool AISO8601DateStrings);
    static Variant BsonValueToVariantByRef(const BsonValue &AValue, uint16_t AVarType);
    static Variant BsonValueToVariant(BsonValue AValue, uint16_t AVarType);

    // ---- Sets, rectangles and enumeration texts (nvTypes_sets.cpp) ----
    // Member names joined by "," (in "[" "]" with Brackets); another width reads as empty.
    static AnsiString SetToString(const TSetTypeInfo &Info, uint32_t SetParam, bool Brackets);
    // SetParam from member names (ASCII case ignored); an unknown name leaves it empty. False
    // (nothing written) when the width is not 1, 2 or 4 bytes.
    static bool StringToSet(const TSetTypeInfo &Info, uint32_t &SetParam, const AnsiString &Value);
    static TRelRect FloatRect(double Left, double Top, double Right, double Bottom);
    // "left,top,right,bottom" resp. "left,top,width,height"; unreadable parts are 0.
    static TRelRect StrToFloatRect(const String &Rect);
    static TRelRect StrToFloatRectLTWH(const String &Rect);
    static TAdvRect FloatRectToAdvRect(const TRelRect &Rect);
    static TRect FloatRectToTRect(const TRelRect &Rect);
    static TRelRect TRectToFloatRect(const TRect &Rect);
    static TAdvRect AdvRect(int32_t Left, int32_t Top, int32_t Right, int32_t Bottom);
    static AnsiString AdvRectToStr(const TAdvRect &Rect);
    static TAdvRect StrToAdvRect(const String &Rect);
    static AnsiString RectToStr(const TRect &Rect);
    // Unreadable parts are -1, missing ones 0.
    static TRect StrToRect(const String &Size);
    static bool IsRectEmpty(const TRect &Rect);
    static bool IsRectEmpty(const TRelRect &Rect);
    static bool IsRectEmpty(const TAdvRect &Rect);
    // Enumeration texts; the readers never raise (unknown texts give the unknown value).
    // Identifier texts of enumerations that have a name table (TnvEnumNames, defined with the
    // templates in nvTypes_enums.h): the identifier, CutPrefix dropping everything up to and
    // including its first "_", Brackets putting "[" "]" around the result.
    template <class E> static String EnumToString(E Value, bool Brackets, bool CutPrefix);
    // The value whose identifier equals Text without "[" and "]" (ASCII case ignored), Prefix
    // put in front when Text does not begin with it (case regarded); nothing when none does.
    template <class E> static std::optional<E> StringToEnum(StringView Text, StringView Prefix);
    // Default for an empty Text and for a text that names no value.
    template <class E> static E StringToEnumDef(StringView Text, E Default, StringView Prefix);
    static String GetLogTypeText(TnvLogInfoType Typ);
    static TnvLogInfoType GetLogTypeFromText(const String &Typ);
    static String GetDatabaseTypeStr(TnvDatabaseType DbType);
    static TnvDatabaseType GetDatabaseType(const String &DbType);
    static String GetOSPlatformStr(TnvOSPlatform OSPlatform);
    static TnvOSPlatform GetOSPlatformFromStr(const String &OSPlatform, TnvOSPlatform Default);
    static String GetCPUPlatformStr(TnvCPUPlatform CPUPlatform);
    static TnvCPUPlatform GetCPUPlatformFromOSPlatform(TnvOSPlatform OSPlatform);
    static String GetEncryptionTypeStr(TnvCryptingMethod Encryption);
    static TnvCryptingMethod GetEncryptionType(const String &CryptStr);
    static String GetFieldDataTypeStr(TnvFieldDataType FieldDataType);
    static TnvFieldDataType GetFieldDataTypeFromStr(const String &FieldDataType);
    static String GetSchemeFieldTypeStr(TnvSchemeFieldType FieldType);
    static TnvSchemeFieldType GetSchemeFieldTypeFromStr(const String &FieldType);
    static String GetOCREngineTypeText(TnvOCREngine Typ);
    static TnvOCREngine GetOCREngineTypeFromText(const String &Typ);
    static String GetRecoEngineTypeText(TnvRecognitionEngine Typ);
    static TnvRecognitionEngine GetRecoEngineTypeFromText(const String &Typ);
    static String GetWindowsVersionTypeStr(TnvWindowsVersion WinVer);
    static TnvPDFConformance GetPDFConformanceType(const String &ConformanceStr);
    static String GetThreadPriorityStr(TThreadPriority Priority);
    static TThreadPriority GetThreadPriority(int32_t Priority);
};

// Date and time formats of the process format settings, as byte strings.
AnsiString GetShortDateFormatStr();
AnsiString GetLongDateFormatStr();
AnsiString GetShortTimeFormatStr();
AnsiString GetLongTimeFormatStr();
// Type code of the binary-coded decimal Variant type (varDecimal here: this port keeps no
// separate BCD type).
uint16_t GetBcdVarType();

} // namespace nv
