// TnvNetWeaverAPI: the RFC library, loaded at run time (once per process, under a lock), its
// entry points resolved by name, the error check and the string getters that grow their
// buffer when the library reports it too small.
//
// The library is looked for, in this order, at the path in the environment variable
// NV_SAPNWRFC_LIBRARY, at the path in the registry value "SapNwRfcLibrary" of
// HKLM "SOFTWARE\norvik\System\", and as "libsapnwrfc.so" through the system's search.
#pragma once

#include "foundation/nvBase.h"
#include "foundation/nvTypes.h"
#include "net/nvSAPNetWeaverApiTypes.h"
#include "platform/nvProcessState.h"

#include <functional>
#include <vector>

namespace nv {

// The entry points the system calls, typed; empty until the library is loaded (and empty for
// a name the library does not export).
struct TnvRfcEntryPoints {
    Rfc_Connection_Handle (*RfcOpenConnection)(const Rfc_Connection_Parameter *, unsigned,
                                               Rfc_Error_Info *);
    Rfc_Rc (*RfcCloseConnection)(Rfc_Connection_Handle, Rfc_Error_Info *);
    Rfc_Function_Desc_Handle (*RfcGetFunctionDesc)(Rfc_Connection_Handle, const SAP_UC *,
                                                   Rfc_Error_Info *);
    Rfc_Data_Container_Handle (*RfcCreateFunction)(Rfc_Function_Desc_Handle, Rfc_Error_Info *);
    Rfc_Rc (*RfcGetParameterCount)(Rfc_Function_Desc_Handle, unsigned *, Rfc_Error_Info *);
    Rfc_Rc (*RfcGetParameterDescByIndex)(Rfc_Function_Desc_Handle, unsigned, Rfc_Parameter_Desc *,
                                         Rfc_Error_Info *);
    Rfc_Rc (*RfcInvoke)(Rfc_Connection_Handle, Rfc_Data_Container_Handle, Rfc_Error_Info *);
    Rfc_Rc (*RfcDestroyFunction)(Rfc_Data_Container_Handle, Rfc_Error_Info *);
    Rfc_Rc (*RfcGetStructure)(Rfc_Data_Container_Handle, const SAP_UC *,
                              Rfc_Data_Container_Handle *, Rfc_Error_Info *);
    Rfc_Rc (*RfcGetTable)(Rfc_Data_Container_Handle, const SAP_UC *, Rfc_Data_Container_Handle *,
                          Rfc_Error_Info *);
    Rfc_Type_Desc_Handle (*RfcDescribeType)(Rfc_Data_Container_Handle, Rfc_Error_Info *);
    Rfc_Rc (*RfcGetFieldCount)(Rfc_Type_Desc_Handle, unsigned *, Rfc_Error_Info *);
    Rfc_Rc (*RfcGetFieldDescByIndex)(Rfc_Type_Desc_Handle, unsigned, Rfc_Field_Desc *,
                                     Rfc_Error_Info *);
    Rfc_Rc (*RfcSetString)(Rfc_Data_Container_Handle, const SAP_UC *, const SAP_UC *, unsigned,
                           Rfc_Error_Info *);
    Rfc_Rc (*RfcSetBytes)(Rfc_Data_Container_Handle, const SAP_UC *, const SAP_RAW *, unsigned,
                          Rfc_Error_Info *);
    Rfc_Rc (*RfcGetString)(Rfc_Data_Container_Handle, const SAP_UC *, SAP_UC *, unsigned,
                           unsigned *, Rfc_Error_Info *);
    Rfc_Rc (*RfcGetStringByIndex)(Rfc_Data_Container_Handle, unsigned, SAP_UC *, unsigned,
                                  unsigned *, Rfc_Error_Info *);
    Rfc_Rc (*RfcGetStructureIntoCharBuffer)(Rfc_Data_Container_Handle, SAP_UC *, unsigned,
                                            Rfc_Error_Info *);
    Rfc_Data_Container_Handle (*RfcAppendNewRow)(Rfc_Data_Container_Handle, Rfc_Error_Info *);
    Rfc_Rc (*RfcGetRowCount)(Rfc_Data_Container_Handle, unsigned *, Rfc_Error_Info *);
    Rfc_Rc (*RfcMoveTo)(Rfc_Data_Container_Handle, unsigned, Rfc_Error_Info *);
};

class TnvNetWeaverAPI {
public:
    // Makes sure the library is loaded; raises "netweaver api init failed" when it cannot be.
    TnvNetWeaverAPI();
    // The library stays loaded.
    ~TnvNetWeaverAPI() = default;
    TnvNetWeaverAPI(const TnvNetWeaverAPI &) = delete;
    TnvNetWeaverAPI &operator=(const TnvNetWeaverAPI &) = delete;

    // Raises (class Exception) "<return code name> - <message>" when AErrorInfo.code is not 0.
    static void CheckError(const Rfc_Error_Info &AErrorInfo);

    // The named field or parameter as text: a buffer of 2050 characters, one retry with the
    // reported length + 1 when it was too small. Returns the code of the last call and leaves
    // AErrorInfo filled by it.
    Rfc_Rc RfcGetString2(Rfc_Data_Container_Handle ADataHandle, const SAP_UC *AName,
                         String &AString, Rfc_Error_Info *AErrorInfo);
    Rfc_Rc RfcGetStringByIndex2(Rfc_Data_Container_Handle ADataHandle, int32_t AIndex,
                                String &AString, Rfc_Error_Info *AErrorInfo);
    // The whole structure as characters; the buffer grows by 2050 while it is too small.
    Rfc_Rc RfcGetStructureIntoCharBuffer2(Rfc_Data_Container_Handle ADataHandle, String &AString,
                                          Rfc_Error_Info *AErrorInfo);

    // The typed entry points (valid once an object has been created).
    const TnvRfcEntryPoints &Api() const noexcept;
    // Raises when the entry point fn (named name) is missing from the library.
    template <class F> static F Need(F fn, const char *name) {
        if (!fn)
            missingEntryPoint(name);
        return fn;
    }

    // Where load failures are logged (NetSeams().SapLog, net/nvNetSeams.h); unset, standard
    // error. Installs Handler and returns the one set before; the program sets the run's
    // console tools for the run's scope (LogHandlerScope).
    using TLogHandler = std::function<void(TnvLogInfoType, const String &)>;
    static TLogHandler SetLogHandler(TLogHandler Handler);
    using LogHandlerScope = ScopedProcessState<TLogHandler, &SetLogHandler>;
    // How many times the library was actually loaded in this process (at most once).
    static int LoadCount() noexcept;

private:
    [[noreturn]] static void missingEntryPoint(const char *name);
    // Scratch buffer of the getters, kept between calls so that reading many values does not
    // allocate each time.
    std::vector<SAP_UC> FBuffer;
};

// Clears AErrorInfo to success.
void ClearRfcError(Rfc_Error_Info &AErrorInfo) noexcept;

} // namespace nv
