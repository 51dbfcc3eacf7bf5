// A whole subtree of the configuration tree in one recursive query: the nodes below a key
// with their properties, for readers that walk many nodes of one subtree (compiler
// definitions and projects), in the full form or in the lighter form of names and values.
#include "config/nvConfigManager.h"

#include "config/nvConfigManager_internal.h"
#include "foundation/nvCase.h"
#include "foundation/nvConversion.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <string_view>
#include <type_traits>
#include <unordered_map>

namespace nv {

using namespace config_detail;

namespace {

// Nodes deeper than this below the root point at a cycle in the table.
constexpr int kSubtreeMaxDepth = 1000;

// The recursive statement: every row whose parent is the root or a node below it, ordered
// by name as the single-node reads order them. The node type is part of the text (see
// TreeChild).
std::string subtree_sql(const std::string &Table, bool V2) {
    std::string columns = "r.ID,r.PARENTID,r.DATATYPE,r.KEYNAME,r.KEYVALUE";
    if (V2)
        columns += ",r.DIMENSION,r.CHANGEUSER,r.CHANGEDATE";
    return "WITH RECURSIVE nv_subtree(NID, DEPTH) AS (SELECT ID, 0 FROM " + Table +
           " WHERE ID = :ROOTID UNION ALL SELECT c.ID, s.DEPTH + 1 FROM " + Table +
           " c JOIN nv_subtree s ON c.PARENTID = s.NID WHERE c.DATATYPE = 'TREE' AND s.DEPTH "
           "< " +
           std::to_string(kSubtreeMaxDepth) + ") SELECT " + columns + " FROM " + Table +
           " r JOIN nv_subtree s ON r.PARENTID = s.NID ORDER BY r.KEYNAME";
}

// The name's number as StrToInt reads it. Most names start with a letter other than the hex
// prefix x and hold no point: no number, read without the conversion.
uint32_t subtree_number_of(const String &Name) {
    if (!Name.empty() && Name.find(u'.') == String::npos) {
        const char16_t c = Name[0];
        if (((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z')) && c != u'x' && c != u'X')
            return 0;
    }
    return static_cast<uint32_t>(TnvConversion::StrToInt(Name, 0));
}

// Plain ASCII without characters that trim_name cuts at either end: such a column reads the
// same through UTF-16 and back, so the round trip is skipped.
bool subtree_plain_ascii(const std::string &S) {
    if (S.empty())
        return true;
    for (char c : S)
        if (static_cast<unsigned char>(c) >= 128)
            return false;
    const auto inner = [](char c) { return c > 32 && c < 127; };
    return inner(S.front()) && inner(S.back());
}

// A column's text without a copy where the value holds text (Scratch holds any other).
const std::string &subtree_text(const db::Value &V, std::string &Scratch) {
    if (V.type() == db::ValueType::Text || V.type() == db::ValueType::Binary)
        return V.bytes();
    Scratch = V.as_text();
    return Scratch;
}

// An id column trimmed as trim_name trims it.
TIdType subtree_trimmed_id(const std::string &S) {
    if (subtree_plain_ascii(S))
        return TIdType(S);
    return TIdType(utf8_of(trim_name(Utf8ToString(S))));
}

// A column's text trimmed as trim_name trims it.
String subtree_trimmed(const std::string &S) {
    if (subtree_plain_ascii(S))
        return String(S.begin(), S.end());
    return trim_name(Utf8ToString(S));
}

} // namespace

namespace {

// The node of a key, and a node's child of a name, in either kind of subtree read.
template <class Node> const Node *subtree_find(const std::vector<Node> &Nodes, const String &Key) {
    const String key = TnvConfigManager::PrepareKey(Key);
    for (const auto &n : Nodes)
        if (n.Node.Key == key)
            return &n;
    return nullptr;
}

template <class Node>
const Node *subtree_child(const std::vector<Node> &Nodes, const Node &Parent, const String &Name) {
    for (size_t i : Parent.Children)
        if (Nodes[i].Node.Name == Name)
            return &Nodes[i];
    return nullptr;
}

} // namespace

const TConfigSubtreeNode *TConfigSubtree::Find(const String &Key) const {
    return subtree_find(Nodes, Key);
}

const TConfigSubtreeNode *TConfigSubtree::Child(const TConfigSubtreeNode &Parent,
                                                const String &Name) const {
    return subtree_child(Nodes, Parent, Name);
}

const TConfigValueNode *TConfigValueTree::Find(const String &Key) const {
    return subtree_find(Nodes, Key);
}

const TConfigValueNode *TConfigValueTree::Child(const TConfigValueNode &Parent,
                                                const String &Name) const {
    return subtree_child(Nodes, Parent, Name);
}

bool TnvConfigManager::GetConfigSubtree(const String &Key, TConfigSubtree &Tree, bool ValuesOnly) {
    return ReadSubtree(Key, Tree, ValuesOnly);
}

bool TnvConfigManager::GetConfigValueTree(const String &Key, TConfigValueTree &Tree) {
    return ReadSubtree(Key, Tree, true);
}

template <class Tree>
bool TnvConfigManager::ReadSubtree(const String &Key, Tree &Out, bool ValuesOnly) {
    using Node = typename decltype(Out.Nodes)::value_type;
    using Property = typename decltype(Node::Properties)::value_type;
    // The full form carries ids, sort numbers, data types and (without ValuesOnly) the change
    // columns and paths; the value form names and values only.
    constexpr bool full = std::is_same_v<Property, TProperty>;
    Out = Tree();
    Message.clear();
    try {
        const TIdType root = GetParentTreeId(Key, false, false);
        if (id_empty(root))
            return true;
        const String rootKey = PrepareKey(Key);
        Out.Exists = true;
        Out.Nodes.emplace_back().Node = TConfigNode{root, String(), rootKey, String()};
        const auto idView = [](const TIdType &Id) { return std::string_view(Id.Chars, Id.Length); };
        // Node rows go straight into the tree, in the order read (by name). A property row goes
        // straight into the list of its parent's id, in the order read; the lists move into
        // their nodes once every node is known (a node's row may come after its properties').
        std::vector<TIdType> nodeParents;
        std::deque<TIdType> listIds; // stays in place: the map's keys view its ids
        std::unordered_map<std::string_view, size_t> listOf;
        std::vector<std::vector<Property>> lists;
        // The conversions of the data types met so far: rows repeat a few types.
        std::vector<std::pair<String, TypedValueKind>> kinds;
        const auto kindOf = [&kinds](StringView DataType) -> const TypedValueKind & {
            for (const auto &k : kinds)
                if (k.first == DataType)
                    return k.second;
            kinds.emplace_back(String(DataType), typed_value_kind(String(DataType)));
            return kinds.back().second;
        };
        {
            std::lock_guard<std::recursive_mutex> lock(DatabaseLock);
            // The change columns are read only for the full read.
            const bool v2 = full && TableStructureType == TST_V2 && !ValuesOnly;
            db::Query &q = Prepared(subtree_sql(TableSql(), v2));
            q.bind("ROOTID", id_u8(root));
            std::string scratch;
            for (db::DataSet ds = q.open(); !ds.eof(); ds.next()) {
                const TIdType parent = id_of(ds.value(size_t{1}));
                const String type = subtree_trimmed(subtree_text(ds.value(size_t{2}), scratch));
                if (type == u"TREE") {
                    nodeParents.push_back(parent);
                    TConfigNode &n = Out.Nodes.emplace_back().Node;
                    n.Id = id_of(ds.value(size_t{0}));
                    n.Name =
                        EncodeKeyPart(Utf8ToString(subtree_text(ds.value(size_t{3}), scratch)));
                    continue;
                }
                auto list = listOf.find(idView(parent));
                if (list == listOf.end()) {
                    listIds.push_back(parent);
                    list = listOf.emplace(idView(listIds.back()), lists.size()).first;
                    lists.emplace_back();
                }
                Property &p = lists[list->second].emplace_back();
                const StringView dataType = StringView(type).substr(0, 8);
                if constexpr (full)
                    p.Id = subtree_trimmed_id(subtree_text(ds.value(size_t{0}), scratch));
                p.Name = subtree_trimmed(subtree_text(ds.value(size_t{3}), scratch));
                p.Value = typed_value_of(ds.value(size_t{4}), kindOf(dataType));
                if constexpr (full) {
                    p.SORTL = UpperCaseW(p.Name);
                    p.SORTLN = subtree_number_of(p.Name);
                    p.DataType = String(dataType);
                    if (v2) {
                        p.Dimension = subtree_trimmed(subtree_text(ds.value(size_t{5}), scratch));
                        p.User = subtree_trimmed(subtree_text(ds.value(size_t{6}), scratch));
                        const db::Value changed = ds.value(size_t{7});
                        p.Changed = changed.is_null() ? 0 : changed.as_date().value;
                    }
                }
            }
        }
        // Nodes get their keys from their parents: the rows come ordered by name, not by
        // depth, so the nodes are linked first and their keys set by a walk from the root.
        std::unordered_map<std::string_view, size_t> index;
        index.reserve(Out.Nodes.size());
        for (size_t i = 0; i < Out.Nodes.size(); ++i)
            index.emplace(idView(Out.Nodes[i].Node.Id), i);
        // A row whose parent was cut off at the depth limit has no node to go to.
        for (size_t i = 1; i < Out.Nodes.size(); ++i) {
            auto parent = index.find(idView(nodeParents[i - 1]));
            if (parent != index.end())
                Out.Nodes[parent->second].Children.push_back(i);
        }
        for (auto &n : Out.Nodes) {
            auto list = listOf.find(idView(n.Node.Id));
            if (list != listOf.end())
                n.Properties = std::move(lists[list->second]);
        }
        std::vector<size_t> stack{0};
        while (!stack.empty()) {
            const size_t i = stack.back();
            stack.pop_back();
            if constexpr (full) {
                if (!ValuesOnly) {
                    const String visible = Convert2VisKey(Out.Nodes[i].Node.Key);
                    for (auto &p : Out.Nodes[i].Properties)
                        p.Path = visible;
                }
            }
            for (size_t c : Out.Nodes[i].Children) {
                TConfigNode &n = Out.Nodes[c].Node;
                n.Key = Out.Nodes[i].Node.Key + n.Name + u"/";
                n.RelKey = Convert2NamedRelKey(n.Key.substr(rootKey.size()));
                stack.push_back(c);
            }
        }
        return true;
    } catch (const std::exception &e) {
        Out = Tree();
        HandleFailure(e);
        return false;
    }
}

} // namespace nv
