// nvbatch-demo-setup: prepares a demo installation of the batch runner: the data link
// "cfg/nvsyscfg.udl" to an SQLite system database, the configuration tree schema and the
// script nodes and resource pools listed in an examples folder's "nodes.ini".
//   nvbatch-demo-setup <system folder> <examples folder>
#include "foundation/nvUnicode.h"
#include "platform/db/nvDbConnection.h"
#include "platform/db/nvDbDataLink.h"
#include "platform/db/nvDbSchema.h"
#include "platform/nvFileIO.h"
#include "platform/nvIniFile.h"
#include "scripting/nvScriptManagerEvo2_internal.h"

#include <cstdio>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;
using nv::String;

namespace {

// Returns 1 so that main can report a problem and end with the failing exit code in one statement.
int fail(const std::string &text) {
    std::fprintf(stderr, "nvbatch-demo-setup: %s\n", text.c_str());
    return 1;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 3)
        return fail("usage: nvbatch-demo-setup <system folder> <examples folder>");
    // Made absolute because this path goes into the data link, which must still find the database
    // when read from another working directory.
    const fs::path sys = fs::absolute(argv[1]);
    const fs::path examples = fs::absolute(argv[2]);
    try {
        // Folders that already exist are no error, so an existing system folder is accepted.
        for (const char *sub : {"cfg", "data", "log", "sys"})
            fs::create_directories(sys / sub);
        const std::string conStr =
            "Provider=SQLite;Data Source=" + (sys / "data" / "system.db").string();
        const fs::path udl = sys / "cfg" / "nvsyscfg.udl";
        nv::db::DataLink::write(udl.string(), conStr);
        {
            // The block ends this connection's lifetime before the tree below reaches the same
            // database through the link file; the schema has to exist before the first WriteValue.
            nv::db::Connection con(conStr);
            con.open();
            nv::db::create_configuration_schema(con, "nv_configuration");
        }

        nv::script_store::ScriptTree cfg(nv::Utf8ToString("FILE NAME=" + udl.string()));
        const nv::platform::IniFile nodes((examples / "nodes.ini").string());
        int count = 0;
        for (const String &section : nodes.sections()) {
            // A section "demo/hello" becomes the key "/norvik/Scripts/demo/hello", while one
            // starting with "/" is taken as the full key. Lookups in the ini file still need the
            // unchanged section name.
            const String key = section.starts_with(u"/") ? section : u"/norvik/Scripts/" + section;
            for (const String &name : nodes.keys(section)) {
                const String value = nodes.read_string(section, name, u"");
                nv::Variant stored(value);
                // The value names a file relative to the examples folder, and the file's text is
                // stored in place of the name. An empty value is stored as it stands.
                if (name == u"Script" && !value.empty()) {
                    std::string text;
                    if (!nv::platform::read_whole_file(
                            (examples / nv::StringToUtf8(value)).string(), text))
                        return fail("cannot read " + nv::StringToUtf8(value));
                    stored = nv::Variant(nv::Utf8ToString(text));
                } else if (name == u"ImpVersion") {
                    // Stored as a number, not text: "12" becomes 12. An empty or non-numeric value
                    // makes stoi throw, which ends the run through the handler below.
                    stored = nv::Variant(int32_t(std::stoi(nv::StringToUtf8(value))));
                }
                if (!nv::script_store::WriteValue(cfg, key, name, stored))
                    return fail("cannot write " + nv::StringToUtf8(key + u" " + name) + ": " +
                                nv::StringToUtf8(cfg.Message()));
            }
            // Counts sections, not values: two sections with five keys each print 2 nodes.
            ++count;
        }
        std::printf("demo installation: %s (%d nodes)\n", sys.string().c_str(), count);
        return 0;
    } catch (const std::exception &e) {
        return fail(e.what());
    }
}
