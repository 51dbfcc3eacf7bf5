// SAP function calls and table reads for scripts: the data of a request or a response
// (TnvSapFunctionData with parameters, structures and tables), the conversions between
// Variants and the texts in which every value crosses the RFC library, the RFC client
// (TnvNWSapClient) and the script-facing classes TnvSAP, TnvSapConnection, TnvSapFunction and
// TnvSapReadTable.
#pragma once

#include "foundation/nvBase.h"
#include "foundation/nvGenerics.h"
#include "foundation/nvVariant.h"
#include "net/nvSAPNetWeaverApi.h"
#include "net/nvSAPNetWeaverApiTypes.h"

#include <map>
#include <memory>
#include <vector>

namespace nv {

namespace engine {
class Library;
}

// ---- Data classes ----------------------------------------------------------------------

class TnvSapTableColumn {
public:
    TnvSapTableColumn(const String &AName, uint16_t AVarType);
    TnvSapTableColumn(const String &AName, const Rfc_Field_Desc &AFieldDesc);

    String Name;
    uint16_t VarType = 13;
    Rfc_Field_Desc FieldDesc{};
};

class TnvSapTableColumns {
public:
    TnvSapTableColumns() = default;
    TnvSapTableColumns(const TnvSapTableColumns &other);
    TnvSapTableColumns &operator=(const TnvSapTableColumns &) = delete;

    // The column of that name gets the field description (its Variant type stays); otherwise
    // a new column (type 13) is appended.
    TnvSapTableColumn *Add(const String &AName, const Rfc_Field_Desc &AFieldDesc);
    // The column of that name gets the Variant type; otherwise a new column with it.
    TnvSapTableColumn *Add(const String &AName, uint16_t AVarType);
    int32_t Count() const noexcept { return int32_t(FColumns.size()); }
    // By position (an integer Variant) or by name (any other Variant's text); the cells of
    // the rows do not move.
    void Delete(const Variant &AItem);
    void Clear() { FColumns.clear(); }
    bool ContainsColumn(const String &AColumn) const { return IndexOf(AColumn) >= 0; }
    TnvSapTableColumn *GetColumn(const Variant &AItem) const;
    // The same, sharing ownership (a script's reference keeps a removed column alive).
    std::shared_ptr<TnvSapTableColumn> GetColumnShared(const Variant &AItem) const;
    // Puts Value (taken over) in place of the column; a column put in its own place stays.
    void SetColumn(const Variant &AItem, TnvSapTableColumn *Value);

    // Position of the first column of that exact name, or -1.
    int32_t IndexOf(StringView AName) const;

private:
    size_t positionOf(const Variant &AItem) const;
    std::vector<std::shared_ptr<TnvSapTableColumn>> FColumns;
};

class TnvSapTable {
public:
    TnvSapTable() = default;
    // A deep copy (columns and cells).
    TnvSapTable(const TnvSapTable &other);
    TnvSapTable &operator=(const TnvSapTable &) = delete;

    void Clear();
    // Appends the file as rows of 1024 bytes in the column "LINE" (type 256); raises
    // "loading file exception" when the file cannot be read.
    void LoadFromFile(const String &AFileName);
    // AColumn: a position (integer Variant) or a column name. Both grow the table to reach
    // the cell; SetCell adds a missing named column. A negative row raises.
    Variant GetCell(const Variant &AColumn, int32_t ARow);
    void SetCell(const Variant &AColumn, int32_t ARow, const Variant &Value);

    uint32_t GetRowCount() const noexcept { return uint32_t(FCells.size()); }
    void SetRowCount(uint32_t Value);
    int32_t GetColCount() const noexcept { return FColumns.Count(); }
    TnvSapTableColumns &Columns() noexcept { return FColumns; }
    const TnvSapTableColumns &Columns() const noexcept { return FColumns; }

