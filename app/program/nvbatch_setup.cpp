// nvbatch-setup: the system database of a new installation, and the demo installation.
//   nvbatch-setup --DataLink=<data-link file>
//       creates every table the program uses (configuration tree, document log, processing
//       queue, document hub) on the SQLite or MariaDB/MySQL database the data-link file names,
//       unless it exists, and says what it created. Running it again changes nothing.
//   nvbatch-setup --Demo=<system folder> --Examples=<examples folder>
//       a demo installation: the data link "cfg/nvsyscfg.udl" to an SQLite database in the
//       system folder, every table, and the script nodes and resource pools listed in the
//       examples folder's "nodes.ini".
// Exit code 0, 1 when the database or a file fails, 2 for a wrong command line or an
// installation, data link, database or examples folder that another user controls (see
// config/nvInstallationOwners.h).
#include "app/nvBatchSetup.h"
#include "config/nvInstallationOwners.h"
#include "foundation/nvUnicode.h"
#include "platform/db/nvDbDataLink.h"
#include "platform/nvFileIO.h"
#include "platform/nvHeldFolder.h"
#include "platform/nvIniFile.h"
#include "scripting/nvScriptManagerEvo2_internal.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace fs = std::filesystem;
using nv::String;

namespace {

constexpr char kUsage[] = "usage: nvbatch-setup --DataLink=<data-link file> | nvbatch-setup "
                          "--Demo=<system folder> --Examples=<examples folder>";

int fail(const std::string &text, int code = 1) {
    std::fprintf(stderr, "nvbatch-setup: %s\n", text.c_str());
    return code;
}

// What is wrong with a path that has to name an existing folder (or a regular file); empty
// when it does. what names the path in the message.
std::string pathProblem(const std::string &what, const std::string &path, bool folder) {
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory)
        return what + " " + path + ": " + ec.message();
    if (!fs::exists(st))
        return what + " " + path + " does not exist";
    if (folder && !fs::is_directory(st))
        return what + " " + path + " is not a folder";
    if (!folder && fs::is_directory(st))
        return what + " " + path + " is a folder, not a file";
    if (!folder && !fs::is_regular_file(st))
        return what + " " + path + " is not a regular file";
    return {};
}

// Creates the tables on the database the data-link file names and reports them; a missing
// SQLite file is made, new, in its folder (which this user must own).
void createTables(const std::string &dataLink) {
    nv::db::ConnectOptions options;
    options.create_database = true;
    nv::db::Connection con("File Name=" + dataLink, options);
    const std::vector<std::string> created = nv::CreateSystemSchema(con);
    for (const std::string &c : created)
        std::printf("created %s\n", c.c_str());
    if (created.empty())
        std::printf("%s: every table is there already; nothing created\n", dataLink.c_str());
    else
        std::printf("%s: %zu tables and indexes created\n", dataLink.c_str(), created.size());
}

