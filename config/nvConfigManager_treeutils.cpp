// Tree utilities of the configuration tree: context help, renames, the text search, node
// lists and node properties as XML configuration strings, key segments, name spaces, short paths.
#include "config/nvConfigManager.h"

#include "config/nvConfigManager_internal.h"
#include "config/nvConfigTools.h"
#include "foundation/nvCase.h"
#include "foundation/nvSysUtils.h"
#include "platform/db/nvDbSchema.h"

namespace nv {

using namespace config_detail;

namespace {

std::string name_u8(const String &s) {
    return StringToUtf8(s);
}

// The LIKE pattern of a search text: "%", "_" and "!" match themselves (escaped with "!",
// see db::like_escape_clause), "*" is the wildcard; a text without "*" is searched anywhere.
std::string searchPattern(const String &value) {
    // An empty search text becomes a lone "%", which matches any text.
    if (value.empty())
        return "%";
    std::string escaped;
    bool wildcard = false;
    // Working on single bytes is enough: in UTF-8 the bytes of a non-ASCII character are all 128
    // or higher and cannot be mistaken for one of these signs.
    for (char c : name_u8(value)) {
        if (c == '*') {
            escaped.push_back('%');
            wildcard = true;
            continue;
        }
        if (c == '%' || c == '_' || c == '!')
            escaped.push_back('!');
        escaped.push_back(c);
    }
    // Without "*", "a_b" becomes "%a!_b%". With one, the text is anchored where no "*" stands, so
    // "ab*" becomes "ab%" and finds only texts that begin with "ab".
    return wildcard ? escaped : "%" + escaped + "%";
}

// The excerpt of a hit's value around the needle.
String searchExcerpt(const String &text, const String &needle) {
    size_t p = 0; // 1-based position of the needle, 0 when absent
    if (!needle.empty()) {
        // Both sides are upper-cased to ignore case. The position found is then used on the
        // original text, which relies on UpperCaseW keeping the length.
        const size_t at = UpperCaseW(text).find(UpperCaseW(needle));
        if (at != String::npos)
            p = at + 1;
    }
    // The excerpt starts 20 characters before the needle: for p = 60 it begins at index 39. The
    // test for more than 50 also keeps p - 21 from going below zero.
    if (p > 50)
        return u"..." + text.substr(p - 21, 50) + u"...";
    // Reached when the needle is absent or starts within the first 50 characters, so the beginning
    // of the text is shown.
    if (text.size() > 50)
        return text.substr(0, 50) + u"...";
    return text;
}

// These are compared as prefixes with an upper-cased prepared key, so entries must be upper case
// and end in "/". The slash keeps RESOURCES/ from matching a sibling named RESOURCESX/.
constexpr const char16_t *kNameSpaces[] = {
    u"NORVIK/RESOURCES/",           u"NORVIK/SCRIPTS/ADDINS/",  u"NORVIK/SCRIPTS/AUTOMATION/",
    u"NORVIK/SCRIPTS/COMPONENTS/",  u"NORVIK/SCRIPTS/FIELDS/",  u"NORVIK/SCRIPTS/INCLUDES/",
    u"NORVIK/SCRIPTS/PORTAL/",      u"NORVIK/SCRIPTS/PROCESS/", u"NORVIK/SCRIPTS/RECOGNITION/",
    u"NORVIK/SCRIPTS/REMOTEQUERY/", u"NORVIK/SCRIPTS/PLUVEX/"};

// The segments of a key in its prepared form (empty segments between two "/" kept).
std::vector<String> keySegments(const String &key) {
    std::vector<String> parts;
    const String k = TnvConfigManager::PrepareKey(key);
    size_t start = 0;
    // Only text that is followed by a slash becomes a segment, so the loop depends on the prepared
    // key ending in one: "A/B/" gives "A" and "B".
    for (size_t slash = k.find(u'/'); slash != String::npos; slash = k.find(u'/', start)) {
        parts.push_back(k.substr(start, slash - start));
        start = slash + 1;
    }
    return parts;
}

} // namespace

// The system text has priority, and the customer text is read only when the system one is missing
// or empty. CHArea is set after the reads, so it stays CH_None when one of them throws.
bool TnvConfigManager::Check4ContextHelp(const String &Key, String &HelpBuffer,
                                         TContextHelpArea &CHArea) {
    CHArea = CH_None;
    try {
        // The KId_ ids used below are loaded here, so this call has to come first.
        LoadWellKnownIds(false);
        const TnvConfigText none{String(), String()};
        const auto sys = read_property_text(id_text(KId_ClassesContextHelpSys), Key, none, false);
        HelpBuffer = sys ? sys->Value : String();
        if (HelpBuffer.empty()) {
            const auto cus =
                read_property_text(id_text(KId_ClassesContextHelpCus), Key, none, false);
            HelpBuffer = cus ? cus->Value : String();
            if (!HelpBuffer.empty())
                CHArea = CH_Customer;
        } else {
            CHArea = CH_System;
        }
        return !HelpBuffer.empty();
    } catch (const std::exception &e) {
        Message = error_text(e);
        HelpBuffer.clear();
        return false;
    }
}

bool TnvConfigManager::RenameKeyById(const TIdType &KeyId, const String &NewName) {
    try {
        if (TrimView(NewName).empty())
            throw Exception(u"empty node names not allowed here!");
        // The new name arrives in its key form and is stored decoded; reading a node encodes it
        // again for use in a key.
        const String name = DecodeKeyPart(NewName);
        // Every cached key at or below the old one becomes stale, not only the node's own.
        const String oldKey = GetKeyNameByNodeId(KeyId);
        // The old key has to be looked up before the update, since afterwards the lookup by id
        // would find the new name. The caches are cleared even if the rename is then refused,
        // which only costs later lookups.
        if (!oldKey.empty())
            RemoveKeyFromCache(PrepareKey(oldKey));
        RemoveKeyIdFromCache(KeyId);
        SetDatabaseChangeState();

        // Held from the count to the update, so that no other thread using this lock can take the
        // name in between.
        std::lock_guard<std::recursive_mutex> lock(DatabaseLock);
        const std::string t = TableSql();
        // The count covers all rows under the same parent, whatever their data type and including
        // the node itself. A name already used by a property is therefore refused, and so is the
        // node's current name.
        db::Query &count = Prepared("SELECT COUNT(*) AS KEYNAMECOUNT FROM " + t +
                                    " WHERE PARENTID = (SELECT PARENTID FROM " + t +
                                    " WHERE ID = :ID) AND KEYNAME = :KEYNAME");
        count.bind("ID", id_u8(KeyId)).bind("KEYNAME", name_u8(name));
        int64_t n = 0;
        {
            db::DataSet ds = count.open();
            if (!ds.eof())
                n = ds.value(size_t{0}).as_int64();
        }
        if (n != 0) {
            Message = u"configuration node with name " + name + u" already exists!";
            return false;
        }
        db::Query &update = Prepared("UPDATE " + t + " SET KEYNAME = :KEYNAME WHERE ID = :ID");
        update.bind("KEYNAME", name_u8(name)).bind("ID", id_u8(KeyId));
        update.execute();
        Message.clear();
        return true;
    } catch (const std::exception &e) {
        HandleFailure(e);
        return false;
    }
}

// A key without a node returns false before any cache entry is dropped.
bool TnvConfigManager::RenameKey(const String &Key, const String &NewName) {
    const TIdType id = GetParentTreeId(Key, false, false);
    if (IsTIdStringEmpty(id))
        return false;
    return RenameKeyById(id, NewName);
}

bool TnvConfigManager::Search(const String &Value, int MaxHits, TSearchResults &Results) {
    try {
        Results.clear();
        // The needle is the search text without its wildcards and serves only to place the
        // excerpt. For "a*b" it is "ab", so a hit on "axxb" shows the start of its value instead.
        String needle;
        for (char16_t c : Value)
            if (c != u'*')
                needle += c;
        {
            std::lock_guard<std::recursive_mutex> lock(DatabaseLock);
            const std::string t = TableSql();
            const std::string esc = db::like_escape_clause();
            db::Query &q =
                Prepared("SELECT ID,KEYNAME,KEYVALUE,DATATYPE FROM " + t +
                         " WHERE (KEYNAME LIKE :QUERYVAL1" + esc + " OR KEYVALUE LIKE :QUERYVAL2" +
                         esc + ") AND (DATATYPE <> :DATATYPEVAL) ORDER BY KEYNAME");
            const std::string pattern = searchPattern(Value);
            // One pattern is bound twice because names and values are both searched. BINARY rows
            // are left out, as their bytes are not text.
            q.bind("QUERYVAL1", pattern).bind("QUERYVAL2", pattern).bind("DATATYPEVAL", "BINARY");
            for (db::DataSet ds = q.open(); !ds.eof(); ds.next()) {
                TSearchResult hit;
                hit.Id = id_of(ds.value(size_t{0}));
                // A hit on a node leaves Name empty and is identified by its Key; a hit on a
                // property carries the property's name.
                const bool node = TrimView(Utf8ToString(ds.value(size_t{3}).as_text())) == u"TREE";
                if (!node)
                    hit.Name = Utf8ToString(ds.value(size_t{1}).as_text());
                hit.Value = searchExcerpt(Utf8ToString(ds.value(size_t{2}).as_text()), needle);
                Results.push_back(std::move(hit));
                // Zero or a negative MaxHits means no limit. Otherwise reading stops after that
                // many rows, which are the first ones by name.
                if (MaxHits > 0 && static_cast<int>(Results.size()) >= MaxHits)
                    break;
            }
        }
        // Keys are resolved only once the result set is closed and this method's lock is released,
        // so no key lookup runs in the middle of the fetch.
        for (TSearchResult &hit : Results)
            hit.Key = Convert2VisKey(GetKeyNameByNodeId(hit.Id));
        Message.clear();
        return true;
    } catch (const std::exception &e) {
        HandleFailure(e);
        return false;
    }
}

AnsiString TnvConfigManager::GetNodesXML(const String &Key, bool Recursive, bool RelativeNames,
                                         bool JustNames) {
    TnvConfigTools xml;
    // Every entry is added under the same name, "Node", so repeated parameters have to be allowed.
    xml.AllowMultiParams = true;
    TConfigNodes nodes;
    if (Recursive)
        GetRecursiveChildNodes(Key, nodes, true, true, false);
    else
        GetChildNodes(Key, nodes, false);
    for (const TConfigNode &n : nodes) {
        // JustNames counts only together with RelativeNames; without the latter the full key is
        // written whatever JustNames says.
        const String &value = !RelativeNames ? n.Key : JustNames ? n.Name : n.RelKey;
        xml.AddConfigParam(u"Node", Variant(value), false, false);
    }
    return xml.BuiltConfigString(u"nvNodes", false, true, false);
}

AnsiString TnvConfigManager::GetNodeXML(const String &Key) {
    TnvConfigTools xml;
    xml.AllowMultiParams = false;
    TProperties props;
    // A failed read gives an empty string, whereas a node that is read but has no properties still
    // gets a document built.
    if (!GetNodeProperties(Key, props, true, false, false, String(), AnsiString(), false, true,
                           false))
        return AnsiString();
    // Bytes of a "BINARY" property go into the document encoded: as element text they would
    // lose control characters and come back as a string.
    for (const TProperty &p : props)
        xml.AddConfigParam(p.Name, p.Value, UpperCaseW(p.DataType) == u"BINARY", false);
    return xml.BuiltConfigString(u"nvConfig", false, true, false);
}

bool TnvConfigManager::SaveNodeXML(const String &Key, const AnsiString &XML) {
    TnvConfigTools xml;
    // Text that does not parse returns false before any property is written. Properties of the
    // node that the XML does not mention are kept.
    if (!xml.ParseConfigString(XML))
        return false;
    for (const TnvConfigPart &part : xml.ConfigList) {
        if (!part.Active)
            continue;
        if (part.Binary) // encoded bytes are stored as bytes again
            SetConfigValue(Key, part.Param, part.Value, u"BINARY");
        else
            SetConfigValue(Key, part.Param, part.Value);
    }
    return true;
}

bool TnvConfigManager::GetNodeParts(const String &Key, TStringList &NodeParts) {
    NodeParts.Clear();
    for (const String &part : keySegments(Key))
        NodeParts.Add(part);
    return true;
}

// Returns the last segment, the deepest node of the key: "A/B/C/" gives "C". A key without
// segments gives an empty string.
String TnvConfigManager::GetTopNodeName(const String &Key) {
    const std::vector<String> parts = keySegments(Key);
    return parts.empty() ? String() : parts.back();
}

bool TnvConfigManager::IsNameSpaceNode(const String &Key) {
    const String key = UpperCaseW(PrepareKey(Key));
    // True for a listed node and for everything below it. A key shorter than the prefix simply
    // compares unequal, so its length needs no test.
    for (const char16_t *prefix : kNameSpaces)
        if (key.compare(0, std::char_traits<char16_t>::length(prefix), prefix) == 0)
            return true;
    return false;
}

// Keeps whole leading segments as long as they fit, then adds ".../" and the last segment. That
// segment is never cut, so a long one can make the result exceed MaxLen.
String TnvConfigManager::GetShortPath(const String &Path, int MaxLen) {
    if (static_cast<int64_t>(Path.size()) <= MaxLen)
        return Path;
    const String last = GetTopNodeName(Path);
    // The 4 stands for ".../". For AAAA/BBBB/CCCC/DDDD and MaxLen 16 the limit is 16 - 4 - 4 = 8:
    // "AAAA/" fits with 5, "BBBB/" would reach 10, and the result is "AAAA/.../DDDD". Signed
    // arithmetic lets the limit go negative without wrapping, which leaves the head empty.
    const int64_t limit = int64_t(MaxLen) - static_cast<int64_t>(last.size()) - 4;
    String head;
    size_t rest = 0;
    for (;;) {
        const size_t slash = Path.find(u'/', rest);
        if (slash == String::npos)
            break;
        const int64_t f = static_cast<int64_t>(slash - rest) + 1; // 1-based in the rest
        if (f + static_cast<int64_t>(head.size()) >= limit)
            break;
        head.append(Path, rest, slash - rest + 1);
        rest = slash + 1;
    }
    return head + u".../" + last;
}

// Starts from the current format settings and replaces each field for which a value is read; the
// others keep their current content. An exception from a read goes on to the caller.
TFormatSettings TnvConfigManager::GetR8FormatSettings() {
    LoadWellKnownIds(false);
    TFormatSettings fs = FormatSettings();
    // Each value is read as 8-bit text (characters outside the code page become "?").
    const auto read = [&](const char16_t *name, const String &current) -> std::optional<String> {
        const String def = AnsiToString(StringToAnsi(current));
        const auto v = read_property_text(id_text(KId_ClassesLocale), name,
                                          TnvConfigText{def, u"STRING"}, true);
        if (!v)
            return std::nullopt;
        return AnsiToString(StringToAnsi(v->Value));
    };
    // An empty stored format is taken over as it is, unlike an empty separator.
    const auto format = [&](const char16_t *name, String &field) {
        if (auto v = read(name, field))
            field = *v;
    };
    const auto separator = [&](const char16_t *name, char16_t &field) {
        const auto v = read(name, String(1, field));
        // A separator is a single character, so only the first one of the stored text counts, and
        // an empty text leaves the field unchanged because it has no first character.
        if (v && !v->empty())
            field = (*v)[0];
    };
    format(u"ShortDateFormat", fs.ShortDateFormat);
    format(u"LongDateFormat", fs.LongDateFormat);
    format(u"ShortTimeFormat", fs.ShortTimeFormat);
    format(u"LongTimeFormat", fs.LongTimeFormat);
    separator(u"DecimalSeparator", fs.DecimalSeparator);
    separator(u"ThousandSeparator", fs.ThousandSeparator);
    separator(u"DateSeparator", fs.DateSeparator);
    separator(u"TimeSeparator", fs.TimeSeparator);
    return fs;
}

} // namespace nv