    // Raw row access for readers that know the row exists (row < RowCount).
    std::vector<Variant> &Row(uint32_t ARow) { return FCells[ARow]; }

private:
    Variant &cell(const Variant &AColumn, int32_t ARow, const Variant *newColumnValue);
    TnvSapTableColumns FColumns;
    std::vector<std::vector<Variant>> FCells;
};

struct TnvNetWeaverParameter {
    Rfc_Parameter_Desc Description{};
    Variant Value;
};

class TnvSapParameters {
public:
    TnvSapParameters() : FItems(50) {}
    void Clear() { FItems.Clear(); }
    void Add(const String &AName, const Variant &AValue);
    void SetDescription(const String &AName, const Rfc_Parameter_Desc &ADescription);
    Variant GetParam(const String &AItem) const;
    void SetParam(const String &AItem, const Variant &AValue) { Add(AItem, AValue); }
    const TnvDictionary<String, TnvNetWeaverParameter> &Items() const noexcept { return FItems; }

private:
    TnvDictionary<String, TnvNetWeaverParameter> FItems;
};

class TnvSapFunctionData {
public:
    // Tables are shared so that a script's reference keeps a table alive after the data
    // object dropped it (Clear, SetTable, the next call).
    using TTables = std::map<String, std::shared_ptr<TnvSapTable>>;

    TnvSapFunctionData() = default;
    TnvSapFunctionData(const TnvSapFunctionData &) = delete;
    TnvSapFunctionData &operator=(const TnvSapFunctionData &) = delete;

    void Clear();
    TnvSapParameters &Parameters() noexcept { return FParameters; }
    // The table (structure) of that name, created empty when missing.
    TnvSapTable *GetTable(const String &AItem);
    TnvSapTable *GetStructure(const String &AItem);
    std::shared_ptr<TnvSapTable> GetTableShared(const String &AItem);
    std::shared_ptr<TnvSapTable> GetStructureShared(const String &AItem);
    // Stores AValue (taken over); a different table stored under the name is freed.
    void SetTable(const String &AItem, TnvSapTable *AValue);
    void SetStructure(const String &AItem, TnvSapTable *AValue);

    Variant GetParameter(const String &AParamName) const;
    void SetParameter(const String &AParamName, const Variant &AValue);
    Variant GetParameter(const String &AStructName, const String &AColumnName);
    void SetParameter(const String &AStructureName, const String &AColumnName,
                      const Variant &AValue);
    Variant GetParameter(const String &ATableName, const String &AColumnName, int32_t ARow);
    void SetParameter(const String &ATableName, const String &AColumnName, int32_t ARow,
                      const Variant &AValue);

    const TTables &Tables() const noexcept { return FTables; }
    const TTables &Structures() const noexcept { return FStructures; }

private:
    TTables FTables;
    TTables FStructures;
    TnvSapParameters FParameters;
};

// ---- Conversions -----------------------------------------------------------------------

struct TnvSapHelper {
    TnvSapHelper() = delete;
    static String VarToSapStr(const Variant &AValue);
    static Variant SapStrToVar(const String &AText, uint16_t AVarType, RfcType ARfcType);
};

struct TnvNwSapHelper {
    TnvNwSapHelper() = delete;
    static uint16_t GetVarTypeFromNwSapClientType(RfcType AType);
};

// ---- Connection, calls and table reads ---------------------------------------------------

class TnvNWSapClient {
public:
    // Creates its library object (raises "netweaver api init failed" without the library).
    TnvNWSapClient();
    // Does not close the connection; its owner does.
    ~TnvNWSapClient() = default;
    TnvNWSapClient(const TnvNWSapClient &) = delete;
    TnvNWSapClient &operator=(const TnvNWSapClient &) = delete;

    void OpenConnection();
    void CloseConnection();
    void GetFunctionInfo(TnvSapFunctionData &ARequest, TnvSapFunctionData &AResponse);
    void CallFunction(TnvSapFunctionData &ARequest, TnvSapFunctionData &AResponse);

    TnvSAPConnectionParameter &SAPConnectionParameter() noexcept { return FSAPConnectionParameter; }
    void SetSAPConnectionParameter(const TnvSAPConnectionParameter &Value) {
        FSAPConnectionParameter = Value;
    }
    bool Connected() const noexcept { return FConnectionHandle != nullptr; }
    void SetFunctionName(const String &Value) { FFunctionName = Value; }

private:
    void describeColumns(Rfc_Data_Container_Handle probe, const Rfc_Parameter_Desc &desc,
                         TnvSapFunctionData &target);
    void writeCells(Rfc_Data_Container_Handle handle, TnvSapTable &table, uint32_t row);
    void readCells(Rfc_Data_Container_Handle handle, TnvSapTable &table, uint32_t row,
                   bool setTypes);

