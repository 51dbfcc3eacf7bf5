// Path resolution of the configuration tree: key to node id, node id to key, the existence
// test of a property and the well-known node ids.
#include "config/nvConfigManager.h"

#include "config/nvADO.h"
#include "config/nvConfigManager_internal.h"
#include "platform/db/nvDbSchema.h"
#include "system/nvToolsEvo2.h"

#include <random>
#include <unistd.h>

namespace nv {

using namespace config_detail;

namespace {

// The deepest tree a key may name; a deeper chain of parents is a cycle in the table.
constexpr int kPathsMaxDepth = 1000;

} // namespace

TIdType TnvConfigManager::NewId() {
    // A generator per thread, seeded from 256 bits of the system's random source (and again in
    // a forked child), so that a bulk write does not open the random device for every row.
    struct Generator {
        std::mt19937_64 rng;
        pid_t pid = -1;
    };
    thread_local Generator g;
    if (g.pid != ::getpid()) {
        std::random_device rd;
        std::seed_seq seed{rd(), rd(), rd(), rd(), rd(), rd(), rd(), rd()};
        g.rng.seed(seed);
        g.pid = ::getpid();
    }
    static const char hex[] = "0123456789ABCDEF";
    char id[32];
    for (int half = 0; half < 2; ++half) {
        uint64_t r = g.rng();
        for (int i = 0; i < 16; ++i, r >>= 4)
            id[half * 16 + i] = hex[r & 15];
    }
    return TIdType(std::string_view(id, 32));
}

db::Query &TnvConfigManager::Prepared(const std::string &sql) {
    auto it = prepared_.find(sql);
    if (it == prepared_.end())
        it = prepared_.emplace(sql, std::make_unique<db::Query>(*ADOConnection, sql)).first;
    else
        it->second->clear_bindings();
    return *it->second;
}

db::Query &TnvConfigManager::Prepared(StatementSlot Slot, std::string_view Head,
                                      std::string_view Tail) {
    PreparedSlot &slot = slots_[Slot];
    if (!slot.Query || slot.Table != CfgTabName) {
        slot.Query = std::make_unique<db::Query>(*ADOConnection, std::string(Head) + TableSql() +
                                                                     std::string(Tail));
        slot.Table = CfgTabName;
    }
    return *slot.Query;
}

void TnvConfigManager::InsertRow(const db::Params &Row, const std::string &Suffix) {
    std::string cols, marks;
    for (const auto &[name, value] : Row) {
        if (!cols.empty()) {
            cols += ",";
            marks += ",";
        }
        cols += name;
        marks += ":" + name;
    }
    db::Query &q =
        Prepared("INSERT INTO " + TableSql() + " (" + cols + ") VALUES (" + marks + ")" + Suffix);
    for (const auto &[name, value] : Row)
        q.bind(name, value);
    q.execute();
}

TIdType TnvConfigManager::WalkPath(const String &K, bool Create, bool &UseCache) {
    std::lock_guard<std::recursive_mutex> lock(DatabaseLock);
    TIdType id;
    String prefix;
    size_t pos = 0;
    while (pos < K.size()) {
        const size_t slash = K.find(u'/', pos);
        if (slash == String::npos)
            break;
        String part = K.substr(pos, slash - pos);
        pos = slash + 1;
        if (part.empty())
            part = u"Unnamed";
        prefix += part + u"/";
        if (UseCache) {
            TIdType cached;
            if (GetCacheKeyId(prefix, cached, false)) {
                id = cached;
                continue;
            }
            UseCache = false;
        }
        if (!TreeChild(id, part, Create, TIdType(), id))
            return TIdType();
    }
    return id;
}

// Node reads name the node type 'TREE' in their text instead of binding it: SQLite plans a
// bound value that matches the partial node index anew on every binding.
bool TnvConfigManager::TreeChild(TIdType ParentId, const String &Part, bool Create,
                                 const TIdType &NewNodeId, TIdType &Id) {
    db::Query &q =
        id_empty(ParentId)
            ? Prepared(kWalkRoot, "SELECT ID FROM ",
                       " WHERE KEYNAME = :KEYNAME AND (PARENTID = :PARENTID OR PARENTID IS "
                       "NULL) AND DATATYPE = 'TREE'")
            : Prepared(kWalkChild, "SELECT ID FROM ",
                       " WHERE KEYNAME = :KEYNAME AND PARENTID = :PARENTID AND DATATYPE = "
                       "'TREE'");
    q.bind("KEYNAME", utf8_of(DecodeKeyPart(Part))).bind("PARENTID", id_u8(ParentId));
    db::DataSet ds = q.open();
    if (!ds.eof()) {
        // An existing node keeps its id: changing it would cut off its children.
        Id = id_of(ds.value(size_t{0}));
        return true;
    }
    ds.close();
    if (!Create)
        return false;
    const TIdType newId = id_empty(NewNodeId) ? NewId() : NewNodeId;
    db::Params row = {{"ID", id_u8(newId)},
                      {"PARENTID", id_u8(ParentId)},
                      {"KEYNAME", utf8_of(DecodeKeyPart(Part))},
                      {"DATATYPE", "TREE"},
                      {"KEYVALUE", ""}};
    ExtendRecord(row);
    const db::DatabaseType type = ADOConnection->database_type();
    const std::string suffix = db::node_insert_suffix(type);
    if (suffix.empty()) {
        InsertRow(row);
        Id = newId;
        return true;
    }
    // Another runner may create the same node at the same time: the unique node key lets
    // only one row in, and the re-read gives the id of whichever row won (the transaction
    // starts with the insert, so the read sees the winner's committed row).
    TreeTransaction tx(*this);
    InsertRow(row, suffix);
    db::Query &again = Prepared("SELECT ID FROM " + TableSql() + " WHERE KEYNAME = :KEYNAME AND " +
                                (id_empty(ParentId) ? "(PARENTID = :PARENTID OR PARENTID IS NULL)"
                                                    : "PARENTID = :PARENTID") +
                                " AND DATATYPE = 'TREE'");
    again.bind("KEYNAME", utf8_of(DecodeKeyPart(Part))).bind("PARENTID", id_u8(ParentId));
    db::DataSet found = again.open();
    if (found.eof())
        throw db::DbError("node " + utf8_of(Part) + " was neither created nor found");
    Id = id_of(found.value(size_t{0}));
    found.close();
    tx.Commit();
    return true;
}

TIdType TnvConfigManager::GetParentTreeId(const String &Key, bool Create, bool ForceLoad) {
    const String k = PrepareKey(Key);
    bool useCache = CacheEnabled;
    int failures = 0, attempts = 0;
    for (;;) {
        try {
            TIdType id;
            if (!ForceLoad && GetCacheKeyId(k, id, true))
                return id;
            id = WalkPath(k, Create, useCache);
            SetCacheKeyId(k, id);
            return id;
        } catch (const std::exception &e) {
            // A missing table is no lost connection: said at once, not tried again.
            if (const String missing = TnvADO::MissingTableText(*ADOConnection, e, CfgTabName);
                !missing.empty()) {
                Message = missing;
                throw EDatabaseNotSetUp(missing);
            }
            ++failures;
            ++attempts;
            Message = error_text(e);
            if (CheckADOConnection())
                --failures; // a working connection check does not count against the lookup
        }
        if (failures >= MaxDbRetry || attempts >= 10)
            throw Exception(Message.Get());
    }
}

TIdType TnvConfigManager::GetParentTreeId(const String &Key, const TIdType &DefKeyId, bool Create) {
    try {
        const String k = PrepareKey(Key);
        TIdType id;
        size_t pos = 0;
        while (pos < k.size()) {
            const size_t slash = k.find(u'/', pos);
            if (slash == String::npos)
                break;
            const String part = k.substr(pos, slash - pos);
            pos = slash + 1;
            const bool last = pos >= k.size();
            std::lock_guard<std::recursive_mutex> lock(DatabaseLock);
            if (!TreeChild(id, part, Create,
                           last && !IsTIdStringEmpty(DefKeyId) ? DefKeyId : TIdType(), id))
                return TIdType();
        }
        return id;
    } catch (const std::exception &e) {
        if (const String missing = TnvADO::MissingTableText(*ADOConnection, e, CfgTabName);
            !missing.empty()) {
            Message = missing;
            throw EDatabaseNotSetUp(missing);
        }
        Message = error_text(e);
        CheckADOConnection();
        throw Exception(Message.Get());
    }
}

String TnvConfigManager::GetKeyNameByNodeId(const TIdType &NodeId) {
    String key;
    try {
        if (GetCacheKeyById(NodeId, key))
            return key;
        {
            std::lock_guard<std::recursive_mutex> lock(DatabaseLock);
            db::Query &q = Prepared("SELECT ID,PARENTID,KEYNAME,DATATYPE FROM " + TableSql() +
                                    " WHERE ID = :NODEID");
            TIdType id = NodeId;
            for (int depth = 0;; ++depth) {
                if (depth > kPathsMaxDepth)
                    throw db::DbError("the parents of node " + id_u8(NodeId) + " form a cycle");
                q.bind("NODEID", id_u8(id));
                db::DataSet ds = q.open();
                if (ds.eof())
                    break;
                if (trim_blanks(text_of(ds.value("DATATYPE"))) == u"TREE")
                    key = u"/" + EncodeKeyPart(text_of(ds.value("KEYNAME"))) + key;
                const std::string parent = ds.value("PARENTID").as_text();
                const size_t b = parent.find_first_not_of(' ');
                if (b == std::string::npos)
                    break;
                id = TIdType(
                    std::string_view(parent).substr(b, parent.find_last_not_of(' ') - b + 1));
            }
        }
        SetCacheKeyId(key, NodeId);
        return key;
    } catch (const std::exception &e) {
        HandleFailure(e);
        return String();
    }
}

bool TnvConfigManager::ConfigValueExists(const String &Key, const String &VarName) {
    try {
        const String name = trim_name(VarName);
        const TIdType node =
            Key.find(u'/') != String::npos ? GetParentTreeId(Key, false, false) : id_from_key(Key);
        bool exists = false;
        if (!id_empty(node)) {
            std::lock_guard<std::recursive_mutex> lock(DatabaseLock);
            db::Query &q = Prepared("SELECT ID FROM " + TableSql() +
                                    " WHERE KEYNAME = :KEYNAME AND PARENTID = :PARENTID");
            q.bind("KEYNAME", utf8_of(name)).bind("PARENTID", id_u8(node));
            exists = !q.open().eof();
        }
        Message.clear();
        return exists;
    } catch (const std::exception &e) {
        HandleFailure(e);
        return false;
    }
}

void TnvConfigManager::LoadWellKnownIds(bool Force) {
    TIdType *ids[] = {&KId_ClassesStyleIcons, &KId_ClassesContextHelpSys,
                      &KId_ClassesContextHelpCus, &KId_ClassesStatus, &KId_ClassesLocale};
    bool missing = Force;
    for (auto *id : ids)
        missing = missing || IsTIdStringEmpty(*id);
    if (!missing)
        return;
    static const char16_t *const paths[] = {
        u"/norvik/Classes/Style/Icons", u"/norvik/Classes/Help/Context/System",
        u"/norvik/Classes/Help/Context/Customer", u"/norvik/Classes/Statuses",
        u"/norvik/Classes/Behaviour/Local"};
    for (size_t i = 0; i < 5; ++i)
        *ids[i] = GetParentTreeId(paths[i], true, true);
}

} // namespace nv
