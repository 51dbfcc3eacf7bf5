// The configuration tree over the system database: nodes addressed by keys ("/a/b/c") that
// carry typed properties, stored as rows of one table (see platform/db for the access layer).
#pragma once

#include "foundation/nvBase.h"
#include "foundation/nvStringList.h"
#include "foundation/nvSysUtils.h"
#include "foundation/nvTypes.h"
#include "foundation/nvVariant.h"
#include "platform/db/nvDbConnection.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include <pugixml.hpp>

namespace nv {

// The services of the suite (config/nvNorvik.h).
enum TnvServiceType : uint8_t;

// Where the second key of CompareKeys stands relative to the first.
enum TnvKeyCompareResult : uint8_t {
    nvKCR_NoMatch = 0,
    nvKCR_Identical = 1,
    nvKCR_OneLevelLower = 2,
    nvKCR_MoreThanOneLevelLower = 3,
};

// Table layouts: TST_V1 lacks CHANGEUSER and CHANGEDATE, TST_V2 has them.
enum TTableStructureType : uint8_t { TST_V1 = 0, TST_V2 = 1 };

// A DATATYPE text ("UCS2STR", "INT", "BOOLEAN", "BINARY", ...); stored cut to 8 characters.
using TDataTypeStr = String;

// One slot of the key-id cache: a canonical key, its node id, when it was stored.
struct TConfigCacheRecord {
    String Key;
    TIdType KeyId;
    uint32_t Ticks = 0;
    bool Active = false;
};
using TConfigCache = std::vector<TConfigCacheRecord>;

// The last known ticks of a named change flag.
struct TDbChangeFlag {
    String Flag;
    uint32_t Ticks = 0;
};
using TDbChangeFlags = std::vector<TDbChangeFlag>;

// One node of a node list: id, name as a key part, full key (canonical form) and the key
// relative to the listing's root.
struct TConfigNode {
    TIdType Id;
    String Name;
    String Key;
    String RelKey;
};
using TConfigNodes = std::vector<TConfigNode>;

// One property of a node. SubName is the part of the name after a prefix (sub-property
// reads), SORTL the name in upper case and SORTLN the name or sub name as a whole number (0
// when it is none): sort keys. Values is left to callers. Path is the key of the owning node
// (visible form) or a path relative to a listing's root.
struct TProperty {
    TIdType Id;
    String Name;
    String SubName;
    String SORTL;
    uint32_t SORTLN = 0;
    String Dimension;
    TDataTypeStr DataType;
    Variant Value;
    std::vector<TProperty> Values;
    String User;
    TDateTime Changed = 0;
    String Path;
};
using TProperties = std::vector<TProperty>;

// Every node and property below a key, read at once (TnvConfigManager::GetConfigSubtree):
// nodes and properties are ordered and converted as GetChildNodes and GetNodeProperties
// (with values, typed, binaries included) deliver them.
struct TConfigSubtreeNode {
    TConfigNode Node;             // Key in canonical form, RelKey relative to the root
    TProperties Properties;       // ordered by name
    std::vector<size_t> Children; // indexes into TConfigSubtree::Nodes, ordered by name
};
struct TConfigSubtree {
    bool Exists = false;                   // the root node exists
    std::vector<TConfigSubtreeNode> Nodes; // the root first (when it exists)
    // The node of Key (any key form), nullptr when the subtree has none.
    const TConfigSubtreeNode *Find(const String &Key) const;
    // The child named Name (as GetChildNodes names it) of a node, nullptr when there is none.
    const TConfigSubtreeNode *Child(const TConfigSubtreeNode &Parent, const String &Name) const;
};

// The lighter form of a subtree for loaders that read values only
// (TnvConfigManager::GetConfigValueTree): each property keeps its name and its typed value;
// nodes and their order are those of TConfigSubtree.
struct TConfigValue {
    String Name;
    Variant Value;
};
using TConfigValues = std::vector<TConfigValue>;
struct TConfigValueNode {
    TConfigNode Node;
    TConfigValues Properties;     // ordered by name
    std::vector<size_t> Children; // indexes into TConfigValueTree::Nodes, ordered by name
};
struct TConfigValueTree {
    bool Exists = false;
    std::vector<TConfigValueNode> Nodes; // the root first (when it exists)
    const TConfigValueNode *Find(const String &Key) const;
    const TConfigValueNode *Child(const TConfigValueNode &Parent, const String &Name) const;
};

// A key with its node id; kept for callers, no operation of the tree uses it.
struct TConfigKey {
    String Key;
    TIdType Id;
    bool Active = false;
};
using TConfigKeys = std::vector<TConfigKey>;

// Called with the node or property being processed.
using TProgressCallBackProc = std::function<void(const String &CurNode)>;

// A text that the watchdog thread writes while the owner reads it: every access takes a small
// lock. Reads like a String (comparison, concatenation, empty, clear).
class LockedText {
public:
    LockedText() = default;
    LockedText &operator=(String Text) {
        std::lock_guard<std::mutex> lock(mutex_);
        text_ = std::move(Text);
        return *this;
    }
    // A copy of the current text.
    String Get() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return text_;
    }
    operator String() const { return Get(); }
    bool empty() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return text_.empty();
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        text_.clear();
    }
    friend String operator+(const String &a, const LockedText &b) { return a + b.Get(); }
    friend String operator+(const LockedText &a, const String &b) { return a.Get() + b; }
    friend String operator+(const char16_t *a, const LockedText &b) { return a + b.Get(); }
    friend String operator+(const LockedText &a, const char16_t *b) { return a.Get() + b; }
    friend bool operator==(const LockedText &a, const String &b) { return a.Get() == b; }
    friend bool operator==(const LockedText &a, const char16_t *b) { return a.Get() == b; }

