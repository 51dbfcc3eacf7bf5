// Import of configuration package files (and zip archives of them) into the configuration
// tree, their registration, and the header and node list of a package file.
#include "config/nvConfigManager.h"

#include "config/nvConfigManager_internal.h"
#include "config/nvConfigManager_package_internal.h"
#include "config/nvNorvik.h"
#include "foundation/nvBase64Codec.h"
#include "foundation/nvCase.h"
#include "foundation/nvSysUtils.h"
#include "system/nvFiles.h"
#include "system/nvVersionTools.h"

#include <unordered_map>

namespace nv {

using namespace config_detail;
using namespace package_detail;

namespace {

// Non-empty Description properties of imported nodes are copied below this node, with the path of
// the described node as the name.
const char16_t *const kHelpCustomerKey = u"/norvik/Classes/Help/Context/Customer";

// Restores TrackChanges and Username of the tree object when the import ends.
struct ChangeTrackingScope {
    TnvConfigManager &Owner;
    bool Track;
    String User;
    // Tracking is switched on and the user name emptied for the length of the import. The import
    // reads a filled CHANGEUSER column as a user's own change, so the session's name should not
    // stand there on its behalf.
    explicit ChangeTrackingScope(TnvConfigManager &O)
        : Owner(O), Track(O.TrackChanges), User(O.Username) {
        Owner.TrackChanges = true;
        Owner.Username.clear();
    }
    // Being a destructor, this also runs when an exception leaves the import, so the caller gets
    // its own settings back either way.
    ~ChangeTrackingScope() {
        Owner.TrackChanges = Track;
        Owner.Username = User;
    }
};

String lower_extension(const String &FileName) {
    const size_t slash = FileName.find_last_of(u"/\\");
    const size_t dot = FileName.rfind(u'.');
    if (dot == String::npos || (slash != String::npos && dot < slash))
        return String();
    // The dot is part of the result: "Base.ZIP" gives ".zip". A dot in a folder name does not
    // count, so "/a.zip/readme" gives an empty string.
    return LowerCaseW(FileName.substr(dot));
}

void load_document(pugi::xml_document &Doc, const String &FileName) {
    // pugixml reports a file it cannot open and one it cannot parse through the same result, so
    // both end in the exception with its description.
    const pugi::xml_parse_result r = Doc.load_file(StringToUtf8(FileName).c_str(), kParseOptions);
    if (!r)
        throw Exception(u"error loading " + FileName + u" (" + Utf8ToString(r.description()) +
                        u")");
}

// A stored row of a node, as the import compares it.
struct StoredRow {
    std::string Id;
    // Text and Type are what a new value is compared with to decide whether an update is needed.
    String Text;
    String Type;
    // Child nodes and properties are rows of the same table; this marks a row that stands for a
    // child node.
    bool Tree = false;
    // True if the row names a user who changed it. Without the V2 table structure there is no such
    // column, and it stays false.
    bool ChangedByUser = false;
};

} // namespace

// Checks the header, writes the properties of each Content section to the tree and, for a package,
// registers it. All of it happens before the one Commit at the end, so an exception on the way
// leaves nothing committed here.
void TnvConfigManager::ImportDocument(pugi::xml_document &Doc, const String &FileName,
                                      const String &RootKey, String &InfoText,
                                      const TProgressCallBackProc &CallBack, bool Overwrite,
                                      bool UploadPackageData, bool OnlyNodeCallback,
                                      bool KeepUserContent, bool IgnoreReleaseWarning) {
    Tr8PackageInformation info;
    String error;
    ReadHeader(Doc, info, error);
    // A file that is no package file, or a package whose hash does not match, is not imported.
    if (!error.empty())
        throw Exception(error);
    info.FileName = FileName;
    if (!IgnoreReleaseWarning) {
        const TnvVersion product = TnvNorvik::GetProductTnvVersion();
        // The check applies only when both versions are valid: a file that names no usable release
        // is let through. With product 5.1 and required release 5.2 the comparison gives older and
        // the import stops before the tree is touched.
        if (TnvVersionTools::IsValidVersion(product) &&
            TnvVersionTools::IsValidVersion(info.ReleaseRequired) &&
            TnvVersionTools::CompareVersions(product, info.ReleaseRequired) == nvVC_Older)
            throw Exception(u"importing this package requires release " +
                            TnvVersionTools::GetVersionStr(info.ReleaseRequired) + u" or higher!");
    }

    TreeTransaction tx(*this);
    const std::string t = TableSql();
    const bool v2 = TableStructureType == TST_V2;
    // The statement is prepared once and bound anew for each node. The rows below are read by
    // column position, so the order of this list matters: 0 is ID, 2 is KEYVALUE, and 4 exists
    // only with the V2 structure.
    db::Query &rowsOf =
        Prepared("SELECT ID,KEYNAME,KEYVALUE,DATATYPE" + std::string(v2 ? ",CHANGEUSER" : "") +
                 " FROM " + t + " WHERE PARENTID = :PARENTID");
    const String scriptsPrefix = UpperCaseW(PrepareKey(u"/norvik/Scripts"));
    // After the loop this holds the RootNode of the last Content section, which is the one
    // registered for a package.
    String lastRoot;
    for (pugi::xml_node s = Doc.document_element().first_child(); s; s = s.next_sibling()) {
        if (s.type() != pugi::node_element || ElementName(s) != u"CONTENT")
            continue;
        lastRoot = w(s.attribute("RootNode").value());
        // The caller's root is used only for a file without a package name. A named package goes
        // to the root written in each of its sections, whatever RootKey says.
        const String target =
            !RootKey.empty() && info.Name.empty() ? RootKey : PrepareKey(lastRoot);
        const std::vector<TnvPackageItem> items =
            CollectSection(s, target, info.FormatVersion, InfoText);
        for (const TnvPackageItem &item : items) {
            const String vis = Convert2VisKey(item.Key);
            if (OnlyNodeCallback && CallBack)
                CallBack(vis);
            // This comes before the test for empty properties, so a node without properties is
            // created too.
            const TIdType node = GetParentTreeId(item.Key, true, false);
            if (id_empty(node))
                throw Exception(u"node " + vis + u" cannot be created");
            tx.Check();
            if (item.Properties.empty())
                continue;
            const bool scripts =
                UpperCaseW(item.Key).compare(0, scriptsPrefix.size(), scriptsPrefix) == 0;
            // A package replaces the Include property of a script as a whole, so the old one must
            // go even if the package brings none. It has to happen before the rows are read, or
            // the map would still list the deleted row.
            if (info.IsPackage && scripts && !DeleteConfigValue(item.Key, u"Include", true))
                throw Exception(Message.Get());
            // The node's rows in one read in place of a lookup per property.
            std::unordered_map<String, StoredRow> rows;
            rowsOf.bind("PARENTID", id_u8(node));
            for (db::DataSet ds = rowsOf.open(); !ds.eof(); ds.next()) {
                StoredRow r;
                r.Id = ds.value(size_t{0}).as_text();
                r.Text = text_of(ds.value(size_t{2}));
                r.Type = text_of(ds.value(size_t{3}));
                // The type is trimmed before the comparison, so a value padded with blanks is
                // still recognised as a node row.
                r.Tree = trim_blanks(r.Type) == u"TREE";
                r.ChangedByUser = v2 && !ds.value(size_t{4}).as_text().empty();
                const String name = text_of(ds.value(size_t{1}));
                auto it = rows.find(name);
                // A property row wins over a node row of the same name.
                if (it == rows.end() || (it->second.Tree && !r.Tree))
                    rows[name] = std::move(r);
            }
            for (const TProperty &p : item.Properties) {
                if (p.Name == u"Redirect" && scripts)
                    continue;
                // The trimmed name is used for the lookup and for storing, so " Size " and "Size"
                // are the same property. A name of blanks only is skipped.
                const String name = trim_name(p.Name);
                if (name.empty())
                    continue;
                auto existing = rows.find(name);
                // Without Overwrite, any row of that name keeps the new value out, even a node
                // row. With it, the value is replaced, except for rows changed by a user when
                // KeepUserContent is set.
                if (Overwrite) {
                    if (KeepUserContent && existing != rows.end() && existing->second.ChangedByUser)
                        continue;
                } else if (existing != rows.end()) {
                    continue;
                }
                // Called before the comparison below, so a property that turns out to be unchanged
                // is reported as well. Skipped ones are not.
                if (!OnlyNodeCallback && CallBack)
                    CallBack(vis + u"/" + p.Name);
                const String text = TnvTypes::VarToStrExt(p.Value);
                const String type = stored_type_of(p.DataType, p.Value);
                // Binary values are not compared by their text and are written again each time.
                const bool compare = p.DataType != u"BINARY";
                // A property without a data type is stored as its text; with one, stored_value_of
                // converts the value.
                db::Params row{{"KEYNAME", utf8_of(name)},
                               {"DATATYPE", utf8_of(type)},
                               {"KEYVALUE", p.DataType.empty() ? db::Value(utf8_of(text))
                                                               : stored_value_of(p.Value)}};
                ExtendRecord(row, p.User, p.Changed, true);
                // A node row of the same name is not updated, which would turn the child node into
                // a property. The property gets a row of its own instead.
                if (existing != rows.end() && !existing->second.Tree) {
                    StoredRow &r = existing->second;
                    // An equal row is left alone, so its change information stays as it was. The
                    // continue also skips the help text step below.
                    if (compare && r.Text == text && r.Type == p.DataType)
                        continue;
                    // The columns in row decide the statement. With the three set above it starts
                    // "KEYNAME = :KEYNAME,DATATYPE = :DATATYPE,KEYVALUE = :KEYVALUE"; the values
                    // themselves are bound and do not become part of the SQL text.
                    std::string set;
                    for (const auto &[col, v] : row)
                        set += (set.empty() ? "" : ",") + col + " = :" + col;
                    db::Query &u = Prepared("UPDATE " + t + " SET " + set + " WHERE ID = :ID");
                    for (const auto &[col, v] : row)
                        u.bind(col, v);
                    u.bind("ID", r.Id);
                    u.execute();
                    // The cached row follows the database, because a node may list the same name
                    // twice. The second entry is then compared with what the first one wrote, not
                    // with the old value.
                    r.Text = text;
                    r.Type = type;
                    r.ChangedByUser = r.ChangedByUser || (v2 && !p.User.empty());
                } else {
                    // The new row enters the map as a property row, so a second entry of that name
                    // updates it instead of inserting a duplicate.
                    StoredRow r;
                    r.Id = id_u8(NewId());
                    r.Text = text;
                    r.Type = type;
                    r.ChangedByUser = v2 && !p.User.empty();
                    row.emplace_back("ID", r.Id);
                    row.emplace_back("PARENTID", id_u8(node));
                    InsertRow(row);
                    rows[name] = std::move(r);
                }
                // Reached only for properties that were really written. An empty description is
                // not copied, so an existing help text stays.
                if (p.Name == u"Description") {
                    const String help = TnvTypes::VarToStr(p.Value);
                    if (!help.empty() &&
                        !SetConfigValue(kHelpCustomerKey, vis + u"/", Variant(help)))
                        throw Exception(Message.Get());
                }
            }
        }
    }

    // Registration follows the content and belongs to the same transaction, so a package is not
    // listed unless its content went in.
    if (info.IsPackage) {
        const String version = TnvVersionTools::GetVersionStr(info.Version);
        // The details are kept per package and version, so importing a second version adds a node
        // beside the first. The Summary entry below is one per package and holds the version
        // imported last.
        const String details =
            u"/norvik/Classes/Packages/Details" + Convert2VisKey(info.Name) + u"/" + version;
        // SetConfigValue reports failure by its result; turning that into an exception here keeps
        // the import from being committed with a partial registration.
        const auto set = [&](const char16_t *Name, const Variant &Value, const char16_t *Type) {
            const bool ok = Type ? SetConfigValue(details, Name, Value, Type)
                                 : SetConfigValue(details, Name, Value);
            if (!ok)
                throw Exception(Message.Get());
        };
        set(u"PackageName", Variant(info.Name), nullptr);
        set(u"PackageVersion", Variant(version), nullptr);
        set(u"PackageId", Variant(id_text(info.Id)), nullptr);
        set(u"RootNode", Variant(Convert2VisKey(lastRoot)), nullptr);
        set(u"ImportDate", Variant::FromDateTime(Now()), nullptr);
        // The stored data is the package file as it lies on disk. For an archive, Import passes
        // the extracted file, so that one is stored and not the archive.
        if (UploadPackageData) {
            AnsiString data;
            if (!TnvFiles::LoadFileToString(FileName, data))
                throw Exception(u"streaming file " + FileName + u" failed!");
            set(u"PackageData", Variant::FromAnsiString(base64Encode(data, false)), u"BINARY");
        }
        if (!SetConfigValue(u"/norvik/Classes/Packages/Summary", info.Name, Variant(version)))
            throw Exception(Message.Get());
    }
    tx.Commit();
}

bool TnvConfigManager::Import(const String &RootKey, const String &FileName, String &InfoText,
                              const TProgressCallBackProc &CallBack, bool Overwrite,
                              bool UploadPackageData, bool OnlyNodeCallback, bool KeepUserContent,
                              bool IgnoreReleaseWarning) {
    // A missing file gives false without a message or an exception, unlike the failures further
    // down.
    if (!TnvFiles::FileExists(FileName))
        return false;
    // An empty root stays empty, because ImportDocument takes that as the sign to use the roots
    // named in the file.
    const String root = RootKey.empty() ? String() : PrepareKey(RootKey);
    InfoText.clear();
    ChangeTrackingScope tracking(*this);
    try {
        // The archive is unpacked once, outside the retry loop, so its object has to live until
        // the last attempt has read the files.
        TnvPackageArchive archive;
        std::vector<String> files{FileName};
        if (lower_extension(FileName) == u".zip") {
            archive.Extract(FileName);
            files = archive.Files();
        }
        // All files of one import take effect together or not at all. A deadlock between
        // runners sharing the database rolls the import back; it then runs again from the
        // start (a few times), unless it is part of a caller's transaction.
        const bool own = !ADOConnection->in_transaction();
        // A deadlock is tolerated twice; on the third attempt it is thrown on to the outer catch.
        for (int attempt = 1;; ++attempt) {
            try {
                TreeTransaction tx(*this);
                for (const String &file : files) {
                    // The document is loaded anew in each attempt, since ImportDocument takes it
                    // by non-const reference.
                    pugi::xml_document doc;
                    load_document(doc, file);
                    ImportDocument(doc, file, root, InfoText, CallBack, Overwrite,
                                   UploadPackageData, OnlyNodeCallback, KeepUserContent,
                                   IgnoreReleaseWarning);
                }
                tx.Commit();
                break;
            } catch (const db::DbError &e) {
                // 1213 is MySQL's error number for a deadlock, and 40001 is the standard SQL state
                // for a serialization failure. Either one is enough.
                const bool deadlock = e.native_code() == 1213 || e.sql_state() == "40001";
                // Inside a caller's transaction a repeat would run without the work the caller did
                // before, so the error goes up to the caller's side at once.
                if (!own || !deadlock || attempt >= 3)
                    throw;
            }
        }
        Message.clear();
        return true;
    } catch (const std::exception &e) {
        // The message is stored before RaiseException, so it is there for the caller whether that
        // call throws or returns; false is returned only in the second case.
        Message = error_text(e);
        RaiseException(Message.Get());
        return false;
    }
}

Tr8PackageInformation TnvConfigManager::GetPackageInformation(pugi::xml_document &XMLDocument) {
    Tr8PackageInformation info;
    String error;
    ReadHeader(XMLDocument, info, error);
    // A header error is reported, yet the fields ReadHeader filled so far are still returned.
    // Callers have to look at Message to tell the cases apart.
    if (!error.empty()) {
        Message = error;
        RaiseException(error);
        return info;
    }
    Message.clear();
    return info;
}

Tr8PackageInformation TnvConfigManager::GetPackageInformation(const String &FileName) {
    Tr8PackageInformation info;
    try {
        if (!TnvFiles::FileExists(FileName))
            return info;
        pugi::xml_document doc;
        load_document(doc, FileName);
        info = GetPackageInformation(doc);
        // Set after the assignment above, which replaces the whole structure and would wipe an
        // earlier value.
        info.FileName = FileName;
    } catch (const std::exception &e) {
        Message = error_text(e);
        RaiseException(Message.Get());
    }
    return info;
}

// Reads header and node list. Unlike GetPackageInformation it does not stop or raise at a header
// error: the nodes are still listed and the error is left in Message, so a package with a wrong
// hash can be looked at.
Tr8PackageInformation TnvConfigManager::GetPackageDetails(const String &FileName,
                                                          bool IncludeProperties) {
    Tr8PackageInformation info;
    try {
        if (!TnvFiles::FileExists(FileName))
            return info;
        pugi::xml_document doc;
        load_document(doc, FileName);
        String error;
        ReadHeader(doc, info, error);
        info.FileName = FileName;
        info.NodeList = ListNodes(doc, IncludeProperties);
        // A header that failed its check stays reported.
        Message = error;
    } catch (const std::exception &e) {
        Message = error_text(e);
        RaiseException(Message.Get());
    }
    return info;
}

bool TnvConfigManager::GetPackageDetails(const String &FileName, bool &IsPackage, String &InfoText,
                                         String &InfoTextType, String &PackageName,
                                         String &PackageVersion, String &PackageId,
                                         TnvPackageNodes &NodeList) {
    // Properties are asked for in every case here. Version, id and description type are handed out
    // as text, the rest as the structure holds it.
    const Tr8PackageInformation info = GetPackageDetails(FileName, true);
    IsPackage = info.IsPackage;
    PackageName = info.Name;
    PackageVersion = TnvVersionTools::GetVersionStr(info.Version);
    PackageId = id_text(info.Id);
    InfoText = info.Description;
    InfoTextType = GetPackageDescriptionTypeStr(info.DescriptionType);
    NodeList = info.NodeList;
    return true;
}

} // namespace nv
