// Client of the remote query service: sessions, queries as URL parameters, XML results and
// row writes, every answer enciphered with a per-request token.
#pragma once

#include "foundation/nvBase.h"
#include "foundation/nvTypes.h"
#include "foundation/nvVariant.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace nv {

// Ordinal number of a data-access field type (1 string, 24 wide string, 9-11 date and time,
// 12, 13 and 15 binary, ...).
using TFieldType = int32_t;

struct TnvRQField {
    bool Active = false;
    String Name;
    String SORTL; // Name in upper case
    int32_t DataSize = 0;
    TFieldType DataType = 0;
    bool Key = false;
    Variant Value;
};
using TnvRQFields = std::vector<TnvRQField>;

struct TnvRQRecord {
    TnvRQFields Fields;
};
using TnvRQRecords = std::vector<TnvRQRecord>;

struct TnvRQRow {
    std::vector<Variant> Columns;
};
using TnvRQRows = std::vector<TnvRQRow>;

struct TnvRQResultSet {
    TnvRQFields Fields;
    TnvRQRows Rows;
};

enum TnvComClass : uint8_t { nvCOM_HTTPIndy, nvCOM_HTTPWinInet };

// What carries the requests: a GET or a PUT of a URL, answered by status and body.
struct TnvRQResponse {
    int32_t Status = 0;
    AnsiString Body;
};
class TnvRQTransport {
public:
    virtual ~TnvRQTransport() = default;
    // Raise on transport failures (no answer); any answer is returned with its status.
    virtual TnvRQResponse Get(const AnsiString &Url) = 0;
    virtual TnvRQResponse Put(const AnsiString &Url, const AnsiString &Body,
                              const AnsiString &ContentType) = 0;
};
// The HTTP transport over libcurl (HTTP/1.1, certificate checks on).
std::shared_ptr<TnvRQTransport> CreateRQHttpTransport();

class TnvRemoteQuery {
public:
    TnvRemoteQuery();
    explicit TnvRemoteQuery(std::shared_ptr<TnvRQTransport> Transport);
    ~TnvRemoteQuery();
    TnvRemoteQuery(const TnvRemoteQuery &) = delete;
    TnvRemoteQuery &operator=(const TnvRemoteQuery &) = delete;

    String Version = u"3.0.0";
    String Message;
    String User;
    String Password;
    String Connection;
    AnsiString SessionId;
    String CommandText;
    int32_t MaxRows = 0;
    TnvRQResultSet ResultSet;
    int32_t RecordCount = 0;
    bool ConvertDblQMarks = true;
    TnvEncoding Encoding = nvENC_Mega;
    TnvComClass ComClass = nvCOM_HTTPIndy;
    bool Connected = false;

    int32_t GetConnectTimeout() const { return 0; }
    void SetConnectTimeout(int32_t) {}
    int32_t GetReadTimeout() const { return 0; }
    void SetReadTimeout(int32_t) {}
    String GetRootUrl() const { return FRootUrl; }
    void SetRootUrl(const String &Value);
    bool GetAutoCloseSession() const { return FAutoCloseSession; }
    void SetAutoCloseSession(bool Value) { FAutoCloseSession = Value; }

    void CreateSession();
    void CloseSession();
    void Open();
    void Close();
    // Replaces the first placeholder "$" + Field + "$" (case ignored) by Value as a quoted SQL
    // string literal.
    void PrepareStatement(const String &Field, const String &Value);
    int32_t GetFieldId(const String &Field) const;
    String GetFieldName(int32_t Column) const;
    Variant GetFieldValueByName(const String &Field, int32_t Row);
    Variant GetFieldValue(const Variant &Field, int32_t Row);
    int32_t FieldCount() const { return static_cast<int32_t>(ResultSet.Fields.size()); }
    void Next();
    void Prior();
    void Last();
    void First();
    int32_t RecordPointer() const { return FRecordPointer; }

    static void InitRecords(TnvRQRecords &RQRecords, int32_t Count);
    static void SetFieldValueByName(TnvRQRecords &RQRecords, int32_t RecordId, const String &Name,
                                    const Variant &Value, TFieldType DataType, bool Key,
                                    bool Extend);
    void Insert(TnvRQRecords &RQRecords, const AnsiString &Table);
    void Update(TnvRQRecords &RQRecords, const AnsiString &Table);

    // The XML document of a write (exposed for checks of the wire format).
    AnsiString BuildWriteXML(const TnvRQRecords &RQRecords, const AnsiString &Table,
                             bool IsUpdate) const;
    // True for a statement that changes data (its first word after blanks and comments).
    static bool IsDataChanging(const String &Statement);

private:
    void RenewSecuToken();
    void EnsureSession();
    void TouchSession();
    AnsiString Url(const char16_t *Path, const std::vector<String> &Params) const;
    void Write(TnvRQRecords &RQRecords, const AnsiString &Table, bool IsUpdate);
    void LoadResult(const AnsiString &Xml);

    std::shared_ptr<TnvRQTransport> FTransport;
    std::mutex FWorkLock;
    uint32_t FSessionTicker = 0;
    int32_t FSessionTimeout = 1800;
    AnsiString FSecuToken;
    int32_t FRecordPointer = 0;
    String FRootUrl;
    bool FAutoCloseSession = true;
};

} // namespace nv
