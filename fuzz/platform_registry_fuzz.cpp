// Registry files: any bytes parse or are refused with RegistryError; what parses writes out
// as text that parses to the same content; changes written into the file's own lines read back
// as the changed content, keep the file's comments and the deletion lines of the keys they leave,
// and a key deleted (or deleted and made again) leaves none of its old lines.
#include "fuzz/fuzz_input.h"
#include "platform/nvRegistryStore.h"
#include "platform/nvRegistryStore_internal.h"
#include "platform/nvText.h"

#include <set>

using namespace nv::platform::registry;

namespace {

// The first key (depth first) that holds a value.
Key *key_with_values(Key &k) {
    if (!k.values().empty())
        return &k;
    for (const auto &sub : k.subkeys())
        if (Key *found = key_with_values(*sub))
            return found;
    return nullptr;
}

// The first name of a record's key path (folded).
std::u16string_view top_name(const std::u16string &path) {
    return std::u16string_view(path).substr(0, path.find(u'\\'));
}

// What an edit keeps: comment lines, and the deletion lines of keys it did not delete (a key
// deleted takes its own with it).
size_t count_kept(const registry_detail::FileDocument &doc, const std::set<std::u16string> &gone) {
    const auto kept = [&](const std::u16string &path) {
        return gone.count(std::u16string(top_name(path))) == 0;
    };
    size_t n = 0;
    for (size_t i = 0; i < doc.lines.size(); ++i) {
        const std::u16string_view line = doc.line(i);
        const size_t at = line.find_first_not_of(u" \t");
        n += at != std::u16string_view::npos && line[at] == u';';
    }
    for (const auto &rec : doc.records)
        if (rec.kind == registry_detail::FileRecord::DeleteKey)
            n += kept(rec.path);
        else if (rec.kind == registry_detail::FileRecord::DeleteValue)
            n += kept(doc.records[rec.section].path);
    return n;
}

// The key lines (and key deletion lines) of a file at or below a key of the root.
size_t key_lines_of(const registry_detail::FileDocument &doc, const std::u16string &name) {
    size_t n = 0;
    for (const auto &rec : doc.records)
        n += (rec.kind == registry_detail::FileRecord::Key ||
              rec.kind == registry_detail::FileRecord::DeleteKey) &&
             top_name(rec.path) == name;
    return n;
}

// The keys of the root that a change deleted, and the one it deleted and made again (folded).
struct Deleted {
    std::u16string removed, replaced;
};

// Changes of every kind the writer records: a value changed, one removed, one removed and set
// again (it moves to the end), a new value, a new key, a key removed, a key removed and made again.
Deleted change(Key &after) {
    Deleted deleted;
    if (Key *k = key_with_values(after)) {
        Value v = k->values().front();
        v.data.push_back(0x41);
        k->set_value(v);
        if (k->values().size() > 1)
            k->remove_value(std::u16string(k->values().back().name));
        if (k->values().size() > 2) {
            Value moved = k->values()[1];
            k->remove_value(moved.name);
            k->set_value(std::move(moved));
        }
        k->set_value(Value::string(u"fuzz", u"v\u00e9\u4e2d"));
    }
    after.create_path(u"Fuzz\\New").set_value(Value::dword(u"n", 1));
    if (after.subkeys().size() > 2) {
        deleted.removed = nv::platform::fold_name(after.subkeys().front()->name());
        after.remove_subkey(std::u16string(after.subkeys().front()->name()));
    }
    if (after.subkeys().size() > 3) {
        const std::u16string name = after.subkeys()[1]->name();
        deleted.replaced = nv::platform::fold_name(name);
        after.remove_subkey(name);
        after.add_subkey(name).set_value(Value::dword(u"again", 2));
    }
    return deleted;
}

void check_edit(std::string_view bytes) {
    registry_detail::FileDocument doc =
        registry_detail::parse_document(bytes, Root::LocalMachine, "fuzz.reg");
    const std::unique_ptr<Key> before = doc.tree->clone({});
    registry_detail::KeyAccess::track(*doc.tree);
    Key &after = *doc.tree;
    Deleted deleted = change(after);
    // A key made in the change itself had no lines to take with it: the file's deletion lines
    // of that name stay.
    for (std::u16string *name : {&deleted.removed, &deleted.replaced})
        if (!name->empty() && !before->find_subkey(*name))
            name->clear();
    std::vector<size_t> lost;
    const std::optional<std::string> edited =
        registry_detail::edit_document(doc, Root::LocalMachine, lost);
    if (!edited) {
        if (!registry_detail::same_tree(*before, after))
            nv::fuzz::fail("a change was taken for none");
        return;
    }
    registry_detail::FileDocument again;
    try {
        again = registry_detail::parse_document(*edited, Root::LocalMachine, "edited.reg");
    } catch (const RegistryError &) {
        nv::fuzz::fail("edited registry text does not parse");
    }
    if (!registry_detail::same_tree(*again.tree, after))
        nv::fuzz::fail("edited registry text reads back different");
    if (!lost.empty())
        nv::fuzz::fail("an edit of a file it read fell back to a full rewrite");
    std::set<std::u16string> gone;
    for (const std::u16string *name : {&deleted.removed, &deleted.replaced})
        if (!name->empty())
            gone.insert(*name);
    if (count_kept(again, gone) < count_kept(doc, gone))
        nv::fuzz::fail("an edit dropped a comment or another key's deletion line");
    if (!deleted.removed.empty() && key_lines_of(again, deleted.removed) != 0)
        nv::fuzz::fail("a key deleted left lines behind");
    if (!deleted.replaced.empty() && key_lines_of(again, deleted.replaced) != 1)
        nv::fuzz::fail("a key deleted and made again left its old lines behind");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);
    std::unique_ptr<Key> root;
    try {
        root = parse(bytes, Root::LocalMachine, "fuzz.reg");
    } catch (const RegistryError &) {
        return 0;
    }
    const std::string text = format(*root, Root::LocalMachine);
    std::unique_ptr<Key> again;
    try {
        again = parse(text, Root::LocalMachine, "formatted.reg");
    } catch (const RegistryError &) {
        nv::fuzz::fail("formatted registry text does not parse");
    }
    if (format(*again, Root::LocalMachine) != text)
        nv::fuzz::fail("formatted registry text reads back different");
    check_edit(bytes);
    return 0;
}
