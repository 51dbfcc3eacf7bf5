// Calls that read, or are no file operations by path: none is a finding.
#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <vector>

struct Archive {
    void rename(const char *from, const char *to);
};

// A function of this file that is called link.
int link(int a, int b) {
    return a + b;
}

int look(const char *path, Archive &archive, std::vector<int> &v) {
    // unlink(path) in a comment, and "rename(a, b)" in a string, are no calls.
    const char *text = "rename(a, b)";
    FILE *f = std::fopen(path, "rb");
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    v.erase(std::remove(v.begin(), v.end(), 0), v.end());
    archive.rename(path, text);
    if (f)
        std::fclose(f);
    return link(fd, 1);
}

// Opens for reading alone: the flags a parameter takes are read flags at every call.
int open_checked(const char *path, int extra) {
    return ::open(path, O_RDONLY | O_CLOEXEC | extra);
}

int open_both(const char *path) {
    return open_checked(path, O_NOFOLLOW) + open_checked(path, 0);
}

// A function handed in under a name of a call by path is no such call.
template <class Remove> void each(const std::vector<int> &names, Remove remove) {
    for (int name : names)
        remove(name);
}
