// The RFC client and the script-facing connection, function and table-read classes.
#include "foundation/nvConversion.h"
#include "foundation/nvDateTime.h"
#include "foundation/nvExceptions.h"
#include "foundation/nvTypes.h"
#include "foundation/nvUnicode.h"
#include "net/nvSAPEvo3.h"

namespace nv {

namespace {

// Owns the error struct that the RFC calls fill in. The overloaded & returns a pointer to the
// inner struct, so &err can be passed straight to the C API; std::addressof is needed to get the
// address of the wrapper itself. The constructor clears the struct, and check() hands it to
// CheckError, which is how a failed call becomes an exception here.
struct ErrorRecord {
    Rfc_Error_Info info;
    ErrorRecord() { ClearRfcError(info); }
    Rfc_Error_Info *operator&() { return &info; }
    void check() const { TnvNetWeaverAPI::CheckError(info); }
};

// This has to be a macro because #name turns the entry point into text. Need then receives both
// the function pointer and its name from a single mention at the call site.
#define NV_RFC(api, name) TnvNetWeaverAPI::Need((api).name, #name)

} // namespace

// ---- TnvNWSapClient --------------------------------------------------------------------------

TnvNWSapClient::TnvNWSapClient() : FNetWeaverAPI(std::make_unique<TnvNetWeaverAPI>()) {}

// Logs on with the stored parameters and keeps the handle for the later calls. GetFunctionInfo and
// CallFunction both pass that handle to the library, so this must succeed before either of them
// runs.
void TnvNWSapClient::OpenConnection() {
    const auto &api = FNetWeaverAPI->Api();
    ErrorRecord err;
    Rfc_Connection_Parameter *pairs = FSAPConnectionParameter.GetRfcConnectionParameters();
    FConnectionHandle = NV_RFC(api, RfcOpenConnection)(
        pairs, TnvSAPConnectionParameter::GetRfcConnectionParametersCount(), &err);
    // The handle is reset before check() can throw, so after a failed logon CloseConnection sees
    // null and does nothing.
    if (err.info.code != Rfc_Ok)
        FConnectionHandle = nullptr;
    err.check();
}

// Does nothing without a handle, which lets the destructors of TnvSapFunction and TnvSapReadTable
// call it even if no connection was ever opened.
void TnvNWSapClient::CloseConnection() {
    if (!FConnectionHandle)
        return;
    ErrorRecord err;
    NV_RFC(FNetWeaverAPI->Api(), RfcCloseConnection)(FConnectionHandle, &err);
    err.check();
    FConnectionHandle = nullptr;
}

// Copies the field descriptions of one structure or table parameter into the matching entry of
// target. The probe must be a function object made from the same description as desc, because the
// container is looked up in it by parameter name.
void TnvNWSapClient::describeColumns(Rfc_Data_Container_Handle probe,
                                     const Rfc_Parameter_Desc &desc, TnvSapFunctionData &target) {
    const auto &api = FNetWeaverAPI->Api();
    const String name = RfcNameOf(desc.name);
    ErrorRecord err;
    Rfc_Data_Container_Handle h = nullptr;
    // A structure and a table are fetched by different calls and kept in different maps of the
    // target, but both yield a container handle. RfcDescribeType accepts either one, so the field
    // loop below serves both cases.
    const bool isStructure = desc.type == RfcType_Structure;
    if (isStructure)
        NV_RFC(api, RfcGetStructure)(probe, name.c_str(), &h, &err);
    else
        NV_RFC(api, RfcGetTable)(probe, name.c_str(), &h, &err);
    err.check();
    ErrorRecord ignored;
    Rfc_Type_Desc_Handle type = NV_RFC(api, RfcDescribeType)(h, &ignored);
    unsigned count = 0;
    NV_RFC(api, RfcGetFieldCount)(type, &count, &ignored);
    TnvSapTable *t = isStructure ? target.GetStructure(name) : target.GetTable(name);
    for (unsigned i = 0; i < count; ++i) {
        Rfc_Field_Desc fd{};
        NV_RFC(api, RfcGetFieldDescByIndex)(type, i, &fd, &err);
        err.check();
        // Add updates a column that already has this name instead of appending a second one.
        // Columns the caller filled beforehand keep their position and so still match their cells.
        t->Columns().Add(RfcNameOf(fd.name), fd);
    }
}

// Fetches the description of FFunctionName and sorts its parameters into request and response, so
// CallFunction knows what to send and what to read back. Imports go to ARequest and exports to
// AResponse, while changing and tables parameters go to both. It needs an open connection, and it
// must run before CallFunction, which creates its function object from FFunctionDescHandle.
void TnvNWSapClient::GetFunctionInfo(TnvSapFunctionData &ARequest, TnvSapFunctionData &AResponse) {
    const auto &api = FNetWeaverAPI->Api();
    ErrorRecord err;
    FFunctionDescHandle =
        NV_RFC(api, RfcGetFunctionDesc)(FConnectionHandle, FFunctionName.c_str(), &err);
    err.check();
    // The probe is never invoked. It exists because the structure and table containers, from which
    // the column lists are read, can be obtained only from a function object.
    Rfc_Data_Container_Handle probe = NV_RFC(api, RfcCreateFunction)(FFunctionDescHandle, &err);
    err.check();
    // Uses an error record of its own and never checks it, so a failing cleanup cannot replace the
    // exception that is already on its way out.
    auto destroyProbe = [&] {
        ErrorRecord ignored;
        NV_RFC(api, RfcDestroyFunction)(probe, &ignored);
    };
    try {
        unsigned count = 0;
        NV_RFC(api, RfcGetParameterCount)(FFunctionDescHandle, &count, &err);
        err.check();
        for (unsigned i = 0; i < count; ++i) {
            Rfc_Parameter_Desc pd{};
            NV_RFC(api, RfcGetParameterDescByIndex)(FFunctionDescHandle, i, &pd, &err);
            err.check();
            const String name = RfcNameOf(pd.name);
            switch (pd.direction) {
            case Rfc_Import:
            case Rfc_Export: {
                // Structures and tables become entries with columns, while scalars keep just their
                // description. SetDescription leaves a stored value alone, so parameters the
                // caller set before the call survive this step.
                TnvSapFunctionData &target = pd.direction == Rfc_Import ? ARequest : AResponse;
                if (pd.type == RfcType_Structure || pd.type == RfcType_Table)
                    describeColumns(probe, pd, target);
                else
                    target.Parameters().SetDescription(name, pd);
                break;
            }
            case Rfc_Changing:
                ARequest.Parameters().SetDescription(name, pd);
                AResponse.Parameters().SetDescription(name, pd);
                break;
            // A tables parameter travels both ways, so request and response each get the same
            // columns. The entries are created by GetTable inside the field loop, so a table
            // without fields creates none.
            case Rfc_Tables: {
                Rfc_Data_Container_Handle h = nullptr;
                NV_RFC(api, RfcGetTable)(probe, name.c_str(), &h, &err);
                err.check();
                Rfc_Type_Desc_Handle type = NV_RFC(api, RfcDescribeType)(h, &err);
                err.check();
                unsigned fields = 0;
                NV_RFC(api, RfcGetFieldCount)(type, &fields, &err);
                err.check();
                for (unsigned f = 0; f < fields; ++f) {
                    Rfc_Field_Desc fd{};
                    NV_RFC(api, RfcGetFieldDescByIndex)(type, f, &fd, &err);
                    err.check();
                    ARequest.GetTable(name)->Columns().Add(RfcNameOf(fd.name), fd);
                    AResponse.GetTable(name)->Columns().Add(RfcNameOf(fd.name), fd);
                }
                break;
            }
            default:
                break;
            }
        }
    } catch (...) {
        destroyProbe();
        // Rethrows the original exception with its type intact, after the probe has been released.
        throw;
    }
    destroyProbe();
}

// Writes one row of the table into an RFC container, column by column. For a structure the handle
// is the structure itself. For a table the values land in the current row, so the caller must
// position the table first.
void TnvNWSapClient::writeCells(Rfc_Data_Container_Handle handle, TnvSapTable &table,
                                uint32_t row) {
    const auto &api = FNetWeaverAPI->Api();
    ErrorRecord err;
    const int32_t cols = table.GetColCount();
    for (int32_t j = 0; j < cols; ++j) {
        const TnvSapTableColumn *col = table.Columns().GetColumn(Variant(j));
        // GetCell grows a row that is too short, so a cell the caller never set is read as an
        // empty Variant instead of failing.
        const Variant value = table.GetCell(Variant(j), int32_t(row));
        // Byte fields are sent as raw bytes with an explicit length, so zero bytes inside the data
        // are kept. A value that is not a string is turned into text first, and the bytes of that
        // text are sent.
        if (col->FieldDesc.type == RfcType_Byte) {
            const AnsiString bytes = value.IsString() ? value.Deref().AsAnsiString()
                                                      : StringToAnsi(TnvTypes::VarToStr(value));
            NV_RFC(api, RfcSetBytes)
            (handle, col->Name.c_str(), reinterpret_cast<const SAP_RAW *>(bytes.data()),
             unsigned(bytes.size()), &err);
            err.check();
        } else {
            const String s = TnvSapHelper::VarToSapStr(value);
            // An empty text is not sent, so the field keeps the initial value it got when the
            // container was created.
            if (s.empty())
                continue;
            NV_RFC(api, RfcSetString)
            (handle, col->Name.c_str(), s.c_str(), unsigned(s.size()), &err);
            err.check();
        }
    }
}

// Reads the current row of an RFC container into the given row of the table, which must already
// exist. Each field is fetched as text and then converted by the type of its column.
void TnvNWSapClient::readCells(Rfc_Data_Container_Handle handle, TnvSapTable &table, uint32_t row,
                               bool setTypes) {
    ErrorRecord err;
    const int32_t cols = table.GetColCount();
    std::vector<Variant> &cells = table.Row(row);
    // SetRowCount returns early when the count is unchanged, so a row can still be shorter than
    // the column list. Without this resize the indexed writes below could run past its end.
    if (cells.size() < size_t(cols))
        cells.resize(size_t(cols));
    String text;
    for (int32_t j = 0; j < cols; ++j) {
        TnvSapTableColumn *col = table.Columns().GetColumn(Variant(j));
        FNetWeaverAPI->RfcGetString2(handle, col->Name.c_str(), text, &err.info);
        err.check();
        // The type is set before the conversion on the next line uses it. For a table,
        // CallFunction asks for this on row 0 only, and later rows reuse the stored type.
        if (setTypes)
            col->VarType = TnvNwSapHelper::GetVarTypeFromNwSapClientType(col->FieldDesc.type);
        cells[size_t(j)] = TnvSapHelper::SapStrToVar(text, col->VarType, col->FieldDesc.type);
    }
}

// Runs one call in a fixed order: create the function object, fill in parameters, structures and
// tables, invoke it, then read the results back into AResponse. The column lists and descriptions
// must already be in place from GetFunctionInfo. The function object lives only for this call and
// is destroyed on success and on failure.
void TnvNWSapClient::CallFunction(TnvSapFunctionData &ARequest, TnvSapFunctionData &AResponse) {
    const auto &api = FNetWeaverAPI->Api();
    ErrorRecord err;
    FFunctionHandle = NV_RFC(api, RfcCreateFunction)(FFunctionDescHandle, &err);
    err.check();
    Rfc_Data_Container_Handle fn = FFunctionHandle;
    try {
        // Import parameters: only those the function described as imports.
        for (const auto &[name, p] : ARequest.Parameters().Items()) {
            if (p.Description.direction != Rfc_Import)
                continue;
            const String s = TnvSapHelper::VarToSapStr(p.Value);
            // Skipping empty values leaves the import as the new function object holds it, instead
            // of setting it to an empty text.
            if (s.empty())
                continue;
            // The name sent comes from the RFC description and not from the key under which the
            // caller stored the value.
            const String rfcName = RfcNameOf(p.Description.name);
            NV_RFC(api, RfcSetString)(fn, rfcName.c_str(), s.c_str(), unsigned(s.size()), &err);
            err.check();
        }
        for (const auto &[name, table] : ARequest.Structures()) {
            Rfc_Data_Container_Handle h = nullptr;
            NV_RFC(api, RfcGetStructure)(fn, name.c_str(), &h, &err);
            err.check();
            // A structure is held as a table with exactly one row. This creates the row if the
            // caller set nothing and drops any rows after the first.
            table->SetRowCount(1);
            writeCells(h, *table, 0);
        }
        for (const auto &[name, table] : ARequest.Tables()) {
            Rfc_Data_Container_Handle h = nullptr;
            NV_RFC(api, RfcGetTable)(fn, name.c_str(), &h, &err);
            err.check();
            for (uint32_t i = 0; i < table->GetRowCount(); ++i) {
                // The appended row becomes the current one, and that is the row writeCells fills
                // through the table handle.
                NV_RFC(api, RfcAppendNewRow)(h, &err);
                err.check();
                writeCells(h, *table, i);
            }
        }
        // Everything above only fills local containers. The server sees the data here, and the
        // result containers hold its answer only once this has succeeded.
        NV_RFC(api, RfcInvoke)(FConnectionHandle, fn, &err);
        err.check();

        String text;
        for (const auto &[name, p] : AResponse.Parameters().Items()) {
            const RfcType t = p.Description.type;
            // Structures and tables are skipped because they have no single text value; the two
            // loops below read them through their own containers. ABAP objects are not read at
            // all.
            if (p.Description.direction != Rfc_Export || t == RfcType_Structure ||
                t == RfcType_Table || t == RfcType_AbapObject)
                continue;
            FNetWeaverAPI->RfcGetString2(fn, name.c_str(), text, &err.info);
            err.check();
            AResponse.Parameters().SetParam(
                name, TnvSapHelper::SapStrToVar(
                          text, TnvNwSapHelper::GetVarTypeFromNwSapClientType(t), t));
        }
        for (const auto &[name, table] : AResponse.Structures()) {
            Rfc_Data_Container_Handle h = nullptr;
            NV_RFC(api, RfcGetStructure)(fn, name.c_str(), &h, &err);
            err.check();
            table->SetRowCount(1);
            readCells(h, *table, 0, true);
        }
        for (const auto &[name, table] : AResponse.Tables()) {
            Rfc_Data_Container_Handle h = nullptr;
            NV_RFC(api, RfcGetTable)(fn, name.c_str(), &h, &err);
            err.check();
            unsigned rows = 0;
            NV_RFC(api, RfcGetRowCount)(h, &rows, &err);
            err.check();
            // Gives the table the server's row count up front, so readCells finds each row in
            // place. A count of 0 leaves the table empty, and the loop does not run.
            table->SetRowCount(rows);
            for (unsigned i = 0; i < rows; ++i) {
                // RfcGetString2 reads from the current row of the table, so the cursor has to move
                // before each readCells call.
                NV_RFC(api, RfcMoveTo)(h, i, &err);
                err.check();
                readCells(h, *table, i, i == 0);
            }
        }
    } catch (...) {
        // The function object is released even when a step above failed. The cleanup's own error
        // is ignored so that the first one reaches the caller.
        ErrorRecord ignored;
        NV_RFC(api, RfcDestroyFunction)(fn, &ignored);
        FFunctionHandle = nullptr;
        throw;
    }
    ErrorRecord ignored;
    NV_RFC(api, RfcDestroyFunction)(fn, &ignored);
    FFunctionHandle = nullptr;
}

// ---- TnvSapConnection / TnvSapFunction / TnvSapReadTable -------------------------------------

bool TnvSapConnection::Test(String &AResponseMessage) {
    AResponseMessage.clear();
    std::unique_ptr<TnvNWSapClient> client;
    bool ok = false;
    try {
        client = std::make_unique<TnvNWSapClient>();
        client->SetSAPConnectionParameter(FSAPConnectionParameter);
        client->OpenConnection();
        ok = true;
    } catch (const Exception &e) {
        AResponseMessage = e.Message();
    }
    // After a failed logon the handle is null, so the close is tried only for a connection that
    // was really opened. A close that fails also turns the result into false.
    if (client && client->Connected()) {
        try {
            client->CloseConnection();
        } catch (const Exception &e) {
            if (ok)
                AResponseMessage = e.Message();
            ok = false;
        }
    }
    return ok;
}

// Keeps a pointer to the connection and opens nothing yet. The parameters are read from it when
// Execute first needs a logon, so the connection must still exist then.
TnvSapFunction::TnvSapFunction(TnvSapConnection *AConnection)
    : FSapConnection(AConnection), FSapClient(std::make_unique<TnvNWSapClient>()) {}

TnvSapFunction::~TnvSapFunction() {
    try {
        FSapClient->CloseConnection();
    } catch (const std::exception &) {
        // A failed close at destruction has no one to report to.
    }
}

// Logs on if needed, then describes and calls the function. The response is emptied first, while
// the request keeps the caller's values and just gains descriptions and columns. It returns true
// or throws, so false never comes back. The connection stays open for the next call.
bool TnvSapFunction::Execute(const String &AFunctionName, TnvSapFunctionData &ARequest,
                             TnvSapFunctionData &AResponse) {
    AResponse.Clear();
    if (!FSapClient->Connected()) {
        FSapClient->SetSAPConnectionParameter(FSapConnection->SAPConnectionParameter());
        FSapClient->OpenConnection();
    }
    // The order matters: GetFunctionInfo looks up the name set here, and CallFunction uses the
    // description which that lookup stored.
    FSapClient->SetFunctionName(AFunctionName);
    FSapClient->GetFunctionInfo(ARequest, AResponse);
    FSapClient->CallFunction(ARequest, AResponse);
    return true;
}

TnvSapReadTable::TnvSapReadTable(TnvSapConnection *AConnection)
    : FSapConnection(AConnection), FSapClient(std::make_unique<TnvNWSapClient>()) {}

TnvSapReadTable::~TnvSapReadTable() {
    // A destructor is noexcept by default, so an exception leaving it would end the program.
    try {
        FSapClient->CloseConnection();
    } catch (const std::exception &) {
    }
}

// Cuts a condition into rows of at most Width characters, at blanks where possible. With Width 5,
// "AB CD EF" gives "AB CD" and "EF": the blank at index 5 is found, and the next row starts at 6.
// Width must be above zero, since a cut without a blank advances by exactly Width. An empty query
// gives no rows.
std::vector<String> SplitSapOptions(const String &AQuery, size_t Width) {
    std::vector<String> rows;
    size_t i = 0;
    const size_t n = AQuery.size();
    while (i < n) {
        if (n - i <= Width) {
            rows.push_back(AQuery.substr(i));
            break;
        }
        // The last blank within the next Width + 1 characters ends this row.
        size_t cut = AQuery.rfind(u' ', i + Width);
        // With no usable blank the text is cut hard after Width characters, so "ABCDEFG" at width
        // 3 gives "ABC", "DEF" and "G". A blank right at the start does not count, because cutting
        // there would produce an empty row.
        if (cut == String::npos || cut < i || cut == i) {
            rows.push_back(AQuery.substr(i, Width));
            i += Width;
            continue;
        }
        rows.push_back(AQuery.substr(i, cut - i));
        i = cut + 1; // the blank itself separates the rows
    }
    return rows;
}

namespace {

// Strips blanks and control characters, which are the codes below 33, from both ends and leaves
// inner ones alone. A text made up only of such characters becomes empty.
String trimControls(const String &s) {
    size_t b = 0, e = s.size();
    while (b < e && s[b] < 33)
        ++b;
    while (e > b && s[e - 1] < 33)
        --e;
    return s.substr(b, e - b);
}

} // namespace

// Reads a table through a function module that returns each record as one text line, then cuts the
// lines into typed cells. The FIELDS table of the response says where each field sits in the line
// and what type it has. A failed call throws, and by then the result table has already been
// emptied.
bool TnvSapReadTable::Query(const String &ATableName, const String &AQueryString,
                            const std::vector<String> &AFields, TnvSapTable &AResultTable,
                            int32_t AMaxResults, const String &AReadTableModule) {
    AResultTable.Clear();
    if (!FSapClient->Connected()) {
        FSapClient->SetSAPConnectionParameter(FSapConnection->SAPConnectionParameter());
        FSapClient->OpenConnection();
    }
    TnvSapFunctionData request, response;
    // This object has a client of its own, which logs on inside Execute and is closed when Query
    // returns.
    TnvSapFunction function(FSapConnection);
    request.SetParameter(u"QUERY_TABLE", Variant(ATableName));
    request.SetParameter(u"DELIMITER", Variant(u"|"));
    request.SetParameter(u"ROWCOUNT", Variant(int32_t(AMaxResults)));
    // The read-table module takes 72 characters per OPTIONS row.
    const std::vector<String> options = SplitSapOptions(AQueryString);
    for (size_t i = 0; i < options.size(); ++i)
        request.SetParameter(u"OPTIONS", u"TEXT", int32_t(i), Variant(options[i]));
    for (size_t i = 0; i < AFields.size(); ++i)
        request.SetParameter(u"FIELDS", u"FIELDNAME", int32_t(i), Variant(AFields[i]));
    function.Execute(AReadTableModule, request, response);

    // GetTable creates a missing entry, so neither pointer is null even if the module returned no
    // such table. Both point into response and are valid as long as it lives.
    TnvSapTable *data = response.GetTable(u"DATA");
    TnvSapTable *fields = response.GetTable(u"FIELDS");
    const uint32_t rows = data->GetRowCount();
    AResultTable.SetRowCount(rows);
    const int32_t waColumn = data->Columns().IndexOf(u"WA");
    // Using the column number spares a name search per row. If WA is missing, the name is used
    // instead, and GetCell throws for it as soon as there is a row to read.
    const Variant wa = waColumn >= 0 ? Variant(waColumn) : Variant(u"WA");
    // The WA texts once, not once per field.
    std::vector<String> lines(rows);
    for (uint32_t j = 0; j < rows; ++j)
        lines[j] = TnvTypes::VarToStr(data->GetCell(wa, int32_t(j)));
    const std::vector<String> dateFormat{u"yyyymmdd"}, timeFormat{u"hhnnss"};
    const uint32_t fieldCount = fields->GetRowCount();
    for (uint32_t i = 0; i < fieldCount; ++i) {
        const String name = TnvTypes::VarToStr(fields->GetCell(Variant(u"FIELDNAME"), int32_t(i)));
        const int64_t offset = TnvConversion::StrToInt(
            TnvTypes::VarToStr(fields->GetCell(Variant(u"OFFSET"), int32_t(i))), -1);
        const int64_t length = TnvConversion::StrToInt(
            TnvTypes::VarToStr(fields->GetCell(Variant(u"LENGTH"), int32_t(i))), -1);
        String type = TnvTypes::VarToStr(fields->GetCell(Variant(u"TYPE"), int32_t(i)));
        for (auto &c : type)
            if (c >= u'a' && c <= u'z')
                c = char16_t(c - 32);
        // The parsing is chosen by kind because varType alone is not enough: dates and times are
        // both stored as varDate but need different formats.
        int kind = 0;
        uint16_t varType = 0;
        if (type == u"B" || type == u"S" || type == u"I")
            kind = 1, varType = varInteger;
        else if (type == u"P" || type == u"F")
            kind = 2, varType = varDouble;
        else if (type == u"D")
            kind = 3, varType = varDate;
        else if (type == u"T")
            kind = 4, varType = varDate;
        else if (type == u"C" || type == u"N" || type == u"X")
            kind = 5, varType = varString;
        if (kind == 0)
            continue;
        for (uint32_t j = 0; j < rows; ++j) {
            String value;
            // A missing or unreadable offset or length, or an offset past the end of a shorter
            // line, gives an empty value instead of an error. With offset 4 and length 3,
            // "100|ABC" yields "ABC"; substr stops at the line end if less text is left.
            if (offset >= 0 && length > 0 && size_t(offset) < lines[j].size())
                value = lines[j].substr(size_t(offset), size_t(length));
            value = trimControls(value);
            // The column is added together with the first row, so a query without rows leaves the
            // result without columns.
            if (j == 0)
                AResultTable.Columns().Add(name, varType);
            Variant cell;
            switch (kind) {
            case 1:
                cell = Variant(int64_t(TnvConversion::StrToInt(value, -1)));
                break;
            case 2:
                cell = Variant(TnvConversion::StrToFloat(value, false, 0));
                break;
            case 3:
                cell = Variant::FromDateTime(TnvDateTime::StrToDateExt(value, dateFormat, 0));
                break;
            case 4:
                cell = Variant::FromDateTime(TnvDateTime::StrToTimeExt(value, timeFormat, 0));
                break;
            default:
                cell = Variant(value);
                break;
            }
            AResultTable.SetCell(Variant(int32_t(i)), int32_t(j), cell);
        }
    }
    return true;
}

// ---- TnvSAP ----------------------------------------------------------------------------------

TnvSAP::TnvSAP(const String &SAPClient, const String &SAPAppServer, const String &SAPUser,
               const String &SAPPassword, int32_t SAPSysNumber, const String &SAPLanguage) {
    TnvSAPConnectionParameter p;
    p.Client = SAPClient;
    p.AsHost = SAPAppServer;
    p.User = SAPUser;
    p.Password = SAPPassword;
    // The number becomes plain decimal text without leading zeros, so 0 gives "0". CreateExt takes
    // this value as text and passes it on unchanged.
    p.SysNr = Utf8ToString(std::to_string(SAPSysNumber));
    p.Lang = SAPLanguage;
    init(p);
}

// Builds the object from the full set of logon fields, including message server, group and router.
// The caller owns the returned object and must delete it.
TnvSAP *TnvSAP::CreateExt(const String &SAPR3Name, const String &SAPClient,
                          const String &SAPSysNumber, const String &SAPAppServer,
                          const String &SAPMsgServer, const String &SAPGroupName,
                          const String &SAPRouter, const String &SAPUser, const String &SAPPassword,
                          const String &SAPLanguage) {
    TnvSAPConnectionParameter p;
    p.R3Name = SAPR3Name;
    p.Client = SAPClient;
    p.SysNr = SAPSysNumber;
    p.AsHost = SAPAppServer;
    p.MsHost = SAPMsgServer;
    p.Group = SAPGroupName;
    p.SapRouter = SAPRouter;
    p.User = SAPUser;
    p.Password = SAPPassword;
    p.Lang = SAPLanguage;
    return new TnvSAP(p);
}

TnvSAP::TnvSAP(const TnvSAPConnectionParameter &ASAPConnectionParameter) {
    init(ASAPConnectionParameter);
}

// The connection is created first because the other two objects keep a pointer to it.
void TnvSAP::init(const TnvSAPConnectionParameter &p) {
    FSapConnection = std::make_unique<TnvSapConnection>(p);
    FSapFunction = std::make_unique<TnvSapFunction>(FSapConnection.get());
    FSapReadTable = std::make_unique<TnvSapReadTable>(FSapConnection.get());
}

TnvSAP::~TnvSAP() {
    // The function object goes before the connection it points to. The read-table object goes
    // last, which works because its destructor uses its own client and not the connection.
    FSapFunction.reset();
    FSapConnection.reset();
    FSapReadTable.reset();
}

} // namespace nv
