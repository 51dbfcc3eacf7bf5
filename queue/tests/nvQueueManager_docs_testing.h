// Helpers of the document format tests: a private folder with the installation's folders
// pointed into it, queue tools on it, sample records and the outside programs that check
// what the tools write (xmllint, python3, jq, unzip).
#pragma once

#include "queue/nvQueueManager.h"
#include "queue/tests/nvQueueManager_testing.h"

#include "foundation/nvUnicode.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/wait.h>

namespace doctest {

using queuetest::ReadFile;
using queuetest::S;
inline nv::String U(const std::string &s) {
    return nv::Utf8ToString(s);
}

inline void WriteFile(const std::string &path, const std::string &data) {
    std::ofstream f(path, std::ios::binary);
    f << data;
}

// Runs a shell command (paths are the tests' own); its exit code and its standard output.
inline int RunCommand(const std::string &cmd, std::string *out = nullptr) {
    FILE *p = ::popen(cmd.c_str(), "r");
    if (!p)
        return -1;
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        text.append(buf, n);
    const int st = ::pclose(p);
    if (out)
        *out = text;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

class DocFormatsTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/nv-docs-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        std::filesystem::create_directories(dir_ + "/registry");
        std::filesystem::create_directories(dir_ + "/sys");
        ::setenv("NORVIK_REGISTRY", (dir_ + "/registry").c_str(), 1);
        ::setenv("ZUDUVOVEV", (dir_ + "/sys/").c_str(), 1);
        tools_ = std::make_unique<nv::TnvQueueTools>();
        tools_->BlobTempPath = U(dir_ + "/temp/");
        std::filesystem::create_directories(dir_ + "/temp");
    }
    void TearDown() override {
        tools_.reset();
        ::unsetenv("NORVIK_REGISTRY");
        ::unsetenv("ZUDUVOVEV");
        std::filesystem::remove_all(dir_);
    }
    // xmllint --noout over the text; its diagnostics in *err.
    bool XmlLintAccepts(const std::string &xml, std::string *err = nullptr) {
        const std::string f = dir_ + "/lint.xml";
        WriteFile(f, xml);
        return RunCommand("xmllint --noout '" + f + "' 2>&1", err) == 0;
    }
    bool PythonJsonAccepts(const std::string &json) {
        const std::string f = dir_ + "/check.json";
        WriteFile(f, json);
        return RunCommand("/usr/bin/python3 -m json.tool '" + f + "' >/dev/null 2>&1") == 0;
    }
    bool JqAccepts(const std::string &json) {
        const std::string f = dir_ + "/check.json";
        WriteFile(f, json);
        return RunCommand("jq . '" + f + "' >/dev/null 2>&1") == 0;
    }

    std::string dir_;
    std::unique_ptr<nv::TnvQueueTools> tools_;
};

} // namespace doctest