    std::unique_ptr<TnvNetWeaverAPI> FNetWeaverAPI;
    TnvSAPConnectionParameter FSAPConnectionParameter;
    Rfc_Connection_Handle FConnectionHandle = nullptr;
    Rfc_Function_Desc_Handle FFunctionDescHandle = nullptr;
    Rfc_Data_Container_Handle FFunctionHandle = nullptr;
    String FFunctionName;
};

class TnvSapConnection {
public:
    explicit TnvSapConnection(const TnvSAPConnectionParameter &ASAPConnectionParameter)
        : FSAPConnectionParameter(ASAPConnectionParameter) {}
    // Opens and closes a test connection; False with the failure text in AResponseMessage.
    bool Test(String &AResponseMessage);
    const TnvSAPConnectionParameter &SAPConnectionParameter() const noexcept {
        return FSAPConnectionParameter;
    }

private:
    TnvSAPConnectionParameter FSAPConnectionParameter;
};

class TnvSapFunction {
public:
    explicit TnvSapFunction(TnvSapConnection *AConnection);
    // Closes the client's connection when open.
    ~TnvSapFunction();
    TnvSapFunction(const TnvSapFunction &) = delete;
    TnvSapFunction &operator=(const TnvSapFunction &) = delete;

    bool Execute(const String &AFunctionName, TnvSapFunctionData &ARequest,
                 TnvSapFunctionData &AResponse);
    TnvNWSapClient &Client() noexcept { return *FSapClient; }

private:
    TnvSapConnection *FSapConnection;
    std::unique_ptr<TnvNWSapClient> FSapClient;
};

class TnvSapReadTable {
public:
    explicit TnvSapReadTable(TnvSapConnection *AConnection);
    ~TnvSapReadTable();
    TnvSapReadTable(const TnvSapReadTable &) = delete;
    TnvSapReadTable &operator=(const TnvSapReadTable &) = delete;

    // Reads rows of ATableName through the read-table module AReadTableModule into
    // AResultTable (cleared first). Long conditions go in rows of at most 72 characters.
    bool Query(const String &ATableName, const String &AQueryString,
               const std::vector<String> &AFields, TnvSapTable &AResultTable, int32_t AMaxResults,
               const String &AReadTableModule);

private:
    TnvSapConnection *FSapConnection;
    std::unique_ptr<TnvNWSapClient> FSapClient;
};

class TnvSAP {
public:
    TnvSAP(const String &SAPClient, const String &SAPAppServer, const String &SAPUser,
           const String &SAPPassword, int32_t SAPSysNumber, const String &SAPLanguage);
    static TnvSAP *CreateExt(const String &SAPR3Name, const String &SAPClient,
                             const String &SAPSysNumber, const String &SAPAppServer,
                             const String &SAPMsgServer, const String &SAPGroupName,
                             const String &SAPRouter, const String &SAPUser,
                             const String &SAPPassword, const String &SAPLanguage);
    explicit TnvSAP(const TnvSAPConnectionParameter &ASAPConnectionParameter);
    ~TnvSAP();
    TnvSAP(const TnvSAP &) = delete;
    TnvSAP &operator=(const TnvSAP &) = delete;

    TnvSapConnection *Connection() const noexcept { return FSapConnection.get(); }
    TnvSapFunction *Functions() const noexcept { return FSapFunction.get(); }
    TnvSapReadTable *ReadTables() const noexcept { return FSapReadTable.get(); }

private:
    void init(const TnvSAPConnectionParameter &p);
    std::unique_ptr<TnvSapConnection> FSapConnection;
    std::unique_ptr<TnvSapFunction> FSapFunction;
    std::unique_ptr<TnvSapReadTable> FSapReadTable;
};

// Splits a condition into rows of at most Width characters, breaking at blanks (a word longer
// than Width is cut).
std::vector<String> SplitSapOptions(const String &AQuery, size_t Width = 72);

// The script classes: TnvSAP, TnvSapConnection, TnvSapFunction, TnvSapReadTable, the data
// classes and the record TnvSAPConnectionParameter.
struct TnvSAPScriptLibrary {
    TnvSAPScriptLibrary() = delete;
    static std::shared_ptr<const engine::Library> Library();
};

} // namespace nv