private:
    mutable std::mutex mutex_;
    String text_;
};

// A property value as stored: KEYVALUE as text and DATATYPE.
struct TnvConfigText {
    String Value;
    String DataType;
};

// The method the watchdog runs.
using TCheckCallBackProc = std::function<void()>;

// Database settings of the configuration tree, read below HKEY_LOCAL_MACHINE
// "SOFTWARE\norvik\System\" (the defaults apply where a value is missing).
struct TnvConfigDbSettings {
    int DbConReadRetries = 2;       // failed attempts a path lookup tolerates
    int DbConTimeout = 120;         // connection timeout, seconds
    int DbConLoginTimeout = 10;     // longest wait for a server that does not answer, seconds
    int DbConCmdTimeout = 180;      // command timeout of the connection, seconds
    int DbConCmdTimeoutQuery = 120; // command timeout of the data set, seconds
    int DbConCheckInterval = 1800;  // watchdog ticks (about one second each) between checks
    int ReconnectDelayMs = 1000;    // pause between closing and reopening in a rebuild
    // The installation's database family; nvDBT_Unknown takes the family the connection
    // reports (MSSQL when it cannot be reached).
    TnvDatabaseType DatabaseType = nvDBT_Unknown;
    // The installation's connection, used when the creator gives none: "FILE NAME=" + the
    // configuration folder + "nvsyscfg.udl".
    String ConnectionString;
};

// The watchdog thread: ticks about once a second and runs its callback every
// AdoCheckInterval ticks until terminated.
class THelperThread {
public:
    THelperThread(uint32_t AdoCheckInterval, TCheckCallBackProc CheckCallBackProc);
    // Terminates and waits for a running check to finish. An idle thread is not waited for:
    // it ends by itself and touches nothing of this object once terminated (short-lived
    // owners do not pay for the thread's wake-up).
    ~THelperThread();
    void Start();
    void Terminate();
    std::atomic<uint32_t> TimerTicks{0};
    const uint32_t AdoCheckInterval;

private:
    // What the thread and its owner share; the thread keeps it alive.
    struct State {
        std::mutex Mutex;
        std::condition_variable Wake; // ends the wait of a tick at Terminate
        std::condition_variable Idle; // a running check has finished
        bool Terminated = false;
        bool Checking = false;
    };
    static void Execute(const std::shared_ptr<State> &S, THelperThread *Self);
    TCheckCallBackProc CheckCallBackProc;
    std::shared_ptr<State> state_ = std::make_shared<State>();
    std::thread thread_;
};

// One hit of TnvConfigManager::Search (tree utilities, nvConfigManager_treeutils.cpp).
struct TSearchResult {
    TIdType Id;
    String Name;
    String Key;
    String Value;
};
using TSearchResults = std::vector<TSearchResult>;
// Where a context-help text was found.
enum TContextHelpArea : uint8_t { CH_System = 0, CH_Customer = 1, CH_None = 2 };

// Format versions of configuration package files ("1.2" to "1.5").
enum TnvExportFormatVersion : uint8_t {
    nvEFV_Unknown = 0,
    nvEFV_V1_2 = 1,
    nvEFV_V1_3 = 2,
    nvEFV_V1_4 = 3,
    nvEFV_V1_5 = 4,
};

// How the description of a package is written.
enum TnvPackageDescriptionType : uint8_t {
    nvPDT_Unknown = 0,
    nvPDT_PlainText = 1,
    nvPDT_MarkDown = 2,
    nvPDT_RichText = 3,
};

// One node listed in a package file: its key (canonical form), whether the file holds all of
// its properties, whether it is the root of a content section, whether it has child nodes,
// and the names of its properties.
struct TnvPackageNode {
    String NodeName;
    bool Complete = true;
    bool RootNode = false;
    bool HasSubNodes = false;
    std::vector<String> Properties;
};
using TnvPackageNodes = std::vector<TnvPackageNode>;

// The header of a package file (and, from GetPackageDetails, its node list).
struct Tr8PackageInformation {
    String FileName;
    TIdType Id;
    TIdType Hash;
    String Name;
    TDateTime Date = 0;
    bool IsPackage = false;
    TnvVersion Version;
    TnvVersion ReleaseRequired;
    TnvExportFormatVersion FormatVersion = nvEFV_Unknown;
    String Description;
    TnvPackageDescriptionType DescriptionType = nvPDT_Unknown;
    TnvPackageNodes NodeList;
};

// The configuration tree object. Key forms of a node c below b below the root a:
//   canonical "a/b/c/" (cache keys), visible "/a/b/c" (what callers pass and see),
//   relative "a/b/c". Every operation that takes a key accepts all three.
// A "/" inside a node name is written "%2F" in a key. The key conversions use neither the
// database nor a lock, so they are class functions callable on any instance.
class TnvConfigManager {
public:
    // Connects with UserConStr (a connection string or "File Name=" + a data-link file),
    // probes the table layout and starts the watchdog. A database that cannot be reached still
    // gives an instance: Message then starts with "ado connection exception (".
    TnvConfigManager(bool r8Init, const String &UserConStr, const String &TableName);
    // Stops the watchdog, waits for running statements and closes the connection.
    ~TnvConfigManager();
    TnvConfigManager(const TnvConfigManager &) = delete;
    TnvConfigManager &operator=(const TnvConfigManager &) = delete;

