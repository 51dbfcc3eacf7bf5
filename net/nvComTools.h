// Client of the daemons' tag protocol over TCP: request texts, answers, server lists.
#pragma once

#include "foundation/nvBase.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace nv {

// Request parameters: "name=value" entries or object parameters, sent in order.
using TComRes = std::vector<AnsiString>;

struct TComPart {
    AnsiString Param;    // name in upper case
    AnsiString OrgParam; // name as received
    AnsiString Value;
};
using TComResExt = std::vector<TComPart>;

struct TServer {
    bool Active = false;
    String Host;
    int32_t Port = 0;
};

struct TServerList {
    std::vector<TServer> Server;
    bool Rotate = false;
    int32_t ActId = 0;
};

struct TnvComTools {
    TnvComTools() = delete;

    // An answer larger than this fails the exchange.
    static constexpr size_t MaxAnswerSize = size_t(256) << 20;
    // An answer must be complete within this many times ResWait (at least one second), however
    // steadily the peer drips it.
    static constexpr int32_t AnswerDeadlineFactor = 10;

    static bool AddComParam(const AnsiString &Param, const AnsiString &Value, TComRes &ComList);
    static bool AddObjectComParam(const String &filename, TComRes &ComList);
    static bool AddObjectContentComParam(const String &filename, const AnsiString &content,
                                         TComRes &ComList);
    static AnsiString BuiltComString(const AnsiString &ComTyp, bool encode, bool compress,
                                     TComRes &ComList);
    // Raises the decompression error of a corrupt compressed parameter.
    static bool ParseComAnswer(const AnsiString &Request, AnsiString &ComTyp, TComResExt &ComList,
                               bool ParseParVal);
    static AnsiString GetComType(const AnsiString &Request);
    static AnsiString GetComParam(const TComResExt &ComList, const AnsiString &Param);
    static AnsiString GetComParamExt(const TComResExt &ComList, const AnsiString &Param,
                                     const AnsiString &Default);
    static int32_t GetComParamId(const TComResExt &ComList, const AnsiString &Param);
    static uint32_t GetComParamSize(const TComResExt &ComList, const AnsiString &Param);
    static bool ComParamExists(const TComResExt &ComList, const AnsiString &Param);
    static int32_t GetFreeComParam(const TComResExt &ComList);
    static AnsiString GetComListParamExt(const TComRes &ComList, const AnsiString &Param,
                                         const AnsiString &Default);

    static bool AskServer(const String &Server, int32_t Port, int32_t ConWait, int32_t ResWait,
                          AnsiString &Quest, AnsiString &ComTyp, TComResExt &comres);
    static bool AskServer(TServerList &ServerList, int32_t ConWait, int32_t ResWait,
                          AnsiString &Quest, AnsiString &ComTyp, TComResExt &comres,
                          int32_t &ServerId);
    static bool AskServer(const String &Server, int32_t Port, int32_t ConWait, int32_t ResWait,
                          AnsiString &Quest, AnsiString &ComText);

    // True when Server is used as an address (its part before the first "." is a number
    // above 0), false when it is looked up as a host name.
    static bool IsAddress(const String &Server);
};

} // namespace nv
