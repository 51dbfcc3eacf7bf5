// Property backups inside the configuration tree: copies of chosen properties of a node below
// "/norvik/Classes/Backups", pruned to a number of earlier copies.
#include "config/nvConfigManager.h"

#include "config/nvConfigManager_internal.h"
#include "foundation/nvSysUtils.h"
#include "system/nvToolsEvo2.h"

namespace nv {

using namespace config_detail;

bool TnvConfigManager::CreateBackup(const String &Key, const std::vector<String> &Properties,
                                    const String &Comment, int MaxBackups, bool Persistent) {
    const String folder = u"/norvik/Classes/Backups" + Convert2VisKey(Key);
    // Pruning and the new copy take effect together.
    TreeTransaction tx(*this);
    if (MaxBackups >= 0) {
        TConfigNodes backups;
        GetChildNodes(folder, backups, false);
        const int n = static_cast<int>(backups.size());
        int remove = n >= MaxBackups && n > 0 ? n - MaxBackups : 0;
        for (const TConfigNode &b : backups) {
            if (remove <= 0)
                break;
            bool persistent = false;
            try {
                persistent = TnvTypes::VarToBoolean(
                    GetConfigValue(b.Key, u"Persistent", Variant(false), false));
            } catch (const std::exception &) {
            }
            if (persistent)
                continue;
            DeleteConfigTree(b.Key);
            --remove;
        }
    }
    const TDateTime now = Now();
    // A backup made in the same millisecond as another gets a suffix: sharing one node would
    // mix the two copies (and their marks). The suffix keeps the name order the creation order.
    const String stamp = folder + u"/Backup_" + FormatDateTime(u"yyyymmddhhnnsszzz", now);
    String backup = stamp;
    for (int n = 1; NodeExists(backup, false); ++n)
        backup = stamp + u"_" + Utf8ToString(std::to_string(n));
    for (const String &name : Properties)
        if (ConfigValueExists(Key, name))
            SetConfigValue(backup, name, GetConfigValue(Key, name, Variant::MakeNull(), false),
                           false);
    SetConfigValue(backup, u"User", Variant(TnvTools::GetUserNameEx(8)));
    SetConfigValue(backup, u"Date",
                   GetConfigValue(Key, u"ChangeDate", Variant::FromDateTime(now), false));
    SetConfigValue(backup, u"CreationDate", Variant::FromDateTime(now));
    if (Persistent)
        SetConfigValue(backup, u"Persistent", Variant(true));
    if (!Comment.empty())
        SetConfigValue(backup, u"Comment", Variant(Comment));
    tx.Commit();
    return true;
}

} // namespace nv