    // The database settings this instance was created with.
    const TnvConfigDbSettings &DbSettings() const { return Settings; }

    // The settings of the installation: the DbCon* values below HKEY_LOCAL_MACHINE
    // "SOFTWARE\norvik\System\", its "DatabaseType" (when set) and the data link of its
    // configuration folder.
    // Each creation takes its settings from ConfigSeams().DbSettingsReader, which is this
    // function unless replaced (config/nvConfigSeams.h).
    static TnvConfigDbSettings ReadDbSettings();

    // True when the connection answers; Message tells the state, offline with its reason
    // (the failed connect's text, with the driver's or SQLite's reason).
    bool IsConnected();
    // The watchdog's check, also run after every failed statement: rebuilds the connection
    // when it is offline or on every fifth check. False when it stays offline. A connect of
    // the same target that failed within the login timeout (DbConLoginTimeout), by this or
    // any other connection of the process, is not tried again: the check answers at once
    // with that failure, so a start-up whose database does not answer ends within the login
    // timeout.
    bool CheckADOConnection();
    // The watchdog's callback: runs CheckADOConnection.
    void WStringCheckCallBackProc();
    // Raises nv::Exception(MyMessage) when RaiseExceptions is true; otherwise does nothing.
    void RaiseException(const String &MyMessage);
    // Probes the table layout: TST_V2 when the change columns exist, TST_V1 otherwise.
    TTableStructureType GetTableStructureType();
    // Stamps the row being written (column values keyed by column name) with Username and now,
    // when the table is TST_V2 and TrackChanges is true. Always true.
    bool ExtendRecord(db::Params &Row);
    // Stamps the row with the given user and date when the table is TST_V2, TrackChanges or
    // ForceTrackChanges is true, and Username is not empty. Always true.
    bool ExtendRecord(db::Params &Row, const String &Username, double Date, bool ForceTrackChanges);
    // True when the id is empty after trimming blanks.
    static bool IsTIdStringEmpty(const TIdType &Id);

    // ---- key-id cache and database change ticks
    // Empties every slot. Always true.
    bool InitCache();
    // InitCache, then the well-known ids again. Always true.
    bool ResetCache();
    // True with the id of a valid entry whose key equals Key (canonical form, compared
    // exactly). With CheckState the database change ticks are checked first.
    bool GetCacheKeyId(const String &Key, TIdType &KeyId, bool CheckState);
    // True with the key of a valid entry whose id equals KeyId.
    bool GetCacheKeyById(const TIdType &KeyId, String &Key);
    // Stores a new entry in the first free slot; false when the cache is off, the key or id is
    // empty, the key is cached already or no slot is free.
    bool SetCacheKeyId(const String &Key, const TIdType &KeyId);
    // Drops the entries of the key and of every key below it. Always true.
    bool RemoveKeyFromCache(const String &Key);
    // Drops the first entry with that id. Always true.
    bool RemoveKeyIdFromCache(const TIdType &KeyId);
    // Stamps "DatabaseChangeTicks" of "/norvik/Classes/Statuses" (only in r8 mode).
    bool SetDatabaseChangeState();
    // False when another instance has stamped the change ticks (the cache is then reset);
    // reads them at most once per CacheCheckTime.
    bool CheckDatabaseChangeState();
    // Stamps the named change flag.
    bool SetSpecificDatabaseChangeState(const String &Flag);
    // False when the named change flag has changed since this instance last saw it.
    bool CheckSpecificDatabaseChangeState(const String &Flag);

    // ---- path resolution and property values
    // The id of the node of Key, creating missing nodes with Create; empty when it does not
    // exist. Retries a failed walk after each connection check and finally raises with
    // Message, whatever RaiseExceptions says. ForceLoad skips the whole-key cache lookup.
    TIdType GetParentTreeId(const String &Key, bool Create, bool ForceLoad);
    // The walk without cache and retries; a node it creates for the last part gets DefKeyId
    // when that is not empty (an existing node keeps its id). Raises on failure.
    TIdType GetParentTreeId(const String &Key, const TIdType &DefKeyId, bool Create);
    // The key of a node (visible form; the canonical form when it came from the cache); for a
    // property row the key of its node; empty for an unknown id.
    String GetKeyNameByNodeId(const TIdType &NodeId);
    // True when the node of Key (or the node id Key, without "/") has a row named VarName.
    bool ConfigValueExists(const String &Key, const String &VarName);
    // Loads the ids of the five well-known nodes when one is empty or Force is set, creating
    // the nodes; the path lookup's exception passes to the caller.
    void LoadWellKnownIds(bool Force);

