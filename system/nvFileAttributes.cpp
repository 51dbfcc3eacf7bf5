// TnvFileAttributes: attributes from stat() and chmod().
#include "system/nvFileAttributes.h"

#include "foundation/nvUnicode.h"

#include <cerrno>
#include <sys/stat.h>

namespace nv {

namespace {

bool hiddenName(const String &FileName) {
    String name = FileName;
    while (name.size() > 1 && (name.back() == u'/' || name.back() == u'\\'))
        name.pop_back();
    const auto slash = name.find_last_of(u"/\\");
    const String base = slash == String::npos ? name : name.substr(slash + 1);
    return base.size() > 1 && base[0] == u'.' && base != u"..";
}

std::string osPath(const String &FileName) {
    String p = FileName;
    for (char16_t &c : p)
        if (c == u'\\')
            c = u'/';
    return StringToUtf8(p);
}

} // namespace

int32_t TnvFileAttributes::Get(const String &FileName) {
    if (FileName.empty())
        return -1;
    struct stat st {};
    if (::stat(osPath(FileName).c_str(), &st) != 0)
        return -1;
    int32_t attr = S_ISDIR(st.st_mode) ? faDirectory : faArchive;
    if ((st.st_mode & S_IWUSR) == 0)
        attr |= faReadOnly;
    if (hiddenName(FileName))
        attr |= faHidden;
    return attr;
}

int32_t TnvFileAttributes::Set(const String &FileName, int32_t Attributes) {
    if (FileName.empty())
        return ENOENT;
    const std::string path = osPath(FileName);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return errno;
    if ((Attributes & (faSysFile | faVolumeID)) != 0 ||
        ((Attributes & faHidden) != 0) != hiddenName(FileName))
        return EOPNOTSUPP;
    mode_t mode = st.st_mode & 07777;
    if (Attributes & faReadOnly)
        mode &= ~mode_t(S_IWUSR | S_IWGRP | S_IWOTH);
    else
        mode |= S_IWUSR;
    if (mode != (st.st_mode & 07777) && ::chmod(path.c_str(), mode) != 0)
        return errno;
    return 0;
}

} // namespace nv
