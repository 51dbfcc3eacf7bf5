// The tools object: construction, collected messages, string arrays and the folders of
// classification learning data.
#include "extraction/nvPluvexTools.h"

#include "config/nvConsoleTools.h"
#include "config/nvNorvik.h"
#include "foundation/nvSysUtils.h"
#include "system/nvFiles.h"
#include "system/nvPathCheck.h"

namespace nv {

TnvPluvexTools::TnvPluvexTools() {
    try {
        TempPath = TnvNorvik::GetTempPath(false, true);
    } catch (const std::exception &) {
        TempPath.clear(); // no temporary folder known: operations that need one report it
    }
}

bool TnvPluvexTools::AddMessage(TnvLogInfoType Typ, const String &Msg) {
    if (Typ == nvLog_Debug && !ProcessOptions.Contains(nvXO_DebugMessages))
        return true;
    if (!ConsoleTools || !Messages)
        return true;
    Messages->Add(TnvConsoleTools::CreateLogTextW(Typ, Msg, Now(), u"localhost", false));
    return true;
}

TStringArray TnvPluvexTools::GetStringArrayFromStringList(const TStringList &List) {
    TStringArray r;
    r.reserve(static_cast<size_t>(List.Count()));
    for (int i = 0; i < List.Count(); ++i)
        r.push_back(List[i]);
    return r;
}

String TnvPluvexTools::GetClassifyLearnFolder(const String &ProjectId, const String &FormId,
                                              TnvClassifyLearnFolderType FolderType) {
    // The ids become folder names: each must be one safe, non-empty path part.
    if (ProjectId.empty() || FormId.empty() || !IsSafePathPart(ProjectId) ||
        !IsSafePathPart(FormId))
        return String();
    String folder = TnvNorvik::GetSysPath() + u"data/classify/" + ProjectId + u"/" + FormId + u"/";
    if (FolderType == nvCLF_Samples)
        folder += u"samples/";
    else if (FolderType == nvCLF_Templates)
        folder += u"templates/";
    TnvFiles::CreatePath(folder, true);
    return folder;
}

} // namespace nv