    // Writes a property of the node of Key (created when missing), typed after the Variant
    // type of Value and stored in its text form; an existing row with the same text and type
    // is left alone. True also when Key or VarName is empty (nothing written); false on
    // failure, under the failure convention.
    bool SetConfigValue(const String &Key, const String &VarName, const Variant &Value);
    // Compare-and-set: writes Value in the form SetConfigValue(Key, VarName, Value) gives it,
    // but only while the stored text of the property is still that of Expected, in one
    // conditional statement (runners sharing a counter). True when this call changed it;
    // false with an empty Message when the property holds another value or does not exist
    // (nothing written); false (or raised) under the failure convention on failure.
    bool SetConfigValueIfUnchanged(const String &Key, const String &VarName,
                                   const Variant &Expected, const Variant &Value);
    // With KeepUserContent a property that a user has changed is left alone (true).
    bool SetConfigValue(const String &Key, const String &VarName, const Variant &Value,
                        bool KeepUserContent);
    // Writes with the type name DataType (upper-cased, cut to 8, "BOOL" stored as "BOOLEAN";
    // empty: the Variant's type name); a typed Value goes to the database as it is (bytes for
    // "BINARY"). The row is left alone only when its text and DATATYPE equal Value's text and
    // DataType exactly as passed. Stamps Username and now when TrackChanges is on.
    bool SetConfigValue(const String &Key, const String &VarName, const Variant &Value,
                        const TDataTypeStr &DataType);
    bool SetConfigValue(const String &Key, const String &VarName, const Variant &Value,
                        const char16_t *DataType);
    bool SetConfigValue(const String &Key, const String &VarName, const Variant &Value,
                        const TDataTypeStr &DataType, bool KeepUserContent);
    // The typed writer with the change stamps of ExtendRecord(Row, User, Date,
    // ForceTrackChanges).
    bool SetConfigValue(const String &Key, const String &VarName, const Variant &Value,
                        const TDataTypeStr &DataType, const String &User, TDateTime Date,
                        bool ForceTrackChanges);
    // The value of the row VarName below the node of Key (a key without "/" is a node id),
    // typed after its DATATYPE; Default when it is missing, and with Create the missing path
    // and row are stored (typed after Default). Unassigned on failure (failure convention).
    // Node rows count: the name of a child node reads as the empty text.
    Variant GetConfigValue(const String &Key, const String &VarName, const Variant &Default,
                           bool Create);
    // The value of the row with that id (its KEYVALUE text with Raw); Default when there is
    // none; unassigned on failure.
    Variant GetConfigValueById(const TIdType &Id, const Variant &Default, bool Raw);
    // True when the row VarName of the node of Key (or node id Key) carries a change user;
    // false for a TST_V1 table, a missing node or row, and on failure.
    bool ConfigValueChangedByUser(const String &Key, const String &VarName);

    // ---- node queries
    // The child nodes of Key ordered by name, stored in the cache. A missing node: true and an
    // empty list without Create; with Create the node is created (and has no children).
    bool GetChildNodes(const String &Key, TConfigNodes &NodeList, bool Create);
    // The nodes below RootKey, depth first with parents before their children: leaves below
    // the first level, leaves of the first level with AddRootNodes, every node with
    // AddParentNodes, the root itself first with AddRootKey. A missing root is created.
    bool GetRecursiveChildNodes(const String &RootKey, TConfigNodes &NodeList, bool AddParentNodes,
                                bool AddRootNodes, bool AddRootKey);
    // The root nodes ordered by name, stored in the cache.
    bool GetRootNodes(TConfigNodes &NodeList);
    // Reads the node of Key with every node and property below it in one recursive query
    // (nvConfigManager_subtree.cpp); a missing node gives true and an empty, non-existing
    // tree (nothing is created). False on failure, under the failure convention. With
    // ValuesOnly the properties carry id, name, sort keys, data type and value only (no
    // dimension, change user and date, no path): the lighter read of loaders that use no more.
    bool GetConfigSubtree(const String &Key, TConfigSubtree &Tree, bool ValuesOnly = false);
    // The same read into the lighter form: names and values only.
    bool GetConfigValueTree(const String &Key, TConfigValueTree &Tree);

    // Sorts by Name, by character code. Always true.
    static bool SortNodes(TConfigNodes &NodeList);
    // True when the node of Key (created when missing) has a child node.
    bool ChildNodesExists(const String &Key);
    // The same for a node id, answered from the cache when it shows a child.
    bool ChildNodesExistsFast(const TIdType &ParentId);
    // True when Key names a node (created with CanCreate); the lookup's exception passes.
    bool NodeExists(const String &Key, bool CanCreate);
    // True when the node of Key has no properties (child nodes do not count); also true for a
    // missing node and on failure.
    bool IsNodeEmpty(const String &Key);

    // ---- deletes (nvConfigManager_delete.cpp)
    // Deletes the property rows named VarName (with DeleteAlike: whose names begin with it,
    // compared exactly) of the node of Key; node rows are never touched. False for a missing
    // node, true otherwise.
    bool DeleteConfigValue(const String &Key, const String &VarName, bool DeleteAlike);
    // Deletes the property row with that id (a node row stays). True.
    bool DeleteConfigValueById(const TIdType &PropertyId);
    // Deletes the node of Key with every node and property below it, in one transaction;
    // with BackupChanges the subtree is exported to the backup folder first and nothing is
    // deleted when that fails. False for a missing node.
    bool DeleteConfigTree(const String &Key);
    // Deletes every property row of the node of Key (created when missing), keeping its child
    // nodes; with BackupChanges the properties are exported to the backup folder first.
    bool DeleteNodeProperties(const String &Key);

