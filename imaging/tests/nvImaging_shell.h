// Running a Debian tool from the imaging tests and benchmarks.
#pragma once

#include <cstdio>
#include <string>
#include <sys/wait.h>

namespace nv::imaging_test {

// Runs a shell command; returns its exit status and standard output.
inline int Shell(const std::string &cmd, std::string *out = nullptr) {
    FILE *p = popen((cmd + " 2>/dev/null").c_str(), "r");
    if (!p)
        return -1;
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        text.append(buf, n);
    int rc = pclose(p);
    if (out)
        *out = text;
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

} // namespace nv::imaging_test
