// Property values of the configuration tree: the typed readers and writers of one property.
#include "config/nvConfigManager.h"

#include "config/nvConfigManager_internal.h"
#include "foundation/nvCase.h"

namespace nv {

using namespace config_detail;

namespace {

// The DATATYPE stored for a type name a caller gives: upper case, "BOOL" as "BOOLEAN", cut to
// 8 characters; the Variant's own type name for an empty one.
String stored_type_name(const TDataTypeStr &DataType, const Variant &Value) {
    if (DataType.empty())
        return type_name_of(Value);
    // The whole name is upper-cased first, and blanks are ignored only for the BOOL test: " bool"
    // becomes "BOOLEAN", while " int" is stored as " INT" with its blank.
    const String upper = UpperCaseW(DataType);
    if (trim_blanks(upper) == u"BOOL")
        return u"BOOLEAN";
    // The cut comes after the BOOL test and matches the one in type_name_of, so both sources of a
    // type name keep to the same width: "smallinteger" gives "SMALLINT".
    return upper.substr(0, 8);
}

bool is_binary_type(const String &DataType) {
    return trim_blanks(DataType) == u"BINARY";
}

// The bytes of a byte array or 8-bit string Variant; false for other Variants.
bool bytes_of(const Variant &v, std::string &out) {
    // An 8-bit string is copied as it is, with no character conversion, so zero bytes and bytes
    // above 127 survive.
    if (v.VType() == varString) {
        out = v.RawAnsiString();
        return true;
    }
    // Only a one-dimensional array of bytes counts. Anything else returns false and leaves out
    // untouched, and db_value_of then falls back to the text form.
    if (!v.IsArray() || VarArrayElementType(v) != varByte || VarArrayDimCount(v) != 1)
        return false;
    const std::vector<Variant> itemsAll = VarArrayElements(v);
    const size_t n = itemsAll.size();
    const Variant *items = itemsAll.data();
    out.resize(n);
    // The cast keeps the low 8 bits, so an element 200 becomes the byte 0xC8. An empty array gives
    // an empty string and still returns true, so it is stored as empty binary and not as text.
    for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<char>(items[i].RawInt());
    return true;
}

// A Variant as the database layer takes it: numbers and texts as they are, bytes as bytes,
// every other kind in its text form (so that the readers convert it back).
db::Value db_value_of(const Variant &Value) {
    // A Variant that refers to another is followed first, so that the switch tests the type of the
    // value itself.
    const Variant &v = Value.Deref();
    std::string bytes;
    switch (v.VType()) {
    case varEmpty:
    case varNull:
        return db::Value();
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
        // All integer kinds are widened to 64 bits, so that an unsigned 32-bit value such as
        // 4294967295 does not turn negative.
        return db::Value(static_cast<int64_t>(v.RawInt()));
    case varSingle:
        // Widening shows the single's rounding: a single 0.1 goes on as the double 0.10000000149.
        return db::Value(static_cast<double>(v.RawSingle()));
    case varDouble:
        return db::Value(v.RawDouble());
    case varOleStr:
    case varUString:
        return db::Value(StringToUtf8(v.RawString()));
    default:
        // 8-bit strings arrive here too, because varString has no case of its own, and go out as
        // binary. Booleans, dates and currency fail bytes_of and are stored as text.
        if (bytes_of(v, bytes))
            return db::Value::binary(std::move(bytes));
        return db::Value(StringToUtf8(TnvTypes::VarToStrExt(v)));
    }
}

} // namespace

String config_detail::type_name_of(const Variant &Value) {
    return TnvTypes::GetVarTypeStr(TnvTypes::GetVarType(Value)).substr(0, 8);
}

db::Value config_detail::stored_value_of(const Variant &Value) {
    return db_value_of(Value);
}

// Gives code outside this unit the same type rule that the typed SetConfigValue applies, since the
// helper itself is local to this unit.
String config_detail::stored_type_of(const TDataTypeStr &DataType, const Variant &Value) {
    return stored_type_name(DataType, Value);
}

// Works out the kind from the name on each call. A caller with many values of one type can call
// typed_value_kind once and use the overload that takes the kind.
Variant config_detail::typed_value_of(const db::Value &KeyValue, const String &DataType) {
    return typed_value_of(KeyValue, typed_value_kind(DataType));
}

config_detail::TypedValueKind config_detail::typed_value_kind(const String &DataType) {
    TypedValueKind k;
    k.Binary = is_binary_type(DataType);
    // The type name as StrToVarExt reads it.
    StringView name = DataType;
    // Only a leading "CDT_" in exactly this case is dropped, so "CDT_DATE" is looked up as "DATE".
    // The binary test above has already run on the full name.
    if (name.substr(0, 4) == u"CDT_")
        name.remove_prefix(4);
    // If the lookup yields varUnknown, type_kept_as_text takes its default branch and the value is
    // read as text.
    k.VarType = TnvTypes::GetVarTypeFromStr(String(name), varUnknown);
    return k;
}

// The types StrToVarExt keeps as text (its last case): every other one it converts, and an
// empty or null type reads an empty text as Null.
bool config_detail::type_kept_as_text(uint16_t VarType) {
    // This list must stay in step with StrToVarExt. A type that it converts but that is absent
    // here would come back from typed_value_of as plain text whenever the stored text is ASCII.
    switch (VarType) {
    case varEmpty:
    case varNull:
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
    case varSingle:
    case varDouble:
    case varCurrency:
    case varDate:
    case varBoolean:
        return false;
    default:
        return true;
    }
}

Variant config_detail::typed_value_of(const db::Value &KeyValue, const TypedValueKind &Kind) {
    // Text and bytes are read in place; other values through their text.
    const bool held =
        KeyValue.type() == db::ValueType::Text || KeyValue.type() == db::ValueType::Binary;
    // Binary is decided first, so that bytes never pass through the UTF-8 conversion, which could
    // change them.
    if (Kind.Binary)
        return Variant::FromAnsiString(held ? KeyValue.bytes() : KeyValue.as_text());
    // The shortcut needs both conditions: the bytes can be read in place and no conversion is due.
    // A text "12" with an integer type therefore skips it and is converted by StrToVarExt below.
    if (held && type_kept_as_text(Kind.VarType)) {
        // ASCII text, the most of the tree's values, is widened straight into the value's
        // own string.
        const std::string &bytes = KeyValue.bytes();
        bool ascii = true;
        // In UTF-8 each byte below 128 is a whole character with the same code in UTF-16, so
        // copying byte by byte is exact. One higher byte sends the whole text to the decoder
        // below. Empty text counts as ASCII and gives an empty string.
        for (char c : bytes)
            ascii = ascii && static_cast<unsigned char>(c) < 128;
        if (ascii) {
            Char *chars = nullptr;
            Variant v = Variant::NewString(bytes.size(), chars);
            for (size_t i = 0; i < bytes.size(); ++i)
                chars[i] = static_cast<Char>(bytes[i]);
            return v;
        }
    }
    return TnvTypes::StrToVarExt(
        held ? Utf8ToString(KeyValue.bytes()) : Utf8ToString(KeyValue.as_text()), Kind.VarType);
}

// Unlike typed_value_of, this converts nothing: a stored "12" of an integer type comes back as the
// string "12". Only the binary type gets an 8-bit string.
Variant config_detail::raw_value_of(const db::Value &KeyValue, const String &DataType) {
    if (is_binary_type(DataType))
        return Variant::FromAnsiString(KeyValue.as_text());
    return Variant(Utf8ToString(KeyValue.as_text()));
}

// A key with a slash is a path and is resolved in the tree; one without is taken as a node id, and
// Create then has no effect. The writers do not come through here: they hand their key to
// GetParentTreeId whatever its form.
TIdType TnvConfigManager::node_of(const String &Key, bool Create) {
    return Key.find(u'/') != String::npos ? GetParentTreeId(Key, Create, false) : id_from_key(Key);
}

// Looks the property up, then updates the row, skips an equal one or inserts a missing one. W
// supplies what differs between the public writers: the type, the stored value, the rule for
// equality and the stamp. Exceptions end in HandleFailure and false.
bool TnvConfigManager::write_property(const String &Key, const String &VarName,
                                      const TnvPropertyWrite &W) {
    try {
        const TIdType parent = GetParentTreeId(Key, true, false);
        const String name = trim_name(VarName);
        if (id_empty(parent) || name.empty())
            return true;
        // Held to the end of the write, because the prepared queries are shared. The mutex is
        // recursive, so a method called from here may lock it again on the same thread.
        std::lock_guard<std::recursive_mutex> lock(DatabaseLock);
        const std::string t = TableSql();
        // Child nodes live in the same table with the type "TREE". Leaving them out keeps a
        // property write from overwriting a node of the same name.
        db::Query &q = Prepared("SELECT ID,KEYVALUE,DATATYPE FROM " + t +
                                " WHERE KEYNAME = :KEYNAME AND PARENTID = :PARENTID AND NOT "
                                "DATATYPE = :TREEDATATYPE");
        // A missing row is inserted under the lock of its node (below), so that two runners
        // writing the same new property make one row.
        const auto once = [&](bool locked) -> bool {
            q.bind("KEYNAME", utf8_of(name))
                .bind("PARENTID", id_u8(parent))
                .bind("TREEDATATYPE", "TREE");
            db::DataSet ds = q.open();
            db::Params row;
            if (!ds.eof()) {
                // The id is taken while the data set is open; the UPDATE below needs it after the
                // close.
                const db::Value id = ds.value(size_t{0});
                // An equal text and type end the write here, so an unchanged value gets no new
                // stamp. Both sides are compared as text, whatever form W.Stored has.
                if (W.Compare && text_of(ds.value(size_t{1})) == W.Text &&
                    text_of(ds.value(size_t{2})) == W.CompareType)
                    return true;
                ds.close();
                row = {{"KEYNAME", utf8_of(name)},
                       {"DATATYPE", utf8_of(W.Type)},
                       {"KEYVALUE", W.Stored}};
                // The stamp must come before the SET list is built, since the columns it adds to
                // the row have to appear in the statement and be bound as well.
                W.Stamp(row);
                std::string set;
                // Each column becomes one assignment with a parameter of the same name: KEYNAME
                // and DATATYPE give "KEYNAME = :KEYNAME,DATATYPE = :DATATYPE". The values are
                // bound and never pasted into the text.
                for (const auto &[col, v] : row)
                    set += (set.empty() ? "" : ",") + col + " = :" + col;
                db::Query &u = Prepared("UPDATE " + t + " SET " + set + " WHERE ID = :ID");
                for (const auto &[col, v] : row)
                    u.bind(col, v);
                u.bind("ID", id);
                u.execute();
            } else {
                ds.close();
                // False has one meaning: the row is missing and the node is not locked yet. The
                // caller then repeats the step under the lock.
                if (!locked)
                    return false;
                row = {{"ID", id_u8(NewId())},
                       {"PARENTID", id_u8(parent)},
                       {"KEYNAME", utf8_of(name)},
                       {"DATATYPE", utf8_of(W.Type)},
                       {"KEYVALUE", W.Stored}};
                W.Stamp(row);
                InsertRow(row);
            }
            return true;
        };
        // The second pass must search again. If runners A and B both miss the row and A gets the
        // lock first, A inserts; B then waits, finds the new row in its own pass and updates it.
        // The result of once(true) can be ignored, since with the lock held it cannot be false.
        if (!once(false)) {
            TreeTransaction tx(*this);
            LockNodeRow(parent);
            once(true);
            tx.Commit();
        }
        Message.clear();
        return true;
    } catch (const std::exception &e) {
        HandleFailure(e);
        return false;
    }
}

bool TnvConfigManager::SetConfigValue(const String &Key, const String &VarName,
                                      const Variant &Value) {
    TnvPropertyWrite w;
    w.Type = type_name_of(Value);
    w.Text = TnvTypes::VarToStrExt(Value);
    // The value is stored in its text form here, whatever its type; the type name beside it lets
    // typed_value_of convert it back.
    w.Stored = db::Value(utf8_of(w.Text));
    w.Compare = true;
    w.CompareType = w.Type;
    w.Stamp = [this](db::Params &Row) { ExtendRecord(Row); };
    return write_property(Key, VarName, w);
}

// Compare and write are one UPDATE statement, so no other runner can change the value between the
// two. It never creates anything: a missing node or property gives false, just as a changed value
// does.
bool TnvConfigManager::SetConfigValueIfUnchanged(const String &Key, const String &VarName,
                                                 const Variant &Expected, const Variant &Value) {
    try {
        const TIdType parent = GetParentTreeId(Key, false, false);
        const String name = trim_name(VarName);
        // Cleared before the early return, so a missing node or name does not leave the message of
        // an earlier call behind.
        Message.clear();
        if (id_empty(parent) || name.empty())
            return false;
        db::Params row = {{"DATATYPE", utf8_of(type_name_of(Value))},
                          {"KEYVALUE", utf8_of(TnvTypes::VarToStrExt(Value))}};
        ExtendRecord(row);
        std::lock_guard<std::recursive_mutex> lock(DatabaseLock);
        std::string set;
        for (const auto &[col, v] : row)
            set += (set.empty() ? "" : ",") + col + " = :" + col;
        db::Query &u = Prepared("UPDATE " + TableSql() + " SET " + set +
                                " WHERE PARENTID = :PARENTID AND KEYNAME = :KEYNAME AND NOT "
                                "DATATYPE = :TREEDATATYPE AND KEYVALUE = :EXPECTED");
        for (const auto &[col, v] : row)
            u.bind(col, v);
        // The expected value is compared by its text form alone. The stored type plays no part, so
        // an integer 5 and a string "5" match the same row.
        u.bind("PARENTID", id_u8(parent))
            .bind("KEYNAME", utf8_of(name))
            .bind("TREEDATATYPE", "TREE")
            .bind("EXPECTED", utf8_of(TnvTypes::VarToStrExt(Expected)));
        // The number of rows changed tells whether the old value was still there: 0 means that
        // nothing matched and nothing was written.
        return u.execute() > 0;
    } catch (const std::exception &e) {
        HandleFailure(e);
        return false;
    }
}

bool TnvConfigManager::SetConfigValue(const String &Key, const String &VarName,
                                      const Variant &Value, bool KeepUserContent) {
    // A value kept for the user's sake counts as success, so true does not prove that Value was
    // stored. With a table structure other than TST_V2 no value counts as changed by a user, and
    // it is written.
    if (KeepUserContent && ConfigValueChangedByUser(Key, VarName))
        return true;
    return SetConfigValue(Key, VarName, Value);
}

bool TnvConfigManager::SetConfigValue(const String &Key, const String &VarName,
                                      const Variant &Value, const TDataTypeStr &DataType,
                                      const String &User, TDateTime Date, bool ForceTrackChanges) {
    TnvPropertyWrite w;
    w.Type = stored_type_name(DataType, Value);
    w.Text = TnvTypes::VarToStrExt(Value);
    // Without a type name the value is stored in its text form, as by the untyped writer.
    w.Stored = DataType.empty() ? db::Value(utf8_of(w.Text)) : db_value_of(Value);
    // Binary properties are written on every call, since the comparison in write_property works on
    // text.
    w.Compare = DataType != u"BINARY";
    w.CompareType = DataType;
    // User is captured by reference. That holds because write_property calls the stamp before it
    // returns; a stamp kept for later would need its own copy.
    w.Stamp = [this, &User, Date, ForceTrackChanges](db::Params &Row) {
        ExtendRecord(Row, User, Date, ForceTrackChanges);
    };
    return write_property(Key, VarName, w);
}

bool TnvConfigManager::SetConfigValue(const String &Key, const String &VarName,
                                      const Variant &Value, const TDataTypeStr &DataType) {
    return SetConfigValue(Key, VarName, Value, DataType, Username, now_date(), false);
}

// Without this overload a literal such as u"DATE" would select the one with bool KeepUserContent,
// because C++ prefers the built-in conversion from pointer to bool over building a string object.
// A null pointer counts as an empty type name.
bool TnvConfigManager::SetConfigValue(const String &Key, const String &VarName,
                                      const Variant &Value, const char16_t *DataType) {
    return SetConfigValue(Key, VarName, Value, TDataTypeStr(DataType ? DataType : u""));
}

bool TnvConfigManager::SetConfigValue(const String &Key, const String &VarName,
                                      const Variant &Value, const TDataTypeStr &DataType,
                                      bool KeepUserContent) {
    if (KeepUserContent && ConfigValueChangedByUser(Key, VarName))
        return true;
    return SetConfigValue(Key, VarName, Value, DataType);
}

// The result has the value in column 0 and the type in column 1. Callers hold DatabaseLock and
// close the data set before they run this query again.
db::DataSet TnvConfigManager::OpenPropertyRow(const TIdType &Node, const String &Name) {
    db::Query &q = Prepared(kReadValue, "SELECT KEYVALUE,DATATYPE FROM ",
                            " WHERE KEYNAME = :KEYNAME AND PARENTID = :PARENTID");
    q.bind("KEYNAME", utf8_of(Name)).bind("PARENTID", id_u8(Node));
    return q.open();
}

void TnvConfigManager::InsertProperty(const TIdType &Node, const String &Name, const String &Type,
                                      const String &Text) {
    db::Params row = {{"ID", id_u8(NewId())},
                      {"PARENTID", id_u8(Node)},
                      {"KEYNAME", utf8_of(Name)},
                      {"DATATYPE", utf8_of(Type)},
                      {"KEYVALUE", utf8_of(Text)}};
    ExtendRecord(row);
    // Under the lock of the node: a runner that inserted it meanwhile wins.
    TreeTransaction tx(*this);
    // The order matters: lock the node, look again, then insert. A search made before the lock
    // could miss a row that another runner is just adding, and the property would end up twice in
    // the table.
    LockNodeRow(Node);
    db::DataSet ds = OpenPropertyRow(Node, Name);
    const bool exists = !ds.eof();
    ds.close();
    if (!exists)
        InsertRow(row);
    tx.Commit();
}

// The assignment changes no data; it makes the database take a write lock on the node's row. The
// lock lasts as long as the transaction, so callers open a TreeTransaction first.
void TnvConfigManager::LockNodeRow(const TIdType &Node) {
    db::Query &q = Prepared("UPDATE " + TableSql() + " SET KEYVALUE = KEYVALUE WHERE ID = :ID");
    q.bind("ID", id_u8(Node));
    q.execute();
}

// A missing node or property gives Default, and with Create the default is also stored. A failure
// gives an empty Variant instead.
Variant TnvConfigManager::GetConfigValue(const String &Key, const String &VarName,
                                         const Variant &Default, bool Create) {
    try {
        const String name = trim_name(VarName);
        const TIdType node = node_of(Key, Create);
        if (id_empty(node))
            return Default;
        std::lock_guard<std::recursive_mutex> lock(DatabaseLock);
        db::DataSet ds = OpenPropertyRow(node, name);
        Variant result = Default;
        if (!ds.eof()) {
            result = typed_value_of(ds.value(size_t{0}), text_of(ds.value(size_t{1})));
        } else if (Create) {
            // Closed first, because InsertProperty opens the same prepared query again.
            ds.close();
            InsertProperty(node, name, type_name_of(Default), TnvTypes::VarToStrExt(Default));
        }
        Message.clear();
        return result;
    } catch (const std::exception &e) {
        HandleFailure(e);
        return Variant();
    }
}

// Id names the property's own row here, not its node, so no name is needed and nothing is ever
// created.
Variant TnvConfigManager::GetConfigValueById(const TIdType &Id, const Variant &Default, bool Raw) {
    try {
        std::lock_guard<std::recursive_mutex> lock(DatabaseLock);
        db::Query &q = Prepared("SELECT KEYVALUE,DATATYPE FROM " + TableSql() + " WHERE ID = :ID");
        q.bind("ID", id_u8(Id));
        db::DataSet ds = q.open();
        Variant result = Default;
        if (!ds.eof()) {
            const String type = text_of(ds.value(size_t{1}));
            result = Raw ? raw_value_of(ds.value(size_t{0}), type)
                         : typed_value_of(ds.value(size_t{0}), type);
        }
        Message.clear();
        return result;
    } catch (const std::exception &e) {
        HandleFailure(e);
        return Variant();
    }
}

// Returns value and type as the stored texts, without conversion. Default means that the property
// is missing, while nullopt is kept for a failure, so that callers can tell the two apart.
std::optional<TnvConfigText> TnvConfigManager::read_property_text(const String &Key,
                                                                  const String &VarName,
                                                                  const TnvConfigText &Default,
                                                                  bool Create) {
    try {
        const String name = trim_name(VarName);
        const TIdType node = node_of(Key, Create);
        if (id_empty(node)) {
            Message.clear();
            return Default;
        }
        std::lock_guard<std::recursive_mutex> lock(DatabaseLock);
        db::DataSet ds = OpenPropertyRow(node, name);
        TnvConfigText result = Default;
        if (!ds.eof()) {
            result = {text_of(ds.value(size_t{0})), text_of(ds.value(size_t{1}))};
        } else if (Create) {
            ds.close();
            InsertProperty(node, name, Default.DataType, Default.Value);
        }
        Message.clear();
        return result;
    } catch (const std::exception &e) {
        HandleFailure(e);
        return std::nullopt;
    }
}

bool TnvConfigManager::write_property_text(const String &Key, const String &VarName,
                                           const TnvConfigText &Value) {
    TnvPropertyWrite w;
    // The type is stored exactly as given, neither upper-cased nor cut. A pair obtained from
    // read_property_text can thus be written back unchanged, and write_property then sees no
    // difference.
    w.Type = Value.DataType;
    w.Text = Value.Value;
    w.Stored = db::Value(utf8_of(Value.Value));
    w.Compare = true;
    w.CompareType = Value.DataType;
    w.Stamp = [this](db::Params &Row) { ExtendRecord(Row); };
    return write_property(Key, VarName, w);
}

bool TnvConfigManager::ConfigValueChangedByUser(const String &Key, const String &VarName) {
    try {
        const String name = trim_name(VarName);
        if (TableStructureType != TST_V2)
            return false;
        const TIdType node = node_of(Key, false);
        if (id_empty(node))
            return false;
        bool changed = false;
        {
            // The block limits the lock to the query. The data set is declared after the lock and
            // so is destroyed before it is released.
            std::lock_guard<std::recursive_mutex> lock(DatabaseLock);
            db::Query &q = Prepared("SELECT CHANGEUSER FROM " + TableSql() +
                                    " WHERE KEYNAME = :KEYNAME AND PARENTID = :PARENTID");
            q.bind("KEYNAME", utf8_of(name)).bind("PARENTID", id_u8(node));
            db::DataSet ds = q.open();
            changed = !ds.eof() && !ds.value(size_t{0}).as_text().empty();
        }
        Message.clear();
        return changed;
    } catch (const std::exception &e) {
        HandleFailure(e);
        return false;
    }
}

} // namespace nv