    // ---- package export (nvConfigManager_package_export.cpp)
    // Writes the node of RootKey (with SubNodes its subtree) as a plain export or a package
    // to FileName (extension made ".xml"). A package without OverwritePackage is added as a
    // further content section to an existing file. The file is written beside the old one
    // and replaces it only when complete. ValidProperties, when given, limits the exported
    // property names.
    bool Export(const String &RootKey, const String &FileName, bool SubNodes, bool AsPackage,
                const String &PackageName, const String &PackageVersion, const String &InfoText,
                bool OverwritePackage, TCharEncodeType Encoding,
                const TProgressCallBackProc &CallBack, const TStringList *ValidProperties,
                TnvPackageDescriptionType InfoTextType, bool PWProtectScripts,
                const AnsiString &ScriptPassword, bool IncludeChangeInfos,
                const String &ReleaseRequired, TnvExportFormatVersion FormatVersion);
    // "1.2" to "1.5" exactly; anything else nvEFV_Unknown.
    static TnvExportFormatVersion GetExportFormatVersion(const String &Version);
    // "1.2" to "1.5"; "Unknown" for nvEFV_Unknown.
    static String GetExportFormatVersionStr(TnvExportFormatVersion Version);
    // "PLAINTEXT", "MARKDOWN", "RICHTEXT" ignoring case (also their numbers 1 to 3, as the
    // writer stores them); anything else nvPDT_Unknown.
    static TnvPackageDescriptionType GetPackageDescriptionType(const String &DType);
    // "PlainText", "MarkDown", "RichText"; empty for nvPDT_Unknown.
    static String GetPackageDescriptionTypeStr(TnvPackageDescriptionType DType);

    // ---- package import and details (nvConfigManager_package_import.cpp)
    // Merges the package file (or every file of a ".zip" archive) FileName into the tree:
    // without Overwrite only missing properties are written; with KeepUserContent properties
    // that a user changed stay. Each content section is written in one transaction; a failed
    // import leaves the tree as it was. A package is registered below
    // "/norvik/Classes/Packages/". InfoText gets the text of an "Info" element of the content.
    bool Import(const String &RootKey, const String &FileName, String &InfoText,
                const TProgressCallBackProc &CallBack, bool Overwrite, bool UploadPackageData,
                bool OnlyNodeCallback, bool KeepUserContent, bool IgnoreReleaseWarning);
    // The header of a loaded package document; a package's hash is checked.
    Tr8PackageInformation GetPackageInformation(pugi::xml_document &XMLDocument);
    // The header of a package file; the empty record for a missing file.
    Tr8PackageInformation GetPackageInformation(const String &FileName);
    // The header and node list of a package file (property names with IncludeProperties).
    Tr8PackageInformation GetPackageDetails(const String &FileName, bool IncludeProperties);
    bool GetPackageDetails(const String &FileName, bool &IsPackage, String &InfoText,
                           String &InfoTextType, String &PackageName, String &PackageVersion,
                           String &PackageId, TnvPackageNodes &NodeList);

    // ---- property backups (nvConfigManager_backup.cpp)
    // Copies the named properties of the node of Key to a new backup node below
    // "/norvik/Classes/Backups" + the key, after pruning the older backups of the node to
    // MaxBackups (negative: no pruning; persistent backups stay). True.
    bool CreateBackup(const String &Key, const std::vector<String> &Properties,
                      const String &Comment, int MaxBackups, bool Persistent);

    // ---- properties by name in an in-memory list (nvConfigManager_propertylist.cpp)
    // Entries are matched by SORTL against the upper-cased Name, in list order; the first
    // match wins. These touch only the caller's list: no database, no lock.
    // Index of the first entry named Name (case ignored); -1 when there is none.
    static int GetPropertyIdByName(const String &Name, const TProperties &Properties);
    // The value of the entry named Name, else Default. With Extend a missing entry is appended:
    // a new Id, Value Default, DataType the type name of Default (cut to 8), SORTL and SORTLN
    // from the name (0 when it is no number), User Username, Changed now.
    Variant GetPropertyValueByName(const String &Name, const Variant &Default,
                                   TProperties &Properties, bool Extend);
    // The value from Properties, else from DefaultProperties, else Default; appends nothing.
    static Variant GetPropertyValueByName(const String &Name, const Variant &Default,
                                          const TProperties &Properties,
                                          const TProperties &DefaultProperties);
    // Updates the entry named Name in place (its Id and SORTLN stay) and returns true, or
    // appends one with an empty Id and returns false. Either way Name, SubName, SORTL, Value,
    // DataType (type name of Value, cut to 8), User (Username) and Changed (now) are set.
    bool SetPropertyValueByName(const String &Name, const String &SubName, const Variant &Value,
                                TProperties &Properties);
    // The same with an empty SubName.
    bool SetPropertyValueByName(const String &Name, const Variant &Value, TProperties &Properties);
    // Removes the first entry named Name, keeping the order of the rest; true when one was
    // removed.
    static bool DeletePropertyValueByName(const String &Name, TProperties &Properties);

