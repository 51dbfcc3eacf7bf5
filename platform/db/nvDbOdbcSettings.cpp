// Where an ODBC connection takes its settings and code from, as the driver manager finds them:
// its lists of drivers and data sources, the driver library a driver's name or a DSN stands
// for, and the MariaDB driver's plugin folder. The answers come from the driver manager's own
// set-up library (libodbcinst), so they follow its rules and environment.
#include "platform/db/nvDbBackend.h"
#include "platform/db/nvDbConnection.h"
#include "platform/db/nvDbSql.h"
#include "platform/nvSharedLibrary.h"

#include <odbcinst.h>

#include <sys/stat.h>

#include <cstring>

// The set-up library's own functions for the places of its lists (not in odbcinst.h).
extern "C" {
BOOL _odbcinst_UserINI(char *pszFileName, BOOL bVerify);
BOOL _odbcinst_SystemINI(char *pszFileName, BOOL bVerify);
char *odbcinst_system_file_path(char *buffer);
char *odbcinst_system_file_name(char *buffer);
char *odbcinst_user_file_path(char *buffer);
char *odbcinst_user_file_name(char *buffer);
}

namespace nv::db {

namespace {

#define NV_ODBCINST_ENTRIES(X)                                                                     \
    X(SQLGetPrivateProfileString)                                                                  \
    X(SQLSetConfigMode)                                                                            \
    X(_odbcinst_UserINI)                                                                           \
    X(_odbcinst_SystemINI)                                                                         \
    X(odbcinst_system_file_path)                                                                   \
    X(odbcinst_system_file_name)                                                                   \
    X(odbcinst_user_file_path)                                                                     \
    X(odbcinst_user_file_name)

NV_SHARED_LIBRARY_TABLE(OdbcInst, NV_ODBCINST_ENTRIES, NV_ODBCINST_SONAME, false, nullptr);

// The library's file names are at most FILENAME_MAX long.
constexpr size_t kPathBuffer = 8192;

std::string in_folder(const char *Folder, const char *Name) {
    return std::string(Folder ? Folder : "") + "/" + (Name ? Name : "");
}

// One value of a list ("ODBCINST.INI" or "ODBC.INI") as the driver manager reads it in Mode
// (ODBC_USER_DSN, ODBC_SYSTEM_DSN or ODBC_BOTH_DSN); empty when it has none.
std::string list_value(const std::string &Section, const char *Key, const char *List, UWORD Mode) {
    NV_ENTRY(OdbcInst, SQLSetConfigMode)(Mode);
    std::string value(kPathBuffer, '\0');
    const int n = NV_ENTRY(OdbcInst, SQLGetPrivateProfileString)(
        Section.c_str(), Key, "", value.data(), static_cast<int>(value.size()), List);
    NV_ENTRY(OdbcInst, SQLSetConfigMode)(ODBC_BOTH_DSN);
    value.resize(n > 0 ? std::strlen(value.c_str()) : 0);
    return value;
}

// The driver manager's lists, where it finds them (the set-up library loaded).
struct Lists {
    std::string SystemDrivers, SystemSources, UserDrivers, UserSources;
};

Lists lists() {
    std::string folder(kPathBuffer, '\0'), name(kPathBuffer, '\0'), file(kPathBuffer, '\0');
    Lists l;
    l.SystemDrivers = in_folder(NV_ENTRY(OdbcInst, odbcinst_system_file_path)(folder.data()),
                                NV_ENTRY(OdbcInst, odbcinst_system_file_name)(name.data()));
    if (NV_ENTRY(OdbcInst, _odbcinst_SystemINI)(file.data(), 0))
        l.SystemSources = file.c_str();
    l.UserDrivers = in_folder(NV_ENTRY(OdbcInst, odbcinst_user_file_path)(folder.data()),
                              NV_ENTRY(OdbcInst, odbcinst_user_file_name)(name.data()));
    if (NV_ENTRY(OdbcInst, _odbcinst_UserINI)(file.data(), 0))
        l.UserSources = file.c_str();
    return l;
}

bool names_a_path(const std::string &Value) {
    return Value.find('/') != std::string::npos;
}

} // namespace

std::vector<OdbcSource> odbc_setting_files(const std::string &connectionString) {
    if (detail::odbc_string_of(connectionString).empty() || !OdbcInst::Library().load())
        return {};
    const Lists l = lists();
    std::vector<OdbcSource> out = {{l.SystemDrivers, "the system's ODBC driver list"},
                                   {l.UserDrivers, "the user's ODBC driver list"}};
    if (!l.SystemSources.empty())
        out.push_back({l.SystemSources, "the system's ODBC data source list"});
    if (!l.UserSources.empty())
        out.push_back({l.UserSources, "the user's ODBC data source list"});
    return out;
}

std::vector<OdbcSource> odbc_code_paths(const std::string &connectionString) {
    const std::string odbc = detail::odbc_string_of(connectionString);
    if (odbc.empty())
        return {};
    // Every value of a key counts: the driver manager takes the last of two, a driver may take
    // the first.
    std::vector<std::string> drivers, dsns, pluginFolders;
    for (const ConnectionPair &p : parse_connection_string(odbc)) {
        const std::string key = ascii_upper(p.key);
        if (key == "DRIVER")
            drivers.push_back(p.value);
        else if (key == "DSN")
            dsns.push_back(p.value);
        else if (key == "PLUGIN_DIR")
            pluginFolders.push_back(p.value);
    }
    std::vector<OdbcSource> paths;
    for (const std::string &d : drivers)
        if (names_a_path(d))
            paths.push_back({d, "the data link's ODBC driver"});
    for (const std::string &f : pluginFolders)
        if (!f.empty())
            paths.push_back({f, "the data link's plugin folder (PLUGIN_DIR)"});
    if (!OdbcInst::Library().load())
        return paths;
    // A data source is looked up in the user's list and in the system's, each read only when
    // it is there (the set-up library makes a missing one when asked).
    const Lists l = lists();
    for (const std::string &dsn : dsns)
        for (const UWORD mode : {ODBC_USER_DSN, ODBC_SYSTEM_DSN}) {
            const std::string &list = mode == ODBC_USER_DSN ? l.UserSources : l.SystemSources;
            struct stat st {};
            if (list.empty() || ::stat(list.c_str(), &st) != 0)
                continue;
            if (std::string d = list_value(dsn, "Driver", "ODBC.INI", mode); !d.empty()) {
                if (names_a_path(d))
                    paths.push_back({d, "the ODBC driver of data source '" + dsn + "'"});
                drivers.push_back(std::move(d));
            }
            if (std::string f = list_value(dsn, "PLUGIN_DIR", "ODBC.INI", mode); !f.empty())
                paths.push_back(
                    {std::move(f), "the plugin folder (PLUGIN_DIR) of data source '" + dsn + "'"});
        }
    // A driver, by its name or its path, is looked up in the driver lists first, the user's
    // and the system's.
    for (const std::string &d : drivers)
        for (const char *key : {"Driver64", "Driver"})
            for (const UWORD mode : {ODBC_USER_DSN, ODBC_SYSTEM_DSN, ODBC_BOTH_DSN})
                if (const std::string library = list_value(d, key, "ODBCINST.INI", mode);
                    names_a_path(library))
                    paths.push_back({library, "the ODBC driver library that the driver list "
                                              "gives for '" +
                                                  d + "'"});
    return paths;
}

} // namespace nv::db
