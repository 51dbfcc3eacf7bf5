// TnvTools: special folders and system error texts.
#include "foundation/nvSysUtils.h"
#include "foundation/nvUnicode.h"
#include "platform/nvPaths.h"
#include "system/nvToolsEvo2.h"

#include <cerrno>
#include <cstring>

namespace nv {

namespace {

// The folder standing for a CSIDL number on this platform; empty when there is none.
std::string special_folder(int32_t csidl) {
    using namespace nv::platform;
    switch (csidl & 0xFF) { // the high bits are flags (create, don't verify)
    case 0x00:              // desktop
    case 0x10:              // desktop directory
        return xdg_user_dir("DESKTOP");
    case 0x05: // personal (documents)
        return xdg_user_dir("DOCUMENTS");
    case 0x0D: // music
        return xdg_user_dir("MUSIC");
    case 0x0E: // videos
        return xdg_user_dir("VIDEOS");
    case 0x14: // fonts
        return "/usr/share/fonts";
    case 0x15: // templates
        return xdg_user_dir("TEMPLATES");
    case 0x1A: // roaming application data
        return xdg_config_home();
    case 0x1C: // local application data
        return xdg_data_home();
    case 0x20: // internet cache
        return xdg_cache_home();
    case 0x23: // common application data
        return "/var/lib";
    case 0x24: // Windows folder
        return "/";
    case 0x25: // system folder
    case 0x29: // system folder (x86)
        return "/usr/bin";
    case 0x26: // program files
    case 0x2A: // program files (x86)
        return "/opt";
    case 0x27: // pictures
        return xdg_user_dir("PICTURES");
    case 0x28: // user profile
        return home_dir();
    case 0x2B: // common program files
    case 0x2C: // common program files (x86)
        return "/usr/lib";
    case 0x2E: // common documents
        return xdg_user_dir("PUBLICSHARE");
    default:
        return {};
    }
}

} // namespace

String TnvTools::GetSpecialFolderPath(int32_t CSIDL) {
    String path = Trim(Utf8ToString(special_folder(CSIDL)));
    if (path.empty())
        return path;
    if (path.back() != u'/')
        path += u'/';
    return path;
}

String TnvTools::GetAppDataPath() {
    return GetSpecialFolderPath(0x1C);
}

String TnvTools::GetLastErrorMessage() {
    const int err = errno;
    char buf[256];
    return Trim(Utf8ToString(strerror_r(err, buf, sizeof buf)));
}

} // namespace nv