// The script nodes and resource pools of nodes.ini into the configuration tree.
int writeNodes(const fs::path &udl, const fs::path &examples) {
    nv::script_store::ScriptTree cfg(nv::Utf8ToString("FILE NAME=" + udl.string()));
    const nv::platform::IniFile nodes((examples / "nodes.ini").string());
    int count = 0;
    for (const String &section : nodes.sections()) {
        const String key = section.starts_with(u"/") ? section : u"/norvik/Scripts/" + section;
        for (const String &name : nodes.keys(section)) {
            const String value = nodes.read_string(section, name, u"");
            nv::Variant stored(value);
            if (name == u"Script" && !value.empty()) {
                // A script becomes code of the installation: only one that no other user may
                // change is taken.
                const std::string file = (examples / nv::StringToUtf8(value)).string();
                if (const std::string problem =
                        nv::InstallationOwners::PlaceProblem({file, "the script file"});
                    !problem.empty())
                    return fail(problem, 2);
                std::string text;
                if (nv::platform::read_whole_file(file, text).failed())
                    return fail("cannot read " + nv::StringToUtf8(value));
                stored = nv::Variant(nv::Utf8ToString(text));
            } else if (name == u"ImpVersion") {
                const std::string text = nv::StringToUtf8(value);
                int32_t version = 0;
                const auto [end, ec] =
                    std::from_chars(text.data(), text.data() + text.size(), version);
                if (ec != std::errc() || end != text.data() + text.size())
                    return fail("ImpVersion of " + nv::StringToUtf8(section) +
                                " is no whole number: " + text);
                stored = nv::Variant(version);
            }
            if (!nv::script_store::WriteValue(cfg, key, name, stored))
                return fail("cannot write " + nv::StringToUtf8(key + u" " + name) + ": " +
                            nv::StringToUtf8(cfg.Message()));
        }
        ++count;
    }
    std::printf("%d script nodes and resource pools written\n", count);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    std::string dataLink, demo, examples;
    // The argument that gave each switch: of two values one would be dropped unseen.
    std::map<std::string, std::string, std::less<>> given;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const auto eq = arg.find('=');
        const std::string_view name = arg.substr(0, eq);
        const std::string value(eq == std::string_view::npos ? "" : arg.substr(eq + 1));
        if (value.empty())
            return fail(kUsage, 2);
        if (name == "--DataLink")
            dataLink = value;
        else if (name == "--Demo")
            demo = value;
        else if (name == "--Examples")
            examples = value;
        else
            return fail(kUsage, 2);
        if (const auto [first, added] = given.emplace(name, arg); !added)
            return fail("switch " + std::string(name) + " is given twice (" + first->second +
                            " and " + std::string(arg) + "); give each switch once",
                        2);
    }
    if (dataLink.empty() == demo.empty() || demo.empty() != examples.empty())
        return fail(kUsage, 2);
    // Nothing is made in, or taken from, an installation that another user controls: checked
    // once the paths are found to be what they should be, before anything is read or made.
    nv::InstallationOwners::Request owners;
    owners.CommandLine.assign(argv, argv + argc);
    owners.RegistryInstallation = false;
    owners.DataLink = dataLink;
    if (!demo.empty()) {
        owners.SystemFolder = demo;
        owners.More = {{examples, "the examples folder"},
                       {(fs::path(examples) / "nodes.ini").string(), "the node list"}};
    }
    const auto controlled = [&] { return nv::InstallationOwners::Problem(owners); };
    try {
        if (!dataLink.empty()) {
            if (const std::string problem = pathProblem("data-link file", dataLink, false);
                !problem.empty())
                return fail(problem);
            if (const std::string problem = controlled(); !problem.empty())
                return fail(problem, 2);
            createTables(dataLink);
            return 0;
        }
        // Checked before anything is made: a wrong folder would otherwise give a demo
        // installation without its script nodes.
        if (const std::string problem = pathProblem("examples folder", examples, true);
            !problem.empty())
            return fail(problem);
        const fs::path nodesIni = fs::path(examples) / "nodes.ini";
        if (!fs::exists(nodesIni))
            return fail("examples folder " + examples + " has no nodes.ini");
        if (const std::string problem = pathProblem("node list", nodesIni.string(), false);
            !problem.empty())
            return fail(problem);
        if (fs::exists(demo) && !fs::is_directory(demo))
            return fail("system folder " + demo + " is not a folder");
        if (const std::string problem = controlled(); !problem.empty())
            return fail(problem, 2);
        const fs::path sys = fs::absolute(demo);
        for (const char *sub : {"cfg", "data", "log", "sys"})
            if (const nv::platform::FileResult made =
                    nv::platform::make_folder_path((sys / sub).string(), {0755, false});
                made.failed())
                return fail("folder not made: " + made.message((sys / sub).string()));
        const fs::path udl = sys / "cfg" / "nvsyscfg.udl";
        nv::db::DataLink::write(udl.string(), "Provider=SQLite;Data Source=" +
                                                  (sys / "data" / "system.db").string());
        createTables(udl.string());
        if (const int code = writeNodes(udl, fs::absolute(examples)); code != 0)
            return code;
        std::printf("demo installation: %s\n", sys.string().c_str());
        return 0;
    } catch (const std::exception &e) {
        return fail(e.what());
    }
}
