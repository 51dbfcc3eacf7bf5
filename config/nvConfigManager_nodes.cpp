// Node listings and node tests of the configuration tree.
#include "config/nvConfigManager.h"

#include "config/nvConfigManager_internal.h"
#include "platform/db/nvDbSchema.h"

namespace nv {

using namespace config_detail;

namespace {

// The recursion of GetRecursiveChildNodes is bounded; deeper trees point at a cycle.
constexpr int kNodesMaxDepth = 1000;

// Appends a node for each (ID, KEYNAME) row of q, its key below Base (a key with a trailing
// "/", or empty for the roots).
void append_nodes(db::Query &q, const String &Base, TConfigNodes &NodeList) {
    for (db::DataSet ds = q.open(); !ds.eof(); ds.next()) {
        TConfigNode n;
        n.Id = id_of(ds.value(size_t{0}));
        n.Name = TnvConfigManager::EncodeKeyPart(text_of(ds.value(size_t{1})));
        n.Key = Base + n.Name + u"/";
        n.RelKey = n.Name;
        NodeList.push_back(std::move(n));
    }
}

} // namespace

bool TnvConfigManager::GetChildNodes(const String &Key, TConfigNodes &NodeList, bool Create) {
    NodeList.clear();
    try {
        const TIdType parent = GetParentTreeId(Key, Create, false);
        if (id_empty(parent))
            return !Create;
        const String base = PrepareKey(Key);
        std::lock_guard<std::recursive_mutex> lock(DatabaseLock);
        db::Query &q = Prepared("SELECT ID,KEYNAME FROM " + TableSql() +
                                " WHERE PARENTID = :PARENTID AND DATATYPE = 'TREE' ORDER BY "
                                "KEYNAME");
        q.bind("PARENTID", id_u8(parent));
        append_nodes(q, base, NodeList);
        for (const auto &n : NodeList)
            SetCacheKeyId(n.Key, n.Id);
        Message.clear();
        return true;
    } catch (const std::exception &e) {
        HandleFailure(e);
        return false;
    }
}

bool TnvConfigManager::GetRootNodes(TConfigNodes &NodeList) {
    NodeList.clear();
    try {
        std::lock_guard<std::recursive_mutex> lock(DatabaseLock);
        db::Query &q = Prepared("SELECT ID,KEYNAME FROM " + TableSql() +
                                " WHERE (PARENTID = :PARENTID OR PARENTID IS NULL) AND DATATYPE = "
                                "'TREE' ORDER BY KEYNAME");
        q.bind("PARENTID", "");
        append_nodes(q, String(), NodeList);
        for (const auto &n : NodeList)
            SetCacheKeyId(n.Key, n.Id);
        Message.clear();
        return true;
    } catch (const std::exception &e) {
        HandleFailure(e);
        return false;
    }
}

bool TnvConfigManager::GetRecursiveChildNodes(const String &RootKey, TConfigNodes &NodeList,
                                              bool AddParentNodes, bool AddRootNodes,
                                              bool AddRootKey) {
    try {
        const String root = PrepareKey(RootKey);
        NodeList.assign(100, TConfigNode{});
        size_t count = 0;
        auto add = [&](TConfigNode n) {
            if (count >= NodeList.size())
                NodeList.resize(NodeList.size() * 2);
            NodeList[count++] = std::move(n);
        };
        if (AddRootKey)
            add({GetParentTreeId(root, false, false), String(), root, String()});
        // Depth first, parents before their children.
        auto visit = [&](auto &&self, const String &key, const String &name, const TIdType &id,
                         int level) -> void {
            if (level > kNodesMaxDepth)
                throw db::DbError("the tree below " + utf8_of(root) + " is too deep");
            TConfigNodes children;
            if (!GetChildNodes(key, children, true))
                throw Exception(u"getchildnodes operation failed (" + Message.Get() + u")");
            if (level > 0 && (AddParentNodes || (children.empty() && (level > 1 || AddRootNodes))))
                add({id, name, key,
                     Convert2NamedRelKey(key.substr(std::min(root.size(), key.size())))});
            for (const auto &c : children)
                self(self, c.Key, c.Name, c.Id, level + 1);
        };
        visit(visit, root, String(), TIdType(), 0);
        NodeList.resize(count);
        Message.clear();
        return true;
    } catch (const std::exception &e) {
        Message = error_text(e);
        NodeList.clear();
        RaiseException(Message.Get());
        return false;
    }
}

bool TnvConfigManager::SortNodes(TConfigNodes &NodeList) {
    for (bool swapped = true; swapped;) {
        swapped = false;
        for (size_t i = 1; i < NodeList.size(); ++i)
            if (NodeList[i].Name < NodeList[i - 1].Name) {
                std::swap(NodeList[i], NodeList[i - 1]);
                swapped = true;
            }
    }
    return true;
}

bool TnvConfigManager::HasChildRow(const TIdType &ParentId) {
    std::lock_guard<std::recursive_mutex> lock(DatabaseLock);
    const std::string t = TableSql();
    const std::string where = " WHERE PARENTID = :PARENTID AND DATATYPE = 'TREE'";
    std::string sql;
    switch (DatabaseType) {
    case nvDBT_MSSQL:
    case nvDBT_MSSQL2000:
    case nvDBT_MSSQL2005:
    case nvDBT_MSSQL2008:
    case nvDBT_MSSQL2012:
    case nvDBT_MSSQL2014:
    case nvDBT_MSSQL2016:
        sql = "SELECT TOP 1 ID FROM " + t + where;
        break;
    case nvDBT_MySQL:
        sql = "SELECT ID FROM " + t + where + " LIMIT 0,1";
        break;
    case nvDBT_Oracle:
        sql = "SELECT ID FROM " + t + where + " AND ROWNUM <= 1";
        break;
    case nvDBT_SQLite:
        sql = "SELECT ID FROM " + t + where + db::sqlite_row_limit(1);
        break;
    default:
        throw Exception(u"unsupported database type");
    }
    db::Query &q = Prepared(sql);
    q.bind("PARENTID", id_u8(ParentId));
    return !q.open().eof();
}

bool TnvConfigManager::ChildNodesExists(const String &Key) {
    try {
        const TIdType parent = GetParentTreeId(Key, true, false);
        const bool result = !id_empty(parent) && HasChildRow(parent);
        Message.clear();
        return result;
    } catch (const std::exception &e) {
        HandleFailure(e);
        return false;
    }
}

bool TnvConfigManager::ChildNodesExistsFast(const TIdType &ParentId) {
    if (id_empty(ParentId))
        return false;
    {
        std::lock_guard<std::recursive_mutex> lock(CacheLock);
        for (const auto &slot : ConfigCache) {
            if (!slot.Active || !same_id(slot.KeyId, ParentId))
                continue;
            for (const auto &other : ConfigCache)
                if (other.Active && other.Key.size() > slot.Key.size() &&
                    other.Key.compare(0, slot.Key.size(), slot.Key) == 0)
                    return true;
            break;
        }
    }
    try {
        const bool result = HasChildRow(ParentId);
        Message.clear();
        return result;
    } catch (const std::exception &e) {
        HandleFailure(e);
        return false;
    }
}

bool TnvConfigManager::NodeExists(const String &Key, bool CanCreate) {
    return !IsTIdStringEmpty(GetParentTreeId(Key, CanCreate, false));
}

bool TnvConfigManager::IsNodeEmpty(const String &Key) {
    Message.clear();
    try {
        const TIdType node = GetParentTreeId(Convert2VisKey(Key), false, false);
        if (id_empty(node))
            return true;
        std::lock_guard<std::recursive_mutex> lock(DatabaseLock);
        db::Query &q = Prepared("SELECT COUNT(*) AS PROPCOUNT FROM " + TableSql() +
                                " WHERE PARENTID = :PARENTID AND NOT(DATATYPE = :TREEDATATYPE)");
        q.bind("PARENTID", id_u8(node)).bind("TREEDATATYPE", "TREE");
        return q.open().value("PROPCOUNT").as_int64() == 0;
    } catch (const std::exception &e) {
        HandleFailure(e);
        return true;
    }
}

} // namespace nv
