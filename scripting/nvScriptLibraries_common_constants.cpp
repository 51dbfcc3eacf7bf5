// Global script constants and the variable HTTPTIMEOUT.
#include "foundation/nvTypes.h"
#include "scripting/nvScriptLibraries.h"
#include "scripting/nvScriptLibraries_common_internal.h"

namespace nv::common_functions {

namespace {

struct IntConstant {
    const char16_t *Name;
    int32_t Value;
};

void addInts(Library &Lib, std::initializer_list<IntConstant> list) {
    for (const IntConstant &c : list)
        Lib.AddConstant(c.Name, Variant(c.Value));
}

} // namespace

void addConstants(Library &Lib) {
    // Registry roots.
    addInts(Lib, {{u"HKEY_CLASSES_ROOT", 1},
                  {u"HKEY_LOCAL_MACHINE", 2},
                  {u"HKEY_CURRENT_USER", 4},
                  {u"HKEY_USERS", 8},
                  {u"HKEY_CURRENT_CONFIG", 15}});
    // Line breaks and markup.
    Lib.AddConstant(u"LFCR", Variant(u"\r\n"));
    Lib.AddConstant(u"CRLF", Variant(u"\r\n"));
    Lib.AddConstant(u"LF", Variant(u"\n"));
    Lib.AddConstant(u"CR", Variant(u"\r"));
    Lib.AddConstant(u"BR", Variant(u"<br>"));
    // Window show states.
    addInts(Lib, {{u"SW_SHOW", 5},
                  {u"SW_HIDE", 0},
                  {u"SW_MAXIMIZE", 3},
                  {u"SW_MINIMIZE", 6},
                  {u"SW_RESTORE", 9},
                  {u"SW_SHOWDEFAULT", 10},
                  {u"SW_SHOWMINIMIZED", 2},
                  {u"SW_SHOWNA", 8},
                  {u"SW_SHOWNOACTIVATE", 4},
                  {u"SW_SHOWNORMAL", 1}});
    // File attributes and the age modes of GetFileList.
    addInts(Lib, {{u"FAREADONLY", 1},
                  {u"FAHIDDEN", 2},
                  {u"FASYSFILE", 4},
                  {u"FAVOLUMEID", 8},
                  {u"FADIRECTORY", 16},
                  {u"FAARCHIVE", 32},
                  {u"FAANYFILE", 511},
                  {u"FAOLDER", 1},
                  {u"FAYOUNGER", 0}});
    // The date and time formats of the process's format settings, as 8-bit text.
    Lib.AddConstant(u"SHORTDATEFORMAT", ansiResult(GetShortDateFormatStr()));
    Lib.AddConstant(u"LONGDATEFORMAT", ansiResult(GetLongDateFormatStr()));
    Lib.AddConstant(u"SHORTTIMEFORMAT", ansiResult(GetShortTimeFormatStr()));
    Lib.AddConstant(u"LONGTIMEFORMAT", ansiResult(GetLongTimeFormatStr()));
    // Path length.
    addInts(Lib, {{u"MAXPATH", 4096}});
    // Rounding modes.
    addInts(Lib, {{u"RMNEAREST", 0}, {u"RMDOWN", 1}, {u"RMUP", 2}, {u"RMTRUNCATE", 3}});
    // Transports of the remote query client.
    addInts(Lib, {{u"nvCOM_HTTPINDY", 0}, {u"nvCOM_HTTPWININET", 1}});
    // Encodings.
    addInts(Lib, {{u"nvENC_None", 0},
                  {u"nvENC_Base64", 1},
                  {u"nvENC_Strong", 2},
                  {u"nvENC_Mega", 3},
                  {u"nvENC_DCW", 4},
                  {u"nvENC_Service", 5},
                  {u"nvENC_Internal", 6}});
    // Queue states.
    addInts(Lib, {{u"nvQS_Import", 0},
                  {u"nvQS_Idle", 1},
                  {u"nvQS_Export", 2},
                  {u"nvQS_Error", 3},
                  {u"nvQS_Warning", 4},
                  {u"nvQS_Processing", 5},
                  {u"nvQS_OnHold", 6},
                  {u"nvQS_PostScript", 7},
                  {u"nvQS_PreScript", 8},
                  {u"nvQS_Unknown", 9}});
    // Queue tasks.
    addInts(Lib,
            {{u"nvQT_Export", 0}, {u"nvQT_Pluvex", 1}, {u"nvQT_Unknown", 2}, {u"nvQT_Move", 3}});
    // Transfer modes.
    addInts(Lib, {{u"nvTM_Move", 1}, {u"nvTM_Copy", 0}});
    // Log types (no constant for the unknown type).
    addInts(Lib, {{u"nvLog_Info", 0},     {u"nvLog_Error", 1},    {u"nvLog_Warning", 2},
                  {u"nvLog_Success", 3},  {u"nvLog_Debug", 4},    {u"nvLog_Trace", 5},
                  {u"nvLog_Process", 6},  {u"nvLog_Startup", 7},  {u"nvLog_Shutdown", 8},
                  {u"nvLog_Critical", 9}, {u"nvLog_Note", 10},    {u"nvLog_User", 11},
                  {u"nvLog_Verify", 12},  {u"nvLog_Create", 13},  {u"nvLog_Modify", 14},
                  {u"nvLog_Delete", 15},  {u"nvLog_Input", 16},   {u"nvLog_Blob", 17},
                  {u"nvLog_Meta", 18},    {u"nvLog_Subject", 19}, {u"nvLog_Register", 20},
                  {u"nvLog_Import", 21},  {u"nvLog_Export", 22}});
    // HTTP commands (nvHC_None, 1, has no constant).
    addInts(Lib, {{u"nvHC_Unknown", 0},   {u"nvHC_Head", 2},       {u"nvHC_Get", 3},
                  {u"nvHC_Post", 4},      {u"nvHC_Delete", 5},     {u"nvHC_Put", 6},
                  {u"nvHC_Trace", 7},     {u"nvHC_Option", 8},     {u"nvHC_Options", 9},
                  {u"nvHC_Patch", 10},    {u"nvHC_Copy", 11},      {u"nvHC_Lock", 12},
                  {u"nvHC_Unlock", 13},   {u"nvHC_Mkcol", 14},     {u"nvHC_Move", 15},
                  {u"nvHC_Propfind", 16}, {u"nvHC_Proppatch", 17}, {u"nvHC_Link", 18},
                  {u"nvHC_Unlink", 19},   {u"nvHC_Purge", 20},     {u"nvHC_View", 21}});
    // Length units.
    addInts(Lib, {{u"nvLU_Pixel", 0}, {u"nvLU_Twips", 1}});
    // HTTP authentication types.
    addInts(Lib, {{u"nvHAT_None", 0}, {u"nvHAT_Basic", 1}, {u"nvHAT_Bearer", 2}});
    // HTTP engines.
    addInts(Lib,
            {{u"nvHTTPEngine_Indy", 0}, {u"nvHTTPEngine_WinInet", 1}, {u"nvHTTPEngine_System", 2}});
    // One value for the whole process: every engine reads and assigns the same storage.
    Lib.AddVariable(
        u"HTTPTIMEOUT",
        [](CallContext &ctx) {
            ctx.ReturnOutputArg(Variant(TnvCommonScriptFunctions::HTTPTIMEOUT()));
        },
        [](CallContext &ctx) {
            TnvCommonScriptFunctions::SetHTTPTIMEOUT(ctx.GetInputArgAsInteger(0));
        });
    // Name formats of GetUserNameEx.
    addInts(Lib, {{u"WUFT_NAME_UNKNOWN", 0},
                  {u"WUFT_NAME_FULLYQUALIFIEDDN", 1},
                  {u"WUFT_NAME_SAMCOMPATIBLE", 2},
                  {u"WUFT_NAME_DISPLAY", 3},
                  {u"WUFT_NAME_UNIQUEID", 6},
                  {u"WUFT_CNAME_ANONICAL", 7},
                  {u"WUFT_NAME_USERPRINCIPAL", 8},
                  {u"WUFT_NAME_CANONICALEX", 9},
                  {u"WUFT_NAME_SERVICEPRINCIPAL", 10},
                  {u"WUFT_UNKNOWN", 0},
                  {u"WUFT_FULLYQUALIFIEDDN", 1},
                  {u"WUFT_SAMCOMPATIBLE", 2},
                  {u"WUFT_DISPLAY", 3},
                  {u"WUFT_UNIQUEID", 6},
                  {u"WUFT_CANONICAL", 7},
                  {u"WUFT_USERPRINCIPAL", 8},
                  {u"WUFT_CANONICALEX", 9},
                  {u"WUFT_SERVICEPRINCIPAL", 10},
                  {u"WUFT_DNSDOMAINNAME", 11}});
    // Computer-name formats of GetComputerNameEx.
    addInts(Lib, {{u"WCFT_NETBIOS", 0},
                  {u"WCFT_DNSHOSTNAME", 1},
                  {u"WCFT_DNSDOMAIN", 2},
                  {u"WCFT_DNSFULLQUALIFIED", 3},
                  {u"WCFT_PHYSICALNETBIOS", 4},
                  {u"WCFT_PHYSICALDNSHOSTNAME", 5},
                  {u"WCFT_PHYSICALDNSDOMAIN", 6},
                  {u"WCFT_PHYSICALDNSFULLQUALIFIED", 7},
                  {u"WCFT_MAX", 8}});
    // Message-box styles.
    addInts(Lib, {{u"MB_ICONINFORMATION", 64},
                  {u"MB_ICONQUESTION", 32},
                  {u"MB_ICONSTOP", 16},
                  {u"MB_ICONWARNING", 48},
                  {u"MB_OK", 0},
                  {u"MB_OKCANCEL", 1},
                  {u"MB_YESNOCANCEL", 3},
                  {u"MB_YESNO", 4},
                  {u"MB_RETRYCANCEL", 5},
                  {u"MB_HELP", 16384}});
    // Cursors.
    addInts(Lib, {{u"crHourGlass", -11}, {u"crDefault", 0}});
    // Variant type codes.
    addInts(Lib, {{u"varEmpty", 0},       {u"varNull", 1},     {u"varSmallint", 2},
                  {u"varInteger", 3},     {u"varSingle", 4},   {u"varDouble", 5},
                  {u"varCurrency", 6},    {u"varDate", 7},     {u"varOleStr", 8},
                  {u"varDispatch", 9},    {u"varError", 10},   {u"varBoolean", 11},
                  {u"varVariant", 12},    {u"varUnknown", 13}, {u"varShortInt", 16},
                  {u"varByte", 17},       {u"varWord", 18},    {u"varLongWord", 19},
                  {u"varInt64", 20},      {u"varUInt64", 21},  {u"varStrArg", 72},
                  {u"varString", 256},    {u"varAny", 257},    {u"varUString", 258},
                  {u"varTypeMask", 4095}, {u"varArray", 8192}, {u"varByRef", 16384}});
    // Variant-record kinds of open arrays.
    addInts(Lib, {{u"vtInteger", 0},
                  {u"vtBoolean", 1},
                  {u"vtChar", 2},
                  {u"vtExtended", 3},
                  {u"vtString", 4},
                  {u"vtPointer", 5},
                  {u"vtPChar", 6},
                  {u"vtObject", 7},
                  {u"vtClass", 8},
                  {u"vtWideChar", 9},
                  {u"vtPWideChar", 10},
                  {u"vtAnsiString", 11},
                  {u"vtCurrency", 12},
                  {u"vtVariant", 13},
                  {u"vtInterface", 14},
                  {u"vtWideString", 15},
                  {u"vtInt64", 16},
                  {u"vtUnicodeString", 17}});
}

} // namespace nv::common_functions