    // ---- tree utilities (nvConfigManager_treeutils.cpp)
    // The context-help text of Key from the system help node, else from the customer one;
    // CHArea tells which. True when a text was found; never raises.
    bool Check4ContextHelp(const String &Key, String &HelpBuffer, TContextHelpArea &CHArea);
    // Renames the row KeyId to NewName (after DecodeKeyPart); false with Message when the
    // name is blank or a row of that name exists under the same parent.
    bool RenameKeyById(const TIdType &KeyId, const String &NewName);
    // Renames the node at Key (nothing is created); false for a missing node.
    bool RenameKey(const String &Key, const String &NewName);
    // Rows whose name or value contains Value ("*" is the wildcard; "%" and "_" match
    // themselves; empty or "*" lists all), binary rows left out, ordered by name; at most
    // MaxHits when above 0. Values are cut to an excerpt around the match.
    bool Search(const String &Value, int MaxHits, TSearchResults &Results);
    // The child nodes (Recursive: the whole subtree) of Key as an XML configuration string
    // "nvNodes" with one "Node" entry per node: its key, name (JustNames) or relative key.
    AnsiString GetNodesXML(const String &Key, bool Recursive, bool RelativeNames, bool JustNames);
    // The properties of the node of Key (nothing created) as an XML configuration string
    // "nvConfig" with one typed element per property ("BINARY" ones Base64-encoded); a later
    // property of the same name replaces an earlier one. Empty when they cannot be read.
    AnsiString GetNodeXML(const String &Key);
    // Writes every entry of the XML configuration string XML as a property of the node of Key
    // (SetConfigValue, typed after the entry's value; encoded entries as "BINARY"). False when
    // XML cannot be parsed; true otherwise, also when single writes fail.
    bool SaveNodeXML(const String &Key, const AnsiString &XML);
    // The segments of Key, top first (empty segments kept); true.
    static bool GetNodeParts(const String &Key, TStringList &NodeParts);
    // The last segment of Key; empty when there is none.
    static String GetTopNodeName(const String &Key);
    // True when Key lies in one of the script and resource name spaces (case ignored).
    static bool IsNameSpaceNode(const String &Key);
    // Path shortened to about MaxLen characters as head + ".../" + last segment.
    static String GetShortPath(const String &Path, int MaxLen);
    // The process's format settings with the four date and time formats and the four
    // separators of "/norvik/Classes/Behaviour/Local" (missing ones written with the current
    // values; an empty separator keeps the current one).
    TFormatSettings GetR8FormatSettings();

    // Text level of the readers and writers: the stored KEYVALUE text and DATATYPE of a
    // property, Default when it is missing (stored with Create, with the path); nullopt on
    // failure, under the failure convention. A key without "/" is a node id.
    std::optional<TnvConfigText> read_property_text(const String &Key, const String &VarName,
                                                    const TnvConfigText &Default, bool Create);
    // Writes a property's text and type unless both are stored already; true also when Key or
    // VarName is empty (nothing written); false on failure, under the failure convention.
    bool write_property_text(const String &Key, const String &VarName, const TnvConfigText &Value);

    // The properties of the node of Key whose names start with PropertyPrefix ("_" and "%" in
    // it match only themselves), ordered by name, with their values typed (Raw: the stored
    // texts) or Null without WithValues. WithBinaries false leaves out "BINARY" rows when
    // values are read. ExtendList appends to Properties (updating the entry of the same name
    // unless AllowDuplicates). A missing node: true without CanCreate, false with it.
    // ValueSeparator has no effect.
    bool GetNodeProperties(const String &Key, TProperties &Properties, bool WithValues, bool Raw,
                           bool CanCreate, const String &PropertyPrefix,
                           const AnsiString &ValueSeparator, bool ExtendList, bool WithBinaries,
                           bool AllowDuplicates);
    // Appends the properties of the node of Key and of every node below it (the root's
    // first); AddRelativePaths cuts Key off their Path. Always true.
    bool GetRecursiveNodeProperties(const String &Key, TProperties &Properties, bool WithValues,
                                    bool AddRelativePaths);
    // The properties named PropertyPrefix + " " or "_" + rest, or PropertyPrefix + a number,
    // with SubName the rest and SORTLN its number; NumSort sorts by that number (stable).
    bool GetNodeSubProperties(const String &Key, TProperties &Properties,
                              const String &PropertyPrefix, bool WithValues, bool NumSort);
    // Writes every entry with SetConfigValue (ForceDataType: with its DataType); with
    // UsePropertyPath below Key + the entry's Path. CallBack gets each target + "/" + name.
    // True also when single writes fail; false when an exception stops the loop.
    bool SaveNodeProperties(const String &Key, TProperties &Properties, bool ForceDataType,
                            bool UsePropertyPath, const TProgressCallBackProc &CallBack);

    // ---- service publication (nvConfigManager_services.cpp)
    // Copies the permission objects of SourcePath to "/norvik/Permissions/Objects/" +
    // PermissionObject and removes targets whose source is gone (unless they hold a session).
    bool PublishPermissionObjects(const String &SourcePath, const String &PermissionObject,
                                  bool SingleInstance, bool CheckActiveState);
    // Writes token, process id and (unless configured by hand) port and URL of this instance
    // under every service it matches; true when one matched.
    bool PublishInstanceToken(const TIdType &Token, int32_t InstanceId, int32_t InstancePort);
    bool PublishReadyState(int32_t InstanceId);
    bool ResetReadyStates(int32_t ClusterNode);
    // Instances of active services on the node that have a token and are not ready.
    int32_t CheckReadyStates(int32_t ClusterNode);
    String GetServiceUrl(TnvServiceType Service, int32_t ClusterNode, int32_t InstanceId);
    String GetServiceToken(TnvServiceType Service, int32_t ClusterNode, int32_t InstanceId);
    // GET of the main service's change-event registration (through
    // ConfigSeams().ServiceRequest); true for status 200. Never raises: Message holds the
    // failure.
    bool RegisterServiceToChangeEvent(const String &ChangeEvent, const String &InstanceToken);

