// A remote query client for the script class's tests: the client's interface with its
// settings and an empty result set; every request raises "not connected".
#pragma once

#include "foundation/nvBase.h"
#include "foundation/nvExceptions.h"
#include "foundation/nvVariant.h"

#include <cstdint>
#include <string_view>

namespace nv::rqtest {

// Plays the part of a remote query client that never reaches a server. CreateSession and Open,
// which would need one, put the reason in Message and throw, so SessionId and RecordCount keep the
// values they had. The cursor and field methods answer as an empty result set would: no fields,
// Null values, moves that do nothing. The settings are plain state that a test can write and read
// back.
enum TnvComClass : uint8_t { nvCOM_HTTPIndy = 0, nvCOM_HTTPWinInet = 1 };

class FakeRemoteQuery {
public:
    String Version = u"1.0.0";
    String Message;
    String User, Password, Connection;
    AnsiString SessionId;
    String CommandText;
    int32_t MaxRows = 0;
    int32_t RecordCount = 0;
    TnvComClass ComClass = nvCOM_HTTPIndy;
    bool FAutoCloseSession = true;

    virtual ~FakeRemoteQuery() = default;

    virtual void CreateSession() { notConnected(); }
    // Closing does not throw, even when no session was ever opened, so clean-up code can call it
    // at any time.
    virtual void CloseSession() { SessionId.clear(); }
    virtual void Open() { notConnected(); }
    virtual void Close() { RecordCount = 0; }
    virtual Variant GetFieldValueByName(const String &, int32_t) { return Null(); }
    virtual Variant GetFieldValue(const Variant &, int32_t) { return Null(); }
    // Every name gives -1, in keeping with a FieldCount of 0.
    virtual int32_t GetFieldId(const String &) { return -1; }
    virtual String GetFieldName(int32_t) { return String(); }
    virtual void Next() {}
    virtual void Prior() {}
    virtual void Last() {}
    virtual void First() {}
    virtual int32_t FieldCount() const { return 0; }
    String GetRootUrl() const { return rootUrl_; }
    void SetRootUrl(const String &Url) {
        // The text goes to AnsiString and back, so GetRootUrl returns what survives the 8-bit
        // form, which need not equal the String passed in.
        rootUrl_ = Variant::FromAnsiString(Variant(Url).AsAnsiString()).AsString();
    }
    bool GetAutoCloseSession() const { return FAutoCloseSession; }
    void SetAutoCloseSession(bool Value) { FAutoCloseSession = Value; }
    // The time-out accessors keep no value: reads give 0, writes do nothing.
    int32_t GetConnectTimeout() const { return 0; }
    void SetConnectTimeout(int32_t) {}
    int32_t GetReadTimeout() const { return 0; }
    void SetReadTimeout(int32_t) {}

private:
    // Message is set before the throw, so a caller can read the reason from the object as well as
    // from the exception.
    [[noreturn]] void notConnected() {
        Message = u"not connected";
        throw Exception(std::string_view("not connected"));
    }
    String rootUrl_;
};

} // namespace nv::rqtest
