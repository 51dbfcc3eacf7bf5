// The records, handles and codes of the RFC library as this system uses them, and the
// connection record TnvSAPConnectionParameter that turns its twelve values into the library's
// name and value pairs. SAP_UC is a UTF-16 code unit on every platform.
#pragma once

#include "foundation/nvBase.h"

#include <array>
#include <cstdint>

namespace nv {

using SAP_UC = char16_t;
using SAP_RAW = uint8_t;

// Return codes of every library call (0 = success).
using Rfc_Rc = uint32_t;
enum : Rfc_Rc {
    Rfc_Ok = 0,
    Rfc_Communication_Failure = 1,
    Rfc_Logon_Failure = 2,
    Rfc_Abap_Runtime_Failure = 3,
    Rfc_Abap_Message = 4,
    Rfc_Abap_Exception = 5,
    Rfc_Closed = 6,
    Rfc_Canceled = 7,
    Rfc_Timeout = 8,
    Rfc_Memory_Insufficient = 9,
    Rfc_Version_Mismatch = 10,
    Rfc_Invalid_Protocol = 11,
    Rfc_Serialization_Failure = 12,
    Rfc_Invalid_Handle = 13,
    Rfc_Retry = 14,
    Rfc_External_Failure = 15,
    Rfc_Executed = 16,
    Rfc_Not_Found = 17,
    Rfc_Not_Supported = 18,
    Rfc_Illegal_State = 19,
    Rfc_Invalid_Parameter = 20,
    Rfc_Codepage_Conversion_Failure = 21,
    Rfc_Conversion_Failure = 22,
    Rfc_Buffer_Too_Small = 23,
    Rfc_Table_Move_Bof = 24,
    Rfc_Table_Move_Eof = 25,
    Rfc_Start_Sapgui_Failure = 26,
    Rfc_Abap_Class_Exception = 27,
    Rfc_Unknown_Error = 28,
    Rfc_Authorization_Failure = 29,
    _Rfc_Rc_Max_Value = 30
};

// The name of a return code ("Rfc_Logon_Failure"); "Rfc_Rc(n)" for codes beyond the list.
String RfcRcName(Rfc_Rc Code);

enum class Rfc_Error_Group : uint32_t {
    Ok = 0,
    Abap_Application_Failure,
    Abap_Runtime_Failure,
    Logon_Failure,
    Communication_Failure,
    External_Runtime_Failure,
    External_Application_Failure,
    External_Authorization_Failure
};

// The error record every library call fills.
struct Rfc_Error_Info {
    Rfc_Rc code;
    Rfc_Error_Group group;
    SAP_UC key[128];
    SAP_UC message[512];
    SAP_UC abapMsgClass[20 + 1];
    SAP_UC abapMsgType[1 + 1];
    SAP_UC abapMsgNumber[3 + 1];
    SAP_UC abapMsgV1[50 + 1];
    SAP_UC abapMsgV2[50 + 1];
    SAP_UC abapMsgV3[50 + 1];
    SAP_UC abapMsgV4[50 + 1];
};

struct Rfc_Connection_Parameter {
    const SAP_UC *name;
    const SAP_UC *value;
};

// RFC type codes.
using RfcType = uint32_t;
enum : RfcType {
    RfcType_Char = 0,
    RfcType_Date = 1,
    RfcType_Bcd = 2,
    RfcType_Time = 3,
    RfcType_Byte = 4,
    RfcType_Table = 5,
    RfcType_Num = 6,
    RfcType_Float = 7,
    RfcType_Int = 8,
    RfcType_Int2 = 9,
    RfcType_Int1 = 10,
    RfcType_AbapObject = 16,
    RfcType_Structure = 17,
    RfcType_DecF16 = 23,
    RfcType_DecF34 = 24,
    RfcType_Int8 = 31
};

// Parameter directions.
using Rfc_Direction = uint32_t;
enum : Rfc_Direction { Rfc_Import = 1, Rfc_Export = 2, Rfc_Changing = 3, Rfc_Tables = 7 };

// Opaque handles of the library, passed back to it unchanged. Function, structure and table
// handles are all data containers.
struct Rfc_Connection_Handle_t;
struct Rfc_Function_Desc_Handle_t;
struct Rfc_Data_Container_Handle_t;
struct Rfc_Type_Desc_Handle_t;
using Rfc_Connection_Handle = Rfc_Connection_Handle_t *;
using Rfc_Function_Desc_Handle = Rfc_Function_Desc_Handle_t *;
using Rfc_Data_Container_Handle = Rfc_Data_Container_Handle_t *;
using Rfc_Type_Desc_Handle = Rfc_Type_Desc_Handle_t *;

constexpr unsigned RfcNameSize = 30 + 1;

struct Rfc_Parameter_Desc {
    SAP_UC name[RfcNameSize];
    RfcType type;
    Rfc_Direction direction;
    unsigned nucLength;
    unsigned ucLength;
    unsigned decimals;
    Rfc_Type_Desc_Handle typeDescHandle;
    SAP_UC defaultValue[30 + 1];
    SAP_UC parameterText[79 + 1];
    uint8_t optional;
    void *extendedDescription;
};

struct Rfc_Field_Desc {
    SAP_UC name[RfcNameSize];
    RfcType type;
    unsigned nucLength;
    unsigned nucOffset;
    unsigned ucLength;
    unsigned ucOffset;
    unsigned decimals;
    Rfc_Type_Desc_Handle typeDescHandle;
    void *extendedDescription;
};

// A name from a description record: up to its first zero and at most 31 characters.
String RfcNameOf(const SAP_UC (&Name)[RfcNameSize]);

// The twelve connection values and their name and value pairs for the library.
struct TnvSAPConnectionParameter {
    std::array<Rfc_Connection_Parameter, 12> FParameters{};
    String AsHost;
    String MsHost;
    String Client;
    String SysNr;
    String User;
    String Password;
    String Group;
    String Lang;
    String Trace;
    String CodePage;
    String SapRouter;
    String R3Name;

    // Fills FParameters (all twelve pairs, empty values as empty texts) and returns the first
    // pair. The values stay valid while the record's strings are unchanged.
    Rfc_Connection_Parameter *GetRfcConnectionParameters();
    static constexpr unsigned GetRfcConnectionParametersCount() { return 12; }
};

} // namespace nv
