// Deletes of the configuration tree: properties by name or id, all properties of a node, and a
// node with its subtree; the two bulk deletes first save what they remove as a backup file.
#include "config/nvConfigManager.h"

#include "config/nvConfigManager_internal.h"
#include "config/nvNorvik.h"
#include "foundation/nvSysUtils.h"
#include "platform/db/nvDbSchema.h"
#include "system/nvFiles.h"

#include <unordered_set>

namespace nv {

using namespace config_detail;

namespace {

// The deepest subtree a delete walks; a deeper chain points at a cycle in the table.
constexpr int kDeleteMaxDepth = 1000;

String backup_stamp() {
    return FormatDateTime(u"yyyymmddhhnnsszzz", Now());
}

} // namespace

// ---- transactions ----------------------------------------------------------------------------

TnvConfigManager::TreeTransaction::TreeTransaction(TnvConfigManager &Owner)
    : owner_(Owner), lock_(Owner.DatabaseLock) {
    db::Connection &c = *owner_.ADOConnection;
    if (!c.is_open())
        c.open();
    tx_.emplace(c);
}

TnvConfigManager::TreeTransaction::~TreeTransaction() {
    if (done_)
        return;
    tx_.reset(); // rolls back this scope
    owner_.InitCache();
}

void TnvConfigManager::TreeTransaction::Check() const {
    if (owner_.ADOConnection->transaction_lost() ||
        owner_.ADOConnection->transaction_depth() < tx_->depth())
        throw db::DbError("the database connection was lost during a transaction");
}

void TnvConfigManager::TreeTransaction::Commit() {
    Check();
    tx_->commit();
    done_ = true;
}

// ---- deletes ---------------------------------------------------------------------------------

void TnvConfigManager::DeletePropertyRows(const char *Column, const std::string &Id) {
    std::lock_guard<std::recursive_mutex> lock(DatabaseLock);
    db::Query &q = Prepared("DELETE FROM " + TableSql() + " WHERE " + Column +
                            " = :ID AND NOT(DATATYPE = :TREEDATATYPE)");
    q.bind("ID", Id).bind("TREEDATATYPE", "TREE");
    q.execute();
}

bool TnvConfigManager::DeleteConfigValue(const String &Key, const String &VarName,
                                         bool DeleteAlike) {
    try {
        const String name = trim_name(VarName);
        const TIdType node = GetParentTreeId(Key, false, false);
        Message.clear();
        if (id_empty(node))
            return false;
        const std::string t = TableSql();
        const std::string n = utf8_of(name);
        if (!DeleteAlike) {
            std::lock_guard<std::recursive_mutex> lock(DatabaseLock);
            db::Query &q = Prepared("DELETE FROM " + t +
                                    " WHERE KEYNAME = :KEYNAME AND PARENTID = :PARENTID AND "
                                    "NOT(DATATYPE = :TREEDATATYPE)");
            q.bind("KEYNAME", n).bind("PARENTID", id_u8(node)).bind("TREEDATATYPE", "TREE");
            q.execute();
        } else {
            // "%", "_" and the escape character in the name match only themselves; the prefix
            // is compared exactly here too, since some databases match LIKE ignoring case.
            TreeTransaction tx(*this);
            std::vector<std::string> ids;
            {
                db::Query &q = Prepared("SELECT ID,KEYNAME FROM " + t +
                                        " WHERE PARENTID = :PARENTID AND NOT(DATATYPE = "
                                        ":TREEDATATYPE) AND KEYNAME LIKE :KEYNAME" +
                                        db::like_escape_clause());
                q.bind("PARENTID", id_u8(node))
                    .bind("TREEDATATYPE", "TREE")
                    .bind("KEYNAME", db::like_prefix_pattern(n));
                for (db::DataSet ds = q.open(); !ds.eof(); ds.next())
                    if (ds.value(size_t{1}).as_text().compare(0, n.size(), n) == 0)
                        ids.push_back(ds.value(size_t{0}).as_text());
            }
            db::Query &d = Prepared("DELETE FROM " + t + " WHERE ID = :ID");
            for (const std::string &id : ids) {
                d.bind("ID", id);
                d.execute();
            }
            tx.Commit();
        }
        Message.clear();
        return true;
    } catch (const std::exception &e) {
        HandleFailure(e);
        return false;
    }
}

bool TnvConfigManager::DeleteConfigValueById(const TIdType &PropertyId) {
    try {
        // A node row stays: its children would be left without a parent.
        DeletePropertyRows("ID", id_u8(PropertyId));
        Message.clear();
        return true;
    } catch (const std::exception &e) {
        HandleFailure(e);
        return false;
    }
}

bool TnvConfigManager::WriteDeleteBackup(const String &Key, const String &FileName, bool SubNodes) {
    String written;
    const bool ok = ExportTo(Key, FileName, SubNodes, false, String(), String(), String(), false,
                             nvCE_UTF8, nullptr, nullptr, nvPDT_PlainText, false, AnsiString(),
                             false, String(), nvEFV_V1_5, true, &written);
    // A caller transaction removes the file again when it rolls the delete back.
    if (ok && ScopeBackups && !written.empty())
        ScopeBackups->push_back(written);
    return ok;
}

bool TnvConfigManager::DeleteConfigTree(const String &Key) {
    try {
        if (BackupChanges && NodeExists(Key, false)) {
            const String file = TnvNorvik::GetBackupPath() + u"r8backup_" +
                                TnvFiles::ConvertToFileName(Key) + u"." + backup_stamp() + u".xml";
            if (!WriteDeleteBackup(Key, file, true))
                throw Exception(u"backup failed (" + Message.Get() + u")!");
        }
        const TIdType node = GetParentTreeId(Key, false, false);
        Message.clear();
        if (IsTIdStringEmpty(node))
            return false;
        RemoveKeyFromCache(Key);
        SetDatabaseChangeState();
        {
            TreeTransaction tx(*this);
            const std::string t = TableSql();
            // The node and every node below it, parents before their children.
            std::vector<std::string> nodes{id_u8(node)};
            std::unordered_set<std::string> seen{nodes[0]};
            std::vector<std::pair<std::string, int>> stack{{nodes[0], 0}};
            db::Query &children = Prepared("SELECT ID FROM " + t +
                                           " WHERE PARENTID = :PARENTID AND DATATYPE = :DATATYPE");
            while (!stack.empty()) {
                const auto [id, depth] = stack.back();
                stack.pop_back();
                if (depth > kDeleteMaxDepth)
                    throw db::DbError("the tree below " + utf8_of(Key) + " is too deep");
                children.bind("PARENTID", id).bind("DATATYPE", "TREE");
                std::vector<std::string> found;
                for (db::DataSet ds = children.open(); !ds.eof(); ds.next())
                    found.push_back(ds.value(size_t{0}).as_text());
                for (auto it = found.rbegin(); it != found.rend(); ++it)
                    if (seen.insert(*it).second) {
                        nodes.push_back(*it);
                        stack.emplace_back(*it, depth + 1);
                    }
            }
            // Deepest first: the rows below each node, the node's own row last.
            db::Query &below = Prepared("DELETE FROM " + t + " WHERE PARENTID = :PARENTID");
            for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
                below.bind("PARENTID", *it);
                below.execute();
            }
            db::Query &own = Prepared("DELETE FROM " + t + " WHERE ID = :ID");
            own.bind("ID", nodes[0]);
            own.execute();
            tx.Commit();
        }
        RemoveKeyFromCache(Key); // entries that a reader added meanwhile
        Message.clear();
        return true;
    } catch (const std::exception &e) {
        HandleFailure(e);
        return false;
    }
}

bool TnvConfigManager::DeleteNodeProperties(const String &Key) {
    Message.clear();
    try {
        if (BackupChanges) {
            const String file =
                TnvNorvik::GetBackupPath() + u"r8backup." + backup_stamp() + u".xml";
            if (!WriteDeleteBackup(Key, file, false))
                throw Exception(u"backup failed!");
        }
        const TIdType node = GetParentTreeId(Key, true, false);
        if (IsTIdStringEmpty(node))
            return false;
        DeletePropertyRows("PARENTID", id_u8(node));
        Message.clear();
        return true;
    } catch (const std::exception &e) {
        HandleFailure(e);
        return false;
    }
}

} // namespace nv
