// TnvRemoteQuery: the interface of the remote query client that the script class binds.
// A stand-in until the client itself exists: it keeps its settings and an empty result set,
// and every request raises "not connected".
#pragma once

#include "foundation/nvBase.h"
#include "foundation/nvExceptions.h"
#include "foundation/nvVariant.h"

#include <cstdint>
#include <string_view>

namespace nv {

enum TnvComClass : uint8_t { nvCOM_HTTPIndy = 0, nvCOM_HTTPWinInet = 1 };

class TnvRemoteQuery {
public:
    // Time-outs the client uses for every request (milliseconds); scripts cannot change them,
    // so they must never be infinite.
    static constexpr int32_t DefaultConnectTimeoutMs = 30000;
    static constexpr int32_t DefaultReadTimeoutMs = 300000;

    String Version = u"1.0.0";
    String Message;
    String User, Password, Connection;
    AnsiString SessionId;
    String CommandText;
    int32_t MaxRows = 0;
    int32_t RecordCount = 0;
    TnvComClass ComClass = nvCOM_HTTPIndy;
    bool FAutoCloseSession = true;

    virtual ~TnvRemoteQuery() = default;

    virtual void CreateSession() { notConnected(); }
    virtual void CloseSession() { SessionId.clear(); }
    virtual void Open() { notConnected(); }
    virtual void Close() { RecordCount = 0; }
    virtual Variant GetFieldValueByName(const String &, int32_t) { return Null(); }
    virtual Variant GetFieldValue(const Variant &, int32_t) { return Null(); }
    virtual int32_t GetFieldId(const String &) { return -1; }
    virtual String GetFieldName(int32_t) { return String(); }
    virtual void Next() {}
    virtual void Prior() {}
    virtual void Last() {}
    virtual void First() {}
    virtual int32_t FieldCount() const { return 0; }
    String GetRootUrl() const { return rootUrl_; }
    void SetRootUrl(const String &Url) { rootUrl_ = Url; }
    // The time-out accessors keep no value: reads give 0, writes do nothing.
    int32_t GetConnectTimeout() const { return 0; }
    void SetConnectTimeout(int32_t) {}
    int32_t GetReadTimeout() const { return 0; }
    void SetReadTimeout(int32_t) {}

private:
    [[noreturn]] void notConnected() {
        Message = u"not connected";
        throw Exception(std::string_view("not connected"));
    }
    String rootUrl_;
};

} // namespace nv