    // Canonical form: trimmed, one leading "/" dropped, a trailing "/" added to a non-empty
    // text, trimmed again. "" and "/" give "".
    static String PrepareKey(const String &Key);
    // Visible form: trimmed, "/" in front, one trailing "/" dropped. "/" gives "".
    static String Convert2VisKey(const String &Key);
    // Relative form: trimmed, one leading and one trailing "/" dropped.
    static String Convert2NamedRelKey(const String &Key);
    // Every "/" of a node name written as "%2F".
    static String EncodeKeyPart(const String &KeyPart);
    // Every "%2F" (upper-case F only) written back as "/".
    static String DecodeKeyPart(const String &KeyPart);
    // The visible key of the parent node; "" for a key of one part.
    static String GetNextLowerKey(const String &Key);
    // Where Key2 stands relative to Key1; a part "*" in Key1 matches any one part. Parts
    // compare exactly (case matters).
    static TnvKeyCompareResult CompareKeys(const String &Key1, const String &Key2);
    // Every "/" replaced by "\".
    static String R8PathToWindowsPath(const String &Path);

    int MaxDbRetry = 2;
    TnvDatabaseType DatabaseType = nvDBT_MSSQL;
    std::atomic<int> ADOConCheckCount{0};
    // Written by the watchdog's checks too, so every access takes a small lock.
    LockedText Message;
    AnsiString Version = "5.4.0";
    String CfgTabName;
    TConfigKeys ConfigKeys;
    bool BackupChanges = true;
    int CacheSize = 1000;
    uint32_t CacheLeaseTime = 600000;
    uint32_t CacheCheckTime = 5000;
    bool CacheEnabled = true;
    bool RaiseExceptions = false;
    String Username;
    TTableStructureType TableStructureType = TST_V1;
    bool TrackChanges = false;
    TConfigCache ConfigCache;
    uint32_t LastDbChangeTicks = 0;
    uint32_t LastDbChangeTicksTest = 0;
    TDbChangeFlags DbChangeFlags;
    TIdType KId_ClassesStyleIcons, KId_ClassesContextHelpSys, KId_ClassesContextHelpCus,
        KId_ClassesStatus, KId_ClassesLocale;

protected:
    // Several statements of this instance as one transaction scope: holds DatabaseLock for its
    // life and rolls back unless committed. Inside a transaction already open on the connection
    // it is a nested scope of it (a savepoint): its rollback undoes only its own work, its
    // commit leaves the decision to the outer scope. A rollback empties the key-id cache, which
    // may hold ids of rows that are gone again.
    class TreeTransaction {
    public:
        explicit TreeTransaction(TnvConfigManager &Owner);
        ~TreeTransaction();
        TreeTransaction(const TreeTransaction &) = delete;
        TreeTransaction &operator=(const TreeTransaction &) = delete;
        // Throws when the transaction was lost since the start (the work so far is undone).
        void Check() const;
        void Commit();

    private:
        TnvConfigManager &owner_;
        std::lock_guard<std::recursive_mutex> lock_;
        std::optional<db::Transaction> tx_;
        bool done_ = false;
    };
    // Export with the file written without replacing an existing one (NoReplace: backups),
    // returning the name written.
    bool ExportTo(const String &RootKey, const String &FileName, bool SubNodes, bool AsPackage,
                  const String &PackageName, const String &PackageVersion, const String &InfoText,
                  bool OverwritePackage, TCharEncodeType Encoding,
                  const TProgressCallBackProc &CallBack, const TStringList *ValidProperties,
                  TnvPackageDescriptionType InfoTextType, bool PWProtectScripts,
                  const AnsiString &ScriptPassword, bool IncludeChangeInfos,
                  const String &ReleaseRequired, TnvExportFormatVersion FormatVersion,
                  bool NoReplace, String *Written);
    // A plain export of Key to a new, uniquely named backup file (the deletes' backups).
    bool WriteDeleteBackup(const String &Key, const String &FileName, bool SubNodes);
    // Imports one loaded package file (the steps after the file list).
    void ImportDocument(pugi::xml_document &Doc, const String &FileName, const String &RootKey,
                        String &InfoText, const TProgressCallBackProc &CallBack, bool Overwrite,
                        bool UploadPackageData, bool OnlyNodeCallback, bool KeepUserContent,
                        bool IgnoreReleaseWarning);
    // The failure convention of every database operation: Message := the error's text, the
    // connection check (unless skipped) and RaiseException.
    void HandleFailure(const std::exception &e, bool CheckConnection = true);
    // The subtree read behind GetConfigSubtree and GetConfigValueTree
    // (nvConfigManager_subtree.cpp).
    template <class Tree> bool ReadSubtree(const String &Key, Tree &Out, bool ValuesOnly);
    // The table name for SQL text; throws when it is not a plain identifier.
    std::string TableSql() const;
    // Reads "Connection Status": "1" when the connection answers.
    String ConnectionStatus();
    // Deletes the property rows (every row but a node's) whose Column holds Id.
    void DeletePropertyRows(const char *Column, const std::string &Id);

