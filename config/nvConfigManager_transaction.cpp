// Transactions for callers of the configuration tree, the write of a value only when none is
// stored, and the write of many properties of one node at once.
#include "config/nvConfigManager.h"

#include "config/nvConfigManager_internal.h"
#include "platform/nvHeldFolder.h"

#include <algorithm>
#include <cstdio>
#include <unordered_map>

namespace nv {

using namespace config_detail;

namespace {

// Rows of one multi-row INSERT of SetNodeProperties (seven parameters a row at most).
constexpr size_t kInsertBatchRows = 50;

} // namespace

// ---- caller transactions -----------------------------------------------------------------------

TnvConfigManager::Transaction::Transaction(TnvConfigManager &Owner)
    : owner_(Owner), tx_(std::make_unique<TreeTransaction>(Owner)) {
    // The tree transaction holds DatabaseLock from here on, so the list pointer is ours.
    outer_ = owner_.ScopeBackups;
    // While this object lives, ScopeBackups points at its own list. The previous pointer stays in
    // outer_, so nested transactions form a chain that must be unwound from the innermost
    // outwards.
    owner_.ScopeBackups = &backups_;
}

// Without a Commit, destruction is the rollback: the tree changes are undone first, then the files
// listed in backups_ are deleted. After a Commit the list is left alone and its files stay.
TnvConfigManager::Transaction::~Transaction() {
    owner_.ScopeBackups = outer_;
    if (done_)
        return;
    tx_.reset(); // rolls back and empties the key-id cache
    for (const String &file : backups_)
        (void)platform::remove_file_in_folder(StringToUtf8(file));
}

void TnvConfigManager::Transaction::Check() const {
    tx_->Check();
}

// If the inner commit throws, done_ stays false, so the destructor still takes the rollback path
// and removes the listed files.
void TnvConfigManager::Transaction::Commit() {
    tx_->Commit();
    done_ = true;
    // A nested transaction hands its files to the enclosing one, whose rollback would have to
    // delete them too. With one file in the outer list and two here, the outer list ends with
    // three. Without an outer transaction the list is simply dropped.
    if (outer_)
        outer_->insert(outer_->end(), backups_.begin(), backups_.end());
    owner_.ScopeBackups = outer_;
    // The tree transaction goes last because it holds DatabaseLock, under which the outer list and
    // the ScopeBackups pointer are changed.
    tx_.reset();
}

// ---- guarded writes ----------------------------------------------------------------------------

std::optional<String> TnvConfigManager::SetConfigValueOnce(const String &Key, const String &VarName,
                                                           const String &Value) {
    // The result is the value that holds after the call: the one found, or Value if it was
    // written. An empty string means that the node or the name is missing, and nullopt means that
    // an exception was caught.
    try {
        const String name = trim_name(VarName);
        const TIdType node = node_of(Key, false);
        if (id_empty(node) || name.empty()) {
            Message.clear();
            return String();
        }
        // Declared outside the transaction's block, so the value can be returned after the
        // transaction has ended.
        String stored;
        {
            TreeTransaction tx(*this);
            // The lock comes before both reads, so that what they find still holds at the write.
            // Taken later, two callers could each see no value and each store their own.
            LockNodeRow(node);
            const std::string t = TableSql();
            // The node may have gone meanwhile: no row is written below a missing node.
            db::Query &exists =
                Prepared("SELECT COUNT(*) FROM " + t + " WHERE ID = :ID AND DATATYPE = :DATATYPE");
            exists.bind("ID", id_u8(node)).bind("DATATYPE", "TREE");
            int64_t found = 0;
            {
                // The inner block ends the result set before the next statement is prepared. The
                // value query below does the same before its row is updated.
                db::DataSet ds = exists.open();
                if (!ds.eof())
                    found = ds.value(size_t{0}).as_int64();
            }
            if (found == 0) {
                // Committed although nothing was written, because a tree transaction that ends
                // without a commit rolls back and empties the key-id cache.
                tx.Commit();
                Message.clear();
                return String();
            }
            // Child nodes share the table with properties, so TREE rows are excluded; otherwise a
            // child node of the same name would be taken for the stored value.
            db::Query &q = Prepared("SELECT ID,KEYVALUE FROM " + t +
                                    " WHERE KEYNAME = :KEYNAME AND PARENTID = :PARENTID AND NOT "
                                    "DATATYPE = :TREEDATATYPE");
            q.bind("KEYNAME", utf8_of(name))
                .bind("PARENTID", id_u8(node))
                .bind("TREEDATATYPE", "TREE");
            db::Value rowId;
            bool hasRow = false;
            {
                db::DataSet ds = q.open();
                if (!ds.eof()) {
                    hasRow = true;
                    rowId = ds.value(size_t{0});
                    stored = text_of(ds.value(size_t{1}));
                }
            }
            // A row holding only blanks counts as not stored and is filled in place. With Value
            // "A", a stored "  " becomes "A" and "A" is returned, while a stored "B" stays and "B"
            // is returned.
            if (!hasRow || trim_name(stored).empty()) {
                const Variant v(Value);
                db::Params row = {{"KEYNAME", utf8_of(name)},
                                  {"DATATYPE", utf8_of(stored_type_of(TDataTypeStr(), v))},
                                  {"KEYVALUE", utf8_of(Value)}};
                // Called before the column lists are built from the row, so that columns added
                // here reach the UPDATE and the INSERT alike.
                ExtendRecord(row);
                if (hasRow) {
                    std::string set;
                    for (const auto &[col, val] : row)
                        set += (set.empty() ? "" : ",") + col + " = :" + col;
                    db::Query &u = Prepared("UPDATE " + t + " SET " + set + " WHERE ID = :ID");
                    for (const auto &[col, val] : row)
                        u.bind(col, val);
                    u.bind("ID", rowId);
                    u.execute();
                } else {
                    // ID and PARENTID join the row only for an insert; an update keeps the
                    // identity and the parent of the row it found.
                    row.insert(row.begin(), {{"ID", id_u8(NewId())}, {"PARENTID", id_u8(node)}});
                    InsertRow(row);
                }
                stored = Value;
            }
            tx.Commit();
        }
        Message.clear();
        return stored;
    } catch (const std::exception &e) {
        HandleFailure(e);
        return std::nullopt;
    }
}

// Adds or updates the given properties and leaves the node's other properties as they are. Entries
// are converted first, then compared with the stored rows; changed rows are updated one by one and
// new ones are inserted in batches.
bool TnvConfigManager::SetNodeProperties(const String &Key, const TProperties &Properties) {
    try {
        const TIdType node = GetParentTreeId(Key, true, false);
        if (id_empty(node))
            return true;
        // What each entry stores, as the matching SetConfigValue overload stores it.
        struct Write {
            // Stored is what goes into the value column, while Text and CompareType are what an
            // existing row must show to count as unchanged. Compare set to false forces the write.
            std::string Name;
            String Type, Text, CompareType;
            db::Value Stored;
            bool Compare = true;
        };
        std::vector<Write> writes;
        std::unordered_map<std::string, size_t> byName;
        writes.reserve(Properties.size());
        for (const TProperty &p : Properties) {
            const String name = trim_name(p.Name);
            if (name.empty())
                continue;
            Write w;
            w.Name = utf8_of(name);
            w.Text = TnvTypes::VarToStrExt(p.Value);
            w.Type = stored_type_of(p.DataType, p.Value);
            // Without a data type the value is stored as text under a type derived from it. With
            // one, the typed value is stored, and BINARY is excluded from the comparison, so such
            // a property is written each time.
            if (p.DataType.empty()) {
                w.Stored = db::Value(utf8_of(w.Text));
                w.CompareType = w.Type;
            } else {
                w.Stored = stored_value_of(p.Value);
                w.Compare = p.DataType != u"BINARY";
                w.CompareType = p.DataType;
            }
            // For a repeated name the last entry wins but keeps the first one's place: A=1, B=2,
            // A=3 leaves A=3, B=2. This also keeps one name from being inserted twice.
            auto [it, added] = byName.emplace(w.Name, writes.size());
            if (added)
                writes.push_back(std::move(w));
            else
                writes[it->second] = std::move(w);
        }
        // Opened only after all values are converted, so a failing conversion throws before any
        // property row is touched.
        TreeTransaction tx(*this);
        LockNodeRow(node);
        const std::string t = TableSql();
        struct Existing {
            db::Value Id;
            String Text, Type;
        };
        // One read of all the node's properties replaces a query per entry. If several rows share
        // a name, emplace keeps the first one read.
        std::unordered_map<std::string, Existing> existing;
        {
            db::Query &q = Prepared("SELECT ID,KEYNAME,KEYVALUE,DATATYPE FROM " + t +
                                    " WHERE PARENTID = :PARENTID AND NOT DATATYPE = :TREEDATATYPE");
            q.bind("PARENTID", id_u8(node)).bind("TREEDATATYPE", "TREE");
            for (db::DataSet ds = q.open(); !ds.eof(); ds.next())
                existing.emplace(ds.value(size_t{1}).as_text(),
                                 Existing{ds.value(size_t{0}), text_of(ds.value(size_t{2})),
                                          text_of(ds.value(size_t{3}))});
        }
        std::vector<db::Params> inserts;
        for (const Write &w : writes) {
            db::Params row = {
                {"KEYNAME", w.Name}, {"DATATYPE", utf8_of(w.Type)}, {"KEYVALUE", w.Stored}};
            ExtendRecord(row);
            auto found = existing.find(w.Name);
            if (found == existing.end()) {
                row.insert(row.begin(), {{"ID", id_u8(NewId())}, {"PARENTID", id_u8(node)}});
                inserts.push_back(std::move(row));
                continue;
            }
            // Text and type must both match for the write to be skipped; equal text under another
            // type is still updated.
            if (w.Compare && found->second.Text == w.Text && found->second.Type == w.CompareType)
                continue;
            std::string set;
            for (const auto &[col, val] : row)
                set += (set.empty() ? "" : ",") + col + " = :" + col;
            db::Query &u = Prepared("UPDATE " + t + " SET " + set + " WHERE ID = :ID");
            for (const auto &[col, val] : row)
                u.bind(col, val);
            u.bind("ID", found->second.Id);
            u.execute();
        }
        // Every row has the same columns: one multi-row INSERT per batch.
        for (size_t from = 0; from < inserts.size(); from += kInsertBatchRows) {
            // The last batch takes what is left: 120 new rows go out as 50, 50 and 20. Full
            // batches with the same columns produce identical SQL text.
            const size_t n = std::min(kInsertBatchRows, inserts.size() - from);
            std::string cols;
            // The first row of the batch names the columns for all of them. VALUES is positional,
            // so each row must hold the same columns in the same order.
            for (const auto &[col, val] : inserts[from])
                cols += (cols.empty() ? "" : ",") + col;
            std::string values;
            for (size_t i = 0; i < n; ++i) {
                values += i ? ",(" : "(";
                bool first = true;
                for (const auto &[col, val] : inserts[from + i]) {
                    // The row number makes parameter names unique within the statement, as in
                    // :KEYNAME_0 and :KEYNAME_1; the binding loop below must build the same names.
                    values += (first ? ":" : ",:") + col + "_" + std::to_string(i);
                    first = false;
                }
                values += ")";
            }
            db::Query &ins = Prepared("INSERT INTO " + t + " (" + cols + ") VALUES " + values);
            for (size_t i = 0; i < n; ++i)
                for (const auto &[col, val] : inserts[from + i])
                    ins.bind(col + "_" + std::to_string(i), val);
            ins.execute();
        }
        tx.Commit();
        Message.clear();
        return true;
    } catch (const std::exception &e) {
        // The transaction object is already destroyed when this handler runs, so updates and
        // batches executed before the exception are rolled back together.
        HandleFailure(e);
        return false;
    }
}

} // namespace nv