    std::unique_ptr<db::Connection> ADOConnection;
    std::unique_ptr<db::Query> ADODataSet; // the prepared SELECT of the layout probe
    String ConnectionString;
    bool r8Mode = false;
    std::recursive_mutex DatabaseLock;
    std::recursive_mutex CacheLock;
    std::unique_ptr<THelperThread> HelperThread;
    TnvConfigDbSettings Settings;
    // What the last failed connect of this instance said; empty once one succeeded (under
    // DatabaseLock).
    String LastConnectFailure;
    // Notes a failed connect (Text as the connection check says it).
    void ConnectFailed(const String &Text);

    // The system's tick count: milliseconds since boot, 32 bits, wrapping.
    static uint32_t TickCount();
    // A new row id: 32 upper-case hexadecimal characters.
    static TIdType NewId();
    // A statement prepared once per text on this instance's connection (under DatabaseLock).
    db::Query &Prepared(const std::string &sql);
    // The statements of the hot path (path walk and value read), kept in fixed slots so that a
    // cached read builds no SQL text: Head + table name + Tail, prepared once per table name.
    enum StatementSlot : uint8_t { kWalkRoot, kWalkChild, kReadValue, kSlotCount };
    db::Query &Prepared(StatementSlot Slot, std::string_view Head, std::string_view Tail);
    // Inserts a row of (column, value) pairs; Suffix follows the VALUES list (a conflict
    // clause).
    void InsertRow(const db::Params &Row, const std::string &Suffix = {});
    // The KEYVALUE,DATATYPE row of the property Name below the node Node (under DatabaseLock).
    db::DataSet OpenPropertyRow(const TIdType &Node, const String &Name);
    // Inserts the property Name below the node Node with a DATATYPE and a KEYVALUE text, the
    // change columns added.
    void InsertProperty(const TIdType &Node, const String &Name, const String &Type,
                        const String &Text);
    // Takes the write lock of the node's row for the running transaction (a no-op update), so
    // that creations below it by other runners wait for this one.
    void LockNodeRow(const TIdType &Node);
    // The one-row child test for a node id (under DatabaseLock).
    bool HasChildRow(const TIdType &ParentId);
    // How write_property stores a value: DATATYPE Type, KEYVALUE Stored; with Compare an
    // existing row whose text is Text and whose DATATYPE is CompareType is left alone. Stamp
    // adds the change columns.
    struct TnvPropertyWrite {
        String Type;
        String Text;
        db::Value Stored;
        bool Compare = true;
        String CompareType;
        std::function<void(db::Params &)> Stamp;
    };
    // The writer behind every SetConfigValue: looks the row up below the node of Key (created
    // when missing) and updates or inserts it; true also when Key or VarName is empty.
    bool write_property(const String &Key, const String &VarName, const TnvPropertyWrite &W);
    // The node of Key, or the node id Key when it holds no "/".
    TIdType node_of(const String &Key, bool Create);
    // One attempt of the path walk (under DatabaseLock).
    TIdType WalkPath(const String &CanonicalKey, bool Create, bool &UseCache);
    // Finds the TREE node Part below ParentId (the empty id: a root node) and sets Id to it.
    // A missing one is created with the id NewNodeId (the empty id: a new id) when Create,
    // else false comes back and Id is unchanged (under DatabaseLock).
    bool TreeChild(TIdType ParentId, const String &Part, bool Create, const TIdType &NewNodeId,
                   TIdType &Id);

private:
    std::unordered_map<std::string, std::unique_ptr<db::Query>> prepared_;
    struct PreparedSlot {
        std::unique_ptr<db::Query> Query;
        String Table;
    };
    std::array<PreparedSlot, kSlotCount> slots_;

public:
    // ---- caller transactions and guarded writes (nvConfigManager_transaction.cpp)
    // Several operations of one tree object as one transaction, for callers: holds
    // DatabaseLock for its life (use it on one thread), every operation inside joins it, and it
    // rolls back unless committed. A rollback empties the key-id cache and removes the backup
    // files that deletes wrote inside the scope, since their deletes are undone.
    class Transaction {
    public:
        explicit Transaction(TnvConfigManager &Owner);
        ~Transaction();
        Transaction(const Transaction &) = delete;
        Transaction &operator=(const Transaction &) = delete;
        // Throws when the connection was rebuilt since the start (the work so far is lost).
        void Check() const;
        void Commit();

    private:
        TnvConfigManager &owner_;
        std::unique_ptr<TreeTransaction> tx_;
        std::vector<String> backups_;
        std::vector<String> *outer_ = nullptr;
        bool done_ = false;
    };

    // Stores Value as the property VarName of the existing node of Key (or node id Key) unless
    // the node has a non-empty VarName already: a short transaction of its own under the
    // node's lock, so that concurrent callers end with one value. Returns the stored text
    // afterwards; empty when the node does not exist (nothing is created); nullopt on failure,
    // under the failure convention.
    std::optional<String> SetConfigValueOnce(const String &Key, const String &VarName,
                                             const String &Value);
    // Writes the entries (Name, Value, DataType) as properties of the node of Key (created
    // when missing) in one transaction, each stored as SetConfigValue stores it (typed with
    // its DataType when that is not empty); a later entry of the same name wins, an equal
    // stored row is left alone, other properties of the node stay. New rows go in as batches.
    // False on failure, under the failure convention.
    bool SetNodeProperties(const String &Key, const TProperties &Properties);

private:
    // The backup list of the innermost open caller transaction; deletes add their files.
    std::vector<String> *ScopeBackups = nullptr;
};

} // namespace nv
